/*
 * Gives a caught error its player description and its log text by trying LauncherError, then
 * PlatformError, then plain what().
 */
#include "QuorbelLauncher/Core/LauncherError.h"

#include "Platform/Errors/PlatformError.h"
#include "QuorbelLauncher/Core/QuotedForm.h"

// m_what is built from m_message, since the parameter has been moved from by then; this relies on
// m_message being declared before m_what.
LauncherError::LauncherError(Case kind, QString message)
    : m_case(kind), m_message(std::move(message)), m_what(m_message.toStdString())
{}

QString LauncherError::text() const
{
    const QString name = m_case == Case::server ? QStringLiteral("server") : QStringLiteral("install");
    return name + QLatin1Char('(') + quotedForm(m_message) + QLatin1Char(')');
}

const char *LauncherError::what() const noexcept
{
    // The pointer leads into the stored UTF-8 copy and is valid only while this error lives.
    return m_what.c_str();
}

QString errorDescription(const std::exception &error)
{
    if (auto launcher = dynamic_cast<const LauncherError *>(&error))
        return launcher->errorDescription();
    if (auto platform = dynamic_cast<const PlatformError *>(&error))
        return platform->description();
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception &error)
{
    if (auto launcher = dynamic_cast<const LauncherError *>(&error))
        return launcher->text();
    if (auto platform = dynamic_cast<const PlatformError *>(&error))
        return platform->text();
    return singleLine(QStringLiteral("Error(\"%1\")").arg(QString::fromUtf8(error.what())));
}
