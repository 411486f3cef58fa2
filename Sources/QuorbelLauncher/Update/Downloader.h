#pragma once

#include "Platform/Http/DownloadSession.h"
#include "QuorbelLauncher/Update/CheckpointWriter.h"
#include "QuorbelLauncher/Update/RetryPolicy.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Fetches one game archive into a file, riding out short network failures.
// One Downloader serves one download() call and is not reused.
class Downloader : private Http::DownloadDelegate
{
public:
    using Progress = std::function<void(int64_t received, int64_t total)>;

    // How long things take, and how often a try is repeated.
    using Timing = RetryPolicy;

    static constexpr int maxRetries = RetryPolicy::maxRetries;

    Downloader();
    explicit Downloader(Timing timing);
    ~Downloader() override;
    Downloader(const Downloader &) = delete;
    Downloader &operator=(const Downloader &) = delete;

    // Fetches `from` into the file `to` with at most five tries, continuing an
    // interrupted transfer where the server allows it. Start it on the main
    // thread (any thread with an event loop); it resumes there. `progress` runs
    // on the download's own thread, at most about ten times a second, always
    // with the final report; total is 0 when neither the server nor the caller
    // knows the size. The resumption is posted to the starting thread after the
    // last progress report has returned, so work the caller posts to that
    // thread from `progress` is all applied before the caller goes on.
    // Throws LauncherError::server for an HTTP status other than 200 and 206,
    // Http::UrlError for network failures, FileSystemError when the file
    // cannot be put in place. `to` is replaced only by a complete file.
    QCoro::Task<> download(QUrl from, QString to, std::optional<int64_t> expectedSize, Progress progress);

    // Keeps the download across restarts of the launcher. Set before download().
    struct Keeping {
        // Partial files are named with this, in the destination's folder.
        QString partialPrefix;
        // Where the first try continues; nothing: from the start.
        std::optional<Http::ResumeData> resumeFrom;
        // Records resume data whose bytes are on disk already. Called on a
        // checkpoint thread of the downloader's own while bytes arrive (at
        // least every kSaveEvery bytes or kSaveInterval, as the disk keeps
        // up), and on the starting thread after a try that ended with resume
        // data; never two at once, and never after download() has returned.
        // Returns whether it recorded.
        std::function<bool(const Http::ResumeData &)> save;
        // The server started over (another build): what was recorded no
        // longer describes the file. Callback queue.
        std::function<void()> forget;
    };
    static constexpr int64_t kSaveEvery = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kSaveInterval{1'000};
    void keepAcrossRestarts(Keeping keeping);

    // Told, on the callback queue, of every block written: the body's file,
    // and the bytes [from, total) it now holds (a continued download's first
    // report starts where the earlier bytes end). Set before download().
    using Written = std::function<void(const QString &file, int64_t from, int64_t total)>;
    void follow(Written written);

    // Stops the download as soon as possible (any thread): a try in flight is
    // cancelled, a pause ends, and download() throws UrlError::cancelled.
    void cancel();

    // The HTTP status of a try the server answered with neither 200 nor 206,
    // the last such; read it once download() has returned.
    std::optional<int> refusedStatus() const { return m_refusedStatus; }

private:
    // Completed exactly once, on the thread download() runs on.
    struct Handle {
        std::coroutine_handle<> waiter;
        std::exception_ptr error;
        bool done = false;
    };
    // Waits for a Handle without holding the thread; rethrows its error.
    struct Await {
        std::shared_ptr<Handle> handle;
        bool await_ready() const noexcept { return handle->done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { handle->waiter = waiter; }
        void await_resume() const
        {
            if (handle->error)
                std::rethrow_exception(handle->error);
        }
    };

    void openSession(const QString &to);
    // A try from `from`, continuing `resume` where there is one.
    std::shared_ptr<Http::DownloadTask> newTask(const QUrl &from, std::optional<Http::ResumeData> resume);
    struct Failure {
        std::optional<Http::ResumeData> resume;
        QString description;
    };
    static Failure failureOf(const std::exception_ptr &error);
    // Starts one try; the awaitable ends with its outcome.
    Await run(const std::shared_ptr<Http::DownloadTask> &task);
    // The pause before a retry; ends early with the cancellation error.
    Await pause(std::chrono::milliseconds duration);
    void complete(const std::shared_ptr<Handle> &handle, std::exception_ptr error);
    // Records an ended try's resume data once its bytes are synced.
    void keepFailed(const Http::ResumeData &resume);
    // Waits for the checkpoint in flight and takes what it recorded.
    void settleCheckpoints();

    void didWriteData(Http::DownloadTask &task, int64_t bytesWritten, int64_t totalBytesWritten,
                      int64_t totalBytesExpected) override;
    void didFinishDownloadingTo(Http::DownloadTask &task, const QString &location) override;
    void didCompleteWithError(Http::DownloadTask &task, std::exception_ptr error) override;

    Timing m_timing;
    std::unique_ptr<Http::DownloadSession> m_session;
    QString m_destination;
    int64_t m_expectedSize = 0;
    Progress m_progress;
    std::optional<Keeping> m_keeping;
    std::unique_ptr<CheckpointWriter> m_checkpoints; // while keeping
    Written m_written;

    // Callback queue only.
    std::shared_ptr<Handle> m_continuation;
    std::exception_ptr m_finishError;
    std::optional<int> m_refusedStatus;
    std::chrono::steady_clock::time_point m_lastReport{};
    bool m_reported = false;
    int64_t m_savedBytes = 0;   // what the newest record counts; 0: none
    int64_t m_offeredBytes = 0; // what the newest checkpoint offered counts
    std::chrono::steady_clock::time_point m_lastSave{};

    // Lives on the thread download() runs on; completions are posted to it.
    std::unique_ptr<QObject> m_home;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_cancelMutex;
    std::shared_ptr<Http::DownloadTask> m_currentTask;
    std::shared_ptr<Handle> m_pauseHandle; // home thread only
};
