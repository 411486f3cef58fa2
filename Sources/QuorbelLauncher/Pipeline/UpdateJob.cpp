#include "QuorbelLauncher/Pipeline/UpdateJob.h"

#include "BuildConfig.h"
#include "Platform/Errors/PlatformError.h"
#include "Platform/FileSystem/DirectoryLock.h"
#include "Platform/FileSystem/FileSystem.h"
#include "QuorbelLauncher/Core/PlayerText.h"
#include "QuorbelLauncher/Core/ByteCount.h"
#include "QuorbelLauncher/Core/GameVersion.h"
#include "QuorbelLauncher/Core/LauncherConfig.h"
#include "QuorbelLauncher/Core/Log.h"
#include "QuorbelLauncher/Install/TrustAnchors.h"
#include "QuorbelLauncher/Pipeline/JobSupport.h"
#include "QuorbelLauncher/Pipeline/PatchWork.h"
#include "QuorbelLauncher/Pipeline/Pipeline.h"
#include "QuorbelLauncher/Update/PatchRefused.h"
#include "QuorbelLauncher/Update/ResumeStore.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QFile>

#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

using namespace std::chrono_literals;
using JobSupport::logForm;

namespace {

constexpr auto kLockRetryInterval = 250ms;
const QString kUpToDate = PlayerText::english(PlayerText::upToDate);

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The launcher follows the server in either direction; only sameness counts.
bool isSameVersion(const std::optional<QString> &installed, const QString &server)
{
    if (!installed)
        return false;
    const std::optional<GameVersion> a = GameVersion::parse(*installed);
    const std::optional<GameVersion> b = GameVersion::parse(server);
    return a && b && *a == *b;
}

using UpdatePipeline = Pipeline<UpdateJob>;

std::shared_ptr<const UpdatePipeline> wholeArchive()
{
    auto pipeline = std::make_shared<UpdatePipeline>();
    pipeline->operations = {{"fetch archive", UpdateOperations::fetchArchive},
                            {"install archive", UpdateOperations::installArchive}};
    return pipeline;
}

std::shared_ptr<const UpdatePipeline> patchFirst()
{
    auto pipeline = std::make_shared<UpdatePipeline>();
    pipeline->operations = {{"read directory", UpdateOperations::readDirectory},
                            {"plan patch", UpdateOperations::planPatch},
                            {"fetch ranges", UpdateOperations::fetchRanges},
                            {"install patched", UpdateOperations::installPatched}};
    pipeline->fallback = wholeArchive();
    pipeline->onFallback = [](UpdateJob &job, const QString &why) {
        Log::info(QStringLiteral("Patch update not possible (") + why + QStringLiteral("); downloading the whole archive"));
        // The patch's sparse copy and record go: the whole archive starts
        // from nothing.
        job.patch.reset();
        ResumeStore(job.environment.layout.directory()).removeAll();
    };
    return pipeline;
}

// Whether this update may fetch only what changed: a game to patch whose
// seal holds, no whole download of this build to continue, and the setting.
bool mayPatch(const UpdateJob &job)
{
    return job.installedVersion && !job.damage.whole && !job.saved && job.environment.patchUpdates();
}

// The log's form of a path the seal names: one line, whatever its bytes.
QString logPath(const QByteArray &path)
{
    return singleLine(QString::fromUtf8(path));
}

QCoro::Task<> runInstallation(UpdateJob &job)
{
    const std::shared_ptr<const UpdatePipeline> pipeline = mayPatch(job) ? patchFirst() : wholeArchive();
    co_await runPipeline<PatchRefused>(pipeline, job);
    co_await UpdateOperations::finish(job);
}

} // namespace

