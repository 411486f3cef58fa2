/*
 * Signs a bundle in two layers, with one helper making the detached CMS signatures for both.
 * Signing seals the bundle into a manifest and signs the manifest's bytes; notarizing checks the
 * signed bundle, then signs the SHA-256 of that manifest as the ticket. A bundle must therefore be
 * signed first, and notarized again after each new signing. The steps hand results on through
 * files in the bundle's signature folder. Release statements go through the same helper, and
 * packing turns the bundle folder into a zip.
 */
#include "QuorbelSign/Signer.h"

#include "Platform/Archive/ZipWriter.h"
#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/CodeSigning/Seal.h"
#include "Platform/PropertyList/PropertyList.h"

#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace CodeSigning;

namespace QuorbelSign {

namespace {

// QFile::encodeName gives the bytes Qt itself uses for file names, so both libraries reach the
// same file; QFile::decodeName is the way back.
fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// Signs `content`. With `withTime`, a signingTime (`signingTime`, or now) is among the signed
// attributes; without it, the signature has no signed attributes at all.
QByteArray cmsSignDetached(const Identity &identity, const QByteArray &content, bool withTime = true,
                           std::optional<std::time_t> signingTime = std::nullopt)
{
    Ssl::CertStack chain = Ssl::makeStack(identity.chain);
    Ssl::Bio data = Ssl::memoryBio(content);
    // CMS_PARTIAL holds the signature open, so the content can be null here and an attribute can
    // still be added. CMS_BINARY keeps OpenSSL from converting line endings, which would change
    // the signed bytes.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | (withTime ? 0 : CMS_NOATTR);
    Ssl::Cms cms(CMS_sign(identity.certificate.get(), identity.key.get(), chain.get(), nullptr, flags));
    if (!cms)
        throw std::runtime_error("cannot sign: " + Ssl::lastError().toStdString());
    if (withTime) {
        // Named here rather than left to OpenSSL's default, so the launcher always finds it.
        CMS_SignerInfo *signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
        std::unique_ptr<ASN1_TIME, Ssl::Deleter<ASN1_TIME_free>> time(
            ASN1_TIME_set(nullptr, signingTime.value_or(std::time(nullptr))));
        // ASN1_TIME_set picks UTCTime for 1950 to 2049 and GeneralizedTime for other years, so the
        // type is taken from the value. Length -1 marks the data as an ASN.1 object to copy;
        // `time` still frees its own.
        if (!signer || !time || CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, time->type, time.get(), -1) != 1)
            throw std::runtime_error("cannot date a signature: " + Ssl::lastError().toStdString());
    }
    // The signature covers the signed attributes, so this must come after the signing time is
    // added.
    if (CMS_final(cms.get(), data.get(), nullptr, flags) != 1)
        throw std::runtime_error("cannot sign: " + Ssl::lastError().toStdString());
    // Given a null pointer, OpenSSL allocates the buffer itself, so it is released with
    // OPENSSL_free once copied.
    unsigned char *der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0)
        throw std::runtime_error("cannot encode a signature");
    QByteArray bytes(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return bytes;
}

void writeFile(const fs::path &path, const QByteArray &bytes)
{
    QFile file(QFile::decodeName(path.c_str()));
    // The flush brings out an error in buffered bytes while it can still be thrown.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

QString bundleIdentifier(const QString &bundle)
{
    const QString infoPath = QFile::decodeName((toPath(bundle) / "Contents" / "Info.plist").c_str());
    if (!QFileInfo(infoPath).isReadable())
        throw std::runtime_error("cannot read the bundle's Info.plist");
    // A plist that does not parse becomes an empty map, so it ends in the same error as a missing
    // identifier.
    const QString identifier = PropertyList::stringValue(PropertyList::readDictionary(infoPath).value_or(QVariantMap()),
                                                         QStringLiteral("CFBundleIdentifier"))
                                   .value_or(QString());
    if (identifier.isEmpty())
        throw std::runtime_error("the bundle's Info.plist has no CFBundleIdentifier; pass --identifier");
    return identifier;
}

void signBundle(const QString &bundle, const Identity &identity, const QString &identifier)
{
    const fs::path root = toPath(bundle);
    std::error_code ec;
    // With an error code the test returns false instead of throwing, so a missing path gets this
    // message too.
    if (!fs::is_directory(root / "Contents", ec))
        throw std::runtime_error(root.string() + " is not a bundle");
    const fs::path folder = root / signatureFolder;
    fs::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("cannot create " + folder.string());
    // An old ticket signs the digest of the former manifest and would not fit the new one. Having
    // no ticket is not an error.
    fs::remove(folder / ticketFileName, ec);

    // Serialized once, because the signature holds only for exactly the bytes that are written.
    const QByteArray manifest = makeSeal(root, identifier).serialize();
    const QByteArray signature = cmsSignDetached(identity, manifest);
    writeFile(folder / manifestFileName, manifest);
    writeFile(folder / signatureFileName, signature);
}

void notarizeBundle(const QString &bundle, const Identity &notary, const TicketTime &time)
{
    if (time.kind == TicketTime::Kind::chosen && !time.chosen.isValid())
        throw std::runtime_error("a chosen ticket time must be a valid time");
    // The launcher judges the notary's certificate as it is today: a ticket
    // from one that is not valid now proves nothing, so none is written. A
    // ticket given a time of its own is the maker's deliberate choice (a
    // test, a re-stapled old build), made with a warning instead.
    const std::time_t now = std::time(nullptr);
    if (!Ssl::isValidAt(notary.certificate.get(), now)) {
        const auto from = Ssl::toTime(X509_get0_notBefore(notary.certificate.get()));
        const auto until = Ssl::toTime(X509_get0_notAfter(notary.certificate.get()));
        const QString why = QStringLiteral("the notary's certificate, valid from %1 until %2, is not valid now, so the launcher "
                                           "refuses its tickets")
                                .arg(from ? Ssl::describeTime(*from) : QStringLiteral("?"),
                                     until ? Ssl::describeTime(*until) : QStringLiteral("?"));
        if (time.kind != TicketTime::Kind::chosen)
            throw std::runtime_error("refusing to notarize: " + why.toStdString());
        std::fprintf(stderr, "warning: %s\n", why.toLocal8Bit().constData());
    }
    const auto code = openStaticCode(bundle);
    if (!code)
        throw std::runtime_error("cannot open the bundle as code");
    // The notary looks at the signature and the sealed files only; the launcher's own check
    // decides about everything else.
    const CheckResult result = checkValidity(*code, 0, nullptr, QByteArray());
    if (!result.passed())
        throw std::runtime_error("refusing to notarize: " + result.detail.value_or(QString()).toStdString());

    const fs::path folder = toPath(bundle) / signatureFolder;
    QFile file(QFile::decodeName((folder / manifestFileName).c_str()));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the seal");
    const QByteArray manifest = file.readAll();
    // A chosen time of 1970-01-02 00:00 UTC is passed as 86400; `now` takes the clock's time; any
    // other kind gives a ticket without signed attributes, so without a date.
    const QByteArray ticket = time.kind == TicketTime::Kind::chosen
                                  ? cmsSignDetached(notary, Ssl::sha256(manifest), true,
                                                    std::time_t(time.chosen.toSecsSinceEpoch()))
                                  : cmsSignDetached(notary, Ssl::sha256(manifest), time.kind == TicketTime::Kind::now);
    writeFile(folder / ticketFileName, ticket);
}

// Returns DER dated with the current time. The text is not inside, so it must travel with the
// signature unchanged. The identity's chain is embedded, so a longer chain makes a larger result.
QByteArray signStatement(const Identity &identity, const QByteArray &text)
{
    return cmsSignDetached(identity, text);
}

// Packs the folder as it stands, so signing and notarizing must be done before for the zip to
// carry the signature and ticket.
void packBundle(const QString &bundle, const QString &zip)
{
    if (!QFileInfo(bundle).isDir())
        throw std::runtime_error("not a bundle: " + bundle.toStdString());
    ZipWriter::packFolder(bundle, zip);
}

} // namespace QuorbelSign
