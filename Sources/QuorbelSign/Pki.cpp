/*
 * Makes and reads the keys and certificates used for signing: a root, a signing CA under it, and
 * two end certificates, leaf and notary. initPki makes the whole chain in one folder. The same
 * work can be split: initRoot makes the issuing half, requestTeam makes keys and requests in
 * another folder, and signRequests turns those requests into certificates and puts ca.pem and
 * root.pem beside them. loadIdentity reads either result by the shared file names, while
 * revokeCertificates maintains a separate PEM list. Errors are thrown as std::runtime_error, and
 * root.pem marks a finished folder.
 */
#include "QuorbelSign/Pki.h"

#include "Platform/CodeSigning/CodeSigning.h"

#include <QFile>
#include <QSaveFile>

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

// For failed OpenSSL calls, whose last error it appends; file and argument errors are thrown
// directly instead. It does not return, so callers go on without an else.
[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(QStringLiteral("%1: %2").arg(what, Ssl::lastError()).toStdString());
}

// Goes through Qt's file name encoding, so that std::filesystem and QFile name the same file.
fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// Each call makes a fresh P-256 key, so root, CA, leaf and notary do not share one.
Ssl::Key newKey()
{
    Ssl::Key key(EVP_EC_gen("P-256"));
    if (!key)
        fail(QStringLiteral("cannot make a key"));
    return key;
}

// An empty field is left out of the name. The organizational unit is where the team identifier
// goes; teamOf reads it back from there.
struct Subject {
    QString commonName;
    QString organization;
    QString organizationalUnit;
};

// Appends the value as a name component of its own (-1 for the end, 0 for a new set). An empty
// value adds nothing rather than an empty entry.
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

// Both ends are in seconds since 1970, as ASN1_TIME_set takes them.
struct Period {
    std::time_t from;
    std::time_t until;
};

Period usualPeriod()
{
    const std::time_t now = std::time(nullptr);
    // Starting a day back lets a machine whose clock is some hours slow accept a new certificate
    // at once. The end is 10 * 366 = 3660 days ahead.
    return {now - 24L * 3600, now + 10L * 366 * 24 * 3600};
}

Period periodOf(const std::optional<Validity> &validity)
{
    if (!validity)
        return usualPeriod();
    // Equal ends are refused as well, since such a period would cover no time. Absent options do
    // not come here; they get the usual period.
    if (!validity->notBefore.isValid() || !validity->notAfter.isValid() || validity->notAfter <= validity->notBefore)
        throw std::runtime_error("a validity period must end after it starts");
    return {std::time_t(validity->notBefore.toSecsSinceEpoch()), std::time_t(validity->notAfter.toSecsSinceEpoch())};
}

using Name = std::unique_ptr<X509_NAME, Ssl::Deleter<X509_NAME_free>>;

Name makeName(const Subject &subject)
{
    Name name(X509_NAME_new());
    if (!name)
        fail(QStringLiteral("cannot name a certificate"));
    // The order of the entries is part of the encoded name, and names are compared in that order
    // when an issuer is looked up. Changing it would make new names differ from those already
    // issued.
    addEntry(name.get(), NID_commonName, subject.commonName);
    addEntry(name.get(), NID_organizationalUnitName, subject.organizationalUnit);
    addEntry(name.get(), NID_organizationName, subject.organization);
    return name;
}

