#pragma once

#include "QuorbelLauncher/Core/LauncherPhase.h"

#include "Platform/Toolkit/LargeImage.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// Draws the launcher view for a named phase into a PNG file, without a
// window, a model or the network.
namespace Snapshot {

inline constexpr double scale = 2.0;

// Renders the phase named on the command line into `path` (relative to the
// working directory), replacing an existing file. On failure writes
// "Snapshot failed\n" or "Snapshot failed: <error>\n" to standard error and
// ends the process with status 1. Creates the QGuiApplication if none exists;
// the caller chooses its platform (the entry picks "offscreen").
void render(const QString &path, const QString &phaseName);

// The fixed sample phase for a name: checking, downloading, installing and
// failed by exact name, ready for anything else.
LauncherPhase samplePhase(const QString &name);
// The installed version every snapshot shows.
QString sampleVersion();

// The view for a phase at 640 x 360 points and 2 pixels per point, or a null
// image. Needs a QGuiApplication.
QImage image(const LauncherPhase &phase);
// PNG bytes, in memory of their own (a full window's worth: see
// Toolkit::LargeBlock).
class Png
{
public:
    bool isEmpty() const { return m_size == 0; }
    const char *data() const { return reinterpret_cast<const char *>(m_memory.data()); }
    qsizetype size() const { return m_size; }
    // A copy of the bytes.
    QByteArray bytes() const { return QByteArray(data(), m_size); }

private:
    friend Png encodePng(const QImage &image);
    Toolkit::LargeBlock m_memory;
    qsizetype m_size = 0;
};

// The PNG of an image; empty when encoding fails.
Png encodePng(const QImage &image);
// Writes the bytes through a temporary file in the same folder renamed over
// the target, so a failed write never leaves a partial file. A symbolic link
// is followed: the file it points to is written and the link stays. When
// the folder takes no new file but the file exists and may be written, its
// contents are replaced where it stands. Throws FileSystemError (an empty
// path is ENOENT); missing folders are not created.
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace Snapshot
