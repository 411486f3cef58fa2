/*
 * Runs an HTTP server on the loopback address whose answers a test changes while it runs. The
 * handlers and the public methods meet in one State object: setters write it under its mutex,
 * handlers read it and count requests, and the counters report back to the test. The constructor
 * registers the routes, binds a port and returns only once the accept loop runs. Archive bodies
 * are sent piece by piece through a content provider, which is where holding and throttling take
 * effect. The destructor first releases held downloads, then stops the server and joins its
 * thread.
 */
#include "Model/GameServer.h"

#include <httplib.h>

#include <condition_variable>

struct GameServer::State {
    mutable std::mutex mutex;
    // Signalled when hold or stopping changes; held downloads wait on it.
    std::condition_variable released;
    std::string versionBody = "{\"version\": \"1.0\"}";
    int versionStatus = 200;
    std::map<std::string, std::string> archives;
    // Empty until a test sets it; HEAD then reports the archive's real size.
    std::optional<int64_t> announcedSize;
    int downloadStatus = 200;
    // Largest piece of a body in bytes; 0 means no limit.
    int64_t chunk = 0;
    std::chrono::milliseconds pause{0};
    bool hold = false;
    bool stopping = false;
    int versionHits = 0;
    int headHits = 0;
    int getHits = 0;
};

GameServer::GameServer() : m_state(std::make_shared<State>()), m_server(std::make_unique<httplib::Server>())
{
    // The handlers capture this shared pointer by value, so they depend on State and not on the
    // GameServer object.
    auto state = m_state;
    m_server->Get("/api/version", [state](const httplib::Request &, httplib::Response &response) {
        std::lock_guard lock(state->mutex);
        ++state->versionHits;
        response.status = state->versionStatus;
        response.set_content(state->versionBody, "application/json");
    });
    m_server->Get(R"(/builds/([^/]+)/game\.zip)", [state](const httplib::Request &request, httplib::Response &response) {
        const bool head = request.method == "HEAD";
        std::unique_lock lock(state->mutex);
        // Counted before the lookup, so requests answered with 404 are included. HEAD requests
        // arrive at this Get route too.
        ++(head ? state->headHits : state->getHits);
        const auto found = state->archives.find(request.matches[1].str());
        if (found == state->archives.end()) {
            response.status = 404;
            return;
        }
        // HEAD ignores downloadStatus: after setDownloadStatus(500) a known archive still answers
        // HEAD normally, and only GET fails.
        if (head) {
            // A provider that is never asked for data: HEAD sends headers only.
            const int64_t length = state->announcedSize.value_or(int64_t(found->second.size()));
            response.set_content_provider(size_t(length), "application/zip",
                                          [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        }
        if (state->downloadStatus != 200) {
            response.status = state->downloadStatus;
            return;
        }
        // Copied because the provider runs after this handler has returned and released the lock,
        // when putArchive may already have replaced the entry.
        const std::string body = found->second;
        // Called again with a growing offset until the body is sent. With 10 bytes and a chunk of
        // 4 the pieces are 4, 4 and 2, with a pause after the first two but none after the last.
        response.set_content_provider(body.size(), "application/zip",
                                      [state, body](size_t offset, size_t length, httplib::DataSink &sink) {
                                          {
                                              // Checked before each piece, so a hold set in
                                              // mid-transfer stops the rest as well. The inner
                                              // scope drops the lock before writing, so a slow
                                              // client doesn't block the setters. Returning false
                                              // breaks the transfer off.
                                              std::unique_lock wait(state->mutex);
                                              state->released.wait(wait, [&] { return !state->hold || state->stopping; });
                                              if (state->stopping)
                                                  return false;
                                          }
                                          size_t piece = length;
                                          if (state->chunk > 0 && piece > size_t(state->chunk))
                                              piece = size_t(state->chunk);
                                          if (!sink.write(body.data() + offset, piece))
                                              return false;
                                          if (state->pause.count() > 0 && offset + piece < body.size())
                                              std::this_thread::sleep_for(state->pause);
                                          return true;
                                      });
    });
    // One request per connection: stopping the server never waits for an idle keep-alive.
    m_server->set_keep_alive_max_count(1);
    // Bound before the thread starts, so that the port is known by the time baseUrl() can be
    // called.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // The socket already listens: requests made before the accept loop runs wait in its backlog.
    // But stop() does nothing until the loop has started, and a test that ends before that would
    // leave it waiting in accept() for ever: the destructor's join then hangs.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

GameServer::~GameServer()
{
    {
        // Changed under the lock so that a download between testing its condition and going to
        // sleep can't miss the wake-up. Without this step a held download would keep its worker,
        // and with it the join below, waiting.
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->released.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

QString GameServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void GameServer::setVersion(const QString &version, int status)
{
    std::lock_guard lock(m_state->mutex);
    // The version is inserted as it is, without JSON escaping.
    m_state->versionBody = "{\"version\": \"" + version.toStdString() + "\"}";
    m_state->versionStatus = status;
}

void GameServer::putArchive(const QString &version, QByteArray bytes)
{
    std::lock_guard lock(m_state->mutex);
    // Replaces an earlier archive of the same version; downloads already running keep their copy.
    // The key must equal the version part of the URL.
    m_state->archives[version.toStdString()] = bytes.toStdString();
}

void GameServer::announceSize(int64_t size)
{
    std::lock_guard lock(m_state->mutex);
    // Applies to every archive and stays in force for the server's lifetime. GET still sends the
    // real length.
    m_state->announcedSize = size;
}

void GameServer::setDownloadStatus(int status)
{
    std::lock_guard lock(m_state->mutex);
    // An unknown version answers 404 whatever is set here.
    m_state->downloadStatus = status;
}

void GameServer::throttleDownloads(int64_t chunk, std::chrono::milliseconds pause)
{
    std::lock_guard lock(m_state->mutex);
    // With a chunk of 0 the body goes out as one piece, so the pause never applies.
    m_state->chunk = chunk;
    m_state->pause = pause;
}

void GameServer::holdDownloads(bool hold)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->hold = hold;
    }
    // Also runs when a hold begins; woken downloads test the condition again and go back to
    // waiting.
    m_state->released.notify_all();
}

int GameServer::versionRequests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->versionHits;
}

int GameServer::headRequests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->headHits;
}

int GameServer::getRequests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->getHits;
}
