#pragma once

#include "QuorbelLauncher/Update/RetryPolicy.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

#include <cstdint>

// Fetches parts of one archive on a web server by Range requests, with the
// guarantees of the whole download: every request starts from the announced
// address and follows its redirects anew; transient failures are retried by
// the same policy (four retries in the fetcher's life, after 2/4/6/8 s), and
// the part is asked for again from its start; every request after the first
// answer is pinned to the build that answer named (If-Range with its strong
// ETag, else Last-Modified), so two builds' bytes never mix.
//
// Started on the main thread (any thread with an event loop); its coroutines
// resume there. Not for two fetches at once.
class RangeFetcher
{
public:
    RangeFetcher(QUrl url, int64_t archiveSize, RetryPolicy policy = {});

    // Bytes [first, first + count) of the archive. Throws PatchRefused for an
    // answer no retry mends (no ranges, another build, another part than
    // asked, several parts, no validator) and the transport's UrlError once
    // the retries are used up or the failure is not transient.
    QCoro::Task<QByteArray> fetch(int64_t first, int64_t count);

    // The build the requests are pinned to; empty until the first answer,
    // unless set.
    const QByteArray &validator() const { return m_validator; }
    void pinTo(QByteArray validator) { m_validator = std::move(validator); }

    // The bytes of every part received, for the update's byte count.
    int64_t received() const { return m_received; }
    const QUrl &url() const { return m_url; }
    int64_t archiveSize() const { return m_archiveSize; }

private:
    QCoro::Task<QByteArray> tryOnce(int64_t first, int64_t count);

    QUrl m_url;
    int64_t m_archiveSize;
    RetryPolicy m_policy;
    QByteArray m_validator;
    int64_t m_received = 0;
    int m_retries = 0;
};
