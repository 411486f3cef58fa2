// Draws the launcher in its "launching" phase into a PNG for the
// documentation. The command line's snapshot mode has no name for that phase
// (it draws "ready" instead); this draws it with the same code, at the same
// size and scale. tools/make-docs runs it.
//
//   quorbel-docs-snapshots <out.png>

#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/App/Snapshot.h"

#include "Platform/Errors/PlatformError.h"
#include "Platform/Toolkit/Application.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorbel-docs-snapshots <out.png>\n");
        return 2;
    }
    Assets::registerFonts();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto application = Toolkit::makeApplication(argc, argv);
    const QByteArray png = Snapshot::encodePng(Snapshot::image(LauncherPhase::launching())).bytes();
    if (png.isEmpty()) {
        std::fprintf(stderr, "Snapshot failed\n");
        return 1;
    }
    try {
        Snapshot::writeFile(QFile::decodeName(argv[1]), png);
    } catch (const PlatformError &error) {
        std::fprintf(stderr, "Snapshot failed: %s\n", error.text().toUtf8().constData());
        return 1;
    }
    return 0;
}
