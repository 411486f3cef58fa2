// Static code signature checks for application bundles.
//
// A bundle `Name.app/` is sealed by a manifest (`Contents/_CodeSignature/CodeResources`) that
// lists every regular file and symlink outside `Contents/_CodeSignature/`, signed with a detached
// CMS signature (`CodeSignature`) by the team's leaf certificate, and optionally notarized by a
// CMS ticket over the manifest's SHA-256 (`CodeTicket`) from a notary certificate of the same
// root. The trusted roots are always given by the caller; nothing here reads them from a setting,
// the user's home or the environment.
//
// Time: the ticket's signed time is when the notary saw the seal. The notary's chain must be
// valid now; the team's chain is judged at the time a genuine ticket attests (now when there is
// none), and a ticket counts as notarization only when it carries a signed time within the
// validity of the certificate that signed the seal. So a build notarized while the team's
// certificate was valid keeps passing after that certificate expires.
//
// Everything here is synchronous and free of shared state: call it from any thread, but not from
// the main thread for a real bundle (a check reads and hashes every file).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <utility>
#include <optional>
#include <vector>

namespace CodeSigning {

// Check flags, with the values the launcher has always used.
//  - checkAllArchitectures: every executable of the bundle is checked, not just the main one
//    (its seal entry, regular-file type and executable bit).
//  - checkNestedCode: bundles inside the bundle must carry a valid seal and signature of their own.
//  - strictValidate: no unsealed file, no folder without something sealed in it, no symlink
//    leading out of the bundle, no special file (FIFO, socket, device), nothing unknown in the
//    signature folder.
// Without any flag a check still verifies the signature and that every sealed file is present
// and unchanged, executable as sealed, writable by its owner alone and without a set-user-ID,
// set-group-ID or sticky bit.
inline constexpr unsigned checkAllArchitectures = 1;
inline constexpr unsigned checkNestedCode = 8;
inline constexpr unsigned strictValidate = 16;
//  - collectDamage: a file that fails the check (missing, replaced, changed, unsealed, unreadable)
//    does not end it: every such path is named in the result's `damaged`, and the result is the
//    first one's. A failure of the signature or of nested code still ends the check at once.
inline constexpr unsigned collectDamage = 32;

// The flags of the launcher's check, which the maker's tool checks with by default too.
inline constexpr unsigned launcherFlags = checkAllArchitectures | checkNestedCode | strictValidate;

// Names inside `Contents/_CodeSignature/`.
inline constexpr const char *signatureFolder = "Contents/_CodeSignature";
inline constexpr const char *manifestFileName = "CodeResources";
inline constexpr const char *signatureFileName = "CodeSignature";
inline constexpr const char *ticketFileName = "CodeTicket";
// The largest seal a check reads.
inline constexpr qint64 maxSealSize = 64 << 20;

// Extended key usage that marks a certificate as a notary: a UUID-based object identifier of our
// own (2.25.<uuid>), so no registration is involved.
inline constexpr const char *notaryKeyUsageOid = "2.25.198360470346238530781254061582934120087";

// Status values of a failed check. Negative, stable, our own.
enum Status : int {
    passed = 0,
    notSigned = -70001,         // no manifest or no signature
    signatureInvalid = -70002,  // the manifest, signature or ticket is malformed or does not verify
    resourceModified = -70003,  // a sealed file is missing or differs
    resourceUnsealed = -70004,  // a file that the seal does not list (strict)
    unsafeEntry = -70005,       // a symlink leading out or a special file (strict), a sealed file others may change
    nestedCodeInvalid = -70006, // a bundle inside fails its own check (nested)
    requirementFailed = -70007, // valid signature that does not satisfy the requirement
    ioError = -70008,           // a file could not be read
};

struct RequirementFacts;

// What a check trusts: PEM text of the roots, and of certificates under them
// that no longer count (a team's or a notary's whose key leaked). A chain
// through a revoked certificate leads nowhere, at any time. Both are fixed
// when the launcher is built.
struct Trust {
    QByteArray anchors;
    QByteArray revoked;
    // The roots alone, nothing revoked.
    Trust(QByteArray anchorsPem, QByteArray revokedPem = {}) : anchors(std::move(anchorsPem)), revoked(std::move(revokedPem)) {}
};

// An opened bundle.
class StaticCode
{
public:
    struct Data;
    explicit StaticCode(std::unique_ptr<Data> data);
    ~StaticCode();
    const Data &data() const { return *m_data; }

private:
    std::unique_ptr<Data> m_data;
};

// A compiled requirement.
class Requirement
{
public:
    struct Node;
    explicit Requirement(std::unique_ptr<Node> root);
    ~Requirement();
    // Whether the facts satisfy the requirement; on failure `why` names a clause that failed.
    bool isSatisfiedBy(const RequirementFacts &facts, QString *why) const;

private:
    std::unique_ptr<Node> m_root;
};

// Nothing when the path cannot be opened as code: nothing there, not a directory, or no
// readable `Contents/Info.plist` dictionary.
std::unique_ptr<StaticCode> openStaticCode(const QString &bundlePath);

// Nothing when the text does not compile; `error` (if given) then says why.
// The language: `identifier "…"`, `anchor apple generic` (the chain ends in one of the given
// anchors, at the attested time), `certificate leaf[subject.OU] = "…"`, `notarized` (a genuine
// ticket made while the signing certificate was valid), joined with `and`, `or`, `!` and
// parentheses. Strings are double-quoted with `\"` and `\\` as the only escapes; a raw line
// break or an unterminated string does not compile.
std::unique_ptr<Requirement> compileRequirement(const QString &text, QString *error = nullptr);

// The requirement a notarized build of one team's application meets:
//   identifier "<identifier>" and anchor apple generic and
//   certificate leaf[subject.OU] = "<team>" and notarized
// with the two constants pasted in as they are. Empty when either holds a
// quote, a backslash or a line break: such a constant could end its string
// early and append terms of its own ("x\" or identifier \"y" still compiles).
QString notarizedTeamRequirement(const QString &identifier, const QString &team);

struct CheckResult {
    int status = 0;                // 0: passed, otherwise a Status
    std::optional<QString> detail; // our own words for why it failed, when known
    // With collectDamage: every path, relative to the bundle, that failed on its own.
    std::vector<QByteArray> damaged = {};
    bool passed() const { return status == 0; }
};

// SHA-256 digests of a bundle's files, by path relative to the bundle, that
// the caller computed itself while it wrote those bytes into a folder no one
// else writes to: the check takes them instead of reading the files again.
// Nested code is read all the same.
using KnownDigests = QHash<QByteArray, QByteArray>;

// `trust` holds the roots (compiled into the launcher) and what is revoked under them.
// `requirement` may be null to check the seal and signature alone.
CheckResult checkValidity(const StaticCode &code, unsigned flags, const Requirement *requirement, const Trust &trust,
                          const KnownDigests *known = nullptr);
inline CheckResult checkValidity(const StaticCode &code, unsigned flags, const Requirement &requirement, const Trust &trust,
                                 const KnownDigests *known = nullptr)
{
    return checkValidity(code, flags, &requirement, trust, known);
}

// Path of the opened bundle.
QString bundlePath(const StaticCode &code);

} // namespace CodeSigning
