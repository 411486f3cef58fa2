// Laying out a static release site that any static host or CDN can serve.
#pragma once

#include <QString>

namespace QuorbelSign {

struct PublishResult {
    QString version;
    QString archive;     // the written Quorbel.zip
    QString urlTemplate; // the download URL template to configure in the launcher
};

// Publishes a copy of `bundle` (the bundle itself is never changed) to `site`:
// builds/<version>/Quorbel.zip and api/version ({"version": "<version>"}). With
// `version`, the copy's CFBundleShortVersionString is set to it; otherwise the
// bundle's own version is used. The copy is signed and notarized with the PKI
// when it does not already pass as signed and notarized under that PKI's root.
// api/version is replaced atomically, so a launcher never reads half a file and
// never sees a version whose archive is not in place yet. `baseUrl` (may be
// empty) prefixes the printed template. Throws std::runtime_error.
PublishResult publishBundle(const QString &pkiFolder, const QString &bundle, const QString &site, const QString &version,
                            const QString &baseUrl);

} // namespace QuorbelSign
