/*
 * Acts on windows by running one xdotool or xwininfo process per action, and reads pixels and
 * sends the close message through Qt's own X connection. Commands that must succeed go through one
 * helper that fails the test, while window searches go through another that takes an empty answer
 * as "not there yet", so the waits can poll it. Window ids travel as text between the tools and
 * Qt. Pointer and keyboard state lives in the X server, so the order of calls matters: a press
 * lands where the last move left the pointer.
 */
#include "Window/XDisplay.h"

#include "Support/TestSupport.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <qguiapplication_platform.h>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace XDisplay {

bool available()
{
    // The platform counts as well as the variable, because grabbing and closing need this process
    // itself to be an X client.
    return !qgetenv("QB_TEST_DISPLAY").isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb");
}

// The limit applies to starting and to finishing separately. A failure is recorded without ending
// the test, so the caller goes on with an empty string: geometry() then gives a null rectangle,
// focusedWindow() 0.
QString tool(const QString &program, const QStringList &arguments, std::chrono::milliseconds limit)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(int(limit.count()))) {
        ADD_FAILURE() << program.toStdString() << " did not start: " << process.errorString().toStdString();
        return {};
    }
    if (!process.waitForFinished(int(limit.count()))) {
        process.kill();
        // Reaps the killed child, so that the QProcess is not destroyed while it still runs.
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << " took too long";
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

namespace {
// xdotool search exits 1 when nothing matches: not an error here.
QString search(const QStringList &arguments)
{
    // The exit code is left unread, and a timeout also yields an empty text. One search can block
    // for 10 seconds, whatever limit the polling caller has.
    QProcess process;
    process.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("search")} + arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString id(WId window)
{
    return QString::number(window);
}
} // namespace

QList<WId> windowsOf(qint64 pid)
{
    QList<WId> windows;
    // xdotool matches the process id a window states in its _NET_WM_PID property; a window without
    // one is not found.
    const QString out = search({QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        windows.append(WId(line.trimmed().toULongLong()));
    return windows;
}

std::optional<WId> waitForWindow(qint64 pid, std::chrono::milliseconds limit)
{
    std::optional<WId> found;
    // The result is carried out through `found`, which stays empty when the limit passes.
    TestSupport::waitUntil(
        [&] {
            const QList<WId> windows = windowsOf(pid);
            if (!windows.isEmpty())
                found = windows.first();
            return found.has_value();
        },
        limit);
    return found;
}

std::optional<WId> waitForWindowOfClass(const QString &pattern, std::chrono::milliseconds limit)
{
    std::optional<WId> found;
    TestSupport::waitUntil(
        [&] {
            const QString out = search({QStringLiteral("--onlyvisible"), QStringLiteral("--classname"), pattern});
            const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (!lines.isEmpty())
                found = WId(lines.first().trimmed().toULongLong());
            return found.has_value();
        },
        limit);
    return found;
}

QRect geometry(WId window)
{
    const QString out = tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id(window)});
    // The sign is optional because a window can lie partly off the screen: "Position: -5,30" with
    // "Geometry: 640x360" becomes QRect(-5, 30, 640, 360).
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    static const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    const auto p = position.match(out);
    const auto s = size.match(out);
    if (!p.hasMatch() || !s.hasMatch())
        return {};
    return QRect(p.captured(1).toInt(), p.captured(2).toInt(), s.captured(1).toInt(), s.captured(2).toInt());
}

QString title(WId window)
{
    return tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id(window)}).trimmed();
}

WId focusedWindow()
{
    // Without -f xdotool would climb from a focused window that has no WM_CLASS to a parent that
    // has one.
    return WId(tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f")}).trimmed().toULongLong());
}

QList<WId> stackingOrder()
{
    // xwininfo lists the root's children from the top of the stack down.
    const QString out = tool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    // Only indented lines that begin with an id match, which leaves out the lines about the root
    // and its parent.
    static const QRegularExpression entry(QStringLiteral("^\\s+(0x[0-9a-fA-F]+) "), QRegularExpression::MultilineOption);
    QList<WId> order;
    // Prepending reverses the listing: C, B, A from the top down becomes A, B, C.
    for (auto it = entry.globalMatch(out); it.hasNext();)
        order.prepend(WId(it.next().captured(1).toULongLong(nullptr, 16)));
    return order;
}

void moveMouse(WId window, QPoint point)
{
    // Not --sync: it waits forever when the pointer is already there.
    tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), id(window),
                                     QString::number(point.x()), QString::number(point.y())});
}

void mouseDown(WId window, QPoint point)
{
    // The press names no position of its own, so the pointer has to be there first.
    moveMouse(window, point);
    tool(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
}

void mouseUp()
{
    tool(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
}

void click(WId window, QPoint point, int button)
{
    moveMouse(window, point);
    tool(QStringLiteral("xdotool"), {QStringLiteral("click"), QString::number(button)});
}

void pressKey(WId window, const QString &key)
{
    // The key goes to whichever window has the focus, hence the wait for the focus to arrive.
    tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id(window)});
    tool(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
}

void closeWindow(WId window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // On another platform than xcb the interface is null; the assertion then fails the test and
    // returns from this function.
    ASSERT_NE(x11, nullptr);
    xcb_connection_t *connection = x11->connection();
    auto atom = [connection](const char *name) {
        // The 0 has the server create the atom if it does not exist yet. The reply is allocated by
        // xcb and freed here; without one the atom is XCB_ATOM_NONE.
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    xcb_send_event(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    // Sending only queues the request; the flush puts it on the wire.
    xcb_flush(connection);
}

QImage grab(WId window)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // One fixed format, without alpha, whatever the depth of the window.
    return screen->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
}

QColor pixel(WId window, QPoint point)
{
    const QImage image = grab(window);
    // A failed grab has an empty rectangle, so it ends here too, with an invalid colour.
    if (!image.rect().contains(point))
        return {};
    return image.pixelColor(point);
}

QColor waitForPixel(WId window, QPoint point, const std::function<bool(const QColor &)> &accept, std::chrono::milliseconds limit)
{
    QColor last;
    TestSupport::waitUntil(
        [&] {
            // Each poll grabs the whole window anew, and `accept` may be handed an invalid colour.
            last = pixel(window, point);
            return accept(last);
        },
        limit);
    return last;
}

int distance(const QColor &a, const QColor &b)
{
    // For example (32, 64, 96) and (40, 60, 96) differ by 8, 4 and 0, which gives 8.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

} // namespace XDisplay
