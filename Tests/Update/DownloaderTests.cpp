/*
 * Runs the downloader against local HTTP servers that follow a script: they drop, stall, refuse,
 * redirect or change the build on demand. A test sets the build and the script, runs the transfer
 * to its end while the main event loop turns, then compares the placed file, the progress reports,
 * the log and the requests the server saw. Progress arrives on another thread, so the fixture
 * keeps it behind a mutex. Scripts must be set before the download starts, since answers are
 * handed out in order. Many tests also check that the folder holds nothing but the destination
 * afterwards.
 */
#include "QuorbelLauncher/Update/Downloader.h"

#include "Support/StderrCapture.h"
#include "Support/TestServer.h"
#include "Platform/Errors/PlatformError.h"
#include "Platform/Http/UrlError.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;
using NetTest::Answer;
using NetTest::Build;

namespace {

// One progress call and the moment it came, which the tests on spacing and on the order around a
// cut rely on.
struct Report {
    int64_t received;
    int64_t total;
    std::chrono::steady_clock::time_point at;
};

// A file that cannot be opened reads as empty, so a missing download shows up as a mismatch with
// the body.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Truncates, so nothing of an earlier file remains. A failed ASSERT leaves just this helper.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives each test a fresh folder and a server holding a 512 KiB build with an ETag. Tests that
// need another body replace the build before they download.
class DownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_server.start();
        m_body = NetTest::makeBody(512 * 1024, 1);
        m_server.setBuild({m_body, "\"build-1\"", ""});
    }

    // The name starts with a dot, which is why leftovers() has to list hidden files as well.
    QString destination() const { return m_dir.filePath(QStringLiteral(".download-1.0.zip")); }

    // Everything in the folder but the destination: leftovers of the transfer.
    QStringList leftovers() const
    {
        QStringList names = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral(".download-1.0.zip"));
        return names;
    }

    // The callback runs on the download's thread while the test may read from its own, hence the
    // lock. It also notes whether any call came in on the application's main thread.
    Downloader::Progress recorder()
    {
        return [this](int64_t received, int64_t total) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back({received, total, std::chrono::steady_clock::now()});
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                m_onMainThread = true;
        };
    }

    // Tries that asked for the rest of the file. (Counting all requests would
    // also count the HTTP client's own repeat of a request whose connection
    // died before the answer began.)
    std::vector<NetTest::Seen> resumedTries() const
    {
        // Filters by the Range header: a try that starts over, or a client's repeat of the first
        // request, carries none.
        std::vector<NetTest::Seen> ranged;
        for (const auto &seen : m_server.requests("/file")) {
            if (!seen.header("Range").empty())
                ranged.push_back(seen);
        }
        return ranged;
    }

    std::vector<Report> reports()
    {
        // Returns a copy, so a caller can walk through it without holding the lock.
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    // Runs one download with short pauses and time-out; rethrows its error.
    void download(std::optional<int64_t> expected = std::nullopt, Downloader::Timing timing = {50ms, 2s}, QUrl from = {})
    {
        Downloader downloader(timing);
        // An empty address stands for the fixture's own file, so a test names one just when it
        // uses another server or path.
        if (from.isEmpty())
            from = m_server.url(QStringLiteral("/file"));
        // The 60 s cap turns a download that never ends into a failure. The local Downloader
        // outlives the coroutine, because run() returns after it is done.
        TestSupport::run(downloader.download(from, destination(), expected, recorder()), 60s);
    }

    // Declared before the server, so the folder is removed after the server is gone.
    QTemporaryDir m_dir;
    NetTest::TestServer m_server;
    std::string m_body;
    // Guards m_reports and m_onMainThread, both written from the progress callback. Tests read the
    // flag once download() has returned.
    std::mutex m_mutex;
    std::vector<Report> m_reports;
    bool m_onMainThread = false;
};

