#pragma once

#include <QByteArray>

// The roots a game's signature must lead to, fixed when the launcher is built (the
// development PKI's root in development builds, QB_TRUST_ANCHORS in releases).
namespace TrustAnchors {
// PEM text of every trusted root certificate.
QByteArray pem();
} // namespace TrustAnchors