// Signs a new certificate for `key` naming `subject`; without an issuer it signs itself.
Ssl::Cert makeCertificate(EVP_PKEY *key, const X509_NAME *subject, X509 *issuer, EVP_PKEY *issuerKey,
                          const std::vector<std::pair<int, QByteArray>> &extensions, const Period &period = usualPeriod())
{
    Ssl::Cert certificate(X509_new());
    // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1)
        fail(QStringLiteral("cannot make a certificate"));

    std::unique_ptr<BIGNUM, Ssl::Deleter<BN_free>> serial(BN_new());
    // 127 random bits keep the number positive and within 16 bytes, and make it practically unique
    // without a record of the serials already used.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
        || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
        fail(QStringLiteral("cannot make a serial number"));

    if (!ASN1_TIME_set(X509_getm_notBefore(certificate.get()), period.from)
        || !ASN1_TIME_set(X509_getm_notAfter(certificate.get()), period.until))
        fail(QStringLiteral("cannot date a certificate"));

    if (X509_set_subject_name(certificate.get(), subject) != 1)
        fail(QStringLiteral("cannot name a certificate"));
    // A self-signed certificate is its own issuer. Its subject must therefore be set before this
    // point, because the issuer name is read back from it just below.
    X509 *issuerCertificate = issuer ? issuer : certificate.get();
    if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate)) != 1
        || X509_set_pubkey(certificate.get(), key) != 1)
        fail(QStringLiteral("cannot fill a certificate"));

    X509V3_CTX context;
    // The extensions are computed from this context: "hash" digests the new certificate's public
    // key, and "keyid:always" takes the issuer's key identifier. The public key must already be
    // set.
    X509V3_set_ctx(&context, issuerCertificate, certificate.get(), nullptr, nullptr, 0);
    for (const auto &[nid, value] : extensions) {
        // The value is text in OpenSSL's configuration syntax, where a leading "critical," marks
        // the extension as critical.
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
        if (!extension || X509_add_ext(certificate.get(), extension, -1) != 1)
            fail(QStringLiteral("cannot add extension %1").arg(QString::fromLatin1(value)));
        // X509_add_ext stored a copy, so this one is still ours to free.
        X509_EXTENSION_free(extension);
    }
    // Must come last, as the signature covers every field and extension set above. X509_sign
    // returns the signature's length, so success is any positive value and not just 1.
    if (X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        fail(QStringLiteral("cannot sign a certificate"));
    return certificate;
}

Ssl::Cert makeCertificate(EVP_PKEY *key, const Subject &subject, X509 *issuer, EVP_PKEY *issuerKey,
                          const std::vector<std::pair<int, QByteArray>> &extensions, const Period &period = usualPeriod())
{
    // The temporary name lives until the call returns, which is long enough because the
    // certificate takes a copy of it.
    return makeCertificate(key, makeName(subject).get(), issuer, issuerKey, extensions, period);
}

std::vector<std::pair<int, QByteArray>> caExtensions(bool root)
{
    // pathlen:0 lets the signing CA issue end certificates but no further CA. The root carries no
    // such limit, since it has the signing CA below it.
    std::vector<std::pair<int, QByteArray>> extensions = {
        {NID_basic_constraints, root ? "critical,CA:TRUE" : "critical,CA:TRUE,pathlen:0"},
        {NID_key_usage, "critical,keyCertSign,cRLSign"},
        {NID_subject_key_identifier, "hash"},
    };
    // With "always", adding this extension fails when the issuer has no key identifier to point
    // at, so a root brought in from elsewhere must have one. A root made here is its own issuer
    // and goes without.
    if (!root)
        extensions.push_back({NID_authority_key_identifier, "keyid:always"});
    return extensions;
}

// `usage` is a name OpenSSL knows, such as codeSigning, or an OID in text form. It is the single
// extended usage granted, which keeps a leaf from passing as a notary and the other way round.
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
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the
    // bytes do not land in a file elsewhere.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path.string());
    // An existing file keeps its mode through O_TRUNC; a key must never stay readable.
    ::fchmod(fd, mode);
    qsizetype done = 0;
    // write may take fewer bytes than offered, so the loop goes on from what was accepted. An
    // interrupted call is repeated; any other failure, or a write of nothing, ends in an
    // exception.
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
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0)
        throw std::runtime_error("cannot write " + path.string());
}

// No cipher and no password are given, so the PEM is plain text; callers write it with mode 0600.
QByteArray keyToPem(EVP_PKEY *key)
{
    Ssl::Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail(QStringLiteral("cannot encode a key"));
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the buffer owned by the BIO, so the bytes are copied out before the BIO
    // is freed.
    return QByteArray(data, int(size));
}

QByteArray readAll(const fs::path &path)
{
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.string());
    return file.readAll();
}

