#include "QuorbelLauncher/App/Snapshot.h"

#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/Views/LauncherView.h"

#include "Platform/Errors/PlatformError.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/Fonts/FontRegistry.h"
#include "Platform/Toolkit/Animation.h"
#include "Platform/Toolkit/Application.h"
#include "Platform/Toolkit/Renderer.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <functional>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace Snapshot {

LauncherPhase samplePhase(const QString &name)
{
    if (name == QLatin1String("checking"))
        return LauncherPhase::checking();
    if (name == QLatin1String("downloading"))
        return LauncherPhase::downloading(405660000, 943400000);
    if (name == QLatin1String("installing"))
        return LauncherPhase::installing(QStringLiteral("Checking signature…"));
    if (name == QLatin1String("failed"))
        return LauncherPhase::failed(QStringLiteral("Couldn't reach the game server. Check your connection and try again."));
    return LauncherPhase::ready(QStringLiteral("Game is up to date!"));
}

QString sampleVersion()
{
    return QStringLiteral("0.2.1");
}

QImage image(const LauncherPhase &phase)
{
    LauncherView view;
    view.phase = phase;
    view.version = sampleVersion();
    // The window's colour scheme is dark whatever the system says; the view
    // paints every pixel itself, so the snapshot has nothing more to apply.
    ViewInteraction interaction;
    interaction.clock = Toolkit::referenceClock();
    return Toolkit::Renderer::render(view.build(interaction), LauncherView::size, scale);
}

namespace {
bool isOpaque(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return true;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(row[x]) != 255)
                return false;
        }
    }
    return true;
}
} // namespace

namespace {

void appendBigEndian(QByteArray &out, quint32 value)
{
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

void appendChunk(QByteArray &out, const char (&type)[5], const QByteArray &data)
{
    appendBigEndian(out, quint32(data.size()));
    const qsizetype typeAt = out.size();
    out.append(type, 4).append(data);
    const auto *checked = reinterpret_cast<const Bytef *>(out.constData() + typeAt);
    appendBigEndian(out, quint32(crc32(crc32(0, nullptr, 0), checked, uInt(4 + data.size()))));
}

// One band of a deflate stream: raw deflate data that ends on a byte
// boundary with nothing carried over (a full flush), or the stream's end.
QByteArray deflateBand(const char *data, qsizetype size, bool last)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&stream, uLong(size))) + 16, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    stream.avail_in = uInt(size);
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    const bool done = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return done ? out : QByteArray();
}

// A zlib stream of `data`, deflated in bands of whole rows on every core and
// joined, as pigz does: each band but the last ends with a full flush, so
// the bands' outputs simply follow each other; the checksums combine.
QByteArray deflateInBands(const QByteArray &data, qsizetype rowBytes)
{
    const qsizetype rows = data.size() / rowBytes;
    const qsizetype bands = std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, std::min<qsizetype>(rows, 8));
    const qsizetype rowsPerBand = (rows + bands - 1) / bands;
    std::vector<std::future<QByteArray>> parts;
    for (qsizetype first = 0; first < rows; first += rowsPerBand) {
        const qsizetype count = std::min(rowsPerBand, rows - first);
        const bool last = first + count == rows;
        parts.push_back(
            std::async(first == 0 ? std::launch::deferred : std::launch::async, [&data, first, count, rowBytes, last] {
                return deflateBand(data.constData() + first * rowBytes, count * rowBytes, last);
            }));
    }
    QByteArray stream("\x78\x01", 2); // deflate, 32 KiB window, fastest level
    bool complete = true;
    for (auto &part : parts) { // the first band runs on this thread here
        const QByteArray band = part.get();
        complete = complete && !band.isEmpty();
        stream.append(band);
    }
    if (!complete)
        return {};
    const uLong checksum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
    appendBigEndian(stream, quint32(checksum));
    return stream;
}

} // namespace

