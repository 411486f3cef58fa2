#pragma once

#include <QColor>

// The launcher's palette (sRGB, with the opacity applied to the whole colour).
namespace Theme {
QColor band();
QColor progressFill();
QColor progressTrack();
QColor progressText();
QColor buttonFill();
QColor buttonHover();
QColor buttonText();
QColor buttonStripe();
QColor statusText();
QColor errorText();
QColor versionText();
// Around the button that holds the keyboard focus: the violet the dark
// palette highlights with, light enough to read on the dark picture.
QColor focusRing();

// Fixed shadow colours used where they are drawn.
QColor textShadow();   // black at 0.5
QColor buttonShadow(); // black at 0.35
} // namespace Theme
