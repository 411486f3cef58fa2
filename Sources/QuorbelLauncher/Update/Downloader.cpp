#include "QuorbelLauncher/Update/Downloader.h"

#include "Platform/Errors/PlatformError.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/Http/UrlError.h"
#include "QuorbelLauncher/Core/PlayerText.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "QuorbelLauncher/Core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QScopeGuard>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

using namespace std::chrono_literals;

Downloader::Downloader() : Downloader(Timing{}) {}

Downloader::Downloader(Timing timing) : m_timing(timing) {}

Downloader::~Downloader()
{
    // Joins the callback queue while every field its callbacks touch still
    // exists; what they post home afterwards dies with m_home unread.
    if (m_session) {
        m_session->invalidateAndCancel();
        m_session.reset();
    }
    m_checkpoints.reset();
}

void Downloader::openSession(const QString &to)
{
    // The body is streamed next to the destination so that putting it in
    // place is a rename on one volume. The name keeps the destination's as
    // its start, so the sweep of leftovers also finds it after a crash.
    const QFileInfo destination(to);
    Http::DownloadSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = m_timing.requestTimeout;
    configuration.temporaryDirectory = destination.absolutePath();
    configuration.temporaryFilePrefix = m_keeping ? m_keeping->partialPrefix : destination.fileName() + QStringLiteral(".part-");
    m_session = std::make_unique<Http::DownloadSession>(configuration, static_cast<Http::DownloadDelegate *>(this));
}

std::shared_ptr<Http::DownloadTask> Downloader::newTask(const QUrl &from, std::optional<Http::ResumeData> resume)
{
    std::shared_ptr<Http::DownloadTask> task;
    if (resume) {
        // Every try starts from the address it was given and follows its
        // redirects anew: the address an earlier try was sent to may have
        // been a link that has expired since.
        resume->url = from;
        task = m_session->downloadTask(std::move(*resume));
    } else {
        task = m_session->downloadTask(from);
    }
    task->setExpectedSize(m_expectedSize);
    return task;
}

Downloader::Failure Downloader::failureOf(const std::exception_ptr &error)
{
    Failure failure;
    try {
        std::rethrow_exception(error);
    } catch (const Http::UrlError &urlError) {
        failure.resume = urlError.resumeData();
        failure.description = urlError.description();
    } catch (const std::exception &other) {
        failure.description = errorDescription(other);
    }
    return failure;
}

QCoro::Task<> Downloader::download(QUrl from, QString to, std::optional<int64_t> expectedSize, Progress progress)
{
    m_destination = to;
    m_expectedSize = expectedSize.value_or(0);
    m_progress = std::move(progress);
    m_home = std::make_unique<QObject>();
    openSession(to);
    const auto invalidate = qScopeGuard([this] { m_session->invalidateAndCancel(); });

    std::optional<Http::ResumeData> saved = m_keeping ? std::exchange(m_keeping->resumeFrom, std::nullopt) : std::nullopt;
    if (saved)
        m_savedBytes = m_offeredBytes = saved->bytes;
    if (m_keeping && !m_checkpoints)
        m_checkpoints = std::make_unique<CheckpointWriter>(m_keeping->save);
    std::shared_ptr<Http::DownloadTask> task = newTask(from, std::move(saved));
    for (int retries = 0;;) {
        std::exception_ptr error;
        // The awaited steps are plain awaitables, not nested coroutines: the
        // resumption posted home then resumes this frame directly.
        try {
            co_await run(task);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(m_cancelMutex);
            m_currentTask.reset();
        }
        // No record is written behind the caller's back once it has the
        // outcome, nor beside the one an ended try leaves.
        settleCheckpoints();
        if (!error)
            co_return;

        // Only the newest failure's resume data counts.
        Failure failure = failureOf(error);
        if (failure.resume)
            keepFailed(*failure.resume);
        if (retries >= maxRetries || !RetryPolicy::isRetryable(error) || m_cancelled)
            std::rethrow_exception(error);
        ++retries;
        RetryPolicy::logRetry(failure.description, retries, failure.resume.has_value());

        std::exception_ptr cancelled;
        try {
            co_await pause(m_timing.pauseBefore(retries));
        } catch (...) {
            cancelled = std::current_exception();
        }
        m_pauseHandle.reset();
        if (cancelled)
            std::rethrow_exception(cancelled);
        task = newTask(from, std::move(failure.resume));
    }
}

void Downloader::keepAcrossRestarts(Keeping keeping)
{
    m_keeping = std::move(keeping);
}

void Downloader::follow(Written written)
{
    m_written = std::move(written);
}

void Downloader::settleCheckpoints()
{
    if (!m_checkpoints)
        return;
    if (const std::optional<int64_t> recorded = m_checkpoints->waitIdle())
        m_savedBytes = *recorded;
    m_offeredBytes = m_savedBytes;
}

