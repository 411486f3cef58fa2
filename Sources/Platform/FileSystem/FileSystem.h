#pragma once

#include "Platform/FileSystem/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Small file-system helpers shared by the settings, the bundle metadata, the
// signature check and the installer. None of them throws but createDirectory.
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
// $XDG_CACHE_HOME, or ~/.cache: what a program can make again from what it
// ships, kept only to save that work.
QString cacheDirectory();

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

// The names in the open folder `directoryFd`, "." and ".." left out, read
// whole before anything acts on them (removing while listing may skip
// entries). Nothing when the folder cannot be listed to the end. The folder's
// own descriptor is neither moved nor closed.
std::optional<std::vector<std::string>> entryNames(int directoryFd);
// The same for a path; the path's own last component is never followed.
bool removeItem(const QString &path);

// Creates the folder and any missing parents; an existing folder is fine.
// Throws FileSystemError ("create the folder") otherwise.
void createDirectory(const QString &path);

// What a reader does when the last component of the name is a symbolic link.
enum class Links { follow, refuse };

// Opens the regular file `name` of the open directory `directoryFd` (AT_FDCWD
// for a path) for reading, and fills `info` with its status. The entry is
// first opened for reference only (O_PATH), which opens no device and no
// FIFO; only a regular file is then opened for reading, through the very
// descriptor already checked, so nothing can be swapped in between. An
// invalid descriptor when it cannot be opened, with errno ENOENT exactly when
// there is no such entry.
FileDescriptor openRegularFile(int directoryFd, const char *name, Links links, struct stat *info);

// The whole of a regular file opened as above, when it holds at most `limit`
// bytes (also while it is being read: a file that grows past the limit
// meanwhile is refused). Nothing when it cannot be read; `missing`, when
// given, tells whether that is because there is no such entry.
std::optional<QByteArray> readRegularFile(int directoryFd, const char *name, qint64 limit, Links links, bool *missing = nullptr);

// The folder `relative` ('/'-separated; empty for `root` itself) beneath the
// open folder `root`, opened for reading without following a symlink on the
// way and without leaving `root`. Invalid when it cannot be opened so.
FileDescriptor openFolderBeneath(int root, const QByteArray &relative);

// All of `size` bytes written at (read from) `offset`, through short writes
// (reads) and interruptions. False when the file refused, or ended first.
bool writeAllAt(int fd, int64_t offset, const char *data, int64_t size);
bool readAllAt(int fd, int64_t offset, char *data, int64_t size);

// The process's umask, read without changing it (umask(2) would, for every
// thread at once). Nothing when /proc cannot tell.
std::optional<mode_t> currentUmask();

} // namespace FileSystem
