#pragma once

#include <QObject>

#include <memory>

class LauncherModel;
class SingleInstance;
class LauncherView;

namespace Toolkit {
class Window;
struct WindowContent;
} // namespace Toolkit

// The application's life-cycle calls. Linux has no activation policy: a
// window of its own is all a regular application needs, so "finished
// launching" brings that window to the front.
class AppDelegate
{
public:
    void applicationDidFinishLaunching(Toolkit::Window &window) const;
    // Closing the launcher window quits the launcher.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
};

// The windowed application: the one launcher model and the one fixed window
// showing the launcher view, rebuilt whenever the model changes. PLAY calls
// the model's play(), RETRY its start(); the update check starts when the
// window's content first comes on screen. Main thread only.
class LauncherApp : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *windowTitle = "Quorbel! Launcher";
    static constexpr const char *windowIdentifier = "launcher";

    // Creates the application object; when a launcher already runs for this
    // user and install folder, brings it to the front and returns 0. With
    // "--verify" among the arguments, the first check hashes every installed
    // file against the game's seal and repairs what differs.
    // Otherwise shows the window and runs the event loop until the
    // application ends; returns the loop's exit status.
    static int run(int &argc, char **argv);

    // Needs a QGuiApplication. Creates the model and the window (not shown).
    // `verify`: the first check hashes the installed game (--verify).
    explicit LauncherApp(bool verify = false);
    ~LauncherApp() override;

    // Shows the window centred and tells the delegate launching is done.
    void show();

    LauncherModel &model() { return *m_model; }
    Toolkit::Window &window() { return *m_window; }

    // The view for the model's current state, wired to the model.
    LauncherView currentView() const;

    // What the window shows and does for a view: its picture for each frame
    // (pointer state and clock applied), the button's outline, whether it is
    // enabled, and the view's action for clicks and Return.
    static Toolkit::WindowContent windowContent(const LauncherView &view);

private:
    void rebuild();

    AppDelegate m_appDelegate;
    std::unique_ptr<LauncherModel> m_model;
    std::unique_ptr<Toolkit::Window> m_window;
};
