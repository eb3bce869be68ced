#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <poll.h>
#include <thread>
#include <vector>
#include "ClientCore/Network/NetworkTestFixture.h"
#include "Platform/PlatformTest.h"
#include "support/LogCapture.h"
#include "support/LoopbackSockets.h"

using namespace NetworkTesting;

namespace
{
uint16_t FreePort() { return FreeLoopbackPort(); }

// Waits up to two seconds for a condition the worker brings about.
template <typename Condition>
bool Eventually(Condition condition, int ms = 2000)
{
    for (int i = 0; i < ms / 2; ++i)
    {
        if (condition()) return true;
        usleep(2000);
    }
    return condition();
}

class DVBINManagerTest : public NetworkTest
{
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        m_manager.SetSocketTimeout(1);
        Dvbin().SetTransport(DVBINConnection::kTransportSockets);
        const char* addresses[] = { "192.168.4.5" };
        PlatformTest::SetHostAddresses("testbox", addresses, 1);
    }
    void TearDown() override
    {
        PlatformTest::Reset();
        NetworkTest::TearDown();
    }
};
} // namespace

TEST_F(DVBINManagerTest, CreateServerRecordsTheHostedServerAndStartsTheWorker)
{
    LogCapture log;
    const uint16_t port = FreePort();
    Dvbin().CreateServer(port);
    ASSERT_NE(Dvbin().GetListener(), nullptr);
    EXPECT_TRUE(Dvbin().IsHosting());
    EXPECT_TRUE(Dvbin().IsRunning());
    const std::string name = "192.168.4.5:" + std::to_string(port);
    EXPECT_TRUE(log.Contains("Server created on port " + std::to_string(port) + " (hostname: 192.168.4.5)."));
    const uint32_t key = CRC32::ComputeString(name.c_str(), 0);
    const uint32_t session = CRC32::ComputeString("Default", 0);
    const ServerRecord* record = Config().GetServerTable().Get(key);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name.GetText(), name.c_str());
    EXPECT_STREQ(record->sessionText.GetText(), "Default");
    ASSERT_NE(record->sessions.Get(session), nullptr);
    EXPECT_EQ(Config().GetServerStatus(), 2);
    EXPECT_EQ(Config().GetSessionStatus(), 1);
    EXPECT_EQ(Config().GetCurrentServerKey(), key);
    EXPECT_EQ(Config().GetCurrentSessionKey(), session);
    const ServerEntry* entry = Table().GetServerTable().Get(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->sessions.Get(session)->name.GetText(), "Default");
    EXPECT_EQ(Table().GetCurrentServerStatus(), 2u);
    EXPECT_EQ(Table().GetCurrentSessionStatus(), 1u);
    EXPECT_EQ(Dvbin().GetMessageLink()->GetClientVersion(), 2);
    EXPECT_EQ(Dvbin().GetStreamLink()->GetServerVersion(), 2);
    // Hosting with nobody connected: the pause climbs to 10 ms and stays there.
    EXPECT_TRUE(Eventually([&] { return Dvbin().GetSleepMs() == 10; }));

    // A second server on a port that is taken changes nothing else.
    DVBINConnectionManager other;
    other.SetOwner(&m_manager);
    other.CreateServer(port);
    EXPECT_FALSE(other.IsHosting());
    EXPECT_FALSE(other.IsRunning());
    EXPECT_EQ(Config().GetCurrentServerKey(), key);

    // Hosting stops with 0xFFFF: the listener closes but stays, and the worker ends at its next pass.
    Dvbin().CreateServer(0xFFFF);
    EXPECT_FALSE(Dvbin().IsHosting());
    EXPECT_NE(Dvbin().GetListener(), nullptr);
    EXPECT_FALSE(Dvbin().GetListener()->IsOpen());
    EXPECT_EQ(Config().GetCurrentServerKey(), 0u);
    EXPECT_TRUE(Eventually([&] { return !Dvbin().IsRunning(); }));
}

TEST_F(DVBINManagerTest, AListenerClosedBehindTheManagerEndsTheWorker)
{
    Dvbin().CreateServer(FreePort());
    ASSERT_TRUE(Dvbin().IsRunning());
    ASSERT_EQ(Config().GetServerStatus(), 2);
    Dvbin().GetListener()->CloseSocket();
    EXPECT_TRUE(Eventually([&] { return !Dvbin().IsRunning(); }));
    EXPECT_TRUE(Dvbin().IsStopRequested());
    EXPECT_EQ(Config().GetServerStatus(), 0); // the end step clears the current server
}

