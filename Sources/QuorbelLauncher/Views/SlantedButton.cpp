#include "QuorbelLauncher/Views/SlantedButton.h"

#include "QuorbelLauncher/Views/Theme.h"

#include <algorithm>

namespace {
QColor mix(const QColor &from, const QColor &to, double amount)
{
    const double t = std::clamp(amount, 0.0, 1.0);
    auto lerp = [t](float a, float b) { return float(a + (b - a) * t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()), lerp(from.blueF(), to.blueF()),
                            lerp(from.alphaF(), to.alphaF()));
}

// A slanted band around the face, its edges parallel to the face's: the
// outer outline, then the inner one the other way round, so that filling the
// one polygon leaves the face and the gap open.
Toolkit::Node focusRing(const QRectF &face)
{
    const qreal inner = SlantedButton::focusRingGap;
    const qreal outer = inner + SlantedButton::focusRingWidth;
    auto around = [&face](qreal margin) {
        const QRectF r = face.adjusted(-margin, -margin, margin, margin);
        // The same lean as the face: the slant grows with the height.
        return Slanted{SlantedButton::faceSlant * r.height() / face.height()}.path(r);
    };
    const QPolygonF out = around(outer);
    const QPolygonF in = around(inner);
    QPolygonF ring = out;
    ring << out.first();
    for (auto it = in.rbegin(); it != in.rend(); ++it)
        ring << *it;
    ring << in.last() << out.first();
    return Toolkit::Node::polygon(QStringLiteral("focusRing"), ring, Theme::focusRing());
}
} // namespace

QPolygonF Slanted::path(const QRectF &r) const
{
    return QPolygonF({QPointF(r.left() + slant, r.top()), QPointF(r.right(), r.top()), QPointF(r.right() - slant, r.bottom()),
                      QPointF(r.left(), r.bottom())});
}

Toolkit::Node SlantedButton::build(const QRectF &box) const
{
    using Toolkit::Node;
    const QRectF local(QPointF(0, 0), box.size());

    // A disabled button never shows the hover colour, under the pointer or not.
    const double hover = isEnabled ? state.hoverAmount : 0.0;
    const double press = state.pressAmount;

    Node face = Node::polygon(QStringLiteral("face"), Slanted{faceSlant}.path(local),
                              hover >= 1   ? Theme::buttonHover()
                              : hover <= 0 ? Theme::buttonFill()
                                           : mix(Theme::buttonFill(), Theme::buttonHover(), hover));
    face.shadow = Toolkit::Shadow{Theme::buttonShadow(), 8, QPointF(0, 4)};

    // Two 6-point stripes, 4 apart, in a row inset 4 from top and bottom and
    // 12 from the left edge; their slant reaches past their own boxes.
    const qreal rowHeight = box.height() - 8;
    Node stripeA = Node::polygon(QStringLiteral("stripe"), Slanted{stripeSlant}.path(QRectF(12, 4, 6, rowHeight)),
                                 Theme::buttonStripe());
    Node stripeB = Node::polygon(QStringLiteral("stripe"), Slanted{stripeSlant}.path(QRectF(22, 4, 6, rowHeight)),
                                 Theme::buttonStripe());

    Node centred = label;
    const QSizeF labelSize = label.box.size();
    centred.box = QRectF(QPointF((box.width() - labelSize.width()) / 2, (box.height() - labelSize.height()) / 2), labelSize);

    std::vector<Node> items{std::move(face), std::move(stripeA), std::move(stripeB), std::move(centred)};
    // Last, over the face's shadow, which would otherwise darken the ring's lower half.
    if (state.showsFocus && isEnabled)
        items.push_back(focusRing(local));
    Node button = Node::layer(QStringLiteral("button"), box, std::move(items));
    button.scale = 1 - (1 - pressedScale) * std::clamp(press, 0.0, 1.0);
    button.opacity = isEnabled ? 1 : disabledOpacity;
    return button;
}

bool SlantedButton::contains(const QRectF &box, QPointF point)
{
    return Slanted{faceSlant}.path(box).containsPoint(point, Qt::OddEvenFill);
}

SlantedButton SlantedButtonStyle::makeBody(Toolkit::Node label, const Toolkit::ButtonState &state) const
{
    SlantedButton body;
    body.label = std::move(label);
    body.state = state;
    return body;
}