UpdateEnvironment UpdateEnvironment::forFolder(const QString &installDirectory)
{
    GameInstaller installer(installDirectory);
    InstallLayout layout(installer.installDirectory());
    return UpdateEnvironment{
        installer,
        layout,
        [] { return LauncherConfig::versionURL(); },
        [] { return LauncherConfig::downloadURLTemplate(); },
        [] { return LauncherConfig::patchUpdates(); },
        [installer] { return installer.availableDiskSpace(); },
        [installer] { return installer.isGameRunning(); },
        RetryPolicy{},
        [] { return LauncherConfig::requireSignedReleases(); },
        ReleaseCheck::Trust{TrustAnchors::pem(), QString::fromUtf8(Build::signingTeamIdentifier), TrustAnchors::revokedPem()},
        LauncherConfig::acceptedReleasePath(),
    };
}

UpdateEnvironment UpdateEnvironment::fromSettings()
{
    return forFolder(LauncherConfig::installDirectory());
}

UpdateJob::UpdateJob(const UpdateEnvironment &environment, const UpdateReports &reports)
    : environment(environment), reports(reports)
{}

UpdateJob::~UpdateJob() = default;

void UpdateJob::finishWith(LauncherPhase phase) const
{
    if (const auto *failed = phase.as<LauncherPhase::Failed>(); failed && repairing) {
        Log::info(QStringLiteral("Repair of ") + version + QStringLiteral(" not possible: ") + failed->message);
        phase = LauncherPhase::ready(kUpToDate);
    }
    setPhase(std::move(phase));
    throw UpdateFinished{};
}

QFuture<InstallCheck::Damage> startInstallCheck(const QString &bundlePath, InstallCheckDepth depth)
{
    // Copies only: whoever started it may be gone before it ends.
    return QtConcurrent::run([bundlePath, depth]() -> InstallCheck::Damage {
        try {
            return depth == InstallCheckDepth::full ? InstallCheck::full(bundlePath) : InstallCheck::quick(bundlePath);
        } catch (...) {
            // A check that cannot run tells nothing; the game is taken as it is.
            return {};
        }
    });
}

QCoro::Task<bool> runUpdate(const UpdateEnvironment &environment, const UpdateReports &reports, InstallCheckDepth depth,
                            std::optional<QFuture<InstallCheck::Damage>> started)
{
    UpdateJob job(environment, reports);
    job.depth = depth;
    std::exception_ptr failure;
    try {
        co_await UpdateOperations::prepare(job);
        if (started && !job.waitedForLock && depth == InstallCheckDepth::quick)
            job.checking = std::move(started);
        co_await UpdateOperations::checkInstalled(job);
        co_await UpdateOperations::queryVersion(job);
        co_await UpdateOperations::lookUp(job);
        co_await runInstallation(job);
    } catch (const UpdateFinished &) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return !job.damage.any();
    if (!job.archive.isEmpty() && !job.patch) {
        std::error_code ignored;
        std::filesystem::remove(fsPath(job.archive), ignored);
    }
    const JobSupport::Caught caught = JobSupport::describe(failure, PlayerText::downloadFailed);
    Log::info(QStringLiteral("Update failed: ") + caught.text);
    if (job.repairing) {
        // The installed game is as damaged as before, and as playable: the
        // next start, or a failed start of the game, tries again.
        job.setPhase(LauncherPhase::ready(kUpToDate));
        co_return false;
    }
    job.setPhase(LauncherPhase::failed(caught.sentence));
    co_return !job.damage.any();
}

namespace {

// Two launchers on one install directory must never install at once: the
// leftover sweep of one would delete the other's archive and staging folder.
// The second one waits here until the first is done, and then finds the game
// as the first left it. A folder that cannot be locked is used unlocked, and
// the steps after fail on it as they would anyway.
QCoro::Task<> lockFolder(UpdateJob &job)
{
    const QString folder = job.environment.layout.directory();
    job.lock = std::make_unique<DirectoryLock>(folder);
    while (job.lock->tryLock() == DirectoryLock::Outcome::busy) {
        if (!job.waitedForLock) {
            Log::info(QStringLiteral("Waiting for another launcher to finish with ") + folder);
            job.waitedForLock = true;
        }
        co_await QCoro::sleepFor(kLockRetryInterval);
    }
}

// The installed game's check, once it is done, and its finding in the log.
QCoro::Task<> takeCheck(UpdateJob &job)
{
    if (!job.checking)
        co_return;
    QFuture<InstallCheck::Damage> checking = *std::exchange(job.checking, std::nullopt);
    job.damage = co_await checking;
    if (job.damage.whole) {
        Log::info(QStringLiteral("Installed game damaged: ") + singleLine(job.damage.why));
    } else if (!job.damage.paths.empty()) {
        const size_t count = job.damage.paths.size();
        Log::info(QStringLiteral("Installed game damaged: ") + QString::number(count) + QStringLiteral(" files (")
                  + logPath(job.damage.paths.front()) + (count > 1 ? QStringLiteral(", …)") : QStringLiteral(")")));
    }
}

} // namespace

