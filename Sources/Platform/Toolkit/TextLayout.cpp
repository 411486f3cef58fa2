/*
 * Turns styled text into a text node whose runs are already placed, so that painting needs no
 * further layout. The runs are flattened into one string with a font for each UTF-16 unit,
 * QTextLayout breaks that string into lines, and the lines are stacked into a block. Text beyond
 * the line limit is shortened with an ellipsis and goes through the layout a second time.
 */
#include "Platform/Toolkit/TextLayout.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace Toolkit {

namespace {

// Both members must have the same length, since the layout code indexes them with the same offset.
struct Flat {
    QString text;
    std::vector<QFont> fontAt; // font of every UTF-16 unit
};

QFont withKerning(QFont font, qreal kerning)
{
    if (kerning != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, kerning);
    return font;
}

Flat flatten(const StyledText &text, const TextStyle &style)
{
    Flat flat;
    for (const StyledRun &run : text) {
        const QFont font = withKerning(run.font.value_or(style.font), style.kerning);
        flat.text += run.text;
        flat.fontAt.insert(flat.fontAt.end(), run.text.size(), font);
    }
    return flat;
}

// Groups equal neighbouring fonts into ranges counted from `from`, because the layout sees only
// that part of the text: with `from` 10, units 12 to 14 in one font become start 2, length 3.
QList<QTextLayout::FormatRange> formatsOf(const Flat &flat, qsizetype from, qsizetype to)
{
    QList<QTextLayout::FormatRange> formats;
    for (qsizetype i = from; i < to;) {
        qsizetype j = i + 1;
        while (j < to && flat.fontAt[j] == flat.fontAt[i])
            ++j;
        QTextLayout::FormatRange range;
        range.start = int(i - from);
        range.length = int(j - i);
        range.format.setFont(flat.fontAt[i]);
        formats.append(range);
        i = j;
    }
    return formats;
}

struct LaidLine {
    QString text;
    std::vector<std::pair<QString, QFont>> pieces;
    std::vector<qreal> pieceX;
    qsizetype start = 0; // in the whole text
    qreal width = 0;
    qreal ascent = 0;
    qreal height = 0;
};

// Lays out text[from, to) without wrapping when width is absent.
std::vector<LaidLine> layOut(const Flat &flat, qsizetype from, qsizetype to, const QFont &base, std::optional<qreal> width)
{
    const QString part = flat.text.mid(from, to - from);
    QTextLayout layout(part, base);
    QTextOption option;
    option.setWrapMode(width ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.setFormats(formatsOf(flat, from, to));
    std::vector<LaidLine> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width.value_or(1e9));
        LaidLine laid;
        const int start = line.textStart();
        int end = start + line.textLength();
        // A line's own break characters are not drawn.
        while (end > start && (part[end - 1] == QLatin1Char('\n') || part[end - 1] == QChar::LineSeparator))
            --end;
        laid.text = part.mid(start, end - start);
        // Counted in the flattened text, so that textNode() can cut the remaining text from here.
        laid.start = from + start;
        laid.width = line.naturalTextWidth();
        laid.ascent = line.ascent();
        laid.height = line.height();
        // Splits the line where the font changes, since a TextRun is drawn in one font. Each x
        // comes from the layout, so the kerning and shaping of the pieces before it are included.
        for (int i = start; i < end;) {
            int j = i + 1;
            while (j < end && flat.fontAt[from + j] == flat.fontAt[from + i])
                ++j;
            laid.pieces.emplace_back(part.mid(i, j - i), flat.fontAt[from + i]);
            laid.pieceX.push_back(line.cursorToX(i));
            i = j;
        }
        lines.push_back(std::move(laid));
    }
    layout.endLayout();
    return lines;
}

} // namespace

Node textNode(QString name, const StyledText &text, const TextStyle &style, QPointF topLeft)
{
    const Flat flat = flatten(text, style);
    const QFont base = withKerning(style.font, style.kerning);

    std::vector<LaidLine> lines = layOut(flat, 0, flat.text.size(), base, style.width);
    bool truncated = false;
    if (style.maxLines > 0 && int(lines.size()) > style.maxLines) {
        // Keep the lines before the last allowed one; the last one takes the
        // rest of the text, cut at its end with an ellipsis.
        truncated = true;
        // With a limit of 2 and four lines laid out, the first line stays and the rest runs from
        // the start of the second to the end of the text.
        const qsizetype restStart = lines[style.maxLines - 1].start;
        lines.resize(style.maxLines - 1);
        QString rest = flat.text.mid(restStart);
        rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // The shortened line has a single font, that of its first unit, even where the remaining
        // text mixes several.
        const QFont restFont = flat.fontAt.empty() ? base : flat.fontAt[restStart];
        const QString elided = QFontMetricsF(restFont).elidedText(rest, Qt::ElideRight, style.width.value_or(1e9));
        Flat last;
        last.text = elided;
        last.fontAt.assign(elided.size(), restFont);
        // No width is passed: the text has already been cut to fit, and wrapping it again could
        // add a line beyond the limit.
        auto tail = layOut(last, 0, elided.size(), base, std::nullopt);
        lines.insert(lines.end(), tail.begin(), tail.end());
    }

    qreal widest = 0;
    qreal height = 0;
    for (const LaidLine &line : lines) {
        widest = std::max(widest, line.width);
        height += line.height;
    }
    if (lines.empty())
        height = 0;
    const qreal blockWidth = style.width ? *style.width : std::ceil(widest);

    Node node;
    node.kind = Node::Kind::text;
    node.name = std::move(name);
    node.box = QRectF(topLeft, QSizeF(blockWidth, std::ceil(height)));
    node.color = style.color;
    node.shadow = style.shadow;
    node.truncated = truncated;
    qreal y = 0;
    for (const LaidLine &line : lines) {
        const qreal x = style.centred ? (blockWidth - line.width) / 2 : 0;
        TextLine out;
        out.text = line.text;
        out.rect = QRectF(x, y, line.width, line.height);
        // Positions are relative to the node's box, so moving the box later moves the text with
        // it. A run's y is its baseline: the top of the line plus the ascent.
        for (size_t i = 0; i < line.pieces.size(); ++i)
            out.runs.push_back(
                TextRun{line.pieces[i].first, line.pieces[i].second, QPointF(x + line.pieceX[i], y + line.ascent)});
        node.lines.push_back(std::move(out));
        y += line.height;
    }
    return node;
}

} // namespace Toolkit
