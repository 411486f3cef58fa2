#include "QuorbelLauncher/Update/ZipDirectory.h"

#include "Platform/Archive/ChunkTable.h"
#include "Platform/Archive/ZipFormat.h"

#include <QSet>
#include <QStringDecoder>

#include <zlib.h>

#include <algorithm>

namespace ZipDirectory {

namespace {

// Little-endian reads from a view whose bounds the caller has checked.
uint16_t u16(QByteArrayView bytes, int64_t at)
{
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}
uint32_t u32(QByteArrayView bytes, int64_t at)
{
    return uint32_t(u16(bytes, at)) | uint32_t(u16(bytes, at + 2)) << 16;
}
uint64_t u64(QByteArrayView bytes, int64_t at)
{
    return uint64_t(u32(bytes, at)) | uint64_t(u32(bytes, at + 4)) << 32;
}

// A directory that lies inside the archive and before its end record.
std::optional<QString> checkBounds(const Location &location, int64_t endOffset, const Limits &limits)
{
    if (location.entries < 0 || location.entries > limits.maxEntries)
        return QStringLiteral("the archive names too many entries");
    if (location.size < 0 || location.size > limits.maxDirectorySize)
        return QStringLiteral("the archive's directory is too large");
    if (location.offset < 0 || location.offset > endOffset || location.size > endOffset - location.offset)
        return QStringLiteral("the archive's directory lies outside the archive");
    if (location.entries * ZipFormat::kCentralHeaderSize > location.size)
        return QStringLiteral("the archive's directory is shorter than its entries");
    return std::nullopt;
}

// One central directory record as read, before it is placed in the archive:
// the sizes and offset as the record gives them, ZIP64 values applied.
struct Record {
    Entry entry;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
    int64_t nameLength = 0;
    int64_t length = 0; // the record's bytes in the directory, name, extra and comment included
};

// The bytes an entry takes in the archive, at the least.
struct Span {
    int64_t start;
    int64_t minimalEnd; // the local header without extra fields, then the data
};

// ZIP64 sizes and offset, in that order, for each field the header marks as
// too large for it, and the chunk table's bytes, unread. Only the first ZIP64
// field counts; a later one is skipped like any other field. A second chunk
// table leaves an empty one, which the table's reader refuses.
std::optional<QString> applyExtra(QByteArrayView extra, Record &record)
{
    const QString damaged = QStringLiteral("the archive's directory is damaged");
    const bool needsZip64 = record.compressed == 0xFFFFFFFF || record.uncompressed == 0xFFFFFFFF || record.offset == 0xFFFFFFFF;
    bool sawZip64 = false;
    for (int64_t field = 0; field + 4 <= extra.size();) {
        const uint16_t id = u16(extra, field);
        const int64_t size = u16(extra, field + 2);
        if (field + 4 + size > extra.size())
            return damaged;
        if (id == ZipFormat::kZip64ExtraId && !sawZip64) {
            sawZip64 = true;
            int64_t cursor = field + 4;
            const int64_t end = cursor + size;
            for (uint64_t *value : {&record.uncompressed, &record.compressed, &record.offset}) {
                if (*value != 0xFFFFFFFF)
                    continue;
                if (end - cursor < 8)
                    return damaged;
                *value = u64(extra, cursor);
                cursor += 8;
            }
        } else if (id == ChunkTable::kExtraId) {
            record.entry.chunkTable = record.entry.chunkTable ? QByteArray() : extra.sliced(field + 4, size).toByteArray();
        } else if (id != ZipFormat::kZip64ExtraId && id != ZipFormat::kNtfsTimesExtraId && id != ZipFormat::kTimesExtraId
                   && id != ZipFormat::kUnixOwnersExtraId) {
            record.entry.onlyPlainExtras = false;
        }
        field += 4 + size;
    }
    if (needsZip64 && !sawZip64)
        return damaged;
    return std::nullopt;
}

// The entry's name from its bytes into `name`, or why it cannot have one.
std::optional<QString> decodeName(QByteArrayView rawName, uint16_t flags, QString &name)
{
    if (flags & kUtf8NamesFlag) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        name = decoder.decode(rawName);
        if (decoder.hasError())
            return QStringLiteral("an entry's name is not UTF-8");
        return std::nullopt;
    }
    // Without the UTF-8 flag the bytes are code page 437: only its ASCII half
    // reads the same everywhere.
    for (const char c : rawName) {
        if (uint8_t(c) >= 0x80)
            return QStringLiteral("an entry's name is not ASCII");
    }
    name = QString::fromLatin1(rawName);
    return std::nullopt;
}

// The record at `at`, checked on its own: its bounds in the directory, its
// name, method, encryption and ZIP64 fields. Where it lies in the archive is
// place()'s to check, once the name is known to be new.
Result<Record> readRecord(QByteArrayView directory, int64_t at, const Limits &limits)
{
    if (directory.size() - at < ZipFormat::kCentralHeaderSize || u32(directory, at) != ZipFormat::kCentralHeaderSignature)
        return QStringLiteral("the archive's directory is damaged");
    Record record;
    Entry &entry = record.entry;
    const uint16_t madeBy = u16(directory, at + 4);
    entry.flags = u16(directory, at + 8);
    entry.method = u16(directory, at + 10);
    entry.crc32 = u32(directory, at + 16);
    record.compressed = u32(directory, at + 20);
    record.uncompressed = u32(directory, at + 24);
    record.nameLength = u16(directory, at + 28);
    const int64_t extraLength = u16(directory, at + 30);
    const int64_t commentLength = u16(directory, at + 32);
    const uint16_t startDisk = u16(directory, at + 34);
    const uint32_t external = u32(directory, at + 38);
    record.offset = u32(directory, at + 42);
    record.length = ZipFormat::kCentralHeaderSize + record.nameLength + extraLength + commentLength;
    if (directory.size() - at < record.length)
        return QStringLiteral("the archive's directory is damaged");
    if (record.nameLength == 0 || record.nameLength > limits.maxNameBytes)
        return QStringLiteral("an entry's name is empty or too long");
    if (entry.flags & kEncryptedFlag)
        return QStringLiteral("an entry is encrypted");
    if (entry.method != 0 && entry.method != 8)
        return QStringLiteral("an entry uses compression method %1").arg(entry.method);
    if (const auto failure = applyExtra(directory.sliced(at + ZipFormat::kCentralHeaderSize + record.nameLength, extraLength),
                                        record))
        return *failure;
    if (startDisk != 0 && startDisk != 0xFFFF)
        return QStringLiteral("the archive spans several disks");

    if (const auto failure = decodeName(directory.sliced(at + ZipFormat::kCentralHeaderSize, record.nameLength), entry.flags,
                                        entry.name))
        return *failure;
    if (!isSafeName(entry.name))
        return QStringLiteral("an entry's name leaves the folder it is unpacked to");
    // Unix modes live in the high half of the external attributes of
    // archives made on Unix (and by our packer).
    if ((madeBy >> 8) == 3)
        entry.mode = external >> 16;
    return record;
}

// Gives the entry its sizes and offset once they are known to lie inside
// the archive, before the directory at `directoryOffset`.
Result<Span> place(Record &record, int64_t archiveSize, int64_t directoryOffset)
{
    if (record.compressed > uint64_t(archiveSize) || record.uncompressed > (uint64_t(1) << 62)
        || record.offset > uint64_t(archiveSize))
        return QStringLiteral("an entry lies outside the archive");
    Entry &entry = record.entry;
    if (entry.method == 0 && record.compressed != record.uncompressed)
        return QStringLiteral("a stored entry's sizes differ");
    entry.compressedSize = int64_t(record.compressed);
    entry.uncompressedSize = int64_t(record.uncompressed);
    entry.localHeaderOffset = int64_t(record.offset);
    const int64_t minimalEnd = entry.localHeaderOffset + ZipFormat::kLocalHeaderSize + record.nameLength + entry.compressedSize;
    if (minimalEnd > directoryOffset)
        return QStringLiteral("an entry lies outside the archive");
    return Span{entry.localHeaderOffset, minimalEnd};
}

// A symlink entry may not be a folder of another entry: writing through it
// could land anywhere.
std::optional<QString> checkSymlinkFolders(const std::vector<Entry> &entries)
{
    QSet<QString> symlinks;
    for (const Entry &entry : entries) {
        if (entry.isSymlink())
            symlinks.insert(entry.name);
    }
    if (symlinks.isEmpty())
        return std::nullopt;
    for (const Entry &entry : entries) {
        for (qsizetype slash = entry.name.indexOf(QLatin1Char('/')); slash > 0 && slash < entry.name.size() - 1;
             slash = entry.name.indexOf(QLatin1Char('/'), slash + 1)) {
            if (symlinks.contains(entry.name.left(slash)))
                return QStringLiteral("an entry lies behind a symlink");
        }
    }
    return std::nullopt;
}

// Entries one after the other: two that share bytes could make a file from
// another file's data, or a zip bomb from one deflate stream.
std::optional<QString> checkNoOverlap(std::vector<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start < spans[i - 1].minimalEnd)
            return QStringLiteral("two entries overlap");
    }
    return std::nullopt;
}

} // namespace

