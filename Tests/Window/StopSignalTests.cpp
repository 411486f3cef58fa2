// The real launcher asked to stop (SIGTERM from a session's end or kill,
// SIGHUP from a closed terminal, SIGINT from Ctrl+C) without XDG_RUNTIME_DIR,
// so that what it makes goes to the temporary folder: it leaves nothing there,
// wherever the signal finds it, and still ends by that signal.
#include "Window/LauncherProcess.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Nothing listens on port 1: the check fails at once and the launcher waits.
const QString kClosedPort = QStringLiteral("http://127.0.0.1:1/api/version");

// An X display that takes connections and never answers one. A launcher
// that reaches it stays inside Qt's start-up for as long as the test likes:
// the moment a stop at start-up would otherwise have to be timed for. Bound
// in the abstract namespace, where libxcb looks first, so that no file of
// the machine's X servers is touched and a number in use is simply skipped.
class SilentDisplay
{
public:
    SilentDisplay()
    {
        for (int number = 4000 + int(::getpid() % 4000); number < 9000 && m_number < 0; ++number) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 && ::listen(fd, 8) == 0) {
                m_fd = fd;
                m_number = number;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~SilentDisplay()
    {
        for (const int client : m_clients)
            ::close(client);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentDisplay(const SilentDisplay &) = delete;
    SilentDisplay &operator=(const SilentDisplay &) = delete;

    bool isValid() const { return m_fd >= 0; }
    QString name() const { return QStringLiteral(":%1").arg(m_number); }

    // Whether a client has connected; it is kept connected and unanswered.
    bool waitForClient(std::chrono::milliseconds limit)
    {
        return TestSupport::waitUntil(
            [&] {
                const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                    m_clients.push_back(client);
                return client >= 0;
            },
            limit);
    }

private:
    int m_fd = -1;
    int m_number = -1;
    std::vector<int> m_clients;
};

class LauncherToStop : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_temp.isValid()); }

    ~LauncherToStop() override
    {
        if (m_launcher.state() != QProcess::NotRunning) {
            m_launcher.kill();
            m_launcher.waitForFinished(5000);
        }
    }

    // Starts the launcher with its own temporary folder and no runtime folder,
    // each stop signal at its default whatever the test runner was given, or
    // `ignored` ignored as a program started by nohup finds SIGHUP.
    void start(QProcessEnvironment environment, int ignored = 0)
    {
        environment.insert(QStringLiteral("TMPDIR"), m_temp.path());
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        m_launcher.setProcessEnvironment(environment);
        m_launcher.setWorkingDirectory(m_home.path());
        m_launcher.setProgram(LauncherProcess::executable());
        m_launcher.setChildProcessModifier([ignored] {
            for (const int signal : {SIGTERM, SIGHUP, SIGINT})
                ::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
        });
        m_launcher.start();
        ASSERT_TRUE(m_launcher.waitForStarted(10000)) << m_launcher.errorString().toStdString();
    }

    QStringList leftInTemp() const
    {
        return QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QString log() { return QString::fromUtf8(m_log += m_launcher.readAllStandardError()); }

    // Sends `signal` and waits for the launcher to end; true when the signal ended it.
    bool stopWith(int signal)
    {
        ::kill(pid_t(m_launcher.processId()), signal);
        if (!TestSupport::waitUntil([&] { return m_launcher.state() == QProcess::NotRunning; }, 20s)) {
            ADD_FAILURE() << "still running after " << ::sigabbrev_np(signal);
            return false;
        }
        log();
        return m_launcher.exitStatus() == QProcess::CrashExit && m_launcher.exitCode() == signal;
    }

    QTemporaryDir m_temp;
    LauncherHome m_home;
    QProcess m_launcher;
    QByteArray m_log;
};

class StoppedLauncher : public LauncherToStop, public ::testing::WithParamInterface<int>
{};

std::string signalName(const ::testing::TestParamInfo<int> &info)
{
    return std::string("SIG") + ::sigabbrev_np(info.param);
}

} // namespace

TEST_P(StoppedLauncher, WhileRunningRemovesItsSocket)
{
    const int signal = GetParam();
    m_home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    start(LauncherProcess::environment(m_home, LauncherProcess::Platform::offscreen));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log().contains(QStringLiteral("Phase: failed(")); }, 20s))
        << log().toStdString();
    // The single-instance socket, as a dead launcher would leave it.
    ASSERT_EQ(leftInTemp().size(), 1) << leftInTemp().join(QLatin1Char(' ')).toStdString();

    EXPECT_TRUE(stopWith(signal)) << log().toStdString();
    EXPECT_EQ(leftInTemp(), QStringList());
    EXPECT_TRUE(log().contains(QStringLiteral("] Stopping on SIG") + QLatin1String(::sigabbrev_np(signal)) + QLatin1Char('\n')))
        << log().toStdString();
}

TEST_P(StoppedLauncher, WhileQtStartsRemovesTheRuntimeFolderItLent)
{
    const int signal = GetParam();
    SilentDisplay display;
    ASSERT_TRUE(display.isValid());
    QProcessEnvironment environment = LauncherProcess::environment(m_home, LauncherProcess::Platform::offscreen);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    start(environment);
    ASSERT_TRUE(display.waitForClient(20s)) << log().toStdString();
    // Qt is waiting for the display, inside the time the folder is lent.
    ASSERT_EQ(leftInTemp().size(), 1);
    EXPECT_TRUE(leftInTemp().constFirst().startsWith(QStringLiteral("quorbel-runtime-")))
        << leftInTemp().constFirst().toStdString();

    EXPECT_TRUE(stopWith(signal)) << log().toStdString();
    EXPECT_EQ(leftInTemp(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedLauncher, ::testing::Values(SIGTERM, SIGHUP, SIGINT), signalName);

TEST_F(LauncherToStop, StartedByNohupKeepsIgnoringHangUps)
{
    m_home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    start(LauncherProcess::environment(m_home, LauncherProcess::Platform::offscreen), SIGHUP);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log().contains(QStringLiteral("Phase: failed(")); }, 20s))
        << log().toStdString();
    // A SIGHUP that were caught would be noted before the SIGTERM after it,
    // and end the launcher.
    ::kill(pid_t(m_launcher.processId()), SIGHUP);
    EXPECT_TRUE(stopWith(SIGTERM)) << log().toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("Stopping on SIGHUP"))) << log().toStdString();
    EXPECT_EQ(leftInTemp(), QStringList());
}