// The older file is there to prove that it is replaced, not appended to or kept. A clean transfer
// takes one request and logs nothing.
TEST_F(DownloaderTest, ReplacesAnOlderFileWithTheWholeBodyAndEndsWithTheFinalReport)
{
    writeFile(destination(), "an older archive");
    NetTest::LoopChecker loop;
    StderrCapture log;

    download();

    EXPECT_EQ(readAll(destination()), QByteArray::fromStdString(m_body));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
    const auto seen = reports();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().received, int64_t(m_body.size()));
    // A known size must be in each report from the first on, and the count may stand still but
    // never go back.
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].total, int64_t(m_body.size()));
        if (i > 0) {
            EXPECT_GE(seen[i].received, seen[i - 1].received);
        }
    }
    EXPECT_FALSE(m_onMainThread) << "progress must run on the download's own thread";
    EXPECT_EQ(m_server.requests("/file").size(), 1u);
    EXPECT_TRUE(log.lines().isEmpty()) << log.text().toStdString();
    // The loop checker gives the longest time the main loop did not turn, so a download that
    // blocked the main thread would show here.
    EXPECT_LT(loop.longestGap(), 1500ms) << "the main thread was held";
}

// The caller posts each report to the main thread; when download() returns,
// every one of them must already have been applied there.
TEST_F(DownloaderTest, ResumesTheCallerOnlyAfterEveryPostedReportWasApplied)
{
    // 512 KiB in 4 KiB chunks is 128 chunks, at 1 ms each more than 0.1 s, so that more than one
    // report gets through.
    m_server.script({Answer{.chunk = 4096, .delayPerChunk = 1ms}});
    QObject mainContext;
    // Atomic because it is counted on the download's thread. `applied` and `lastApplied` change in
    // queued calls on the main thread and need no guard.
    std::atomic<int> posted{0};
    int applied = 0;
    std::pair<int64_t, int64_t> lastApplied{-1, -1};
    int appliedWhenDone = -1;
    std::pair<int64_t, int64_t> lastWhenDone;

    Downloader downloader(Downloader::Timing{50ms, 2s});
    auto job = [&]() -> QCoro::Task<> {
        // Awaited directly and not through download(), because the state has to be taken at the
        // very point where the caller resumes.
        co_await downloader.download(m_server.url(QStringLiteral("/file")), destination(), std::nullopt,
                                     [&](int64_t received, int64_t total) {
                                         ++posted;
                                         QMetaObject::invokeMethod(
                                             &mainContext,
                                             [&, received, total] {
                                                 ++applied;
                                                 lastApplied = {received, total};
                                             },
                                             Qt::QueuedConnection);
                                     });
        // Copied before control goes back to the event loop. Checked after run(), reports applied
        // too late could have caught up and hidden the mistake.
        appliedWhenDone = applied;
        lastWhenDone = lastApplied;
    };
    TestSupport::run(job(), 60s);

    EXPECT_GT(posted.load(), 1);
    // For example, 3 posted and 2 applied would mean the caller was resumed with a report still in
    // the queue.
    EXPECT_EQ(appliedWhenDone, posted.load());
    EXPECT_EQ(lastWhenDone, std::make_pair(int64_t(m_body.size()), int64_t(m_body.size())));
}

TEST_F(DownloaderTest, PassesAtMostTenReportsASecondButAlwaysTheFinalOne)
{
    // About 130 writes over 0.7 seconds.
    m_server.script({Answer{.chunk = 4096, .delayPerChunk = 5ms}});
    // Started before the download, so the time measured is at least the time the reports were
    // spread over.
    QElapsedTimer clock;
    clock.start();
    download();
    const auto elapsed = std::chrono::milliseconds(clock.elapsed());

    const auto seen = reports();
    ASSERT_GE(seen.size(), 2u);
    // One report per full 0.1 s, plus the first and the final one: 700 ms allow 7 + 2 = 9.
    EXPECT_LE(seen.size(), size_t(elapsed / 100ms) + 2);
    EXPECT_EQ(seen.back().received, int64_t(m_body.size()));
    // Stops before the last pair, because the final report may follow sooner than 0.1 s after the
    // one before.
    for (size_t i = 1; i + 1 < seen.size(); ++i)
        EXPECT_GE(seen[i].at - seen[i - 1].at, 100ms) << "report " << i;
}

// Whether the server names the size, what the caller expects, and the total that must be reported.
// A total of 0 means that nobody knows the size.
struct TotalCase {
    const char *name;
    bool announceLength;
    std::optional<int64_t> expected;
    int64_t wantTotal;
};

class DownloaderTotalTest : public DownloaderTest, public ::testing::WithParamInterface<TotalCase>
{};

