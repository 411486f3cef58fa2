#pragma once

#include <QHash>
#include <QString>

// Opening an application bundle the way a desktop's workspace does: the
// bundle's executable, Contents/Linux/<CFBundleExecutable>, started on its
// own, with no arguments.
namespace Workspace {

// Starts the bundle's executable in a session of its own, detached from the
// caller (it is not our child and outlives us), with standard input on
// /dev/null and no descriptor of ours but standard output and error. Returns
// once the executable has been started. Throws WorkspaceError with a sentence
// a player can read when the bundle is missing, has no usable Info.plist or
// executable, or the executable cannot be started. Synchronous and quick:
// meant for the main thread.
void openApplication(const QString &bundlePath);

// The text values at the top level of the bundle's Contents/Info.plist (XML
// or binary); values of other kinds are left out. Empty when the file is
// missing, unreadable, not a regular file, reached through a symbolic link
// (of the Contents folder or of the file itself), so a bundle that has not
// been checked yet cannot make us read elsewhere, or refused by
// PropertyList::parseDictionary (oversized, nested too deeply, expanding too
// far, holding a NUL). Never throws.
QHash<QString, QString> infoStrings(const QString &bundlePath);

} // namespace Workspace
