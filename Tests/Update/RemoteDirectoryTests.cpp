// An archive's central directory read off a real static host and off scripted
// servers that refuse ranges or change the archive between two requests.
#include "QuorbelLauncher/Update/RemoteDirectory.h"

#include "Platform/Http/UrlError.h"
#include "QuorbelLauncher/Update/PatchRefused.h"
#include "QuorbelLauncher/Update/RangeFetcher.h"

#include "Support/TestServer.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using NetTest::Answer;

namespace {

// A real archive as bsdtar writes it: a bundle of a few files.
QByteArray makeArchive(const QString &folder, bool zip64)
{
    QDir().mkpath(folder + QStringLiteral("/Game.app/Contents/Resources"));
    for (int i = 0; i < 20; ++i) {
        QFile file(folder + QStringLiteral("/Game.app/Contents/Resources/f%1.bin").arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(QByteArray::fromStdString(NetTest::makeBody(size_t(5000 + i * 100), unsigned(i))));
    }
    const QString archive = folder + (zip64 ? QStringLiteral("/z64.zip") : QStringLiteral("/z.zip"));
    QStringList arguments{QStringLiteral("--format"), QStringLiteral("zip")};
    if (zip64)
        arguments << QStringLiteral("--options") << QStringLiteral("zip:zip64");
    arguments << QStringLiteral("-cf") << archive << QStringLiteral("-C") << folder << QStringLiteral("Game.app");
    if (QProcess::execute(QStringLiteral("/usr/bin/bsdtar"), arguments) != 0)
        return {};
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

struct Read {
    std::optional<RemoteDirectory::Directory> directory;
    QByteArray validator;
    QString failure;
    int64_t received = 0;
};

QCoro::Task<Read> readOff(QUrl url, int64_t size)
{
    RangeFetcher fetcher(url, size, RetryPolicy{10ms, 5s});
    Read read;
    try {
        read.directory = co_await RemoteDirectory::read(fetcher);
    } catch (const PatchRefused &refused) {
        read.failure = refused.reason();
    } catch (const Http::UrlError &error) {
        read.failure = error.description();
    }
    read.validator = fetcher.validator();
    read.received = fetcher.received();
    co_return read;
}

TEST(RemoteDirectory, ReadsTheDirectoryOffNginxWithRangeRequestsOnly)
{
    QTemporaryDir site;
    ASSERT_TRUE(site.isValid());
    QFile::setPermissions(site.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "zip64" : "plain");
        const QByteArray archive = makeArchive(site.filePath(QStringLiteral("src")), zip64);
        ASSERT_FALSE(archive.isEmpty());
        QFile out(site.filePath(QStringLiteral("game.zip")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(archive);
        out.close();
        QFile::setPermissions(out.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        NetTest::Nginx nginx(site.path());
        ASSERT_TRUE(nginx.running());

        const Read result = TestSupport::run(readOff(nginx.url(QStringLiteral("/game.zip")), archive.size()), 30s);
        ASSERT_TRUE(result.directory) << result.failure.toStdString();
        const auto &directory = *result.directory;
        EXPECT_TRUE(result.validator.startsWith('"')) << result.validator.toStdString();
        // A small archive's directory lies inside the tail read first: one
        // request, nothing asked for twice.
        EXPECT_EQ(result.received, archive.size() < ZipDirectory::kTailSize ? archive.size() : ZipDirectory::kTailSize);
        EXPECT_EQ(directory.entries.size(), 23u); // three folders and twenty files
        for (const auto &entry : directory.entries) {
            if (!entry.isDirectory()) {
                EXPECT_EQ(archive.mid(qsizetype(entry.localHeaderOffset), 4), QByteArray("PK\x03\x04", 4))
                    << entry.name.toStdString();
            }
        }
    }
}

struct Refusal {
    const char *name;
    std::vector<Answer> script;
    const char *reason;
};

class RemoteDirectoryRefusalTest : public ::testing::TestWithParam<Refusal>
{};

// Each gives the reason the caller logs before it downloads the whole archive.
TEST_P(RemoteDirectoryRefusalTest, NamesItsReason)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray archive = makeArchive(folder.path(), false);
    ASSERT_FALSE(archive.isEmpty());
    NetTest::TestServer server;
    server.start();
    server.setBuild({archive.toStdString(), "\"build-1\"", ""});
    std::vector<Answer> script = GetParam().script;
    server.script(script);
    const Read result = TestSupport::run(readOff(server.url(QStringLiteral("/file")), archive.size()), 30s);
    EXPECT_EQ(result.failure, QString::fromUtf8(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RemoteDirectoryRefusalTest,
    ::testing::Values(Refusal{"NoRanges", {Answer{.ranges = false}}, "the server does not answer range requests"},
                      Refusal{"NotFound", {Answer{.status = 404}}, "the server answered 404 to a range request"},
                      Refusal{
                          "WrongPart", {Answer{.wrongRangeBy = 7}}, "the server sent another part of the archive than asked"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RemoteDirectory, NamesAnUnreachableHostsError)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/game.zip").arg(NetTest::closedPort()));
    const Read result = TestSupport::run(readOff(url, 100000), 30s);
    EXPECT_EQ(result.failure, QStringLiteral("Could not connect to the server."));
}

} // namespace