TEST_P(DownloaderTotalTest, ReportsTheServersSizeElseTheExpectedOneElseZero)
{
    m_body = NetTest::makeBody(1000, 2);
    m_server.setBuild({m_body, "", ""});
    // Ten chunks of 100 bytes, 30 ms apart, take about 0.3 s. That leaves room for reports even
    // when the final one gets no exception from the time rule.
    m_server.script({Answer{.announceLength = GetParam().announceLength, .chunk = 100, .delayPerChunk = 30ms}});
    download(GetParam().expected);

    EXPECT_EQ(readAll(destination()), QByteArray::fromStdString(m_body));
    const auto seen = reports();
    ASSERT_FALSE(seen.empty());
    for (const auto &report : seen)
        EXPECT_EQ(report.total, GetParam().wantTotal);
    // Without a total the downloader cannot tell that a report is the last one, so the full count
    // of 1000 is not required here.
    if (GetParam().wantTotal == 0) {
        // Only the time rule applies, to the last report too: none comes
        // sooner than 0.1 s after the one before.
        for (size_t i = 1; i < seen.size(); ++i)
            EXPECT_GE(seen[i].at - seen[i - 1].at, 100ms);
    } else {
        EXPECT_EQ(seen.back().received, 1000);
    }
}

// When both sizes are given and differ, the server's wins: 1000 is reported although the caller
// expected 5000.
INSTANTIATE_TEST_SUITE_P(Sizes, DownloaderTotalTest,
                         ::testing::Values(TotalCase{"announced", true, std::nullopt, 1000},
                                           TotalCase{"announcedOverridesExpected", true, 5000, 1000},
                                           TotalCase{"expectedOnly", false, 1000, 1000},
                                           TotalCase{"neither", false, std::nullopt, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Tells whether the server honours ranges, and how the log line must end: that ending shows
// whether the retry continued or began again.
struct DropCase {
    const char *name;
    bool ranges;
    const char *logEnding;
};

class DownloaderDropTest : public DownloaderTest, public ::testing::WithParamInterface<DropCase>
{};

// The same cut is run with and without range support. The placed file must be whole in both cases;
// the requests and the counts show which way it was reached.
TEST_P(DownloaderDropTest, RetriesAfterAConnectionCutAt40Percent)
{
    // Rounded down: 0.4 of 524288 is 209715.2, so the first try brings bytes 0 to 209714 and a
    // resume asks from 209715.
    const int64_t cut = int64_t(double(m_body.size()) * 0.4);
    // Slow enough that reports are seen on both sides of the cut.
    const Answer slow{.ranges = GetParam().ranges, .chunk = 16 * 1024, .delayPerChunk = 20ms};
    Answer dropping = slow;
    dropping.dropAt = 0.4;
    // The answers are used in order: the first try is cut, the retry is served in full at the same
    // pace.
    m_server.script({dropping, slow});
    StderrCapture log;

    download();

    EXPECT_EQ(readAll(destination()), QByteArray::fromStdString(m_body));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 1) << log.text().toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] Download interrupted (The network connection was lost.); retry 1/4")
                                  + QLatin1String(GetParam().logEnding)))
        << lines[0].toStdString();

    const auto requests = m_server.requests("/file");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_GE(requests[1].at - requests[0].at, 100ms); // the pause of 2 units
    const auto seen = reports();
    // The server's time for the second request splits the reports: any later one belongs to the
    // retry.
    const auto firstAfterCut = std::find_if(seen.begin(), seen.end(), [&](const Report &r) { return r.at > requests[1].at; });
    ASSERT_NE(firstAfterCut, seen.end());
    if (GetParam().ranges) {
        EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(cut) + "-");
        // If-Range asks for the rest only if the build is still the one with this ETag; otherwise
        // the server sends the whole file.
        EXPECT_EQ(requests[1].header("If-Range"), "\"build-1\"");
        for (auto it = firstAfterCut; it != seen.end(); ++it)
            EXPECT_GT(it->received, cut) << "the resumed transfer counts on from the cut";
    } else {
        // Starting over at 16 KiB per 20 ms gives about 80 KiB by the time the first report is due
        // after 0.1 s, well below the cut at 209715.
        EXPECT_EQ(requests[1].header("Range"), "");
        // A resumed count would start above the cut.
        EXPECT_LT(firstAfterCut->received, cut) << "the new transfer counts from 0";
    }
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ranges, DownloaderDropTest,
                         ::testing::Values(DropCase{"withRanges", true, " resuming"},
                                           DropCase{"withoutRanges", false, " from start"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Caches between us and the host (a CDN, a proxy) may serve the archive:
// only the local cache stands aside, for the first try and for a resumed one.
// A host that names no size and sends more than the caller knows the
// archive to hold is stopped there: those bytes belong to no build, and a
// host that sends without end would otherwise fill the disk.
TEST_F(DownloaderTest, StopsABodyWithoutALengthAtTheExpectedSize)
{
    // 600 KiB are on offer and 200 KiB expected. With no length announced, the expected size is
    // the one limit the downloader has.
    m_body = NetTest::makeBody(600 * 1024, 3);
    m_server.setBuild({m_body, "", ""});
    m_server.script({Answer{.announceLength = false, .chunk = 16 * 1024}});
    try {
        download(200 * 1024);
        // Does not return as FAIL would, so the checks below still run and show what was left
        // behind.
        ADD_FAILURE() << "a body beyond the expected size was taken";
    } catch (const Http::UrlError &error) {
        EXPECT_EQ(error.code(), Http::UrlError::badServerResponse);
    }
    // Too many bytes count as a bad answer and not as an interruption, so there is no second try.
    EXPECT_EQ(m_server.requests("/file").size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(destination()));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

TEST_F(DownloaderTest, LeavesSharedCachesFreeToServeTheArchive)
{
    // The cut brings about a second request, so that a first and a resumed one can both be looked
    // at.
    m_server.script({Answer{.dropAt = 0.4, .delayPerChunk = 5ms}});
    download();

    EXPECT_EQ(readAll(destination()), QByteArray::fromStdString(m_body));
    const auto requests = m_server.requests("/file");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].header("Range").empty());
    for (const auto &seen : requests) {
        // Either header could make a shared cache go back to the host instead of serving its copy.
        EXPECT_EQ(seen.header("Cache-Control"), "") << "Range: " << seen.header("Range");
        EXPECT_EQ(seen.header("Pragma"), "") << "Range: " << seen.header("Range");
    }
}

// The kind of outage the retry runs into, and the text its failure must leave in the second log
// line.
struct OutageCase {
    const char *name;
    NetTest::RawFileServer::Outage outage;
    const char *error; // how the try during the outage fails
};

class DownloaderOutageTest : public DownloaderTest, public ::testing::WithParamInterface<OutageCase>
{};

// The connection drops at 40 %, and the retry meets an outage and gets no
// answer at all. The try after that must still continue from the cut: the
// server sends the archive about once, not 1.4 times.
TEST_P(DownloaderOutageTest, KeepsTheBytesItHasThroughATryThatGetsNoAnswer)
{
    using NetTest::RawFileServer;
    const std::string body = NetTest::makeBody(1024 * 1024, 5);
    RawFileServer server(body, "\"build-1\"", RawFileServer::Framing::length);
    // The first answer stops after 40 % and starts the outage, so retry 1 finds the server already
    // out of reach.
    server.script({RawFileServer::Reply{.cutAt = 0.4, .outageAfter = GetParam().outage}});
    StderrCapture log;
    // The outage lasts for one retry: it ends when the second retry is
    // announced, two pause units before that retry runs.
    QTimer watch;
    // Polls every 10 ms on the main event loop, which keeps turning while the download runs. It
    // acts when the log announces the second retry, so the test does not depend on guessed times.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (server.outage() != RawFileServer::Outage::none && log.text().contains(QStringLiteral("retry 2/4")))
            server.endOutage();
    });
    watch.start(10ms);

    // With a unit of 500 ms the second pause lasts 1 s, ample time for the 10 ms poll to end the
    // outage. The 1 s time-out keeps the silent case short.
    download(std::nullopt, {500ms, 1s}, server.url(QStringLiteral("/file")));
    watch.stop();

    const QByteArray placed = readAll(destination());
    EXPECT_EQ(placed.size(), qsizetype(body.size()));
    EXPECT_TRUE(placed == QByteArray::fromStdString(body));
    // Continuing from the cut sends about 1048576 bytes. Starting over would send about 1468006,
    // above the limit of 1.1 times the size.
    EXPECT_LT(double(server.bodyBytesSent()), 1.1 * double(body.size()))
        << server.bodyBytesSent() << " bytes sent for an archive of " << body.size();
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2) << log.text().toStdString();
    EXPECT_TRUE(
        lines[0].endsWith(QStringLiteral("] Download interrupted (The network connection was lost.); retry 1/4 resuming")))
        << lines[0].toStdString();
    // Still "resuming": a try that failed without bringing a byte must not throw away what the
    // first one had stored.
    EXPECT_TRUE(
        lines[1].endsWith(QStringLiteral("] Download interrupted (%1); retry 2/4 resuming").arg(QLatin1String(GetParam().error))))
        << lines[1].toStdString();
    const auto answered = server.requests();
    // The try during the outage got no answer and is not among these, so the second entry is the
    // try that finished the file.
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[1].header("Range"), "bytes=" + std::to_string(size_t(double(body.size()) * 0.4)) + "-");
    EXPECT_EQ(answered[1].header("If-Range"), "\"build-1\"");
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Outages, DownloaderOutageTest,
    ::testing::Values(OutageCase{"portRefuses", NetTest::RawFileServer::Outage::refuse, "Could not connect to the server."},
                      OutageCase{"serverSilent", NetTest::RawFileServer::Outage::silent, "The request timed out."},
                      OutageCase{"serverHangsUp", NetTest::RawFileServer::Outage::hangUp, "The network connection was lost."}),
    [](const auto &info) { return std::string(info.param.name); });

