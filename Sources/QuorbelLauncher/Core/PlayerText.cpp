/*
 * Translates finished English sentences by finding the source text each was made from. shown()
 * hands the text to find(), which looks it up in a catalogue built once from kAll and recovers the
 * arguments. Those arguments are put through the same steps, since one may be a known sentence
 * itself, and translated() fills them into the translation. The locale for numbers is the only
 * state that changes after the catalogue is built, and a mutex guards it.
 */
#include "QuorbelLauncher/Core/PlayerText.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace PlayerText {

namespace {

// find() knows only the texts listed here. A sentence made from a source that is left out is shown
// in English, even when a translation for it is loaded.
constexpr std::array kAll{
    play,
    retry,
    checking,
    starting,
    versionLabel,
    progress,
    megabytes,
    upToDate,
    notChecked,
    installing,
    unpacking,
    checkingSignature,
    unreachable,
    badServerAddress,
    noDownloads,
    closeToInstall,
    notEnoughSpace,
    notAnnounced,
    downloadFailed,
    startFailed,
    unknownError,
    downloadStatus,
    invalidVersion,
    serverStatus,
    badDownloadAddress,
    notYetAvailable,
    unpackingFailed,
    notOneApplication,
    notTheGame,
    cannotRead,
    badRequirement,
    signatureRejected,
    wrongVersion,
    urlCancelled,
    urlBadURL,
    urlTimedOut,
    urlUnsupported,
    urlCannotFindHost,
    urlCannotConnect,
    urlConnectionLost,
    urlDnsFailed,
    urlTooManyRedirects,
    urlUnavailable,
    urlOffline,
    urlBadResponse,
    urlAuthentication,
    urlInsecure,
    urlTooLarge,
    urlSecureFailed,
    urlUntrusted,
    urlCannotCreate,
    urlCannotOpen,
    urlCannotWrite,
    urlUnknown,
    jsonInvalid,
    jsonNotObject,
    jsonNoVersion,
    jsonVersionNotText,
    appNotFound,
    appDamaged,
    appNotStarted,
    toolNotStarted,
    couldNotMove,
    couldNotMoveDownload,
    couldNotWrite,
    couldNotList,
    couldNotCreateFolder,
};

// The view formats its own numbers with these; as patterns they would match
// almost anything ("%1MB" any text ending in MB), so no text is read back as one.
bool isFormat(const char *source)
{
    // Compares addresses, not characters, which works because kAll takes its pointers from these
    // same constants.
    return source == versionLabel || source == progress || source == megabytes;
}

struct Template {
    const char *source;
    QRegularExpression pattern;
    // Characters outside the placeholders; the more there are, the more specific the pattern.
    qsizetype literalLength;
};

struct Catalogue {
    QHash<QString, const char *> plain;
    // Longest literal first: "Version %1 is not available …" is tried before
    // any shorter pattern that the same text would also fit.
    std::vector<Template> templates;
};

const QRegularExpression &placeholder()
{
    // One digit only, as in fill(): "%12" is placeholder 1 followed by a "2".
    static const QRegularExpression expression(QStringLiteral("%([1-9])"));
    return expression;
}

const Catalogue &catalogue()
{
    // A static local is built once even when several threads ask first, and is only read
    // afterwards.
    static const Catalogue built = [] {
        Catalogue c;
        for (const char *source : kAll) {
            const QString text = QString::fromUtf8(source);
            if (!text.contains(placeholder())) {
                c.plain.insert(text, source);
                continue;
            }
            if (isFormat(source))
                continue;
            // "Move %1 to %2" becomes "Move (.*?) to (.*?)", with the literal parts escaped and a
            // literal length of 5 + 4 = 9. The anchors make the pattern fit the whole text, so a
            // sentence that merely contains a known one does not match.
            QString pattern = QStringLiteral("\\A");
            qsizetype literal = 0;
            qsizetype at = 0;
            for (auto it = placeholder().globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                const QString before = text.mid(at, match.capturedStart() - at);
                pattern += QRegularExpression::escape(before) + QStringLiteral("(.*?)");
                literal += before.size();
                at = match.capturedEnd();
            }
            pattern += QRegularExpression::escape(text.mid(at)) + QStringLiteral("\\z");
            literal += text.size() - at;
            // The option lets an argument contain line breaks, which "." would otherwise refuse.
            c.templates.push_back(
                Template{source, QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption), literal});
        }
        // The sort is stable, so templates of equal literal length are tried in the order of kAll.
        std::stable_sort(c.templates.begin(), c.templates.end(),
                         [](const Template &a, const Template &b) { return a.literalLength > b.literalLength; });
        return c;
    }();
    return built;
}

