/*
 * Builds the launcher's node tree under a chosen locale and checks that its texts are translated,
 * drawn with real glyphs and kept inside their boxes. A guard object sets the language for the
 * whole process and returns to English when it dies, so English reference values are taken before
 * it exists and translated trees are built while it lives. The phases to show are derived from the
 * text catalogue, which puts a sentence added there through each shipped language without a change
 * here. One test runs per locale; the others use the same fixture for English, number formats,
 * partial translations and button titles.
 */
#include "QuorbelLauncher/Core/PlayerLanguage.h"
#include "QuorbelLauncher/Core/PlayerText.h"
#include "QuorbelLauncher/Views/ActionArea.h"
#include "QuorbelLauncher/Views/Assets.h"
#include "QuorbelLauncher/Views/LauncherView.h"

#include "Platform/Fonts/FontRegistry.h"

#include "Support/TestSupport.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>

using Toolkit::Node;

namespace {

// The environment starts empty and gets nothing but LANG, so locale variables set on the machine
// running the tests cannot change which language is picked.
QProcessEnvironment localeOf(const QString &locale)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LANG"), locale);
    return environment;
}

// Makes `language` the player's for one test, as the launcher does at start,
// and English again afterwards.
struct PlayerLanguageGuard {
    // What install() settled on, such as "de" for de_DE.UTF-8; empty means that the source texts
    // are shown.
    QString chosen;
    explicit PlayerLanguageGuard(const QString &locale, const QString &folder = QStringLiteral(QB_TEST_TRANSLATIONS_DIR))
    {
        // The language has to be installed first, because the fallback families depend on which
        // one was chosen.
        chosen = PlayerLanguage::install(folder, localeOf(locale));
        Fonts::registry().setFallbackFamilies(chosen.isEmpty() ? QStringList{} : Assets::fallbackFamilies(chosen));
    }
    // Goes back to English, not to whatever was in force before. Guards must therefore not be
    // nested: the end of an inner one would leave the outer one's test running in English.
    ~PlayerLanguageGuard()
    {
        PlayerLanguage::install({}, localeOf(QStringLiteral("C")));
        Fonts::registry().setFallbackFamilies({});
    }
};

// Every phase the launcher can show, its failures with every sentence of the
// catalogue (filled with arguments of a realistic length).
std::vector<LauncherPhase> everyPhase()
{
    using PlayerText::english;
    // The second download has a total of 0, which covers a progress text that has no total to take
    // a percentage of.
    std::vector<LauncherPhase> phases{
        LauncherPhase::checking(),
        LauncherPhase::downloading(405700000, 943400000),
        LauncherPhase::downloading(12300000, 0),
        LauncherPhase::installing(english(PlayerText::installing)),
        LauncherPhase::installing(english(PlayerText::unpacking)),
        LauncherPhase::installing(english(PlayerText::checkingSignature)),
        LauncherPhase::ready(english(PlayerText::upToDate)),
        LauncherPhase::ready(english(PlayerText::notChecked)),
        LauncherPhase::launching(),
    };
    const QString inner = english(PlayerText::urlConnectionLost);
    for (const char *source : PlayerText::all()) {
        const QString text = QString::fromUtf8(source);
        // This compares addresses, not letters, so it relies on all() listing the very constants
        // named here. The texts skipped are button titles, parts of the progress and version
        // lines, and those already used in the phases above; none of them is a failure.
        if (source == PlayerText::play || source == PlayerText::retry || source == PlayerText::checking
            || source == PlayerText::starting || source == PlayerText::versionLabel || source == PlayerText::progress
            || source == PlayerText::megabytes || source == PlayerText::upToDate || source == PlayerText::notChecked
            || source == PlayerText::installing || source == PlayerText::unpacking || source == PlayerText::checkingSignature)
            continue;
        // Two of the failures wrap a whole sentence, so they get one from the catalogue. The
        // pattern with a quoted name takes a file and a system error, and whatever is left gets
        // two version numbers.
        QStringList arguments;
        if (source == PlayerText::downloadFailed || source == PlayerText::startFailed)
            arguments = {inner};
        else if (source == PlayerText::notEnoughSpace)
            arguments = {QStringLiteral("1.25 GB")};
        else if (text.contains(QLatin1String("“%1”: %2")))
            arguments = {QStringLiteral("Quorbel!.app"), QStringLiteral("No space left on device")};
        else
            arguments = {QStringLiteral("1.3.0"), QStringLiteral("1.2.9")};
        // The phase holds the finished English sentence. The view finds its translation while it
        // builds, which is why this list can be made before any language is installed.
        phases.push_back(LauncherPhase::failed(english(source, arguments)));
    }
    return phases;
}

