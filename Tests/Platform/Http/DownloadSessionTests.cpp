/*
 * Drives download sessions against local servers and checks which callbacks arrive, in what order,
 * on which thread, and what stays on disk. A fixture holds the temporary folder, the server and
 * the body, and a recorder stands in as the delegate, collecting events on the session's thread
 * while the test thread polls for the completion. The tests then look at the recorded error, its
 * resume data and the files left in the folder. Recorders are declared before their sessions so
 * that they outlive them.
 */
#include "Platform/Http/DownloadSession.h"

#include "Support/TestServer.h"
#include "Platform/Http/UrlError.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;
using NetTest::Answer;

namespace {

// Records what the session calls, in order, and on which thread.
class Recorder : public Http::DownloadDelegate
{
public:
    // One callback as it was seen. Fields that a kind does not use keep their defaults, so a null
    // error in a completion means success.
    struct Event {
        std::string kind; // "progress", "finish", "complete"
        int64_t written = 0;
        int64_t expected = 0;
        QThread *thread = nullptr;
        bool fileExisted = false;
        QString location;
        int status = 0;
        std::exception_ptr error;
    };

    void didWriteData(Http::DownloadTask &, int64_t, int64_t written, int64_t expected) override
    {
        record({"progress", written, expected, QThread::currentThread()});
    }
    // The file is examined and read inside the callback, because the session removes it afterwards
    // and the test could no longer open it.
    void didFinishDownloadingTo(Http::DownloadTask &task, const QString &location) override
    {
        Event event{"finish", 0, 0, QThread::currentThread()};
        event.fileExisted = QFileInfo::exists(location);
        event.location = location;
        event.status = task.response().statusCode;
        QFile file(location);
        if (file.open(QIODevice::ReadOnly))
            body = file.readAll();
        record(event);
    }
    void didCompleteWithError(Http::DownloadTask &, std::exception_ptr error) override
    {
        Event event{"complete", 0, 0, QThread::currentThread()};
        event.error = error;
        record(event);
    }

    // Returns a copy made under the lock, so the test thread can walk through it while the
    // session's thread may still be adding events.
    std::vector<Event> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Looks only at the last event, so an event recorded after the completion would make this
    // false again.
    bool completed()
    {
        std::lock_guard lock(m_mutex);
        return !m_events.empty() && m_events.back().kind == "complete";
    }
    // The completion's error as a UrlError; fails the test when there is none.
    std::optional<Http::UrlError> urlError()
    {
        const auto all = events();
        if (all.empty() || !all.back().error)
            return std::nullopt;
        try {
            // An exception_ptr does not show its type, so it is thrown again and caught as the
            // type wanted. An error of another type gives nullopt, just as no error does.
            std::rethrow_exception(all.back().error);
        } catch (const Http::UrlError &error) {
            return error;
        } catch (...) {
            return std::nullopt;
        }
    }

    // Not guarded by the mutex itself. It is written before record() takes the lock, so a test
    // that has seen completed() return true through the same lock also sees the whole body.
    QByteArray body;

private:
    void record(Event event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

class DownloadSessionTest : public ::testing::Test
{
protected:
    // The build is set before the server starts, so the first request already finds the body of
    // 307,200 bytes. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_body = NetTest::makeBody(300 * 1024, 7);
        m_server.setBuild({m_body, "\"b1\"", ""});
        m_server.start();
    }
    // Points the session at the fixture's folder, which lets filesLeft() see what it leaves
    // behind. The 2 s request timeout is well under the 20 s that runToCompletion waits, so a
    // silent server shows up as an error of the task first.
    Http::DownloadSessionConfiguration configuration() const
    {
        Http::DownloadSessionConfiguration configuration;
        configuration.temporaryDirectory = m_dir.path();
        configuration.timeoutIntervalForRequest = 2s;
        return configuration;
    }
    // Hidden files are listed too, so a leftover whose name starts with a dot is not missed.
    QStringList filesLeft() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }
    // The task does nothing until resume(). A timeout ends only this helper with a recorded
    // failure, and the caller carries on.
    void runToCompletion(Http::DownloadSession &, const std::shared_ptr<Http::DownloadTask> &task, Recorder &recorder)
    {
        task->resume();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder.completed(); }, 20s));
    }

    QTemporaryDir m_dir;
    NetTest::TestServer m_server;
    std::string m_body;
};

