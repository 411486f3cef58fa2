/*
 * Launches small shell-script games from temporary app bundles and checks both outcomes of a
 * launch. The success test lets a script record its arguments, process ids, session and standard
 * input in a file, then compares that record with the test's own process and uses a pipe to detect
 * inherited descriptors. The failure tests run one parameterized body over a table of damaged
 * bundles, each paired with the error code it must produce.
 */
#include "InstallFixtures.h"

#include "Platform/Errors/PlatformError.h"
#include "Platform/Workspace/OpenApplication.h"
#include "QuorbelLauncher/Install/GameInstaller.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace InstallFixtures;

namespace {

// A game that records how it was started, then stays alive for a moment so
// the test can look at it while it runs.
const QByteArray kRecordingGame = "#!/bin/sh\n"
                                  "out=\"$(dirname \"$0\")/../../../started\"\n"
                                  "{\n"
                                  "  echo \"args=$#\"\n"
                                  "  echo \"pid=$$\"\n"
                                  "  echo \"sid=$(ps -o sid= -p $$ | tr -d ' ')\"\n"
                                  "  echo \"ppid=$PPID\"\n"
                                  "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                                  "} > \"$out.tmp\"\n"
                                  "mv \"$out.tmp\" \"$out\"\n"
                                  "sleep 2\n";

