/*
 * Tests reading, writing and editing property lists in XML and binary form, with the weight on
 * input that is damaged, too deep, too large or shaped to grow when read. Sample dictionaries make
 * the round trip through both formats, while byte builders assemble binary lists that a normal
 * writer would not produce. Refusal is an empty optional throughout, so a crash, a hang or a wrong
 * dictionary is what these tests catch. The last test moves to real files, where links, FIFOs,
 * devices and the size limit come in.
 */
#include "Platform/PropertyList/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace {

using PropertyList::Format;

// Integers are given as qlonglong, the type the tests expect back from the reader, so that whole
// maps can be compared. The blob has an explicit length because it starts with a NUL byte, and the
// nested dictionary appears twice, once inside a list.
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

// A failed serialization is recorded here and gives an empty array, so the calling test goes on
// and reports its own mismatches.
QByteArray encoded(const QVariantMap &map, Format format)
{
    const auto bytes = PropertyList::serialize(map, format);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(QByteArray());
}

class PropertyListFormats : public ::testing::TestWithParam<Format>
{};

TEST_P(PropertyListFormats, EveryKindReadsBackAsWritten)
{
    const QByteArray bytes = encoded(sampleInfo(), GetParam());
    // The binary format begins with this signature, so the check shows that the format asked for
    // was the one written.
    EXPECT_EQ(bytes.startsWith("bplist00"), GetParam() == Format::binary);
    const auto parsed = PropertyList::parseDictionary(bytes);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, sampleInfo());
    EXPECT_EQ(PropertyList::stringValue(*parsed, QStringLiteral("CFBundleShortVersionString")), QStringLiteral("1.2.3"));
    // An empty text is a value and must not be confused with the nullopt of a missing key.
    EXPECT_EQ(PropertyList::stringValue(*parsed, QStringLiteral("Empty")), QString());
    // A value of another kind is not a text, and neither is a missing key.
    EXPECT_EQ(PropertyList::stringValue(*parsed, QStringLiteral("Number")), std::nullopt);
    EXPECT_EQ(PropertyList::stringValue(*parsed, QStringLiteral("List")), std::nullopt);
    // Keys are compared with their case, so the lower-case spelling finds nothing.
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
            // A cut list may still be read as a smaller dictionary. Only the complete one would be
            // wrong.
            EXPECT_FALSE(parsed && *parsed == sampleInfo()) << "cut at " << length;
        }
    }
    // Random damage: flipped, removed and inserted bytes.
    std::mt19937 random(GetParam() == Format::binary ? 7 : 11);
    // The generator starts from a fixed seed for each format, so a round that crashes can be
    // repeated exactly. Nothing is checked about the results, since damaged input may still be
    // valid. Getting through the rounds is the test.
    for (int round = 0; round < 4000; ++round) {
        QByteArray damaged = bytes;
        // Each round makes one to four edits. Removals can empty the array, and the loop stops
        // then, because the modulo below would divide by zero.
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
    // A well-formed list whose top level is an array, so the refusal comes from its kind and not
    // from bad syntax.
    const QByteArray array = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>";
    const QByteArray inputs[] = {QByteArray(),
                                 QByteArray("garbage"),
                                 QByteArray("bplist00"),
                                 array,
                                 QByteArray("<plist><string>1.2</string></plist>"),
                                 QByteArray("{\"CFBundleShortVersionString\": \"1.2\"}")};
    for (const QByteArray &input : inputs)
        EXPECT_EQ(PropertyList::parseDictionary(input), std::nullopt) << input.constData();
}

