#include "Platform/Archive/ChunkTable.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ChunkTable {

namespace {

constexpr uint8_t kVersion = 1;
// Above this average a chunk reader's buffer would cost the launcher real
// memory; such files are patched whole.
constexpr uint32_t kLargestAverage = 8 * 1024 * 1024;
constexpr uint32_t kSmallestAverage = 64 * 1024;
// The average the tool chooses for files up to about 500 MB, and how many
// chunks it aims at above that.
constexpr int64_t kSmallestDefault = 512 * 1024;
constexpr int64_t kExpectedChunks = 1000;

// The gear table: 256 fixed pseudo-random words. Cut points, and so every
// table ever published, depend on these values: they must never change.
constexpr std::array<uint64_t, 256> makeGear()
{
    std::array<uint64_t, 256> gear{};
    uint64_t state = 0x5175'6f72'6265'6c21; // "Quorbel!"
    for (uint64_t &word : gear) {
        // splitmix64
        state += 0x9e37'79b9'7f4a'7c15;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9;
        z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11eb;
        word = z ^ (z >> 31);
    }
    return gear;
}
constexpr std::array<uint64_t, 256> kGear = makeGear();

// A mask of the hash's top `bits` bits: the gear hash shifts left, so its top
// bits depend on the most bytes.
constexpr uint64_t topBits(int bits)
{
    return bits <= 0 ? 0 : ~uint64_t(0) << (64 - bits);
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

uint32_t u32(QByteArrayView bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool validParameters(const Parameters &parameters)
{
    const uint32_t average = parameters.averageSize;
    return std::has_single_bit(average) && average >= kSmallestAverage && average <= kLargestAverage
           && parameters.minSize == average / 4 && parameters.maxSize == average * 4;
}

// The most a deflate segment of `size` bytes takes when deflate gives up
// and stores it: a block header per 16 KiB and the flush's empty block.
int64_t storedBound(int64_t size)
{
    return size + 5 * (size / 16384 + 2) + 16;
}

} // namespace

std::optional<Parameters> parametersFor(int64_t size)
{
    if (size < kThreshold)
        return std::nullopt;
    // Small enough that an edit costs little beyond itself (a rewritten
    // region costs it and about a chunk on either side), big enough that a
    // file's table stays near a thousand chunks, well inside a table's room.
    const int64_t needed = std::max<int64_t>(kSmallestDefault, (size + kExpectedChunks - 1) / kExpectedChunks);
    if (needed > kLargestAverage)
        return std::nullopt;
    const uint32_t average = std::bit_ceil(uint32_t(needed));
    return Parameters{average / 4, average, average * 4};
}

size_t cut(const uint8_t *data, size_t available, const Parameters &parameters)
{
    if (available <= parameters.minSize)
        return available;
    const size_t end = std::min<size_t>(available, parameters.maxSize);
    const size_t normal = std::min<size_t>(parameters.averageSize, end);
    // Normalized chunking: harder to cut before the average, easier after,
    // so chunk sizes gather around it.
    const int bits = std::countr_zero(parameters.averageSize);
    const uint64_t hard = topBits(bits + 2);
    const uint64_t easy = topBits(bits - 2);
    uint64_t hash = 0;
    size_t at = parameters.minSize;
    for (; at < normal; ++at) {
        hash = (hash << 1) + kGear[data[at]];
        if ((hash & hard) == 0)
            return at + 1;
    }
    for (; at < end; ++at) {
        hash = (hash << 1) + kGear[data[at]];
        if ((hash & easy) == 0)
            return at + 1;
    }
    return end;
}

Digest sha256(QByteArrayView bytes)
{
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != digest.size())
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

QByteArray serialize(const Table &table)
{
    QByteArray out;
    out.reserve(kHeaderSize + kChunkRecordSize * qsizetype(table.chunks.size()));
    out.append(char(kVersion)).append(char(0));
    put32(out, table.parameters.minSize);
    put32(out, table.parameters.averageSize);
    put32(out, table.parameters.maxSize);
    put32(out, uint32_t(table.dataOffset));
    put32(out, uint32_t(table.chunks.size()));
    for (const Chunk &chunk : table.chunks) {
        put32(out, uint32_t(chunk.size));
        put32(out, uint32_t(chunk.storedSize));
        out.append(reinterpret_cast<const char *>(chunk.hash.data()), qsizetype(chunk.hash.size()));
    }
    return out;
}

Result<Table> read(QByteArrayView payload, const EntryFacts &entry)
{
    if (payload.size() < kHeaderSize)
        return QStringLiteral("the chunk table is cut short");
    if (uint8_t(payload[0]) != kVersion || payload[1] != 0)
        return QStringLiteral("the chunk table is of an unknown version");
    if (entry.method != 0 && entry.method != 8)
        return QStringLiteral("the chunked entry is neither stored nor deflated");
    Table table;
    table.parameters = {u32(payload, 2), u32(payload, 6), u32(payload, 10)};
    if (!validParameters(table.parameters))
        return QStringLiteral("the chunk table's chunk sizes are out of bounds");
    table.dataOffset = u32(payload, 14);
    const int64_t headerFloor = 30 + int64_t(entry.nameBytes);
    if (table.dataOffset < headerFloor || table.dataOffset > headerFloor + 65535)
        return QStringLiteral("the chunk table puts the entry's data where its header is");
    const int64_t count = u32(payload, 18);
    if (count < 1 || count > kMaxChunks)
        return QStringLiteral("the chunk table names too many or no chunks");
    if (payload.size() != kHeaderSize + count * kChunkRecordSize)
        return QStringLiteral("the chunk table's length does not match its chunk count");
    table.chunks.reserve(size_t(count));
    int64_t size = 0;
    int64_t stored = 0;
    for (int64_t index = 0; index < count; ++index) {
        const qsizetype at = kHeaderSize + qsizetype(index) * kChunkRecordSize;
        Chunk chunk;
        chunk.size = u32(payload, at);
        chunk.storedSize = u32(payload, at + 4);
        std::memcpy(chunk.hash.data(), payload.data() + at + 8, chunk.hash.size());
        const bool last = index + 1 == count;
        if (chunk.size < 1 || chunk.size > table.parameters.maxSize || (!last && chunk.size < table.parameters.minSize))
            return QStringLiteral("a chunk is smaller or larger than the table's bounds");
        const bool storedFits = entry.method == 0 ? chunk.storedSize == chunk.size
                                                  : chunk.storedSize >= 1 && chunk.storedSize <= storedBound(chunk.size);
        if (!storedFits)
            return QStringLiteral("a chunk's stored size does not fit its size");
        size += chunk.size;
        stored += chunk.storedSize;
        table.chunks.push_back(chunk);
    }
    if (size != entry.uncompressedSize || stored != entry.compressedSize)
        return QStringLiteral("the chunks do not add up to the entry");
    if (entry.room < 0 || table.dataOffset + stored > entry.room)
        return QStringLiteral("the chunks lie beyond the entry's place in the archive");
    return table;
}

Reader::Reader(int fd, const Parameters &parameters)
    : m_fd(fd), m_parameters(parameters), m_buffer(qsizetype(parameters.maxSize) * 2, Qt::Uninitialized)
{}

std::optional<QByteArrayView> Reader::next()
{
    if (m_end - m_start < qsizetype(m_parameters.maxSize) && !m_atEnd) {
        std::memmove(m_buffer.data(), m_buffer.constData() + m_start, size_t(m_end - m_start));
        m_end -= m_start;
        m_start = 0;
        while (m_end < m_buffer.size()) {
            const ssize_t count = ::read(m_fd, m_buffer.data() + m_end, size_t(m_buffer.size() - m_end));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                throw std::runtime_error(std::string("cannot read a file to chunk: ") + std::strerror(errno));
            if (count == 0) {
                m_atEnd = true;
                break;
            }
            m_end += count;
        }
    }
    const auto *data = reinterpret_cast<const uint8_t *>(m_buffer.constData()) + m_start;
    const size_t length = cut(data, size_t(m_end - m_start), m_parameters);
    if (length == 0)
        return std::nullopt;
    const QByteArrayView chunk(m_buffer.constData() + m_start, qsizetype(length));
    m_start += qsizetype(length);
    return chunk;
}

std::vector<Chunk> chunksOf(int fd, const Parameters &parameters)
{
    Reader reader(fd, parameters);
    std::vector<Chunk> chunks;
    while (const std::optional<QByteArrayView> chunk = reader.next())
        chunks.push_back({chunk->size(), 0, sha256(*chunk)});
    return chunks;
}

} // namespace ChunkTable
