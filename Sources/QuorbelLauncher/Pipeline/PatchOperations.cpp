// A patch's road: read the new archive's directory, compare it with the
// installed game, fetch only the changed entries' bytes into a sparse local
// copy that outlives a restart, and build the new game from the installed
// files and those entries.
#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/FileSystem/FileDescriptor.h"
#include "QuorbelLauncher/Core/PlayerText.h"
#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/Install/InstallCheck.h"
#include "QuorbelLauncher/Pipeline/JobSupport.h"
#include "QuorbelLauncher/Pipeline/PatchWork.h"
#include "QuorbelLauncher/Update/PatchRefused.h"
#include "QuorbelLauncher/Update/ResumeStore.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Pieces of a MiB: a bounded amount in memory, progress the player can see,
// and little to fetch again after a crash.
constexpr int64_t kPiece = 1024 * 1024;
// How often the fetched bytes are recorded: often enough that a kill costs
// little, seldom enough that syncing does not slow a fast host.
constexpr int64_t kRecordEvery = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kRecordInterval{250};

ResumeStore storeOf(const UpdateJob &job)
{
    return ResumeStore(job.environment.layout.directory());
}

bool covers(const std::vector<RangePlan::Range> &ranges, const RangePlan::Range &part)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const RangePlan::Range &range) { return range.first <= part.first && part.end <= range.end; });
}

// Bytes the sparse copy already holds, read back from it.
std::optional<QByteArray> readBack(const QString &file, const RangePlan::Range &range)
{
    const FileDescriptor fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    QByteArray bytes(qsizetype(range.size()), Qt::Uninitialized);
    if (!fd.valid() || ::pread(fd.get(), bytes.data(), size_t(bytes.size()), range.first) != ssize_t(bytes.size()))
        return std::nullopt;
    return bytes;
}

// Adds `range` to `done`, merged with its neighbours, in order.
void addDone(std::vector<RangePlan::Range> &done, RangePlan::Range range)
{
    std::vector<RangePlan::Range> merged;
    for (const RangePlan::Range &existing : done) {
        if (existing.end < range.first || range.end < existing.first) {
            merged.push_back(existing);
            continue;
        }
        range = {std::min(range.first, existing.first), std::max(range.end, existing.end)};
    }
    merged.push_back(range);
    std::sort(merged.begin(), merged.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    done = std::move(merged);
}

// The new build's seal first: with it, the comparison needs the installed
// seal and no installed file's bytes. Nothing when the archive has none or
// its bytes do not read as an entry's.
QCoro::Task<std::optional<QByteArray>> fetchSeal(UpdateJob::Patch &patch)
{
    const std::optional<size_t> index = PatchUpdate::sealEntry(patch.directory.entries, patch.bundle.archive);
    if (!index)
        co_return std::nullopt;
    const RangePlan::Range range = RangePlan::plan(patch.directory.entries, patch.directory.location, {*index}).ranges.at(0);
    std::optional<QByteArray> bytes = patch.directory.known(range.first, range.size());
    if (!bytes && covers(patch.done, range))
        bytes = readBack(patch.file, range);
    if (!bytes) {
        bytes = co_await patch.fetcher.fetch(range.first, range.size());
        patch.seal = std::make_pair(range.first, *bytes);
        patch.fetched.push_back(range);
    }
    auto contents = ZipDirectory::entryContents(*bytes, range.first, patch.directory.entries[*index], CodeSigning::maxSealSize);
    if (auto *text = std::get_if<QByteArray>(&contents))
        co_return std::move(*text);
    co_return std::nullopt;
}

// Makes the fetched bytes durable and records them, every kRecordEvery bytes
// or kRecordInterval.
void recordProgress(UpdateJob &job)
{
    UpdateJob::Patch &patch = *job.patch;
    const auto now = std::chrono::steady_clock::now();
    if (patch.unrecorded < kRecordEvery && now - patch.lastRecord < kRecordInterval)
        return;
    patch.lastRecord = now;
    const FileDescriptor fd(::open(QFile::encodeName(patch.file).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || ::fdatasync(fd.get()) != 0)
        return;
    if (storeOf(job).savePatch(job.version, job.release.downloadURL, patch.fetcher.validator(), patch.fetcher.archiveSize(),
                               {patch.file, patch.done}))
        patch.unrecorded = 0;
}

// What a failure of the patched build says when the whole archive is fetched
// instead.
PatchRefused refusalOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PatchRefused &refused) {
        return refused;
    } catch (...) {
        return PatchRefused(JobSupport::describe(std::current_exception(), {}).sentence);
    }
}

} // namespace

