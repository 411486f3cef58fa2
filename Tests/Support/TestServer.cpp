#include "Support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace NetTest {

// Header names are compared without regard to case, as HTTP asks. An absent header and one with an
// empty value both give an empty string.
std::string Seen::header(const std::string &name) const
{
    for (const auto &[key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return {};
}

TestServer::TestServer()
{
    // One request per connection: a kept-alive connection that the server
    // closes while the client starts a new request on it makes the client
    // repeat that request, which would blur what the tests count.
    m_server.set_keep_alive_max_count(1);
    // This runs ahead of routing, so requests for paths without a handler are recorded too.
    // Returning Unhandled lets the normal routing go on.
    m_server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back({request.method, request.path, request.headers, std::chrono::steady_clock::now()});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server.Get("/file", [this](const httplib::Request &request, httplib::Response &response) { serveFile(request, response); });
}

// The flag is set under the mutex so that a stallFor() about to wait cannot miss it. The
// notification then releases stalled answers; without it the join could last as long as their 60
// seconds.
TestServer::~TestServer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    m_server.stop();
    // The thread is not joinable when start() was never called.
    if (m_thread.joinable())
        m_thread.join();
}

void TestServer::start()
{
    // Binding happens on the calling thread, so m_port is known before the server thread exists
    // and url() is right once start() returns.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // The socket listens from bind on; connections wait in its backlog.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QUrl TestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void TestServer::setBuild(Build build)
{
    std::lock_guard lock(m_mutex);
    m_build = std::move(build);
}

void TestServer::script(std::vector<Answer> answers)
{
    std::lock_guard lock(m_mutex);
    // Replaces the queue, so answers left over from an earlier script are dropped.
    m_script.assign(answers.begin(), answers.end());
}

std::vector<Seen> TestServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

std::vector<Seen> TestServer::requests(const std::string &path) const
{
    std::vector<Seen> matching;
    // Works on the copy that requests() returns, so the mutex is not held while filtering.
    for (auto &seen : requests()) {
        if (seen.path == path)
            matching.push_back(seen);
    }
    return matching;
}

void TestServer::stallFor(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // The wait gives up the mutex while it sleeps, so other requests are still recorded and
    // served. It ends early once the destructor sets m_stopping.
    m_stopped.wait_for(lock, limit, [this] { return m_stopping; });
}

// Picks an answer, takes a copy of the current build, sets the headers and then leaves the body to
// a content provider that httplib calls after this method has returned. The mutex is held only for
// the two short copies, never while a hook runs or bytes are sent.
void TestServer::serveFile(const httplib::Request &request, httplib::Response &response)
{
    Answer answer;
    {
        std::lock_guard lock(m_mutex);
        const bool hasRange = request.has_header("Range");
        // Only the front entry is looked at. If it is meant for the other kind of request, with or
        // without Range, it stays in the queue and this request gets a default Answer.
        if (!m_script.empty() && (!m_script.front().forRange || *m_script.front().forRange == hasRange)) {
            answer = m_script.front();
            m_script.pop_front();
        }
    }
    // The hook runs without the lock, so it may call setBuild() or script(). The build is copied
    // after it, so a build that the hook swaps in is the one served.
    if (answer.before)
        answer.before();
    Build build;
    {
        std::lock_guard lock(m_mutex);
        build = m_build;
    }
    // The library would cut every answer to the asked range by itself; this
    // server decides about ranges on its own, so it takes them out of its hands.
    const_cast<httplib::Request &>(request).ranges.clear();

    // An error answer carries neither ETag nor Last-Modified, and the range and cut settings of
    // the answer play no part in it.
    if (answer.status != 200) {
        response.status = answer.status;
        response.set_content("no build here", "text/plain");
        return;
    }
    if (!build.etag.empty())
        response.set_header("ETag", build.etag);
    if (!build.lastModified.empty())
        response.set_header("Last-Modified", build.lastModified);

    size_t start = 0;
    const std::string range = request.get_header_value("Range");
    if (answer.ranges) {
        response.set_header("Accept-Ranges", "bytes");
        if (range.rfind("bytes=", 0) == 0) {
            const std::string ifRange = request.get_header_value("If-Range");
            // If-Range is compared as plain text with both validators. A request without it counts
            // as asking for the same build; ignoreIfRange yields a 206 even on a mismatch.
            const bool sameBuild = ifRange.empty() || ifRange == build.etag || ifRange == build.lastModified;
            if (sameBuild || answer.ignoreIfRange) {
                // The number after the six characters of "bytes=" ends at the dash, so
                // "bytes=100-" gives 100; an end position is not read.
                start = size_t(std::strtoull(range.c_str() + 6, nullptr, 10));
                // Shifts the start on purpose: with 100 asked and wrongRangeBy 5, both
                // Content-Range and the body begin at 105. A shift below zero wraps to a huge
                // value, which the next check brings down to the body size.
                start = size_t(int64_t(start) + answer.wrongRangeBy);
                if (start > build.body.size())
                    start = build.body.size();
                response.status = 206;
                response.set_header("Content-Range", "bytes " + std::to_string(start) + "-"
                                                         + std::to_string(build.body.size() - 1) + "/"
                                                         + std::to_string(build.body.size()));
            }
        }
    }

    // Shared ownership keeps the bytes alive for the provider, which outlives this call, and lets
    // its copies use one string.
    auto body = std::make_shared<std::string>(build.body.substr(start));
    // The fraction counts from the start of the whole build, not of the part sent. With 1000 bytes
    // and dropAt 0.5 the cut is at 500, so a range starting at 400 still gets 100 bytes. SIZE_MAX
    // means no cut.
    const size_t dropAfter = answer.dropAt >= 0 ? size_t(double(build.body.size()) * answer.dropAt) : SIZE_MAX;
    // The offset counts from the start of the part sent, so start + offset is the position in the
    // whole build. Returning false makes httplib give up the answer and end the connection.
    auto provide = [this, body, start, dropAfter, answer](size_t offset, httplib::DataSink &sink) {
        if (answer.stall) {
            stallFor(std::chrono::seconds(60));
            return false;
        }
        if (start + offset >= dropAfter)
            return false;
        if (answer.delayPerChunk.count() > 0)
            std::this_thread::sleep_for(answer.delayPerChunk);
        size_t count = std::min(answer.chunk, body->size() - offset);
        // Trims the last piece to end exactly at the cut. With start 400, offset 64, a chunk of 64
        // and the cut at 500, count becomes 36; the next call, at offset 100, returns false.
        if (start + offset + count > dropAfter)
            count = dropAfter - start - offset;
        sink.write(body->data() + offset, count);
        // Without an announced length the client learns of the end only from the closing chunk,
        // which done() sends. With a length, httplib stops by itself at the last byte.
        if (offset + count == body->size() && !answer.announceLength)
            sink.done();
        return true;
    };
    if (answer.announceLength) {
        response.set_content_provider(body->size(), "application/zip", [provide](size_t offset, size_t, httplib::DataSink &sink) {
            return provide(offset, sink);
        });
    } else {
        response.set_chunked_content_provider("application/zip", provide);
    }
}

// ---- RawServer ------------------------------------------------------------

RawServer::RawServer(std::string answer, bool holdOpen) : m_answer(std::move(answer)), m_holdOpen(holdOpen)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 16);
    // The bind left the port at zero, so the kernel chose one; getsockname tells which.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    // One thread serves one connection at a time. The poll gives up after 50 ms so that m_stop is
    // looked at again even when no client comes.
    m_thread = std::thread([this] {
        std::vector<int> held;
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            ++m_connections;
            // Read the request head before answering.
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{connection, POLLIN, 0};
                // A client that sends nothing more for two seconds is not dropped: the loop ends
                // and the answer is sent all the same.
                if (::poll(&readable, 1, 2000) <= 0)
                    break;
                const ssize_t count = ::read(connection, buffer, sizeof buffer);
                if (count <= 0)
                    break;
                head.append(buffer, size_t(count));
            }
            // The client may hang up halfway through a long answer: no SIGPIPE.
            size_t sent = 0;
            while (sent < m_answer.size()) {
                const ssize_t count = ::send(connection, m_answer.data() + sent, m_answer.size() - sent, MSG_NOSIGNAL);
                if (count <= 0)
                    break;
                sent += size_t(count);
            }
            // A held connection stays open after the answer, so the client sees no end of stream
            // until this thread finishes.
            if (m_holdOpen)
                held.push_back(connection);
            else
                ::close(connection);
        }
        for (int connection : held)
            ::close(connection);
    });
}

