#pragma once

#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <QWindow>

// Input a window has been handed, watched from an event filter. X input is
// delivered whenever the machine gets round to it, so a test that expects an
// event to change nothing waits until the window has seen the event, rather
// than for some time and hoping it came. A filter sees an event before the
// window does; a test that checks between events, as TestSupport::waitUntil
// does, sees the window's reaction too.
class InputWatch : public QObject
{
public:
    explicit InputWatch(QWindow &window) { window.installEventFilter(this); }

    // `point`, or a point beside it (in window coordinates) where a move
    // surely tells the window something. Qt drops a motion to where it last
    // saw the pointer, and that may not be where the pointer is: it may have
    // moved on over another process's window since. So the point is neither
    // where the pointer is nor where this process last saw it.
    static QPoint besidePointer(const QWindow &window, QPoint point)
    {
        const QPoint here = QCursor::pos();
        for (int step = 0;; ++step) {
            const QPoint candidate = point + QPoint(step, 0);
            const QPoint global = window.mapToGlobal(candidate);
            if (global != here && global != s_lastSeen)
                return candidate;
        }
    }

    int keyReleases() const { return m_keyReleases; }
    int mousePresses() const { return m_mousePresses; }
    int mouseReleases() const { return m_mouseReleases; }
    int mouseMoves() const { return m_mouseMoves; }
    QPoint lastMouse() const { return m_lastMouse; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyRelease:
            if (!static_cast<QKeyEvent *>(event)->isAutoRepeat())
                ++m_keyReleases;
            break;
        case QEvent::MouseButtonPress: ++m_mousePresses; break;
        case QEvent::MouseButtonRelease: ++m_mouseReleases; break;
        case QEvent::MouseMove:
            ++m_mouseMoves;
            m_lastMouse = static_cast<QMouseEvent *>(event)->position().toPoint();
            s_lastSeen = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            break;
        default: break;
        }
        return false;
    }

private:
    int m_keyReleases = 0;
    int m_mousePresses = 0;
    int m_mouseReleases = 0;
    int m_mouseMoves = 0;
    QPoint m_lastMouse{-1, -1};
    // Where any watched window of this process last saw the pointer move to.
    static inline QPoint s_lastSeen{-1, -1};
};
