#pragma once

#include "Platform/Toolkit/DisplayList.h"
#include "Platform/Toolkit/TextLayout.h"

#include <QString>

#include <optional>

// A block that crosses the bar every 1.6 seconds, phased against the wall
// clock, so it never restarts when shown again and all strips move in step.
struct IndeterminateFill {
    static constexpr double period = 1.6;

    qreal width = 0;

    // Left edge of the block from the bar's left edge at a clock time in
    // seconds since 2001-01-01 UTC: from -width/4 up to width.
    static qreal blockX(qreal width, double clock);

    // The block (a rect named "indeterminateBlock") for a bar of this height.
    Toolkit::Node build(qreal height, double clock) const;
};

// The bottom area while the launcher works: a bar with a line of text over it.
struct ProgressStrip {
    static constexpr QPointF origin{16, 329};
    static constexpr qreal boxHeight = 20;

    std::optional<double> fraction; // absent: the indeterminate fill
    QString text;
    bool monospacedDigits = false;
    qreal width = 608;
    qreal height = 11;

    // The strip as a layer named "progressStrip" placed at `origin` in the
    // containing view; `clock` places the indeterminate block.
    Toolkit::Node build(double clock) const;

    // Runs of ASCII digits get the monospaced light system face at 12
    // points; every other run keeps the base font.
    static Toolkit::StyledText withMonospacedDigits(const QString &text);
};
