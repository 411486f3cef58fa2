// End to end against a real static web server.
#include "Support/TestServer.h"
#include "Platform/Http/DownloadSession.h"
#include "Platform/Http/HttpClient.h"
#include "QuorbelLauncher/Update/Downloader.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "QuorbelLauncher/Update/ReleaseClient.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// The site and server are costly to set up, so one pair serves the whole suite through static
// pointers that SetUpTestSuite fills and TearDownTestSuite frees. Tests only read them; whatever a
// test writes goes into its own m_dir.
class NginxTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_site = new QTemporaryDir;
        // 3 * 1024 * 1024 + 17 is 3145745 bytes. The odd 17 keep the length from being a whole
        // number of kilobytes, so a lost last piece would show.
        s_body = new std::string(NetTest::makeBody(3 * 1024 * 1024 + 17, 11));
        QDir(s_site->path()).mkpath(QStringLiteral("builds/1.4.2"));
        QFile file(s_site->filePath(QStringLiteral("builds/1.4.2/game.zip")));
        file.open(QIODevice::WriteOnly);
        file.write(s_body->data(), qint64(s_body->size()));
        // Closing flushes the buffered bytes, so the server started below finds the complete file.
        file.close();
        // The workers may run as another user; the site must be readable to them.
        QFile::setPermissions(s_site->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther);
        s_nginx = new NetTest::Nginx(s_site->path());
    }
    static void TearDownTestSuite()
    {
        // The server goes first, because deleting the QTemporaryDir removes the folder it serves
        // from.
        delete s_nginx;
        delete s_site;
        delete s_body;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // server.
        ASSERT_TRUE(s_nginx->running()) << "nginx did not start";
        ASSERT_TRUE(m_dir.isValid());
    }
    // The {version} part stays literal here; the release lookup has to put the version in its
    // place to reach the file.
    QString urlTemplate() const { return s_nginx->url(QString()).toString() + QStringLiteral("/builds/{version}/game.zip"); }

    static inline QTemporaryDir *s_site = nullptr;
    static inline std::string *s_body = nullptr;
    static inline NetTest::Nginx *s_nginx = nullptr;
    QTemporaryDir m_dir;
};

TEST_F(NginxTest, LooksUpTheReleaseAndDownloadsIt)
{
    const GameRelease release = TestSupport::run(ReleaseClient::release(QStringLiteral("1.4.2"), urlTemplate()), 30s);
    EXPECT_EQ(release.size, std::optional<int64_t>(int64_t(s_body->size())));

    Downloader downloader;
    const QString destination = m_dir.filePath(QStringLiteral(".download-1.4.2.zip"));
    // Atomic, so the progress callback may run on a thread other than the one that reads the value
    // below.
    std::atomic<int64_t> last{0};
    TestSupport::run(
        downloader.download(release.downloadURL, destination, release.size, [&](int64_t received, int64_t) { last = received; }),
        60s);
    QFile file(destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray::fromStdString(*s_body));
    // The last progress report must equal the full size, not just come near it.
    EXPECT_EQ(last.load(), int64_t(s_body->size()));
}

TEST_F(NginxTest, AMissingBuildIsNotYetAvailableAndRefusedForDownload)
{
    EXPECT_THROW(TestSupport::run(ReleaseClient::release(QStringLiteral("9.9"), urlTemplate()), 30s), LauncherError);

    Downloader downloader;
    const QString destination = m_dir.filePath(QStringLiteral(".download-9.9.zip"));
    try {
        // This goes straight to the download without a lookup, and with no expected size, so the
        // 404 itself has to cause the error.
        TestSupport::run(downloader.download(s_nginx->url(QStringLiteral("/builds/9.9/game.zip")), destination, std::nullopt, {}),
                         30s);
        FAIL() << "a missing build must fail";
    } catch (const LauncherError &error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Download failed with HTTP status 404."));
    }
    EXPECT_FALSE(QFile::exists(destination));
}

