// The release statement's one form: what the maker's tool writes reads back,
// and nothing else is accepted.
#include "QuorbelLauncher/Core/ReleaseStatement.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

ReleaseStatement::Statement sample()
{
    ReleaseStatement::Statement statement;
    statement.version = QStringLiteral("1.10.2");
    statement.archiveSize = 1073741824;
    statement.archiveSha256 = QByteArray::fromHex("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    statement.sequence = 1797551234;
    statement.expires = QDateTime(QDate(2026, 12, 24), QTime(18, 30, 5), Qt::UTC);
    return statement;
}

TEST(ReleaseStatement, ReadsBackWhatItWrites)
{
    const QByteArray text = ReleaseStatement::serialize(sample());
    EXPECT_EQ(text, QByteArray("quorbel-release 1\nversion 1.10.2\narchive-size 1073741824\narchive-sha256 "
                               "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\nsequence 1797551234\n"
                               "expires 2026-12-24T18:30:05Z\n"));
    const auto read = ReleaseStatement::parse(text);
    ASSERT_TRUE(std::holds_alternative<ReleaseStatement::Statement>(read)) << std::get<QString>(read).toStdString();
    EXPECT_EQ(std::get<ReleaseStatement::Statement>(read), sample());
}

TEST(ReleaseStatement, RefusesEveryOtherForm)
{
    const QByteArray good = ReleaseStatement::serialize(sample());
    const auto replaced = [&](const char *from, const char *to) {
        QByteArray text = good;
        return text.replace(from, to);
    };
    const struct {
        const char *what;
        QByteArray text;
    } cases[] = {
        {"empty", {}},
        {"no last line feed", good.chopped(1)},
        {"an empty line after", good + '\n'},
        {"carriage returns", replaced("\n", "\r\n")},
        {"another format version", replaced("quorbel-release 1", "quorbel-release 2")},
        {"lines swapped", replaced("version 1.10.2\narchive-size 1073741824", "archive-size 1073741824\nversion 1.10.2")},
        {"a line missing", replaced("sequence 1797551234\n", "")},
        {"an unknown line", replaced("sequence", "channel beta\nsequence")},
        {"two spaces", replaced("version 1.10.2", "version  1.10.2")},
        {"an invalid version", replaced("1.10.2", "1.10.x")},
        {"a version of five parts", replaced("1.10.2", "1.10.2.3.4")},
        {"a version with a space", replaced("1.10.2", "1.10.2 ")},
        {"a size with a leading zero", replaced("1073741824", "01073741824")},
        {"a negative size", replaced("1073741824", "-1")},
        {"a size beyond 2^53", replaced("1073741824", "9007199254740992")},
        {"upper-case hex", replaced("9f86d081", "9F86D081")},
        {"a short digest", replaced("9f86d081", "9f86d08")},
        {"a sequence that is no number", replaced("1797551234", "17975512x4")},
        {"an expiry in local time", replaced("18:30:05Z", "18:30:05")},
        {"an expiry that is no date", replaced("2026-12-24", "2026-13-24")},
        {"an expiry with an offset", replaced("18:30:05Z", "18:30:05+01:00")},
        {"too long", good + QByteArray(ReleaseStatement::kMaxTextSize, 'x')},
    };
    for (const auto &refused : cases) {
        SCOPED_TRACE(refused.what);
        EXPECT_TRUE(std::holds_alternative<QString>(ReleaseStatement::parse(refused.text)));
    }
}

} // namespace
