// Whole updates and game starts with signed archives made by our own signing
// tool, served by the scripted server, installed by the real installer.
#include "Model/ModelFixture.h"

#include "Install/InstallFixtures.h"
#include "Support/TestServer.h"
#include "QuorbelLauncher/Model/LauncherModel.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <functional>
#include <utility>

#include <signal.h>
#include <ostream>

using namespace ModelFixture;
using namespace std::chrono_literals;

namespace {

QByteArray demoGameArchive()
{
    QTemporaryDir work;
    const QString zip = work.filePath(QStringLiteral("demo.zip"));
    InstallFixtures::packBundle(TestSupport::binaryDir() + QStringLiteral("/demo/Quorbel!.app"), zip);
    return InstallFixtures::readFile(zip);
}

class UpdateAndPlay : public ModelTest
{
protected:
    void TearDown() override
    {
        for (pid_t pid : processesIn(bundlePath()))
            ::kill(pid, SIGKILL);
        ModelTest::TearDown();
    }

    // The launcher pointed at the server, which announces and serves the
    // signed test game 1.2.9; a model made after this installs it.
    void serveSignedGame()
    {
        configure();
        m_server.setVersion(QStringLiteral("1.2.9"));
        m_server.putArchive(QStringLiteral("1.2.9"), signedGameArchive(QStringLiteral("1.2.9")));
    }
};

// Whatever is installed (nothing, a newer build, a build whose version does
// not parse), the server's version ends up installed, with the same log.
struct Installed {
    const char *name;
    std::optional<QString> version;
};

// Named in test listings by its case name alone.
void PrintTo(const Installed &value, std::ostream *out)
{
    *out << value.name;
}

class InstallsTheServersVersion : public UpdateAndPlay, public ::testing::WithParamInterface<Installed>
{};

TEST_P(InstallsTheServersVersion, WithExactLogAndPhases)
{
    const Installed installed = GetParam();
    configure();
    if (installed.version)
        makeInstalledGame(bundlePath(), installed.version);
    const QByteArray archive = signedGameArchive(QStringLiteral("1.2.9"));
    const int64_t size = archive.size();
    m_server.setVersion(QStringLiteral("1.2.9"));
    m_server.putArchive(QStringLiteral("1.2.9"), archive);
    LauncherModel model;
    PhaseRecorder recorder(model);

    runCheck(model, 120s);

    EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    EXPECT_EQ(model.installedVersion(), QStringLiteral("1.2.9"));
    EXPECT_EQ(model.installer().installedVersion(), QStringLiteral("1.2.9"));
    EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_EQ(InstallFixtures::readFile(bundlePath() + QStringLiteral("/Contents/Resources/data.txt")),
              "game data of version 1.2.9");

    const QString url = m_server.downloadUrl(QStringLiteral("1.2.9"));
    EXPECT_EQ(
        m_log->messages(),
        (QStringList{
            QStringLiteral("Phase: checking"),
            QStringLiteral("Installed version: %1 at %2").arg(installed.version.value_or(QStringLiteral("none")), bundlePath()),
            QStringLiteral("Server version: 1.2.9"),
            QStringLiteral("Downloading ") + url,
            QStringLiteral("Phase: downloading(received: 0, total: %1)").arg(size),
            QStringLiteral("Phase: installing(\"Installing…\")"),
            QStringLiteral("Phase: installing(\"Unpacking…\")"),
            QStringLiteral("Phase: installing(\"Checking signature…\")"),
            QStringLiteral("Phase: installing(\"Installing…\")"),
            QStringLiteral("Installed version 1.2.9"),
            QStringLiteral("Phase: ready(\"Game is up to date!\")"),
        }));

    // What the window saw: every download report between the start and the
    // end of the transfer, then the installation's statuses in order.
    std::vector<QString> seen = recorder.texts();
    std::vector<QString> withoutProgress;
    for (const QString &text : seen) {
        if (!text.startsWith(QLatin1String("downloading(received: ")) || text == seen[1])
            withoutProgress.push_back(text);
    }
    EXPECT_EQ(withoutProgress, (std::vector<QString>{
                                   QStringLiteral("checking"),
                                   QStringLiteral("downloading(received: 0, total: %1)").arg(size),
                                   QStringLiteral("installing(\"Installing…\")"),
                                   QStringLiteral("installing(\"Unpacking…\")"),
                                   QStringLiteral("installing(\"Checking signature…\")"),
                                   QStringLiteral("installing(\"Installing…\")"),
                                   QStringLiteral("ready(\"Game is up to date!\")"),
                               }));
    const auto lastDownload = std::find(seen.begin(), seen.end(), QStringLiteral("installing(\"Installing…\")"));
    ASSERT_NE(lastDownload, seen.begin());
    EXPECT_EQ(*(lastDownload - 1), QStringLiteral("downloading(received: %1, total: %1)").arg(size));
    EXPECT_EQ(m_server.getRequests(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallsTheServersVersion,
                         ::testing::Values(Installed{"NothingInstalled", std::nullopt},
                                           Installed{"NewerInstalled", QStringLiteral("1.3.0")},
                                           Installed{"UnparsableInstalled", QStringLiteral("1.3 beta")}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(UpdateAndPlay, UpdatesFromARealStaticHostWithoutHoldingTheEventLoop)
{
    // The release site as a game maker publishes it: two static files.
    QTemporaryDir site;
    InstallFixtures::writeFile(site.filePath(QStringLiteral("api/version")), "{\"version\": \"1.2.9\"}\n");
    InstallFixtures::writeFile(site.filePath(QStringLiteral("builds/1.2.9/game.zip")),
                               signedGameArchive(QStringLiteral("1.2.9")));
    // nginx's workers may run as another user.
    for (const QString &folder : {site.path(), site.filePath(QStringLiteral("api")), site.filePath(QStringLiteral("builds")),
                                  site.filePath(QStringLiteral("builds/1.2.9"))})
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther);
    NetTest::Nginx nginx(site.path());
    ASSERT_TRUE(nginx.running()) << nginx.errorLog().toStdString();
    writeSettings({{QStringLiteral("InstallDirectory"), installDir()},
                   {QStringLiteral("VersionURL"), nginx.url(QStringLiteral("/api/version")).toString()},
                   // Built as text: a QUrl would percent-encode the placeholder's braces.
                   {QStringLiteral("DownloadURLTemplate"),
                    nginx.url(QStringLiteral("/")).toString() + QStringLiteral("builds/{version}/game.zip")}});
    makeInstalledGame(bundlePath(), QStringLiteral("1.0"));
    LauncherModel model;
    NetTest::LoopChecker loop;

    runCheck(model, 120s);

    EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    EXPECT_EQ(model.installedVersion(), QStringLiteral("1.2.9"));
    EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
    EXPECT_TRUE(m_log->messages().contains(QStringLiteral("Downloading ")
                                           + nginx.url(QStringLiteral("/builds/1.2.9/game.zip")).toString()));
    // Unpacking and the signature check ran elsewhere; the loop kept ticking.
    EXPECT_GT(loop.ticks(), 0);
    EXPECT_LT(loop.longestGap(), 2000ms);

    // Started again, it finds the game up to date and downloads nothing.
    runCheck(model, 60s);
    EXPECT_EQ(m_log->messages().filter(QRegularExpression(QStringLiteral("^Downloading "))).size(), 1);
    EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
}

TEST_F(UpdateAndPlay, ArchiveOfAnotherVersionIsRefusedAndTheGameKept)
{
    configure();
    makeInstalledGame(bundlePath(), QStringLiteral("1.0"));
    m_server.setVersion(QStringLiteral("1.2.9"));
    m_server.putArchive(QStringLiteral("1.2.9"), signedGameArchive(QStringLiteral("1.2.8")));
    LauncherModel model;

    runCheck(model, 120s);

    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("The download contains version 1.2.8, expected 1.2.9.")));
    EXPECT_TRUE(m_log->messages().contains(
        QStringLiteral("Update failed: install(\"The download contains version 1.2.8, expected 1.2.9.\")")));
    EXPECT_EQ(model.installer().installedVersion(), QStringLiteral("1.0"));
    EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
}

TEST_F(UpdateAndPlay, LaunchOfAMissingGameFailsAndRetryInstallsItAgain)
{
    serveSignedGame();
    LauncherModel model;
    runCheck(model, 120s);
    ASSERT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    int quitRequests = 0;
    QObject::connect(&model, &LauncherModel::terminationRequested, &model, [&] { ++quitRequests; });

    ASSERT_TRUE(QDir(bundlePath()).removeRecursively());
    model.play();
    EXPECT_EQ(model.phase(), LauncherPhase::launching());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !model.phase().is<LauncherPhase::Launching>(); }));

    ASSERT_TRUE(model.phase().is<LauncherPhase::Failed>());
    const QString message = model.phase().as<LauncherPhase::Failed>()->message;
    EXPECT_TRUE(message.startsWith(QStringLiteral("The game could not be started: "))) << message.toStdString();
    EXPECT_GT(message.size(), QStringLiteral("The game could not be started: ").size());
    const QStringList launchFailed = m_log->messages().filter(QRegularExpression(QStringLiteral("^Launch failed: ")));
    ASSERT_EQ(launchFailed.size(), 1);
    EXPECT_TRUE(launchFailed[0].startsWith(QStringLiteral("Launch failed: WorkspaceError("))) << launchFailed[0].toStdString();
    EXPECT_EQ(quitRequests, 0);

    // RETRY
    runCheck(model, 120s);
    EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    EXPECT_EQ(model.installer().installedVersion(), QStringLiteral("1.2.9"));
    EXPECT_EQ(m_server.getRequests(), 2);
}

