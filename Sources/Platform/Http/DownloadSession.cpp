#include "Platform/Http/DownloadSession.h"

#include "Platform/Http/RangeHeaders.h"
#include "Platform/Http/ReplyWatch.h"
#include "Platform/Http/SystemProxy.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryFile>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace Http {

// ---- the queue ----------------------------------------------------------

class DownloadSession::Queue : public QThread
{
public:
    Queue()
    {
        // The client is made here, on the creating thread, and handed over:
        // made in run(), it would load Qt's plugins whenever the new thread
        // got to it, which may be after the application is gone (a window
        // closed just as a download began) and crash the exit.
        m_client = new QNetworkAccessManager;
        m_client->setProxyFactory(new SystemProxyFactory);
        m_client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        m_client->moveToThread(this);
        m_context.moveToThread(this);
        setObjectName(QStringLiteral("DownloadSession"));
    }

    void post(std::function<void()> operation)
    {
        QMetaObject::invokeMethod(&m_context, std::move(operation), Qt::QueuedConnection);
    }

    QNetworkAccessManager *client() const { return m_client; }

    // Queue only.
    std::vector<std::shared_ptr<DownloadTask>> running;
    bool invalid = false;

protected:
    void run() override
    {
        exec();
        running.clear();
        delete std::exchange(m_client, nullptr);
    }

private:
    QObject m_context;
    QNetworkAccessManager *m_client = nullptr;
};

// ---- one transfer, queue only ------------------------------------------

struct DownloadTask::Transfer {
    QNetworkReply *reply = nullptr;
    detail::ReplyWatch *watch = nullptr;
    std::unique_ptr<QFile> file;
    std::shared_ptr<PartialFile> partial;
    bool rangeRequested = false;
    bool decided = false;
    int64_t written = 0;   // bytes in the file, earlier transfers included
    int64_t expected = -1; // the whole body's size, -1 when unknown
    char buffer[256 * 1024];

    // Opens the file the body goes to: the interrupted transfer's file, with
    // the request asking for the missing bytes only, or a new temporary file.
    bool openTarget(const std::optional<ResumeData> &resume, const DownloadSessionConfiguration &configuration,
                    QNetworkRequest &request);
    bool continueInterruptedFile(const ResumeData &resume, QNetworkRequest &request);
    bool createTemporaryFile(const DownloadSessionConfiguration &configuration);

    // Decides, once the answer's head is known, what the body means for the
    // file: the rest of the interrupted transfer, or the whole body anew.
    // False while no answer has come or when the answer was refused (the
    // watch then says why).
    bool decide(const std::optional<ResumeData> &resumeData);
    bool continueWithPartialAnswer(const ResumeData *resume, int64_t length);
    // Anything but a partial answer replaces whatever the file held.
    bool startOver(int64_t length);

    ~Transfer()
    {
        if (reply) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
    }
};

namespace {

constexpr qint64 kReadBufferSize = 2 * 1024 * 1024;

QByteArray validatorOf(const QNetworkReply &reply)
{
    return validatorFrom(reply.rawHeader("ETag"), reply.rawHeader("Last-Modified"));
}

} // namespace

bool DownloadTask::Transfer::openTarget(const std::optional<ResumeData> &resume,
                                        const DownloadSessionConfiguration &configuration, QNetworkRequest &request)
{
    return (resume && continueInterruptedFile(*resume, request)) || createTemporaryFile(configuration);
}

// Continue in the file of the interrupted transfer only when it still holds
// exactly the bytes the resume data counts.
bool DownloadTask::Transfer::continueInterruptedFile(const ResumeData &resume, QNetworkRequest &request)
{
    if (!resume.file || resume.bytes <= 0 || resume.validator.isEmpty())
        return false;
    auto target = std::make_unique<QFile>(resume.file->path());
    if (!target->open(QIODevice::ReadWrite) || target->size() != resume.bytes || !target->seek(resume.bytes))
        return false;
    file = std::move(target);
    partial = resume.file;
    rangeRequested = true;
    request.setRawHeader("Range", "bytes=" + QByteArray::number(qlonglong(resume.bytes)) + '-');
    request.setRawHeader("If-Range", resume.validator);
    return true;
}