void Downloader::keepFailed(const Http::ResumeData &resume)
{
    if (!m_keeping || !resume.file)
        return;
    // The session has flushed and closed the file; the bytes reach the disk
    // only once synced, and the record may say no more than that.
    const FileDescriptor file(::open(QFile::encodeName(resume.file->path()).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        return;
    const bool synced = ::fdatasync(file.get()) == 0;
    if (synced && m_keeping->save(resume)) {
        resume.file->keep();
        m_savedBytes = m_offeredBytes = resume.bytes;
    }
}

void Downloader::cancel()
{
    m_cancelled = true;
    {
        std::lock_guard lock(m_cancelMutex);
        if (m_currentTask)
            m_currentTask->cancel();
    }
    if (QObject *home = m_home.get()) {
        QMetaObject::invokeMethod(
            home,
            [this] {
                if (m_pauseHandle)
                    complete(m_pauseHandle, std::make_exception_ptr(Http::UrlError(Http::UrlError::cancelled)));
            },
            Qt::QueuedConnection);
    }
}

Downloader::Await Downloader::run(const std::shared_ptr<Http::DownloadTask> &task)
{
    auto handle = std::make_shared<Handle>();
    {
        std::lock_guard lock(m_cancelMutex);
        m_currentTask = task;
    }
    if (m_cancelled)
        task->cancel();

    // Storing the handle and clearing the old failure on the queue puts both
    // ahead of every callback of this task.
    m_session->addOperation([this, handle, task] {
        m_continuation = handle;
        m_finishError = nullptr;
        task->resume();
    });
    return Await{handle};
}

Downloader::Await Downloader::pause(std::chrono::milliseconds duration)
{
    auto handle = std::make_shared<Handle>();
    m_pauseHandle = handle;
    QTimer::singleShot(duration, m_home.get(), [this, handle] { complete(handle, nullptr); });
    if (m_cancelled)
        complete(handle, std::make_exception_ptr(Http::UrlError(Http::UrlError::cancelled)));
    return Await{handle};
}

void Downloader::complete(const std::shared_ptr<Handle> &handle, std::exception_ptr error)
{
    // Always a queued post, also from the home thread itself: it lands behind
    // everything the progress receiver posted there before.
    QMetaObject::invokeMethod(
        m_home.get(),
        [handle, error] {
            if (handle->done)
                return;
            handle->done = true;
            handle->error = error;
            if (const auto waiter = std::exchange(handle->waiter, nullptr))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

void Downloader::didWriteData(Http::DownloadTask &task, int64_t bytesWritten, int64_t totalBytesWritten,
                              int64_t totalBytesExpected)
{
    const int64_t total = totalBytesExpected > 0 ? totalBytesExpected : m_expectedSize;
    const auto now = std::chrono::steady_clock::now();
    if (m_written)
        m_written(task.bodyPath(), totalBytesWritten - bytesWritten, totalBytesWritten);
    if (m_keeping) {
        // A transfer that starts from nothing while a record exists: the
        // server sent another build whole, over the bytes recorded.
        if (m_offeredBytes > 0 && totalBytesWritten == bytesWritten) {
            // A checkpoint of the earlier bytes may still be on its way.
            settleCheckpoints();
            m_keeping->forget();
            m_savedBytes = m_offeredBytes = 0;
            m_lastSave = now;
        }
        // The file is synced and the record written on the checkpoint
        // writer's thread: the download does not wait for the disk.
        if (totalBytesWritten < total
            && (totalBytesWritten - m_offeredBytes >= kSaveEvery || now - m_lastSave >= kSaveInterval)) {
            m_lastSave = now;
            if (std::optional<Http::ResumeData> resume = task.checkpoint(/*synced=*/false)) {
                if (m_checkpoints->offer(*resume))
                    m_offeredBytes = resume->bytes;
            }
        }
    }
    if (!m_reported || now - m_lastReport >= 100ms || totalBytesWritten == total) {
        m_reported = true;
        m_lastReport = now;
        if (m_progress)
            m_progress(totalBytesWritten, total);
    }
}

void Downloader::didFinishDownloadingTo(Http::DownloadTask &task, const QString &location)
{
    const int status = task.response().statusCode;
    if (status != 200 && status != 206) {
        m_refusedStatus = status;
        m_finishError = std::make_exception_ptr(
            LauncherError::server(PlayerText::english(PlayerText::downloadStatus, {QString::number(status)})));
        return;
    }
    if (m_destination.isEmpty())
        return;
    QFile::remove(m_destination);
    if (std::rename(QFile::encodeName(location).constData(), QFile::encodeName(m_destination).constData()) != 0)
        m_finishError = std::make_exception_ptr(FileSystemError(errno, QStringLiteral("move the download to"), m_destination));
}

void Downloader::didCompleteWithError(Http::DownloadTask &, std::exception_ptr error)
{
    std::shared_ptr<Handle> handle = std::exchange(m_continuation, nullptr);
    std::exception_ptr outcome = error ? error : m_finishError;
    if (handle)
        complete(handle, outcome);
}
