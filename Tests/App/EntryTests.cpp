// The launcher executable itself, run as a child process: which command lines
// render a snapshot and which start the windowed application.

#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/App/Snapshot.h"
#include "QuorbelLauncher/Core/InstallLayout.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The windowed application is started with a Qt platform that does not
// exist, so it stops at once with Qt's complaint; the snapshot mode must
// choose its own platform and so never notices.
constexpr auto kNoPlatform = "qb-no-such-platform";

// "[2024-05-01T09:30:00Z] message"
bool isLogLine(const QByteArray &line)
{
    static const QRegularExpression format(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] "));
    return format.match(QString::fromUtf8(line)).hasMatch();
}

struct ChildResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray standardError;
    QByteArray standardOutput;
};

class EntryTest : public ::testing::Test
{
protected:
    QTemporaryDir work;

    static void SetUpTestSuite() { Assets::registerFonts(); }

    static QString launcher() { return TestSupport::binaryDir() + QStringLiteral("/bin/quorbel-launcher"); }

    // Runs a program in the work folder without a display and without
    // XDG_RUNTIME_DIR (a shell started with su, a cron job, CI): Qt complains
    // on standard error about both unless the launcher keeps it quiet.
    ChildResult run(const QString &program, const QStringList &arguments, const QString &directory = {},
                    const QProcessEnvironment &extra = {}) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &name : extra.keys())
            env.insert(name, extra.value(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(kNoPlatform));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(directory.isEmpty() ? work.path() : directory);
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
        result.standardOutput = process.readAllStandardOutput();
        return result;
    }

    static bool startedWindowedApplication(const ChildResult &run)
    {
        return run.standardError.contains(kNoPlatform) && (run.crashed || run.exitCode != 0);
    }

    // The launcher as a user without privileges: "nobody" when the tests run
    // as root (root ignores file permissions), the test's own user otherwise.
    ChildResult runUnprivileged(const QStringList &arguments, const QString &directory) const
    {
        if (::geteuid() != 0)
            return run(launcher(), arguments, directory);
        // nobody gets a home of its own, for the font cache.
        const QString home = work.filePath(QStringLiteral("nobody-home"));
        QDir().mkpath(home);
        QFile::setPermissions(home, QFileDevice::Permissions(0x7777));
        return run(QStringLiteral("setpriv"),
                   QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                               QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("env"),
                               QStringLiteral("HOME=") + home, QStringLiteral("XDG_CACHE_HOME=") + home, launcher()}
                       + arguments,
                   directory);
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
            // What Qt says about the missing platform goes through the log.
            for (const QByteArray &line : result.standardError.split('\n')) {
                if (!line.isEmpty()) {
                    EXPECT_TRUE(isLogLine(line)) << line.toStdString();
                }
            }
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
    const ChildResult result = run(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"), QStringLiteral("exec -a --snapshot \"$0\" shot.png failed"), launcher()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_EQ(QImage(work.filePath(QStringLiteral("shot.png"))).size(), QSize(1280, 720));
}

TEST_F(EntryTest, FailuresAreReportedOnStandardErrorWithStatusOne)
{
    // A missing folder: the exact prefix, one line, no file anywhere.
    const ChildResult missing = run(
        launcher(), {QStringLiteral("--snapshot"), QStringLiteral("no/such/dir/out.png"), QStringLiteral("ready")});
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
    const ChildResult replaced = run(launcher(),
                                     {QStringLiteral("--snapshot"), QStringLiteral("old.png"), QStringLiteral("downloading")});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.standardError.toStdString();
    EXPECT_EQ(QImage(work.filePath(QStringLiteral("old.png"))).size(), QSize(1280, 720));
    EXPECT_EQ(filesInWork(), QStringList{QStringLiteral("old.png")});
}

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

bool isPng(const QByteArray &bytes)
{
    return QImage::fromData(bytes, "PNG").size() == QSize(1280, 720);
}

} // namespace

