/*
 * Finds the launcher's fonts, pictures, icons and translations on disk. The public functions hand
 * bundleResources() and sourceResources() to the lookups, which prefer the first and fall back to
 * the second; translations come from the bundle alone. Both directories and the three pictures are
 * kept in function statics, so their first answer holds for the life of the process.
 */
#include "QuorbelLauncher/Views/Assets.h"

#include "Platform/Fonts/FontRegistry.h"
#include "QuorbelLauncher/Core/LauncherConfig.h"
#include "QuorbelLauncher/Core/PlayerLanguage.h"
#include "QuorbelLauncher/Views/PictureCache.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <filesystem>
#include <system_error>

namespace Assets {

namespace Lookup {

// Only a missing file moves the search on to the source tree. The bundle's candidate must be a
// regular file, so a directory of that name there is passed over, whereas in the source tree
// existing is enough.
QImage image(const QString &name, const QString &bundleDir, const QString &sourceDir, const QString &cacheFolder)
{
    const QString relative = QStringLiteral("Images/") + name + QStringLiteral(".png");
    QString chosen;
    if (!bundleDir.isEmpty() && QFileInfo(QDir(bundleDir).filePath(relative)).isFile())
        chosen = QDir(bundleDir).filePath(relative);
    else if (!sourceDir.isEmpty() && QFileInfo::exists(QDir(sourceDir).filePath(relative)))
        chosen = QDir(sourceDir).filePath(relative);
    if (chosen.isEmpty())
        return {};
    // A file that is there but does not decode gives the empty picture; the
    // other directory is not tried.
    return PictureCache::load(chosen, cacheFolder);
}

QStringList registerFonts(Fonts::Registry &registry, const QString &bundleDir, const QString &sourceDir)
{
    QString chosen;
    // The choice is made per folder, not per font: once the bundle has a Fonts entry, a face found
    // only in the source tree is not registered.
    for (const QString &root : {bundleDir, sourceDir}) {
        if (root.isEmpty())
            continue;
        const QString candidate = QDir(root).filePath(QStringLiteral("Fonts"));
        if (QFileInfo::exists(candidate)) {
            chosen = candidate; // even a plain file or an empty folder ends the search
            break;
        }
    }
    QStringList registered;
    if (chosen.isEmpty())
        return registered;
    std::error_code error;
    // The error_code overload does not throw when the folder cannot be opened or is a plain file;
    // the result is then an empty list.
    std::filesystem::directory_iterator entries(chosen.toStdString(), error);
    if (error)
        return registered;
    // increment(error) is used because ++ would throw on a read failure. Files registered before
    // the failure stay registered and are still returned.
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const std::filesystem::path &path = it->path();
        if (path.extension() == ".ttf") { // exactly lower-case ttf
            const QString file = QString::fromStdString(path.string());
            registry.addFile(file);
            registered.append(file);
        }
    }
    return registered;
}

} // namespace Lookup

QString bundleResources()
{
    // An empty result is remembered too: a directory created after the first call is not noticed
    // until the next start.
    static const QString directory = [] {
        const QString dir = LauncherConfig::mainBundle().resourceDirectory();
        return QFileInfo(dir).isDir() ? dir : QString();
    }();
    return directory;
}

QString sourceResources()
{
    // Named by the build, not derived from __FILE__: a compiler cache may hand
    // the compiler a relative path, and files move. Pure text: the tree need
    // not exist on this machine.
    static const QString directory = QDir::cleanPath(QStringLiteral(QB_SOURCE_RESOURCES_DIR));
    return directory;
}

void registerFonts()
{
    Lookup::registerFonts(Fonts::registry(), bundleResources(), sourceResources());
}

// The order is the order of preference. ja and ko must match exactly, while zh matches as a
// prefix, so zh_CN gives Noto Sans CJK SC, Noto Sans, DejaVu Sans.
QStringList fallbackFamilies(const QString &language)
{
    QStringList families;
    if (language == QLatin1String("ja"))
        families << QStringLiteral("Noto Sans CJK JP");
    else if (language == QLatin1String("ko"))
        families << QStringLiteral("Noto Sans CJK KR");
    else if (language.startsWith(QLatin1String("zh")))
        families << QStringLiteral("Noto Sans CJK SC");
    families << QStringLiteral("Noto Sans") << QStringLiteral("DejaVu Sans");
    return families;
}

QString usePlayerLanguage()
{
    const QString resources = bundleResources();
    const QString language = PlayerLanguage::install(
        resources.isEmpty() ? QString() : QDir(resources).filePath(QStringLiteral("Translations")));
    // With no language installed the registry's fallback list is left as it was.
    if (!language.isEmpty())
        Fonts::registry().setFallbackFamilies(fallbackFamilies(language));
    return language;
}

const QImage &background()
{
    // Loaded by the first caller, while concurrent callers wait for it. A failed load is kept as
    // an empty image and not retried. The reference stays valid until the program's statics are
    // destroyed.
    static const QImage image = Lookup::image(QStringLiteral("bg"), bundleResources(), sourceResources(), PictureCache::folder());
    return image;
}

const QImage &hero()
{
    static const QImage image = Lookup::image(QStringLiteral("hero"), bundleResources(), sourceResources(),
                                              PictureCache::folder());
    return image;
}

const QImage &logo()
{
    static const QImage image = Lookup::image(QStringLiteral("logo"), bundleResources(), sourceResources(),
                                              PictureCache::folder());
    return image;
}

std::vector<QImage> windowIcons()
{
    // Installed, the theme lies at <prefix>/share/icons beside the
    // resources at <prefix>/share/quorbel-launcher; the source tree keeps the
    // same folders under Resources/Icons.
    const QStringList roots = {bundleResources().isEmpty() ? QString() : bundleResources() + QStringLiteral("/../icons"),
                               sourceResources() + QStringLiteral("/Icons")};
    std::vector<QImage> icons;
    // Sizes are looked up independently, so the list may mix icons from both roots or lack some
    // sizes.
    for (const int size : {16, 32, 48, 64, 128}) {
        const QString relative = QStringLiteral("/hicolor/%1x%1/apps/quorbel-launcher.png").arg(size);
        for (const QString &root : roots) {
            if (root.isEmpty() || !QFileInfo(root + relative).isFile())
                continue;
            // The first root that has the file settles this size. A file that does not decode, or
            // a 48 pixel picture in the 32x32 folder, is dropped without trying the other root.
            QImage image = QImageReader(root + relative).read();
            if (image.size() == QSize(size, size))
                icons.push_back(std::move(image));
            break;
        }
    }
    return icons;
}

} // namespace Assets
