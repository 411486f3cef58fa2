/*
 * Kills a real install at a chosen step boundary and checks that the sweep restores order. The
 * suite builds one signed 1.0 archive; each case copies it beside an installed 0.9 game and forks
 * a child whose hook ends it mid-install. The parent then calls removeLeftovers() and expects a
 * single bundle, identical to either the old or the new tree.
 */
#include "InstallFixtures.h"

#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Install/InstallSteps.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace InstallFixtures;
using Step = InstallSteps::Step;

namespace {

Step g_killAt;
// Other boundaries pass through. SIGKILL cannot be caught, so neither the child's catch block nor
// its destructors run.
void killHere(Step step)
{
    if (step == g_killAt)
        ::kill(::getpid(), SIGKILL);
}

// A process that installs and is killed outright (no clean-up, no unwinding)
// at one step boundary; what it leaves must sweep back to one whole game.
class CrashDuringInstall : public ::testing::TestWithParam<Step>
{
protected:
    static void SetUpTestSuite()
    {
        s_work = new QTemporaryDir;
        const QString bundle = s_work->filePath(QStringLiteral("Quorbel!.app"));
        makeBundle(bundle, {.version = QStringLiteral("1.0"), .payload = QByteArray(300000, 'n')});
        signAndNotarize(bundle);
        s_newTree = new QMap<QString, QByteArray>(tree(bundle));
        zipEntries(s_work->path(), {QStringLiteral("Quorbel!.app")}, s_work->filePath(QStringLiteral("game.zip")));
    }
    static void TearDownTestSuite()
    {
        delete s_newTree;
        delete s_work;
    }

    static QTemporaryDir *s_work;
    static QMap<QString, QByteArray> *s_newTree;
};
QTemporaryDir *CrashDuringInstall::s_work = nullptr;
QMap<QString, QByteArray> *CrashDuringInstall::s_newTree = nullptr;

TEST_P(CrashDuringInstall, LeavesEitherTheOldOrTheNewGameWhole)
{
    const Step step = GetParam();
    QTemporaryDir root;
    const QString installDir = root.filePath(QStringLiteral("Quorbel"));
    const GameInstaller installer(installDir);
    makeBundle(installer.gameBundlePath(), {.version = QStringLiteral("0.9"), .payload = QByteArray(200000, 'o')});
    const auto oldTree = tree(installer.gameBundlePath());
    const QString archive = installDir + QStringLiteral("/.download-1.0.zip");
    ASSERT_TRUE(QFile::copy(s_work->filePath(QStringLiteral("game.zip")), archive));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit: returning would destroy its copy of `root` and delete
    // the folder the parent still has to check.
    if (child == 0) {
        g_killAt = step;
        InstallSteps::testing::stepHook = killHere;
        try {
            installer.install(archive, QStringLiteral("1.0"), [](const QString &) {});
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(3);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // With WNOHANG, waitpid returns 0 while the child runs, so a hung install fails after 60
    // seconds instead of blocking the whole run.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the installing process did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An ordinary exit means the hook never fired: raw status 512 is exit code 2, the install
    // threw; 768 is exit code 3, it finished without passing this step.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the install never reached " << InstallSteps::stepName(step) << " (status " << status << ")";

    // What the next update check does first.
    installer.removeLeftovers();
    EXPECT_EQ(entries(installDir), QStringList{QStringLiteral("Quorbel!.app")});
    // Relies on the enumerators being declared in install order. A kill at `checked` must leave
    // 0.9, one at `swapped` or `oldRemoved` must leave 1.0.
    const bool newInPlace = step >= Step::swapped;
    EXPECT_EQ(installer.installedVersion(), newInPlace ? QStringLiteral("1.0") : QStringLiteral("0.9"));
    EXPECT_EQ(tree(installer.gameBundlePath()), newInPlace ? *s_newTree : oldTree);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, CrashDuringInstall,
                         ::testing::Values(Step::stagingCreated, Step::unpacked, Step::checked, Step::swapped, Step::oldSetAside,
                                           Step::oldRemoved, Step::stagingRemoved),
                         [](const auto &info) { return std::string(InstallSteps::stepName(info.param)); });

} // namespace
