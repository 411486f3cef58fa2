#include "Platform/Process/Process.h"

#include "Platform/Errors/PlatformError.h"
#include "Platform/FileSystem/FileDescriptor.h"

#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char **environ;

namespace {

// The forked child, up to exec. Only async-signal-safe calls: the launcher
// has other threads, whose locks may be held at the moment of the fork.
[[noreturn]] void becomeTool(const char *path, char *const *argv, int errorOutput, int report, pid_t launcher)
{
    // Killed as soon as the thread that started us ends, however it ends
    // (even SIGKILL): no tool goes on writing into a folder the launcher has
    // given up. That thread waits for us in run(), so it cannot end first on
    // its own. Checking the parent after the prctl closes the window in which
    // the launcher died before it took effect.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != launcher)
        ::_exit(127);
    // A group of our own: a terminal's Ctrl-C or Ctrl-Z is for the launcher,
    // which decides; the tool follows the launcher's death through the signal
    // above.
    ::setpgid(0, 0);
    // Default handling for every signal, then nothing blocked. The parent
    // blocked everything around the fork, so no handler of the launcher's
    // can run here before this.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // A background group that read the terminal would be stopped: standard
    // input is /dev/null, as standard output is.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(errorOutput, STDERR_FILENO) < 0) {
        const int error = errno;
        [[maybe_unused]] const ssize_t ignored = ::write(report, &error, sizeof error);
        ::_exit(127);
    }
    ::execve(path, argv, environ);
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(report, &error, sizeof error);
    ::_exit(127);
}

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

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

// Both ends close on exec, so a tool started by another thread at the same
// moment never inherits a write end and keeps the pipe open forever.
Pipe makePipe(const QString &tool)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw ProcessError(errno, tool);
    return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

QByteArray readToEnd(int fd)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0)
            bytes.append(buffer, count);
        else if (count == 0 || errno != EINTR)
            return bytes;
    }
}

} // namespace

Process::Outcome Process::run(const QString &tool, const QStringList &arguments)
{
    const std::string path = tool.toStdString();
    std::vector<std::string> storage{path};
    for (const QString &argument : arguments)
        storage.push_back(argument.toStdString());
    std::vector<char *> argv;
    for (std::string &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    // The dup2 in the child gives it a non-inherited copy of the write end
    // as its fd 2.
    Pipe errors = makePipe(tool);
    FileDescriptor &readEnd = errors.readEnd;
    FileDescriptor &writeEnd = errors.writeEnd;
    // The child tells why its exec failed through this pipe; a successful
    // exec closes it, and the parent reads nothing.
    Pipe report = makePipe(tool);
    FileDescriptor &reportRead = report.readEnd;
    FileDescriptor &reportWrite = report.writeEnd;

    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t launcher = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        becomeTool(path.c_str(), argv.data(), writeEnd.get(), reportWrite.get(), launcher);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        throw ProcessError(forkError, tool);
    reportWrite.reset();
    int execError = 0;
    ssize_t reported;
    do {
        reported = ::read(reportRead.get(), &execError, sizeof execError);
    } while (reported < 0 && errno == EINTR);
    if (reported == sizeof execError) {
        waitForExit(pid);
        throw ProcessError(execError, tool);
    }
    writeEnd.reset();

    Outcome outcome;
    outcome.standardError = readToEnd(readEnd.get());
    readEnd.reset();

    outcome.status = waitForExit(pid);
    return outcome;
}
