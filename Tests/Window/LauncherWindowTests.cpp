// The real launcher executable on the test's X server, driven from outside
// as a player would: xdotool input, window properties read with the X tools,
// pixels read back from the server, the log read from standard error.
#include "Window/LauncherProcess.h"
#include "Window/XDisplay.h"

#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Views/Theme.h"

#include "Model/GameServer.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Drives the launcher from outside: a test fills a LauncherHome with settings, starts a
// LauncherProcess on it, takes its window id and hands that id to XDisplay for input and readings.
// Settings are written before the process starts, and tests that send input or close the window
// first wait for a "Phase:" line, so that the launcher is in a known state. Whether an input acted
// is judged by new log lines, pixels, the stacking order or the process's end. Except for the
// mid-download test, which runs a GameServer, the version URL points at a closed port, so the
// outcome depends on no network.
const QRect kButtonBox(179, 258, 282, 58);
// Works out to (429, 268) in the window, on the button's face but away from its centre at (319,
// 286). The colour checks need bare fill here, so a change to the button's layout must keep this
// spot free of text and edges.
const QPoint kFaceProbe = kButtonBox.topLeft() + QPoint(250, 10);
// Nothing listens on port 1: every version request fails at once.
const QString kClosedPort = QStringLiteral("http://127.0.0.1:1/api/version");

// Base of the window tests, including the parameterised ones, so that they share the display
// check.
class LauncherWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a machine without the display
        // reports skipped tests, not failures.
        if (!XDisplay::available())
            GTEST_SKIP() << "needs the X server of tools/test (QB_TEST_DISPLAY)";
        // A fatal failure here also stops the body; otherwise a launcher that was not built would
        // show up as a long wait for a window.
        ASSERT_TRUE(QFileInfo(LauncherProcess::executable()).isExecutable());
    }
};

} // namespace

