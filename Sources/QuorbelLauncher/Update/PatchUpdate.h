#pragma once

#include "QuorbelLauncher/Update/BundleNames.h"
#include "QuorbelLauncher/Update/ChunkPatch.h"
#include "QuorbelLauncher/Update/PatchRefused.h"
#include "QuorbelLauncher/Update/RangePlan.h"
#include "QuorbelLauncher/Update/RemoteDirectory.h"
#include "QuorbelLauncher/Update/ZipDirectory.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

// An update that fetches only the entries of the new archive that differ from
// the installed game, and builds the new game's folder from the installed
// files plus those entries. Names and sizes come from a remote directory and
// are untrusted: every file is created beneath the staging folder, never
// through a symlink, and the result still has to pass the installer's checks.
namespace PatchUpdate {

using Refused = PatchRefused;

// The archive's one application at its top level; Refused when it holds
// none or several.
QString applicationName(const std::vector<ZipDirectory::Entry> &entries);

struct Changes {
    std::vector<size_t> changed; // indexes of files and symlinks to fetch
    int64_t files = 0;           // files and symlinks in the new build
    bool bySeal = false;         // compared by the seals' hashes, not by reading files
};

// The index of the new build's seal among `entries`, when the archive holds
// one small enough to fetch before everything else.
std::optional<size_t> sealEntry(const std::vector<ZipDirectory::Entry> &entries, const QString &bundleName);

// Tells which entries differ from the installed game under
// `installDirectory`. Only entries inside the archive's bundle are taken from
// the installed bundle; anything else in the install folder is not the
// game's.
//
// With `newSeal`, the text of the new build's seal, and a readable seal in
// the installed bundle, a file or symlink is unchanged when both seals
// describe it alike (hash, executable bit, target) and the installed one is
// still of the same kind and size: no installed file is read. An installed
// file edited behind its seal's back is caught by the signature check of the
// result. Otherwise every entry is compared with the installed file: size
// and CRC-32 for files, the target for symlinks.
//
// Entries whose path inside the bundle is in `damaged` (what a check of the
// installed game found wrong) count as changed, whatever either seal says.
//
// Reads the installed game without following its symlinks. Blocks; any
// thread. Throws Refused for a directory the patch cannot handle.
Changes compare(const QString &installDirectory, const BundleNames &bundle, const std::vector<ZipDirectory::Entry> &entries,
                const std::optional<QByteArray> &newSeal = std::nullopt, const QSet<QByteArray> &damaged = {});

// Makes `path` a sparse copy of the archive of `archiveSize` bytes that
// holds the directory's own bytes and, for every entry outside `fetched`, a
// local header naming it, so that an archive reader walks every entry and
// finds the data of the fetched ones once they are written. An existing file
// is kept (a patch continued after a restart): only bytes outside `fetched`
// are written. Throws Refused.
void writeSkeleton(const QString &path, const RemoteDirectory::Directory &directory, int64_t archiveSize,
                   const std::vector<RangePlan::Range> &fetched);
// Writes fetched bytes at their offset. Throws Refused.
void writePart(const QString &path, int64_t offset, const QByteArray &bytes);

// Fills `staging`: the unchanged files from the installed game and the
// `chunked` ones built from their chunks, then the `changed` entries (those
// fetched whole) unpacked from `archive` (the local copy writeSkeleton made)
// by the unpacker of whole archives, which also makes the remaining folders
// and gives every folder its mode last, so a read-only folder still receives
// its files and both roads leave the same modes. An
// unchanged file that already has the new build's permissions and no other
// name is linked rather than copied; the installed file is never changed.
// Blocks; any thread. Throws Refused.
void fillStaging(const QString &staging, const QString &installDirectory, const BundleNames &bundle, const QString &archive,
                 const std::vector<ZipDirectory::Entry> &entries, const std::vector<size_t> &changed,
                 const std::vector<ChunkPatch::File> &chunked = {});

} // namespace PatchUpdate
