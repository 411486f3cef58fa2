/*
 * Checks the launcher's view by building its tree of nodes for a given phase and reading boxes,
 * colours, fonts and text back from it; no pixels are compared. A LauncherPhase goes into a
 * LauncherView, its build gives a root Node, and the tests look up parts of that tree by name.
 * Working phases are expected to end in a progress strip and acting phases in a button with a
 * status line, above the same fixed layers. The fixture registers the fonts before its first test,
 * since text sizes and family names depend on them. The plain tests at the end call the wording,
 * digit, fill and clock helpers directly, without that fixture.
 */
#include "QuorbelLauncher/Views/ActionArea.h"
#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/Views/LauncherView.h"
#include "QuorbelLauncher/Views/ProgressStrip.h"
#include "QuorbelLauncher/Views/SlantedButton.h"
#include "QuorbelLauncher/Views/Theme.h"

#include "Platform/Fonts/FontRegistry.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>

using Toolkit::Node;

namespace {

// Shared ground for the tests that need a whole view: fonts registered once, a tree built in one
// call, and boxes looked up by name.
class ViewTest : public ::testing::Test
{
protected:
    // Runs once, ahead of the first ViewTest. Without the Tomorrow faces Qt would quietly
    // substitute another family, and the later checks on families and line breaks would fail for a
    // reason hard to see, so the missing font is reported here by name.
    static void SetUpTestSuite()
    {
        Assets::registerFonts();
        ASSERT_TRUE(Fonts::registry().contains(QStringLiteral("Tomorrow-Light"))) << "run tools/setup for the fonts";
    }

    // The version has a default so that most tests need not name it; pass std::nullopt for a view
    // without one. The view itself is gone on return, so tests that need its callbacks or its hit
    // outline make a LauncherView of their own.
    static Node build(const LauncherPhase &phase, std::optional<QString> version = QStringLiteral("0.2.1"),
                      ViewInteraction interaction = {})
    {
        LauncherView view;
        view.phase = phase;
        view.version = std::move(version);
        return view.build(interaction);
    }

    // Gives a box in the root's coordinates, whereas a node's own box is relative to its parent:
    // the button is at (179, 258) here but at (179, 0) inside the action area. A missing name is
    // recorded as a failure and gives an empty rectangle, so the test goes on instead of reading
    // an absent optional.
    static QRectF box(const Node &root, const char *name)
    {
        const auto found = root.boxOf(QLatin1String(name));
        EXPECT_TRUE(found.has_value()) << name;
        return found.value_or(QRectF());
    }
};

// Some monospaced faces do not flag themselves as such: measure instead.
bool isMonospaced(const QFont &font)
{
    // A proportional face gives a narrow i and a wide W different advances. The digit 1 is
    // compared as well, because digits are what the strip needs at a fixed width.
    const QFontMetricsF metrics(font);
    return metrics.horizontalAdvance(QLatin1Char('i')) == metrics.horizontalAdvance(QLatin1Char('W'))
           && metrics.horizontalAdvance(QLatin1Char('1')) == metrics.horizontalAdvance(QLatin1Char('W'));
}

// QFontInfo reports the font that was really matched, while QFont::family would return the
// requested name even when a substitute is drawn.
QString familyOf(const QFont &font)
{
    return QFontInfo(font).family();
}

} // namespace

