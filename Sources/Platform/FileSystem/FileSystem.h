#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Small file-system helpers shared by the settings, the bundle metadata and
// the installer. None of them throws.
namespace FileSystem {

// $HOME when it is an absolute path, otherwise the user's passwd entry,
// otherwise "/".
QString homeDirectory();
// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute (the XDG
// rule: relative values are ignored).
QString configDirectory();
// $XDG_DATA_HOME, or ~/.local/share: the per-user application-support folder.
QString dataDirectory();
// $XDG_STATE_HOME, or ~/.local/state: where a program keeps what outlives a
// run but is not worth backing up, such as its log.
QString stateDirectory();

// "~" and "~/…" become the home directory, "~name/…" that user's home; an
// unknown user or a path without a leading tilde is returned unchanged.
QString expandingTildeInPath(const QString &path);
// An absolute form of `path`: a relative path is taken relative to the current
// directory; repeated and trailing slashes and "." components are dropped.
// ".." is kept as written, because resolving it without the disk would be
// wrong beside a symlink.
QString absolutePath(const QString &path);

// True when something exists at `path`, following symlinks (a dangling link
// does not exist).
bool exists(const QString &path);

// Bytes an unprivileged user may still write on the volume holding `path`
// (statvfs f_bavail × f_frsize, clamped to the 64-bit range); nothing when the
// volume cannot be asked.
std::optional<int64_t> availableBytes(const QString &path);

// Deletes the entry `name` of the open directory `directoryFd` with everything
// below it: the one way the launcher removes a tree. Folders are made
// writable by their owner before they are emptied, so modes restored from an
// archive (0555, 0000) cannot keep an entry alive. Symlinks are removed
// themselves and never followed, no mode is changed outside the tree, nothing
// on another mount is touched, and the walk holds no descriptor per level,
// so a chain thousands of folders deep is removed under a low open-file
// limit. Returns whether the entry is gone.
bool removeItemAt(int directoryFd, const char *name);
// The same for a path; the path's own last component is never followed.
bool removeItem(const QString &path);

} // namespace FileSystem
