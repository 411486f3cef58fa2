#include "Platform/Archive/ZipWriter.h"

#include "Platform/Archive/ChunkTable.h"
#include "Platform/Archive/ZipFormat.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUtf8StringView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

PackError::PackError(Code code, QString reason, QByteArray path)
    : PlatformError(QStringLiteral("PackError"), code, std::move(reason)), m_path(std::move(path))
{}

QString PackError::text() const
{
    QString line = PlatformError::text();
    if (!m_path.isEmpty())
        line += QStringLiteral(", path \"") + QString::fromUtf8(m_path) + QLatin1Char('"');
    // A file's name may hold a line break of its own: the error stays one line.
    return singleLine(line);
}

namespace {

// Unix, and the version of the format whose fields we write.
constexpr uint16_t kMadeBy = 3 << 8 | 63;
constexpr uint16_t kDosDirectory = 0x10;
// The largest value a 32-bit field holds; the value itself says "see ZIP64".
constexpr int64_t kMax32 = 0xFFFFFFFF;
constexpr int64_t kMax16 = 0xFFFF;
constexpr int kZip64LocalExtraSize = 4 + 16;
constexpr int kDeflateLevel = 6;
constexpr qsizetype kBlock = qsizetype(1) << 20;

QString errnoReason(const char *what, int error)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + errnoText(error);
}

void put16(QByteArray &out, uint16_t value)
{
    out.append(char(value & 0xff)).append(char(value >> 8));
}
void put32(QByteArray &out, uint32_t value)
{
    put16(out, uint16_t(value & 0xffff));
    put16(out, uint16_t(value >> 16));
}
void put64(QByteArray &out, uint64_t value)
{
    put32(out, uint32_t(value & 0xffffffff));
    put32(out, uint32_t(value >> 32));
}
// A 32-bit size or offset field: the value, or the mark that the ZIP64 field holds it.
uint32_t field32(int64_t value)
{
    return value >= kMax32 ? uint32_t(kMax32) : uint32_t(value);
}

struct DosTime {
    uint16_t time = 0;
    uint16_t date = 1 << 5 | 1; // 1980-01-01, the earliest a ZIP can say
};

// In UTC rather than the local time most zips use: the archive must not
// depend on the packing machine's time zone. Nothing reads these times back
// but a person listing the archive.
DosTime dosTime(int64_t seconds)
{
    const std::time_t value = std::time_t(seconds);
    std::tm parts{};
    if (!::gmtime_r(&value, &parts) || parts.tm_year < 80)
        return {};
    if (parts.tm_year > 207)
        return {uint16_t(23 << 11 | 59 << 5 | 29), uint16_t(127 << 9 | 12 << 5 | 31)};
    return {uint16_t(parts.tm_hour << 11 | parts.tm_min << 5 | parts.tm_sec / 2),
            uint16_t((parts.tm_year - 80) << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday)};
}

// The latest time an entry may have: SOURCE_DATE_EPOCH, the reproducible
// builds' convention, when it is set.
std::optional<int64_t> latestTime()
{
    const QByteArray value = qgetenv("SOURCE_DATE_EPOCH");
    if (value.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong seconds = value.toLongLong(&ok);
    // An archive silently dated otherwise than asked would not be the
    // reproducible one the maker meant to publish.
    if (!ok || seconds < 0)
        throw PackError(PackError::badTime, QStringLiteral("SOURCE_DATE_EPOCH is not a count of seconds since 1970."), value);
    return seconds;
}

// What the launcher's directory reader takes as an entry's name: UTF-8,
// without control characters or backslashes (a part of the path on another
// system). A tree it would refuse is better refused while the maker is here.
void checkName(const QByteArray &leaf, const QByteArray &name)
{
    if (!QUtf8StringView(leaf).isValidUtf8())
        throw PackError(PackError::unsafeName, QStringLiteral("A name is not UTF-8."), name);
    for (const char c : leaf) {
        if (uint8_t(c) < 0x20 || c == 0x7f || c == '\\')
            throw PackError(PackError::unsafeName, QStringLiteral("A name holds a control character or a backslash."), name);
    }
    if (name.size() > kMax16)
        throw PackError(PackError::unsafeName, QStringLiteral("A path is too long for an archive."), name.left(200));
}

QString kindOf(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFIFO: return QStringLiteral("a FIFO");
    case S_IFSOCK: return QStringLiteral("a socket");
    case S_IFCHR: return QStringLiteral("a character device");
    case S_IFBLK: return QStringLiteral("a block device");
    default: return QStringLiteral("of an unknown type");
    }
}

