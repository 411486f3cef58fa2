// The interactive window in this process: a real Toolkit::Window showing a
// real LauncherView whose callbacks count, on the test's X server (input by
// xdotool, pixels read back from the server) or, without one, offscreen.
#include "QuorbelLauncher/App/LauncherApp.h"
#include "QuorbelLauncher/Views/LauncherView.h"
#include "QuorbelLauncher/Views/Theme.h"

#include "Platform/Toolkit/Renderer.h"
#include "Platform/Toolkit/ToolkitWindow.h"
#include "Support/TestSupport.h"
#include "Window/InputWatch.h"
#include "Window/LauncherProcess.h"
#include "Window/XDisplay.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The button's box in the window, and a point of its face that neither the
// label nor the stripes cover.
const QRect kButtonBox(179, 258, 282, 58);
const QPoint kFaceProbe = kButtonBox.topLeft() + QPoint(250, 10);
// Where the pointer rests away from the button.
const QPoint kAway(5, 100);

struct Counters {
    int play = 0;
    int retry = 0;
};

class ShownView : public ::testing::Test
{
protected:
    // Shows the view for `phase`; `clock` (when given) replaces the wall
    // clock, so that a test decides where the indeterminate block stands.
    void show(const LauncherPhase &phase, const double *clock = nullptr)
    {
        LauncherView view;
        view.phase = phase;
        view.version = QStringLiteral("0.2.1");
        view.onPlay = [this] { ++m_counters.play; };
        view.onRetry = [this] { ++m_counters.retry; };
        m_view = view;
        Toolkit::WindowContent content = LauncherApp::windowContent(view);
        if (clock) {
            content.draw = [draw = content.draw, clock](const Toolkit::FrameState &frame) {
                Toolkit::FrameState fixed = frame;
                fixed.clock = *clock;
                return draw(fixed);
            };
        }
        m_window.setContent(std::move(content));
        m_window.setTitle(QStringLiteral("Quorbel! Launcher"));
        m_window.setPosition(100, 100);
        m_window.show();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_window.isExposed() && m_window.framesPainted() > 0; }, 10s));
        if (XDisplay::available()) {
            m_window.requestActivate();
            const QPoint away = InputWatch::besidePointer(m_window, kAway);
            XDisplay::moveMouse(m_window.winId(), away);
            waitForPointerAt(away);
            if (!m_window.content().animated)
                waitUntilStill();
        }
    }

    // Waits until the window has been told the pointer is at `point`.
    void waitForPointerAt(QPoint point)
    {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_input.lastMouse() == point; }, 10s))
            << "the window never saw the pointer at (" << point.x() << ", " << point.y() << ")";
    }

    // Waits until the window has painted all its state asks for: no ease runs
    // and no frame is pending.
    void waitUntilStill()
    {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !m_window.isRequestingFrames(); }, 10s))
            << "the window kept asking for frames";
    }

    // Polls the face until it shows `colour`; returns what it showed last.
    QColor waitForFace(const QColor &colour)
    {
        return XDisplay::waitForPixel(
            m_window.winId(), kFaceProbe, [&](const QColor &c) { return XDisplay::distance(c, colour) <= 2; }, 10s);
    }

    QImage grab()
    {
        return QGuiApplication::primaryScreen()->grabWindow(m_window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    QColor face() { return grab().pixelColor(kFaceProbe); }

    Toolkit::Window m_window{QSize(640, 360)};
    InputWatch m_input{m_window};
    LauncherView m_view;
    Counters m_counters;
};

// Largest difference of any channel of any pixel.
int largestDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            worst = std::max(worst, XDisplay::distance(a.pixelColor(x, y), b.pixelColor(x, y)));
    }
    return worst;
}

} // namespace

// Readable parameters in test output.
void PrintTo(const LauncherPhase &phase, std::ostream *os)
{
    *os << phase.text().toStdString();
}

// ---- Frames: the picture after many partial repaints is the full picture.

class PartialRepaint : public ShownView, public ::testing::WithParamInterface<LauncherPhase>
{};

TEST_P(PartialRepaint, LeavesTheSamePictureAsAFullRender)
{
    double clock = 1000.0;
    show(GetParam(), &clock);
    // Walk the block across the bar (and past its wrap-around) in uneven steps;
    // each frame repaints only what moved.
    for (double step : {0.05, 0.31, 0.02, 0.4, 0.77, 0.13, 0.6, 0.09}) {
        clock += step;
        const qint64 before = m_window.framesPainted();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_window.framesPainted() > before; }, 5s))
            << "no frame after the clock moved";
    }
    settle(100ms);

    ViewInteraction interaction;
    interaction.clock = clock;
    const qreal dpr = m_window.devicePixelRatio();
    QImage expected = Toolkit::Renderer::render(m_view.build(interaction), QSizeF(640, 360), dpr);
    QImage full(expected.size(), QImage::Format_RGB32);
    full.fill(Qt::black);
    {
        QPainter painter(&full);
        painter.drawImage(0, 0, expected);
    }
    const QImage shown = grab();
    ASSERT_EQ(shown.size(), full.size());
    // Shadowed texts are drawn from cached pictures: rounding may differ by a step or two.
    EXPECT_LE(largestDifference(shown, full), 3);
}

