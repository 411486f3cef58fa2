// Our own ZIP writer against everything that reads its archives: unzip,
// bsdtar, the launcher's unpacker (libarchive), the launcher's directory
// reader, and the chunk tables a patch fetches large files by.
#include "Platform/Archive/ZipWriter.h"

#include "Platform/Archive/ChunkTable.h"
#include "Platform/Archive/ZipUnpacker.h"
#include "Platform/FileSystem/FileSystem.h"
#include "QuorbelLauncher/Update/ZipDirectory.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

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

// Bytes no compressor shrinks, the same on every run.
QByteArray noise(qsizetype size, uint64_t seed)
{
    std::mt19937_64 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype at = 0; at < size; at += 8) {
        const uint64_t word = random();
        std::memcpy(bytes.data() + at, &word, size_t(std::min<qsizetype>(8, size - at)));
    }
    return bytes;
}

// Text that deflates well but not to nothing, so chunk cuts still vary.
QByteArray text(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size + 128);
    for (int line = 0; bytes.size() < size; ++line)
        bytes += "line " + QByteArray::number(line) + ": the quick brown fox jumps over the lazy dog "
                 + QByteArray::number(line * 7919 % 1009) + '\n';
    bytes.truncate(size);
    return bytes;
}

struct Item {
    enum Kind { folder, file, symlink, hardLink } kind;
    QByteArray path;    // below the tree's parent, with a '/' after a folder
    mode_t mode;        // permissions of a folder or file
    QByteArray content; // a file's bytes, a symlink's target, a hard link's other path
};

// A game bundle with every kind of entry a bundle holds and every way of
// storing one: small and large, compressible and not, empty, linked.
std::vector<Item> bundleItems()
{
    return {
        {Item::folder, "Game.app/", 0750, {}},
        {Item::folder, "Game.app/Contents/", 0755, {}},
        {Item::file, "Game.app/Contents/Info.plist", 0644,
         QByteArray("<key>CFBundleIdentifier</key><string>com.quorbel.game</string>\n").repeated(40)},
        {Item::folder, "Game.app/Contents/Linux/", 0755, {}},
        {Item::file, "Game.app/Contents/Linux/Game", 0755, noise(64 * 1024, 1)},
        {Item::file, "Game.app/Contents/Linux/game-data.bin", 0644, noise(9 * 1024 * 1024, 2)},
        // Deflate saves about 2 % of it: not enough to be worth inflating.
        {Item::file, "Game.app/Contents/Linux/assets.pak", 0644, noise(5 * 1024 * 1024, 3) + QByteArray(100 * 1024, '\0')},
        // Sorts before "Linux/": '.' is below '/'.
        {Item::file, "Game.app/Contents/Linux.txt", 0600, "beside the folder"},
        {Item::folder, "Game.app/Contents/Resources/", 0755, {}},
        // Deflated as a whole, yet the chunks of noise in its middle are
        // stored blocks inside the deflate stream: the most a chunk can take.
        {Item::file, "Game.app/Contents/Resources/levels.pak", 0644,
         text(2 * 1024 * 1024) + noise(2 * 1024 * 1024, 4) + text(2 * 1024 * 1024)},
        {Item::file, "Game.app/Contents/Resources/empty", 0644, {}},
        {Item::folder, "Game.app/Contents/Resources/Empty Folder/", 0700, {}},
        {Item::file, "Game.app/Contents/Resources/Ünïcødé 🎮.txt", 0644, "a name in UTF-8"},
        {Item::folder, "Game.app/Contents/Resources/locked/", 0555, {}},
        {Item::file, "Game.app/Contents/Resources/locked/readme", 0444, "in a read-only folder"},
        {Item::symlink, "Game.app/Contents/Resources/game-link", 0, "../Linux/Game"},
        {Item::symlink, "Game.app/Contents/Resources/linux-folder", 0, "../Linux"},
        {Item::hardLink, "Game.app/Contents/Resources/same-as-info", 0, "Game.app/Contents/Info.plist"},
        {Item::folder, "Game.app/Contents/_CodeSignature/", 0755, {}},
        {Item::file, "Game.app/Contents/_CodeSignature/CodeResources", 0644, "<plist>seal</plist>\n"},
    };
}

