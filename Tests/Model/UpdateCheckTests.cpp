// The update check: job discipline, the phase log, the version comparison and
// every way the check ends before an installation begins.
#include "Model/ModelFixture.h"

#include "QuorbelLauncher/Model/LauncherModel.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <ostream>

using namespace ModelFixture;
using namespace std::chrono_literals;

namespace {

// Gives these tests a suite name of their own. Nothing here starts a game process, so the shared
// TearDown is enough.
class UpdateCheck : public ModelTest
{};

TEST_F(UpdateCheck, FreshModelWaitsInCheckingAndLogsNothing)
{
    configure();
    LauncherModel model;
    EXPECT_EQ(model.phase(), LauncherPhase::checking());
    EXPECT_FALSE(model.installedVersion().has_value());
    EXPECT_FALSE(model.hasWork());
    EXPECT_EQ(model.installer().installDirectory(), installDir());
    // Gives a job queued by the constructor the chance to run. Without this turn of the event
    // loop, the empty log and the zero request count below would prove nothing.
    QCoreApplication::processEvents();
    // The initial checking phase is not logged on construction. "Phase: checking" appears only
    // once a started job runs, which is why the other tests find that line exactly once per job.
    EXPECT_TRUE(m_log->messages().isEmpty());
    EXPECT_EQ(m_server.versionRequests(), 0);
}

// The installed 1.2 and the announced 1.2.0 differ as text but must compare as equal, the missing
// third part counting as zero. A comparison of the strings would start a download here.
TEST_F(UpdateCheck, UpToDateUnderPaddedComparisonLeavesTheGameAlone)
{
    configure();
    makeInstalledGame(bundlePath(), QStringLiteral("1.2"));
    m_server.setVersion(QStringLiteral("1.2.0"));
    LauncherModel model;
    PhaseRecorder recorder(model);

    runCheck(model);

    EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    // The model reports the version text of the bundle, not the equal one the server sent.
    EXPECT_EQ(model.installedVersion(), QStringLiteral("1.2"));
    EXPECT_EQ(m_log->messages(),
              (QStringList{QStringLiteral("Phase: checking"), QStringLiteral("Installed version: 1.2 at ") + bundlePath(),
                           QStringLiteral("Server version: 1.2.0"), QStringLiteral("Phase: ready(\"Game is up to date!\")")}));
    // The recorder stores the model's phase when it is made, so the job entering checking repeats
    // that value and adds no entry. Two texts remain: the waiting phase and the result.
    EXPECT_EQ(recorder.texts(),
              (std::vector<QString>{QStringLiteral("checking"), QStringLiteral("ready(\"Game is up to date!\")")}));
    // Neither a probe for the archive nor a download may happen once the versions compare as
    // equal.
    EXPECT_EQ(m_server.headRequests(), 0);
    EXPECT_EQ(m_server.getRequests(), 0);
    EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
}

TEST_F(UpdateCheck, StartTwiceRunsOneJobAndAnEndedJobCanBeStartedAgain)
{
    configure();
    makeInstalledGame(bundlePath(), QStringLiteral("3.1"));
    m_server.setVersion(QStringLiteral("3.1"));
    LauncherModel model;

    model.start();
    // The first call already makes hasWork() true, so this one must not queue a second job. The
    // single version request and the single "Phase: checking" below would each become two if it
    // did.
    model.start();
    EXPECT_TRUE(model.hasWork());
    // The job has not begun yet: it runs after the current event.
    EXPECT_TRUE(m_log->messages().isEmpty());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !model.hasWork(); }));
    EXPECT_EQ(m_server.versionRequests(), 1);
    EXPECT_EQ(m_log->messages().count(QStringLiteral("Phase: checking")), 1);

    // runCheck() calls start() again on the same model. An ended job must not block that, and the
    // new one asks the server afresh, hence two requests in total.
    runCheck(model);
    EXPECT_EQ(m_server.versionRequests(), 2);
    // A repeated phase value is logged again.
    EXPECT_EQ(m_log->messages().count(QStringLiteral("Phase: ready(\"Game is up to date!\")")), 2);
}

TEST_F(UpdateCheck, JobOfADestroyedModelDoesNothing)
{
    configure();
    {
        // The inner scope destroys the model while its job is still queued. A job that ran anyway
        // would work on a dead object, log a phase or ask the server.
        LauncherModel model;
        model.start();
    }
    // Give the job its turn.
    QCoreApplication::processEvents();
    // A second pass picks up whatever the first one may have queued in turn.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_log->messages().isEmpty());
    EXPECT_EQ(m_server.versionRequests(), 0);
}

