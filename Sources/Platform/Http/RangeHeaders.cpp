/*
 * Judges from header text alone whether a 206 body continues the bytes a download already holds.
 * The range is parsed first, then acceptPartialAnswer() passes one verdict through several checks
 * that can only turn it false. It expects the interrupted transfer's validator in the form
 * validatorFrom() returns, since isETag() picks which header to compare. Nothing is kept between
 * calls.
 */
#include "Platform/Http/RangeHeaders.h"

#include <QRegularExpression>
#include <QString>

#include <limits>

namespace Http {

std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*bytes\s+(\d+)-(\d+)/(\d+|\*)\s*$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return std::nullopt;
    ContentRange range;
    bool ok1 = false, ok2 = false, ok3 = true;
    range.first = match.captured(1).toLongLong(&ok1);
    range.last = match.captured(2).toLongLong(&ok2);
    if (match.captured(3) != QLatin1String("*"))
        range.total = match.captured(3).toLongLong(&ok3);
    // Digits too large for 64 bits fail the conversion and end here. "bytes 500-999/1000" passes,
    // while 500-1000/1000 does not, as offsets count from 0.
    if (!ok1 || !ok2 || !ok3 || range.last < range.first || (range.total >= 0 && range.last >= range.total))
        return std::nullopt;
    // The part's size and the file's end are counted as last + 1, which the
    // largest offset has not.
    if (range.last == std::numeric_limits<int64_t>::max())
        return std::nullopt;
    return range;
}

int64_t parseContentLength(const QByteArray &value)
{
    bool ok = false;
    const qlonglong length = value.trimmed().toLongLong(&ok);
    // An empty value fails to convert, so an absent header also gives -1.
    return ok && length >= 0 ? length : -1;
}

QByteArray validatorFrom(const QByteArray &etag, const QByteArray &lastModified)
{
    const QByteArray strong = etag.trimmed();
    if (!strong.isEmpty() && !strong.startsWith("W/"))
        return strong;
    return lastModified.trimmed();
}

bool isETag(const QByteArray &validator)
{
    // A weak tag starts with W, so it counts as no entity tag here, as does an empty validator.
    return validator.startsWith('"');
}

std::optional<AcceptedRange> acceptPartialAnswer(const PartialAnswer &answer, const RangeRequest *asked)
{
    const auto range = parseContentRange(answer.contentRange);
    const int64_t from = asked ? asked->bytes : 0;
    const int64_t length = answer.contentLength;
    bool matches = range && range->first == from;
    // Both ends are inclusive: 500-999 must announce 500 bytes.
    if (matches && length >= 0)
        matches = length == range->last - range->first + 1;
    if (matches && asked) {
        // The same build or nothing: a server that ignored If-Range gives
        // itself away by another validator or another size.
        if (asked->total >= 0 && range->total >= 0 && asked->total != range->total)
            matches = false;
        const QByteArray etag = answer.etag.trimmed();
        // A header the server left out refuses nothing; only a differing one does.
        if (isETag(asked->validator) && !etag.isEmpty() && etag != asked->validator)
            matches = false;
        const QByteArray modified = answer.lastModified.trimmed();
        if (!isETag(asked->validator) && !modified.isEmpty() && modified != asked->validator)
            matches = false;
    }
    // A part of a body we did not ask for would pass for the whole.
    if (matches && !asked)
        matches = range->total >= 0 && range->last == range->total - 1;
    if (!matches)
        return std::nullopt;
    // With "*" as total, a part from 500 with length 500 gives 1000.
    return AcceptedRange{from, range->total >= 0 ? range->total : (length >= 0 ? from + length : -1)};
}

} // namespace Http
