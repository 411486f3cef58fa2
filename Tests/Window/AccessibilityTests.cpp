// The window's accessible objects and its keyboard use, in this process: a
// real Toolkit::Window showing a real LauncherView, read through Qt's
// accessibility interfaces (what the AT-SPI bridge reads), keys from xdotool
// on the test's X server. The events of phase changes need Qt's bridge to be
// active, which takes an accessibility bus: Tests/Accessibility reads them
// through the whole stack, D-Bus and pyatspi included.
#include "QuorbelLauncher/App/LauncherApp.h"
#include "QuorbelLauncher/Views/LauncherView.h"
#include "QuorbelLauncher/Views/Theme.h"

#include "Platform/Toolkit/ToolkitWindow.h"
#include "Support/TestSupport.h"
#include "Window/InputWatch.h"
#include "Window/LauncherProcess.h"
#include "Window/XDisplay.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The callbacks that setPhase puts into the view count here. The tests compare exact totals, so a
// press that counts twice fails just as one that is lost.
struct Counters {
    int play = 0;
    int retry = 0;
};

// What one accessible child says, in a form a table can hold.
struct Seen {
    QAccessible::Role role;
    QString name;
    bool disabled = false;
    bool busy = false;
    // Stays -1 for a child without a value interface, which keeps a text or a button apart from a
    // busy bar that reports 0 of 0.
    double value = -1; // progress bars: current value
    double maximum = -1;
};

// The doubles are compared exactly, which works because the table's values are whole numbers such
// as 42 and 100.
bool operator==(const Seen &a, const Seen &b)
{
    return a.role == b.role && a.name == b.name && a.disabled == b.disabled && a.busy == b.busy && a.value == b.value
           && a.maximum == b.maximum;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Seen.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Seen &s, std::ostream *os)
{
    *os << "{role " << int(s.role) << ", \"" << s.name.toStdString() << "\", disabled " << s.disabled << ", busy " << s.busy
        << ", value " << s.value << "/" << s.maximum << "}";
}

// Copies what the child says into plain values. The result stays valid after a phase change, when
// the interface itself may be gone.
Seen seen(QAccessibleInterface *child)
{
    Seen s{child->role(), child->text(QAccessible::Name)};
    s.disabled = child->state().disabled;
    s.busy = child->state().busy;
    // Null for objects that have no value; the -1 defaults then stand.
    if (QAccessibleValueInterface *value = child->valueInterface()) {
        s.value = value->currentValue().toDouble();
        s.maximum = value->maximumValue().toDouble();
        // The minimum has no field in Seen, so it is checked here. EXPECT rather than ASSERT,
        // because this function returns a value.
        EXPECT_EQ(value->minimumValue().toDouble(), 0);
    }
    return s;
}

class AccessibleWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the window is shown: the tests expect this title as the window's accessible
        // name.
        m_window.setTitle(QStringLiteral("Quorbel! Launcher"));
        // Away from the screen's origin, window and screen coordinates differ, so mixing them up
        // can show in the geometry checks.
        m_window.setPosition(100, 100);
    }

    // Builds a whole new view for each phase and hands it to the same window. Tests read the
    // accessible children straight after this call, but have to wait for anything that depends on
    // a painted frame.
    void setPhase(const LauncherPhase &phase)
    {
        LauncherView view;
        view.phase = phase;
        view.version = QStringLiteral("0.2.1");
        view.onPlay = [this] { ++m_counters.play; };
        view.onRetry = [this] { ++m_counters.retry; };
        m_window.setContent(LauncherApp::windowContent(view));
    }

    void show(const LauncherPhase &phase)
    {
        setPhase(phase);
        m_window.show();
        // Both are needed: an exposed window may not have painted yet, and the focus tests read
        // its frame and pixels.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_window.isExposed() && m_window.framesPainted() > 0; }, 10s));
        // Only the pointer and key work needs the X server. Without one the accessible tree can
        // still be tested, and the tests that press keys skip themselves.
        if (XDisplay::available()) {
            m_window.requestActivate();
            // The point is near the left edge, far from the button that starts at x 179. If the
            // pointer already rests at (5, 100), this gives (6, 100), so the wait below compares
            // with the point returned and not with a fixed one.
            const QPoint away = InputWatch::besidePointer(m_window, QPoint(5, 100)); // away from the button
            XDisplay::moveMouse(m_window.winId(), away);
            ASSERT_TRUE(TestSupport::waitUntil([&] { return m_input.lastMouse() == away; }, 10s));
        }
    }

    // Qt's accessibility cache owns the interface, so callers must not delete it.
    QAccessibleInterface *windowInterface() { return QAccessible::queryAccessibleInterface(&m_window); }

    // Keeps the window's own child order, so comparing the result also checks order and number.
    // The window interface must not be null; TellsRolesNamesStatesAndValues asserts that before it
    // calls this.
    std::vector<Seen> children()
    {
        std::vector<Seen> out;
        QAccessibleInterface *window = windowInterface();
        for (int i = 0; i < window->childCount(); ++i)
            out.push_back(seen(window->child(i)));
        return out;
    }

    // Gives the first match in child order, or null. Null is a proper answer here: tests use it to
    // show that a part has gone.
    QAccessibleInterface *childWithRole(QAccessible::Role role)
    {
        QAccessibleInterface *window = windowInterface();
        for (int i = 0; i < window->childCount(); ++i) {
            if (window->child(i)->role() == role)
                return window->child(i);
        }
        return nullptr;
    }

    // Presses a key and returns once the window has seen it go up, so that
    // what the key did, or did not do, has happened.
    void pressKey(const char *key)
    {
        // Read before the key is sent. Read afterwards, the count might already include this
        // release, and the wait would run out.
        const int releases = m_input.keyReleases();
        XDisplay::pressKey(m_window.winId(), QLatin1String(key));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_input.keyReleases() > releases; }, 10s)) << key;
    }

    Toolkit::Window m_window{QSize(640, 360)};
    // Declared after m_window because its constructor installs an event filter on that window,
    // which must exist by then.
    InputWatch m_input{m_window};
    Counters m_counters;
};

struct PhaseCase {
    // Also becomes the test's name through the generator at the end of the table, so it must be
    // unique and hold only letters, digits or underscores.
    const char *label;
    LauncherPhase phase;
    std::vector<Seen> bottom; // the children after the version text
};

void PrintTo(const PhaseCase &c, std::ostream *os)
{
    *os << c.label;
}

// Appears twice in the tree when a phase fails with it: as the status text's name and as the
// button's description. TellsRolesNamesStatesAndValues compares both, so neither may be shortened.
const QString kLong = QStringLiteral("The downloaded game failed the signature check and was not installed. "
                                     "Ask the maker for a new build, then press RETRY to download it again.");

// The base fixture already derives from Test, so this adds WithParamInterface alone; TestWithParam
// would bring in Test a second time.
class AccessiblePhase : public AccessibleWindow, public ::testing::WithParamInterface<PhaseCase>
{};

TEST_P(AccessiblePhase, TellsRolesNamesStatesAndValues)
{
    show(GetParam().phase);
    QAccessibleInterface *window = windowInterface();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Quorbel! Launcher"));
    EXPECT_EQ(window->parent(), QAccessible::queryAccessibleInterface(qApp));

    // Every phase starts with the version that setPhase gives the view, so the table lists only
    // what follows it.
    std::vector<Seen> expected{{QAccessible::StaticText, QStringLiteral("Version 0.2.1")}};
    expected.insert(expected.end(), GetParam().bottom.begin(), GetParam().bottom.end());
    EXPECT_EQ(children(), expected);
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface *child = window->child(i);
        EXPECT_EQ(child->parent(), window);
        EXPECT_EQ(window->indexOfChild(child), i);
        // Each part lies inside the window, where it is drawn.
        const QRect inWindow = child->rect().translated(-m_window.mapToGlobal(QPoint(0, 0)));
        // rect() is in screen coordinates. For a window at (100, 100), a part at (279, 358)
        // becomes (179, 258) before it is compared with the window's own size.
        EXPECT_TRUE(QRect(QPoint(0, 0), m_window.size()).contains(inWindow)) << child->text(QAccessible::Name).toStdString();
        EXPECT_FALSE(inWindow.isEmpty());
        // childAt takes screen coordinates, hence the rectangle that was not translated. The way
        // back from a point must end at the same object.
        EXPECT_EQ(window->childAt(child->rect().center().x(), child->rect().center().y()), child);
        // The button is described by the status line after it.
        if (child->role() == QAccessible::Button) {
            // Stops the test before it reads a child past the end.
            ASSERT_LT(i + 1, window->childCount());
            EXPECT_EQ(child->text(QAccessible::Description), window->child(i + 1)->text(QAccessible::Name));
        } else {
            EXPECT_EQ(child->text(QAccessible::Description), QString());
        }
    }
}

