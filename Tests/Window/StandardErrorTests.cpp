// What the real launcher writes on standard error, and what happens when
// nobody reads it. These run on Qt's offscreen platform: no display needed.
#include "Window/LauncherProcess.h"

#include "Model/GameServer.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the launcher offscreen and judges its log text, its log file, its exit and the files it
// leaves. Most tests use LauncherProcess, which collects standard error, and wait for a settled
// "Phase:" line before they compare anything. The closed-pipe tests cannot collect it, so they
// spawn the process through ClosedPipeLauncher and learn its progress from the server's request
// count, the picture it writes or its wait status.
extern char **environ;

using namespace std::chrono_literals;

namespace {

// Nothing listens on port 1: every version request fails at once.
const QString kClosedPort = QStringLiteral("http://127.0.0.1:1/api/version");

bool isLogLine(const QString &line)
{
    // Accepts a line such as "[2031-05-06T07:08:09Z] Phase: checking". Just the start is anchored,
    // so the text after the time stamp is free, but the space after the bracket is required.
    static const QRegularExpression format(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] "));
    return format.match(line).hasMatch();
}

struct ServerCase {
    const char *name;
    bool localServer;  // else an address nobody answers
    QString settledIn; // the phase the launcher ends up in
    // Lets GoogleTest show the case by name; for a struct it cannot print it would fall back to
    // dumping raw bytes.
    friend void PrintTo(const ServerCase &c, std::ostream *out) { *out << c.name; }
};

// Has no display check, unlike the fixture of the window tests, because the offscreen platform
// needs no X server.
class OffscreenLog : public ::testing::TestWithParam<ServerCase>
{};

} // namespace

