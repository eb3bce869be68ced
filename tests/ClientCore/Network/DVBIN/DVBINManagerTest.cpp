#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/time.h>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "ClientCore/Network/NetworkTestFixture.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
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
        // A public address of a documentation range: a search probes nothing.
        PlatformTest::SetFirstInterfaceAddress("203.0.113.5");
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
    EXPECT_STREQ(record->name.Chars(), name.c_str());
    EXPECT_STREQ(record->sessionText.Chars(), "Default");
    ASSERT_NE(record->sessions.Get(session), nullptr);
    EXPECT_EQ(Config().GetServerStatus(), 2);
    EXPECT_EQ(Config().GetSessionStatus(), 1);
    EXPECT_EQ(Config().GetCurrentServerKey(), key);
    EXPECT_EQ(Config().GetCurrentSessionKey(), session);
    const ServerEntry* entry = Table().GetServerTable().Get(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->sessions.Get(session)->name.Chars(), "Default");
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
    EXPECT_EQ(Config().GetServerStatus(), 2);
    Dvbin().Update();
    EXPECT_EQ(Config().GetServerStatus(), 0); // the end step clears the current server (in the frame)
}

TEST_F(DVBINManagerTest, ManagerOperationsAndTheWorker)
{
    // A search of -1 only resets the search fields.
    Dvbin().SearchServers(0xFFFF);
    EXPECT_EQ(Dvbin().GetSearchPort(), -1);
    EXPECT_EQ(Dvbin().GetSearchHost(), 1);
    EXPECT_FALSE(Dvbin().IsRunning());
    // A search runs on the worker.
    Config().SetNetworkState(1);
    Dvbin().SearchServers(0);
    // 247 quick steps of a search that probes nothing (a public first address).
    EXPECT_TRUE(Eventually([&] {
        Dvbin().Update();
        return Config().GetNetworkState() == 3;
    }, 5000));
    EXPECT_EQ(Dvbin().GetSearchPort(), -1);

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
    Dvbin().Update();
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
    // The scripts chose the session "Default" of the server: the reconnects rejoin it.
    const uint32_t server = CRC32::ComputeString("Arena", 0);
    ScriptServer("Arena", { "Default" });
    Table().SetCurrentServer(server);
    Table().SetCurrentSession(CRC32::ComputeString("Default", 0));
    // A server that accepts and never answers; what each connection sent is kept apart.
    LoopbackListener listener;
    std::atomic<int> accepted(0);
    std::atomic<bool> quit(false);
    std::vector<int> sockets;
    std::vector<std::string> received;
    std::thread thread([&] {
        while (!quit)
        {
            pollfd p = { listener.fd, POLLIN, 0 };
            if (poll(&p, 1, 10) == 1)
            {
                sockets.push_back(accept(listener.fd, nullptr, nullptr));
                received.emplace_back();
                ++accepted;
            }
            for (size_t i = 0; i < sockets.size(); ++i)
            {
                char b[4096];
                const ssize_t got = recv(sockets[i], b, sizeof(b), MSG_DONTWAIT);
                if (got > 0) received[i].append(b, size_t(got));
            }
        }
    });
    Dvbin().ConnectToServer(String("127.0.0.1"), listener.port);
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
    thread.join();
    for (int s : sockets) close(s);
    // The kinds each connection carried, in order, pings apart.
    auto kinds = [&](const std::string& bytes, uint32_t& pings) {
        std::vector<uint32_t> out;
        pings = 0;
        for (size_t at = bytes.find("DMN3"); at != std::string::npos; at = bytes.find("DMN3", at + 1))
        {
            if (at + 17 > bytes.size()) break;
            uint32_t kind;
            std::memcpy(&kind, bytes.data() + at + 13, 4);
            if (kind == DVBINConnection::kKindPing)
                ++pings;
            else
                out.push_back(kind);
        }
        return out;
    };
    uint32_t locals = 0;
    for (uint32_t i = 0; i < m_game->GetUsers().GetCount(); ++i) locals += m_game->GetUsers()[i]->IsLocal();
    auto each = [&](std::vector<uint32_t> sequence) {
        std::vector<uint32_t> out;
        for (uint32_t kind : sequence) out.insert(out.end(), locals, kind);
        return out;
    };
    // A connect sends the user ID request and the hello (for every local player); a reconnect
    // also the join and the scene key, in that order; pings go out meanwhile.
    ASSERT_EQ(received.size(), 3u);
    uint32_t pings = 0, total = 0;
    EXPECT_EQ(kinds(received[0], pings), each({ DVBINConnection::kKindUserIdRequest, DVBINConnection::kKindHello }));
    total += pings;
    for (int i = 1; i < 3; ++i)
    {
        EXPECT_EQ(kinds(received[i], pings), each({ DVBINConnection::kKindUserIdRequest, DVBINConnection::kKindHello,
                                                    DVBINConnection::kKindJoin, DVBINConnection::kKindSceneKey }));
        total += pings;
    }
    EXPECT_GE(total, 1u);
    // The frame finds the link closed and destroys it: fresh links wait for the next connect.
    EXPECT_TRUE(link->IsClosed());
    Dvbin().Update();
    uint32_t listed = 0, closed = 0;
    Dvbin().ForEachConnection([&](DVBINConnection* c) {
        ++listed;
        closed += c->IsClosed() || c->IsOpen();
    });
    EXPECT_EQ(listed, 2u);
    EXPECT_EQ(closed, 0u);
}

