// The installation flow's refusals and failures: what the player reads, what
// the log says, what is asked of the server and what is left on disk.
#include "Model/ModelFixture.h"

#include "Install/InstallFixtures.h"
#include "QuorbelLauncher/Core/ByteCount.h"
#include "Platform/FileSystem/BackgroundRemoval.h"
#include "Platform/FileSystem/FileSystem.h"
#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Install/InstallSteps.h"
#include "QuorbelLauncher/Model/LauncherModel.h"
#include "QuorbelLauncher/Update/ResumeStore.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <ostream>

using namespace ModelFixture;
using namespace std::chrono_literals;

// Reaches the model's private progress receiver, the one the flow hands the downloader.
class LauncherModelTestAccess
{
public:
    static std::function<void(int64_t, int64_t)> progressReporter(const LauncherModel &model) { return model.progressReporter(); }
};

namespace {

class InstallFlow : public ModelTest
{
protected:
    bool noLeftovers() const
    {
        for (const QString &name : installEntries()) {
            if (name.startsWith(QLatin1String(".download-")) || name.startsWith(QLatin1String(".staging-"))
                || name.startsWith(QLatin1String(".old-")))
                return false;
        }
        return true;
    }
};

TEST_F(InstallFlow, WithoutTemplateNothingIsDownloadedEvenWhileTheGameRuns)
{
    configure(/*withTemplate=*/false);
    makeInstalledGame(bundlePath(), QStringLiteral("1.0"), /*runnable=*/true);
    QProcess game;
    game.start(bundlePath() + QStringLiteral("/Contents/Linux/game"), {});
    ASSERT_TRUE(game.waitForStarted());
    m_server.setVersion(QStringLiteral("2.0"));
    LauncherModel model;

    runCheck(model);

    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("Downloads are not configured in this launcher build.")));
    const QStringList log = m_log->messages();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.mid(log.size() - 2),
              (QStringList{QStringLiteral("No download URL template configured"),
                           QStringLiteral("Phase: failed(\"Downloads are not configured in this launcher build.\")")}));
    EXPECT_EQ(m_server.headRequests() + m_server.getRequests(), 0);
    game.kill();
    game.waitForFinished();
}

TEST_F(InstallFlow, TemplateWithoutPlaceholderCountsAsNone)
{
    writeSettings({{QStringLiteral("InstallDirectory"), installDir()},
                   {QStringLiteral("VersionURL"), m_server.versionUrl()},
                   {QStringLiteral("DownloadURLTemplate"), m_server.baseUrl() + QStringLiteral("/builds/{VERSION}/game.zip")}});
    m_server.setVersion(QStringLiteral("2.0"));
    LauncherModel model;

    runCheck(model);

    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("Downloads are not configured in this launcher build.")));
    EXPECT_TRUE(m_log->messages().contains(QStringLiteral("No download URL template configured")));
}

// How the installed game runs. A script that execs an interpreter leaves no
// executable of the bundle running: the process works in the bundle or names
// a file of it among its arguments.
struct RunningGameKind {
    const char *name;
    QByteArray script; // replaces Contents/Linux/game; empty: a real program copied there
    const char *runs;  // what the process runs in the end; null: the bundle's executable
    friend void PrintTo(const RunningGameKind &kind, std::ostream *out) { *out << kind.name; }
};

class InstallFlowWhileRunning : public InstallFlow, public ::testing::WithParamInterface<RunningGameKind>
{
protected:
    // Waits until `pid` runs `program`: a script has exec'd its last command.
    // The kernel shows the new executable before the new arguments: until
    // those are in place too, the process names nothing, and a check made
    // in between rightly finds no game (seen on a loaded machine).
    static bool runs(qint64 pid, const QString &program)
    {
        const QString wanted = QFileInfo(program).canonicalFilePath();
        const QString link = QStringLiteral("/proc/%1/exe").arg(pid);
        const QString arguments = QStringLiteral("/proc/%1/cmdline").arg(pid);
        return TestSupport::waitUntil(
            [&] {
                if (QFileInfo(link).symLinkTarget() != wanted)
                    return false;
                QFile file(arguments);
                return file.open(QIODevice::ReadOnly) && !file.readAll().isEmpty();
            },
            10s);
    }
};

