/*
 * Builds the nodes of a recorded picture and searches a finished tree by name. The factories fill
 * in the fields their kind needs and leave the rest at the struct's defaults, so a caller can set
 * a shadow, opacity or scale afterwards. The searches go depth first with a node before its
 * children, so with duplicate names the earliest one is found first.
 */
#include "Platform/Toolkit/DisplayList.h"

#include <QStringList>

namespace Toolkit {

Node Node::layer(QString name, QRectF box, std::vector<Node> children)
{
    Node node;
    node.kind = Kind::layer;
    node.name = std::move(name);
    node.box = box;
    node.children = std::move(children);
    return node;
}

Node Node::rect(QString name, QRectF box, QColor color)
{
    Node node;
    node.kind = Kind::rect;
    node.name = std::move(name);
    node.box = box;
    node.color = color;
    return node;
}

Node Node::polygon(QString name, QPolygonF outline, QColor color)
{
    Node node;
    node.kind = Kind::outline;
    node.name = std::move(name);
    // Read before the outline is moved away. The renderer fills the outline itself, so changing
    // this box later does not move the polygon.
    node.box = outline.boundingRect();
    node.outline = std::move(outline);
    node.color = color;
    return node;
}

Node Node::picture(QString name, QRectF box, QImage image, ImageFit fit)
{
    Node node;
    node.kind = Kind::image;
    node.name = std::move(name);
    node.box = box;
    node.image = std::move(image);
    node.fit = fit;
    return node;
}

const Node *Node::find(const QString &wanted) const
{
    if (name == wanted)
        return this;
    for (const Node &child : children) {
        if (const Node *found = child.find(wanted))
            return found;
    }
    return nullptr;
}

namespace {
void collect(const Node &node, const QString &wanted, std::vector<const Node *> &out)
{
    if (node.name == wanted)
        out.push_back(&node);
    for (const Node &child : node.children)
        collect(child, wanted, out);
}

// Searches below `node` only; `origin` is the top-left corner of its box in the result's
// coordinates, and each level adds its own. With nested boxes at (10, 20), (5, 5) and (1, 1), the
// innermost is reported at (16, 26).
std::optional<QRectF> boxWithin(const Node &node, const QString &wanted, QPointF origin)
{
    for (const Node &child : node.children) {
        if (child.name == wanted)
            return child.box.translated(origin);
        if (auto found = boxWithin(child, wanted, origin + child.box.topLeft()))
            return found;
    }
    return std::nullopt;
}
} // namespace

std::vector<const Node *> Node::findAll(const QString &wanted) const
{
    std::vector<const Node *> out;
    collect(*this, wanted, out);
    return out;
}

std::optional<QRectF> Node::boxOf(const QString &wanted) const
{
    if (name == wanted)
        return box;
    return boxWithin(*this, wanted, box.topLeft());
}

QString Node::text() const
{
    QStringList parts;
    for (const TextLine &line : lines)
        parts.append(line.text);
    return parts.join(QLatin1Char('\n'));
}

} // namespace Toolkit
