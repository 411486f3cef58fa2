// First cut of the windowed application: shows the launcher view in its
// "checking" look and nothing else (no model, no input). To be replaced by the
// real shell.
#include "QuorbelLauncher/LauncherApp.h"

#include "QuorbelLauncher/LauncherView.h"

#include "Platform/Toolkit/Animation.h"
#include "Platform/Toolkit/Renderer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

namespace {
class ViewWindow : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        ViewInteraction interaction;
        interaction.clock = Toolkit::referenceClock();
        Toolkit::Renderer::paint(painter, m_view.build(interaction));
        if (m_view.isAnimated())
            requestUpdate();
    }

private:
    LauncherView m_view;
};
} // namespace

int LauncherApp::run(int &argc, char **argv)
{
    QGuiApplication app(argc, argv);
    ViewWindow window;
    window.setTitle(QStringLiteral("Quorbel! Launcher"));
    window.setMinimumSize(QSize(640, 360));
    window.setMaximumSize(QSize(640, 360));
    window.resize(640, 360);
    window.show();
    return app.exec();
}
