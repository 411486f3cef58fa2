// A download kept across restarts: the record of what is on disk, read back as
// untrusted input, and the downloader that writes it and continues from it.
#include "QuorbelLauncher/Update/ResumeStore.h"

#include "Platform/Http/UrlError.h"
#include "QuorbelLauncher/Update/Downloader.h"
#include "Support/TestServer.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <mutex>

using namespace std::chrono_literals;
using NetTest::Answer;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList entries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

const QString kVersion = QStringLiteral("1.4.0");
const QUrl kSource(QStringLiteral("https://cdn.example/builds/1.4.0/Quorbel.zip"));

class ResumeStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_partial = m_dir.filePath(ResumeStore::partialPrefix(kVersion) + QStringLiteral("Ab12Cd"));
        // More on disk than recorded: bytes that arrived after the last record.
        ASSERT_TRUE(writeFile(m_partial, QByteArray(1500, 'x')));
        auto file = std::make_shared<Http::PartialFile>(m_partial);
        file->keep();
        ASSERT_TRUE(store().save(
            kVersion, kSource, Http::ResumeData{QUrl(QStringLiteral("https://edge.example/q.zip")), "\"v1\"", 1000, 4000, file}));
    }

    ResumeStore store() const { return ResumeStore(m_dir.path()); }
    QString recordPath() const { return m_dir.filePath(QStringLiteral(".resume-record")); }

    QJsonObject record() const { return QJsonDocument::fromJson(readAll(recordPath())).object(); }
    void rewrite(const QJsonObject &object) const { ASSERT_TRUE(writeFile(recordPath(), QJsonDocument(object).toJson())); }

    QTemporaryDir m_dir;
    QString m_partial;
};

TEST_F(ResumeStoreTest, LoadsAGoodRecordAndCutsTheFileBackToTheRecordedBytes)
{
    const auto loaded = store().load(kVersion, kSource, 4000);
    ASSERT_TRUE(loaded);
    // The transfer goes to the announced address again, whatever address the
    // earlier run was redirected to.
    EXPECT_EQ(loaded->url, kSource);
    EXPECT_EQ(loaded->validator, QByteArray("\"v1\""));
    EXPECT_EQ(loaded->bytes, 1000);
    EXPECT_EQ(loaded->total, 4000);
    ASSERT_TRUE(loaded->file);
    EXPECT_EQ(loaded->file->path(), m_partial);
    EXPECT_EQ(QFileInfo(m_partial).size(), 1000);
    // Kept when this run lets go of it: the record still names it.
    const QString path = loaded->file->path();
    std::optional<Http::ResumeData> dropped = loaded;
    dropped.reset();
    EXPECT_TRUE(QFile::exists(path));
    // Without a size from the server the record's total stands.
    EXPECT_TRUE(store().load(kVersion, kSource, std::nullopt));
}

