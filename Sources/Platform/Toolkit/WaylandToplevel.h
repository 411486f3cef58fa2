#pragma once

class QWindow;

namespace Toolkit::WaylandToplevel {

// Takes back a request to maximize `window` that the compositor has not
// answered yet, by asking it to unmaximize right behind, in the same batch of
// requests: the compositor then never configures the window maximized.
//
// Qt 6.4 draws its own title bar where the compositor leaves decorations to
// the client, and that bar's maximize button asks for the maximized state
// whatever the window's flags and sizes say. A compositor that grants it
// expects the window to take the whole screen; one that keeps its fixed size
// is cut off (Weston: "xdg_surface geometry ... does not match the configured
// maximized state"). Qt itself would ask to unmaximize only once the
// maximized state has been applied, too late for a fixed-size window.
//
// Returns false, doing nothing, off Wayland or while the window has no
// toplevel surface. Main thread only.
bool withdrawMaximize(QWindow *window);

} // namespace Toolkit::WaylandToplevel
