// The window tests' own main: like the shared one (throw-away home and XDG
// folders, no proxies), but on the X server named by QB_TEST_DISPLAY when
// there is one, so that real windows, real input and real pixels are used, or
// on a Wayland compositor.
#include "Support/TestSupport.h"
#include "Window/XDisplay.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const auto home = TestSupport::useThrowAwayHome();
    if (!home)
        return 2;

    // QB_TEST_PLATFORM=wayland: the same tests on the Wayland compositor
    // named by QB_TEST_WAYLAND_DISPLAY (a socket path, since the launchers
    // run without XDG_RUNTIME_DIR); the X tools' tests skip there.
    const QByteArray display = qgetenv("QB_TEST_DISPLAY");
    if (qgetenv("QB_TEST_PLATFORM") == "wayland") {
        const QByteArray wayland = qgetenv("QB_TEST_WAYLAND_DISPLAY");
        if (wayland.isEmpty()) {
            std::fprintf(stderr, "QB_TEST_PLATFORM=wayland needs QB_TEST_WAYLAND_DISPLAY (tools/test starts Weston)\n");
            return 2;
        }
        unsetenv("DISPLAY");
        unsetenv("QB_TEST_DISPLAY");
        setenv("WAYLAND_DISPLAY", wayland.constData(), 1);
        setenv("QT_QPA_PLATFORM", "wayland", 1);
    } else if (display.isEmpty()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        setenv("DISPLAY", display.constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