// Splits at the first '=' only, so a value may itself contain one. Lines without a key are
// skipped, including the empty piece that split yields after the final newline.
QMap<QByteArray, QByteArray> parseRecord(const QByteArray &text)
{
    QMap<QByteArray, QByteArray> values;
    for (const QByteArray &line : text.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

TEST(Launch, StartsTheBundlesExecutableDetachedWithNoArguments)
{
    QTemporaryDir install;
    const GameInstaller installer(install.path());
    makeBundle(installer.gameBundlePath(), {});
    writeFile(installer.gameBundlePath() + QStringLiteral("/Contents/Linux/game"), kRecordingGame, true);

    // A descriptor the launcher holds open (not close-on-exec) must not leak
    // into the game: its write end closing is what we watch for.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);

    // Both pipe ends must be open during the launch so that a leak could happen. Our own write end
    // is closed only afterwards, because while it stayed open the read end could not reach end of
    // file.
    TestSupport::run(installer.launch(), std::chrono::seconds(10));
    ::close(ends[1]);

    // The script climbs three levels from Contents/Linux, past Contents and the bundle, which
    // lands in the install folder.
    const QString marker = install.filePath(QStringLiteral("started"));
    // The script fills a temporary file and renames it, so once the marker exists the record is
    // complete.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(marker); }, std::chrono::seconds(10)));
    const auto record = parseRecord(readFile(marker));
    EXPECT_EQ(record.value("args"), "0");
    EXPECT_EQ(record.value("stdin"), "/dev/null");
    // Its own session (not ours), and not our child: nothing to reap later.
    EXPECT_NE(record.value("sid").toLong(), long(::getsid(0)));
    EXPECT_NE(record.value("ppid").toLong(), long(::getpid()));
    // While the game still runs (it sleeps), the pipe is already at end of
    // file: the game holds no copy of the write end.
    pollfd watch{ends[0], POLLIN, 0};
    // poll reports a hang-up even though only POLLIN is requested. A write end still held by the
    // sleeping game would instead run into the one-second timeout and return 0.
    ASSERT_EQ(::poll(&watch, 1, 1000), 1);
    char byte;
    // A ready descriptor could also mean data; a read of 0 bytes confirms end of file.
    EXPECT_EQ(::read(ends[0], &byte, 1), 0);
    ::close(ends[0]);
}

struct BrokenBundle {
    // Becomes part of the generated test name, so it must be unique and hold only letters, digits
    // or underscores.
    const char *name;
    void (*prepare)(const QString &bundle);
    WorkspaceError::Code code;
};

const BrokenBundle kBrokenBundles[] = {
    {"NoBundle", [](const QString &) {}, WorkspaceError::applicationNotFound},
    {"BundleIsAFile", [](const QString &b) { writeFile(b, "not a folder"); }, WorkspaceError::applicationNotFound},
    {"NoInfoPlist",
     [](const QString &b) {
         makeBundle(b, {});
         QFile::remove(b + QStringLiteral("/Contents/Info.plist"));
     },
     WorkspaceError::notAnApplication},
    {"InfoPlistNotAPropertyList",
     [](const QString &b) {
         makeBundle(b, {});
         writeFile(b + QStringLiteral("/Contents/Info.plist"), "<plist><dict><key>oops");
     },
     WorkspaceError::notAnApplication},
    {"NoExecutableKey",
     [](const QString &b) {
         makeBundle(b, {});
         writeFile(b + QStringLiteral("/Contents/Info.plist"), infoPlist({{"CFBundleIdentifier", "x"}}));
     },
     WorkspaceError::notAnApplication},
    {"ExecutableMissing",
     [](const QString &b) {
         makeBundle(b, {});
         QFile::remove(b + QStringLiteral("/Contents/Linux/game"));
     },
     WorkspaceError::notAnApplication},
    {"ExecutableNotExecutable",
     [](const QString &b) {
         makeBundle(b, {});
         writeFile(b + QStringLiteral("/Contents/Linux/game"), "#!/bin/sh\n", false);
     },
     WorkspaceError::notAnApplication},
    {"ExecutableIsAFolder",
     [](const QString &b) {
         makeBundle(b, {});
         // The file has to go first, since mkpath cannot create a folder where a file of that name
         // stands.
         QFile::remove(b + QStringLiteral("/Contents/Linux/game"));
         QDir().mkpath(b + QStringLiteral("/Contents/Linux/game"));
     },
     WorkspaceError::notAnApplication},
    {"ExecutableNameLeavesTheBundle",
     [](const QString &b) {
         makeBundle(b, {});
         // From Contents/Linux in an install folder such as /tmp/x, five steps up reach the root
         // and the sixth stays there. The name then resolves to a real executable, so a mere
         // existence check would accept it.
         writeFile(b + QStringLiteral("/Contents/Info.plist"), infoPlist({{"CFBundleExecutable", "../../../../../../bin/true"}}));
     },
     WorkspaceError::notAnApplication},
    {"ExecIsRefused",
     [](const QString &b) {
         makeBundle(b, {});
         // The executable bit is set, so the failure comes from exec itself, which does not
         // recognize the format.
         writeFile(b + QStringLiteral("/Contents/Linux/game"), "no interpreter line, no ELF", true);
     },
     WorkspaceError::launchFailed},
    {"InterpreterMissing",
     [](const QString &b) {
         makeBundle(b, {});
         // Here exec reports a missing file although the script exists, yet the expected code
         // differs from that of ExecutableMissing.
         writeFile(b + QStringLiteral("/Contents/Linux/game"), "#!/nonexistent/interpreter\n", true);
     },
     WorkspaceError::launchFailed},
};

class LaunchFailure : public ::testing::TestWithParam<BrokenBundle>
{};

TEST_P(LaunchFailure, IsAWorkspaceErrorAPlayerCanRead)
{
    QTemporaryDir install;
    const GameInstaller installer(install.path());
    GetParam().prepare(installer.gameBundlePath());
    try {
        TestSupport::run(installer.launch(), std::chrono::seconds(10));
        // Reached only when nothing was thrown.
        ADD_FAILURE() << "the launch did not fail";
    } catch (const WorkspaceError &e) {
        EXPECT_EQ(e.code(), GetParam().code);
        // A sentence naming the game, not a path or a code.
        EXPECT_TRUE(e.description().startsWith(QStringLiteral("The application “Quorbel!.app” ")))
            << e.description().toStdString();
        EXPECT_TRUE(e.description().endsWith(QLatin1Char('.')));
        EXPECT_FALSE(e.description().contains(install.path()));
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, LaunchFailure, ::testing::ValuesIn(kBrokenBundles),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
