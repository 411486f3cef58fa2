#include "Platform/PropertyList/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

namespace {

using PropertyList::Format;

QVariantMap sampleInfo()
{
    QVariantMap nested{{QStringLiteral("Flag"), true}, {QStringLiteral("Blob"), QByteArray("\x00\x01\xff", 3)}};
    return {
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.3")},
        {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.quorbel.game")},
        {QStringLiteral("Empty"), QString()},
        {QStringLiteral("Unicode"), QStringLiteral("Quorbel… é 🎮")},
        {QStringLiteral("Number"), qlonglong(42)},
        {QStringLiteral("Negative"), qlonglong(-7)},
        {QStringLiteral("Real"), 1.5},
        {QStringLiteral("When"), QDateTime(QDate(2024, 5, 1), QTime(9, 30), QTimeZone::utc())},
        {QStringLiteral("List"), QVariantList{QStringLiteral("a"), qlonglong(1), nested}},
        {QStringLiteral("Nested"), nested},
    };
}

QByteArray encoded(const QVariantMap &map, Format format)
{
    const auto bytes = PropertyList::serialize(map, format);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(QByteArray());
}

class PropertyListFormats : public ::testing::TestWithParam<Format> {};

TEST_P(PropertyListFormats, EveryKindReadsBackAsWritten)
{
    const QByteArray bytes = encoded(sampleInfo(), GetParam());
    EXPECT_EQ(bytes.startsWith("bplist00"), GetParam() == Format::binary);
    const auto parsed = PropertyList::parseDictionary(bytes);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, sampleInfo());
    EXPECT_EQ(PropertyList::stringValue(*parsed, QStringLiteral("CFBundleShortVersionString")), QStringLiteral("1.2.3"));
    EXPECT_EQ(PropertyList::stringValue(*parsed, QStringLiteral("Empty")), QString());
    // A value of another kind is not a text, and neither is a missing key.
    EXPECT_EQ(PropertyList::stringValue(*parsed, QStringLiteral("Number")), std::nullopt);
    EXPECT_EQ(PropertyList::stringValue(*parsed, QStringLiteral("List")), std::nullopt);
    EXPECT_EQ(PropertyList::stringValue(*parsed, QStringLiteral("cfbundleshortversionstring")), std::nullopt);
}

TEST_P(PropertyListFormats, EveryTruncationAndMutationReadsAsNothingOrADictionary)
{
    const QByteArray bytes = encoded(sampleInfo(), GetParam());
    // Cut at every length: never a crash, and never the full dictionary
    // (libplist forgives a missing "</plist>", so XML cuts after the last
    // "</dict>" may still read in full).
    const qsizetype firmUpTo = GetParam() == Format::xml ? bytes.lastIndexOf("</dict>") : bytes.size();
    for (qsizetype length = 0; length < bytes.size(); ++length) {
        const auto parsed = PropertyList::parseDictionary(bytes.left(length));
        if (length < firmUpTo) {
            EXPECT_FALSE(parsed && *parsed == sampleInfo()) << "cut at " << length;
        }
    }
    // Random damage: flipped, removed and inserted bytes.
    std::mt19937 random(GetParam() == Format::binary ? 7 : 11);
    for (int round = 0; round < 4000; ++round) {
        QByteArray damaged = bytes;
        for (int edits = 1 + int(random() % 4); edits > 0 && !damaged.isEmpty(); --edits) {
            const qsizetype at = qsizetype(random() % size_t(damaged.size()));
            switch (random() % 3) {
            case 0: damaged[at] = char(random()); break;
            case 1: damaged.remove(at, 1); break;
            default: damaged.insert(at, char(random())); break;
            }
        }
        (void)PropertyList::parseDictionary(damaged);
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, PropertyListFormats, ::testing::Values(Format::xml, Format::binary),
                         [](const auto &info) { return info.param == Format::xml ? "Xml" : "Binary"; });

TEST(PropertyList, OtherTopLevelKindsAndNonListsAreNothing)
{
    const QByteArray array = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>";
    const QByteArray inputs[] = {QByteArray(), QByteArray("garbage"), QByteArray("bplist00"), array,
                                 QByteArray("<plist><string>1.2</string></plist>"),
                                 QByteArray("{\"CFBundleShortVersionString\": \"1.2\"}")};
    for (const QByteArray &input : inputs)
        EXPECT_EQ(PropertyList::parseDictionary(input), std::nullopt) << input.constData();
}

// libplist aborts the process on a key or string with a NUL inside; such
// lists must read as nothing instead.
TEST(PropertyList, NulCharactersInsideStringsOrKeysAreRefused)
{
    QByteArray binary = encoded({{QStringLiteral("kk"), QStringLiteral("vv")}}, Format::binary);
    QByteArray keyNul = binary, valueNul = binary;
    keyNul[keyNul.indexOf("kk") + 1] = '\0';
    valueNul[valueNul.indexOf("vv") + 1] = '\0';
    QByteArray utf16 = encoded({{QStringLiteral("k"), QStringLiteral("é!")}}, Format::binary);
    const qsizetype bang = utf16.indexOf(QByteArray("\x00!", 2));
    ASSERT_GT(bang, 0);
    utf16[bang + 1] = '\0';
    QByteArray xml = encoded({{QStringLiteral("k"), QStringLiteral("ab")}}, Format::xml);
    xml[xml.indexOf("ab") + 1] = '\0';
    for (const QByteArray &input : {keyNul, valueNul, utf16, xml})
        EXPECT_EQ(PropertyList::parseDictionary(input), std::nullopt);
}

// A hand-made binary list: a dictionary whose key "k" holds a chain of
// `links` arrays, each holding the next one `referencesPerLink` times; the
// last is empty, or with `cycle` holds the first again.
QByteArray binaryChain(int links, int referencesPerLink = 1, bool cycle = false)
{
    auto bigEndian = [](QByteArray &out, uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i)
            out.append(char((value >> (8 * i)) & 0xff));
    };
    const uint64_t key = uint64_t(links) + 1;
    QByteArray out("bplist00");
    std::vector<uint64_t> offsets{uint64_t(out.size())};
    out.append(char(0xD1));
    bigEndian(out, key, 4);
    bigEndian(out, 1, 4);
    for (int i = 1; i <= links; ++i) {
        offsets.push_back(uint64_t(out.size()));
        if (i == links && !cycle) {
            out.append(char(0xA0));
            continue;
        }
        out.append(char(0xA0 | referencesPerLink));
        for (int r = 0; r < referencesPerLink; ++r)
            bigEndian(out, i == links ? 1 : uint64_t(i + 1), 4);
    }
    offsets.push_back(uint64_t(out.size()));
    out.append(char(0x51)).append('k');
    const uint64_t table = uint64_t(out.size());
    for (uint64_t offset : offsets)
        bigEndian(out, offset, 4);
    out.append(QByteArray(6, '\0'));
    out.append(char(4)).append(char(4));
    bigEndian(out, uint64_t(offsets.size()), 8);
    bigEndian(out, 0, 8);
    bigEndian(out, table, 8);
    return out;
}

int depthOf(const QVariant &value)
{
    const QVariantList list = value.toList();
    return list.isEmpty() ? 1 : 1 + depthOf(list.first());
}

TEST(PropertyList, HostileBinaryShapesAreRefusedWithoutExhaustingTheProcess)
{
    // The hand-made encoding is read when it is harmless, shared objects included.
    const auto shallow = PropertyList::parseDictionary(binaryChain(10));
    ASSERT_TRUE(shallow.has_value());
    EXPECT_EQ(depthOf(shallow->value(QStringLiteral("k"))), 10);
    const auto shared = PropertyList::parseDictionary(binaryChain(8, 2));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->value(QStringLiteral("k")).toList().size(), 2);

