/*
 * Checks the pictures of the launcher's view that Snapshot makes, from phase to pixels to PNG
 * file. A phase name goes through samplePhase() to a LauncherPhase, image() draws it, encodePng()
 * turns the picture into bytes and writeFile() puts them on disk; the tests take this chain a
 * stage at a time. Fonts are registered once for the suite, before the first picture is drawn. The
 * last test compares fresh pictures with those kept under docs, so a change of the view fails
 * until they are made again.
 */
#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/App/Snapshot.h"

#include "Platform/Errors/PlatformError.h"
#include "Platform/Fonts/FontRegistry.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SnapshotTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { Assets::registerFonts(); }

    // The colour at a point of the 640 x 360 view in a 2x snapshot.
    static QColor at(const QImage &image, qreal x, qreal y) { return image.pixelColor(int(x * 2), int(y * 2)); }

    // A tolerance of 0 asks for exact channels. Alpha has no tolerance: a pixel that is not fully
    // opaque fails even when its colour is right.
    static void expectColour(const QColor &actual, const QColor &expected, int tolerance = 0)
    {
        EXPECT_NEAR(actual.red(), expected.red(), tolerance);
        EXPECT_NEAR(actual.green(), expected.green(), tolerance);
        EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
        EXPECT_EQ(actual.alpha(), 255);
    }
};

} // namespace

TEST_F(SnapshotTest, SamplePhasesByExactName)
{
    struct Case {
        const char *name;
        LauncherPhase phase;
    };
    const LauncherPhase ready = LauncherPhase::ready(QStringLiteral("Game is up to date!"));
    // Matching is exact, so another letter case, a leading space or a trailing newline falls back
    // to the ready phase. So does "launching", which is why later tests call
    // LauncherPhase::launching() directly instead of asking for it by name.
    const Case cases[] = {
        {"checking", LauncherPhase::checking()},
        {"downloading", LauncherPhase::downloading(405660000, 943400000)},
        {"installing", LauncherPhase::installing(QStringLiteral("Checking signature…"))},
        {"failed", LauncherPhase::failed(QStringLiteral("Couldn't reach the game server. Check your connection and try again."))},
        {"ready", ready},
        {"launching", ready},
        {"", ready},
        {"Checking", ready},
        {"FAILED", ready},
        {" checking", ready},
        {"downloading\n", ready},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Snapshot::samplePhase(QString::fromUtf8(c.name)), c.phase) << '"' << c.name << '"';
    EXPECT_EQ(Snapshot::sampleVersion(), QStringLiteral("0.2.1"));
}

TEST_F(SnapshotTest, EveryPhaseRendersAt1280x720WithKnownColoursInPlace)
{
    const QColor band(87, 18, 190);
    struct Probe {
        QPointF at;
        QColor colour;
        int tolerance;
    };
    // 0.92 of 255 is 234.6, so the probes on the button face allow a difference of 1 for rounding,
    // while the band's whole-number colour must match exactly.
    const QColor face = QColor::fromRgbF(0.92f, 0.92f, 0.92f);
    struct Case {
        const char *phase;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // The band between the logo and the hero; the filled bar's left end.
        {"downloading", {{{300, 30}, band, 0}, {{30, 339}, band, 0}, {{200, 339}, band, 0}}},
        {"installing", {{{300, 30}, band, 0}, {{30, 339}, band, 0}, {{610, 339}, band, 0}}},
        {"checking", {{{300, 30}, band, 0}}},
        // The button face between the stripes' end and the title.
        {"ready", {{{300, 30}, band, 0}, {{230, 270}, face, 1}, {{440, 300}, face, 1}}},
        {"failed", {{{300, 30}, band, 0}, {{230, 270}, face, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phase);
        const QImage image = Snapshot::image(Snapshot::samplePhase(QLatin1String(c.phase)));
        // This has to hold before the probes run, since at() doubles view coordinates into pixels:
        // view point (610, 339) reads pixel (1220, 678), which lies outside a smaller picture such
        // as 640 x 360.
        ASSERT_EQ(image.size(), QSize(1280, 720));
        EXPECT_EQ(image.devicePixelRatio(), 2.0);
        for (const Probe &probe : c.probes) {
            SCOPED_TRACE(QStringLiteral("%1,%2").arg(probe.at.x()).arg(probe.at.y()).toStdString());
            expectColour(at(image, probe.at.x(), probe.at.y()), probe.colour, probe.tolerance);
        }
    }
    // In the sample download the fill stops at 43% of the bar (x 16 + 261.4): the track shows beyond.
    const QImage download = Snapshot::image(Snapshot::samplePhase(QStringLiteral("downloading")));
    // 405660000 of 943400000 bytes is 0.43, so the fill ends at x = 277.4. The probe at 200 above
    // lies inside it and this one at 600 lies beyond.
    EXPECT_NE(at(download, 600, 339).rgb(), QColor(87, 18, 190).rgb());

    // The disabled button of "launching" is dimmed over the background.
    const QImage launching = Snapshot::image(LauncherPhase::launching());
    const QColor dimmed = at(launching, 230, 270);
    // The red value has to fall between the band's 87 and the lit face's 235, with some margin at
    // both ends, so an undimmed face fails and so does bare band colour.
    EXPECT_LT(dimmed.red(), 225);
    EXPECT_GT(dimmed.red(), 100);
}

TEST_F(SnapshotTest, OtherLetterCaseRendersTheReadyPicture)
{
    const QImage ready = Snapshot::image(Snapshot::samplePhase(QStringLiteral("ready")));
    EXPECT_EQ(Snapshot::image(Snapshot::samplePhase(QStringLiteral("FAILED"))), ready);
    EXPECT_NE(Snapshot::image(Snapshot::samplePhase(QStringLiteral("failed"))), ready);
}

TEST_F(SnapshotTest, PngKeepsEveryPixel)
{
    // Gradients, noise and every alpha level, at widths that are not a
    // multiple of anything.
    auto pattern = [](QSize size, bool withAlpha) {
        QImage image(size, QImage::Format_ARGB32);
        quint32 noise = 12345;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                noise = noise * 1103515245u + 12345u;
                // 7 shares no factor with 256, so a row of at least 256 pixels passes through
                // every alpha value; the 257-wide case does this. The 1 x 5 case gets alphas 0, 3,
                // 6, 9 and 12.
                const int alpha = withAlpha ? int((x * 7 + y * 3) % 256) : 255;
                // qMax() keeps the divisor at 1 for a picture one pixel wide, where width - 1
                // would be 0.
                image.setPixel(x, y, qRgba(int(x * 255 / qMax(1, size.width() - 1)), int(noise >> 24), (x ^ y) & 255, alpha));
            }
        }
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    struct Case {
        QSize size;
        bool withAlpha;
    };
    for (const Case &c : {Case{{1, 1}, false}, Case{{1, 5}, true}, Case{{333, 17}, false}, Case{{257, 31}, true}}) {
        SCOPED_TRACE(std::to_string(c.size.width()) + (c.withAlpha ? " with alpha" : " opaque"));
        const QImage source = pattern(c.size, c.withAlpha);
        const QByteArray png = Snapshot::encodePng(source).bytes();
        ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage decoded = QImage::fromData(png, "PNG");
        ASSERT_EQ(decoded.size(), c.size);
        // The source format has an alpha channel even when every pixel is opaque, so the encoder
        // must leave the channel out for the opaque cases.
        EXPECT_EQ(decoded.hasAlphaChannel(), c.withAlpha);
        // Premultiplying rounds colours at low alpha, so the decoded picture is compared with the
        // source converted back, not with the values the pattern first set.
        EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32), source.convertToFormat(QImage::Format_ARGB32));
    }
    EXPECT_TRUE(Snapshot::encodePng(QImage()).isEmpty());
}

