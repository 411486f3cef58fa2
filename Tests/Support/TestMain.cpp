/*
 * Runs the GoogleTest suite within a Qt application object and a throw-away home, and exits with 2
 * when that home cannot be set up.
 */
#include "Support/TestSupport.h"

#ifdef QB_TEST_GUI
#include <QGuiApplication>
#else
#include <QCoreApplication>
#endif

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    const auto home = TestSupport::useThrowAwayHome();
    if (!home)
        return 2;
#ifdef QB_TEST_GUI
    // A platform already chosen in the environment wins.
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
