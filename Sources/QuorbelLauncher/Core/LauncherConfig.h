#pragma once

#include "Platform/Bundle/MainBundle.h"
#include "Platform/Defaults/UserDefaults.h"

#include <QString>

#include <optional>

// The launcher's three settings, read fresh on every access: the user-defaults
// file first, the launcher's own Info.plist second, then the built-in fallback.
namespace LauncherConfig {
// Absolute path of the install directory (not created here).
QString installDirectory();
// The version endpoint's URL text; never empty.
QString versionURL();
// The download URL template; absent unless it contains "{version}".
std::optional<QString> downloadURLTemplate();
// Whether an update may fetch only the files that changed; on unless a
// source says "false", "no", "off" or "0" (or holds a false Boolean).
bool patchUpdates();
// Whether an announced version counts only with a valid release statement
// (ReleaseStatement): the launcher's Info.plist key QBRequireSignedReleases,
// fixed when the launcher is built. No setting of a player's turns it off.
bool requireSignedReleases();
// Where the highest sequence of an accepted release statement is kept:
// beside the settings.
QString acceptedReleasePath();

// The launcher's own settings store and bundle, named by its build constants.
UserDefaults userDefaults();
MainBundle mainBundle();
} // namespace LauncherConfig