RawServer::~RawServer()
{
    m_stop = true;
    // The thread polls the listener, so it has to be over before the listener is closed.
    m_thread.join();
    ::close(m_listener);
}

QUrl RawServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

// ---- RawFileServer ----------------------------------------------------------

namespace {

// Reads a request head; empty when the peer sent none in time.
std::string readHead(int connection)
{
    // A head cut short by the time limit or by a hang-up is returned as far as it came. Bytes
    // after the blank line may be included when they arrived in the same read.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0)
            break;
        const ssize_t count = ::read(connection, buffer, sizeof buffer);
        if (count <= 0)
            break;
        head.append(buffer, size_t(count));
    }
    return head;
}

// Splits the head at its CRLFs and stops at the blank line, or at a last line that has no CRLF.
// The first line is the request line: "GET /file HTTP/1.1" gives the method "GET" and the path
// "/file".
Seen parseHead(const std::string &head)
{
    Seen seen;
    seen.at = std::chrono::steady_clock::now();
    size_t lineStart = 0;
    bool first = true;
    while (lineStart < head.size()) {
        const size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos || lineEnd == lineStart)
            break;
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (first) {
            first = false;
            const size_t space = line.find(' ');
            const size_t second = line.find(' ', space + 1);
            seen.method = line.substr(0, space);
            seen.path = line.substr(space + 1, second - space - 1);
            continue;
        }
        // "Range: bytes=5-" is stored as "Range" with the value "bytes=5-", without the leading
        // spaces. A line that has no colon is skipped.
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        size_t valueStart = colon + 1;
        while (valueStart < line.size() && line[valueStart] == ' ')
            ++valueStart;
        seen.headers.emplace(line.substr(0, colon), line.substr(valueStart));
    }
    return seen;
}

