/*
 * Builds the display nodes for a progress bar with an optional line of text over it. The bar is a
 * clipped layer holding a track and, above it, either a fill sized by the fraction or the
 * travelling block; the label sits beside that layer, so the bar does not clip it. The block's
 * place is computed from the clock passed in, so nothing is kept between frames.
 */
#include "QuorbelLauncher/Views/ProgressStrip.h"

#include "QuorbelLauncher/Views/Theme.h"

#include "Platform/Fonts/FontRegistry.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

qreal IndeterminateFill::blockX(qreal width, double clock)
{
    // The path is one block longer than the bar, so the block enters and leaves out of sight. At
    // width 608 the block is 152: phase 0 gives -152, clock 0.8 gives 760 * 0.5 - 152 = 228, the
    // middle, and the end nears 608.
    const qreal block = 0.25 * width;
    double phase = std::fmod(clock, period) / period;
    // fmod keeps the sign of the clock: -0.4 gives phase -0.25, which becomes 0.75.
    if (phase < 0) // clocks before the reference date
        phase += 1;
    return (width + block) * phase - block;
}

Toolkit::Node IndeterminateFill::build(qreal height, double clock) const
{
    return Toolkit::Node::rect(QStringLiteral("indeterminateBlock"), QRectF(blockX(width, clock), 0, 0.25 * width, height),
                               Theme::progressFill());
}

Toolkit::StyledText ProgressStrip::withMonospacedDigits(const QString &text)
{
    Toolkit::StyledText result;
    QString pending;
    bool pendingIsDigits = false;
    auto flush = [&] {
        if (pending.isEmpty())
            return;
        Toolkit::StyledRun run{pending, std::nullopt};
        if (pendingIsDigits)
            run.font = Fonts::monospacedSystemFont(12);
        result.push_back(std::move(run));
        pending.clear();
    };
    // Whole user-perceived characters: a digit carrying a combining mark is
    // not an ASCII digit.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QStringView character = QStringView(text).mid(start, end - start);
        const bool digit = character.size() == 1 && character[0] >= QLatin1Char('0') && character[0] <= QLatin1Char('9');
        // "45%" becomes the runs "45" and "%". Text that starts with a digit flushes an empty run
        // first, which flush drops.
        if (digit != pendingIsDigits) {
            flush();
            pendingIsDigits = digit;
        }
        pending += character;
        start = end;
    }
    // The last run has no change of kind after it to flush it.
    flush();
    return result;
}

Toolkit::Node ProgressStrip::build(double clock) const
{
    using Toolkit::Node;
    const QRectF barBox(0, (boxHeight - height) / 2, width, height);

    std::vector<Node> barItems;
    barItems.push_back(Node::rect(QStringLiteral("track"), QRectF(0, 0, width, height), Theme::progressTrack()));
    if (fraction) {
        const double f = std::clamp(*fraction, 0.0, 1.0);
        barItems.push_back(Node::rect(QStringLiteral("fill"), QRectF(0, 0, f * width, height), Theme::progressFill()));
    } else {
        barItems.push_back(IndeterminateFill{width}.build(height, clock));
    }
    Node bar = Node::layer(QStringLiteral("bar"), barBox, std::move(barItems));
    // Needed by the indeterminate block, which lies partly or wholly outside the track at both
    // ends of its path.
    bar.clips = true;

    std::vector<Node> items;
    items.push_back(std::move(bar));
    if (!text.isEmpty()) {
        Toolkit::TextStyle style;
        style.font = Fonts::registry().face(QStringLiteral("Tomorrow-Light"), 13);
        style.color = Theme::progressText();
        style.centred = true;
        style.width = width;
        style.shadow = Toolkit::Shadow{Theme::textShadow(), 2, QPointF(0, 1)};
        Node label = Toolkit::textNode(QStringLiteral("progressText"),
                                       monospacedDigits ? withMonospacedDigits(text) : Toolkit::plainText(text), style);
        // Centred in the strip's box, then 2 points up.
        label.box.moveTopLeft(QPointF(0, (boxHeight - label.box.height()) / 2 - 2));
        items.push_back(std::move(label));
    }
    return Node::layer(QStringLiteral("progressStrip"), QRectF(origin, QSizeF(width, boxHeight)), std::move(items));
}
