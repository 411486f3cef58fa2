#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <chrono>
#include <functional>
#include <optional>

// The X server the window tests run against, driven with the standard X
// tools (xdotool, xprop, xwininfo) and read back through this process's own
// connection, exactly as a user's input and eyes would meet the window.
namespace XDisplay {

// Whether the tests run on a real X server (QB_TEST_DISPLAY was set).
bool available();

// Runs an X tool on the test display and returns its standard output; the
// test fails when the tool cannot run, exits non-zero or takes over `limit`.
QString tool(const QString &program, const QStringList &arguments, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The visible windows of a process, and a wait for the first of them.
QList<WId> windowsOf(qint64 pid);
std::optional<WId> waitForWindow(qint64 pid, std::chrono::milliseconds limit = std::chrono::seconds(20));
// The first visible window whose instance name (WM_CLASS's first part)
// matches the regular expression.
std::optional<WId> waitForWindowOfClass(const QString &pattern, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Position on the screen and size, from xdotool.
QRect geometry(WId window);
QString title(WId window);
WId focusedWindow();
// Top-level windows from the bottom of the stack to the top.
QList<WId> stackingOrder();

// Real input through the XTEST extension; points are in window coordinates.
void moveMouse(WId window, QPoint point);
void mouseDown(WId window, QPoint point);
void mouseUp();
void click(WId window, QPoint point, int button = 1);
// Focuses the window and presses and releases a key (xdotool key name).
void pressKey(WId window, const QString &key);

// Asks the window to close as a window manager's close button does
// (WM_DELETE_WINDOW).
void closeWindow(WId window);

// What the X server shows of the window.
QImage grab(WId window);
QColor pixel(WId window, QPoint point);
// Polls the pixel until `accept` holds or the limit passes; returns the last colour read.
QColor waitForPixel(WId window, QPoint point, const std::function<bool(const QColor &)> &accept,
                    std::chrono::milliseconds limit = std::chrono::seconds(3));

// Channel-wise distance of two colours (largest difference of r, g, b).
int distance(const QColor &a, const QColor &b);

} // namespace XDisplay
