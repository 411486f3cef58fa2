/*
 * Chooses the player's translation from the environment and installs it in the application.
 * install() sets the number locale, lists the translation files in the folder, and passes their
 * languages with the result of wanted() to choose(). The translator in use is kept in a static
 * inside install(), and an empty language stands for English throughout.
 */
#include "QuorbelLauncher/Core/PlayerLanguage.h"

#include "QuorbelLauncher/Core/PlayerText.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>

#include <memory>

namespace PlayerLanguage {

namespace {

// "pt_BR.UTF-8@euro" -> "pt_BR"; "C.UTF-8" -> "C".
QString bare(QString name)
{
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        name.truncate(cut);
    return name.trimmed();
}

bool isPlain(const QString &name)
{
    return name == QLatin1String("C") || name == QLatin1String("POSIX");
}

// The first of the variables that is set and not empty.
QString firstSet(const QProcessEnvironment &environment, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        // An empty variable counts as unset, so LC_ALL="" lets the next name decide.
        const QString value = environment.value(QLatin1String(name));
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QString languageOf(const QString &tag)
{
    return tag.section(QLatin1Char('_'), 0, 0);
}

} // namespace

QStringList wanted(const QProcessEnvironment &environment)
{
    const QString locale = bare(firstSet(environment, {"LC_ALL", "LC_MESSAGES", "LANG"}));
    // This return comes before LANGUAGE is read, so LANGUAGE=de with no locale set still means
    // English.
    if (locale.isEmpty() || isPlain(locale))
        return {};
    QStringList languages;
    for (const QString &entry : environment.value(QStringLiteral("LANGUAGE")).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString language = bare(entry);
        if (!language.isEmpty() && !isPlain(language) && !languages.contains(language))
            languages.append(language);
    }
    // The locale is the last wish: LANGUAGE=de:fr with LANG=pt_BR.UTF-8 gives de, fr, pt_BR.
    if (!languages.contains(locale))
        languages.append(locale);
    return languages;
}

QString choose(const QStringList &wanted, const QStringList &shipped)
{
    // Each wish is tried in all its forms before the next: pt_PT then de, with de and pt_BR
    // shipped, gives pt_BR.
    for (const QString &language : wanted) {
        if (shipped.contains(language))
            return language;
        const QString alone = languageOf(language);
        if (shipped.contains(alone))
            return alone;
        // English is the source: a player who asks for it gets it, not the next wish.
        if (alone == QLatin1String("en"))
            return {};
        // An exact match or a plain "zh" was accepted above; zh_TW does not fall back to zh_CN but
        // passes to the next wish.
        if (alone == QLatin1String("zh"))
            continue;
        for (const QString &candidate : shipped)
            if (languageOf(candidate) == alone)
                return candidate;
    }
    return {};
}

QLocale numbersLocale(const QProcessEnvironment &environment)
{
    const QString locale = bare(firstSet(environment, {"LC_ALL", "LC_NUMERIC", "LANG"}));
    if (locale.isEmpty() || isPlain(locale))
        return QLocale::c();
    return QLocale(locale);
}

QString install(const QString &folder, const QProcessEnvironment &environment)
{
    // One translation at a time: a later call (English included) replaces it.
    static std::unique_ptr<QTranslator> current;
    // Removing the old translator first means that each early return below leaves the source
    // English in place.
    if (current) {
        QCoreApplication::removeTranslator(current.get());
        current.reset();
    }
    // Set before the early returns, so a player without a translation still gets the number format
    // of the locale.
    PlayerText::setNumbers(numbersLocale(environment));
    if (folder.isEmpty())
        return {};
    QStringList shipped;
    const QStringList files = QDir(folder).entryList({QStringLiteral("quorbel_*.qm")}, QDir::Files);
    // 8 is the length of "quorbel_" and 3 that of ".qm": "quorbel_pt_BR.qm" has 16 characters and
    // yields the 5 of "pt_BR".
    for (const QString &file : files)
        shipped.append(file.mid(8, file.size() - 8 - 3));
    const QString language = choose(wanted(environment), shipped);
    if (language.isEmpty())
        return {};
    auto loaded = std::make_unique<QTranslator>();
    if (!loaded->load(QStringLiteral("quorbel_") + language, folder))
        return {};
    // installTranslator() does not take ownership, so the static must hold the object for as long
    // as it is installed.
    current = std::move(loaded);
    QCoreApplication::installTranslator(current.get());
    return language;
}

} // namespace PlayerLanguage