// libplist aborts the process on a key or string with a NUL inside; such
// lists must read as nothing instead.
TEST(PropertyList, NulCharactersInsideStringsOrKeysAreRefused)
{
    // ASCII texts stand in a binary list as plain bytes, so the key and the value can be found by
    // searching. Replacing the second letter keeps the stored length of 2 and puts the NUL inside
    // the text.
    QByteArray binary = encoded({{QStringLiteral("kk"), QStringLiteral("vv")}}, Format::binary);
    QByteArray keyNul = binary, valueNul = binary;
    keyNul[keyNul.indexOf("kk") + 1] = '\0';
    valueNul[valueNul.indexOf("vv") + 1] = '\0';
    // The é makes the writer store this text as 16-bit units, where "!" is the bytes 00 21.
    // Clearing the second byte turns that unit into a NUL character.
    QByteArray utf16 = encoded({{QStringLiteral("k"), QStringLiteral("é!")}}, Format::binary);
    // The length is given because the pattern starts with a NUL, where a plain C string would end.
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
    // Appends the lowest `width` bytes of the value, highest first: 258 with width 4 gives 00 00
    // 01 02. The binary format stores its numbers in this order.
    auto bigEndian = [](QByteArray &out, uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i)
            out.append(char((value >> (8 * i)) & 0xff));
    };
    // Object 0 is the dictionary, 1 to `links` are the arrays and the key comes last. With 3 links
    // the key is object 4.
    const uint64_t key = uint64_t(links) + 1;
    QByteArray out("bplist00");
    // Each object's position is noted just before it is written, so the offsets line up with the
    // object numbers. The first is 8, right after the signature.
    std::vector<uint64_t> offsets{uint64_t(out.size())};
    // A dictionary with one entry, followed by the reference to its key and the one to its value,
    // the first array. References take four bytes, which leaves room for 200,000 objects.
    out.append(char(0xD1));
    bigEndian(out, key, 4);
    bigEndian(out, 1, 4);
    for (int i = 1; i <= links; ++i) {
        offsets.push_back(uint64_t(out.size()));
        if (i == links && !cycle) {
            out.append(char(0xA0));
            continue;
        }
        // The count sits in the low four bits, where 15 would mean that a longer count follows.
        // This form therefore holds at most 14 references.
        out.append(char(0xA0 | referencesPerLink));
        for (int r = 0; r < referencesPerLink; ++r)
            bigEndian(out, i == links ? 1 : uint64_t(i + 1), 4);
    }
    offsets.push_back(uint64_t(out.size()));
    // A text of one ASCII character, which is the key.
    out.append(char(0x51)).append('k');
    const uint64_t table = uint64_t(out.size());
    for (uint64_t offset : offsets)
        bigEndian(out, offset, 4);
    // The trailer is 32 bytes long: six zeros, the widths of offsets and references, then the
    // number of objects, the top object and the position of the offset table in eight bytes each.
    out.append(QByteArray(6, '\0'));
    out.append(char(4)).append(char(4));
    bigEndian(out, uint64_t(offsets.size()), 8);
    bigEndian(out, 0, 8);
    bigEndian(out, table, 8);
    return out;
}

// Follows the first element down and counts an empty list as one level, so three nested arrays
// give 3. A value that is not a list also counts as 1. It recurses, so it suits only shallow
// values.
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
    // Eight arrays, each but the last holding the next twice, become 255 once copied, which is
    // still within the limits.
    const auto shared = PropertyList::parseDictionary(binaryChain(8, 2));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->value(QStringLiteral("k")).toList().size(), 2);

    // The three inputs fail in different ways: a long chain that would use up the stack, a loop
    // without an end, and a bomb of under 600 bytes that grows when copied.
    const QByteArray deep = binaryChain(200000);
    const QByteArray cycle = binaryChain(3, 1, true);
    // 40 levels of arrays that each hold the next one twice: 2^40 nodes once copied.
    const QByteArray bomb = binaryChain(40, 2);
    for (const QByteArray &input : {deep, cycle, bomb})
        EXPECT_EQ(PropertyList::parseDictionary(input), std::nullopt);
}

// libplist copies a shared object for every reference to it: what counts is
// the size of the tree it would build, bytes included, not the input's.
TEST(PropertyList, SharedObjectsAreChargedForEveryCopy)
{
    auto bigEndian = [](QByteArray &out, uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i)
            out.append(char((value >> (8 * i)) & 0xff));
    };
    // {"k": three levels of arrays holding the next one 16 times, around
    // `blob` bytes of data}: 4,096 copies of the data once read.
    auto sharedBlob = [&](int blob) {
        QByteArray out("bplist00");
        std::vector<uint64_t> offsets;
        offsets.push_back(uint64_t(out.size())); // 0: the dictionary
        out.append(char(0xD1));
        bigEndian(out, 1, 4);
        bigEndian(out, 2, 4);
        offsets.push_back(uint64_t(out.size())); // 1: "k"
        out.append(char(0x51)).append('k');
        for (int level = 0; level < 3; ++level) { // 2, 3, 4: arrays
            offsets.push_back(uint64_t(out.size()));
            // Sixteen does not fit in the four bits of the marker, so they are all set and the
            // count follows as a one-byte integer.
            out.append(char(0xAF)).append(char(0x10)).append(char(16));
            for (int r = 0; r < 16; ++r)
                bigEndian(out, uint64_t(3 + level), 4);
        }
        offsets.push_back(uint64_t(out.size())); // 5: the data
        // The length follows the marker as a four-byte integer, which leaves room for blobs of
        // more than 255 bytes.
        out.append(char(0x4F)).append(char(0x12));
        bigEndian(out, uint64_t(blob), 4);
        out.append(QByteArray(blob, 'x'));
        const uint64_t table = uint64_t(out.size());
        for (uint64_t offset : offsets)
            bigEndian(out, offset, 4);
        out.append(QByteArray(6, '\0')).append(char(4)).append(char(4));
        bigEndian(out, offsets.size(), 8);
        bigEndian(out, 0, 8);
        bigEndian(out, table, 8);
        return out;
    };
    // The same shape with 16 bytes of data comes to 64 KiB over 4,096 copies and must be read. The
    // refusal below is thus due to the size and not to the sharing.
    const auto small = PropertyList::parseDictionary(sharedBlob(16));
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->value(QStringLiteral("k")).toList().size(), 16);
    // 16 KiB, 4,096 times: 64 MiB once read, from a 16 KiB input.
    EXPECT_EQ(PropertyList::parseDictionary(sharedBlob(16 << 10)), std::nullopt);
}