// Takes the first certificate of the file and ignores others after it.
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
    // Both periods are checked before a folder or file is made, so a bad one leaves nothing
    // behind.
    const Period leafPeriod = periodOf(options.leaf);
    const Period notaryPeriod = periodOf(options.notary);
    // An issuer must be valid whenever what it issued is, or no chain could ever be built then.
    Period issuerPeriod = usualPeriod();
    // The period can only widen. A leaf dated from 30 days ago until yesterday moves the issuers'
    // start back 30 days and leaves their end at the usual date.
    issuerPeriod.from = std::min({issuerPeriod.from, leafPeriod.from, notaryPeriod.from});
    issuerPeriod.until = std::max({issuerPeriod.until, leafPeriod.until, notaryPeriod.until});

    const fs::path folder = toPath(directory);
    std::error_code ec;
    // root.pem is written last, so a folder where an earlier run broke off does not have it and
    // can be used again.
    if (fs::exists(folder / "root.pem", ec))
        throw std::runtime_error(folder.string() + " already holds a PKI; remove it first");
    fs::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("cannot create " + folder.string() + ": " + ec.message());
    // Set separately because create_directories leaves the mode of a folder that already exists
    // alone.
    fs::permissions(folder, fs::perms::owner_all, ec);

    Ssl::Key rootKey;
    Ssl::Cert root;
    if (existingRoot.isEmpty()) {
        rootKey = newKey();
        root = makeCertificate(rootKey.get(),
                               {QStringLiteral("Quorbel Development Root CA"), QStringLiteral("Quorbel Development"), {}},
                               nullptr, nullptr, caExtensions(true), issuerPeriod);
    } else {
        // `existingRoot` is a folder, and both files must be in it: the key signs the new CA, and
        // the certificate gives the issuer name and is copied beside the others.
        rootKey = loadKey(toPath(existingRoot) / "root.key");
        root = loadCertificate(toPath(existingRoot) / "root.pem");
    }
    Ssl::Key caKey = newKey();
    Ssl::Cert ca = makeCertificate(caKey.get(),
                                   {QStringLiteral("Quorbel Development Signing CA"), QStringLiteral("Quorbel Development"), {}},
                                   root.get(), rootKey.get(), caExtensions(false), issuerPeriod);
    // The team goes into the common name for people to read and into the organizational unit for
    // code to compare.
    Ssl::Key leafKey = newKey();
    Ssl::Cert leaf = makeCertificate(
        leafKey.get(),
        {QStringLiteral("Developer ID Application: Quorbel Games (%1)").arg(team), QStringLiteral("Quorbel Games"), team},
        ca.get(), caKey.get(), signerExtensions("codeSigning", false), leafPeriod);
    // The notary has no organizational unit, hence no team; its extended usage is what tells it
    // from a leaf.
    Ssl::Key notaryKey = newKey();
    Ssl::Cert notary = makeCertificate(
        notaryKey.get(), {QStringLiteral("Quorbel Development Notary Service"), QStringLiteral("Quorbel Development"), {}},
        ca.get(), caKey.get(), signerExtensions(notaryKeyUsageOid, false), notaryPeriod);

    // Another folder's root signs here and stays where it is: its key is never copied.
    if (existingRoot.isEmpty())
        writeFile(folder / "root.key", keyToPem(rootKey.get()), 0600);
    // All keys and certificates were made in memory first, so a failure while making them leaves
    // no new file here.
    writeFile(folder / "ca.key", keyToPem(caKey.get()), 0600);
    writeFile(folder / "leaf.key", keyToPem(leafKey.get()), 0600);
    writeFile(folder / "notary.key", keyToPem(notaryKey.get()), 0600);
    writeFile(folder / "ca.pem", Ssl::certificateToPem(ca.get()), 0644);
    writeFile(folder / "leaf.pem", Ssl::certificateToPem(leaf.get()), 0644);
    writeFile(folder / "notary.pem", Ssl::certificateToPem(notary.get()), 0644);
    // Last, so that a folder with a root is always complete.
    writeFile(folder / "root.pem", Ssl::certificateToPem(root.get()), 0644);
}

