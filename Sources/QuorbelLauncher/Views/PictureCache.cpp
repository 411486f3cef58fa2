#include "QuorbelLauncher/Views/PictureCache.h"

#include "BuildConfig.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/Toolkit/LargeImage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace PictureCache {

namespace {

// A record: this header, then the rows of premultiplied ARGB32 pixels (as
// QImage holds them on this machine), each exactly width × 4 bytes. Numbers
// are little-endian. The header is 64 bytes, so the rows are aligned for any
// reader of the mapping.
//    0  magic "QBPICT01"        8  width             12  height
//   16  device of the PNG      24  inode             32  size
//   40  modification time, ns  48  change time, ns   56  pixel format (1)
//   60  zero
constexpr char kMagic[8] = {'Q', 'B', 'P', 'I', 'C', 'T', '0', '1'};
constexpr qsizetype kHeaderSize = 64;
constexpr quint32 kPremultipliedArgb32 = 1;
// The shipped pictures are at most 1280 pixels wide; anything far larger is
// not a record this launcher wrote.
constexpr quint32 kMaxSide = 8192;

// What says a PNG is the very file a record was made from. The change time
// cannot be set back by the file's owner, so a file rewritten in place with
// its old modification time still differs; a replaced one has a new inode.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modified = 0;
    qint64 changed = 0;
    bool operator==(const Identity &) const = default;
};

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

Identity identityOf(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), nanoseconds(info.st_mtim),
            nanoseconds(info.st_ctim)};
}

QByteArray headerFor(const QImage &image, const Identity &source)
{
    QByteArray header(kHeaderSize, '\0');
    char *at = header.data();
    std::memcpy(at, kMagic, sizeof kMagic);
    qToLittleEndian<quint32>(quint32(image.width()), at + 8);
    qToLittleEndian<quint32>(quint32(image.height()), at + 12);
    qToLittleEndian<quint64>(source.device, at + 16);
    qToLittleEndian<quint64>(source.inode, at + 24);
    qToLittleEndian<qint64>(source.size, at + 32);
    qToLittleEndian<qint64>(source.modified, at + 40);
    qToLittleEndian<qint64>(source.changed, at + 48);
    qToLittleEndian<quint32>(kPremultipliedArgb32, at + 56);
    return header;
}

// Called by the last copy of a mapped picture: the mapping's length follows
// from the sizes in its own header.
void unmap(void *rows)
{
    const auto *base = static_cast<const uchar *>(rows) - kHeaderSize;
    const quint32 width = qFromLittleEndian<quint32>(base + 8);
    const quint32 height = qFromLittleEndian<quint32>(base + 12);
    ::munmap(const_cast<uchar *>(base), size_t(kHeaderSize + qsizetype(width) * height * 4));
}

// The one reader of a record. Whatever is on disk there is untrusted until
// this returns a picture: the record must be a regular file of this user's,
// name this very PNG, hold a picture of sane size in the one pixel format,
// and be exactly as long as that picture. The rows are mapped, not copied;
// records are only ever replaced whole (rename), never rewritten in place, so
// a mapping keeps the bytes it was made on. The mapping is filled at once,
// on the caller's thread (a decoder's, beside the one setting up the
// window): one system call instead of a fault per few pages at the first
// paint, and after a boot the disk is read here rather than while drawing.
std::optional<QImage> readRecord(const QString &path, const Identity &expected)
{
    FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || info.st_size < kHeaderSize)
        return std::nullopt;
    uchar header[kHeaderSize];
    if (::pread(file.get(), header, sizeof header, 0) != ssize_t(sizeof header))
        return std::nullopt;
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const quint32 width = qFromLittleEndian<quint32>(header + 8);
    const quint32 height = qFromLittleEndian<quint32>(header + 12);
    const Identity recorded{qFromLittleEndian<quint64>(header + 16), qFromLittleEndian<quint64>(header + 24),
                            qFromLittleEndian<qint64>(header + 32), qFromLittleEndian<qint64>(header + 40),
                            qFromLittleEndian<qint64>(header + 48)};
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || recorded != expected
        || qFromLittleEndian<quint32>(header + 56) != kPremultipliedArgb32 || qFromLittleEndian<quint32>(header + 60) != 0)
        return std::nullopt;
    const qsizetype length = kHeaderSize + qsizetype(width) * height * 4;
    if (info.st_size != length)
        return std::nullopt;
    void *mapping = ::mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.get(), 0);
    if (mapping == MAP_FAILED)
        return std::nullopt;
    auto *rows = static_cast<uchar *>(mapping) + kHeaderSize;
    QImage image(static_cast<const uchar *>(rows), int(width), int(height), qsizetype(width) * 4,
                 QImage::Format_ARGB32_Premultiplied, unmap, rows);
    if (image.isNull()) {
        ::munmap(mapping, size_t(length));
        return std::nullopt;
    }
    return image;
}

