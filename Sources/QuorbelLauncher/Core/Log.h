#pragma once

#include <QDateTime>
#include <QString>

// One timestamped line per event on standard error. Safe from any thread: no
// lock, no shared state, one write(2) per line.
namespace Log {
void info(const QString &message);
// The line info() writes for a message at a given moment (for tests).
QByteArray line(const QString &message, const QDateTime &now);
} // namespace Log
