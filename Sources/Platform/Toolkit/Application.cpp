#include "Platform/Toolkit/Application.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <pthread.h>
#include <unistd.h>

namespace {

// What ends a program on request; each may come while Qt starts.
constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The folder lent to Qt, for the handler below while `g_lent` is set.
char g_folder[PATH_MAX];
std::atomic<bool> g_lent{false};

// A stop while Qt starts is obeyed at once, as it would have been, but
// without leaving the folder: Qt may be waiting for a display that never
// answers, and the code that removes the folder runs only after it. The
// default action is back already (SA_RESETHAND).
void removeFolderAndStop(int signal)
{
    if (g_lent.load())
        ::rmdir(g_folder);
    ::raise(signal);
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kStopSignals)
        sigaddset(&set, signal);
    return set;
}

// Makes the folder and sets the handler with the stop signals held, so that
// none can come between the folder and the means to remove it. False when no
// folder could be made; nothing has changed then.
bool lendFolder(struct sigaction (&previous)[std::size(kStopSignals)])
{
    const sigset_t held = stopSignals();
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, &held, &mask);
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/quorbel-runtime-XXXXXX";
    const bool made = size_t(folder.size()) < sizeof g_folder && ::mkdtemp(folder.data()) != nullptr;
    if (made) {
        std::memcpy(g_folder, folder.constData(), size_t(folder.size()) + 1);
        g_lent.store(true);
        struct sigaction action {};
        action.sa_handler = removeFolderAndStop;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kStopSignals); ++i) {
            ::sigaction(kStopSignals[i], nullptr, &previous[i]);
            // Ignored stays ignored (nohup's SIGHUP).
            if (previous[i].sa_handler != SIG_IGN)
                ::sigaction(kStopSignals[i], &action, nullptr);
        }
        qputenv("XDG_RUNTIME_DIR", folder);
    }
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    return made;
}

// Removes the folder and gives the stop signals back to whoever had them; one
// that came meanwhile goes to them once the folder is gone.
void takeFolderBack(const struct sigaction (&previous)[std::size(kStopSignals)])
{
    const sigset_t held = stopSignals();
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, &held, &mask);
    qunsetenv("XDG_RUNTIME_DIR");
    ::rmdir(g_folder);
    g_lent.store(false);
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &previous[i], nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

} // namespace

namespace Toolkit {

std::unique_ptr<QGuiApplication> makeApplication(int &argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return std::make_unique<QGuiApplication>(argc, argv);
    // While it starts, Qt 6.4 looks for a Flatpak marker in the per-user
    // runtime folder; without XDG_RUNTIME_DIR (a shell from su, cron, CI) it
    // complains on standard error and makes /tmp/runtime-<user>. A Flatpak
    // always sets the variable, so an empty private folder of our own gives
    // Qt its answer for that moment. The variable is gone again before the
    // launcher does anything else, so the game never inherits it.
    struct sigaction previous[std::size(kStopSignals)]{};
    const bool lent = lendFolder(previous);
    auto application = std::make_unique<QGuiApplication>(argc, argv);
    if (lent)
        takeFolderBack(previous);
    return application;
}

} // namespace Toolkit
