/*
 * Checks the texts shown to the player: the English catalogue, the choice of a language and number
 * format from the environment, and the shipped translations. Errors and phases carry finished
 * English sentences; for display such a sentence is matched back to its source text, its arguments
 * are taken out, and the translation is filled with them. The tests follow that path in both
 * directions and require the platform layer's sentences to be in the catalogue. An installed
 * language applies to the whole process, so tests that install one must go back to English.
 */
#include "QuorbelLauncher/Core/PlayerLanguage.h"
#include "QuorbelLauncher/Core/PlayerText.h"

#include "Platform/Errors/PlatformError.h"
#include "Platform/Http/UrlError.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The placeholders of a text, as a sorted list ("%1", "%2").
QStringList placeholders(const QString &text)
{
    QStringList found;
    for (auto it = QRegularExpression(QStringLiteral("%[0-9]")).globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    // A translation may put its placeholders in another order, so order is ignored. Repeats are
    // kept, so using %1 twice where the source has it once counts as a difference.
    found.sort();
    return found;
}

// Holds nothing but the given variables, so the locale of the machine running the tests has no
// influence.
QProcessEnvironment environment(std::initializer_list<std::pair<const char *, const char *>> variables)
{
    QProcessEnvironment e;
    for (const auto &[name, value] : variables)
        e.insert(QLatin1String(name), QString::fromUtf8(value));
    return e;
}

// Installs a language for one test and puts English back afterwards.
class ShippedLanguage : public ::testing::Test
{
protected:
    QString use(const char *locale)
    {
        // Only LANG is set, and the result is the name of the language that was chosen.
        return PlayerLanguage::install(QStringLiteral(QB_TEST_TRANSLATIONS_DIR), environment({{"LANG", locale}}));
    }
    // The C locale selects no translation. Without this, later tests that expect English would see
    // the last language used.
    void TearDown() override { use("C"); }
};

TEST(PlayerText, EveryTextMadeFromASourceIsReadBackWithItsArguments)
{
    // Arguments that look like the text around them must not confuse the reading.
    const QStringList samples{QStringLiteral("1.3.0"), QStringLiteral("/home/p/Quorbel!.app/a “b”: c."), QStringLiteral("404")};
    for (const char *source : PlayerText::all()) {
        const QString text = QString::fromUtf8(source);
        if (text == QLatin1String("Version %1") || text.startsWith(QLatin1String("%1")))
            continue; // the view's own formats, never read back
        const QString made = PlayerText::english(source, samples);
        EXPECT_TRUE(PlayerText::isKnown(made)) << made.toStdString();
        // No translation installed: the player reads exactly the English.
        EXPECT_EQ(PlayerText::shown(made), made) << made.toStdString();
    }
    // One missing exclamation mark makes the text unknown: matching is exact.
    EXPECT_FALSE(PlayerText::isKnown(QStringLiteral("Game is up to date")));
    EXPECT_FALSE(PlayerText::isKnown(QStringLiteral("Some error of a library.")));
    // An unknown text is shown as it is, so a message from elsewhere is never lost.
    EXPECT_EQ(PlayerText::shown(QStringLiteral("Some error of a library.")), QStringLiteral("Some error of a library."));
}

TEST(PlayerText, FillsInOnePass)
{
    // The first argument is itself "%2". Filling one placeholder after the other would replace it
    // again and give "contains version 1.0, expected 1.0".
    EXPECT_EQ(PlayerText::english(PlayerText::wrongVersion, {QStringLiteral("%2"), QStringLiteral("1.0")}),
              QStringLiteral("The download contains version %2, expected 1.0."));
    // Without arguments the placeholder stays in the text.
    EXPECT_EQ(PlayerText::english(PlayerText::closeToInstall), QStringLiteral("Close Quorbel! to install version %1."));
}

// The platform layer cannot see the catalogue; these hold its words to it.
TEST(PlayerText, PlatformDescriptionsAreInTheCatalogue)
{
    using Http::UrlError;
    // The codes are written out by hand, so a new one is checked only once it is added here.
    for (const UrlError::Code code : {UrlError::unknown,
                                      UrlError::cancelled,
                                      UrlError::badURL,
                                      UrlError::timedOut,
                                      UrlError::unsupportedURL,
                                      UrlError::cannotFindHost,
                                      UrlError::cannotConnectToHost,
                                      UrlError::networkConnectionLost,
                                      UrlError::dnsLookupFailed,
                                      UrlError::httpTooManyRedirects,
                                      UrlError::resourceUnavailable,
                                      UrlError::notConnectedToInternet,
                                      UrlError::badServerResponse,
                                      UrlError::userAuthenticationRequired,
                                      UrlError::appTransportSecurityRequiresSecureConnection,
                                      UrlError::dataLengthExceedsMaximum,
                                      UrlError::secureConnectionFailed,
                                      UrlError::serverCertificateUntrusted,
                                      UrlError::cannotCreateFile,
                                      UrlError::cannotOpenFile,
                                      UrlError::cannotWriteToFile})
        EXPECT_TRUE(PlayerText::isKnown(UrlError::describe(code))) << UrlError::describe(code).toStdString();
    // The operation is a word inside the sentence, so each has to lead to a text the catalogue
    // knows.
    for (const char *operation : {"move", "move the download to", "write", "list the contents of", "create the folder"}) {
        const FileSystemError error(ENOSPC, QString::fromLatin1(operation), QStringLiteral("/home/p/game"));
        EXPECT_TRUE(PlayerText::isKnown(error.description())) << error.description().toStdString();
    }
    EXPECT_TRUE(PlayerText::isKnown(ProcessError(ENOENT, QStringLiteral("unzip")).description()));
}

TEST(PlayerText, SystemReasonsStayEnglishWhateverTheLocale)
{
    // Qt sets the C library's locale from the environment; the log must not follow.
    EXPECT_EQ(errnoText(ENOSPC), QStringLiteral("No space left on device"));
}

TEST(PlayerLanguage, ChosenFromTheLocaleAsGettextDoes)
{
    const QStringList shipped{QStringLiteral("de"),    QStringLiteral("fr"),    QStringLiteral("es"),
                              QStringLiteral("pt_BR"), QStringLiteral("ru"),    QStringLiteral("pl"),
                              QStringLiteral("ja"),    QStringLiteral("zh_CN"), QStringLiteral("ko")};
    // An empty LC_ALL counts as unset, so LANG decides. In the list "sv:pl" Swedish is not shipped
    // and Polish is next. "en_GB:de" gives no translation even though German is shipped, because
    // English comes first and is what the code already contains. LANGUAGE alone has no effect,
    // since without a locale the C locale applies. Traditional Chinese does not fall back to the
    // simplified file, while European Portuguese does take the Brazilian one.
    const struct {
        QProcessEnvironment environment;
        const char *chosen;
    } cases[] = {
        {environment({}), ""},
        {environment({{"LANG", "de_DE.UTF-8"}}), "de"},
        {environment({{"LANG", "de_AT.UTF-8@euro"}}), "de"},
        {environment({{"LANG", "C.UTF-8"}}), ""},
        {environment({{"LANG", "POSIX"}}), ""},
        {environment({{"LANG", "en_US.UTF-8"}}), ""},
        // LC_ALL over LC_MESSAGES over LANG.
        {environment({{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}), "ru"},
        {environment({{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}}), "ja"},
        {environment({{"LC_ALL", ""}, {"LANG", "ko_KR.UTF-8"}}), "ko"},
        // LANGUAGE's list first, but not in the C locale.
        {environment({{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:de"}}), "fr"},
        {environment({{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "sv:pl"}}), "pl"},
        {environment({{"LANG", "C"}, {"LANGUAGE", "fr"}}), ""},
        {environment({{"LANGUAGE", "fr"}}), ""},
        {environment({{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "en_GB:de"}}), ""},
        // Another region of the language, but not another script.
        {environment({{"LANG", "pt_PT.UTF-8"}}), "pt_BR"},
        {environment({{"LANG", "pt_BR.UTF-8"}}), "pt_BR"},
        {environment({{"LANG", "zh_CN.UTF-8"}}), "zh_CN"},
        {environment({{"LANG", "zh_TW.UTF-8"}}), ""},
        {environment({{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "zh_TW:ja"}}), "ja"},
        {environment({{"LANG", "sv_SE.UTF-8"}}), ""},
    };
    for (const auto &c : cases) {
        // The order of preference is worked out from the environment alone and only then matched
        // with what is shipped, so the shipped list can be a fixed one here.
        const QString chosen = PlayerLanguage::choose(PlayerLanguage::wanted(c.environment), shipped);
        EXPECT_EQ(chosen, QString::fromLatin1(c.chosen)) << c.environment.toStringList().join(QLatin1Char(' ')).toStdString();
    }
}

TEST(PlayerLanguage, NumbersFollowTheNumericLocale)
{
    // The decimal sign is independent of the language of the texts: LC_ALL comes first, then
    // LC_NUMERIC, then LANG. German with LC_NUMERIC=en_US gives a point, and LC_ALL=C beats a
    // French LC_NUMERIC.
    const struct {
        QProcessEnvironment environment;
        QChar decimal;
    } cases[] = {
        {environment({}), QLatin1Char('.')},
        {environment({{"LANG", "de_DE.UTF-8"}}), QLatin1Char(',')},
        {environment({{"LANG", "de_DE.UTF-8"}, {"LC_NUMERIC", "en_US.UTF-8"}}), QLatin1Char('.')},
        {environment({{"LANG", "en_US.UTF-8"}, {"LC_NUMERIC", "ru_RU.UTF-8"}}), QLatin1Char(',')},
        {environment({{"LC_ALL", "C"}, {"LC_NUMERIC", "fr_FR.UTF-8"}}), QLatin1Char('.')},
        {environment({{"LANG", "ja_JP.UTF-8"}}), QLatin1Char('.')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PlayerLanguage::numbersLocale(c.environment).decimalPoint(), c.decimal)
            << c.environment.toStringList().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ShippedLanguage, SentencesAndTheirPartsAreTranslatedNumbersLocalised)
{
    ASSERT_EQ(use("de_DE.UTF-8"), QStringLiteral("de"));
    const QString lost = PlayerText::english(PlayerText::urlConnectionLost);
    // One finished sentence becomes the argument of another, as when the cause of a failed
    // download is put into the message about it.
    const QString framed = PlayerText::english(PlayerText::downloadFailed, {lost});
    const QString frame = PlayerText::translated(PlayerText::downloadFailed);
    const QString inner = PlayerText::shown(lost);
    // These two guard the comparison below: with an untranslated inner sentence, or a frame
    // without %1, it could pass without showing that both parts were translated.
    ASSERT_NE(inner, lost);
    ASSERT_TRUE(frame.contains(QLatin1String("%1")));
    // The frame and the sentence inside it, each in German.
    EXPECT_EQ(PlayerText::shown(framed), QString(frame).replace(QLatin1String("%1"), inner));
    // A version stays as it is; a size takes the German decimal comma.
    EXPECT_TRUE(PlayerText::shown(PlayerText::english(PlayerText::closeToInstall, {QStringLiteral("1.3.0")}))
                    .contains(QLatin1String("1.3.0")));
    const QString space = PlayerText::shown(PlayerText::english(PlayerText::notEnoughSpace, {QStringLiteral("1.25 GB")}));
    EXPECT_TRUE(space.contains(QLatin1String("1,25 GB"))) << space.toStdString();
    // 2,500,000 bytes are 2.5 units of 1,000,000; units of 1,048,576 would give 2.4. Only the
    // number is compared, which leaves the unit to the translation.
    EXPECT_EQ(PlayerText::megabytesShown(2500000).left(3), QStringLiteral("2,5"));
    // The English values themselves never change.
    EXPECT_EQ(PlayerText::english(PlayerText::upToDate), QStringLiteral("Game is up to date!"));

    // Back to English: everything as written.
    use("C");
    // The same English value as before: translation happens when a text is shown, so changing the
    // language needs no new message.
    EXPECT_EQ(PlayerText::shown(framed), framed);
    EXPECT_EQ(PlayerText::megabytesShown(2500000), QStringLiteral("2.5MB"));
}

// Every shipped file has every text of the code, finished, with the same
// placeholders; the build turned each into the file the launcher loads.
TEST(Translations, EveryShippedFileTranslatesEveryTextWithItsPlaceholders)
{
    // Context and source are joined into one key, so the same words in two contexts count as two
    // entries.
    QSet<QString> expected;
    for (const char *source : PlayerText::all())
        expected.insert(QStringLiteral("PlayerText|") + QString::fromUtf8(source));
    expected.insert(QStringLiteral("Desktop|") + QString::fromUtf8(PlayerText::Desktop::genericName));
    expected.insert(QStringLiteral("Desktop|") + QString::fromUtf8(PlayerText::Desktop::comment));

    const QDir sources(QStringLiteral(QB_TEST_SOURCE_DIR "/Resources/Translations"));
    const QStringList files = sources.entryList({QStringLiteral("quorbel_*.ts")}, QDir::Files);
    // One file for each language the launcher ships. A new language needs this number raised, and
    // the list in the test of the language choice extended.
    ASSERT_EQ(files.size(), 9);
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(sources.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QSet<QString> found;
        // Kept across the loop: a context's name comes once, before its messages, and applies to
        // all of them. The rest is overwritten by each message.
        QString context, source, translation, type;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("name"))
                context = xml.readElementText();
            else if (xml.isStartElement() && xml.name() == QLatin1String("source"))
                source = xml.readElementText();
            else if (xml.isStartElement() && xml.name() == QLatin1String("translation")) {
                // Has to be read before the element's text, because reading the text moves the
                // reader on to the closing tag.
                type = xml.attributes().value(QLatin1String("type")).toString();
                translation = xml.readElementText();
            } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
                // Checked at the closing tag, when both the source and its translation have been
                // read.
                found.insert(context + QLatin1Char('|') + source);
                // A finished translation has no type attribute; an unfinished or obsolete one is
                // marked with it.
                EXPECT_TRUE(type.isEmpty()) << source.toStdString() << " is " << type.toStdString();
                EXPECT_FALSE(translation.trimmed().isEmpty()) << source.toStdString();
                EXPECT_EQ(placeholders(translation), placeholders(source)) << source.toStdString();
                EXPECT_FALSE(translation.contains(QLatin1Char('\n'))) << source.toStdString();
                if (source.contains(QLatin1String("Quorbel!"))) {
                    EXPECT_TRUE(translation.contains(QLatin1String("Quorbel!"))) << translation.toStdString();
                }
            }
        }
        // The loop also ends at a syntax error, so a damaged file would otherwise be judged by its
        // first part.
        ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        // Equality works both ways: a text missing from the file fails, and so does one the code
        // no longer has.
        EXPECT_EQ(found, expected) << "run tools/update-translations";
        // The compiled file has the same name with another ending: quorbel_de.ts becomes
        // quorbel_de.qm. Only its existence is checked here.
        const QString compiled = QString(name).replace(QLatin1String(".ts"), QLatin1String(".qm"));
        EXPECT_TRUE(QFile::exists(QDir(QStringLiteral(QB_TEST_TRANSLATIONS_DIR)).filePath(compiled)));
    }
}

} // namespace