const char *const kIncompressibleLarge = "Game.app/Contents/Linux/game-data.bin";
const char *const kCompressibleLarge = "Game.app/Contents/Resources/levels.pak";
const char *const kBarelyCompressibleLarge = "Game.app/Contents/Linux/assets.pak";

const Item &itemAt(const std::vector<Item> &items, const QByteArray &path)
{
    const auto found = std::find_if(items.begin(), items.end(), [&](const Item &item) { return item.path == path; });
    if (found == items.end())
        throw std::logic_error("no item " + path.toStdString());
    return *found;
}

// What the archive should hold under each name: a file's bytes (a hard
// link's are its other name's), a symlink's target, nothing for a folder.
QByteArray expectedContent(const std::vector<Item> &items, const Item &item)
{
    switch (item.kind) {
    case Item::file:
    case Item::symlink: return item.content;
    case Item::hardLink: return itemAt(items, item.content).content;
    case Item::folder: return {};
    }
    return {};
}

// Folders first and their modes last, so a read-only folder still gets its
// files; `reversed` makes the other entries in the opposite order.
void makeTree(const QString &parent, const std::vector<Item> &items, bool reversed = false)
{
    const auto at = [&](const QByteArray &path) { return QFile::encodeName(parent) + '/' + path; };
    for (const Item &item : items) {
        if (item.kind == Item::folder) {
            ASSERT_TRUE(QDir().mkpath(QFile::decodeName(at(item.path)))) << item.path.constData();
        }
    }
    std::vector<const Item *> order;
    for (const Item &item : items) {
        if (item.kind != Item::folder)
            order.push_back(&item);
    }
    if (reversed)
        std::reverse(order.begin(), order.end());
    // A hard link needs its other name made first.
    std::stable_partition(order.begin(), order.end(), [](const Item *item) { return item->kind != Item::hardLink; });
    for (const Item *item : order) {
        const QByteArray path = at(item->path);
        if (item->kind == Item::file) {
            QFile file(QFile::decodeName(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.constData();
            ASSERT_EQ(file.write(item->content), item->content.size());
            file.close();
            ASSERT_EQ(::chmod(path.constData(), item->mode), 0);
        } else if (item->kind == Item::symlink) {
            ASSERT_EQ(::symlink(item->content.constData(), path.constData()), 0) << path.constData();
        } else {
            ASSERT_EQ(::link(at(item->content).constData(), path.constData()), 0) << path.constData();
        }
    }
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (item->kind == Item::folder) {
            ASSERT_EQ(::chmod(at(item->path).constData(), item->mode), 0) << item->path.constData();
        }
    }
}

// Every entry below `parent`/`top` as "mode size content-or-target-hash", by
// name: what two copies of a tree must agree on.
std::map<std::string, std::string> describe(const QString &parent, const QString &top)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    const fs::path base(QFile::encodeName(parent).toStdString());
    const auto add = [&](const fs::path &path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            tree[path.string()] = "unreadable";
            return;
        }
        QByteArray content;
        if (S_ISLNK(info.st_mode)) {
            content = QByteArray::fromStdString(fs::read_symlink(path).string());
        } else if (S_ISREG(info.st_mode)) {
            QFile file(QFile::decodeName(path.c_str()));
            content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        }
        const ChunkTable::Digest digest = ChunkTable::sha256(content);
        tree[path.lexically_relative(base).string() + (S_ISDIR(info.st_mode) ? "/" : "")] =
            QByteArray::number(info.st_mode, 8).toStdString() + ' ' + std::to_string(content.size()) + ' '
            + QByteArray(reinterpret_cast<const char *>(digest.data()), 8).toHex().toStdString();
    };
    const fs::path root = base / QFile::encodeName(top).toStdString();
    add(root);
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root))
        add(entry.path());
    return tree;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

struct ToolRun {
    int exitCode = -1;
    QString output;
};

ToolRun run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(300000))
        return {-1, program + s(" did not finish")};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

template<typename T>
T accepted(ZipDirectory::Result<T> result)
{
    if (const QString *refusal = std::get_if<QString>(&result))
        throw std::runtime_error("the launcher refuses the archive: " + refusal->toStdString());
    return std::get<T>(std::move(result));
}

struct Directory {
    ZipDirectory::Location location;
    std::vector<ZipDirectory::Entry> entries;
};

