#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Running command-line tools: no shell, output discarded, error output kept.
namespace Process {

struct Outcome {
    // The exit code of a tool that exited, or the signal number of one that
    // was killed. Only 0 is success.
    int status = 0;
    // Everything the tool wrote to its standard error.
    QByteArray standardError;
};

// Starts `tool` (an absolute path) with `arguments` passed as they are, with
// standard input and output on /dev/null and standard error on a pipe that is
// read to its end before the wait, so a chatty tool can never stall on a full
// pipe. The tool runs in a process group of its own and is killed (SIGKILL)
// when the calling thread ends, so it never outlives a killed launcher.
// Environment and working directory are inherited. Blocks the calling thread
// until the tool has exited, with no time limit. Throws ProcessError when the
// tool cannot be started (missing, not executable, exec refused).
Outcome run(const QString &tool, const QStringList &arguments);

} // namespace Process
