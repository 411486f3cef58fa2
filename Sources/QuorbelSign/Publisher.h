// Laying out a static release site that any static host or CDN can serve.
#pragma once

#include "QuorbelLauncher/Core/ReleaseStatement.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace QuorbelSign {

struct PublishResult {
    QString version;
    QString archive;     // the written Quorbel.zip
    QString urlTemplate; // the download URL template to configure in the launcher
    QString versionUrl;  // the version endpoint to configure in the launcher
    QString previous;    // the version the site announced before, if any
    bool announced = false;
    std::optional<ReleaseStatement::Statement> statement; // the signed statement announced with it, if any
};

// How a release statement is made. Its sequence must be above that of the statement the site
// announces now, which launchers that accepted it keep as their floor. Unless chosen, it is one
// above that, or the current time in seconds when that is more, so that statements signed on
// different machines keep growing without knowing of each other.
struct StatementOptions {
    int expiresInDays = 7;
    std::optional<int64_t> sequence;
};

// Publishes a copy of `bundle` (the bundle itself is never changed) to `site`:
// builds/<version>/Quorbel.zip and api/version ({"version": "<version>"} and a
// release statement of that archive signed by the PKI's team certificate).
// With `version`, the copy's CFBundleShortVersionString is set to it;
// otherwise the bundle's own version is used. The copy is signed and notarized
// with the PKI when it does not already pass as signed and notarized under
// that PKI's root. api/version is replaced atomically, so a launcher never
// reads half a file and never sees a version whose archive is not in place
// yet. `baseUrl` (may be empty) prefixes the printed addresses. Without
// `announce`, the build is put in place and api/version is left as it was, for
// the maker to check the build first and announce it later. A sequence the
// site's current statement rules out is refused before anything is written.
// Throws std::runtime_error.
PublishResult publishBundle(const QString &pkiFolder, const QString &bundle, const QString &site, const QString &version,
                            const QString &baseUrl, bool announce = true, const StatementOptions &statement = {});

// Announces a version whose archive the site already holds: replaces
// api/version atomically. With `pkiFolder`, the answer carries a release
// statement of the archive signed by that PKI's team certificate; without
// (empty), the version alone, which launchers that require signed releases
// refuse. Throws std::runtime_error when the archive is not there or the
// sequence is not above the site's current one.
PublishResult announceVersion(const QString &site, const QString &version, const QString &baseUrl,
                              const QString &pkiFolder = QString(), const StatementOptions &statement = {});

// Announces again the version the site announces now, with a new statement:
// its archive hashed anew, a higher sequence and a new expiry, so that a
// release stays alive without a new build. Throws std::runtime_error when the
// site announces nothing or no longer holds that version's archive.
PublishResult restateVersion(const QString &pkiFolder, const QString &site, const StatementOptions &statement = {});

// Whether `a` is an older version than `b` (both plain version numbers).
bool isOlder(const QString &a, const QString &b);

} // namespace QuorbelSign
