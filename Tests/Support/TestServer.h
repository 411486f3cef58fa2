#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>
#include <QString>
#include <QUrl>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace NetTest {

// One build of the archive the scripted server hands out at /file.
struct Build {
    std::string body;
    std::string etag;         // sent as ETag when not empty
    std::string lastModified; // sent as Last-Modified when not empty
};

// How one GET of /file is answered. Requests beyond the script get the
// default Answer.
struct Answer {
    int status = 200;           // anything but 200 answers with that status and a short body
    double dropAt = -1;         // cut the connection after this fraction of the body
    bool ranges = true;         // honour Range and If-Range, send Accept-Ranges
    bool ignoreIfRange = false; // answer a Range with 206 even if the build changed
    int64_t wrongRangeBy = 0;   // start the 206 this many bytes off the asked start
    bool stall = false;         // send the head, then nothing until the test ends
    bool announceLength = true; // false: chunked, no Content-Length
    size_t chunk = 64 * 1024;   // bytes per write
    std::chrono::milliseconds delayPerChunk{0};
    std::function<void()> before; // runs before the answer (e.g. to swap the build)
    // Set: this answer waits for a request that has (true) or lacks (false) a
    // Range header; others get the default answer meanwhile. The HTTP client
    // may repeat a request whose connection died before the answer began, so
    // a test that scripts "the retry" names it by its Range.
    std::optional<bool> forRange;
};

struct Seen {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::chrono::steady_clock::time_point at;
    std::string header(const std::string &name) const;
};

// A cpp-httplib server on a free loopback port in a thread of its own. Add
// routes with server() before start(); /file serves the current Build
// following the script.
class TestServer
{
public:
    TestServer();
    ~TestServer();

    httplib::Server &server() { return m_server; }
    void start();
    QUrl url(const QString &path) const;
    int port() const { return m_port; }

    void setBuild(Build build);
    void script(std::vector<Answer> answers);
    std::vector<Seen> requests() const;
    std::vector<Seen> requests(const std::string &path) const;

    // Blocks a handler until the server stops or `limit` passes.
    void stallFor(std::chrono::milliseconds limit);
    // Answers as /file does, for routes of a test's own that hand out the build.
    void serveBuild(const httplib::Request &request, httplib::Response &response) { serveFile(request, response); }

private:
    void serveFile(const httplib::Request &request, httplib::Response &response);

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    Build m_build;
    std::deque<Answer> m_script;
    std::vector<Seen> m_seen;
};

// A server that answers every connection with the same hand-made bytes, for
// answers no well-behaved server library would send.
class RawServer
{
public:
    explicit RawServer(std::string answer, bool holdOpen = false);
    ~RawServer();
    QUrl url(const QString &path) const;
    int connections() const { return m_connections; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::string m_answer;
    bool m_holdOpen;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// A hand-made HTTP/1.1 server of one file at /file, for what no server
// library sends on purpose: a body framed only by the end of the connection,
// a connection ended by a reset (RST) instead of FIN, and outages in which
// the port refuses, ignores or hangs up on every connection. It honours
// Range ("bytes=first-" or "bytes=first-last") when If-Range is absent or
// names its ETag, and counts the body bytes it sends.
class RawFileServer
{
public:
    enum class Framing { length, chunked, close };
    enum class Outage { none, refuse, silent, hangUp };
    // How one GET is answered. Requests beyond the script get the default
    // Reply with the server's default framing.
    struct Reply {
        std::optional<Framing> framing;    // the server's default when not set
        double cutAt = -1;                 // end the connection at this fraction of the whole body
        bool reset = false;                // end the connection with RST (cut or not)
        Outage outageAfter = Outage::none; // begins before this connection ends
        int64_t cutAfter = -1;             // end the connection after this many body bytes
        // Set: this reply waits for a request it holds true for; others get
        // the default reply meanwhile.
        std::function<bool(const Seen &)> when;
    };

    RawFileServer(std::string body, std::string etag, Framing framing);
    ~RawFileServer();
    QUrl url(const QString &path) const;

    void script(std::vector<Reply> replies);
    Outage outage() const { return m_outage; }
    // Ends an outage: the port answers again.
    void endOutage();
    int64_t bodyBytesSent() const { return m_bodyBytesSent; }
    // The heads of the requests answered (not those met during an outage).
    std::vector<Seen> requests() const;

private:
    void serve(int connection);
    void listenAgain();

    int m_listener = -1;
    int m_port = 0;
    std::string m_body;
    std::string m_etag;
    Framing m_framing;
    std::atomic<Outage> m_outage{Outage::none};
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_bodyBytesSent{0};
    mutable std::mutex m_mutex;
    std::deque<Reply> m_script;
    std::vector<Seen> m_seen;
    std::vector<int> m_silent; // connections left unanswered, open until the end
    bool m_relisten = false;
    std::thread m_thread;
};

// Watches the main thread's event loop: ticks every 10 ms and keeps the
// longest gap, which stays small only if nothing held the loop.
class LoopChecker
{
public:
    LoopChecker();
    std::chrono::milliseconds longestGap() const { return m_longest; }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    std::chrono::milliseconds m_longest{0};
    int m_ticks = 0;
};

// A real nginx serving a folder on a free loopback port, for as long as it
// lives. Its configuration, pid file, logs and temporary folders stay inside
// a temporary folder of its own.
class Nginx
{
public:
    // Serves `root`. Check running() before use.
    explicit Nginx(const QString &root);
    ~Nginx();
    bool running() const { return m_pid > 0; }
    QUrl url(const QString &path) const;
    QString errorLog() const;

private:
    QString m_dir;
    int m_port = 0;
    int m_pid = -1;
};

// A body of n bytes that differ between builds (seeded by `seed`).
std::string makeBody(size_t size, unsigned seed);

// A port nothing listens on.
int closedPort();

} // namespace NetTest
