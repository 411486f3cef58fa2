// The development signing PKI: a root, a signing CA under it, the team's code-signing leaf and a
// notary. Made for tests and the demo; a release signs with the maker's real certificates.
#pragma once

#include "Platform/CodeSigning/OpenSsl.h"

#include <QDateTime>
#include <QString>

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
// new leaf belongs to another team under the same root. Throws std::runtime_error; refuses a
// folder that already holds a root.
void initPki(const QString &directory, const QString &team, const QString &existingRoot, const PkiOptions &options = {});

// "leaf" or "notary" of a PKI folder, with its chain.
Identity loadIdentity(const QString &directory, const QString &name);

// A throw-away self-signed code-signing certificate naming `team`.
Identity makeSelfSigned(const QString &team);

} // namespace QuorbelSign
