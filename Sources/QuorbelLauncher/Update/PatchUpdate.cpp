/*
 * Builds a new version of an installed game in a staging folder from the installed files and the
 * parts of a zip archive that were fetched. The directory's entries drive it, and changed or
 * chunked files are known by their index in that list. compare sorts out which entries differ;
 * writeSkeleton then lays out a local archive of the full size, writePart puts fetched bytes at
 * their archive offsets, and fillStaging links, copies or builds files before the unpacker adds
 * the rest. The skeleton must come before any part, and the parts before staging is filled.
 * Failures found here are thrown as Refused.
 */
#include "QuorbelLauncher/Update/PatchUpdate.h"

#include "QuorbelLauncher/Update/ChunkPatch.h"

#include "Platform/Archive/ZipFormat.h"
#include "Platform/Archive/ZipUnpacker.h"
#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/CodeSigning/Seal.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"

#include <QFile>
#include <QSet>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <utility>

namespace PatchUpdate {

namespace {

// Type bits of the Unix mode a zip entry carries: 0100755 & 0170000 gives 0100000, a regular file.
// Where the masked value is 0 the entry states no type, and the checks below let it pass as a
// file.
constexpr uint32_t kFileType = 0170000;
constexpr uint32_t kRegular = 0100000;
constexpr uint32_t kSymlink = 0120000;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// O_NOFOLLOW refuses a symlink in the last part of the path; the parts before it are still
// followed. Callers test valid() themselves.
FileDescriptor openDirectory(const QString &path)
{
    return FileDescriptor(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

// A folder beneath `root`, reached without following any symlink on the way.
FileDescriptor openBeneath(int root, const QByteArray &relative)
{
    // The resolve flags cover each part of the path, where O_NOFOLLOW would cover just the last.
    // An O_PATH descriptor cannot be read from; it serves as the base of later openat, fstatat and
    // readlinkat calls.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // openat2 fails on an empty path, so "." names the root itself.
    const QByteArray path = relative.isEmpty() ? QByteArrayLiteral(".") : relative;
    return FileDescriptor(int(::syscall(SYS_openat2, root, path.constData(), &how, sizeof how)));
}

struct Split {
    QByteArray parent;
    QByteArray leaf;
};

// "Game.app/Contents/data" gives "Game.app/Contents" and "data". Trailing slashes go first, and a
// name without a slash gets an empty parent, which openBeneath and makeFolders take as the top
// folder.
Split split(const QString &name)
{
    QByteArray bytes = encoded(name);
    while (bytes.endsWith('/'))
        bytes.chop(1);
    const qsizetype slash = bytes.lastIndexOf('/');
    if (slash < 0)
        return {QByteArray(), bytes};
    return {bytes.left(slash), bytes.mid(slash + 1)};
}

// Either sign is enough, so an entry with mode 0040755 counts as a folder even where isDirectory()
// says no.
bool isDirectoryEntry(const ZipDirectory::Entry &entry)
{
    return entry.isDirectory() || (entry.mode & kFileType) == 0040000;
}

// Reads from the descriptor's current position to the end. The result counts only when *ok is
// true, which also needs exactly `size` bytes to have been read, so a file that grew or shrank
// since its size was taken does not match.
uint32_t crcOf(int fd, int64_t size, bool *ok)
{
    uLong crc = ::crc32(0, nullptr, 0);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    int64_t total = 0;
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            *ok = false;
            return 0;
        }
        if (count == 0)
            break;
        crc = ::crc32(crc, reinterpret_cast<const Bytef *>(buffer.constData()), uInt(count));
        total += count;
    }
    *ok = total == size;
    return uint32_t(crc);
}

QByteArray readLink(int parent, const QByteArray &leaf)
{
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t count = ::readlinkat(parent, leaf.constData(), target.data(), size_t(target.size()));
    // readlinkat cuts a long target without an error, so a count that fills the whole buffer may
    // be a cut one and is treated as a failure. The longest target accepted is 4095 bytes; an
    // empty result means failure.
    if (count < 0 || count >= target.size())
        return {};
    target.truncate(count);
    return target;
}

// The installed file or symlink an entry names, reached without following a
// symlink on the way.
struct Installed {
    // Kept open so that later reads of the leaf happen in the very folder where it was examined.
    FileDescriptor parent;
    QByteArray leaf;
    // Describes the leaf itself; for a symlink that is the link, not what it points to.
    struct stat info;
};

std::optional<Installed> findInstalled(int root, const QString &name)
{
    const Split parts = split(name);
    Installed found{openBeneath(root, parts.parent), parts.leaf, {}};
    // A missing file, a symlink on the way and a folder that cannot be entered all end as nullopt.
    // Both comparisons take that as a difference, so the entry is listed as changed.
    if (!found.parent.valid() || ::fstatat(found.parent.get(), found.leaf.constData(), &found.info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return found;
}

// Used when the seals cannot be compared. Type and size are checked first, since they spare
// reading a file that cannot match; after that the whole file is read.
bool sameByCrc(int root, const ZipDirectory::Entry &entry, const QString &installedName)
{
    const std::optional<Installed> installed = findInstalled(root, installedName);
    if (!installed)
        return false;
    if (entry.isSymlink()) {
        if (!S_ISLNK(installed->info.st_mode))
            return false;
        // A zip entry for a symlink holds the target's text as its contents, so size and CRC are
        // those of the text: "Versions/A" must have an uncompressed size of 10.
        const QByteArray target = readLink(installed->parent.get(), installed->leaf);
        return !target.isEmpty() && target.size() == entry.uncompressedSize && ZipDirectory::crc32Of(target) == entry.crc32;
    }
    if (!S_ISREG(installed->info.st_mode) || installed->info.st_size != entry.uncompressedSize)
        return false;
    // O_NONBLOCK keeps the open from hanging if a named pipe has taken the file's place since it
    // was examined.
    const FileDescriptor file(
        ::openat(installed->parent.get(), installed->leaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid())
        return false;
    bool ok = false;
    const uint32_t crc = crcOf(file.get(), entry.uncompressedSize, &ok);
    return ok && crc == entry.crc32;
}

const CodeSigning::SealEntry *findSealed(const CodeSigning::Seal &seal, const QByteArray &path)
{
    // The binary search needs the seal's entries sorted by path in byte order. lower_bound gives
    // the first entry not less than the path, so equality is tested afterwards. The pointer leads
    // into `seal` and lives no longer than its entries.
    const auto found = std::lower_bound(
        seal.entries.begin(), seal.entries.end(), path,
        [](const CodeSigning::SealEntry &entry, const QByteArray &key) { return entry.path < key; });
    return found != seal.entries.end() && found->path == path ? &*found : nullptr;
}

struct Seals {
    CodeSigning::Seal fresh;
    CodeSigning::Seal installed;
};

// Both seals, when both can be read and are well formed.
std::optional<Seals> readSeals(int root, const QString &bundleName, const std::optional<QByteArray> &newSeal)
{
    if (!newSeal)
        return std::nullopt;
    const FileDescriptor folder = openBeneath(root, encoded(bundleName) + '/' + QByteArray(CodeSigning::signatureFolder));
    if (!folder.valid())
        return std::nullopt;
    const std::optional<QByteArray> installedText = FileSystem::readRegularFile(
        folder.get(), CodeSigning::manifestFileName, CodeSigning::maxSealSize, FileSystem::Links::refuse);
    if (!installedText)
        return std::nullopt;
    QString ignored;
    std::optional<CodeSigning::Seal> fresh = CodeSigning::Seal::parse(*newSeal, &ignored);
    std::optional<CodeSigning::Seal> installed = CodeSigning::Seal::parse(*installedText, &ignored);
    // Sameness by seal means that two records are equal, so one seal alone is of no use. Without
    // both, compare falls back to checksums for the whole archive rather than for single entries.
    if (!fresh || !installed)
        return std::nullopt;
    return Seals{std::move(*fresh), std::move(*installed)};
}

// `relative`: the entry's path inside the bundle.
bool sameBySeal(int root, const ZipDirectory::Entry &entry, const QString &installedName, const QByteArray &relative,
                const Seals &seals)
{
    // File contents are not read here: equal records in both seals, plus the type and size found
    // on disk, make a match. The `damaged` set in compare overrides such a match.
    const CodeSigning::SealEntry *now = findSealed(seals.fresh, relative);
    const CodeSigning::SealEntry *before = findSealed(seals.installed, relative);
    // A path that just one seal lists counts as changed, and so does one whose kind in the seal
    // disagrees with the archive's entry.
    if (!now || !before || !(*now == *before) || entry.isSymlink() != (now->kind == CodeSigning::SealEntry::Kind::symlink))
        return false;
    const std::optional<Installed> installed = findInstalled(root, installedName);
    if (!installed)
        return false;
    if (entry.isSymlink())
        return S_ISLNK(installed->info.st_mode) && readLink(installed->parent.get(), installed->leaf) == now->target;
    return S_ISREG(installed->info.st_mode) && installed->info.st_size == entry.uncompressedSize;
}

void writeAll(int fd, int64_t offset, const char *data, int64_t size)
{
    if (!FileSystem::writeAllAt(fd, offset, data, size))
        throw Refused(QStringLiteral("the local copy of the archive could not be written"));
}

void put16(QByteArray &out, uint16_t value)
{
    out.append(char(value & 0xff)).append(char(value >> 8));
}

// Zip fields are little-endian: 0x12345678 is split into 0x5678 and 0x1234 and written as 78 56 34
// 12.
void put32(QByteArray &out, uint32_t value)
{
    put16(out, uint16_t(value & 0xffff));
    put16(out, uint16_t(value >> 16));
}

// A folder beneath staging, created where missing; never a symlink. Made
// writable for us, whatever the new build says, so that a read-only folder
// can still receive its files: the unpacker that runs last gives every
// folder its own mode.
FileDescriptor makeFolders(int staging, const QByteArray &relative)
{
    // A duplicate, so that replacing `current` on the way down does not close the caller's staging
    // descriptor.
    FileDescriptor current(::fcntl(staging, F_DUPFD_CLOEXEC, 0));
    if (relative.isEmpty())
        return current;
    for (const QByteArray &part : relative.split('/')) {
        // An empty part comes from a leading or doubled slash: "a//b" splits into "a", "" and "b".
        if (part.isEmpty() || part == "." || part == "..")
            throw Refused(QStringLiteral("the archive names an entry outside its folder"));
        // EEXIST is accepted because an earlier entry may have made the folder. It says nothing of
        // what exists there; the open that follows does, by insisting on a real folder.
        if (::mkdirat(current.get(), part.constData(), 0700) != 0 && errno != EEXIST)
            throw Refused(QStringLiteral("a folder could not be created"));
        // Opened relative to the folder just reached. If an earlier entry put a symlink "a" into
        // staging, an entry "a/b" stops here instead of being written through the link.
        FileDescriptor next(::openat(current.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            throw Refused(QStringLiteral("the archive names an entry beneath a symlink or a file"));
        current = std::move(next);
    }
    return current;
}

// In the kernel where it can (a clone on file systems that share blocks),
// through a buffer where it cannot.
void copyContents(int from, int to)
{
    for (;;) {
        // The null offsets make both descriptors' own positions advance, which the buffered loop
        // below relies on. One call asks for at most 1 GiB, so a 2.5 GiB file takes at least three
        // calls and a last one that returns 0.
        const ssize_t count = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        if (count == 0)
            return;
        if (count > 0)
            continue;
        if (errno == EINTR)
            continue;
        // These errors mean that the kernel or the file systems cannot do this kind of copy, so
        // the buffer takes over. Others, such as a full disk, end the patch.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            throw Refused(QStringLiteral("a file could not be copied from the installed game"));
        break;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    // Part of the file may have been copied already: after 1 GiB the write offset starts at
    // 1073741824, and reads from the source go on from the same place.
    int64_t offset = ::lseek(to, 0, SEEK_CUR);
    for (;;) {
        const ssize_t count = ::read(from, buffer.data(), size_t(buffer.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw Refused(QStringLiteral("a file could not be copied from the installed game"));
        if (count == 0)
            break;
        writeAll(to, offset, buffer.constData(), count);
        offset += count;
    }
}

// The folder the last file went to, and the one it came from: files of one
// folder lie together in an archive, so most files reach theirs without a
// walk from the top. One of each stays open, however many folders a game has.
struct LastFolders {
    // The parent as the archive names it, which is the key for both folders: the installed name
    // differs from it at most in the bundle's own folder name.
    QByteArray path;
    FileDescriptor source;
    FileDescriptor destination;
};

// Why an installed file or folder could not be opened, in words that tell a
// player's missing permission from a game that changed under the update.
Refused unreadable(int error)
{
    if (error == EACCES || error == EPERM)
        return Refused(QStringLiteral("an installed file cannot be read"));
    return Refused(QStringLiteral("the installed game changed during the update"));
}

// The folders an entry's file comes from and goes to, kept in `last`.
void reachFolders(int staging, int root, const Split &parts, const Split &installed, LastFolders &last)
{
    // The validity test matters at the start, when `path` is empty and would match a top-level
    // entry although no folder is open.
    if (last.source.valid() && last.path == parts.parent)
        return;
    // Emptied before anything can throw, and `source` is filled in after both folders have been
    // reached. A failure halfway therefore leaves nothing that a later entry could take for a
    // match.
    last.source = FileDescriptor();
    last.destination = FileDescriptor();
    FileDescriptor source = openBeneath(root, installed.parent);
    if (!source.valid())
        throw unreadable(errno);
    last.destination = makeFolders(staging, parts.parent);
    last.source = std::move(source);
    last.path = parts.parent;
}

// The new build's permissions as the unpacker gives them before the umask.
mode_t fileMode(const ZipDirectory::Entry &entry)
{
    // Without type bits the mode is not taken as Unix permissions and 0644 is used; a umask of 077
    // then makes it 0600 when the file is created.
    return (entry.mode & kFileType) ? mode_t(entry.mode & ZipUnpacker::fileBits) : mode_t(0644);
}

// A changed file made from the chunks its installed copy holds and the
// fetched ones, read back from the local copy of the archive.
void buildChunked(int staging, int root, const ZipDirectory::Entry &entry, const QString &installedName,
                  const ChunkPatch::File &file, int archive, LastFolders &last)
{
    // Two names for one file: the archive's decides where it goes in staging, the installed one
    // where its old chunks are read.
    const Split parts = split(entry.name);
    const Split installed = split(installedName);
    reachFolders(staging, root, parts, installed, last);
    const FileDescriptor from(
        ::openat(last.source.get(), installed.leaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!from.valid())
        throw unreadable(errno);
    struct stat info;
    // Examines the open descriptor, so the answer holds for the file that will be read, whatever
    // its name leads to by now.
    if (::fstat(from.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw Refused(QStringLiteral("the installed game changed during the update"));
    // O_EXCL makes a second entry of the same name fail rather than write over the first one's
    // file.
    const FileDescriptor to(::openat(last.destination.get(), parts.leaf.constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode(entry)));
    if (!to.valid())
        throw Refused(QStringLiteral("a file could not be created from its chunks"));
    ChunkPatch::build(file, entry.method, from.get(), archive, to.get());
}

void copyUnchanged(int staging, int root, const ZipDirectory::Entry &entry, const QString &installedName,
                   std::optional<mode_t> umask, LastFolders &last)
{
    const Split parts = split(entry.name);
    const Split installed = split(installedName);
    reachFolders(staging, root, parts, installed, last);
    const FileDescriptor &source = last.source;
    const FileDescriptor &destination = last.destination;
    if (entry.isSymlink()) {
        // The link is made anew from its text and is not followed.
        const QByteArray target = readLink(source.get(), installed.leaf);
        if (target.isEmpty() || ::symlinkat(target.constData(), destination.get(), parts.leaf.constData()) != 0)
            throw Refused(QStringLiteral("a symlink could not be copied from the installed game"));
        return;
    }
    const FileDescriptor from(::openat(source.get(), installed.leaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!from.valid())
        throw unreadable(errno);
    struct stat info;
    if (::fstat(from.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw Refused(QStringLiteral("the installed game changed during the update"));
    // For an entry of 0644 and a umask of 022 the wanted mode is 0644, so an installed file of
    // 0644 can be linked. Under a umask of 077 it is 0600, and the same file is copied. When the
    // umask is not known, the file is copied too.
    const mode_t mode = fileMode(entry);
    // The installed file itself, when it already has those permissions and
    // no other name: linking costs no copy and no flush. The very file
    // checked above is linked, through its descriptor, so nothing swapped in
    // meanwhile can take its place; its permissions are never changed, so a
    // patch that stops leaves the installed game as it was; and the
    // unpacker replaces, never rewrites, a file it finds.
    if (umask && (info.st_mode & 07777) == (mode & ~*umask) && info.st_nlink == 1) {
        // The name under /proc is itself a symlink to the open file, so AT_SYMLINK_FOLLOW is
        // needed to link the file and not that symlink. A failed link, for instance across file
        // systems, is no error: the copy below does the work.
        const std::string self = "/proc/self/fd/" + std::to_string(from.get());
        if (::linkat(AT_FDCWD, self.c_str(), destination.get(), parts.leaf.constData(), AT_SYMLINK_FOLLOW) == 0)
            return;
    }
    const FileDescriptor to(
        ::openat(destination.get(), parts.leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!to.valid())
        throw Refused(QStringLiteral("a file could not be copied from the installed game"));
    copyContents(from.get(), to.get());
}

} // namespace

std::optional<size_t> sealEntry(const std::vector<ZipDirectory::Entry> &entries, const QString &bundleName)
{
    const QString name = bundleName + QLatin1Char('/') + QLatin1String(CodeSigning::signatureFolder) + QLatin1Char('/')
                         + QLatin1String(CodeSigning::manifestFileName);
    for (size_t index = 0; index < entries.size(); ++index) {
        const ZipDirectory::Entry &entry = entries[index];
        if (entry.name != name)
            continue;
        const uint32_t type = entry.mode & kFileType;
        // Both sizes are limited because either may be large on its own. An entry with the right
        // name but a wrong type or size ends the search with nullopt, as if there were no seal.
        if ((type != 0 && type != kRegular) || entry.uncompressedSize > CodeSigning::maxSealSize
            || entry.compressedSize > CodeSigning::maxSealSize)
            return std::nullopt;
        return index;
    }
    return std::nullopt;
}

QString BundleNames::installedName(const QString &entryName) const
{
    // With `archive` "New.app" and `installed` "Old.app", "New.app/Contents/x" becomes
    // "Old.app/Contents/x". The slash in the prefix keeps "New.app2/x" from matching; names
    // outside the bundle come back unchanged.
    const QString prefix = archive + QLatin1Char('/');
    if (!entryName.startsWith(prefix))
        return entryName;
    return installed + QLatin1Char('/') + entryName.mid(prefix.size());
}

QString applicationName(const std::vector<ZipDirectory::Entry> &entries)
{
    QSet<QString> found;
    for (const ZipDirectory::Entry &entry : entries) {
        const QString top = entry.name.section(QLatin1Char('/'), 0, 0);
        // A bare ".app" is too short to count, and the entry must reach past the top name, so a
        // plain file called "Game.app" does not count while "Game.app/Contents" does. The set
        // merges the many entries of one bundle.
        if (top.endsWith(QLatin1String(".app")) && top.size() > 4 && entry.name.size() > top.size())
            found.insert(top);
    }
    if (found.size() != 1)
        throw Refused(QStringLiteral("the archive does not hold exactly one application"));
    return *found.begin();
}

Changes compare(const QString &installDirectory, const BundleNames &bundle, const std::vector<ZipDirectory::Entry> &entries,
                const std::optional<QByteArray> &newSeal, const QSet<QByteArray> &damaged)
{
    const QString inBundle = bundle.archive + QLatin1Char('/');
    const FileDescriptor root = openDirectory(installDirectory);
    if (!root.valid())
        throw Refused(QStringLiteral("the installed game cannot be read"));
    const std::optional<Seals> seals = readSeals(root.get(), bundle.installed, newSeal);
    Changes changes;
    changes.bySeal = seals.has_value();
    for (size_t index = 0; index < entries.size(); ++index) {
        const ZipDirectory::Entry &entry = entries[index];
        if (entry.flags & ZipDirectory::kEncryptedFlag)
            throw Refused(QStringLiteral("the archive holds an encrypted entry"));
        // Folders are neither counted nor listed as changed; the unpacker makes them at the end of
        // fillStaging.
        if (isDirectoryEntry(entry))
            continue;
        const uint32_t type = entry.mode & kFileType;
        if (type != 0 && type != kRegular && type != kSymlink)
            throw Refused(QStringLiteral("the archive holds an entry that is neither a file, a folder nor a symlink"));
        ++changes.files;
        // Entries outside the bundle are not looked up in the installed game and are listed as
        // changed.
        if (!entry.name.startsWith(inBundle)) {
            changes.changed.push_back(index);
            continue;
        }
        const QString installedName = bundle.installedName(entry.name);
        const QByteArray relative = encoded(entry.name.mid(inBundle.size()));
        // The `damaged` test comes first, so a file listed there is not read or looked up. Indices
        // are added in ascending order.
        const bool same = !damaged.contains(relative)
                          && (seals ? sameBySeal(root.get(), entry, installedName, relative, *seals)
                                    : sameByCrc(root.get(), entry, installedName));
        if (!same)
            changes.changed.push_back(index);
    }
    return changes;
}

void writeSkeleton(const QString &path, const RemoteDirectory::Directory &directory, int64_t archiveSize,
                   const std::vector<RangePlan::Range> &fetched)
{
    // Without O_TRUNC an existing copy keeps its bytes, apart from those rewritten below or cut
    // off by the new size. A file with a second name is refused, since writing would change it
    // under that name too. Growing it with ftruncate leaves ranges not yet written reading as
    // zeros.
    const FileDescriptor fd(::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1
        || ::ftruncate(fd.get(), archiveSize) != 0)
        throw Refused(QStringLiteral("the local copy of the archive could not be created"));
    // The tail ends where the archive ends: 100 bytes of a 1000-byte archive go to offset 900. The
    // records keep their original places, so the offsets stored in them stay true.
    writeAll(fd.get(), archiveSize - directory.tail.size(), directory.tail.constData(), directory.tail.size());
    if (directory.zip64EndOffset >= 0)
        writeAll(fd.get(), directory.zip64EndOffset, directory.zip64End.constData(), directory.zip64End.size());
    writeAll(fd.get(), directory.location.offset, directory.directoryBytes.constData(), directory.directoryBytes.size());

    std::vector<int64_t> starts;
    starts.reserve(directory.entries.size() + 1);
    for (const ZipDirectory::Entry &entry : directory.entries)
        starts.push_back(entry.localHeaderOffset);
    // The directory's offset closes the list, giving the last entry a bound as well, provided that
    // headers start before it. With headers at 0 and 500 and the directory at 900, the entry at
    // 500 has room up to 900.
    starts.push_back(directory.location.offset);
    std::sort(starts.begin(), starts.end());

    for (const ZipDirectory::Entry &entry : directory.entries) {
        const int64_t start = entry.localHeaderOffset;
        // A range excludes its end: [100, 300) covers a header at 100 but not one at 300. Covered
        // headers arrive with the fetched bytes. An entry whose fetched bytes begin past its
        // header still gets one made here.
        const bool isFetched = std::any_of(fetched.begin(), fetched.end(), [&](const RangePlan::Range &range) {
            return range.first <= start && start < range.end;
        });
        if (isFetched)
            continue;
        const QByteArray name = entry.name.toUtf8();
        const int64_t next = *std::upper_bound(starts.begin(), starts.end(), start);
        // A 32-bit size field of 0xffffffff marks a zip64 entry, so sizes must stay below it. The
        // header must also end before whatever comes next: at 500, with 30 fixed bytes and a
        // 20-byte name, it reaches 550.
        if (entry.compressedSize >= 0xffffffff || entry.uncompressedSize >= 0xffffffff
            || start + ZipFormat::kLocalHeaderSize + name.size() > next)
            throw Refused(QStringLiteral("an entry's place in the archive cannot hold its header"));
        QByteArray header;
        put32(header, ZipFormat::kLocalHeaderSignature);
        put16(header, ZipFormat::kNeedsDeflate); // enough for a stored entry too
        // The length-at-end flag would announce the checksum and sizes after the data, but they
        // are written in this header, so it is cleared. The name is written as UTF-8, hence the
        // other flag.
        put16(header, uint16_t((entry.flags & ~ZipDirectory::kLengthAtEndFlag) | ZipDirectory::kUtf8NamesFlag));
        put16(header, entry.method);
        put16(header, 0);    // time
        put16(header, 0x21); // 1980-01-01
        put32(header, entry.crc32);
        put32(header, uint32_t(entry.compressedSize));
        put32(header, uint32_t(entry.uncompressedSize));
        put16(header, uint16_t(name.size()));
        put16(header, 0);
        header.append(name);
        writeAll(fd.get(), start, header.constData(), header.size());
    }
}

void writePart(const QString &path, int64_t offset, const QByteArray &bytes)
{
    // No O_CREAT: writeSkeleton must have made the file. `offset` is the bytes' place in the
    // remote archive, which is the same here.
    const FileDescriptor fd(::open(encoded(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        throw Refused(QStringLiteral("the local copy of the archive could not be written"));
    writeAll(fd.get(), offset, bytes.constData(), bytes.size());
}

void fillStaging(const QString &staging, const QString &installDirectory, const BundleNames &bundle, const QString &archive,
                 const std::vector<ZipDirectory::Entry> &entries, const std::vector<size_t> &changed,
                 const std::vector<ChunkPatch::File> &chunked)
{
    const FileDescriptor stagingFd = openDirectory(staging);
    const FileDescriptor root = openDirectory(installDirectory);
    if (!stagingFd.valid() || !root.valid())
        throw Refused(QStringLiteral("the staging folder cannot be opened"));
    // `changed` names the entries to unpack whole. A chunked file must not be among them, or the
    // unpacker would replace the built file from an entry whose data was fetched just in part.
    QSet<size_t> isChanged(changed.begin(), changed.end());
    // Points into `chunked`, which stays untouched for the whole call.
    std::unordered_map<size_t, const ChunkPatch::File *> chunkedAt;
    for (const ChunkPatch::File &file : chunked) {
        chunkedAt.emplace(file.index, &file);
        isChanged.insert(file.index);
    }
    const FileDescriptor archiveFd(chunked.empty() ? -1
                                                   : ::open(encoded(archive).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!chunked.empty() && !archiveFd.valid())
        throw Refused(QStringLiteral("the local copy of the archive cannot be read"));
    const std::optional<mode_t> umask = FileSystem::currentUmask();
    // A pass of its own, so that one bad name anywhere in the archive refuses the patch before the
    // first file is staged.
    for (const ZipDirectory::Entry &entry : entries) {
        if (!ZipDirectory::isSafeName(entry.name))
            throw Refused(QStringLiteral("the archive names an entry outside its folder"));
    }
    LastFolders last;
    for (size_t index = 0; index < entries.size(); ++index) {
        const ZipDirectory::Entry &entry = entries[index];
        // Chunked files are looked for first; what is neither chunked, changed nor a folder comes
        // from the installed game. Changed entries are left to the unpacker.
        if (const auto found = chunkedAt.find(index); found != chunkedAt.end())
            buildChunked(stagingFd.get(), root.get(), entry, bundle.installedName(entry.name), *found->second, archiveFd.get(),
                         last);
        else if (!isDirectoryEntry(entry) && !isChanged.contains(index))
            copyUnchanged(stagingFd.get(), root.get(), entry, bundle.installedName(entry.name), umask, last);
    }
    last = LastFolders();

    // The unpacker runs even when nothing changed: it makes the folders the
    // copies did not need and gives every folder its mode once all files are
    // in, as it does for a whole archive, so both roads end alike.
    ZipUnpacker::Options options;
    // The set exists even when it stays empty. It must name just the changed entries, because the
    // local archive has no data for the unchanged ones.
    options.only.emplace();
    for (const size_t index : changed)
        options.only->insert(entries[index].name.toUtf8());
    options.replaceExisting = true;
    try {
        ZipUnpacker::unpack(archive, staging, options);
    } catch (const UnpackError &error) {
        // Turned into Refused so that a failed unpack reaches the caller in the same form as the
        // other failures here.
        throw Refused(QStringLiteral("the changed files could not be unpacked: ") + error.text());
    }
}

} // namespace PatchUpdate
