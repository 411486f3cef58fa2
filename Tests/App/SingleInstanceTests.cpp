// The hand-over between two launchers over the real local socket: the later
// one's activation token reaches the first, and nothing else does.
#include "QuorbelLauncher/App/SingleInstance.h"

#include "Support/TestSupport.h"

#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <optional>

using namespace std::chrono_literals;

namespace {

class Handover : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_first.listen());
        QObject::connect(&m_first, &SingleInstance::activationRequested,
                         [this](const QString &token) { m_requests.push_back(token); });
    }

    // A later instance's request, made from another thread while this one
    // serves the first instance's event loop.
    bool activateFromLater(const QString &token)
    {
        auto later = std::async(std::launch::async, [name = m_first.serverName(), token] {
            SingleInstance instance(name);
            return instance.activateRunningInstance(5000, token);
        });
        EXPECT_TRUE(TestSupport::waitUntil([&] { return later.wait_for(0s) == std::future_status::ready; }, 10s));
        return later.get();
    }

    // Raw bytes on the socket, as another program might send them; true when
    // the first instance answered.
    bool sendRaw(const QByteArray &bytes)
    {
        auto sender = std::async(std::launch::async, [name = m_first.serverName(), bytes] {
            QLocalSocket socket;
            socket.connectToServer(name);
            if (!socket.waitForConnected(5000))
                return false;
            socket.write(bytes);
            socket.waitForBytesWritten(5000);
            while (socket.bytesAvailable() < 3 && socket.waitForReadyRead(2000)) {
            }
            return socket.readAll() == "ok\n";
        });
        EXPECT_TRUE(TestSupport::waitUntil([&] { return sender.wait_for(0s) == std::future_status::ready; }, 10s));
        return sender.get();
    }

    QTemporaryDir m_dir;
    SingleInstance m_first{m_dir.filePath(QStringLiteral("launcher"))};
    std::vector<QString> m_requests;
};

} // namespace

TEST_F(Handover, TheLaterInstancesTokenReachesTheFirst)
{
    struct Case {
        QString sent;
        QString received;
    };
    const QString longest(SingleInstance::maxTokenLength, QLatin1Char('t'));
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("weston-1234_abc:DEF/9"), QStringLiteral("weston-1234_abc:DEF/9")},
        {longest, longest},
        // A token that could not travel as one word goes without a token:
        // the window still comes forward where the desktop allows it.
        {longest + QLatin1Char('t'), QString()},
        {QStringLiteral("two words"), QString()},
        {QStringLiteral("line\nbreak"), QString()},
        {QStringLiteral("caf\u00e9"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        m_requests.clear();
        EXPECT_TRUE(activateFromLater(c.sent));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !m_requests.empty(); }, 5s));
        EXPECT_EQ(m_requests, std::vector<QString>{c.received});
    }
}

TEST_F(Handover, MalformedRequestsActivateNothing)
{
    const QByteArray requests[] = {
        "activate \n",                                                            // a space but no token
        "activate a b\n",                                                         // two words
        "activate\t" + QByteArray(8, 'x') + "\n",                                 // not a space
        "activatex\n",                                                            // another word
        "activate " + QByteArray(SingleInstance::maxTokenLength + 1, 'x') + "\n", // too long a token
        "activate " + QByteArray(SingleInstance::maxTokenLength + 100, 'x'),      // never ends
        "activate \x01\x02\n",                                                    // control characters
    };
    for (const QByteArray &request : requests) {
        SCOPED_TRACE(request.left(40).toStdString());
        EXPECT_FALSE(sendRaw(request));
    }
    // A well-formed request after all of them is still served.
    EXPECT_TRUE(sendRaw("activate\n"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !m_requests.empty(); }, 5s));
    EXPECT_EQ(m_requests, std::vector<QString>{QString()});
}
