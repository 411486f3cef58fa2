// The central directory of a remote archive, read from the bytes a server
// sends: real archives made by bsdtar, and hand-made hostile ones.
#include "QuorbelLauncher/Update/ZipDirectory.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

void put16(QByteArray &out, uint32_t value)
{
    out.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
}
void put32(QByteArray &out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
void put64(QByteArray &out, uint64_t value)
{
    put32(out, uint32_t(value));
    put32(out, uint32_t(value >> 32));
}

// One entry as the hand-made archive states it; the data is stored.
struct Made {
    QByteArray name;
    QByteArray data;
    uint32_t mode = 0100644;
    // Overrides for what the directory says, to lie about the archive.
    std::optional<int64_t> offset;
    std::optional<int64_t> size;
    bool zip64 = false; // sizes and offset in a ZIP64 extra field
    uint16_t flags = 0x0800;
};

struct MadeArchive {
    QByteArray bytes;
    int64_t directoryOffset = 0;
};

// A stored ZIP of `entries`, with a ZIP64 end record when `zip64End`, and a
// directory that says `countOverride` entries when set.
MadeArchive makeZip(const std::vector<Made> &entries, bool zip64End = false, std::optional<int64_t> countOverride = {})
{
    QByteArray out;
    std::vector<int64_t> offsets;
    for (const Made &entry : entries) {
        offsets.push_back(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, entry.flags);
        put16(out, 0);
        put32(out, 0);
        put32(out, 0); // crc: not checked by the directory reader
        put32(out, uint32_t(entry.data.size()));
        put32(out, uint32_t(entry.data.size()));
        put16(out, uint16_t(entry.name.size()));
        put16(out, 0);
        out.append(entry.name).append(entry.data);
    }
    const int64_t directoryOffset = out.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Made &entry = entries[i];
        const int64_t size = entry.size.value_or(entry.data.size());
        const int64_t offset = entry.offset.value_or(offsets[i]);
        QByteArray extra;
        if (entry.zip64) {
            put16(extra, 0x0001);
            put16(extra, 24);
            put64(extra, uint64_t(size));
            put64(extra, uint64_t(size));
            put64(extra, uint64_t(offset));
        }
        put32(out, 0x02014b50);
        put16(out, 3 << 8 | 63);
        put16(out, 45);
        put16(out, entry.flags);
        put16(out, 0);
        put32(out, 0);
        put32(out, 0);
        put32(out, entry.zip64 ? 0xFFFFFFFF : uint32_t(size));
        put32(out, entry.zip64 ? 0xFFFFFFFF : uint32_t(size));
        put16(out, uint16_t(entry.name.size()));
        put16(out, uint16_t(extra.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, entry.mode << 16);
        put32(out, entry.zip64 ? 0xFFFFFFFF : uint32_t(offset));
        out.append(entry.name).append(extra);
    }
    const int64_t directorySize = out.size() - directoryOffset;
    const int64_t count = countOverride.value_or(int64_t(entries.size()));
    if (zip64End) {
        const int64_t at = out.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, uint64_t(count));
        put64(out, uint64_t(count));
        put64(out, uint64_t(directorySize));
        put64(out, uint64_t(directoryOffset));
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, uint64_t(at));
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64End ? 0xFFFF : uint16_t(count));
    put16(out, zip64End ? 0xFFFF : uint16_t(count));
    put32(out, zip64End ? 0xFFFFFFFF : uint32_t(directorySize));
    put32(out, zip64End ? 0xFFFFFFFF : uint32_t(directoryOffset));
    put16(out, 0);
    return {out, directoryOffset};
}

// Reads the directory the way the launcher does over the network: the tail,
// the ZIP64 record if any, then the directory's bytes.
ZipDirectory::Result<std::vector<ZipDirectory::Entry>> readRemote(const QByteArray &archive,
                                                                  const ZipDirectory::Limits &limits = {})
{
    const int64_t size = archive.size();
    const QByteArray tail = archive.right(qsizetype(std::min<int64_t>(size, ZipDirectory::kTailSize)));
    auto found = ZipDirectory::findEnd(tail, size, limits);
    if (auto *why = std::get_if<QString>(&found))
        return *why;
    ZipDirectory::Location location = std::get<ZipDirectory::Location>(found);
    if (location.zip64End) {
        auto real = ZipDirectory::readZip64End(archive.mid(qsizetype(*location.zip64End), ZipDirectory::kZip64EndSize), location,
                                               size, limits);
        if (auto *why = std::get_if<QString>(&real))
            return *why;
        location = std::get<ZipDirectory::Location>(real);
    }
    return ZipDirectory::readEntries(archive.mid(qsizetype(location.offset), qsizetype(location.size)), location, size, limits);
}

