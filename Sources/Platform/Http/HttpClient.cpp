/*
 * Sends single HTTP requests and collects each answer in memory. send() is a coroutine that checks
 * the address, picks a network client belonging to the calling thread, gathers the body under the
 * request's size limit while a watch can abort the reply, and then returns a Response or throws a
 * UrlError. The main thread reuses one shared client, while a request from another thread makes
 * its own. The timeout is a process-wide value that tests can override for a scope.
 */
#include "Platform/Http/HttpClient.h"

#include "Platform/Http/ReplyWatch.h"
#include "Platform/Http/SystemProxy.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <memory>

namespace Http {

namespace {

// Atomic because requests on several threads may read it while a test changes it.
std::atomic<long long> g_oneShotTimeoutMs{20'000};

// Leaves deletion to the event loop, because the coroutine may let go of the reply while the reply
// is still emitting the signal that resumed it.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

std::unique_ptr<QNetworkAccessManager> makeClient()
{
    auto client = std::make_unique<QNetworkAccessManager>();
    client->setProxyFactory(new SystemProxyFactory);
    // Follows redirects except those from https to http.
    client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return client;
}

} // namespace

QByteArray Response::header(const QByteArray &name) const
{
    // Header names are case-insensitive in HTTP. The first match wins, and an absent header looks
    // the same as an empty one.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

std::chrono::milliseconds oneShotTimeout()
{
    return std::chrono::milliseconds(g_oneShotTimeoutMs.load());
}

QNetworkAccessManager &sharedClient()
{
    // The pointer clears itself when the application object deletes the client, so a call under a
    // later application makes a new one instead of using a dangling pointer.
    static QPointer<QNetworkAccessManager> client;
    if (!client) {
        auto made = makeClient();
        // Owned by the application object, so it goes away before Qt does.
        if (QCoreApplication::instance()) {
            // The move must come before setParent(): Qt refuses to move an object that has a
            // parent, and a parent must live in the same thread as its child.
            made->moveToThread(QCoreApplication::instance()->thread());
            made->setParent(QCoreApplication::instance());
        }
        client = made.release();
    }
    return *client;
}

namespace {

// The shared client lives on the main thread and may only be used there:
// another thread gets a client of its own, kept in `own`.
QNetworkAccessManager &clientForThisThread(std::unique_ptr<QNetworkAccessManager> &own)
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        return sharedClient();
    // The caller's pointer owns the client, so it must outlive each reply made with it.
    own = makeClient();
    return *own;
}

QNetworkRequest networkRequestFor(const Request &request)
{
    QNetworkRequest netRequest = detail::baseRequest(request.url, detail::CachePolicy::reloadIgnoringLocalAndRemoteCacheData);
    // Intermediate caches are asked to go to the origin as well, whatever
    // Qt's own habits are.
    netRequest.setRawHeader("Cache-Control", "no-cache");
    netRequest.setRawHeader("Pragma", "no-cache");
    // Applied last, so a caller's header replaces a default of the same name, such as
    // Cache-Control above.
    for (const auto &[name, value] : request.headers)
        netRequest.setRawHeader(name, value);
    return netRequest;
}

Response responseOf(const QNetworkReply &reply, QByteArray body)
{
    Response response;
    response.statusCode = detail::statusCode(reply);
    response.expectedContentLength = detail::contentLength(reply);
    response.url = reply.url();
    for (const auto &pair : reply.rawHeaderPairs())
        response.headers.append({pair.first, pair.second});
    response.body = std::move(body);
    return response;
}

} // namespace

// The request is taken by value so that it lives in the coroutine frame across the suspension; the
// lambdas below refer to it and to other locals there.
QCoro::Task<Response> send(Request request)
{
    if (const auto failure = detail::checkAddress(request.url))
        throw UrlError(*failure);

    // Declared before the reply, and therefore destroyed after it.
    std::unique_ptr<QNetworkAccessManager> ownClient;
    QNetworkAccessManager *client = &clientForThisThread(ownClient);
    const QNetworkRequest netRequest = networkRequestFor(request);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        request.method == "HEAD" ? client->head(netRequest) : client->sendCustomRequest(netRequest, request.method));
    // The timeout is read once here, so a later change does not affect a request already under
    // way.
    auto *watch = new detail::ReplyWatch(reply.get(), oneShotTimeout());

    QByteArray body;
    const int64_t limit = request.maxBodySize;
    auto drain = [&] {
        watch->touch();
        if (watch->reason() != detail::AbortReason::none)
            return;
        const qint64 available = reply->bytesAvailable();
        // Checked before reading, so the body never grows past the limit. With a limit of 100 and
        // 80 bytes held, 20 more are accepted, but 30 more abort the request and none of them is
        // appended.
        if (int64_t(body.size()) + available > limit) {
            watch->abort(detail::AbortReason::tooLarge);
            return;
        }
        body.append(reply->readAll());
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), drain);
    // HEAD is exempt because its answer may announce a length without sending a body. drain()
    // still counts what arrives, whatever was announced.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        // A body announced as too large is refused before any of it arrives.
        if (detail::contentLength(*reply) > limit && request.method != "HEAD")
            watch->abort(detail::AbortReason::tooLarge);
    });

    // Waiting for a signal that has already been emitted would never end.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    // Takes bytes that no readyRead delivered, unless the request was already aborted.
    if (watch->reason() == detail::AbortReason::none && reply->bytesAvailable() > 0)
        drain();

    // Must follow the last drain, which can itself abort the request for its size.
    if (const auto failure = detail::failureOf(*reply, *watch))
        throw UrlError(*failure);

    co_return responseOf(*reply, std::move(body));
}

namespace testing {
// The old value is saved before the new one is stored, so nested scopes unwind correctly when
// destroyed in reverse order.
ScopedOneShotTimeout::ScopedOneShotTimeout(std::chrono::milliseconds timeout) : m_previous(oneShotTimeout())
{
    g_oneShotTimeoutMs.store(timeout.count());
}

ScopedOneShotTimeout::~ScopedOneShotTimeout()
{
    g_oneShotTimeoutMs.store(m_previous.count());
}
} // namespace testing

} // namespace Http