// Collects one task's outcome.
class Collector : public Http::DownloadDelegate
{
public:
    // firstWritten starts at -1 and is set once. In a resumed transfer it already counts the bytes
    // on disk, which tells a continued download from a restarted one.
    void didWriteData(Http::DownloadTask &, int64_t, int64_t written, int64_t expected) override
    {
        std::lock_guard lock(mutex);
        if (firstWritten < 0)
            firstWritten = written;
        totalExpected = expected;
    }
    // The bytes are read inside the callback because the test later requires that no file is left
    // in the folder.
    void didFinishDownloadingTo(Http::DownloadTask &task, const QString &location) override
    {
        std::lock_guard lock(mutex);
        status = task.response().statusCode;
        QFile file(location);
        if (file.open(QIODevice::ReadOnly))
            body = file.readAll();
    }
    // failed and done are set under one lock, so a waiter that sees done also sees the final value
    // of failed.
    void didCompleteWithError(Http::DownloadTask &, std::exception_ptr error) override
    {
        std::lock_guard lock(mutex);
        failed = bool(error);
        done = true;
    }
    std::mutex mutex;
    int64_t firstWritten = -1;
    int64_t totalExpected = 0;
    int status = 0;
    QByteArray body;
    bool failed = false;
    bool done = false;
};

TEST_F(NginxTest, ContinuesAnInterruptedTransferOnlyForTheSameBuild)
{
    Http::Request head;
    head.url = s_nginx->url(QStringLiteral("/builds/1.4.2/game.zip"));
    head.method = QByteArrayLiteral("HEAD");
    const Http::Response probe = TestSupport::run(Http::send(head), 30s);
    const QByteArray etag = probe.header("ETag");
    ASSERT_FALSE(etag.isEmpty());

    // 3145745 * 4 / 10 gives 1258298 bytes already on disk.
    const int64_t cut = int64_t(s_body->size() * 4 / 10);
    struct Case {
        QByteArray validator;
        int status;
        int64_t firstWrittenAbove;
    };
    // With the server's own ETag the answer is 206 and the first count lies above 1258298. With a
    // foreign validator the server sends the whole file with 200.
    for (const Case &c : {Case{etag, 206, cut}, Case{QByteArrayLiteral("\"another-build\""), 200, 0}}) {
        SCOPED_TRACE(c.validator.toStdString());
        const QString partialPath = m_dir.filePath(QStringLiteral(".download-1.4.2.zip.part-test"));
        {
            // The inner scope closes the file, so all its bytes are on disk before the transfer
            // resumes from it.
            QFile partial(partialPath);
            ASSERT_TRUE(partial.open(QIODevice::WriteOnly | QIODevice::Truncate));
            partial.write(s_body->data(), cut);
        }
        Http::ResumeData resume{head.url, c.validator, cut, int64_t(s_body->size()),
                                std::make_shared<Http::PartialFile>(partialPath)};
        Collector collector;
        {
            Http::DownloadSessionConfiguration configuration;
            configuration.temporaryDirectory = m_dir.path();
            // The session holds a pointer to the collector, so it is declared later and destroyed
            // first. Once its scope ends, the checks below read the collector without the lock.
            Http::DownloadSession session(configuration, &collector);
            session.downloadTask(std::move(resume))->resume();
            ASSERT_TRUE(TestSupport::waitUntil(
                [&] {
                    std::lock_guard lock(collector.mutex);
                    return collector.done;
                },
                30s));
        }
        EXPECT_FALSE(collector.failed);
        EXPECT_EQ(collector.status, c.status);
        EXPECT_GT(collector.firstWritten, c.firstWrittenAbove);
        // The expected total is the whole file in both cases, not the 1887447 bytes still to come
        // after the cut.
        EXPECT_EQ(collector.totalExpected, int64_t(s_body->size()));
        EXPECT_EQ(collector.body, QByteArray::fromStdString(*s_body));
        // Neither the partial file nor the finished one may remain. The hidden flag matters
        // because the partial file's name starts with a dot.
        EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

} // namespace
