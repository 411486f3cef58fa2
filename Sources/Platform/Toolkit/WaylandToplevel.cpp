#include "Platform/Toolkit/WaylandToplevel.h"

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include "xdg-shell-client-protocol.h"

namespace Toolkit::WaylandToplevel {

bool withdrawMaximize(QWindow *window)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || !window->handle())
        return false;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native)
        return false;
    // Qt's own proxy of the window's xdg_toplevel: the request joins Qt's
    // queue behind its set_maximized and goes out with it.
    auto *toplevel = static_cast<xdg_toplevel *>(native->nativeResourceForWindow("xdg_toplevel", window));
    if (!toplevel)
        return false;
    xdg_toplevel_unset_maximized(toplevel);
    return true;
}

} // namespace Toolkit::WaylandToplevel
