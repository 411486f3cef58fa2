/*
 * Defines the launcher's colours as functions that build a fresh QColor on each call, most of them
 * through rgb from 0-255 channels and a 0-1 opacity.
 */
#include "QuorbelLauncher/Views/Theme.h"

namespace Theme {

namespace {
QColor rgb(int r, int g, int b, qreal opacity = 1)
{
    QColor colour(r, g, b);
    // The integer constructor leaves the colour opaque, so the opacity is set afterwards as a
    // fraction.
    colour.setAlphaF(float(opacity));
    return colour;
}
} // namespace

QColor band()
{
    return rgb(87, 18, 190);
}
QColor progressFill()
{
    // Follows the band: changing that colour changes the bar's fill too.
    return band();
}
QColor progressTrack()
{
    return rgb(178, 159, 209, 0.45);
}
QColor progressText()
{
    return rgb(255, 255, 255, 0.85);
}
QColor buttonFill()
{
    return QColor::fromRgbF(0.92f, 0.92f, 0.92f, 1.0f);
}
QColor buttonHover()
{
    return rgb(255, 255, 255);
}
QColor buttonText()
{
    return rgb(30, 20, 52);
}
QColor buttonStripe()
{
    return rgb(233, 210, 240);
}
QColor statusText()
{
    return rgb(150, 140, 190);
}
QColor errorText()
{
    return rgb(255, 170, 190);
}
QColor versionText()
{
    return rgb(150, 125, 220, 0.8);
}

QColor focusRing()
{
    return rgb(138, 92, 246);
}

QColor textShadow()
{
    return rgb(0, 0, 0, 0.5);
}
QColor buttonShadow()
{
    return rgb(0, 0, 0, 0.35);
}

} // namespace Theme