// A patch's record: the ranges of its sparse copy on disk. A good one comes
// back for the same build; one that does not describe this build's copy is
// thrown away with the copy.
TEST_F(ResumeStoreTest, KeepsAPatchsRangesOnlyForTheSameBuild)
{
    const QString copy = store().newPatchFile(kVersion);
    ASSERT_TRUE(QFileInfo(copy).fileName().startsWith(QStringLiteral(".resume-1.4.0.patch-")));
    const auto savePatch = [&] {
        ASSERT_TRUE(writeFile(copy, QByteArray(4000, 'p')));
        ASSERT_TRUE(store().savePatch(kVersion, kSource, "\"v2\"", 4000, {copy, {{100, 300}, {1000, 1500}}}));
    };
    savePatch();
    // A whole download's load leaves a patch's record of this build alone.
    EXPECT_FALSE(store().load(kVersion, kSource, 4000));
    const auto loaded = store().loadPatch(kVersion, kSource, 4000, "\"v2\"");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->file, copy);
    EXPECT_EQ(loaded->done, (std::vector<RangePlan::Range>{{100, 300}, {1000, 1500}}));

    struct Case {
        const char *name;
        std::function<void()> damage;
        QByteArray validator = "\"v2\"";
    };
    const Case cases[] = {
        {"another build", [] {}, "\"v3\""},
        {"ranges overlapping",
         [&] {
             QJsonObject o = record();
             o.insert(QStringLiteral("done"), QStringLiteral("100-300,200-500"));
             rewrite(o);
         }},
        {"ranges out of order",
         [&] {
             QJsonObject o = record();
             o.insert(QStringLiteral("done"), QStringLiteral("1000-1500,100-300"));
             rewrite(o);
         }},
        {"a range past the end",
         [&] {
             QJsonObject o = record();
             o.insert(QStringLiteral("done"), QStringLiteral("100-300,1000-4001"));
             rewrite(o);
         }},
        {"bytes that do not add up",
         [&] {
             QJsonObject o = record();
             o.insert(QStringLiteral("bytes"), QStringLiteral("701"));
             rewrite(o);
         }},
        {"an empty range",
         [&] {
             QJsonObject o = record();
             o.insert(QStringLiteral("done"), QStringLiteral("100-100,1000-1700"));
             rewrite(o);
         }},
        {"a download's file name",
         [&] {
             QJsonObject o = record();
             o.insert(QStringLiteral("file"), QFileInfo(m_partial).fileName());
             rewrite(o);
         }},
        {"a copy of another size", [&] { ASSERT_TRUE(writeFile(copy, QByteArray(3999, 'p'))); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        savePatch();
        c.damage();
        EXPECT_FALSE(store().loadPatch(kVersion, kSource, 4000, c.validator));
        EXPECT_FALSE(QFileInfo::exists(copy));
        EXPECT_FALSE(QFileInfo::exists(recordPath()));
    }
}

struct BadRecord {
    const char *name;
    std::function<void(QJsonObject &)> change;
};

class ResumeStoreBadRecordTest : public ResumeStoreTest, public ::testing::WithParamInterface<BadRecord>
{};

// Anything that does not describe this build's bytes on disk is thrown away
// whole, and nothing outside the store is touched.
TEST_P(ResumeStoreBadRecordTest, IsThrownAwayWithEverythingOfTheStore)
{
    QJsonObject object = record();
    GetParam().change(object);
    rewrite(object);
    const QString outside = m_dir.filePath(QStringLiteral("keep-me"));
    ASSERT_TRUE(writeFile(outside, QByteArray(3000, 'k')));

    EXPECT_FALSE(store().load(kVersion, kSource, 4000));
    EXPECT_EQ(entries(m_dir.path()), QStringList{QStringLiteral("keep-me")});
    EXPECT_EQ(readAll(outside), QByteArray(3000, 'k'));
}

const auto set = [](const char *key, QJsonValue value) {
    return [key = QString::fromLatin1(key), value](QJsonObject &object) { object.insert(key, value); };
};

INSTANTIATE_TEST_SUITE_P(
    Records, ResumeStoreBadRecordTest,
    ::testing::Values(BadRecord{"OtherVersion", set("version", QStringLiteral("1.3.0"))},
                      BadRecord{"OtherSource", set("source", QStringLiteral("https://cdn.example/builds/1.4.0/Other.zip"))},
                      BadRecord{"OtherTotal", set("total", QStringLiteral("4001"))},
                      BadRecord{"MoreBytesThanOnDisk", set("bytes", QStringLiteral("1501"))},
                      BadRecord{"BytesNotBelowTotal", set("bytes", QStringLiteral("4000"))},
                      BadRecord{"NoBytes", set("bytes", QStringLiteral("0"))},
                      BadRecord{"NegativeBytes", set("bytes", QStringLiteral("-5"))},
                      BadRecord{"BytesNotANumber", set("bytes", QStringLiteral("12abc"))},
                      BadRecord{"BytesOfAnotherType", set("bytes", 1000)},
                      BadRecord{"HugeTotal", set("total", QStringLiteral("99999999999999999999999"))},
                      BadRecord{"ValidatorWithALineBreak", set("validator", QStringLiteral("\"v1\"\r\nX-Evil: 1"))},
                      BadRecord{"EmptyValidator", set("validator", QString())},
                      BadRecord{"NotAWebAddress", set("source", QStringLiteral("file:///etc/passwd"))},
                      BadRecord{"FileInAnotherFolder", set("file", QStringLiteral("../.resume-1.4.0.part-Ab12Cd"))},
                      BadRecord{"AbsoluteFile", set("file", QStringLiteral("/etc/passwd"))},
                      BadRecord{"FileOfAnotherName", set("file", QStringLiteral("keep-me"))},
                      BadRecord{"FileWithASlashInItsSuffix", set("file", QStringLiteral(".resume-1.4.0.part-a/b"))},
                      BadRecord{"MissingField", [](QJsonObject &object) { object.remove(QStringLiteral("validator")); }},
                      BadRecord{"NotAnObject", [](QJsonObject &object) { object = QJsonObject(); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ResumeStoreTest, ThrowsAwayARecordThatIsNoJsonTooLargeOrALink)
{
    struct Case {
        const char *name;
        std::function<void()> damage;
    };
    const std::vector<Case> cases{
        {"not JSON", [&] { ASSERT_TRUE(writeFile(recordPath(), "version=1.4.0\n")); }},
        {"truncated", [&] { ASSERT_TRUE(writeFile(recordPath(), readAll(recordPath()).left(40))); }},
        {"too large", [&] { ASSERT_TRUE(writeFile(recordPath(), QByteArray(2 * 1024 * 1024, ' ') + readAll(recordPath()))); }},
        {"a link to a good record elsewhere",
         [&] {
             const QString elsewhere = m_dir.filePath(QStringLiteral("record-copy"));
             QFile::rename(recordPath(), elsewhere);
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(recordPath()).constData()), 0);
         }},
    };
    const QByteArray good = readAll(recordPath());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(m_partial, QByteArray(1500, 'x')));
        QFile::remove(recordPath());
        ASSERT_TRUE(writeFile(recordPath(), good));
        c.damage();
        EXPECT_FALSE(store().load(kVersion, kSource, 4000));
        EXPECT_FALSE(QFileInfo::exists(m_partial));
        EXPECT_FALSE(QFileInfo(recordPath()).isSymLink() || QFileInfo::exists(recordPath()));
        QFile::remove(m_dir.filePath(QStringLiteral("record-copy")));
    }
}

