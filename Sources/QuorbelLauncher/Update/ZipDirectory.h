#pragma once

#include "Platform/Archive/ZipFormat.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// Reads a ZIP archive's central directory from bytes fetched off a server,
// without the rest of the archive: the end record (with its ZIP64 form) from
// the archive's last bytes, then the directory itself. Every byte is
// untrusted. What passes describes entries that lie one after the other
// inside the archive, before the directory, under names that stay inside the
// folder they are unpacked to; anything else is refused with a reason.
// Pure functions of their input; any thread.
namespace ZipDirectory {

// Where the directory lies, from the end record.
struct Location {
    int64_t offset = 0;
    int64_t size = 0;
    int64_t entries = 0;
    // The ZIP64 end record's offset when the archive has one: read
    // zip64EndSize bytes there and pass them to readZip64End.
    std::optional<int64_t> zip64End;
};

struct Entry {
    QString name;
    uint16_t method = 0; // 0 stored, 8 deflated
    uint16_t flags = 0;
    uint32_t crc32 = 0;
    int64_t compressedSize = 0;
    int64_t uncompressedSize = 0;
    int64_t localHeaderOffset = 0;
    uint32_t mode = 0; // Unix mode with file type, 0 when the archive names none
    // The payload of the record's chunk table field, unread (ChunkTable::read
    // is its door); empty when the record has two.
    std::optional<QByteArray> chunkTable;
    // No extra field beyond ZIP64 sizes, the chunk table, times and owners:
    // none that gives a reader another name or other attributes.
    bool onlyPlainExtras = true;
    bool isDirectory() const { return name.endsWith(QLatin1Char('/')); }
    bool isSymlink() const { return (mode & 0170000) == 0120000; }
};

// The bounds a directory must keep: far above any real game, far below what
// would cost the launcher real memory or time.
struct Limits {
    int64_t maxEntries = 200'000;
    int64_t maxDirectorySize = 64 * 1024 * 1024;
    int maxNameBytes = 1024;
};

// How many of the archive's last bytes hold the end record in any case: the
// record, the longest comment, and the ZIP64 locator before it.
constexpr int64_t kTailSize = ZipFormat::kEndSize + 65535 + ZipFormat::kZip64LocatorSize;
constexpr int64_t kZip64EndSize = ZipFormat::kZip64EndSize;

template<typename T>
using Result = std::variant<T, QString>; // the value, or why it was refused

// `tail`: the archive's last min(kTailSize, archiveSize) bytes.
Result<Location> findEnd(QByteArrayView tail, int64_t archiveSize, const Limits &limits = {});
// `record`: kZip64EndSize bytes at location.zip64End. Returns the location
// the ZIP64 record gives, with no further ZIP64 step.
Result<Location> readZip64End(QByteArrayView record, const Location &location, int64_t archiveSize, const Limits &limits = {});
// `directory`: the location's size bytes at its offset.
Result<std::vector<Entry>> readEntries(QByteArrayView directory, const Location &location, int64_t archiveSize,
                                       const Limits &limits = {});

// The contents of `entry`, stored or deflated, from `bytes`: the archive's
// bytes from `offset` on, holding the entry's local header and data. Refused
// unless a local header is where the directory says, the contents are at
// most `maxSize` bytes and their size and CRC-32 are the directory's.
Result<QByteArray> entryContents(QByteArrayView bytes, int64_t offset, const Entry &entry, int64_t maxSize);

// General-purpose flags of an entry that a reader of the archive must heed.
constexpr uint16_t kEncryptedFlag = ZipFormat::kEncryptedFlag;
constexpr uint16_t kLengthAtEndFlag = ZipFormat::kLengthAtEndFlag;
constexpr uint16_t kUtf8NamesFlag = ZipFormat::kUtf8NamesFlag;

// The CRC-32 an archive gives its entries' contents.
uint32_t crc32Of(QByteArrayView bytes);

// Whether a name may be created under a folder: relative, no "..", no
// empty or "." part, no backslash, no control character.
bool isSafeName(const QString &name);

} // namespace ZipDirectory
