/*
 * Checks the log's line format, its behaviour on standard error, and the optional log file that
 * receives the same lines. Most tests redirect descriptor 2 into a temporary file, log something,
 * and compare the captured bytes with the file on disk. The log file is state shared by the whole
 * process: it is opened with startFile and has to be closed with stopFile before the next test.
 * Tests that change signals or resource limits run in a child process, so the test runner keeps
 * its own settings.
 */
#include "QuorbelLauncher/Core/Log.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

namespace {

TEST(Log, LineIsTimestampInBracketsThenTheMessageUnchanged)
{
    // The 789 milliseconds are cut off, not rounded, so the second stays 00.
    const QDateTime utc(QDate(2024, 5, 1), QTime(9, 30, 0, 789), QTimeZone::utc());
    EXPECT_EQ(Log::line(QStringLiteral("Phase: checking"), utc), QByteArray("[2024-05-01T09:30:00Z] Phase: checking\n"));
    // Another zone's clock reading is written in UTC.
    const QDateTime plusTwo(QDate(2024, 5, 1), QTime(11, 30, 0), QTimeZone(7200));
    // 11:30 at an offset of 7200 seconds is 09:30 UTC, so both inputs give the same timestamp.
    EXPECT_EQ(Log::line(QStringLiteral("x"), plusTwo), QByteArray("[2024-05-01T09:30:00Z] x\n"));
    // Line feeds inside the message and non-ASCII text go out as they are, in UTF-8.
    EXPECT_EQ(Log::line(QStringLiteral("a\nb… é"), utc), QByteArray("[2024-05-01T09:30:00Z] a\nb\xE2\x80\xA6 \xC3\xA9\n"));
}

// Captures what this process writes to standard error while `body` runs.
QByteArray captureStandardError(const std::function<void()> &body)
{
    // A file takes any amount of output, whereas a pipe with no reader would block the body once
    // it was full.
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    fflush(stderr);
    // The redirection holds for the whole process, so threads started by the body must be joined
    // before it returns. The duplicate keeps the real standard error open until it is put back.
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    // Descriptor 2 shared its offset with this file, and the writes left that offset at the end.
    // Without going back to zero there would be nothing to read.
    file.seek(0);
    return file.readAll();
}

TEST(Log, InfoWritesWholeLinesFromManyThreads)
{
    // 4 threads with 250 lines each give 1000 lines, and the long run of x makes it likelier that
    // a line written in pieces gets mixed with another.
    constexpr int threads = 4, perThread = 250;
    const QByteArray output = captureStandardError([] {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                for (int i = 0; i < perThread; ++i)
                    Log::info(QStringLiteral("worker %1 line %2 %3").arg(t).arg(i).arg(QString(200, QLatin1Char('x'))));
            });
        }
        for (auto &worker : workers)
            worker.join();
    });
    const QList<QByteArray> lines = output.split('\n');
    ASSERT_EQ(lines.size(), threads * perThread + 1); // the last piece is empty
    EXPECT_TRUE(lines.last().isEmpty());
    // Anchored at both ends, so a line with a piece of another thread's line inside it does not
    // match. A lost or extra line feed already shows in the count above.
    static const QRegularExpression form(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] worker \\d line \\d+ x{200}$"));
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        ASSERT_TRUE(form.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].constData();
}