TEST_F(DownloadSessionTest, CallsBackInOrderOnItsOwnThreadAndRemovesTheTemporaryFile)
{
    Recorder recorder;
    Http::DownloadSession session(configuration(), &recorder);
    auto task = session.downloadTask(m_server.url(QStringLiteral("/file")));
    runToCompletion(session, task, recorder);

    const auto events = recorder.events();
    // The least possible is one progress event, the finish and the completion. The indexes counted
    // from the end below rely on this.
    ASSERT_GE(events.size(), 3u);
    // Written as i + 2 < size because the size is unsigned. With five events the loop covers 0, 1
    // and 2, leaving the last two for the finish and the completion.
    for (size_t i = 0; i + 2 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, "progress");
        EXPECT_EQ(events[i].expected, int64_t(m_body.size()));
        if (i > 0) {
            EXPECT_GT(events[i].written, events[i - 1].written);
        }
    }
    // The last progress must report all 307,200 bytes before the file is handed over.
    EXPECT_EQ(events[events.size() - 3].written, int64_t(m_body.size()));
    const auto &finish = events[events.size() - 2];
    EXPECT_EQ(finish.kind, "finish");
    EXPECT_EQ(finish.status, 200);
    EXPECT_TRUE(finish.fileExisted);
    EXPECT_EQ(QFileInfo(finish.location).absolutePath(), QFileInfo(m_dir.path()).absoluteFilePath());
    EXPECT_EQ(recorder.body, QByteArray::fromStdString(m_body));
    EXPECT_EQ(events.back().kind, "complete");
    EXPECT_FALSE(events.back().error);
    // The delegate queue is itself a thread, so its pointer can be compared with the current
    // thread noted in each callback.
    for (const auto &event : events)
        EXPECT_EQ(event.thread, session.delegateQueue());
    EXPECT_TRUE(filesLeft().isEmpty()) << filesLeft().join(u' ').toStdString();
}

TEST_F(DownloadSessionTest, InvalidateAndCancelEndsARunningTaskWithOneCancelledCompletion)
{
    m_server.script({Answer{.stall = true}});
    Recorder recorder;
    Http::DownloadSession session(configuration(), &recorder);
    auto task = session.downloadTask(m_server.url(QStringLiteral("/file")));
    task->resume();
    // Cancelling only after the server has seen the request makes sure a running task is
    // cancelled, not one that has yet to connect.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !m_server.requests("/file").empty(); }, 10s));
    session.invalidateAndCancel();
    // Once the thread has stopped, no further callback can come, so the count of one event below
    // is final and not just the count so far.
    ASSERT_TRUE(session.delegateQueue()->wait(10000)) << "the queue must stop once the task has completed";

    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "complete");
    const auto error = recorder.urlError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->urlCode(), Http::UrlError::cancelled);
    EXPECT_FALSE(error->resumeData());
    EXPECT_TRUE(filesLeft().isEmpty()) << filesLeft().join(u' ').toStdString();
}

// A row sets what the server offers: whether it supports ranges and which validators it sends. The
// last field is the validator that the resume data must carry.
struct ResumeCase {
    const char *name;
    bool ranges;
    std::string etag;
    std::string lastModified;
    std::string wantValidator; // empty: no resume data
};

class ResumeDataTest : public DownloadSessionTest, public ::testing::WithParamInterface<ResumeCase>
{};

TEST_P(ResumeDataTest, CarriesResumeDataOnlyWhenTheServerCanContinue)
{
    m_server.setBuild({m_body, GetParam().etag, GetParam().lastModified});
    // The connection drops halfway through the body, after 153,600 of 307,200 bytes.
    m_server.script({Answer{.dropAt = 0.5, .ranges = GetParam().ranges, .delayPerChunk = 5ms}});
    // Declared outside the block so that it outlives the session and the recorder. Those hold the
    // exception too, and with it the shared partial file, so this copy must be the last holder for
    // the check at the end to mean anything.
    std::optional<Http::UrlError> error;
    {
        Recorder recorder;
        {
            Http::DownloadSession session(configuration(), &recorder);
            runToCompletion(session, session.downloadTask(m_server.url(QStringLiteral("/file"))), recorder);
        }
        // Read after the session is gone, which shows that the partial file named in the error
        // does not depend on the session's lifetime.
        error = recorder.urlError();
        for (const auto &event : recorder.events())
            EXPECT_NE(event.kind, "finish") << "a cut body is never handed over";
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->urlCode(), Http::UrlError::networkConnectionLost);

    const int64_t cut = int64_t(m_body.size() / 2);
    if (GetParam().wantValidator.empty()) {
        EXPECT_FALSE(error->resumeData());
    } else {
        ASSERT_TRUE(error->resumeData());
        const Http::ResumeData &resume = *error->resumeData();
        EXPECT_EQ(resume.validator.toStdString(), GetParam().wantValidator);
        EXPECT_EQ(resume.bytes, cut);
        EXPECT_EQ(resume.total, int64_t(m_body.size()));
        EXPECT_EQ(resume.url, m_server.url(QStringLiteral("/file")));
        // The bytes on disk must be exactly the first half of the body. One byte more or less
        // would corrupt the file when the rest is appended.
        QFile partial(resume.file->path());
        ASSERT_TRUE(partial.open(QIODevice::ReadOnly));
        EXPECT_EQ(partial.readAll(), QByteArray::fromStdString(m_body.substr(0, size_t(cut))));
    }
    // Drops the last reference to the partial file, whose removal is checked next.
    error.reset();
    EXPECT_TRUE(filesLeft().isEmpty()) << "dropped resume data takes its file along";
}

