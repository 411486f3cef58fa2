#pragma once

#include "Platform/FileSystem/FileDescriptor.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ZipUnpacker {
class SequentialUnpack;
}

// Unpacks a whole archive into a staging folder while it downloads, so that
// the game is unpacked soon after its last byte arrives instead of after a
// second pass over the archive. A thread of its own reads the growing file
// front to back through the entries' local headers, waiting for bytes the
// download has not written yet.
//
// Nothing it does is trusted on its own: once the download has ended,
// finish() reads the finished archive's central directory, the list the
// ordinary unpacker goes by, and takes the staged files only when it names
// exactly the entries unpacked here, at the same offsets, with the same names,
// methods, sizes and CRC-32. Any disagreement, an entry that can only be read
// through the directory (a data descriptor, another tool's extra fields), or a
// download that started its file over, and the caller unpacks the finished
// archive the ordinary way into a fresh folder: the result is the same tree
// either way, or the same failure.
class ArchiveFollower
{
public:
    // Starts unpacking into `staging`, an empty folder, as bytes arrive.
    explicit ArchiveFollower(const QString &staging);
    // Stops the thread and waits for it.
    ~ArchiveFollower();
    ArchiveFollower(const ArchiveFollower &) = delete;
    ArchiveFollower &operator=(const ArchiveFollower &) = delete;

    // Any thread (the download's): the bytes [from, total) of the body in the
    // file at `path` are written. A resumed download's first report names the
    // bytes an earlier run left in the file; every later report must go on
    // where the last one ended, in the same file, or following stops.
    void written(const QString &path, int64_t from, int64_t total);

    // The SHA-256 of every file unpacked, by its name in the staging folder.
    using Digests = QHash<QByteArray, QByteArray>;

    // The download has ended with the archive at `archive`. Waits for the
    // unpacking to reach the directory; when the staging folder holds what
    // unpacking `archive` gives (modes and symlinks included), returns the
    // digests of its files, hashed as they were written; otherwise nothing,
    // with the reason in `why` and the folder left to be removed.
    std::optional<Digests> finish(const QString &archive, QString *why);

    // The download will not end well: the thread stops at once.
    void stop();
    // The same, and waits until the thread has stopped (it may not have been
    // joined yet).
    void stopAndWait();

private:
    size_t read(char *into, size_t size, int64_t offset);
    void follow();
    std::optional<Digests> compareWithDirectory(QString *why);

    std::unique_ptr<ZipUnpacker::SequentialUnpack> m_unpack;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QString m_path;                // the body's file, once reported
    FileDescriptor m_file;         // opened at its first report, before any rename
    int64_t m_available = 0;       // bytes of the file written so far
    std::optional<int64_t> m_size; // the finished archive's, once known
    bool m_stopped = false;
    QString m_stopReason;                    // why following stopped before the end
    std::optional<int64_t> m_directoryStart; // where the entries ended
    bool m_ended = false;                    // the thread has returned
    QString m_failure;                       // why the thread's unpacking failed
    std::thread m_thread;
};
