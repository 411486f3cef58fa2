// The peer of the window's start-up: the least a Qt program does to show one
// 640 x 360 picture in a window (a raster window painting a PNG decoded at
// start, drawn to fit).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>

namespace {

class ImageWindow : public QRasterWindow
{
public:
    explicit ImageWindow(QImage image) : m_image(std::move(image)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(QRect(0, 0, width(), height()), m_image);
    }

private:
    QImage m_image;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2)
        return 2;
    ImageWindow window(QImage(QString::fromLocal8Bit(argv[1])));
    window.resize(640, 360);
    window.setTitle(QStringLiteral("image"));
    window.show();
    return QGuiApplication::exec();
}
