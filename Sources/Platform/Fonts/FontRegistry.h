#pragma once

#include <QFont>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

// Fonts made available to this process only, looked up by PostScript name.
//
// Qt files a registered face under the family names it reads from the file
// ("Tomorrow Light", "Tomorrow ExtraBold" style "Italic"), not under the name a
// designer asks for, so every face is found through an index keyed by the
// PostScript name (entry 6 of the face's name table).
//
// Files may be added before the QGuiApplication exists (the program entry does
// so first thing); Qt's font database only exists with the application, so the
// files are handed to it on the first lookup made once the application is up.
namespace Fonts {

class Registry
{
public:
    // Queues one font file for this process. Never fails: a file Qt cannot
    // read simply adds no face.
    void addFile(const QString &path);

    // The face with this PostScript name at a size in device-independent
    // pixels (points of the logical canvas), or the application's default
    // face at that size when no registered file provides it. Needs a
    // QGuiApplication.
    QFont face(const QString &postScriptName, qreal pixelSize);

    // Faces to take a character from when a registered face lacks it, in
    // order (the player's script: Cyrillic, Japanese ...), in place of
    // whatever the system would pick. Faces returned afterwards carry them.
    void setFallbackFamilies(const QStringList &families);

    // Whether a registered file provides the face. Needs a QGuiApplication.
    bool contains(const QString &postScriptName);

    // Every file passed to addFile, in order.
    QStringList files() const;

private:
    struct Face {
        QString family;
        QString style;
    };
    void activateLocked();

    mutable QMutex m_mutex;
    QStringList m_files;
    QStringList m_pending;
    QHash<QString, Face> m_index;
    QStringList m_fallbacks;
};

// The process's registry, used by the launcher's drawing code.
Registry &registry();

// The PostScript name of the light monospaced face shipped with the launcher.
inline constexpr char16_t monospacedLightFace[] = u"JetBrainsMono-Light";

// The monospaced face in its light weight (runs of digits whose width must not
// change as they count): the shipped face when `fonts` provides it, since the
// usual system monospaced faces (DejaVu Sans Mono) have no light weight, or
// else the system's fixed-pitch face asked for in its light weight.
QFont monospacedSystemFont(qreal pixelSize, Registry &fonts = registry());

// The PostScript name (name ID 6) from an sfnt "name" table; empty when the
// table holds none or is malformed.
QString postScriptNameFromNameTable(const QByteArray &table);

} // namespace Fonts