// The directory as the launcher reads it: end record, ZIP64 end record when
// there is one, then the entries.
Directory readDirectory(const QByteArray &archive)
{
    const int64_t size = archive.size();
    const QByteArrayView bytes(archive);
    ZipDirectory::Location location = accepted(ZipDirectory::findEnd(bytes.last(std::min(size, ZipDirectory::kTailSize)), size));
    if (location.zip64End)
        location = accepted(
            ZipDirectory::readZip64End(bytes.sliced(*location.zip64End, ZipDirectory::kZip64EndSize), location, size));
    return {location, accepted(ZipDirectory::readEntries(bytes.sliced(location.offset, location.size), location, size))};
}

using Extras = std::vector<std::pair<uint16_t, QByteArray>>;

Extras extraFields(QByteArrayView extra)
{
    Extras fields;
    for (int64_t at = 0; at + 4 <= extra.size(); at += 4 + u16(extra, at + 2))
        fields.emplace_back(u16(extra, at), extra.sliced(at + 4, u16(extra, at + 2)).toByteArray());
    return fields;
}

std::optional<QByteArray> field(const Extras &fields, uint16_t id)
{
    for (const auto &[fieldId, payload] : fields) {
        if (fieldId == id)
            return payload;
    }
    return std::nullopt;
}

// What the directory reader does not hand out: each record's times and
// extra fields, in the directory's order.
struct CentralRecord {
    QByteArray name;
    uint16_t versionNeeded = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t external = 0;
    Extras extras;
};

std::vector<CentralRecord> centralRecords(QByteArrayView archive, const ZipDirectory::Location &location)
{
    std::vector<CentralRecord> records;
    for (int64_t at = location.offset; at < location.offset + location.size;) {
        const int64_t nameLength = u16(archive, at + 28);
        const int64_t extraLength = u16(archive, at + 30);
        records.push_back({archive.sliced(at + 46, nameLength).toByteArray(), u16(archive, at + 6), u16(archive, at + 12),
                           u16(archive, at + 14), u32(archive, at + 38),
                           extraFields(archive.sliced(at + 46 + nameLength, extraLength))});
        at += 46 + nameLength + extraLength + u16(archive, at + 32);
    }
    return records;
}

struct LocalHeader {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    QByteArray name;
    Extras extras;
    int64_t length = 0; // header, name and extra field: where the data starts
};

LocalHeader localHeaderAt(QByteArrayView archive, int64_t offset)
{
    if (u32(archive, offset) != 0x04034b50)
        throw std::runtime_error("no local header at " + std::to_string(offset));
    const int64_t nameLength = u16(archive, offset + 26);
    const int64_t extraLength = u16(archive, offset + 28);
    return {u16(archive, offset + 6),
            u16(archive, offset + 8),
            u16(archive, offset + 10),
            u16(archive, offset + 12),
            u32(archive, offset + 14),
            u32(archive, offset + 18),
            u32(archive, offset + 22),
            archive.sliced(offset + 30, nameLength).toByteArray(),
            extraFields(archive.sliced(offset + 30 + nameLength, extraLength)),
            30 + nameLength + extraLength};
}

// A chunk's stored bytes read with nothing before them: raw inflate from a
// fresh state, which fails on a reference to bytes of an earlier chunk.
std::optional<QByteArray> inflateAlone(QByteArrayView stored, int64_t size)
{
    z_stream stream{};
    if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    QByteArray out(qsizetype(size) + 1, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stored.data()));
    stream.avail_in = uInt(stored.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = ::inflate(&stream, Z_SYNC_FLUSH);
    const bool whole = (status == Z_OK || status == Z_STREAM_END) && stream.avail_in == 0;
    out.truncate(qsizetype(stream.total_out));
    ::inflateEnd(&stream);
    return whole ? std::optional(out) : std::nullopt;
}

QString dosText(uint16_t date, uint16_t time)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11,
                             (time >> 5) & 63, (time & 31) * 2);
}

// Sets an environment variable for one scope, and restores it after.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name), m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
        ::tzset();
    }
    ~ScopedEnvironment()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
        ::tzset();
    }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_old;
};

class ZipWriterTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_temp.isValid()); }
    // Read-only folders, in the trees and unpacked, would stop QTemporaryDir.
    void TearDown() override { FileSystem::removeItem(m_temp.path()); }

    QString path(const char *name) const { return m_temp.filePath(s(name)); }

    // The bundle made in `parent` and packed to `zip`.
    void packBundle(const QString &parent, const QString &zip, bool reversed = false)
    {
        ASSERT_TRUE(QDir().mkpath(parent));
        ASSERT_NO_FATAL_FAILURE(makeTree(parent, m_items, reversed));
        ZipWriter::packFolder(parent + s("/Game.app"), zip);
    }

    QTemporaryDir m_temp;
    const std::vector<Item> m_items = bundleItems();
};

// unzip finds nothing wrong, and bsdtar and the launcher's own unpacker
// each make the very tree that was packed: contents, modes, symlinks.
TEST_F(ZipWriterTest, UnzipPassesItAndBothUnpackersRebuildTheTree)
{
    const QString zip = path("game.zip");
    ASSERT_NO_FATAL_FAILURE(packBundle(path("source"), zip));
    const auto source = describe(path("source"), s("Game.app"));
    ASSERT_EQ(source.size(), m_items.size());

    const ToolRun test = run(s("unzip"), {s("-t"), zip});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    EXPECT_TRUE(test.output.contains(s("No errors detected"))) << test.output.toStdString();

    const mode_t previous = ::umask(022);
    const auto restore = qScopeGuard([previous] { ::umask(previous); });
    ASSERT_TRUE(QDir().mkpath(path("bsdtar")));
    const ToolRun extract = run(s("/usr/bin/bsdtar"), {s("-x"), s("-p"), s("-f"), zip, s("-C"), path("bsdtar")});
    ASSERT_EQ(extract.exitCode, 0) << extract.output.toStdString();
    EXPECT_EQ(describe(path("bsdtar"), s("Game.app")), source);

    ASSERT_TRUE(QDir().mkpath(path("unpacker")));
    ZipUnpacker::unpack(zip, path("unpacker"));
    EXPECT_EQ(describe(path("unpacker"), s("Game.app")), source);
}

// The launcher's directory reader accepts the archive and lists every
// entry in byte-wise order of its name, a folder before its contents, with
// the mode, sizes and CRC-32 of what was packed; every entry's local header
// holds the same CRC-32 and sizes (no data descriptor) and its data follows
// the one before it with no gap.
TEST_F(ZipWriterTest, TheLaunchersDirectoryReaderListsEveryEntryAsPacked)
{
    const QString zip = path("game.zip");
    ASSERT_NO_FATAL_FAILURE(packBundle(path("source"), zip));
    const QByteArray archive = readAll(zip);
    const Directory directory = readDirectory(archive);
    ASSERT_FALSE(directory.location.zip64End.has_value());

    std::vector<std::string> expectedNames;
    for (const Item &item : m_items)
        expectedNames.push_back(item.path.toStdString());
    std::sort(expectedNames.begin(), expectedNames.end());
    std::vector<std::string> names;
    for (const ZipDirectory::Entry &entry : directory.entries)
        names.push_back(entry.name.toStdString());
    ASSERT_EQ(names, expectedNames);

    const std::vector<CentralRecord> records = centralRecords(archive, directory.location);
    ASSERT_EQ(records.size(), directory.entries.size());
    int64_t nextOffset = 0;
    for (size_t index = 0; index < directory.entries.size(); ++index) {
        const ZipDirectory::Entry &entry = directory.entries[index];
        const QByteArray name = entry.name.toUtf8();
        SCOPED_TRACE(name.toStdString());
        const Item &item = itemAt(m_items, name);
        const QByteArray content = expectedContent(m_items, item);
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path("source") + QLatin1Char('/') + entry.name).constData(), &info), 0);
        EXPECT_EQ(entry.mode, info.st_mode);
        // Readers that know no Unix mode still see a folder.
        EXPECT_EQ(records[index].external, info.st_mode << 16 | (S_ISDIR(info.st_mode) ? 0x10 : 0));
        EXPECT_EQ(entry.flags, ZipDirectory::kUtf8NamesFlag);
        EXPECT_EQ(entry.uncompressedSize, content.size());
        EXPECT_EQ(entry.crc32, ZipDirectory::crc32Of(content));
        const ZipDirectory::Result<QByteArray> read = ZipDirectory::entryContents(archive, 0, entry, 64 * 1024 * 1024);
        ASSERT_TRUE(std::holds_alternative<QByteArray>(read)) << std::get<QString>(read).toStdString();
        EXPECT_TRUE(std::get<QByteArray>(read) == content);

        const LocalHeader local = localHeaderAt(archive, entry.localHeaderOffset);
        EXPECT_EQ(entry.localHeaderOffset, nextOffset);
        EXPECT_EQ(local.flags, entry.flags);
        EXPECT_EQ(local.method, entry.method);
        EXPECT_EQ(local.crc32, entry.crc32);
        EXPECT_EQ(local.compressedSize, entry.compressedSize);
        EXPECT_EQ(local.size, entry.uncompressedSize);
        EXPECT_EQ(local.name, name);
        EXPECT_TRUE(local.extras.empty());
        nextOffset = entry.localHeaderOffset + local.length + entry.compressedSize;
    }
    EXPECT_EQ(nextOffset, directory.location.offset);

    // Deflated where that saves bytes, stored where it does not.
    const std::map<QByteArray, uint16_t> methods{
        {"Game.app/", 0},
        {"Game.app/Contents/Info.plist", 8},
        {"Game.app/Contents/Linux/Game", 0},
        {"Game.app/Contents/Resources/empty", 0},
        {"Game.app/Contents/Resources/game-link", 0},
        {kCompressibleLarge, 8},
        {kIncompressibleLarge, 0},
        {kBarelyCompressibleLarge, 0},
    };
    for (const ZipDirectory::Entry &entry : directory.entries) {
        const auto method = methods.find(entry.name.toUtf8());
        if (method != methods.end()) {
            EXPECT_EQ(entry.method, method->second) << entry.name.toStdString();
        }
    }
}