namespace {

using Request = std::unique_ptr<X509_REQ, Ssl::Deleter<X509_REQ_free>>;

QByteArray requestToPem(X509_REQ *request)
{
    Ssl::Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509_REQ(bio.get(), request) != 1)
        fail(QStringLiteral("cannot encode a request"));
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

// A request for a certificate naming `subject`, signed with its own key: whoever issues the
// certificate sees that the asker holds the key.
Request makeRequest(EVP_PKEY *key, const Subject &subject)
{
    Request request(X509_REQ_new());
    // Version 0 is v1, the one version PKCS#10 defines.
    if (!request || X509_REQ_set_version(request.get(), 0) != 1
        || X509_REQ_set_subject_name(request.get(), makeName(subject).get()) != 1 || X509_REQ_set_pubkey(request.get(), key) != 1
        || X509_REQ_sign(request.get(), key, EVP_sha256()) <= 0)
        fail(QStringLiteral("cannot make a request"));
    return request;
}

// A request read back, its signature checked against the key it carries.
Request loadRequest(const fs::path &path)
{
    const QByteArray pem = readAll(path);
    Ssl::Bio bio = Ssl::memoryBio(pem);
    Request request(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
    if (!request)
        fail(QStringLiteral("cannot read the request %1").arg(QFile::decodeName(path.c_str())));
    // Borrowed from the request, so it must not be freed here.
    EVP_PKEY *key = X509_REQ_get0_pubkey(request.get());
    if (!key || X509_REQ_verify(request.get(), key) != 1)
        fail(QStringLiteral("the request %1 is not signed by its own key").arg(QFile::decodeName(path.c_str())));
    return request;
}

// The one organizational unit of a name, when it is a team identifier.
std::optional<QString> teamOf(X509_NAME *name)
{
    // The second search starts after the first hit. A name with two units gives nothing, because
    // either could be taken for the team.
    const int first = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, -1);
    if (first < 0 || X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, first) >= 0)
        return std::nullopt;
    unsigned char *utf8 = nullptr;
    // The entry may be stored in one of several string types; this converts it to UTF-8 in a
    // buffer OpenSSL allocates, freed below. A negative length means the conversion failed.
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, first)));
    if (length < 0)
        return std::nullopt;
    const QString unit = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    // The text is returned whatever its form; signRequests checks the length and the characters.
    return unit;
}

// A folder that already exists is accepted and also narrowed to its owner.
void makeFolder(const fs::path &folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("cannot create " + folder.string() + ": " + ec.message());
    fs::permissions(folder, fs::perms::owner_all, ec);
}

} // namespace

// Makes just the issuing side, a root and its signing CA, with no leaf or notary. For the name
// "Example" they are called "Example Root CA" and "Example Signing CA". signRequests later needs
// ca.key, ca.pem and root.pem from this folder.
void initRoot(const QString &directory, const QString &name)
{
    const fs::path folder = toPath(directory);
    std::error_code ec;
    if (fs::exists(folder / "root.pem", ec))
        throw std::runtime_error(folder.string() + " already holds a root; remove it first");
    makeFolder(folder);
    Ssl::Key rootKey = newKey();
    Ssl::Cert root = makeCertificate(rootKey.get(), {name + QStringLiteral(" Root CA"), name, {}}, nullptr, nullptr,
                                     caExtensions(true));
    Ssl::Key caKey = newKey();
    Ssl::Cert ca = makeCertificate(caKey.get(), {name + QStringLiteral(" Signing CA"), name, {}}, root.get(), rootKey.get(),
                                   caExtensions(false));
    // The same order as in initPki: root.pem comes last because the check at the top takes it as
    // the sign of a finished root.
    writeFile(folder / "root.key", keyToPem(rootKey.get()), 0600);
    writeFile(folder / "ca.key", keyToPem(caKey.get()), 0600);
    writeFile(folder / "ca.pem", Ssl::certificateToPem(ca.get()), 0644);
    writeFile(folder / "root.pem", Ssl::certificateToPem(root.get()), 0644);
}

// The asker's side: the private keys are made and stay in this folder, while the requests carry
// the public halves and the names. signRequests answers them with leaf.pem and notary.pem.
void requestTeam(const QString &directory, const QString &team, const QString &name)
{
    const fs::path folder = toPath(directory);
    std::error_code ec;
    // Writing over a key would make every certificate issued for it useless, so a folder with one
    // of these is refused before anything is changed.
    for (const char *existing : {"leaf.key", "notary.key", "root.key"}) {
        if (fs::exists(folder / existing, ec))
            throw std::runtime_error(folder.string() + " already holds " + existing + "; make the request in a new folder");
    }
    makeFolder(folder);
    Ssl::Key leafKey = newKey();
    Request leaf = makeRequest(leafKey.get(), {QStringLiteral("Developer ID Application: %1 (%2)").arg(name, team), name, team});
    Ssl::Key notaryKey = newKey();
    Request notary = makeRequest(notaryKey.get(), {name + QStringLiteral(" Notary Service"), name, {}});
    // Keys go first, so a request found on disk has its key beside it.
    writeFile(folder / "leaf.key", keyToPem(leafKey.get()), 0600);
    writeFile(folder / "notary.key", keyToPem(notaryKey.get()), 0600);
    writeFile(folder / "notary.csr", requestToPem(notary.get()), 0644);
    writeFile(folder / "leaf.csr", requestToPem(leaf.get()), 0644);
}

