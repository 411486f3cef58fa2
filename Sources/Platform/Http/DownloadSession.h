#pragma once

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/ResumeData.h"
#include "Platform/Http/UrlError.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QThread;

namespace Http {

class DownloadTask;
class DownloadSession;

// Receives a session's callbacks, all on the session's callback queue (its own
// thread), one at a time. Per task, in this order: any number of progress
// reports, at most one finished-download call, then exactly one completion.
class DownloadDelegate
{
public:
    virtual ~DownloadDelegate() = default;
    // `totalBytesWritten` counts from the start of the file, bytes of an
    // earlier interrupted transfer included; `totalBytesExpected` is -1 when the
    // server announced no size.
    virtual void didWriteData(DownloadTask &task, int64_t bytesWritten, int64_t totalBytesWritten,
                              int64_t totalBytesExpected) = 0;
    // The whole body lies in `location`, a file in the session's temporary
    // folder that is removed when this call returns (move it to keep it). The
    // task's response() is readable. Not called when the transfer failed.
    virtual void didFinishDownloadingTo(DownloadTask &task, const QString &location) = 0;
    // The task has ended: `error` is null on success, else a UrlError (which
    // may carry resume data) or the error of the file system.
    virtual void didCompleteWithError(DownloadTask &task, std::exception_ptr error) = 0;
};

struct DownloadSessionConfiguration {
    // The longest wait for further data; the transfer as a whole has no limit.
    std::chrono::milliseconds timeoutIntervalForRequest{60'000};
    // Where bodies are streamed to. Keep it on the volume of the final file so
    // that moving the finished body there is a rename. Empty: the system's
    // temporary folder.
    QString temporaryDirectory;
    // Names of temporary files start with this.
    QString temporaryFilePrefix = QStringLiteral(".download-");
};

// One transfer of a session. Made by the session, started by resume().
class DownloadTask : public std::enable_shared_from_this<DownloadTask>
{
public:
    ~DownloadTask();

    // Starts the transfer. May be called from any thread; the work happens on
    // the session's callback queue.
    void resume();
    // Stops the transfer; its completion reports UrlError::cancelled, with no
    // resume data. Any thread. A task cancelled before it starts completes as
    // cancelled when resumed.
    void cancel();

    // The whole file's size as the caller learnt it elsewhere (from a HEAD
    // answer, say); 0 when it knows none. A body the server sends without
    // announcing its size ends when the connection does, and a connection
    // that breaks looks the same as one closed on purpose: fewer bytes than
    // this then count as a lost connection, more as a bad answer. A size the
    // server announces always wins. Set it before resume().
    void setExpectedSize(int64_t bytes) { m_expectedSize = bytes; }

    // Callback queue only, from the delegate's didWriteData: puts every byte
    // the transfer has written so far on disk (flushed and synced) and
    // describes them as resume data. Nothing when this transfer could not be
    // continued from here: no answer yet, not 200 or 206, no validator, a
    // server that takes no ranges, or a file that would not sync.
    // With `synced` false the bytes are only handed to the file, not synced:
    // the caller must sync the file before it records them.
    std::optional<ResumeData> checkpoint(bool synced = true);

    // Callback queue only, from the delegate's didWriteData: the file the body
    // is being written to. Every byte reported written is in it, readable by
    // another descriptor of the file (not necessarily on disk yet).
    QString bodyPath() const;

    // The server's answer: status, headers, announced length, final address.
    // Read it on the callback queue, from the finished-download call on.
    const Response &response() const { return m_response; }

private:
    friend class DownloadSession;
    struct Transfer;
    DownloadTask(DownloadSession *session, QUrl url, std::optional<ResumeData> resumeData);

    DownloadSession *m_session;
    QUrl m_url;
    std::optional<ResumeData> m_resumeData;
    int64_t m_expectedSize = 0;
    Response m_response;
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_resumed{false};
    std::unique_ptr<Transfer> m_transfer; // only on the callback queue
};

// A download session: one thread of its own, which is the serial callback
// queue, with its own network client. Bodies are streamed to temporary files,
// so memory use does not grow with their size. Only the local cache is
// ignored: caches on the way (a CDN, a proxy) may serve the body.
class DownloadSession
{
public:
    DownloadSession(DownloadSessionConfiguration configuration, DownloadDelegate *delegate);
    // Invalidates and cancels, then waits for the queue to finish the
    // completions of its tasks. Never destroy a session on its own queue.
    ~DownloadSession();
    DownloadSession(const DownloadSession &) = delete;
    DownloadSession &operator=(const DownloadSession &) = delete;

    std::shared_ptr<DownloadTask> downloadTask(QUrl url);
    // Continues an interrupted transfer: asks the server for the missing bytes
    // only if the build is still the same (Range + If-Range), appends them
    // when it answers 206 with the matching range, and starts over in the same
    // file when it answers 200. Should the try fail before any answer comes
    // (refused, timed out, no such host), its error carries this same resume
    // data on, so a short outage costs no bytes already fetched.
    std::shared_ptr<DownloadTask> downloadTask(ResumeData resumeData);

    // Runs `operation` on the callback queue, after everything posted before.
    void addOperation(std::function<void()> operation);
    // Cancels every running task (each still gets its completion) and ends the
    // session: the queue stops once those completions have been delivered.
    // Any thread; returns at once.
    void invalidateAndCancel();
    // The callback queue's thread.
    QThread *delegateQueue() const;

    const DownloadSessionConfiguration &configuration() const { return m_configuration; }

private:
    friend class DownloadTask;
    class Queue;

    void start(const std::shared_ptr<DownloadTask> &task);
    // Writes what the reply holds to the task's file, once its head has been
    // decided on; stops the transfer when the file or the body goes wrong.
    void drain(DownloadTask &task);
    void finished(const std::shared_ptr<DownloadTask> &task);

    DownloadSessionConfiguration m_configuration;
    DownloadDelegate *m_delegate;
    std::unique_ptr<Queue> m_queue;
};

} // namespace Http