// Goes through one phase of each kind and expects the same five layers in each, so a change of
// phase can't shift the artwork or the version.
TEST_F(ViewTest, FixedLayersSitAtTheirBoxesInEveryPhase)
{
    const LauncherPhase phases[] = {LauncherPhase::checking(),
                                    LauncherPhase::downloading(1, 2),
                                    LauncherPhase::installing(QStringLiteral("Unpacking…")),
                                    LauncherPhase::ready(QStringLiteral("Game is up to date!")),
                                    LauncherPhase::launching(),
                                    LauncherPhase::failed(QStringLiteral("No."))};
    for (const LauncherPhase &phase : phases) {
        SCOPED_TRACE(phase.text().toStdString());
        const Node root = build(phase);
        EXPECT_EQ(root.box, QRectF(0, 0, 640, 360));
        EXPECT_TRUE(root.clips);
        // Back to front: background, band, hero, logo, version, bottom area.
        ASSERT_EQ(root.children.size(), 6u);
        // The sixth child is left out because its name depends on the phase: progressStrip while
        // working, actionArea otherwise.
        const char *order[] = {"background", "band", "hero", "logo", "version"};
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(root.children[i].name, QLatin1String(order[i]));
        EXPECT_EQ(box(root, "background"), QRectF(0, 0, 640, 360));
        EXPECT_EQ(root.find(QStringLiteral("background"))->fit, Toolkit::ImageFit::cover);
        EXPECT_EQ(box(root, "band"), QRectF(0, 0, 640, 68));
        EXPECT_EQ(root.find(QStringLiteral("band"))->color, QColor(87, 18, 190));
        // The hero overhangs the view on purpose of its layout: it starts 43 points above the top
        // and ends at x = 422 + 293 = 715, past the 640 width. The root's clipping, checked above,
        // is what cuts it off.
        EXPECT_EQ(box(root, "hero"), QRectF(422, -43, 293, 395));
        EXPECT_EQ(root.find(QStringLiteral("hero"))->fit, Toolkit::ImageFit::stretch);
        EXPECT_EQ(box(root, "logo"), QRectF(22, -11, 165, 165));
        EXPECT_EQ(root.find(QStringLiteral("logo"))->fit, Toolkit::ImageFit::stretch);
        // The committed artwork is found and decoded.
        EXPECT_FALSE(root.find(QStringLiteral("hero"))->image.isNull());

        const Node *version = root.find(QStringLiteral("version"));
        EXPECT_EQ(version->text(), QStringLiteral("0.2.1"));
        // Just the corner is compared, since the width and height of the box follow from the
        // font's metrics.
        EXPECT_EQ(version->box.topLeft(), QPointF(6, 4));
        EXPECT_EQ(version->color, Theme::versionText());
        // The tolerance is just over half of one 8-bit alpha step (1/255 is about 0.0039), so an
        // alpha rounded to 8 bits still passes. The other alpha checks use the same margin.
        EXPECT_NEAR(version->color.alphaF(), 0.8, 0.002);
        EXPECT_FALSE(version->shadow.has_value());
        EXPECT_EQ(version->lines.at(0).runs.at(0).font.pixelSize(), 10);
        EXPECT_EQ(familyOf(version->lines.at(0).runs.at(0).font), QStringLiteral("Tomorrow Light"));
    }
}

// With no version the node is left out altogether, not kept with an empty text, so the bottom area
// moves up to be the fifth child.
TEST_F(ViewTest, AbsentVersionDrawsNothingInTheCorner)
{
    const Node root = build(LauncherPhase::checking(), std::nullopt);
    EXPECT_EQ(root.find(QStringLiteral("version")), nullptr);
    EXPECT_EQ(root.children.size(), 5u);
    EXPECT_EQ(root.children.back().name, QStringLiteral("progressStrip"));
}

// One working phase and the strip expected for it. fillWidth is in points of the 608-point bar.
// monospaced tells whether the digits should have the fixed-width font, which holds for the
// download cases and not for checking or installing.
struct StripCase {
    const char *name;
    LauncherPhase phase;
    QString text;
    std::optional<qreal> fillWidth; // absent: the moving block instead of a fill
    bool monospaced;
};