namespace
{
// A raw client of the hosted server on 127.0.0.1.
int ConnectRaw(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer closed fd within ms milliseconds (what it sent before is skipped), with
// frame run between looks.
bool ClosedByPeer(int fd, int ms = 2000, const std::function<void()>& frame = [] {})
{
    for (int waited = 0; waited < ms; waited += 10)
    {
        frame();
        pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, 10) != 1) continue;
        char b[4096];
        const ssize_t n = recv(fd, b, sizeof(b), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
    return false;
}

std::string ReceivedBy(int fd)
{
    std::string got;
    char b[4096];
    for (ssize_t n; (n = recv(fd, b, sizeof(b), MSG_DONTWAIT)) > 0;) got.append(b, size_t(n));
    return got;
}

uint32_t IncomingCount(DVBINConnectionManager& dvbin)
{
    uint32_t n = 0;
    dvbin.ForEachConnection([&](DVBINConnection* c) { n += c->IsOutgoing() ? 0 : 1; });
    return n;
}
} // namespace

TEST_F(DVBINManagerTest, AConnectionWithItsExceptionBitSetIsNeitherReadNorWritten)
{
    const uint16_t port = FreePort();
    Dvbin().CreateServer(port);
    ASSERT_TRUE(Dvbin().IsRunning());
    // Two clients, wrapped one after the other so that their order is known.
    const int urgent = ConnectRaw(port);
    ASSERT_TRUE(Eventually([&] {
        Dvbin().Update();
        return IncomingCount(Dvbin()) == 1;
    }));
    const int plain = ConnectRaw(port);
    ASSERT_TRUE(Eventually([&] {
        Dvbin().Update();
        return IncomingCount(Dvbin()) == 2;
    }));
    std::vector<DVBINConnection*> incoming;
    Dvbin().ForEachConnection([&](DVBINConnection* c) {
        if (!c->IsOutgoing()) incoming.push_back(c);
    });
    // Urgent data sets the first one's exception bit for as long as it is not read.
    ASSERT_EQ(send(urgent, "!", 1, MSG_OOB), 1);
    // Both ask for a user ID.
    const std::string request = Dvbin().GetTag().Chars() + std::string("T") + LE(5) + LE(1) + LE(DVBINConnection::kKindUserIdRequest)
                                + std::string(1, '\2') + LE(m_session.GetGameIdentifier());
    ASSERT_EQ(send(urgent, request.data(), request.size(), 0), ssize_t(request.size()));
    ASSERT_EQ(send(plain, request.data(), request.size(), 0), ssize_t(request.size()));
    // The plain one is served: its user is bound and the answer comes back.
    std::string answer;
    EXPECT_TRUE(Eventually([&] {
        Dvbin().Update();
        answer += ReceivedBy(plain);
        return Dvbin().GetConnectionUser(incoming[1], 0) != -1 && !answer.empty();
    }));
    // The other is neither read nor written while the bit stays set.
    for (int i = 0; i < 100; ++i)
    {
        Dvbin().Update();
        usleep(2000);
    }
    EXPECT_EQ(Dvbin().GetConnectionUser(incoming[0], 0), -1);
    EXPECT_EQ(incoming[0]->GetReceived().GetSize(), 0u);
    EXPECT_EQ(ReceivedBy(urgent), "");
    close(urgent);
    close(plain);
}

TEST_F(DVBINManagerTest, AcceptedConnectionsWithoutAUserAreCapped)
{
    const uint16_t port = FreePort();
    Dvbin().CreateServer(port);
    ASSERT_TRUE(Dvbin().IsRunning());
    std::vector<int> clients;
    for (uint32_t i = 0; i < DVBINConnectionManager::kMaxUnboundAccepted; ++i) clients.push_back(ConnectRaw(port));
    ASSERT_TRUE(Eventually([&] {
        Dvbin().Update();
        return IncomingCount(Dvbin()) == DVBINConnectionManager::kMaxUnboundAccepted;
    }, 20000));
    // Past the cap a new client is closed at once...
    const int refused = ConnectRaw(port);
    EXPECT_TRUE(ClosedByPeer(refused, 5000, [&] { Dvbin().Update(); }));
    Dvbin().Update();
    EXPECT_EQ(IncomingCount(Dvbin()), DVBINConnectionManager::kMaxUnboundAccepted);
    // ... but a connection bound to a user does not count: one bound, one more is taken.
    DVBINConnection* bound = nullptr;
    Dvbin().ForEachConnection([&](DVBINConnection* c) {
        if (!c->IsOutgoing() && !bound) bound = c;
    });
    Dvbin().SetUserConnection(50, bound);
    const int taken = ConnectRaw(port);
    EXPECT_TRUE(Eventually([&] {
        Dvbin().Update();
        return IncomingCount(Dvbin()) == DVBINConnectionManager::kMaxUnboundAccepted + 1;
    }));
    EXPECT_FALSE(ClosedByPeer(taken, 100, [&] { Dvbin().Update(); }));
    close(refused);
    close(taken);
    for (int fd : clients) close(fd);
}

TEST_F(DVBINManagerTest, AnAcceptedDescriptorNoSelectSetCanHoldIsClosed)
{
    const uint16_t port = FreePort();
    Dvbin().CreateServer(port);
    ASSERT_TRUE(Dvbin().IsRunning());
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    // Every descriptor below the set size taken: the next accept gets one above it.
    std::vector<int> fillers;
    for (int fd = dup(0); fd >= 0; fd = dup(0))
    {
        if (fd >= FD_SETSIZE)
        {
            close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    sockaddr_in a = LoopbackAddress(port);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    const bool closed = ClosedByPeer(client, 3000);
    for (int fd : fillers) close(fd);
    EXPECT_TRUE(closed);
    Dvbin().Update();
    EXPECT_EQ(IncomingCount(Dvbin()), 0u);
    EXPECT_EQ(Dvbin().GetAcceptedSocketCount(), 0u);
    close(client);
}

namespace
{
// A clock that moves only when the test says.
std::atomic<int64_t> g_nowUs(0);
void SteppedClock(int32_t& seconds, int32_t& microseconds)
{
    const int64_t now = g_nowUs.load();
    seconds = int32_t(now / 1000000);
    microseconds = int32_t(now % 1000000);
}
} // namespace

TEST_F(DVBINManagerTest, AfterTheFirstAnswerOnePingGoesOutPerTenSeconds)
{
    timeval real;
    gettimeofday(&real, nullptr);
    g_nowUs = int64_t(real.tv_sec) * 1000000 + real.tv_usec;
    Timer::SetClockSource(SteppedClock);
    // A time-out far beyond the steps, so that no keep-alive ping mixes in.
    m_manager.SetSocketTimeout(60);
    LoopbackListener server;
    ConfigServer("Arena");
    Config().SetCurrentServerKey(CRC32::ComputeString("Arena", 0));
    Dvbin().ConnectToServer(String("127.0.0.1"), server.port);
    const int link = server.Accept();
    ASSERT_GE(link, 0);
    std::string received;
    auto pings = [&] {
        received += ReceivedBy(link);
        uint32_t c = 0;
        for (size_t at = received.find("DMN3"); at != std::string::npos; at = received.find("DMN3", at + 1))
            if (at + 17 <= received.size() && received.substr(at + 13, 4) == LE(DVBINConnection::kKindPing)) ++c;
        return c;
    };
    // Time stands still, and yet every pass pings until the first answer.
    EXPECT_TRUE(Eventually([&] { return pings() >= 3; }));
    const std::string answer = Dvbin().GetTag().Chars() + std::string("S") + LE(0) + LE(m_game->GetDefaultUserID()) + LE(DVBINConnection::kKindPingAnswer);
    ASSERT_EQ(send(link, answer.data(), answer.size(), 0), ssize_t(answer.size()));
    ASSERT_TRUE(Eventually([&] {
        Dvbin().Update();
        return Dvbin().GetLastPongTime() >= 0.0f;
    }));
    usleep(100000); // pings written before the answer was read
    const uint32_t before = pings();
    // A ping is one packet per local user.
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_game->GetUsers().GetCount(); ++i) n += m_game->GetUsers()[i]->IsLocal();
    // Afterwards: none while the clock shows 10 seconds or less since the last ping...
    usleep(200000);
    g_nowUs += 9900000;
    usleep(200000);
    EXPECT_EQ(pings(), before);
    // ... one once it shows more, and then none until 10 more seconds pass.
    g_nowUs += 200000;
    EXPECT_TRUE(Eventually([&] { return pings() == before + n; }));
    usleep(200000);
    EXPECT_EQ(pings(), before + n);
    g_nowUs += 10100000;
    EXPECT_TRUE(Eventually([&] { return pings() == before + 2 * n; }));
    usleep(200000);
    EXPECT_EQ(pings(), before + 2 * n);
    EXPECT_TRUE(Dvbin().IsRunning());
    Dvbin().Stop();
    Timer::SetClockSource(nullptr);
    close(link);
}

TEST_F(DVBINManagerTest, TheWorkerSortsForPlayersTheFrameCreatesAndDestroys)
{
    // The server this player connected to sends broadcasts (a copy per player) and messages
    // to remote users while the frame makes those users join and leave.
    m_manager.SetSocketTimeout(60); // no keep-alive reconnects within the test
    LoopbackListener server;
    Dvbin().ConnectToServer(String("127.0.0.1"), server.port);
    const int link = server.Accept();
    ASSERT_GE(link, 0);
    const std::string tag = Dvbin().GetTag().Chars();
    auto packet = [&](char type, uint32_t to, const std::string& record) {
        return tag + type + LE(uint32_t(record.size())) + LE(1) + LE(to) + record;
    };
    // A record for user target 0x11 with a 4-byte payload; the sorter rewrites its target.
    const std::string record = std::string(1, char(9)) + char(0) + char(0x11) + LE(0) + LE(42);
    // Messages to remote users cost the frame nothing (this player passes them over): many of
    // them, and one broadcast, keep the worker looking players up.
    std::string batch = packet('B', 0, record);
    for (int copy = 0; copy < 10; ++copy)
        for (uint32_t user = 100; user < 120; ++user) batch += packet('M', user, record);
    std::atomic<bool> quit(false);
    std::thread feeder([&] {
        while (!quit && send(link, batch.data(), batch.size(), MSG_NOSIGNAL) >= 0)
        {
            ReceivedBy(link); // what the player sends back is not this test's
            usleep(200);
        }
    });
    auto frame = [&] {
        Dvbin().Update();
        m_game->GetMessageManager().Flush();
    };
    for (int round = 0; round < 600; ++round)
    {
        for (uint32_t user = 100; user < 120; ++user) m_session.AddRemoteUser(user, user);
        frame();
        for (uint32_t user = 100; user < 120; ++user) m_session.RemoveUser(user);
        frame();
    }
    quit = true;
    feeder.join();
    // What the worker sorts now reaches this player's own user.
    DVBINConnection* messages = Dvbin().GetMessageLink();
    ASSERT_NE(messages, nullptr);
    const std::string mine = packet('M', 1, record);
    ASSERT_EQ(send(link, mine.data(), mine.size(), MSG_NOSIGNAL), ssize_t(mine.size()));
    EXPECT_TRUE(Eventually([&] {
        messages->GetMessagesIn().SetSize(0);
        messages->TakeMessages();
        messages->TakeMessages();
        return Bytes(messages->GetMessagesIn()).find(record) != std::string::npos;
    }));
    Dvbin().Stop();
    close(link);
}

TEST_F(DVBINManagerTest, VoiceRelayedToAPeerThatDoesNotReadKeepsWholePacketsWithinTheBound)
{
    m_manager.SetSocketTimeout(60); // no keep-alive ping joins the voice
    const uint16_t port = FreePort();
    Dvbin().CreateServer(port);
    ASSERT_TRUE(Dvbin().IsRunning());
    const int listener = ConnectRaw(port);
    ASSERT_TRUE(Eventually([&] {
        Dvbin().Update();
        return IncomingCount(Dvbin()) == 1;
    }));
    DVBINConnection* silent = nullptr;
    Dvbin().ForEachConnection([&](DVBINConnection* c) { silent = c->IsOutgoing() ? silent : c; });
    DVBINConnection* speaker = Dvbin().AddIncomingConnection(-1);
    m_session.AddRemoteUser(9, 0);
    m_session.AddRemoteUser(10, 0);
    Dvbin().SetUserConnection(9, speaker);
    Dvbin().SetUserConnection(10, silent);
    m_game->GetPlayer(9)->AddToDiffusionList(10);

    // 32 MB of voice while the worker sends what the socket takes and the peer reads nothing.
    const std::string tag = Dvbin().GetTag().Chars();
    const uint32_t data = 128u * 1024u;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < 256; ++i)
    {
        const std::string voice = std::string(data, char(i));
        const std::string packet = tag + "N" + LE(data + 8) + LE(9) + LE(0) + LE(data) + LE(8000 | 1u << 16) + voice;
        speaker->GetStreamsIn().Append(uint32_t(packet.size()), packet.data());
        speaker->ProcessStreams();
        largest = std::max(largest, silent->GetQueuedSize());
        usleep(1000);
    }
    EXPECT_LE(largest, DVBINConnection::kMaxQueued);

    // The peer reads at last: whole voice packets, newer ones after older ones.
    std::string got;
    for (int quiet = 0; quiet < 50;)
    {
        const std::string more = ReceivedBy(listener);
        got += more;
        quiet = more.empty() ? quiet + 1 : 0;
        usleep(10000);
    }
    const uint32_t whole = 17 + 8 + data;
    uint32_t packets = 0, previous = 0;
    for (size_t at = 0; at < got.size(); at += whole, ++packets)
    {
        ASSERT_LE(at + whole, got.size()) << "packet " << packets << " cut";
        ASSERT_EQ(got.substr(at, 5), tag + "N") << "packet " << packets;
        ASSERT_EQ(got.substr(at + 5, 4), LE(data + 8)) << "packet " << packets;
        const uint32_t number = uint8_t(got[at + 25]);
        EXPECT_EQ(got.compare(at + 25, data, std::string(data, char(number))), 0) << "packet " << packets;
        if (packets) { EXPECT_GT(number, previous); }
        previous = number;
    }
    EXPECT_GE(packets, 2u);
    EXPECT_EQ(previous, 255u);
    close(listener);
}

namespace
{
// The threads of this process.
std::set<std::string> Threads()
{
    std::set<std::string> tids;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') tids.insert(entry->d_name);
        closedir(dir);
    }
    return tids;
}
// The CPU time of some threads of this process, in seconds.
double CpuSeconds(const std::set<std::string>& tids)
{
    double seconds = 0.0;
    for (const std::string& tid : tids)
    {
        std::ifstream stat("/proc/self/task/" + tid + "/schedstat");
        double ns = 0.0;
        if (stat >> ns) seconds += ns * 1e-9;
    }
    return seconds;
}
} // namespace

