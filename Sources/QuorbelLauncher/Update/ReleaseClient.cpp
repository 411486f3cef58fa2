/*
 * Asks the web server which version is current, then whether that version's archive can be
 * downloaded. The first exchange passes its body through announcementFromBody, which decodes the
 * JSON, trims and checks the version and copies the statement unjudged; fetchServerVersion is the
 * same exchange with the statement dropped. The second puts the version into an address template
 * and sends a HEAD request. Failures leave as exceptions, and no state is kept between calls.
 */
#include "QuorbelLauncher/Update/ReleaseClient.h"

#include "Platform/Errors/PlatformError.h"
#include "Platform/Http/HttpClient.h"
#include "QuorbelLauncher/Core/PlayerText.h"
#include "QuorbelLauncher/Core/GameVersion.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/Core/UrlLogForm.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// A version document is a few dozen bytes; anything past this is not one.
constexpr int64_t kMaximumVersionBody = 1024 * 1024;

// White space and line breaks: the Unicode space separators (category Z),
// tab, U+000A to U+000D and U+0085. Every one of them is a single UTF-16 unit.
bool isSpaceOrNewline(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u'\t' || (u >= 0x0A && u <= 0x0D) || u == 0x85)
        return true;
    // This covers the no-break space U+00A0 and the ideographic space U+3000 as well as the
    // separators U+2028 and U+2029.
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

// Only the ends are trimmed; a space inside stays for GameVersion::parse to judge. Text of nothing
// but spaces comes out empty, as both loops stop where begin meets end.
QString trimmedVersion(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrNewline(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrNewline(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Text that does not parse and valid JSON of another shape, such as [1], get different error
// codes.
QJsonObject decodeBody(const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw JsonError(JsonError::notJson,
                        QStringLiteral("The data couldn’t be read because it isn’t valid JSON (%1 at offset %2).")
                            .arg(parseError.errorString())
                            .arg(parseError.offset));
    if (!document.isObject())
        throw JsonError(JsonError::wrongShape, QStringLiteral("The data couldn’t be read because it isn’t a JSON object."));
    return document.object();
}

QString decodeVersionMember(const QJsonObject &object)
{
    const auto member = object.constFind(QLatin1String("version"));
    // Looked up with constFind so that a missing member differs from one of the wrong type: a JSON
    // null is present and fails the string test below.
    if (member == object.constEnd())
        throw JsonError(JsonError::missingMember,
                        QStringLiteral("The data couldn’t be read because the member “version” is missing."));
    if (!member->isString())
        throw JsonError(JsonError::wrongType,
                        QStringLiteral("The data couldn’t be read because the member “version” is not a string."));
    return member->toString();
}

// Percent-encodes for a URL path: the characters a path may hold stay, each
// UTF-8 byte of any other becomes %XX. Nothing when the text is not valid
// UTF-16 (a lone surrogate), which leaves the caller the text as it is.
std::optional<QString> percentEncodedForPath(const QString &text)
{
    // Checked before toUtf8, which would put a replacement character in place of a lone surrogate
    // without reporting it.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return std::nullopt;
            ++i;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    // The slash stays, so a version may span path segments. The percent sign, "?" and "#" are
    // absent and get encoded: "%20" becomes "%2520", and no version can start a query or fragment.
    static const QByteArray allowed = QByteArrayLiteral("!$&'()*+,-./:;=@_~");
    QString encoded;
    for (const char byte : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(byte);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || allowed.contains(byte)) {
            encoded += QLatin1Char(byte);
        } else {
            // Each byte gets two upper-case digits, so "é", the bytes C3 A9, becomes "%C3%A9" and
            // a line feed "%0A".
            encoded += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    return encoded;
}

} // namespace

namespace ReleaseClient {

Announcement announcementFromBody(const QByteArray &body)
{
    const QJsonObject object = decodeBody(body);
    const QString version = trimmedVersion(decodeVersionMember(object));
    if (!GameVersion::parse(version))
        throw LauncherError::server(PlayerText::english(PlayerText::invalidVersion, {version}));
    Announcement announcement{version, std::nullopt};
    // Any value present is copied, even null, which ReleaseCheck::judge then calls malformed
    // rather than missing.
    if (const auto statement = object.constFind(QLatin1String("statement")); statement != object.constEnd())
        announcement.statement = *statement;
    return announcement;
}

QString versionFromBody(const QByteArray &body)
{
    return announcementFromBody(body).version;
}

QCoro::Task<QString> fetchServerVersion(QUrl url)
{
    co_return (co_await fetchAnnouncement(std::move(url))).version;
}

// The address is taken by value because a reference could dangle once the coroutine suspends.
QCoro::Task<Announcement> fetchAnnouncement(QUrl url)
{
    Http::Request request;
    request.url = std::move(url);
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    request.maxBodySize = kMaximumVersionBody;
    const Http::Response response = co_await Http::send(std::move(request));

    // The status comes before the body, so that an error page is reported by its status and not as
    // bad JSON.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw LauncherError::server(PlayerText::english(PlayerText::serverStatus, {QString::number(response.statusCode)}));

    co_return announcementFromBody(response.body);
}

QCoro::Task<GameRelease> release(QString version, QString urlTemplate)
{
    // A version that cannot be encoded goes in as it is, and the strict URL check below decides.
    const QString encoded = percentEncodedForPath(version).value_or(version);
    QString filled = urlTemplate;
    // Each occurrence is filled: "/{version}/game-{version}.zip" with "1.4 b" gives
    // "/1.4%20b/game-1.4%20b.zip".
    filled.replace(QStringLiteral("{version}"), encoded, Qt::CaseSensitive);

    // Strict mode refuses a malformed address where the default mode would repair it.
    const QUrl url(filled, QUrl::StrictMode);
    if (filled.isEmpty() || !url.isValid())
        throw LauncherError::server(PlayerText::english(PlayerText::badDownloadAddress));

    Http::Request request;
    request.url = url;
    // HEAD shows whether the archive exists and how large it is without transferring it.
    request.method = QByteArrayLiteral("HEAD");
    const Http::Response response = co_await Http::send(std::move(request));

    if (response.statusCode >= 200 && response.statusCode <= 299) {
        std::optional<int64_t> size;
        if (response.expectedContentLength > 0)
            size = response.expectedContentLength;
        co_return GameRelease{version, url, size};
    }

    // The log keeps the real status, since the player is told only that the version is not yet
    // available.
    Log::info(QStringLiteral("HEAD ") + urlLogForm(url) + QStringLiteral(" -> ") + QString::number(response.statusCode));
    throw LauncherError::server(PlayerText::english(PlayerText::notYetAvailable, {version}));
}

} // namespace ReleaseClient
