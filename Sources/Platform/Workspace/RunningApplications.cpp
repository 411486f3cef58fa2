#include "Platform/Workspace/RunningApplications.h"

#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Reading stops here: far beyond any game's command line and tens of thousands
// of mappings, yet a process with a huge command line or address space costs
// a bounded amount of work.
constexpr size_t kCommandLineLimit = 128 * 1024;
constexpr size_t kMapsLimit = 4 * 1024 * 1024;
constexpr size_t kMapsChunk = 64 * 1024;                // holds any one line: a path is at most PATH_MAX
constexpr unsigned long kKernelThreadFlag = 0x00200000; // PF_KTHREAD in /proc/<pid>/stat

ssize_t readSome(int fd, char *buffer, size_t size)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// The target of a /proc link, empty when it cannot be read (another user's
// process, a kernel thread, gone meanwhile).
std::string readLink(int directory, const char *name)
{
    char target[PATH_MAX + 1];
    const ssize_t length = ::readlinkat(directory, name, target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return {};
    return std::string(target, size_t(length));
}

struct Status {
    char state = 0; // 0 when unreadable
    unsigned long flags = 0;
};

// The command name may hold spaces and parentheses, so the fields are read
// after the last closing parenthesis.
Status processStatus(int directory)
{
    Status status;
    const FileDescriptor fd(::openat(directory, "stat", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return status;
    char buffer[512];
    const ssize_t n = readSome(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return status;
    buffer[n] = 0;
    const char *close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ')
        return status;
    char state = 0;
    unsigned long flags = 0;
    // state ppid pgrp session tty_nr tpgid flags
    if (std::sscanf(close + 2, "%c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2)
        return status;
    status.state = state;
    status.flags = flags;
    return status;
}

// "/a//b/./c/../d" → "/a/b/d", without asking the disk: an argument may name
// anything, a hung network mount included, and this question must stay cheap.
// The kernel would take a ".." after a symlink elsewhere; as written is what
// a script that builds paths from "$0" means.
std::string lexicallyNormal(std::string_view path)
{
    std::string result;
    result.reserve(path.size());
    size_t position = 0;
    while (position < path.size()) {
        const size_t end = std::min(path.find('/', position), path.size());
        const std::string_view part = path.substr(position, end - position);
        position = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            const size_t slash = result.rfind('/');
            result.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        result += '/';
        result += part;
    }
    return result.empty() ? std::string("/") : result;
}

// The bundle in the forms a process's paths can show it: as the caller wrote
// it (arguments name it so, through a symlinked install path too) and with
// symlinks resolved (the kernel reports executables, folders and open files so).
class Bundle
{
public:
    explicit Bundle(const QString &path)
    {
        const QByteArray written = QFile::encodeName(FileSystem::absolutePath(path));
        m_forms.push_back(lexicallyNormal(std::string_view(written.constData(), size_t(written.size()))));
        if (char *real = ::realpath(written.constData(), nullptr)) {
            if (m_forms.front() != real)
                m_forms.emplace_back(real);
            std::free(real);
        }
    }

    // `path` is the bundle itself or lies below it; "Quorbel!.app2" is not
    // below "Quorbel!.app".
    bool contains(std::string_view path) const
    {
        for (const std::string &root : m_forms) {
            if (path.size() >= root.size() && path.compare(0, root.size(), root) == 0
                && (path.size() == root.size() || path[root.size()] == '/' || root == "/"))
                return true;
        }
        return false;
    }

    // An argument names the bundle when it is a path into it; a relative one is
    // taken from the process's working directory, and left alone when that
    // cannot be read.
    bool containsArgument(std::string_view argument, const std::string &workingDirectory) const
    {
        if (argument.empty())
            return false;
        if (argument.front() == '/')
            return contains(lexicallyNormal(argument));
        if (workingDirectory.empty() || workingDirectory.front() != '/')
            return false;
        std::string full = workingDirectory;
        full += '/';
        full += argument;
        return contains(lexicallyNormal(full));
    }

private:
    std::vector<std::string> m_forms;
};

bool argumentInside(int directory, const Bundle &bundle, const std::string &workingDirectory, std::string &arguments)
{
    const FileDescriptor fd(::openat(directory, "cmdline", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    arguments.resize(kCommandLineLimit);
    size_t filled = 0;
    while (filled < arguments.size()) {
        const ssize_t n = readSome(fd.get(), arguments.data() + filled, arguments.size() - filled);
        if (n <= 0)
            break;
        filled += size_t(n);
    }
    std::string_view rest(arguments.data(), filled);
    // A cut-off last argument is not the path it began with.
    if (filled == arguments.size()) {
        const size_t last = rest.rfind('\0');
        rest = rest.substr(0, last == std::string_view::npos ? 0 : last);
    }
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        if (bundle.containsArgument(rest.substr(0, end), workingDirectory))
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

bool openFileInside(int directory, const Bundle &bundle)
{
    const FileDescriptor fds(::openat(directory, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fds.valid())
        return false;
    for (const std::string &name : FileSystem::entryNames(fds.get()).value_or(std::vector<std::string>{})) {
        if (bundle.contains(readLink(fds.get(), name.c_str())))
            return true;
    }
    return false;
}

// The path of one line of /proc/<pid>/maps: "address perms offset dev inode
// path", the path padded with spaces and absent for anonymous memory.
std::string_view mappedPath(std::string_view line)
{
    size_t position = 0;
    for (int field = 0; field < 5; ++field) {
        position = line.find(' ', position);
        if (position == std::string_view::npos)
            return {};
        position = line.find_first_not_of(' ', position);
        if (position == std::string_view::npos)
            return {};
    }
    return line.substr(position);
}

// /proc/<pid>/maps rather than map_files: reading map_files' links needs
// CAP_SYS_ADMIN, maps only the right to inspect the process.
bool mappedFileInside(int directory, const Bundle &bundle, std::string &chunk)
{
    const FileDescriptor fd(::openat(directory, "maps", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    chunk.resize(kMapsChunk);
    size_t filled = 0;
    size_t total = 0;
    for (;;) {
        const ssize_t n = total < kMapsLimit ? readSome(fd.get(), chunk.data() + filled, chunk.size() - filled) : 0;
        if (n <= 0) // the end, an error or the limit: a last line without its newline still counts
            return filled > 0 && bundle.contains(mappedPath(std::string_view(chunk.data(), filled)));
        total += size_t(n);
        filled += size_t(n);
        size_t start = 0;
        for (;;) {
            const void *newline = std::memchr(chunk.data() + start, '\n', filled - start);
            if (!newline)
                break;
            const size_t end = size_t(static_cast<const char *>(newline) - chunk.data());
            if (bundle.contains(mappedPath(std::string_view(chunk.data() + start, end - start))))
                return true;
            start = end + 1;
        }
        if (start == 0 && filled == chunk.size())
            filled = 0; // a line longer than any path: not one of ours
        else {
            std::memmove(chunk.data(), chunk.data() + start, filled - start);
            filled -= start;
        }
    }
}

// Whether the process runs as our user, by its real user id; false when its
// status cannot be read.
bool ownedByUs(int directory)
{
    const FileDescriptor fd(::openat(directory, "status", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    // "Uid:" comes within the first dozen lines, far inside this.
    char buffer[4096];
    const ssize_t n = readSome(fd.get(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return false;
    buffer[n] = 0;
    const char *line = std::strstr(buffer, "\nUid:");
    if (!line)
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(line + 5, &end, 10);
    return end != line + 5 && errno == 0 && uid == ::getuid();
}

// Cheapest questions first; the first yes ends the inspection. `directory` is
// a process's folder in /proc or one of its tasks' folders: both offer the
// same links.
bool usesBundle(int directory, const Bundle &bundle, std::string &scratch)
{
    const std::string executable = readLink(directory, "exe");
    if (bundle.contains(executable))
        return true;
    const std::string workingDirectory = readLink(directory, "cwd");
    if (bundle.contains(workingDirectory))
        return true;
    // Anyone may read anyone's arguments. Alone, they would let any user of the
    // machine hold off our updates with a process that merely names a path in
    // the bundle. So they count where the rest of the process is open to us
    // too, and for our own processes, whose links a game that makes itself
    // undumpable hides even from us.
    const bool inspectable = !executable.empty() || !workingDirectory.empty();
    if ((inspectable || ownedByUs(directory)) && argumentInside(directory, bundle, workingDirectory, scratch))
        return true;
    return openFileInside(directory, bundle) || mappedFileInside(directory, bundle, scratch);
}

bool isLive(char state)
{
    return state != 0 && state != 'Z' && state != 'X' && state != 'x';
}

// A process whose leader thread has ended while other threads play on shows
// the leader as a zombie, and the leader's links lead nowhere: its memory,
// folder and descriptors are gone. The live threads still hold them, each
// reachable through its own folder under task/.
bool liveTaskUsesBundle(int directory, pid_t leader, const Bundle &bundle, std::string &scratch)
{
    const FileDescriptor tasks(::openat(directory, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tasks.valid())
        return false;
    for (const std::string &entry : FileSystem::entryNames(tasks.get()).value_or(std::vector<std::string>{})) {
        const char *name = entry.c_str();
        if (!*name || std::strspn(name, "0123456789") != std::strlen(name) || pid_t(std::strtol(name, nullptr, 10)) == leader)
            continue;
        const FileDescriptor task(::openat(tasks.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Threads may have unshared their folder or descriptors, so each live
        // one is asked until one says yes.
        if (task.valid() && isLive(processStatus(task.get()).state) && usesBundle(task.get(), bundle, scratch))
            return true;
    }
    return false;
}

// Calls `found` for each process that uses the bundle until it returns false.
template<typename Found>
void scan(const QString &bundlePath, Found &&found)
{
    const Bundle bundle(bundlePath);
    const FileDescriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.valid())
        return;
    // The launcher itself never counts: started from a shell or by the game
    // with its working directory inside the bundle, or reading the bundle's
    // files, it would otherwise refuse every update for ever. The processes it
    // starts do count: the game is one of them.
    const pid_t self = ::getpid();
    std::string scratch;
    for (const std::string &entry : FileSystem::entryNames(proc.get()).value_or(std::vector<std::string>{})) {
        const char *name = entry.c_str();
        if (!*name || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        const pid_t pid = pid_t(std::strtol(name, nullptr, 10));
        if (pid == self)
            continue;
        const FileDescriptor directory(::openat(proc.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() < 0)
            continue;
        const Status status = processStatus(directory.get());
        if (status.state == 0 || (status.flags & kKernelThreadFlag))
            continue;
        bool uses = false;
        if (isLive(status.state))
            uses = usesBundle(directory.get(), bundle, scratch);
        else if (status.state == 'Z')
            uses = liveTaskUsesBundle(directory.get(), pid, bundle, scratch);
        if (uses && !found(pid))
            break;
    }
}

} // namespace

std::vector<pid_t> RunningApplications::processesInside(const QString &bundlePath)
{
    std::vector<pid_t> found;
    scan(bundlePath, [&](pid_t pid) {
        found.push_back(pid);
        return true;
    });
    return found;
}

bool RunningApplications::anyRunningInside(const QString &bundlePath)
{
    bool any = false;
    scan(bundlePath, [&](pid_t) {
        any = true;
        return false;
    });
    return any;
}
