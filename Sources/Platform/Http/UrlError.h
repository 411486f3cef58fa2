#pragma once

#include "Platform/Errors/PlatformError.h"
#include "Platform/Http/ResumeData.h"

#include <optional>

namespace Http {

// A URL-loading failure. The codes keep the numbers of the URL-loading error
// domain the launcher was first written against, so log lines read the same on
// every platform.
class UrlError : public PlatformError
{
public:
    enum Code : long long {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        userAuthenticationRequired = -1013,
        appTransportSecurityRequiresSecureConnection = -1022,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
        cannotCreateFile = -3000,
        cannotOpenFile = -3001,
        cannotWriteToFile = -3003,
    };

    explicit UrlError(Code code, std::optional<ResumeData> resumeData = std::nullopt);
    UrlError(Code code, QString description, std::optional<ResumeData> resumeData = std::nullopt);

    Code urlCode() const { return Code(code()); }
    // Present when the interrupted download can be continued where it stopped.
    const std::optional<ResumeData> &resumeData() const { return m_resumeData; }

    // The readable sentence for a code.
    static QString describe(Code code);
    // True for the failures a later try may not meet again: time-outs, lost or
    // refused connections, failed name lookups, an unreachable network.
    bool isTransient() const;

private:
    std::optional<ResumeData> m_resumeData;
};

} // namespace Http