TEST_F(DVBINManagerTest, AnIdleOpenLinkLetsTheWorkerSleep)
{
    m_manager.SetSocketTimeout(60); // no keep-alive within the test
    ConfigServer("Arena");
    Config().SetCurrentServerKey(CRC32::ComputeString("Arena", 0));
    LoopbackListener server;
    const std::set<std::string> before = Threads();
    Dvbin().ConnectToServer(String("127.0.0.1"), server.port);
    const int link = server.Accept();
    ASSERT_GE(link, 0);
    // The worker is the thread the connect started.
    std::set<std::string> worker;
    for (const std::string& tid : Threads())
        if (!before.count(tid)) worker.insert(tid);
    ASSERT_FALSE(worker.empty());
    // The server answers the first ping; from then on nothing is due for ten seconds.
    const std::string answer = Dvbin().GetTag().Chars() + std::string("S") + LE(0) + LE(m_game->GetDefaultUserID()) + LE(DVBINConnection::kKindPingAnswer);
    ASSERT_EQ(send(link, answer.data(), answer.size(), 0), ssize_t(answer.size()));
    ASSERT_TRUE(Eventually([&] {
        Dvbin().Update();
        return Dvbin().GetLastPongTime() >= 0.0f;
    }));
    usleep(100000);
    ReceivedBy(link);

    const double start = CpuSeconds(worker);
    usleep(2000000);
    const double used = CpuSeconds(worker) - start;
    ASSERT_TRUE(Dvbin().IsRunning());
    // A few percent of a core at most: 0.1 s of two.
    EXPECT_LT(used, 0.1) << "the worker used " << used << " s of CPU in two idle seconds";
    RecordProperty("workerCpuSeconds", std::to_string(used));
    Dvbin().Stop();
    close(link);
}