INSTANTIATE_TEST_SUITE_P(MovingBlock, PartialRepaint,
                         ::testing::Values(LauncherPhase::checking(), LauncherPhase::downloading(12345678, 0)));

// ---- Frames are asked for only while something moves.

struct Idleness {
    LauncherPhase phase;
    bool animates;
};

void PrintTo(const Idleness &c, std::ostream *os)
{
    *os << c.phase.text().toStdString() << (c.animates ? " animates" : " still");
}

class FrameClock : public ShownView, public ::testing::WithParamInterface<Idleness>
{};

TEST_P(FrameClock, RunsOnlyWhileThePictureMoves)
{
    show(GetParam().phase);
    if (GetParam().animates) {
        // A loaded machine (a sanitizer build beside other jobs) paints fewer frames a second, so
        // the moving block is given time to show ten new frames rather than a fixed half second.
        const qint64 before = m_window.framesPainted();
        TestSupport::waitUntil([&] { return m_window.framesPainted() - before >= 10; }, 10s);
        EXPECT_GE(m_window.framesPainted() - before, 10) << "the indeterminate block should move every frame";
        EXPECT_TRUE(m_window.isRequestingFrames());
    } else {
        // Start-up frames end; after them, none come however long one waits.
        waitUntilStill();
        const qint64 before = m_window.framesPainted();
        settle(500ms);
        const qint64 painted = m_window.framesPainted() - before;
        EXPECT_EQ(painted, 0);
        EXPECT_FALSE(m_window.isRequestingFrames());
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, FrameClock,
                         ::testing::Values(Idleness{LauncherPhase::checking(), true},
                                           Idleness{LauncherPhase::downloading(5, 0), true},
                                           Idleness{LauncherPhase::downloading(5, 10), false},
                                           Idleness{LauncherPhase::installing(QStringLiteral("Installing…")), false},
                                           Idleness{LauncherPhase::ready(QStringLiteral("Game is up to date!")), false},
                                           Idleness{LauncherPhase::failed(QStringLiteral("Nope.")), false},
                                           Idleness{LauncherPhase::launching(), false}));

// ---- Hover and clicks count only inside the slanted outline.

struct PointerCase {
    QPoint inBox; // relative to the button's box
    bool inside;
};

void PrintTo(const PointerCase &c, std::ostream *os)
{
    *os << "(" << c.inBox.x() << ", " << c.inBox.y() << (c.inside ? ") inside" : ") outside");
}

class SlantedOutline : public ShownView, public ::testing::WithParamInterface<PointerCase>
{};

TEST_P(SlantedOutline, DecidesHoverColourAndClicks)
{
    if (!XDisplay::available())
        GTEST_SKIP() << "needs the X server of tools/test (QB_TEST_DISPLAY)";
    show(LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    const WId id = m_window.winId();
    const QColor fill = Theme::buttonFill();
    const QColor hover = Theme::buttonHover();
    ASSERT_LE(XDisplay::distance(face(), fill), 2);

    const QPoint point = kButtonBox.topLeft() + GetParam().inBox;
    XDisplay::moveMouse(id, point);
    waitForPointerAt(point);
    waitUntilStill(); // the ease has ended and its last frame is painted
    EXPECT_EQ(m_window.buttonState().isHovered, GetParam().inside);
    EXPECT_LE(XDisplay::distance(waitForFace(GetParam().inside ? hover : fill), GetParam().inside ? hover : fill), 2);

    const int releases = m_input.mouseReleases();
    XDisplay::click(id, point);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_input.mouseReleases() > releases; }, 10s));
    EXPECT_EQ(m_counters.play, GetParam().inside ? 1 : 0);
    EXPECT_EQ(m_counters.retry, 0);
}

