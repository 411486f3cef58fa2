#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <variant>

// What the game's maker signs when announcing a release: the version, the
// archive's size and SHA-256, a sequence number that only grows, and a time
// after which the statement no longer counts. It travels beside "version" in
// the version endpoint's answer as
//   "statement": {"text": "<the text below>", "signature": "<base64 CMS>"}
// where the signature is a detached CMS signature over the text's bytes by
// the team certificate that signs the game. Launchers that do not know the
// member read "version" as before.
//
// The text, in this order and nothing else, each line ending in a line feed:
//   quorbel-release 1
//   version <version>
//   archive-size <bytes>
//   archive-sha256 <64 lower-case hex digits>
//   sequence <number>
//   expires <YYYY-MM-DDTHH:MM:SSZ>
// Numbers are decimal without leading zeros, at most 2^53 - 1.
//
// The text is untrusted until its signature is checked, and parsed before:
// `parse` is its one door. Pure functions; any thread.
namespace ReleaseStatement {

// The largest text and signature (base64) an answer may carry.
constexpr qsizetype kMaxTextSize = 1024;
constexpr qsizetype kMaxSignatureSize = 16 * 1024;

struct Statement {
    QString version;
    int64_t archiveSize = 0;
    QByteArray archiveSha256; // 32 bytes
    int64_t sequence = 0;
    QDateTime expires; // UTC, whole seconds
    bool operator==(const Statement &) const = default;
};

QByteArray serialize(const Statement &statement);

template<typename T>
using Result = std::variant<T, QString>; // the value, or why it was refused

// Exactly the form `serialize` writes, with a valid version.
Result<Statement> parse(const QByteArray &text);

} // namespace ReleaseStatement
