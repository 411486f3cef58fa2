#include "Platform/CodeSigning/CodeSigning.h"

#include "Platform/CodeSigning/OpenSsl.h"
#include "Platform/CodeSigning/Requirement.h"
#include "Platform/CodeSigning/Seal.h"
#include "Platform/CodeSigning/SignedData.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace CodeSigning {

struct StaticCode::Data {
    fs::path root;                            // canonical
    std::optional<QByteArray> mainExecutable; // relative path, when Info.plist names one
};

StaticCode::StaticCode(std::unique_ptr<Data> data) : m_data(std::move(data)) {}
StaticCode::~StaticCode() = default;

namespace {

constexpr qint64 kMaxSignatureSize = 1 << 20;
constexpr int kMaxNestingDepth = 8;

const QStringList kNestedCodeSuffixes = {QStringLiteral(".app"),    QStringLiteral(".framework"), QStringLiteral(".bundle"),
                                         QStringLiteral(".plugin"), QStringLiteral(".appex"),     QStringLiteral(".xpc")};

QString display(const QByteArray &relativePath)
{
    return QString::fromUtf8(relativePath);
}

fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

enum class ReadOutcome { ok, missing, failed };

// Reads a regular file without following a final symlink, refusing files above `limit`.
ReadOutcome readSmallFile(const fs::path &path, qint64 limit, QByteArray *out)
{
    bool missing = false;
    std::optional<QByteArray> bytes = FileSystem::readRegularFile(AT_FDCWD, path.c_str(), limit, FileSystem::Links::refuse,
                                                                  &missing);
    if (!bytes)
        return missing ? ReadOutcome::missing : ReadOutcome::failed;
    *out = std::move(*bytes);
    return ReadOutcome::ok;
}

bool isRealDirectory(const fs::path &path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

bool isNestedCodeName(const QByteArray &relativePath)
{
    const QString name = display(relativePath.mid(relativePath.lastIndexOf('/') + 1));
    return std::any_of(kNestedCodeSuffixes.begin(), kNestedCodeSuffixes.end(),
                       [&](const QString &suffix) { return name.size() > suffix.size() && name.endsWith(suffix); });
}

// Whether a symlink at `relativePath` with `target` resolves to a place outside `root`.
bool leavesBundle(const fs::path &root, const QByteArray &relativePath, const QByteArray &target)
{
    const fs::path link(std::string(target.constData(), size_t(target.size())));
    if (link.is_absolute())
        return true;
    const fs::path location = (root / fs::path(relativePath.toStdString())).parent_path();
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(location / link, ec);
    if (ec)
        return true;
    const fs::path inside = resolved.lexically_relative(root);
    return inside.empty() || *inside.begin() == "..";
}

// How far a notary's clock may run ahead of ours.
constexpr std::time_t kTicketClockSlack = 5 * 60;

// What a stapled ticket proves. A genuine ticket was made by a notary whose chain leads to a
// trusted anchor today, over this very seal; its signed time is when the notary saw the seal.
struct TicketVerdict {
    bool genuine = false;
    std::optional<std::time_t> attestedAt;
    QString problem; // why the ticket is not genuine, or why it gives no time
};

// The roots and the revoked certificates under them, read once per check.
struct TrustedCertificates {
    std::vector<Ssl::Cert> anchors;
    std::vector<Ssl::Cert> revoked;
};

TicketVerdict readTicket(const fs::path &folder, const QByteArray &manifest, const TrustedCertificates &trust)
{
    QByteArray ticket;
    switch (readSmallFile(folder / ticketFileName, kMaxSignatureSize, &ticket)) {
    case ReadOutcome::missing: return {false, std::nullopt, QStringLiteral("no ticket is stapled")};
    case ReadOutcome::failed: return {false, std::nullopt, QStringLiteral("the ticket cannot be read")};
    case ReadOutcome::ok: break;
    }
    QString problem;
    const auto notary = verifyDetached(ticket, Ssl::sha256(manifest), &problem);
    if (!notary)
        return {false, std::nullopt, QStringLiteral("the ticket %1").arg(problem)};
    // The notary's own certificates are judged today: a notary that has expired or left the
    // trusted root vouches for nothing any more.
    if (!Ssl::chainsToAnchor(notary->signer.get(), notary->certificates.get(), trust.anchors, &problem, std::nullopt,
                             trust.revoked))
        return {false, std::nullopt, QStringLiteral("the ticket's signer does not lead to a trusted anchor: %1").arg(problem)};
    if (!Ssl::hasExtendedKeyUsage(notary->signer.get(), notaryKeyUsageOid))
        return {false, std::nullopt, QStringLiteral("the ticket is not signed by a notary")};
    if (!notary->signedTime.time)
        return {true, std::nullopt, QStringLiteral("the ticket %1").arg(notary->signedTime.problem)};
    // A notary cannot have seen the seal later than now; beyond a clock's
    // usual error such a ticket is made up, and its time would let a
    // certificate not yet valid pass today.
    if (*notary->signedTime.time > std::time(nullptr) + kTicketClockSlack)
        return {false, std::nullopt,
                QStringLiteral("the ticket is dated %1, later than now").arg(Ssl::describeTime(*notary->signedTime.time))};
    return {true, notary->signedTime.time, {}};
}

// The bundles inside a bundle, outermost only: each of them checks what lies inside it.
std::vector<QByteArray> outermostNestedCode(const std::vector<DiskEntry> &entries)
{
    std::vector<QByteArray> nested;
    for (const DiskEntry &entry : entries) {
        if (entry.kind == DiskEntry::Kind::directory && isNestedCodeName(entry.path)
            && (nested.empty() || !entry.path.startsWith(nested.back() + '/')))
            nested.push_back(entry.path);
    }
    return nested;
}

// Checks one bundle. The steps run in the order that spends the least on a bundle that fails;
// each leaves what it found in the members for the steps after it, or records the failure and
// stops the check.
class Checker
{
public:
    Checker(unsigned flags, const TrustedCertificates &trust, const StaticCode &code, int depth,
            const KnownDigests *known = nullptr)
        : m_flags(flags), m_trust(trust), m_code(code.data()), m_folder(m_code.root / signatureFolder), m_depth(depth),
          m_known(known)
    {}

    CheckResult check(const Requirement *requirement);

private:
    bool readSignatureFiles();
    bool verifySignature();
    bool evaluateRequirement(const Requirement &requirement);
    bool isAnchored(QString *reason);
    bool isNotarized(QString *reason);
    const TicketVerdict &stapledTicket();
    bool scanDisk();
    bool sealCoversIdentity();
    bool compareSealWithDisk();
    bool screenDisk();
    bool screenSignatureFolder();
    bool hashSealedFiles();
    bool checkNestedBundles();

    const SealEntry *findInSeal(const QByteArray &path) const;
    bool sealsSomethingIn(const QByteArray &folder) const;
    const DiskEntry *findOnDisk(const QByteArray &path) const;
    bool fail(Status status, const QString &detail);
    // A failure of one path: the end of the check, or one more damaged path
    // when the caller asked for all of them.
    bool damage(Status status, const QString &detail, const QByteArray &path);

    const unsigned m_flags;
    const TrustedCertificates &m_trust;
    const StaticCode::Data &m_code;
    const fs::path m_folder; // the signature folder
    const int m_depth;
    const KnownDigests *m_known; // SHA-256 of files whose bytes the caller wrote itself

    QByteArray m_manifest; // readSignatureFiles
    QByteArray m_signature;
    std::optional<Seal> m_seal; // verifySignature
    std::optional<VerifiedSignature> m_signer;
    std::optional<TicketVerdict> m_ticket;        // stapledTicket, read when first asked for
    std::optional<BundleScan> m_scan;             // scanDisk
    std::vector<const SealEntry *> m_sealedFiles; // compareSealWithDisk: the files to hash
    CheckResult m_failure;
    std::vector<QByteArray> m_damaged; // collectDamage
};

CheckResult Checker::check(const Requirement *requirement)
{
    // The requirement before the disk: it is cheap, and a bundle of the wrong maker needs no hashing.
    const bool ok = readSignatureFiles() && verifySignature() && (!requirement || evaluateRequirement(*requirement)) && scanDisk()
                    && sealCoversIdentity() && compareSealWithDisk() && screenDisk() && screenSignatureFolder()
                    && hashSealedFiles() && checkNestedBundles();
    if (ok && m_damaged.empty())
        return CheckResult{};
    m_failure.damaged = std::move(m_damaged);
    return m_failure;
}

bool Checker::fail(Status status, const QString &detail)
{
    // A failure of the whole makes the damaged paths moot.
    m_damaged.clear();
    m_failure = CheckResult{status, detail, {}};
    return false;
}

bool Checker::damage(Status status, const QString &detail, const QByteArray &path)
{
    if (!(m_flags & collectDamage))
        return fail(status, detail);
    if (m_damaged.empty())
        m_failure = CheckResult{status, detail, {}};
    m_damaged.push_back(path);
    return true;
}

bool Checker::readSignatureFiles()
{
    if (!isRealDirectory(m_code.root / "Contents"))
        return fail(notSigned, QStringLiteral("the code is not signed: it has no Contents folder"));
    if (!isRealDirectory(m_folder))
        return fail(notSigned, QStringLiteral("the code is not signed at all"));
    switch (readSmallFile(m_folder / manifestFileName, maxSealSize, &m_manifest)) {
    case ReadOutcome::missing: return fail(notSigned, QStringLiteral("the code is not signed: its seal is missing"));
    case ReadOutcome::failed: return fail(signatureInvalid, QStringLiteral("the seal cannot be read"));
    case ReadOutcome::ok: break;
    }
    switch (readSmallFile(m_folder / signatureFileName, kMaxSignatureSize, &m_signature)) {
    case ReadOutcome::missing: return fail(notSigned, QStringLiteral("the code is not signed: its signature is missing"));
    case ReadOutcome::failed: return fail(signatureInvalid, QStringLiteral("the signature cannot be read"));
    case ReadOutcome::ok: break;
    }
    return true;
}

bool Checker::verifySignature()
{
    QString why;
    m_seal = Seal::parse(m_manifest, &why);
    if (!m_seal)
        return fail(signatureInvalid, QStringLiteral("the seal is invalid: %1").arg(why));
    m_signer = verifyDetached(m_signature, m_manifest, &why);
    if (!m_signer)
        return fail(signatureInvalid, QStringLiteral("the signature %1").arg(why));
    return true;
}

bool Checker::evaluateRequirement(const Requirement &requirement)
{
    RequirementFacts facts;
    facts.identifier = m_seal->identifier;
    facts.leafOrganizationalUnit = [this] { return singleOrganizationalUnit(m_signer->signer.get()); };
    facts.anchored = [this](QString *reason) { return isAnchored(reason); };
    facts.notarized = [this](QString *reason) { return isNotarized(reason); };
    QString why;
    if (!requirement.isSatisfiedBy(facts, &why))
        return fail(requirementFailed, QStringLiteral("the code does not satisfy its requirement: %1").arg(why));
    return true;
}

// The team's chain is judged at the time a genuine ticket attests, as a timestamp would have it:
// a build notarized while the team's certificate was valid stays valid after that certificate
// expires. Without such a ticket nothing vouches for when the seal was signed, so the chain must
// be valid now.
bool Checker::isAnchored(QString *reason)
{
    const TicketVerdict &ticket = stapledTicket();
    const std::optional<std::time_t> at = ticket.genuine ? ticket.attestedAt : std::nullopt;
    X509 *leaf = m_signer->signer.get();
    QString problem;
    if (!Ssl::chainsToAnchor(leaf, m_signer->certificates.get(), m_trust.anchors, &problem, at, m_trust.revoked)) {
        *reason = at ? QStringLiteral("at %1, when the notary saw the seal: %2").arg(Ssl::describeTime(*at), problem) : problem;
        return false;
    }
    if (X509_check_purpose(leaf, -1, 0) < 0 || !(X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE)
        || !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN)) {
        *reason = QStringLiteral("the certificate is not meant for code signing");
        return false;
    }
    return true;
}

bool Checker::isNotarized(QString *reason)
{
    const TicketVerdict &verdict = stapledTicket();
    if (!verdict.genuine || !verdict.attestedAt) {
        *reason = verdict.problem;
        return false;
    }
    // A notary attests only for a seal signed with a certificate that was valid then.
    X509 *leaf = m_signer->signer.get();
    if (!Ssl::isValidAt(leaf, *verdict.attestedAt)) {
        const auto from = Ssl::toTime(X509_get0_notBefore(leaf));
        const auto until = Ssl::toTime(X509_get0_notAfter(leaf));
        *reason = QStringLiteral("the ticket was made at %1, outside the signing certificate's validity from %2 until %3")
                      .arg(Ssl::describeTime(*verdict.attestedAt), from ? Ssl::describeTime(*from) : QStringLiteral("?"),
                           until ? Ssl::describeTime(*until) : QStringLiteral("?"));
        return false;
    }
    return true;
}

const TicketVerdict &Checker::stapledTicket()
{
    if (!m_ticket)
        m_ticket = readTicket(m_folder, m_manifest, m_trust);
    return *m_ticket;
}

bool Checker::scanDisk()
{
    QString why;
    m_scan = scanBundle(m_code.root, &why);
    return m_scan || fail(ioError, why);
}

// The seal must cover what tells the bundle's identity and what runs.
bool Checker::sealCoversIdentity()
{
    const SealEntry *info = findInSeal("Contents/Info.plist");
    if (!info || info->kind != SealEntry::Kind::file)
        return fail(resourceUnsealed, QStringLiteral("the seal does not cover Contents/Info.plist"));
    if (m_code.mainExecutable) {
        const SealEntry *main = findInSeal(*m_code.mainExecutable);
        if (!main || main->kind != SealEntry::Kind::file || !main->executable)
            return fail(
                resourceUnsealed,
                QStringLiteral("the main executable %1 is not sealed as an executable").arg(display(*m_code.mainExecutable)));
    }
    return true;
}

// Every sealed entry is on disk as the seal has it, the contents of files aside.
bool Checker::compareSealWithDisk()
{
    for (const SealEntry &sealed : m_seal->entries) {
        const DiskEntry *found = findOnDisk(sealed.path);
        const auto damaged = [&](const char *what) {
            return damage(resourceModified, QString::fromLatin1(what).arg(display(sealed.path)), sealed.path);
        };
        if (!found) {
            if (!damaged("a sealed file is missing: %1"))
                return false;
            continue;
        }
        if (sealed.kind == SealEntry::Kind::symlink) {
            if ((found->kind != DiskEntry::Kind::symlink || found->target != sealed.target)
                && !damaged("a sealed symlink was changed: %1"))
                return false;
            continue;
        }
        if (found->kind != DiskEntry::Kind::file) {
            if (!damaged("a sealed file was replaced: %1"))
                return false;
            continue;
        }
        if (found->executable != sealed.executable) {
            if (!damaged("the mode of a sealed file was changed: %1"))
                return false;
            continue;
        }
        // The maker sealed a file only its owner can change, that runs with no one else's rights.
        if (found->permissions & unsealablePermissions) {
            if (!damage(unsafeEntry,
                        QStringLiteral("a sealed file has the mode %1: %2")
                            .arg(QString::number(found->permissions, 8), display(sealed.path)),
                        sealed.path))
                return false;
            continue;
        }
        m_sealedFiles.push_back(&sealed);
    }
    return true;
}

// What lies on disk beside the seal, as the flags ask.
bool Checker::screenDisk()
{
    const bool strict = m_flags & strictValidate;
    for (const DiskEntry &entry : m_scan->entries) {
        const bool sealed = findInSeal(entry.path) != nullptr;
        switch (entry.kind) {
        case DiskEntry::Kind::special:
            if (strict
                && !damage(unsafeEntry, QStringLiteral("a special file lies in the bundle: %1").arg(display(entry.path)),
                           entry.path))
                return false;
            break;
        case DiskEntry::Kind::directory:
            // The seal names no folders: one is the maker's only when something sealed lies in it.
            // One where a sealed file belongs is that file's damage, reported with it.
            if (strict && !sealed && !sealsSomethingIn(entry.path)
                && !damage(resourceUnsealed, QStringLiteral("a folder is not sealed: %1").arg(display(entry.path)), entry.path))
                return false;
            break;
        case DiskEntry::Kind::symlink:
            if (strict && !sealed) {
                if (!damage(resourceUnsealed, QStringLiteral("a file is not sealed: %1").arg(display(entry.path)), entry.path))
                    return false;
            } else if (strict && leavesBundle(m_code.root, entry.path, entry.target)
                       && !damage(unsafeEntry, QStringLiteral("a symlink leads out of the bundle: %1").arg(display(entry.path)),
                                  entry.path)) {
                return false;
            }
            break;
        case DiskEntry::Kind::file:
            if (strict && !sealed) {
                if (!damage(resourceUnsealed, QStringLiteral("a file is not sealed: %1").arg(display(entry.path)), entry.path))
                    return false;
            } else if ((m_flags & checkAllArchitectures) && entry.executable && !sealed
                       && !damage(resourceUnsealed, QStringLiteral("an executable is not sealed: %1").arg(display(entry.path)),
                                  entry.path)) {
                return false;
            }
            break;
        }
    }
    return true;
}

bool Checker::screenSignatureFolder()
{
    if (!(m_flags & strictValidate))
        return true;
    for (const QByteArray &name : m_scan->signatureFolder) {
        if (name != manifestFileName && name != signatureFileName && name != ticketFileName
            && !damage(resourceUnsealed, QStringLiteral("an unknown file lies in the signature folder: %1").arg(display(name)),
                       QByteArray(signatureFolder) + '/' + name))
            return false;
    }
    return true;
}

bool Checker::hashSealedFiles()
{
    // Only the files whose digest the caller does not know are read.
    std::vector<QByteArray> paths;
    std::vector<size_t> unknown;
    std::vector<std::optional<QByteArray>> digests(m_sealedFiles.size());
    for (size_t i = 0; i < m_sealedFiles.size(); ++i) {
        const QByteArray &path = m_sealedFiles[i]->path;
        const auto known = m_known ? m_known->constFind(path) : KnownDigests::const_iterator();
        if (m_known && known != m_known->cend()) {
            digests[i] = *known;
        } else {
            unknown.push_back(i);
            paths.push_back(path);
        }
    }
    const auto read = hashFiles(m_code.root, paths);
    for (size_t j = 0; j < unknown.size(); ++j)
        digests[unknown[j]] = read[j];
    for (size_t i = 0; i < m_sealedFiles.size(); ++i) {
        const SealEntry &sealed = *m_sealedFiles[i];
        if (!digests[i]) {
            if (!damage(ioError, QStringLiteral("a sealed file cannot be read: %1").arg(display(sealed.path)), sealed.path))
                return false;
        } else if (*digests[i] != sealed.sha256
                   && !damage(resourceModified, QStringLiteral("a sealed file was modified: %1").arg(display(sealed.path)),
                              sealed.path)) {
            return false;
        }
    }
    return true;
}

bool Checker::checkNestedBundles()
{
    if (!(m_flags & checkNestedCode))
        return true;
    for (const QByteArray &path : outermostNestedCode(m_scan->entries)) {
        if (m_depth >= kMaxNestingDepth)
            return fail(nestedCodeInvalid, QStringLiteral("code is nested too deeply: %1").arg(display(path)));
        const auto inner = openStaticCode(QFile::decodeName((m_code.root / path.toStdString()).c_str()));
        if (!inner)
            return fail(nestedCodeInvalid, QStringLiteral("nested code cannot be read: %1").arg(display(path)));
        const CheckResult result = Checker(m_flags, m_trust, *inner, m_depth + 1).check(nullptr);
        if (!result.passed())
            return fail(nestedCodeInvalid,
                        QStringLiteral("nested code %1 is invalid: %2").arg(display(path), result.detail.value_or(QString())));
    }
    return true;
}

const SealEntry *Checker::findInSeal(const QByteArray &path) const
{
    const auto &entries = m_seal->entries;
    const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                     [](const SealEntry &entry, const QByteArray &key) { return entry.path < key; });
    return it != entries.end() && it->path == path ? &*it : nullptr;
}