// Each large file's central record carries a chunk table the patch's reader
// accepts; every chunk's stored bytes, found where the table says, read on
// their own and hash to the table's digest. Small files carry none.
TEST_F(ZipWriterTest, LargeFilesCarryAChunkTableWhoseChunksReadOnTheirOwn)
{
    const QString zip = path("game.zip");
    ASSERT_NO_FATAL_FAILURE(packBundle(path("source"), zip));
    const QByteArray archive = readAll(zip);
    const Directory directory = readDirectory(archive);
    const std::vector<CentralRecord> records = centralRecords(archive, directory.location);
    ASSERT_EQ(records.size(), directory.entries.size());

    std::set<QByteArray> tabled;
    for (size_t index = 0; index < records.size(); ++index) {
        if (field(records[index].extras, ChunkTable::kExtraId))
            tabled.insert(records[index].name);
    }
    EXPECT_EQ(tabled, (std::set<QByteArray>{kCompressibleLarge, kIncompressibleLarge, kBarelyCompressibleLarge}));

    for (const auto &[name, method] :
         {std::pair{kCompressibleLarge, 8}, std::pair{kIncompressibleLarge, 0}, std::pair{kBarelyCompressibleLarge, 0}}) {
        SCOPED_TRACE(name);
        const auto at = std::find_if(records.begin(), records.end(), [&](const CentralRecord &r) { return r.name == name; });
        ASSERT_NE(at, records.end());
        const size_t index = size_t(at - records.begin());
        const ZipDirectory::Entry &entry = directory.entries[index];
        const int64_t next = index + 1 < directory.entries.size() ? directory.entries[index + 1].localHeaderOffset
                                                                  : directory.location.offset;
        ASSERT_EQ(entry.method, method);
        const ChunkTable::EntryFacts facts{entry.method, entry.compressedSize, entry.uncompressedSize,
                                           int(QByteArray(name).size()), next - entry.localHeaderOffset};
        const ChunkTable::Result<ChunkTable::Table> read = ChunkTable::read(*field(at->extras, ChunkTable::kExtraId), facts);
        ASSERT_TRUE(std::holds_alternative<ChunkTable::Table>(read)) << std::get<QString>(read).toStdString();
        const ChunkTable::Table &table = std::get<ChunkTable::Table>(read);

        const QByteArray content = itemAt(m_items, name).content;
        EXPECT_EQ(table.parameters, ChunkTable::parametersFor(content.size()));
        EXPECT_EQ(table.dataOffset, localHeaderAt(archive, entry.localHeaderOffset).length);
        EXPECT_GE(table.chunks.size(), 3u) << "too few chunks to show segments read alone";
        int64_t stored = entry.localHeaderOffset + table.dataOffset;
        int64_t size = 0;
        for (const ChunkTable::Chunk &chunk : table.chunks) {
            const QByteArrayView bytes = QByteArrayView(archive).sliced(stored, chunk.storedSize);
            const std::optional<QByteArray> decoded = method == 8 ? inflateAlone(bytes, chunk.size)
                                                                  : std::optional(bytes.toByteArray());
            ASSERT_TRUE(decoded.has_value()) << "chunk at " << size << " does not inflate on its own";
            EXPECT_EQ(decoded->size(), chunk.size);
            EXPECT_TRUE(ChunkTable::sha256(*decoded) == chunk.hash) << "chunk at " << size;
            EXPECT_TRUE(*decoded == QByteArrayView(content).sliced(size, decoded->size())) << "chunk at " << size;
            stored += chunk.storedSize;
            size += chunk.size;
        }
        EXPECT_EQ(size, content.size());
    }
}

