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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

namespace InstallCheck {

namespace {

constexpr const char kRecordName[] = "installed-files";
constexpr const char kRecordHeader[] = "quorbel-installed-files 1\n";
// The record lists what the seal lists, with sizes: a little longer than it.
constexpr qint64 kRecordLimit = 2 * CodeSigning::maxSealSize;
// A size is at most 19 digits.
constexpr qsizetype kSizeDigits = 19;
// The quick check's threads: one per this many entries, at most so many.
constexpr size_t kEntriesPerShare = 500;
constexpr size_t kMaxShares = 4;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

struct SealRead {
    FileDescriptor bundle;
    QByteArray text;
};

// The bundle's folder and its seal's bytes, read through the screened
// reader: the bundle itself and every folder down to the seal must be real
// folders. Nothing, with `why` empty, when there is no bundle or no seal: no
// build to compare with, which a check leaves to the install and the game's
// start.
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
    std::optional<QByteArray> text = folder.valid() ? FileSystem::readRegularFile(folder.get(), CodeSigning::manifestFileName,
                                                                                  CodeSigning::maxSealSize,
                                                                                  FileSystem::Links::refuse, &missing)
                                                    : std::nullopt;
    if (!text) {
        if (!missing)
            *why = QStringLiteral("its seal cannot be read");
        return std::nullopt;
    }
    read.text = std::move(*text);
    return read;
}

std::optional<CodeSigning::Seal> parseSeal(const QByteArray &text, QString *why)
{
    QString invalid;
    std::optional<CodeSigning::Seal> seal = CodeSigning::Seal::parse(text, &invalid);
    if (!seal)
        *why = QStringLiteral("its seal is invalid: ") + invalid;
    return seal;
}

QByteArray digestLine(const QByteArray &sealText, size_t entries)
{
    return QByteArrayLiteral("seal ") + CodeSigning::Ssl::sha256(sealText).toHex() + ' ' + QByteArray::number(qulonglong(entries))
           + '\n';
}

// What one entry of the installed build must be. Views into storage that
// outlives the check: the parsed seal, or the record's decoded bytes.
struct Expected {
    QByteArrayView path;
    QByteArrayView target; // symlinks
    int64_t size = -1;     // files; -1 when not known
    bool symlink = false;
    bool executable = false;
};

// Percent-encoded as the seal is: controls, blanks, bytes above 0x7e and '%'.
void appendEncoded(QByteArray &out, QByteArrayView raw)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || u == '%')
            out.append('%').append(hex[u >> 4]).append(hex[u & 0xf]);
        else
            out.append(c);
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes `field` onto the end of `arena`, whose capacity was reserved for
// every field (decoding never lengthens one), so earlier views stay valid.
std::optional<QByteArrayView> decodeOnto(QByteArray &arena, QByteArrayView field)
{
    const qsizetype start = arena.size();
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto u = static_cast<unsigned char>(field[i]);
        if (u <= 0x20 || u >= 0x7f)
            return std::nullopt;
        if (u != '%') {
            arena.append(char(u));
            continue;
        }
        const int high = i + 1 < field.size() ? hexValue(field[i + 1]) : -1;
        const int low = i + 2 < field.size() ? hexValue(field[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        arena.append(char(high << 4 | low));
        i += 2;
    }
    return QByteArrayView(arena.constData() + start, arena.size() - start);
}

// A path the seal could name: relative, every part a name, no NUL.
bool isPlainRelative(QByteArrayView path)
{
    if (path.isEmpty() || path.front() == '/' || path.contains('\0'))
        return false;
    for (qsizetype start = 0; start <= path.size();) {
        qsizetype end = path.indexOf('/', start);
        if (end < 0)
            end = path.size();
        const QByteArrayView part = path.sliced(start, end - start);
        if (part.isEmpty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::optional<int64_t> parseSize(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > kSizeDigits || (digits.size() > 1 && digits.front() == '0'))
        return std::nullopt;
    int64_t size = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9' || __builtin_mul_overflow(size, int64_t(10), &size)
            || __builtin_add_overflow(size, int64_t(c - '0'), &size))
            return std::nullopt;
    }
    return size;
}

// The record of the installed build, when it is the one written for this
// very seal: what every entry must be, sizes included, read without parsing
// the seal again. The record is the launcher's own but lies in a folder
// others may write: read through the screened reader, bounded, in its one
// exact form, or not at all (the check then goes by the seal, without sizes).
//
//   quorbel-installed-files 1
//   seal <SHA-256 of the seal, hex> <entries>
//   then per entry, in the seal's order:
//   "x <size> <path>" (an executable file), "f <size> <path>" (any other
//   file) or "l <path> <target>" (a symlink), fields encoded as the seal's.
std::optional<std::vector<Expected>> recordEntries(QByteArrayView text, const QByteArray &sealText, QByteArray &arena)
{
    if (text.size() > kRecordLimit || !text.endsWith('\n') || !text.startsWith(kRecordHeader))
        return std::nullopt;
    qsizetype at = qsizetype(sizeof kRecordHeader - 1);
    const qsizetype headEnd = text.indexOf('\n', at);
    const QByteArrayView head = text.sliced(at, headEnd - at);
    const qsizetype countAt = head.lastIndexOf(' ');
    const std::optional<int64_t> count = countAt > 0 ? parseSize(head.sliced(countAt + 1)) : std::nullopt;
    // An entry takes at least five bytes of the record.
    if (!count || *count > text.size() / 5 || digestLine(sealText, size_t(*count)) != text.sliced(at, headEnd + 1 - at))
        return std::nullopt;
    at = headEnd + 1;
    arena.clear();
    arena.reserve(text.size());
    std::vector<Expected> entries;
    entries.reserve(size_t(*count));
    while (at < text.size()) {
        const qsizetype end = text.indexOf('\n', at);
        const QByteArrayView line = text.sliced(at, end - at);
        at = end + 1;
        if (line.size() < 5 || line[1] != ' ')
            return std::nullopt;
        const qsizetype space = line.indexOf(' ', 2);
        if (space < 0 || line.indexOf(' ', space + 1) >= 0)
            return std::nullopt;
        const QByteArrayView first = line.sliced(2, space - 2);
        const QByteArrayView second = line.sliced(space + 1);
        Expected entry;
        std::optional<QByteArrayView> path;
        if (line[0] == 'x' || line[0] == 'f') {
            const std::optional<int64_t> size = parseSize(first);
            if (!size)
                return std::nullopt;
            entry.size = *size;
            entry.executable = line[0] == 'x';
            path = decodeOnto(arena, second);
        } else if (line[0] == 'l') {
            entry.symlink = true;
            path = decodeOnto(arena, first);
            const std::optional<QByteArrayView> target = decodeOnto(arena, second);
            if (!target || target->isEmpty() || target->contains('\0'))
                return std::nullopt;
            entry.target = *target;
        } else {
            return std::nullopt;
        }
        if (!path || !isPlainRelative(*path) || qsizetype(entries.size()) >= *count)
            return std::nullopt;
        entry.path = *path;
        entries.push_back(entry);
    }
    if (qsizetype(entries.size()) != *count)
        return std::nullopt;
    return entries;
}

std::optional<std::vector<Expected>> readRecord(const QByteArray &sealText, QByteArray &arena)
{
    const std::optional<QByteArray> record = FileSystem::readRegularFile(AT_FDCWD, encoded(recordPath()).constData(),
                                                                         kRecordLimit, FileSystem::Links::refuse);
    if (!record)
        return std::nullopt;
    return recordEntries(*record, sealText, arena);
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
    std::optional<struct statx> status(QByteArrayView path)
    {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArrayView parent = slash < 0 ? QByteArrayView() : path.first(slash);
        const QByteArrayView leaf = path.sliced(slash + 1);
        if (leaf.size() >= qsizetype(sizeof m_leaf))
            return std::nullopt;
        std::memcpy(m_leaf, leaf.data(), size_t(leaf.size()));
        m_leaf[leaf.size()] = '\0';
        if (!m_folder.valid() || parent != QByteArrayView(m_folderPath)) {
            m_folderPath = parent.toByteArray();
            m_folder = FileSystem::openFolderBeneath(m_bundle, m_folderPath);
        }
        struct statx info {};
        if (!m_folder.valid()
            || ::statx(m_folder.get(), m_leaf, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE | STATX_SIZE, &info)
                   != 0)
            return std::nullopt;
        return info;
    }

    // The target of the symlink status() last found.
    QByteArray target() const
    {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t count = ::readlinkat(m_folder.get(), m_leaf, target.data(), size_t(target.size()));
        if (count < 0 || count >= target.size())
            return {};
        target.truncate(count);
        return target;
    }

private:
    int m_bundle;
    FileDescriptor m_folder;
    QByteArray m_folderPath;
    char m_leaf[256];
};

bool isIntact(Prober &prober, const Expected &expected)
{
    const std::optional<struct statx> info = prober.status(expected.path);
    if (!info)
        return false;
    if (expected.symlink)
        return S_ISLNK(info->stx_mode) && QByteArrayView(prober.target()) == expected.target;
    // The seal's executable bit is the owner's, as the seal was made.
    return S_ISREG(info->stx_mode) && bool(info->stx_mode & S_IXUSR) == expected.executable
           && (expected.size < 0 || int64_t(info->stx_size) == expected.size);
}

std::vector<Expected> fromSeal(const CodeSigning::Seal &seal)
{
    std::vector<Expected> entries;
    entries.reserve(seal.entries.size());
    for (const CodeSigning::SealEntry &sealed : seal.entries) {
        Expected entry;
        entry.path = sealed.path;
        entry.target = sealed.target;
        entry.symlink = sealed.kind == CodeSigning::SealEntry::Kind::symlink;
        entry.executable = sealed.executable;
        entries.push_back(entry);
    }
    return entries;
}

// The damaged ones of `entries`. The status calls are the check's whole
// cost and wait on the kernel, not on each other: a few threads take a share
// of the list each, in order, so every share still opens each of its folders
// about once.
std::vector<QByteArray> probeAll(int bundle, const std::vector<Expected> &entries)
{
    const size_t shares = std::clamp<size_t>(entries.size() / kEntriesPerShare, 1, kMaxShares);
    std::vector<std::vector<char>> intact(shares);
    const auto probe = [&](size_t share) {
        const size_t first = entries.size() * share / shares;
        const size_t end = entries.size() * (share + 1) / shares;
        Prober prober(bundle);
        intact[share].resize(end - first);
        for (size_t index = first; index < end; ++index)
            intact[share][index - first] = isIntact(prober, entries[index]);
    };
    std::vector<std::thread> helpers;
    for (size_t share = 1; share < shares; ++share) {
        try {
            helpers.emplace_back(probe, share);
        } catch (const std::system_error &) {
            probe(share); // no thread to spare: this one does it
        }
    }
    probe(0);
    for (std::thread &helper : helpers)
        helper.join();
    std::vector<QByteArray> damaged;
    for (size_t share = 0, index = 0; share < shares; ++share) {
        for (const char ok : intact[share]) {
            if (!ok)
                damaged.push_back(entries[index].path.toByteArray());
            ++index;
        }
    }
    return damaged;
}

Damage wholly(const QString &why)
{
    Damage damage;
    damage.whole = true;
    damage.why = why;
    return damage;
}

} // namespace