TEST_F(EntryTest, SymlinkedPathWritesTheFileItPointsTo)
{
    QDir(work.path()).mkdir(QStringLiteral("shots"));
    QDir(work.path()).mkdir(QStringLiteral("links"));
    writeAll(work.filePath(QStringLiteral("shots/existing.png")), "old contents");
    struct Case {
        const char *what;
        QString link;   // in the work folder
        QString target; // as stored in the link
        QString file;   // the file that must receive the picture
    };
    const Case cases[] = {
        {"absolute link to an existing file", QStringLiteral("abs.png"), work.filePath(QStringLiteral("shots/existing.png")),
         work.filePath(QStringLiteral("shots/existing.png"))},
        {"relative link, resolved from the link's folder", QStringLiteral("links/rel.png"),
         QStringLiteral("../shots/relative.png"), work.filePath(QStringLiteral("shots/relative.png"))},
        {"link to a file not there yet", QStringLiteral("dangling.png"), QStringLiteral("shots/new.png"),
         work.filePath(QStringLiteral("shots/new.png"))},
        {"link to a link", QStringLiteral("twice.png"), QStringLiteral("abs.png"),
         work.filePath(QStringLiteral("shots/existing.png"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString link = work.filePath(c.link);
        ASSERT_EQ(::symlink(QFile::encodeName(c.target).constData(), QFile::encodeName(link).constData()), 0);
        const ChildResult result = run(launcher(), {QStringLiteral("--snapshot"), c.link, QStringLiteral("ready")});
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        char stored[4096] = {};
        EXPECT_GT(::readlink(QFile::encodeName(link).constData(), stored, sizeof stored - 1), 0) << "the link was replaced";
        EXPECT_EQ(QFile::decodeName(stored), c.target);
        EXPECT_TRUE(isPng(readAll(c.file)));
    }
    // Nothing but the pictures themselves was left in the folders written to.
    EXPECT_EQ(QDir(work.filePath(QStringLiteral("shots"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("existing.png"), QStringLiteral("new.png"), QStringLiteral("relative.png")}));
}

TEST_F(EntryTest, ReadOnlyFolderAsUnprivilegedUser)
{
    // The user may write the file but not the folder it is in: the file's
    // contents are replaced; a new file cannot be made there at all.
    const QString locked = work.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    writeAll(locked + QStringLiteral("/shot.png"), QByteArray(3000000, 'x'));
    ASSERT_EQ(::chmod(QFile::encodeName(work.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked + QStringLiteral("/shot.png")).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    if (::geteuid() == 0)
        std::printf("running the launcher as nobody (the tests run as root)\n");

    const ChildResult replaced = runUnprivileged(
        {QStringLiteral("--snapshot"), QStringLiteral("shot.png"), QStringLiteral("failed")}, locked);
    EXPECT_FALSE(replaced.crashed);
    EXPECT_EQ(replaced.exitCode, 0) << replaced.standardError.toStdString();
    EXPECT_EQ(replaced.standardError.toStdString(), "");
    EXPECT_TRUE(isPng(readAll(locked + QStringLiteral("/shot.png"))));

    const ChildResult refused = runUnprivileged(
        {QStringLiteral("--snapshot"), QStringLiteral("new.png"), QStringLiteral("ready")}, locked);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.standardError.startsWith("Snapshot failed: ")) << refused.standardError.toStdString();
    EXPECT_EQ(QDir(locked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("shot.png")});
    ::chmod(QFile::encodeName(locked).constData(), 0755);
}

// Standard output and other streams take the picture as any program's output; a file with a
// second name shows the new picture under both.
TEST_F(EntryTest, WritesIntoStreamsAndKeepsHardLinksTogether)
{
    const ChildResult piped = run(launcher(),
                                  {QStringLiteral("--snapshot"), QStringLiteral("/dev/stdout"), QStringLiteral("ready")});
    EXPECT_EQ(piped.exitCode, 0) << piped.standardError.toStdString();
    EXPECT_TRUE(piped.standardError.isEmpty()) << piped.standardError.toStdString();
    const QImage fromPipe = QImage::fromData(piped.standardOutput, "PNG");
    EXPECT_EQ(fromPipe.size(), QSize(1280, 720));

    const QString first = work.filePath(QStringLiteral("first.png"));
    const QString second = work.filePath(QStringLiteral("second.png"));
    QFile old(first);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an old picture");
    old.close();
    ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);
    const ChildResult linked = run(launcher(), {QStringLiteral("--snapshot"), first, QStringLiteral("ready")});
    EXPECT_EQ(linked.exitCode, 0) << linked.standardError.toStdString();
    QFile a(first);
    QFile b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray bytes = a.readAll();
    EXPECT_EQ(b.readAll(), bytes);
    EXPECT_EQ(QImage::fromData(bytes, "PNG").size(), QSize(1280, 720));
    struct stat firstInfo {};
    struct stat secondInfo {};
    ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &firstInfo), 0);
    ASSERT_EQ(::stat(QFile::encodeName(second).constData(), &secondInfo), 0);
    EXPECT_EQ(firstInfo.st_ino, secondInfo.st_ino);
}

TEST_F(EntryTest, EmptyPathWritesNothingAnywhere)
{
    // Watch the working folder and the root for anything made while the
    // launcher runs: an empty path must not become a file in either.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const uint32_t events = IN_CREATE | IN_MOVED_TO;
    ASSERT_GE(::inotify_add_watch(watch, "/", events), 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(work.path()).constData(), events), 0);

    const ChildResult result = run(launcher(), {QStringLiteral("--snapshot"), QString(), QStringLiteral("ready")});

    char buffer[4096];
    QStringList made;
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char *p = buffer; p < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            made.append(QString::fromLocal8Bit(event->len ? event->name : ""));
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.startsWith("Snapshot failed: ")) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.endsWith('\n'));
    EXPECT_TRUE(made.isEmpty()) << made.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(filesInWork().isEmpty());
}

