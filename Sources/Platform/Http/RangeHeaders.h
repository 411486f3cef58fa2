#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

// What a download session reads from the head of an answer to decide whether
// its body continues an interrupted transfer. Pure functions of header text,
// so that they can be checked on any bytes a server might send.
namespace Http {

// "bytes <first>-<last>/<total>" or "bytes <first>-<last>/*".
struct ContentRange {
    int64_t first = -1;
    int64_t last = -1;
    int64_t total = -1; // -1 for "*"
};

// Nothing unless the value is a satisfied byte range inside the total when
// one is given, whose end (last + 1) fits in 64 bits.
std::optional<ContentRange> parseContentRange(const QByteArray &value);

// The announced body size: the Content-Length header's value, -1 when it is
// not a non-negative number.
int64_t parseContentLength(const QByteArray &value);

// The validator that names the build: a strong ETag, else Last-Modified (a
// weak ETag may not be used to glue byte ranges together). Values are the raw
// header values, empty when absent.
QByteArray validatorFrom(const QByteArray &etag, const QByteArray &lastModified);

// Whether a validator is an entity tag rather than a date.
bool isETag(const QByteArray &validator);

// The head of a 206 answer, as far as the session needs it.
struct PartialAnswer {
    QByteArray contentRange;    // raw header value, empty when absent
    int64_t contentLength = -1; // -1 when none was announced
    QByteArray etag;            // raw header values, empty when absent
    QByteArray lastModified;
};

// What the transfer asked the server for. `bytes` 0: the whole body.
struct RangeRequest {
    int64_t bytes = 0;    // already on disk; the range starts here
    int64_t total = -1;   // the whole size known from before, -1 when unknown
    QByteArray validator; // sent as If-Range
};

// Where a body accepted as part of the file starts, and the whole file's size
// (-1 when unknown).
struct AcceptedRange {
    int64_t written = 0;
    int64_t expected = -1;
};

// Whether a 206 answer carries the part that was asked for, of the same build:
// nothing for a range that starts elsewhere, a length that disagrees with the
// range, another total or validator than the interrupted transfer saw, or (for
// a request without a range) a part that is not the whole body. `asked`
// is null when no range was requested.
std::optional<AcceptedRange> acceptPartialAnswer(const PartialAnswer &answer, const RangeRequest *asked);

} // namespace Http
