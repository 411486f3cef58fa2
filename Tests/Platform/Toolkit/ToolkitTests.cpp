#include "Platform/Fonts/FontRegistry.h"
#include "Platform/Toolkit/Animation.h"
#include "Platform/Toolkit/DisplayList.h"
#include "Platform/Toolkit/LargeImage.h"
#include "Platform/Toolkit/Renderer.h"
#include "Platform/Toolkit/TextLayout.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QDateTime>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>

#include <gtest/gtest.h>

#include <cmath>

using Toolkit::Node;

namespace {

// Pixel at a point of the logical canvas, in an image drawn at `scale`.
QColor at(const QImage &image, qreal x, qreal y)
{
    const qreal s = image.devicePixelRatio();
    return image.pixelColor(int(x * s), int(y * s));
}

Node onBlack(std::vector<Node> children, QSizeF size = {100, 100})
{
    std::vector<Node> all;
    all.push_back(Node::rect(QStringLiteral("ground"), QRectF(QPointF(0, 0), size), Qt::black));
    for (Node &child : children)
        all.push_back(std::move(child));
    return Node::layer(QStringLiteral("root"), QRectF(QPointF(0, 0), size), std::move(all));
}

} // namespace

TEST(Renderer, DrawsAtTheScaleFactorAndCutsLayersToTheirBoxes)
{
    Node clipped = Node::layer(QStringLiteral("clipped"), QRectF(10, 10, 20, 20),
                               {Node::rect(QStringLiteral("wide"), QRectF(-10, 5, 100, 10), Qt::red)});
    clipped.clips = true;
    const QImage image = Toolkit::Renderer::render(onBlack({clipped}), QSizeF(100, 100), 2.0);
    EXPECT_EQ(image.size(), QSize(200, 200));
    EXPECT_EQ(at(image, 20, 20), QColor(Qt::red));   // inside the layer
    EXPECT_EQ(at(image, 5, 20), QColor(Qt::black));  // cut on the left
    EXPECT_EQ(at(image, 40, 20), QColor(Qt::black)); // and on the right
    EXPECT_TRUE(Toolkit::Renderer::render(clipped, QSizeF(0, 10), 2).isNull());
}

TEST(Renderer, ScalesAboutTheCentreAndDimsGroupsAsAWhole)
{
    Node shrunk = Node::layer(QStringLiteral("shrunk"), QRectF(20, 20, 60, 60),
                              {Node::rect(QStringLiteral("r"), QRectF(0, 0, 60, 60), Qt::white)});
    shrunk.scale = 0.5;
    const QImage small = Toolkit::Renderer::render(onBlack({shrunk}), QSizeF(100, 100), 2.0);
    EXPECT_EQ(at(small, 50, 50), QColor(Qt::white));
    EXPECT_EQ(at(small, 36, 36), QColor(Qt::white)); // 35..65 after scaling about (50, 50)
    EXPECT_EQ(at(small, 33, 50), QColor(Qt::black));
    EXPECT_EQ(at(small, 67, 50), QColor(Qt::black));

    // Two overlapping white squares at group opacity 0.5: the overlap is no
    // brighter than either square alone.
    Node group = Node::layer(QStringLiteral("group"), QRectF(0, 0, 100, 100),
                             {Node::rect(QStringLiteral("a"), QRectF(10, 10, 50, 50), Qt::white),
                              Node::rect(QStringLiteral("b"), QRectF(40, 40, 50, 50), Qt::white)});
    group.opacity = 0.5;
    const QImage dimmed = Toolkit::Renderer::render(onBlack({group}), QSizeF(100, 100), 1.0);
    const QColor single = at(dimmed, 20, 20);
    const QColor overlap = at(dimmed, 50, 50);
    EXPECT_NEAR(single.red(), 128, 2);
    EXPECT_EQ(overlap, single);
}

