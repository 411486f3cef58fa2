#pragma once

#include "Platform/Http/UrlError.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

// Pieces shared by one-shot requests and download sessions. Not part of the
// HTTP layer's interface.
namespace Http::detail {

// Why we aborted a reply ourselves. Qt reports every abort, its own transfer
// time-out included, as OperationCanceledError, so the reason has to be kept
// on our side to tell a cancellation from a time-out.
enum class AbortReason { none, cancelled, timedOut, tooLarge, cannotWrite, badResponse };

// Lives as a child of one reply, in the reply's thread. Ends the reply when no
// data has moved for `idleLimit`, and remembers the first reason the reply was
// aborted for.
class ReplyWatch : public QObject
{
public:
    ReplyWatch(QNetworkReply *reply, std::chrono::milliseconds idleLimit);

    // Something arrived: the idle clock starts again.
    void touch() { m_sinceActivity.restart(); }
    // Ends the reply; the first reason given is the one reported.
    void abort(AbortReason reason);
    AbortReason reason() const { return m_reason; }
    bool sawSslErrors() const { return m_sawSslErrors; }

private:
    void check();

    QNetworkReply *m_reply;
    std::chrono::milliseconds m_idleLimit;
    QElapsedTimer m_sinceActivity;
    QTimer m_timer;
    AbortReason m_reason = AbortReason::none;
    bool m_sawSslErrors = false;
};

// Nothing when the address can be fetched; otherwise the error to fail with.
std::optional<UrlError::Code> checkAddress(const QUrl &url);

// Which caches an exchange may be answered from. No cache is ever set on our
// network clients, so the local cache is never used either way.
enum class CachePolicy {
    // Shared caches on the way (a CDN, a proxy) may answer.
    reloadIgnoringLocalCacheData,
    // Every cache on the way is asked to go to the origin ("no-cache").
    reloadIgnoringLocalAndRemoteCacheData,
};

// The request every exchange starts from: the cache policy given, plain
// transfer encoding (a body we resume by byte ranges must be the bytes on
// disk), redirects followed only while they stay as safe as the start, TLS
// verified.
QNetworkRequest baseRequest(const QUrl &url, CachePolicy cachePolicy);

// The URL-loading error a finished reply stands for, or nothing when the
// server sent a whole HTTP answer (whatever its status).
std::optional<UrlError::Code> failureOf(const QNetworkReply &reply, const ReplyWatch &watch);

// The status of the HTTP answer, 0 when there is none.
int statusCode(const QNetworkReply &reply);
// The announced body size, -1 when none was announced.
int64_t contentLength(const QNetworkReply &reply);

} // namespace Http::detail