QString failureOf(const ZipDirectory::Result<std::vector<ZipDirectory::Entry>> &result)
{
    const QString *why = std::get_if<QString>(&result);
    return why ? *why : QString();
}

TEST(ZipDirectory, ReadsWhatBsdtarWritesWithAndWithoutZip64)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString app = dir.filePath(QStringLiteral("Game.app/Contents/Resources"));
    ASSERT_TRUE(QDir().mkpath(app));
    QFile data(app + QStringLiteral("/data.bin"));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write(QByteArray(100000, 'q'));
    data.close();
    ASSERT_EQ(QFile::link(QStringLiteral("data.bin"), app + QStringLiteral("/link")), true);

    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "zip64" : "plain");
        const QString archive = dir.filePath(zip64 ? QStringLiteral("z64.zip") : QStringLiteral("z.zip"));
        QStringList arguments{QStringLiteral("--format"), QStringLiteral("zip")};
        if (zip64)
            arguments << QStringLiteral("--options") << QStringLiteral("zip:zip64");
        arguments << QStringLiteral("-cf") << archive << QStringLiteral("-C") << dir.path() << QStringLiteral("Game.app");
        ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/bsdtar"), arguments), 0);
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (zip64) {
            ASSERT_GE(bytes.indexOf(QByteArray("PK\x06\x06", 4)), 0) << "bsdtar wrote no ZIP64 end record";
        }

        const auto result = readRemote(bytes);
        ASSERT_TRUE(std::holds_alternative<std::vector<ZipDirectory::Entry>>(result)) << failureOf(result).toStdString();
        const auto &entries = std::get<std::vector<ZipDirectory::Entry>>(result);
        QStringList names;
        for (const auto &entry : entries)
            names.append(entry.name);
        names.sort();
        EXPECT_EQ(names, (QStringList{QStringLiteral("Game.app/"), QStringLiteral("Game.app/Contents/"),
                                      QStringLiteral("Game.app/Contents/Resources/"),
                                      QStringLiteral("Game.app/Contents/Resources/data.bin"),
                                      QStringLiteral("Game.app/Contents/Resources/link")}));
        for (const auto &entry : entries) {
            if (entry.name.endsWith(QLatin1String("data.bin"))) {
                EXPECT_EQ(entry.uncompressedSize, 100000);
                EXPECT_EQ(entry.mode & 0777, 0644u);
                EXPECT_EQ(bytes.mid(qsizetype(entry.localHeaderOffset), 4), QByteArray("PK\x03\x04", 4));
            }
            if (entry.name.endsWith(QLatin1String("/link"))) {
                EXPECT_TRUE(entry.isSymlink());
            }
        }
    }
}

TEST(ZipDirectory, ReadsZip64SizesAndOffsetsFromTheExtraField)
{
    const MadeArchive made = makeZip(
        {{"Game.app/a", "alpha", 0100755, {}, {}, true}, {"Game.app/b", "beta", 0100644, {}, {}, true}},
        /*zip64End=*/true);
    const auto result = readRemote(made.bytes);
    ASSERT_TRUE(std::holds_alternative<std::vector<ZipDirectory::Entry>>(result)) << failureOf(result).toStdString();
    const auto &entries = std::get<std::vector<ZipDirectory::Entry>>(result);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].localHeaderOffset, 30 + 10 + 5);
    EXPECT_EQ(entries[1].compressedSize, 4);
    EXPECT_EQ(entries[0].mode, 0100755u);
}

