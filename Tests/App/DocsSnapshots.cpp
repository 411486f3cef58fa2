// Renders the six pictures of the launcher shown in the documentation:
// the five sample phases of the snapshot mode plus "launching", which the
// command line cannot name.
//
//   quorbel-docs-snapshots <output dir>

#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/App/Snapshot.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    Assets::registerFonts();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorbel-docs-snapshots <output dir>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    struct Shot {
        const char *file;
        LauncherPhase phase;
    };
    const Shot shots[] = {
        {"checking", Snapshot::samplePhase(QStringLiteral("checking"))},
        {"downloading", Snapshot::samplePhase(QStringLiteral("downloading"))},
        {"installing", Snapshot::samplePhase(QStringLiteral("installing"))},
        {"ready", Snapshot::samplePhase(QStringLiteral("ready"))},
        {"launching", LauncherPhase::launching()},
        {"failed", Snapshot::samplePhase(QStringLiteral("failed"))},
    };
    for (const Shot &shot : shots) {
        const QString path = out.filePath(QStringLiteral("snapshot-%1.png").arg(QLatin1String(shot.file)));
        Snapshot::writeFile(path, Snapshot::encodePng(Snapshot::image(shot.phase)));
        std::printf("wrote %s\n", qPrintable(path));
    }
    return 0;
}
