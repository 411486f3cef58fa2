#pragma once

#include "Platform/Toolkit/ButtonState.h"
#include "Platform/Toolkit/DisplayList.h"

#include <QPolygonF>
#include <QRectF>

// A parallelogram leaning right like italic type: the top edge moved right and
// the bottom edge moved left by `slant`.
struct Slanted {
    qreal slant = 0;

    // Corners (minX + s, minY), (maxX, minY), (maxX - s, maxY), (minX, maxY).
    // Applied unchanged when the slant exceeds the width.
    QPolygonF path(const QRectF &r) const;
};

// The drawn button: face with shadow, two stripes, the label centred.
struct SlantedButton {
    static constexpr qreal faceSlant = 13;
    static constexpr qreal stripeSlant = 11;
    static constexpr qreal pressedScale = 0.97;
    static constexpr qreal disabledOpacity = 0.6;
    static constexpr double animationSeconds = 0.12;

    Toolkit::Node label; // laid out by its owner; centred in the box here
    // Decided by the containing views, not by the pointer: a disabled button
    // dims, keeps the plain face and shows no focus ring whatever `state` says.
    bool isEnabled = true;
    Toolkit::ButtonState state;

    // The focus ring's stroke and its gap to the face, in points.
    static constexpr qreal focusRingWidth = 2;
    static constexpr qreal focusRingGap = 3;

    // The button as a layer named "button" occupying `box`.
    Toolkit::Node build(const QRectF &box) const;

    // Whether a point lies in the slanted face of a button occupying `box`
    // (the corner triangles of the box do not count).
    static bool contains(const QRectF &box, QPointF point);
};

// Makes the drawn body of a button from its label and the window's state of
// it; the enabled state comes from the containing views.
struct SlantedButtonStyle {
    SlantedButton makeBody(Toolkit::Node label, const Toolkit::ButtonState &state) const;
};
