#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <vector>

namespace Fonts {
class Registry;
}

// The launcher's pictures and fonts, found first in its own resource
// directory (its MainBundle's: <executable's dir>/../share/quorbel-launcher,
// the installed layout that the build tree mirrors) and then in the source
// tree's Resources.
namespace Assets {

// Registers the fonts of the first existing Fonts folder for this process.
// Never fails; call once before any text is drawn.
void registerFonts();

// The player's language (PlayerLanguage), from the launcher's Translations
// folder: its translation installed, numbers in the locale's form, and the
// faces for its script behind the shipped Latin ones. Returns the language,
// empty for English. Needs the application.
QString usePlayerLanguage();

// The faces that draw what the shipped faces lack, for a language as
// PlayerLanguage names it: the Noto faces the package recommends (the CJK
// face of the language's own writing first), then DejaVu Sans, which every
// Debian desktop has.
QStringList fallbackFamilies(const QString &language);

// Made once on first use and kept, from the decoded copy in the picture
// cache when it is up to date; an empty image when the picture is missing or
// does not decode.
const QImage &background();
const QImage &hero();
const QImage &logo();

// The "Q!" icon the desktop entry names, at each size the icon theme has
// that a window manager shows (16 to 128 pixels), smallest first: from the
// installed icon theme beside the resource directory, else the source tree.
// Empty when none decodes.
std::vector<QImage> windowIcons();

// The launcher's own resource directory; empty when it does not exist.
QString bundleResources();
// <source tree>/Resources, fixed at build time.
QString sourceResources();

// The lookups behind the functions above, against any two resource
// directories (an empty text stands for "no such directory").
namespace Lookup {
// With an empty `cacheFolder` the picture is always decoded and not kept.
QImage image(const QString &name, const QString &bundleDir, const QString &sourceDir, const QString &cacheFolder = {});
// Returns the files handed to the registry, in listing order.
QStringList registerFonts(Fonts::Registry &registry, const QString &bundleDir, const QString &sourceDir);
} // namespace Lookup

} // namespace Assets
