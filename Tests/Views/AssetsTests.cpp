#include "QuorbelLauncher/Views/Assets.h"

#include "Platform/Fonts/FontRegistry.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Two resource directories shaped like the launcher's, made fresh per test.
class ResourceDirs : public ::testing::Test
{
protected:
    QTemporaryDir root;
    QString bundle() const { return root.filePath(QStringLiteral("bundle")); }
    QString source() const { return root.filePath(QStringLiteral("source")); }

    void putImage(const QString &dir, const QString &name, QSize size) const
    {
        QDir().mkpath(dir + QStringLiteral("/Images"));
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::magenta);
        ASSERT_TRUE(image.save(dir + QStringLiteral("/Images/") + name + QStringLiteral(".png"), "PNG"));
    }
    void putFile(const QString &path, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QString font(const char *name)
    {
        return TestSupport::sourceDir() + QStringLiteral("/Resources/Fonts/") + QLatin1String(name);
    }
};

} // namespace

TEST_F(ResourceDirs, ImagesComeFromTheBundleFirstAndNeverFallBackFromABrokenOne)
{
    putImage(bundle(), QStringLiteral("hero"), QSize(3, 4));
    putImage(source(), QStringLiteral("hero"), QSize(5, 6));
    putImage(source(), QStringLiteral("logo"), QSize(7, 8));
    putFile(bundle() + QStringLiteral("/Images/bg.png"), "not a png at all");
    putImage(source(), QStringLiteral("bg"), QSize(9, 9));

    struct Case {
        const char *name;
        QSize size; // empty: the empty image
    };
    const Case cases[] = {
        {"hero", QSize(3, 4)},    // both have it: the bundle's
        {"logo", QSize(7, 8)},    // only the development directory has it
        {"bg", QSize(0, 0)},      // the bundle's does not decode: empty, no fallback
        {"missing", QSize(0, 0)}, // nowhere
    };
    for (const Case &c : cases) {
        const QImage image = Assets::Lookup::image(QLatin1String(c.name), bundle(), source());
        EXPECT_EQ(image.size(), c.size) << c.name;
        EXPECT_EQ(image.isNull(), c.size.isEmpty()) << c.name;
    }
    // Without a bundle directory the development one serves.
    EXPECT_EQ(Assets::Lookup::image(QStringLiteral("hero"), QString(), source()).size(), QSize(5, 6));
}

TEST_F(ResourceDirs, OnlyTheFirstExistingFontsFolderAndOnlyLowerCaseTtfCount)
{
    if (!QFile::exists(font("tomorrow-300-normal.ttf")))
        GTEST_SKIP() << "fonts missing: run tools/setup";
    // ttf, TTF and otf side by side: only the first is registered.
    QDir().mkpath(source() + QStringLiteral("/Fonts"));
    ASSERT_TRUE(QFile::copy(font("tomorrow-300-normal.ttf"), source() + QStringLiteral("/Fonts/light.ttf")));
    ASSERT_TRUE(QFile::copy(font("tomorrow-800-italic.ttf"), source() + QStringLiteral("/Fonts/heavy.TTF")));
    ASSERT_TRUE(QFile::copy(font("tomorrow-800-italic.ttf"), source() + QStringLiteral("/Fonts/heavy.otf")));

    {
        Fonts::Registry registry;
        const QStringList files = Assets::Lookup::registerFonts(registry, bundle(), source());
        EXPECT_EQ(files, QStringList{source() + QStringLiteral("/Fonts/light.ttf")});
        EXPECT_TRUE(registry.contains(QStringLiteral("Tomorrow-Light")));
        EXPECT_FALSE(registry.contains(QStringLiteral("Tomorrow-ExtraBoldItalic")));
    }
    {
        // An empty Fonts folder in the bundle wins: the development fonts are not consulted.
        QDir().mkpath(bundle() + QStringLiteral("/Fonts"));
        Fonts::Registry registry;
        EXPECT_TRUE(Assets::Lookup::registerFonts(registry, bundle(), source()).isEmpty());
        EXPECT_TRUE(registry.files().isEmpty());
    }
    {
        // A plain file named Fonts is chosen too; listing it fails and nothing is registered.
        QDir(bundle() + QStringLiteral("/Fonts")).removeRecursively();
        putFile(bundle() + QStringLiteral("/Fonts"), "plain");
        Fonts::Registry registry;
        EXPECT_TRUE(Assets::Lookup::registerFonts(registry, bundle(), source()).isEmpty());
    }
    {
        Fonts::Registry registry;
        EXPECT_TRUE(Assets::Lookup::registerFonts(registry, QString(), root.filePath(QStringLiteral("nowhere"))).isEmpty());
    }
}

TEST(AssetsLocations, DevelopmentResourcesAreTheSourceTreesAndTheBuildMirrorsTheInstall)
{
    EXPECT_EQ(Assets::sourceResources(), QDir::cleanPath(TestSupport::sourceDir() + QStringLiteral("/Resources")));
    // The test binary lives in <build>/tests, so its "bundle" is <build>/share/quorbel-launcher.
    EXPECT_EQ(Assets::bundleResources(), QDir::cleanPath(TestSupport::binaryDir() + QStringLiteral("/share/quorbel-launcher")));
    // The artwork is committed and decodes, at 2 pixels per point of its box.
    EXPECT_EQ(Assets::hero().size(), QSize(586, 790));
    EXPECT_EQ(Assets::logo().size(), QSize(330, 330));
    EXPECT_FALSE(Assets::background().isNull());
    // Made once: every read is the same image.
    EXPECT_EQ(&Assets::hero(), &Assets::hero());
    EXPECT_EQ(Assets::hero().cacheKey(), Assets::hero().cacheKey());
}
