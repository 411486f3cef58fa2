#include "QuorbelLauncher/Log.h"

#include <unistd.h>

#include <cerrno>

QByteArray Log::line(const QString &message, const QDateTime &now)
{
    // Internet date-time in UTC, whole seconds, as 2024-05-01T09:30:00Z.
    const QString stamp = now.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
    return (QLatin1Char('[') + stamp + QLatin1String("] ") + message + QLatin1Char('\n')).toUtf8();
}

void Log::info(const QString &message)
{
    const QByteArray bytes = line(message, QDateTime::currentDateTimeUtc());
    // One write per line keeps lines from different threads whole. A full or
    // closed standard error is not worth failing for: the line is dropped.
    ssize_t result;
    do {
        result = ::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
    } while (result < 0 && errno == EINTR);
}
