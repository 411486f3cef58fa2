// The real launcher on a Weston that shows its output in a window of the test
// X server (Weston's X11 back-end): Weston leaves the window's decoration to
// the client, so the title bar is the one Qt draws, and xdotool's clicks on
// Weston's window reach it through Weston's seat as a player's would. What
// reached the compositor is read from Weston's own protocol trace
// (WAYLAND_DEBUG=server), what the launcher was told from its own (client).
#include "Window/LauncherProcess.h"
#include "Window/WestonCompositor.h"
#include "Window/XDisplay.h"

#include "Support/TestSupport.h"

#include <QHash>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

using namespace std::chrono_literals;

namespace {

const QString kClosedPort = QStringLiteral("http://127.0.0.1:1/api/version");
// The launcher's fixed size, without decoration.
const QSize kContentSize(640, 360);
const QSize kOutputSize(1000, 700);
// Weston's background.
const QColor kBackground(0x20, 0x40, 0x60);

// The end of a launcher's standard error (its log and protocol trace).
std::string tail(const QString &text, int lines = 40)
{
    const QStringList all = text.split(QLatin1Char('\n'));
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(QLatin1Char('\n')).toStdString();
}

// Where the parts of the client-drawn decoration are on Weston's output,
// found in its picture: the window is what differs from the plain
// background, its 640 x 360 content sits at the bottom between equal side
// borders (the bottom border as wide as those), the title bar above it, and
// the bar's three buttons are the rightmost three marks drawn on the bar.
struct Decoration {
    QRect frame;
    QRect bar;
    QPoint minimize, maximize, close;
};

std::optional<Decoration> findDecoration(const QImage &picture)
{
    if (picture.isNull())
        return std::nullopt;
    QRect frame;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (XDisplay::distance(picture.pixelColor(x, y), kBackground) > 8)
                frame |= QRect(x, y, 1, 1);
        }
    }
    const int side = (frame.width() - kContentSize.width()) / 2;
    const int barHeight = frame.height() - kContentSize.height() - side;
    if (frame.width() < kContentSize.width() || side < 0 || barHeight < 8)
        return std::nullopt;
    Decoration found{frame, QRect(frame.left() + side, frame.top(), kContentSize.width(), barHeight), {}, {}, {}};

    // The bar's own colour is the one most of its middle rows have.
    const int top = found.bar.top() + barHeight / 4;
    const int bottom = found.bar.top() + barHeight * 3 / 4;
    QHash<QRgb, int> colours;
    for (int y = top; y <= bottom; ++y)
        for (int x = found.bar.left(); x <= found.bar.right(); ++x)
            ++colours[picture.pixel(x, y)];
    QRgb barColour = 0;
    int most = 0;
    for (auto it = colours.cbegin(); it != colours.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            barColour = it.key();
        }
    }
    // Marks: runs of columns with something drawn, a gap of three columns
    // or more between two marks.
    QList<std::pair<int, int>> marks;
    int gap = 3;
    for (int x = found.bar.left(); x <= found.bar.right(); ++x) {
        bool ink = false;
        for (int y = top; y <= bottom && !ink; ++y)
            ink = XDisplay::distance(picture.pixelColor(x, y), QColor(barColour)) > 48;
        if (ink && gap >= 3)
            marks.append({x, x});
        else if (ink)
            marks.last().second = x;
        gap = ink ? 0 : gap + 1;
    }
    if (marks.size() < 3)
        return std::nullopt;
    const int middle = found.bar.center().y();
    auto centre = [&](const std::pair<int, int> &mark) { return QPoint((mark.first + mark.second) / 2, middle); };
    found.close = centre(marks[marks.size() - 1]);
    found.maximize = centre(marks[marks.size() - 2]);
    found.minimize = centre(marks[marks.size() - 3]);
    return found;
}

