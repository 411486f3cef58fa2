#include "QuorbelLauncher/Update/ReleaseClient.h"

#include "Support/StderrCapture.h"
#include "Support/TestServer.h"
#include "Platform/Errors/PlatformError.h"
#include "Platform/Http/HttpClient.h"
#include "Platform/Http/UrlError.h"
#include "QuorbelLauncher/Core/LauncherError.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;

namespace {

// A version endpoint whose next answer the test sets.
class VersionServer
{
public:
    VersionServer()
    {
        m_server.server().Get("/version", [this](const httplib::Request &, httplib::Response &response) {
            std::lock_guard lock(m_mutex);
            response.status = m_status;
            response.set_content(m_body, "application/json");
        });
        m_server.start();
    }
    void answer(int status, std::string body)
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }
    QUrl url() const { return m_server.url(QStringLiteral("/version")); }
    NetTest::TestServer &server() { return m_server; }

private:
    NetTest::TestServer m_server;
    std::mutex m_mutex;
    int m_status = 200;
    std::string m_body;
};

QString fetch(const QUrl &url)
{
    return TestSupport::run(ReleaseClient::fetchServerVersion(url), 30s);
}

struct VersionCase {
    const char *name;
    std::string body; // UTF-8
    QString version;  // the text returned
};

class VersionQueryTest : public ::testing::TestWithParam<VersionCase>
{
protected:
    static inline VersionServer *server = nullptr;
    static void SetUpTestSuite() { server = new VersionServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
};

TEST_P(VersionQueryTest, ReturnsTheTrimmedTextAsSent)
{
    server->answer(200, GetParam().body);
    EXPECT_EQ(fetch(server->url()), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, VersionQueryTest,
    ::testing::Values(VersionCase{"spaceAndLineFeed", R"({"version":" 1.4.2\n"})", QStringLiteral("1.4.2")},
                      VersionCase{"otherMemberIgnored", R"({"channel":"beta","version":"2.0"})", QStringLiteral("2.0")},
                      VersionCase{"textKeptAsSent", R"({"version":"+1.02"})", QStringLiteral("+1.02")},
                      VersionCase{"noBreakSpaceNelTabCr", "{\"version\":\"\\u00a0\\t1.4\\u0085\\r\"}", QStringLiteral("1.4")},
                      VersionCase{"lineAndParagraphSeparators", "{\"version\":\"\\u2028\\u20291.4\\u3000\"}",
                                  QStringLiteral("1.4")}),
    [](const auto &info) { return std::string(info.param.name); });

struct FailureCase {
    const char *name;
    int status;
    std::string body;
    // Exactly one of these: the LauncherError message, or a JsonError.
    QString message;
};

class VersionFailureTest : public ::testing::TestWithParam<FailureCase>
{
protected:
    static inline VersionServer *server = nullptr;
    static void SetUpTestSuite() { server = new VersionServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
};

TEST_P(VersionFailureTest, FailsWithTheRightError)
{
    server->answer(GetParam().status, GetParam().body);
    try {
        fetch(server->url());
        FAIL() << "must fail";
    } catch (const LauncherError &error) {
        EXPECT_FALSE(GetParam().message.isEmpty()) << "expected a JsonError, got " << error.what();
        EXPECT_EQ(error.kind(), LauncherError::Case::server);
        EXPECT_EQ(error.errorDescription(), GetParam().message);
    } catch (const JsonError &error) {
        EXPECT_TRUE(GetParam().message.isEmpty()) << "expected " << GetParam().message.toStdString() << ", got " << error.what();
    }
}

const std::string kDeepNesting = std::string(100000, '[') + std::string(100000, ']');

INSTANTIATE_TEST_SUITE_P(
    Answers, VersionFailureTest,
    ::testing::Values(
        FailureCase{"numberIsNotText", 200, R"({"version":142})", {}},
        FailureCase{"nullIsNotText", 200, R"({"version":null})", {}},
        FailureCase{"missingMember", 200, R"({"Version":"1.0"})", {}}, FailureCase{"arrayIsNotObject", 200, R"(["1.0"])", {}},
        FailureCase{"notJson", 200, "<html>maintenance</html>", {}}, FailureCase{"deepNesting", 200, kDeepNesting, {}},
        FailureCase{"noContentEmptyBody", 204, "", {}},
        FailureCase{"emptyVersion", 200, R"({"version":""})", QStringLiteral("The game server sent an invalid version \"\".")},
        FailureCase{"onlySpaces", 200, R"({"version":"   "})", QStringLiteral("The game server sent an invalid version \"\".")},
        FailureCase{"wordInside", 200, R"({"version":"1.4 beta"})",
                    QStringLiteral("The game server sent an invalid version \"1.4 beta\".")},
        FailureCase{"forbidden", 403, R"({"version":"1.0"})", QStringLiteral("The game server answered with status 403.")},
        FailureCase{"notFound", 404, R"({"version":"1.0"})", QStringLiteral("The game server answered with status 404.")},
        FailureCase{"serverError", 500, R"({"version":"1.0"})", QStringLiteral("The game server answered with status 500.")},
        FailureCase{"unavailable", 503, "", QStringLiteral("The game server answered with status 503.")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VersionQuery, AsksForJsonPastEveryCache)
{
    VersionServer server;
    server.answer(200, R"({"version":"1.0"})");
    ASSERT_EQ(fetch(server.url()), QStringLiteral("1.0"));
    const auto requests = server.server().requests("/version");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[0].header("Pragma"), "no-cache");
}

TEST(VersionQuery, ANonHttpAnswerCountsAsStatusZero)
{
    NetTest::RawServer server("SSH-2.0-OpenSSH_9.2\r\n{\"version\":\"1.0\"}\n");
    try {
        fetch(server.url(QStringLiteral("/version")));
        FAIL() << "a non-HTTP answer must fail";
    } catch (const LauncherError &error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("The game server answered with status 0."));
    } catch (const Http::UrlError &error) {
        // Qt refuses such an answer outright, as a lost connection or a bad
        // answer; either way it is no version.
        EXPECT_TRUE(error.urlCode() == Http::UrlError::badServerResponse
                    || error.urlCode() == Http::UrlError::networkConnectionLost)
            << error.what();
    }
}

TEST(VersionQuery, AHugeBodyEndsTheExchangeWithoutBeingHeld)
{
    // 64 MiB that never announce their length: read until the server closes.
    NetTest::RawServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"version\":\""
                              + std::string(64 * 1024 * 1024, ' '));
    try {
        fetch(server.url(QStringLiteral("/version")));
        FAIL() << "a huge body must fail";
    } catch (const Http::UrlError &error) {
        EXPECT_EQ(error.urlCode(), Http::UrlError::dataLengthExceedsMaximum);
    }
}

TEST(VersionQuery, TransportFailuresPassThroughUnchanged)
{
    NetTest::TestServer server;
    server.server().Get("/stall", [&](const httplib::Request &, httplib::Response &response) {
        server.stallFor(30s);
        response.set_content("{}", "application/json");
    });
    server.server().Get(R"(/loop/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
        response.set_redirect("/loop/" + std::to_string(std::stoi(request.matches[1]) + 1));
    });
    server.start();
    const Http::testing::ScopedOneShotTimeout shortTimeout(300ms);

    const std::vector<std::pair<QUrl, Http::UrlError::Code>> cases = {
        {server.url(QStringLiteral("/stall")), Http::UrlError::timedOut},
        {server.url(QStringLiteral("/loop/0")), Http::UrlError::httpTooManyRedirects},
        {QUrl(QStringLiteral("http://127.0.0.1:%1/version").arg(NetTest::closedPort())), Http::UrlError::cannotConnectToHost},
        {QUrl(QStringLiteral("http://quorbel-no-such-host.invalid/version")), Http::UrlError::cannotFindHost},
        {QUrl(QStringLiteral("file:///etc/passwd")), Http::UrlError::unsupportedURL},
        {QUrl(), Http::UrlError::badURL},
    };
    for (const auto &[url, code] : cases) {
        SCOPED_TRACE(url.toString().toStdString());
        try {
            fetch(url);
            FAIL() << "must fail";
        } catch (const Http::UrlError &error) {
            EXPECT_EQ(error.urlCode(), code) << error.what();
            EXPECT_FALSE(error.description().isEmpty());
        }
    }
}

// ---- release lookup -------------------------------------------------------

class ReleaseLookupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server.server().Get(R"(/builds/.*)", [this](const httplib::Request &, httplib::Response &response) {
            std::lock_guard lock(m_mutex);
            response.status = m_status;
            if (m_length >= 0)
                response.set_content(std::string(size_t(m_length), 'z'), "application/zip");
        });
        m_server.start();
    }
    void answer(int status, int64_t length)
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_length = length;
    }
    QString base() const { return m_server.url(QString()).toString(); }
    GameRelease lookUp(const QString &version, const QString &urlTemplate)
    {
        return TestSupport::run(ReleaseClient::release(version, urlTemplate), 30s);
    }

    NetTest::TestServer m_server;
    std::mutex m_mutex;
    int m_status = 200;
    int64_t m_length = 512;
};

