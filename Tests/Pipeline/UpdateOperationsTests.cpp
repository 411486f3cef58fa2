// The update's operations one at a time, in a world handed in: settings,
// free space and the running game are whatever the test says, so the rules
// are tried without a full file system or a game process.
#include "QuorbelLauncher/Pipeline/Pipeline.h"
#include "QuorbelLauncher/Pipeline/UpdateJob.h"

#include "Model/GameServer.h"
#include "Platform/Http/UrlError.h"
#include "QuorbelLauncher/Core/ByteCount.h"
#include "QuorbelLauncher/Update/PatchRefused.h"
#include "Support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;

namespace {

TEST(UpdateOperations, NeedsFourTimesTheArchiveLessWhatIsOnDisk)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        std::optional<int64_t> size;
        std::optional<int64_t> available;
        int64_t onDisk;
        std::optional<int64_t> needed;
    };
    const Case cases[] = {
        {1000, 4000, 0, std::nullopt},         // exactly enough
        {1000, 3999, 0, 4000},                 // one byte short: the whole need is named
        {1000, 3000, 1000, std::nullopt},      // an earlier run's bytes count
        {1000, 2999, 1000, 3000},              //
        {std::nullopt, 0, 0, std::nullopt},    // size unknown: nothing to judge
        {1000, std::nullopt, 0, std::nullopt}, // free space unknown
        {int64_t(1) << 61, kMax, 0, kMax},     // four times it does not fit in 64 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size.value_or(-1));
        EXPECT_EQ(UpdateOperations::spaceNeededIfShort(c.size, c.available, c.onDisk), c.needed);
    }
}

class LookUp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_server.setVersion(QStringLiteral("2.0"));
        m_server.putArchive(QStringLiteral("2.0"), QByteArray(1000, 'z'));
        m_environment.downloadTemplate = [this] { return std::optional<QString>(m_server.downloadTemplate()); };
        m_environment.freeSpace = [this] { return m_free; };
        m_environment.isGameRunning = [this] { return m_running; };
    }

    // The phase lookUp ended the update in, or nothing when it went on.
    std::optional<LauncherPhase> lookUp()
    {
        std::optional<LauncherPhase> last;
        const UpdateReports reports{[&](LauncherPhase phase) { last = std::move(phase); }, [](std::optional<QString>) {},
                                    [](int64_t, int64_t) {}, [](const QString &) {}};
        UpdateJob job(m_environment, reports);
        job.version = QStringLiteral("2.0");
        bool finished = false;
        TestSupport::run(
            [&]() -> QCoro::Task<> {
                try {
                    co_await UpdateOperations::lookUp(job);
                } catch (const UpdateFinished &) {
                    finished = true;
                }
            }(),
            30s);
        if (!finished)
            return std::nullopt;
        EXPECT_TRUE(last);
        return last;
    }

    QTemporaryDir m_folder;
    GameServer m_server;
    UpdateEnvironment m_environment = UpdateEnvironment::forFolder(m_folder.path() + QStringLiteral("/games"));
    std::optional<int64_t> m_free = int64_t(1) << 40;
    bool m_running = false;
};

TEST_F(LookUp, EndsTheUpdateWithTheSentenceOfEachRefusal)
{
    EXPECT_EQ(lookUp(), std::nullopt);

    m_free = 3999;
    EXPECT_EQ(lookUp(), LauncherPhase::failed(QStringLiteral("Not enough disk space. The update needs about ")
                                              + formatByteCount(4000) + QStringLiteral(" free.")));
    m_free = 4000;
    EXPECT_EQ(lookUp(), std::nullopt);

    m_running = true;
    EXPECT_EQ(lookUp(), LauncherPhase::failed(QStringLiteral("Close Quorbel! to install version 2.0.")));

    m_environment.downloadTemplate = [] { return std::optional<QString>(); };
    EXPECT_EQ(lookUp(), LauncherPhase::failed(QStringLiteral("Downloads are not configured in this launcher build.")));
    // Refused before the server was asked.
    EXPECT_EQ(m_server.headRequests(), 3);
}

// The fallback runs for a refusal no retry mends, and never for a failure of
// the network, which reaches the caller as it is.
TEST(UpdatePipeline, FallsBackOnlyForARefusal)
{
    struct State {
        QStringList ran;
    };
    using Steps = Pipeline<State>;
    const auto step = [](const char *name, std::function<void()> fail = {}) {
        return Steps::Operation{name, [name, fail](State &state) -> QCoro::Task<> {
                                    state.ran.append(QString::fromLatin1(name));
                                    if (fail)
                                        fail();
                                    co_return;
                                }};
    };
    auto whole = std::make_shared<Steps>();
    whole->operations = {step("fetch whole"), step("install whole")};

    struct Case {
        const char *name;
        std::function<void()> fail;
        QStringList ran;
        bool throws;
    };
    const Case cases[] = {
        {"patched", {}, {"read", "fetch ranges", "install patched"}, false},
        {"refused",
         [] { throw PatchRefused(QStringLiteral("the archive changed on the server")); },
         {"read", "fetch ranges", "fallback: the archive changed on the server", "fetch whole", "install whole"},
         false},
        {"network", [] { throw Http::UrlError(Http::UrlError::networkConnectionLost); }, {"read", "fetch ranges"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = std::make_shared<Steps>();
        patch->operations = {step("read"), step("fetch ranges", c.fail), step("install patched")};
        patch->fallback = whole;
        patch->onFallback = [](State &state, const QString &why) { state.ran.append(QStringLiteral("fallback: ") + why); };
        State state;
        bool threw = false;
        const std::shared_ptr<const Steps> first = patch;
        TestSupport::run(
            [&]() -> QCoro::Task<> {
                try {
                    co_await runPipeline<PatchRefused>(first, state);
                } catch (const Http::UrlError &) {
                    threw = true;
                }
            }(),
            10s);
        EXPECT_EQ(state.ran, c.ran);
        EXPECT_EQ(threw, c.throws);
    }
}

} // namespace
