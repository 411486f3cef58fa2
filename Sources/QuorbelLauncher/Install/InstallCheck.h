#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Whether the installed game is still the build its seal describes, asked
// at every start (quickly) or on the player's demand (fully), so that a game
// that lost or changed files is repaired instead of failing to start.
//
// Both read the bundle without following a symlink and never leave it; both
// block their thread. Any thread.
namespace InstallCheck {

struct Damage {
    // The damaged entries, relative to the bundle, as its seal names them
    // (and, after a full check, unsealed files that do not belong there).
    std::vector<QByteArray> paths;
    // The seal or its signature does not hold: nothing in the bundle can be
    // told good from bad. `why` says what failed.
    bool whole = false;
    QString why;

    bool any() const { return whole || !paths.empty(); }
};

// Every file and symlink the bundle's seal names exists, of its kind, with
// its executable bit, a symlink with its target and, when the record is of
// this build, a file with its size: one status call per entry, nothing
// hashed, so it costs milliseconds even for thousands of files. A bundle
// whose seal cannot be read or is invalid counts as damaged whole; no bundle
// or no seal at all is no build to compare with, and no damage.
Damage quick(const QString &bundlePath);

// The launcher's signature check of the bundle, every file hashed, every
// damaged path named rather than the first: the signature, the maker's team,
// the notarization and each file as an install checks them. A bundle that
// passes is recorded for the quick check.
Damage full(const QString &bundlePath);

// Records what the quick check of later starts compares with: every entry
// of the bundle's seal, each file with its size. Kept beside the log, one
// build's at a time, bound to the seal's digest, so a record of another
// build (or a seal changed since) is never used. Called once a build has
// passed the full check (an install, a full check); a failure to write it
// only makes the quick check read the seal instead and skip sizes.
void remember(const QString &bundlePath);

// Where the record is kept (a folder of the launcher's own state).
QString recordPath();

// The one door every record's bytes pass through: what `record` lists, when
// it is, in its one exact form, the record written for the seal `sealText`.
struct RecordedEntry {
    QByteArray path;
    QByteArray target; // symlinks
    int64_t size = -1; // files
    bool symlink = false;
    bool executable = false;
};
std::optional<std::vector<RecordedEntry>> parseRecord(const QByteArray &record, const QByteArray &sealText);

} // namespace InstallCheck
