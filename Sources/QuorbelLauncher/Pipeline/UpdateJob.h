#pragma once

#include "Platform/Http/ResumeData.h"
#include "QuorbelLauncher/Core/InstallLayout.h"
#include "QuorbelLauncher/Core/LauncherPhase.h"
#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Install/InstallCheck.h"
#include "QuorbelLauncher/Update/ReleaseCheck.h"
#include "QuorbelLauncher/Update/ReleaseClient.h"
#include "QuorbelLauncher/Update/RetryPolicy.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class DirectoryLock;

// What an update needs from the world around it, handed in so that each
// step can be tried without the real settings, disk or clock.
struct UpdateEnvironment {
    GameInstaller installer;
    InstallLayout layout;
    std::function<QString()> versionURL;
    std::function<std::optional<QString>()> downloadTemplate;
    std::function<bool()> patchUpdates;
    std::function<std::optional<int64_t>()> freeSpace;
    std::function<bool()> isGameRunning;
    RetryPolicy retry;
    // Whether an announcement counts only with a valid release statement,
    // the roots and team it must be signed under, and where the highest
    // sequence accepted so far is kept.
    std::function<bool()> requireSignedReleases = [] { return false; };
    ReleaseCheck::Trust releaseTrust = {};
    QString acceptedRelease = {};

    // The launcher's own: its settings, its install folder, the real disk.
    static UpdateEnvironment fromSettings();
    // The same world around another install folder, with the given settings.
    static UpdateEnvironment forFolder(const QString &installDirectory);
};

// What an update tells the one who started it.
struct UpdateReports {
    // Main thread.
    std::function<void(LauncherPhase)> phase;
    std::function<void(std::optional<QString>)> installedVersion;
    // Any thread: the receiver posts them to the main thread, in order, and
    // drops byte counts that arrive once the download has ended.
    std::function<void(int64_t received, int64_t total)> progress;
    std::function<void(const QString &status)> status;
};

// Thrown by an operation that has set the update's last phase itself: an
// outcome (nothing to do, a refusal with its sentence), not an error.
struct UpdateFinished {};

// How closely the installed game is looked at before the server is asked:
// its files' kinds, sizes and modes, or every byte against the seal.
enum class InstallCheckDepth { quick, full };

// The state one update hands from operation to operation.
struct UpdateJob {
    const UpdateEnvironment &environment;
    const UpdateReports &reports;
    InstallCheckDepth depth = InstallCheckDepth::quick;

    std::unique_ptr<DirectoryLock> lock;
    std::optional<QString> installedVersion;
    // The check of the installed game, running on the pool while the server
    // is asked; then what it found wrong. When the server still announces
    // the installed version, the update repairs it.
    std::optional<QFuture<InstallCheck::Damage>> checking;
    InstallCheck::Damage damage;
    // Whether another launcher held the install folder when this job began:
    // a check started before then may have seen its install half done.
    bool waitedForLock = false;
    bool repairing = false;
    QString version; // the server's
    // The statement the announcement was accepted with, when one is required.
    std::optional<ReleaseStatement::Statement> statement;
    GameRelease release;
    std::optional<Http::ResumeData> saved; // a whole download to continue
    QString archive;                       // the local archive, whole or sparse
    struct Patch;
    std::shared_ptr<Patch> patch;
    // A whole archive unpacked while it downloads: the staging folder and
    // what fills it, from the download's start to the installation.
    struct Followed;
    std::shared_ptr<Followed> followed;

    UpdateJob(const UpdateEnvironment &environment, const UpdateReports &reports);
    ~UpdateJob();

    void setPhase(LauncherPhase phase) const { reports.phase(std::move(phase)); }
    // Ends the job where it is, in `phase`: an outcome, not an error. A
    // repair that cannot be done leaves the game as the player had it: ready,
    // as any start that finds the installed version announced.
    [[noreturn]] void finishWith(LauncherPhase phase) const;
};

// The update check and, when the server's build differs from the installed
// one, its installation: check → look up → patch (read the directory, plan,
// fetch the changed ranges, then stage, verify, swap) or, when that cannot be,
// the whole archive (fetch, then stage, verify, swap). Stage, verify and swap
// run as one task on the pool, which the application waits for when it ends:
// a player who closes the window once the installation has begun still gets
// the whole new game, never a staged one left behind. Started on the main thread, resumed there after
// every step; reports every change of phase. Never throws: every failure
// ends in a phase.
//
// The installed game is checked first (`depth`); a damaged one whose version
// the server still announces is repaired: its damaged entries fetched from
// that version's archive, then the same checks and swap as any update.
// Returns whether the installed game is whole as far as the job saw: no
// damage found, or the damaged build replaced.
//
// `started`: a quick check of the installed game begun before the job (at
// the launcher's start, while its window comes up), used in place of a new
// one unless the job had to wait for another launcher.
QCoro::Task<bool> runUpdate(const UpdateEnvironment &environment, const UpdateReports &reports,
                            InstallCheckDepth depth = InstallCheckDepth::quick,
                            std::optional<QFuture<InstallCheck::Damage>> started = std::nullopt);

// Starts a check of the installed game on the pool; its result says what is
// damaged (nothing when the check itself could not run).
QFuture<InstallCheck::Damage> startInstallCheck(const QString &bundlePath, InstallCheckDepth depth);

// The operations, each one job, each testable alone. Every one is a
// coroutine started and resumed on the main thread; blocking work goes to the
// thread pool.
namespace UpdateOperations {
// Locks the install folder, sweeps leftovers, reads the installed version.
QCoro::Task<> prepare(UpdateJob &job);
// Starts looking for damage in the installed game, as deep as the job asks,
// on the pool: the version query runs meanwhile, and takes the result before
// it uses the server's answer.
QCoro::Task<> checkInstalled(UpdateJob &job);
// Asks the version endpoint; ends the job when nothing is to install or
// repair.
QCoro::Task<> queryVersion(UpdateJob &job);
// Download template, running game, release probe, saved download, disk space.
QCoro::Task<> lookUp(UpdateJob &job);
// The whole archive: download (continuing a saved one), then stage (unpack),
// verify and swap.
QCoro::Task<> fetchArchive(UpdateJob &job);
QCoro::Task<> installArchive(UpdateJob &job);
// A patch: the remote directory, the comparison, the changed ranges, then
// stage (the installed files and the fetched entries), verify and swap. Each
// throws PatchRefused for what no retry mends, a patched build that fails its
// checks included: the whole archive may still do.
QCoro::Task<> readDirectory(UpdateJob &job);
QCoro::Task<> planPatch(UpdateJob &job);
QCoro::Task<> fetchRanges(UpdateJob &job);
QCoro::Task<> installPatched(UpdateJob &job);
// Reads back the installed version and says the game is up to date.
QCoro::Task<> finish(UpdateJob &job);

// The space the update still needs, when the disk has less free; nothing when
// it fits or the size of either is unknown. `onDisk` bytes of this build that
// an earlier run fetched take no more space.
std::optional<int64_t> spaceNeededIfShort(std::optional<int64_t> archiveSize, std::optional<int64_t> available, int64_t onDisk);
} // namespace UpdateOperations