class WestonDecoration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!XDisplay::available())
            GTEST_SKIP() << "needs the X server of tools/test (QB_TEST_DISPLAY) to show Weston's output on";
        m_weston.emplace(kOutputSize, kBackground);
        if (!m_weston->running())
            GTEST_SKIP() << "weston with its X11 back-end did not start (tools/setup installs weston): "
                         << m_weston->failure().toStdString();
        m_home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    }

    // The launcher on the nested Weston, its window shown and its decoration
    // found on Weston's output.
    std::unique_ptr<LauncherProcess> start()
    {
        const ScopedVariable compositor("QB_TEST_WAYLAND_DISPLAY", m_weston->socket().toLocal8Bit());
        const ScopedVariable trace("WAYLAND_DEBUG", "client");
        auto launcher = std::make_unique<LauncherProcess>(m_home, QStringList{}, LauncherProcess::Platform::wayland);
        EXPECT_TRUE(launcher->waitForLine(QStringLiteral("Phase: failed("))) << tail(launcher->log());
        TestSupport::waitUntil(
            [&] {
                m_decoration = findDecoration(XDisplay::grab(m_weston->output()));
                return m_decoration.has_value();
            },
            20s);
        EXPECT_TRUE(m_decoration.has_value()) << "no client-drawn title bar on Weston's output; launcher:\n"
                                              << tail(launcher->log());
        return launcher;
    }

    // Clicks a point of Weston's output and waits until Weston has received
    // the request the click makes of it: proof that the click hit that part,
    // and a point after which whatever Weston answered is on its way to the
    // launcher ahead of the events of any later click.
    void clickFor(QPoint point, const QString &request, int button = 1)
    {
        const QString pattern = QStringLiteral(R"(\] xdg_toplevel@\d+\.)") + request + QStringLiteral(R"(\()");
        const int before = m_weston->count(pattern);
        XDisplay::click(m_weston->output(), point, button);
        EXPECT_TRUE(TestSupport::waitUntil([&] { return m_weston->count(pattern) > before; }, 10s))
            << "Weston received no " << request.toStdString() << " after the click at " << point.x() << ", " << point.y();
    }

    LauncherHome m_home;
    std::optional<WestonCompositor> m_weston;
    std::optional<Decoration> m_decoration;
};

// Every toplevel configure the launcher was sent, as the size it asked for.
QList<QSize> configuredSizes(const QString &trace)
{
    QList<QSize> sizes;
    for (const auto &configure : traceMatches(trace, QStringLiteral(R"(\] xdg_toplevel@\d+\.configure\((\d+), (\d+),)")))
        sizes.append(QSize(configure[0], configure[1]));
    return sizes;
}

} // namespace

TEST_F(WestonDecoration, EveryPartOfTheTitleBarLeavesTheLauncherRunningAndCloseEndsIt)
{
    const auto launcher = start();
    ASSERT_TRUE(m_decoration.has_value());
    const Decoration &d = *m_decoration;
    // The bar's empty part moves the window, a border resizes it, the right
    // button opens the window menu; maximize twice, the second time on a
    // window that must still think itself unmaximized.
    const struct {
        const char *part;
        QPoint point;
        const char *request;
        int button;
    } clicks[] = {
        {"title bar", QPoint(d.bar.left() + d.bar.width() / 8, d.bar.center().y()), "move", 1},
        {"bottom border", QPoint(d.frame.center().x(), d.frame.bottom()), "resize", 1},
        {"title bar, right button", QPoint(d.bar.left() + d.bar.width() / 8, d.bar.center().y()), "show_window_menu", 3},
        {"maximize", d.maximize, "set_maximized", 1},
        {"maximize again", d.maximize, "set_maximized", 1},
    };
    for (const auto &click : clicks) {
        SCOPED_TRACE(click.part);
        clickFor(click.point, QString::fromLatin1(click.request), click.button);
        ASSERT_TRUE(launcher->isRunning()) << tail(launcher->log());
    }

    // Close: the window goes and the launcher ends as when its last window
    // closes anywhere else.
    XDisplay::click(m_weston->output(), d.close);
    ASSERT_TRUE(launcher->waitForExit(15s)) << "the close button did not end the launcher";
    EXPECT_EQ(launcher->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher->exitCode(), 0) << tail(launcher->log());
    const QString log = launcher->log();
    EXPECT_FALSE(log.contains(QStringLiteral("Protocol error"))) << tail(log);
    // Weston never told it to take another size (maximized: the output's);
    // 0 x 0 leaves the size to the window.
    for (const QSize &size : configuredSizes(log))
        EXPECT_TRUE(size.isNull()) << "configured " << size.width() << " x " << size.height();
}

TEST_F(WestonDecoration, MinimizeLeavesTheLauncherRunning)
{
    const auto launcher = start();
    ASSERT_TRUE(m_decoration.has_value());
    clickFor(m_decoration->minimize, QStringLiteral("set_minimized"));
    ASSERT_TRUE(launcher->isRunning()) << tail(launcher->log());
    // Still answering: a stop request is heard and handled as usual.
    ::kill(pid_t(launcher->pid()), SIGTERM);
    EXPECT_TRUE(launcher->waitForLine(QStringLiteral("Stopping on SIGTERM"))) << tail(launcher->log());
    EXPECT_TRUE(launcher->waitForExit(15s));
    EXPECT_FALSE(launcher->log().contains(QStringLiteral("Protocol error"))) << tail(launcher->log());
}
