// Times one GameInstaller::install of an archive, step by step.
//   qb_install_bench <install dir> <archive> <expected version>
// Prints "unpack <s>", "check <s>", "swap <s>" and "total <s>" on stdout, split
// at the status texts: "swap" is what follows "Installing…", the wait for the
// flush to disk, the swap and the wait for the archive's deletion.
#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Core/LauncherError.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <install dir> <archive> <expected version>\n", argv[0]);
        return 2;
    }
    const GameInstaller installer(QString::fromLocal8Bit(argv[1]));
    QElapsedTimer clock;
    qint64 checking = 0;
    qint64 installing = 0;
    clock.start();
    try {
        installer.install(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), [&](const QString &status) {
            if (status.startsWith(QLatin1String("Checking")))
                checking = clock.nsecsElapsed();
            else if (status.startsWith(QLatin1String("Installing")))
                installing = clock.nsecsElapsed();
        });
    } catch (const std::exception &error) {
        std::fprintf(stderr, "install failed: %s\n", qPrintable(errorText(error)));
        return 1;
    }
    const qint64 total = clock.nsecsElapsed();
    std::printf("unpack %.3f\ncheck %.3f\nswap %.3f\ntotal %.3f\n", checking / 1e9, (installing - checking) / 1e9,
                (total - installing) / 1e9, total / 1e9);
    return 0;
}