TEST_F(ViewTest, WorkingPhasesShowTheProgressStrip)
{
    // The sample download is 405660000 / 943400000 = 0.429998, so the text says 42%, cut and not
    // rounded to 43, while the fill keeps the exact fraction. A total of 0 means unknown: no
    // percentage and a moving block. More received than the total stops at 100% and a full bar,
    // and installing shows a full bar too.
    const StripCase cases[] = {
        {"checking", LauncherPhase::checking(), QStringLiteral("Checking for updates…"), std::nullopt, false},
        {"sample download", LauncherPhase::downloading(405660000, 943400000), QStringLiteral("42% (405.7MB/943.4MB)"),
         608.0 * 405660000 / 943400000, true},
        {"unknown total", LauncherPhase::downloading(12300000, 0), QStringLiteral("12.3MB"), std::nullopt, true},
        {"more than total", LauncherPhase::downloading(1100000, 1000000), QStringLiteral("100% (1.1MB/1.0MB)"), 608.0, true},
        {"nothing yet", LauncherPhase::downloading(0, 1000000), QStringLiteral("0% (0.0MB/1.0MB)"), 0.0, true},
        {"installing", LauncherPhase::installing(QStringLiteral("Checking signature…")), QStringLiteral("Checking signature…"),
         608.0, false},
    };
    for (const StripCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Node root = build(c.phase);
        EXPECT_EQ(root.find(QStringLiteral("actionArea")), nullptr);
        EXPECT_EQ(box(root, "progressStrip"), QRectF(16, 329, 608, 20));
        const Node *bar = root.find(QStringLiteral("bar"));
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->clips);
        EXPECT_EQ(box(root, "bar"), QRectF(16, 333.5, 608, 11)); // centred in the 20-point box
        // This box is relative to the bar, hence the origin at (0, 0), while the bar itself sits
        // at y = 329 + (20 - 11) / 2 = 333.5 in the root.
        const Node *track = root.find(QStringLiteral("track"));
        EXPECT_EQ(track->box, QRectF(0, 0, 608, 11));
        EXPECT_EQ(track->color.rgb(), QColor(178, 159, 209).rgb());
        EXPECT_NEAR(track->color.alphaF(), 0.45, 0.002);
        const Node *fill = root.find(QStringLiteral("fill"));
        const Node *block = root.find(QStringLiteral("indeterminateBlock"));
        // The fill and the moving block exclude each other: a known fraction gives the first, an
        // unknown one the second. A fraction of 0 still counts as known and gives a fill of zero
        // width.
        if (c.fillWidth) {
            ASSERT_NE(fill, nullptr);
            EXPECT_EQ(block, nullptr);
            EXPECT_NEAR(fill->box.width(), *c.fillWidth, 1e-9);
            EXPECT_EQ(fill->box.left(), 0);
            EXPECT_EQ(fill->box.height(), 11);
            EXPECT_EQ(fill->color, Theme::band());
        } else {
            EXPECT_EQ(fill, nullptr);
            ASSERT_NE(block, nullptr);
            // A quarter of the bar: 608 / 4 = 152.
            EXPECT_EQ(block->box.width(), 152);
        }

        const Node *text = root.find(QStringLiteral("progressText"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), c.text);
        EXPECT_EQ(text->color.rgb(), qRgb(255, 255, 255));
        EXPECT_NEAR(text->color.alphaF(), 0.85, 0.002);
        ASSERT_TRUE(text->shadow.has_value());
        EXPECT_EQ(text->shadow->radius, 2);
        EXPECT_EQ(text->shadow->offset, QPointF(0, 1));
        EXPECT_NEAR(text->shadow->color.alphaF(), 0.5, 0.002);
        // Centred in the strip's box, then 2 points up.
        const QRectF textBox = box(root, "progressText");
        // The line's rectangle is relative to the text box, so it is moved by that box's corner
        // before it is compared with the strip's centre, 16 + 608 / 2 = 320.
        const QRectF line = text->lines.at(0).rect.translated(textBox.topLeft());
        EXPECT_NEAR(line.center().x(), 16 + 304, 0.01);
        // The extra half point leaves room for a box placed on whole points.
        EXPECT_NEAR(textBox.center().y(), 329 + 10 - 2, 0.51);
        // Without this flag the loop would also pass if no run had the fixed-width font, or if
        // there were no digits at all.
        bool sawMono = false;
        for (const Toolkit::TextRun &run : text->lines.at(0).runs) {
            // The test for an empty run is needed because all_of is true for an empty range.
            const bool digits = !run.text.isEmpty()
                                && std::all_of(run.text.begin(), run.text.end(), [](QChar ch) { return ch.isDigit(); });
            if (c.monospaced && digits) {
                sawMono = true;
                EXPECT_EQ(run.font.pixelSize(), 12) << run.text.toStdString();
                EXPECT_TRUE(isMonospaced(run.font)) << run.text.toStdString();
            } else {
                EXPECT_EQ(run.font.pixelSize(), 13) << run.text.toStdString();
                EXPECT_EQ(familyOf(run.font), QStringLiteral("Tomorrow Light"));
            }
        }
        EXPECT_EQ(sawMono, c.monospaced);
    }
}