TEST(PropertyList, ValuesAreCountedInXmlToo)
{
    // The values lie side by side in one array, so the depth stays the same and only their number
    // grows.
    auto manyValues = [](int count) {
        return "<plist><dict><key>k</key><array>" + QByteArray("<true/>").repeated(count) + "</array></dict></plist>";
    };
    EXPECT_TRUE(PropertyList::parseDictionary(manyValues(1000)).has_value());
    // The array alone holds as many values as the limit allows, and the containers around it take
    // the total past it.
    EXPECT_EQ(PropertyList::parseDictionary(manyValues(int(PropertyList::maximumObjects))), std::nullopt);
}

// The depth is measured as libplist will read the text: markup inside
// comments, CDATA and quoted attributes is no markup, self-closing containers
// add no level, and what follows the top-level dictionary is never read.
TEST(PropertyList, XmlSyntaxIsReadAsLibplistReadsIt)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n<plist version=\"1.0\">";
    // Opens and closes the same number of arrays around the given content, so the nesting is
    // balanced and only its depth is under test.
    auto nested = [](int levels, const QByteArray &between) {
        return QByteArray("<array>").repeated(levels) + between + QByteArray("</array>").repeated(levels);
    };
    // The top-level dictionary takes up one level itself, so this many arrays inside it reach the
    // limit exactly and one more goes past it.
    const int limit = PropertyList::maximumDepth - 1; // below the top-level dictionary
    // Rows that must be read hold markup that a simple count of tags would get wrong, such as an
    // <array> inside a comment or 1,000 self-closing pairs side by side. The refused rows are
    // really too deep, with closing tags in comments that must not lower the count, or contain a
    // NUL character.
    const struct {
        const char *what;
        QByteArray body;
        bool read;
    } cases[] = {
        {"comment and CDATA holding markup", "<key>k</key><string>a<!-- </string><array> --><![CDATA[<dict></dict>]]>b</string>",
         true},
        {"entities", "<key>k&amp;&#x41;</key><string>&lt;dict&gt;&#169;</string>", true},
        {"DOCTYPE with an internal subset", "<key>k</key><string>v</string>", true},
        {"self-closing containers, many", "<key>k</key><array>" + QByteArray("<dict/><array />").repeated(1000) + "</array>",
         true},
        {"nesting at the limit", "<key>k</key>" + nested(limit, "<true/>"), true},
        {"nesting past the limit", "<key>k</key>" + nested(limit + 1, ""), false},
        {"nesting past the limit, comments between",
         "<key>k</key>" + QByteArray("<array><!-- </array> -->").repeated(limit + 1) + QByteArray("</array>").repeated(limit + 1),
         false},
        {"nesting past the limit in nested plist tags",
         "<key>k</key><array>" + QByteArray("<plist>").repeated(200) + "<true/>" + QByteArray("</plist>").repeated(200)
             + "</array>",
         false},
        {"a NUL made by an entity", "<key>k</key><string>a&#0;b</string>", false},
    };
    for (const auto &c : cases) {
        QByteArray xml = head + "<dict>" + c.body + "</dict></plist>";
        // This row needs its own prologue, so the whole document is built anew. The entity's value
        // contains "<dict>", which is quoted text and must not count as an opened level.
        if (QByteArray(c.what).startsWith("DOCTYPE"))
            xml = "<!DOCTYPE plist [ <!ENTITY e \"<dict>\"> ]>\n<plist><dict>" + c.body + "</dict></plist>";
        EXPECT_EQ(PropertyList::parseDictionary(xml).has_value(), c.read) << c.what;
    }
    // Whatever follows the top-level dictionary is not read.
    const QByteArray trailing = head + "<dict><key>k</key><string>v</string></dict></plist> trailing <junk";
    // The tail is not even well-formed, so reading on past the closing tag would turn this into a
    // failure.
    EXPECT_EQ(PropertyList::parseDictionary(trailing), (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}));
}

