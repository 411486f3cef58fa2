#include "Platform/Process/Process.h"

#include "Platform/Errors/PlatformError.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Closes a descriptor once, on every path.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// The child's exit code, or the number of the signal that ended it; -1 when
// neither can be had.
int waitForExit(pid_t pid)
{
    int waitStatus = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &waitStatus, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return -1;
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    return -1;
}

} // namespace

Process::Outcome Process::run(const QString &tool, const QStringList &arguments)
{
    const std::string path = tool.toStdString();
    std::vector<std::string> storage;
    storage.reserve(size_t(arguments.size()) + 1);
    storage.push_back(path);
    for (const QString &argument : arguments)
        storage.push_back(argument.toStdString());
    std::vector<char *> argv;
    for (std::string &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    // Both ends close on exec, so a tool started by another thread at the same
    // moment never inherits our write end and keeps the pipe open forever; the
    // dup2 below gives our own child a non-inherited copy as its fd 2.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw ProcessError(errno, tool);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDERR_FILENO);
    // The tool starts with default signal handling and nothing blocked,
    // whatever the launcher's threads have set up for themselves.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // glibc reports a failed exec (missing file, no permission, bad format)
    // as the result of posix_spawn itself.
    const int spawned = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (spawned != 0)
        throw ProcessError(spawned, tool);
    writeEnd.reset();

    Outcome outcome;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count > 0) {
            outcome.standardError.append(buffer, count);
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    readEnd.reset();

    outcome.status = waitForExit(pid);
    return outcome;
}
