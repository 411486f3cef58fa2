// The development signing PKI: a root, a signing CA under it, the team's code-signing leaf and a
// notary. Made for tests and the demo; a release signs with the maker's real certificates.
#pragma once

#include "Platform/CodeSigning/OpenSsl.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace QuorbelSign {

// A certificate with its private key and the certificates above it (nearest first).
struct Identity {
    CodeSigning::Ssl::Cert certificate;
    CodeSigning::Ssl::Key key;
    std::vector<CodeSigning::Ssl::Cert> chain;
};

// A certificate's validity period.
struct Validity {
    QDateTime notBefore;
    QDateTime notAfter;
};

// Validity periods other than the usual (from a day ago for ten years), to make PKIs whose team
// or notary certificate has expired or is not valid yet. A new root and signing CA then start
// early enough to cover the given periods.
struct PkiOptions {
    std::optional<Validity> leaf;
    std::optional<Validity> notary;
};

// Creates `directory` (if needed) holding root.pem, ca.pem, leaf.pem, notary.pem and their
// keys (*.key, mode 0600). With `existingRoot`, the root of that PKI folder is reused, so the
// new leaf belongs to another team under the same root; its root.key stays in that folder. Throws std::runtime_error; refuses a
// folder that already holds a root.
void initPki(const QString &directory, const QString &team, const QString &existingRoot, const PkiOptions &options = {});

// A root to keep offline: `directory` (made if needed) gets root.pem and a signing CA under it
// (ca.pem), with their keys (root.key, ca.key, mode 0600). `name` names the maker in both.
void initRoot(const QString &directory, const QString &name);

// A team's signing folder without any certificate yet: `directory` gets the team's key and the
// notary's (leaf.key, notary.key, mode 0600) and a request for each (leaf.csr naming `team`,
// notary.csr), to be signed where the root is kept. Refuses a folder that holds keys already.
void requestTeam(const QString &directory, const QString &team, const QString &name);

// Issues the requests of a team folder (leaf.csr, notary.csr, whichever are there) with the
// signing CA of `rootDirectory`, writing leaf.pem, notary.pem, ca.pem and root.pem beside them;
// no key leaves either folder. Returns a line per certificate issued.
QStringList signRequests(const QString &directory, const QString &rootDirectory);

// Adds the certificates in the PEM files `certificatePaths` to the revocation list at
// `listPath` (made when missing): the list a launcher is built with (QB_REVOKED_CERTIFICATES).
// Refuses a root. Returns a line per certificate.
QStringList revokeCertificates(const QString &listPath, const QStringList &certificatePaths);

// "leaf" or "notary" of a PKI folder, with its chain.
Identity loadIdentity(const QString &directory, const QString &name);

// A throw-away self-signed code-signing certificate naming `team`.
Identity makeSelfSigned(const QString &team);

} // namespace QuorbelSign