// One acting phase and what is expected under it. title is the button's label and status the line
// below it; error picks the pink status colour, and enabled decides the opacity and whether
// hovering changes the face.
struct ActionCase {
    const char *name;
    LauncherPhase phase;
    QString title;
    QString status;
    bool error;
    bool enabled;
};

TEST_F(ViewTest, ActingPhasesShowTheButtonAndStatusLine)
{
    const ActionCase cases[] = {
        {"ready", LauncherPhase::ready(QStringLiteral("Couldn't check for updates.")), QStringLiteral("PLAY"),
         QStringLiteral("Couldn't check for updates."), false, true},
        {"launching", LauncherPhase::launching(), QStringLiteral("PLAY"), QStringLiteral("Starting…"), false, false},
        {"failed", LauncherPhase::failed(QStringLiteral("The download failed: disk full.")), QStringLiteral("RETRY"),
         QStringLiteral("The download failed: disk full."), true, true},
    };
    for (const ActionCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Even under the pointer a disabled button keeps the plain face.
        ViewInteraction pointerOver;
        pointerOver.button.isHovered = true;
        pointerOver.button.hoverAmount = 1;
        const Node root = build(c.phase, QStringLiteral("1.0"), pointerOver);
        EXPECT_EQ(root.find(QStringLiteral("progressStrip")), nullptr);
        const QRectF area = box(root, "actionArea");
        // The height is left for the end of the loop, since it depends on how tall the status text
        // turns out.
        EXPECT_EQ(area.topLeft(), QPointF(0, 258));
        EXPECT_EQ(area.width(), 640);
        // Centred across the view: (640 - 282) / 2 = 179.
        EXPECT_EQ(box(root, "button"), QRectF(179, 258, 282, 58));

        const Node *button = root.find(QStringLiteral("button"));
        EXPECT_EQ(button->opacity, c.enabled ? 1.0 : 0.6);
        // Hovering changes the colour alone; the scale belongs to pressing.
        EXPECT_EQ(button->scale, 1.0);
        const Node *face = root.find(QStringLiteral("face"));
        EXPECT_EQ(face->color, c.enabled ? Theme::buttonHover() : Theme::buttonFill());
        ASSERT_TRUE(face->shadow.has_value());
        EXPECT_EQ(face->shadow->radius, 8);
        EXPECT_EQ(face->shadow->offset, QPointF(0, 4));
        EXPECT_NEAR(face->shadow->color.alphaF(), 0.35, 0.002);

        const Node *label = root.find(QStringLiteral("label"));
        EXPECT_EQ(label->text(), c.title);
        EXPECT_EQ(label->color, QColor(30, 20, 52));
        const QFont titleFont = label->lines.at(0).runs.at(0).font;
        EXPECT_EQ(familyOf(titleFont), QStringLiteral("Tomorrow ExtraBold"));
        EXPECT_TRUE(QFontInfo(titleFont).italic());
        EXPECT_EQ(titleFont.pixelSize(), 23);
        // The type has to be checked along with the value: under percentage spacing, 0.5 would
        // mean half a percent and not half a pixel.
        EXPECT_EQ(titleFont.letterSpacingType(), QFont::AbsoluteSpacing);
        EXPECT_EQ(titleFont.letterSpacing(), 0.5);
        const QRectF labelBox = box(root, "label");
        EXPECT_NEAR(labelBox.center().x(), 320, 0.51);
        EXPECT_NEAR(labelBox.center().y(), 258 + 29, 0.51);

        const Node *status = root.find(QStringLiteral("status"));
        EXPECT_EQ(status->text(), c.status);
        EXPECT_EQ(status->color, c.error ? QColor(255, 170, 190) : QColor(150, 140, 190));
        EXPECT_EQ(familyOf(status->lines.at(0).runs.at(0).font), QStringLiteral("Tomorrow Light"));
        EXPECT_EQ(status->lines.at(0).runs.at(0).font.pixelSize(), 12);
        ASSERT_TRUE(status->shadow.has_value());
        EXPECT_EQ(status->shadow->radius, 2);
        // 7 points under the button, exactly 310 wide, centred in the column.
        EXPECT_EQ(box(root, "status"), QRectF(165, 323, 310, status->box.height()));
        // The area has no margin below: it ends where the status line ends, with the button's 58
        // points and the gap of 7 above that.
        EXPECT_EQ(area.height(), 58 + 7 + status->box.height());
    }
}