bool sendAll(int connection, const char *data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        // send may take fewer bytes than offered, hence the loop. With MSG_NOSIGNAL a client that
        // hung up causes an error return instead of a SIGPIPE, which would end the test process.
        const ssize_t count = ::send(connection, data + sent, size - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += size_t(count);
    }
    return true;
}

} // namespace

RawFileServer::RawFileServer(std::string body, std::string etag, Framing framing)
    : m_body(std::move(body)), m_etag(std::move(etag)), m_framing(framing)
{
    // Bound to a port named explicitly, the listener keeps its port while it
    // stops listening during a refusing outage, so nothing else can take it.
    m_port = closedPort();
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets the bind succeed while old connections on this port still linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(m_port));
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0)
        std::fprintf(stdout, "RawFileServer: cannot listen on port %d\n", m_port);
    m_thread = std::thread([this] {
        while (!m_stop) {
            // After the shutdown that starts a refusing outage, polling the listener would return
            // at once and the loop would spin, so it sleeps until endOutage() listens again.
            if (m_outage == Outage::refuse) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection >= 0)
                serve(connection);
        }
    });
}

RawFileServer::~RawFileServer()
{
    m_stop = true;
    // The server thread is what fills m_silent, so after the join the list can be walked without
    // the lock.
    m_thread.join();
    for (int connection : m_silent)
        ::close(connection);
    ::close(m_listener);
}

QUrl RawFileServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void RawFileServer::script(std::vector<Reply> replies)
{
    std::lock_guard lock(m_mutex);
    m_script.assign(replies.begin(), replies.end());
}

// Only a refusing outage has stopped the listener, so only then must it listen again; the socket
// is still bound and keeps its port. That comes before m_outage is cleared, so the server thread
// goes back to polling a socket that listens.
void RawFileServer::endOutage()
{
    std::lock_guard lock(m_mutex);
    if (m_outage == Outage::refuse)
        ::listen(m_listener, 16);
    // Connections left unanswered stay open until the server ends: Qt sends
    // a request again when its connection closes before an answer, even the
    // request of a reply it has aborted for timing out.
    m_outage = Outage::none;
}

std::vector<Seen> RawFileServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

