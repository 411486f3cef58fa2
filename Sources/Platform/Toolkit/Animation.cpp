#include "Platform/Toolkit/Animation.h"

#include <QDateTime>

#include <algorithm>

namespace Toolkit {

namespace {
// 2001-01-01T00:00:00Z in Unix milliseconds.
constexpr qint64 kReferenceDateMs = 978307200000;

double bezier(double a, double b, double s)
{
    // One coordinate of a cubic Bézier from 0 to 1 with inner points a and b.
    const double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
}
} // namespace

double referenceClock()
{
    return double(QDateTime::currentMSecsSinceEpoch() - kReferenceDateMs) / 1000.0;
}

double easeOut(double t)
{
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    // x(s) is monotonic: find s for x = t by bisection, then y(s).
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        if (bezier(0.0, 0.58, mid) < t)
            lo = mid;
        else
            hi = mid;
    }
    return bezier(0.0, 1.0, (lo + hi) / 2);
}

EaseOutValue::EaseOutValue(double value, double duration) : m_from(value), m_to(value), m_duration(duration) {}

void EaseOutValue::setTarget(double target, double now)
{
    if (target == m_to)
        return;
    m_from = value(now);
    m_to = target;
    m_start = now;
}

void EaseOutValue::reset(double value)
{
    m_from = m_to = value;
}

double EaseOutValue::value(double now) const
{
    if (m_duration <= 0 || now >= m_start + m_duration)
        return m_to;
    const double t = std::max(0.0, (now - m_start) / m_duration);
    return m_from + (m_to - m_from) * easeOut(t);
}

bool EaseOutValue::isAnimating(double now) const
{
    return m_from != m_to && now < m_start + m_duration;
}

} // namespace Toolkit