TEST_F(LauncherWindow, OpensFixedCentredAndTitled)
{
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    LauncherProcess launcher(home);
    const auto window = launcher.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(launcher.waitForLine(QStringLiteral("Phase: checking")));

    EXPECT_EQ(XDisplay::title(*window), QStringLiteral("Quorbel! Launcher"));
    const QRect geometry = XDisplay::geometry(*window);
    EXPECT_EQ(geometry.size(), QSize(640, 360));
    // The tool prints width and height on one line, parted by a space; the line's end stays on the
    // second part, hence the trim below.
    const QStringList screen =
        XDisplay::tool(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")}).split(QLatin1Char(' '));
    ASSERT_EQ(screen.size(), 2);
    // Both centres come from QRect::center(), so they round alike. On a 1280 by 720 screen the
    // window belongs at (320, 180), and both centres are (639, 359).
    EXPECT_EQ(geometry.center(), QRect(0, 0, screen[0].toInt(), screen[1].trimmed().toInt()).center());

    // A window manager offers no resizing when minimum and maximum agree.
    const QString hints = XDisplay::tool(QStringLiteral("xprop"),
                                         {QStringLiteral("-id"), QString::number(*window), QStringLiteral("WM_NORMAL_HINTS")});
    EXPECT_TRUE(hints.contains(QStringLiteral("minimum size: 640 by 360"))) << hints.toStdString();
    EXPECT_TRUE(hints.contains(QStringLiteral("maximum size: 640 by 360"))) << hints.toStdString();
}

// The window's icon is the "Q!" of the desktop entry at the sizes window
// managers draw, pixel for pixel, not the wordmark shrunk.
TEST_F(LauncherWindow, ShowsTheDesktopEntrysIconAtEachSize)
{
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    LauncherProcess launcher(home);
    const auto window = launcher.window();
    ASSERT_TRUE(window);
    // Raw cardinals: width, height, then width × height ARGB pixels, per icon.
    QString out;
    // The property may be set after the window appears, so it is polled. xprop prints an equals
    // sign only when it has a value to show, and the 32c format makes it print plain 32-bit
    // numbers.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            out = XDisplay::tool(QStringLiteral("xprop"),
                                 {QStringLiteral("-id"), QString::number(*window), QStringLiteral("-f"),
                                  QStringLiteral("_NET_WM_ICON"), QStringLiteral("32c"), QStringLiteral("_NET_WM_ICON")});
            return out.contains(QLatin1Char('='));
        },
        10s));
    std::vector<quint32> values;
    // Base 0 lets toUInt read decimal and 0x numbers alike. Splitting starts after the first
    // equals sign, so the property's name and type are left out.
    for (const QString &word : out.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        values.push_back(word.trimmed().toUInt(nullptr, 0));
    std::map<int, QImage> icons;
    // Walks the icons laid end to end. A 16 by 16 icon takes 2 + 256 values, so if it comes first
    // the next header is at index 258.
    for (size_t at = 0; at + 2 <= values.size();) {
        const int width = int(values[at]);
        const int height = int(values[at + 1]);
        // Stops at a cut-off or garbled property before the pixel loops can read past the end of
        // the values.
        ASSERT_LE(at + 2 + size_t(width) * size_t(height), values.size());
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, values[at + 2 + size_t(y) * size_t(width) + size_t(x)]);
        }
        // Keyed by width, so the sizes come out ascending whatever order the launcher wrote them
        // in; a second icon of the same width would replace the first.
        icons[width] = image;
        at += 2 + size_t(width) * size_t(height);
    }
    std::vector<int> sizes;
    for (const auto &[size, image] : icons)
        sizes.push_back(size);
    // The five icons hold 24064 pixels together, so the failure message shows just the start of
    // the output.
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128})) << out.left(200).toStdString();
    for (const auto &[size, image] : icons) {
        SCOPED_TRACE(size);
        // Both images are brought to ARGB32, so that equal pixels compare as equal numbers. The
        // size fills both %1 places, as in 48x48.
        const QImage expected = QImage(TestSupport::sourceDir()
                                       + QStringLiteral("/Resources/Icons/hicolor/%1x%1/apps/quorbel-launcher.png").arg(size))
                                    .convertToFormat(QImage::Format_ARGB32);
        // Has to hold before the loops index both images. A PNG that cannot be loaded gives a null
        // image, whose size fails here.
        ASSERT_EQ(image.size(), expected.size());
        // Mismatches are counted and reported once; a check per pixel could print 16384 failures
        // for the largest icon.
        int differing = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x)
                differing += image.pixel(x, y) != expected.pixel(x, y);
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(LauncherWindow, OffersNoMaximize)
{
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    LauncherProcess launcher(home);
    const auto window = launcher.window();
    ASSERT_TRUE(window);
    // The Motif hints are what window managers (Openbox, Xfwm, KWin) read
    // for the buttons and functions they offer: flags, functions, decorations.
    const QString out = XDisplay::tool(QStringLiteral("xprop"),
                                       {QStringLiteral("-id"), QString::number(*window), QStringLiteral("_MOTIF_WM_HINTS")});
    // Takes the first three numbers of the property, in hexadecimal or decimal; what follows them
    // is not looked at.
    static const QRegularExpression numbers(QStringLiteral("= (0x[0-9a-f]+|\\d+), (0x[0-9a-f]+|\\d+), (0x[0-9a-f]+|\\d+)"));
    const auto match = numbers.match(out);
    ASSERT_TRUE(match.hasMatch()) << out.toStdString();
    auto value = [&](int i) { return match.captured(i).toUInt(nullptr, 0); };
    const uint flags = value(1), functions = value(2), decorations = value(3);
    // Bits of the flags word say which of the other words count. Without its bit a word is
    // meaningless, so each bit is asserted before its word is judged.
    enum : uint { hintFunctions = 1, hintDecorations = 2 };
    enum : uint { functionAll = 1, functionMove = 4, functionMinimize = 8, functionMaximize = 16, functionClose = 32 };
    enum : uint { decorationAll = 1, decorationTitle = 8, decorationMaximize = 64 };
    ASSERT_TRUE(flags & hintFunctions) << out.toStdString();
    // In Motif's hints the "all" bit turns the other bits into exceptions, so it must be clear for
    // them to mean what is offered. A value of 44 (4 + 8 + 32) passes this and the next check; 60
    // adds maximize and fails here.
    EXPECT_FALSE(functions & (functionAll | functionMaximize)) << out.toStdString();
    EXPECT_EQ(functions & (functionMove | functionMinimize | functionClose), functionMove | functionMinimize | functionClose)
        << out.toStdString();
    ASSERT_TRUE(flags & hintDecorations) << out.toStdString();
    // The same "all" rule holds for decorations: were it set, the title bit checked next would
    // mean a window without a title bar.
    EXPECT_FALSE(decorations & (decorationAll | decorationMaximize)) << out.toStdString();
    EXPECT_TRUE(decorations & decorationTitle) << out.toStdString();
}

