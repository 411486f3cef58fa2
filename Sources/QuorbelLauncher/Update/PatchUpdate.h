#pragma once

#include "QuorbelLauncher/Update/RangePlan.h"
#include "QuorbelLauncher/Update/RemoteDirectory.h"
#include "QuorbelLauncher/Update/ZipDirectory.h"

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

// Why a patch cannot go on; the update then downloads the whole archive.
class Refused : public std::runtime_error
{
public:
    explicit Refused(const QString &reason) : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

struct Changes {
    std::vector<size_t> changed; // indexes of files and symlinks to fetch
    int64_t files = 0;           // files and symlinks in the new build
    bool bySeal = false;         // compared by the seals' hashes, not by reading files
};

// The index of the new build's seal among `entries`, when the archive holds
// one small enough to fetch before everything else.
std::optional<size_t> sealEntry(const std::vector<ZipDirectory::Entry> &entries, const QString &bundleName);

// Tells which entries differ from the installed game under
// `installDirectory`. Only entries inside the game's bundle, the folder
// `bundleName`, are taken from the installed game; anything else in the
// install folder is not the game's.
//
// With `newSeal`, the text of the new build's seal, and a readable seal in
// the installed bundle, a file or symlink is unchanged when both seals
// describe it alike (hash, executable bit, target) and the installed one is
// still of the same kind and size: no installed file is read. An installed
// file edited behind its seal's back is caught by the signature check of the
// result. Otherwise every entry is compared with the installed file: size
// and CRC-32 for files, the target for symlinks.
//
// Reads the installed game without following its symlinks. Blocks; any
// thread. Throws Refused for a directory the patch cannot handle.
Changes compare(const QString &installDirectory, const QString &bundleName, const std::vector<ZipDirectory::Entry> &entries,
                const std::optional<QByteArray> &newSeal = std::nullopt);

// Creates `path` as a sparse copy of the archive of `archiveSize` bytes that
// holds the directory's own bytes and, for every entry outside `fetched`, a
// local header naming it, so that an archive reader walks every entry and
// finds the data of the fetched ones once they are written. Throws Refused.
void writeSkeleton(const QString &path, const RemoteDirectory::Directory &directory, int64_t archiveSize,
                   const std::vector<RangePlan::Range> &fetched);
// Writes fetched bytes at their offset. Throws Refused.
void writePart(const QString &path, int64_t offset, const QByteArray &bytes);

// Fills `staging`: the unchanged files from the installed game, then the
// changed entries unpacked from `archive` (the local copy writeSkeleton made)
// by the unpacker of whole archives, which also makes the remaining folders
// and gives every folder its mode last, so a read-only folder still receives
// its files and both roads leave the same modes. An
// unchanged file that already has the new build's permissions and no other
// name is linked rather than copied; the installed file is never changed.
// Blocks; any thread. Throws Refused.
void fillStaging(const QString &staging, const QString &installDirectory, const QString &archive,
                 const std::vector<ZipDirectory::Entry> &entries, const std::vector<size_t> &changed);

} // namespace PatchUpdate
