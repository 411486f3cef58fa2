#pragma once

#include <QByteArray>

// The roots a game's signature must lead to, fixed when the launcher is built (the
// development PKI's root in development builds, QB_TRUST_ANCHORS in releases), and the
// certificates under them that no longer count (QB_REVOKED_CERTIFICATES).
namespace TrustAnchors {
// PEM text of every trusted root certificate.
QByteArray pem();
// PEM text of every revoked certificate; empty when none is.
QByteArray revokedPem();
} // namespace TrustAnchors
