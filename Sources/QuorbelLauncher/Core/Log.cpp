#include "QuorbelLauncher/Core/Log.h"

#include "BuildConfig.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/FileSystem/LogFile.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

// Set once by startFile(); the file it points to lives as long as the process
// (a thread still logging while the process ends must not find it gone).
std::atomic<LogFile *> logFile{nullptr};

} // namespace

QByteArray Log::line(const QString &message, const QDateTime &now)
{
    // Internet date-time in UTC, whole seconds, as 2024-05-01T09:30:00Z.
    const QString stamp = now.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
    return (QLatin1Char('[') + stamp + QLatin1String("] ") + message + QLatin1Char('\n')).toUtf8();
}

void Log::info(const QString &message)
{
    const QByteArray bytes = line(message, QDateTime::currentDateTimeUtc());
    writeToStandardError(bytes);
    if (LogFile *file = logFile.load(std::memory_order_acquire))
        file->append(bytes);
}

QString Log::fileDirectory()
{
    return FileSystem::stateDirectory() + QLatin1Char('/') + QLatin1String(Build::launcherBundleIdentifier);
}

bool Log::startFile(const QString &directory)
{
    auto *file = new LogFile(directory, QLatin1String(fileName), fileLimit);
    const bool open = file->isOpen();
    if (!open) {
        delete file;
        file = nullptr;
    }
    delete logFile.exchange(file, std::memory_order_acq_rel);
    return open;
}

void Log::stopFile()
{
    delete logFile.exchange(nullptr, std::memory_order_acq_rel);
}

namespace {

void qtMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // One line per message, prefixed with its category when it has one of
    // its own ("qt.qpa.plugin: …"), as Qt itself would print it.
    QString text = message;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QLatin1String category(context.category ? context.category : "");
    if (!category.isEmpty() && category != QLatin1String("default"))
        text = category + QLatin1String(": ") + text;
    Log::info(text);
    // Qt itself ends the process after a fatal message has been handled.
}

} // namespace

void Log::routeQtMessages()
{
    qInstallMessageHandler(qtMessage);
}

void Log::writeToStandardError(const QByteArray &bytes)
{
    // One write per line keeps lines from different threads whole. A full or
    // closed standard error is not worth failing for: the line is dropped.
    // A pipe whose reader has gone would raise SIGPIPE and end the launcher,
    // so the signal is blocked on this thread for the write, and one it
    // caused is taken off the pending set before it is unblocked.
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    const bool blocked = pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous) == 0;
    const bool wasPending = [&] {
        sigset_t pending;
        return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }();
    ssize_t result;
    do {
        result = ::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
    } while (result < 0 && errno == EINTR);
    if (blocked) {
        if (result < 0 && errno == EPIPE && !wasPending) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}
