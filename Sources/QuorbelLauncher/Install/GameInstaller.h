#pragma once

#include "Platform/CodeSigning/CodeSigning.h"
#include "QuorbelLauncher/Install/StagedBuild.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <chrono>
#include <functional>
#include <optional>

// Every operation on the install directory: inspecting the installed game,
// installing a downloaded archive, verifying signatures, running the
// extraction tool and starting the game. A plain value; copies are
// interchangeable.
class GameInstaller
{
public:
    explicit GameInstaller(QString installDirectory);

    // Absolute path of the install directory, without a trailing slash.
    const QString &installDirectory() const { return m_installDirectory; }
    // installDirectory()/Quorbel!.app, without a trailing slash.
    QString gameBundlePath() const;

    // Entries beginning with one of these are leftovers of an interrupted run.
    static const QStringList &leftoverPrefixes();

    // ---- Inspection: never fail, every problem collapses into a neutral result.

    // CFBundleShortVersionString of the installed bundle's Info.plist, as stored.
    std::optional<QString> installedVersion() const;
    // True while a live (non-zombie) process other than ours uses the installed
    // bundle: runs its executable, works in it, holds or maps one of its files,
    // or names a path in it among its arguments.
    bool isGameRunning() const;
    // Bytes available to an unprivileged user on the volume of the install
    // directory's nearest existing ancestor.
    std::optional<int64_t> availableDiskSpace() const;
    // Deletes every direct entry whose name begins with a leftover prefix.
    // Never follows a symlink out of the install directory.
    void removeLeftovers() const;

    // ---- Installation. Blocks its thread; never call on the main thread.

    // Unpacks, checks and swaps the archive into place. `status` is called on
    // the calling thread with "Unpacking…", "Checking signature…" and
    // "Installing…". Throws LauncherError::install or a FileSystemError.
    using Status = std::function<void(const QString &)>;
    void install(const QString &archive, const QString &expectedVersion, const Status &status) const;

    // The three steps of an installation, for a caller that runs them one by
    // one and tells a refused build (stage, verify) from a failed swap. Each
    // calls `status` on the calling thread, once.
    //
    // "Unpacking…": a fresh staging folder that `fill` fills (it throws to
    // refuse), written out to disk while the next steps run.
    StagedBuild stage(const std::function<void(const QString &staging)> &fill, const Status &status) const;
    // The same, filled by unpacking `archive`, which is deleted once read.
    StagedBuild stageArchive(const QString &archive, const Status &status) const;
    // A fresh staging folder for a caller that fills it while the archive is
    // still arriving, written out to disk from now on. No status.
    StagedBuild openStaging() const;
    // "Unpacking…" for a build filled since openStaging(): `settle` finishes
    // it and, when it holds what unpacking `archive` gives, returns the
    // SHA-256 of the files it wrote (by their names in the folder; verify()
    // takes them instead of reading those files again). When it does not,
    // the folder goes and `archive` is unpacked as stageArchive() does. The
    // archive is deleted once read, either way.
    using Settle = std::function<std::optional<CodeSigning::KnownDigests>()>;
    StagedBuild stageFollowed(StagedBuild build, const QString &archive, const Settle &settle, const Status &status) const;
    // "Checking signature…": exactly one application, the game, of
    // `expectedVersion`, signed by the maker's team and notarized.
    void verify(StagedBuild &build, const QString &expectedVersion, const Status &status) const;
    // "Installing…": the build reaches the disk, then takes the installed
    // game's place in one exchange. The previous build is set aside under a
    // leftover's name and removed on a thread of its own
    // (BackgroundRemoval::waitForAll waits for it).
    void swap(StagedBuild &build, const Status &status) const;

    // Throws LauncherError::install unless the bundle is the game, signed by the
    // maker's team and notarized.
    static void verifySignature(const QString &bundlePath);

    // Runs a tool without a shell and waits for it. Throws ProcessError when it
    // cannot start, LauncherError::install when it exits non-zero.
    static void run(const QString &tool, const QStringList &arguments);

    // Starts the installed game detached. Resumes on the main thread; throws
    // WorkspaceError when the bundle is missing or cannot be started.
    QCoro::Task<> launch() const;

private:
    StagedBuild openStaging(std::chrono::milliseconds flushRest) const;
    static void removeArchiveLater(StagedBuild &build, const QString &archive);

    QString m_installDirectory;
};
