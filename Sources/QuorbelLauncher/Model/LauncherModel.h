#pragma once

#include "QuorbelLauncher/Install/GameInstaller.h"
#include "QuorbelLauncher/Core/LauncherPhase.h"
#include "QuorbelLauncher/Pipeline/UpdateJob.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The launcher's state holder and driver: the visible phase, the installed
// game's version, and the one update job (check the server, install the
// server's build when it differs) plus the game start.
//
// Main thread only. start() and play() return at once; their work runs as
// coroutines on the main thread after the current event, and every write of
// the state happens there. Nothing cancels a running job; destroying the model
// cancels nothing either: a job that has begun keeps the model's state alive
// until it ends (it just stops notifying), one that has not begun does nothing.
class LauncherModel : public QObject
{
    Q_OBJECT
public:
    // Reads the install directory once; starts nothing, logs nothing. The
    // first update job checks the installed game as deep as `firstCheck`
    // says, every later one quickly.
    explicit LauncherModel(InstallCheckDepth firstCheck = InstallCheckDepth::quick, QObject *parent = nullptr);
    ~LauncherModel() override;

    const LauncherPhase &phase() const;
    const std::optional<QString> &installedVersion() const;
    const GameInstaller &installer() const;
    // True exactly while an update job exists.
    bool hasWork() const;

    // Starts the update job unless one exists.
    void start();
    // Starts the game when the phase is ready; otherwise does nothing. A game
    // that fails to start because its files are damaged is repaired (a
    // quick check, then the update job) and PLAY offered again.
    void play();

signals:
    // After every assignment to phase or installedVersion.
    void changed();
    // A successful game start asks the application to end.
    void terminationRequested();

private:
    class State;
    friend class LauncherModelTestAccess;

    // The receiver the update flow hands to the downloader: callable from any
    // thread, it posts each report to the main thread.
    std::function<void(int64_t, int64_t)> progressReporter() const;

    std::shared_ptr<State> m_state;
};
