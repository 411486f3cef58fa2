#pragma once

#include <QString>

#include <sys/types.h>

#include <vector>

// Linux has no registry of running applications by bundle identifier. A
// bundle's application is running while a live process uses the bundle: its
// executable, its working directory, a file it holds open or has mapped, or
// a path among its arguments lies in the bundle. The executable alone would
// miss a game whose executable is a script that execs an interpreter (sh →
// python, java, wine): the interpreter lives outside the bundle.
namespace RunningApplications {

// Live processes (zombies, dead tasks and kernel threads excluded) that use
// `bundlePath` as described above, the calling process excluded. A process
// whose leader thread has ended is live while another of its threads is, and
// is asked through those threads. The bundle is matched as written and with
// symlinks resolved, so a symlinked install path still matches; a sibling
// whose name merely begins the same does not.
// What cannot be read of a process (another user's, vanished meanwhile) is
// skipped; what can still be read of it counts, except its arguments: they
// count only for our own user's processes and for those whose executable or
// working directory we may read, so that a stranger's process cannot hold the
// bundle by naming it.
std::vector<pid_t> processesInside(const QString &bundlePath);

// The same question, answered at the first such process.
bool anyRunningInside(const QString &bundlePath);

} // namespace RunningApplications
