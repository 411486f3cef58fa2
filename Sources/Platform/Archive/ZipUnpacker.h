#pragma once

#include "Platform/Errors/PlatformError.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

// Unpacks a PKZip archive into a folder, and nothing but PKZip: libarchive
// reads it in this process with only its ZIP reader enabled, so a tar, a
// cpio or a compressed stream is refused whatever its first bytes say, and
// this process writes every file itself:
//  - every path is made beneath the destination relative to a folder's
//    descriptor, never through a symlink; names with "..", absolute names,
//    encrypted entries, hard links, devices, FIFOs and sockets are refused;
//  - owners are never restored, and modes are the entry's permission bits
//    (no set-user-ID, set-group-ID or sticky bit) under the process umask;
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