TEST(Renderer, ShadowsAreBlurredOffsetCopiesInTheirColour)
{
    Node card = Node::rect(QStringLiteral("card"), QRectF(30, 30, 40, 20), Qt::white);
    card.shadow = Toolkit::Shadow{QColor(255, 0, 0), 8, QPointF(0, 4)};
    const QImage image = Toolkit::Renderer::render(onBlack({card}), QSizeF(100, 100), 2.0);
    EXPECT_EQ(at(image, 50, 40), QColor(Qt::white)); // the shape on top
    // Below the shape the shadow is strongest near it and fades with distance.
    const int near = at(image, 50, 52).red();
    const int mid = at(image, 50, 57).red();
    const int far = at(image, 50, 66).red();
    EXPECT_GT(near, mid);
    EXPECT_GT(mid, far);
    EXPECT_GT(mid, 10);
    EXPECT_EQ(at(image, 50, 52).green(), 0); // in the shadow's colour
    // The offset moves it down: more shadow below than above.
    EXPECT_GT(at(image, 50, 54).red(), at(image, 50, 26).red());
    EXPECT_EQ(at(image, 50, 95), QColor(Qt::black));
}

TEST(Renderer, ImagesCoverOrStretch)
{
    // 200 x 100: left half red, right half blue, a green stripe at the centre.
    QImage picture(200, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    QPainter p(&picture);
    p.fillRect(100, 0, 100, 100, Qt::blue);
    p.fillRect(95, 0, 10, 100, Qt::green);
    p.end();

    const Node cover = Node::picture(QStringLiteral("c"), QRectF(0, 0, 100, 100), picture, Toolkit::ImageFit::cover);
    const QImage covered = Toolkit::Renderer::render(onBlack({cover}), QSizeF(100, 100), 1.0);
    // Uniform scale 1, centred: the box shows image columns 50..150.
    EXPECT_EQ(at(covered, 25, 50), QColor(Qt::red));
    EXPECT_EQ(at(covered, 75, 50), QColor(Qt::blue));
    EXPECT_EQ(at(covered, 50, 50), QColor(Qt::green));
    EXPECT_EQ(at(covered, 43, 50), QColor(Qt::red)); // the stripe keeps its width: no squeeze

    const Node stretch = Node::picture(QStringLiteral("s"), QRectF(0, 0, 100, 100), picture, Toolkit::ImageFit::stretch);
    const QImage stretched = Toolkit::Renderer::render(onBlack({stretch}), QSizeF(100, 100), 1.0);
    EXPECT_EQ(at(stretched, 2, 50), QColor(Qt::red)); // the whole image, squeezed
    EXPECT_EQ(at(stretched, 97, 50), QColor(Qt::blue));
    EXPECT_EQ(at(stretched, 46, 50), QColor(Qt::red)); // stripe now 5 wide at 47.5..52.5

    // An empty image draws nothing.
    const Node empty = Node::picture(QStringLiteral("e"), QRectF(0, 0, 100, 100), QImage(), Toolkit::ImageFit::cover);
    EXPECT_EQ(at(Toolkit::Renderer::render(onBlack({empty}), QSizeF(100, 100), 1.0), 50, 50), QColor(Qt::black));
}

TEST(Renderer, FillsSlantedOutlinesWithoutClippingToTheirBox)
{
    const Node band = Node::polygon(QStringLiteral("band"),
                                    QPolygonF({QPointF(61, 4), QPointF(56, 4), QPointF(45, 54), QPointF(50, 54)}), Qt::white);
    const QImage image = Toolkit::Renderer::render(onBlack({band}), QSizeF(100, 100), 2.0);
    EXPECT_EQ(at(image, 58.5, 6), QColor(Qt::white));  // right of x 56 near the top
    EXPECT_EQ(at(image, 47.5, 52), QColor(Qt::white)); // left of x 50 near the bottom
    EXPECT_EQ(at(image, 53, 6), QColor(Qt::black));
}

class TextTest : public ::testing::Test
{
protected:
    static Fonts::Registry &fonts()
    {
        static Fonts::Registry registry;
        static const bool added = [] {
            registry.addFile(TestSupport::sourceDir() + QStringLiteral("/Resources/Fonts/tomorrow-300-normal.ttf"));
            registry.addFile(TestSupport::sourceDir() + QStringLiteral("/Resources/Fonts/tomorrow-800-italic.ttf"));
            return true;
        }();
        Q_UNUSED(added);
        return registry;
    }
    void SetUp() override
    {
        if (!fonts().contains(QStringLiteral("Tomorrow-Light")))
            GTEST_SKIP() << "fonts missing: run tools/setup";
    }
};

TEST_F(TextTest, FacesAreFoundByPostScriptNameWithTheDefaultFaceAsFallback)
{
    const QFont light = fonts().face(QStringLiteral("Tomorrow-Light"), 13);
    EXPECT_EQ(QFontInfo(light).family(), QStringLiteral("Tomorrow Light"));
    EXPECT_EQ(light.pixelSize(), 13);
    const QFont heavy = fonts().face(QStringLiteral("Tomorrow-ExtraBoldItalic"), 23);
    EXPECT_EQ(QFontInfo(heavy).family(), QStringLiteral("Tomorrow ExtraBold"));
    EXPECT_TRUE(QFontInfo(heavy).italic());
    EXPECT_EQ(Fonts::postScriptNameFromNameTable(QRawFont::fromFont(heavy).fontTable("name")),
              QStringLiteral("Tomorrow-ExtraBoldItalic"));
    // The family name is not a PostScript name.
    const QFont unknown = fonts().face(QStringLiteral("Tomorrow Light"), 11);
    EXPECT_EQ(unknown.family(), QGuiApplication::font().family());
    EXPECT_EQ(unknown.pixelSize(), 11);
    EXPECT_FALSE(fonts().contains(QStringLiteral("Tomorrow")));
    // Broken name tables give no name rather than reading past their end.
    EXPECT_TRUE(Fonts::postScriptNameFromNameTable(QByteArray()).isEmpty());
    EXPECT_TRUE(Fonts::postScriptNameFromNameTable(QByteArray::fromHex("0000ffff0006")).isEmpty());
    EXPECT_TRUE(Fonts::postScriptNameFromNameTable(QByteArray::fromHex("00000001001200030001040900060040ffff")).isEmpty());
}

// Share of a digit string's box that its glyphs cover: how heavy a face
// looks at a size, independent of how wide its digits are.
static double inkShare(const QFont &font)
{
    const QString digits = QStringLiteral("0123456789");
    const QFontMetricsF metrics(font);
    QImage image(int(std::ceil(metrics.horizontalAdvance(digits))) + 4, int(std::ceil(metrics.height())) + 4,
                 QImage::Format_Grayscale8);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(2, 2 + metrics.ascent()), digits);
    }
    double ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            ink += line[x] / 255.0;
    }
    // Digits stand as high as capitals: per unit of digit box area.
    return ink / (metrics.horizontalAdvance(digits) * metrics.capHeight());
}

