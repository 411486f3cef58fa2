#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

// A recorded picture: a tree of layers and drawing items that a view builds
// from its values and the Renderer plays with QPainter, into a window's
// backing store or into an image. Tests read the tree for geometry, colours,
// fonts and texts.
//
// Coordinates are points (device-independent pixels) with y downwards. Every
// node's box is in its parent's coordinates; a layer's children are placed
// from the top-left corner of the layer's box.
namespace Toolkit {

struct Shadow {
    QColor color;
    qreal radius = 0; // blur radius in points
    QPointF offset;
};

enum class ImageFit {
    cover,   // uniform scale to the smallest size covering the box, centred, cut to the box
    stretch, // exactly the box, aspect ratio not kept
};

// One piece of a laid-out line drawn in one font; origin is the left end of
// its baseline in the text node's coordinates.
struct TextRun {
    QString text;
    QFont font;
    QPointF origin;
};

struct TextLine {
    QString text; // what is drawn on the line, ellipsis included
    QRectF rect;  // in the text node's coordinates
    std::vector<TextRun> runs;
};

struct Node {
    enum class Kind { layer, rect, outline, image, text };

    Kind kind = Kind::layer;
    QString name;
    QRectF box;

    // Every kind.
    std::optional<Shadow> shadow;

    // layer
    bool clips = false;
    qreal opacity = 1;
    qreal scale = 1; // about the centre of the box
    std::vector<Node> children;

    // rect, outline, text
    QColor color;
    // outline: closed polygon in the parent's coordinates
    QPolygonF outline;
    // image
    QImage image;
    ImageFit fit = ImageFit::stretch;
    // text
    std::vector<TextLine> lines;
    bool truncated = false;

    static Node layer(QString name, QRectF box, std::vector<Node> children = {});
    static Node rect(QString name, QRectF box, QColor color);
    static Node polygon(QString name, QPolygonF outline, QColor color);
    static Node picture(QString name, QRectF box, QImage image, ImageFit fit);

    // The first node with this name, depth first, or null.
    const Node *find(const QString &name) const;
    // Every node with this name, depth first.
    std::vector<const Node *> findAll(const QString &name) const;
    // The box of the named node in this node's own coordinate space (offsets of
    // the layers in between added; scaling ignored); null when absent.
    std::optional<QRectF> boxOf(const QString &name) const;
    // The text of a text node: its lines joined with line feeds.
    QString text() const;
};

} // namespace Toolkit