TEST_F(LauncherWindow, ControlQQuits)
{
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    LauncherProcess launcher(home);
    const auto window = launcher.window();
    ASSERT_TRUE(window);
    // The key is sent once the failed check has settled, so the test covers an idle launcher and
    // not one still starting.
    ASSERT_TRUE(launcher.waitForLine(QStringLiteral("Phase: failed(")));
    XDisplay::pressKey(*window, QStringLiteral("ctrl+q"));
    // Fatal, because exit status and code say nothing about a process that is still running.
    ASSERT_TRUE(launcher.waitForExit(10s)) << "still running after Ctrl+Q";
    // Checked apart from the code, since QProcess reports a death by signal as CrashExit and the
    // exit code is then no real exit code.
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 0);
}

// ---- The button of the real window: outline, colours, clicks and Return.

struct ButtonCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char *name;
    // Decides where the closed port leads: with a game installed the launcher settles in ready and
    // offers play, without one it settles in failed and offers a retry.
    bool gameInstalled;
    QString settledLine; // the phase the launcher settles in
    QString actionLine;  // what one press of the button logs
};

// Adds the parameter through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base beside the one from LauncherWindow.
class LauncherButton : public LauncherWindow, public ::testing::WithParamInterface<ButtonCase>
{};

TEST_P(LauncherButton, HoverClickAndReturnFollowTheOutline)
{
    const ButtonCase &param = GetParam();
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    if (param.gameInstalled)
        home.installGame(QStringLiteral("1.0.0"));
    LauncherProcess launcher(home);
    const auto window = launcher.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(launcher.waitForLine(param.settledLine)) << launcher.log().toStdString();
    // Counts are compared with this start value, since the retry case has logged "Phase: checking"
    // once at start-up. There a press must take the count from 1 to 2, in the play case from 0 to
    // 1.
    const int before = launcher.count(param.actionLine);
    const QColor fill = Theme::buttonFill();
    const QColor hover = Theme::buttonHover();
    // A log line does not prove that the window has been painted, so the pixel is polled. A
    // distance of up to 2 is accepted in place of exact equality.
    EXPECT_LE(
        XDisplay::distance(
            XDisplay::waitForPixel(*window, kFaceProbe, [&](const QColor &c) { return XDisplay::distance(c, fill) <= 2; }), fill),
        2);

    // (2, 2) of the button's box lies outside the parallelogram.
    XDisplay::moveMouse(*window, kButtonBox.topLeft() + QPoint(2, 2));
    // That nothing happens cannot be waited for, so a fixed pause gives a wrong hover or click
    // time to show before each check.
    settle(400ms);
    EXPECT_LE(XDisplay::distance(XDisplay::pixel(*window, kFaceProbe), fill), 2) << "hover outside the outline";
    XDisplay::click(*window, kButtonBox.topLeft() + QPoint(2, 2));
    settle(500ms);
    EXPECT_EQ(launcher.count(param.actionLine), before) << "a click outside the outline acted";

    // The centre lies inside the outline, so the same probe pixel must now turn to the hover
    // colour.
    XDisplay::moveMouse(*window, kButtonBox.center());
    const QColor hovered = XDisplay::waitForPixel(*window, kFaceProbe,
                                                  [&](const QColor &c) { return XDisplay::distance(c, hover) <= 2; });
    EXPECT_LE(XDisplay::distance(hovered, hover), 2) << "no hover colour inside the outline";
    // Takes the pointer off the button again, so that Return is tested without help from a hover.
    XDisplay::moveMouse(*window, QPoint(5, 100));
    settle(300ms);

    XDisplay::pressKey(*window, QStringLiteral("Return"));
    EXPECT_TRUE(launcher.waitForLine(param.actionLine, before + 1));
    // Leaves time for a second action to be logged; the wait above would be satisfied by the first
    // and could not notice a repeat.
    settle(1s);
    EXPECT_EQ(launcher.count(param.actionLine), before + 1) << "Return must act exactly once\n" << launcher.log().toStdString();
}