QStringList signRequests(const QString &directory, const QString &rootDirectory)
{
    const fs::path folder = toPath(directory);
    const fs::path rootFolder = toPath(rootDirectory);
    const Ssl::Cert root = loadCertificate(rootFolder / "root.pem");
    const Ssl::Cert ca = loadCertificate(rootFolder / "ca.pem");
    const Ssl::Key caKey = loadKey(rootFolder / "ca.key");
    // With a key that does not match, the certificates would be signed but would not verify
    // against the ca.pem handed out with them.
    if (X509_check_private_key(ca.get(), caKey.get()) != 1) {
        // Empties OpenSSL's error queue, so that a later failure does not report this mismatch as
        // its own cause.
        ERR_clear_error();
        throw std::runtime_error(rootFolder.string() + ": ca.key does not belong to ca.pem");
    }
    // A certificate issued now lasts as long as the usual period, and never past its issuer.
    Period period = usualPeriod();
    // With four years left on the CA, the new certificates get four years instead of ten.
    if (const auto until = Ssl::toTime(X509_get0_notAfter(ca.get())))
        period.until = std::min(period.until, *until);

    QStringList issued;
    std::error_code ec;
    // Either request may be missing and is then skipped; it is an error only when both are.
    for (const char *name : {"leaf", "notary"}) {
        const fs::path requestPath = folder / (std::string(name) + ".csr");
        if (!fs::exists(requestPath, ec))
            continue;
        const Request request = loadRequest(requestPath);
        // Points into the request, which must stay alive until the certificate has copied the
        // name.
        X509_NAME *subject = X509_REQ_get_subject_name(request.get());
        const bool isLeaf = std::string(name) == "leaf";
        // The team is what the launcher compares; the rest of the name is the asker's.
        if (isLeaf) {
            const std::optional<QString> team = teamOf(subject);
            // "ABCDE12345" passes; "abcde12345", a nine-character unit and a name with two units
            // stop the signing. A notary request is not checked for a team.
            if (!team || team->size() != 10 || !std::all_of(team->begin(), team->end(), [](QChar c) {
                    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
                }))
                throw std::runtime_error(requestPath.string()
                                         + " names no team identifier (one organizational unit of 10 "
                                           "upper-case letters and digits)");
        }
        // The extensions are the issuer's choice alone: none is taken from the request.
        const Ssl::Cert certificate = makeCertificate(
            X509_REQ_get0_pubkey(request.get()), subject, ca.get(), caKey.get(),
            signerExtensions(isLeaf ? QByteArray("codeSigning") : QByteArray(notaryKeyUsageOid), false), period);
        // Takes the request's base name, so the certificate lands beside its key, where
        // loadIdentity looks for the pair.
        writeFile(folder / (std::string(name) + ".pem"), Ssl::certificateToPem(certificate.get()), 0644);
        issued.append(QStringLiteral("%1.pem: %2").arg(QLatin1String(name), Ssl::subjectName(certificate.get())));
    }
    if (issued.isEmpty())
        throw std::runtime_error(folder.string()
                                 + " holds no request (leaf.csr, notary.csr): make them with quorbel-sign pki request");
    // Completes the chain loadIdentity reads. It also puts a root.pem into the folder, so initPki
    // and initRoot will refuse it from now on.
    writeFile(folder / "ca.pem", Ssl::certificateToPem(ca.get()), 0644);
    writeFile(folder / "root.pem", Ssl::certificateToPem(root.get()), 0644);
    return issued;
}