// Two packings of the same tree, made again elsewhere in another order and
// packed in another time zone, give the same bytes when SOURCE_DATE_EPOCH is
// set; every time is clamped to it, an older one kept, one before 1980 made
// the earliest a ZIP can say.
TEST_F(ZipWriterTest, SameTreeAndEpochGiveTheSameBytes)
{
    const ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "1700000000"); // 2023-11-14 22:13:20 UTC
    const QString zipA = path("a.zip");
    const QString zipB = path("b.zip");
    struct Dated {
        const char *name;
        std::time_t mtime;
        const char *expected;
    };
    const Dated dated[] = {
        // 03:04:07: the format counts in steps of two seconds.
        {"Game.app/Contents/Info.plist", 631249447, "1990-01-02 03:04:06"},
        {"Game.app/Contents/Resources/same-as-info", 631249447, "1990-01-02 03:04:06"}, // the same file
        {"Game.app/Contents/Linux.txt", 0, "1980-01-01 00:00:00"},
        {"Game.app/Contents/Resources/game-link", 946684800, "2000-01-01 00:00:00"},
    };
    for (const char *tree : {"a", "b"}) {
        ASSERT_TRUE(QDir().mkpath(path(tree)));
        ASSERT_NO_FATAL_FAILURE(makeTree(path(tree), m_items, QByteArray(tree) == "b"));
        for (const Dated &d : dated) {
            const timespec times[2] = {{d.mtime, 0}, {d.mtime, 0}};
            const QByteArray file = QFile::encodeName(path(tree)) + '/' + d.name;
            ASSERT_EQ(::utimensat(AT_FDCWD, file.constData(), times, AT_SYMLINK_NOFOLLOW), 0) << d.name;
        }
    }
    {
        const ScopedEnvironment zone("TZ", "UTC0");
        ZipWriter::packFolder(path("a") + s("/Game.app"), zipA);
    }
    {
        const ScopedEnvironment zone("TZ", "XST-13:45");
        ZipWriter::packFolder(path("b") + s("/Game.app/"), zipB);
    }
    const QByteArray a = readAll(zipA);
    EXPECT_TRUE(a == readAll(zipB)) << "the archives differ";

    const Directory directory = readDirectory(a);
    const std::vector<CentralRecord> records = centralRecords(a, directory.location);
    ASSERT_EQ(records.size(), m_items.size());
    for (size_t index = 0; index < records.size(); ++index) {
        const CentralRecord &record = records[index];
        const auto own = std::find_if(std::begin(dated), std::end(dated), [&](const Dated &d) { return record.name == d.name; });
        const QString expected = own == std::end(dated) ? s("2023-11-14 22:13:20") : s(own->expected);
        EXPECT_EQ(dosText(record.date, record.time), expected) << record.name.constData();
        const LocalHeader local = localHeaderAt(a, directory.entries[index].localHeaderOffset);
        EXPECT_EQ(dosText(local.date, local.time), expected) << record.name.constData();
    }
}

// A file at the archive's name is replaced, never written through: a
// symlink there is removed and what it points to left as it was.
TEST_F(ZipWriterTest, ReplacesWhatIsAtTheArchivesNameWithoutWritingThroughIt)
{
    const QString victim = path("victim");
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("precious");
    file.close();
    const QString zip = path("game.zip");
    ASSERT_TRUE(QFile::link(victim, zip));

    ASSERT_NO_FATAL_FAILURE(packBundle(path("source"), zip));
    EXPECT_EQ(readAll(victim), "precious");
    EXPECT_FALSE(QFileInfo(zip).isSymLink());
    EXPECT_EQ(readDirectory(readAll(zip)).entries.size(), m_items.size());
}

