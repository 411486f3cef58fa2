/*
 * Turns OpenSSL's C calls for certificates, times and digests into functions on Qt and standard
 * types. PEM text becomes owned certificates, which chainsToAnchor takes as its anchors and its
 * revoked list, while makeStack builds the kind of stack it takes as intermediates. Nothing here
 * keeps state of its own, but the functions share OpenSSL's error queue for the thread. Several of
 * them therefore empty it before returning, so that an expected failure is not reported later as
 * the reason for another one.
 */
#include "Platform/CodeSigning/OpenSsl.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace CodeSigning::Ssl {

QString lastError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

Bio memoryBio(const QByteArray &bytes)
{
    return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

std::vector<Cert> certificatesFromPem(const QByteArray &pem)
{
    std::vector<Cert> certificates;
    Bio bio = memoryBio(pem);
    while (bio) {
        // Each call reads on from where the last one stopped, so a bundle of several certificates
        // comes out in file order.
        X509 *certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (!certificate)
            break;
        certificates.emplace_back(certificate);
    }
    ERR_clear_error(); // the end of the text reads as an error
    return certificates;
}

QByteArray certificateToPem(X509 *certificate)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The BIO owns the buffer behind `data`, so the bytes are copied out before it is freed.
    return QByteArray(data, int(size));
}

CertStack makeStack(const std::vector<Cert> &certificates)
{
    CertStack stack(sk_X509_new_null());
    for (const Cert &certificate : certificates) {
        // The stack's deleter frees every element, so it needs a reference of its own; without it
        // the caller's Cert would free the same object again.
        X509_up_ref(certificate.get());
        sk_X509_push(stack.get(), certificate.get());
    }
    return stack;
}

QString subjectName(X509 *certificate)
{
    X509_NAME *subject = X509_get_subject_name(certificate);
    // Starting at -1 searches from the first entry, so the first common name wins if there are
    // several.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    unsigned char *utf8 = nullptr;
    const int length = index < 0 ? -1 : ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length >= 0) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
        OPENSSL_free(utf8);
        return name;
    }
    char line[256];
    X509_NAME_oneline(subject, line, sizeof line);
    return QString::fromUtf8(line);
}

bool chainsToAnchor(X509 *certificate, STACK_OF(X509) *untrusted, const std::vector<Cert> &anchors, QString *why,
                    std::optional<std::time_t> at, const std::vector<Cert> &revoked)
{
    if (anchors.empty()) {
        *why = QStringLiteral("no trusted anchor is known");
        return false;
    }
    Store store(X509_STORE_new());
    for (const Cert &anchor : anchors)
        X509_STORE_add_cert(store.get(), anchor.get());
    StoreContext context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_CTX_init(context.get(), store.get(), certificate, untrusted) != 1) {
        *why = lastError();
        return false;
    }
    // Must come before the verification, which otherwise judges validity periods at the current
    // time.
    if (at)
        X509_STORE_CTX_set_time(context.get(), 0, *at);
    if (X509_verify_cert(context.get()) == 1) {
        // The whole chain as built, so a revoked intermediate takes what it issued with it.
        STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(context.get());
        // The chain includes both ends: with leaf, intermediate and root, i runs from 0 to 2, so a
        // revoked leaf or anchor fails as well.
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509 *link = sk_X509_value(chain, i);
            for (const Cert &withdrawn : revoked) {
                if (X509_cmp(link, withdrawn.get()) == 0) {
                    *why = QStringLiteral("the certificate \"%1\" is revoked").arg(subjectName(link));
                    return false;
                }
            }
        }
        return true;
    }
    *why = QString::fromLatin1(X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));
    ERR_clear_error();
    return false;
}

bool isValidAt(X509 *certificate, std::time_t at)
{
    // X509_cmp_time: -1 when the certificate's time is at or before `at`, 1 after it, 0 unreadable.
    std::time_t moment = at;
    // For a period from 100 to 200, 100 and 199 pass but 200 does not, because an end equal to
    // `at` gives -1. An unreadable time gives 0 and fails either test.
    return X509_cmp_time(X509_get0_notBefore(certificate), &moment) == -1
           && X509_cmp_time(X509_get0_notAfter(certificate), &moment) == 1;
}

std::optional<std::time_t> toTime(const ASN1_TIME *time)
{
    struct tm fields {};
    // The null test matters: ASN1_TIME_to_tm would turn a null time into the current one.
    if (!time || ASN1_TIME_check(time) != 1 || ASN1_TIME_to_tm(time, &fields) != 1)
        return std::nullopt;
    // The fields are in UTC; mktime would read them as local time.
    return timegm(&fields);
}

QString describeTime(std::time_t time)
{
    struct tm fields {};
    char text[64];
    if (!gmtime_r(&time, &fields) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &fields) == 0)
        return QString::number(qint64(time));
    return QString::fromLatin1(text);
}

bool hasExtendedKeyUsage(X509 *certificate, const char *oid)
{
    std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>> wanted(OBJ_txt2obj(oid, 1));
    if (!wanted)
        return false;
    int critical = 0;
    // Gives a decoded copy that has to be freed here, or null when the extension is absent, so a
    // certificate without listed usages does not count as having `oid`.
    auto *usages = static_cast<EXTENDED_KEY_USAGE *>(X509_get_ext_d2i(certificate, NID_ext_key_usage, &critical, nullptr));
    if (!usages)
        return false;
    bool found = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
        if (OBJ_cmp(sk_ASN1_OBJECT_value(usages, i), wanted.get()) == 0)
            found = true;
    }
    EXTENDED_KEY_USAGE_free(usages);
    return found;
}

QByteArray sha256(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    // The result is the 32 raw bytes, not hexadecimal text.
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace CodeSigning::Ssl
