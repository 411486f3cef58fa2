#include "QuorbelLauncher/App/LauncherMain.h"

#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/App/LauncherApp.h"
#include "QuorbelLauncher/App/Snapshot.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace Main {

int main(int &argc, char **argv)
{
    Assets::registerFonts();

    for (int i = 0; i < argc; ++i) {
        if (qstrcmp(argv[i], "--snapshot") != 0)
            continue;
        if (i + 2 >= argc)
            break; // the first occurrence decides; a later one is not looked for
        // A snapshot never needs a display, wherever it is started.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        Snapshot::render(QFile::decodeName(argv[i + 1]), QString::fromLocal8Bit(argv[i + 2]));
        return 0;
    }
    return LauncherApp::run(argc, argv);
}

} // namespace Main
