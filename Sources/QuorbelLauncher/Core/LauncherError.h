#pragma once

#include <QString>

#include <exception>
#include <string>

// The error whose message is a finished sentence for the player.
class LauncherError : public std::exception
{
public:
    enum class Case { server, install };

    static LauncherError server(QString message) { return LauncherError(Case::server, std::move(message)); }
    static LauncherError install(QString message) { return LauncherError(Case::install, std::move(message)); }

    Case kind() const { return m_case; }
    // The player's sentence itself: no prefix, no case name.
    QString errorDescription() const { return m_message; }
    // server("…") or install("…"), the message in quoted form.
    QString text() const;

    bool operator==(const LauncherError &other) const { return m_case == other.m_case && m_message == other.m_message; }

    const char *what() const noexcept override;

private:
    LauncherError(Case kind, QString message);

    Case m_case;
    QString m_message;
    std::string m_what;
};

// What generic error handling reads of any caught error: the player-facing
// description and the one-line text form for the log. LauncherError and
// PlatformError give their own; anything else its what().
QString errorDescription(const std::exception &error);
QString errorText(const std::exception &error);