// An entry's contents from the bytes fetched for it, as bsdtar stores and
// deflates them; damage anywhere is refused rather than returned.
TEST(ZipDirectory, InflatesAnEntryAndRefusesItWhenAnythingDisagrees)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString app = dir.filePath(QStringLiteral("Game.app"));
    ASSERT_TRUE(QDir().mkpath(app));
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += "file Contents/Resources/f" + QByteArray::number(i) + " 0123456789abcdef -\n";
    for (const char *name : {"seal", "tiny"}) {
        QFile out(app + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(name) == "seal" ? text : QByteArray("abc"));
    }
    const QString archive = dir.filePath(QStringLiteral("g.zip"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/bsdtar"),
                                {QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), archive,
                                 QStringLiteral("-C"), dir.path(), QStringLiteral("Game.app")}),
              0);
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto result = readRemote(bytes);
    ASSERT_TRUE(std::holds_alternative<std::vector<ZipDirectory::Entry>>(result)) << failureOf(result).toStdString();
    ZipDirectory::Entry seal;
    for (const auto &entry : std::get<std::vector<ZipDirectory::Entry>>(result)) {
        if (entry.name == QLatin1String("Game.app/seal"))
            seal = entry;
    }
    ASSERT_EQ(seal.method, 8) << "bsdtar stored the text instead of deflating it";
    ASSERT_LT(seal.compressedSize, seal.uncompressedSize);

    const auto contents = [](const ZipDirectory::Result<QByteArray> &result) {
        const QByteArray *value = std::get_if<QByteArray>(&result);
        return value ? *value : QByteArray("refused: ") + std::get<QString>(result).toUtf8();
    };
    const auto u16 = [&](int64_t at) { return int64_t(uint8_t(bytes[qsizetype(at)]) | uint8_t(bytes[qsizetype(at + 1)]) << 8); };
    const int64_t dataStart = seal.localHeaderOffset + 30 + u16(seal.localHeaderOffset + 26) + u16(seal.localHeaderOffset + 28);
    // From the whole archive and from just the entry's own bytes.
    EXPECT_EQ(contents(ZipDirectory::entryContents(bytes, 0, seal, 1 << 20)), text);
    const QByteArray own = bytes.mid(qsizetype(seal.localHeaderOffset),
                                     qsizetype(dataStart + seal.compressedSize - seal.localHeaderOffset));
    EXPECT_EQ(contents(ZipDirectory::entryContents(own, seal.localHeaderOffset, seal, 1 << 20)), text);

    struct Case {
        const char *name;
        std::function<void(ZipDirectory::Entry &, QByteArray &, int64_t &, int64_t)> damage;
        const char *reason;
    };
    const Case cases[] = {
        {"another CRC", [](auto &e, auto &, auto &, int64_t) { e.crc32 ^= 1; }, "do not match its CRC-32"},
        {"a byte of the data changed",
         [](auto &e, auto &b, auto &, int64_t data) { b[qsizetype(data + e.compressedSize / 2)] ^= 0x55; }, ""},
        {"a longer size", [](auto &e, auto &, auto &, int64_t) { ++e.uncompressedSize; }, "could not be inflated"},
        {"a shorter size", [](auto &e, auto &, auto &, int64_t) { --e.uncompressedSize; }, "could not be inflated"},
        {"larger than allowed", [](auto &e, auto &, auto &, int64_t) { e.uncompressedSize = (1 << 20) + 1; },
         "larger than expected"},
        {"the bytes placed one off", [](auto &, auto &, auto &o, int64_t) { o = -1; }, "local header is missing"},
        {"the data cut short", [](auto &e, auto &b, auto &, int64_t data) { b.truncate(qsizetype(data + e.compressedSize - 1)); },
         "cut short"},
        {"an unknown method", [](auto &e, auto &, auto &, int64_t) { e.method = 12; }, "unknown method"},
        {"stored with two sizes", [](auto &e, auto &, auto &, int64_t) { e.method = 0; }, "sizes differ"},
        {"encrypted", [](auto &e, auto &, auto &, int64_t) { e.flags |= 1; }, "encrypted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZipDirectory::Entry entry = seal;
        QByteArray damaged = bytes;
        int64_t offset = 0;
        c.damage(entry, damaged, offset, dataStart);
        const QByteArray got = contents(ZipDirectory::entryContents(damaged, offset, entry, 1 << 20));
        EXPECT_TRUE(got.startsWith("refused: ")) << got.left(40).toStdString();
        EXPECT_TRUE(got.contains(c.reason)) << got.toStdString();
    }
}

struct Hostile {
    const char *name;
    std::function<QByteArray()> make;
    const char *reason;
};

class ZipDirectoryHostileTest : public ::testing::TestWithParam<Hostile>
{};

// Each of these is refused with its reason, before anything is fetched or
// written on its word.
TEST_P(ZipDirectoryHostileTest, IsRefused)
{
    const auto result = readRemote(GetParam().make());
    EXPECT_EQ(failureOf(result), QString::fromUtf8(GetParam().reason));
}

