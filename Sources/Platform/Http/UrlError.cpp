/*
 * Builds the exception that carries a URL-loading failure, its sentence and, for an interrupted
 * download, what is needed to continue it. Both constructors end in the one that fills the base
 * class, and urlCode() later casts the base's number back to the enum. The two switches over that
 * code are independent: one words the failure, the other says whether trying again may help. A new
 * code therefore has to be considered in both.
 */
#include "Platform/Http/UrlError.h"

namespace Http {

// describe() is static, so it can supply the sentence before the object exists.
UrlError::UrlError(Code code, std::optional<ResumeData> resumeData) : UrlError(code, describe(code), std::move(resumeData)) {}

UrlError::UrlError(Code code, QString description, std::optional<ResumeData> resumeData)
    : PlatformError(QStringLiteral("UrlError"), code, std::move(description)), m_resumeData(std::move(resumeData))
{}

QString UrlError::describe(Code code)
{
    // Without a default label, a compiler that checks enum switches can point out a code with no
    // sentence. A number outside the enum leaves the switch and gets the same closing sentence as
    // unknown.
    switch (code) {
    case cancelled: return QStringLiteral("The request was cancelled.");
    case badURL: return QStringLiteral("The address is not a valid URL.");
    case timedOut: return QStringLiteral("The request timed out.");
    case unsupportedURL: return QStringLiteral("The address uses an unsupported protocol.");
    case cannotFindHost: return QStringLiteral("A server with the specified hostname could not be found.");
    case cannotConnectToHost: return QStringLiteral("Could not connect to the server.");
    case networkConnectionLost: return QStringLiteral("The network connection was lost.");
    case dnsLookupFailed: return QStringLiteral("The DNS lookup failed.");
    case httpTooManyRedirects: return QStringLiteral("There were too many HTTP redirects.");
    case resourceUnavailable: return QStringLiteral("The requested resource is unavailable.");
    case notConnectedToInternet: return QStringLiteral("The Internet connection appears to be offline.");
    case badServerResponse: return QStringLiteral("The server returned a bad response.");
    case userAuthenticationRequired: return QStringLiteral("The server requires authentication.");
    case appTransportSecurityRequiresSecureConnection:
        return QStringLiteral("The resource could not be loaded because it would leave a secure connection for an insecure one.");
    case dataLengthExceedsMaximum: return QStringLiteral("The server's answer exceeds the maximum size.");
    case secureConnectionFailed:
        return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
    case serverCertificateUntrusted: return QStringLiteral("The certificate for this server is invalid or not trusted.");
    case cannotCreateFile: return QStringLiteral("The download file could not be created.");
    case cannotOpenFile: return QStringLiteral("The download file could not be opened.");
    case cannotWriteToFile: return QStringLiteral("The download file could not be written.");
    case unknown: break;
    }
    return QStringLiteral("An unknown network error occurred.");
}

bool UrlError::isTransient() const
{
    // Codes not listed count as lasting, so a new one is not transient until it is added here. For
    // example, timedOut gives true, while cancelled and serverCertificateUntrusted fall to the
    // default and give false.
    switch (urlCode()) {
    case timedOut:
    case cannotFindHost:
    case cannotConnectToHost:
    case networkConnectionLost:
    case dnsLookupFailed:
    case resourceUnavailable:
    case notConnectedToInternet: return true;
    default: return false;
    }
}

} // namespace Http
