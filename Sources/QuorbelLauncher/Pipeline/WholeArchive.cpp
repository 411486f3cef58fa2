// The whole archive's road: download it (continuing what an earlier run
// kept) while unpacking it into staging, check it and swap it in.
#include "Platform/FileSystem/DirectoryLock.h"
#include "QuorbelLauncher/Core/PlayerText.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/Install/InstallCheck.h"
#include "QuorbelLauncher/Pipeline/JobSupport.h"
#include "QuorbelLauncher/Pipeline/UpdateJob.h"
#include "QuorbelLauncher/Update/ArchiveFollower.h"
#include "QuorbelLauncher/Update/Downloader.h"
#include "QuorbelLauncher/Update/ResumeStore.h"

struct UpdateJob::Followed {
    explicit Followed(StagedBuild staged) : build(std::move(staged)), follower(build.folder()) {}
    StagedBuild build;
    ArchiveFollower follower; // goes first: its thread writes into the build's folder
};

namespace {

// Unpacking starts with the download, unless the launcher requires release
// statements: nothing of an archive the maker did not state is unpacked, and
// its digest is known only once it is whole.
std::shared_ptr<UpdateJob::Followed> startFollowing(const UpdateJob &job)
{
    if (job.statement)
        return nullptr;
    try {
        return std::make_shared<UpdateJob::Followed>(job.environment.installer.openStaging());
    } catch (const std::exception &error) {
        Log::info(QStringLiteral("Unpacking while downloading not possible (") + errorDescription(error)
                  + QStringLiteral("); unpacking after the download"));
        return nullptr;
    }
}

// What the follower unpacked, when it is what unpacking the archive gives,
// and the digests of its files.
std::optional<CodeSigning::KnownDigests> settleFollowed(ArchiveFollower &follower, const QString &archive)
{
    QString why;
    if (std::optional<ArchiveFollower::Digests> digests = follower.finish(archive, &why))
        return digests;
    Log::info(QStringLiteral("Unpacking while downloading not possible (") + singleLine(why)
              + QStringLiteral("); unpacking the downloaded archive"));
    return std::nullopt;
}

} // namespace

namespace UpdateOperations {

QCoro::Task<> fetchArchive(UpdateJob &job)
{
    job.archive = job.environment.layout.downloadArchive(job.version);
    const GameRelease &release = job.release;
    Log::info(QStringLiteral("Downloading ") + JobSupport::logForm(release.downloadURL));
    const int64_t onDisk = job.saved ? job.saved->bytes : 0;
    if (job.saved)
        Log::info(QStringLiteral("Resuming the download of ") + job.version + QStringLiteral(" at ")
                  + QString::number(job.saved->bytes) + QStringLiteral(" of ") + QString::number(job.saved->total));
    const int64_t total = release.size.value_or(job.saved ? job.saved->total : 0);
    if (job.repairing)
        Log::info(QStringLiteral("Repairing ") + job.version + QStringLiteral(": fetching ") + QString::number(total - onDisk)
                  + QStringLiteral(" of ") + QString::number(total));
    job.setPhase(LauncherPhase::downloading(onDisk, total));

    // The download is kept across restarts of the launcher as long as the
    // server announces this same build.
    const ResumeStore store(job.environment.layout.directory());
    std::shared_ptr<UpdateJob::Followed> followed = startFollowing(job);
    std::exception_ptr downloadError;
    std::optional<int> refusedStatus;
    {
        Downloader downloader(job.environment.retry);
        if (followed) {
            downloader.follow([follower = &followed->follower](const QString &file, int64_t from, int64_t total) {
                follower->written(file, from, total);
            });
        }
        const QString version = job.version;
        const QUrl source = release.downloadURL;
        downloader.keepAcrossRestarts(Downloader::Keeping{
            ResumeStore::partialPrefix(version), std::exchange(job.saved, std::nullopt),
            [store, version, source](const Http::ResumeData &data) { return store.save(version, source, data); },
            [store] { store.forgetRecord(); }});
        try {
            co_await downloader.download(release.downloadURL, job.archive, release.size, job.reports.progress);
        } catch (...) {
            downloadError = std::current_exception();
        }
        // We are resumed from inside the downloader's own completion
        // callback; it is let go only after that has unwound.
        co_await JobSupport::NextTurn{};
        refusedStatus = downloader.refusedStatus();
    }
    if (downloadError) {
        // A host that no longer has the build (404), or has less of it than
        // was kept (416), has answered for the bytes kept too: nothing will
        // continue from them. They go now, not at a later check, but only
        // under this launcher's lock on the folder: unlocked, another
        // launcher may be continuing them.
        if ((refusedStatus == 404 || refusedStatus == 416) && job.lock && job.lock->isHeld())
            store.removeAll();
        if (followed) {
            // What was unpacked so far goes off the main thread; the next try
            // unpacks again from the bytes kept.
            followed->follower.stop();
            const std::function<void()> discard = [&followed] { followed.reset(); };
            co_await JobSupport::onPool(discard);
        }
        std::rethrow_exception(downloadError);
    }
    job.followed = std::move(followed);
    // The finished archive has left the store; the record names nothing.
    store.removeAll();
}

QCoro::Task<> installArchive(UpdateJob &job)
{
    job.setPhase(LauncherPhase::installing(PlayerText::english(PlayerText::installing)));
    // Unpacking and the checks block on the disk and the CPU: a pool thread;
    // the status texts come back to the main thread in the order sent.
    std::shared_ptr<UpdateJob::Followed> followed = std::exchange(job.followed, nullptr);
    const std::function<void()> install = [&job, followed] {
        const GameInstaller &installer = job.environment.installer;
        // Nothing of an archive the maker did not state is unpacked.
        if (job.statement && !ReleaseCheck::isStatedArchive(job.archive, *job.statement)) {
            Log::info(QStringLiteral("Release statement refused: the downloaded archive is not the one it names"));
            throw LauncherError::install(PlayerText::english(PlayerText::notAnnounced));
        }
        StagedBuild build = followed ? installer.stageFollowed(
                                std::move(followed->build), job.archive,
                                [&] { return settleFollowed(followed->follower, job.archive); }, job.reports.status)
                                     : installer.stageArchive(job.archive, job.reports.status);
        installer.verify(build, job.version, job.reports.status);
        installer.swap(build, job.reports.status);
        // The build has just passed the full check: what the quick check of
        // later starts compares with.
        InstallCheck::remember(installer.gameBundlePath());
    };
    co_await JobSupport::onPool(install);
}

} // namespace UpdateOperations
