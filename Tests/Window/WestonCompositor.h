#pragma once

#include <QColor>
#include <QList>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QWindow>

#include <optional>

// Every match of `pattern` in a Wayland protocol trace (what libwayland
// writes under WAYLAND_DEBUG, a client's or a compositor's), as its captured
// numbers.
QList<QList<int>> traceMatches(const QString &trace, const QString &pattern);

// Weston with its X11 back-end on the test display: one output in an X
// window, a plain background, no panel and no animations, so that the only
// thing on it is a client's window, drawn at once. Its own protocol trace
// (WAYLAND_DEBUG=server) records what it received and sent.
class WestonCompositor
{
public:
    WestonCompositor(QSize outputSize, QColor background);
    ~WestonCompositor();

    bool running() const { return m_output.has_value() && m_process.state() == QProcess::Running; }
    // Why it is not running: what Weston said.
    QString failure() const;
    // The socket's path, for a client's WAYLAND_DISPLAY.
    QString socket() const;
    // The X window that shows Weston's output.
    WId output() const { return *m_output; }
    // The requests Weston received and the events it sent, so far.
    QString trace() const;
    int count(const QString &pattern) const { return int(traceMatches(trace(), pattern).size()); }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
    std::optional<WId> m_output;
};
