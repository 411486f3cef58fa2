#pragma once

#include "Platform/FileSystem/FileDescriptor.h"

#include <QString>

#include <chrono>

#include <condition_variable>
#include <mutex>
#include <thread>

// Writes a file system's dirty data to disk on a thread of its own, pass after
// pass, while another program is still filling a folder on it: the disk then
// works while the writer does, instead of taking a whole pass of its own at
// the end. Linux keeps written data in memory for up to dirty_expire_centisecs
// (often many seconds) before writing it on its own, so without this the disk
// idles during an unpack and the final flush writes everything.
//
// finish() is the durability guarantee: when it returns, everything written
// on the file system before it was called has reached the disk.
class FileSystemFlusher
{
public:
    // A pass over a file system with nothing to write still commits its
    // journal: between passes the flusher rests a little, unless the last
    // pass is wanted.
    static constexpr std::chrono::milliseconds kRest{50};

    // Starts flushing the file system that holds `folder`, a pass every
    // `rest` at most. When the folder cannot be opened nothing runs, and
    // finish() reports failure.
    explicit FileSystemFlusher(const QString &folder, std::chrono::milliseconds rest = kRest);
    // Stops after the pass under way, without finish()'s guarantee.
    ~FileSystemFlusher();
    FileSystemFlusher(const FileSystemFlusher &) = delete;
    FileSystemFlusher &operator=(const FileSystemFlusher &) = delete;

    // Asks for one last pass that begins after this call and returns at once,
    // so that the caller can do other work while it runs.
    void lastPass();
    // Calls lastPass() if that has not been done, waits for the last pass and
    // tells whether it succeeded (false when the folder could not be opened or
    // the kernel reported a write error).
    bool finish();

    // Passes begun so far, for tests.
    int passes() const;

private:
    void work();

    FileDescriptor m_folder;
    std::chrono::milliseconds m_rest;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_last = false;
    bool m_stop = false;
    bool m_done = false;
    bool m_succeeded = false;
    int m_passes = 0;
    std::thread m_thread;
};