// Handles one connection from head to close on the server thread, so a slow answer delays the next
// one. The order is: outage check, record and script, range, headers, body up to the cut, new
// outage, and the end of the connection.
void RawFileServer::serve(int connection)
{
    const std::string head = readHead(connection);
    // Requests that arrive during an outage are neither recorded nor do they use up a scripted
    // reply.
    switch (m_outage.load()) {
    case Outage::silent: {
        std::lock_guard lock(m_mutex);
        m_silent.push_back(connection);
        return;
    }
    case Outage::hangUp:
    case Outage::refuse: // met only by a connection accepted as the outage began
        ::close(connection);
        return;
    case Outage::none: break;
    }
    // The HTTP client may open a connection it then leaves unused.
    if (head.empty()) {
        ::close(connection);
        return;
    }

    Seen seen = parseHead(head);
    Reply reply;
    {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(seen);
        // A front reply whose condition rejects the request stays queued, and the request gets a
        // default Reply. The condition runs with m_mutex held, the lock that script() and
        // requests() take as well.
        if (!m_script.empty() && (!m_script.front().when || m_script.front().when(seen))) {
            reply = m_script.front();
            m_script.pop_front();
        }
    }
    const Framing framing = reply.framing.value_or(m_framing);

    size_t start = 0;
    // The last position is inclusive, as in Content-Range, so the body needs at least one byte.
    size_t last = m_body.size() - 1;
    bool partial = false;
    const std::string range = seen.header("Range");
    const std::string ifRange = seen.header("If-Range");
    // An If-Range that differs from the current ETag makes the range void, and the whole body goes
    // out with a 200.
    if (range.rfind("bytes=", 0) == 0 && (ifRange.empty() || ifRange == m_etag)) {
        char *rest = nullptr;
        const size_t from = size_t(std::strtoull(range.c_str() + 6, &rest, 10));
        // For "bytes=100-199" and a body of 1000 bytes, last becomes 199 and the length 199 + 1 -
        // 100 = 100. For "bytes=100-" nothing follows the dash, so last stays 999.
        if (rest && *rest == '-' && rest[1] != '\0')
            last = std::min(last, size_t(std::strtoull(rest + 1, nullptr, 10)));
        if (from < m_body.size() && from <= last) {
            start = from;
            partial = true;
        } else {
            // A range that starts past the end or is reversed is answered with the whole body, so
            // the end it asked for must be undone.
            last = m_body.size() - 1;
        }
    }
    std::string answer = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    answer += "ETag: " + m_etag + "\r\nAccept-Ranges: bytes\r\nContent-Type: application/zip\r\nConnection: close\r\n";
    if (partial)
        answer += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(last) + "/"
                  + std::to_string(m_body.size()) + "\r\n";
    // With any other framing no length is given, and the closing of the connection marks the end
    // of the body.
    if (framing == Framing::length)
        answer += "Content-Length: " + std::to_string(last + 1 - start) + "\r\n";
    else if (framing == Framing::chunked)
        answer += "Transfer-Encoding: chunked\r\n";
    answer += "\r\n";

    // A HEAD is answered with the head alone.
    size_t end = seen.method == "HEAD" ? start : last + 1;
    // cutAt is a fraction of the whole body, while cutAfter counts bytes from the start of this
    // answer. With 1000 bytes and start 400, cutAt 0.5 ends at 500 and cutAfter 30 at 430; the
    // smaller end wins. The headers above still announce the uncut length.
    if (reply.cutAt >= 0)
        end = std::max(start, std::min(end, size_t(double(m_body.size()) * reply.cutAt)));
    if (reply.cutAfter >= 0)
        end = std::min(end, start + size_t(reply.cutAfter));
    bool open = sendAll(connection, answer.data(), answer.size());
    constexpr size_t kPiece = 16 * 1024;
    for (size_t offset = start; open && offset < end; offset += kPiece) {
        const size_t count = std::min(kPiece, end - offset);
        // Each chunk is its size in hexadecimal, the data and a CRLF, so a full piece of 16384
        // bytes is announced as "4000".
        if (framing == Framing::chunked) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", count);
            open = sendAll(connection, size, std::strlen(size));
        }
        open = open && sendAll(connection, m_body.data() + offset, count);
        if (open)
            m_bodyBytesSent += int64_t(count);
        if (open && framing == Framing::chunked)
            open = sendAll(connection, "\r\n", 2);
    }
    // The closing chunk is sent only after a complete body. After a cut it is left out, which is
    // how the client can tell that the body is not whole.
    if (open && framing == Framing::chunked && end == last + 1 && seen.method != "HEAD")
        sendAll(connection, "0\r\n\r\n", 5);

    // The outage begins before this connection ends, so a client that tries again as soon as it
    // sees the end already meets it.
    if (reply.outageAfter != Outage::none) {
        std::lock_guard lock(m_mutex);
        m_outage = reply.outageAfter;
        // The port stays bound but stops listening: connections are refused.
        if (reply.outageAfter == Outage::refuse)
            ::shutdown(m_listener, SHUT_RD);
    }
    // Let the client take in what was sent before the connection ends, so
    // that the end falls where the cut is, and the client has seen the answer
    // begin (else it may send the request again on a new connection).
    for (int i = 0; i < 200; ++i) {
        // SIOCOUTQ tells how many bytes the client's side has not yet acknowledged. The wait is
        // bounded: 200 rounds of 5 ms, about one second.
        int unsent = 0;
        if (::ioctl(connection, SIOCOUTQ, &unsent) != 0 || unsent == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (reply.reset) {
        // Lingering for zero seconds makes close send a reset instead of an orderly end of stream.
        const linger abortive{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    } else {
        ::shutdown(connection, SHUT_WR);
    }
    ::close(connection);
}

// ---- LoopChecker ----------------------------------------------------------

LoopChecker::LoopChecker()
{
    m_sinceTick.start();
    // The timer fires only while the event loop runs. A loop blocked for 300 ms delays the 10 ms
    // tick, restart() then returns about 300, and m_longest keeps the largest such gap.
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        ++m_ticks;
        m_longest = std::max(m_longest, std::chrono::milliseconds(m_sinceTick.restart()));
    });
    m_timer.start(10);
}

