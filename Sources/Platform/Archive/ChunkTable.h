#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// Content-defined chunks of a large file, and the table of them that an
// archive carries in the file's central directory record, so that an update
// can fetch only the chunks a player's copy lacks, with nothing on the host
// but the archive.
//
// Cut points come from a rolling gear hash over the content (FastCDC with
// normalized chunking), so an insertion moves only the cuts around it. Each
// chunk is stored in the archive either as its own bytes (the entry stored)
// or as a deflate segment that starts afresh (the compressor's full flush
// before it), so the chunk's stored bytes can be fetched by Range and read
// on their own. The table names, per chunk, its size, its stored size and its
// SHA-256; chunks lie in order from the entry's data offset on.
//
// A table read from an archive is untrusted: `read` is its one door, and what
// it passes only says where bytes are to be found and what they must hash
// to. The built file is still judged by the game's signature check.
namespace ChunkTable {

// The extra field's header ID in a central directory record ("QC").
constexpr uint16_t kExtraId = 0x4351;
// Files at least this big are chunked.
constexpr int64_t kThreshold = 4 * 1024 * 1024;
// A table fits one extra field with room for a ZIP64 field beside it.
constexpr int64_t kMaxChunks = 1600;
constexpr int kHeaderSize = 22;
constexpr int kChunkRecordSize = 40;

struct Parameters {
    uint32_t minSize = 0;
    uint32_t averageSize = 0; // a power of two
    uint32_t maxSize = 0;
    bool operator==(const Parameters &) const = default;
};

// The chunking of a file of `size` bytes: an average of 512 KiB, more for a
// file of more than about a thousand such chunks, minimum a quarter of it,
// maximum four times it. Nothing for a file below kThreshold or so big that
// its chunks would cost a reader too much memory (about 8 GB). A file's
// chunks number about size / average; content that cuts more than
// kMaxChunks gets no table.
std::optional<Parameters> parametersFor(int64_t size);

// Where the next cut falls in `data`, the bytes from a chunk's start on:
// `available` must be at least maxSize unless the file ends within it.
// Returns the chunk's length, at least 1 unless `available` is 0.
size_t cut(const uint8_t *data, size_t available, const Parameters &parameters);

using Digest = std::array<uint8_t, 32>;
Digest sha256(QByteArrayView bytes);

struct Chunk {
    int64_t size = 0;       // the chunk's own bytes
    int64_t storedSize = 0; // its bytes in the archive
    Digest hash{};
    bool operator==(const Chunk &) const = default;
};

struct Table {
    Parameters parameters;
    // From the entry's local header to its data: the local header's size.
    int64_t dataOffset = 0;
    std::vector<Chunk> chunks;
    bool operator==(const Table &) const = default;
};

// The extra field's payload (without its 4-byte ID and length).
QByteArray serialize(const Table &table);

// What the central directory says of the entry the table belongs to.
struct EntryFacts {
    uint16_t method = 0; // 0 stored, 8 deflated
    int64_t compressedSize = 0;
    int64_t uncompressedSize = 0;
    int nameBytes = 0;
    // Bytes from the entry's local header to the next entry's (or the
    // directory): the room its header and data may take.
    int64_t room = 0;
};

template<typename T>
using Result = std::variant<T, QString>; // the value, or why it was refused

// Reads a payload: one version, exact length, parameters in bounds, every
// chunk of its size limits, the sizes adding up to the entry's, the stored
// bytes inside the entry's room. Pure; any thread.
Result<Table> read(QByteArrayView payload, const EntryFacts &entry);

// A file's chunks, read from its descriptor's current offset to its end.
// Reads in pieces of at most twice maxSize; nothing else is held.
class Reader
{
public:
    Reader(int fd, const Parameters &parameters);
    // The next chunk's bytes, valid until the next call; nothing at the
    // file's end. Throws std::runtime_error when a read fails.
    std::optional<QByteArrayView> next();

private:
    int m_fd;
    Parameters m_parameters;
    QByteArray m_buffer;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
    bool m_atEnd = false;
};

// The size and SHA-256 of every chunk of the file open at `fd`, from its
// current offset (stored sizes left 0). Throws std::runtime_error.
std::vector<Chunk> chunksOf(int fd, const Parameters &parameters);

} // namespace ChunkTable