QByteArray encodePng(const QImage &image)
{
    if (image.isNull())
        return {};
    // Written here rather than by Qt's writer, which has libpng try all five
    // row filters on every row: that search was most of a snapshot's time.
    // One fixed filter (Sub, which suits the picture's smooth gradients) and
    // zlib's fastest level, in bands on every core, make a slightly larger
    // file in a fraction of it.
    //
    // The background covers the whole view, so a snapshot is normally opaque:
    // three channels encode faster and smaller than four. Transparency (no
    // background picture) is kept, as PNG's straight (not premultiplied) alpha.
    const bool opaque = isOpaque(image);
    const int channels = opaque ? 3 : 4;
    const QImage pixels = image.convertToFormat(opaque ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
    const qsizetype rowBytes = qsizetype(pixels.width()) * channels;
    QByteArray filtered(qsizetype(pixels.height()) * (rowBytes + 1), Qt::Uninitialized);
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar *row = pixels.constScanLine(y);
        auto *out = reinterpret_cast<uchar *>(filtered.data()) + qsizetype(y) * (rowBytes + 1);
        out[0] = 1; // Sub: each byte minus the same channel of the pixel to its left
        for (qsizetype x = 0; x < channels; ++x)
            out[1 + x] = row[x];
        for (qsizetype x = channels; x < rowBytes; ++x)
            out[1 + x] = uchar(row[x] - row[x - channels]);
    }
    const QByteArray packed = deflateInBands(filtered, rowBytes + 1);
    if (packed.isEmpty())
        return {};

    QByteArray header;
    appendBigEndian(header, quint32(pixels.width()));
    appendBigEndian(header, quint32(pixels.height()));
    header.append(char(8));                 // bits per channel
    header.append(char(opaque ? 2 : 6));    // truecolour, with alpha when not opaque
    header.append(char(0)).append(char(0)); // deflate, adaptive filtering (a filter byte per row)
    header.append(char(0));                 // not interlaced
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.reserve(png.size() + 3 * 12 + header.size() + packed.size());
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

namespace {

void writeAllTo(int fd, const QByteArray &bytes, const std::function<void(int)> &fail)
{
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        written += n;
    }
}

// The file a path names once symbolic links are followed: writing "through"
// a link writes the file it points to and keeps the link. Throws ELOOP for a
// chain that does not end, as opening it would.
QByteArray followLinks(QByteArray path, const QString &shown)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        QByteArray target(qsizetype(PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            throw FileSystemError(errno, QStringLiteral("write"), shown);
        target.truncate(n);
        if (!target.startsWith('/')) {
            const qsizetype slash = path.lastIndexOf('/');
            target.prepend(slash >= 0 ? path.left(slash + 1) : QByteArray());
        }
        path = target;
    }
    throw FileSystemError(ELOOP, QStringLiteral("write"), shown);
}

// Replaces the contents of an existing regular file where it stands; false
// when there is no such file.
bool rewriteInPlace(const QByteArray &target, const QByteArray &bytes, const QString &shown)
{
    struct stat info {};
    if (::stat(target.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    FileDescriptor file(::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!file.valid())
        throw FileSystemError(errno, QStringLiteral("write"), shown);
    writeAllTo(file.get(), bytes, [&](int error) { throw FileSystemError(error, QStringLiteral("write"), shown); });
    if (!file.close())
        throw FileSystemError(errno, QStringLiteral("write"), shown);
    return true;
}

// A pipe, a terminal or another device the path already names (standard
// output as /dev/stdout, a named pipe a reader holds open): the picture is
// written into it, as any program's output is. False for a path that names
// no such thing; a regular file is left to the caller.
bool writeToStream(const QString &path, const QByteArray &bytes)
{
    // Not blocking on a named pipe nobody reads: that fails instead (ENXIO).
    FileDescriptor stream(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!stream.valid() || ::fstat(stream.get(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        return false;
    const int flags = ::fcntl(stream.get(), F_GETFL);
    if (flags < 0 || ::fcntl(stream.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileSystemError(errno, QStringLiteral("write"), path);
    // A reader that went away is a failed write (status 1), not death by
    // SIGPIPE; the snapshot run ends right after.
    ::signal(SIGPIPE, SIG_IGN);
    writeAllTo(stream.get(), bytes, [&](int error) { throw FileSystemError(error, QStringLiteral("write"), path); });
    if (!stream.close())
        throw FileSystemError(errno, QStringLiteral("write"), path);
    return true;
}

} // namespace

// Not QSaveFile: it reports a failure as a QFileDevice error with a text,
// never the errno the FileSystemError carries, and at the end of a chain of
// links that never ends it replaces the link itself with the new file.
void writeFile(const QString &path, const QByteArray &bytes)
{
    // An empty path names no file (and its folder would be the root).
    if (path.isEmpty())
        throw FileSystemError(ENOENT, QStringLiteral("write"), path);
    if (writeToStream(path, bytes))
        return;
    const QByteArray target = followLinks(QFile::encodeName(path), path);
    // A file with other names too: every name must show the new picture, so
    // its contents are replaced where it stands rather than by a new file.
    if (struct stat linked{}; ::stat(target.constData(), &linked) == 0 && S_ISREG(linked.st_mode) && linked.st_nlink > 1
                              && rewriteInPlace(target, bytes, path))
        return;
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash);
    QByteArray temporary = folder + "/.snapshot-" + target.mid(slash + 1) + "-XXXXXX";
    FileDescriptor file(::mkstemp(temporary.data()));
    const int fd = file.get();
    if (!file.valid()) {
        const int error = errno;
        // A folder this user may not add to, holding a file this user may
        // write: the file's contents are replaced where it stands. A new file
        // is only ever made whole, by the rename below.
        if ((error == EACCES || error == EPERM) && rewriteInPlace(target, bytes, path))
            return;
        throw FileSystemError(error, QStringLiteral("write"), path);
    }
    auto fail = [&](int error) {
        file.reset();
        ::unlink(temporary.constData());
        throw FileSystemError(error, QStringLiteral("write"), path);
    };
    // The new file gets the old one's permissions, or the usual ones for a
    // new file (mkstemp's are private).
    struct stat existing {};
    mode_t mode;
    if (::stat(target.constData(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        fail(errno);
    writeAllTo(fd, bytes, fail);
    if (!file.close()) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw FileSystemError(error, QStringLiteral("write"), path);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw FileSystemError(error, QStringLiteral("write"), path);
    }
}

namespace {
[[noreturn]] void failWith(const QByteArray &message)
{
    // Raw bytes, not a log line, but written as safely: a closed standard
    // error must not turn status 1 into death by SIGPIPE.
    Log::writeToStandardError(message);
    std::exit(1);
}
} // namespace

void render(const QString &path, const QString &phaseName)
{
    // Qt keeps references to argc and argv for the application's life.
    static int argc = 1;
    static char name[] = "quorbel-launcher";
    static char *argv[] = {name, nullptr};
    std::unique_ptr<QGuiApplication> ownApplication;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        ownApplication = Toolkit::makeApplication(argc, argv);

    // Decoding the three pictures is a large part of a snapshot's work: do it
    // on other cores while this thread loads the fonts. Each picture is made
    // once; a reader on this thread waits for its decoder.
    std::vector<std::future<void>> decoders;
    decoders.push_back(std::async(std::launch::async, [] { Assets::background(); }));
    decoders.push_back(std::async(std::launch::async, [] { Assets::hero(); }));
    decoders.push_back(std::async(std::launch::async, [] { Assets::logo(); }));
    Fonts::registry().contains(QStringLiteral("Tomorrow-Light"));
    for (auto &decoder : decoders)
        decoder.wait();

    const QByteArray png = encodePng(image(samplePhase(phaseName)));
    if (png.isEmpty()) {
        ownApplication.reset();
        failWith("Snapshot failed\n");
    }
    try {
        writeFile(path, png);
    } catch (const PlatformError &error) {
        ownApplication.reset();
        failWith("Snapshot failed: " + error.text().toUtf8() + "\n");
    }
}

} // namespace Snapshot
