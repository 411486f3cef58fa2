#include "Platform/FileSystem/FileSystemFlusher.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

FileSystemFlusher::FileSystemFlusher(const QString &folder, std::chrono::milliseconds rest)
    : m_folder(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), m_rest(rest)
{
    if (m_folder.valid())
        m_thread = std::thread([this] { work(); });
    else
        m_done = true;
}

FileSystemFlusher::~FileSystemFlusher()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void FileSystemFlusher::lastPass()
{
    {
        const std::lock_guard lock(m_mutex);
        m_last = true;
    }
    m_wake.notify_all();
}

bool FileSystemFlusher::finish()
{
    lastPass();
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_done; });
    return m_succeeded;
}

int FileSystemFlusher::passes() const
{
    const std::lock_guard lock(m_mutex);
    return m_passes;
}

void FileSystemFlusher::work()
{
    std::unique_lock lock(m_mutex);
    bool failed = false;
    while (!m_stop) {
        // Read under the lock before the pass begins: a pass that sees the
        // request began after it, so it covers everything written before.
        const bool last = m_last;
        ++m_passes;
        lock.unlock();
        // Each descriptor is told of a write error once, so one failed pass
        // fails the whole flush even when a later one succeeds.
        failed = ::syncfs(m_folder.get()) != 0 || failed;
        lock.lock();
        if (last) {
            m_succeeded = !failed;
            break;
        }
        m_wake.wait_for(lock, m_rest, [this] { return m_last || m_stop; });
    }
    m_done = true;
    lock.unlock();
    m_wake.notify_all();
}
