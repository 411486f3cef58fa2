#pragma once

#include "Platform/Toolkit/DisplayList.h"

#include <QPolygonF>
#include <QRectF>

#include <optional>

// A parallelogram leaning right like italic type: the top edge moved right and
// the bottom edge moved left by `slant`.
struct Slanted {
    qreal slant = 0;

    // Corners (minX + s, minY), (maxX, minY), (maxX - s, maxY), (minX, maxY).
    // Applied unchanged when the slant exceeds the width.
    QPolygonF path(const QRectF &r) const;
};

// What the window knows about the pointer and the animations; a snapshot
// passes the defaults (not hovered, not pressed).
struct ButtonInteraction {
    bool isHovered = false;
    bool isPressed = false;
    // Animated stand-ins for the two flags, from 0 to 1: how far the face has
    // moved towards the hover colour and the button towards its pressed
    // size. Absent: the flags' end values (no animation under way).
    std::optional<double> hoverAmount;
    std::optional<double> pressAmount;
    // The button holds the keyboard focus after keyboard use: a ring is
    // drawn around it. Never set for snapshots.
    bool showsFocus = false;
};

// The drawn button: face with shadow, two stripes, the label centred.
struct SlantedButton {
    static constexpr qreal faceSlant = 13;
    static constexpr qreal stripeSlant = 11;
    static constexpr qreal pressedScale = 0.97;
    static constexpr qreal disabledOpacity = 0.6;
    static constexpr double animationSeconds = 0.12;

    Toolkit::Node label; // laid out by its owner; centred in the box here
    bool isPressed = false;
    bool isEnabled = true;
    bool isHovered = false;
    std::optional<double> hoverAmount;
    std::optional<double> pressAmount;
    bool showsFocus = false;

    // The focus ring's stroke and its gap to the face, in points.
    static constexpr qreal focusRingWidth = 2;
    static constexpr qreal focusRingGap = 3;

    // The button as a layer named "button" occupying `box`.
    Toolkit::Node build(const QRectF &box) const;

    // Whether a point lies in the slanted face of a button occupying `box`
    // (the corner triangles of the box do not count).
    static bool contains(const QRectF &box, QPointF point);
};

// Makes the drawn body of a button from its label and pressed state; the
// enabled state comes from the containing views, hover starts false.
struct SlantedButtonStyle {
    SlantedButton makeBody(Toolkit::Node label, bool isPressed) const;
};
