#pragma once

#include "QuorbelLauncher/Core/ReleaseStatement.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

// Whether an announcement may be followed, for a launcher built to require
// signed release statements: the statement must be signed by the team that
// signs the game, under the launcher's roots, name exactly the announced
// version, not have expired, and carry a sequence not lower than the highest
// this launcher accepted before. That sequence is kept in a small file
// beside the settings, so a host cannot roll players back to an older
// genuine release, or freeze them on one, once they have seen a newer.
namespace ReleaseCheck {

struct Trust {
    QByteArray anchors; // PEM of the launcher's roots
    QString team;       // the team whose certificate signs the game
    QByteArray revoked; // PEM of certificates under those roots that no longer count
};

// `member`: the answer's "statement", when it has one. Returns the statement,
// or why it is refused, in words for the log: "missing", "malformed: …",
// "bad signature: …", "for version …", "expired at …", "older sequence …".
ReleaseStatement::Result<ReleaseStatement::Statement> judge(const std::optional<QJsonValue> &member, const QString &version,
                                                            const Trust &trust, const QDateTime &now,
                                                            std::optional<int64_t> highestAccepted);

// Whether the file at `path` is the archive `statement` names: its size and
// SHA-256, read in pieces. Blocks; any thread.
bool isStatedArchive(const QString &path, const ReleaseStatement::Statement &statement);

// The highest sequence accepted before, read from `path`; nothing when no
// statement was ever accepted (no file) or the file is not in its one form.
std::optional<int64_t> highestAccepted(const QString &path);
// Records `sequence` as the highest accepted, replacing the file at once.
// False when it could not be written.
bool rememberAccepted(const QString &path, int64_t sequence);

} // namespace ReleaseCheck