// Takes a message too long for two lines and one that fits, to show that the ellipsis appears when
// text is really lost and not merely because it wraps.
TEST_F(ViewTest, LongStatusIsCutAtTheEndOfItsSecondLine)
{
    const QString longText = QStringLiteral("The download failed: the server closed the connection before the "
                                            "archive was complete, and every one of the five attempts to resume "
                                            "it ended the same way, so nothing was installed this time.");
    const Node root = build(LauncherPhase::failed(longText));
    const Node *status = root.find(QStringLiteral("status"));
    // Stops the test here if the count is wrong, since lines[1] is read below.
    ASSERT_EQ(status->lines.size(), 2u);
    EXPECT_TRUE(status->truncated);
    // Trimmed because a line may keep the space at which it was broken.
    EXPECT_TRUE(longText.startsWith(status->lines[0].text.trimmed()));
    EXPECT_TRUE(status->lines[1].text.endsWith(QChar(0x2026))) << status->lines[1].text.toStdString();
    for (const Toolkit::TextLine &line : status->lines) {
        // The hundredth of a point absorbs rounding in the text layout; the limit itself is the
        // 310-point width of the status box, whose middle is the 155 below.
        EXPECT_LE(line.rect.width(), 310.01);
        EXPECT_NEAR(line.rect.center().x(), 155, 0.01); // each line centred
    }
    // The second line carries on where the first stopped.
    const QString shown = status->lines[0].text + status->lines[1].text.chopped(1);
    // chopped(1) drops the ellipsis, and simplified evens out the spaces around the break, so what
    // remains must be an unbroken start of the message.
    EXPECT_TRUE(longText.simplified().startsWith(shown.simplified())) << shown.toStdString();

    // Two lines that fit are kept whole.
    const QString twoLines = QStringLiteral("Couldn't reach the game server. Check your connection and try again.");
    const Node fitting = build(LauncherPhase::failed(twoLines));
    const Node *fits = fitting.find(QStringLiteral("status"));
    ASSERT_EQ(fits->lines.size(), 2u);
    EXPECT_FALSE(fits->truncated);
    EXPECT_EQ((fits->lines[0].text + fits->lines[1].text).simplified(), twoLines);
}