TEST_F(TextTest, DigitFaceIsTheShippedLightMonospacedFace)
{
    Fonts::Registry shipped;
    shipped.addFile(TestSupport::sourceDir() + QStringLiteral("/Resources/Fonts/jetbrains-mono-latin-300-normal.ttf"));
    if (!shipped.contains(QStringLiteral("JetBrainsMono-Light")))
        GTEST_SKIP() << "fonts missing: run tools/setup";
    const QFont mono = Fonts::monospacedSystemFont(12, shipped);
    EXPECT_EQ(Fonts::postScriptNameFromNameTable(QRawFont::fromFont(mono).fontTable("name")),
              QStringLiteral("JetBrainsMono-Light"));
    EXPECT_EQ(mono.pixelSize(), 12);
    EXPECT_EQ(QFontInfo(mono).weight(), QFont::Light);
    const QFontMetricsF metrics(mono);
    for (const QChar c : QStringLiteral("123456789iW.%"))
        EXPECT_EQ(metrics.horizontalAdvance(c), metrics.horizontalAdvance(QLatin1Char('0'))) << int(c.unicode());

    // Without it, the system's monospaced face stands in, asked for in its
    // light weight.
    Fonts::Registry none;
    const QFont system = Fonts::monospacedSystemFont(12, none);
    EXPECT_NE(Fonts::postScriptNameFromNameTable(QRawFont::fromFont(system).fontTable("name")),
              QStringLiteral("JetBrainsMono-Light"));
    EXPECT_EQ(system.pixelSize(), 12);
    EXPECT_EQ(system.weight(), QFont::Light);
    // The point of shipping a face: where the system's has no light weight
    // (DejaVu Sans Mono, the usual one), its digits come out visibly heavier.
    if (QFontInfo(system).weight() > QFont::Light) {
        EXPECT_GT(inkShare(system), 1.1 * inkShare(mono)) << "system " << inkShare(system) << ", shipped " << inkShare(mono);
    }
}

