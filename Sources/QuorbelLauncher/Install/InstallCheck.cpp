#include "QuorbelLauncher/Install/InstallCheck.h"

#include "BuildConfig.h"
#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/CodeSigning/OpenSsl.h"
#include "Platform/CodeSigning/Seal.h"
#include "Platform/Errors/PlatformError.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/Install/InstallSteps.h"

#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>

namespace InstallCheck {

namespace {

constexpr const char kRecordName[] = "installed-sizes";
constexpr const char kRecordHeader[] = "quorbel-sizes 1\n";
// A size is at most 19 digits and its line break.
constexpr qint64 kLineLimit = 20;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

struct SealRead {
    FileDescriptor bundle;
    QByteArray text;
    CodeSigning::Seal seal;
};

// The bundle's folder and its seal, read through the screened reader: the
// bundle itself and every folder down to the seal must be real folders.
// Nothing, with `why` empty, when there is no bundle or no seal: no build to
// compare with, which a check leaves to the install and the game's start.
std::optional<SealRead> readSeal(const QString &bundlePath, QString *why)
{
    why->clear();
    SealRead read;
    read.bundle = FileDescriptor(::open(encoded(bundlePath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!read.bundle.valid()) {
        if (errno != ENOENT)
            *why = QStringLiteral("the game's folder cannot be opened");
        return std::nullopt;
    }
    bool missing = false;
    const FileDescriptor folder = FileSystem::openFolderBeneath(read.bundle.get(), CodeSigning::signatureFolder);
    if (!folder.valid())
        missing = errno == ENOENT;
    const std::optional<QByteArray> text = folder.valid()
                                               ? FileSystem::readRegularFile(folder.get(), CodeSigning::manifestFileName,
                                                                             CodeSigning::maxSealSize, FileSystem::Links::refuse,
                                                                             &missing)
                                               : std::nullopt;
    if (!text) {
        if (!missing)
            *why = QStringLiteral("its seal cannot be read");
        return std::nullopt;
    }
    QString invalid;
    std::optional<CodeSigning::Seal> seal = CodeSigning::Seal::parse(*text, &invalid);
    if (!seal) {
        *why = QStringLiteral("its seal is invalid: ") + invalid;
        return std::nullopt;
    }
    read.text = *text;
    read.seal = std::move(*seal);
    return read;
}

QByteArray digestLine(const QByteArray &sealText)
{
    return QByteArrayLiteral("seal ") + CodeSigning::Ssl::sha256(sealText).toHex() + '\n';
}

qsizetype fileCount(const CodeSigning::Seal &seal)
{
    qsizetype count = 0;
    for (const CodeSigning::SealEntry &entry : seal.entries)
        count += entry.kind == CodeSigning::SealEntry::Kind::file ? 1 : 0;
    return count;
}

// The recorded sizes of the seal's files, in the seal's order, when the
// record is of this very seal. The record is the launcher's own but lies in
// a folder others may write: read through the screened reader, bounded, in
// its one exact form, or not at all.
std::optional<std::vector<int64_t>> recordedSizes(const QByteArray &sealText, const CodeSigning::Seal &seal)
{
    const qsizetype files = fileCount(seal);
    const QByteArray digest = digestLine(sealText);
    const qint64 limit = qint64(sizeof kRecordHeader) + digest.size() + kLineLimit * files;
    const std::optional<QByteArray> record = FileSystem::readRegularFile(AT_FDCWD, encoded(sizeRecordPath()).constData(), limit,
                                                                         FileSystem::Links::refuse);
    const qsizetype head = qsizetype(sizeof kRecordHeader - 1) + digest.size();
    if (!record || !record->startsWith(kRecordHeader)
        || record->mid(qsizetype(sizeof kRecordHeader - 1), digest.size()) != digest)
        return std::nullopt;
    std::vector<int64_t> sizes;
    sizes.reserve(size_t(files));
    qsizetype at = head;
    while (at < record->size()) {
        const qsizetype end = record->indexOf('\n', at);
        if (end < 0 || end == at || end - at > kLineLimit - 1)
            return std::nullopt;
        int64_t size = 0;
        for (qsizetype i = at; i < end; ++i) {
            const char c = record->at(i);
            if (c < '0' || c > '9' || (c == '0' && i == at && end - at > 1))
                return std::nullopt;
            if (__builtin_mul_overflow(size, int64_t(10), &size) || __builtin_add_overflow(size, int64_t(c - '0'), &size))
                return std::nullopt;
        }
        sizes.push_back(size);
        at = end + 1;
    }
    if (qsizetype(sizes.size()) != files)
        return std::nullopt;
    return sizes;
}

struct Split {
    QByteArray parent;
    QByteArray leaf;
};

Split split(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {QByteArray(), path};
    return {path.left(slash), path.mid(slash + 1)};
}

// Status calls on the entries of one bundle. Entries of one folder follow
// each other in a seal's order, so the folder last opened mostly serves the
// next entry too: one open per folder, not per file.
class Prober
{
public:
    explicit Prober(int bundle) : m_bundle(bundle) {}

    // The entry's status, when its folders are real folders inside the
    // bundle and it exists; the entry itself is never followed.
    std::optional<struct statx> status(const QByteArray &path)
    {
        const Split parts = split(path);
        if (!m_folder.valid() || parts.parent != m_folderPath) {
            m_folder = FileSystem::openFolderBeneath(m_bundle, parts.parent);
            m_folderPath = parts.parent;
        }
        struct statx info {};
        if (!m_folder.valid()
            || ::statx(m_folder.get(), parts.leaf.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                       STATX_TYPE | STATX_MODE | STATX_SIZE, &info)
                   != 0)
            return std::nullopt;
        m_leaf = parts.leaf;
        return info;
    }

    // The target of the symlink status() last found.
    QByteArray target() const
    {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t count = ::readlinkat(m_folder.get(), m_leaf.constData(), target.data(), size_t(target.size()));
        if (count < 0 || count >= target.size())
            return {};
        target.truncate(count);
        return target;
    }

private:
    int m_bundle;
    FileDescriptor m_folder;
    QByteArray m_folderPath;
    QByteArray m_leaf;
};

bool isIntact(Prober &prober, const CodeSigning::SealEntry &sealed, std::optional<int64_t> size)
{
    const std::optional<struct statx> info = prober.status(sealed.path);
    if (!info)
        return false;
    if (sealed.kind == CodeSigning::SealEntry::Kind::symlink)
        return S_ISLNK(info->stx_mode) && prober.target() == sealed.target;
    // The seal's executable bit is the owner's, as the seal was made.
    return S_ISREG(info->stx_mode) && bool(info->stx_mode & S_IXUSR) == sealed.executable
           && (!size || int64_t(info->stx_size) == *size);
}

Damage wholly(const QString &why)
{
    Damage damage;
    damage.whole = true;
    damage.why = why;
    return damage;
}

} // namespace

QString sizeRecordPath()
{
    return Log::fileDirectory() + QLatin1Char('/') + QLatin1String(kRecordName);
}

Damage quick(const QString &bundlePath)
{
    QString why;
    const std::optional<SealRead> read = readSeal(bundlePath, &why);
    if (!read)
        return why.isEmpty() ? Damage{} : wholly(why);
    const std::optional<std::vector<int64_t>> sizes = recordedSizes(read->text, read->seal);
    Prober prober(read->bundle.get());
    Damage damage;
    size_t file = 0;
    for (const CodeSigning::SealEntry &sealed : read->seal.entries) {
        std::optional<int64_t> size;
        if (sealed.kind == CodeSigning::SealEntry::Kind::file && sizes)
            size = (*sizes)[file];
        file += sealed.kind == CodeSigning::SealEntry::Kind::file ? 1 : 0;
        if (!isIntact(prober, sealed, size))
            damage.paths.push_back(sealed.path);
    }
    return damage;
}

Damage full(const QString &bundlePath)
{
    CodeSigning::CheckResult result;
    try {
        result = InstallSteps::checkSignature(bundlePath, QString::fromUtf8(Build::gameBundleIdentifier),
                                              QString::fromUtf8(Build::signingTeamIdentifier), CodeSigning::collectDamage);
    } catch (const LauncherError &error) {
        return wholly(error.errorDescription());
    }
    if (result.passed()) {
        rememberSizes(bundlePath);
        return {};
    }
    const QString why = result.detail.value_or(QStringLiteral("status ") + QString::number(result.status));
    if (result.damaged.empty())
        return wholly(why);
    Damage damage;
    damage.paths = std::move(result.damaged);
    damage.why = why;
    return damage;
}

void rememberSizes(const QString &bundlePath)
{
    QString why;
    const std::optional<SealRead> read = readSeal(bundlePath, &why);
    if (!read)
        return;
    QByteArray record = QByteArray(kRecordHeader) + digestLine(read->text);
    Prober prober(read->bundle.get());
    for (const CodeSigning::SealEntry &sealed : read->seal.entries) {
        if (sealed.kind != CodeSigning::SealEntry::Kind::file)
            continue;
        const std::optional<struct statx> info = prober.status(sealed.path);
        if (!info || !S_ISREG(info->stx_mode))
            return;
        record += QByteArray::number(qulonglong(info->stx_size)) + '\n';
    }
    try {
        FileSystem::createDirectory(Log::fileDirectory());
    } catch (const FileSystemError &) {
        return;
    }
    QSaveFile file(sizeRecordPath());
    if (file.open(QIODevice::WriteOnly) && file.write(record) == record.size())
        file.commit();
}

} // namespace InstallCheck
