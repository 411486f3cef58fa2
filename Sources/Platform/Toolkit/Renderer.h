#pragma once

#include "Platform/Toolkit/DisplayList.h"

#include <QImage>
#include <QSizeF>

class QPainter;

// Plays a display list with QPainter. The same calls draw a window's backing
// store and an offscreen image, so the window and a snapshot are one picture.
namespace Toolkit::Renderer {

// Draws the node (and its subtree) in the painter's current coordinates.
void paint(QPainter &painter, const Node &node);

// Draws the node into a transparent image of `size` points at `scale` pixels
// per point (the image's device pixel ratio). A null image when `size` is empty.
QImage render(const Node &node, QSizeF size, qreal scale);

// Blurs an image's alpha in place with three box passes approximating a
// Gaussian of the given standard deviation in pixels.
void blurAlpha(QImage &image, qreal sigma);

} // namespace Toolkit::Renderer