TEST_F(TextTest, KerningAddsSpaceAfterEveryCharacter)
{
    Toolkit::TextStyle plain;
    plain.font = fonts().face(QStringLiteral("Tomorrow-ExtraBoldItalic"), 23);
    Toolkit::TextStyle kerned = plain;
    kerned.kerning = 0.5;
    const Node a = Toolkit::textNode(QStringLiteral("a"), Toolkit::plainText(QStringLiteral("RETRY")), plain);
    const Node b = Toolkit::textNode(QStringLiteral("b"), Toolkit::plainText(QStringLiteral("RETRY")), kerned);
    EXPECT_NEAR(b.lines[0].rect.width() - a.lines[0].rect.width(), 5 * 0.5, 0.3);
    EXPECT_EQ(b.lines[0].runs[0].font.letterSpacing(), 0.5);
}

TEST_F(TextTest, LineLimitCutsTheLastLineWithAnEllipsis)
{
    Toolkit::TextStyle style;
    style.font = fonts().face(QStringLiteral("Tomorrow-Light"), 12);
    style.width = 120;
    style.centred = true;
    const QString words = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    struct Case {
        int maxLines;
        bool cut;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, true}, Case{9, false}}) {
        SCOPED_TRACE(c.maxLines);
        style.maxLines = c.maxLines;
        const Node node = Toolkit::textNode(QStringLiteral("t"), Toolkit::plainText(words), style);
        EXPECT_EQ(node.truncated, c.cut);
        if (c.maxLines > 0) {
            EXPECT_LE(int(node.lines.size()), c.maxLines);
        }
        EXPECT_EQ(node.box.width(), 120);
        qreal y = 0;
        for (const Toolkit::TextLine &line : node.lines) {
            EXPECT_LE(line.rect.width(), 120.01);
            EXPECT_NEAR(line.rect.center().x(), 60, 0.01);
            EXPECT_EQ(line.rect.top(), y);
            y = line.rect.bottom();
        }
        EXPECT_EQ(node.lines.back().text.endsWith(QChar(0x2026)), c.cut);
        if (!c.cut) {
            QStringList all;
            for (const auto &line : node.lines)
                all << line.text.trimmed();
            EXPECT_EQ(all.join(QLatin1Char(' ')), words);
        }
    }
}

TEST_F(TextTest, RunsKeepTheirOwnFontsInOneLine)
{
    Toolkit::TextStyle style;
    style.font = fonts().face(QStringLiteral("Tomorrow-Light"), 13);
    const QFont mono = Fonts::monospacedSystemFont(12);
    const Toolkit::StyledText text = {
        {QStringLiteral("27"), mono}, {QStringLiteral("% ("), std::nullopt}, {QStringLiteral("12"), mono}};
    const Node node = Toolkit::textNode(QStringLiteral("t"), text, style, QPointF(5, 6));
    EXPECT_EQ(node.box.topLeft(), QPointF(5, 6));
    ASSERT_EQ(node.lines.size(), 1u);
    const auto &runs = node.lines[0].runs;
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].font, mono);
    EXPECT_EQ(runs[1].font.family(), style.font.family());
    EXPECT_EQ(runs[2].font, mono);
    // Left to right on one baseline.
    EXPECT_LT(runs[0].origin.x(), runs[1].origin.x());
    EXPECT_LT(runs[1].origin.x(), runs[2].origin.x());
    EXPECT_EQ(runs[0].origin.y(), runs[2].origin.y());
    EXPECT_EQ(node.lines[0].text, QStringLiteral("27% (12"));
}

