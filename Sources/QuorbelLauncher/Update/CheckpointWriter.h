#pragma once

#include "Platform/Http/ResumeData.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Takes a download's resume checkpoints off its thread: the partial file is
// synced and its record written on a thread of this writer's own, so that
// the download goes on writing while the disk catches up. A record is still
// only written once every byte it describes is on disk (fdatasync first).
// At most one checkpoint is in flight; one offered meanwhile is declined and
// the download offers the next in due course.
class CheckpointWriter
{
public:
    // `save` records resume data whose bytes are on disk and returns whether
    // it did; called on the writer's thread, never two at once.
    explicit CheckpointWriter(std::function<bool(const Http::ResumeData &)> save);
    // Waits for the checkpoint in flight.
    ~CheckpointWriter();
    CheckpointWriter(const CheckpointWriter &) = delete;
    CheckpointWriter &operator=(const CheckpointWriter &) = delete;

    // Syncs the partial file `resume` names and then records it, unless a
    // checkpoint is in flight (returns false then). Any thread.
    bool offer(const Http::ResumeData &resume);
    // Blocks until no checkpoint is in flight; returns the bytes the newest
    // record written by this writer counts, if any since the last call.
    std::optional<int64_t> waitIdle();

private:
    void work();

    std::function<bool(const Http::ResumeData &)> m_save;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Http::ResumeData> m_pending;
    bool m_busy = false;
    bool m_stop = false;
    std::optional<int64_t> m_recorded;
    std::thread m_thread;
};