// Both cases use the same closed port and differ in the installed game. The doubled backslash is
// one real backslash in the text, so the log is expected to hold the apostrophe escaped.
INSTANTIATE_TEST_SUITE_P(Phases, LauncherButton,
                         ::testing::Values(ButtonCase{"PlayWhenServerUnreachableWithAGame", true,
                                                      QStringLiteral("Phase: ready(\"Couldn\\'t check for updates.\")"),
                                                      QStringLiteral("Phase: launching")},
                                           ButtonCase{"RetryWhenNoGame", false, QStringLiteral("Phase: failed("),
                                                      QStringLiteral("Phase: checking")}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Ending.

TEST_F(LauncherWindow, ClosingTheWindowEndsTheProcess)
{
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    LauncherProcess launcher(home);
    const auto window = launcher.window();
    ASSERT_TRUE(window);
    // Waiting for the failure makes this the idle case; the next test closes the window while work
    // is under way.
    ASSERT_TRUE(launcher.waitForLine(QStringLiteral("Phase: failed(")));
    XDisplay::closeWindow(*window);
    ASSERT_TRUE(launcher.waitForExit(10s)) << "still running after its window was closed";
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 0);
}

TEST_F(LauncherWindow, ClosingTheWindowMidDownloadEndsTheProcess)
{
    // Declared before the launcher, so it is destroyed after it and still serves while the
    // launcher runs.
    GameServer server;
    server.setVersion(QStringLiteral("2.0.0"));
    // 8 MiB is 512 times the 16 KiB given to the throttle, so the transfer is far from done when
    // the window closes.
    server.putArchive(QStringLiteral("2.0.0"), QByteArray(8 * 1024 * 1024, 'z'));
    server.throttleDownloads(16 * 1024, 100ms); // minutes for the whole archive
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), server.versionUrl());
    home.setSetting(QStringLiteral("DownloadURLTemplate"), server.downloadTemplate());
    LauncherProcess launcher(home);
    const auto window = launcher.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(launcher.waitForLine(QStringLiteral("Phase: downloading("))) << launcher.log().toStdString();
    // Lets some of the archive arrive, so that the close meets a running transfer and not just its
    // first moment.
    settle(500ms);
    XDisplay::closeWindow(*window);
    ASSERT_TRUE(launcher.waitForExit(10s)) << "still running after its window was closed";
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << launcher.log().toStdString();
    EXPECT_EQ(launcher.exitCode(), 0);
}

TEST_F(LauncherWindow, PlayStartsTheGameAndTheLauncherQuits)
{
    const QString demo = TestSupport::binaryDir() + QStringLiteral("/demo/Quorbel!.app");
    if (!QFileInfo(demo).isDir())
        GTEST_SKIP() << "the signed demo game bundle is not built";
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    // The folder must exist before the copy, so that cp puts the bundle inside it under its own
    // name; -a keeps links and modes as they are.
    ASSERT_TRUE(QDir().mkpath(home.installDirectory()));
    QProcess copy;
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), demo, home.installDirectory() + QStringLiteral("/")});
    ASSERT_TRUE(copy.waitForFinished(30000) && copy.exitCode() == 0);

    LauncherProcess launcher(home);
    const auto window = launcher.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(launcher.waitForLine(QStringLiteral("Phase: ready(")));
    XDisplay::click(*window, kButtonBox.center());
    EXPECT_TRUE(launcher.waitForLine(QStringLiteral("Launched "))) << launcher.log().toStdString();
    EXPECT_TRUE(launcher.waitForExit(10s)) << "the launcher stayed after starting the game";
    EXPECT_EQ(launcher.exitCode(), 0);

    // The game runs on its own; end it (only the process this test caused).
    const GameInstaller installer(home.installDirectory());
    // Waits for the game to be seen running first. Otherwise the last check could pass before the
    // game had even started.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return installer.isGameRunning(); }, 10s));
    const QString found = QString::fromUtf8([] {
        QProcess search;
        // With --sync the search waits until a window matches, so a game slow to open is still
        // found within the limit below. The anchored pattern leaves out the launcher's own title,
        // "Quorbel! Launcher".
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                                 QStringLiteral("^Quorbel!$")});
        search.waitForFinished(10000);
        return search.readAllStandardOutput();
    }());
    for (const QString &id : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qint64 gamePid =
            XDisplay::tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), id.trimmed()}).trimmed().toLongLong();
        // A failed lookup converts to 0, and kill() with 0 would signal the test's own process
        // group; 1 is the init process. Neither may be signalled.
        if (gamePid > 1)
            ::kill(pid_t(gamePid), SIGTERM);
    }
    // Ends the test with the game gone, so that it does not outlive the home it was started from.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !installer.isGameRunning(); }, 10s));
}

// ---- One launcher per user and install folder.

