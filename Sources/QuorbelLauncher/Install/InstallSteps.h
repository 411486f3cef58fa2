#pragma once

#include "Platform/CodeSigning/CodeSigning.h"

#include <QString>

// The pieces of GameInstaller's installation that can be exercised alone.
namespace InstallSteps {

// The code requirement text the signature check compiles, from the game's
// bundle identifier and the maker's team identifier (the maker's tool checks
// with the same one): empty for constants that would break out of their
// strings.
QString codeRequirement(const QString &identifier, const QString &team);

// The signature check of GameInstaller::verifySignature, for any pair of
// constants. A constant holding a quote, a backslash or a line break could
// end its string early and append terms of its own ("x\" or identifier \"y"
// still compiles), so such a pair counts as a requirement that does not
// compile. Throws LauncherError::install.
// `known`: digests of files the launcher wrote itself into its private
// staging folder while unpacking, which are then not read again.
void verifySignature(const QString &bundlePath, const QString &identifier, const QString &team,
                     const CodeSigning::KnownDigests *known = nullptr);
// The same check, its result returned rather than thrown, with `moreFlags`
// (collectDamage) added to the launcher's. Throws LauncherError::install for
// a bundle that cannot be opened or a requirement that does not compile.
CodeSigning::CheckResult checkSignature(const QString &bundlePath, const QString &identifier, const QString &team,
                                        unsigned moreFlags = 0, const CodeSigning::KnownDigests *known = nullptr);

// The moments between the install's steps at which a crash can strike.
enum class Step {
    stagingCreated, // staging exists, nothing unpacked yet
    unpacked,       // the archive's tree is in staging
    checked,        // bundle, identifier, version and signature passed
    swapped,        // the new bundle is in place, the old one inside staging
    oldSetAside,    // the old bundle renamed to its ".old-" name
    oldRemoved,     // the ".old-" entry deleted
    stagingRemoved, // only the archive's deletion is left
};
const char *stepName(Step step);

// Seams only tests set, in their own process, before they install. Nothing in
// the settings, the environment or the command line reaches them.
namespace testing {
// Called at each boundary the install passes, on the installing thread.
extern void (*stepHook)(Step);
// Makes the swap use two plain renames, as on a file system without an
// atomic exchange.
extern bool forceTwoRenames;
} // namespace testing

} // namespace InstallSteps