uint32_t crc32Of(QByteArrayView bytes)
{
    return uint32_t(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size())));
}

bool isSafeName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char('\\'))
            return false;
    }
    const QString path = name.endsWith(QLatin1Char('/')) ? name.chopped(1) : name;
    for (const QStringView part : QStringView(path).split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

Result<Location> findEnd(QByteArrayView tail, int64_t archiveSize, const Limits &limits)
{
    if (archiveSize < ZipFormat::kEndSize || tail.size() > archiveSize || tail.size() < std::min<int64_t>(archiveSize, kTailSize))
        return QStringLiteral("the archive is too short");
    const int64_t tailStart = archiveSize - tail.size();
    // The last record whose comment ends exactly at the archive's end; a
    // signature inside a comment does not pass that test.
    for (int64_t at = tail.size() - ZipFormat::kEndSize; at >= 0; --at) {
        if (u32(tail, at) != ZipFormat::kEndSignature || at + ZipFormat::kEndSize + u16(tail, at + 20) != tail.size())
            continue;
        if (u16(tail, at + 4) != 0 || u16(tail, at + 6) != 0 || u16(tail, at + 8) != u16(tail, at + 10))
            return QStringLiteral("the archive spans several disks");
        Location location;
        location.entries = u16(tail, at + 10);
        location.size = u32(tail, at + 12);
        location.offset = u32(tail, at + 16);
        const int64_t endOffset = tailStart + at;
        if (at >= ZipFormat::kZip64LocatorSize
            && u32(tail, at - ZipFormat::kZip64LocatorSize) == ZipFormat::kZip64LocatorSignature) {
            const uint64_t zip64End = u64(tail, at - ZipFormat::kZip64LocatorSize + 8);
            if (u32(tail, at - ZipFormat::kZip64LocatorSize + 4) != 0 || u32(tail, at - ZipFormat::kZip64LocatorSize + 16) > 1)
                return QStringLiteral("the archive spans several disks");
            if (zip64End > uint64_t(endOffset - ZipFormat::kZip64LocatorSize)
                || int64_t(zip64End) + kZip64EndSize > endOffset - ZipFormat::kZip64LocatorSize)
                return QStringLiteral("the archive's ZIP64 end record lies outside the archive");
            location.zip64End = int64_t(zip64End);
            return location;
        }
        if (const auto failure = checkBounds(location, endOffset, limits))
            return *failure;
        return location;
    }
    return QStringLiteral("the archive has no end record");
}

Result<Location> readZip64End(QByteArrayView record, const Location &location, int64_t archiveSize, const Limits &limits)
{
    if (!location.zip64End || record.size() != kZip64EndSize || u32(record, 0) != ZipFormat::kZip64EndSignature)
        return QStringLiteral("the archive's ZIP64 end record is damaged");
    if (u32(record, 16) != 0 || u32(record, 20) != 0 || u64(record, 24) != u64(record, 32))
        return QStringLiteral("the archive spans several disks");
    const uint64_t entries = u64(record, 32);
    const uint64_t size = u64(record, 40);
    const uint64_t offset = u64(record, 48);
    if (entries > uint64_t(limits.maxEntries))
        return QStringLiteral("the archive names too many entries");
    if (size > uint64_t(archiveSize) || offset > uint64_t(archiveSize))
        return QStringLiteral("the archive's directory lies outside the archive");
    Location result;
    result.entries = int64_t(entries);
    result.size = int64_t(size);
    result.offset = int64_t(offset);
    if (const auto failure = checkBounds(result, *location.zip64End, limits))
        return *failure;
    return result;
}

Result<std::vector<Entry>> readEntries(QByteArrayView directory, const Location &location, int64_t archiveSize,
                                       const Limits &limits)
{
    if (location.zip64End)
        return QStringLiteral("the archive's ZIP64 end record was not read");
    if (const auto failure = checkBounds(location, archiveSize, limits))
        return *failure;
    if (directory.size() != location.size)
        return QStringLiteral("the archive's directory is damaged");

    std::vector<Entry> entries;
    entries.reserve(size_t(location.entries));
    QSet<QString> names;
    std::vector<Span> spans;
    int64_t at = 0;
    for (int64_t index = 0; index < location.entries; ++index) {
        Result<Record> read = readRecord(directory, at, limits);
        if (const QString *failure = std::get_if<QString>(&read))
            return *failure;
        Record &record = std::get<Record>(read);
        if (names.contains(record.entry.name))
            return QStringLiteral("an entry's name appears twice");
        names.insert(record.entry.name);
        Result<Span> placed = place(record, archiveSize, location.offset);
        if (const QString *failure = std::get_if<QString>(&placed))
            return *failure;
        spans.push_back(std::get<Span>(placed));
        entries.push_back(std::move(record.entry));
        at += record.length;
    }
    if (at != directory.size())
        return QStringLiteral("the archive's directory is damaged");
    if (const auto failure = checkSymlinkFolders(entries))
        return *failure;
    if (const auto failure = checkNoOverlap(std::move(spans)))
        return *failure;
    return entries;
}

Result<QByteArray> entryContents(QByteArrayView bytes, int64_t offset, const Entry &entry, int64_t maxSize)
{
    const int64_t at = entry.localHeaderOffset - offset;
    if (at < 0 || at > bytes.size() - ZipFormat::kLocalHeaderSize || u32(bytes, at) != ZipFormat::kLocalHeaderSignature)
        return QStringLiteral("an entry's local header is missing");
    if (entry.flags & kEncryptedFlag)
        return QStringLiteral("the archive holds an encrypted entry");
    if (entry.uncompressedSize < 0 || entry.uncompressedSize > maxSize)
        return QStringLiteral("an entry is larger than expected");
    const int64_t dataStart = at + ZipFormat::kLocalHeaderSize + u16(bytes, at + 26) + u16(bytes, at + 28);
    if (entry.compressedSize > bytes.size() - dataStart)
        return QStringLiteral("an entry's data is cut short");
    const QByteArrayView data = bytes.sliced(dataStart, entry.compressedSize);

    QByteArray contents;
    if (entry.method == 0) {
        if (entry.compressedSize != entry.uncompressedSize)
            return QStringLiteral("a stored entry's sizes differ");
        contents = data.toByteArray();
    } else if (entry.method == 8) {
        contents.resize(qsizetype(entry.uncompressedSize));
        z_stream stream{};
        if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return QStringLiteral("an entry could not be inflated");
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
        stream.avail_in = uInt(data.size());
        stream.next_out = reinterpret_cast<Bytef *>(contents.data());
        stream.avail_out = uInt(contents.size());
        // The room is exactly the announced size: a longer stream stops
        // short of its end, which is a failure like any damage.
        const int status = ::inflate(&stream, Z_FINISH);
        const uLong produced = stream.total_out;
        ::inflateEnd(&stream);
        if (status != Z_STREAM_END || int64_t(produced) != entry.uncompressedSize)
            return QStringLiteral("an entry could not be inflated");
    } else {
        return QStringLiteral("the archive holds an entry of an unknown method");
    }

    if (crc32Of(contents) != entry.crc32)
        return QStringLiteral("an entry's contents do not match its CRC-32");
    return contents;
}

} // namespace ZipDirectory
