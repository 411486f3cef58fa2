#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// One timestamped line per event on standard error, and the same line in the
// log file once startFile() has opened it. Safe from any thread: one write(2)
// per line to each; standard error takes no lock.
namespace Log {
void info(const QString &message);

// The log file's folder: ${XDG_STATE_HOME:-~/.local/state}/<launcher identifier>.
QString fileDirectory();
// The log file's name in that folder; the one before it is kept as "<name>.1".
inline constexpr const char *fileName = "launcher.log";
// About where the log file is cut: a line that would take it past this starts a new file.
inline constexpr qint64 fileLimit = 1024 * 1024;
// From now on every line also goes to `directory`/launcher.log. Returns
// whether the file could be opened; when it could not, lines go to standard
// error only and nothing is tried again. Called once, early in main.
bool startFile(const QString &directory = fileDirectory());
// Closes the log file (tests; no other thread may be logging meanwhile).
void stopFile();
// The line info() writes for a message at a given moment (for tests).
QByteArray line(const QString &message, const QDateTime &now);

// Sends whatever Qt reports (qWarning and the like, from Qt itself or a
// plugin) through info(), one line per message, so that standard error holds
// log lines only. Installed first thing in main, before Qt can say anything.
void routeQtMessages();

// Writes bytes to standard error in one write. A reader that has gone (a
// closed pipe) loses them; it never ends the process with SIGPIPE.
void writeToStandardError(const QByteArray &bytes);
} // namespace Log
