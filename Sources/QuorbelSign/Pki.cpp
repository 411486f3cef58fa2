#include "QuorbelSign/Pki.h"

#include "Platform/CodeSigning/CodeSigning.h"

#include <QFile>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace CodeSigning;

namespace QuorbelSign {

namespace {

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(QStringLiteral("%1: %2").arg(what, Ssl::lastError()).toStdString());
}

fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

Ssl::Key newKey()
{
    Ssl::Key key(EVP_EC_gen("P-256"));
    if (!key)
        fail(QStringLiteral("cannot make a key"));
    return key;
}

struct Subject {
    QString commonName;
    QString organization;
    QString organizationalUnit;
};

void addEntry(X509_NAME *name, int nid, const QString &value)
{
    if (value.isEmpty())
        return;
    const QByteArray utf8 = value.toUtf8();
    if (X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(utf8.constData()),
                                   int(utf8.size()), -1, 0)
        != 1)
        fail(QStringLiteral("cannot name a certificate"));
}

struct Period {
    std::time_t from;
    std::time_t until;
};

Period usualPeriod()
{
    const std::time_t now = std::time(nullptr);
    return {now - 24L * 3600, now + 10L * 366 * 24 * 3600};
}

Period periodOf(const std::optional<Validity> &validity)
{
    if (!validity)
        return usualPeriod();
    if (!validity->notBefore.isValid() || !validity->notAfter.isValid() || validity->notAfter <= validity->notBefore)
        throw std::runtime_error("a validity period must end after it starts");
    return {std::time_t(validity->notBefore.toSecsSinceEpoch()), std::time_t(validity->notAfter.toSecsSinceEpoch())};
}

// Signs a new certificate for `key`; without an issuer it signs itself.
Ssl::Cert makeCertificate(EVP_PKEY *key, const Subject &subject, X509 *issuer, EVP_PKEY *issuerKey,
                          const std::vector<std::pair<int, QByteArray>> &extensions, const Period &period = usualPeriod())
{
    Ssl::Cert certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), 2) != 1)
        fail(QStringLiteral("cannot make a certificate"));

    std::unique_ptr<BIGNUM, Ssl::Deleter<BN_free>> serial(BN_new());
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
        || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
        fail(QStringLiteral("cannot make a serial number"));

    if (!ASN1_TIME_set(X509_getm_notBefore(certificate.get()), period.from)
        || !ASN1_TIME_set(X509_getm_notAfter(certificate.get()), period.until))
        fail(QStringLiteral("cannot date a certificate"));

    X509_NAME *name = X509_get_subject_name(certificate.get());
    addEntry(name, NID_commonName, subject.commonName);
    addEntry(name, NID_organizationalUnitName, subject.organizationalUnit);
    addEntry(name, NID_organizationName, subject.organization);
    X509 *issuerCertificate = issuer ? issuer : certificate.get();
    if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate)) != 1
        || X509_set_pubkey(certificate.get(), key) != 1)
        fail(QStringLiteral("cannot fill a certificate"));

    X509V3_CTX context;
    X509V3_set_ctx(&context, issuerCertificate, certificate.get(), nullptr, nullptr, 0);
    for (const auto &[nid, value] : extensions) {
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
        if (!extension || X509_add_ext(certificate.get(), extension, -1) != 1)
            fail(QStringLiteral("cannot add extension %1").arg(QString::fromLatin1(value)));
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        fail(QStringLiteral("cannot sign a certificate"));
    return certificate;
}

std::vector<std::pair<int, QByteArray>> caExtensions(bool root)
{
    std::vector<std::pair<int, QByteArray>> extensions = {
        {NID_basic_constraints, root ? "critical,CA:TRUE" : "critical,CA:TRUE,pathlen:0"},
        {NID_key_usage, "critical,keyCertSign,cRLSign"},
        {NID_subject_key_identifier, "hash"},
    };
    if (!root)
        extensions.push_back({NID_authority_key_identifier, "keyid:always"});
    return extensions;
}

std::vector<std::pair<int, QByteArray>> signerExtensions(const QByteArray &usage, bool selfSigned)
{
    std::vector<std::pair<int, QByteArray>> extensions = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature"},
        {NID_ext_key_usage, "critical," + usage},
        {NID_subject_key_identifier, "hash"},
    };
    if (!selfSigned)
        extensions.push_back({NID_authority_key_identifier, "keyid:always"});
    return extensions;
}

void writeFile(const fs::path &path, const QByteArray &bytes, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path.string());
    // An existing file keeps its mode through O_TRUNC; a key must never stay readable.
    ::fchmod(fd, mode);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        done += wrote;
    }
    if (::close(fd) != 0)
        throw std::runtime_error("cannot write " + path.string());
}