namespace UpdateOperations {

QCoro::Task<> readDirectory(UpdateJob &job)
{
    job.patch = std::make_shared<UpdateJob::Patch>(job);
    UpdateJob::Patch &patch = *job.patch;
    patch.directory = co_await RemoteDirectory::read(patch.fetcher);
    const ResumeStore store = storeOf(job);
    if (auto saved = store.loadPatch(job.version, job.release.downloadURL, patch.fetcher.archiveSize(),
                                     patch.fetcher.validator())) {
        patch.file = saved->file;
        patch.done = std::move(saved->done);
    } else {
        patch.file = store.newPatchFile(job.version);
    }
    job.archive = patch.file;
}

QCoro::Task<> planPatch(UpdateJob &job)
{
    UpdateJob::Patch &patch = *job.patch;
    patch.bundle = {PatchUpdate::applicationName(patch.directory.entries),
                    QFileInfo(job.environment.installer.gameBundlePath()).fileName()};
    const std::optional<QByteArray> newSeal = co_await fetchSeal(patch);
    const QSet<QByteArray> damaged(job.damage.paths.begin(), job.damage.paths.end());
    const std::function<void()> compare = [&patch, newSeal, damaged, installDirectory = job.environment.layout.directory()] {
        patch.changes = PatchUpdate::compare(installDirectory, patch.bundle, patch.directory.entries, newSeal, damaged);
        patch.chunks = ChunkPatch::plan(installDirectory, patch.bundle, patch.directory.entries, patch.directory.location,
                                        patch.changes.changed);
    };
    co_await JobSupport::onPool(compare);
    // Once, however many tables were refused: a hostile directory may hold
    // thousands.
    if (patch.chunks.refused > 0)
        Log::info(QStringLiteral("Chunk table refused, fetching the file whole: ") + patch.chunks.firstRefusal
                  + (patch.chunks.refused > 1 ? QStringLiteral(" and %1 more files").arg(patch.chunks.refused - 1) : QString()));
    RangePlan::Plan plan = RangePlan::merged(
        RangePlan::plan(patch.directory.entries, patch.directory.location, patch.chunks.whole), patch.chunks.ranges);
    patch.fetched.insert(patch.fetched.end(), plan.ranges.begin(), plan.ranges.end());
    patch.fetched.insert(patch.fetched.end(), patch.done.begin(), patch.done.end());
    // What the directory's read brought, what this run fetched for the seal
    // and what an earlier run left on disk is not asked for again.
    plan = RangePlan::without(plan, {patch.directory.tailOffset, patch.fetcher.archiveSize()});
    if (patch.seal)
        plan = RangePlan::without(plan, {patch.seal->first, patch.seal->first + patch.seal->second.size()});
    for (const RangePlan::Range &range : patch.done)
        plan = RangePlan::without(plan, range);
    patch.remaining = plan;
    patch.received = patch.fetcher.received();
    patch.toFetch = patch.received + plan.bytes;

    Log::info(QStringLiteral("Downloading ") + JobSupport::logForm(job.release.downloadURL));
    if (!patch.done.empty()) {
        int64_t kept = 0;
        for (const RangePlan::Range &range : patch.done)
            kept += range.size();
        Log::info(QStringLiteral("Resuming the patch to ") + job.version + QStringLiteral(" with ") + QString::number(kept)
                  + QStringLiteral(" bytes fetched before"));
    }
    const QString fetching = QString::number(patch.toFetch) + QStringLiteral(" of ")
                             + QString::number(patch.fetcher.archiveSize());
    if (job.repairing)
        Log::info(QStringLiteral("Repairing ") + job.version + QStringLiteral(": fetching ") + fetching);
    else
        Log::info(QStringLiteral("Patching ") + job.installedVersion.value_or(QStringLiteral("?")) + QStringLiteral(" to ")
                  + job.version + QStringLiteral(": ") + QString::number(patch.changes.changed.size()) + QStringLiteral(" of ")
                  + QString::number(patch.changes.files) + QStringLiteral(" files changed (")
                  + QString::number(patch.chunks.files.size()) + QStringLiteral(" in chunks), fetching ") + fetching);
}

QCoro::Task<> fetchRanges(UpdateJob &job)
{
    UpdateJob::Patch &patch = *job.patch;
    job.setPhase(LauncherPhase::downloading(patch.received, patch.toFetch));
    patch.lastRecord = std::chrono::steady_clock::now();
    PatchUpdate::writeSkeleton(patch.file, patch.directory, patch.fetcher.archiveSize(), patch.fetched);
    if (patch.seal) {
        PatchUpdate::writePart(patch.file, patch.seal->first, patch.seal->second);
        addDone(patch.done, {patch.seal->first, patch.seal->first + patch.seal->second.size()});
        patch.unrecorded += patch.seal->second.size();
    }
    for (const RangePlan::Range &range : patch.remaining.ranges) {
        for (int64_t first = range.first; first < range.end; first += kPiece) {
            const int64_t count = std::min(kPiece, range.end - first);
            const QByteArray bytes = co_await patch.fetcher.fetch(first, count);
            PatchUpdate::writePart(patch.file, first, bytes);
            addDone(patch.done, {first, first + count});
            patch.received += count;
            patch.unrecorded += count;
            job.setPhase(LauncherPhase::downloading(patch.received, patch.toFetch));
            recordProgress(job);
        }
    }
    // No record after the last piece: the install follows at once, and a
    // crash during it costs at most the bytes of one interval again.
}

QCoro::Task<> installPatched(UpdateJob &job)
{
    job.setPhase(LauncherPhase::installing(PlayerText::english(PlayerText::installing)));
    const std::function<void()> install = [&job] {
        const GameInstaller &installer = job.environment.installer;
        const UpdateJob::Patch &patch = *job.patch;
        const auto fill = [&](const QString &staging) {
            PatchUpdate::fillStaging(staging, installer.installDirectory(), patch.bundle, patch.file, patch.directory.entries,
                                     patch.chunks.whole, patch.chunks.files);
        };
        std::optional<StagedBuild> build;
        try {
            build.emplace(installer.stage(fill, job.reports.status));
            installer.verify(*build, job.version, job.reports.status);
        } catch (...) {
            // The patched build did not pass: the installed game is as it
            // was, and the whole archive may still do.
            build.reset();
            throw refusalOf(std::current_exception());
        }
        installer.swap(*build, job.reports.status);
        // The build has just passed the full check: what the quick check of
        // later starts compares with.
        InstallCheck::remember(installer.gameBundlePath());
    };
    co_await JobSupport::onPool(install);
    // The kept bytes are of no more use.
    storeOf(job).removeAll();
}

} // namespace UpdateOperations