// Describes how the body is framed and how the connection ends, with `lost` as the verdict the
// downloader must reach from that.
struct EndingCase {
    const char *name;
    NetTest::RawFileServer::Framing framing;
    double cutAt;      // -1: the whole body
    bool reset;        // the connection ends with RST, not FIN
    bool sizeExpected; // the caller passes the archive's size
    bool lost;         // the try counts as cut short
};

class DownloaderEndingTest : public DownloaderTest, public ::testing::WithParamInterface<EndingCase>
{};

// A body without Content-Length has no end of its own: a reset, or fewer
// bytes than the release lookup announced, means it was cut short.
TEST_P(DownloaderEndingTest, TellsACutBodyWithoutALengthFromAWholeOne)
{
    using NetTest::RawFileServer;
    const std::string body = NetTest::makeBody(512 * 1024, 6);
    RawFileServer server(body, "\"build-1\"", GetParam().framing);
    server.script({RawFileServer::Reply{.cutAt = GetParam().cutAt, .reset = GetParam().reset}});
    StderrCapture log;

    // Passing the size or leaving it out decides whether the downloader can tell a short body from
    // a complete one when the connection closes normally.
    download(GetParam().sizeExpected ? std::optional<int64_t>(int64_t(body.size())) : std::nullopt, {50ms, 2s},
             server.url(QStringLiteral("/file")));

    const QByteArray placed = readAll(destination());
    EXPECT_EQ(placed.size(), qsizetype(body.size()));
    EXPECT_TRUE(placed == QByteArray::fromStdString(body));
    const QStringList lines = log.lines();
    // Qt itself may send a request again on a new connection when an answer
    // without a length has ended; such a repeat asks for what the try did.
    std::vector<NetTest::Seen> ranged;
    for (const auto &seen : server.requests()) {
        if (!seen.header("Range").empty())
            ranged.push_back(seen);
    }
    if (GetParam().lost) {
        ASSERT_EQ(lines.size(), 1) << log.text().toStdString();
        EXPECT_TRUE(
            lines[0].endsWith(QStringLiteral("] Download interrupted (The network connection was lost.); retry 1/4 resuming")))
            << lines[0].toStdString();
        ASSERT_FALSE(ranged.empty());
        // All ranged requests must ask from the same offset, 209715 for a cut at 40 % of 524288
        // bytes, whether sent by the retry or by a repeat of it.
        for (const auto &seen : ranged)
            EXPECT_EQ(seen.header("Range"), "bytes=" + std::to_string(size_t(double(body.size()) * GetParam().cutAt)) + "-");
    } else {
        // A whole body must be accepted the first time: no retry in the log and no request for a
        // rest.
        EXPECT_TRUE(lines.isEmpty()) << log.text().toStdString();
        EXPECT_TRUE(ranged.empty());
    }
    // With no size known anywhere only the time rule passes reports on.
    if (GetParam().sizeExpected) {
        EXPECT_EQ(reports().back().received, int64_t(body.size()));
    }
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

// The two close-delimited cases with a reset differ just in the bytes received: at 40 % it is a
// loss, after the whole expected size it is not. Short of the expected size, even a normal close
// counts as a loss.
INSTANTIATE_TEST_SUITE_P(
    Endings, DownloaderEndingTest,
    ::testing::Values(
        EndingCase{"chunkedCutByReset", NetTest::RawFileServer::Framing::chunked, 0.4, true, true, true},
        EndingCase{"closeDelimitedCutByReset", NetTest::RawFileServer::Framing::close, 0.4, true, true, true},
        EndingCase{"closeDelimitedShortOfTheExpectedSize", NetTest::RawFileServer::Framing::close, 0.4, false, true, true},
        EndingCase{"closeDelimitedWholeThenReset", NetTest::RawFileServer::Framing::close, -1, true, true, false},
        EndingCase{"closeDelimitedWhole", NetTest::RawFileServer::Framing::close, -1, false, true, false},
        EndingCase{"closeDelimitedWholeNoSizeKnown", NetTest::RawFileServer::Framing::close, -1, false, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Five tries are the first plus four retries, so there are four log lines and the fifth failure is
// thrown.
TEST_F(DownloaderTest, GivesUpAfterFiveTimeoutsWithGrowingPauses)
{
    const Answer stall{.stall = true};
    m_server.script({stall, stall, stall, stall, stall});
    StderrCapture log;
    // The pause unit comes first, then the time-out: 60 ms and 150 ms keep five stalled tries
    // short.
    const Downloader::Timing timing{60ms, 150ms};

    try {
        download(std::nullopt, timing);
        FAIL() << "five time-outs must fail";
    } catch (const Http::UrlError &error) {
        EXPECT_EQ(error.urlCode(), Http::UrlError::timedOut);
    }

    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 4) << log.text().toStdString();
    for (int n = 1; n <= 4; ++n) {
        // No byte ever arrived, so there is nothing to resume and each retry begins from the
        // start.
        EXPECT_TRUE(lines[n - 1].endsWith(
            QStringLiteral("] Download interrupted (The request timed out.); retry %1/4 from start").arg(n)))
            << lines[n - 1].toStdString();
    }
    const auto requests = m_server.requests("/file");
    ASSERT_EQ(requests.size(), 5u);
    for (size_t n = 1; n < requests.size(); ++n) {
        // The time-out of the try before, then n pauses units.
        EXPECT_GE(requests[n].at - requests[n - 1].at, timing.requestTimeout + int(n) * timing.pauseUnit) << n;
    }
    EXPECT_FALSE(QFile::exists(destination()));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

class DownloaderStatusTest : public DownloaderTest, public ::testing::WithParamInterface<int>
{};

// An HTTP status is an answer, not a lost connection, so it ends the download after one request,
// 5xx included. The earlier file must survive unchanged, so it may not be touched before a good
// answer has come.
TEST_P(DownloaderStatusTest, RefusesOtherStatusesAtOnceAndLeavesTheDestinationAlone)
{
    writeFile(destination(), "the archive before");
    m_server.script({Answer{.status = GetParam()}});
    StderrCapture log;
    try {
        download();
        FAIL() << "status " << GetParam() << " must fail";
    } catch (const LauncherError &error) {
        EXPECT_EQ(error.kind(), LauncherError::Case::server);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Download failed with HTTP status %1.").arg(GetParam()));
    }
    EXPECT_EQ(m_server.requests("/file").size(), 1u);
    EXPECT_TRUE(log.lines().isEmpty()) << log.text().toStdString();
    EXPECT_EQ(readAll(destination()), QByteArray("the archive before"));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Statuses, DownloaderStatusTest, ::testing::Values(404, 500, 503));

TEST_F(DownloaderTest, EndsWithTheStatusWhenARetryIsRefused)
{
    // The first try is cut at 40 %, and the request for the rest gets the 404.
    m_server.script({Answer{.dropAt = 0.4, .delayPerChunk = 5ms}, Answer{.status = 404, .forRange = true}});
    StderrCapture log;
    try {
        download();
        FAIL() << "the 404 must end the download";
    } catch (const LauncherError &error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Download failed with HTTP status 404."));
    }
    EXPECT_EQ(resumedTries().size(), 1u);
    // The one line announces the retry after the cut. The 404 is thrown and adds no line.
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_FALSE(QFile::exists(destination()));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

// The build changes on the server while the download waits to resume.
TEST_F(DownloaderTest, StartsOverWhenTheBuildChangedBetweenTries)
{
    const std::string newBody = NetTest::makeBody(600 * 1024, 3);
    // The build is swapped just before the resumed request is answered. Its If-Range still names
    // "build-1", so the server sends all of the new build and the bytes of the old one have to go.
    m_server.script({Answer{.dropAt = 0.4, .delayPerChunk = 5ms}, Answer{.before =
                                                                             [&] {
                                                                                 m_server.setBuild({newBody, "\"build-2\"", ""});
                                                                             },
                                                                         .forRange = true}});
    download();

    EXPECT_EQ(readAll(destination()), QByteArray::fromStdString(newBody));
    const auto resumed = resumedTries();
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].header("If-Range"), "\"build-1\"");
    // The count must end at 614400, the new size; keeping the old bytes in it would add the 209715
    // from before the cut.
    EXPECT_EQ(reports().back().received, int64_t(newBody.size()));
}

// Two ways for a resume to go wrong: a range of another build, or a range that starts beside the
// offset asked for.
struct MixCase {
    const char *name;
    bool ignoreIfRange;
    int64_t wrongRangeBy;
};

class DownloaderMixTest : public DownloaderTest, public ::testing::WithParamInterface<MixCase>
{};

// A server that answers the resume with bytes that do not continue the file
// must not get them glued on: the download fails and nothing is placed.
TEST_P(DownloaderMixTest, NeverGluesBytesThatDoNotContinueTheFile)
{
    // The same length as the first build, so a mixed file could not be told by its size; the
    // downloader has to notice from the answer itself.
    const std::string newBody = NetTest::makeBody(m_body.size(), 4);
    Answer resumed{.ignoreIfRange = GetParam().ignoreIfRange, .wrongRangeBy = GetParam().wrongRangeBy, .forRange = true};
    // The server now holds another build but sends the range regardless of If-Range, so the ETag
    // of the answer no longer fits the bytes at hand.
    if (GetParam().ignoreIfRange)
        resumed.before = [&] { m_server.setBuild({newBody, "\"build-2\"", ""}); };
    m_server.script({Answer{.dropAt = 0.4, .delayPerChunk = 5ms}, resumed});
    try {
        download();
        FAIL() << "a mismatched resume must fail";
    } catch (const Http::UrlError &error) {
        EXPECT_EQ(error.urlCode(), Http::UrlError::badServerResponse);
    }
    EXPECT_EQ(resumedTries().size(), 1u) << "a bad answer is not retried";
    EXPECT_FALSE(QFile::exists(destination()));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

// With the cut at 209715, the shifts make the range start at 209705 or 209725: ten bytes sent
// twice or ten bytes missing.
INSTANTIATE_TEST_SUITE_P(Mismatches, DownloaderMixTest,
                         ::testing::Values(MixCase{"ifRangeIgnored", true, 0}, MixCase{"rangeStartsEarly", false, -10},
                                           MixCase{"rangeStartsLate", false, 10}),
                         [](const auto &info) { return std::string(info.param.name); });

// A redirect's target may be a signed link that expires: the resumed try asks
// the address it was given again and follows where it leads now.
TEST_F(DownloaderTest, ResumesAtTheGivenAddressAndFollowsItsRedirectAnew)
{
    // Added next to the server's own routes, so a request takes two steps: /latest answers with a
    // redirect and /file sends the bytes.
    m_server.server().Get("/latest",
                          [](const httplib::Request &, httplib::Response &response) { response.set_redirect("/file"); });
    m_server.script({Answer{.dropAt = 0.4, .delayPerChunk = 5ms}});
    download(std::nullopt, {50ms, 2s}, m_server.url(QStringLiteral("/latest")));

    EXPECT_EQ(readAll(destination()), QByteArray::fromStdString(m_body));
    const auto latest = m_server.requests("/latest");
    const auto files = m_server.requests("/file");
    // At least two and not exactly two, since the HTTP client may repeat a request by itself. Each
    // visit to /latest must still lead to one at /file.
    ASSERT_GE(latest.size(), 2u);
    ASSERT_EQ(files.size(), latest.size());
    EXPECT_EQ(latest.front().header("Range"), "");
    EXPECT_FALSE(latest.back().header("Range").empty()) << "the resumed try must start at the given address";
    // The Range header has to survive the redirect; without it /file would send the archive from
    // its beginning.
    EXPECT_EQ(files.back().header("Range"), latest.back().header("Range"));
}

TEST_F(DownloaderTest, ReportsAFileSystemErrorWhenTheBodyCannotBePutInPlace)
{
    // A folder with something in it stands at the destination, and a file cannot be moved over
    // that.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral(".download-1.0.zip/inside")));
    try {
        download();
        FAIL() << "a folder in the way must fail";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.path(), destination());
    }
    // The transfer itself went well, so fetching the body again would not help and must not be
    // tried.
    EXPECT_EQ(m_server.requests("/file").size(), 1u);
    EXPECT_TRUE(QFileInfo(destination()).isDir());
}

TEST_F(DownloaderTest, RetriesRefusedConnectionsAndThrowsTheLastError)
{
    StderrCapture log;
    try {
        // Nothing listens on this port, so each try fails at once, and the 5 ms unit keeps the
        // pauses short.
        download(std::nullopt, {5ms, 2s}, QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(NetTest::closedPort())));
        FAIL() << "nothing listens there";
    } catch (const Http::UrlError &error) {
        EXPECT_EQ(error.urlCode(), Http::UrlError::cannotConnectToHost);
    }
    // One line per retry; the fifth failure is the exception caught above.
    EXPECT_EQ(log.lines().size(), 4) << log.text().toStdString();
}

TEST_F(DownloaderTest, DoesNotRetryErrorsThatAreNotTransient)
{
    StderrCapture log;
    // A scheme other than HTTP and an address without a host: both fail the same way however often
    // they are tried.
    for (const QString &address : {QStringLiteral("ftp://127.0.0.1/file"), QStringLiteral("http:///nohost")}) {
        try {
            download(std::nullopt, {5ms, 2s}, QUrl(address));
            FAIL() << address.toStdString();
        } catch (const Http::UrlError &error) {
            EXPECT_FALSE(error.isTransient()) << address.toStdString();
        }
    }
    // Retries are logged, so an empty log shows that none took place.
    EXPECT_TRUE(log.lines().isEmpty()) << log.text().toStdString();
}

// A stalled answer keeps the download inside a try, a cut one sends it into the pause. Cancelling
// has to wake it from either.
TEST_F(DownloaderTest, CancellingEndsATryOrAPauseAtOnce)
{
    for (const bool duringPause : {false, true}) {
        SCOPED_TRACE(duringPause ? "during the pause" : "during the try");
        m_server.script({duringPause ? Answer{.dropAt = 0.4, .delayPerChunk = 5ms} : Answer{.stall = true}});
        // The server keeps its requests across both passes, so the second pass counts from here.
        const size_t before = m_server.requests("/file").size();
        // A 10 s pause unit and a 30 s time-out lie far beyond the 3 s allowed below, so nothing
        // but cancel() can end the download in time.
        Downloader downloader(Downloader::Timing{10s, 30s});
        StderrCapture log;
        // Fires on the main event loop while run() turns it. In the pause case the cut must have
        // happened by then, which the single log line below confirms.
        QTimer::singleShot(300ms, [&] { downloader.cancel(); });
        QElapsedTimer clock;
        clock.start();
        try {
            TestSupport::run(downloader.download(m_server.url(QStringLiteral("/file")), destination(), std::nullopt, {}), 5s);
            FAIL() << "a cancelled download must throw";
        } catch (const Http::UrlError &error) {
            EXPECT_EQ(error.urlCode(), Http::UrlError::cancelled);
        }
        EXPECT_LT(clock.elapsed(), 3000);
        EXPECT_EQ(m_server.requests("/file").size(), before + 1);
        // The cut logs its retry before the pause begins; cancelling during the first try must log
        // nothing.
        EXPECT_EQ(log.lines().size(), duringPause ? 1 : 0);
        EXPECT_FALSE(QFile::exists(destination()));
    }
}

} // namespace
