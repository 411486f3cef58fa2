#include "QuorbelLauncher/App/LauncherMain.h"
#include "QuorbelLauncher/Core/Log.h"

int main(int argc, char **argv)
{
    // Before anything of Qt runs: standard error carries log lines only.
    Log::routeQtMessages();
    return Main::main(argc, argv);
}