bool DownloadTask::Transfer::createTemporaryFile(const DownloadSessionConfiguration &configuration)
{
    auto target = std::make_unique<QTemporaryFile>(configuration.temporaryDirectory + QLatin1Char('/')
                                                   + configuration.temporaryFilePrefix + QStringLiteral("XXXXXX"));
    target->setAutoRemove(false);
    if (!target->open())
        return false;
    partial = std::make_shared<PartialFile>(target->fileName());
    file = std::move(target);
    return true;
}

bool DownloadTask::Transfer::decide(const std::optional<ResumeData> &resumeData)
{
    if (decided)
        return true;
    const int status = detail::statusCode(*reply);
    // No answer has come (the try failed before one did): nothing is
    // known that could change what the file holds.
    if (status == 0)
        return false;
    decided = true;
    const int64_t length = detail::contentLength(*reply);
    if (status == 206)
        return continueWithPartialAnswer(rangeRequested ? &*resumeData : nullptr, length);
    return startOver(length);
}

bool DownloadTask::Transfer::continueWithPartialAnswer(const ResumeData *resume, int64_t length)
{
    std::optional<RangeRequest> asked;
    if (resume)
        asked = RangeRequest{resume->bytes, resume->total, resume->validator};
    const auto accepted = acceptPartialAnswer(
        PartialAnswer{reply->rawHeader("Content-Range"), length, reply->rawHeader("ETag"), reply->rawHeader("Last-Modified")},
        asked ? &*asked : nullptr);
    if (!accepted) {
        watch->abort(detail::AbortReason::badResponse);
        return false;
    }
    written = accepted->written;
    expected = accepted->expected;
    return true;
}

bool DownloadTask::Transfer::startOver(int64_t length)
{
    if (written != 0 || file->size() != 0) {
        if (!file->resize(0) || !file->seek(0)) {
            watch->abort(detail::AbortReason::cannotWrite);
            return false;
        }
    }
    rangeRequested = false;
    written = 0;
    expected = length;
    return true;
}

DownloadTask::DownloadTask(DownloadSession *session, QUrl url, std::optional<ResumeData> resumeData)
    : m_session(session), m_url(std::move(url)), m_resumeData(std::move(resumeData))
{}

DownloadTask::~DownloadTask() = default;

void DownloadTask::resume()
{
    if (m_resumed.exchange(true))
        return;
    auto self = shared_from_this();
    m_session->m_queue->post([self] { self->m_session->start(self); });
}

std::optional<ResumeData> DownloadTask::checkpoint(bool synced)
{
    if (!m_transfer || !m_transfer->decided || m_transfer->written <= 0)
        return std::nullopt;
    Transfer &t = *m_transfer;
    const int status = detail::statusCode(*t.reply);
    const QByteArray validator = validatorOf(*t.reply);
    const bool rangesWork = status == 206 || t.reply->rawHeader("Accept-Ranges").toLower().contains("bytes");
    if ((status != 200 && status != 206) || validator.isEmpty() || !rangesWork)
        return std::nullopt;
    if (!t.file->flush() || (synced && ::fdatasync(t.file->handle()) != 0))
        return std::nullopt;
    return ResumeData{t.reply->url(), validator, t.written, t.expected, t.partial};
}

QString DownloadTask::bodyPath() const
{
    return m_transfer && m_transfer->file ? m_transfer->file->fileName() : QString();
}

void DownloadTask::cancel()
{
    if (m_cancelRequested.exchange(true))
        return;
    auto self = shared_from_this();
    m_session->m_queue->post([self] {
        if (self->m_transfer && self->m_transfer->watch)
            self->m_transfer->watch->abort(detail::AbortReason::cancelled);
    });
}