TEST_F(SnapshotTest, PngIsWrittenThroughAReplaceAndFailsCleanly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    const QByteArray png = Snapshot::encodePng(Snapshot::image(Snapshot::samplePhase(QStringLiteral("ready")))).bytes();
    ASSERT_FALSE(png.isEmpty());

    // An existing file is replaced, and nothing else is left in the folder.
    {
        // The inner block closes the old file, flushing its 5000000 bytes, before writeFile()
        // runs. If the picture were written over it without truncating, any excess would remain
        // and the comparison below would fail.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000000, 'x'));
    }
    Snapshot::writeFile(path, png);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), png);
    EXPECT_EQ(QImage(path).size(), QSize(1280, 720));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("shot.png")});

    // A missing folder is not created, and no file is left anywhere.
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/shot.png"));
    try {
        Snapshot::writeFile(missing, png);
        ADD_FAILURE() << "writing into a missing folder succeeded";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.path(), missing);
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("no"))));

    // A folder in the way is an error too, and the temporary file goes away.
    QDir(dir.path()).mkdir(QStringLiteral("taken.png"));
    EXPECT_THROW(Snapshot::writeFile(dir.filePath(QStringLiteral("taken.png")), png), FileSystemError);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("shot.png"), QStringLiteral("taken.png")}));
}

TEST_F(SnapshotTest, DocumentationPicturesShowTheCurrentBuild)
{
    // docs/snapshot-<phase>.png are made by tools/make-docs; a change to the
    // view needs them made again.
    struct Doc {
        const char *file;
        LauncherPhase phase;
    };
    const Doc docs[] = {
        {"checking", Snapshot::samplePhase(QStringLiteral("checking"))},
        {"downloading", Snapshot::samplePhase(QStringLiteral("downloading"))},
        {"installing", Snapshot::samplePhase(QStringLiteral("installing"))},
        {"ready", Snapshot::samplePhase(QStringLiteral("ready"))},
        {"launching", LauncherPhase::launching()},
        {"failed", Snapshot::samplePhase(QStringLiteral("failed"))},
    };
    for (const Doc &doc : docs) {
        SCOPED_TRACE(doc.file);
        const QString path = QStringLiteral(QB_TEST_SOURCE_DIR "/docs/snapshot-%1.png").arg(QLatin1String(doc.file));
        const QImage shown(path, "PNG");
        // A missing or unreadable file loads as a null image of size 0 x 0, so it stops the test
        // here.
        ASSERT_EQ(shown.size(), QSize(1280, 720)) << path.toStdString();
        const QImage current = Snapshot::image(doc.phase).convertToFormat(shown.format());
        // The checking strip's moving block depends on the time it was drawn.
        const int rows = doc.phase == LauncherPhase::checking() ? 600 : 720;
        // For the checking phase this compares 600 of 720 rows, which leaves out the view below y
        // = 300.
        EXPECT_TRUE(shown.copy(0, 0, 1280, rows) == current.copy(0, 0, 1280, rows))
            << path.toStdString() << " is not what this build draws: run tools/make-docs";
    }
}