TEST(EaseOut, MovesQuicklyFirstAndSettlesOnTime)
{
    EXPECT_EQ(Toolkit::easeOut(0), 0);
    EXPECT_EQ(Toolkit::easeOut(1), 1);
    double previous = 0;
    for (int i = 1; i < 10; ++i) {
        const double t = i / 10.0;
        const double v = Toolkit::easeOut(t);
        EXPECT_GT(v, t) << t; // ahead of a linear motion all the way
        EXPECT_GT(v, previous);
        previous = v;
    }
    // cubic-bezier(0, 0, 0.58, 1) at half time.
    EXPECT_NEAR(Toolkit::easeOut(0.5), 0.6837, 0.001);

    Toolkit::EaseOutValue value(0, 0.12);
    value.setTarget(1, 10.0);
    EXPECT_EQ(value.value(10.0), 0);
    EXPECT_TRUE(value.isAnimating(10.06));
    EXPECT_NEAR(value.value(10.06), 0.6837, 0.001);
    EXPECT_EQ(value.value(10.12), 1);
    EXPECT_FALSE(value.isAnimating(10.12));
    // Turning back mid-way starts from where the value is, without a jump.
    value.setTarget(0, 20.0);
    const double mid = value.value(20.03);
    value.setTarget(1, 20.03);
    EXPECT_NEAR(value.value(20.03), mid, 1e-12);
    EXPECT_EQ(value.value(20.15), 1);
}

TEST(ReferenceClock, CountsSecondsFromTwoThousandOne)
{
    // Bracketed by two readings of the system clock, so that a pause between
    // the calls on a busy machine cannot fail it.
    const auto sinceTwoThousandOne = [] { return double(QDateTime::currentMSecsSinceEpoch() - 978307200000) / 1000.0; };
    const double before = sinceTwoThousandOne();
    const double clock = Toolkit::referenceClock();
    const double after = sinceTwoThousandOne();
    EXPECT_GE(clock, before);
    EXPECT_LE(clock, after);
}

TEST(LargeImage, IsTransparentWritableAndOutlivedByItsCopies)
{
    // Below and above the size that gets a mapping of its own.
    for (const QSize size : {QSize(40, 30), QSize(1280, 720), QSize(1001, 999)}) {
        SCOPED_TRACE(size.width());
        QImage image = Toolkit::largeImage(size, QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(image.size(), size);
        ASSERT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < size.height(); y += 97)
            EXPECT_EQ(image.pixel(size.width() - 1, y), 0u);
        image.setPixel(size.width() - 1, size.height() - 1, 0xff112233);
        QImage shared = image;
        QImage changed = image;
        changed.setPixel(0, 0, 0xff445566); // a copy of its own now
        image = QImage();                   // the last but one holder of the mapping goes
        EXPECT_EQ(shared.pixel(size.width() - 1, size.height() - 1), 0xff112233u);
        shared = QImage(); // and the mapping with it
        EXPECT_EQ(changed.pixel(0, 0), 0xff445566u);
        EXPECT_EQ(changed.pixel(size.width() - 1, size.height() - 1), 0xff112233u);
    }
    EXPECT_TRUE(Toolkit::largeImage(QSize(1280, 720), QImage::Format_RGB888).isNull());
    EXPECT_TRUE(Toolkit::largeImage(QSize(0, 720), QImage::Format_ARGB32).isNull());
}
