// Content-defined chunks and the table an archive carries of them: cuts that
// survive an insertion, bounds a table always fits, a reader that gives the
// same chunks however the bytes arrive, and a table reader that accepts only
// what the writer writes.
#include "Platform/Archive/ChunkTable.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <thread>

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// Serves as the reference the socket reader is compared with: the whole input is in memory, so
// each call to cut sees every byte that is left.
std::vector<ChunkTable::Chunk> chunksOfBytes(const QByteArray &bytes, const ChunkTable::Parameters &parameters)
{
    std::vector<ChunkTable::Chunk> chunks;
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    // Progress rests on cut returning at least 1 and at most the bytes that are left; a zero would
    // keep this loop at the same place for good. Empty input never enters it and gives no chunks.
    for (qsizetype at = 0; at < bytes.size();) {
        const size_t length = ChunkTable::cut(data + at, size_t(bytes.size() - at), parameters);
        chunks.push_back({int64_t(length), 0, ChunkTable::sha256(QByteArrayView(bytes).sliced(at, qsizetype(length)))});
        at += qsizetype(length);
    }
    return chunks;
}

// How many chunks of `after` are not among `before`.
int newChunks(const std::vector<ChunkTable::Chunk> &before, const std::vector<ChunkTable::Chunk> &after)
{
    int count = 0;
    for (const ChunkTable::Chunk &chunk : after) {
        // A chunk is looked up anywhere in the earlier list, not at its old index, because an
        // insertion or removal shifts the position of everything after it.
        if (std::find(before.begin(), before.end(), chunk) == before.end())
            ++count;
    }
    return count;
}

// The bytes through a socket, in pieces of an odd size, so that every read
// the chunk reader makes comes back short.
std::vector<ChunkTable::Chunk> chunksThroughSocket(const QByteArray &bytes, const ChunkTable::Parameters &parameters)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return {};
    // The writer needs its own thread because a socket buffers far less than the largest input:
    // writing it all before the first read would block. Closing its end afterwards is what gives
    // the reader its end of file.
    std::thread writer([&] {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t count = ::write(ends[1], bytes.constData() + at, size_t(std::min<qsizetype>(7777, bytes.size() - at)));
            if (count <= 0)
                break;
            at += count;
        }
        ::close(ends[1]);
    });
    std::vector<ChunkTable::Chunk> chunks = ChunkTable::chunksOf(ends[0], parameters);
    // The thread holds bytes and ends by reference, and destroying a thread that was not joined
    // terminates the process, so the join comes before the return.
    writer.join();
    ::close(ends[0]);
    return chunks;
}

TEST(ChunkTable, CutsFollowTheContentSoAnEditTouchesOnlyTheChunksAroundIt)
{
    const ChunkTable::Parameters parameters = *ChunkTable::parametersFor(24 * kMiB);
    const QByteArray original = TestSupport::randomBytes(24 * kMiB, 7);
    const std::vector<ChunkTable::Chunk> before = chunksOfBytes(original, parameters);

    QByteArray rewritten = original;
    // Inverting a byte always changes it, whereas writing fixed values over random data could
    // leave some of the nine as they were.
    for (int at = 0; at < 9; ++at)
        rewritten[qsizetype(11 * kMiB + at)] = char(~rewritten[qsizetype(11 * kMiB + at)]);
    QByteArray inserted = original;
    // The seed differs from the original's, so the inserted bytes do not repeat its opening and
    // pass for chunks already known.
    inserted.insert(qsizetype(12 * kMiB), TestSupport::randomBytes(3 * kMiB + 123, 8));
    QByteArray cut = original;
    cut.remove(qsizetype(5 * kMiB), 777);

    struct Case {
        const char *what;
        const QByteArray &bytes;
        int64_t changedBytes;
    };
    // Removing bytes brings in no new content, so its changedBytes is 0 and only the chunks
    // touching the seam may differ. The cases refer to the arrays above without copying them.
    for (const Case &edit : {Case{"nine bytes rewritten", rewritten, 9}, Case{"3 MiB inserted", inserted, 3 * kMiB + 123},
                             Case{"777 bytes removed", cut, 0}}) {
        SCOPED_TRACE(edit.what);
        const std::vector<ChunkTable::Chunk> after = chunksOfBytes(edit.bytes, parameters);
        int64_t newBytes = 0;
        for (const ChunkTable::Chunk &chunk : after) {
            if (std::find(before.begin(), before.end(), chunk) == before.end())
                newBytes += chunk.size;
        }
        // The edit itself and at most the chunk on either side of it: never
        // everything after the edit, as fixed-size blocks would.
        EXPECT_LE(newBytes, edit.changedBytes + 2 * int64_t(parameters.maxSize));
        // Inserted content is cut into pieces of at least minSize, which limits how many new
        // chunks it can make. With a minimum of 128 KiB, 3 MiB + 123 bytes allow 24 and the two at
        // the edges make 26; nine rewritten bytes allow only the two.
        EXPECT_LE(newChunks(before, after), 2 + int(edit.changedBytes / parameters.minSize));
    }
}

