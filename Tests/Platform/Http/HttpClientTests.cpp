/*
 * Sends requests through the HTTP client to servers running in the same process and checks the
 * answer or the error that comes out. One test makes a self-signed certificate and runs its own
 * TLS server, while the others add routes to the shared test server before starting it.
 * TestSupport::run turns the asynchronous send into a result or a thrown UrlError, with a 30 s
 * limit.
 */
#include "Platform/Http/HttpClient.h"

#include "Support/TestServer.h"
#include "Platform/Http/UrlError.h"
#include "Support/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace {

// A server whose certificate nobody vouches for must not be talked to.
TEST(HttpClient, RefusesAServerWithAnUntrustedCertificate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const int made = QProcess::execute(
        QStringLiteral("/usr/bin/openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
         QStringLiteral("-out"), cert});
    ASSERT_EQ(made, 0);

    httplib::SSLServer server(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
    ASSERT_TRUE(server.is_valid());
    // Atomic because the handler runs on a server thread while the test reads the count on its
    // own.
    std::atomic<int> served{0};
    server.Get("/version", [&](const httplib::Request &, httplib::Response &response) {
        ++served;
        response.set_content(R"({"version":"1.0"})", "application/json");
    });
    // Binding comes before the thread starts, so the port is known when the URL is built.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });

    Http::Request request;
    request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/version").arg(port));
    try {
        TestSupport::run(Http::send(request), 30s);
        // ADD_FAILURE does not return from the test. FAIL would, and destroying the thread while
        // it is still joinable ends the process.
        ADD_FAILURE() << "an untrusted certificate must fail";
    } catch (const Http::UrlError &error) {
        // Either code is accepted, as the handshake may fail with a certificate error or a general
        // TLS error.
        EXPECT_TRUE(error.urlCode() == Http::UrlError::serverCertificateUntrusted
                    || error.urlCode() == Http::UrlError::secureConnectionFailed)
            << error.what();
    }
    // The listening loop must be stopped first, or join() would wait forever.
    server.stop();
    thread.join();
    // Zero proves that the connection was given up before the request got through, not merely that
    // its answer was thrown away.
    EXPECT_EQ(served.load(), 0);
}

TEST(HttpClient, FollowsRedirectsAndShowsOnlyTheFinalAnswer)
{
    NetTest::TestServer server;
    server.server().Get("/old",
                        [](const httplib::Request &, httplib::Response &response) { response.set_redirect("/new", 301); });
    server.server().Get(
        "/new", [](const httplib::Request &, httplib::Response &response) { response.set_content("here", "text/plain"); });
    server.start();
    Http::Request request;
    request.url = server.url(QStringLiteral("/old"));
    const Http::Response response = TestSupport::run(Http::send(request), 30s);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, QByteArray("here"));
    // The URL is that of the page that answered, not the one asked for, and the length 4 is that
    // of "here", not of the redirect's own body.
    EXPECT_EQ(response.url, server.url(QStringLiteral("/new")));
    EXPECT_EQ(response.expectedContentLength, 4);
}

TEST(HttpClient, AnAnswerAnnouncedTooLargeIsRefusedBeforeItArrives)
{
    NetTest::TestServer server;
    server.server().Get("/big", [&](const httplib::Request &, httplib::Response &response) {
        // The announced length is 1 TiB against a limit of 1,024 bytes. The body is produced in
        // blocks of 64 KiB on demand, so a client that tried to read it whole would run into the
        // 30 s limit.
        response.set_content_provider(size_t(1) << 40, "application/octet-stream", [&](size_t, size_t, httplib::DataSink &sink) {
            static const std::string block(64 * 1024, 'x');
            return sink.write(block.data(), block.size());
        });
    });
    server.start();
    Http::Request request;
    request.url = server.url(QStringLiteral("/big"));
    request.maxBodySize = 1024;
    try {
        TestSupport::run(Http::send(request), 30s);
        FAIL() << "must fail";
    } catch (const Http::UrlError &error) {
        EXPECT_EQ(error.urlCode(), Http::UrlError::dataLengthExceedsMaximum);
    }
}

} // namespace