namespace {

// The update check did not give an answer the launcher may follow: the game
// stays as it is, playable when there is one.
[[noreturn]] void finishUnchecked(const UpdateJob &job)
{
    if (job.installedVersion)
        job.finishWith(LauncherPhase::ready(PlayerText::english(PlayerText::notChecked)));
    job.finishWith(LauncherPhase::failed(PlayerText::english(PlayerText::unreachable)));
}

// A launcher built to require them follows an announcement only with a valid
// release statement; the highest sequence it accepted is kept at once, so
// that no host can go back below it later.
void acceptStatement(UpdateJob &job, const Announcement &announcement)
{
    const QString path = job.environment.acceptedRelease;
    ReleaseStatement::Result<ReleaseStatement::Statement> judged = ReleaseCheck::judge(
        announcement.statement, job.version, job.environment.releaseTrust, QDateTime::currentDateTimeUtc(),
        ReleaseCheck::highestAccepted(path));
    if (const QString *why = std::get_if<QString>(&judged)) {
        Log::info(QStringLiteral("Release statement refused: ") + *why);
        finishUnchecked(job);
    }
    job.statement = std::get<ReleaseStatement::Statement>(judged);
    if (!ReleaseCheck::rememberAccepted(path, job.statement->sequence))
        Log::info(QStringLiteral("The accepted release statement could not be recorded in ") + logPath(QFile::encodeName(path)));
    Log::info(QStringLiteral("Release statement accepted: sequence ") + QString::number(job.statement->sequence)
              + QStringLiteral(", archive of ") + QString::number(job.statement->archiveSize) + QStringLiteral(" bytes"));
}

} // namespace