TEST(ChunkTable, ChunksKeepTheirBoundsAndGatherAroundTheAverage)
{
    const ChunkTable::Parameters parameters = *ChunkTable::parametersFor(64 * kMiB);
    const std::vector<ChunkTable::Chunk> chunks = chunksOfBytes(TestSupport::randomBytes(64 * kMiB, 3), parameters);
    int64_t total = 0;
    for (size_t index = 0; index < chunks.size(); ++index) {
        EXPECT_LE(chunks[index].size, parameters.maxSize);
        // The last chunk is exempt from the minimum, since it ends where the input ends and not at
        // a chosen cut.
        if (index + 1 < chunks.size()) {
            EXPECT_GE(chunks[index].size, parameters.minSize);
        }
        total += chunks[index].size;
    }
    EXPECT_EQ(total, 64 * kMiB);
    // The bounds are wide because the cuts depend on the data. With a 512 KiB average, 64 MiB
    // would make 128 chunks at exactly the average, and anything from 65 to 255 chunks passes.
    const int64_t mean = total / int64_t(chunks.size());
    EXPECT_GT(mean, parameters.averageSize / 2);
    EXPECT_LT(mean, parameters.averageSize * 2);
}

TEST(ChunkTable, ReaderGivesTheSameChunksWhateverTheReadsReturn)
{
    const ChunkTable::Parameters parameters = *ChunkTable::parametersFor(8 * kMiB);
    // The sizes cover no chunk at all, inputs of one byte and of exactly the minimum that can only
    // be a single chunk, and longer ones that do not divide evenly into the 7777-byte writes.
    for (const int64_t size : {int64_t(0), int64_t(1), int64_t(parameters.minSize), 3 * kMiB + 17, 19 * kMiB}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = TestSupport::randomBytes(size, uint32_t(size));
        EXPECT_EQ(chunksThroughSocket(bytes, parameters), chunksOfBytes(bytes, parameters));
    }
}

TEST(ChunkTable, ParametersKeepTablesNearAThousandChunks)
{
    EXPECT_FALSE(ChunkTable::parametersFor(ChunkTable::kThreshold - 1));
    // The average stays at 512 KiB up to 256 MiB, which is 512 chunks, and has grown to 2 MiB at 1
    // GiB, which is again 512.
    EXPECT_EQ(ChunkTable::parametersFor(ChunkTable::kThreshold)->averageSize, kMiB / 2);
    EXPECT_EQ(ChunkTable::parametersFor(256 * kMiB)->averageSize, kMiB / 2);
    EXPECT_EQ(ChunkTable::parametersFor(1024 * kMiB)->averageSize, 2 * kMiB);
    EXPECT_FALSE(ChunkTable::parametersFor(9 * 1024 * kMiB)); // patched whole
    // Growing by a quarter plus an odd amount tries sizes that are not round. The range runs past
    // the sizes that get no parameters, which is why an empty result is skipped and not counted as
    // a failure.
    for (int64_t size = ChunkTable::kThreshold; size < 16 * 1024 * kMiB; size = size * 5 / 4 + 12345) {
        const std::optional<ChunkTable::Parameters> parameters = ChunkTable::parametersFor(size);
        if (!parameters)
            continue;
        SCOPED_TRACE(size);
        EXPECT_EQ(parameters->minSize * 4, parameters->averageSize);
        EXPECT_EQ(parameters->maxSize, parameters->averageSize * 4);
        EXPECT_LE(size / parameters->averageSize, 1000);
        // The most chunks a table may name, with a ZIP64 field beside it,
        // fit one record's extra fields.
        EXPECT_LE(4 + ChunkTable::kHeaderSize + ChunkTable::kMaxChunks * ChunkTable::kChunkRecordSize + 32, 65535);
    }
}

ChunkTable::Table sampleTable()
{
    ChunkTable::Table table;
    table.parameters = *ChunkTable::parametersFor(8 * kMiB);
    // A ZIP local header has 30 fixed bytes followed by the name. The 20 agrees with the 20 in
    // factsOf, so 50 is the earliest offset at which data may start.
    table.dataOffset = 30 + 20;
    // Order matters here: only the last chunk may be smaller than the minimum, so the 300 bytes
    // must stay at the end. The hashes are made from the sizes as text, because reading a table
    // involves no chunk contents.
    for (const int64_t size : {kMiB, kMiB + 5, int64_t(300)})
        table.chunks.push_back({size, size, ChunkTable::sha256(QByteArray::number(size))});
    return table;
}

ChunkTable::EntryFacts factsOf(const ChunkTable::Table &table, uint16_t method = 0)
{
    ChunkTable::EntryFacts facts{method, 0, 0, 20, 0};
    for (const ChunkTable::Chunk &chunk : table.chunks) {
        facts.uncompressedSize += chunk.size;
        facts.compressedSize += chunk.storedSize;
    }
    // The room is exactly what the data needs, so taking one byte away is enough to be refused.
    // For the sample it is 50 + 2097457 = 2097507.
    facts.room = table.dataOffset + facts.compressedSize;
    return facts;
}