std::optional<std::vector<RecordedEntry>> parseRecord(const QByteArray &record, const QByteArray &sealText)
{
    QByteArray arena;
    const std::optional<std::vector<Expected>> entries = recordEntries(QByteArrayView(record), sealText, arena);
    if (!entries)
        return std::nullopt;
    std::vector<RecordedEntry> out;
    out.reserve(entries->size());
    for (const Expected &entry : *entries)
        out.push_back({entry.path.toByteArray(), entry.target.toByteArray(), entry.size, entry.symlink, entry.executable});
    return out;
}

QString recordPath()
{
    return Log::fileDirectory() + QLatin1Char('/') + QLatin1String(kRecordName);
}

Damage quick(const QString &bundlePath)
{
    QString why;
    const std::optional<SealRead> read = readSeal(bundlePath, &why);
    if (!read)
        return why.isEmpty() ? Damage{} : wholly(why);
    // The record written for this seal when the build was checked whole, or
    // else the seal itself, without sizes.
    QByteArray arena;
    if (const std::optional<std::vector<Expected>> recorded = readRecord(read->text, arena)) {
        Damage damage;
        damage.paths = probeAll(read->bundle.get(), *recorded);
        return damage;
    }
    const std::optional<CodeSigning::Seal> seal = parseSeal(read->text, &why);
    if (!seal)
        return wholly(why);
    Damage damage;
    damage.paths = probeAll(read->bundle.get(), fromSeal(*seal));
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
        remember(bundlePath);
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

void remember(const QString &bundlePath)
{
    QString why;
    const std::optional<SealRead> read = readSeal(bundlePath, &why);
    const std::optional<CodeSigning::Seal> seal = read ? parseSeal(read->text, &why) : std::nullopt;
    if (!seal)
        return;
    QByteArray record = QByteArray(kRecordHeader) + digestLine(read->text, seal->entries.size());
    record.reserve(record.size() + read->text.size() + 16 * qsizetype(seal->entries.size()));
    Prober prober(read->bundle.get());
    for (const CodeSigning::SealEntry &sealed : seal->entries) {
        if (sealed.kind == CodeSigning::SealEntry::Kind::symlink) {
            record += "l ";
            appendEncoded(record, sealed.path);
            record += ' ';
            appendEncoded(record, sealed.target);
            record += '\n';
            continue;
        }
        const std::optional<struct statx> info = prober.status(sealed.path);
        if (!info || !S_ISREG(info->stx_mode))
            return;
        record += sealed.executable ? "x " : "f ";
        record += QByteArray::number(qulonglong(info->stx_size));
        record += ' ';
        appendEncoded(record, sealed.path);
        record += '\n';
    }
    try {
        FileSystem::createDirectory(Log::fileDirectory());
    } catch (const FileSystemError &) {
        return;
    }
    QSaveFile file(recordPath());
    if (file.open(QIODevice::WriteOnly) && file.write(record) == record.size())
        file.commit();
}

} // namespace InstallCheck
