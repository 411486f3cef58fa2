// A 640 x 360 window whose only content is a 608 x 11 bar with a block
// crossing it every 1.6 s, repainted 60 times a second: what any animated
// progress bar costs on this platform.
#include <QDateTime>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <cmath>

namespace {
class AnimatedBar : public QRasterWindow
{
public:
    AnimatedBar()
    {
        setTitle(QStringLiteral("animated bar"));
        resize(640, 360);
        connect(&m_timer, &QTimer::timeout, this, [this] { update(QRect(16, 329, 608, 20)); });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, 640, 360), QColor(0x1a, 0x12, 0x2b));
        painter.fillRect(QRect(16, 333, 608, 11), QColor(255, 255, 255, 40));
        const double phase = std::fmod(QDateTime::currentMSecsSinceEpoch() / 1000.0, 1.6) / 1.6;
        const double block = 152;
        painter.fillRect(QRectF(16 + (608 + block) * phase - block, 333, block, 11), QColor(0x8a, 0x5c, 0xf6));
    }

private:
    QTimer m_timer;
};
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    AnimatedBar window;
    window.show();
    return app.exec();
}