TEST_F(UpdateCheck, LeftoversOfInterruptedRunsAreSweptBeforeReading)
{
    configure();
    makeInstalledGame(bundlePath(), QStringLiteral("2.0"));
    QDir(installDir()).mkpath(QStringLiteral(".staging-0D1F2A3B-0000-4000-8000-000000000000/Quorbel!.app"));
    QDir(installDir()).mkpath(QStringLiteral(".old-0D1F2A3B-0000-4000-8000-000000000001"));
    // The unnamed QFile creates an empty file and closes it at the end of the statement. The
    // install folder has to exist by now, since open() creates no folders.
    QFile(installDir() + QStringLiteral("/.download-2.0.zip")).open(QIODevice::WriteOnly);
    // Announcing the installed version means no installation follows, so only the sweep of the
    // check itself can remove the three leftovers.
    m_server.setVersion(QStringLiteral("2.0"));
    LauncherModel model;

    runCheck(model);

    EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
}

// What the version query fails with plays no part; whether a game is installed does.
struct QueryFailure {
    const char *name;
    // Decides the expected outcome: ready with a notice when true, failed when false.
    bool gameInstalled;
    // How the query fails: no listener at the address, status 503, or a 200 answer that is not
    // JSON.
    enum { refused, errorStatus, notJson } kind;
};

// Named in test listings by its case name alone.
void PrintTo(const QueryFailure &value, std::ostream *out)
{
    *out << value.name;
}

class UpdateCheckQueryFails : public ModelTest, public ::testing::WithParamInterface<QueryFailure>
{};

TEST_P(UpdateCheckQueryFails, InstalledGameStaysPlayableOtherwiseTheCheckFails)
{
    const QueryFailure failure = GetParam();
    QString versionUrl = m_server.versionUrl();
    if (failure.kind == QueryFailure::refused) {
        // A port that was just free: nothing listens there.
        QTcpServer probe;
        // Without a port argument the system picks a free one. It must be read before close(),
        // after which serverPort() returns 0.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        versionUrl = QStringLiteral("http://127.0.0.1:%1/api/version").arg(probe.serverPort());
        probe.close();
    } else if (failure.kind == QueryFailure::errorStatus) {
        m_server.setVersion(QStringLiteral("2.0"), 503);
    } else {
        // A 200 answer whose body is not JSON.
        m_server.putArchive(QStringLiteral("2.0"), "PK\x03\x04 not a version document");
        // The version address now points at the archive just stored, so the version query itself
        // is counted as an archive request. The last expectation of this test allows for that one.
        versionUrl = m_server.downloadUrl(QStringLiteral("2.0"));
    }
    // Written out instead of calling configure(), which would always use the server's own version
    // address.
    writeSettings({{QStringLiteral("InstallDirectory"), installDir()},
                   {QStringLiteral("VersionURL"), versionUrl},
                   {QStringLiteral("DownloadURLTemplate"), m_server.downloadTemplate()}});
    if (failure.gameInstalled)
        makeInstalledGame(bundlePath(), QStringLiteral("1.0"));
    LauncherModel model;

    runCheck(model);

    if (failure.gameInstalled) {
        EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Couldn't check for updates.")));
        EXPECT_EQ(model.installedVersion(), QStringLiteral("1.0"));
    } else {
        EXPECT_EQ(model.phase(),
                  LauncherPhase::failed(QStringLiteral("Couldn't reach the game server. Check your connection and try again.")));
        EXPECT_FALSE(model.installedVersion().has_value());
    }
    const QStringList log = m_log->messages();
    // Exactly four lines: checking, the installed version, the failed request and the final phase.
    // This has to be an ASSERT, because the lines are indexed below.
    ASSERT_EQ(log.size(), 4) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log[1], QStringLiteral("Installed version: ")
                          + (failure.gameInstalled ? QStringLiteral("1.0") : QStringLiteral("none")) + QStringLiteral(" at ")
                          + bundlePath());
    EXPECT_TRUE(log[2].startsWith(QStringLiteral("Version request to ") + versionUrl + QStringLiteral(" failed: ")))
        << log[2].toStdString();
    // Some reason must follow "failed: ", but its wording depends on the kind of failure and is
    // not fixed here.
    EXPECT_GT(log[2].size(), (QStringLiteral("Version request to ") + versionUrl + QStringLiteral(" failed: ")).size());
    EXPECT_EQ(log[3], QStringLiteral("Phase: ") + model.phase().text());
    EXPECT_EQ(m_server.headRequests() + m_server.getRequests(), failure.kind == QueryFailure::notJson ? 1 : 0);
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateCheckQueryFails,
                         ::testing::Values(QueryFailure{"RefusedWithGame", true, QueryFailure::refused},
                                           QueryFailure{"RefusedWithoutGame", false, QueryFailure::refused},
                                           QueryFailure{"Status503WithGame", true, QueryFailure::errorStatus},
                                           QueryFailure{"Status503WithoutGame", false, QueryFailure::errorStatus},
                                           QueryFailure{"NotJsonWithoutGame", false, QueryFailure::notJson}),
                         [](const auto &info) { return std::string(info.param.name); });