// The block runs in a child process, which may therefore reset SIGPIPE and close descriptor 2. The
// default action is set explicitly, since an ignored signal inherited from the parent would hide
// the problem. The first two calls write to a pipe without a reader, the third to a closed
// descriptor. Exit code 3 means that the pipe could not be made.
TEST(Log, InfoSurvivesAStandardErrorNobodyReads)
{
    // `launcher 2>&1 | head -1`: once the reader is gone, a write raises
    // SIGPIPE, which by default ends the process. Logging must not.
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            int fds[2];
            if (pipe(fds) != 0)
                _exit(3);
            close(fds[0]);
            dup2(fds[1], STDERR_FILENO);
            Log::info(QStringLiteral("nobody listens"));
            Log::info(QStringLiteral("still nobody"));
            close(STDERR_FILENO);
            Log::info(QStringLiteral("closed"));
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- The log file.

unsigned modeOf(const QString &path)
{
    // lstat looks at a link itself instead of its target. The failure value can't be mistaken for
    // a mode, because the mask below leaves at most 07777.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0xFFFFFFFF;
    // The mask keeps the set-id and sticky bits, so a folder with mode 02700 would not pass as
    // 0700.
    return info.st_mode & 07777;
}

// A file that can't be opened gives a marker instead of empty bytes. Comparing before and after
// therefore also reveals a file that was created in between.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class LogFileTest : public ::testing::Test
{
protected:
    // Runs before m_dir is destroyed, so the log is closed before its folder is deleted, even when
    // an assertion ended the test early.
    void TearDown() override { Log::stopFile(); }
    // Not created in advance: startFile has to make this folder and the one below it.
    QString state() const { return m_dir.path() + QStringLiteral("/state"); }
    QString folder() const { return state() + QStringLiteral("/com.quorbel.launcher"); }
    QString file() const { return folder() + QStringLiteral("/launcher.log"); }
    QTemporaryDir m_dir;
};

TEST_F(LogFileTest, FolderFollowsXdgStateHomeAndTheHomeWhenItIsUnsetOrRelative)
{
    // The test leaves the variable unset, so the old value is put back at the end, but only if
    // there was one.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state()));
    EXPECT_EQ(Log::fileDirectory(), folder());
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(Log::fileDirectory(), QDir::homePath() + QStringLiteral("/.local/state/com.quorbel.launcher"));
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(Log::fileDirectory(), QDir::homePath() + QStringLiteral("/.local/state/com.quorbel.launcher"));
    if (!saved.isNull())
        qputenv("XDG_STATE_HOME", saved);
}

TEST_F(LogFileTest, TheFileGetsExactlyWhatStandardErrorGetsInPrivateFolderAndFile)
{
    ASSERT_TRUE(Log::startFile(folder()));
    const QByteArray output = captureStandardError([] {
        Log::info(QStringLiteral("Phase: checking"));
        Log::info(QStringLiteral("two\nlines … é"));
    });
    Log::stopFile();
    EXPECT_EQ(contents(file()), output);
    // Two messages, one of them with a line feed inside, make 1 + 2 = 3.
    EXPECT_EQ(output.count('\n'), 3);
    // Created with its missing parents, private to the user.
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(state()), 0700u);

    // A later run appends; a file left readable by others becomes private.
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0644), 0);
    ASSERT_TRUE(Log::startFile(folder()));
    const QByteArray more = captureStandardError([] { Log::info(QStringLiteral("Phase: ready")); });
    Log::stopFile();
    // The second start must neither truncate the file nor add a header of its own, or this sum
    // would not match.
    EXPECT_EQ(contents(file()), output + more);
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(LogFileTest, ManyThreadsWriteWholeLinesToTheFile)
{
    ASSERT_TRUE(Log::startFile(folder()));
    const QByteArray output = captureStandardError([] {
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([t] {
                for (int i = 0; i < 200; ++i)
                    Log::info(QStringLiteral("worker %1 line %2").arg(t).arg(i));
            });
        for (auto &worker : workers)
            worker.join();
    });
    Log::stopFile();
    QList<QByteArray> fileLines = contents(file()).split('\n');
    QList<QByteArray> errorLines = output.split('\n');
    // 4 × 200 = 800 lines, and the empty piece after the last line feed makes 801.
    EXPECT_EQ(fileLines.size(), 801);
    // Two threads may reach the file and standard error in a different order, so the lines are
    // compared without regard to order.
    std::sort(fileLines.begin(), fileLines.end());
    std::sort(errorLines.begin(), errorLines.end());
    EXPECT_EQ(fileLines, errorLines);
}

