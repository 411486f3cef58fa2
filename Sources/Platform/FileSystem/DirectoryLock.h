#pragma once

#include "Platform/FileSystem/FileDescriptor.h"

#include <QString>

// An exclusive advisory lock (flock) on a directory itself, so that two
// processes never work on the same folder at once. Locking the directory's own
// descriptor adds no file to the folder, and the kernel drops the lock when the
// process ends however it ends, so a crash never leaves a stale lock behind.
//
// Owned by one thread at a time; not copyable. Independent of threads: a second
// DirectoryLock on the same folder in the same process is refused too.
class DirectoryLock
{
public:
    enum class Outcome {
        held,        // this object now holds the lock
        busy,        // someone else holds it; try again later
        unavailable, // the folder cannot be opened or does not support locks
    };

    explicit DirectoryLock(QString directory);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

    const QString &directory() const { return m_directory; }

    // One attempt; never blocks. Calling it while held returns held.
    Outcome tryLock();
    bool isHeld() const { return m_fd.valid(); }
    void unlock();

private:
    QString m_directory;
    FileDescriptor m_fd;
};
