#pragma once

#include "QuorbelLauncher/Views/SlantedButton.h"

#include "Platform/Toolkit/DisplayList.h"

#include <QRectF>
#include <QString>

#include <functional>

// The bottom area when the player can act: the slanted button over a status
// line of at most two lines.
struct ActionArea {
    static constexpr qreal top = 258;
    static constexpr qreal columnWidth = 640;
    static constexpr QSizeF buttonSize{282, 58};
    static constexpr qreal spacing = 7;
    static constexpr qreal statusWidth = 310;
    // The title's face size, and how wide the title may be: clear of the
    // stripes at the left and as far from the right end, so that it stays
    // centred. A longer title (a translation) is set smaller until it fits.
    static constexpr int titleSize = 23;
    static constexpr int smallestTitleSize = 12;
    static constexpr qreal titleWidth = 202;

    QString title;
    QString status;
    bool isError = false;
    std::function<void()> action;

    // The column as a layer named "actionArea" placed at (0, top) in the
    // containing view. `enabled` comes from the containing views.
    Toolkit::Node build(bool enabled, const Toolkit::ButtonState &buttonState = {}) const;

    // The button's box in the containing view's coordinates.
    static QRectF buttonBox();
};