TEST_P(InstallFlowWhileRunning, RunningGameIsNotReplaced)
{
    configure();
    makeInstalledGame(bundlePath(), QStringLiteral("1.0"), /*runnable=*/GetParam().script.isEmpty());
    const QString executable = bundlePath() + QStringLiteral("/Contents/Linux/game");
    if (!GetParam().script.isEmpty()) {
        QFile file(executable);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(GetParam().script);
        file.close();
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile python(bundlePath() + QStringLiteral("/Contents/Resources/game.py"));
        ASSERT_TRUE(python.open(QIODevice::WriteOnly));
        python.write("import sys\nsys.stdin.read()\n"); // read, then closed: only the argument names it
    }
    m_server.setVersion(QStringLiteral("1.3.0"));
    m_server.putArchive(QStringLiteral("1.3.0"), "never fetched");
    QProcess game;
    game.start(executable, {});
    ASSERT_TRUE(game.waitForStarted());
    ASSERT_TRUE(runs(game.processId(), GetParam().runs ? QString::fromLatin1(GetParam().runs) : executable));
    LauncherModel model;

    runCheck(model);

    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("Close Quorbel! to install version 1.3.0.")));
    EXPECT_EQ(m_log->messages().last(), QStringLiteral("Phase: failed(\"Close Quorbel! to install version 1.3.0.\")"));
    EXPECT_EQ(m_server.headRequests() + m_server.getRequests(), 0);
    EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
    game.kill();
    game.waitForFinished();

    // Once the game is closed, RETRY gets as far as the download.
    m_server.setDownloadStatus(404);
    runCheck(model);
    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("Download failed with HTTP status 404.")));
    EXPECT_EQ(m_server.getRequests(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Games, InstallFlowWhileRunning,
    ::testing::Values(RunningGameKind{"TheBundlesOwnProgram", {}, nullptr},
                      RunningGameKind{"ScriptThatExecsAProgramInTheBundle",
                                      "#!/bin/sh\ncd \"$(dirname \"$0\")/..\" || exit 1\nexec /bin/sleep 600\n", "/bin/sleep"},
                      RunningGameKind{"ScriptThatExecsPythonOnAFileOfTheBundle",
                                      "#!/bin/sh\nexec /usr/bin/python3 \"$(dirname \"$0\")/../Resources/game.py\"\n",
                                      "/usr/bin/python3"}),
    [](const auto &info) { return std::string(info.param.name); });

// Restores the test's working directory however the test ends.
struct WorkingDirectoryGuard {
    QString saved = QDir::currentPath();
    ~WorkingDirectoryGuard() { QDir::setCurrent(saved); }
};

// Started from inside the game's folder (by the game, or from a shell there)
// and reading the bundle, the launcher must not take itself for the game.
TEST_F(InstallFlow, TheLaunchersOwnUseOfTheBundleDoesNotBlockTheUpdate)
{
    configure();
    makeInstalledGame(bundlePath(), QStringLiteral("1.0"));
    m_server.setVersion(QStringLiteral("1.3.0"));
    m_server.putArchive(QStringLiteral("1.3.0"), signedGameArchive(QStringLiteral("1.3.0")));
    WorkingDirectoryGuard guard;
    ASSERT_TRUE(QDir::setCurrent(bundlePath() + QStringLiteral("/Contents")));
    QFile held(bundlePath() + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    LauncherModel model;

    runCheck(model);

    EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    EXPECT_EQ(GameInstaller(installDir()).installedVersion(), QStringLiteral("1.3.0"));
}

// Holds the thread that removes the previous build once it is done, until
// the test lets it go.
class HeldRemoval
{
public:
    HeldRemoval()
    {
        s_released = s_reached = false;
        InstallSteps::testing::stepHook = &HeldRemoval::hook;
    }
    ~HeldRemoval()
    {
        release();
        BackgroundRemoval::waitForAll();
        InstallSteps::testing::stepHook = nullptr;
    }
    static void release()
    {
        std::lock_guard lock(s_mutex);
        s_released = true;
        s_changed.notify_all();
    }
    static bool reached()
    {
        std::lock_guard lock(s_mutex);
        return s_reached;
    }

private:
    static void hook(InstallSteps::Step step)
    {
        if (step != InstallSteps::Step::oldRemoved)
            return;
        std::unique_lock lock(s_mutex);
        s_reached = true;
        s_changed.wait(lock, [] { return s_released; });
    }
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline bool s_released = false;
    static inline bool s_reached = false;
};

TEST_F(InstallFlow, TheUpdatedGameIsReadyWhileThePreviousBuildIsStillBeingRemoved)
{
    configure();
    makeInstalledGame(bundlePath(), QStringLiteral("1.0"));
    m_server.setVersion(QStringLiteral("1.3.0"));
    m_server.putArchive(QStringLiteral("1.3.0"), signedGameArchive(QStringLiteral("1.3.0")));
    HeldRemoval held;
    LauncherModel model;

    model.start();
    const bool ended = TestSupport::waitUntil([&] { return !model.hasWork(); }, 60s);
    HeldRemoval::release();
    ASSERT_TRUE(ended) << "the update waited for the previous build's removal";

    EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    EXPECT_EQ(GameInstaller(installDir()).installedVersion(), QStringLiteral("1.3.0"));
    BackgroundRemoval::waitForAll();
    EXPECT_TRUE(HeldRemoval::reached());
    EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
}

// The maker's tool puts every entry's sizes in its local header, and the
// archive is unpacked while it downloads; bsdtar writes them after the data,
// and the archive is unpacked once it is whole. Both give the same game.
TEST_F(InstallFlow, UnpacksWhileDownloadingOrAfterwardsToTheSameGame)
{
    QTemporaryDir work;
    const QString bundle = work.filePath(QStringLiteral("Quorbel!.app"));
    InstallFixtures::BundleSpec spec;
    spec.version = QStringLiteral("1.3.0");
    spec.payload = InstallFixtures::readFile(QStringLiteral("/usr/bin/cat")).repeated(20);
    InstallFixtures::makeBundle(bundle, spec);
    InstallFixtures::signAndNotarize(bundle);
    const auto signedTree = InstallFixtures::tree(bundle);

    for (const bool makersTool : {true, false}) {
        SCOPED_TRACE(makersTool ? "the maker's tool" : "bsdtar");
        const QString zip = work.filePath(QStringLiteral("game.zip"));
        QFile::remove(zip);
        if (makersTool)
            InstallFixtures::packBundle(bundle, zip);
        else
            InstallFixtures::zipEntries(work.path(), {QStringLiteral("Quorbel!.app")}, zip);
        configure();
        FileSystem::removeItem(installDir());
        m_server.setVersion(QStringLiteral("1.3.0"));
        m_server.putArchive(QStringLiteral("1.3.0"), InstallFixtures::readFile(zip));
        const qsizetype logged = m_log->messages().size();
        LauncherModel model;

        runCheck(model);

        EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
        EXPECT_EQ(InstallFixtures::tree(bundlePath()), signedTree);
        EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
        const QStringList afterwards = m_log->messages().mid(logged).filter(
            QStringLiteral("Unpacking while downloading not possible ("));
        if (makersTool) {
            EXPECT_TRUE(afterwards.isEmpty()) << afterwards.join(QLatin1Char('\n')).toStdString();
        } else {
            ASSERT_EQ(afterwards.size(), 1);
            EXPECT_TRUE(afterwards.front().endsWith(QStringLiteral("); unpacking the downloaded archive")))
                << afterwards.front().toStdString();
        }
    }
}

// Failures from the release lookup on: the message, the "Update failed: " line,
// and no archive left behind whatever step failed.
struct FlowFailure {
    const char *name;
    std::function<void(GameServer &, const QString &installDir)> arrange;
    QString phaseText; // exact, or the beginning when `prefixOnly`
    bool prefixOnly;
    QString logged; // the text after "Update failed: ", exact or its beginning
    int expectedGets;
};

// Named in test listings by its case name alone.
void PrintTo(const FlowFailure &value, std::ostream *out)
{
    *out << value.name;
}

class InstallFlowFails : public InstallFlow, public ::testing::WithParamInterface<FlowFailure>
{};

TEST_P(InstallFlowFails, EndsInFailedWithTheRightWordingAndNoArchive)
{
    const FlowFailure &failure = GetParam();
    configure();
    m_server.setVersion(QStringLiteral("2.0"));
    failure.arrange(m_server, installDir());
    LauncherModel model;

    runCheck(model);

    ASSERT_TRUE(model.phase().is<LauncherPhase::Failed>()) << model.phase().text().toStdString();
    const QString message = model.phase().as<LauncherPhase::Failed>()->message;
    if (failure.prefixOnly)
        EXPECT_TRUE(message.startsWith(failure.phaseText)) << message.toStdString();
    else
        EXPECT_EQ(message, failure.phaseText);
    const QStringList updateFailed = m_log->messages().filter(QRegularExpression(QStringLiteral("^Update failed: ")));
    ASSERT_EQ(updateFailed.size(), 1);
    if (failure.prefixOnly)
        EXPECT_TRUE(updateFailed[0].startsWith(QStringLiteral("Update failed: ") + failure.logged))
            << updateFailed[0].toStdString();
    else
        EXPECT_EQ(updateFailed[0], QStringLiteral("Update failed: ") + failure.logged);
    EXPECT_EQ(m_server.getRequests(), failure.expectedGets);
    EXPECT_TRUE(noLeftovers()) << installEntries().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(bundlePath()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFlowFails,
    ::testing::Values(
        FlowFailure{"ReleaseNotPublished", [](GameServer &, const QString &) {},
                    QStringLiteral("Version 2.0 is not available for download yet. Please try again later."), false,
                    QStringLiteral("server(\"Version 2.0 is not available for download yet. Please try again later.\")"), 0},
        FlowFailure{"DownloadRefused",
                    [](GameServer &server, const QString &) {
                        server.putArchive(QStringLiteral("2.0"), QByteArray(4096, 'z'));
                        server.setDownloadStatus(404);
                    },
                    QStringLiteral("Download failed with HTTP status 404."), false,
                    QStringLiteral("server(\"Download failed with HTTP status 404.\")"), 1},
        FlowFailure{
            "ArchiveNotAZip",
            [](GameServer &server, const QString &) { server.putArchive(QStringLiteral("2.0"), QByteArray(64 * 1024, 'z')); },
            QStringLiteral("Unpacking the game failed. Please try again."), false,
            QStringLiteral("install(\"Unpacking the game failed. Please try again.\")"), 1},
        FlowFailure{"InstallFolderCannotBeMade",
                    [](GameServer &server, const QString &installDir) {
                        server.putArchive(QStringLiteral("2.0"), QByteArray(4096, 'z'));
                        // The install folder's parent is a file, so the folder cannot exist.
                        const QString parent = QFileInfo(installDir).absolutePath();
                        QDir().mkpath(QFileInfo(parent).absolutePath());
                        InstallFixtures::writeFile(parent, "in the way");
                    },
                    QStringLiteral("The download failed: "), true, QStringLiteral("FileSystemError("), 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A host that answers the continued download with 404 (the build is gone) or
// 416 (it has fewer bytes than were kept) has answered for the kept bytes
// too: they go with the failed try, not at some later check that reaches the
// server.
class RefusedResume : public InstallFlow, public ::testing::WithParamInterface<int>
{};

TEST_P(RefusedResume, LeavesNothingOfTheDownloadBehind)
{
    configure();
    m_server.setVersion(QStringLiteral("2.0"));
    m_server.putArchive(QStringLiteral("2.0"), QByteArray(4096, 'z'));
    m_server.setDownloadStatus(GetParam());
    ASSERT_TRUE(QDir().mkpath(installDir()));
    const QString partial = installDir() + QLatin1Char('/') + ResumeStore::partialPrefix(QStringLiteral("2.0"))
                            + QStringLiteral("Kept01");
    InstallFixtures::writeFile(partial, QByteArray(1024, 'z'));
    auto kept = std::make_shared<Http::PartialFile>(partial);
    kept->keep();
    const QUrl source(m_server.downloadUrl(QStringLiteral("2.0")));
    ASSERT_TRUE(
        ResumeStore(installDir()).save(QStringLiteral("2.0"), source, Http::ResumeData{source, "\"b\"", 1024, 4096, kept}));
    LauncherModel model;

    runCheck(model);

    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("Download failed with HTTP status %1.").arg(GetParam())));
    EXPECT_TRUE(m_log->messages().contains(QStringLiteral("Resuming the download of 2.0 at 1024 of 4096")))
        << m_log->messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(installEntries().filter(QRegularExpression(QStringLiteral("^\\.resume-"))).isEmpty())
        << installEntries().join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Statuses, RefusedResume, ::testing::Values(404, 416));

TEST_F(InstallFlow, ProgressAfterTheDownloadEndedIsDropped)
{
    configure();
    m_server.setVersion(QStringLiteral("2.0"));
    m_server.putArchive(QStringLiteral("2.0"), QByteArray(256 * 1024, 'z'));
    LauncherModel model;
    PhaseRecorder recorder(model);
    bool injected = false;
    QObject::connect(&model, &LauncherModel::changed, &model, [&] {
        if (injected || !model.phase().is<LauncherPhase::Installing>())
            return;
        injected = true;
        // A report from the download thread that reaches the main thread late.
        std::thread late([reporter = LauncherModelTestAccess::progressReporter(model)] { reporter(1, 2); });
        late.join();
    });

    runCheck(model);

    ASSERT_TRUE(injected);
    // The flow went on (to the unpacking failure) as if nothing had come.
    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("Unpacking the game failed. Please try again.")));
    const auto &phases = recorder.phases();
    const auto firstInstalling = std::find_if(phases.begin(), phases.end(),
                                              [](const LauncherPhase &p) { return p.is<LauncherPhase::Installing>(); });
    ASSERT_NE(firstInstalling, phases.end());
    EXPECT_TRUE(
        std::none_of(firstInstalling, phases.end(), [](const LauncherPhase &p) { return p.is<LauncherPhase::Downloading>(); }));
}

TEST_F(InstallFlow, ProgressWhileDownloadingIsShownButLoggedOnce)
{
    configure();
    m_server.setVersion(QStringLiteral("2.0"));
    constexpr int64_t size = 600 * 1024;
    m_server.putArchive(QStringLiteral("2.0"), QByteArray(size, 'z'));
    // About a second of transfer, so that the downloader passes on several reports.
    m_server.throttleDownloads(32 * 1024, 50ms);
    LauncherModel model;
    PhaseRecorder recorder(model);

    runCheck(model);

    std::vector<LauncherPhase::Downloading> downloads;
    for (const LauncherPhase &phase : recorder.phases()) {
        if (const auto *d = phase.as<LauncherPhase::Downloading>())
            downloads.push_back(*d);
    }
    ASSERT_GE(downloads.size(), 3u);
    EXPECT_EQ(downloads.front(), (LauncherPhase::Downloading{0, size}));
    EXPECT_EQ(downloads.back(), (LauncherPhase::Downloading{size, size}));
    for (size_t i = 1; i < downloads.size(); ++i)
        EXPECT_LE(downloads[i - 1].received, downloads[i].received);
    const QStringList log = m_log->messages();
    EXPECT_EQ(log.filter(QRegularExpression(QStringLiteral("^Phase: downloading"))),
              QStringList{QStringLiteral("Phase: downloading(received: 0, total: %1)").arg(size)});
    const qsizetype downloading = log.indexOf(QStringLiteral("Downloading ") + m_server.downloadUrl(QStringLiteral("2.0")));
    ASSERT_GE(downloading, 0);
    EXPECT_EQ(log.value(downloading + 1), QStringLiteral("Phase: downloading(received: 0, total: %1)").arg(size));
    EXPECT_EQ(log.value(downloading + 2), QStringLiteral("Phase: installing(\"Installing…\")"));
}

// Free space, measured on a small file system of our own: four times the
// archive's size is needed, and exactly that much is enough.
class DiskSpace : public InstallFlow
{
protected:
    void SetUp() override
    {
        InstallFlow::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a test file system needs root";
        m_mountPoint = m_root.filePath(QStringLiteral("volume"));
        QDir().mkpath(m_mountPoint);
        // 488282 pages of 4 KiB: 2,000,003,072 bytes, reserved only as written.
        if (::mount("tmpfs", QFile::encodeName(m_mountPoint).constData(), "tmpfs", 0, "size=2000003072") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
        m_mounted = true;
    }
    void TearDown() override
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
        InstallFlow::TearDown();
    }
    QString volumeInstallDir() const { return m_mountPoint + QStringLiteral("/Quorbel"); }

    QString m_mountPoint;
    bool m_mounted = false;
};

TEST_F(DiskSpace, FourTimesTheSizeIsNeededAndAnEqualAmountIsEnough)
{
    writeSettings({{QStringLiteral("InstallDirectory"), volumeInstallDir()},
                   {QStringLiteral("VersionURL"), m_server.versionUrl()},
                   {QStringLiteral("DownloadURLTemplate"), m_server.downloadTemplate()}});
    m_server.setVersion(QStringLiteral("2.0"));
    m_server.putArchive(QStringLiteral("2.0"), QByteArray(1024, 'z'));
    // The download itself is refused: only whether the flow gets that far counts.
    m_server.setDownloadStatus(404);
    LauncherModel model;
    const std::optional<int64_t> free = model.installer().availableDiskSpace();
    ASSERT_TRUE(free.has_value());
    ASSERT_EQ(*free % 4, 0);

    struct Case {
        int64_t announced;
        bool fits;
    };
    const Case cases[] = {
        {*free / 4, true},
        {*free / 4 + 1, false},
        {int64_t(1) << 61, false}, // four times it does not fit in 64 bits
        {std::numeric_limits<int64_t>::max(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.announced);
        m_server.announceSize(c.announced);
        const int getsBefore = m_server.getRequests();
        runCheck(model);
        if (c.fits) {
            EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("Download failed with HTTP status 404.")));
            EXPECT_EQ(m_server.getRequests(), getsBefore + 1);
        } else {
            ASSERT_TRUE(model.phase().is<LauncherPhase::Failed>());
            const QString message = model.phase().as<LauncherPhase::Failed>()->message;
            EXPECT_TRUE(message.startsWith(QStringLiteral("Not enough disk space. The update needs about ")))
                << message.toStdString();
            EXPECT_TRUE(message.endsWith(QStringLiteral(" free."))) << message.toStdString();
            EXPECT_EQ(m_server.getRequests(), getsBefore);
            // Neither the refusal nor an "Update failed" line leaves anything behind.
            EXPECT_EQ(m_log->messages().last(), QStringLiteral("Phase: ") + model.phase().text());
        }
    }
    // The message names the space needed, not the archive's size.
    m_server.announceSize(*free / 4 + 1);
    runCheck(model);
    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("Not enough disk space. The update needs about ")
                                                   + formatByteCount(*free + 4) + QStringLiteral(" free.")));
    EXPECT_EQ(formatByteCount(*free + 4), QStringLiteral("2 GB"));
}