TEST_F(DVBINManagerTest, ManagerOperationsAndTheWorker)
{
    // A search of -1 only resets the search fields.
    Dvbin().SearchServers(0xFFFF);
    EXPECT_EQ(Dvbin().GetSearchPort(), -1);
    EXPECT_EQ(Dvbin().GetSearchHost(), 1);
    EXPECT_FALSE(Dvbin().IsRunning());
    // A search runs on the worker; without the local-network probe its step ends the search.
    Config().SetNetworkState(1);
    Dvbin().SearchServers(0);
    EXPECT_TRUE(Eventually([&] { return Dvbin().GetSearchPort() == -1; }));
    EXPECT_EQ(Config().GetNetworkState(), 3);

    // With only unopened connections, no search and no hosting, the worker keeps running.
    Dvbin().Stop();
    EXPECT_FALSE(Dvbin().IsRunning());
    Dvbin().SearchServers(0);
    usleep(50000);
    EXPECT_TRUE(Dvbin().IsRunning());

    // Reset while it runs: everything goes, fresh links, the worker again.
    Dvbin().AddUserToGroup(String("Default"), 6);
    DVBINConnection* extra = Dvbin().AddIncomingConnection(-1);
    Dvbin().SetUserConnection(6, extra);
    Dvbin().Reset();
    EXPECT_TRUE(Dvbin().IsRunning());
    EXPECT_FALSE(Dvbin().HasUser(6));
    EXPECT_EQ(Dvbin().GetConnections().GetCount(), 2u);
    // Stop: the same, and it stays stopped.
    Dvbin().Stop();
    EXPECT_FALSE(Dvbin().IsRunning());
    EXPECT_TRUE(Dvbin().IsStopRequested());

    // A disconnect destroys every connection, leaves fresh links and the groups, and stops.
    Dvbin().AddUserToGroup(String("Default"), 30);
    Dvbin().SearchServers(0);
    Dvbin().ConnectToServer(String(), DVBINConnection::kNoPort);
    EXPECT_FALSE(Dvbin().IsRunning());
    EXPECT_TRUE(Dvbin().IsStopRequested());
    EXPECT_EQ(Dvbin().GetConnections().GetCount(), 2u);
    EXPECT_EQ(Dvbin().GetGroupUserCount(String("Default")), 1u);

    // A stopped worker with users registered: the next update resets and stays stopped.
    DVBINConnection* a = Dvbin().AddIncomingConnection(-1);
    Dvbin().SetUserConnection(6, a);
    Dvbin().SetUserConnection(7, a);
    Dvbin().Update();
    EXPECT_FALSE(Dvbin().HasUser(6));
    EXPECT_FALSE(Dvbin().HasUser(7));
    EXPECT_EQ(Dvbin().GetConnections().GetCount(), 2u);
    EXPECT_FALSE(Dvbin().IsRunning());
}

TEST_F(DVBINManagerTest, AChangeOfServerKeepsTheStatusAStopByItselfClearsIt)
{
    const uint16_t port = FreePort();
    Config().SetServerStatus(1);
    Config().SetCurrentServerKey(99);
    Dvbin().ConnectToServer(String("127.0.0.1"), port); // nothing listens: the link keeps trying
    EXPECT_TRUE(Dvbin().IsRunning());
    Dvbin().ConnectToServer(String("127.0.0.1"), FreePort());
    EXPECT_EQ(Config().GetCurrentServerKey(), 99u);
    EXPECT_EQ(Config().GetServerStatus(), 1);
    // Connections gone while not hosting: the worker ends by itself and clears the status.
    Dvbin().Stop();
    Config().SetServerStatus(1);
    Config().SetCurrentServerKey(99);
    Dvbin().SearchServers(0);
    ASSERT_TRUE(Eventually([&] { return Dvbin().GetSearchPort() == -1; }));
    {
        // An empty list ends the worker at its next quiet pass.
        Dvbin().ForEachConnection([](DVBINConnection* c) { c->SetClosing(true); });
    }
    EXPECT_TRUE(Eventually([&] {
        Dvbin().Update();
        return !Dvbin().IsRunning();
    }));
    EXPECT_EQ(Config().GetCurrentServerKey(), 0u);
}

