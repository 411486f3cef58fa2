#pragma once

#include "Platform/Toolkit/DisplayList.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>
#include <vector>

namespace Toolkit {

// A piece of styled text; a run without a font of its own uses the base font.
struct StyledRun {
    QString text;
    std::optional<QFont> font;
    bool operator==(const StyledRun &) const = default;
};
using StyledText = std::vector<StyledRun>;

inline StyledText plainText(QString text)
{
    return {StyledRun{std::move(text), std::nullopt}};
}

struct TextStyle {
    QFont font; // base font
    QColor color;
    qreal kerning = 0;          // extra space after each character, in points
    int maxLines = 0;           // 0: no limit; a longer text is cut at the end of the last line
    bool centred = false;       // each line centred in the block, else leading
    std::optional<qreal> width; // wrap at this width and make the block exactly this wide
    std::optional<Shadow> shadow;
};

// Lays the text out and returns a text node whose box has the block's size at
// `topLeft` (move it afterwards to place it). Needs a QGuiApplication.
Node textNode(QString name, const StyledText &text, const TextStyle &style, QPointF topLeft = {});

} // namespace Toolkit
