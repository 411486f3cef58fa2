#pragma once

#include "Platform/Errors/PlatformError.h"

#include <QByteArray>
#include <QString>

// Packs a folder into a PKZip archive that the launcher can install whole or
// patch by chunks, and that any unzip reads:
//  - the folder's own name is the first entry ("Game.app/"); then its
//    contents, every name in byte-wise order, a folder's entry before its
//    own, so the same tree always gives the same list;
//  - folders, files and symlinks (stored as their target, never followed),
//    each with its full Unix mode; a hard link is one more file; a FIFO, a
//    device or a socket is refused, and so is a name the launcher would
//    refuse (not UTF-8, a control character, a backslash);
//  - every local header holds the entry's real CRC-32 and sizes (no data
//    descriptor), since the launcher fetches entries by their local header;
//  - a file below ChunkTable::kThreshold is deflated unless that saves
//    nothing; a larger one is deflated chunk by chunk, each chunk a deflate
//    segment that reads on its own, and its chunk table goes in its central
//    directory record; it is stored when deflate saves less than 3 %;
//  - times are the modification times in UTC, never later than
//    SOURCE_DATE_EPOCH when that is set: the same tree then gives the same
//    bytes on any machine;
//  - ZIP64 fields and end record only where a size, an offset or the count
//    of entries needs them.
// A file at `zip` is replaced; a failed packing leaves no archive behind.
//
// Blocks the calling thread; any thread, no shared state. Throws PackError.
namespace ZipWriter {

void packFolder(const QString &folder, const QString &zip);

} // namespace ZipWriter

// Why a folder could not be packed, naming the path at fault when one is.
class PackError : public PlatformError
{
public:
    enum Code {
        unreadable = 1,      // a folder, file or symlink could not be read
        unsupportedType = 2, // a FIFO, device or socket
        unsafeName = 3,      // a name no ZIP or no launcher takes
        cannotWrite = 4,     // the archive could not be written (errno in the text)
        changed = 5,         // a file changed while it was packed
        badTime = 6,         // SOURCE_DATE_EPOCH is not a count of seconds
    };
    PackError(Code code, QString reason, QByteArray path = {});

    // The path at fault, as the archive would name it, or the archive's own.
    QByteArray path() const { return m_path; }
    // One line: the description and the path, its line breaks removed.
    QString text() const override;

private:
    QByteArray m_path;
};
