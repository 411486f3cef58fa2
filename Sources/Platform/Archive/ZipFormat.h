#pragma once

#include <cstdint>

// The ZIP format's fixed values, for the code that writes or reads an
// archive's bytes itself rather than through libarchive. All are
// little-endian on disk; a size is that of a record's fixed part, before its
// name, extra field and comment.
namespace ZipFormat {

// Record signatures.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;   // a local file header, before each entry's data
constexpr uint32_t kCentralHeaderSignature = 0x02014b50; // an entry's record in the central directory
constexpr uint32_t kEndSignature = 0x06054b50;           // the end of central directory record
constexpr uint32_t kZip64EndSignature = 0x06064b50;      // the ZIP64 end of central directory record
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;  // the ZIP64 locator, right before the end record

// Fixed record sizes.
constexpr int64_t kLocalHeaderSize = 30;   // a local file header
constexpr int64_t kCentralHeaderSize = 46; // a central directory record
constexpr int64_t kEndSize = 22;           // the end of central directory record
constexpr int64_t kZip64EndSize = 56;      // the ZIP64 end record, without extensible data
constexpr int64_t kZip64LocatorSize = 20;  // the ZIP64 locator

// General-purpose flags, in local headers and directory records alike.
constexpr uint16_t kEncryptedFlag = 0x0001;   // the entry's data is encrypted
constexpr uint16_t kLengthAtEndFlag = 0x0008; // the sizes and CRC-32 follow the data, not the header
constexpr uint16_t kUtf8NamesFlag = 0x0800;   // the name is UTF-8, not code page 437

// Versions needed to extract, in local headers and directory records.
constexpr uint16_t kNeedsStored = 10;  // a stored entry
constexpr uint16_t kNeedsDeflate = 20; // a deflated entry, or a folder
constexpr uint16_t kNeedsZip64 = 45;   // an entry or directory with ZIP64 fields

// Extra field header IDs.
constexpr uint16_t kZip64ExtraId = 0x0001;      // ZIP64 sizes and offset
constexpr uint16_t kNtfsTimesExtraId = 0x000a;  // NTFS times
constexpr uint16_t kTimesExtraId = 0x5455;      // extended (Unix) times
constexpr uint16_t kUnixOwnersExtraId = 0x7875; // Unix owner and group

} // namespace ZipFormat
