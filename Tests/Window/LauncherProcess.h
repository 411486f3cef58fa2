#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWindow>

#include <chrono>
#include <optional>

// A throw-away user for the real launcher: a home with its own XDG folders,
// the launcher's settings file and, on request, an installed game.
class LauncherHome
{
public:
    LauncherHome();

    QString path() const { return m_dir.path(); }
    QString installDirectory() const;
    // Where the launcher keeps its log file (the home's XDG_STATE_HOME).
    QString logFile() const;
    // Writes a key of the launcher's settings ([General] of defaults.ini).
    void setSetting(const QString &key, const QString &value);
    // Puts a game bundle of this version in the install folder (Info.plist
    // only: it shows as installed but cannot be started).
    void installGame(const QString &version);

private:
    QTemporaryDir m_dir;
    QStringList m_settings;
};

// The real build/bin/quorbel-launcher on the test display (or on Qt's
// offscreen platform, which needs no display), its log on standard error
// collected as it comes.
class LauncherProcess
{
public:
    // testDisplay: the test's X server, or its Wayland compositor when the
    // tests run on one (QB_TEST_PLATFORM=wayland). wayland: the Wayland
    // compositor named by QB_TEST_WAYLAND_DISPLAY, whatever the test process
    // itself runs on (a compositor that a test started on its X server).
    enum class Platform { testDisplay, offscreen, wayland };

    LauncherProcess(const LauncherHome &home, QStringList arguments = {}, Platform platform = Platform::testDisplay);
    ~LauncherProcess();

    qint64 pid() const { return m_process.processId(); }
    // The launcher's visible window; fails the test when none appears.
    std::optional<WId> window(std::chrono::milliseconds limit = std::chrono::seconds(20));

    QString log();
    // Log lines whose message (after the timestamp) starts with `prefix`.
    int count(const QString &prefix);
    bool waitForLine(const QString &prefix, int atLeast = 1, std::chrono::milliseconds limit = std::chrono::seconds(20));

    bool waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

    static QString executable();
    // The environment the launcher runs in: the home's XDG folders, no
    // XDG_RUNTIME_DIR (as under su or in CI), and the platform's display.
    static QProcessEnvironment environment(const LauncherHome &home, Platform platform);

private:
    QProcess m_process;
    QByteArray m_log;
};

// An environment variable for the processes a test starts (the launcher
// reads the test's own environment), restored after.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const QByteArray &value)
        : m_name(name), m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<QByteArray> m_old;
};

// Processes events for a while (lets animations and the other process run).
void settle(std::chrono::milliseconds time);