TEST_F(LogFileTest, AFullFileMovesAsideReplacingTheOlderOne)
{
    ASSERT_TRUE(Log::startFile(folder()));
    // Lines of about 1 KiB: the file holds 1 MiB and then starts again.
    const QString filler(1000, QLatin1Char('x'));
    // Counts on across calls, so each line has its own number: 0 to 999, then 1000 to 1099, then
    // 1100 to 2199.
    int written = 0;
    auto writeLines = [&](int count) {
        // The captured copy is dropped; capturing just keeps megabytes of filler out of the test
        // output.
        captureStandardError([&] {
            for (int i = 0; i < count; ++i)
                Log::info(QStringLiteral("line %1 ").arg(written++, 6, 10, QLatin1Char('0')) + filler);
        });
    };
    // A line has 23 bytes of timestamp, 12 of number, 1000 of filler and a line feed, 1036 in all.
    // 1000 lines take 1,036,000 bytes, just under the 1,048,576 of 1 MiB; with 100 more it is
    // 1,139,600, so the cut falls within the second call.
    writeLines(1000);
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".1"))) << "moved aside before it was full";
    writeLines(100);
    ASSERT_TRUE(QFile::exists(file() + QStringLiteral(".1")));
    const QByteArray older = contents(file() + QStringLiteral(".1"));
    const QByteArray current = contents(file());
    EXPECT_LE(older.size(), Log::fileLimit);
    // 2000 bytes are less than two lines, so a file cut while two more lines would still have
    // fitted fails here.
    EXPECT_GT(older.size(), Log::fileLimit - 2000);
    // Nothing lost at the cut: the older file ends with a whole line and the
    // new one starts with the next.
    EXPECT_EQ((older + current).count('\n'), 1100);
    EXPECT_TRUE(current.contains(" line 001099 "));
    EXPECT_TRUE(older.contains(" line 000000 "));
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(file() + QStringLiteral(".1")), 0600u);

    // A second cut replaces the older file: one is kept, never more.
    writeLines(1100);
    Log::stopFile();
    EXPECT_FALSE(contents(file() + QStringLiteral(".1")).contains(" line 000000 "));
    EXPECT_LE(contents(file() + QStringLiteral(".1")).size(), Log::fileLimit);
    EXPECT_TRUE(contents(file()).contains(" line 002199 "));
    // Hidden and System are included so that a leftover temporary file would show up. The listing
    // is sorted by name, which makes the comparison stable.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("launcher.log"), QStringLiteral("launcher.log.1")}));
}

// What someone (or an accident) may have left where the log file goes. Each is
// refused without harm, and the launcher's lines still reach standard error.
struct PlantedCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    // Prepares the state folder; returns a file that must stay as it was.
    std::function<QString(const QString &folder, const QString &outside)> plant;
    // Found by the test framework through the argument's type; without it a failure would print
    // the raw bytes of the struct.
    friend void PrintTo(const PlantedCase &c, std::ostream *out) { *out << c.name; }
};

// Must return void, because the assertion inside leaves the function with a plain return. It then
// ends only this helper, not the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const PlantedCase kPlanted[] = {
    {"SymlinkAtTheFile",
     [](const QString &folder, const QString &outside) {
         writeFile(outside + QStringLiteral("/victim"), "precious\n");
         QDir().mkpath(folder);
         EXPECT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/victim")).constData(),
                             QFile::encodeName(folder + QStringLiteral("/launcher.log")).constData()),
                   0)
             << std::strerror(errno);
         return outside + QStringLiteral("/victim");
     }},
    {"DanglingSymlinkAtTheFile",
     [](const QString &folder, const QString &outside) {
         QDir().mkpath(folder);
         EXPECT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/created")).constData(),
                             QFile::encodeName(folder + QStringLiteral("/launcher.log")).constData()),
                   0)
             << std::strerror(errno);
         // The target does not exist, so its contents read as the missing marker before and after.
         // Creating it through the link would change that.
         return outside + QStringLiteral("/created");
     }},
    {"HardLinkAtTheFile",
     [](const QString &folder, const QString &outside) {
         // To lstat a hard link is an ordinary file; what gives it away is a link count of 2.
         // Appending to it would change the victim.
         writeFile(outside + QStringLiteral("/victim"), "precious\n");
         QDir().mkpath(folder);
         EXPECT_EQ(::link(QFile::encodeName(outside + QStringLiteral("/victim")).constData(),
                          QFile::encodeName(folder + QStringLiteral("/launcher.log")).constData()),
                   0)
             << std::strerror(errno);
         return outside + QStringLiteral("/victim");
     }},
    {"SymlinkAtTheFolder",
     [](const QString &folder, const QString &outside) {
         QDir().mkpath(outside + QStringLiteral("/elsewhere"));
         QDir().mkpath(QFileInfo(folder).path());
         EXPECT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/elsewhere")).constData(),
                             QFile::encodeName(folder).constData()),
                   0)
             << std::strerror(errno);
         // The file a log would create by following the linked folder; it is missing now and must
         // stay missing.
         return outside + QStringLiteral("/elsewhere/launcher.log");
     }},
    {"FolderOthersMayWrite",
     [](const QString &folder, const QString &) {
         // The mode is set separately, since what mkpath creates depends on the umask.
         QDir().mkpath(folder);
         ::chmod(QFile::encodeName(folder).constData(), 0777);
         return folder + QStringLiteral("/launcher.log");
     }},
    {"FifoAtTheFile", // would block an open for writing until a reader came
     [](const QString &folder, const QString &) {
         QDir().mkpath(folder);
         ::mkfifo(QFile::encodeName(folder + QStringLiteral("/launcher.log")).constData(), 0600);
         // No file to compare: reading a FIFO to get its contents would wait for a writer and hang
         // the test.
         return QString();
     }},
    {"StateHomeIsAFile",
     [](const QString &folder, const QString &) {
         // With a regular file in place of the state folder, the log folder below it can't be
         // created.
         writeFile(QFileInfo(folder).path(), "not a folder\n");
         return QFileInfo(folder).path();
     }},
};

