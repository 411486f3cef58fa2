#include "Platform/Process/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

std::atomic<int> g_caught{0};
// The self-pipe: the handler may only write(2); the event loop reads.
int g_pipe[2] = {-1, -1};
// The process whose event loop reads the pipe. A child forked to start a
// program has the handler and the pipe until it execs; a signal that reaches
// it meanwhile is its own, not a request to stop the launcher.
pid_t g_owner = 0;

void note(int signal)
{
    if (::getpid() != g_owner) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const int savedErrno = errno;
    int none = 0;
    g_caught.compare_exchange_strong(none, signal);
    // A full pipe already holds a byte the event loop has yet to read.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs an atomic without a lock");

} // namespace

namespace TerminationSignals {

void catchSignals()
{
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without a pipe nothing would hear of them: better obeyed at once.
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    g_owner = ::getpid();
    struct sigaction action {};
    action.sa_handler = note;
    // Restarted calls: code that is blocked somewhere meanwhile does not see
    // EINTR because of a signal it has nothing to do with.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kSignals) {
        // One the process was started to ignore (nohup's SIGHUP) stays ignored.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int caught()
{
    return g_caught.load();
}

void dieOf(int signal)
{
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(signal, &defaults, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Not reached for the signals caught here, whose default is to end.
    ::_exit(128 + signal);
}

void onReceived(QObject *context, std::function<void(int signal)> handler)
{
    if (g_pipe[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char bytes[64];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        handler(caught());
    });
}

} // namespace TerminationSignals
