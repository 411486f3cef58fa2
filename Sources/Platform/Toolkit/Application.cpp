#include "Platform/Toolkit/Application.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <unistd.h>

namespace Toolkit {

std::unique_ptr<QGuiApplication> makeApplication(int &argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return std::make_unique<QGuiApplication>(argc, argv);
    // While it starts, Qt 6.4 looks for a Flatpak marker in the per-user
    // runtime folder; without XDG_RUNTIME_DIR (a shell from su, cron, CI) it
    // complains on standard error and makes /tmp/runtime-<user>. A Flatpak
    // always sets the variable, so an empty private folder of our own gives
    // Qt its answer for that moment. The variable is gone again before the
    // launcher does anything else, so the game never inherits it.
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/quorbel-runtime-XXXXXX";
    const bool made = ::mkdtemp(folder.data()) != nullptr;
    if (made)
        qputenv("XDG_RUNTIME_DIR", folder);
    auto application = std::make_unique<QGuiApplication>(argc, argv);
    if (made) {
        qunsetenv("XDG_RUNTIME_DIR");
        ::rmdir(folder.constData());
    }
    return application;
}

} // namespace Toolkit
