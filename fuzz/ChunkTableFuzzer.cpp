// A large file's chunk table comes from the archive's directory, which any
// host or mirror can write: any bytes reach its reader. The input is the
// table's payload; the entry it is judged against is read from its first
// byte: an odd byte makes the entry deflated. With "@" or "A" first, the entry's
// sizes are the ones the table adds up to, so inputs get past the sums and
// into the bounds of each chunk. An accepted table places every chunk inside
// the entry's room, within its bounds, adding up to the entry.
#include "FuzzSupport.h"

#include "Platform/Archive/ChunkTable.h"

#include <cstring>

namespace {

uint32_t u32(const QByteArray &bytes, qsizetype at)
{
    if (at + 4 > bytes.size())
        return 0;
    uint32_t value = 0;
    std::memcpy(&value, bytes.constData() + at, 4);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool adding = (data[0] | 1) == 'A';
    const QByteArray payload = Fuzz::bytes(data + 1, size - 1);
    ChunkTable::EntryFacts entry;
    entry.method = (data[0] & 1) ? 8 : 0;
    entry.nameBytes = 20;
    entry.room = 1 << 30;
    if (adding) {
        // Little-endian fields as the table writes them, read back to sum.
        const int64_t count = u32(payload, 18);
        for (int64_t index = 0; index < count && index < ChunkTable::kMaxChunks; ++index) {
            const qsizetype at = ChunkTable::kHeaderSize + qsizetype(index) * ChunkTable::kChunkRecordSize;
            entry.uncompressedSize += u32(payload, at);
            entry.compressedSize += u32(payload, at + 4);
        }
    } else {
        entry.uncompressedSize = u32(payload, 2) * int64_t(16);
        entry.compressedSize = entry.uncompressedSize;
    }
    const auto result = ChunkTable::read(payload, entry);
    const auto *table = std::get_if<ChunkTable::Table>(&result);
    if (!table)
        return 0;
    FUZZ_REQUIRE(!table->chunks.empty() && int64_t(table->chunks.size()) <= ChunkTable::kMaxChunks);
    FUZZ_REQUIRE(table->dataOffset >= 30 + entry.nameBytes);
    int64_t sum = 0;
    int64_t stored = 0;
    for (size_t index = 0; index < table->chunks.size(); ++index) {
        const ChunkTable::Chunk &chunk = table->chunks[index];
        FUZZ_REQUIRE(chunk.size >= 1 && chunk.size <= table->parameters.maxSize);
        FUZZ_REQUIRE(index + 1 == table->chunks.size() || chunk.size >= table->parameters.minSize);
        FUZZ_REQUIRE(chunk.storedSize >= 1);
        FUZZ_REQUIRE(entry.method != 0 || chunk.storedSize == chunk.size);
        sum += chunk.size;
        stored += chunk.storedSize;
    }
    FUZZ_REQUIRE(sum == entry.uncompressedSize && stored == entry.compressedSize);
    FUZZ_REQUIRE(table->dataOffset + stored <= entry.room);
    // What is accepted is what the writer writes.
    FUZZ_REQUIRE(ChunkTable::serialize(*table) == payload);
    return 0;
}