// Visits a node before its children, depth first, and calls back for text nodes alone.
void forEachText(const Node &node, const std::function<void(const Node &)> &visit)
{
    if (node.kind == Node::Kind::text)
        visit(node);
    for (const Node &child : node.children)
        forEachText(child, visit);
}

// Characters drawn with the notdef glyph (a box) in the run's face or any of
// its fallbacks, and the families that drew the rest.
struct Glyphs {
    // Holds the family that had no glyph, not the character: two boxes drawn in family X give
    // "[X][X]".
    QString missing;
    QStringList families;
};

// Fonts are substituted during shaping, so the run's font alone cannot tell which faces draw it.
// Laying the text out again splits it into glyph runs with one actual face each. The single line
// is given no width and so takes the whole text.
Glyphs glyphsOf(const Toolkit::TextRun &run)
{
    Glyphs glyphs;
    QTextLayout layout(run.text, run.font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun &glyphRun : layout.glyphRuns()) {
        const QString family = glyphRun.rawFont().familyName();
        if (!glyphs.families.contains(family))
            glyphs.families.append(family);
        // Glyph index 0 is notdef, the box a font draws for a character it lacks.
        for (const quint32 index : glyphRun.glyphIndexes())
            if (index == 0)
                glyphs.missing += QStringLiteral("[%1]").arg(family);
    }
    return glyphs;
}

// A view without a status node, such as one showing progress instead, counts as not cut.
bool isTruncated(const Node &view)
{
    const Node *status = view.find(QStringLiteral("status"));
    return status && status->truncated;
}

// The parameter is a locale without its encoding, such as pt_BR. Tests declared with TEST_F have
// no parameter and must not call GetParam().
class Languages : public ::testing::TestWithParam<const char *>
{
protected:
    static void SetUpTestSuite()
    {
        Assets::registerFonts();
        ASSERT_TRUE(Fonts::registry().contains(QStringLiteral("Tomorrow-Light"))) << "run tools/setup for the fonts";
    }

    // Makes a new view on each call, so its texts follow the language in force at that moment. The
    // fixed version leaves phase and language as the only differences between two trees.
    static Node build(const LauncherPhase &phase)
    {
        LauncherView view;
        view.phase = phase;
        view.version = QStringLiteral("1.2.9");
        return view.build();
    }
};

