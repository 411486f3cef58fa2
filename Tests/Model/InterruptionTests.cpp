// A launcher that ends in the middle of an update, by closing its window or
// by being killed, leaves nothing the next start cannot clean up, and never a
// broken game.
#include "Model/ModelFixture.h"

#include "Install/InstallFixtures.h"
#include "QuorbelLauncher/Model/LauncherModel.h"
#include "Support/TestSupport.h"

#include <QProcess>

#include <signal.h>
#include <ostream>

using namespace ModelFixture;
using namespace std::chrono_literals;

namespace {

struct Interruption {
    const char *name;
    const char *phase; // where the launcher is stopped
    bool closeWindow;  // ends normally (true) or is killed (false)
    bool oldGame;      // a previous version is installed
    // What must be installed right after the interruption; absent: the old
    // game or the new one, whichever the moment allowed.
    std::optional<QString> left;
};

// Named in test listings by its case name alone.
void PrintTo(const Interruption &value, std::ostream *out)
{
    *out << value.name;
}

class Interrupted : public ModelTest, public ::testing::WithParamInterface<Interruption>
{};

TEST_P(Interrupted, NextStartCleansUpAndEndsWithAWholeGame)
{
    const Interruption interruption = GetParam();
    configure();
    if (interruption.oldGame)
        makeInstalledGame(bundlePath(), QStringLiteral("1.0"));
    m_server.setVersion(QStringLiteral("1.2.9"));
    m_server.putArchive(QStringLiteral("1.2.9"), signedGameArchive(QStringLiteral("1.2.9")));
    if (QByteArray(interruption.phase) == "downloading") {
        // Slow enough that the launcher is stopped with part of the archive on disk.
        m_server.throttleDownloads(1024, 100ms);
    }

    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList arguments{QString::fromLatin1(interruption.phase)};
    if (interruption.closeWindow)
        arguments << QStringLiteral("quit");
    launcher.start(TestSupport::binaryDir() + QStringLiteral("/tests/model_driver"), arguments);
    ASSERT_TRUE(launcher.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return launcher.canReadLine(); }, 60s))
        << launcher.readAllStandardError().toStdString();
    ASSERT_EQ(launcher.readLine().trimmed(), QByteArray(interruption.phase));
    if (!interruption.closeWindow) {
        // Let some of the archive arrive first.
        TestSupport::waitUntil([] { return false; }, 300ms);
        ::kill(pid_t(launcher.processId()), SIGKILL);
    }
    if (launcher.state() != QProcess::NotRunning) {
        ASSERT_TRUE(launcher.waitForFinished(60000));
    }
    if (interruption.closeWindow) {
        EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << launcher.readAllStandardError().toStdString();
        EXPECT_EQ(launcher.exitCode(), 0);
    }

    // Never a broken game: the old one, the new one, or (on a first install) none.
    {
        LauncherModel inspector;
        const std::optional<QString> version = inspector.installer().installedVersion();
        if (interruption.left)
            EXPECT_EQ(version, interruption.left);
        else if (version)
            EXPECT_TRUE(*version == QStringLiteral("1.2.9") || (interruption.oldGame && *version == QStringLiteral("1.0")))
                << version->toStdString();
        else
            EXPECT_FALSE(interruption.oldGame) << "the previous game is gone";
    }

    // The next start settles with the server's version and nothing else in the folder.
    m_server.throttleDownloads(0, 0ms);
    LauncherModel next;
    runCheck(next, 120s);
    EXPECT_EQ(next.phase(), LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    EXPECT_EQ(next.installedVersion(), QStringLiteral("1.2.9"));
    EXPECT_EQ(installEntries(), QStringList{QStringLiteral("Quorbel!.app")});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Interrupted,
    ::testing::Values(Interruption{"WindowClosedWhileDownloading", "downloading", true, true, QStringLiteral("1.0")},
                      Interruption{"KilledWhileDownloading", "downloading", false, false, std::nullopt},
                      // The application waits for a running installation before it ends.
                      Interruption{"WindowClosedWhileInstalling", "installing", true, true, QStringLiteral("1.2.9")},
                      Interruption{"WindowClosedWhileInstallingFirstGame", "installing", true, false, QStringLiteral("1.2.9")}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