QByteArray plain(std::vector<Made> entries)
{
    return makeZip(entries).bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ZipDirectoryHostileTest,
    ::testing::Values(Hostile{"DotDot",
                              [] {
                                  return plain({{"Game.app/../../evil", "x"}});
                              },
                              "an entry's name leaves the folder it is unpacked to"},
                      Hostile{"Absolute",
                              [] {
                                  return plain({{"/etc/evil", "x"}});
                              },
                              "an entry's name leaves the folder it is unpacked to"},
                      Hostile{"Backslash",
                              [] {
                                  return plain({{"Game.app\\..\\evil", "x"}});
                              },
                              "an entry's name leaves the folder it is unpacked to"},
                      Hostile{"DotPart",
                              [] {
                                  return plain({{"Game.app/./x", "x"}});
                              },
                              "an entry's name leaves the folder it is unpacked to"},
                      Hostile{"ControlCharacter",
                              [] {
                                  return plain({{"Game.app/a\nb", "x"}});
                              },
                              "an entry's name leaves the folder it is unpacked to"},
                      Hostile{"NotUtf8",
                              [] {
                                  return plain({{"Game.app/\xff\xfe", "x"}});
                              },
                              "an entry's name is not UTF-8"},
                      Hostile{"TwiceTheSameName",
                              [] {
                                  return plain({{"Game.app/a", "x"}, {"Game.app/a", "y"}});
                              },
                              "an entry's name appears twice"},
                      Hostile{"SymlinkThenThroughIt",
                              [] {
                                  return plain({{"Game.app/l", "/etc", 0120777}, {"Game.app/l/passwd", "x"}});
                              },
                              "an entry lies behind a symlink"},
                      Hostile{
                          "Overlapping",
                          [] {
                              return plain({{"Game.app/a", "aaaaaaaaaa"}, {"Game.app/b", "bbbbbbbbbb", 0100644, /*offset=*/0}});
                          },
                          "two entries overlap"},
                      Hostile{"OffsetBeyondTheArchive",
                              [] {
                                  return plain({{"Game.app/a", "x", 0100644, int64_t(0x7FFFFFF0)}});
                              },
                              "an entry lies outside the archive"},
                      Hostile{"DataRunningIntoTheDirectory",
                              [] {
                                  return plain({{"Game.app/a", "x", 0100644, {}, 5000}});
                              },
                              "an entry lies outside the archive"},
                      Hostile{"Zip64SizeBeyond",
                              [] {
                                  return makeZip({{"Game.app/a", "x", 0100644, {}, int64_t(1) << 50, true}}, true).bytes;
                              },
                              "an entry lies outside the archive"},
                      Hostile{"AMillionEntries",
                              [] {
                                  return makeZip({{"Game.app/a", "x"}}, /*zip64End=*/true, /*countOverride=*/1'000'000).bytes;
                              },
                              "the archive names too many entries"},
                      Hostile{"MoreEntriesThanItsBytesHold",
                              [] {
                                  return makeZip({{"Game.app/a", "x"}}, /*zip64End=*/false, /*countOverride=*/60000).bytes;
                              },
                              "the archive's directory is shorter than its entries"},
                      Hostile{"FewerEntriesThanItsBytesHold",
                              [] {
                                  return makeZip({{"Game.app/a", "x"}, {"Game.app/b", "y"}}, false, 1).bytes;
                              },
                              "the archive's directory is damaged"},
                      Hostile{"NoEndRecord", [] { return QByteArray(4096, 'z'); }, "the archive has no end record"},
                      Hostile{"DirectoryPastTheEnd",
                              [] {
                                  QByteArray bytes = plain({{"Game.app/a", "x"}});
                                  // The directory offset in the end record, far away.
                                  bytes[bytes.size() - 3] = char(0x7F);
                                  return bytes;
                              },
                              "the archive's directory lies outside the archive"},
                      Hostile{"Encrypted",
                              [] {
                                  return plain({{"Game.app/a", "x", 0100644, {}, {}, false, 0x0801}});
                              },
                              "an entry is encrypted"},
                      Hostile{"Truncated",
                              [] {
                                  QByteArray bytes = plain({{"Game.app/a", "x"}});
                                  return bytes.left(bytes.size() - 3);
                              },
                              "the archive has no end record"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ZipDirectory, AcceptsNamesThatStayInsideTheirFolder)
{
    for (const char *good : {"Game.app/", "Game.app/Contents/Info.plist", "a..b/c", "..a", "Game.app/x y"})
        EXPECT_TRUE(ZipDirectory::isSafeName(QString::fromUtf8(good))) << good;
    for (const char *bad : {"", "/", "..", "../x", "a/../b", "a//b", "./a", "a/.", "a\\b", "a\tb"})
        EXPECT_FALSE(ZipDirectory::isSafeName(QString::fromUtf8(bad))) << bad;
}

} // namespace
