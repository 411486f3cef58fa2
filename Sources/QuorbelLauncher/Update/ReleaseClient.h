#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

// One downloadable build.
struct GameRelease {
    QString version;             // as passed to the lookup, not percent-encoded
    QUrl downloadURL;            // the filled-in template
    std::optional<int64_t> size; // announced by the probe; absent when none or 0
    bool operator==(const GameRelease &) const = default;
};

// The version endpoint's answer: the version, and the release statement the
// answer carries beside it, untouched (ReleaseCheck judges it).
struct Announcement {
    QString version;
    std::optional<QJsonValue> statement;
};

// The launcher's two exchanges with the game's web server. Both are coroutines
// started on the main thread; they resume there when the exchange ends.
namespace ReleaseClient {
// The current version text ("version" member, trimmed). Throws the HTTP
// layer's UrlError, a JsonError, or LauncherError::server.
QCoro::Task<QString> fetchServerVersion(QUrl url);
// The same exchange, with the answer's "statement" member.
QCoro::Task<Announcement> fetchAnnouncement(QUrl url);
// Fills the template and probes it with HEAD. Throws LauncherError::server or UrlError.
QCoro::Task<GameRelease> release(QString version, QString urlTemplate);

// What the version exchange makes of the answer's body: the "version" member,
// trimmed. Throws a JsonError, or LauncherError::server when that is no valid
// version.
QString versionFromBody(const QByteArray &body);
Announcement announcementFromBody(const QByteArray &body);
} // namespace ReleaseClient
