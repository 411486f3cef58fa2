#include "Platform/FileSystem/FileSystem.h"

#include "Platform/Errors/PlatformError.h"

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <string>
#include <vector>

namespace {

QString absoluteEnvironmentPath(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || value[0] != '/')
        return QString();
    return FileSystem::absolutePath(QString::fromLocal8Bit(value));
}

// The home directory recorded for a user, or nothing.
std::optional<QString> passwdHome(const char *user)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd *result = nullptr;
    for (;;) {
        const int error = user ? getpwnam_r(user, &entry, buffer.data(), buffer.size(), &result)
                               : getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !result || !result->pw_dir || result->pw_dir[0] != '/')
            return std::nullopt;
        return FileSystem::absolutePath(QString::fromLocal8Bit(result->pw_dir));
    }
}

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The mount a descriptor lies on. Two mounts of one file system (a bind
// mount) share st_dev, so the mount's own id tells them apart where the
// kernel reports it; 0 where it does not.
uint64_t mountId(int fd)
{
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0)
        return 0;
    return (info.stx_mask & STATX_MNT_ID) ? info.stx_mnt_id : 0;
}

// Where a removal may act: the volume and mount of the folder that holds the
// removed entry. A folder below it on another one is someone else's data.
struct Territory {
    dev_t device;
    uint64_t mount;
    bool holds(int fd, const struct stat &info) const { return info.st_dev == device && (mount == 0 || mountId(fd) == mount); }
};

