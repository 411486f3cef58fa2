#pragma once

#include "Platform/Errors/PlatformError.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Unpacks a PKZip archive into a folder, and nothing but PKZip: libarchive
// reads it in this process with only its ZIP reader enabled, so a tar, a
// cpio or a compressed stream is refused whatever its first bytes say, and
// this process writes every file itself:
//  - every path is made beneath the destination relative to a folder's
//    descriptor, never through a symlink; names with "..", absolute names,
//    encrypted entries, hard links, devices, FIFOs and sockets are refused;
//  - owners are never restored, and modes are the entry's permission bits
//    (no set-user-ID, set-group-ID or sticky bit) under the process umask; a
//    file is never writable by its group or others (fileBits), whatever the
//    umask, as the signature check demands of a sealed file;
//  - symlinks are made as symlinks, with the target the archive names (the
//    signature check later refuses one that leaves the bundle);
//  - folders are made writable for their owner while they are filled, and
//    get their own modes at the end, deepest first, so a read-only folder can
//    still receive its files;
//  - nothing is fsynced: the installer's flusher syncs the file system.
// Running in process means it stops when the launcher does: a killed launcher
// leaves no unpacker writing behind it.
//
// Blocks the calling thread; any thread, no shared state. Throws UnpackError.
namespace ZipUnpacker {

// The permission bits a file may get from its entry.
inline constexpr mode_t fileBits = 0755;

struct Options {
    // Only the files and symlinks with these names, as the archive spells
    // them (UTF-8), are written; every other file or symlink is taken to be
    // in place already. Folders are made and given their modes all the same.
    std::optional<QSet<QByteArray>> only;
    // A file or symlink already at an entry's name is unlinked and made
    // again, never written through; otherwise it fails the unpacking.
    bool replaceExisting = false;
};

void unpack(const QString &archive, const QString &destination, const Options &options = {});

// Unpacks an archive front to back, through its local headers, while the
// archive is still being written: a download's bytes become files as they
// arrive. Local headers say nothing of modes and symlinks, so every entry is
// first a plain file (or folder) private to us; finish() then gives each the
// type and mode the central directory names, once the caller has checked
// that the directory describes exactly the entries unpacked here.
//
// Only entries that read the same this way as through the directory are
// taken: sizes and CRC-32 in the local header (no data descriptor), stored or
// deflated, not encrypted, a UTF-8 or ASCII name that stays beneath the
// destination, and only extra fields that change nothing (ZIP64 sizes, times,
// owners). Anything else throws UnpackError, which then says only that this
// archive has to be unpacked the ordinary way, after its download.
//
// Names, folders and files are made as unpack() makes them: beneath the
// destination, never through a symlink, O_EXCL. One thread at a time.
class SequentialUnpack
{
public:
    // Fills `into` with up to `size` bytes of the archive from `offset`,
    // waiting until they are there; fewer only at the archive's end. Throws
    // to stop the unpacking (the archive will not be complete).
    using Read = std::function<size_t(char *into, size_t size, int64_t offset)>;

    struct Entry {
        QByteArray name;    // as the local header spells it (UTF-8)
        int64_t offset = 0; // of its local header
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t crc32 = 0;
        int64_t compressedSize = 0;
        int64_t uncompressedSize = 0;
        QByteArray sha256; // of the bytes written, for a file (not a folder)
    };

    explicit SequentialUnpack(const QString &destination);
    ~SequentialUnpack();
    SequentialUnpack(const SequentialUnpack &) = delete;
    SequentialUnpack &operator=(const SequentialUnpack &) = delete;

    // Unpacks entry after entry until the bytes at some offset are not a
    // local header, and returns that offset: where the directory should begin.
    int64_t run(const Read &read);
    const std::vector<Entry> &entries() const { return m_entries; }

    // Gives every entry its type and permission bits (`modes[i]` for
    // entries()[i], a Unix mode with its file type): a symlink is made from
    // the file that holds its target, files and folders get their modes
    // under the process umask, as unpack() gives them.
    void finish(const std::vector<uint32_t> &modes);

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<Entry> m_entries;
};

} // namespace ZipUnpacker

// Why an archive could not be unpacked, naming the entry when one is to blame.
class UnpackError : public PlatformError
{
public:
    enum Code {
        unreadable = 1,      // not a ZIP, damaged, or a read failed
        unsafeName = 2,      // "..", absolute, empty or unreadable name
        unsupportedType = 3, // device, FIFO, socket, hard link
        encrypted = 4,
        beneathSymlink = 5, // a folder on the way is a symlink or a file
        cannotWrite = 6,    // the file system refused (errno in the text)
    };
    UnpackError(Code code, QString reason, QByteArray entry = {});

    // The archive's name for the entry at fault, empty when none is.
    QByteArray entry() const { return m_entry; }
    // One line: the description and the entry's name, its line breaks removed.
    QString text() const override;

private:
    QByteArray m_entry;
};