INSTANTIATE_TEST_SUITE_P(Points, SlantedOutline,
                         ::testing::Values(PointerCase{{2, 2}, false},     // top-left corner triangle
                                           PointerCase{{8, 10}, false},    // still left of the slanted edge
                                           PointerCase{{16, 2}, true},     // just right of it
                                           PointerCase{{141, 29}, true},   // the middle, over the label
                                           PointerCase{{279, 55}, false},  // bottom-right corner triangle
                                           PointerCase{{265, 55}, true},   // just left of that edge
                                           PointerCase{{141, 60}, false}), // under the box, on the status line
                         [](const auto &info) {
                             return QStringLiteral("x%1y%2").arg(info.param.inBox.x()).arg(info.param.inBox.y()).toStdString();
                         });

// The ease is watched on a clock the test moves, so every instant it looks at
// is one it chose, however slowly the machine paints.
TEST_F(ShownView, HoverEasesInAndOutThenStopsAskingForFrames)
{
    if (!XDisplay::available())
        GTEST_SKIP() << "needs the X server of tools/test (QB_TEST_DISPLAY)";
    show(LauncherPhase::failed(QStringLiteral("Couldn't reach the game server.")));
    double time = 100;
    m_window.setAnimationClock([&time] { return time; });
    const WId id = m_window.winId();
    const QColor fill = Theme::buttonFill();
    const QColor hover = Theme::buttonHover();
    ASSERT_GT(XDisplay::distance(fill, hover), 10) << "the colours are too alike to tell an ease";

    XDisplay::moveMouse(id, kButtonBox.center());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_window.buttonState().isHovered; }, 10s));
    EXPECT_EQ(m_window.buttonState().hoverAmount, 0) << "no time has passed";
    EXPECT_TRUE(m_window.isRequestingFrames());

    // Halfway through the 0.12 s, the amount and the colour on screen lie between the ends.
    time += 0.06;
    EXPECT_DOUBLE_EQ(m_window.buttonState().hoverAmount, Toolkit::easeOut(0.5));
    const QColor between = XDisplay::waitForPixel(
        id, kFaceProbe, [&](const QColor &c) { return XDisplay::distance(c, fill) > 2 && XDisplay::distance(c, hover) > 2; },
        10s);
    EXPECT_GT(XDisplay::distance(between, fill), 2) << "the hover colour did not ease";
    EXPECT_GT(XDisplay::distance(between, hover), 2) << "the hover colour jumped";
    EXPECT_TRUE(m_window.isRequestingFrames());

    time += 0.06;
    EXPECT_EQ(m_window.buttonState().hoverAmount, 1);
    waitUntilStill();
    EXPECT_LE(XDisplay::distance(waitForFace(hover), hover), 2);
    const qint64 idle = m_window.framesPainted();
    settle(300ms);
    EXPECT_EQ(m_window.framesPainted(), idle) << "a hovered, still button kept redrawing";

    XDisplay::moveMouse(id, kAway);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !m_window.buttonState().isHovered; }, 10s));
    EXPECT_EQ(m_window.buttonState().hoverAmount, 1) << "no time has passed";
    time += 0.12;
    EXPECT_EQ(m_window.buttonState().hoverAmount, 0);
    waitUntilStill();
    EXPECT_LE(XDisplay::distance(waitForFace(fill), fill), 2);
}

TEST_F(ShownView, PressShrinksTheButtonAndReleaseInsideClicksOnce)
{
    if (!XDisplay::available())
        GTEST_SKIP() << "needs the X server of tools/test (QB_TEST_DISPLAY)";
    show(LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    const WId id = m_window.winId();
    // The face's top-right corner is at (461, 258); shrunk to 0.97 about the
    // centre it moves in by about 4 points, uncovering the background there.
    const QPoint nearCorner(458, 260);
    const QColor unpressed = XDisplay::waitForPixel(
        id, nearCorner, [](const QColor &) { return true; }, 1s);

    XDisplay::mouseDown(id, kButtonBox.center());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return m_window.buttonState().pressAmount == 1; }, 10s));
    EXPECT_TRUE(m_window.buttonState().isPressed);
    waitUntilStill();
    const QColor shrunk = XDisplay::waitForPixel(
        id, nearCorner, [&](const QColor &c) { return XDisplay::distance(c, unpressed) > 20; }, 10s);
    EXPECT_GT(XDisplay::distance(shrunk, unpressed), 20) << "the button did not shrink";
    EXPECT_EQ(m_counters.play, 0) << "a press alone must not act";

    XDisplay::mouseUp();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return m_window.buttonState().pressAmount == 0; }, 10s));
    EXPECT_EQ(m_counters.play, 1);
    EXPECT_FALSE(m_window.buttonState().isPressed);

    // Pressed inside, released outside: no click.
    XDisplay::mouseDown(id, kButtonBox.center());
    XDisplay::moveMouse(id, QPoint(20, 20));
    const int releases = m_input.mouseReleases();
    XDisplay::mouseUp();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_input.mouseReleases() > releases; }, 10s));
    EXPECT_EQ(m_counters.play, 1);
}

