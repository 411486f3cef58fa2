// A launcher without a window, for the tests of what an interrupted update
// leaves behind. It runs the update job with the settings of its environment
// and, when the job reaches the phase named by the first argument, prints that
// name on a line of its own; with "quit" as the second argument it then ends
// the application the way closing the window does.
#include "QuorbelLauncher/Model/LauncherModel.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const QString stopAt = QString::fromLocal8Bit(argv[1]);
    const bool quit = argc > 2 && QByteArray(argv[2]) == "quit";

    LauncherModel model;
    bool reached = false;
    QObject::connect(&model, &LauncherModel::changed, &model, [&] {
        const bool there = stopAt == QLatin1String("downloading") ? model.phase().is<LauncherPhase::Downloading>()
                                                                  : model.phase().is<LauncherPhase::Installing>();
        if (reached || !there)
            return;
        reached = true;
        std::printf("%s\n", qPrintable(stopAt));
        std::fflush(stdout);
        if (quit)
            QCoreApplication::quit();
    });
    // A job that settles without getting there ends the program too.
    QObject::connect(&model, &LauncherModel::changed, &model, [&] {
        if (model.phase().is<LauncherPhase::Ready>() || model.phase().is<LauncherPhase::Failed>())
            QCoreApplication::quit();
    });
    model.start();
    return application.exec();
}