// Each part shown is an object of its own, whose role never changes: a
// progress bar that goes (RETRY shown) and comes back (RETRY pressed) is a
// new object, and the old one is gone rather than read as something else.
// A part that stays keeps its object.
TEST_F(AccessibleWindow, APartThatComesBackIsANewObjectOfItsRole)
{
    show(LauncherPhase::checking());
    QAccessibleInterface *firstBar = childWithRole(QAccessible::ProgressBar);
    ASSERT_NE(firstBar, nullptr);
    // The id is kept because the pointer cannot be used once the bar is gone. An id can still be
    // looked up then, and gives null.
    const QAccessible::Id firstId = QAccessible::uniqueId(firstBar);
    const QAccessible::Id versionId = QAccessible::uniqueId(windowInterface()->child(0));

    setPhase(LauncherPhase::failed(QStringLiteral("Nope.")));
    EXPECT_EQ(QAccessible::accessibleInterface(firstId), nullptr) << "the bar's object outlived the bar";
    EXPECT_EQ(childWithRole(QAccessible::ProgressBar), nullptr);
    QAccessibleInterface *button = childWithRole(QAccessible::Button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(QAccessible::Description), QStringLiteral("Nope."));
    const QAccessible::Id buttonId = QAccessible::uniqueId(button);

    // The same kind of phase with other words: the button has to be updated in place, and the
    // pointer taken above is read again for its new description.
    setPhase(LauncherPhase::failed(QStringLiteral("Still nope.")));
    EXPECT_EQ(QAccessible::uniqueId(childWithRole(QAccessible::Button)), buttonId) << "a button that stays is the same object";
    EXPECT_EQ(button->text(QAccessible::Description), QStringLiteral("Still nope."));

    // 1 of 4 bytes is the 25 that the new bar must report below.
    setPhase(LauncherPhase::downloading(1, 4));
    EXPECT_EQ(QAccessible::accessibleInterface(buttonId), nullptr);
    QAccessibleInterface *secondBar = childWithRole(QAccessible::ProgressBar);
    ASSERT_NE(secondBar, nullptr);
    EXPECT_NE(QAccessible::uniqueId(secondBar), firstId);
    EXPECT_EQ(secondBar->role(), QAccessible::ProgressBar);
    ASSERT_NE(secondBar->valueInterface(), nullptr);
    EXPECT_EQ(secondBar->valueInterface()->currentValue().toDouble(), 25);
    EXPECT_EQ(QAccessible::uniqueId(windowInterface()->child(0)), versionId) << "the version text is the same object throughout";
}

// Fields a row leaves out mean enabled, not busy and no value. The downloading row pins the
// rounding: 405660000 of 943400000 is 42.9998 percent, shown as 42 and not 43, while 405.66 in the
// text rounds to 405.7. Past the end, 110 percent is held at 100 but the text keeps the real
// sizes. Without a total there is no percentage, so the bar is busy at 0 of 0.
INSTANTIATE_TEST_SUITE_P(
    Phases, AccessiblePhase,
    ::testing::Values(PhaseCase{"checking",
                                LauncherPhase::checking(),
                                {{QAccessible::ProgressBar, QStringLiteral("Checking for updates…"), false, true, 0, 0}}},
                      PhaseCase{"downloading",
                                LauncherPhase::downloading(405660000, 943400000),
                                {{QAccessible::ProgressBar, QStringLiteral("42% (405.7MB/943.4MB)"), false, false, 42, 100}}},
                      PhaseCase{"downloadingPastTheEnd",
                                LauncherPhase::downloading(1100000, 1000000),
                                {{QAccessible::ProgressBar, QStringLiteral("100% (1.1MB/1.0MB)"), false, false, 100, 100}}},
                      PhaseCase{"downloadingWithoutTotal",
                                LauncherPhase::downloading(5000000, 0),
                                {{QAccessible::ProgressBar, QStringLiteral("5.0MB"), false, true, 0, 0}}},
                      PhaseCase{"installing",
                                LauncherPhase::installing(QStringLiteral("Unpacking…")),
                                {{QAccessible::ProgressBar, QStringLiteral("Unpacking…"), false, false, 100, 100}}},
                      PhaseCase{"ready",
                                LauncherPhase::ready(QStringLiteral("Game is up to date!")),
                                {{QAccessible::Button, QStringLiteral("PLAY")},
                                 {QAccessible::StaticText, QStringLiteral("Game is up to date!")}}},
                      PhaseCase{"launching",
                                LauncherPhase::launching(),
                                {{QAccessible::Button, QStringLiteral("PLAY"), true},
                                 {QAccessible::StaticText, QStringLiteral("Starting…")}}},
                      // The whole message, not the two lines it is cut to on screen.
                      PhaseCase{"failed",
                                LauncherPhase::failed(kLong),
                                {{QAccessible::Button, QStringLiteral("RETRY")}, {QAccessible::StaticText, kLong}}}),
    [](const auto &info) { return std::string(info.param.label); });