// ---- The Return key is the default action, once per press, only when enabled.

struct ReturnCase {
    LauncherPhase phase;
    int play;
    int retry;
};

void PrintTo(const ReturnCase &c, std::ostream *os)
{
    *os << c.phase.text().toStdString();
}

class ReturnKey : public ShownView, public ::testing::WithParamInterface<ReturnCase>
{};

TEST_P(ReturnKey, RunsTheEnabledActionOnce)
{
    if (!XDisplay::available())
        GTEST_SKIP() << "needs the X server of tools/test (QB_TEST_DISPLAY)";
    show(GetParam().phase);
    // Each key is judged once the window has seen it go up.
    const auto press = [&](const char *key) {
        const int releases = m_input.keyReleases();
        XDisplay::pressKey(m_window.winId(), QLatin1String(key));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_input.keyReleases() > releases; }, 10s)) << key;
    };
    press("Return");
    EXPECT_EQ(m_counters.play, GetParam().play);
    EXPECT_EQ(m_counters.retry, GetParam().retry);
    press("KP_Enter");
    EXPECT_EQ(m_counters.play, 2 * GetParam().play);
    EXPECT_EQ(m_counters.retry, 2 * GetParam().retry);
}

INSTANTIATE_TEST_SUITE_P(Phases, ReturnKey,
                         ::testing::Values(ReturnCase{LauncherPhase::ready(QStringLiteral("Game is up to date!")), 1, 0},
                                           ReturnCase{LauncherPhase::failed(QStringLiteral("Nope.")), 0, 1},
                                           ReturnCase{LauncherPhase::launching(), 0, 0},
                                           ReturnCase{LauncherPhase::checking(), 0, 0},
                                           ReturnCase{LauncherPhase::installing(QStringLiteral("Unpacking…")), 0, 0}));

TEST_F(ShownView, LaunchingIgnoresPointerClicksAndHover)
{
    if (!XDisplay::available())
        GTEST_SKIP() << "needs the X server of tools/test (QB_TEST_DISPLAY)";
    show(LauncherPhase::launching());
    const WId id = m_window.winId();
    const QColor dimmed = face();
    XDisplay::moveMouse(id, kButtonBox.center());
    waitForPointerAt(kButtonBox.center());
    waitUntilStill();
    EXPECT_LE(XDisplay::distance(face(), dimmed), 1) << "a disabled button showed the hover colour";
    const int releases = m_input.mouseReleases();
    XDisplay::click(id, kButtonBox.center());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_input.mouseReleases() > releases; }, 10s));
    const int presses = m_input.mousePresses();
    XDisplay::mouseDown(id, kButtonBox.center());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_input.mousePresses() > presses; }, 10s));
    EXPECT_FALSE(m_window.buttonState().isPressed);
    XDisplay::mouseUp();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_input.mouseReleases() > releases + 1; }, 10s));
    EXPECT_EQ(m_counters.play, 0);
    EXPECT_EQ(m_counters.retry, 0);
}

// A button that appears anew (strip → action area) starts without hover,
// even with the pointer resting where it will be.
TEST_F(ShownView, NewButtonStartsUnhovered)
{
    if (!XDisplay::available())
        GTEST_SKIP() << "needs the X server of tools/test (QB_TEST_DISPLAY)";
    show(LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    XDisplay::moveMouse(m_window.winId(), kButtonBox.center());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_window.buttonState().hoverAmount == 1; }, 10s));
    LauncherView checking;
    m_window.setContent(LauncherApp::windowContent(checking));
    const qint64 painted = m_window.framesPainted();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_window.framesPainted() > painted; }, 10s));
    LauncherView ready;
    ready.phase = LauncherPhase::ready(QStringLiteral("Game is up to date!"));
    m_window.setContent(LauncherApp::windowContent(ready));
    waitUntilStill();
    EXPECT_FALSE(m_window.buttonState().isHovered);
    EXPECT_LE(XDisplay::distance(waitForFace(Theme::buttonFill()), Theme::buttonFill()), 2);
}

TEST_F(ShownView, HiddenWindowDrawsNothingUntilShownAgain)
{
    show(LauncherPhase::checking());
    m_window.hide();
    // A frame asked for before the hide still comes, and paints nothing.
    waitUntilStill();
    const qint64 hidden = m_window.framesPainted();
    settle(300ms);
    EXPECT_EQ(m_window.framesPainted(), hidden) << "a hidden window kept drawing";
    m_window.show();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return m_window.framesPainted() > hidden + 5; }, 5s))
        << "the animation did not resume";
}
