#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// One timestamped line per event on standard error. Safe from any thread: no
// lock, no shared state, one write(2) per line.
namespace Log {
void info(const QString &message);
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
