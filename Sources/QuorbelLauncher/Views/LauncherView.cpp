/*
 * Turns the current phase into the window's picture and into the answers the window needs about
 * it. bottomArea() is the single place where a phase becomes a progress strip or an action area;
 * drawing, hit outline, activation, accessibility and animation all call it afresh. Nothing is
 * cached between calls, so they agree as long as the phase and version are unchanged.
 */
#include "QuorbelLauncher/Views/LauncherView.h"

#include "QuorbelLauncher/Views/ActionArea.h"
#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/Views/ProgressStrip.h"
#include "QuorbelLauncher/Views/Theme.h"

#include "QuorbelLauncher/Core/PlayerText.h"

#include "Platform/Fonts/FontRegistry.h"
#include "Platform/Toolkit/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace {

// The lower part of the window for one phase. enabled matters only for an ActionArea; it is false
// just while launching, when the play button is still shown but does nothing.
struct Bottom {
    std::variant<ProgressStrip, ActionArea> area;
    bool enabled = true;
};

// The phase carries English, as the log shows it; the player reads it here,
// in the language of the installed translation.
Bottom bottomArea(const LauncherView &view)
{
    using Phase = LauncherPhase;
    const auto &value = view.phase.value();
    if (const auto *downloading = std::get_if<Phase::Downloading>(&value)) {
        std::optional<double> fraction;
        // A total of zero or less means unknown. The fraction then stays empty, which also avoids
        // the division and makes isAnimated() true. It is not capped here, so received above total
        // gives more than 1.
        if (downloading->total > 0)
            fraction = double(downloading->received) / double(downloading->total);
        return {ProgressStrip{fraction, LauncherView::progressText(downloading->received, downloading->total), true}};
    }
    // The fixed 1.0 draws a full strip, so installing counts as not animated, unlike checking,
    // which has no fraction.
    if (const auto *installing = std::get_if<Phase::Installing>(&value))
        return {ProgressStrip{1.0, PlayerText::shown(installing->status), false}};
    if (std::holds_alternative<Phase::Checking>(value))
        return {ProgressStrip{std::nullopt, PlayerText::translated(PlayerText::checking), false}};
    if (const auto *ready = std::get_if<Phase::Ready>(&value))
        return {ActionArea{PlayerText::translated(PlayerText::play), PlayerText::shown(ready->message), false, view.onPlay}};
    if (const auto *failed = std::get_if<Phase::Failed>(&value))
        return {ActionArea{PlayerText::translated(PlayerText::retry), PlayerText::shown(failed->message), true, view.onRetry}};
    // launching
    return {ActionArea{PlayerText::translated(PlayerText::play), PlayerText::translated(PlayerText::starting), false, [] {}},
            false};
}

} // namespace

QString LauncherView::progressText(int64_t received, int64_t total)
{
    if (total <= 0)
        return PlayerText::megabytesShown(received);
    // Rounded down so that 100 appears only when everything has arrived: 999 of 1000 bytes shows
    // 99. Receiving more than announced, say 1100 of 1000, is held at 100.
    double percent = std::floor(double(received) / double(total) * 100.0);
    if (percent > 100)
        percent = 100;
    return PlayerText::translated(PlayerText::progress, {QString::number(percent, 'f', 0), PlayerText::megabytesShown(received),
                                                         PlayerText::megabytesShown(total)});
}

Toolkit::Node LauncherView::build(const ViewInteraction &interaction) const
{
    using Toolkit::Node;
    std::vector<Node> layers;
    // Layers are painted in the order they are pushed, so the background must come first and the
    // bottom area lies over the pictures.
    layers.push_back(
        Node::picture(QStringLiteral("background"), QRectF(QPointF(0, 0), size), Assets::background(), Toolkit::ImageFit::cover));
    layers.push_back(Node::rect(QStringLiteral("band"), QRectF(0, 0, 640, 68), Theme::band()));
    // Reaches past the view on purpose of its box: the right edge is 422 + 293 = 715 against a
    // width of 640, and the top is at -43. The clipping set on the root cuts off the excess.
    layers.push_back(
        Node::picture(QStringLiteral("hero"), QRectF(422, -43, 293, 395), Assets::hero(), Toolkit::ImageFit::stretch));
    layers.push_back(
        Node::picture(QStringLiteral("logo"), QRectF(22, -11, 165, 165), Assets::logo(), Toolkit::ImageFit::stretch));
    if (version) {
        Toolkit::TextStyle style;
        style.font = Fonts::registry().face(QStringLiteral("Tomorrow-Light"), 10);
        style.color = Theme::versionText();
        layers.push_back(Toolkit::textNode(QStringLiteral("version"), Toolkit::plainText(*version), style, QPointF(6, 4)));
    }
    const Bottom bottom = bottomArea(*this);
    if (const auto *strip = std::get_if<ProgressStrip>(&bottom.area))
        layers.push_back(strip->build(interaction.clock));
    else
        layers.push_back(std::get<ActionArea>(bottom.area).build(bottom.enabled, interaction.button));

    Node root = Node::layer(QStringLiteral("launcherView"), QRectF(QPointF(0, 0), size), std::move(layers));
    root.clips = true;
    return root;
}

