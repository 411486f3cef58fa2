#include "Platform/Workspace/OpenApplication.h"

#include "Platform/Errors/PlatformError.h"
#include "Platform/PropertyList/PropertyList.h"

#include <QFileInfo>

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

namespace {

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// The bundle's Contents/Info.plist, read through the screened reader. Neither
// the Contents folder nor the file may be a symbolic link.
std::optional<QVariantMap> readInfoDictionary(const QString &bundlePath)
{
    const QByteArray bundle = QFile::encodeName(bundlePath);
    FileDescriptor bundleDir(::open(bundle.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!bundleDir.valid())
        return std::nullopt;
    FileDescriptor contents(::openat(bundleDir.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!contents.valid())
        return std::nullopt;
    return PropertyList::readDictionaryAt(contents.get(), QByteArrayLiteral("Info.plist"));
}

QString errnoText(int value)
{
    char buffer[256];
    // The GNU strerror_r returns the message, possibly not in our buffer.
    return QString::fromLocal8Bit(strerror_r(value, buffer, sizeof buffer));
}

QString displayName(const QString &bundlePath)
{
    return QFileInfo(bundlePath).fileName();
}

[[noreturn]] void damaged(const QString &bundlePath)
{
    throw WorkspaceError(
        WorkspaceError::notAnApplication,
        QStringLiteral("The application “%1” can’t be opened because it is damaged or incomplete.").arg(displayName(bundlePath)));
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void reportAndExit(int pipeEnd, int error)
{
    ssize_t ignored = ::write(pipeEnd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

} // namespace

QHash<QString, QString> Workspace::infoStrings(const QString &bundlePath)
{
    QHash<QString, QString> result;
    const std::optional<QVariantMap> info = readInfoDictionary(bundlePath);
    if (!info)
        return result;
    for (auto it = info->cbegin(); it != info->cend(); ++it) {
        if (it->typeId() == QMetaType::QString)
            result.insert(it.key(), it->toString());
    }
    return result;
}

namespace {

// The path of the bundle's main executable, which must be there and runnable.
std::string executableOf(const QString &bundlePath)
{
    struct stat bundleInfo;
    if (::stat(QFile::encodeName(bundlePath).constData(), &bundleInfo) != 0 || !S_ISDIR(bundleInfo.st_mode))
        throw WorkspaceError(WorkspaceError::applicationNotFound,
                             QStringLiteral("The application “%1” can’t be found.").arg(displayName(bundlePath)));

    const QString executableName = Workspace::infoStrings(bundlePath).value(QStringLiteral("CFBundleExecutable"));
    // The name must stay a plain file name: the executable lives in the
    // bundle's own Contents/Linux folder and nowhere else.
    if (executableName.isEmpty() || executableName.contains(QLatin1Char('/')) || executableName == QLatin1String(".")
        || executableName == QLatin1String("..") || executableName.contains(QChar(0)))
        damaged(bundlePath);
    const std::string executable =
        QFile::encodeName(bundlePath + QStringLiteral("/Contents/Linux/") + executableName).toStdString();
    struct stat executableInfo;
    if (::stat(executable.c_str(), &executableInfo) != 0 || !S_ISREG(executableInfo.st_mode)
        || ::access(executable.c_str(), X_OK) != 0)
        damaged(bundlePath);
    return executable;
}

// Runs in the middle child, between fork and exec: async-signal-safe calls
// only. Forks the game in a session of its own and leaves it to init; a
// failure goes to `reportEnd` as an errno value.
[[noreturn]] void startGame(int readEnd, int reportEnd, char **argv, char **environment)
{
    ::close(readEnd);
    if (::setsid() < 0)
        reportAndExit(reportEnd, errno);
    const pid_t game = ::fork();
    if (game < 0)
        reportAndExit(reportEnd, errno);
    if (game > 0)
        ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults;
    std::memset(&defaults, 0, sizeof defaults);
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaults, nullptr);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0)
        reportAndExit(reportEnd, errno);
    // None of the launcher's descriptors (sockets, files) leak into the game.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(argv[0], argv, environment);
    reportAndExit(reportEnd, errno);
}

} // namespace

void Workspace::openApplication(const QString &bundlePath)
{
    const std::string executable = executableOf(bundlePath);

    // Everything the child needs is prepared before the fork.
    std::string argument0 = executable;
    char *argv[] = {argument0.data(), nullptr};
    char **environment = environ;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw WorkspaceError(
            WorkspaceError::launchFailed,
            QStringLiteral("The application “%1” could not be started: %2.").arg(displayName(bundlePath), errnoText(errno)));
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    // Double fork: the game is adopted by init, never a zombie of ours, and
    // starts a session of its own so closing our terminal does not end it.
    // The close-on-exec pipe tells us whether the final exec worked: it reaches
    // end of file with nothing in it exactly when exec succeeded.
    const pid_t middle = ::fork();
    if (middle < 0)
        throw WorkspaceError(
            WorkspaceError::launchFailed,
            QStringLiteral("The application “%1” could not be started: %2.").arg(displayName(bundlePath), errnoText(errno)));
    if (middle == 0) {
        startGame(ends[0], ends[1], argv, environment);
    }
    writeEnd.reset();

    int middleStatus = 0;
    while (::waitpid(middle, &middleStatus, 0) < 0 && errno == EINTR) {
    }
    int childError = 0;
    ssize_t count;
    do {
        count = ::read(readEnd.get(), &childError, sizeof childError);
    } while (count < 0 && errno == EINTR);
    if (count > 0)
        throw WorkspaceError(
            WorkspaceError::launchFailed,
            QStringLiteral("The application “%1” could not be started: %2.").arg(displayName(bundlePath), errnoText(childError)));
}
