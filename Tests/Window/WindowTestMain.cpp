// The window tests' own main: like the shared one (throw-away home and XDG
// folders, no proxies), but on the X server named by QB_TEST_DISPLAY when
// there is one, so that real windows, real input and real pixels are used.
#include "Window/XDisplay.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qb-test-home-XXXXXX"));
    if (!home.isValid())
        return 2;
    const QByteArray base = home.path().toLocal8Bit();
    setenv("HOME", base.constData(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    setenv("XDG_STATE_HOME", (base + "/state").constData(), 1);
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);

    const QByteArray display = qgetenv("QB_TEST_DISPLAY");
    if (display.isEmpty()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        setenv("DISPLAY", display.constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