TEST(ChunkTable, ReadsBackWhatItWrites)
{
    const ChunkTable::Table table = sampleTable();
    const auto read = ChunkTable::read(ChunkTable::serialize(table), factsOf(table));
    // The result holds either the table or a text with the reason. The text is fetched only when
    // the assertion fails, as std::get would throw on a success.
    ASSERT_TRUE(std::holds_alternative<ChunkTable::Table>(read)) << std::get<QString>(read).toStdString();
    EXPECT_EQ(std::get<ChunkTable::Table>(read), table);
}

TEST(ChunkTable, RefusesTablesThatDoNotDescribeTheirEntry)
{
    using Edit = std::function<void(QByteArray &, ChunkTable::EntryFacts &)>;
    // Numbers in the table are little-endian: a chunk count of 4 written at offset 18 becomes the
    // bytes 4, 0, 0, 0.
    const auto set32 = [](QByteArray &bytes, qsizetype at, uint32_t value) {
        for (int shift = 0; shift < 4; ++shift)
            bytes[at + shift] = char((value >> (8 * shift)) & 0xff);
    };
    // The edits below rely on this layout: version at 0, flags at 1, minimum, average and maximum
    // at 2, 6 and 10, data offset at 14 and chunk count at 18. Each chunk record starts with its
    // size, and the stored size follows 4 bytes later.
    const qsizetype firstChunk = ChunkTable::kHeaderSize;
    const qsizetype secondChunk = ChunkTable::kHeaderSize + ChunkTable::kChunkRecordSize;
    const struct {
        const char *what;
        Edit edit;
    } cases[] = {
        {"empty", [](QByteArray &b, auto &) { b.clear(); }},
        {"cut short", [](QByteArray &b, auto &) { b.chop(1); }},
        {"one byte more", [](QByteArray &b, auto &) { b.append('\0'); }},
        {"another version", [](QByteArray &b, auto &) { b[0] = 2; }},
        {"flags set", [](QByteArray &b, auto &) { b[1] = 1; }},
        {"average not a power of two", [&](QByteArray &b, auto &) { set32(b, 6, 3 * kMiB); }},
        {"average too large",
         [&](QByteArray &b, auto &) {
             // All three sizes grow together and keep their 1 : 4 : 16 proportion, so the
             // average's magnitude is what gets refused and not the ratio.
             set32(b, 2, 16 * kMiB);
             set32(b, 6, 64 * kMiB);
             set32(b, 10, 256 * kMiB);
         }},
        {"minimum not a quarter", [&](QByteArray &b, auto &) { set32(b, 2, 1); }},
        {"data inside the header", [&](QByteArray &b, auto &) { set32(b, 14, 30 + 19); }},
        {"no chunks", [&](QByteArray &b, auto &) { set32(b, 18, 0); }},
        {"more chunks than it holds", [&](QByteArray &b, auto &) { set32(b, 18, 4); }},
        {"too many chunks", [&](QByteArray &b, auto &) { set32(b, 18, ChunkTable::kMaxChunks + 1); }},
        {"an empty chunk", [&](QByteArray &b, auto &) { set32(b, secondChunk, 0); }},
        {"a chunk above the maximum", [&](QByteArray &b, auto &) { set32(b, firstChunk, 5 * kMiB); }},
        {"a middle chunk below the minimum", [&](QByteArray &b, auto &) { set32(b, secondChunk, 1000); }},
        {"a stored chunk of another stored size", [&](QByteArray &b, auto &) { set32(b, firstChunk + 4, kMiB - 1); }},
        {"sizes that do not add up", [](QByteArray &, ChunkTable::EntryFacts &f) { f.uncompressedSize += 1; }},
        {"stored sizes that do not add up", [](QByteArray &, ChunkTable::EntryFacts &f) { f.compressedSize -= 1; }},
        {"chunks beyond the entry's room", [](QByteArray &, ChunkTable::EntryFacts &f) { f.room -= 1; }},
        {"an entry of another method", [](QByteArray &, ChunkTable::EntryFacts &f) { f.method = 12; }},
        {"a deflated chunk far larger than its bytes",
         [&](QByteArray &b, ChunkTable::EntryFacts &f) {
             f.method = 8;
             set32(b, firstChunk + 4, 2 * kMiB);
             // The chunk's stored size went from 1 MiB to 2 MiB, so the entry's total and room
             // grow by the same 1 MiB. Otherwise the sums would be refused first and the expansion
             // never judged.
             f.compressedSize += kMiB;
             f.room += kMiB;
         }},
    };
    const ChunkTable::Table table = sampleTable();
    for (const auto &refused : cases) {
        SCOPED_TRACE(refused.what);
        // Payload and facts are built anew for each case, so one edit never carries over into the
        // next.
        QByteArray payload = ChunkTable::serialize(table);
        ChunkTable::EntryFacts facts = factsOf(table);
        refused.edit(payload, facts);
        // Only the refusal is checked, not its reason. A new case should therefore keep everything
        // but its own rule consistent, or it may pass on account of another.
        EXPECT_TRUE(std::holds_alternative<QString>(ChunkTable::read(payload, facts)));
    }
}

} // namespace
