// A stand-in for the game: one small window saying "Quorbel!" and its version.
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

namespace {

class GameWindow : public QRasterWindow
{
protected:
    // Both text boxes derive from the current size, so the layout follows a resize.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area(QPoint(0, 0), size());
        painter.fillRect(area, QColor(0x14, 0x12, 0x1f));
        painter.setPen(QColor(0xff, 0xc8, 0x3d));
        QFont title = painter.font();
        title.setPixelSize(48);
        title.setBold(true);
        painter.setFont(title);
        // Taking 40 off the bottom lifts the centre by 20: at height 270 the title centres at 115.
        painter.drawText(area.adjusted(0, 0, 0, -40), Qt::AlignCenter, QStringLiteral("Quorbel!"));
        // The painter still holds the title's font, so bold has to be switched off again.
        QFont small = painter.font();
        small.setPixelSize(16);
        small.setBold(false);
        painter.setFont(small);
        painter.setPen(QColor(0xe8, 0xe6, 0xf0));
        // Starting 60 lower centres the version near 165.
        painter.drawText(area.adjusted(0, 60, 0, 0), Qt::AlignCenter,
                         QStringLiteral("Version %1").arg(QStringLiteral(QB_DEMO_GAME_VERSION)));
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Must exist before any window does.
    QGuiApplication application(argc, argv);
    GameWindow window;
    window.setTitle(QStringLiteral("Quorbel!"));
    window.resize(480, 270);
    window.show();
    return application.exec();
}
