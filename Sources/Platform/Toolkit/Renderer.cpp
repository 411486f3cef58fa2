/*
 * Walks a node tree recursively and turns it into QPainter calls, a node's shadow before the node
 * itself. A shadow or a group's opacity needs finished pixels, so the node is first painted by the
 * same recursion into a temporary image at the painter's device scale and then drawn back. Such a
 * detour must clear the property that caused it, or the recursion would not end.
 */
#include "Platform/Toolkit/Renderer.h"

#include "Platform/Toolkit/LargeImage.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Toolkit::Renderer {

namespace {

void paintNode(QPainter &painter, const Node &node);

// The area a node paints in its parent's coordinates (shadows left out).
QRectF boundsOf(const Node &node)
{
    switch (node.kind) {
    case Node::Kind::layer: {
        // A clipping layer paints nothing outside its box, so its children need no measuring.
        if (node.clips)
            break;
        QRectF united = node.box;
        for (const Node &child : node.children)
            united |= boundsOf(child).translated(node.box.topLeft());
        if (node.scale != 1) {
            // Scaled about the centre, as paintLayer() does: a 100 by 100 box at (0, 0) with scale
            // 0.5 becomes 50 by 50 at (25, 25).
            const QPointF c = node.box.center();
            united = QRectF(c + (united.topLeft() - c) * node.scale, united.size() * node.scale);
        }
        return united;
    }
    case Node::Kind::text: {
        QRectF united = node.box;
        for (const TextLine &line : node.lines)
            united |= line.rect.translated(node.box.topLeft()).adjusted(-2, -2, 2, 2);
        return united;
    }
    default: break;
    }
    return node.box;
}

qreal deviceScale(const QPainter &painter)
{
    // The determinant is the factor for areas, so its root is the factor for lengths: a pixel
    // ratio of 2 gives 4 and then 2. The lower bound keeps a collapsed transform from yielding a
    // scale of zero.
    const QTransform t = painter.deviceTransform();
    return std::max<qreal>(1e-3, std::sqrt(std::abs(t.determinant())));
}

// Paints the node alone into a transparent image covering `area` (parent
// coordinates) at the painter's device scale.
QImage isolate(const QPainter &painter, const Node &node, QRectF area, bool withShadow)
{
    const qreal scale = deviceScale(painter);
    const QSize pixels(int(std::ceil(area.width() * scale)), int(std::ceil(area.height() * scale)));
    if (pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter inner(&image);
    inner.setRenderHints(painter.renderHints());
    inner.translate(-area.topLeft());
    // Without its shadow the copy cannot lead back into paintShadow(), and a layer at full opacity
    // does not enter paintLayer()'s isolating branch again.
    Node copy = node;
    if (!withShadow)
        copy.shadow.reset();
    copy.opacity = node.kind == Node::Kind::layer ? 1 : node.opacity;
    paintNode(inner, copy);
    return image;
}

void paintShadow(QPainter &painter, const Node &node)
{
    const Shadow &shadow = *node.shadow;
    // Room for the blur to fade out: a radius of 8 gives 14 points on each side. boxPass() repeats
    // edge values, so a silhouette touching the image's border would smear along it.
    const qreal margin = std::ceil(shadow.radius * 1.5) + 2;
    const QRectF area = boundsOf(node).adjusted(-margin, -margin, margin, margin);
    QImage silhouette = isolate(painter, node, area, false);
    if (silhouette.isNull())
        return;
    // The radius counts as two standard deviations, and the device scale turns points into the
    // pixels blurAlpha() expects.
    blurAlpha(silhouette, shadow.radius / 2 * deviceScale(painter));
    QPainter tint(&silhouette);
    // SourceIn keeps the blurred alpha as a mask and takes the colour from the fill, whose own
    // alpha is multiplied in.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(QRectF(QPointF(0, 0), area.size()), shadow.color);
    tint.end();
    painter.drawImage(area.topLeft() + shadow.offset, silhouette);
}

void paintImage(QPainter &painter, const Node &node)
{
    if (node.image.isNull() || node.box.isEmpty())
        return;
    const QSizeF source = node.image.size();
    if (node.fit == ImageFit::stretch) {
        painter.drawImage(node.box, node.image, QRectF(QPointF(0, 0), source));
        return;
    }
    // Cover: the part of the image with the box's aspect ratio, centred.
    const qreal scale = std::max(node.box.width() / source.width(), node.box.height() / source.height());
    // A box of 200 by 100 and an image of 400 by 400 give scale 0.5, a visible part of 400 by 200
    // and an offset of (0, 100).
    const QSizeF visible(node.box.width() / scale, node.box.height() / scale);
    const QRectF from(QPointF((source.width() - visible.width()) / 2, (source.height() - visible.height()) / 2), visible);
    painter.drawImage(node.box, node.image, from);
}

void paintText(QPainter &painter, const Node &node)
{
    painter.setPen(node.color);
    for (const TextLine &line : node.lines) {
        for (const TextRun &run : line.runs) {
            painter.setFont(run.font);
            painter.drawText(node.box.topLeft() + run.origin, run.text);
        }
    }
}

void paintLayer(QPainter &painter, const Node &node)
{
    if (node.opacity <= 0)
        return;
    painter.save();
    if (node.scale != 1) {
        const QPointF c = node.box.center();
        painter.translate(c);
        painter.scale(node.scale, node.scale);
        painter.translate(-c);
    }
    if (node.opacity < 1) {
        // Group opacity: the layer is composed first, then dimmed as a whole,
        // so overlapping children do not show through one another.
        const QRectF area = boundsOf(Node::layer({}, node.box, node.children)).adjusted(-24, -24, 24, 24);
        // The painter already carries this layer's scale and paintNode() has dealt with its
        // shadow, so the copy drops both. isolate() still renders at the scaled resolution,
        // because deviceScale() includes that scale.
        Node inner = node;
        inner.scale = 1;
        inner.opacity = 1;
        inner.shadow.reset();
        const QImage composed = isolate(painter, inner, area, false);
        painter.setOpacity(painter.opacity() * node.opacity);
        painter.drawImage(area.topLeft(), composed);
        painter.restore();
        return;
    }
    // Children are placed from the box's corner, so the clip is set after this move, in the
    // layer's own coordinates. It can only narrow a clip already in force.
    painter.translate(node.box.topLeft());
    if (node.clips)
        painter.setClipRect(QRectF(QPointF(0, 0), node.box.size()), Qt::IntersectClip);
    for (const Node &child : node.children)
        paintNode(painter, child);
    painter.restore();
}

void paintNode(QPainter &painter, const Node &node)
{
    if (node.shadow && node.shadow->color.alpha() > 0)
        paintShadow(painter, node);
    switch (node.kind) {
    case Node::Kind::layer: paintLayer(painter, node); break;
    case Node::Kind::rect: painter.fillRect(node.box, node.color); break;
    case Node::Kind::outline: {
        QPainterPath path;
        path.addPolygon(node.outline);
        path.closeSubpath();
        painter.fillPath(path, node.color);
        break;
    }
    case Node::Kind::image: paintImage(painter, node); break;
    case Node::Kind::text: paintText(painter, node); break;
    }
}

// Replaces each value by the mean of the 2 * radius + 1 values around it, rounded down. `scratch`
// must be as long as `line`, since the two are swapped at the end. With radius 1, {0, 0, 9, 0, 0}
// becomes {0, 3, 3, 3, 0}.
void boxPass(std::vector<int> &line, std::vector<int> &scratch, int radius)
{
    const int n = int(line.size());
    if (radius <= 0 || n == 0)
        return;
    // Running sum with edge values held beyond both ends.
    long sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += line[std::clamp(i, 0, n - 1)];
    const int window = 2 * radius + 1;
    for (int i = 0; i < n; ++i) {
        scratch[i] = int(sum / window);
        // Slides the window one step: one value enters on the right, one leaves on the left. Both
        // are read from `line`, which must stay unchanged until the swap.
        sum += line[std::min(i + radius + 1, n - 1)] - line[std::max(i - radius, 0)];
    }
    line.swap(scratch);
}

} // namespace

// Blurs the rows and then the columns, which together make the two-dimensional blur. The radius r
// solves sigma² = ((2r + 1)² - 1) / 4, the variance of three passes: sigma 4 gives 3.53, rounded
// to 4. A sigma of 0.1 or less leaves the image as it is, colours included.
void blurAlpha(QImage &image, qreal sigma)
{
    if (sigma <= 0.1 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    // Three box passes of this width come close to a Gaussian of sigma.
    const int radius = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    const int w = image.width();
    const int h = image.height();
    std::vector<int> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = qAlpha(row[x]);
    }
    std::vector<int> line, scratch;
    line.resize(w);
    scratch.resize(w);
    for (int y = 0; y < h; ++y) {
        std::copy_n(alpha.begin() + size_t(y) * w, w, line.begin());
        for (int pass = 0; pass < 3; ++pass)
            boxPass(line, scratch, radius);
        std::copy_n(line.begin(), w, alpha.begin() + size_t(y) * w);
    }
    line.resize(h);
    scratch.resize(h);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            line[y] = alpha[size_t(y) * w + x];
        for (int pass = 0; pass < 3; ++pass)
            boxPass(line, scratch, radius);
        for (int y = 0; y < h; ++y)
            alpha[size_t(y) * w + x] = line[y];
    }
    for (int y = 0; y < h; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = alpha[size_t(y) * w + x];
            // Premultiplied white, as no channel may exceed alpha in this format. The original
            // colours are gone, which suits paintShadow() because it tints the result.
            row[x] = qRgba(a, a, a, a);
        }
    }
}

void paint(QPainter &painter, const Node &node)
{
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    paintNode(painter, node);
    painter.restore();
}

QImage render(const Node &node, QSizeF size, qreal scale)
{
    const QSize pixels(int(std::lround(size.width() * scale)), int(std::lround(size.height() * scale)));
    if (pixels.isEmpty())
        return {};
    QImage image = largeImage(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    paint(painter, node);
    painter.end();
    return image;
}

} // namespace Toolkit::Renderer