// Which source a text was made from, and its arguments in placeholder order.
struct Found {
    const char *source = nullptr;
    QStringList arguments;
};

Found find(const QString &text)
{
    const Catalogue &c = catalogue();
    // Exact texts come first, so a fixed sentence is never taken for a filled template.
    if (const auto plain = c.plain.constFind(text); plain != c.plain.cend())
        return {*plain, {}};
    for (const Template &t : c.templates) {
        const QRegularExpressionMatch match = t.pattern.match(text);
        if (!match.hasMatch())
            continue;
        // Captures come in the order the placeholders stand in the English;
        // put them in placeholder-number order.
        QStringList arguments;
        const QString source = QString::fromUtf8(t.source);
        int index = 1;
        for (auto it = placeholder().globalMatch(source); it.hasNext(); ++index) {
            const int number = it.next().captured(1).toInt();
            // For a source "%2 in %1", capture 1 belongs to placeholder 2: the list grows to two
            // entries and the capture goes into the second. The next round fills the first.
            while (arguments.size() < number)
                arguments.append(QString());
            arguments[number - 1] = match.captured(index);
        }
        return {t.source, arguments};
    }
    return {};
}

// Replaces placeholders in a single pass, so a "%2" inside an argument is copied as it stands,
// where chained QString::arg() calls would replace it. A placeholder without an argument stays
// visible: "%1 of %2" with only "5" gives "5 of %2".
QString fill(const QString &pattern, const QStringList &arguments)
{
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == QLatin1Char('%') && i + 1 < pattern.size() && pattern[i + 1] >= QLatin1Char('1')
            && pattern[i + 1] <= QLatin1Char('9')) {
            const qsizetype n = pattern[i + 1].unicode() - '1';
            if (n < arguments.size()) {
                out += arguments[n];
                // Steps over the digit; the loop's own increment steps over the percent sign.
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

// "1.23 GB" as formatByteCount writes it, with the locale's decimal sign.
QString byteCountShown(const QString &argument)
{
    // Only counts with a fraction match: "1.23 GB" becomes "1,23 GB" under a decimal comma, while
    // "500 MB" and "999 bytes" come back unchanged.
    static const QRegularExpression count(QStringLiteral("\\A(-?[0-9]+)\\.([0-9]+) (KB|MB|GB|TB|PB|EB)\\z"));
    const QRegularExpressionMatch match = count.match(argument);
    if (!match.hasMatch())
        return argument;
    return match.captured(1) + numbers().decimalPoint() + match.captured(2) + QLatin1Char(' ') + match.captured(3);
}

QString shownAt(const QString &text, int depth)
{
    const Found found = find(text);
    // An unknown text at the top is returned untouched; only an argument inside a known sentence
    // is tried as a byte count.
    if (!found.source)
        return depth == 0 ? text : byteCountShown(text);
    QStringList arguments;
    // Looks up nested sentences at depths 0 to 4; the arguments of a sentence found at depth 4 are
    // inserted as they are.
    for (const QString &argument : found.arguments)
        arguments.append(depth < 4 ? shownAt(argument, depth + 1) : argument);
    return translated(found.source, arguments);
}

std::mutex &numbersMutex()
{
    static std::mutex mutex;
    return mutex;
}

QLocale &numbersLocale()
{
    // Callers must hold numbersMutex() for as long as they use this reference.
    static QLocale locale = QLocale::c();
    return locale;
}

} // namespace

std::span<const char *const> all()
{
    return kAll;
}

QString english(const char *source, const QStringList &arguments)
{
    return fill(QString::fromUtf8(source), arguments);
}

QString translated(const char *source, const QStringList &arguments)
{
    // Without a matching translation Qt returns the source itself, so the result is then the same
    // as from english().
    return fill(QCoreApplication::translate("PlayerText", source), arguments);
}

QString shown(const QString &english)
{
    return shownAt(english, 0);
}

bool isKnown(const QString &english)
{
    return find(english).source != nullptr;
}

QString megabytesShown(int64_t bytes)
{
    // 12,340,000 bytes gives "12.3", and then "12,3" under a decimal comma.
    const QString digits = QString::asprintf("%.1f", double(bytes) / 1000000.0);
    QString number = digits;
    number.replace(QLatin1Char('.'), numbers().decimalPoint());
    return translated(megabytes, {number});
}

QLocale numbers()
{
    // The return value is copied while the lock is still held, so the caller's locale is not
    // affected by a later setNumbers().
    const std::lock_guard lock(numbersMutex());
    return numbersLocale();
}

void setNumbers(const QLocale &locale)
{
    const std::lock_guard lock(numbersMutex());
    numbersLocale() = locale;
}

} // namespace PlayerText