TEST_F(ReleaseLookupTest, FillsEveryPlaceholderAndProbesWithHead)
{
    struct Case {
        QString urlTemplate;
        QString version;
        std::string path;
    };
    const std::vector<Case> cases = {
        {base() + QStringLiteral("/builds/{version}/game.zip"), QStringLiteral("1.4.2"), "/builds/1.4.2/game.zip"},
        {base() + QStringLiteral("/builds/{version}/game-{version}.zip"), QStringLiteral("2.0"), "/builds/2.0/game-2.0.zip"},
        {base() + QStringLiteral("/builds/latest.zip"), QStringLiteral("3.1"), "/builds/latest.zip"},
        {base() + QStringLiteral("/builds/{version}.zip"), QStringLiteral("1 2/é"), "/builds/1 2/é.zip"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.urlTemplate.toStdString());
        const size_t before = m_server.requests().size();
        const GameRelease release = lookUp(c.version, c.urlTemplate);
        EXPECT_EQ(release.version, c.version);
        EXPECT_EQ(release.size, std::optional<int64_t>(512));
        const auto requests = m_server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, "HEAD");
        EXPECT_EQ(requests.back().path, c.path); // as the server decodes it
        EXPECT_EQ(requests.back().header("Cache-Control"), "no-cache");
        EXPECT_EQ(requests.back().header("Pragma"), "no-cache");
    }
    // What was sent on the wire for the version that needs encoding.
    EXPECT_EQ(
        lookUp(QStringLiteral("1 2/é"), base() + QStringLiteral("/builds/{version}.zip")).downloadURL.path(QUrl::FullyEncoded),
        QStringLiteral("/builds/1%202/%C3%A9.zip"));
}