// A game that does not start because its executable went missing or lost its
// mode would fail the same way on every start: the launcher finds why,
// fetches the installed version's archive again, and offers PLAY again. When
// the server cannot be reached, the start's failure stays as it always was.
TEST_F(UpdateAndPlay, AGameThatFailsToStartForADamagedFileIsRepairedAndOfferedAgain)
{
    serveSignedGame();
    LauncherModel model;
    runCheck(model, 120s);
    ASSERT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    int quitRequests = 0;
    QObject::connect(&model, &LauncherModel::terminationRequested, &model, [&] { ++quitRequests; });
    const QString executable = bundlePath() + QStringLiteral("/Contents/Linux/game");
    const QByteArray original = InstallFixtures::readFile(executable);
    const auto settled = [&] {
        return !model.hasWork() && (model.phase().is<LauncherPhase::Ready>() || model.phase().is<LauncherPhase::Failed>());
    };

    const std::pair<const char *, std::function<void()>> damages[] = {
        {"deleted", [&] { ASSERT_TRUE(QFile::remove(executable)); }},
        {"not executable", [&] { ASSERT_TRUE(QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner)); }},
    };
    for (const auto &[name, damage] : damages) {
        SCOPED_TRACE(name);
        damage();
        const int downloads = m_server.getRequests();
        const qsizetype seen = m_log->messages().size();
        model.play();
        ASSERT_TRUE(TestSupport::waitUntil(settled, 120s));
        EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
        EXPECT_EQ(InstallFixtures::readFile(executable), original);
        EXPECT_TRUE(QFileInfo(executable).isExecutable());
        EXPECT_EQ(m_server.getRequests(), downloads + 1);
        const QStringList lines = m_log->messages().mid(seen);
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Launch failed: WorkspaceError\\("))).size(), 1);
        EXPECT_TRUE(lines.contains(QStringLiteral("Installed game damaged: 1 files (Contents/Linux/game)")))
            << lines.join(u'\n').toStdString();
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Repairing 1\\.2\\.9: fetching \\d+ of \\d+$"))).size(), 1);
        EXPECT_EQ(quitRequests, 0);
        EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
    }

    // No server to repair from: the start fails as it did before repairs existed.
    ASSERT_TRUE(QFile::remove(executable));
    m_server.setVersion(QStringLiteral("1.2.9"), 503);
    model.play();
    ASSERT_TRUE(TestSupport::waitUntil(settled, 120s));
    ASSERT_TRUE(model.phase().is<LauncherPhase::Failed>()) << model.phase().text().toStdString();
    EXPECT_TRUE(model.phase().as<LauncherPhase::Failed>()->message.startsWith(QStringLiteral("The game could not be started: ")));
    EXPECT_FALSE(QFileInfo::exists(executable));
    EXPECT_EQ(quitRequests, 0);
}

