// The version endpoint's answer is whatever the server (or anyone between)
// sends. Reading it fails only with the errors the launcher reports, and a
// version it accepts is a valid one with nothing around it.
#include "FuzzSupport.h"

#include "Platform/Errors/PlatformError.h"
#include "QuorbelLauncher/Core/GameVersion.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "QuorbelLauncher/Update/ReleaseClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString version;
    try {
        version = ReleaseClient::versionFromBody(Fuzz::bytes(data, size));
    } catch (const JsonError &) {
        return 0;
    } catch (const LauncherError &) {
        return 0;
    }
    FUZZ_REQUIRE(GameVersion::parse(version).has_value());
    return 0;
}