    const QByteArray deep = binaryChain(200000);
    const QByteArray cycle = binaryChain(3, 1, true);
    // 40 levels of arrays that each hold the next one twice: 2^40 nodes once copied.
    const QByteArray bomb = binaryChain(40, 2);
    for (const QByteArray &input : {deep, cycle, bomb})
        EXPECT_EQ(PropertyList::parseDictionary(input), std::nullopt);
}

TEST(PropertyList, NestingIsBoundedInXmlToo)
{
    auto nested = [](int levels) {
        QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
        for (int i = 0; i < levels; ++i)
            xml += "<array>";
        for (int i = 0; i < levels; ++i)
            xml += "</array>";
        return xml + "</dict></plist>";
    };
    EXPECT_TRUE(PropertyList::parseDictionary(nested(50)).has_value());
    EXPECT_EQ(PropertyList::parseDictionary(nested(PropertyList::maximumDepth + 5)), std::nullopt);
    EXPECT_EQ(PropertyList::parseDictionary(nested(500000)), std::nullopt);
}

TEST(PropertyList, ReadsOnlyRegularFilesUpToTheSizeLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("Info.plist"));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encoded(sampleInfo(), Format::binary));
    file.close();
    EXPECT_EQ(PropertyList::readDictionary(good), sampleInfo());

    const QString link = dir.filePath(QStringLiteral("link.plist"));
    ASSERT_TRUE(QFile::link(good, link));
    EXPECT_EQ(PropertyList::readDictionary(link), sampleInfo());

    // A valid list padded with white space past the limit is refused unread.
    const QString big = dir.filePath(QStringLiteral("big.plist"));
    QFile bigFile(big);
    ASSERT_TRUE(bigFile.open(QIODevice::WriteOnly));
    QByteArray xml = encoded(sampleInfo(), Format::xml);
    bigFile.write(xml);
    bigFile.write(QByteArray(PropertyList::maximumSize - xml.size(), ' '));
    bigFile.close();
    EXPECT_EQ(PropertyList::readDictionary(big), sampleInfo());
    ASSERT_TRUE(bigFile.open(QIODevice::Append));
    bigFile.write(" ");
    bigFile.close();
    EXPECT_EQ(PropertyList::readDictionary(big), std::nullopt);

    // A FIFO would block a plain open() until a writer came; it must not.
    const QString fifo = dir.filePath(QStringLiteral("fifo.plist"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(PropertyList::readDictionary(fifo), std::nullopt);

    EXPECT_EQ(PropertyList::readDictionary(dir.path()), std::nullopt);
    EXPECT_EQ(PropertyList::readDictionary(dir.filePath(QStringLiteral("missing"))), std::nullopt);
    EXPECT_EQ(PropertyList::readDictionary(QStringLiteral("/dev/zero")), std::nullopt);
}

} // namespace
