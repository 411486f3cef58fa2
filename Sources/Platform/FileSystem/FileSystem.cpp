#include "Platform/FileSystem/FileSystem.h"

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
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

// Removes the directory open as `fd` (already known not to be a symlink) down
// to its contents; the caller removes the directory itself.
bool removeContents(int fd, dev_t device)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // Read the whole listing first: unlinking while readdir runs may skip entries.
    std::vector<std::string> names;
    errno = 0;
    while (const dirent *entry = readdir(dir)) {
        if (!isDotOrDotDot(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    bool ok = errno == 0;
    const int dfd = dirfd(dir);
    for (const std::string &name : names) {
        struct stat st {};
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A mount point inside a leftover is someone else's data: leave it.
            if (st.st_dev != device) {
                ok = false;
                continue;
            }
            const int child = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                ok = false;
                continue;
            }
            if (!removeContents(child, device))
                ok = false;
            if (unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                ok = false;
        } else if (unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    closedir(dir);
    return ok;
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
    struct stat st {};
    if (fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(directoryFd, name, 0) == 0 || errno == ENOENT;
    const int fd = openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Replaced by a symlink or a file since fstatat: remove that instead.
        if (errno == ELOOP || errno == ENOTDIR)
            return unlinkat(directoryFd, name, 0) == 0 || errno == ENOENT;
        return false;
    }
    removeContents(fd, st.st_dev);
    return unlinkat(directoryFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool FileSystem::removeItem(const QString &path)
{
    const QString absolute = absolutePath(path);
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    const QString name = absolute.mid(slash + 1);
    if (name.isEmpty())
        return false;
    const QString parent = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return errno == ENOENT;
    const bool removed = removeItemAt(parentFd, QFile::encodeName(name).constData());
    ::close(parentFd);
    return removed;
}
