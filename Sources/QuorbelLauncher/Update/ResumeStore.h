#pragma once

#include "Platform/Http/ResumeData.h"
#include "QuorbelLauncher/Update/RangePlan.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// A download or a patch that outlives the launcher: the partial archive (or
// the patch's sparse copy of it) and a record of which of its bytes are good, both in the install directory under names
// that begin with ".resume-" (which the sweep of leftovers leaves alone). The
// record only ever describes bytes that are on disk: it is written after
// they have been synced, and atomically.
//
// Everything read back is untrusted: a record that is damaged, made for
// another version or address, older than maxAge, or that names a file that is
// not a plain file of ours holding at least the recorded bytes, is thrown away
// with everything else of the store.
//
// A plain value; its operations are synchronous, never fail (a problem leaves
// the store empty or unchanged) and may run on any thread, one at a time.
class ResumeStore
{
public:
    static constexpr std::chrono::hours maxAge{24 * 30};

    explicit ResumeStore(QString installDirectory);

    // The prefix of partial files of `version`, a name inside the install
    // directory.
    static QString partialPrefix(const QString &version);

    // Keeps only what belongs to the version the server announces now: a
    // record of another version, an old or unreadable one, and every file of
    // the store that the record does not name are removed.
    void removeStale(const QString &announcedVersion) const;

    // The saved download of `version` from `source`, of `size` bytes when
    // known, ready to continue: its file cut back to the recorded bytes and
    // kept when this run ends. Nothing when there is none or it does not pass
    // (the store is then emptied).
    std::optional<Http::ResumeData> load(const QString &version, const QUrl &source, std::optional<int64_t> size) const;

    // Records `data`, whose bytes must be on disk already, as the download of
    // `version` from `source`. Returns whether the record is in place; a data
    // without a known total, or whose file is not in the install directory,
    // is not recorded.
    bool save(const QString &version, const QUrl &source, const Http::ResumeData &data) const;

    // A patch's sparse copy of the archive, and the ranges of it that hold
    // fetched bytes on disk.
    struct PatchProgress {
        QString file;
        std::vector<RangePlan::Range> done;
    };
    // The saved patch of `version` from `source` (of `size` bytes), when it
    // was fetched from the build `validator` names; the store is emptied
    // otherwise.
    std::optional<PatchProgress> loadPatch(const QString &version, const QUrl &source, int64_t size,
                                           const QByteArray &validator) const;
    // Records a patch's progress; the bytes of `progress.done` must be on
    // disk already. Returns whether the record is in place.
    bool savePatch(const QString &version, const QUrl &source, const QByteArray &validator, int64_t total,
                   const PatchProgress &progress) const;
    // A fresh path for a patch's sparse copy of the archive.
    QString newPatchFile(const QString &version) const;

    // Removes the record; the files stay until the next removeStale().
    void forgetRecord() const;

    // Removes the record and every file of the store.
    void removeAll() const;

private:
    struct Record;
    std::optional<Record> readRecord() const;
    bool matches(const Record &record, const QString &version, const QUrl &source, std::optional<int64_t> size) const;
    static bool isOurFile(const QString &path, int64_t bytes, std::optional<int64_t> exactSize);
    bool writeRecord(const QByteArray &text) const;

    QString m_installDirectory;
};