class PlantedLogFile : public LogFileTest, public ::testing::WithParamInterface<PlantedCase>
{};

TEST_P(PlantedLogFile, IsRefusedAndTheLogGoesOnToStandardError)
{
    const QString outside = m_dir.path() + QStringLiteral("/outside");
    // Has to exist before planting: otherwise writing through the dangling link would fail by
    // itself and the refusal would prove nothing.
    QDir().mkpath(outside);
    const QString kept = GetParam().plant(folder(), outside);
    const QByteArray before = kept.isEmpty() ? QByteArray() : contents(kept);

    EXPECT_FALSE(Log::startFile(folder()));
    const QByteArray output = captureStandardError([] { Log::info(QStringLiteral("still logging")); });
    // Only the end is compared, because the timestamp differs from run to run.
    EXPECT_TRUE(output.endsWith("] still logging\n")) << output.constData();
    if (!kept.isEmpty()) {
        EXPECT_EQ(contents(kept), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLogFile, ::testing::ValuesIn(kPlanted),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LogFileTest, UnwritableFolderAsAnotherUser)
{
    // The state home's parent is read-only to the user; in a second case the
    // launcher's own folder exists but is read-only.
    const QString readOnly = m_dir.path() + QStringLiteral("/readonly");
    const QString ownFolder = m_dir.path() + QStringLiteral("/own/com.quorbel.launcher");
    QDir().mkpath(readOnly);
    QDir().mkpath(ownFolder);
    TestSupport::giveToUser(m_dir.path(), "nobody");
    // Set after the change of owner. 0555 lets the user enter and list the folder but not create
    // anything in it.
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(ownFolder).constData(), 0500), 0);
    // Permission bits do not hold back root, so the refusals can be seen only as an ordinary user.
    TestSupport::runAsUser("nobody", [&] {
        for (const QString &folder : {readOnly + QStringLiteral("/state/com.quorbel.launcher"), ownFolder}) {
            EXPECT_FALSE(Log::startFile(folder)) << folder.toStdString();
            const QByteArray output = captureStandardError([] { Log::info(QStringLiteral("still logging")); });
            EXPECT_TRUE(output.endsWith("] still logging\n")) << output.constData();
            EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/launcher.log")));
        }
    });
    ::chmod(QFile::encodeName(ownFolder).constData(), 0700);
}

// Run in a child process, since the lowered limit would otherwise stay with the test runner. A
// line takes 45 bytes: two make 90, and the third would pass the limit of 100, so the file ends up
// between 40 and 100 bytes and must be a prefix of the output. All ten lines are 450 bytes, which
// fit in the pipe before anyone reads it. Exit codes 2 to 6 tell which step failed.
TEST_F(LogFileTest, AWriteThatFailsGivesTheFileUpAndStandardErrorKeepsEverything)
{
    // A file-size limit makes writes fail the way a full disk does (without
    // the signal that the limit raises by default).
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            if (!Log::startFile(folder()))
                _exit(2);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 100;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(3);
            // Standard error on a pipe: the limit applies to files only.
            int ends[2];
            if (::pipe(ends) != 0)
                _exit(4);
            ::dup2(ends[1], STDERR_FILENO);
            for (int i = 0; i < 10; ++i)
                Log::info(QStringLiteral("line %1 of some length").arg(i));
            ::close(ends[1]);
            ::close(STDERR_FILENO);
            QByteArray output(65536, '\0');
            const ssize_t got = ::read(ends[0], output.data(), size_t(output.size()));
            output.truncate(got < 0 ? 0 : got);
            // Every line reached standard error; the file holds what was
            // written before the first write that failed, and nothing after.
            const QByteArray file = contents(folder() + QStringLiteral("/launcher.log"));
            if (output.count('\n') != 10)
                _exit(5);
            if (file.size() < 40 || file.size() > 100 || !output.startsWith(file))
                _exit(6);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