// A strong ETag is preferred. One that starts with W/ does not promise identical bytes, so the
// date is used instead, and without a date there is no resume data. A server without ranges gives
// none either, even with a strong ETag.
INSTANTIATE_TEST_SUITE_P(
    Validators, ResumeDataTest,
    ::testing::Values(ResumeCase{"strongETag", true, "\"b1\"", "", "\"b1\""},
                      ResumeCase{"lastModifiedOnly", true, "", "Tue, 15 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 10:00:00 GMT"},
                      ResumeCase{"weakETagFallsBack", true, "W/\"b1\"", "Tue, 15 Dec 2026 10:00:00 GMT",
                                 "Tue, 15 Dec 2026 10:00:00 GMT"},
                      ResumeCase{"weakETagOnly", true, "W/\"b1\"", "", ""}, ResumeCase{"noValidator", true, "", "", ""},
                      ResumeCase{"noRanges", false, "\"b1\"", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The announced length agrees with the range, as 9223372036854775807 - 5 + 1 is
// 9223372036854775803, so a mismatch cannot be the reason for the refusal. The server sends just
// five bytes of it.
TEST_F(DownloadSessionTest, RefusesAResumedPartWhoseEndNoOffsetCanHold)
{
    // The part would end at the largest 64-bit offset, so the file's size is
    // one more than any 64-bit number: no size the session can check against.
    NetTest::RawServer raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9223372036854775807/*\r\n"
                           "Content-Length: 9223372036854775803\r\nConnection: close\r\n\r\n56789");
    const QString partialPath = m_dir.filePath(QStringLiteral("partial"));
    {
        QFile partial(partialPath);
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
        ASSERT_EQ(partial.write("01234"), 5);
    }
    // The 5 matches the bytes in the partial file and the start of the served range, and -1 says
    // that the total is unknown. The date serves as validator.
    Http::ResumeData resume{raw.url(QStringLiteral("/file")), "Wed, 21 Oct 2015 07:28:00 GMT", 5, -1,
                            std::make_shared<Http::PartialFile>(partialPath)};
    Recorder recorder;
    {
        Http::DownloadSession session(configuration(), &recorder);
        runToCompletion(session, session.downloadTask(std::move(resume)), recorder);
    }
    const auto error = recorder.urlError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->urlCode(), Http::UrlError::badServerResponse) << error->what();
    for (const auto &event : recorder.events()) {
        EXPECT_NE(event.kind, "finish");
        // -1 is the one negative number allowed, as it stands for an unknown size.
        EXPECT_GE(event.expected, -1) << "a size no 64-bit number holds must not wrap to a negative one";
    }
}

// The answer is sent byte for byte as written, and the code is the error the session must report
// for it.
struct RawCase {
    const char *name;
    std::string answer;
    Http::UrlError::Code code;
};

class MalformedAnswerTest : public DownloadSessionTest, public ::testing::WithParamInterface<RawCase>
{};

TEST_P(MalformedAnswerTest, NeverHandsOverABodyThatIsNotWhole)
{
    // A raw server is needed because the regular test server builds valid HTTP answers by itself.
    NetTest::RawServer raw(GetParam().answer);
    Recorder recorder;
    Http::DownloadSession session(configuration(), &recorder);
    runToCompletion(session, session.downloadTask(raw.url(QStringLiteral("/file"))), recorder);
    const auto error = recorder.urlError();
    ASSERT_TRUE(error);
    // Qt reports a closed connection before any HTTP head as a lost
    // connection, whatever came before the close.
    if (GetParam().code == Http::UrlError::badServerResponse && error->urlCode() == Http::UrlError::networkConnectionLost)
        EXPECT_STREQ(GetParam().name, "notHttp");
    else
        EXPECT_EQ(error->urlCode(), GetParam().code) << error->what();
    for (const auto &event : recorder.events())
        EXPECT_NE(event.kind, "finish");
    // The queue is stopped and waited for before the folder is listed, so cleanup still running on
    // that thread cannot be mistaken for a leftover.
    session.invalidateAndCancel();
    session.delegateQueue()->wait(10000);
    EXPECT_TRUE(filesLeft().isEmpty()) << filesLeft().join(u' ').toStdString();
}

// The first row promises 100 bytes and closes after 10. The second sends a 206 for bytes 5 to 9
// although no range was asked for, so its body lacks the first five bytes even though its own
// length is right.
INSTANTIATE_TEST_SUITE_P(
    Answers, MalformedAnswerTest,
    ::testing::Values(
        RawCase{"shorterThanItsLength", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789",
                Http::UrlError::networkConnectionLost},
        RawCase{
            "unaskedPart",
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\nConnection: close\r\n\r\n56789",
            Http::UrlError::badServerResponse},
        RawCase{"notHttp", "\x16\x03\x01 garbage that is no HTTP at all\r\n\r\n", Http::UrlError::badServerResponse}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