std::optional<QPolygonF> LauncherView::buttonOutline() const
{
    // An outline is returned for a disabled button too, so callers must ask isActionEnabled()
    // before treating a hit as an action.
    const Bottom bottom = bottomArea(*this);
    if (!std::holds_alternative<ActionArea>(bottom.area))
        return std::nullopt;
    return Slanted{SlantedButton::faceSlant}.path(ActionArea::buttonBox());
}

bool LauncherView::isActionEnabled() const
{
    const Bottom bottom = bottomArea(*this);
    return std::holds_alternative<ActionArea>(bottom.area) && bottom.enabled;
}

void LauncherView::triggerAction() const
{
    const Bottom bottom = bottomArea(*this);
    const auto *area = std::get_if<ActionArea>(&bottom.area);
    // Calling an empty std::function throws, and an owner may have set onPlay or onRetry to one,
    // hence the last test. The callback run here is the copy held by the local bottom, so it
    // survives the owner replacing this view's callbacks meanwhile.
    if (area && bottom.enabled && area->action)
        area->action();
}

std::vector<Toolkit::AccessibleItem> LauncherView::accessibleItems() const
{
    using Item = Toolkit::AccessibleItem;
    // The boxes as drawn, read from the picture itself.
    const Toolkit::Node picture = build();
    // Looks nodes up by the names they were given while building. A name that is not found yields
    // an empty rectangle rather than an error, so renaming a node means changing it here as well.
    auto box = [&picture](const char *name) { return picture.boxOf(QLatin1String(name)).value_or(QRectF()); };

    std::vector<Item> items;
    if (version)
        // Read out, a bare number says nothing of what it counts.
        items.push_back(Item{Item::Role::text,
                             QStringLiteral("version"),
                             PlayerText::translated(PlayerText::versionLabel, {*version}),
                             box("version"),
                             std::nullopt,
                             {}});
    const Bottom bottom = bottomArea(*this);
    if (const auto *strip = std::get_if<ProgressStrip>(&bottom.area)) {
        std::optional<double> percent;
        // Clamped because the fraction may exceed 1: 1.1 is reported as 100, and 0.999 as 99.
        // Without a fraction percent stays empty, which stands for busy.
        if (strip->fraction) {
            // Whole percents, rounded down as the strip's text has them.
            percent = std::floor(std::clamp(*strip->fraction, 0.0, 1.0) * 100.0);
        }
        items.push_back(
            Item{Item::Role::progressBar, QStringLiteral("progress"), strip->text, box("progressStrip"), percent, {}});
    } else {
        // Cannot throw: the variant has two alternatives and the strip was ruled out above.
        const auto &area = std::get<ActionArea>(bottom.area);
        // The status line says what the button would do now (or why it is
        // there at all): read with the button when it takes the focus.
        items.push_back(Item{Item::Role::button, QStringLiteral("button"), area.title, box("button"), std::nullopt,
                             QStringLiteral("status")});
        items.push_back(Item{Item::Role::text, QStringLiteral("status"), area.status, box("status"), std::nullopt, {}});
    }
    return items;
}

// True while checking, and while downloading with an unknown total; these are the phases whose
// strip has no fraction. An action area never asks for redraws here.
bool LauncherView::isAnimated() const
{
    const Bottom bottom = bottomArea(*this);
    const auto *strip = std::get_if<ProgressStrip>(&bottom.area);
    return strip && !strip->fraction;
}