TEST(PropertyList, EditingKeepsEverythingElseInItsOrder)
{
    // Zed stands before Alpha, the reverse of alphabetical order, so an edit that went through a
    // sorted map would swap them.
    const QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Zed</key><integer>1</integer>"
                           "<key>CFBundleShortVersionString</key><string>1.0</string><key>Alpha</key><true/></dict></plist>";
    const auto edited = PropertyList::withStringValue(xml, QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0"));
    ASSERT_TRUE(edited.has_value());
    // The order is checked in the raw bytes, because QVariantMap sorts its keys and comparing maps
    // cannot show it.
    EXPECT_LT(edited->indexOf("Zed"), edited->indexOf("Alpha"));
    EXPECT_EQ(PropertyList::parseDictionary(*edited),
              (QVariantMap{{QStringLiteral("Zed"), qlonglong(1)},
                           {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")},
                           {QStringLiteral("Alpha"), true}}));
    // An edit has to read the list first, so input that is too deep and never closed yields no
    // result instead of a damaged list.
    EXPECT_EQ(PropertyList::withStringValue(QByteArray("<plist><dict>") + QByteArray("<array>").repeated(1000),
                                            QStringLiteral("k"), QStringLiteral("v")),
              std::nullopt);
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
    // Fifty levels are within the limit, which shows that nesting as such is not refused.
    EXPECT_TRUE(PropertyList::parseDictionary(nested(50)).has_value());
    EXPECT_EQ(PropertyList::parseDictionary(nested(PropertyList::maximumDepth + 5)), std::nullopt);
    // Half a million levels must be refused like five too many, without the stack running out on
    // the way.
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
    // Closing writes out Qt's buffer. The file is read back by path next, and unwritten bytes
    // would be missing.
    file.close();
    EXPECT_EQ(PropertyList::readDictionary(good), sampleInfo());

    const QString link = dir.filePath(QStringLiteral("link.plist"));
    ASSERT_TRUE(QFile::link(good, link));
    // By default a link to a regular file is followed. The call with Links::refuse further down
    // turns the same link away.
    EXPECT_EQ(PropertyList::readDictionary(link), sampleInfo());

    // A valid list padded with white space past the limit is refused unread.
    const QString big = dir.filePath(QStringLiteral("big.plist"));
    QFile bigFile(big);
    ASSERT_TRUE(bigFile.open(QIODevice::WriteOnly));
    QByteArray xml = encoded(sampleInfo(), Format::xml);
    bigFile.write(xml);
    // Pads the file to exactly the maximum size, which must still be read. The single space
    // appended afterwards makes it one byte too long, so the limit itself is included.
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

    // Nor does one reached through a symbolic link; with Links::refuse, and
    // at a name in an open folder, no link is followed at all.
    const QString fifoLink = dir.filePath(QStringLiteral("fifo-link.plist"));
    ASSERT_TRUE(QFile::link(fifo, fifoLink));
    EXPECT_EQ(PropertyList::readDictionary(fifoLink), std::nullopt);
    EXPECT_EQ(PropertyList::readDictionary(good, PropertyList::Links::refuse), sampleInfo());
    EXPECT_EQ(PropertyList::readDictionary(link, PropertyList::Links::refuse), std::nullopt);
    // O_DIRECTORY makes the open fail if the path is not a folder. The descriptor belongs to the
    // test, which uses it for three lookups by name and then closes it.
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(PropertyList::readDictionaryAt(folder, "Info.plist"), sampleInfo());
    EXPECT_EQ(PropertyList::readDictionaryAt(folder, "link.plist"), std::nullopt);
    EXPECT_EQ(PropertyList::readDictionaryAt(folder, "fifo.plist"), std::nullopt);
    ::close(folder);

    // A folder can be opened for reading but is no regular file, so it gives nothing.
    EXPECT_EQ(PropertyList::readDictionary(dir.path()), std::nullopt);
    EXPECT_EQ(PropertyList::readDictionary(dir.filePath(QStringLiteral("missing"))), std::nullopt);
    // This device never ends, so a reader that went by the end of the file would not return.
    EXPECT_EQ(PropertyList::readDictionary(QStringLiteral("/dev/zero")), std::nullopt);
}

} // namespace