TEST_P(OffscreenLog, StandardErrorHoldsOnlyLogLines)
{
    const ServerCase &param = GetParam();
    // Started in both cases; in the unreachable one its address is simply not given to the
    // launcher.
    GameServer server;
    server.setVersion(QStringLiteral("1.0.0"));
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), param.localServer ? server.versionUrl() : kClosedPort);
    // The same version as the server offers, so the reachable case ends in "up to date" and not in
    // a download.
    home.installGame(QStringLiteral("1.0.0"));
    LauncherProcess launcher(home, {}, LauncherProcess::Platform::offscreen);
    ASSERT_TRUE(launcher.waitForLine(param.settledIn)) << launcher.log().toStdString();
    // Gives late output, such as a warning from a library, time to arrive before the lines are
    // judged.
    settle(500ms);
    ASSERT_TRUE(launcher.isRunning()) << launcher.log().toStdString();

    // Text that ends in a line break splits into a last empty part: "a\nb\n" gives "a", "b" and
    // "". That empty part proves the last line was finished.
    const QStringList lines = launcher.log().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.last().isEmpty()) << "the last line is not ended";
    for (const QString &line : lines) {
        if (!line.isEmpty()) {
            EXPECT_TRUE(isLogLine(line)) << line.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, OffscreenLog,
    ::testing::Values(ServerCase{"LocalServer", true, QStringLiteral("Phase: ready(\"Game is up to date!\")")},
                      ServerCase{"UnreachableServer", false, QStringLiteral("Phase: ready(\"Couldn\\'t check for updates.\")")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SettingsAsWritten, CommasAndSemicolonsReachTheServerAndTheInstallFolder)
{
    GameServer server;
    server.setVersion(QStringLiteral("1.0.0"));
    LauncherHome home;
    // A reader that split at the comma would end this path at "a", and one that cut at the
    // semicolon at "a,b". The log line checked below holds the whole path and so rules out both.
    const QString games = home.path() + QStringLiteral("/games/a,b;c");
    home.setSetting(QStringLiteral("VersionURL"), server.versionUrl() + QStringLiteral("?a=1,2;b"));
    home.setSetting(QStringLiteral("InstallDirectory"), games);
    LauncherProcess launcher(home, {}, LauncherProcess::Platform::offscreen);
    // No download template: the check ends as soon as the server has answered.
    ASSERT_TRUE(launcher.waitForLine(QStringLiteral("Phase: failed("))) << launcher.log().toStdString();
    EXPECT_EQ(launcher.count(QStringLiteral("Installed version: none at ") + games + QStringLiteral("/Quorbel!.app")), 1)
        << launcher.log().toStdString();
    EXPECT_EQ(server.versionRequests(), 1) << "the version URL was not used as written\n" << launcher.log().toStdString();
}

// ---- The log file beside standard error.

namespace {

// A file that cannot be opened reads as empty. The callers compare with text that is not empty, so
// a missing file still fails their checks.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(LogFile, HoldsWhatStandardErrorShowsAndOnlyTheUserMayReadIt)
{
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    LauncherProcess launcher(home, {}, LauncherProcess::Platform::offscreen);
    ASSERT_TRUE(launcher.waitForLine(QStringLiteral("Phase: failed("))) << launcher.log().toStdString();
    settle(300ms); // nothing more happens once it has failed
    const QString logged = launcher.log();
    // Makes sure there is something to compare; an empty log would equal an empty or missing file.
    EXPECT_GE(logged.count(QLatin1Char('\n')), 3);
    EXPECT_EQ(QString::fromUtf8(readAll(home.logFile())), logged);
    // Mode 0600. Qt reports the owner's rights twice, as Owner and as User, when the caller owns
    // the file, so both pairs are expected.
    EXPECT_EQ(QFileInfo(home.logFile()).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

TEST(LogFile, ASnapshotWritesNone)
{
    LauncherHome home;
    QProcess snapshot;
    snapshot.setProcessEnvironment(LauncherProcess::environment(home, LauncherProcess::Platform::offscreen));
    snapshot.setWorkingDirectory(home.path());
    snapshot.start(LauncherProcess::executable(),
                   {QStringLiteral("--snapshot"), QStringLiteral("shot.png"), QStringLiteral("ready")});
    ASSERT_TRUE(snapshot.waitForFinished(60000));
    EXPECT_EQ(snapshot.exitCode(), 0) << snapshot.readAllStandardError().toStdString();
    // Twice the window's 640 by 360 in each direction.
    EXPECT_EQ(QImage(home.path() + QStringLiteral("/shot.png")).size(), QSize(1280, 720));
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/state")));
}

TEST(LogFile, ASymlinkPlantedAtItIsNotFollowedAndTheLauncherRunsOn)
{
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    const QString victim = home.path() + QStringLiteral("/victim");
    {
        // The inner scope closes the file, so its content is on disk before the launcher starts.
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious\n");
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(home.logFile()).path()));
    // The first argument is the target and the second the link, so the log's path now leads to the
    // victim.
    ASSERT_TRUE(QFile::link(victim, home.logFile()));
    LauncherProcess launcher(home, {}, LauncherProcess::Platform::offscreen);
    ASSERT_TRUE(launcher.waitForLine(QStringLiteral("Phase: failed("))) << launcher.log().toStdString();
    // Unchanged content shows that nothing was written through the link; the next check shows that
    // the link was not replaced by a real file either.
    EXPECT_EQ(readAll(victim), QByteArray("precious\n"));
    EXPECT_TRUE(QFileInfo(home.logFile()).isSymLink());
    for (const QString &line : launcher.log().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(isLogLine(line)) << line.toStdString();
}

// ---- Standard error that nobody reads.

namespace {

// The launcher with its standard error on a pipe whose reading end is
// already closed, as when its reader (a terminal, a log collector) has gone.
// SIGPIPE is left at its default, so a write to it that is not guarded ends
// the process.
class ClosedPipeLauncher
{
public:
    ClosedPipeLauncher(const LauncherHome &home, const QStringList &arguments)
    {
        int ends[2];
        // Close-on-exec keeps the pipe's original descriptors out of the launcher; the copies made
        // by dup2 below do not inherit the flag and stay open there.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        ::close(ends[0]);
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, devNull, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, devNull, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        // Snapshot paths are given as relative names, so the child must start in the home for
        // shot.png to land there.
        posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(home.path()).constData());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t pipeOnly, none;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigemptyset(&none);
        // An ignored signal stays ignored across exec. If the test runner ignored SIGPIPE, the
        // launcher would survive an unguarded write and the test would prove nothing.
        posix_spawnattr_setsigdefault(&attributes, &pipeOnly);
        // A blocked signal is inherited as well, and a blocked SIGPIPE would stay pending without
        // ending the process.
        posix_spawnattr_setsigmask(&attributes, &none);
        // Without these flags posix_spawn would disregard the two sets above.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        // Owns the bytes that argv points into. The pointers are taken after the last append, and
        // the list must stay untouched until the spawn.
        QList<QByteArray> storage{QFile::encodeName(LauncherProcess::executable())};
        for (const QString &argument : arguments)
            storage.append(argument.toLocal8Bit());
        std::vector<char *> argv;
        // By reference, because a pointer into a copy would dangle after its turn of the loop.
        for (QByteArray &argument : storage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        QList<QByteArray> environment;
        for (const QString &entry : LauncherProcess::environment(home, LauncherProcess::Platform::offscreen).toStringList())
            environment.append(entry.toLocal8Bit());
        std::vector<char *> envp;
        for (QByteArray &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        // Returns the error number itself and does not set errno, hence the check on the result.
        // The environment is passed in full, so the test's own does not leak in.
        const int error = ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ends[1]);
        ::close(devNull);
        if (error != 0) {
            ADD_FAILURE() << "posix_spawn: " << error;
            // The pid is unspecified after a failed spawn; -1 keeps the other methods from
            // signalling or waiting for it.
            m_pid = -1;
        }
    }

    ~ClosedPipeLauncher()
    {
        // A process already reaped is left alone, since its number may by now belong to another.
        // Otherwise it is killed and reaped, so no zombie stays behind.
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // Whether the process has ended (reaping it once it has).
    bool hasEnded()
    {
        // A launcher that did not start counts as ended, so that waits on it do not run to their
        // limit.
        if (m_status || m_pid <= 0)
            return true;
        int status = 0;
        // WNOHANG returns 0 while the process runs. The status can be fetched just once, so it is
        // kept for later calls.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = status;
        return m_status.has_value();
    }

    void terminate()
    {
        // Asking first reaps a process that has already ended, so the signal cannot reach a reused
        // pid.
        if (!hasEnded())
            ::kill(m_pid, SIGTERM);
    }

    // How it ended, as a sentence for failure messages and comparisons.
    std::string ending()
    {
        // May block for up to 20 seconds, so it is asked for at the end or once a check has
        // failed.
        if (!TestSupport::waitUntil([&] { return hasEnded(); }, 20s))
            return "still running";
        // Tells a death by signal from an exit: an unguarded write to the pipe would read "killed
        // by Broken pipe".
        if (WIFSIGNALED(*m_status))
            return std::string("killed by ") + ::strsignal(WTERMSIG(*m_status));
        return "exit status " + std::to_string(WEXITSTATUS(*m_status));
    }

private:
    pid_t m_pid = -1;
    // The raw wait status, empty until the process is reaped. It needs the W macros to be read: an
    // exit with 1 is stored as 256.
    std::optional<int> m_status;
};

} // namespace

TEST(ClosedStandardError, WindowedLauncherKeepsRunning)
{
    GameServer server;
    server.setVersion(QStringLiteral("1.0.0"));
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), server.versionUrl());
    home.installGame(QStringLiteral("1.0.0"));
    ClosedPipeLauncher launcher(home, {});
    // By its first version request the launcher has made its application and
    // shown its window, and written its first log lines.
    TestSupport::waitUntil([&] { return server.versionRequests() >= 1 || launcher.hasEnded(); }, 20s);
    // The wait above also ends when the launcher dies, so this check tells the two outcomes apart
    // and reports how it ended.
    EXPECT_GE(server.versionRequests(), 1) << launcher.ending();
    settle(1s); // its answer is logged too
    EXPECT_FALSE(launcher.hasEnded()) << launcher.ending();
    launcher.terminate();
    // Dying of SIGTERM shows that the launcher lived until it was told to stop, and that the
    // signal was not turned into an ordinary exit.
    EXPECT_EQ(launcher.ending(), std::string("killed by ") + ::strsignal(SIGTERM));
}

TEST(ClosedStandardError, SnapshotEndsWithItsOwnStatus)
{
    LauncherHome home;
    {
        ClosedPipeLauncher done(home, {QStringLiteral("--snapshot"), QStringLiteral("shot.png"), QStringLiteral("ready")});
        EXPECT_EQ(done.ending(), "exit status 0");
        EXPECT_EQ(QImage(home.path() + QStringLiteral("/shot.png")).size(), QSize(1280, 720));
    }
    {
        // The folder does not exist, so the picture cannot be saved. The launcher must report that
        // by its own status 1, even though its error message has no reader.
        ClosedPipeLauncher failed(
            home, {QStringLiteral("--snapshot"), QStringLiteral("no/such/folder/shot.png"), QStringLiteral("ready")});
        EXPECT_EQ(failed.ending(), "exit status 1");
    }
}
