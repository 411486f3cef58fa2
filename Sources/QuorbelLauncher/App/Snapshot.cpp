#include "QuorbelLauncher/App/Snapshot.h"

#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/Core/PlayerText.h"
#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/Views/LauncherView.h"
#include "QuorbelLauncher/Views/PictureCache.h"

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
#include <cstring>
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
        return LauncherPhase::installing(PlayerText::english(PlayerText::checkingSignature));
    if (name == QLatin1String("failed"))
        return LauncherPhase::failed(PlayerText::english(PlayerText::unreachable));
    return LauncherPhase::ready(PlayerText::english(PlayerText::upToDate));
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

void putBigEndian(unsigned char *at, quint32 value)
{
    at[0] = uchar(value >> 24);
    at[1] = uchar(value >> 16);
    at[2] = uchar(value >> 8);
    at[3] = uchar(value);
}

// zlib's working memory for one band, taken from a block of its own: the
// allocator's fresh pages would cost a fault each (see Toolkit::LargeBlock).
struct BandMemory {
    Toolkit::LargeBlock block{size_t(1) << 20};
    size_t used = 0;

    static voidpf allocate(voidpf opaque, uInt items, uInt size)
    {
        auto *memory = static_cast<BandMemory *>(opaque);
        const size_t bytes = (size_t(items) * size + 63) / 64 * 64;
        if (!memory->block.data() || memory->block.size() - memory->used < bytes)
            return Z_NULL; // deflateInit2 fails, and so does the picture
        void *at = memory->block.data() + memory->used;
        memory->used += bytes;
        return at;
    }
    static void free(voidpf, voidpf) {}
};

// What one band of rows became: raw deflate data ending on a byte boundary
// with nothing carried over (a full flush), or the stream's end; with the
// checksums of its input and output, for combining.
struct Band {
    qsizetype size = -1; // -1: failed
    uLong adler = 0;     // of the filtered rows
    uLong crc = 0;       // of the deflate data
};

Band deflateBand(const unsigned char *data, qsizetype size, bool last, unsigned char *out, qsizetype room)
{
    BandMemory memory;
    z_stream stream{};
    stream.zalloc = BandMemory::allocate;
    stream.zfree = BandMemory::free;
    stream.opaque = &memory;
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    stream.next_in = const_cast<Bytef *>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out;
    stream.avail_out = uInt(room);
    const int result = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    const bool done = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
    const auto written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (!done)
        return {};
    return {written, adler32(adler32(0, nullptr, 0), data, uInt(size)), crc32(crc32(0, nullptr, 0), out, uInt(written))};
}

// The rows, each with its filter byte, as PNG wants them: Sub (each byte
// minus the same channel of the pixel to its left), which suits the
// picture's smooth gradients. Opaque pictures are read straight from their
// 32-bit pixels; others keep PNG's straight (not premultiplied) alpha.
void filterRows(const QImage &image, bool opaque, unsigned char *out)
{
    const int channels = opaque ? 3 : 4;
    const qsizetype rowBytes = qsizetype(image.width()) * channels;
    const QImage straight = opaque ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                   : image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<uchar> row(size_t(rowBytes) + 1);
    for (int y = 0; y < straight.height(); ++y) {
        const uchar *source = straight.constScanLine(y);
        if (opaque) {
            const auto *pixels = reinterpret_cast<const QRgb *>(source);
            for (int x = 0; x < straight.width(); ++x) {
                row[size_t(x) * 3] = uchar(qRed(pixels[x]));
                row[size_t(x) * 3 + 1] = uchar(qGreen(pixels[x]));
                row[size_t(x) * 3 + 2] = uchar(qBlue(pixels[x]));
            }
            source = row.data();
        }
        unsigned char *filtered = out + qsizetype(y) * (rowBytes + 1);
        filtered[0] = 1;
        for (qsizetype x = 0; x < channels; ++x)
            filtered[1 + x] = source[x];
        for (qsizetype x = channels; x < rowBytes; ++x)
            filtered[1 + x] = uchar(source[x] - source[x - channels]);
    }
}

} // namespace