namespace {

// A manual page rendered as a player or maker reads it, one line per paragraph.
QString renderedManual(const char *page)
{
    QProcess man;
    // Plain text: no bold or underline by overstriking, no colour.
    man.start(QStringLiteral("groff"),
              {QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-P-cbou"), QStringLiteral("-rLL=1000n"),
               TestSupport::sourceDir() + QStringLiteral("/packaging/") + QLatin1String(page)});
    if (!man.waitForFinished(30000) || man.exitCode() != 0)
        return {};
    return QString::fromUtf8(man.readAllStandardOutput())
        .replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
}

// The manual names what the program reads, keeps and answers: every settings key, the entries it
// keeps in the install folder, the environment it heeds, and each exit status it gives.
TEST(ManualPages, DescribeWhatTheProgramsDo)
{
    const QString launcher = renderedManual("quorbel-launcher.6");
    ASSERT_FALSE(launcher.isEmpty());
    for (const QString &needed :
         {QStringLiteral("InstallDirectory"), QStringLiteral("VersionURL"), QStringLiteral("DownloadURLTemplate"),
          QStringLiteral("PatchUpdates"), QStringLiteral("--verify"), QStringLiteral("--snapshot"),
          QString::fromLatin1(InstallLayout::resumeRecord), QString::fromLatin1(InstallLayout::resumePrefix),
          QStringLiteral("ENVIRONMENT"), QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("http_proxy"),
          QStringLiteral("installed-files")})
        EXPECT_TRUE(launcher.contains(needed)) << needed.toStdString();
    // A failed snapshot ends with status 1 (FailuresAreReportedOnStandardErrorWithStatusOne).
    EXPECT_TRUE(
        launcher.contains(QRegularExpression(QStringLiteral("EXIT STATUS\\s[^\\n]*\\b1 when a snapshot could not be made"))))
        << launcher.toStdString();

    const QString sign = renderedManual("quorbel-sign.1");
    ASSERT_FALSE(sign.isEmpty());
    // Each option's value is one word, as the command line takes it.
    EXPECT_TRUE(sign.contains(QRegularExpression(QStringLiteral("\\[--root \\S+\\]")))) << sign.toStdString();
    EXPECT_TRUE(sign.contains(QStringLiteral("exactly as the launcher of this build does"))) << sign.toStdString();
}

} // namespace

namespace {

// Every setting a maker builds a launcher with is explained where makers read.
TEST(MakersGuide, NamesEveryBuildSetting)
{
    QFile cmake(TestSupport::sourceDir() + QStringLiteral("/CMakeLists.txt"));
    QFile readme(TestSupport::sourceDir() + QStringLiteral("/README.md"));
    ASSERT_TRUE(cmake.open(QIODevice::ReadOnly) && readme.open(QIODevice::ReadOnly));
    const QString settings = QString::fromUtf8(cmake.readAll());
    const QString guide = QString::fromUtf8(readme.readAll());
    static const QRegularExpression declared(QStringLiteral("(?:set\\((QB_\\w+) [^\\n]*CACHE|option\\((QB_\\w+))"));
    QStringList names;
    for (auto it = declared.globalMatch(settings); it.hasNext();) {
        const auto match = it.next();
        names.append(match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
    }
    ASSERT_GE(names.size(), 8);
    for (const QString &name : names)
        EXPECT_TRUE(guide.contains(QLatin1Char('`') + name + QLatin1Char('`'))) << name.toStdString();
}

// The snapshot in each shipped language, as a player with that locale sees
// it: the translations found beside the program, the texts in the bottom area
// changed, nothing above it, and not a word on standard error.
TEST_F(EntryTest, SnapshotInThePlayersLanguage)
{
    auto snapshot = [this](const char *locale, const char *phase) {
        QProcessEnvironment environment;
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC"})
            environment.insert(QLatin1String(name), QString());
        environment.insert(QStringLiteral("LANG"), QLatin1String(locale));
        const QString path = work.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(locale), QLatin1String(phase)));
        const ChildResult result = run(launcher(), {QStringLiteral("--snapshot"), path, QLatin1String(phase)}, {}, environment);
        EXPECT_EQ(result.exitCode, 0) << locale;
        EXPECT_EQ(result.standardError, QByteArray()) << locale;
        return QImage(path, "PNG");
    };
    for (const char *phase : {"failed", "installing"}) {
        SCOPED_TRACE(phase);
        const QImage english = snapshot("C", phase);
        ASSERT_EQ(english.size(), QSize(1280, 720));
        EXPECT_EQ(snapshot("en_US.UTF-8", phase), english);
        // The strip's text lies below y = 640, the button's title and status below 516.
        const int top = QLatin1String(phase) == QLatin1String("failed") ? 516 : 640;
        for (const char *locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "pt_BR.UTF-8", "ru_RU.UTF-8", "pl_PL.UTF-8",
                                   "ja_JP.UTF-8", "zh_CN.UTF-8", "ko_KR.UTF-8"}) {
            SCOPED_TRACE(locale);
            const QImage translated = snapshot(locale, phase);
            ASSERT_EQ(translated.size(), english.size());
            EXPECT_EQ(translated.copy(0, 0, 1280, top), english.copy(0, 0, 1280, top));
            EXPECT_NE(translated.copy(0, top, 1280, 720 - top), english.copy(0, top, 1280, 720 - top));
        }
    }
}

} // namespace