QByteArray keyToPem(EVP_PKEY *key)
{
    Ssl::Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail(QStringLiteral("cannot encode a key"));
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

QByteArray readAll(const fs::path &path)
{
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.string());
    return file.readAll();
}

Ssl::Cert loadCertificate(const fs::path &path)
{
    auto certificates = Ssl::certificatesFromPem(readAll(path));
    if (certificates.empty())
        throw std::runtime_error("no certificate in " + path.string());
    return std::move(certificates.front());
}

Ssl::Key loadKey(const fs::path &path)
{
    const QByteArray pem = readAll(path);
    Ssl::Bio bio = Ssl::memoryBio(pem);
    Ssl::Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        fail(QStringLiteral("cannot read the key %1").arg(QFile::decodeName(path.c_str())));
    return key;
}

} // namespace

void initPki(const QString &directory, const QString &team, const QString &existingRoot, const PkiOptions &options)
{
    const Period leafPeriod = periodOf(options.leaf);
    const Period notaryPeriod = periodOf(options.notary);
    // An issuer must be valid whenever what it issued is, or no chain could ever be built then.
    Period issuerPeriod = usualPeriod();
    issuerPeriod.from = std::min({issuerPeriod.from, leafPeriod.from, notaryPeriod.from});
    issuerPeriod.until = std::max({issuerPeriod.until, leafPeriod.until, notaryPeriod.until});

    const fs::path folder = toPath(directory);
    std::error_code ec;
    if (fs::exists(folder / "root.pem", ec))
        throw std::runtime_error(folder.string() + " already holds a PKI; remove it first");
    fs::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("cannot create " + folder.string() + ": " + ec.message());
    fs::permissions(folder, fs::perms::owner_all, ec);

    Ssl::Key rootKey;
    Ssl::Cert root;
    if (existingRoot.isEmpty()) {
        rootKey = newKey();
        root = makeCertificate(rootKey.get(),
                               {QStringLiteral("Quorbel Development Root CA"), QStringLiteral("Quorbel Development"), {}},
                               nullptr, nullptr, caExtensions(true), issuerPeriod);
    } else {
        rootKey = loadKey(toPath(existingRoot) / "root.key");
        root = loadCertificate(toPath(existingRoot) / "root.pem");
    }
    Ssl::Key caKey = newKey();
    Ssl::Cert ca = makeCertificate(caKey.get(),
                                   {QStringLiteral("Quorbel Development Signing CA"), QStringLiteral("Quorbel Development"), {}},
                                   root.get(), rootKey.get(), caExtensions(false), issuerPeriod);
    Ssl::Key leafKey = newKey();
    Ssl::Cert leaf = makeCertificate(
        leafKey.get(),
        {QStringLiteral("Developer ID Application: Quorbel Games (%1)").arg(team), QStringLiteral("Quorbel Games"), team},
        ca.get(), caKey.get(), signerExtensions("codeSigning", false), leafPeriod);
    Ssl::Key notaryKey = newKey();
    Ssl::Cert notary = makeCertificate(
        notaryKey.get(), {QStringLiteral("Quorbel Development Notary Service"), QStringLiteral("Quorbel Development"), {}},
        ca.get(), caKey.get(), signerExtensions(notaryKeyUsageOid, false), notaryPeriod);

    writeFile(folder / "root.key", keyToPem(rootKey.get()), 0600);
    writeFile(folder / "ca.key", keyToPem(caKey.get()), 0600);
    writeFile(folder / "leaf.key", keyToPem(leafKey.get()), 0600);
    writeFile(folder / "notary.key", keyToPem(notaryKey.get()), 0600);
    writeFile(folder / "ca.pem", Ssl::certificateToPem(ca.get()), 0644);
    writeFile(folder / "leaf.pem", Ssl::certificateToPem(leaf.get()), 0644);
    writeFile(folder / "notary.pem", Ssl::certificateToPem(notary.get()), 0644);
    // Last, so that a folder with a root is always complete.
    writeFile(folder / "root.pem", Ssl::certificateToPem(root.get()), 0644);
}

Identity loadIdentity(const QString &directory, const QString &name)
{
    const fs::path folder = toPath(directory);
    Identity identity;
    identity.certificate = loadCertificate(folder / (name.toStdString() + ".pem"));
    identity.key = loadKey(folder / (name.toStdString() + ".key"));
    identity.chain.push_back(loadCertificate(folder / "ca.pem"));
    identity.chain.push_back(loadCertificate(folder / "root.pem"));
    return identity;
}

Identity makeSelfSigned(const QString &team)
{
    Identity identity;
    identity.key = newKey();
    identity.certificate = makeCertificate(
        identity.key.get(), {QStringLiteral("Quorbel Self-Signed (%1)").arg(team), QStringLiteral("Quorbel Games"), team},
        nullptr, nullptr, signerExtensions("codeSigning", true));
    return identity;
}

} // namespace QuorbelSign
