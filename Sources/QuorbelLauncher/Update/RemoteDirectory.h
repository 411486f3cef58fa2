#pragma once

#include "QuorbelLauncher/Update/ZipDirectory.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

#include <cstdint>
#include <vector>

// The central directory of an archive on a web server, read with Range
// requests without fetching the archive: the end record from its last bytes
// (and the ZIP64 record where there is one), then the directory. Every
// request after the first is pinned to the build the first answer named
// (If-Range with its strong ETag, else Last-Modified), so a re-published
// archive cannot mix two builds' bytes.
namespace RemoteDirectory {

struct Directory {
    QByteArray validator;
    std::vector<ZipDirectory::Entry> entries;
    ZipDirectory::Location location;
    // The bytes read, kept so that a local copy of the archive can hold its
    // directory and end records where the archive has them.
    QByteArray tail;     // the archive's last bytes
    QByteArray zip64End; // at location's ZIP64 record, when there is one
    int64_t zip64EndOffset = -1;
    QByteArray directoryBytes; // at location.offset
};

// A coroutine started on the main thread; it resumes there. Never throws for
// what a server answers or fails to: the result then names the reason
// ("the server does not answer range requests", "the archive changed on the
// server", a transport error's description, or the directory reader's).
QCoro::Task<ZipDirectory::Result<Directory>> read(QUrl url, int64_t archiveSize, ZipDirectory::Limits limits = {});

// Bytes [first, first + count) of the archive, pinned to `validator` like
// the directory's own reads; the reason when the server does not send
// exactly those.
QCoro::Task<ZipDirectory::Result<QByteArray>> fetchPart(QUrl url, int64_t archiveSize, int64_t first, int64_t count,
                                                        QByteArray validator);

} // namespace RemoteDirectory