// Bytes of this build already downloaded by an earlier run take no more
// space: they count towards the four-fold.
TEST_F(DiskSpace, CountsTheBytesAlreadyDownloaded)
{
    writeSettings({{QStringLiteral("InstallDirectory"), volumeInstallDir()},
                   {QStringLiteral("VersionURL"), m_server.versionUrl()},
                   {QStringLiteral("DownloadURLTemplate"), m_server.downloadTemplate()}});
    m_server.setVersion(QStringLiteral("2.0"));
    m_server.putArchive(QStringLiteral("2.0"), QByteArray(1024, 'z'));
    m_server.setDownloadStatus(404);
    ASSERT_TRUE(QDir().mkpath(volumeInstallDir()));

    // The file system counts whole pages: a partial of 100 pages and a record of one.
    constexpr int64_t kPartial = 100 * 4096;
    const QString partial = volumeInstallDir() + QLatin1Char('/') + ResumeStore::partialPrefix(QStringLiteral("2.0"))
                            + QStringLiteral("Kept01");
    auto record = [&](int64_t total) {
        QFile file(partial);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(QByteArray(kPartial, 'p')), kPartial);
        file.close();
        auto kept = std::make_shared<Http::PartialFile>(partial);
        kept->keep();
        ASSERT_TRUE(
            ResumeStore(volumeInstallDir())
                .save(QStringLiteral("2.0"), QUrl(m_server.downloadUrl(QStringLiteral("2.0"))),
                      Http::ResumeData{QUrl(m_server.downloadUrl(QStringLiteral("2.0"))), "\"b\"", kPartial, total, kept}));
    };
    LauncherModel model;
    // Measured with the saved bytes in place, as the flow will find them.
    record(1'000'000);
    const std::optional<int64_t> free = model.installer().availableDiskSpace();
    ASSERT_TRUE(free.has_value());
    ASSERT_EQ(*free % 4, 0);

    // Four times the size is more than is free, but not once the saved
    // bytes are counted: the download goes ahead (and is refused by the host).
    const int64_t size = *free / 4 + kPartial / 8;
    record(size);
    m_server.announceSize(size);
    runCheck(model);
    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("Download failed with HTTP status 404.")));
    EXPECT_TRUE(m_log->messages().contains(QStringLiteral("Resuming the download of 2.0 at %1 of %2").arg(kPartial).arg(size)))
        << m_log->messages().join(QLatin1Char('\n')).toStdString();

    // More than the saved bytes make up for: refused, naming what is still needed.
    const int64_t tooLarge = *free / 4 + kPartial / 4 + 1;
    record(tooLarge);
    m_server.announceSize(tooLarge);
    runCheck(model);
    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("Not enough disk space. The update needs about ")
                                                   + formatByteCount(4 * tooLarge - kPartial) + QStringLiteral(" free.")));
}

} // namespace
