#pragma once

#include "QuorbelLauncher/Pipeline/UpdateJob.h"
#include "QuorbelLauncher/Update/ChunkPatch.h"
#include "QuorbelLauncher/Update/PatchUpdate.h"
#include "QuorbelLauncher/Update/RangeFetcher.h"
#include "QuorbelLauncher/Update/RangePlan.h"
#include "QuorbelLauncher/Update/RemoteDirectory.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// What a patch's operations hand on to each other.
struct UpdateJob::Patch {
    explicit Patch(const UpdateJob &job) : fetcher(job.release.downloadURL, job.release.size.value_or(0), job.environment.retry)
    {}

    RangeFetcher fetcher;
    RemoteDirectory::Directory directory;
    PatchUpdate::BundleNames bundle;
    PatchUpdate::Changes changes;
    // Of the changed files, those built from chunks and those fetched whole.
    ChunkPatch::Plan chunks;
    // The sparse local copy of the archive, kept by the resume store.
    QString file;
    // Ranges whose bytes the copy holds on disk, from this run or an earlier.
    std::vector<RangePlan::Range> done;
    // Every range the copy will hold fetched bytes for, and what is still to
    // fetch of them.
    std::vector<RangePlan::Range> fetched;
    RangePlan::Plan remaining;
    // The new seal's bytes when they were read before the copy existed.
    std::optional<std::pair<int64_t, QByteArray>> seal;
    // Bytes of this run: received so far, and in all once the plan is made.
    int64_t received = 0;
    int64_t toFetch = 0;
    // Since the last record of the progress.
    int64_t unrecorded = 0;
    std::chrono::steady_clock::time_point lastRecord{};
};