// ---- the session --------------------------------------------------------

DownloadSession::DownloadSession(DownloadSessionConfiguration configuration, DownloadDelegate *delegate)
    : m_configuration(std::move(configuration)), m_delegate(delegate), m_queue(std::make_unique<Queue>())
{
    if (m_configuration.temporaryDirectory.isEmpty())
        m_configuration.temporaryDirectory = QDir::tempPath();
    m_queue->start();
}

DownloadSession::~DownloadSession()
{
    Q_ASSERT(QThread::currentThread() != m_queue.get());
    invalidateAndCancel();
    m_queue->wait();
}

std::shared_ptr<DownloadTask> DownloadSession::downloadTask(QUrl url)
{
    return std::shared_ptr<DownloadTask>(new DownloadTask(this, std::move(url), std::nullopt));
}

std::shared_ptr<DownloadTask> DownloadSession::downloadTask(ResumeData resumeData)
{
    QUrl url = resumeData.url;
    return std::shared_ptr<DownloadTask>(new DownloadTask(this, std::move(url), std::move(resumeData)));
}

void DownloadSession::addOperation(std::function<void()> operation)
{
    m_queue->post(std::move(operation));
}

void DownloadSession::invalidateAndCancel()
{
    Queue *queue = m_queue.get();
    queue->post([queue] {
        if (queue->invalid)
            return;
        queue->invalid = true;
        if (queue->running.empty()) {
            queue->quit();
            return;
        }
        // Their completions come back through finished(), which ends the
        // queue after the last one.
        const auto tasks = queue->running;
        for (const auto &task : tasks)
            task->cancel();
    });
}

QThread *DownloadSession::delegateQueue() const
{
    return m_queue.get();
}

void DownloadSession::start(const std::shared_ptr<DownloadTask> &task)
{
    auto fail = [&](std::exception_ptr error) { m_delegate->didCompleteWithError(*task, error); };
    if (m_queue->invalid || task->m_cancelRequested)
        return fail(std::make_exception_ptr(UrlError(UrlError::cancelled)));
    if (const auto failure = detail::checkAddress(task->m_url))
        return fail(std::make_exception_ptr(UrlError(*failure)));

    auto transfer = std::make_unique<DownloadTask::Transfer>();
    QNetworkRequest request = detail::baseRequest(task->m_url, detail::CachePolicy::reloadIgnoringLocalCacheData);
    if (!transfer->openTarget(task->m_resumeData, m_configuration, request))
        return fail(std::make_exception_ptr(UrlError(UrlError::cannotCreateFile)));

    transfer->reply = m_queue->client()->get(request);
    // Without a limit Qt keeps reading the socket into memory whenever the
    // disk is slower than the network; with one it stops reading until we
    // have taken what it holds, so memory stays flat whatever the size.
    transfer->reply->setReadBufferSize(kReadBufferSize);
    transfer->watch = new detail::ReplyWatch(transfer->reply, m_configuration.timeoutIntervalForRequest);
    task->m_transfer = std::move(transfer);
    m_queue->running.push_back(task);

    DownloadTask *raw = task.get();
    QNetworkReply *reply = raw->m_transfer->reply;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, raw] { drain(*raw); });
    std::weak_ptr<DownloadTask> weak = task;
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, weak] {
        if (auto strong = weak.lock()) {
            drain(*strong);
            finished(strong);
        }
    });
}