struct ActionCase {
    const char *label;
    LauncherPhase phase;
    // How often each callback must have run after one press. Both are 0 for a disabled button.
    int play;
    int retry;
};

void PrintTo(const ActionCase &c, std::ostream *os)
{
    *os << c.label;
}

class AccessibleAction : public AccessibleWindow, public ::testing::WithParamInterface<ActionCase>
{};

TEST_P(AccessibleAction, PressDoesWhatAClickDoes)
{
    show(GetParam().phase);
    QAccessibleInterface *button = childWithRole(QAccessible::Button);
    ASSERT_NE(button, nullptr);
    QAccessibleActionInterface *action = button->actionInterface();
    ASSERT_NE(action, nullptr);
    // Holds for the disabled button too: it still offers the press, which then does nothing.
    EXPECT_EQ(action->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    action->doAction(QAccessibleActionInterface::pressAction());
    // The action runs from the event loop, after the client's call returns.
    EXPECT_EQ(m_counters.play + m_counters.retry, 0);
    // The result is not needed, as the counts below decide. The wait ends early when a press
    // arrives; where none is expected, it lasts the full 100 ms to give a wrong one time to show.
    TestSupport::waitUntil([&] { return m_counters.play + m_counters.retry > 0; },
                           GetParam().play + GetParam().retry ? 10s : 100ms);
    EXPECT_EQ(m_counters.play, GetParam().play);
    EXPECT_EQ(m_counters.retry, GetParam().retry);
    // Actions run later from the event loop, so the counts are compared only after events have
    // been processed for a while.
    action->doAction(QStringLiteral("no such action"));
    settle(50ms);
    EXPECT_EQ(m_counters.play, GetParam().play);
    EXPECT_EQ(m_counters.retry, GetParam().retry);
}

INSTANTIATE_TEST_SUITE_P(Phases, AccessibleAction,
                         ::testing::Values(ActionCase{"ready", LauncherPhase::ready(QStringLiteral("Game is up to date!")), 1, 0},
                                           ActionCase{"failed", LauncherPhase::failed(QStringLiteral("Nope.")), 0, 1},
                                           ActionCase{"launching", LauncherPhase::launching(), 0, 0}),
                         [](const auto &info) { return std::string(info.param.label); });

// The ring's colour where nothing else is drawn: just above the button's
// top edge, in the band between the face and the ring's outer edge.
const QRect kButtonBox(179, 258, 282, 58);
// Works out to (320, 254): the middle of the 640 wide window, 4 pixels above the button's top
// edge.
const QPoint kRingProbe(320, 258 - 4);

TEST_F(AccessibleWindow, TabFocusesTheButtonSpaceAndReturnPressIt)
{
    if (!XDisplay::available())
        GTEST_SKIP() << "needs the X server of tools/test (QB_TEST_DISPLAY)";
    show(LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    const WId id = m_window.winId();
    // False as well when there is no frame yet, so a check that the ring is absent means something
    // only once a frame exists.
    auto ringShown = [&] { return m_window.lastFrame() && m_window.lastFrame()->find(QStringLiteral("focusRing")); };
    // Reads what is really on the screen, while ringShown asks the window's last frame. The probe
    // is used as an image pixel, so window units and pixels must match one to one.
    auto pixel = [&] { return QGuiApplication::primaryScreen()->grabWindow(id).toImage().pixelColor(kRingProbe); };
    const QColor before = pixel();
    EXPECT_FALSE(ringShown()) << "a ring before any key";
    // The background must be clearly unlike the ring, or the match within 2 further down would
    // prove nothing.
    EXPECT_GT(XDisplay::distance(before, Theme::focusRing()), 20);
    // The button holds the focus from the start; Tab only shows it.
    ASSERT_NE(windowInterface()->focusChild(), nullptr);
    EXPECT_EQ(windowInterface()->focusChild()->text(QAccessible::Name), QStringLiteral("PLAY"));

    pressKey("Tab");
    // Waits until the probe is within 2 of the given colour. Callers measure the returned colour
    // again instead of taking the return as success.
    auto waitForRing = [&](const QColor &colour) {
        return XDisplay::waitForPixel(
            id, kRingProbe, [&](const QColor &c) { return XDisplay::distance(c, colour) <= 2; }, 10s);
    };
    ASSERT_TRUE(TestSupport::waitUntil(ringShown, 10s)) << "Tab drew no focus ring";
    EXPECT_LE(XDisplay::distance(waitForRing(Theme::focusRing()), Theme::focusRing()), 2);
    QAccessibleInterface *focused = windowInterface()->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->role(), QAccessible::Button);
    EXPECT_TRUE(focused->state().focused);
    EXPECT_EQ(m_counters.play, 0) << "Tab pressed the button";

    // pressKey returns after the release, so an exact count shows that press and release together
    // make one press.
    pressKey("space");
    EXPECT_EQ(m_counters.play, 1);
    pressKey("Return");
    EXPECT_EQ(m_counters.play, 2);
    EXPECT_TRUE(ringShown());

    // The focus waits while the button is away and comes back with it.
    setPhase(LauncherPhase::checking());
    // Without this wait the next check could pass merely because no frame was there.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_window.lastFrame().has_value(); }, 10s));
    EXPECT_FALSE(ringShown());
    EXPECT_EQ(windowInterface()->focusChild(), nullptr);
    // This is RETRY, while PLAY had the focus before: focus and ring belong to the button's place
    // and not to its label.
    setPhase(LauncherPhase::failed(QStringLiteral("Nope.")));
    ASSERT_TRUE(TestSupport::waitUntil(ringShown, 10s)) << "the focus did not come back with the button";
    focused = windowInterface()->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(QAccessible::Name), QStringLiteral("RETRY"));
    pressKey("space");
    EXPECT_EQ(m_counters.retry, 1);

    // A click: the ring goes, the click still counts.
    XDisplay::click(id, kButtonBox.center());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !ringShown(); }, 10s)) << "the ring stayed after a click";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return m_counters.retry == 2; }, 10s));
    // The first colour was taken in the ready phase and is compared in the failed phase, so the
    // background at the probe must be the same in both.
    EXPECT_LE(XDisplay::distance(waitForRing(before), before), 2);
}

TEST_F(AccessibleWindow, DisabledButtonTakesNoFocusAndSpaceDoesNothing)
{
    if (!XDisplay::available())
        GTEST_SKIP() << "needs the X server of tools/test (QB_TEST_DISPLAY)";
    show(LauncherPhase::launching());
    // All three keys go to the window while its only button is disabled.
    pressKey("Tab");
    pressKey("space");
    pressKey("Return");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_window.lastFrame().has_value(); }, 10s));
    EXPECT_FALSE(m_window.lastFrame()->find(QStringLiteral("focusRing")));
    EXPECT_EQ(windowInterface()->focusChild(), nullptr);
    EXPECT_EQ(m_counters.play, 0);
    // The button that comes back enabled holds the focus it had from the
    // start: Space presses it now, and once.
    setPhase(LauncherPhase::failed(QStringLiteral("Nope.")));
    ASSERT_NE(windowInterface()->focusChild(), nullptr);
    pressKey("space");
    // Exactly 1: the keys pressed while the button was disabled were not saved up for later.
    EXPECT_EQ(m_counters.retry, 1);
}

} // namespace
