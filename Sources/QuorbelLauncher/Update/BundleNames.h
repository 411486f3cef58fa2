#pragma once

#include <QString>

namespace PatchUpdate {

// The game's bundle as the new archive names it and as it is installed: a
// maker may publish it under any name, and the swap gives it the installed
// one. Entries are compared with the installed file of the same path inside
// the bundle.
struct BundleNames {
    QString archive;   // "Game.app", the archive's one application
    QString installed; // "Quorbel!.app"
    // The installed path, relative to the install folder, of an entry of the
    // new archive; an entry outside the archive's bundle keeps its name.
    QString installedName(const QString &entryName) const;
};

} // namespace PatchUpdate
