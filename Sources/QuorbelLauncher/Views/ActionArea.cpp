/*
 * Lays out the launcher's bottom column: a slanted button with a status line beneath it. build()
 * places its nodes relative to a layer that itself sits at y = top, while buttonBox() gives the
 * same button rectangle in the containing view, so the two must change together.
 */
#include "QuorbelLauncher/Views/ActionArea.h"

#include "QuorbelLauncher/Views/Theme.h"

#include "Platform/Fonts/FontRegistry.h"
#include "Platform/Toolkit/TextLayout.h"

QRectF ActionArea::buttonBox()
{
    return QRectF(QPointF((columnWidth - buttonSize.width()) / 2, top), buttonSize);
}

Toolkit::Node ActionArea::build(bool enabled, const Toolkit::ButtonState &buttonState) const
{
    using Toolkit::Node;

    Toolkit::TextStyle titleStyle;
    titleStyle.color = Theme::buttonText();
    titleStyle.kerning = 0.5;
    Node label;
    // Tries 23, 22 and so on down to 12, stopping at the first size whose measured width is at
    // most 202. A title still too wide at 12 keeps that last label.
    for (int size = titleSize; size >= smallestTitleSize; --size) {
        titleStyle.font = Fonts::registry().face(QStringLiteral("Tomorrow-ExtraBoldItalic"), size);
        label = Toolkit::textNode(QStringLiteral("label"), Toolkit::plainText(title), titleStyle);
        if (label.box.width() <= titleWidth)
            break;
    }

    SlantedButton button = SlantedButtonStyle().makeBody(std::move(label), buttonState);
    button.isEnabled = enabled;
    const QRectF buttonInColumn(QPointF((columnWidth - buttonSize.width()) / 2, 0), buttonSize);
    Node buttonNode = button.build(buttonInColumn);

    Toolkit::TextStyle statusStyle;
    statusStyle.font = Fonts::registry().face(QStringLiteral("Tomorrow-Light"), 12);
    statusStyle.color = isError ? Theme::errorText() : Theme::statusText();
    statusStyle.maxLines = 2;
    statusStyle.centred = true;
    statusStyle.width = statusWidth;
    statusStyle.shadow = Toolkit::Shadow{Theme::textShadow(), 2, QPointF(0, 1)};
    // In layer coordinates this is x = (640 - 310) / 2 = 165 and y = 58 + 7 = 65.
    Node statusNode = Toolkit::textNode(QStringLiteral("status"), Toolkit::plainText(status), statusStyle,
                                        QPointF((columnWidth - statusWidth) / 2, buttonSize.height() + spacing));

    const qreal height = statusNode.box.bottom();
    // Disabled means the whole column, status line included: the button
    // dims itself, the status line is drawn as usual.
    return Node::layer(QStringLiteral("actionArea"), QRectF(0, top, columnWidth, height),
                       {std::move(buttonNode), std::move(statusNode)});
}
