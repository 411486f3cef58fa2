/*
 * Checks detached CMS signatures with OpenSSL and decides whether one was made by a given team.
 * checkTeamSignature goes from the signature over the content to the certificate chain, the
 * code-signing purpose and the organizational unit, and the first step that fails ends it with a
 * reason. The two checks report in opposite ways: an empty result means failure from
 * verifyDetached but success from checkTeamSignature.
 */
#include "Platform/CodeSigning/SignedData.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace CodeSigning {

namespace {

SignedTime signedTimeOf(CMS_SignerInfo *signer)
{
    const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    if (index < 0)
        return {std::nullopt, QStringLiteral("carries no signed time")};
    // One attribute with one value: two times would leave the choice to us.
    X509_ATTRIBUTE *attribute = CMS_signed_get_attr(signer, index);
    // Searching again from the index just found turns up a second attribute, if there is one.
    if (CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, index) >= 0 || X509_ATTRIBUTE_count(attribute) != 1)
        return {std::nullopt, QStringLiteral("carries more than one signed time")};
    const ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attribute, 0);
    // Both time types share one ASN.1 string structure, so the utctime member of the union serves
    // for either.
    const auto time = value && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME)
                          ? Ssl::toTime(value->value.utctime)
                          : std::nullopt;
    if (!time)
        return {std::nullopt, QStringLiteral("carries a malformed signed time")};
    return {time, {}};
}

} // namespace

std::optional<VerifiedSignature> verifyDetached(const QByteArray &der, const QByteArray &content, QString *why)
{
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    Ssl::Cms cms(d2i_CMS_ContentInfo(nullptr, &cursor, long(der.size())));
    // Parsing moves the cursor past what it read, so bytes left over after the structure make the
    // signature malformed.
    if (!cms || cursor != reinterpret_cast<const unsigned char *>(der.constData()) + der.size()) {
        ERR_clear_error();
        *why = QStringLiteral("is malformed");
        return std::nullopt;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1
        || sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
        *why = QStringLiteral("is not a detached signature by one signer");
        return std::nullopt;
    }
    Ssl::Bio data = Ssl::memoryBio(content);
    // CMS_BINARY keeps the content's line ends from being translated before hashing. The
    // certificate chain is left out here because checkTeamSignature judges it with its own
    // anchors.
    if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        *why = QStringLiteral("does not match (%1)").arg(Ssl::lastError());
        return std::nullopt;
    }
    STACK_OF(X509) *signers = CMS_get0_signers(cms.get());
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        *why = QStringLiteral("names no signing certificate");
        return std::nullopt;
    }
    X509 *signer = sk_X509_value(signers, 0);
    // The stack is ours to free but its certificates belong to the CMS structure, so the signer
    // needs a reference of its own to outlive it.
    X509_up_ref(signer);
    sk_X509_free(signers);
    return VerifiedSignature{Ssl::Cert(signer), Ssl::CertStack(CMS_get1_certs(cms.get())),
                             signedTimeOf(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0))};
}

std::optional<QString> singleOrganizationalUnit(X509 *certificate)
{
    X509_NAME *subject = X509_get_subject_name(certificate);
    const int first = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    if (first < 0 || X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, first) >= 0)
        return std::nullopt;
    unsigned char *utf8 = nullptr;
    // OpenSSL allocates the UTF-8 buffer, which has to be released with OPENSSL_free once it is
    // copied.
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, first)));
    if (length < 0)
        return std::nullopt;
    const QString unit = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return unit;
}

std::optional<QString> checkTeamSignature(const QByteArray &content, const QByteArray &signatureDer, const Trust &trust,
                                          const QString &team)
{
    QString why;
    const std::optional<VerifiedSignature> signature = verifyDetached(signatureDer, content, &why);
    // The error queue belongs to the thread, so entries left here would turn up in a later,
    // unrelated query.
    ERR_clear_error();
    if (!signature)
        return QStringLiteral("the signature ") + why;
    X509 *leaf = signature->signer.get();
    const std::vector<Ssl::Cert> anchors = Ssl::certificatesFromPem(trust.anchors);
    const std::vector<Ssl::Cert> revoked = Ssl::certificatesFromPem(trust.revoked);
    QString problem;
    const bool anchored = Ssl::chainsToAnchor(leaf, signature->certificates.get(), anchors, &problem, std::nullopt, revoked);
    ERR_clear_error();
    if (!anchored)
        return QStringLiteral("the signer's certificate is not trusted: ") + problem;
    // The purpose call with -1 only makes OpenSSL work out the extension flags. The EXFLAG_XKUSAGE
    // test is needed because a certificate without extended key usage reports all bits set and
    // would pass the mask alone.
    if (X509_check_purpose(leaf, -1, 0) < 0 || !(X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE)
        || !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN)) {
        ERR_clear_error();
        return QStringLiteral("the signer's certificate is not meant for code signing");
    }
    // An empty optional equals no string, so a subject with no unit, or with several, fails here
    // too.
    if (singleOrganizationalUnit(leaf) != team)
        return QStringLiteral("the signer is not the team %1").arg(team);
    return std::nullopt;
}

} // namespace CodeSigning
