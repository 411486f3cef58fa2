#pragma once

#include <functional>

class QObject;

// SIGTERM, SIGHUP and SIGINT as requests to stop. By default they end the
// process where it stands, and what it keeps in shared folders (a socket in
// the temporary folder) stays behind; caught, the program leaves through its
// own exit path and then dies of the signal, so that whoever sent it still
// sees that it was obeyed.
namespace TerminationSignals {

// From now on the three signals are noted, not obeyed at once; one that the
// process was started to ignore stays ignored. Once, early, on the main
// thread. A signal that comes before onReceived() is not lost.
void catchSignals();

// The first signal noted, 0 while there is none. Any thread.
int caught();

// Calls `handler` with the first signal noted, from the event loop of
// `context`'s thread, when signals have come (before this call or after), for
// as long as `context` lives. Needs catchSignals() and an application object.
void onReceived(QObject *context, std::function<void(int signal)> handler);

// Ends the process as `signal` does when nobody catches it. For when nothing
// is left to tidy: no destructor runs after it.
[[noreturn]] void dieOf(int signal);

} // namespace TerminationSignals