// A damaged game that cannot be repaired leaves the start as it was before repairs existed: the
// installed version announced means PLAY with "Game is up to date!", a server that cannot be
// asked means "Couldn't check for updates.", and the game is left as it is.
TEST_F(UpdateAndPlay, ADamagedGameThatCannotBeRepairedIsLeftPlayableAsBefore)
{
    serveSignedGame();
    LauncherModel model;
    runCheck(model, 120s);
    ASSERT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    const QString data = bundlePath() + QStringLiteral("/Contents/Resources/data.txt");
    ASSERT_TRUE(QFile::remove(data));
    const QMap<QString, QByteArray> damaged = InstallFixtures::tree(bundlePath());

    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString phase;
        QString why; // the line that says why nothing was repaired
    };
    const Case cases[] = {
        {"the archive is gone", [&] { m_server.setDownloadStatus(404); }, QStringLiteral("Game is up to date!"),
         QStringLiteral("Update failed: ")},
        {"downloads are not configured", [&] { configure(false); }, QStringLiteral("Game is up to date!"),
         QStringLiteral("Repair of 1.2.9 not possible: Downloads are not configured in this launcher build.")},
        {"the server cannot be asked", [&] { m_server.setVersion(QStringLiteral("1.2.9"), 503); },
         QStringLiteral("Couldn't check for updates."), QStringLiteral("Version request to ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure();
        m_server.setVersion(QStringLiteral("1.2.9"));
        m_server.setDownloadStatus(200);
        c.arrange();
        const qsizetype seen = m_log->messages().size();
        runCheck(model, 120s);
        const QStringList lines = m_log->messages().mid(seen);
        EXPECT_EQ(model.phase(), LauncherPhase::ready(c.phase)) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("Installed game damaged: 1 files (Contents/Resources/data.txt)")));
        EXPECT_FALSE(lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(c.why))).isEmpty())
            << lines.join(u'\n').toStdString();
        EXPECT_EQ(InstallFixtures::tree(bundlePath()), damaged);
        EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
    }
}

