#pragma once

#include "Model/GameServer.h"
#include "QuorbelLauncher/Model/LauncherModel.h"
#include "QuorbelLauncher/Core/LauncherPhase.h"
#include "Support/StderrCapture.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace ModelFixture {

// Writes the launcher's user-defaults file from scratch with these keys.
void writeSettings(const QMap<QString, QString> &values);

// Lays out a game bundle with this version text (absent: no version key).
// With `runnable` its executable is a real long-running program (a copy of
// sleep), so that a process started from it runs "the installed game".
void makeInstalledGame(const QString &bundlePath, const std::optional<QString> &version, bool runnable = false);

// A signed and notarized ZIP of a game bundle of this version, made with the
// build's signing tool and development PKI.
QByteArray signedGameArchive(const QString &version);

// Processes whose executable lies inside `bundlePath`.
std::vector<pid_t> processesIn(const QString &bundlePath);

// Every phase the model shows, in order (a value repeated back to back is
// kept once: observers cannot tell it apart).
class PhaseRecorder
{
public:
    explicit PhaseRecorder(LauncherModel &model);
    const std::vector<LauncherPhase> &phases() const { return m_phases; }
    std::vector<QString> texts() const;

private:
    std::vector<LauncherPhase> m_phases;
};

// A test with a scripted game server, settings pointing at it and a fresh
// install directory. Models are made by the test after settings are final.
class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Points the launcher at the server (template included unless told).
    void configure(bool withTemplate = true);
    QString installDir() const { return m_root.filePath(QStringLiteral("games/Quorbel")); }
    QString bundlePath() const { return installDir() + QStringLiteral("/Quorbel!.app"); }
    QStringList installEntries() const;

    // Starts the model's update job and runs the event loop until it ends.
    void runCheck(LauncherModel &model, std::chrono::milliseconds limit = std::chrono::seconds(60));

    QTemporaryDir m_root;
    GameServer m_server;
    std::unique_ptr<StderrCapture> m_log;
};

} // namespace ModelFixture
