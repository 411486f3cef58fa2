/*
 * Runs the real launcher as a child process in a temporary home and watches it from outside, its
 * window through the X display and its log through standard error. Settings and an installed game
 * belong in the LauncherHome before a LauncherProcess is built, because the constructor starts the
 * program at once. The home must outlive the process, whose folders lie inside it. Line counts and
 * waits all read through log(), which gathers the output so far.
 */
#include "Window/LauncherProcess.h"

#include "Window/XDisplay.h"

#include "BuildConfig.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

LauncherHome::LauncherHome() : m_dir(QDir::tempPath() + QStringLiteral("/qb-window-home-XXXXXX"))
{
    // setSetting opens its file in this folder, and QFile does not create missing folders.
    QDir(path()).mkpath(QStringLiteral("config/") + QLatin1String(Build::launcherBundleIdentifier));
    QDir(path()).mkpath(QStringLiteral("data"));
}

// Must match the XDG_DATA_HOME that LauncherProcess::environment sets, or the launcher would look
// elsewhere.
QString LauncherHome::installDirectory() const
{
    return path() + QStringLiteral("/data/") + QLatin1String(Build::launcherBundleIdentifier);
}

QString LauncherHome::logFile() const
{
    return path() + QStringLiteral("/state/") + QLatin1String(Build::launcherBundleIdentifier) + QStringLiteral("/launcher.log");
}

// Rewrites the file from all settings so far, so a=1 followed by b=2 leaves both lines. Text goes
// in as it is, so anything the INI format treats specially must arrive escaped.
void LauncherHome::setSetting(const QString &key, const QString &value)
{
    m_settings.append(key + QLatin1Char('=') + value);
    QFile file(path() + QStringLiteral("/config/") + QLatin1String(Build::launcherBundleIdentifier)
               + QStringLiteral("/defaults.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n" + m_settings.join(QLatin1Char('\n')).toUtf8() + "\n");
}

void LauncherHome::installGame(const QString &version)
{
    const QString contents = installDirectory() + QStringLiteral("/Quorbel!.app/Contents");
    ASSERT_TRUE(QDir().mkpath(contents));
    QFile plist(contents + QStringLiteral("/Info.plist"));
    // Opening for writing empties the file, so a second call replaces the version.
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>)"
                + QByteArray(Build::gameBundleIdentifier) + R"(</string>
	<key>CFBundleShortVersionString</key>
	<string>)"
                + version.toUtf8() + R"(</string>
	<key>CFBundleExecutable</key>
	<string>Quorbel</string>
</dict>
</plist>
)");
}

QString LauncherProcess::executable()
{
    return TestSupport::binaryDir() + QStringLiteral("/bin/quorbel-launcher");
}

QProcessEnvironment LauncherProcess::environment(const LauncherHome &home, Platform platform)
{
    // Starts from the test's own environment, which is how a ScopedVariable reaches the launcher.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (platform == Platform::offscreen) {
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else if (platform == Platform::wayland || qgetenv("QB_TEST_PLATFORM") == "wayland") {
        // With DISPLAY gone, the launcher cannot end up on the X server instead.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(qgetenv("QB_TEST_WAYLAND_DISPLAY")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    } else {
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(qgetenv("QB_TEST_DISPLAY")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    return environment;
}

LauncherProcess::LauncherProcess(const LauncherHome &home, QStringList arguments, Platform platform)
{
    m_process.setProcessEnvironment(environment(home, platform));
    m_process.setWorkingDirectory(home.path());
    m_process.setProgram(executable());
    m_process.setArguments(arguments);
    // Keeps standard output out of the log that log() reads.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    // EXPECT, since googletest's ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(m_process.waitForStarted(10000)) << m_process.errorString().toStdString();
}

LauncherProcess::~LauncherProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Waits for the killed process to end, so that it no longer uses the home when that is
        // removed.
        m_process.waitForFinished(5000);
    }
}

// A missing window fails the test but does not stop it, so callers must check the result before
// using it.
std::optional<WId> LauncherProcess::window(std::chrono::milliseconds limit)
{
    const std::optional<WId> found = XDisplay::waitForWindow(pid(), limit);
    EXPECT_TRUE(found.has_value()) << "no window; log:\n" << log().toStdString();
    return found;
}

QString LauncherProcess::log()
{
    // Bytes are collected and decoded as a whole each time, so a UTF-8 character split between two
    // reads stays intact.
    m_log += m_process.readAllStandardError();
    return QString::fromUtf8(m_log);
}

int LauncherProcess::count(const QString &prefix)
{
    int n = 0;
    for (const QString &line : log().split(QLatin1Char('\n'))) {
        // "[2026-01-01T00:00:00Z] message"
        const qsizetype close = line.indexOf(QStringLiteral("] "));
        // In the example the bracket is at 21, so the message starts at 23. Lines without a
        // timestamp are not counted.
        if (line.startsWith(QLatin1Char('[')) && close > 0 && line.mid(close + 2).startsWith(prefix))
            ++n;
    }
    return n;
}

// Counts from the start of the log: to wait for a further line, pass the earlier count plus one.
bool LauncherProcess::waitForLine(const QString &prefix, int atLeast, std::chrono::milliseconds limit)
{
    return TestSupport::waitUntil([&] { return count(prefix) >= atLeast; }, limit);
}

bool LauncherProcess::waitForExit(std::chrono::milliseconds limit)
{
    const bool ended = TestSupport::waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, limit);
    // Collects what the process wrote just before it ended.
    log();
    return ended;
}

void settle(std::chrono::milliseconds time)
{
    // The condition is never true, so this lasts the whole time.
    TestSupport::waitUntil([] { return false; }, time);
}