// Polygons compare point by point, so the corner order matters as well: top left, top right,
// bottom right, bottom left. The face's top left moves right by 13 and its bottom right moves left
// by 13.
TEST_F(ViewTest, ButtonOutlineAndStripesFollowTheSlant)
{
    const Node root = build(LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    const Node *face = root.find(QStringLiteral("face"));
    EXPECT_EQ(face->outline, QPolygonF({QPointF(13, 0), QPointF(282, 0), QPointF(269, 58), QPointF(0, 58)}));
    const auto stripes = root.findAll(QStringLiteral("stripe"));
    ASSERT_EQ(stripes.size(), 2u);
    // Boxes x 12-18 and 22-28, y 4-54; the slant reaches past both sides.
    EXPECT_EQ(stripes[0]->outline, QPolygonF({QPointF(23, 4), QPointF(18, 4), QPointF(7, 54), QPointF(12, 54)}));
    // Here the slant is 11 over 50 points of height. The top left goes to 22 + 11 = 33 and the
    // bottom right to 28 - 11 = 17. As 11 is more than the box's width of 6, the left and right
    // corners change sides and the stripe is 11 - 6 = 5 points wide.
    EXPECT_EQ(stripes[1]->outline, QPolygonF({QPointF(33, 4), QPointF(28, 4), QPointF(17, 54), QPointF(22, 54)}));
    for (const Node *stripe : stripes)
        EXPECT_EQ(stripe->color, QColor(233, 210, 240));
}

// The flags say what the pointer does now, the amounts how far each animation has come. Both are
// set for a finished press, then a half-way state is tried.
TEST_F(ViewTest, PressingShrinksAboutTheCentreAndAnimatedValuesBlend)
{
    ViewInteraction pressed;
    pressed.button.isPressed = true;
    pressed.button.isHovered = true;
    pressed.button.hoverAmount = 1;
    pressed.button.pressAmount = 1;
    const Node root = build(LauncherPhase::ready(QString()), std::nullopt, pressed);
    const Node *button = root.find(QStringLiteral("button"));
    EXPECT_DOUBLE_EQ(button->scale, 0.97);
    // The scale is kept beside the box and does not alter it, so layout stays the same during a
    // press. y is 0 because the box is relative to the action area.
    EXPECT_EQ(button->box, QRectF(179, 0, 282, 58)); // scaled about this box's centre

    // Half-way through the hover animation the face is between the two colours.
    ViewInteraction halfway;
    halfway.button.isHovered = true;
    halfway.button.hoverAmount = 0.5;
    halfway.button.pressAmount = 0.5;
    const Node blended = build(LauncherPhase::ready(QString()), std::nullopt, halfway);
    const QColor face = blended.find(QStringLiteral("face"))->color;
    // Red goes from 0.92 to 1.0, so half-way is 0.96.
    EXPECT_NEAR(face.redF(), (0.92 + 1.0) / 2, 0.002);
    // Half of the full shrink: 1 - 0.03 * 0.5 = 0.985. isPressed is not set here, so the scale has
    // to follow pressAmount, as it does while a released button grows back.
    EXPECT_NEAR(blended.find(QStringLiteral("button"))->scale, 0.985, 1e-9);
}

// The corners of the button's box outside the slanted face must not react. The outline from the
// view and SlantedButton::contains are both probed, since they have to agree on each point.
TEST_F(ViewTest, ButtonHitAreaIsTheParallelogram)
{
    LauncherView view;
    view.phase = LauncherPhase::ready(QString());
    const auto outline = view.buttonOutline();
    ASSERT_TRUE(outline.has_value());
    struct Probe {
        QPointF at;
        bool inside;
    };
    // The button's corner in the view; the probes are offsets from it. At depth y the left edge is
    // at 13 * (1 - y / 58): 12.6 for y = 2, so (2, 2) is outside, and 12.8 for y = 1, so (14, 1)
    // is inside. On the right the edge is at 282 - 13 * 56 / 58 = 269.4 for y = 56, which leaves
    // (280, 56) outside.
    const QPointF origin(179, 258);
    const Probe probes[] = {
        {origin + QPointF(2, 2), false},    // top-left corner triangle
        {origin + QPointF(280, 56), false}, // bottom-right corner triangle
        {origin + QPointF(141, 29), true},  // centre
        {origin + QPointF(14, 1), true},    // just inside the top-left corner
        {origin + QPointF(1, 57), true},    // just inside the bottom-left corner
        {origin + QPointF(-1, 30), false},  // left of the box
    };
    for (const Probe &probe : probes) {
        EXPECT_EQ(outline->containsPoint(probe.at, Qt::OddEvenFill), probe.inside) << probe.at.x() << "," << probe.at.y();
        EXPECT_EQ(SlantedButton::contains(ActionArea::buttonBox(), probe.at), probe.inside);
    }
    // A working phase has no button, so there is no outline at all rather than an empty one.
    view.phase = LauncherPhase::checking();
    EXPECT_FALSE(view.buttonOutline().has_value());
}

// triggerAction is called in enabled and disabled phases alike, so the view itself must hold back.
// Launching is the case to watch: it shows a PLAY button, yet nothing may run, or the game could
// be started twice.
TEST_F(ViewTest, ActionRunsTheRightCallbackOnlyWhenEnabled)
{
    struct Case {
        LauncherPhase phase;
        int plays;
        int retries;
    };
    const Case cases[] = {
        {LauncherPhase::ready(QString()), 1, 0},
        {LauncherPhase::failed(QStringLiteral("x")), 0, 1},
        {LauncherPhase::launching(), 0, 0},
        {LauncherPhase::checking(), 0, 0},
        {LauncherPhase::installing(QStringLiteral("Installing…")), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phase.text().toStdString());
        int plays = 0, retries = 0;
        LauncherView view;
        view.phase = c.phase;
        view.onPlay = [&] { ++plays; };
        view.onRetry = [&] { ++retries; };
        // A phase counts as enabled exactly when one of the two callbacks is expected to run.
        EXPECT_EQ(view.isActionEnabled(), c.plays + c.retries > 0);
        view.triggerAction();
        EXPECT_EQ(plays, c.plays);
        EXPECT_EQ(retries, c.retries);
    }
}

TEST(ProgressText, Wording)
{
    struct Case {
        int64_t received, total;
        const char *text;
    };
    // The percentage is cut and the megabytes are rounded: 999999 of 1000000 is 99.9999%, shown as
    // 99%, though both amounts read 1.0MB. A total of zero or less counts as unknown and leaves
    // just the amount received.
    const Case cases[] = {
        {2500000, 10000000, "25% (2.5MB/10.0MB)"},
        {5000000, 0, "5.0MB"},
        {5000000, -1, "5.0MB"},
        {1100000, 1000000, "100% (1.1MB/1.0MB)"},
        {999999, 1000000, "99% (1.0MB/1.0MB)"},
        {0, 1000000, "0% (0.0MB/1.0MB)"},
        {405660000, 943400000, "42% (405.7MB/943.4MB)"},
        {50000, 1000000, "5% (0.1MB/1.0MB)"},      // 0.05 rounds as printf does
        {-500000, 1000000, "-50% (-0.5MB/1.0MB)"}, // no lower cap
    };
    // A default-constructed QLocale is a copy of the current default, kept to be put back.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German)); // decimal comma locale must not leak in
    for (const Case &c : cases)
        EXPECT_EQ(LauncherView::progressText(c.received, c.total), QString::fromUtf8(c.text)) << c.text;
    // Reached even after a mismatch, because the loop uses EXPECT and not ASSERT; otherwise the
    // German default would stay on for later tests.
    QLocale::setDefault(saved);
}

// Neighbouring digits share a run and any other character ends it, so 12.3MB becomes 12, a point,
// 3 and MB. The point and the letters stay in the ordinary font.
TEST(MonospacedDigits, RunsSplitAtDigitBoundaries)
{
    struct Case {
        QString text;
        std::vector<std::pair<QString, bool>> runs; // text, monospaced
    };
    // A digit counts only if it stands as a character by itself: the 5 with a combining accent
    // stays with the text before it, as splitting there would part the mark from its base. An
    // empty text gives no runs.
    const Case cases[] = {
        {QStringLiteral("27% (12.3MB/45.7MB)"),
         {{"27", true},
          {"% (", false},
          {"12", true},
          {".", false},
          {"3", true},
          {"MB/", false},
          {"45", true},
          {".", false},
          {"7", true},
          {"MB)", false}}},
        {QStringLiteral("1.0MB"), {{"1", true}, {".", false}, {"0", true}, {"MB", false}}},
        {QStringLiteral("Checking for updates…"), {{"Checking for updates…", false}}},
        {QString(), {}},
        // Digits of other scripts and a digit carrying a combining mark are not ASCII digits.
        {QStringLiteral("٣4\u0661x5\u0301"), {{"٣", false}, {"4", true}, {"\u0661x5\u0301", false}}},
        {QStringLiteral("1\r\n2"), {{"1", true}, {"\r\n", false}, {"2", true}}},
    };
    for (const Case &c : cases) {
        const Toolkit::StyledText runs = ProgressStrip::withMonospacedDigits(c.text);
        ASSERT_EQ(runs.size(), c.runs.size()) << c.text.toStdString();
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].text, c.runs[i].first) << c.text.toStdString();
            // A run carries a font of its own just when it holds digits; the rest have none set.
            EXPECT_EQ(runs[i].font.has_value(), c.runs[i].second) << runs[i].text.toStdString();
            if (runs[i].font) {
                EXPECT_EQ(runs[i].font->pixelSize(), 12);
                EXPECT_EQ(runs[i].font->weight(), QFont::Light);
                EXPECT_TRUE(isMonospaced(*runs[i].font));
            }
        }
    }
}

