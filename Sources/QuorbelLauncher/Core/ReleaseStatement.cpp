/*
 * Writes a release statement as six keyed lines and reads such a text back into a Statement, or
 * into the reason it was refused. Parsing checks length, ending, line count and keys first, then
 * the values in line order, and stops at the first problem. Values are held to the spelling
 * serialize gives them, so an accepted text serializes to the same bytes again.
 */
#include "QuorbelLauncher/Core/ReleaseStatement.h"

#include "QuorbelLauncher/Core/GameVersion.h"

#include <QList>

#include <algorithm>
#include <iterator>

namespace ReleaseStatement {

namespace {

constexpr int64_t kLargestNumber = (int64_t(1) << 53) - 1;

// Decimal digits without a leading zero, within kLargestNumber.
std::optional<int64_t> number(const QByteArray &text)
{
    // 2^53 - 1 has 16 digits, so longer texts are too large anyway, and 16 digits can't overflow
    // int64_t below. A lone "0" passes, "07" doesn't.
    if (text.isEmpty() || text.size() > 16 || (text.size() > 1 && text.startsWith('0')))
        return std::nullopt;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > kLargestNumber)
        return std::nullopt;
    return value;
}

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

} // namespace

QByteArray serialize(const Statement &statement)
{
    // parse matches lines by position, so this order and its keys must change together.
    QByteArray out = "quorbel-release 1\n";
    out += "version " + statement.version.toUtf8() + '\n';
    out += "archive-size " + QByteArray::number(qlonglong(statement.archiveSize)) + '\n';
    out += "archive-sha256 " + statement.archiveSha256.toHex() + '\n';
    out += "sequence " + QByteArray::number(qlonglong(statement.sequence)) + '\n';
    out += "expires " + timeText(statement.expires).toLatin1() + '\n';
    return out;
}

Result<Statement> parse(const QByteArray &text)
{
    if (text.size() > kMaxTextSize)
        return QStringLiteral("the release statement is too long");
    if (!text.endsWith('\n'))
        return QStringLiteral("the release statement is cut short");
    // Without dropping the last line feed, split would give an empty seventh element.
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    static const char *const keys[] = {"quorbel-release", "version", "archive-size", "archive-sha256", "sequence", "expires"};
    if (lines.size() != int(std::size(keys)))
        return QStringLiteral("the release statement does not have its six lines");
    QByteArray values[std::size(keys)];
    for (size_t index = 0; index < std::size(keys); ++index) {
        // The space belongs to the key: "versions 1" fails here, while "version " passes with an
        // empty value, left to the checks below.
        const QByteArray key = QByteArray(keys[index]) + ' ';
        if (!lines[qsizetype(index)].startsWith(key))
            return QStringLiteral("the release statement's line %1 is not \"%2\"").arg(index + 1).arg(QLatin1String(keys[index]));
        values[index] = lines[qsizetype(index)].mid(key.size());
    }
    if (values[0] != "1")
        return QStringLiteral("the release statement is of an unknown version");

    Statement statement;
    statement.version = QString::fromUtf8(values[1]);
    // fromUtf8 replaces malformed bytes instead of failing; comparing the re-encoded text with the
    // input catches that.
    if (!GameVersion::parse(statement.version) || statement.version.toUtf8() != values[1])
        return QStringLiteral("the release statement names an invalid version");
    const std::optional<int64_t> size = number(values[2]);
    if (!size)
        return QStringLiteral("the release statement's archive size is not a number");
    statement.archiveSize = *size;
    const QByteArray &hex = values[3];
    // fromHex skips characters that aren't hex digits, so they must be refused before it runs. 64
    // digits give the 32 bytes.
    if (hex.size() != 64 || hex.toLower() != hex
        || !std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return QStringLiteral("the release statement's SHA-256 is not 64 hex digits");
    statement.archiveSha256 = QByteArray::fromHex(hex);
    const std::optional<int64_t> sequence = number(values[4]);
    if (!sequence)
        return QStringLiteral("the release statement's sequence is not a number");
    statement.sequence = *sequence;
    statement.expires = QDateTime::fromString(QString::fromLatin1(values[5]), QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    // Relabels the clock reading as UTC; converting it would shift the expiry by the local offset.
    statement.expires.setTimeSpec(Qt::UTC);
    if (!statement.expires.isValid() || timeText(statement.expires).toLatin1() != values[5])
        return QStringLiteral("the release statement's expiry is not a time");
    return statement;
}

} // namespace ReleaseStatement