TEST_F(LauncherWindow, SecondLauncherRaisesTheFirstAndLeaves)
{
    LauncherHome first;
    first.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    LauncherHome other; // another install folder: a launcher of its own
    other.setSetting(QStringLiteral("VersionURL"), kClosedPort);

    LauncherProcess a(first);
    const auto windowA = a.window();
    ASSERT_TRUE(windowA);
    // The first launcher is settled before the second starts, so the second window is the later
    // one and should begin on top.
    ASSERT_TRUE(a.waitForLine(QStringLiteral("Phase: failed(")));
    LauncherProcess b(other);
    const auto windowB = b.window();
    ASSERT_TRUE(windowB);
    ASSERT_TRUE(b.waitForLine(QStringLiteral("Phase: failed(")));
    // indexOf gives -1 for a missing window, so a missing upper one fails the comparison by
    // itself. A missing lower one would pass, as 0 > -1, hence the contains check.
    auto above = [&](WId upper, WId lower) {
        const QList<WId> order = XDisplay::stackingOrder();
        return order.indexOf(upper) > order.indexOf(lower) && order.contains(lower);
    };
    // Without this starting order, finding the first window on top later would not prove that it
    // was raised.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return above(*windowB, *windowA); }, 5s)) << "the later window is not on top";

    // Shares the home, and so the install folder, with the first launcher; it must hand over to
    // that one and not to the launcher of the other home.
    LauncherProcess c(first);
    ASSERT_TRUE(c.waitForExit(15s)) << "the second launcher stayed: " << c.log().toStdString();
    EXPECT_EQ(c.exitCode(), 0);
    EXPECT_TRUE(XDisplay::windowsOf(c.pid()).isEmpty());
    EXPECT_EQ(c.count(QStringLiteral("Phase: ")), 0) << "the second launcher must not check for updates";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return above(*windowA, *windowB); }, 5s)) << "the first window was not raised";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return XDisplay::focusedWindow() == *windowA; }, 5s));
    EXPECT_TRUE(a.isRunning());
    // A count of 1 is the check from its own start, so being raised did not trigger another.
    EXPECT_EQ(a.count(QStringLiteral("Phase: checking")), 1) << "the first launcher must not start over";
}

TEST_F(LauncherWindow, LauncherLeftBehindByACrashDoesNotBlockTheNext)
{
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    {
        LauncherProcess crashed(home);
        ASSERT_TRUE(crashed.window());
        ::kill(pid_t(crashed.pid()), SIGKILL); // leaves its socket file behind
        // The dead process is waited for, so the next launcher meets what a crash left and not an
        // owner still dying.
        ASSERT_TRUE(crashed.waitForExit(10s));
    }
    LauncherProcess next(home);
    // A window is the proof here: a launcher that took the leftover for a living one would leave
    // without showing any, as the test above expects of a second launcher.
    EXPECT_TRUE(next.window());
    EXPECT_TRUE(next.waitForLine(QStringLiteral("Phase: checking")));
}

// ---- "--snapshot" without two values after it starts the window.

class SnapshotArguments : public LauncherWindow, public ::testing::WithParamInterface<QStringList>
{};

TEST_P(SnapshotArguments, StartTheWindowedApplication)
{
    LauncherHome home;
    home.setSetting(QStringLiteral("VersionURL"), kClosedPort);
    LauncherProcess launcher(home, GetParam());
    const auto window = launcher.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(XDisplay::title(*window), QStringLiteral("Quorbel! Launcher"));
    EXPECT_TRUE(launcher.waitForLine(QStringLiteral("Phase: checking")));
    // Looks for a PNG of any name at the top of the home, in case an argument was taken for a file
    // name other than out.png.
    EXPECT_TRUE(QDir(home.path()).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/out.png")));
}

// Covers the option alone, with one value, joined to its value by an equals sign, and in capitals.
// The last has two values after it, so it shows that the option is matched by case.
INSTANTIATE_TEST_SUITE_P(Windowed, SnapshotArguments,
                         ::testing::Values(QStringList{QStringLiteral("--snapshot")},
                                           QStringList{QStringLiteral("--snapshot"), QStringLiteral("out.png")},
                                           QStringList{QStringLiteral("--snapshot=out.png"), QStringLiteral("ready")},
                                           QStringList{QStringLiteral("--SNAPSHOT"), QStringLiteral("out.png"),
                                                       QStringLiteral("ready")}));
