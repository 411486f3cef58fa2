#include "Platform/Workspace/RunningApplications.h"

#include "Platform/FileSystem/FileSystem.h"

#include <QByteArray>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The process state letter from /proc/<pid>/stat; 0 when unreadable. The
// command name may hold spaces and parentheses, so the state is read after
// the last closing parenthesis.
char processState(const char *pid)
{
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[512];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return 0;
    buffer[n] = 0;
    const char *close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ' || !close[2])
        return 0;
    return close[2];
}

bool isInside(const QByteArray &executable, const QByteArray &bundle)
{
    return !bundle.isEmpty() && executable.size() > bundle.size() + 1 && executable.startsWith(bundle)
        && executable[bundle.size()] == '/';
}

} // namespace

std::vector<pid_t> RunningApplications::processesInside(const QString &bundlePath)
{
    std::vector<pid_t> found;
    const QByteArray written = QFile::encodeName(FileSystem::absolutePath(bundlePath));
    QByteArray resolved;
    if (char *real = ::realpath(written.constData(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = ::readdir(proc)) {
        const char *name = entry->d_name;
        if (!*name || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        char link[300];
        std::snprintf(link, sizeof link, "/proc/%s/exe", name);
        char target[PATH_MAX + 1];
        const ssize_t length = ::readlink(link, target, PATH_MAX);
        if (length <= 0)
            continue; // another user's process, a kernel thread, or gone
        const QByteArray executable(target, length);
        if (!isInside(executable, written) && !isInside(executable, resolved))
            continue;
        const char state = processState(name);
        if (state == 0 || state == 'Z' || state == 'X' || state == 'x')
            continue;
        found.push_back(pid_t(std::strtol(name, nullptr, 10)));
    }
    ::closedir(proc);
    return found;
}

bool RunningApplications::anyRunningInside(const QString &bundlePath)
{
    return !processesInside(bundlePath).empty();
}
