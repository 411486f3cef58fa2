#include "Platform/Http/ReplyWatch.h"

#include "Platform/Http/RangeHeaders.h"

#include <QSslConfiguration>

#include <algorithm>

namespace Http::detail {

namespace {
// Browsers stop at about twenty; a release host needs one or two.
constexpr int kMaximumRedirects = 16;
} // namespace

ReplyWatch::ReplyWatch(QNetworkReply *reply, std::chrono::milliseconds idleLimit)
    : QObject(reply), m_reply(reply), m_idleLimit(idleLimit)
{
    m_sinceActivity.start();
    m_timer.setSingleShot(true);
    // Re-arming a timer for every chunk of a large body costs more than the
    // chunk; instead the timer fires at the earliest possible expiry and
    // checks how long it has really been quiet.
    connect(&m_timer, &QTimer::timeout, this, &ReplyWatch::check);
    m_timer.start(m_idleLimit);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatch::touch);
    connect(reply, &QNetworkReply::redirected, this, &ReplyWatch::touch);
    connect(reply, &QNetworkReply::downloadProgress, this, &ReplyWatch::touch);
    connect(reply, &QNetworkReply::uploadProgress, this, &ReplyWatch::touch);
    connect(reply, &QNetworkReply::sslErrors, this, [this] { m_sawSslErrors = true; });
    connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
}

void ReplyWatch::abort(AbortReason reason)
{
    if (m_reason == AbortReason::none)
        m_reason = reason;
    m_timer.stop();
    if (m_reply->isRunning())
        m_reply->abort();
}

void ReplyWatch::check()
{
    if (m_reply->isFinished())
        return;
    const auto quiet = std::chrono::milliseconds(m_sinceActivity.elapsed());
    if (quiet >= m_idleLimit) {
        abort(AbortReason::timedOut);
        return;
    }
    m_timer.start(std::max(std::chrono::milliseconds(1), m_idleLimit - quiet));
}

std::optional<UrlError::Code> checkAddress(const QUrl &url)
{
    if (url.isEmpty() || !url.isValid())
        return UrlError::badURL;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return UrlError::unsupportedURL;
    if (url.host().isEmpty())
        return UrlError::badURL;
    return std::nullopt;
}

QNetworkRequest baseRequest(const QUrl &url, CachePolicy cachePolicy)
{
    QNetworkRequest request(url);
    // Qt itself sends "Cache-Control: no-cache" and "Pragma: no-cache" with
    // AlwaysNetwork; PreferNetwork on a client without a cache sends neither
    // and never reads a local copy.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         cachePolicy == CachePolicy::reloadIgnoringLocalAndRemoteCacheData ? QNetworkRequest::AlwaysNetwork
                                                                                           : QNetworkRequest::PreferNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaximumRedirects);
    // Setting the header ourselves also stops Qt from decompressing, so the
    // bytes we count and store are the bytes the server sent.
    request.setRawHeader("Accept-Encoding", "identity");
    // Certificates are always checked against the system's trust store; no
    // code path here ever ignores an SSL error.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    return request;
}

std::optional<UrlError::Code> failureOf(const QNetworkReply &reply, const ReplyWatch &watch)
{
    switch (watch.reason()) {
    case AbortReason::none: break;
    case AbortReason::cancelled: return UrlError::cancelled;
    case AbortReason::timedOut: return UrlError::timedOut;
    case AbortReason::tooLarge: return UrlError::dataLengthExceedsMaximum;
    case AbortReason::cannotWrite: return UrlError::cannotWriteToFile;
    case AbortReason::badResponse: return UrlError::badServerResponse;
    }

    using E = QNetworkReply::NetworkError;
    const E error = reply.error();
    if (error == E::NoError)
        return std::nullopt;
    // Content (2xx codes) and server (4xx codes) errors are Qt's names for
    // HTTP statuses: the answer itself arrived whole and the caller judges it.
    const int value = int(error);
    if ((value >= 201 && value <= 299) || (value >= 401 && value <= 499)) {
        if (statusCode(reply) != 0)
            return std::nullopt;
    }
    switch (error) {
    case E::ConnectionRefusedError: return UrlError::cannotConnectToHost;
    case E::RemoteHostClosedError: return UrlError::networkConnectionLost;
    case E::HostNotFoundError: return UrlError::cannotFindHost;
    case E::TimeoutError: return UrlError::timedOut;
    // Not aborted by us: Qt's own transfer time-out is the only other source.
    case E::OperationCanceledError: return UrlError::timedOut;
    case E::SslHandshakeFailedError:
        return watch.sawSslErrors() ? UrlError::serverCertificateUntrusted : UrlError::secureConnectionFailed;
    case E::TemporaryNetworkFailureError: return UrlError::networkConnectionLost;
    case E::NetworkSessionFailedError: return UrlError::notConnectedToInternet;
    case E::BackgroundRequestNotAllowedError: return UrlError::notConnectedToInternet;
    case E::TooManyRedirectsError: return UrlError::httpTooManyRedirects;
    case E::InsecureRedirectError: return UrlError::appTransportSecurityRequiresSecureConnection;
    case E::ProxyConnectionRefusedError: return UrlError::cannotConnectToHost;
    case E::ProxyConnectionClosedError: return UrlError::networkConnectionLost;
    case E::ProxyNotFoundError: return UrlError::cannotFindHost;
    case E::ProxyTimeoutError: return UrlError::timedOut;
    case E::ProxyAuthenticationRequiredError: return UrlError::userAuthenticationRequired;
    case E::AuthenticationRequiredError: return UrlError::userAuthenticationRequired;
    case E::ProtocolUnknownError: return UrlError::unsupportedURL;
    case E::ProtocolInvalidOperationError: return UrlError::badServerResponse;
    case E::ProtocolFailure: return UrlError::badServerResponse;
    case E::ContentNotFoundError:
    case E::ContentAccessDenied:
    case E::ContentOperationNotPermittedError:
    case E::ContentConflictError:
    case E::ContentGoneError:
    case E::ContentReSendError:
    case E::UnknownContentError:
    case E::InternalServerError:
    case E::OperationNotImplementedError:
    case E::ServiceUnavailableError:
    case E::UnknownServerError:
        // A status error without a status: the answer was not HTTP.
        return UrlError::badServerResponse;
    default: return UrlError::unknown;
    }
}

int statusCode(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

int64_t contentLength(const QNetworkReply &reply)
{
    if (!reply.hasRawHeader("Content-Length"))
        return -1;
    return parseContentLength(reply.rawHeader("Content-Length"));
}

} // namespace Http::detail