TEST_F(ResumeStoreTest, NeverCutsOrFollowsAPartialFileThatIsALink)
{
    const QString target = m_dir.filePath(QStringLiteral("precious"));
    ASSERT_TRUE(writeFile(target, QByteArray(1500, 'p')));
    ASSERT_TRUE(QFile::remove(m_partial));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(m_partial).constData()), 0);

    EXPECT_FALSE(store().load(kVersion, kSource, 4000));
    EXPECT_EQ(readAll(target), QByteArray(1500, 'p'));
    EXPECT_EQ(entries(m_dir.path()), QStringList{QStringLiteral("precious")});
}

TEST_F(ResumeStoreTest, KeepsOnlyTheAnnouncedVersionsDownloadWhileItIsYoung)
{
    const QString orphan = m_dir.filePath(ResumeStore::partialPrefix(kVersion) + QStringLiteral("Zz99"));
    const QString unrelated = m_dir.filePath(QStringLiteral(".download-1.4.0.zip"));
    ASSERT_TRUE(writeFile(orphan, "crashed before its first record"));
    ASSERT_TRUE(writeFile(unrelated, "the sweep of leftovers deals with this one"));

    // The same version: the record and its file stay, the orphan goes.
    store().removeStale(kVersion);
    EXPECT_EQ(entries(m_dir.path()),
              (QStringList{QStringLiteral(".download-1.4.0.zip"), QStringLiteral(".resume-1.4.0.part-Ab12Cd"),
                           QStringLiteral(".resume-record")}));

    // 31 days without a new byte: too old to trust.
    const timeval old[2] = {{::time(nullptr) - 31 * 24 * 3600, 0}, {::time(nullptr) - 31 * 24 * 3600, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(recordPath()).constData(), old), 0);
    EXPECT_FALSE(store().load(kVersion, kSource, 4000));
    EXPECT_EQ(entries(m_dir.path()), QStringList{QStringLiteral(".download-1.4.0.zip")});
}

