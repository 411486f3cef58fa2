#pragma once

#include "Platform/FileSystem/FileDescriptor.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// What ZipUnpacker's two unpackers share, and nothing else includes: the
// writer that makes an archive's folders beneath the destination, the check
// of an entry's name, and the writing of a file's bytes, so that both make
// the same names, folders and errors of the same archive.
namespace Unpack {

// Large reads: a stored entry's bytes then come straight from this buffer.
constexpr size_t kReadBlock = size_t(1) << 20;

QString errnoReason(const char *what, int error);

// The name's folders and leaf, when it is a relative name that stays below
// the folder it is unpacked to. The rules are those the patch's directory
// reader applies, so both agree on which names an archive may hold.
std::optional<std::vector<QByteArray>> partsOf(const QByteArray &name);

QByteArray joined(const std::vector<QByteArray> &parts, size_t count);

// All of `size` bytes at `offset` of the file being made for `entry`, through
// short writes and interruptions; a write that takes nothing is a full disk.
void writeAt(int fd, const char *data, size_t size, int64_t offset, const QByteArray &entry);

// Makes an archive's folders beneath the folder open at `root` (which it
// does not own), and remembers the modes they are to get at the end. Throws
// UnpackError.
class Writer
{
public:
    Writer(int root, bool replaceExisting) : m_root(root), m_replace(replaceExisting) {}

    // The folder `count` parts deep along `parts`, made where missing;
    // never reached through a symlink.
    int folder(const std::vector<QByteArray> &parts, size_t count, const QByteArray &entry);

    void listFolder(const QByteArray &path, mode_t mode) { m_folderModes.insert_or_assign(path, mode); }

    // Makes room for a new file or symlink: the one there is removed, never
    // written through, when replacing is allowed.
    void clear(int parent, const QByteArray &leaf, const QByteArray &entry);

    // The folders' own modes under the umask, deepest first, so that each
    // folder is still open to us when its children are set.
    void applyFolderModes(mode_t umask);

private:
    FileDescriptor openBeneath(const QByteArray &path) const;

    struct Hash {
        size_t operator()(const QByteArray &bytes) const { return qHash(bytes); }
    };

    int m_root;
    bool m_replace;
    QByteArray m_lastPath;
    FileDescriptor m_last;
    std::unordered_map<QByteArray, mode_t, Hash> m_folderModes;
};

} // namespace Unpack
