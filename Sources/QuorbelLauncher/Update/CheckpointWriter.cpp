#include "QuorbelLauncher/Update/CheckpointWriter.h"

#include "Platform/FileSystem/FileDescriptor.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

CheckpointWriter::CheckpointWriter(std::function<bool(const Http::ResumeData &)> save)
    : m_save(std::move(save)), m_thread([this] { work(); })
{}

CheckpointWriter::~CheckpointWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool CheckpointWriter::offer(const Http::ResumeData &resume)
{
    if (!resume.file)
        return false;
    {
        std::lock_guard lock(m_mutex);
        if (m_busy || m_stop)
            return false;
        m_busy = true;
        m_pending = resume;
    }
    m_changed.notify_all();
    return true;
}

std::optional<int64_t> CheckpointWriter::waitIdle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
    return std::exchange(m_recorded, std::nullopt);
}

void CheckpointWriter::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A pending checkpoint is still written when the writer is asked to
        // stop: the download has handed it over as good.
        m_changed.wait(lock, [this] { return m_pending || m_stop; });
        if (!m_pending)
            return;
        const Http::ResumeData resume = *std::exchange(m_pending, std::nullopt);
        lock.unlock();
        // Any descriptor of the file syncs all of its data written so far,
        // which includes every byte the resume data counts.
        const FileDescriptor file(::open(QFile::encodeName(resume.file->path()).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        const bool recorded = file.valid() && ::fdatasync(file.get()) == 0 && m_save(resume);
        if (recorded)
            resume.file->keep();
        lock.lock();
        if (recorded)
            m_recorded = resume.bytes;
        m_busy = false;
        m_changed.notify_all();
    }
}
