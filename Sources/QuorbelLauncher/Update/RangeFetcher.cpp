#include "QuorbelLauncher/Update/RangeFetcher.h"

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/RangeHeaders.h"
#include "Platform/Http/UrlError.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "QuorbelLauncher/Update/PatchRefused.h"

#include <QCoro/QCoroTimer>

namespace {

// Room for a multipart answer's framing around the one part asked for, so
// that such an answer is read and named rather than cut off as too long.
constexpr int64_t kFramingAllowance = 16 * 1024;

QString refusalOfWholeBody(bool pinned)
{
    // A 200 to a pinned request is the server's way of saying the build
    // changed (If-Range did not match), or that it ignores If-Range.
    return pinned ? QStringLiteral("the archive changed on the server")
                  : QStringLiteral("the server does not answer range requests");
}

} // namespace

RangeFetcher::RangeFetcher(QUrl url, int64_t archiveSize, RetryPolicy policy)
    : m_url(std::move(url)), m_archiveSize(archiveSize), m_policy(policy)
{}

QCoro::Task<QByteArray> RangeFetcher::fetch(int64_t first, int64_t count)
{
    for (;;) {
        std::exception_ptr error;
        QString why;
        try {
            QByteArray bytes = co_await tryOnce(first, count);
            m_received += bytes.size();
            co_return bytes;
        } catch (const Http::UrlError &urlError) {
            error = std::current_exception();
            why = urlError.description();
        }
        if (m_retries >= RetryPolicy::maxRetries || !RetryPolicy::isRetryable(error))
            std::rethrow_exception(error);
        ++m_retries;
        RetryPolicy::logRetry(why, m_retries, true);
        co_await QCoro::sleepFor(m_policy.pauseBefore(m_retries));
    }
}

QCoro::Task<QByteArray> RangeFetcher::tryOnce(int64_t first, int64_t count)
{
    const bool pinned = !m_validator.isEmpty();
    Http::Request request;
    request.url = m_url;
    request.headers.append({QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(qlonglong(first)) + '-'
                                                            + QByteArray::number(qlonglong(first + count - 1))});
    if (pinned)
        request.headers.append({QByteArrayLiteral("If-Range"), m_validator});
    request.maxBodySize = count + kFramingAllowance;
    Http::Response response;
    try {
        response = co_await Http::send(request);
    } catch (const Http::UrlError &error) {
        // More than a part's worth: the whole archive.
        if (error.code() == Http::UrlError::dataLengthExceedsMaximum)
            throw PatchRefused(refusalOfWholeBody(pinned));
        throw;
    }
    const QByteArray answered = Http::validatorFrom(response.header("ETag"), response.header("Last-Modified"));
    if (response.statusCode == 200)
        throw PatchRefused(refusalOfWholeBody(pinned && answered != m_validator));
    if (response.statusCode != 206)
        throw PatchRefused(QStringLiteral("the server answered %1 to a range request").arg(response.statusCode));
    if (response.header("Content-Type").trimmed().toLower().startsWith("multipart/"))
        throw PatchRefused(QStringLiteral("the server answered a range request in several parts"));
    const auto range = Http::parseContentRange(response.header("Content-Range"));
    if (!range || range->first != first || range->last != first + count - 1 || range->total != m_archiveSize
        || response.body.size() > count)
        throw PatchRefused(QStringLiteral("the server sent another part of the archive than asked"));
    // The part that was announced, cut short: a connection closed on the way
    // can end an answer as if it were whole.
    if (response.body.size() < count)
        throw Http::UrlError(Http::UrlError::networkConnectionLost);
    if (answered.isEmpty())
        throw PatchRefused(QStringLiteral("the server names no validator for the archive"));
    if (pinned && answered != m_validator)
        throw PatchRefused(QStringLiteral("the archive changed on the server"));
    m_validator = answered;
    co_return response.body;
}
