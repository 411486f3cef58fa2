// Which changed files a patch builds from chunks, and how: only a file the
// installed game holds as a regular file, inside the bundle, sharing chunks
// with the new one, under a table that describes its entry; built from the
// installed chunks and fetched ones that must hash as the table says.
#include "QuorbelLauncher/Update/ChunkPatch.h"

#include "Platform/FileSystem/FileDescriptor.h"
#include "QuorbelLauncher/Update/PatchRefused.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>

namespace {

constexpr int64_t kMiB = 1024 * 1024;
// Entry names in these tests begin with the first name, while the installed files lie under the
// second, so a plan has to map one bundle to the other.
const PatchUpdate::BundleNames kNames{QStringLiteral("Game.app"), QStringLiteral("Quorbel!.app")};

// Makes the parent folder first: section 0 to -2 of "/a/b/c" is "/a/b". A failed ASSERT returns
// from this helper alone, and the calling test goes on.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The table the tool writes for `bytes` stored as they are.
ChunkTable::Table tableOf(const QByteArray &bytes, int nameBytes)
{
    ChunkTable::Table table;
    // Dereferenced unchecked, so the size passed in must be one that has parameters.
    table.parameters = *ChunkTable::parametersFor(bytes.size());
    // An entry's data follows the 30 fixed bytes of its zip local header and its name. For
    // "Game.app/Contents/Resources/asset.pak", 37 bytes long, that is 67.
    table.dataOffset = 30 + nameBytes;
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    for (qsizetype at = 0; at < bytes.size();) {
        // Each cut sees all the bytes still left and returns the length of the next chunk. The
        // loop ends because that length moves `at` forward.
        const size_t length = ChunkTable::cut(data + at, size_t(bytes.size() - at), table.parameters);
        // Both lengths are the same because the data is stored, not deflated. The hash covers just
        // this chunk's bytes.
        table.chunks.push_back(
            {int64_t(length), int64_t(length), ChunkTable::sha256(QByteArrayView(bytes).sliced(at, qsizetype(length)))});
        at += qsizetype(length);
    }
    return table;
}

// A stored entry of `bytes` at the archive's start, with its table.
ZipDirectory::Entry entryOf(const QString &name, const QByteArray &bytes)
{
    ZipDirectory::Entry entry;
    entry.name = name;
    // A regular file with permissions 0644, in the Unix mode bits.
    entry.mode = 0100644;
    entry.compressedSize = entry.uncompressedSize = bytes.size();
    // The name is counted in UTF-8 bytes, not characters, since that is the space it takes in the
    // header.
    entry.chunkTable = ChunkTable::serialize(tableOf(bytes, int(name.toUtf8().size())));
    return entry;
}

// Sets up an installed game and a newer version of one of its files. The tests plan a patch from
// `installed` to `fresh` and check what has to be fetched.
class ChunkPatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        install = temp.path() + QStringLiteral("/games");
        resources = install + QStringLiteral("/Quorbel!.app/Contents/Resources/");
        // 9 MiB of random bytes; the second argument tells the streams apart, so asset.pak and
        // other.pak have nothing in common.
        installed = TestSupport::randomBytes(9 * kMiB, 1);
        fresh = installed;
        // A few bytes rewritten in place and a stretch inserted.
        for (int i = 0; i < 40; ++i)
            fresh[qsizetype(2 * kMiB + i)] = char(~fresh[qsizetype(2 * kMiB + i)]);
        // Everything behind 6 MiB moves by 300 KiB, so the last 3 MiB can be reused only if chunk
        // bounds follow the content and not the offset. `fresh` ends up 9 MiB + 300 KiB long.
        fresh.insert(qsizetype(6 * kMiB), TestSupport::randomBytes(300 * 1024, 2));
        write(resources + QStringLiteral("asset.pak"), installed);
        write(resources + QStringLiteral("other.pak"), TestSupport::randomBytes(9 * kMiB, 3));
        // The link's target is relative and resolves beside the link, to a file that does share
        // chunks with `fresh`. Being a symlink is thus the one reason to leave it out.
        ASSERT_TRUE(QFile::link(QStringLiteral("asset.pak"), resources + QStringLiteral("linked.pak")));
    }

    // Marks all the entries as changed and plans them against the installed game.
    ChunkPatch::Plan planFor(const std::vector<ZipDirectory::Entry> &entries)
    {
        std::vector<size_t> changed;
        for (size_t index = 0; index < entries.size(); ++index)
            changed.push_back(index);
        // One entry per test, at the archive's start: its room runs to the directory.
        ZipDirectory::Location location;
        // The directory starts where the first entry's data ends: 67 + 9744384 = 9744451 for
        // `fresh` under the asset.pak name. Several non-empty entries would need offsets of their
        // own.
        location.offset = entries.empty() ? 0 : 30 + entries[0].name.toUtf8().size() + entries[0].compressedSize;
        return ChunkPatch::plan(install, kNames, entries, location, changed);
    }

    QTemporaryDir temp;
    QString install;
    QString resources;
    QByteArray installed;
    QByteArray fresh;
};

