#include "Platform/Archive/ZipUnpacker.h"

#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"

#include <QFile>
#include <QHash>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

UnpackError::UnpackError(Code code, QString reason, QByteArray entry)
    : PlatformError(QStringLiteral("UnpackError"), code, std::move(reason)), m_entry(std::move(entry))
{}

QString UnpackError::text() const
{
    QString line = PlatformError::text();
    if (!m_entry.isEmpty())
        line += QStringLiteral(", entry \"") + QString::fromUtf8(m_entry) + QLatin1Char('"');
    // The entry's name is the archive author's choice: it must not pass for
    // lines of our own in the log.
    return singleLine(line);
}

namespace {

// Large reads: a stored entry's bytes then come straight from this buffer.
constexpr size_t kReadBlock = size_t(1) << 20;

struct ArchiveDeleter {
    void operator()(archive *reader) const { archive_read_free(reader); }
};

QString errnoReason(const char *what, int error)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + errnoText(error);
}

// The name's folders and leaf, when it is a relative name that stays below
// the folder it is unpacked to. The rules are those the patch's directory
// reader applies, so both agree on which names an archive may hold.
std::optional<std::vector<QByteArray>> partsOf(const QByteArray &name)
{
    if (name.isEmpty() || name.startsWith('/'))
        return std::nullopt;
    for (const char c : name) {
        if ((unsigned char)c < 0x20 || c == 0x7f || c == '\\')
            return std::nullopt;
    }
    const QByteArray path = name.endsWith('/') ? name.chopped(1) : name;
    std::vector<QByteArray> parts;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            return std::nullopt;
        parts.push_back(part);
    }
    return parts;
}

QByteArray joined(const std::vector<QByteArray> &parts, size_t count)
{
    QByteArray path;
    for (size_t index = 0; index < count; ++index) {
        if (index)
            path += '/';
        path += parts[index];
    }
    return path;
}

class Writer
{
public:
    Writer(int root, bool replaceExisting) : m_root(root), m_replace(replaceExisting) {}

