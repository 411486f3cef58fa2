#include "QuorbelLauncher/App/LauncherMain.h"

#include "QuorbelLauncher/App/LauncherApp.h"
#include "QuorbelLauncher/App/Snapshot.h"
#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/Views/Assets.h"

#include "Platform/Process/TerminationSignals.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace Main {

int main(int &argc, char **argv)
{
    int snapshot = -1; // where "--snapshot <out.png> <phase>" starts
    for (int i = 0; i < argc; ++i) {
        if (qstrcmp(argv[i], "--snapshot") != 0)
            continue;
        if (i + 2 < argc)
            snapshot = i;
        break; // the first occurrence decides; a later one is not looked for
    }
    // A player's run keeps its log for bug reports; a snapshot is a tool's
    // run and leaves no trace in the player's state folder.
    if (snapshot < 0)
        Log::startFile();

    Assets::registerFonts();

    if (snapshot >= 0) {
        // A snapshot never needs a display, wherever it is started.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        Snapshot::render(QFile::decodeName(argv[snapshot + 1]), QString::fromLocal8Bit(argv[snapshot + 2]));
        return 0;
    }
    const int status = LauncherApp::run(argc, argv);
    // Stopped by a signal: everything of ours is tidied away, and now the
    // signal has its effect, for whoever sent it to see.
    if (const int signal = TerminationSignals::caught())
        TerminationSignals::dieOf(signal);
    return status;
}

} // namespace Main
