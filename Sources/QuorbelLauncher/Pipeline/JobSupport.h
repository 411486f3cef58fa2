#pragma once

#include "QuorbelLauncher/Core/LauncherError.h"
#include "QuorbelLauncher/Core/PlayerText.h"
#include "QuorbelLauncher/Core/UrlLogForm.h"

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QThread>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <coroutine>
#include <exception>
#include <functional>

// What the update's operations share: how a coroutine gives the main thread
// back, how blocking work runs off it, how an address is logged.
namespace JobSupport {

// Resumes the awaiting coroutine as a new piece of work posted to the main
// thread's queue. Work is run in posting order, so everything posted before
// this (progress and status reports of a download or an installation that has
// just ended) is applied before the coroutine goes on. Posted to the
// application object, which outlives every job.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Runs `work` on the global thread pool at high priority (the pool the
// application waits for when it ends, so quitting mid-install still leaves a
// whole game), and resumes after every report it posted has been applied.
// Rethrows what `work` threw. `work` is copied before the first suspension.
//
// Hand it a named function, never a lambda written inside the co_await:
// GCC 12 can destroy such a temporary twice when the coroutine resumes.
inline QCoro::Task<> onPool(const std::function<void()> &work)
{
    QFuture<std::exception_ptr> done = QtConcurrent::run([work]() -> std::exception_ptr {
        QThread *thread = QThread::currentThread();
        const QThread::Priority previous = thread->priority();
        thread->setPriority(QThread::HighPriority);
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Pool threads are reused; give the next task the usual priority.
        thread->setPriority(previous == QThread::InheritPriority ? QThread::NormalPriority : previous);
        return error;
    });
    const std::exception_ptr error = co_await done;
    co_await NextTurn{};
    if (error)
        std::rethrow_exception(error);
}

// A URL as the log shows it: no password, no query value, no fragment.
inline QString logForm(const QUrl &url)
{
    return urlLogForm(url);
}

// How a caught error reads in the log and to the player: a LauncherError's
// sentence as it is, anything else as its description, framed by `frame` (a
// PlayerText source such as "The download failed: %1") when there is one.
struct Caught {
    QString text;
    QString sentence;
};

inline Caught describe(const std::exception_ptr &error, const char *frame)
{
    auto framed = [frame](const QString &description) { return frame ? PlayerText::english(frame, {description}) : description; };
    try {
        std::rethrow_exception(error);
    } catch (const LauncherError &launcherError) {
        return {launcherError.text(), launcherError.errorDescription()};
    } catch (const std::exception &other) {
        return {errorText(other), framed(errorDescription(other))};
    } catch (...) {
        return {QStringLiteral("UnknownError(\"an error of unknown type\")"),
                framed(PlayerText::english(PlayerText::unknownError))};
    }
}

} // namespace JobSupport