// Works in two passes over the same phases: English first, then the language under test. Results
// are matched by index, so both passes must use the one list in the same order.
TEST_P(Languages, EveryTextIsDrawnWithRealGlyphsInsideItsBox)
{
    const QString language = QString::fromLatin1(GetParam());
    const std::vector<LauncherPhase> phases = everyPhase();
    // The spec'd English status line may be cut after two lines; a
    // translation may be cut only where the English is.
    std::vector<bool> englishCut;
    std::vector<QString> englishText;
    for (const LauncherPhase &phase : phases) {
        const Node view = build(phase);
        englishCut.push_back(isTruncated(view));
        const Node *status = view.find(QStringLiteral("status"));
        // Each phase must show either a status or a progress text; the second lookup is not
        // checked for null.
        englishText.push_back(status ? status->text() : view.find(QStringLiteral("progressText"))->text());
    }

    const PlayerLanguageGuard guard(language + QStringLiteral(".UTF-8"));
    ASSERT_FALSE(guard.chosen.isEmpty());
    // The choice may drop the country or keep it: "de" passes for de_DE, and "zh_CN" for zh_CN.
    ASSERT_TRUE(language.startsWith(guard.chosen)) << guard.chosen.toStdString();
    const bool cjk = guard.chosen == QLatin1String("ja") || guard.chosen == QLatin1String("ko")
                     || guard.chosen == QLatin1String("zh_CN");
    // Goes up by one for a phase whose status or progress text is translated. The final comparison
    // with the number of phases works because a phase shows one of the two, not both.
    int translated = 0;
    for (size_t i = 0; i < phases.size(); ++i) {
        SCOPED_TRACE(phases[i].text().toStdString());
        const Node view = build(phases[i]);
        QStringList families;
        bool hasCjk = false;
        forEachText(view, [&](const Node &text) {
            // The range takes in kana, Han and Hangul syllables and stops before the surrogates.
            // It starts after the CJK punctuation, so "한" (U+D55C) asks for the Noto face below,
            // while "。" (U+3002) or "…" (U+2026) alone does not.
            for (const QChar c : text.text())
                hasCjk = hasCjk || (c.unicode() >= 0x3040 && c.unicode() < 0xD800);
            for (const Toolkit::TextLine &line : text.lines)
                for (const Toolkit::TextRun &run : line.runs) {
                    const Glyphs glyphs = glyphsOf(run);
                    EXPECT_TRUE(glyphs.missing.isEmpty()) << text.name.toStdString() << " \"" << run.text.toStdString()
                                                          << "\" lacks glyphs in " << glyphs.missing.toStdString();
                    families += glyphs.families;
                }
        });
        // Languages written in Latin letters need no other face: accents,
        // Polish letters and typographic spaces come from the shipped ones.
        if (!cjk && guard.chosen != QLatin1String("ru")) {
            // Russian gets neither this check nor the one for Noto; for it, the glyphs need only
            // exist.
            for (const QString &family : families)
                EXPECT_TRUE(family.startsWith(QLatin1String("Tomorrow")) || family.startsWith(QLatin1String("JetBrains")))
                    << family.toStdString();
        }
        // Han, kana and Hangul drawn with the Noto CJK face the package recommends,
        // not with whatever else the machine has. (Which of its regional faces
        // Qt reports depends on which one this process loaded first: the file
        // is the same.)
        if (cjk && hasCjk) {
            // One matching family is enough, since digits and Latin letters in the same view may
            // come from the shipped faces.
            EXPECT_TRUE(families.filter(QStringLiteral("Noto Sans CJK")).size() > 0)
                << families.join(QLatin1String(", ")).toStdString();
        }

        if (const Node *label = view.find(QStringLiteral("label"))) {
            EXPECT_LE(label->box.width(), ActionArea::titleWidth) << label->text().toStdString();
            EXPECT_EQ(label->lines.size(), 1u);
            const QRectF button = view.boxOf(QStringLiteral("button")).value();
            const QRectF labelBox = view.boxOf(QStringLiteral("label")).value();
            EXPECT_TRUE(button.contains(labelBox)) << label->text().toStdString();
        }
        if (const Node *progress = view.find(QStringLiteral("progressText"))) {
            // Progress text must come with its strip: value() throws if the view has no such box.
            const QRectF strip = view.boxOf(QStringLiteral("progressStrip")).value();
            EXPECT_LE(progress->box.width(), strip.width()) << progress->text().toStdString();
            EXPECT_EQ(progress->lines.size(), 1u) << progress->text().toStdString();
            // Downloads in figures may read as in English (ja, zh_CN, ko).
            if (progress->text() != englishText[i] || phases[i].is<LauncherPhase::Downloading>())
                ++translated;
        }
        if (const Node *status = view.find(QStringLiteral("status"))) {
            EXPECT_LE(status->lines.size(), 2u);
            // The two-line limit holds regardless, but a cut is accepted only in a phase whose
            // English text was cut too.
            if (!englishCut[i]) {
                EXPECT_FALSE(status->truncated) << status->text().toStdString();
            }
            if (status->text() != englishText[i])
                ++translated;
        }
    }
    // Every phase in the language, bar none (no English left behind).
    EXPECT_EQ(translated, int(phases.size()));
}