// The archive being written, through a buffer: entries are many and small.
// Positions are the archive's, buffered bytes included.
class Output
{
public:
    Output(int fd, QByteArray name) : m_fd(fd), m_name(std::move(name)) { m_buffer.reserve(kBlock); }

    int64_t position() const { return m_flushed + m_buffer.size(); }

    void append(QByteArrayView bytes)
    {
        if (m_buffer.size() + bytes.size() > kBlock)
            flush();
        if (bytes.size() >= kBlock) {
            writeAt(bytes, m_flushed);
            m_flushed += bytes.size();
        } else {
            m_buffer.append(bytes);
        }
    }

    void flush()
    {
        writeAt(m_buffer, m_flushed);
        m_flushed += m_buffer.size();
        m_buffer.clear();
    }

    // Writes over bytes written before (a local header, once its entry's
    // CRC-32 and sizes are known).
    void patch(int64_t at, QByteArrayView bytes)
    {
        flush();
        writeAt(bytes, at);
    }

    // Drops everything from `at` on.
    void truncate(int64_t at)
    {
        if (at >= m_flushed) {
            m_buffer.truncate(qsizetype(at - m_flushed));
            return;
        }
        m_buffer.clear();
        if (::ftruncate(m_fd, at) != 0)
            throw PackError(PackError::cannotWrite, errnoReason("The archive could not be cut short", errno), m_name);
        m_flushed = at;
    }

private:
    void writeAt(QByteArrayView bytes, int64_t at)
    {
        const char *data = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::pwrite(m_fd, data, size_t(left), at);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw PackError(PackError::cannotWrite,
                                errnoReason("The archive could not be written", written < 0 ? errno : ENOSPC), m_name);
            data += written;
            left -= written;
            at += written;
        }
    }

    int m_fd;
    QByteArray m_name;
    QByteArray m_buffer;
    int64_t m_flushed = 0;
};