bool Checker::sealsSomethingIn(const QByteArray &folder) const
{
    const QByteArray prefix = folder + '/';
    const auto &entries = m_seal->entries;
    const auto it = std::lower_bound(entries.begin(), entries.end(), prefix,
                                     [](const SealEntry &entry, const QByteArray &key) { return entry.path < key; });
    return it != entries.end() && it->path.startsWith(prefix);
}

const DiskEntry *Checker::findOnDisk(const QByteArray &path) const
{
    const auto &entries = m_scan->entries;
    const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                     [](const DiskEntry &entry, const QByteArray &key) { return entry.path < key; });
    return it != entries.end() && it->path == path ? &*it : nullptr;
}

} // namespace

std::unique_ptr<StaticCode> openStaticCode(const QString &bundlePath)
{
    if (bundlePath.isEmpty())
        return nullptr;
    std::error_code ec;
    const fs::path root = fs::canonical(toPath(bundlePath), ec);
    if (ec || !isRealDirectory(root))
        return nullptr;
    // An Info.plist that is not a regular file of its own (a symbolic link, a
    // FIFO, a device) or that the screened reader refuses makes no code.
    const std::optional<QVariantMap> info = PropertyList::readDictionary(
        QFile::decodeName((root / "Contents" / "Info.plist").c_str()), PropertyList::Links::refuse);
    if (!info)
        return nullptr;

    auto code = std::make_unique<StaticCode::Data>();
    code->root = root;
    if (const auto name = PropertyList::stringValue(*info, QStringLiteral("CFBundleExecutable"))) {
        // A name that is not one plain file name cannot be the main executable: the seal
        // check then reports it as not sealed.
        code->mainExecutable = "Contents/Linux/" + name->toUtf8();
    }
    return std::make_unique<StaticCode>(std::move(code));
}

QString notarizedTeamRequirement(const QString &identifier, const QString &team)
{
    const auto breaksOutOfItsString = [](const QString &constant) {
        return constant.contains(QLatin1Char('"')) || constant.contains(QLatin1Char('\\')) || constant.contains(QLatin1Char('\n'))
               || constant.contains(QLatin1Char('\r'));
    };
    if (breaksOutOfItsString(identifier) || breaksOutOfItsString(team))
        return {};
    return QStringLiteral("identifier \"") + identifier
           + QStringLiteral("\" and anchor apple generic and certificate leaf[subject.OU] = \"") + team
           + QStringLiteral("\" and notarized");
}

QString bundlePath(const StaticCode &code)
{
    return QFile::decodeName(code.data().root.c_str());
}

CheckResult checkValidity(const StaticCode &code, unsigned flags, const Requirement *requirement, const Trust &trust,
                          const KnownDigests *known)
{
    const TrustedCertificates certificates{Ssl::certificatesFromPem(trust.anchors), Ssl::certificatesFromPem(trust.revoked)};
    CheckResult result = Checker(flags, certificates, code, 0, known).check(requirement);
    ERR_clear_error();
    return result;
}

} // namespace CodeSigning