struct Refusal {
    const char *name;
    // Adds what is refused to the bundle in `parent`; may move the archive.
    void (*make)(const QString &parent, QString &zip);
    PackError::Code code;
    const char *path;    // the path the error names, its end
    const char *mention; // a word of the description
};

class Refuses : public ZipWriterTest, public ::testing::WithParamInterface<Refusal>
{
protected:
    // One case sets SOURCE_DATE_EPOCH: it must not date the cases after it.
    void TearDown() override
    {
        qunsetenv("SOURCE_DATE_EPOCH");
        ZipWriterTest::TearDown();
    }
};

// What a game cannot hold, or the launcher would refuse, stops the packing
// with the path at fault, and leaves no archive behind.
TEST_P(Refuses, NamingThePathAndLeavingNoArchive)
{
    const Refusal &c = GetParam();
    const QString parent = path("source");
    ASSERT_TRUE(QDir().mkpath(parent + s("/Game.app/Contents")));
    QFile plist(parent + s("/Game.app/Contents/Info.plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.close();
    QString zip = path("game.zip");
    ASSERT_NO_FATAL_FAILURE(c.make(parent, zip));
    try {
        ZipWriter::packFolder(parent + s("/Game.app"), zip);
        ADD_FAILURE() << "packed";
    } catch (const PackError &error) {
        EXPECT_EQ(error.code(), c.code) << error.text().toStdString();
        EXPECT_TRUE(error.path().endsWith(c.path)) << error.text().toStdString();
        EXPECT_TRUE(error.description().contains(s(c.mention))) << error.text().toStdString();
        EXPECT_FALSE(error.text().contains(QLatin1Char('\n')));
    }
    EXPECT_FALSE(QFileInfo::exists(zip));
}

void makeFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Refuses,
    ::testing::Values(Refusal{"fifo",
                              [](const QString &parent, QString &) {
                                  ASSERT_EQ(::mkfifo(QFile::encodeName(parent + s("/Game.app/Contents/pipe")).constData(), 0644),
                                            0);
                              },
                              PackError::unsupportedType, "Game.app/Contents/pipe", "FIFO"},
                      Refusal{"socket",
                              [](const QString &parent, QString &) {
                                  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                                  ASSERT_GE(fd, 0);
                                  sockaddr_un address{};
                                  address.sun_family = AF_UNIX;
                                  const QByteArray name = QFile::encodeName(parent + s("/Game.app/socket"));
                                  ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
                                  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
                                  const int bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
                                  ::close(fd);
                                  ASSERT_EQ(bound, 0) << strerror(errno);
                              },
                              PackError::unsupportedType, "Game.app/socket", "socket"},
                      Refusal{"lineBreakInName",
                              [](const QString &parent, QString &) { makeFile(parent + s("/Game.app/Contents/two\nlines")); },
                              PackError::unsafeName, "Game.app/Contents/two\nlines", "control character"},
                      Refusal{"backslashInName",
                              [](const QString &parent, QString &) { makeFile(parent + s("/Game.app/Contents/back\\slash")); },
                              PackError::unsafeName, "Game.app/Contents/back\\slash", "backslash"},
                      Refusal{"nameNotUtf8",
                              [](const QString &parent, QString &) {
                                  const QByteArray name = QFile::encodeName(parent) + "/Game.app/Contents/latin1-\xe9t\xe9";
                                  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                                  ASSERT_GE(fd, 0) << strerror(errno);
                                  ::close(fd);
                              },
                              PackError::unsafeName, "Game.app/Contents/latin1-\xe9t\xe9", "UTF-8"},
                      Refusal{"archiveInsideTheFolder",
                              [](const QString &parent, QString &zip) { zip = parent + s("/Game.app/Contents/game.zip"); },
                              PackError::cannotWrite, "Game.app/Contents/game.zip", "inside the folder"},
                      Refusal{"sourceDateEpochNotANumber",
                              [](const QString &, QString &) { qputenv("SOURCE_DATE_EPOCH", "yesterday"); }, PackError::badTime,
                              "yesterday", "SOURCE_DATE_EPOCH"}),
    [](const auto &info) { return std::string(info.param.name); });

// More entries than the end record can count: the ZIP64 end record and its
// locator hold the count, and every reader finds them.
TEST_F(ZipWriterTest, MoreThan65535EntriesGetTheZip64EndRecord)
{
    constexpr int kFiles = 65535; // with the two folders, past 0xFFFF
    const QString folder = path("source/Many.app/files");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray base = QFile::encodeName(folder) + '/';
    for (int index = 0; index < kFiles; ++index)
        ASSERT_NO_FATAL_FAILURE(makeFile(QFile::decodeName(base + QByteArray::number(index))));
    const QString zip = path("many.zip");
    ZipWriter::packFolder(path("source/Many.app"), zip);

    const QByteArray archive = readAll(zip);
    const Directory directory = readDirectory(archive);
    EXPECT_EQ(directory.entries.size(), size_t(kFiles + 2));
    // The classic end record says "see the ZIP64 record".
    EXPECT_EQ(u16(archive, archive.size() - 22 + 10), 0xFFFF);

    const ToolRun test = run(s("unzip"), {s("-tq"), zip});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    ASSERT_TRUE(QDir().mkpath(path("out")));
    ZipUnpacker::unpack(zip, path("out"));
    EXPECT_EQ(QDir(path("out/Many.app/files")).entryList(QDir::Files).size(), kFiles);
}

// A file of more than 4 GiB: its sizes go in ZIP64 fields, in the local
// header from the start since the size is known before the data. A sparse
// file of zeros costs no disk, but deflating and then testing it takes
// about 40 s, so the case runs on demand (--gtest_also_run_disabled_tests).
// A local header offset past 4 GiB would need that much real data, which
// no test here writes.
TEST_F(ZipWriterTest, DISABLED_AFileOf4GiBGetsZip64Sizes)
{
    constexpr int64_t kSize = (int64_t(1) << 32) + 5;
    const QString folder = path("source/Big.app");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile huge(folder + s("/huge"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(kSize - 1));
        ASSERT_TRUE(huge.seek(kSize - 1));
        ASSERT_EQ(huge.write("x", 1), 1);
    }
    QFile after(folder + s("/z-after"));
    ASSERT_TRUE(after.open(QIODevice::WriteOnly));
    after.write("after the huge one");
    after.close();
    // Too large for any chunk table: one plain deflate stream.
    EXPECT_FALSE(ChunkTable::parametersFor(kSize).has_value());

    const QString zip = path("big.zip");
    ZipWriter::packFolder(folder, zip);
    const QByteArray archive = readAll(zip);
    const Directory directory = readDirectory(archive);
    ASSERT_EQ(directory.entries.size(), 3u);
    const ZipDirectory::Entry &entry = directory.entries[1];
    EXPECT_EQ(entry.name, s("Big.app/huge"));
    EXPECT_EQ(entry.uncompressedSize, kSize);
    EXPECT_EQ(entry.method, 8);

    const LocalHeader local = localHeaderAt(archive, entry.localHeaderOffset);
    EXPECT_EQ(local.size, 0xFFFFFFFFu);
    EXPECT_EQ(local.compressedSize, 0xFFFFFFFFu);
    const std::optional<QByteArray> zip64 = field(local.extras, 0x0001);
    ASSERT_TRUE(zip64.has_value());
    ASSERT_EQ(zip64->size(), 16);
    EXPECT_EQ(int64_t(u64(*zip64, 0)), kSize);
    EXPECT_EQ(int64_t(u64(*zip64, 8)), entry.compressedSize);
    EXPECT_EQ(centralRecords(archive, directory.location)[1].versionNeeded, 45);

    const ZipDirectory::Result<QByteArray> small = ZipDirectory::entryContents(archive, 0, directory.entries[2], 1024);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(small));
    EXPECT_EQ(std::get<QByteArray>(small), "after the huge one");
    // libarchive finds the entry after the huge one by the directory.
    ZipUnpacker::Options options;
    options.only = QSet<QByteArray>{"Big.app/z-after"};
    ASSERT_TRUE(QDir().mkpath(path("out")));
    ZipUnpacker::unpack(zip, path("out"), options);
    EXPECT_EQ(readAll(path("out/Big.app/z-after")), "after the huge one");
    const ToolRun test = run(s("unzip"), {s("-tq"), zip});
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
}

} // namespace