TEST_F(ResumeStoreTest, ForgetsEverythingWhenTheServerAnnouncesAnotherVersion)
{
    store().removeStale(QStringLiteral("1.5.0"));
    EXPECT_TRUE(entries(m_dir.path()).isEmpty()) << entries(m_dir.path()).join(u' ').toStdString();
}

TEST_F(ResumeStoreTest, RecordsOnlyFilesOfTheStoreWithAKnownTotal)
{
    auto elsewhere = std::make_shared<Http::PartialFile>(QStringLiteral("/tmp/.resume-1.4.0.part-Xy"));
    elsewhere->keep();
    EXPECT_FALSE(store().save(kVersion, kSource, Http::ResumeData{kSource, "\"v\"", 10, 100, elsewhere}));
    auto ours = std::make_shared<Http::PartialFile>(m_partial);
    ours->keep();
    EXPECT_FALSE(store().save(kVersion, kSource, Http::ResumeData{kSource, "\"v\"", 10, -1, ours}));
    EXPECT_FALSE(store().save(QStringLiteral("1.5.0"), kSource, Http::ResumeData{kSource, "\"v\"", 10, 100, ours}));
    // The earlier good record is untouched by the refused ones.
    EXPECT_EQ(record().value(QStringLiteral("bytes")).toString(), QStringLiteral("1000"));
}

// ---- the downloader keeping its bytes across runs ----------------------------

class KeptDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_body = NetTest::makeBody(4 * 1024 * 1024, 7);
    }

    QString destination() const { return m_dir.filePath(QStringLiteral(".download-") + kVersion + QStringLiteral(".zip")); }
    ResumeStore store() const { return ResumeStore(m_dir.path()); }

    // One run of the launcher's download from `from`: what it finds saved,
    // then the download with short pauses. Returns the error it ended with.
    std::exception_ptr runOnce(const QUrl &from, int64_t *resumedAt = nullptr)
    {
        const ResumeStore kept = store();
        std::optional<Http::ResumeData> saved = kept.load(kVersion, from, int64_t(m_body.size()));
        if (resumedAt)
            *resumedAt = saved ? saved->bytes : 0;
        Downloader downloader(Downloader::Timing{20ms, 2s});
        const QString version = kVersion;
        downloader.keepAcrossRestarts(
            {ResumeStore::partialPrefix(version), std::move(saved),
             [kept, version, from](const Http::ResumeData &data) { return kept.save(version, from, data); },
             [kept] { kept.forgetRecord(); }});
        try {
            TestSupport::run(downloader.download(from, destination(), int64_t(m_body.size()), {}), 60s);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    QTemporaryDir m_dir;
    std::string m_body;
};

TEST_F(KeptDownloadTest, AFailedFinalRetryLeavesARecordTheNextRunContinuesFrom)
{
    using NetTest::RawFileServer;
    RawFileServer server(m_body, "\"build-1\"", RawFileServer::Framing::length);
    const QUrl from = server.url(QStringLiteral("/file"));
    // Cut at 55 %, then the host is gone for every retry of this run.
    server.script({RawFileServer::Reply{.cutAt = 0.55, .outageAfter = RawFileServer::Outage::refuse}});
    const std::exception_ptr first = runOnce(from);
    ASSERT_TRUE(first);
    EXPECT_THROW(std::rethrow_exception(first), Http::UrlError);
    EXPECT_FALSE(QFile::exists(destination()));
    const QStringList left = entries(m_dir.path());
    ASSERT_EQ(left.size(), 2) << left.join(u' ').toStdString();
    EXPECT_TRUE(left.first().startsWith(ResumeStore::partialPrefix(kVersion)));
    EXPECT_EQ(left.last(), QStringLiteral(".resume-record"));

    // The next run asks only for the rest, pinned to the build it has.
    server.endOutage();
    int64_t resumedAt = 0;
    EXPECT_FALSE(runOnce(from, &resumedAt));
    const int64_t cut = int64_t(double(m_body.size()) * 0.55);
    EXPECT_EQ(resumedAt, cut);
    EXPECT_TRUE(readAll(destination()) == QByteArray::fromStdString(m_body));
    const auto answered = server.requests();
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[1].header("Range"), "bytes=" + std::to_string(cut) + "-");
    EXPECT_EQ(answered[1].header("If-Range"), "\"build-1\"");
    EXPECT_EQ(server.bodyBytesSent(), int64_t(m_body.size()));
    // The finished archive went to its place; what remains is the record,
    // which the caller removes on success.
    EXPECT_EQ(entries(m_dir.path()), (QStringList{QStringLiteral(".download-1.4.0.zip"), QStringLiteral(".resume-record")}));
}

