/*
 * Turns entry names into paths beneath a root descriptor and makes the folders and file contents
 * there. A name is split into checked parts, folders are walked from those parts one descriptor at
 * a time, and the folder reached last is kept, so that neighbouring entries skip most of the walk.
 * Folders start out as 0700 with their final modes kept aside, and those modes are applied once
 * everything inside is in place.
 */
#include "Platform/Archive/UnpackWriter.h"

#include "Platform/Archive/ZipUnpacker.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace Unpack {

QString errnoReason(const char *what, int error)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + errnoText(error);
}

std::optional<std::vector<QByteArray>> partsOf(const QByteArray &name)
{
    // An absolute name is refused, and "/" alone with it.
    if (name.isEmpty() || name.startsWith('/'))
        return std::nullopt;
    for (const char c : name) {
        // This also refuses a NUL, so each part reaches the system calls whole as a C string.
        if ((unsigned char)c < 0x20 || c == 0x7f || c == '\\')
            return std::nullopt;
    }
    // One trailing slash marks a folder and is dropped: "a/b/" gives a and b. "a//" still leaves
    // an empty part and is refused.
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

void writeAt(int fd, const char *data, size_t size, int64_t offset, const QByteArray &entry)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno, so it is reported as a full disk instead of being
        // tried forever.
        if (written <= 0)
            throw UnpackError(UnpackError::cannotWrite, errnoReason("A file could not be written", written < 0 ? errno : ENOSPC),
                              entry);
        data += written;
        size -= size_t(written);
        offset += written;
    }
}

// The returned descriptor still belongs to the writer and holds only until another folder is
// reached. A count of 0 means the root itself.
int Writer::folder(const std::vector<QByteArray> &parts, size_t count, const QByteArray &entry)
{
    const QByteArray path = joined(parts, count);
    if (m_last.valid() && path == m_lastPath)
        return m_last.get();
    // Archives list a folder's entries together and go one level deeper
    // at a time: most walks go on from the folder reached last.
    size_t start = 0;
    // The added slash keeps "ab" from passing for a folder inside "a". Coming from "a/b", the path
    // "a/b/c" starts at index 2, so only c is opened.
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
        // mkdirat also reports EEXIST for a file or a symlink, so this open is what makes sure the
        // part is a real folder.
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

void Writer::clear(int parent, const QByteArray &leaf, const QByteArray &entry)
{
    // A missing file is fine, but a folder in its place is an error, since unlinkat without
    // AT_REMOVEDIR does not remove one.
    if (m_replace && ::unlinkat(parent, leaf.constData(), 0) != 0 && errno != ENOENT)
        throw UnpackError(UnpackError::cannotWrite, errnoReason("An existing file could not be replaced", errno), entry);
}

void Writer::applyFolderModes(mode_t umask)
{
    std::vector<std::pair<QByteArray, mode_t>> folders(m_folderModes.begin(), m_folderModes.end());
    const auto depth = [](const QByteArray &path) { return path.count('/'); };
    // Deepest first: once a parent loses its search permission, the folders beneath it could no
    // longer be opened.
    std::sort(folders.begin(), folders.end(), [&](const auto &a, const auto &b) { return depth(a.first) > depth(b.first); });
    m_last = FileDescriptor();
    for (const auto &[path, mode] : folders) {
        const FileDescriptor fd = openBeneath(path);
        // A folder kept at 0777 becomes 0755 under a umask of 022.
        if (!fd.valid() || ::fchmod(fd.get(), mode & ~umask & 0777) != 0)
            throw UnpackError(UnpackError::cannotWrite, errnoReason("A folder's mode could not be set", errno), path);
    }
}

// A folder beneath the root, never through a symlink. A path longer than
// the kernel takes at once (a very deep chain of folders) is walked a few
// thousand bytes at a time.
FileDescriptor Writer::openBeneath(const QByteArray &path) const
{
    constexpr qsizetype kStep = 2048;
    FileDescriptor current(::fcntl(m_root, F_DUPFD_CLOEXEC, 0));
    qsizetype from = 0;
    while (current.valid() && from < path.size()) {
        qsizetype to = path.size();
        if (to - from > kStep) {
            // Cuts at the last slash within the step, so no name is split. A single name longer
            // than the step has no such slash and gives an invalid descriptor.
            to = path.lastIndexOf('/', from + kStep);
            if (to <= from)
                return FileDescriptor();
        }
        const QByteArray step = path.mid(from, to - from);
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        // The call still uses the old descriptor, which is replaced only once the next one is
        // open.
        current = FileDescriptor(int(::syscall(SYS_openat2, current.get(), step.constData(), &how, sizeof how)));
        from = to + 1;
    }
    return current;
}

} // namespace Unpack