TEST_F(DVBINManagerTest, AClientConnectsToAHostedServerOverLoopback)
{
    const uint16_t port = FreePort();
    Dvbin().CreateServer(port);
    ASSERT_TRUE(Dvbin().IsRunning());

    ClientGameSession session;
    NetworkManager client;
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    game->SetName(String("Demo"));
    session.AttachGame(game, String(""));
    game->CreatePlayer(1, 0, 0);
    game->SetDefaultUserID(1);
    client.Init(nullptr, &session);
    client.SetSocketTimeout(1);
    session.SetNetworkManager(&client);
    DVBINConnectionManager& dvbin = *client.GetDVBINConnectionManager();
    const uint32_t serverKey = CRC32::ComputeString(("192.168.4.5:" + std::to_string(port)).c_str(), 0);
    client.GetNetworkConfig()->SetCurrentServerKey(serverKey);
    client.GetNetworkConfig()->GetServerTable().AddEmpty(serverKey); // as the table sync makes it
    dvbin.ConnectToServer(String("127.0.0.1"), port);
    // Frames on both sides until the client has its ID from the host and the group list.
    const bool connected = Eventually([&] {
        Dvbin().Update();
        dvbin.Update();
        return client.GetNetworkConfig()->GetServerStatus() == 2 && game->GetDefaultUserID() != 1;
    }, 4000);
    EXPECT_TRUE(connected);
    EXPECT_GE(game->GetDefaultUserID(), 6u);
    // The host serves the client's user through the connection it accepted.
    DVBINConnection* served = Dvbin().GetUserConnection(game->GetDefaultUserID());
    ASSERT_NE(served, nullptr);
    EXPECT_FALSE(served->IsOutgoing());
    // Pings go out until the first answer; the answer measures the round trip.
    EXPECT_TRUE(Eventually([&] {
        Dvbin().Update();
        dvbin.Update();
        return dvbin.GetLastPongTime() >= 0.0f;
    }, 4000));

    dvbin.ConnectToServer(String(), DVBINConnection::kNoPort);
    session.AttachGame(nullptr, String(""));
    client.Shutdown();
    game->Release();
}

TEST_F(DVBINManagerTest, ASilentServerIsPingedReconnectedAndGivenUp)
{
    // A server that accepts and never answers.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackAddress(0);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(listener, 8);
    socklen_t n = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    std::atomic<int> accepted(0);
    std::atomic<bool> quit(false);
    std::vector<int> sockets;
    std::string received;
    std::thread server([&] {
        while (!quit)
        {
            pollfd p = { listener, POLLIN, 0 };
            if (poll(&p, 1, 10) == 1)
            {
                sockets.push_back(accept(listener, nullptr, nullptr));
                ++accepted;
            }
            for (int s : sockets)
            {
                char b[4096];
                const ssize_t got = recv(s, b, sizeof(b), MSG_DONTWAIT);
                if (got > 0) received.append(b, size_t(got));
            }
        }
    });
    Dvbin().ConnectToServer(String("127.0.0.1"), ntohs(a.sin_port));
    DVBINConnection* link = Dvbin().GetMessageLink();
    // Silent for a time-out: pinged; then a miss per time-out, with a reconnect at each of the
    // first two; given up at the third.
    Timer took;
    EXPECT_TRUE(Eventually([&] { return !Dvbin().IsRunning(); }, 9000));
    took.Update();
    EXPECT_GT(took.GetElapsed(), 3.0f);
    EXPECT_TRUE(link->IsUnreachable());
    EXPECT_EQ(accepted.load(), 3); // the first connect and two reconnects
    quit = true;
    server.join();
    for (int s : sockets) close(s);
    close(listener);
    // Each connect sent the user ID request and the hello; each reconnect also the join and
    // the scene key; pings went out meanwhile.
    auto count = [&](uint32_t kind) {
        uint32_t c = 0;
        for (size_t at = received.find("DMN3"); at != std::string::npos; at = received.find("DMN3", at + 1))
            if (at + 17 <= received.size() && received.substr(at + 13, 4) == LE(kind)) ++c;
        return c;
    };
    uint32_t locals = 0;
    for (uint32_t i = 0; i < m_game->GetUsers().GetCount(); ++i) locals += m_game->GetUsers()[i]->IsLocal();
    EXPECT_EQ(count(DVBINConnection::kKindUserIdRequest), 3u * locals);
    EXPECT_EQ(count(DVBINConnection::kKindHello), 3u * locals);
    EXPECT_EQ(count(DVBINConnection::kKindSceneKey), 2u * locals);
    EXPECT_GE(count(DVBINConnection::kKindPing), 1u);
    EXPECT_TRUE(link->IsClosed());
}