    // The folder `count` parts deep along `parts`, made where missing;
    // never reached through a symlink.
    int folder(const std::vector<QByteArray> &parts, size_t count, const QByteArray &entry)
    {
        const QByteArray path = joined(parts, count);
        if (m_last.valid() && path == m_lastPath)
            return m_last.get();
        // Archives list a folder's entries together and go one level deeper
        // at a time: most walks go on from the folder reached last.
        size_t start = 0;
        if (m_last.valid() && (m_lastPath.isEmpty() || path.startsWith(m_lastPath + '/')))
            start = m_lastPath.isEmpty() ? 0 : size_t(m_lastPath.count('/') + 1);
        else
            m_last = FileDescriptor(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
        m_lastPath.clear();
        for (size_t index = start; index < count; ++index) {
            const QByteArray &part = parts[index];
            // Writable for us while it is filled, whatever the archive says:
            // the entry's own mode comes at the end.
            if (::mkdirat(m_last.get(), part.constData(), 0700) != 0 && errno != EEXIST)
                throw UnpackError(UnpackError::cannotWrite, errnoReason("A folder could not be made", errno), entry);
            FileDescriptor next(::openat(m_last.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid()) {
                if (errno == ELOOP || errno == ENOTDIR)
                    throw UnpackError(UnpackError::beneathSymlink,
                                      QStringLiteral("The archive names an entry beneath a symlink or a file."), entry);
                throw UnpackError(UnpackError::cannotWrite, errnoReason("A folder could not be opened", errno), entry);
            }
            m_last = std::move(next);
            const QByteArray prefix = joined(parts, index + 1);
            // A folder the archive does not list gets what a folder made
            // without a mode gets; a listed one's mode, once read, stays.
            m_folderModes.try_emplace(prefix, 0777);
        }
        m_lastPath = path;
        return m_last.get();
    }

    void listFolder(const QByteArray &path, mode_t mode) { m_folderModes.insert_or_assign(path, mode); }

    // Makes room for a new file or symlink: the one there is removed, never
    // written through, when replacing is allowed.
    void clear(int parent, const QByteArray &leaf, const QByteArray &entry)
    {
        if (m_replace && ::unlinkat(parent, leaf.constData(), 0) != 0 && errno != ENOENT)
            throw UnpackError(UnpackError::cannotWrite, errnoReason("An existing file could not be replaced", errno), entry);
    }

    // The folders' own modes under the umask, deepest first, so that each
    // folder is still open to us when its children are set.
    void applyFolderModes(mode_t umask)
    {
        std::vector<std::pair<QByteArray, mode_t>> folders(m_folderModes.begin(), m_folderModes.end());
        const auto depth = [](const QByteArray &path) { return path.count('/'); };
        std::sort(folders.begin(), folders.end(), [&](const auto &a, const auto &b) { return depth(a.first) > depth(b.first); });
        m_last = FileDescriptor();
        for (const auto &[path, mode] : folders) {
            const FileDescriptor fd = openBeneath(path);
            if (!fd.valid() || ::fchmod(fd.get(), mode & ~umask & 0777) != 0)
                throw UnpackError(UnpackError::cannotWrite, errnoReason("A folder's mode could not be set", errno), path);
        }
    }

private:
    // A folder beneath the root, never through a symlink. A path longer than
    // the kernel takes at once (a very deep chain of folders) is walked a few
    // thousand bytes at a time.
    FileDescriptor openBeneath(const QByteArray &path) const
    {
        constexpr qsizetype kStep = 2048;
        FileDescriptor current(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
        qsizetype from = 0;
        while (current.valid() && from < path.size()) {
            qsizetype to = path.size();
            if (to - from > kStep) {
                to = path.lastIndexOf('/', from + kStep);
                if (to <= from)
                    return FileDescriptor();
            }
            const QByteArray step = path.mid(from, to - from);
            open_how how{};
            how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
            current = FileDescriptor(int(::syscall(SYS_openat2, current.get(), step.constData(), &how, sizeof how)));
            from = to + 1;
        }
        return current;
    }

    struct Hash {
        size_t operator()(const QByteArray &bytes) const { return qHash(bytes); }
    };

    int m_root;
    bool m_replace;
    QByteArray m_lastPath;
    FileDescriptor m_last;
    std::unordered_map<QByteArray, mode_t, Hash> m_folderModes;
};

void writeContents(archive *reader, int fd, const QByteArray &entry)
{
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            return;
        // A warning is a bad CRC or a short entry: the file is not the one
        // the archive meant.
        if (result != ARCHIVE_OK)
            throw UnpackError(UnpackError::unreadable, QString::fromUtf8(archive_error_string(reader)), entry);
        const char *data = static_cast<const char *>(block);
        while (size > 0) {
            const ssize_t written = ::pwrite(fd, data, size, offset);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw UnpackError(UnpackError::cannotWrite,
                                  errnoReason("A file could not be written", written < 0 ? errno : ENOSPC), entry);
            data += written;
            size -= size_t(written);
            offset += written;
        }
    }
}

// Writes one entry, after checking it; returns whether it was one of the
// names asked for (always false when every entry is wanted).
bool writeEntry(archive *reader, archive_entry *entry, Writer &writer, const ZipUnpacker::Options &options)
{
    const char *utf8 = archive_entry_pathname_utf8(entry);
    const QByteArray name = utf8 ? QByteArray(utf8) : QByteArray();
    const std::optional<std::vector<QByteArray>> parts = partsOf(name);
    if (!parts)
        throw UnpackError(UnpackError::unsafeName, QStringLiteral("The archive names an entry outside its folder."), name);
    if (archive_entry_is_encrypted(entry))
        throw UnpackError(UnpackError::encrypted, QStringLiteral("The archive holds an encrypted entry."), name);
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
        throw UnpackError(UnpackError::unsupportedType,
                          QStringLiteral("The archive holds an entry that is neither a file, a folder nor a symlink."), name);
    const mode_t permissions = archive_entry_perm(entry) & 0777;

    if (type == AE_IFDIR) {
        writer.folder(*parts, parts->size(), name);
        writer.listFolder(joined(*parts, parts->size()), permissions);
        return false;
    }
    const int parent = writer.folder(*parts, parts->size() - 1, name);
    if (options.only && !options.only->contains(name))
        return false;
    const QByteArray &leaf = parts->back();
    writer.clear(parent, leaf, name);
    if (type == AE_IFLNK) {
        const char *target = archive_entry_symlink_utf8(entry);
        if (!target || !*target)
            throw UnpackError(UnpackError::unreadable, QStringLiteral("A symlink's target cannot be read."), name);
        if (::symlinkat(target, parent, leaf.constData()) != 0)
            throw UnpackError(UnpackError::cannotWrite, errnoReason("A symlink could not be made", errno), name);
        return options.only.has_value();
    }
    // O_EXCL: an entry never lands in or through anything already there.
    const FileDescriptor out(
        ::openat(parent, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
    if (!out.valid())
        throw UnpackError(UnpackError::cannotWrite, errnoReason("A file could not be made", errno), name);
    writeContents(reader, out.get(), name);
    return options.only.has_value();
}

} // namespace

void ZipUnpacker::unpack(const QString &archivePath, const QString &destination, const Options &options)
{
    const FileDescriptor root(
        ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        throw UnpackError(UnpackError::cannotWrite, errnoReason("The destination could not be opened", errno));
    const FileDescriptor file(::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        throw UnpackError(UnpackError::unreadable, errnoReason("The archive could not be opened", errno));
    // An archive that begins with its end record holds nothing, which the
    // seekable reader takes for damage; the installer's own check then says
    // what is wrong with it.
    char head[4] = {};
    if (::pread(file.get(), head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head, "PK\x05\x06", 4) == 0
        && !options.only)
        return;

    // Only the ZIP reader: no other format, no compression filter. The
    // seekable reader goes by the central directory, the list a ZIP reader
    // is meant to trust and the one a patch compares and fetches by; a patch's
    // sparse copy of the archive holds it and a local header for every entry.
    const std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader || archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK
        || archive_read_open_fd(reader.get(), file.get(), kReadBlock) != ARCHIVE_OK)
        throw UnpackError(UnpackError::unreadable,
                          reader ? QString::fromUtf8(archive_error_string(reader.get())) : QStringLiteral("Out of memory."));

    const mode_t umask = FileSystem::currentUmask().value_or(022);
    Writer writer(root.get(), options.replaceExisting);
    qsizetype chosen = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        const int result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
            throw UnpackError(UnpackError::unreadable, QString::fromUtf8(archive_error_string(reader.get())));
        if (writeEntry(reader.get(), entry, writer, options))
            ++chosen;
    }
    // A name asked for and never met (or met as a folder) would leave a hole
    // in the game that only the signature check would notice.
    if (options.only && chosen != options.only->size())
        throw UnpackError(UnpackError::unreadable, QStringLiteral("A file to unpack is not in the archive."));
    writer.applyFolderModes(umask);
}
