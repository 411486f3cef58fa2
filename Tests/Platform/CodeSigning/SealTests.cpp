// The seal text is read from the download before anything else is trusted: only the one
// canonical form of a seal whose every path stays inside the bundle may be accepted.
#include "Platform/CodeSigning/Seal.h"

#include <gtest/gtest.h>

using namespace CodeSigning;

namespace {

// A well-formed digest, 32 bytes written as 64 lower-case hex digits, so that a case using it is
// wrong only in the part it is about.
const QByteArray kDigest = QByteArray(64, 'a');

// Puts valid header lines before the entries. Cases about the header write out their own text
// instead.
QByteArray sealText(const QByteArray &entries)
{
    return "quorbel-seal 1\nidentifier com.quorbel.game\n" + entries;
}

TEST(SealText, CanonicalSealRoundTrips)
{
    Seal seal;
    seal.identifier = QStringLiteral("com.quorbel.game");
    // Entries are added in ascending order of path, Info.plist before Linux before Resources,
    // because parse() refuses a seal that is out of order.
    seal.entries.push_back({"Contents/Info.plist", SealEntry::Kind::file, QByteArray(32, '\x01'), false, {}});
    seal.entries.push_back({"Contents/Linux/Game", SealEntry::Kind::file, QByteArray(32, '\x02'), true, {}});
    // This name holds each kind of troublesome byte: the blank that separates fields, the '%' that
    // starts an escape, a line break, and a byte that is not valid UTF-8.
    seal.entries.push_back({"Contents/Resources/a b%\n\xff", SealEntry::Kind::file, QByteArray(32, '\x03'), false, {}});
    // A symlink has a target in place of a digest, and the target holds a blank as well.
    seal.entries.push_back({"Contents/Resources/link", SealEntry::Kind::symlink, {}, false, "../x y"});
    const QByteArray text = seal.serialize();
    // Two header lines and four entries make six. An unescaped line break in the third name would
    // make it seven.
    EXPECT_EQ(text.count('\n'), 6); // nothing in a name can break a line
    QString error;
    const auto parsed = Seal::parse(text, &error);
    ASSERT_TRUE(parsed.has_value()) << error.toStdString();
    EXPECT_EQ(parsed->identifier, seal.identifier);
    EXPECT_EQ(parsed->entries, seal.entries);
}

struct HostileSeal {
    const char *name;
    QByteArray text;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const HostileSeal &value, std::ostream *out)
{
    *out << value.name;
}

class HostileSealText : public ::testing::TestWithParam<HostileSeal>
{};

// A refusal must come with a reason, but its wording is left open here.
TEST_P(HostileSealText, IsRejected)
{
    QString error;
    EXPECT_FALSE(Seal::parse(GetParam().text, &error).has_value());
    EXPECT_FALSE(error.isEmpty());
}

// Each text breaks one rule of the format. The encoded paths decode to Contents/../x and
// a/../../x, so looking for ".." in the raw text would miss them. NeedlessEscape writes the letter
// A as %41, which would give one path two spellings. ShortDigest has 62 digits, one byte too few.
// The repeated names differ in mode or kind, so accepting them would leave open which entry
// counts.
INSTANTIATE_TEST_SUITE_P(
    Seals, HostileSealText,
    ::testing::Values(
        HostileSeal{"ParentComponent", sealText("file Contents/../../etc/passwd " + kDigest + " -\n")},
        HostileSeal{"EncodedParentComponent", sealText("file Contents/%2E%2E/x " + kDigest + " -\n")},
        HostileSeal{"EncodedSlashesHidingParent", sealText("file a%2F..%2F..%2Fx " + kDigest + " -\n")},
        HostileSeal{"AbsolutePath", sealText("file /etc/passwd " + kDigest + " -\n")},
        HostileSeal{"EmptyComponent", sealText("file Contents//Info.plist " + kDigest + " -\n")},
        HostileSeal{"DotComponent", sealText("file Contents/./Info.plist " + kDigest + " -\n")},
        HostileSeal{"NulInPath", sealText("file Contents/a%00b " + kDigest + " -\n")},
        HostileSeal{"InsideSignatureFolder", sealText("file Contents/_CodeSignature/CodeTicket " + kDigest + " -\n")},
        HostileSeal{"Duplicate", sealText("file Contents/a " + kDigest + " -\nfile Contents/a " + kDigest + " x\n")},
        HostileSeal{"FileAndLinkOfOneName", sealText("file Contents/a " + kDigest + " -\nlink Contents/a b\n")},
        HostileSeal{"OutOfOrder", sealText("file Contents/b " + kDigest + " -\nfile Contents/a " + kDigest + " -\n")},
        HostileSeal{"ShortDigest", sealText("file Contents/a " + QByteArray(62, 'a') + " -\n")},
        HostileSeal{"UpperCaseDigest", sealText("file Contents/a " + QByteArray(64, 'A') + " -\n")},
        HostileSeal{"NonHexDigest", sealText("file Contents/a " + QByteArray(64, 'g') + " -\n")},
        HostileSeal{"UnknownMode", sealText("file Contents/a " + kDigest + " rwx\n")},
        HostileSeal{"NeedlessEscape", sealText("file Contents/%41 " + kDigest + " -\n")},
        HostileSeal{"BrokenEscape", sealText("file Contents/a%4 " + kDigest + " -\n")},
        HostileSeal{"ExtraField", sealText("file Contents/a " + kDigest + " - extra\n")},
        HostileSeal{"UnknownKind", sealText("fifo Contents/a\n")}, HostileSeal{"EmptyLinkTarget", sealText("link Contents/a \n")},
        HostileSeal{"NoFinalLineBreak", sealText("file Contents/a " + kDigest + " -")},
        HostileSeal{"CarriageReturn", sealText("file Contents/a " + kDigest + " -\r\n")},
        HostileSeal{"NoIdentifier", QByteArray("quorbel-seal 1\nfile Contents/a " + kDigest + " -\n")},
        HostileSeal{"EmptyIdentifier", QByteArray("quorbel-seal 1\nidentifier \n")},
        HostileSeal{"OtherFormat", QByteArray("quorbel-seal 2\nidentifier com.quorbel.game\n")},
        HostileSeal{"Empty", QByteArray()}),
    [](const ::testing::TestParamInfo<HostileSeal> &info) { return std::string(info.param.name); });

} // namespace
