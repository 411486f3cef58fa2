#pragma once

#include "QuorbelLauncher/Update/ZipDirectory.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <vector>

class RangeFetcher;

// The central directory of an archive on a web server, read with Range
// requests without fetching the archive: the end record from its last bytes
// (and the ZIP64 record where there is one), then the directory, which most
// archives hold within those last bytes already and which is then not asked
// for again. The fetcher pins every request after the first to the build the
// first answer named.
namespace RemoteDirectory {

struct Directory {
    std::vector<ZipDirectory::Entry> entries;
    ZipDirectory::Location location;
    // The bytes read, kept so that a local copy of the archive can hold its
    // directory and end records where the archive has them.
    QByteArray tail; // the archive's last bytes
    int64_t tailOffset = 0;
    QByteArray zip64End; // at location's ZIP64 record, when there is one
    int64_t zip64EndOffset = -1;
    QByteArray directoryBytes; // at location.offset

    // Bytes [first, first + count) when the tail holds them all.
    std::optional<QByteArray> known(int64_t first, int64_t count) const;
};

// A coroutine started on the main thread; it resumes there. Throws
// PatchRefused for an archive whose directory cannot be used (no ranges,
// another build, a directory the reader refuses) and the transport's
// UrlError when the network fails beyond the fetcher's retries.
QCoro::Task<Directory> read(RangeFetcher &fetcher, ZipDirectory::Limits limits = {});

} // namespace RemoteDirectory
