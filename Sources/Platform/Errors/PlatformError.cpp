/*
 * Builds the wording of the platform layer's exceptions. The derived constructors hand a domain, a
 * code and a finished description to PlatformError, text() joins these into one log line, and
 * what() offers that line through the standard exception interface.
 */
#include "Platform/Errors/PlatformError.h"

#include <cstring>

PlatformError::PlatformError(QString domain, long long code, QString description)
    : m_domain(std::move(domain)), m_code(code), m_description(std::move(description))
{}

PlatformError::~PlatformError() = default;

QString PlatformError::text() const
{
    // Passing all the arguments in one call keeps a "%1" inside a description from being replaced
    // in turn.
    return singleLine(QStringLiteral("%1(code: %2, \"%3\")").arg(m_domain, QString::number(m_code), m_description));
}

const char *PlatformError::what() const noexcept
{
    // Building the text can run out of memory, and an exception leaving a noexcept function would
    // end the program. The call is virtual, so a FileSystemError includes its path. The result is
    // kept in m_what because the returned pointer must outlive this call; the next call rewrites
    // it.
    try {
        m_what = text().toStdString();
    } catch (...) {
        return "PlatformError";
    }
    return m_what.c_str();
}

// The base is initialized before m_path, so the description is built before the path is moved
// from.
FileSystemError::FileSystemError(int errnoValue, QString operation, QString path)
    : PlatformError(QStringLiteral("FileSystemError"), errnoValue,
                    QStringLiteral("Could not %1 “%2”: %3.").arg(operation, path, errnoText(errnoValue))),
      m_path(std::move(path))
{}

QString FileSystemError::text() const
{
    return singleLine(
        QStringLiteral("FileSystemError(code: %1, \"%2\", path: \"%3\")").arg(QString::number(code()), description(), m_path));
}

JsonError::JsonError(Code code, QString description) : PlatformError(QStringLiteral("JsonError"), code, std::move(description)) {}

WorkspaceError::WorkspaceError(Code code, QString description)
    : PlatformError(QStringLiteral("WorkspaceError"), code, std::move(description))
{}

ProcessError::ProcessError(int errnoValue, QString tool)
    : PlatformError(QStringLiteral("ProcessError"), errnoValue,
                    QStringLiteral("The tool “%1” could not be started: %2.").arg(tool, errnoText(errnoValue)))
{}

QString singleLine(QString text)
{
    // Each character is replaced separately, so "\r\n" becomes two spaces.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString errnoText(int value)
{
    // The English words whatever the locale: the description goes into the
    // log, which stays English for bug reports (strerror would translate it
    // once Qt has set the player's locale).
    if (const char *described = ::strerrordesc_np(value))
        return QString::fromUtf8(described);
    // Reached when the C library has no description for the number.
    return QStringLiteral("Unknown error %1").arg(value);
}
