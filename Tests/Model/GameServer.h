#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

// The game's web server on 127.0.0.1 (a port the OS picks), scripted per test:
// the version endpoint at /api/version and archives at
// /builds/<version>/game.zip. Handlers run on the server's own threads; every
// setter and counter is safe to use from the test's thread.
class GameServer
{
public:
    GameServer();
    ~GameServer();

    QString baseUrl() const;
    QString versionUrl() const { return baseUrl() + QStringLiteral("/api/version"); }
    QString downloadTemplate() const { return baseUrl() + QStringLiteral("/builds/{version}/game.zip"); }
    QString downloadUrl(const QString &version) const
    {
        return baseUrl() + QStringLiteral("/builds/") + version + QStringLiteral("/game.zip");
    }

    // The version endpoint answers {"version": version} with this status (200 by default).
    void setVersion(const QString &version, int status = 200);
    void putArchive(const QString &version, QByteArray bytes);
    // What HEAD announces as the archive's length, whatever the archive is.
    void announceSize(int64_t size);
    // The status GET answers for archives (200 by default: the archive itself).
    void setDownloadStatus(int status);
    // Sends archive bodies in pieces of `chunk` bytes with `pause` between them.
    void throttleDownloads(int64_t chunk, std::chrono::milliseconds pause);
    // Holds every archive GET before its first byte until released.
    void holdDownloads(bool hold);

    int versionRequests() const;
    int headRequests() const;
    int getRequests() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};