// Records being written, for settle(). Made once and never destroyed: a
// writer may still be finishing while the program's statics are torn down.
struct Writers {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

Writers &writers()
{
    static auto *const instance = new Writers;
    return *instance;
}

// Leftovers of writers killed half-way are removed by a later writer once
// they are surely nobody's (a writer takes far less than this).
constexpr time_t kAbandonedAfterSeconds = 600;
constexpr char kPartialPrefix[] = ".partial-";

void removeAbandonedPartials(const QByteArray &folder)
{
    DIR *listing = ::opendir(folder.constData());
    if (!listing)
        return;
    const time_t now = ::time(nullptr);
    while (const dirent *entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, kPartialPrefix, sizeof kPartialPrefix - 1) != 0)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && now - info.st_mtim.tv_sec > kAbandonedAfterSeconds)
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

// Writes the record whole beside its final name, syncs it, and only then
// gives it that name: a record is there complete or not at all, even after a
// power cut. Failing is harmless; the next start decodes again.
void writeRecord(const QImage &image, const Identity &source, const QString &path)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    if (!QDir().mkpath(QFile::decodeName(folder)))
        return;
    removeAbandonedPartials(folder);
    QByteArray partial = folder + '/' + kPartialPrefix + "XXXXXX";
    FileDescriptor file(::mkstemp(partial.data()));
    if (!file.valid())
        return;
    const QByteArray header = headerFor(image, source);
    bool written = FileSystem::writeAllAt(file.get(), 0, header.constData(), header.size());
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    for (int y = 0; written && y < image.height(); ++y)
        written = FileSystem::writeAllAt(file.get(), kHeaderSize + y * rowBytes,
                                         reinterpret_cast<const char *>(image.constScanLine(y)), rowBytes);
    written = written && ::fdatasync(file.get()) == 0 && file.close();
    if (!written || ::rename(partial.constData(), target.constData()) != 0)
        ::unlink(partial.constData());
}

void recordLater(QImage image, const Identity &source, const QString &path)
{
    Writers &all = writers();
    {
        const std::lock_guard lock(all.mutex);
        ++all.running;
    }
    std::thread([image = std::move(image), source, path] {
        // Behind the thread drawing the first frame, which has the same cores.
        ::setpriority(PRIO_PROCESS, pid_t(::gettid()), 10);
        writeRecord(image, source, path);
        Writers &all = writers();
        const std::lock_guard lock(all.mutex);
        if (--all.running == 0)
            all.idle.notify_all();
    }).detach();
}

// Multiplies each pixel's colour by its alpha where it stands.
void premultiplyInPlace(QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qPremultiply(row[x]);
    }
}

// The PNG as premultiplied ARGB32. A PNG with alpha, as the shipped ones
// are, is decoded into memory offered to huge pages (see Toolkit::
// LargeBlock) and premultiplied where it lies: Qt's own reader and
// conversion would fault in two fresh copies of it page by page.
QImage decode(QFile &file)
{
    QImageReader reader(&file);
    QImage decoded;
    if (const QSize size = reader.size(); size.isValid() && size.width() <= int(kMaxSide) && size.height() <= int(kMaxSide)
                                          && reader.imageFormat() == QImage::Format_ARGB32)
        decoded = Toolkit::largeImage(size, QImage::Format_ARGB32);
    const uchar *given = decoded.constBits();
    if (!reader.read(&decoded))
        return {};
    // Qt's reader fills the image it is given when size and format match,
    // else it makes its own.
    if (given && decoded.constBits() == given && decoded.format() == QImage::Format_ARGB32) {
        premultiplyInPlace(decoded);
        if (decoded.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied))
            return decoded;
        return {};
    }
    decoded.convertTo(QImage::Format_ARGB32_Premultiplied);
    return decoded;
}

} // namespace

QString folder()
{
    return FileSystem::cacheDirectory() + QLatin1Char('/') + QLatin1String(Build::launcherBundleIdentifier)
           + QStringLiteral("/pictures");
}

QString recordPath(const QString &source, const QString &folder)
{
    // Named by the PNG's path: a development build and an installed one keep
    // their records apart instead of replacing each other's at every start.
    const QByteArray name = QCryptographicHash::hash(QFile::encodeName(source), QCryptographicHash::Sha256).toHex().left(32);
    return folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".pixels");
}

QImage load(const QString &source, const QString &folder)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The identity is the open file's, so a PNG replaced meanwhile is never
    // recorded under the name of the one before.
    struct stat info {};
    if (::fstat(file.handle(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const Identity identity = identityOf(info);
    const QString record = folder.isEmpty() ? QString() : recordPath(source, folder);
    if (!record.isEmpty()) {
        if (std::optional<QImage> kept = readRecord(record, identity))
            return *std::move(kept);
    }
    QImage decoded = decode(file);
    if (decoded.isNull())
        return {};
    if (!record.isEmpty())
        recordLater(decoded, identity, record);
    return decoded;
}

void settle()
{
    Writers &all = writers();
    std::unique_lock lock(all.mutex);
    all.idle.wait(lock, [&] { return all.running == 0; });
}

} // namespace PictureCache
