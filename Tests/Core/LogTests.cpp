#include "QuorbelLauncher/Core/Log.h"

#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>
#include <vector>

namespace {

TEST(Log, LineIsTimestampInBracketsThenTheMessageUnchanged)
{
    const QDateTime utc(QDate(2024, 5, 1), QTime(9, 30, 0, 789), QTimeZone::utc());
    EXPECT_EQ(Log::line(QStringLiteral("Phase: checking"), utc), QByteArray("[2024-05-01T09:30:00Z] Phase: checking\n"));
    // Another zone's clock reading is written in UTC.
    const QDateTime plusTwo(QDate(2024, 5, 1), QTime(11, 30, 0), QTimeZone(7200));
    EXPECT_EQ(Log::line(QStringLiteral("x"), plusTwo), QByteArray("[2024-05-01T09:30:00Z] x\n"));
    // Line feeds inside the message and non-ASCII text go out as they are, in UTF-8.
    EXPECT_EQ(Log::line(QStringLiteral("a\nb… é"), utc), QByteArray("[2024-05-01T09:30:00Z] a\nb\xE2\x80\xA6 \xC3\xA9\n"));
}

// Captures what this process writes to standard error while `body` runs.
QByteArray captureStandardError(const std::function<void()> &body)
{
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    file.seek(0);
    return file.readAll();
}

TEST(Log, InfoWritesWholeLinesFromManyThreads)
{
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
    static const QRegularExpression form(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] worker \\d line \\d+ x{200}$"));
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        ASSERT_TRUE(form.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].constData();
}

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

} // namespace