TEST_F(ReleaseLookupTest, TakesTheSizeOnlyWhenOneIsAnnounced)
{
    const QString urlTemplate = base() + QStringLiteral("/builds/{version}/game.zip");
    answer(200, 512);
    EXPECT_EQ(lookUp(QStringLiteral("1.0"), urlTemplate),
              (GameRelease{QStringLiteral("1.0"), QUrl(base() + QStringLiteral("/builds/1.0/game.zip")), 512}));
    answer(200, 0);
    EXPECT_EQ(lookUp(QStringLiteral("1.0"), urlTemplate).size, std::nullopt);

    // No length at all: a hand-made answer, as server libraries always send one.
    NetTest::RawServer raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(lookUp(QStringLiteral("1.0"), raw.url(QStringLiteral("/{version}.zip")).toString()).size, std::nullopt);
}

TEST_F(ReleaseLookupTest, ReportsAMissingBuildAsNotYetAvailable)
{
    for (const int status : {404, 403, 500}) {
        answer(status, 10);
        StderrCapture log;
        try {
            lookUp(QStringLiteral("1.4.2"), base() + QStringLiteral("/builds/{version}/game.zip"));
            FAIL() << status;
        } catch (const LauncherError &error) {
            EXPECT_EQ(error.errorDescription(),
                      QStringLiteral("Version 1.4.2 is not available for download yet. Please try again later."));
        }
        const QStringList lines = log.lines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] HEAD ") + base() + QStringLiteral("/builds/1.4.2/game.zip -> ")
                                      + QString::number(status)))
            << lines[0].toStdString();
    }
}

TEST_F(ReleaseLookupTest, KeepsAPasswordOutOfTheLog)
{
    answer(404, 10);
    StderrCapture log;
    const QString withPassword = QStringLiteral("http://player:s3cret@127.0.0.1:%1/builds/{version}.zip").arg(m_server.port());
    EXPECT_THROW(lookUp(QStringLiteral("1.0"), withPassword), LauncherError);
    EXPECT_FALSE(log.text().contains(QStringLiteral("s3cret"))) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(QStringLiteral("/builds/1.0.zip -> 404"))) << log.text().toStdString();
}

TEST_F(ReleaseLookupTest, RejectsAnAddressThatDoesNotParseWithoutSending)
{
    // Matching is case-sensitive, and braces left over do not parse.
    const QString caseMismatch = base() + QStringLiteral("/builds/{Version}.zip");
    for (const QString &urlTemplate : {QString(), QStringLiteral("http://exa mple.com/{version}.zip"),
                                       QStringLiteral("http://[::1/{version}"), caseMismatch}) {
        try {
            lookUp(QStringLiteral("1.0"), urlTemplate);
            FAIL() << urlTemplate.toStdString();
        } catch (const LauncherError &error) {
            EXPECT_EQ(error.errorDescription(), QStringLiteral("The download address is invalid."));
        }
    }
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(ReleaseLookupTest, PassesTransportFailuresThrough)
{
    try {
        lookUp(QStringLiteral("1.0"), QStringLiteral("http://127.0.0.1:%1/{version}.zip").arg(NetTest::closedPort()));
        FAIL() << "nothing listens there";
    } catch (const Http::UrlError &error) {
        EXPECT_EQ(error.urlCode(), Http::UrlError::cannotConnectToHost);
    }
}

} // namespace