// Opens the folder `name` of `parentFd` to empty it: never through a symlink
// (O_NOFOLLOW), never on another volume, and with its owner's read, write and
// search bits set, since an archive can restore a folder as 0555 or 0000 and
// its entries could then be neither listed nor unlinked. The mode is changed
// on the descriptor itself, so a path swapped meanwhile cannot redirect it. A
// folder without its read bit cannot be opened for reading: it is opened by
// path only (O_PATH needs no permission on it), and its mode changed through
// /proc/self/fd, which names exactly that inode. Returns -1 with errno set.
int openToEmpty(int parentFd, const char *name, const Territory &territory, struct stat *info)
{
    FileDescriptor fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 && errno == EACCES) {
        const FileDescriptor pathFd(::openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat unreadable {};
        if (pathFd.get() < 0 || ::fstat(pathFd.get(), &unreadable) != 0)
            return -1;
        if (!S_ISDIR(unreadable.st_mode) || !territory.holds(pathFd.get(), unreadable)) {
            errno = EXDEV;
            return -1;
        }
        const std::string procPath = "/proc/self/fd/" + std::to_string(pathFd.get());
        if (::chmod(procPath.c_str(), (unreadable.st_mode & 07777) | S_IRWXU) != 0)
            return -1;
        fd.reset(::openat(pathFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (fd.get() < 0 || ::fstat(fd.get(), info) != 0)
        return -1;
    if (!territory.holds(fd.get(), *info)) {
        errno = EXDEV;
        return -1;
    }
    if ((info->st_mode & S_IRWXU) != S_IRWXU && ::fchmod(fd.get(), (info->st_mode & 07777) | S_IRWXU) != 0)
        return -1;
    return fd.release();
}

// One folder on the way down from the removed entry.
struct Level {
    std::string name; // its name in the level above
    dev_t device;
    ino_t inode;
    std::vector<std::string> subfolders; // still to be emptied and removed
    bool complete = true;                // false once something below it stayed
};

// Lists the open folder `fd`, unlinks everything in it that is not a folder
// and records its folders in `level`. Returns false when something stayed.
bool removeFilesIn(int fd, Level &level)
{
    std::optional<std::vector<std::string>> listed = FileSystem::entryNames(fd);
    if (!listed)
        return false;
    std::vector<std::string> &names = *listed;
    bool ok = true;
    for (std::string &name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
        } else if (S_ISDIR(st.st_mode)) {
            level.subfolders.push_back(std::move(name));
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    return ok;
}

} // namespace

std::optional<std::vector<std::string>> FileSystem::entryNames(int directoryFd)
{
    // A DIR of its own, on a duplicate: closedir must not close the caller's
    // descriptor, and the duplicate is only ever held by the DIR.
    FileDescriptor listing(::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0));
    if (!listing.valid())
        return std::nullopt;
    DIR *dir = ::fdopendir(listing.get());
    if (!dir)
        return std::nullopt;
    listing.release();
    ::rewinddir(dir);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isDotOrDotDot(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    if (!complete)
        return std::nullopt;
    return names;
}

namespace {

// Removes the entry `name` of `parentFd` with everything below it. The walk
// is iterative and holds one descriptor for the folder it is in (two for a
// moment when it moves), however deep the tree: it goes down by openat of a
// child and back up by openat of "..", and only trusts ".." when its device
// and inode are those recorded on the way down. Had anyone moved a folder of
// the tree elsewhere meanwhile, ".." would be a folder we never opened
// ourselves, and the walk stops there rather than act outside the tree.
bool removeTree(int parentFd, const char *name)
{
    struct stat parentInfo {};
    if (::fstat(parentFd, &parentInfo) != 0)
        return false;
    const Territory territory{parentInfo.st_dev, mountId(parentFd)};

    struct stat st {};
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;

    FileDescriptor fd(openToEmpty(parentFd, name, territory, &st));
    if (fd.get() < 0) {
        // Replaced by a symlink or a file since fstatat: remove that instead.
        if (errno == ELOOP || errno == ENOTDIR)
            return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
        return false;
    }
    std::vector<Level> levels;
    levels.push_back({name, st.st_dev, st.st_ino, {}, true});
    levels.back().complete = removeFilesIn(fd.get(), levels.back());

    for (;;) {
        Level &level = levels.back();
        if (!level.subfolders.empty()) {
            const std::string child = std::move(level.subfolders.back());
            level.subfolders.pop_back();
            struct stat childInfo {};
            const int childFd = openToEmpty(fd.get(), child.c_str(), territory, &childInfo);
            if (childFd < 0) {
                if ((errno == ELOOP || errno == ENOTDIR) && ::unlinkat(fd.get(), child.c_str(), 0) == 0)
                    continue;
                level.complete = false;
                continue;
            }
            fd.reset(childFd);
            levels.push_back({child, childInfo.st_dev, childInfo.st_ino, {}, true});
            levels.back().complete = removeFilesIn(fd.get(), levels.back());
            continue;
        }

        // This folder is empty, or as empty as it can be made: climb out and
        // remove it from the level above.
        const Level done = std::move(levels.back());
        levels.pop_back();
        if (levels.empty()) {
            fd.reset();
            return done.complete && (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
        }
        FileDescriptor up(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat upInfo {};
        if (up.get() < 0 || ::fstat(up.get(), &upInfo) != 0 || upInfo.st_dev != levels.back().device
            || upInfo.st_ino != levels.back().inode)
            return false;
        fd.reset(up.release());
        if (!done.complete || (::unlinkat(fd.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT))
            levels.back().complete = false;
    }
}

} // namespace

QString FileSystem::homeDirectory()
{
    const QString home = absoluteEnvironmentPath("HOME");
    if (!home.isEmpty())
        return home;
    return passwdHome(nullptr).value_or(QStringLiteral("/"));
}

QString FileSystem::configDirectory()
{
    const QString config = absoluteEnvironmentPath("XDG_CONFIG_HOME");
    return config.isEmpty() ? absolutePath(homeDirectory() + QStringLiteral("/.config")) : config;
}

QString FileSystem::dataDirectory()
{
    const QString data = absoluteEnvironmentPath("XDG_DATA_HOME");
    return data.isEmpty() ? absolutePath(homeDirectory() + QStringLiteral("/.local/share")) : data;
}

QString FileSystem::stateDirectory()
{
    const QString state = absoluteEnvironmentPath("XDG_STATE_HOME");
    return state.isEmpty() ? absolutePath(homeDirectory() + QStringLiteral("/.local/state")) : state;
}

QString FileSystem::cacheDirectory()
{
    const QString cache = absoluteEnvironmentPath("XDG_CACHE_HOME");
    return cache.isEmpty() ? absolutePath(homeDirectory() + QStringLiteral("/.cache")) : cache;
}

QString FileSystem::expandingTildeInPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    qsizetype slash = path.indexOf(QLatin1Char('/'));
    if (slash < 0)
        slash = path.size();
    const QString user = path.mid(1, slash - 1);
    std::optional<QString> home;
    if (user.isEmpty())
        home = homeDirectory();
    else
        home = passwdHome(user.toLocal8Bit().constData());
    if (!home)
        return path;
    QString rest = path.mid(slash);
    if (*home == QLatin1String("/") && rest.startsWith(QLatin1Char('/')))
        return absolutePath(rest);
    return absolutePath(*home + rest);
}

QString FileSystem::absolutePath(const QString &path)
{
    QString full = path;
    if (!full.startsWith(QLatin1Char('/'))) {
        char *cwd = getcwd(nullptr, 0);
        full = (cwd ? QString::fromLocal8Bit(cwd) : QStringLiteral("/")) + QLatin1Char('/') + full;
        std::free(cwd);
    }
    QStringList parts;
    for (const QString &part : full.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String("."))
            parts.append(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

bool FileSystem::exists(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

std::optional<int64_t> FileSystem::availableBytes(const QString &path)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    const unsigned long long unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    const unsigned long long blocks = info.f_bavail;
    constexpr unsigned long long maximum = std::numeric_limits<int64_t>::max();
    if (unit != 0 && blocks > maximum / unit)
        return int64_t(maximum);
    return int64_t(blocks * unit);
}

bool FileSystem::removeItemAt(int directoryFd, const char *name)
{
    if (!name || !*name || isDotOrDotDot(name) || std::strchr(name, '/'))
        return false;
    return removeTree(directoryFd, name);
}

bool FileSystem::removeItem(const QString &path)
{
    const QString absolute = absolutePath(path);
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    const QString name = absolute.mid(slash + 1);
    if (name.isEmpty())
        return false;
    const QString parent = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
    const FileDescriptor parentFd(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid())
        return errno == ENOENT;
    return removeItemAt(parentFd.get(), QFile::encodeName(name).constData());
}

void FileSystem::createDirectory(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        throw FileSystemError(error.value(), QStringLiteral("create the folder"), path);
}

FileDescriptor FileSystem::openRegularFile(int directoryFd, const char *name, Links links, struct stat *info)
{
    const int noFollow = links == Links::refuse ? O_NOFOLLOW : 0;
    const FileDescriptor reference(::openat(directoryFd, name, O_PATH | O_CLOEXEC | noFollow));
    if (!reference.valid())
        return FileDescriptor();
    if (::fstat(reference.get(), info) != 0)
        return FileDescriptor();
    if (!S_ISREG(info->st_mode)) {
        errno = EINVAL;
        return FileDescriptor();
    }
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", reference.get());
    FileDescriptor fd(::open(procPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid() && errno == ENOENT) {
        // No /proc: open the name again and insist on the same file.
        fd.reset(::openat(directoryFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow));
        struct stat again {};
        if (fd.valid() && (::fstat(fd.get(), &again) != 0 || again.st_dev != info->st_dev || again.st_ino != info->st_ino)) {
            fd.reset();
            errno = EINVAL;
        }
    }
    return fd;
}

std::optional<QByteArray> FileSystem::readRegularFile(int directoryFd, const char *name, qint64 limit, Links links, bool *missing)
{
    if (missing)
        *missing = false;
    struct stat info {};
    const FileDescriptor fd = openRegularFile(directoryFd, name, links, &info);
    if (!fd.valid()) {
        if (missing)
            *missing = errno == ENOENT;
        return std::nullopt;
    }
    if (info.st_size > limit)
        return std::nullopt;
    // Read up to one byte past the limit to notice a file that grew meanwhile.
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit)
                return std::nullopt;
            bytes.resize(qsizetype(std::min<qint64>(qint64(bytes.size()) * 2, limit + 1)));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += n;
    }
    bytes.truncate(filled);
    return bytes;
}

bool FileSystem::writeAllAt(int fd, int64_t offset, const char *data, int64_t size)
{
    while (size > 0) {
        const ssize_t count = ::pwrite(fd, data, size_t(size), offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        size -= count;
        offset += count;
    }
    return true;
}

bool FileSystem::readAllAt(int fd, int64_t offset, char *data, int64_t size)
{
    while (size > 0) {
        const ssize_t count = ::pread(fd, data, size_t(size), offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        size -= count;
        offset += count;
    }
    return true;
}

FileDescriptor FileSystem::openFolderBeneath(int root, const QByteArray &relative)
{
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const QByteArray path = relative.isEmpty() ? QByteArrayLiteral(".") : relative;
    return FileDescriptor(int(::syscall(SYS_openat2, root, path.constData(), &how, sizeof how)));
}

std::optional<mode_t> FileSystem::currentUmask()
{
    const std::optional<QByteArray> status = readRegularFile(AT_FDCWD, "/proc/self/status", 64 * 1024, Links::follow);
    if (!status)
        return std::nullopt;
    for (const QByteArray &line : status->split('\n')) {
        if (line.startsWith("Umask:")) {
            bool ok = false;
            const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok && value <= 0777)
                return mode_t(value);
        }
    }
    return std::nullopt;
}