namespace UpdateOperations {

QCoro::Task<> prepare(UpdateJob &job)
{
    job.setPhase(LauncherPhase::checking());
    // A folder that is not there yet holds nothing to sweep and no game; it
    // is made (and locked) only once an update is really to be installed, so
    // a check that ends early leaves the disk untouched.
    if (FileSystem::exists(job.environment.layout.directory())) {
        co_await lockFolder(job);
        job.environment.installer.removeLeftovers();
    }
    job.installedVersion = job.environment.installer.installedVersion();
    job.reports.installedVersion(job.installedVersion);
    Log::info(QStringLiteral("Installed version: ") + job.installedVersion.value_or(QStringLiteral("none"))
              + QStringLiteral(" at ") + job.environment.installer.gameBundlePath());
}

QCoro::Task<> checkInstalled(UpdateJob &job)
{
    if (!job.installedVersion) {
        job.checking.reset();
        co_return;
    }
    if (!job.checking)
        job.checking = startInstallCheck(job.environment.installer.gameBundlePath(), job.depth);
}

QCoro::Task<> queryVersion(UpdateJob &job)
{
    const QUrl url(job.environment.versionURL(), QUrl::StrictMode);
    if (!url.isValid()) {
        co_await takeCheck(job);
        job.finishWith(LauncherPhase::failed(PlayerText::english(PlayerText::badServerAddress)));
    }
    std::exception_ptr failure;
    Announcement announcement;
    try {
        announcement = co_await ReleaseClient::fetchAnnouncement(url);
        job.version = announcement.version;
    } catch (...) {
        failure = std::current_exception();
    }
    co_await takeCheck(job);
    if (failure) {
        Log::info(QStringLiteral("Version request to ") + logForm(url) + QStringLiteral(" failed: ")
                  + JobSupport::describe(failure, {}).text);
        finishUnchecked(job);
    }
    Log::info(QStringLiteral("Server version: ") + job.version);
    if (job.environment.requireSignedReleases())
        acceptStatement(job, announcement);
    // A download of another version will never be continued.
    ResumeStore(job.environment.layout.directory()).removeStale(job.version);
    if (isSameVersion(job.installedVersion, job.version)) {
        if (!job.damage.any())
            job.finishWith(LauncherPhase::ready(kUpToDate));
        job.repairing = true;
    }
}

QCoro::Task<> lookUp(UpdateJob &job)
{
    const std::optional<QString> urlTemplate = job.environment.downloadTemplate();
    if (!urlTemplate) {
        Log::info(QStringLiteral("No download URL template configured"));
        job.finishWith(LauncherPhase::failed(PlayerText::english(PlayerText::noDownloads)));
    }
    if (job.environment.isGameRunning())
        job.finishWith(LauncherPhase::failed(PlayerText::english(PlayerText::closeToInstall, {job.version})));
    job.archive = job.environment.layout.downloadArchive(job.version);
    job.release = co_await ReleaseClient::release(job.version, *urlTemplate);
    if (job.statement) {
        // The host must serve the archive the statement names: of its size,
        // which also bounds the download of a host that names none.
        if (job.release.size && *job.release.size != job.statement->archiveSize) {
            Log::info(QStringLiteral("Release statement refused: the server's archive has ") + QString::number(*job.release.size)
                      + QStringLiteral(" bytes, the statement names ") + QString::number(job.statement->archiveSize));
            finishUnchecked(job);
        }
        job.release.size = job.statement->archiveSize;
    }
    // What an earlier run of this same build left on disk, if it is still good.
    job.saved = ResumeStore(job.environment.layout.directory()).load(job.version, job.release.downloadURL, job.release.size);
    const int64_t onDisk = job.saved ? job.saved->bytes : 0;
    if (const std::optional<int64_t> required = spaceNeededIfShort(job.release.size, job.environment.freeSpace(), onDisk))
        job.finishWith(LauncherPhase::failed(PlayerText::english(PlayerText::notEnoughSpace, {formatByteCount(*required)})));
    FileSystem::createDirectory(job.environment.layout.directory());
    if (job.lock)
        co_return;
    // The folder is new: locked now, before anything is written into it.
    co_await lockFolder(job);
    job.environment.installer.removeLeftovers();
    if (!job.waitedForLock)
        co_return;
    // Another launcher worked here meanwhile: the game may be the server's now.
    job.installedVersion = job.environment.installer.installedVersion();
    job.reports.installedVersion(job.installedVersion);
    if (isSameVersion(job.installedVersion, job.version) && !job.repairing)
        job.finishWith(LauncherPhase::ready(kUpToDate));
    job.saved = ResumeStore(job.environment.layout.directory()).load(job.version, job.release.downloadURL, job.release.size);
}

QCoro::Task<> finish(UpdateJob &job)
{
    // A build that passed every check has taken the damaged one's place.
    job.damage = {};
    job.installedVersion = job.environment.installer.installedVersion();
    job.reports.installedVersion(job.installedVersion);
    Log::info(QStringLiteral("Installed version ") + job.installedVersion.value_or(QStringLiteral("?")));
    job.setPhase(LauncherPhase::ready(kUpToDate));
    co_return;
}

std::optional<int64_t> spaceNeededIfShort(std::optional<int64_t> archiveSize, std::optional<int64_t> available, int64_t onDisk)
{
    if (!archiveSize || !available)
        return std::nullopt;
    // A size whose four-fold does not fit in 64 bits fits on no disk.
    int64_t required = 0;
    if (__builtin_mul_overflow(*archiveSize, int64_t(4), &required))
        return std::numeric_limits<int64_t>::max();
    required -= onDisk;
    if (*available < required)
        return required;
    return std::nullopt;
}

} // namespace UpdateOperations
