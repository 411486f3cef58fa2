#include "QuorbelLauncher/App/LauncherApp.h"

#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/Views/PictureCache.h"
#include "QuorbelLauncher/Core/LauncherConfig.h"
#include "QuorbelLauncher/Model/LauncherModel.h"
#include "QuorbelLauncher/Views/LauncherView.h"
#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/App/SingleInstance.h"

#include "BuildConfig.h"
#include "Platform/FileSystem/BackgroundRemoval.h"
#include "Platform/Process/TerminationSignals.h"
#include "Platform/Toolkit/Application.h"
#include "Platform/Toolkit/ToolkitWindow.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <cstring>
#include <future>
#include <vector>

namespace {

// The launcher's colours whatever the desktop's appearance setting: the view
// paints every pixel itself, and whatever the platform draws for the
// application (decorations that follow the palette, pop-ups) is dark too.
QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x1a, 0x12, 0x2b);
    const QColor base(0x12, 0x0c, 0x1f);
    const QColor text(0xee, 0xea, 0xf5);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, QColor(0x8a, 0x5c, 0xf6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

} // namespace

void AppDelegate::applicationDidFinishLaunching(Toolkit::Window &window) const
{
    window.bringToFront();
}

LauncherApp::LauncherApp(bool verify)
    : m_model(std::make_unique<LauncherModel>(verify ? InstallCheckDepth::full : InstallCheckDepth::quick)),
      m_window(std::make_unique<Toolkit::Window>(LauncherView::size.toSize()))
{
    m_window->setTitle(QString::fromUtf8(windowTitle));
    m_window->setObjectName(QString::fromLatin1(windowIdentifier));

    connect(m_model.get(), &LauncherModel::changed, this, &LauncherApp::rebuild);
    // The game has been opened: the launcher's job is done.
    connect(m_model.get(), &LauncherModel::terminationRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    connect(m_window.get(), &Toolkit::Window::contentShown, m_model.get(), &LauncherModel::start);
    // The platform's quit key (Ctrl+Q) stands for the application menu's Quit
    // item, which a window without a menu bar cannot show.
    connect(m_window.get(), &Toolkit::Window::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    rebuild();
}

LauncherApp::~LauncherApp() = default;

LauncherView LauncherApp::currentView() const
{
    LauncherView view;
    view.phase = m_model->phase();
    view.version = m_model->installedVersion();
    LauncherModel *model = m_model.get();
    view.onPlay = [model] { model->play(); };
    view.onRetry = [model] { model->start(); };
    return view;
}

Toolkit::WindowContent LauncherApp::windowContent(const LauncherView &view)
{
    Toolkit::WindowContent content;
    content.draw = [view](const Toolkit::FrameState &frame) {
        ViewInteraction interaction;
        interaction.clock = frame.clock;
        interaction.button = frame.button;
        return view.build(interaction);
    };
    content.buttonShape = view.buttonOutline();
    content.buttonEnabled = view.isActionEnabled();
    content.buttonAction = [view] { view.triggerAction(); };
    content.animated = view.isAnimated();
    content.accessible = view.accessibleItems();
    return content;
}

void LauncherApp::rebuild()
{
    m_window->setContent(windowContent(currentView()));
}

void LauncherApp::show()
{
    m_window->centreOnScreen();
    // Bringing the window to the front shows it: a window mapped anew comes
    // up on top, and raising it as well would only make platforms without a
    // stacking order complain.
    m_appDelegate.applicationDidFinishLaunching(*m_window);
    // The icon once the window is on its way (desktops follow a change of
    // icon): the "Q!" the desktop entry names, at the sizes window managers
    // draw, so that none has to shrink a large picture; the wordmark only
    // when the icon theme is missing.
    QIcon icon;
    for (const QImage &image : Assets::windowIcons())
        icon.addPixmap(QPixmap::fromImage(image));
    if (icon.isNull() && !Assets::logo().isNull())
        icon.addPixmap(QPixmap::fromImage(Assets::logo()));
    if (!icon.isNull())
        m_window->setIcon(icon);
}

int LauncherApp::run(int &argc, char **argv)
{
    // The desktop's permission for this start to take the focus: for our own
    // window, or handed to the launcher already running. Out of the
    // environment either way, so that the game does not inherit it.
    const QString activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    const bool verify = std::any_of(argv + 1, argv + argc,
                                    [](const char *argument) { return qstrcmp(argument, "--verify") == 0; });
    qunsetenv("XDG_ACTIVATION_TOKEN");

    // A stop request (SIGTERM, SIGHUP, Ctrl+C) quits as Ctrl+Q does, so that
    // the single-instance socket goes too; main() then obeys the signal.
    TerminationSignals::catchSignals();
    const std::unique_ptr<QGuiApplication> application = Toolkit::makeApplication(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("quorbel-launcher"));
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(windowTitle));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorbel-launcher"));
    QGuiApplication::setPalette(darkPalette());
    Assets::usePlayerLanguage();
    QGuiApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    TerminationSignals::onReceived(application.get(), [](int signal) {
        Log::info(QStringLiteral("Stopping on SIG") + QString::fromLatin1(::sigabbrev_np(signal)));
        QCoreApplication::quit();
    });
    // Asked to stop while Qt started: nothing of ours is there to remove yet.
    if (TerminationSignals::caught() != 0)
        return 0;

    // One launcher per user and install folder: a second one hands over to
    // the first and leaves before it shows anything or touches the network.
    SingleInstance instance(
        SingleInstance::serverNameFor(QString::fromUtf8(Build::launcherBundleIdentifier), LauncherConfig::installDirectory()));
    if (instance.activateRunningInstance(2000, activationToken)) {
        Log::info(QStringLiteral("The launcher is already running; brought its window to the front"));
        return 0;
    }
    const bool answering = instance.listen();

    // Decoding the pictures is the largest part of the time to the first
    // frame: done on other cores while this thread sets up the window. Each
    // picture is made once; a reader on this thread waits for its decoder.
    std::vector<std::future<void>> decoders;
    decoders.push_back(std::async(std::launch::async, [] { Assets::background(); }));
    decoders.push_back(std::async(std::launch::async, [] {
        Assets::hero();
        Assets::logo();
    }));

    LauncherApp app(verify);
    if (answering) {
        Toolkit::Window *window = app.m_window.get();
        connect(&instance, &SingleInstance::activationRequested, window, [window](const QString &token) {
            window->setActivationToken(token);
            window->bringToFront();
        });
    }
    app.m_window->setActivationToken(activationToken);
    app.show();
    const int status = QGuiApplication::exec();
    // A previous build still being removed after an update: its thread must
    // not outlive the application it runs in.
    BackgroundRemoval::waitForAll();
    PictureCache::settle();
    return status;
}