// ---- Nginx ------------------------------------------------------------------

namespace {
// Only a listening socket accepts the connection, so success shows that a server is up on the
// port.
bool canConnect(int port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(probe);
    return ok;
}
} // namespace

// Writes a configuration into a private folder, starts nginx as a child and returns once its port
// accepts connections. m_pid is set only after that, so it is positive only for a server that was
// seen to answer.
Nginx::Nginx(const QString &root)
{
    char name[] = "/tmp/qb-nginx-XXXXXX";
    if (!::mkdtemp(name))
        return;
    m_dir = QString::fromLocal8Bit(name);
    // The temporary paths in the configuration lie below this folder; nginx creates them but not
    // their parent.
    QDir().mkpath(m_dir + QStringLiteral("/tmp"));
    // A few tries: the free port we pick may be taken before nginx binds it.
    for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) {
        m_port = closedPort();
        QFile conf(m_dir + QStringLiteral("/nginx.conf"));
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        QString text;
        // As root the workers would switch to nobody, who cannot read a
        // private temporary folder.
        if (::geteuid() == 0)
            text += QStringLiteral("user root;\n");
        text += QStringLiteral("worker_processes 1;\n"
                               "pid %1/nginx.pid;\n"
                               "error_log %1/error.log;\n"
                               "events { worker_connections 64; }\n"
                               "http {\n"
                               "  access_log off;\n"
                               "  client_body_temp_path %1/tmp/body;\n"
                               "  proxy_temp_path %1/tmp/proxy;\n"
                               "  fastcgi_temp_path %1/tmp/fastcgi;\n"
                               "  uwsgi_temp_path %1/tmp/uwsgi;\n"
                               "  scgi_temp_path %1/tmp/scgi;\n"
                               "  types { application/zip zip; }\n"
                               "  sendfile on;\n"
                               "  server {\n"
                               "    listen 127.0.0.1:%2;\n"
                               "    root %3;\n"
                               "  }\n"
                               "}\n")
                    .arg(m_dir)
                    .arg(m_port)
                    .arg(root);
        conf.write(text.toUtf8());
        conf.close();

        // The paths are encoded before the fork because the child of a process with threads should
        // do little more than exec. "daemon off" keeps nginx the direct child, so this pid is the
        // one to wait for and signal. _exit leaves the parent's exit handlers and buffered output
        // alone if exec fails.
        const QByteArray confPath = QFile::encodeName(conf.fileName());
        const QByteArray prefix = QFile::encodeName(m_dir);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/usr/sbin/nginx", "nginx", "-c", confPath.constData(), "-p", prefix.constData(), "-g", "daemon off;",
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        if (pid < 0)
            return;
        // Waits up to 100 times 50 ms, about five seconds, for the port to answer.
        for (int i = 0; i < 100; ++i) {
            if (canConnect(m_port)) {
                m_pid = pid;
                break;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                break; // exited: most likely the port was taken
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (m_pid <= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

Nginx::~Nginx()
{
    // SIGTERM gives nginx about five seconds to stop before SIGKILL. The waitpid calls also reap
    // the child, so no zombie remains; m_pid at -1 records that it is gone.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    // Done last, since nginx uses the folder while it runs. The name is empty when mkdtemp failed,
    // and then there is nothing to remove.
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
}

QUrl Nginx::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QString Nginx::errorLog() const
{
    QFile log(m_dir + QStringLiteral("/error.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// ---- helpers --------------------------------------------------------------

std::string makeBody(size_t size, unsigned seed)
{
    // The C++ standard fixes the sequence of mt19937, so the same size and seed give the same
    // bytes on every run and tests can compare bodies.
    std::mt19937 generator(seed);
    std::string body(size, '\0');
    for (auto &byte : body)
        byte = char(generator() & 0xff);
    return body;
}

// Binds to port zero, reads the port the kernel chose and closes the socket. Nothing listens
// there, so connecting is refused, but the port is not reserved either: another process may take
// it before the caller does.
int closedPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

} // namespace NetTest