// The wording and the drawing treat a fraction below zero differently: progressText lets -50%
// through, while the fill stops at a width of 0. At the upper end both stop at full.
TEST(ProgressStripGeometry, FractionIsClampedWhenDrawn)
{
    struct Case {
        double fraction;
        qreal width;
    };
    for (const Case &c : {Case{-0.5, 0}, Case{0.5, 304}, Case{1.7, 608}, Case{1.0, 608}}) {
        const Node strip = ProgressStrip{c.fraction, QString(), false}.build(0);
        EXPECT_EQ(strip.find(QStringLiteral("fill"))->box.width(), c.width) << c.fraction;
        // An empty text draws no text at all.
        EXPECT_EQ(strip.find(QStringLiteral("progressText")), nullptr);
    }
}

// The position comes from the time alone: with p as the part of the 1.6-second period gone by, x =
// (608 + 152) * p - 152. The block thus starts hidden on the left and leaves on the right, and a
// quarter period gives 760 * 0.25 - 152 = 38.
TEST(IndeterminateFillClock, BlockFollowsTheWallClock)
{
    struct Case {
        double clock;
        qreal x;
    };
    // A whole number of periods since the reference date, as a real clock
    // reads it today; a hair past it so rounding cannot wrap the phase back.
    const double cycle = 1.6 * 500000000 + 1e-6;
    // For -0.8 the phase has to wrap to 0.5; a remainder that kept its sign would give -0.5 and
    // put the block at -532.
    const Case cases[] = {
        {0, -152},  // just left of the bar, hidden
        {0.8, 228}, // (608 + 152) * 0.5 - 152
        {cycle, -152},      {cycle + 0.8, 228},       {cycle + 0.4, 38},
        {cycle + 1.2, 418}, {cycle + 1.6 + 0.8, 228}, // one period later: the same place
        {-0.8, 228},                                  // before the reference date the cycle carries on
    };
    for (const Case &c : cases) {
        // The hair added to cycle moves the block by under 0.001 points, well inside this
        // tolerance. A phase rounded back below zero would instead wrap to nearly 1 and show the
        // block near 608.
        EXPECT_NEAR(IndeterminateFill::blockX(608, c.clock), c.x, 1e-2) << c.clock;
        // The built strip must put its block where blockX says, so the formula and the drawing
        // can't drift apart.
        const Node strip = ProgressStrip{std::nullopt, QStringLiteral("x"), false}.build(c.clock);
        const Node *block = strip.find(QStringLiteral("indeterminateBlock"));
        ASSERT_NE(block, nullptr);
        EXPECT_NEAR(block->box.left(), c.x, 1e-2);
        EXPECT_EQ(block->box.size(), QSizeF(152, 11));
        EXPECT_EQ(block->color, Theme::band());
    }
    // Only the indeterminate fill makes the view move with the clock.
    LauncherView view;
    view.phase = LauncherPhase::checking();
    EXPECT_TRUE(view.isAnimated());
    // A download of unknown total has no fraction, so it moves like checking does; the known total
    // below makes the bar still.
    view.phase = LauncherPhase::downloading(5, 0);
    EXPECT_TRUE(view.isAnimated());
    view.phase = LauncherPhase::downloading(5, 10);
    EXPECT_FALSE(view.isAnimated());
    view.phase = LauncherPhase::ready(QString());
    EXPECT_FALSE(view.isAnimated());
}