// The lower limit holds because the inserted random bytes exist nowhere in the installed file. The
// upper one allows three chunks of the largest size on top of them.
TEST_F(ChunkPatchTest, FetchesOnlyTheChunksTheInstalledFileLacks)
{
    const ChunkPatch::Plan plan = planFor({entryOf(QStringLiteral("Game.app/Contents/Resources/asset.pak"), fresh)});
    ASSERT_EQ(plan.files.size(), 1u);
    EXPECT_TRUE(plan.whole.empty());
    int64_t fetched = 0;
    for (const RangePlan::Range &range : plan.ranges)
        fetched += range.size();
    // The chunk around the rewrite, the inserted stretch and the chunks
    // beside it; far from the whole file.
    EXPECT_GE(fetched, 300 * 1024);
    EXPECT_LE(fetched, 300 * 1024 + 3 * int64_t(plan.files[0].table.parameters.maxSize));
    const ChunkPatch::File &file = plan.files[0];
    EXPECT_EQ(file.dataStart, 30 + QByteArray("Game.app/Contents/Resources/asset.pak").size());
    // Ranges count from the start of the archive, not of the file, so they must lie within the
    // entry's data, here from byte 67 on.
    for (const RangePlan::Range &range : plan.ranges) {
        EXPECT_GE(range.first, file.dataStart);
        EXPECT_LE(range.end, file.dataStart + fresh.size());
    }
}

TEST_F(ChunkPatchTest, LeavesToBeFetchedWholeWhatChunksCannotBuild)
{
    // Each case spoils one thing about an entry that could otherwise be built. `refused` separates
    // a table that contradicts its entry from a file that simply has nothing to build from.
    const struct {
        const char *what;
        ZipDirectory::Entry entry;
        bool refused;
    } cases[] = {
        {"an installed symlink, never followed", entryOf(QStringLiteral("Game.app/Contents/Resources/linked.pak"), fresh), false},
        {"no installed file", entryOf(QStringLiteral("Game.app/Contents/Resources/new.pak"), fresh), false},
        {"an installed file sharing no chunk", entryOf(QStringLiteral("Game.app/Contents/Resources/other.pak"), fresh), false},
        {"an entry outside the bundle", entryOf(QStringLiteral("asset.pak"), fresh), false},
        {"no table",
         [&] {
             ZipDirectory::Entry entry = entryOf(QStringLiteral("Game.app/Contents/Resources/asset.pak"), fresh);
             // Without any table the file is an ordinary whole download, not a refusal.
             entry.chunkTable.reset();
             return entry;
         }(),
         false},
        {"a table of another size",
         [&] {
             ZipDirectory::Entry entry = entryOf(QStringLiteral("Game.app/Contents/Resources/asset.pak"), fresh);
             // The table's chunks still add up to the full size, one byte more than the entry now
             // claims.
             entry.compressedSize = entry.uncompressedSize = fresh.size() - 1;
             return entry;
         }(),
         true},
        {"two tables in one record",
         [&] {
             ZipDirectory::Entry entry = entryOf(QStringLiteral("Game.app/Contents/Resources/asset.pak"), fresh);
             entry.chunkTable = QByteArray();
             return entry;
         }(),
         true},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.what);
        const ChunkPatch::Plan plan = planFor({item.entry});
        EXPECT_TRUE(plan.files.empty());
        // The single entry has index 0, so it must turn up here: a file that cannot be built is
        // still fetched.
        EXPECT_EQ(plan.whole, std::vector<size_t>{0});
        EXPECT_TRUE(plan.ranges.empty());
        EXPECT_EQ(plan.refused, item.refused ? 1 : 0);
        if (item.refused) {
            // The reason ends with the entry's name in brackets, which tells the reader of a log
            // which file was refused.
            EXPECT_TRUE(plan.firstRefusal.endsWith(QStringLiteral("(") + item.entry.name + QStringLiteral(")")))
                << plan.firstRefusal.toStdString();
        }
    }
}

TEST_F(ChunkPatchTest, BuildsTheNewFileAndRefusesAFetchedChunkOfOtherBytes)
{
    const ChunkPatch::Plan plan = planFor({entryOf(QStringLiteral("Game.app/Contents/Resources/asset.pak"), fresh)});
    ASSERT_EQ(plan.files.size(), 1u);
    const ChunkPatch::File &file = plan.files[0];
    // The local copy of the archive: only the fetched ranges hold bytes.
    QByteArray archive(qsizetype(file.dataStart + fresh.size()), '\0');
    // Subtracting dataStart turns an archive offset into a file offset: with data at 67, archive
    // byte 1000 is byte 933 of `fresh`. What was not fetched stays zero, so a build that read
    // there would not match.
    for (const RangePlan::Range &range : plan.ranges)
        archive.replace(qsizetype(range.first), qsizetype(range.size()),
                        fresh.mid(qsizetype(range.first - file.dataStart), qsizetype(range.size())));
    const QString archivePath = temp.path() + QStringLiteral("/archive.zip");

    for (const bool tampered : {false, true}) {
        SCOPED_TRACE(tampered ? "a fetched byte changed" : "as fetched");
        QByteArray copy = archive;
        // A range's end is exclusive, so end - 1 is the last fetched byte. It belongs to a chunk
        // whose hash must then fail.
        if (tampered)
            copy[qsizetype(plan.ranges.back().end - 1)] = char(~copy[qsizetype(plan.ranges.back().end - 1)]);
        write(archivePath, copy);
        // Each pass needs its own output name, because O_EXCL below refuses a file that exists.
        const QString built = temp.path() + QStringLiteral("/built-%1").arg(tampered);
        const FileDescriptor from(::open(QFile::encodeName(resources + QStringLiteral("asset.pak")).constData(), O_RDONLY));
        const FileDescriptor source(::open(QFile::encodeName(archivePath).constData(), O_RDONLY));
        const FileDescriptor to(::open(QFile::encodeName(built).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        ASSERT_TRUE(from.valid() && source.valid() && to.valid());
        if (tampered) {
            EXPECT_THROW(ChunkPatch::build(file, 0, from.get(), source.get(), to.get()), PatchRefused);
            continue;
        }
        ChunkPatch::build(file, 0, from.get(), source.get(), to.get());
        QFile result(built);
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
        EXPECT_TRUE(result.readAll() == fresh);
    }
}

} // namespace
