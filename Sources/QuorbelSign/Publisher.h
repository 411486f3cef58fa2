// Laying out a static release site that any static host or CDN can serve.
#pragma once

#include <QString>

namespace QuorbelSign {

struct PublishResult {
    QString version;
    QString archive;     // the written Quorbel.zip
    QString urlTemplate; // the download URL template to configure in the launcher
    QString versionUrl;  // the version endpoint to configure in the launcher
    QString previous;    // the version the site announced before, if any
    bool announced = false;
};

// Publishes a copy of `bundle` (the bundle itself is never changed) to `site`:
// builds/<version>/Quorbel.zip and api/version ({"version": "<version>"}). With
// `version`, the copy's CFBundleShortVersionString is set to it; otherwise the
// bundle's own version is used. The copy is signed and notarized with the PKI
// when it does not already pass as signed and notarized under that PKI's root.
// api/version is replaced atomically, so a launcher never reads half a file and
// never sees a version whose archive is not in place yet. `baseUrl` (may be
// empty) prefixes the printed addresses. Without `announce`, the build is put
// in place and api/version is left as it was, for the maker to check the
// build first and announce it later. Throws std::runtime_error.
PublishResult publishBundle(const QString &pkiFolder, const QString &bundle, const QString &site, const QString &version,
                            const QString &baseUrl, bool announce = true);

// Announces a version whose archive the site already holds: replaces
// api/version atomically. Throws std::runtime_error when the archive is not
// there.
PublishResult announceVersion(const QString &site, const QString &version, const QString &baseUrl);

// Whether `a` is an older version than `b` (both plain version numbers).
bool isOlder(const QString &a, const QString &b);

} // namespace QuorbelSign
