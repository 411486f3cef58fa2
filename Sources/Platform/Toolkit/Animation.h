#pragma once

// Time and animated values for views that are rebuilt every display frame.
namespace Toolkit {

// Wall-clock seconds since 2001-01-01 00:00:00 UTC, the reference date the
// launcher's periodic animations are phased against.
double referenceClock();

// The ease-out timing curve (cubic Bézier with control points (0, 0) and
// (0.58, 1)): progress for a linear time fraction, both from 0 to 1.
double easeOut(double t);

// A value that moves to each new target along the ease-out curve. Times are
// seconds on any steady clock, passed in so that the owner decides what "now"
// is (a window's frame time, a test's chosen instants).
class EaseOutValue
{
public:
    explicit EaseOutValue(double value = 0, double duration = 0.12);

    // Starts moving from wherever the value is at `now` towards `target`.
    void setTarget(double target, double now);
    // Jumps to the value with no animation.
    void reset(double value);

    double value(double now) const;
    double target() const { return m_to; }
    bool isAnimating(double now) const;

private:
    double m_from;
    double m_to;
    double m_start = 0;
    double m_duration;
};

} // namespace Toolkit
