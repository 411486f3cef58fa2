// Writes a blank 1280 x 720 PNG: a QGuiApplication on the offscreen platform,
// one transparent image, one PNG encoding, one file.
#include <QGuiApplication>
#include <QImage>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
