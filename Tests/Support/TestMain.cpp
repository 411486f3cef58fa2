#include "Support/TestSupport.h"

#ifdef QB_TEST_GUI
#include <QGuiApplication>
#else
#include <QCoreApplication>
#endif
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    // Tests never read or write the real user's settings or games: every test
    // process gets a throw-away home and XDG folders of its own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qb-test-home-XXXXXX"));
    if (!home.isValid())
        return 2;
    const QByteArray base = home.path().toLocal8Bit();
    setenv("HOME", base.constData(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    setenv("XDG_STATE_HOME", (base + "/state").constData(), 1);
    // Loopback test servers must never be reached through a proxy.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
    unsetenv("all_proxy");
    unsetenv("ALL_PROXY");
#ifdef QB_TEST_GUI
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