QStringList revokeCertificates(const QString &listPath, const QStringList &certificatePaths)
{
    QByteArray list;
    {
        QFile file(listPath);
        // A missing or blank file counts as an empty list. One with other content but no
        // certificate is refused, so a mistyped path does not get an unrelated file rewritten.
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot read " + listPath.toStdString());
            list = file.readAll();
            if (!list.trimmed().isEmpty() && Ssl::certificatesFromPem(list).empty())
                throw std::runtime_error(listPath.toStdString() + " is not a list of PEM certificates");
        }
    }
    const std::vector<Ssl::Cert> listed = Ssl::certificatesFromPem(list);
    QStringList said;
    for (const QString &path : certificatePaths) {
        const Ssl::Cert certificate = loadCertificate(toPath(path));
        // A certificate that passes as its own issuer is taken for a root; the check compares
        // names and key details and verifies no signature. Throwing here leaves the list file as
        // it was, even when earlier paths were accepted, because writing comes after the loop.
        if (X509_check_issued(certificate.get(), certificate.get()) == X509_V_OK)
            throw std::runtime_error(path.toStdString()
                                     + " is a root: a root is not revoked but taken out of QB_TRUST_ANCHORS, with a new build");
        // Whole certificates are compared, not names, so a newer certificate with the same subject
        // needs an entry of its own.
        const bool already = std::any_of(listed.begin(), listed.end(),
                                         [&](const Ssl::Cert &c) { return X509_cmp(c.get(), certificate.get()) == 0; });
        said.append(QStringLiteral("%1 \"%2\"")
                        .arg(already ? QStringLiteral("already revoked:") : QStringLiteral("revoked:"),
                             Ssl::subjectName(certificate.get())));
        if (already)
            continue;
        // A PEM block must begin on a line of its own; without this, a list lacking its final
        // newline would run the END and BEGIN lines together.
        if (!list.isEmpty() && !list.endsWith('\n'))
            list += '\n';
        list += Ssl::certificateToPem(certificate.get());
    }
    // QSaveFile writes to a temporary file and replaces the list on commit, so a failed write
    // leaves the old list whole.
    QSaveFile out(listPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(list) != list.size() || !out.commit())
        throw std::runtime_error("cannot write " + listPath.toStdString());
    // Sets mode 0644, whatever mode the list had before.
    QFile::setPermissions(listPath,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return said;
}

// `name` picks the files, such as "leaf" for leaf.pem and leaf.key. The folder may come from
// initPki or from requestTeam followed by signRequests.
Identity loadIdentity(const QString &directory, const QString &name)
{
    const fs::path folder = toPath(directory);
    Identity identity;
    const fs::path certificatePath = folder / (name.toStdString() + ".pem");
    // Singles out the folder whose request still waits for an answer. When there is no request
    // either, loadCertificate below reports the missing file.
    if (!fs::exists(certificatePath) && fs::exists(folder / (name.toStdString() + ".csr")))
        throw std::runtime_error(certificatePath.string()
                                 + " is missing: the request beside it is not signed yet (quorbel-sign pki sign-request)");
    identity.certificate = loadCertificate(certificatePath);
    identity.key = loadKey(folder / (name.toStdString() + ".key"));
    // Catches a certificate issued for an earlier key, which would otherwise show up only when
    // signatures fail to verify.
    if (X509_check_private_key(identity.certificate.get(), identity.key.get()) != 1) {
        ERR_clear_error();
        throw std::runtime_error(folder.string() + ": " + name.toStdString() + ".key does not belong to " + name.toStdString()
                                 + ".pem");
    }
    // Issuers in order going up, the signing CA and then the root; the identity's own certificate
    // is not repeated in the chain.
    identity.chain.push_back(loadCertificate(folder / "ca.pem"));
    identity.chain.push_back(loadCertificate(folder / "root.pem"));
    return identity;
}

// Nothing is written to disk: the key exists only in the returned identity, and each call gives a
// different one. The chain stays empty because no issuer stands above the certificate.
Identity makeSelfSigned(const QString &team)
{
    Identity identity;
    identity.key = newKey();
    // Without an issuer and issuer key, makeCertificate names the certificate as its own issuer
    // and signs with its own key. Passing true leaves out the authority key identifier to match.
    identity.certificate = makeCertificate(
        identity.key.get(), {QStringLiteral("Quorbel Self-Signed (%1)").arg(team), QStringLiteral("Quorbel Games"), team},
        nullptr, nullptr, signerExtensions("codeSigning", true));
    return identity;
}

} // namespace QuorbelSign