// The locale becomes part of the test's name, where googletest allows only letters, digits and
// underscores. That is why ".UTF-8" is added inside the test and not here.
INSTANTIATE_TEST_SUITE_P(Shipped, Languages,
                         ::testing::Values("de_DE", "fr_FR", "es_ES", "pt_BR", "ru_RU", "pl_PL", "ja_JP", "zh_CN", "ko_KR"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(Languages, EnglishAndTheCLocaleShowTheSourceTexts)
{
    for (const char *locale : {"C", "C.UTF-8", "en_US.UTF-8", "en_GB.UTF-8"}) {
        SCOPED_TRACE(locale);
        const PlayerLanguageGuard guard(QString::fromLatin1(locale));
        EXPECT_TRUE(guard.chosen.isEmpty());
        EXPECT_EQ(build(LauncherPhase::ready(QStringLiteral("Game is up to date!"))).find(QStringLiteral("label"))->text(),
                  QStringLiteral("PLAY"));
        EXPECT_EQ(build(LauncherPhase::checking()).find(QStringLiteral("progressText"))->text(),
                  QStringLiteral("Checking for updates…"));
        // Megabytes are millions of bytes: 405700000 gives 405.7, and 405.7 / 943.4 is 0.43004,
        // shown as 43%.
        EXPECT_EQ(LauncherView::progressText(405700000, 943400000), QStringLiteral("43% (405.7MB/943.4MB)"));
        const Node failed = build(LauncherPhase::failed(QStringLiteral("The download failed: The request timed out.")));
        EXPECT_EQ(failed.find(QStringLiteral("status"))->text(), QStringLiteral("The download failed: The request timed out."));
        EXPECT_EQ(failed.find(QStringLiteral("label"))->lines.front().runs.front().font.pixelSize(), 23);
    }
}

TEST_F(Languages, ByteCountsTakeTheLocalesDecimalSign)
{
    const PlayerLanguageGuard guard(QStringLiteral("de_DE.UTF-8"));
    const QString text = LauncherView::progressText(405700000, 943400000);
    EXPECT_TRUE(text.contains(QLatin1String("405,7"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("943,4"))) << text.toStdString();
    // No point may remain anywhere, which also catches a text where just one of the two figures
    // follows the locale.
    EXPECT_FALSE(text.contains(QLatin1Char('.'))) << text.toStdString();
}

// A translation that lacks a text (an older file, an unfinished entry) shows
// that text in English and the others translated.
TEST_F(Languages, ATextMissingFromATranslationIsShownInEnglish)
{
    const PlayerLanguageGuard guard(QStringLiteral("de_DE.UTF-8"), QStringLiteral(QB_TEST_PARTIAL_TRANSLATIONS_DIR));
    // The incomplete file is still chosen as the language; falling back to English is decided for
    // each text.
    ASSERT_EQ(guard.chosen, QStringLiteral("de"));
    const Node ready = build(LauncherPhase::ready(QStringLiteral("Game is up to date!")));
    EXPECT_EQ(ready.find(QStringLiteral("label"))->text(), QStringLiteral("SPIELEN"));
    EXPECT_EQ(ready.find(QStringLiteral("status"))->text(), QStringLiteral("Game is up to date!"));
    // Unfinished in the file: English too.
    EXPECT_EQ(build(LauncherPhase::checking()).find(QStringLiteral("progressText"))->text(),
              QStringLiteral("Checking for updates…"));
    // A frame that is translated around a sentence that is not.
    const Node failed = build(LauncherPhase::failed(QStringLiteral("The download failed: The request timed out.")));
    // The frame and the sentence inside it are looked up separately, so the inner one can stay
    // English on its own.
    EXPECT_EQ(failed.find(QStringLiteral("status"))->text(), QStringLiteral("Download fehlgeschlagen: The request timed out."));
}

TEST_F(Languages, AButtonTitleTooWideForTheButtonIsSetSmallerUntilItFits)
{
    ActionArea area{QStringLiteral("SEHR LANGER KNOPFTITEL"), QStringLiteral("status"), false, [] {}};
    const Node built = area.build(true);
    const Node *label = built.find(QStringLiteral("label"));
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->box.width(), ActionArea::titleWidth);
    // Strictly smaller than the full size shows that the title really was shrunk and did not
    // simply fit; the next check holds it to the lower limit.
    EXPECT_LT(label->lines.front().runs.front().font.pixelSize(), ActionArea::titleSize);
    EXPECT_GE(label->lines.front().runs.front().font.pixelSize(), ActionArea::smallestTitleSize);
    // A title that fits keeps the full size.
    const Node play = ActionArea{QStringLiteral("PLAY"), {}, false, [] {}}.build(true);
    EXPECT_EQ(play.find(QStringLiteral("label"))->lines.front().runs.front().font.pixelSize(), ActionArea::titleSize);
}

} // namespace