TEST_F(KeptDownloadTest, AnotherBuildUnderTheSameVersionIsDownloadedWholeAndTheOldRecordDropped)
{
    // An earlier run got half of build 1 and was killed.
    const QString partial = m_dir.filePath(ResumeStore::partialPrefix(kVersion) + QStringLiteral("Old001"));
    const int64_t half = int64_t(m_body.size() / 2);
    ASSERT_TRUE(writeFile(partial, QByteArray::fromStdString(m_body.substr(0, size_t(half)))));
    NetTest::TestServer server;
    server.start();
    const QUrl from = server.url(QStringLiteral("/file"));
    auto file = std::make_shared<Http::PartialFile>(partial);
    file->keep();
    ASSERT_TRUE(store().save(kVersion, from, Http::ResumeData{from, "\"build-1\"", half, int64_t(m_body.size()), file}));

    // The maker re-published: If-Range no longer matches, and the server
    // answers 200 with the whole new build, slowly enough for new records.
    const std::string rebuilt = NetTest::makeBody(m_body.size(), 8);
    server.setBuild({rebuilt, "\"build-2\"", ""});
    server.script({Answer{.chunk = 64 * 1024, .delayPerChunk = 30ms}});
    int64_t resumedAt = 0;
    EXPECT_FALSE(runOnce(from, &resumedAt));
    EXPECT_EQ(resumedAt, half);
    EXPECT_TRUE(readAll(destination()) == QByteArray::fromStdString(rebuilt));
    const auto requests = server.requests("/file");
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(half) + "-");
    EXPECT_EQ(requests[0].header("If-Range"), "\"build-1\"");
    // What is recorded now is of the new build only.
    const QJsonObject record = QJsonDocument::fromJson(readAll(m_dir.filePath(QStringLiteral(".resume-record")))).object();
    EXPECT_EQ(record.value(QStringLiteral("validator")).toString(), QStringLiteral("\"build-2\""));
}

// A run killed mid-transfer leaves whatever the last record says; the
// record must never count a byte that is not in the file.
TEST_F(KeptDownloadTest, EveryRecordWrittenWhileBytesArriveCountsOnlyBytesOnDisk)
{
    NetTest::TestServer server;
    server.start();
    server.setBuild({m_body, "\"build-1\"", ""});
    server.script({Answer{.chunk = 64 * 1024, .delayPerChunk = 30ms}});
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> seen; // recorded bytes, file size at that moment
    Downloader downloader(Downloader::Timing{20ms, 2s});
    const ResumeStore kept = store();
    const QString version = kVersion;
    const QUrl from = server.url(QStringLiteral("/file"));
    downloader.keepAcrossRestarts({ResumeStore::partialPrefix(version), std::nullopt,
                                   [&, kept, version, from](const Http::ResumeData &data) {
                                       struct stat info {};
                                       ::stat(QFile::encodeName(data.file->path()).constData(), &info);
                                       {
                                           std::lock_guard lock(mutex);
                                           seen.emplace_back(data.bytes, int64_t(info.st_size));
                                       }
                                       return kept.save(version, from, data);
                                   },
                                   [] {}});
    TestSupport::run(downloader.download(from, destination(), int64_t(m_body.size()), {}), 60s);

    EXPECT_EQ(readAll(destination()), QByteArray::fromStdString(m_body));
    // A record about every second of a two-second transfer.
    ASSERT_GE(seen.size(), 2u);
    for (const auto &[bytes, onDisk] : seen) {
        EXPECT_GT(bytes, 0);
        EXPECT_LE(bytes, onDisk);
    }
}

} // namespace
