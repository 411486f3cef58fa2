#pragma once

#include "QuorbelLauncher/Core/LauncherPhase.h"
#include "QuorbelLauncher/Views/SlantedButton.h"

#include "Platform/Toolkit/Accessibility.h"
#include "Platform/Toolkit/ButtonState.h"
#include "Platform/Toolkit/DisplayList.h"

#include <QPolygonF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// What changes between frames of one view value: the pointer over the button
// and the clock that places the indeterminate block.
struct ViewInteraction {
    Toolkit::ButtonState button;
    double clock = 0; // seconds since 2001-01-01 UTC (Toolkit::referenceClock())
};

// The whole content of the launcher window, 640 x 360 points whatever space
// it is offered: background, band, hero, logo, installed version, and a
// bottom area chosen by the phase. A plain value; the owner replaces it to
// show a change.
struct LauncherView {
    static constexpr QSizeF size{640, 360};

    LauncherPhase phase;
    std::optional<QString> version;
    std::function<void()> onPlay = [] {};
    std::function<void()> onRetry = [] {};

    // The picture as a layer named "launcherView" at (0, 0), cut to its size.
    Toolkit::Node build(const ViewInteraction &interaction = {}) const;

    // The download text: "42% (405.7MB/943.4MB)", or only the megabytes
    // when the total is not known (total <= 0).
    static QString progressText(int64_t received, int64_t total);

    // For the window. The button's slanted outline in view coordinates when
    // the action area is shown; clicks and hover count only inside it.
    std::optional<QPolygonF> buttonOutline() const;
    // Whether the action area is shown and enabled (Return and clicks act).
    bool isActionEnabled() const;
    // What a click on the button or the Return key does: runs onPlay or
    // onRetry when the action area is enabled, nothing otherwise.
    void triggerAction() const;
    // Whether the picture moves with the clock (redraw every frame).
    bool isAnimated() const;
    // What a screen reader is told, in reading order: the version text, then
    // the button and the status line, or the progress strip (its line as the
    // name; percent done while downloading with a known total, full while
    // installing, busy otherwise).
    std::vector<Toolkit::AccessibleItem> accessibleItems() const;
};