// Unlike a query that fails, an invalid address ends in failed even with a game installed. The log
// goes straight from the installed version to the failed phase, with no "Version request to" line.
TEST_F(UpdateCheck, UnparsableVersionUrlFailsWithoutAnyRequest)
{
    writeSettings({{QStringLiteral("InstallDirectory"), installDir()},
                   {QStringLiteral("VersionURL"), QStringLiteral("http://127.0.0.1/api/ver sion")},
                   {QStringLiteral("DownloadURLTemplate"), m_server.downloadTemplate()}});
    makeInstalledGame(bundlePath(), QStringLiteral("1.0"));
    LauncherModel model;

    runCheck(model);

    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("The game server address is invalid.")));
    EXPECT_EQ(m_log->messages(),
              (QStringList{QStringLiteral("Phase: checking"), QStringLiteral("Installed version: 1.0 at ") + bundlePath(),
                           QStringLiteral("Phase: failed(\"The game server address is invalid.\")")}));
    // A failed check leaves PLAY unavailable: the player retries instead.
    model.play();
    EXPECT_EQ(model.phase(), LauncherPhase::failed(QStringLiteral("The game server address is invalid.")));
}

// A check that ends before anything is to be installed leaves the disk as it found it: no
// install folder appears for an invalid address, an unreachable server or a build without
// downloads.
TEST_F(UpdateCheck, ACheckThatEndsEarlyCreatesNoInstallFolder)
{
    const struct {
        const char *name;
        QString versionUrl;
        bool withTemplate;
        int status;
        QString failure;
    } cases[] = {
        {"invalid address", QStringLiteral("http://127.0.0.1/api/ver sion"), true, 200,
         QStringLiteral("The game server address is invalid.")},
        {"server failing", m_server.versionUrl(), true, 503,
         QStringLiteral("Couldn't reach the game server. Check your connection and try again.")},
        {"no downloads", m_server.versionUrl(), false, 200,
         QStringLiteral("Downloads are not configured in this launcher build.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QMap<QString, QString> settings{{QStringLiteral("InstallDirectory"), installDir()},
                                        {QStringLiteral("VersionURL"), c.versionUrl}};
        if (c.withTemplate)
            settings.insert(QStringLiteral("DownloadURLTemplate"), m_server.downloadTemplate());
        writeSettings(settings);
        m_server.setVersion(QStringLiteral("2.0"), c.status);
        // Made anew in each round, after the settings for that case have been written.
        LauncherModel model;
        runCheck(model);
        EXPECT_EQ(model.phase(), LauncherPhase::failed(c.failure));
        EXPECT_FALSE(QFileInfo::exists(installDir()));
        // The install directory is games/Quorbel below the temporary root, so its parent must not
        // have been created either. All cases share that root, so a folder left by one would also
        // fail the later ones.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(installDir()).path()));
    }
}

TEST_F(UpdateCheck, PlayOutsideReadyDoesNothing)
{
    configure();
    makeInstalledGame(bundlePath(), QStringLiteral("1.0"));
    m_server.setVersion(QStringLiteral("1.0"));
    LauncherModel model;

    // checking, before any job
    model.play();
    EXPECT_EQ(model.phase(), LauncherPhase::checking());

    // Every phase the job passes through, until it settles in ready.
    int presses = 0;
    QObject::connect(&model, &LauncherModel::changed, &model, [&] {
        // Ready has to be left out: a press there would really launch the game. In the other
        // phases play() is called from inside the model's own change signal and must leave the
        // running job undisturbed.
        if (!model.phase().is<LauncherPhase::Ready>()) {
            ++presses;
            model.play();
        }
    });
    runCheck(model);
    // Guards against passing without a single press, should the handler never see a phase other
    // than ready.
    EXPECT_GT(presses, 0);
    // The filter matches a part of a line, so "Phase: launching" would be caught.
    EXPECT_EQ(m_log->messages().filter(QStringLiteral("launching")), QStringList{});
    EXPECT_EQ(model.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
}

} // namespace