void DownloadSession::drain(DownloadTask &task)
{
    auto &t = *task.m_transfer;
    QNetworkReply &reply = *t.reply;
    t.watch->touch();
    if (t.watch->reason() != detail::AbortReason::none || !t.decide(task.m_resumeData))
        return;
    while (reply.bytesAvailable() > 0) {
        const qint64 count = reply.read(t.buffer, sizeof t.buffer);
        if (count <= 0)
            break;
        if (t.file->write(t.buffer, count) != count) {
            t.watch->abort(detail::AbortReason::cannotWrite);
            return;
        }
        t.written += count;
        // More than the server announced, or than the caller knows the
        // file to hold when the server names no size: these bytes belong to
        // no build, and a host that sends without end is stopped here.
        const int64_t limit = t.expected >= 0 ? t.expected : task.m_expectedSize;
        if (limit > 0 && t.written > limit) {
            t.watch->abort(detail::AbortReason::badResponse);
            return;
        }
        // Reported bytes are readable through the file: nothing stays in the
        // file object's buffer.
        if (!t.file->flush()) {
            t.watch->abort(detail::AbortReason::cannotWrite);
            return;
        }
        m_delegate->didWriteData(task, count, t.written, t.expected);
        // The delegate may have cancelled us.
        if (t.watch->reason() != detail::AbortReason::none)
            return;
    }
}

void DownloadSession::finished(const std::shared_ptr<DownloadTask> &task)
{
    auto transfer = std::move(task->m_transfer);
    QNetworkReply &reply = *transfer->reply;

    task->m_response.statusCode = detail::statusCode(reply);
    task->m_response.expectedContentLength = detail::contentLength(reply);
    task->m_response.url = reply.url();
    task->m_response.headers.clear();
    for (const auto &pair : reply.rawHeaderPairs())
        task->m_response.headers.append({pair.first, pair.second});

    std::optional<UrlError::Code> failure = detail::failureOf(reply, *transfer->watch);
    if (!failure && !transfer->decided && transfer->watch->reason() == detail::AbortReason::none)
        transfer->decided = true; // an empty body: nothing was written
    // A body cut short counts as a lost connection even when the server
    // closed it tidily. Without a size from the server (a body that ends
    // with the connection, or a chunked one) the caller's size decides: Qt
    // reads a reset as a clean end, and may hand over a chunked body whose
    // connection broke before its last chunk as finished.
    if (!failure && transfer->expected >= 0 && transfer->written != transfer->expected)
        failure = UrlError::networkConnectionLost;
    const bool archiveAnswer = task->m_response.statusCode == 200 || task->m_response.statusCode == 206;
    if (!failure && archiveAnswer && transfer->expected < 0 && transfer->written < task->m_expectedSize)
        failure = UrlError::networkConnectionLost;
    if (!transfer->file->flush() && !failure)
        failure = UrlError::cannotWriteToFile;
    transfer->file->close();

    std::exception_ptr outcome;
    if (failure) {
        std::optional<ResumeData> resume;
        const int status = task->m_response.statusCode;
        const QByteArray validator = validatorOf(reply);
        const bool rangesWork = status == 206 || reply.rawHeader("Accept-Ranges").toLower().contains("bytes");
        const bool continuable = *failure != UrlError::cancelled && *failure != UrlError::badServerResponse
                                 && *failure != UrlError::cannotWriteToFile;
        if (continuable && transfer->decided && (status == 200 || status == 206) && transfer->written > 0 && !validator.isEmpty()
            && rangesWork) {
            resume = ResumeData{reply.url(), validator, transfer->written, transfer->expected, transfer->partial};
        } else if (continuable && transfer->rangeRequested && !transfer->decided) {
            // No answer came, so nothing about the file has changed: what
            // this try was to continue can still be continued.
            resume = task->m_resumeData;
        }
        outcome = std::make_exception_ptr(UrlError(*failure, std::move(resume)));
    } else {
        m_delegate->didFinishDownloadingTo(*task, transfer->partial->path());
    }
    // Drops our hold on the file: removed now unless resume data keeps it or
    // the delegate moved it away.
    transfer.reset();

    m_delegate->didCompleteWithError(*task, outcome);

    auto &running = m_queue->running;
    running.erase(std::remove(running.begin(), running.end(), task), running.end());
    if (m_queue->invalid && running.empty())
        m_queue->quit();
}

} // namespace Http