// A maker's addresses may carry secrets (a signed CDN link's token, a channel key): the log,
// which players attach to bug reports, names where each request went and never a value of them.
TEST_F(UpdateAndPlay, SecretsInConfiguredAddressesNeverReachTheLog)
{
    writeSettings(
        {{QStringLiteral("InstallDirectory"), installDir()},
         {QStringLiteral("VersionURL"), m_server.versionUrl() + QStringLiteral("?token=v3rs10n-s3cr3t")},
         {QStringLiteral("DownloadURLTemplate"), m_server.downloadTemplate() + QStringLiteral("?sig=d0wnl0ad-s3cr3t#k3y")},
         {QStringLiteral("PatchUpdates"), QStringLiteral("false")}});
    m_server.setVersion(QStringLiteral("1.2.9"));
    m_server.putArchive(QStringLiteral("1.2.9"), signedGameArchive(QStringLiteral("1.2.9")));
    LauncherModel model;
    runCheck(model, 120s);
    ASSERT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    // A release that is not there, and a version endpoint that fails.
    m_server.setVersion(QStringLiteral("3.0"));
    runCheck(model, 60s);
    m_server.setVersion(QStringLiteral("3.0"), 503);
    runCheck(model, 60s);

    const QStringList lines = m_log->messages();
    const std::string log = lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Downloading ") + m_server.downloadUrl(QStringLiteral("1.2.9"))
                               + QStringLiteral("?sig=…#…")))
        << log;
    EXPECT_TRUE(
        lines.contains(QStringLiteral("HEAD ") + m_server.downloadUrl(QStringLiteral("3.0")) + QStringLiteral("?sig=…#… -> 404")))
        << log;
    EXPECT_EQ(
        lines
            .filter(QRegularExpression(QStringLiteral("^Version request to ")
                                       + QRegularExpression::escape(m_server.versionUrl() + QStringLiteral("?token=… failed: "))))
            .size(),
        1)
        << log;
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("s3cr3t|k3y"))), QStringList{}) << log;
}

