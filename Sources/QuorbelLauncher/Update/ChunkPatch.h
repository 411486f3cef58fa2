#pragma once

#include "Platform/Archive/ChunkTable.h"
#include "QuorbelLauncher/Update/BundleNames.h"
#include "QuorbelLauncher/Update/RangePlan.h"
#include "QuorbelLauncher/Update/ZipDirectory.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <vector>

// Patches inside large files: a changed file whose entry carries a chunk
// table is built from the chunks its installed copy already holds, copied
// from it, and the others, fetched by Range from the archive. The table is
// untrusted: ChunkTable::read judges it against the directory, every fetched
// chunk must hash to what the table says, and the built file is still judged
// by the game's signature check. A table refused, or a file the installed
// game does not hold, leaves the entry to be fetched whole.
namespace ChunkPatch {

struct File {
    size_t index = 0; // into the directory's entries
    ChunkTable::Table table;
    // The archive's offset of the entry's first stored byte.
    int64_t dataStart = 0;
    // For each chunk of the table: its offset in the installed file, or -1
    // when it is to be fetched.
    std::vector<int64_t> installedAt;
};

struct Plan {
    std::vector<File> files;
    std::vector<size_t> whole; // changed entries still fetched whole
    // The stored bytes of every chunk to fetch, in the archive's order.
    std::vector<RangePlan::Range> ranges;
    int refused = 0;      // tables refused
    QString firstRefusal; // why the first was, naming its entry
};

// Splits the `changed` entries of `entries` (the directory read at
// `location`) into files built from chunks and entries fetched whole: an
// entry inside the game's bundle with a table ChunkTable::read accepts, whose
// installed file is a regular file that holds at least one of its chunks.
// Reads (and hashes) those installed files, several at once, without
// following a symlink. Blocks; any thread.
Plan plan(const QString &installDirectory, const PatchUpdate::BundleNames &bundle,
          const std::vector<ZipDirectory::Entry> &entries, const ZipDirectory::Location &location,
          const std::vector<size_t> &changed);

// Writes the file `file` describes into `destination` (open, O_EXCL) from
// `installed` (the installed file, open for reading) and `archive` (the
// local copy of the archive, holding the fetched chunks). Each fetched chunk
// is read on its own (inflated when the entry is deflated) and must hash to
// the table's digest. Throws PatchRefused.
void build(const File &file, uint16_t method, int installed, int archive, int destination);

} // namespace ChunkPatch
