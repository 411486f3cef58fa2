#pragma once

#include "Platform/Http/UrlError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <cstdint>

class QNetworkAccessManager;

// One-shot HTTP exchanges through the process-wide shared client.
namespace Http {

struct Request {
    QUrl url;
    // "GET" or "HEAD".
    QByteArray method = QByteArrayLiteral("GET");
    QList<QPair<QByteArray, QByteArray>> headers;
    // A longer body ends the exchange with dataLengthExceedsMaximum, so a
    // hostile server cannot make us hold more than this in memory.
    int64_t maxBodySize = 16 * 1024 * 1024;
};

struct Response {
    // The HTTP status; 0 when the answer was not an HTTP answer.
    int statusCode = 0;
    // The announced body size in bytes; -1 when none was announced.
    int64_t expectedContentLength = -1;
    // The address that answered, after redirects.
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of a header (case-insensitive name); empty when absent.
    QByteArray header(const QByteArray &name) const;
};

// Sends one request and waits for the whole answer, without holding the
// thread it was started on: the coroutine resumes on that thread (the main
// thread in the launcher). Every cache, local and intermediate, is bypassed;
// redirects are followed (at most 16, never from https to http); the
// system's proxy settings apply; certificates are always verified. The
// exchange ends with UrlError::timedOut when no data has moved for
// oneShotTimeout(). Any HTTP answer, whatever its status, is a Response;
// everything else throws UrlError.
QCoro::Task<Response> send(Request request);

// The longest wait for data in a one-shot exchange: 20 seconds.
std::chrono::milliseconds oneShotTimeout();

// The process-wide shared client. It belongs to the application's main thread;
// send() called on another thread uses a client of its own for that call.
QNetworkAccessManager &sharedClient();

namespace testing {
// Shortens the one-shot time-out for as long as it lives, so tests of the
// time-out need not wait 20 seconds. Only code can reach this.
class ScopedOneShotTimeout
{
public:
    explicit ScopedOneShotTimeout(std::chrono::milliseconds timeout);
    ~ScopedOneShotTimeout();
    ScopedOneShotTimeout(const ScopedOneShotTimeout &) = delete;
    ScopedOneShotTimeout &operator=(const ScopedOneShotTimeout &) = delete;

private:
    std::chrono::milliseconds m_previous;
};
} // namespace testing

} // namespace Http
