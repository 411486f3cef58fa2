#pragma once

#include <QString>

#include <sys/types.h>

#include <vector>

// Linux has no registry of running applications by bundle identifier; a
// bundle's application is running when a live process runs an executable
// that lies inside the bundle. Found by scanning /proc/*/exe.
namespace RunningApplications {

// Live processes (zombies and dead tasks excluded) whose executable lies inside
// `bundlePath`, either as written or with symlinks resolved. Processes whose
// entries cannot be read (another user's, vanished meanwhile) are skipped.
std::vector<pid_t> processesInside(const QString &bundlePath);

bool anyRunningInside(const QString &bundlePath);

} // namespace RunningApplications
