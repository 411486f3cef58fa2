// The real launcher as a native client of a Wayland compositor (the headless
// Weston that Tests/Window/on-weston starts). A Wayland client cannot read
// the screen or other windows back, so what the launcher asks of the
// compositor is read from libwayland's own protocol trace (WAYLAND_DEBUG) on
// its standard error, beside its log lines.
#include "Window/LauncherProcess.h"
#include "Window/WestonCompositor.h"

#include "Support/TestSupport.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kClosedPort = QStringLiteral("http://127.0.0.1:1/api/version");

class WaylandLauncher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("wayland"))
            GTEST_SKIP() << "needs the Wayland compositor of Tests/Window/on-weston (QB_TEST_PLATFORM=wayland)";
    }

    // The frame a window decoration adds around a 640 x 360 window on this
    // compositor: none where it draws decorations itself, Qt's own where it
    // leaves them to the client. Asked of a window of this process.
    static QMargins decoration()
    {
        QWindow probe;
        probe.setMinimumSize(QSize(640, 360));
        probe.setMaximumSize(QSize(640, 360));
        probe.resize(640, 360);
        probe.show();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return probe.isExposed(); }, 10s));
        return probe.frameMargins();
    }
};

} // namespace

TEST_F(WaylandLauncher, OpensNativelyFixedAndTitled)
{
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    const ScopedVariable trace("WAYLAND_DEBUG", "client");
    LauncherProcess launcher(home);
    ASSERT_TRUE(launcher.waitForLine(QStringLiteral("Phase: failed("))) << launcher.log().toStdString();
    // The window's first picture reaches the compositor.
    const QString attach = QStringLiteral(R"(-> wl_surface@\d+\.attach\(wl_buffer@\d+, 0, 0\))");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !traceMatches(launcher.log(), attach).isEmpty(); }, 10s))
        << launcher.log().toStdString();
    const QString log = launcher.log();

    EXPECT_TRUE(log.contains(QStringLiteral(R"(.set_title("Quorbel! Launcher"))"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(R"(.set_app_id("quorbel-launcher"))"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral(".set_maximized(")) || log.contains(QStringLiteral(".set_fullscreen(")));

    // Fixed: the same minimum and maximum size, 640 x 360 (Qt 6.4 states the
    // size without the decoration it draws itself; later versions with it).
    const QMargins frame = decoration();
    const QSize whole = QSize(640, 360).grownBy(frame);
    const auto minimum = traceMatches(log, QStringLiteral(R"(-> xdg_toplevel@\d+\.set_min_size\((\d+), (\d+)\))"));
    const auto maximum = traceMatches(log, QStringLiteral(R"(-> xdg_toplevel@\d+\.set_max_size\((\d+), (\d+)\))"));
    ASSERT_FALSE(minimum.isEmpty());
    ASSERT_FALSE(maximum.isEmpty());
    const QSize fixed(minimum.last()[0], minimum.last()[1]);
    EXPECT_EQ(QSize(maximum.last()[0], maximum.last()[1]), fixed);
    EXPECT_TRUE(fixed == QSize(640, 360) || fixed == whole) << fixed.width() << " x " << fixed.height();
    // The window, decoration included, is the 640 x 360 picture and its frame.
    const auto geometry = traceMatches(
        log, QStringLiteral(R"(-> xdg_surface@\d+\.set_window_geometry\((-?\d+), (-?\d+), (\d+), (\d+)\))"));
    ASSERT_FALSE(geometry.isEmpty());
    for (const auto &g : geometry)
        EXPECT_EQ(QSize(g[2], g[3]), whole);
    // Every picture it hands over has the window's size.
    const auto buffers = traceMatches(
        log, QStringLiteral(R"(-> wl_shm_pool@\d+\.create_buffer\(new id wl_buffer@\d+, \d+, (\d+), (\d+), \d+, \d+\))"));
    ASSERT_FALSE(buffers.isEmpty()) << log.toStdString();
    for (const auto &buffer : buffers)
        EXPECT_EQ(QSize(buffer[0], buffer[1]), whole);
}

TEST_F(WaylandLauncher, SecondLauncherHandsOverItsActivationTokenAndLeaves)
{
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    const ScopedVariable trace("WAYLAND_DEBUG", "client");
    LauncherProcess first(home);
    ASSERT_TRUE(first.waitForLine(QStringLiteral("Phase: failed("))) << first.log().toStdString();
    // A compositor that offers activation tells every client so.
    const bool offered = first.log().contains(QStringLiteral(R"("xdg_activation_v1")"));

    {
        // As a desktop starts an application: with its token.
        const ScopedVariable token("XDG_ACTIVATION_TOKEN", "qb-test-token_42");
        LauncherProcess second(home);
        ASSERT_TRUE(second.waitForExit(15s)) << "the second launcher stayed: " << second.log().toStdString();
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(second.count(QStringLiteral("Phase: ")), 0) << "the second launcher must not check for updates";
        EXPECT_EQ(second.count(QStringLiteral("The launcher is already running")), 1) << second.log().toStdString();
        EXPECT_FALSE(second.log().contains(QStringLiteral(".get_toplevel("))) << "the second launcher showed a window";
    }
    settle(500ms);
    EXPECT_TRUE(first.isRunning());
    EXPECT_EQ(first.count(QStringLiteral("Phase: checking")), 1) << "the first launcher must not start over";
    const QString activate = QStringLiteral(R"(-> xdg_activation_v1@\d+\.activate\("qb-test-token_42", wl_surface@\d+\))");
    if (offered) {
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !traceMatches(first.log(), activate).isEmpty(); }, 5s))
            << "the first window did not ask to be activated with the second launcher's token";
    } else {
        // Nothing to activate with (Weston offers no xdg_activation_v1); the
        // token is not used for anything else.
        RecordProperty("activation", "not offered by this compositor");
        EXPECT_TRUE(traceMatches(first.log(), activate).isEmpty());
    }
}
