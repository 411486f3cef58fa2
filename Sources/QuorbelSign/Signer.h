// Sealing, signing, notarizing and packing a bundle, as the game's maker does before a release.
#pragma once

#include "QuorbelSign/Pki.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace QuorbelSign {

// CFBundleIdentifier of the bundle's Contents/Info.plist; throws when there is none.
QString bundleIdentifier(const QString &bundle);

// Seals the bundle as it is now and signs the seal. Replaces an earlier signature and drops a
// stapled ticket (it belonged to the old seal). Throws std::runtime_error.
void signBundle(const QString &bundle, const Identity &identity, const QString &identifier);

// The time a ticket attests among its signed attributes. A notary puts the time it saw the
// seal; a chosen time or none at all make fixtures of old tickets and of tickets the launcher
// must refuse.
struct TicketTime {
    enum class Kind { now, chosen, none };
    Kind kind = Kind::now;
    QDateTime chosen; // with Kind::chosen
};

// Staples a ticket over the current seal. The seal must be signed and intact.
void notarizeBundle(const QString &bundle, const Identity &notary, const TicketTime &time = {});

// A detached CMS signature (DER) over a release statement's text, dated now and carrying the
// identity's chain, as the launcher checks it against its roots.
QByteArray signStatement(const Identity &identity, const QByteArray &text);

// Writes a ZIP of the bundle (as its top-level entry) keeping modes and symlinks, its large files
// deflated chunk by chunk for patches (ZipWriter). A file at `zip` is replaced.
void packBundle(const QString &bundle, const QString &zip);

} // namespace QuorbelSign
