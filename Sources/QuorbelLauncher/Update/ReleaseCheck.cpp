/*
 * Decides whether a release statement may be followed, whether a file on disk is the archive it
 * names, and keeps the highest accepted sequence in a one-line file. judge is a chain of refusals,
 * from shape to signature to meaning, that ends with the parsed statement. It takes the clock and
 * the earlier sequence as arguments and records nothing, so its caller reads highestAccepted
 * before it and calls rememberAccepted after it. The reader of that file accepts exactly the form
 * the writer makes.
 */
#include "QuorbelLauncher/Update/ReleaseCheck.h"

#include "Platform/CodeSigning/SignedData.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace ReleaseCheck {

namespace {

// The word and its space take 9 bytes, the largest int64_t 19 digits and the line break 1, so a
// record has at most 29 bytes.
constexpr qint64 kMaxRecordSize = 64;

QString timeText(const QDateTime &time)
{
    // The Z in the pattern is plain text, true only because the time is converted to UTC first.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

} // namespace

ReleaseStatement::Result<ReleaseStatement::Statement> judge(const std::optional<QJsonValue> &member, const QString &version,
                                                            const Trust &trust, const QDateTime &now,
                                                            std::optional<int64_t> highestAccepted)
{
    if (!member)
        return QStringLiteral("missing");
    // toObject gives an empty object for any other kind of value, so these lookups are harmless
    // before the isObject test below.
    const QJsonObject object = member->toObject();
    const QJsonValue text = object.value(QLatin1String("text"));
    const QJsonValue signature = object.value(QLatin1String("signature"));
    if (!member->isObject() || object.size() != 2 || !text.isString() || !signature.isString())
        return QStringLiteral("malformed: not an object of a text and a signature");
    const QByteArray textBytes = text.toString().toUtf8();
    // A character outside Latin-1 becomes a question mark here, which is not in the base64
    // alphabet, so decoding refuses it.
    const QByteArray base64 = signature.toString().toLatin1();
    if (textBytes.size() > ReleaseStatement::kMaxTextSize || base64.size() > ReleaseStatement::kMaxSignatureSize)
        return QStringLiteral("malformed: too long");
    // Without the abort option Qt skips characters that are not base64, and many texts would
    // decode to one signature.
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return QStringLiteral("malformed: the signature is not base64");
    // The text is parsed before its signature is checked, so that OpenSSL
    // only ever sees bytes of the one small form.
    ReleaseStatement::Result<ReleaseStatement::Statement> parsed = ReleaseStatement::parse(textBytes);
    if (const QString *why = std::get_if<QString>(&parsed))
        return QStringLiteral("malformed: ") + *why;
    // The signature covers the UTF-8 bytes of the text as received, not the parsed fields, so
    // those are compared only from here on.
    if (const std::optional<QString> why = CodeSigning::checkTeamSignature(textBytes, decoded.decoded,
                                                                           {trust.anchors, trust.revoked}, trust.team))
        return QStringLiteral("bad signature: ") + *why;
    const ReleaseStatement::Statement &statement = std::get<ReleaseStatement::Statement>(parsed);
    if (statement.version != version)
        return QStringLiteral("for version ") + statement.version + QStringLiteral(", not ") + version;
    if (statement.expires <= now)
        return QStringLiteral("expired at ") + timeText(statement.expires);
    // An equal sequence passes, so the same release can be judged again: after 7, both 7 and 8 are
    // accepted and 6 is refused.
    if (highestAccepted && statement.sequence < *highestAccepted)
        return QStringLiteral("older sequence %1 (%2 accepted before)").arg(statement.sequence).arg(*highestAccepted);
    return parsed;
}

bool isStatedArchive(const QString &path, const ReleaseStatement::Statement &statement)
{
    // Size, type and contents are all taken from this one descriptor, so a path that is replaced
    // meanwhile cannot mix two files.
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    // The size is compared first because it costs nothing, while hashing reads the whole file.
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != statement.archiveSize)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return false;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    int64_t total = 0;
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.data(), size_t(buffer.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        total += count;
        if (EVP_DigestUpdate(context.get(), buffer.constData(), size_t(count)) != 1)
            return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Counted again because the file may have grown or shrunk since fstat.
    if (total != statement.archiveSize || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return false;
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)) == statement.archiveSha256;
}

std::optional<int64_t> highestAccepted(const QString &path)
{
    const QFileInfo info(path);
    const FileDescriptor folder(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return std::nullopt;
    const std::optional<QByteArray> text = FileSystem::readRegularFile(
        folder.get(), QFile::encodeName(info.fileName()).constData(), kMaxRecordSize, FileSystem::Links::refuse);
    if (!text || !text->startsWith("sequence ") || !text->endsWith('\n'))
        return std::nullopt;
    // For "sequence 42\n", mid(9) leaves "42\n" and chopped(1) leaves "42".
    const QByteArray digits = text->mid(9).chopped(1);
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok);
    // Writing the number back must give the same digits, which refuses other spellings such as
    // "+7" or "007".
    if (!ok || value < 0 || QByteArray::number(value) != digits)
        return std::nullopt;
    return value;
}

// The value is not compared with the one on file, so pass only the sequence of a statement that
// judge has accepted.
bool rememberAccepted(const QString &path, int64_t sequence)
{
    // QSaveFile does not create folders. A failure here shows when the file is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const QByteArray text = "sequence " + QByteArray::number(qlonglong(sequence)) + '\n';
    // A short write skips commit, and QSaveFile then drops its temporary file and leaves the old
    // record in place.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

} // namespace ReleaseCheck
