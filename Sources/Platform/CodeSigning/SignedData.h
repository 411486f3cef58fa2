// Detached CMS signatures: the one verifier the seal's signature, the
// notarization ticket and a release statement all go through.
#pragma once

#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/CodeSigning/OpenSsl.h"

#include <QByteArray>
#include <QString>

#include <ctime>
#include <optional>

namespace CodeSigning {

// The signing time among a signature's signed attributes: the only time the signature itself
// vouches for (an unsigned attribute can be added by anyone who handles the file).
struct SignedTime {
    std::optional<std::time_t> time;
    QString problem; // why there is no usable time
};

// A verified detached CMS signature: who signed it, which certificates it carries and when
// the signer says it signed.
struct VerifiedSignature {
    Ssl::Cert signer;
    Ssl::CertStack certificates;
    SignedTime signedTime;
};

// The signature in `der` over `content`, by one signer, whose certificate it carries; its chain
// is not judged here. Nothing, and `why`, when it is not.
std::optional<VerifiedSignature> verifyDetached(const QByteArray &der, const QByteArray &content, QString *why);

// The certificate subject's one organizational unit: a team's identifier.
std::optional<QString> singleOrganizationalUnit(X509 *certificate);

// Whether `signatureDer` is a detached CMS signature over `content` by the
// code-signing certificate of `team` (its one OU), whose chain leads to one
// of the trusted roots through no revoked certificate and is valid now.
// Nothing when it is; why not otherwise.
std::optional<QString> checkTeamSignature(const QByteArray &content, const QByteArray &signatureDer, const Trust &trust,
                                          const QString &team);

} // namespace CodeSigning
