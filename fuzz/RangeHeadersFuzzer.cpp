// The head of a 206 answer against a resumed transfer. Input lines:
//   Content-Range, Content-Length, ETag, Last-Modified,
//   then what was asked: bytes on disk, known total, validator
// (no asking lines: a request without a range). Every line is also parsed on
// its own as each kind of header.
#include "FuzzSupport.h"

#include "Platform/Http/RangeHeaders.h"

#include <QList>

using namespace Http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> lines = Fuzz::bytes(data, size).split('\n');
    const auto line = [&lines](qsizetype i) { return i < lines.size() ? lines[i] : QByteArray(); };

    for (const QByteArray &value : lines) {
        if (const auto range = parseContentRange(value)) {
            FUZZ_REQUIRE(range->first >= 0 && range->first <= range->last);
            FUZZ_REQUIRE(range->total == -1 || range->last < range->total);
        }
        FUZZ_REQUIRE(parseContentLength(value) >= -1);
    }

    const PartialAnswer answer{line(0), parseContentLength(line(1)), line(2), line(3)};
    const QByteArray validator = validatorFrom(answer.etag, answer.lastModified);
    FUZZ_REQUIRE(validator.isEmpty() || validator == validator.trimmed());

    std::optional<RangeRequest> asked;
    if (lines.size() > 4) {
        bool ok = false;
        const qlonglong bytes = line(4).toLongLong(&ok);
        bool totalOk = false;
        const qlonglong total = line(5).toLongLong(&totalOk);
        // A session asks for a range only with bytes on disk and a validator.
        if (ok && bytes > 0 && !line(6).isEmpty())
            asked = RangeRequest{bytes, totalOk && total >= bytes ? total : -1, line(6)};
    }
    const auto accepted = acceptPartialAnswer(answer, asked ? &*asked : nullptr);
    if (!accepted)
        return 0;
    // The body continues the file where it ends, and the file's size, when
    // known, lies beyond that point: a download that is complete with no bytes
    // written, or one whose end is negative, would pass any later check.
    FUZZ_REQUIRE(accepted->written == (asked ? asked->bytes : 0));
    FUZZ_REQUIRE(accepted->expected == -1 || accepted->expected > accepted->written);
    return 0;
}
