// Parts of an archive fetched by Range requests from hand-made hosts: a cut
// connection is retried like a download's, and every answer that no retry
// mends is named for the log.
#include "QuorbelLauncher/Update/RangeFetcher.h"

#include "Platform/Http/UrlError.h"
#include "QuorbelLauncher/Update/PatchRefused.h"
#include "Support/StderrCapture.h"
#include "Support/TestServer.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Raw = NetTest::RawFileServer;

namespace {

std::string body()
{
    return NetTest::makeBody(600 * 1024, 3);
}

struct Fetched {
    QByteArray bytes;
    QString refused;
    int64_t received = 0;
};

Fetched fetch(RangeFetcher &fetcher, int64_t first, int64_t count)
{
    Fetched fetched;
    TestSupport::run(
        [&]() -> QCoro::Task<> {
            try {
                fetched.bytes = co_await fetcher.fetch(first, count);
            } catch (const PatchRefused &refused) {
                fetched.refused = refused.reason();
            }
        }(),
        30s);
    fetched.received = fetcher.received();
    return fetched;
}

TEST(RangeFetcher, AsksAgainForAPartWhoseConnectionWasCut)
{
    const std::string archive = body();
    Raw host(archive, "\"b1\"", Raw::Framing::length);
    Raw::Reply cut;
    cut.cutAfter = 50 * 1024;
    host.script({cut});
    StderrCapture log;
    RangeFetcher fetcher(host.url(QStringLiteral("/game.zip")), int64_t(archive.size()), RetryPolicy{20ms, 5s});

    const Fetched part = fetch(fetcher, 100'000, 200'000);
    EXPECT_TRUE(part.refused.isEmpty()) << part.refused.toStdString();
    EXPECT_EQ(part.bytes, QByteArray::fromStdString(archive.substr(100'000, 200'000)));
    // Only whole parts count as received; the cut one is asked for again.
    EXPECT_EQ(part.received, 200'000);
    EXPECT_EQ(fetcher.validator(), QByteArray("\"b1\""));
    const QStringList lines = log.messages();
    EXPECT_EQ(lines.filter(QStringLiteral("Download interrupted (")).size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("Download interrupted (")).value(0).endsWith(QStringLiteral("; retry 1/4 resuming")));
    // (The HTTP client itself may send a request once more when its
    // connection dies early; each asks for the same part.)
    const auto seen = host.requests();
    ASSERT_GE(seen.size(), 2u);
    for (const auto &request : seen)
        EXPECT_EQ(request.header("Range"), "bytes=100000-299999");
}

TEST(RangeFetcher, PinsEveryLaterRequestToTheFirstAnswersBuild)
{
    const std::string archive = body();
    Raw host(archive, "\"b1\"", Raw::Framing::length);
    RangeFetcher fetcher(host.url(QStringLiteral("/game.zip")), int64_t(archive.size()), RetryPolicy{20ms, 5s});
    ASSERT_TRUE(fetch(fetcher, 0, 1000).refused.isEmpty());
    ASSERT_TRUE(fetch(fetcher, 5000, 1000).refused.isEmpty());
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("If-Range"), "");
    EXPECT_EQ(seen[1].header("If-Range"), "\"b1\"");

    // A host whose build is no longer the one pinned sends the whole archive.
    RangeFetcher pinned(host.url(QStringLiteral("/game.zip")), int64_t(archive.size()), RetryPolicy{20ms, 5s});
    pinned.pinTo("\"b0\"");
    EXPECT_EQ(fetch(pinned, 0, 1000).refused, QStringLiteral("the archive changed on the server"));
}

struct Refusal {
    const char *name;
    std::string answer;
    const char *reason;
};

class RangeFetcherRefusalTest : public ::testing::TestWithParam<Refusal>
{};

TEST_P(RangeFetcherRefusalTest, NamesWhatTheHostDid)
{
    NetTest::RawServer host(GetParam().answer);
    RangeFetcher fetcher(host.url(QStringLiteral("/game.zip")), 1000, RetryPolicy{20ms, 5s});
    EXPECT_EQ(fetch(fetcher, 0, 10).refused, QString::fromUtf8(GetParam().reason));
    EXPECT_EQ(host.connections(), 1) << "a refusal is not retried";
}

const std::string kParts =
    "--sep\r\nContent-Type: application/zip\r\nContent-Range: bytes 0-9/1000\r\n\r\n0123456789\r\n--sep--\r\n";

INSTANTIATE_TEST_SUITE_P(
    Hosts, RangeFetcherRefusalTest,
    ::testing::Values(
        Refusal{"SeveralParts",
                "HTTP/1.1 206 Partial Content\r\nETag: \"b1\"\r\nContent-Type: multipart/byteranges; boundary=sep\r\n"
                "Content-Length: "
                    + std::to_string(kParts.size()) + "\r\nConnection: close\r\n\r\n" + kParts,
                "the server answered a range request in several parts"},
        Refusal{"NoRanges", "HTTP/1.1 200 OK\r\nETag: \"b1\"\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789",
                "the server does not answer range requests"},
        Refusal{"NoValidator",
                "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/1000\r\nContent-Length: 10\r\nConnection: "
                "close\r\n\r\n0123456789",
                "the server names no validator for the archive"},
        Refusal{"AnotherTotal",
                "HTTP/1.1 206 Partial Content\r\nETag: \"b1\"\r\nContent-Range: bytes 0-9/2000\r\nContent-Length: 10\r\n"
                "Connection: close\r\n\r\n0123456789",
                "the server sent another part of the archive than asked"},
        Refusal{"Forbidden", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                "the server answered 403 to a range request"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
