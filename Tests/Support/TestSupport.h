#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *os << (i ? ", " : "");
        PrintTo(list[i], os);
    }
    *os << ']';
}

namespace TestSupport {

// Tests never read or write the real user's settings or games, and reach
// their loopback servers directly: this gives the process a throw-away home
// with its XDG folders inside, and no proxy. Called first in a test main; the
// home lasts as long as the returned folder, which is absent when none could
// be made.
std::unique_ptr<QTemporaryDir> useThrowAwayHome();

// Root of the source tree and of the build tree of this build.
QString sourceDir();
QString binaryDir();

namespace detail {
template<typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
template<>
struct Outcome<void> {
    std::exception_ptr error;
    bool done = false;
};

template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T> *outcome, QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    loop->quit();
}
} // namespace detail

// Runs the event loop until the task ends, at most `limit`; rethrows the task's
// error. A task that outlives the limit fails the test and throws.
template<typename T>
T run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    QEventLoop loop;
    detail::Outcome<T> outcome;
    auto wrapper = detail::capture<T>(std::move(task), &outcome, &loop);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(limit);
    if (!outcome.done)
        loop.exec();
    if (!outcome.done) {
        ADD_FAILURE() << "task did not finish within " << limit.count() << " ms";
        throw std::runtime_error("task timed out");
    }
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

// Root ignores file permissions, so a case about them proves nothing as root
// (and CI runs as root). Runs `body` as `user`: when this process is root, in
// a forked child that drops its supplementary groups, group and user to
// `user`'s, and whose exit status carries the outcome of the assertions made
// inside `body`; otherwise directly, as the current user, who is then
// unprivileged already. Says on standard output who ran the case. The child
// ends with _exit: `body` must leave nothing the parent's state relies on.
void runAsUser(const char *user, const std::function<void()> &body);
// Makes `user` the owner of `path` and of everything below it (symlinks
// themselves, not their targets), so a case run as that user can work there.
// Does nothing unless this process is root.
void giveToUser(const QString &path, const char *user);

// Whether some of a file's data lives only in memory so far: its blocks are
// not allocated yet (delayed allocation), which means that data has not been
// handed to the disk. Asks the file system through FIEMAP without syncing the
// file first; nothing when the file cannot be opened or the file system
// cannot tell (tmpfs, for one).
std::optional<bool> awaitsWriteback(const QString &file);

// `size` bytes that do not compress, the same for the same seed.
QByteArray randomBytes(int64_t size, uint32_t seed);

// Processes events until `condition` holds or `limit` passes; returns whether it held.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace TestSupport