// Raw deflate (no zlib header), as a ZIP holds it.
class Deflater
{
public:
    Deflater() : m_buffer(256 * 1024, Qt::Uninitialized)
    {
        if (::deflateInit2(&m_stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { ::deflateEnd(&m_stream); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Ready for a new entry, its memory kept.
    void reset() { ::deflateReset(&m_stream); }

    // Everything deflate gives for `input` with `flush`: after Z_FULL_FLUSH
    // the output ends on a byte boundary and what follows refers to nothing
    // before it.
    QByteArray compress(QByteArrayView input, int flush)
    {
        QByteArray output;
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
        m_stream.avail_in = uInt(input.size());
        for (;;) {
            m_stream.next_out = reinterpret_cast<Bytef *>(m_buffer.data());
            m_stream.avail_out = uInt(m_buffer.size());
            const int status = ::deflate(&m_stream, flush);
            if (status == Z_STREAM_ERROR)
                throw PackError(PackError::cannotWrite, QStringLiteral("Deflate failed."));
            output.append(m_buffer.constData(), m_buffer.size() - qsizetype(m_stream.avail_out));
            // Deflate is done when it left room in the buffer: it had
            // nothing more to give.
            if (flush == Z_FINISH ? status == Z_STREAM_END : m_stream.avail_in == 0 && m_stream.avail_out != 0)
                return output;
        }
    }

private:
    z_stream m_stream{};
    QByteArray m_buffer;
};

uint32_t crcOf(uint32_t crc, QByteArrayView bytes)
{
    return uint32_t(::crc32_z(crc, reinterpret_cast<const Bytef *>(bytes.data()), size_t(bytes.size())));
}

// What the central directory says of an entry.
struct Record {
    QByteArray name;
    uint16_t method = 0;
    DosTime time;
    uint32_t crc32 = 0;
    int64_t compressedSize = 0;
    int64_t size = 0;
    uint32_t external = 0;
    int64_t offset = 0;
    QByteArray chunkTable; // ChunkTable::serialize's payload, empty when none
};

uint16_t versionNeeded(const Record &record, bool zip64)
{
    if (zip64)
        return ZipFormat::kNeedsZip64;
    return record.method == 8 || record.name.endsWith('/') ? ZipFormat::kNeedsDeflate : ZipFormat::kNeedsStored;
}

// The local header. With `zip64` its size fields point to a ZIP64 field,
// which then holds both sizes; whether it has one is fixed before the data is
// written, so the header keeps its size when it is written again.
QByteArray localHeader(const Record &record, bool zip64)
{
    QByteArray header;
    header.reserve(ZipFormat::kLocalHeaderSize + record.name.size() + kZip64LocalExtraSize);
    put32(header, ZipFormat::kLocalHeaderSignature);
    put16(header, versionNeeded(record, zip64));
    put16(header, ZipFormat::kUtf8NamesFlag);
    put16(header, record.method);
    put16(header, record.time.time);
    put16(header, record.time.date);
    put32(header, record.crc32);
    put32(header, zip64 ? uint32_t(kMax32) : uint32_t(record.compressedSize));
    put32(header, zip64 ? uint32_t(kMax32) : uint32_t(record.size));
    put16(header, uint16_t(record.name.size()));
    put16(header, zip64 ? kZip64LocalExtraSize : 0);
    header += record.name;
    if (zip64) {
        put16(header, ZipFormat::kZip64ExtraId);
        put16(header, 16);
        put64(header, uint64_t(record.size));
        put64(header, uint64_t(record.compressedSize));
    }
    return header;
}

QByteArray centralRecord(const Record &record)
{
    // Only the values too large for their field, in the format's order.
    QByteArray zip64;
    for (const int64_t value : {record.size, record.compressedSize, record.offset}) {
        if (value >= kMax32)
            put64(zip64, uint64_t(value));
    }
    QByteArray extra;
    if (!zip64.isEmpty()) {
        put16(extra, ZipFormat::kZip64ExtraId);
        put16(extra, uint16_t(zip64.size()));
        extra += zip64;
    }
    // In the directory only: the launcher reads the table before it fetches
    // anything of the entry.
    if (!record.chunkTable.isEmpty()) {
        put16(extra, ChunkTable::kExtraId);
        put16(extra, uint16_t(record.chunkTable.size()));
        extra += record.chunkTable;
    }
    // ChunkTable::kMaxChunks keeps the largest table and a ZIP64 field within
    // one record's extra field.
    if (extra.size() > kMax16)
        throw PackError(PackError::cannotWrite, QStringLiteral("A file's chunk table does not fit its record."), record.name);

    QByteArray out;
    out.reserve(ZipFormat::kCentralHeaderSize + record.name.size() + extra.size());
    put32(out, ZipFormat::kCentralHeaderSignature);
    put16(out, kMadeBy);
    put16(out, versionNeeded(record, !zip64.isEmpty()));
    put16(out, ZipFormat::kUtf8NamesFlag);
    put16(out, record.method);
    put16(out, record.time.time);
    put16(out, record.time.date);
    put32(out, record.crc32);
    put32(out, field32(record.compressedSize));
    put32(out, field32(record.size));
    put16(out, uint16_t(record.name.size()));
    put16(out, uint16_t(extra.size()));
    put16(out, 0); // comment
    put16(out, 0); // disk
    put16(out, 0); // internal attributes
    put32(out, record.external);
    put32(out, field32(record.offset));
    out += record.name;
    out += extra;
    return out;
}

class Packer
{
public:
    Packer(int out, QByteArray archiveName, const struct stat &archive, std::optional<int64_t> latest)
        : m_out(out, std::move(archiveName)), m_archive(archive), m_latest(latest)
    {}

    // The folder open at `fd` under `name` (ending in '/'), then its contents.
    void addFolder(int fd, const struct stat &info, const QByteArray &name)
    {
        Record record = recordFor(name, info);
        m_out.append(localHeader(record, false));
        m_records.push_back(std::move(record));

        const std::optional<std::vector<std::string>> names = FileSystem::entryNames(fd);
        if (!names)
            throw PackError(PackError::unreadable, QStringLiteral("A folder could not be listed."), name);
        struct Child {
            QByteArray leaf;
            QByteArray key; // the leaf, with a '/' after a folder's
            struct stat info;
        };
        std::vector<Child> children;
        children.reserve(names->size());
        for (const std::string &leafName : *names) {
            Child child{QByteArray::fromStdString(leafName), {}, {}};
            if (::fstatat(fd, child.leaf.constData(), &child.info, AT_SYMLINK_NOFOLLOW) != 0)
                throw PackError(PackError::unreadable, errnoReason("An entry could not be read", errno), name + child.leaf);
            child.key = S_ISDIR(child.info.st_mode) ? child.leaf + '/' : child.leaf;
            children.push_back(std::move(child));
        }
        // Sorting each folder's keys gives the byte-wise order of the whole
        // paths: a folder's key ends in '/', so no sibling's key starts with
        // it and its contents come right after it.
        std::sort(children.begin(), children.end(), [](const Child &a, const Child &b) { return a.key < b.key; });

        for (const Child &child : children) {
            const QByteArray childName = name + child.key;
            checkName(child.leaf, childName);
            switch (child.info.st_mode & S_IFMT) {
            case S_IFDIR: {
                const FileDescriptor folder(
                    ::openat(fd, child.leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                struct stat folderInfo {};
                if (!folder.valid() || ::fstat(folder.get(), &folderInfo) != 0)
                    throw PackError(PackError::unreadable, errnoReason("A folder could not be opened", errno), childName);
                addFolder(folder.get(), folderInfo, childName);
                break;
            }
            case S_IFLNK: addSymlink(fd, child.leaf, child.info, childName); break;
            case S_IFREG: addFile(fd, child.leaf, childName); break;
            default:
                throw PackError(
                    PackError::unsupportedType,
                    QStringLiteral("Only folders, files and symlinks can be packed; this is %1.").arg(kindOf(child.info.st_mode)),
                    childName);
            }
        }
    }

    // The central directory and the end records.
    void finish()
    {
        const int64_t directoryOffset = m_out.position();
        for (const Record &record : m_records)
            m_out.append(centralRecord(record));
        const int64_t directorySize = m_out.position() - directoryOffset;
        const int64_t count = int64_t(m_records.size());

        QByteArray end;
        // 0xFFFF entries is itself the mark that the ZIP64 record holds the count.
        if (count >= kMax16 || directorySize >= kMax32 || directoryOffset >= kMax32) {
            const int64_t zip64End = m_out.position();
            put32(end, ZipFormat::kZip64EndSignature);
            put64(end, ZipFormat::kZip64EndSize - 12); // the record's size after this field
            put16(end, kMadeBy);
            put16(end, ZipFormat::kNeedsZip64);
            put32(end, 0); // this disk
            put32(end, 0); // the directory's disk
            put64(end, uint64_t(count));
            put64(end, uint64_t(count));
            put64(end, uint64_t(directorySize));
            put64(end, uint64_t(directoryOffset));
            put32(end, ZipFormat::kZip64LocatorSignature);
            put32(end, 0);
            put64(end, uint64_t(zip64End));
            put32(end, 1); // disks in all
        }
        put32(end, ZipFormat::kEndSignature);
        put16(end, 0);
        put16(end, 0);
        put16(end, uint16_t(std::min(count, kMax16)));
        put16(end, uint16_t(std::min(count, kMax16)));
        put32(end, field32(directorySize));
        put32(end, field32(directoryOffset));
        put16(end, 0); // comment
        m_out.append(end);
        m_out.flush();
    }

private:
    Record recordFor(const QByteArray &name, const struct stat &info) const
    {
        Record record;
        record.name = name;
        const int64_t modified = m_latest ? std::min<int64_t>(info.st_mtim.tv_sec, *m_latest) : info.st_mtim.tv_sec;
        record.time = dosTime(modified);
        record.external = uint32_t(info.st_mode) << 16 | (S_ISDIR(info.st_mode) ? kDosDirectory : 0);
        record.offset = m_out.position();
        return record;
    }

    void addSymlink(int parent, const QByteArray &leaf, const struct stat &info, const QByteArray &name)
    {
        QByteArray target(std::max<qsizetype>(info.st_size, 255) + 1, Qt::Uninitialized);
        for (;;) {
            const ssize_t length = ::readlinkat(parent, leaf.constData(), target.data(), size_t(target.size()));
            if (length < 0)
                throw PackError(PackError::unreadable, errnoReason("A symlink could not be read", errno), name);
            if (length < target.size()) {
                target.truncate(length);
                break;
            }
            target.resize(target.size() * 2);
        }
        // The unpacker asks for the target in UTF-8, and gets none otherwise.
        if (!QUtf8StringView(target).isValidUtf8())
            throw PackError(PackError::unsafeName, QStringLiteral("A symlink's target is not UTF-8."), name);
        Record record = recordFor(name, info);
        record.crc32 = crcOf(0, target);
        record.size = record.compressedSize = target.size();
        m_out.append(localHeader(record, false));
        m_out.append(target);
        m_records.push_back(std::move(record));
    }

    void addFile(int parent, const QByteArray &leaf, const QByteArray &name)
    {
        struct stat info {};
        const FileDescriptor file = FileSystem::openRegularFile(parent, leaf.constData(), FileSystem::Links::refuse, &info);
        if (!file.valid())
            throw PackError(PackError::unreadable, errnoReason("A file could not be opened", errno), name);
        if (info.st_dev == m_archive.st_dev && info.st_ino == m_archive.st_ino)
            throw PackError(PackError::cannotWrite, QStringLiteral("The archive is being written inside the folder it packs."),
                            name);
        Record record = recordFor(name, info);
        if (info.st_size < ChunkTable::kThreshold)
            writeSmall(file.get(), record, info.st_size);
        else
            writeLarge(file.get(), record, info.st_size);
        m_records.push_back(std::move(record));
    }

    // Deflated unless that saves nothing, all in memory; the header is
    // written once, with everything known.
    void writeSmall(int fd, Record &record, int64_t size)
    {
        QByteArray contents(qsizetype(size), Qt::Uninitialized);
        qsizetype done = 0;
        // One byte more than the size: a file that grew is caught here.
        char extra = 0;
        for (;;) {
            char *to = done < contents.size() ? contents.data() + done : &extra;
            const size_t room = done < contents.size() ? size_t(contents.size() - done) : 1;
            const ssize_t count = ::read(fd, to, room);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                throw PackError(PackError::unreadable, errnoReason("A file could not be read", errno), record.name);
            if (count == 0)
                break;
            if (done == contents.size())
                throw PackError(PackError::changed, QStringLiteral("A file grew while it was packed."), record.name);
            done += count;
        }
        if (done != contents.size())
            throw PackError(PackError::changed, QStringLiteral("A file shrank while it was packed."), record.name);

        record.size = size;
        record.crc32 = crcOf(0, contents);
        m_deflater.reset();
        const QByteArray deflated = m_deflater.compress(contents, Z_FINISH);
        const bool smaller = deflated.size() < contents.size();
        record.method = smaller ? 8 : 0;
        record.compressedSize = smaller ? deflated.size() : contents.size();
        m_out.append(localHeader(record, false));
        m_out.append(smaller ? deflated : contents);
    }

    // Streamed: the header first with the sizes still open, then the data,
    // then the header again. A file with chunk parameters gets a deflate
    // segment per chunk and its table; one too large for any table is one
    // plain deflate stream.
    void writeLarge(int fd, Record &record, int64_t size)
    {
        // Decided now, as the header's size cannot change later. The entry
        // never takes more than the file's own size: its deflated form is
        // kept only when smaller.
        const bool zip64 = size >= kMax32;
        const std::optional<ChunkTable::Parameters> parameters = ChunkTable::parametersFor(size);
        record.method = 8;
        record.size = size;
        m_out.append(localHeader(record, zip64));
        const int64_t dataStart = m_out.position();

        m_deflater.reset();
        uint32_t crc = crcOf(0, {});
        int64_t consumed = 0;
        int64_t compressed = 0;
        std::vector<ChunkTable::Chunk> chunks;
        const auto take = [&](QByteArrayView piece) {
            if (piece.size() > size - consumed)
                throw PackError(PackError::changed, QStringLiteral("A file grew while it was packed."), record.name);
            consumed += piece.size();
            crc = crcOf(crc, piece);
            // The file's size says which piece is the last, so the stream
            // ends with it and no empty segment trails the last chunk.
            const int flush = consumed == size ? Z_FINISH : parameters ? Z_FULL_FLUSH : Z_NO_FLUSH;
            const QByteArray segment = m_deflater.compress(piece, flush);
            m_out.append(segment);
            compressed += segment.size();
            if (parameters)
                chunks.push_back({piece.size(), segment.size(), ChunkTable::sha256(piece)});
        };
        try {
            if (parameters) {
                ChunkTable::Reader reader(fd, *parameters);
                while (const std::optional<QByteArrayView> chunk = reader.next())
                    take(*chunk);
            } else {
                QByteArray block(kBlock, Qt::Uninitialized);
                while (const qsizetype count = readSome(fd, block, record.name))
                    take(QByteArrayView(block).first(count));
            }
        } catch (const std::runtime_error &error) {
            // The chunk reader's own failures.
            throw PackError(PackError::unreadable, QString::fromLocal8Bit(error.what()), record.name);
        }
        if (consumed != size)
            throw PackError(PackError::changed, QStringLiteral("A file shrank while it was packed."), record.name);
        record.crc32 = crc;

        // Inflating a large file costs the player time on every install;
        // a saving this small is not worth it, and a stored entry's chunks
        // are the file's own bytes.
        if (compressed * 100 > size * 97) {
            m_out.truncate(dataStart);
            copyStored(fd, record);
            record.method = 0;
            compressed = size;
            for (ChunkTable::Chunk &chunk : chunks)
                chunk.storedSize = chunk.size;
        }
        record.compressedSize = compressed;
        // Content that cuts far more often than the average would overflow
        // the record's extra field: such a file is patched whole.
        if (parameters && int64_t(chunks.size()) <= ChunkTable::kMaxChunks)
            record.chunkTable = ChunkTable::serialize({*parameters, dataStart - record.offset, std::move(chunks)});
        m_out.patch(record.offset, localHeader(record, zip64));
    }

    // The file again, as it is, from its start: it must be the file whose
    // CRC-32 the record already holds.
    void copyStored(int fd, const Record &record)
    {
        if (::lseek(fd, 0, SEEK_SET) != 0)
            throw PackError(PackError::unreadable, errnoReason("A file could not be read again", errno), record.name);
        QByteArray block(kBlock, Qt::Uninitialized);
        uint32_t crc = crcOf(0, {});
        int64_t copied = 0;
        while (const qsizetype count = readSome(fd, block, record.name)) {
            if (count > record.size - copied)
                throw PackError(PackError::changed, QStringLiteral("A file grew while it was packed."), record.name);
            const QByteArrayView piece = QByteArrayView(block).first(count);
            crc = crcOf(crc, piece);
            m_out.append(piece);
            copied += count;
        }
        if (copied != record.size || crc != record.crc32)
            throw PackError(PackError::changed, QStringLiteral("A file changed while it was packed."), record.name);
    }

    // Fills `block` as far as the file goes; 0 at its end.
    static qsizetype readSome(int fd, QByteArray &block, const QByteArray &name)
    {
        qsizetype filled = 0;
        while (filled < block.size()) {
            const ssize_t count = ::read(fd, block.data() + filled, size_t(block.size() - filled));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                throw PackError(PackError::unreadable, errnoReason("A file could not be read", errno), name);
            if (count == 0)
                break;
            filled += count;
        }
        return filled;
    }

    Output m_out;
    Deflater m_deflater;
    struct stat m_archive;
    std::optional<int64_t> m_latest;
    std::vector<Record> m_records;
};

} // namespace

void ZipWriter::packFolder(const QString &folder, const QString &zip)
{
    const std::optional<int64_t> latest = latestTime();
    const QString source = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QByteArray top = QFile::encodeName(QFileInfo(source).fileName());
    const QByteArray sourcePath = QFile::encodeName(source);
    if (top.isEmpty())
        throw PackError(PackError::unsafeName, QStringLiteral("The folder to pack has no name of its own."), sourcePath);
    checkName(top, top + '/');
    // A symlink given as the folder is followed: it names the folder to pack.
    const FileDescriptor root(::open(sourcePath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat rootInfo {};
    if (!root.valid() || ::fstat(root.get(), &rootInfo) != 0)
        throw PackError(PackError::unreadable, errnoReason("The folder could not be opened", errno), sourcePath);

    const QByteArray archivePath = QFile::encodeName(zip);
    if (::unlink(archivePath.constData()) != 0 && errno != ENOENT)
        throw PackError(PackError::cannotWrite, errnoReason("The archive already there could not be replaced", errno),
                        archivePath);
    FileDescriptor out(::open(archivePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    struct stat archiveInfo {};
    if (!out.valid() || ::fstat(out.get(), &archiveInfo) != 0)
        throw PackError(PackError::cannotWrite, errnoReason("The archive could not be created", errno), archivePath);
    try {
        Packer packer(out.get(), archivePath, archiveInfo, latest);
        packer.addFolder(root.get(), rootInfo, top + '/');
        packer.finish();
        if (!out.close())
            throw PackError(PackError::cannotWrite, errnoReason("The archive could not be written", errno), archivePath);
    } catch (...) {
        // Half an archive would pass for a whole one until it is read.
        ::unlink(archivePath.constData());
        throw;
    }
}