Png encodePng(const QImage &image)
{
    if (image.isNull())
        return {};
    // Written here rather than by Qt's writer, which has libpng try all five
    // row filters on every row: that search was most of a snapshot's time.
    // One fixed filter and zlib's fastest level, in bands of rows on every
    // core joined as pigz does (each band but the last ends with a full
    // flush, so the outputs simply follow each other, and the checksums
    // combine), make a slightly larger file in a fraction of it. Everything
    // large lives in blocks of its own, written once.
    //
    // The background covers the whole view, so a snapshot is normally opaque:
    // three channels encode faster and smaller than four. Transparency (no
    // background picture) is kept.
    const bool opaque = isOpaque(image);
    const int channels = opaque ? 3 : 4;
    const qsizetype rows = image.height();
    const qsizetype rowBytes = qsizetype(image.width()) * channels + 1;
    Toolkit::LargeBlock filtered(size_t(rows * rowBytes));
    if (!filtered.data())
        return {};
    filterRows(image, opaque, filtered.data());

    const qsizetype bands = std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, std::min<qsizetype>(rows, 8));
    const qsizetype rowsPerBand = (rows + bands - 1) / bands;
    // The file: signature, IHDR (25), IDAT's length and type (8), the zlib
    // header (2), the bands where each may fill its bound, then adler-32,
    // IDAT's CRC and IEND (20). The bands close up once their sizes are known.
    constexpr qsizetype prefix = 8 + 25 + 8 + 2;
    std::vector<qsizetype> roomAt;
    qsizetype end = prefix;
    for (qsizetype first = 0; first < rows; first += rowsPerBand) {
        roomAt.push_back(end);
        end += qsizetype(compressBound(uLong(std::min(rowsPerBand, rows - first) * rowBytes))) + 16;
    }
    Png png;
    png.m_memory = Toolkit::LargeBlock(size_t(end + 20));
    unsigned char *out = png.m_memory.data();
    if (!out)
        return {};
    std::vector<std::future<Band>> parts;
    for (qsizetype first = 0, band = 0; first < rows; first += rowsPerBand, ++band) {
        const qsizetype count = std::min(rowsPerBand, rows - first);
        const qsizetype room = (band + 1 < qsizetype(roomAt.size()) ? roomAt[size_t(band + 1)] : end) - roomAt[size_t(band)];
        const unsigned char *from = filtered.data() + first * rowBytes;
        unsigned char *to = out + roomAt[size_t(band)];
        const bool last = first + count == rows;
        parts.push_back(
            std::async(band == 0 ? std::launch::deferred : std::launch::async,
                       [from, count, rowBytes, last, to, room] { return deflateBand(from, count * rowBytes, last, to, room); }));
    }
    qsizetype at = prefix;
    uLong adler = adler32(0, nullptr, 0);
    uLong crc = crc32(0, nullptr, 0);
    bool complete = true;
    for (size_t band = 0; band < parts.size(); ++band) { // the first band runs on this thread here
        const Band done = parts[band].get();
        complete = complete && done.size >= 0;
        if (!complete)
            continue;
        std::memmove(out + at, out + roomAt[band], size_t(done.size));
        at += done.size;
        const qsizetype input = std::min(rowsPerBand, rows - qsizetype(band) * rowsPerBand) * rowBytes;
        adler = adler32_combine(adler, done.adler, z_off_t(input));
        crc = crc32_combine(crc, done.crc, z_off_t(done.size));
    }
    if (!complete)
        return {};
    putBigEndian(out + at, quint32(adler));
    at += 4;

    static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::memcpy(out, signature, 8);
    unsigned char *header = out + 8;
    putBigEndian(header, 13);
    std::memcpy(header + 4, "IHDR", 4);
    putBigEndian(header + 8, quint32(image.width()));
    putBigEndian(header + 12, quint32(image.height()));
    header[16] = 8;              // bits per channel
    header[17] = opaque ? 2 : 6; // truecolour, with alpha when not opaque
    header[18] = 0;              // deflate
    header[19] = 0;              // adaptive filtering (a filter byte per row)
    header[20] = 0;              // not interlaced
    putBigEndian(header + 21, quint32(crc32(crc32(0, nullptr, 0), header + 4, 17)));
    unsigned char *idat = out + 33;
    const qsizetype idatSize = at - (prefix - 2);
    putBigEndian(idat, quint32(idatSize));
    std::memcpy(idat + 4, "IDAT", 4);
    idat[8] = 0x78; // deflate, 32 KiB window
    idat[9] = 0x01; // fastest level, no dictionary
    // IDAT's CRC covers its type, the zlib header, the bands and the adler-32.
    uLong idatCrc = crc32(crc32(0, nullptr, 0), idat + 4, 6);
    idatCrc = crc32_combine(idatCrc, crc, z_off_t(at - 4 - prefix));
    idatCrc = crc32(idatCrc, out + at - 4, 4);
    putBigEndian(out + at, quint32(idatCrc));
    at += 4;
    static constexpr unsigned char iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    std::memcpy(out + at, iend, sizeof iend);
    png.m_size = at + qsizetype(sizeof iend);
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
    Assets::usePlayerLanguage();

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

    const Png png = encodePng(image(samplePhase(phaseName)));
    if (png.isEmpty()) {
        ownApplication.reset();
        failWith("Snapshot failed\n");
    }
    try {
        writeFile(path, QByteArray::fromRawData(png.data(), png.size()));
    } catch (const PlatformError &error) {
        ownApplication.reset();
        failWith("Snapshot failed: " + error.text().toUtf8() + "\n");
    }
    // Pictures decoded on this run are kept for the next one.
    PictureCache::settle();
}

} // namespace Snapshot
