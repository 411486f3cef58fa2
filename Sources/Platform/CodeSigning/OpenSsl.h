// Owning handles for the OpenSSL objects the signing code uses, and small helpers around them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace CodeSigning::Ssl {

template<auto Free>
struct Deleter {
    template<typename T>
    void operator()(T *pointer) const
    {
        Free(pointer);
    }
};

using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;

inline void freeCertStack(STACK_OF(X509) *stack)
{
    sk_X509_pop_free(stack, X509_free);
}
using CertStack = std::unique_ptr<STACK_OF(X509), Deleter<freeCertStack>>;

// The text of the most recent OpenSSL error on this thread (the queue is emptied).
QString lastError();

// A read-only memory BIO over `bytes`, which must outlive it.
Bio memoryBio(const QByteArray &bytes);

// Every certificate of a PEM text, in order; unreadable blocks end the list.
std::vector<Cert> certificatesFromPem(const QByteArray &pem);
QByteArray certificateToPem(X509 *certificate);

CertStack makeStack(const std::vector<Cert> &certificates);

// Verifies `certificate` up to one of `anchors`, with `untrusted` as intermediates, judging
// every certificate's validity period at `at` (the current time when not given). A chain
// holding one of `revoked` fails. On failure `why` gets the reason.
bool chainsToAnchor(X509 *certificate, STACK_OF(X509) *untrusted, const std::vector<Cert> &anchors, QString *why,
                    std::optional<std::time_t> at = std::nullopt, const std::vector<Cert> &revoked = {});

// The subject's common name, or its whole one-line form when it has none.
QString subjectName(X509 *certificate);

// Whether `at` lies within the certificate's validity period.
bool isValidAt(X509 *certificate, std::time_t at);

// Seconds since the epoch of an ASN.1 UTCTime or GeneralizedTime; nothing when malformed.
std::optional<std::time_t> toTime(const ASN1_TIME *time);
// "2024-05-01 12:00:00 UTC", for details.
QString describeTime(std::time_t time);

// Whether the certificate carries the extended key usage `oid` (dotted form).
bool hasExtendedKeyUsage(X509 *certificate, const char *oid);

QByteArray sha256(const QByteArray &bytes);

} // namespace CodeSigning::Ssl