TEST_F(UpdateAndPlay, PlayStartsTheInstalledDemoGameAndAsksTheApplicationToQuit)
{
    // The game opens a window; without a display it draws offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    configure();
    m_server.setVersion(QStringLiteral("1.0.0"));
    m_server.putArchive(QStringLiteral("1.0.0"), demoGameArchive());
    LauncherModel model;
    runCheck(model, 120s);
    ASSERT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    // The server is down at the next check: the installed game stays playable.
    m_server.setVersion(QStringLiteral("1.0.0"), 503);
    runCheck(model, 60s);
    ASSERT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Couldn't check for updates.")));
    int quitRequests = 0;
    QObject::connect(&model, &LauncherModel::terminationRequested, &model, [&] { ++quitRequests; });

    model.play();
    model.play(); // a second press while launching is ignored
    EXPECT_EQ(model.phase(), LauncherPhase::launching());
    EXPECT_EQ(m_log->messages().count(QStringLiteral("Phase: launching")), 1);
    QElapsedTimer sinceLaunched;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            if (!sinceLaunched.isValid() && m_log->messages().contains(QStringLiteral("Launched ") + bundlePath()))
                sinceLaunched.start();
            return quitRequests > 0;
        },
        30s));

    ASSERT_TRUE(sinceLaunched.isValid());
    // Half a second passes between the game's start and the request to quit.
    EXPECT_GE(sinceLaunched.elapsed(), 400);
    EXPECT_EQ(quitRequests, 1);
    // The phase stays launching until the application ends.
    EXPECT_EQ(model.phase(), LauncherPhase::launching());
    EXPECT_EQ(m_log->messages().filter(QRegularExpression(QStringLiteral("^(Launched |Launch failed)"))),
              QStringList{QStringLiteral("Launched ") + bundlePath()});
    // The game itself runs, from the installed bundle.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !processesIn(bundlePath()).empty(); }, 10s));
    EXPECT_TRUE(model.installer().isGameRunning());
}

TEST_F(UpdateAndPlay, SecondLauncherOnTheSameFolderWaitsUntilTheFirstHasInstalled)
{
    configure();
    const QByteArray archive = signedGameArchive(QStringLiteral("1.2.9"));
    m_server.setVersion(QStringLiteral("1.2.9"));
    m_server.putArchive(QStringLiteral("1.2.9"), archive);
    m_server.holdDownloads(true);
    LauncherModel first;
    LauncherModel second;

    first.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return first.phase().is<LauncherPhase::Downloading>(); }));
    second.start();
    // Held in checking, and not even asking the server meanwhile.
    EXPECT_FALSE(TestSupport::waitUntil([&] { return !(second.phase() == LauncherPhase::checking()); }, 1s))
        << second.phase().text().toStdString();
    EXPECT_TRUE(m_log->messages().contains(QStringLiteral("Waiting for another launcher to finish with ") + installDir()));
    EXPECT_EQ(m_server.versionRequests(), 1);
    // The first one's download is still going; none of its files were swept.
    EXPECT_TRUE(first.phase().is<LauncherPhase::Downloading>());

    m_server.holdDownloads(false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !first.hasWork() && !second.hasWork(); }, 120s));
    EXPECT_EQ(first.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    EXPECT_EQ(second.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    EXPECT_EQ(second.installedVersion(), QStringLiteral("1.2.9"));
    EXPECT_EQ(m_server.getRequests(), 1);
    EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
}

} // namespace
