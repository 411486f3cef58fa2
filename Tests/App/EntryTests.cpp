// The launcher executable itself, run as a child process: which command lines
// render a snapshot and which start the windowed application.

#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/App/Snapshot.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The windowed application is started with a Qt platform that does not
// exist, so it stops at once with Qt's complaint; the snapshot mode must
// choose its own platform and so never notices.
constexpr auto kNoPlatform = "qb-no-such-platform";

struct ChildResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray standardError;
};

class EntryTest : public ::testing::Test
{
protected:
    QTemporaryDir work;

    static void SetUpTestSuite() { Assets::registerFonts(); }

    static QString launcher() { return TestSupport::binaryDir() + QStringLiteral("/bin/quorbel-launcher"); }

    ChildResult run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(kNoPlatform));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Qt warns on standard error when this is missing; a desktop session has it.
        const QString runtime = work.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work.path());
        process.start(program, arguments);
        ChildResult result;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "launcher did not end";
            return result;
        }
        result.crashed = process.exitStatus() == QProcess::CrashExit;
        result.exitCode = process.exitCode();
        result.standardError = process.readAllStandardError();
        return result;
    }

    static bool startedWindowedApplication(const ChildResult &run)
    {
        return run.standardError.contains(kNoPlatform) && (run.crashed || run.exitCode != 0);
    }

    QStringList filesInWork() const
    {
        QStringList files = QDir(work.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        files.sort();
        return files;
    }
};

} // namespace

TEST_F(EntryTest, FirstSnapshotFlagWithTwoFollowersDecides)
{
    struct Case {
        const char *what;
        QStringList arguments;
        QString file;  // written snapshot, empty: the window starts instead
        QString phase; // phase name the picture must show
    };
    const Case cases[] = {
        {"plain", {"--snapshot", "out.png", "ready"}, "out.png", "ready"},
        {"named phase", {"--snapshot", "out.png", "failed"}, "out.png", "failed"},
        {"extra argument ignored", {"--snapshot", "out.png", "checking", "extra"}, "out.png", "checking"},
        {"flag not first", {"-v", "--snapshot", "out.png", "installing"}, "out.png", "installing"},
        {"other letter case renders ready", {"--snapshot", "out.png", "Checking"}, "out.png", "ready"},
        {"only the first occurrence counts", {"--snapshot", "a", "--snapshot", "b", "c"}, "a", "--snapshot"},
        {"no followers", {"--snapshot"}, {}, {}},
        {"one follower", {"--snapshot", "out.png"}, {}, {}},
        {"joined with =", {"--snapshot=out.png", "ready"}, {}, {}},
        {"different case", {"--Snapshot", "out.png", "ready"}, {}, {}},
        {"first occurrence lacks followers", {"x", "--snapshot", "out.png"}, {}, {}},
        {"nothing", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &file : filesInWork())
            QFile::remove(work.filePath(file));
        const ChildResult result = run(launcher(), c.arguments);
        if (c.file.isEmpty()) {
            EXPECT_TRUE(startedWindowedApplication(result)) << result.standardError.toStdString();
            EXPECT_TRUE(filesInWork().isEmpty()) << filesInWork().join(' ').toStdString();
            continue;
        }
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardError, QByteArray());
        EXPECT_EQ(filesInWork(), QStringList{c.file});
        const QImage written(work.filePath(c.file), "PNG");
        ASSERT_EQ(written.size(), QSize(1280, 720));
        // Same picture as the view drawn here with the same fonts: the child
        // registered them before drawing. Checking's moving block is the
        // only part that depends on the time, so compare that one loosely.
        const QImage expected = Snapshot::image(Snapshot::samplePhase(c.phase)).convertToFormat(written.format());
        if (c.phase == QLatin1String("checking")) {
            EXPECT_EQ(written.copy(0, 0, 1280, 600), expected.copy(0, 0, 1280, 600));
        } else {
            EXPECT_EQ(written, expected);
        }
    }
}

TEST_F(EntryTest, ProgramPathTakesPartInTheScan)
{
    // argv[0] itself may be the flag: the two arguments after it are taken.
    const ChildResult result = run(QStringLiteral("/bin/bash"), {QStringLiteral("-c"),
                                                       QStringLiteral("exec -a --snapshot \"$0\" shot.png failed"),
                                                       launcher()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_EQ(QImage(work.filePath(QStringLiteral("shot.png"))).size(), QSize(1280, 720));
}

TEST_F(EntryTest, FailuresAreReportedOnStandardErrorWithStatusOne)
{
    // A missing folder: the exact prefix, one line, no file anywhere.
    const ChildResult missing = run(launcher(), {QStringLiteral("--snapshot"), QStringLiteral("no/such/dir/out.png"),
                                         QStringLiteral("ready")});
    EXPECT_FALSE(missing.crashed);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.standardError.startsWith("Snapshot failed: ")) << missing.standardError.toStdString();
    EXPECT_TRUE(missing.standardError.endsWith('\n'));
    EXPECT_EQ(missing.standardError.count('\n'), 1);
    EXPECT_GT(missing.standardError.size(), qsizetype(sizeof("Snapshot failed: \n")));
    EXPECT_TRUE(missing.standardError.contains("no/such/dir/out.png"));
    EXPECT_TRUE(filesInWork().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("no"))));

    // An existing file is replaced by the new picture.
    QFile old(work.filePath(QStringLiteral("old.png")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an old file that is not a picture");
    old.close();
    const ChildResult replaced = run(launcher(), {QStringLiteral("--snapshot"), QStringLiteral("old.png"), QStringLiteral("downloading")});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.standardError.toStdString();
    EXPECT_EQ(QImage(work.filePath(QStringLiteral("old.png"))).size(), QSize(1280, 720));
    EXPECT_EQ(filesInWork(), QStringList{QStringLiteral("old.png")});
}
