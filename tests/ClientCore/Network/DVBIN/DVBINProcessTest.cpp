#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <map>
#include "ClientCore/Network/NetworkTestFixture.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"
#include "support/LoopbackSockets.h"

using namespace NetworkTesting;

namespace
{
std::string Packet(const std::string& tag, char type, uint32_t user, uint32_t kind, const std::string& body)
{
    return tag + type + LE(uint32_t(body.size())) + LE(user) + LE(kind) + body;
}

std::string GroupList(const std::vector<std::pair<std::string, uint32_t>>& groups)
{
    std::string b = LE(uint32_t(groups.size()));
    for (const auto& g : groups) b += LE(uint32_t(g.first.size() + 1)) + g.first + std::string(1, '\0') + LE(g.second);
    return b;
}

// The host is the fixture's player (hosting, local user 1); its connections come from here.
class DVBINProcessTest : public NetworkTest
{
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        m_manager.SetSocketTimeout(1);
        m_tag = Dvbin().GetTag().Chars();
        // The hosted session as hosting would make it: server "host:1" with its "Default".
        const uint32_t server = CRC32::ComputeString("host:1", 0);
        Table().GetServerTable().AddEmpty(server);
        Table().GetServerTable().Get(server)->sessions.AddEmpty(CRC32::ComputeString("Default", 0));
        Table().GetServerTable().Get(server)->sessions.Get(CRC32::ComputeString("Default", 0))->name = "Default";
        Table().SetCurrentServer(server);
        Table().SetCurrentSession(CRC32::ComputeString("Default", 0));
    }
    // Control bytes received on a connection, processed as this frame would.
    std::string Process(DVBINConnection* c, const std::string& bytes)
    {
        c->GetControlIn().Append(uint32_t(bytes.size()), bytes.data());
        c->ProcessControl();
        Buffer sent;
        c->TakeSendQueue(sent);
        return Bytes(sent);
    }
    std::string m_tag;
};
} // namespace

TEST_F(DVBINProcessTest, ServerWritersGroupListsAndRefusals)
{
    DVBINConnection* c = Dvbin().AddIncomingConnection(-1);
    c->SetServerVersion(1);
    Buffer out;
    // No group yet: a count of 0, then the version-1 client's user ID.
    EXPECT_TRUE(c->WritePacket(DVBINConnection::kKindHello, 6, 0, out, true));
    EXPECT_EQ(Bytes(out), Packet(m_tag, 'S', 6, 4, LE(0) + "U" + LE(6)));
    ASSERT_TRUE(Dvbin().AddUserToGroup(String("Default"), 6));
    ASSERT_TRUE(Dvbin().AddUserToGroup(String("Default"), 8));
    out.SetSize(0);
    c->WritePacket(DVBINConnection::kKindHello, 6, 0, out, true);
    EXPECT_EQ(Bytes(out), Packet(m_tag, 'S', 6, 4, GroupList({ { "Default", 2 } }) + "U" + LE(6)));
    c->SetServerVersion(2);
    out.SetSize(0);
    c->WritePacket(DVBINConnection::kKindHello, 6, 0, out, true);
    EXPECT_EQ(Bytes(out), Packet(m_tag, 'Y', 6, 4, GroupList({ { "Default", 2 } })));
    // A server's join and leave are each followed at once by the group list.
    out.SetSize(0);
    c->WritePacket(DVBINConnection::kKindJoin, 6, 0, out, true);
    const std::string join = LE(m_session.GetGameIdentifier()) + LE(8) + std::string("Default", 8);
    EXPECT_EQ(Bytes(out), Packet(m_tag, 'Y', 6, 1, join) + Packet(m_tag, 'Y', 6, 4, GroupList({ { "Default", 2 } })));
    out.SetSize(0);
    c->WritePacket(DVBINConnection::kKindLeave, 6, 0, out, true);
    EXPECT_EQ(Bytes(out), Packet(m_tag, 'Y', 6, 2, "") + Packet(m_tag, 'Y', 6, 4, GroupList({ { "Default", 2 } })));
    // The refusal is a header alone naming the refused user.
    out.SetSize(0);
    c->WritePacket(DVBINConnection::kKindRefusal, 9, 0, out, true);
    EXPECT_EQ(Bytes(out), Packet(m_tag, 'Y', 9, 1024, ""));
    // A join without a current session name writes nothing; SendMessage still answers 1.
    Table().SetCurrentSession(0);
    out.SetSize(0);
    EXPECT_FALSE(c->WritePacket(DVBINConnection::kKindJoin, 6, 0, out, true));
    EXPECT_EQ(c->SendMessage(DVBINConnection::kKindJoin, 6, 0, true), 1u);
    Buffer sent;
    c->TakeSendQueue(sent);
    EXPECT_EQ(sent.GetSize(), 0u);
    // Message targets.
    Buffer record;
    record.Append(3, "\x05\x00\x11");
    record.Append(4, LE(42).data());
    uint32_t toUser = 0, toScene = 0;
    EXPECT_TRUE(DVBINConnectionManager::PeekMessageTarget(record, 0, toUser, toScene));
    EXPECT_EQ(toUser, 42u);
    record.GetData()[2] = 0x22;
    EXPECT_TRUE(DVBINConnectionManager::PeekMessageTarget(record, 0, toUser, toScene));
    EXPECT_EQ(toScene, 42u);
    record.GetData()[2] = 0x33;
    EXPECT_FALSE(DVBINConnectionManager::PeekMessageTarget(record, 0, toUser, toScene));
    EXPECT_FALSE(DVBINConnectionManager::PeekMessageTarget(record, 1, toUser, toScene));
}

TEST_F(DVBINProcessTest, GroupsAndTheUsersOfAConnection)
{
    const uint32_t groupsBefore = Dvbin().GetGroupCount();
    EXPECT_FALSE(Dvbin().AddUserToGroup(String("default"), 6));
    EXPECT_FALSE(Dvbin().AddUserToGroup(String("Default "), 6));
    EXPECT_EQ(Dvbin().GetGroupCount(), groupsBefore);
    EXPECT_TRUE(Dvbin().AddUserToGroup(String("Default"), 6));
    EXPECT_TRUE(Dvbin().AddUserToGroup(String("Default"), 6));
    EXPECT_EQ(Dvbin().GetGroupUserCount(String("Default")), 1u);
    EXPECT_STREQ(Dvbin().GetUserGroup(6).Chars(), "Default");
    EXPECT_STREQ(Dvbin().GetGroupNameAt(0).Chars(), "Default");
    EXPECT_TRUE(Dvbin().RemoveUserFromGroup(String("Default"), 6));
    EXPECT_EQ(Dvbin().GetGroupCount(), groupsBefore);
    EXPECT_TRUE(Dvbin().GetUserGroup(6).IsEmpty());
    DVBINConnectionManager::UserList users;
    EXPECT_FALSE(Dvbin().GetGroupUsers(String("Default"), users));

    DVBINConnection* c = Dvbin().AddIncomingConnection(-1);
    Dvbin().SetUserConnection(6, c);
    EXPECT_EQ(Dvbin().GetConnectionUser(c, 0), 6);
    EXPECT_EQ(Dvbin().GetConnectionUser(c, 1), -1);
    Dvbin().SetUserConnection(12, nullptr);
    EXPECT_TRUE(Dvbin().HasUser(12));
    EXPECT_EQ(Dvbin().GetUserConnection(12), nullptr);

    // A connection serving two users goes: both are removed, and the group hears of each.
    Dvbin().SetHosting(true);
    m_session.AddRemoteUser(6, 0);
    m_session.AddRemoteUser(8, 0);
    Dvbin().SetUserConnection(8, c);
    Dvbin().AddUserToGroup(String("Default"), 6);
    Dvbin().AddUserToGroup(String("Default"), 8);
    DVBINConnection* member = Dvbin().AddIncomingConnection(-1);
    m_session.AddRemoteUser(9, 0);
    Dvbin().SetUserConnection(9, member);
    Dvbin().AddUserToGroup(String("Default"), 9);
    Dvbin().RemoveConnection(c);
    EXPECT_FALSE(Dvbin().HasUser(6));
    EXPECT_FALSE(Dvbin().HasUser(8));
    EXPECT_EQ(m_game->GetPlayer(6), nullptr);
    EXPECT_EQ(m_game->GetPlayer(8), nullptr);
    EXPECT_EQ(Dvbin().GetGroupUserCount(String("Default")), 1u);
    Buffer sent;
    member->TakeSendQueue(sent);
    EXPECT_NE(Bytes(sent).find(LE(6) + LE(2)), std::string::npos);
    EXPECT_NE(Bytes(sent).find(LE(8) + LE(2)), std::string::npos);
    VEK_DELETE(c);

    // Sending to a group of three allocates nothing once the scratch has room.
    for (uint32_t u : { 20u, 21u }) {
        DVBINConnection* m = Dvbin().AddIncomingConnection(-1);
        m_session.AddRemoteUser(u, 0);
        Dvbin().SetUserConnection(u, m);
        Dvbin().AddUserToGroup(String("Default"), u);
    }
    Dvbin().Update();
    Dvbin().SendToGroup(DVBINConnection::kKindSceneKey, 9, 0);
    for (DVBINConnection* m : { member, Dvbin().GetUserConnection(20), Dvbin().GetUserConnection(21) }) m->TakeSendQueue(sent);
    const uint32_t before = Memory::GetAllocationCount();
    Dvbin().SendToGroup(DVBINConnection::kKindSceneKey, 9, 0);
    EXPECT_EQ(Memory::GetAllocationCount(), before);
    // User -1, or one without a group, reaches nobody (not the members of the last call).
    for (DVBINConnection* m : { member, Dvbin().GetUserConnection(20), Dvbin().GetUserConnection(21) }) m->TakeSendQueue(sent);
    Dvbin().SendToGroup(DVBINConnection::kKindSceneKey, 0xFFFFFFFFu, 0);
    Dvbin().SendToGroup(DVBINConnection::kKindSceneKey, 77, 0);
    member->TakeSendQueue(sent);
    EXPECT_EQ(sent.GetSize(), 0u);
}

TEST_F(DVBINProcessTest, ProtocolVersionsFromTheFirstPackets)
{
    struct Case
    {
        bool        server;
        char        type;
        uint32_t    kind;
        uint8_t     clientBefore, serverBefore;
        uint8_t     clientAfter, serverAfter;
        bool        byteConsumed; // seen through the answer: the game identifier reads right
    };
    const Case cases[] = {
        { true, 'T', 4, 0, 0, 2, 2, false },
        { true, 'S', 4, 0, 0, 2, 1, false },
        { true, 'S', 4, 1, 1, 1, 1, false },     // kept once set
        { true, 'T', 4096, 0, 0, 2, 2, true },   // version from the first body byte
        { true, 'T', 16384, 0, 0, 2, 2, true },
        { true, 'T', 4096, 2, 2, 2, 2, true },   // skipped when already 2
        { false, 'Y', 4, 0, 0, 2, 2, false },
        { false, 'S', 4, 0, 0, 1, 2, false },
        { false, 'Y', 4096, 0, 0, 2, 2, true },
        { false, 'S', 4096, 0, 0, 1, 2, false },
        { false, 'Y', 16384, 2, 2, 2, 2, true },
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const Case& k = cases[i];
        SCOPED_TRACE(i);
        Dvbin().SetHosting(k.server);
        DVBINConnection* c = k.server ? Dvbin().AddIncomingConnection(-1) : Dvbin().GetMessageLink();
        c->SetClientVersion(k.clientBefore);
        c->SetServerVersion(k.serverBefore);
        std::string body;
        if (k.kind == 4)
            body = k.server ? LE(m_session.GetGameIdentifier()) : LE(0);
        else if (k.server)
            body = std::string(1, '\x02') + LE(m_session.GetGameIdentifier());
        else
            body = std::string(1, '\x02') + "U" + LE(1) + LE(31);
        const std::string answer = Process(c, Packet(m_tag, k.type, 3, k.kind, body));
        EXPECT_EQ(c->GetClientVersion(), k.clientAfter);
        EXPECT_EQ(c->GetServerVersion(), k.serverAfter);
        if (k.server && k.kind != 4)
        {
            EXPECT_EQ(answer.size() > 17 && answer.substr(13, 4) == LE(k.kind), k.byteConsumed) << answer.size();
        }
        if (!k.server && k.kind != 4)
        {
            EXPECT_EQ(m_game->GetPlayer(31) != nullptr, k.byteConsumed);
            if (m_game->GetPlayer(31)) m_session.ChangeUserID(31, 1);
        }
        Buffer drained;
        Dvbin().GetMessageLink()->TakeSendQueue(drained);
    }
}

namespace
{
// A second player: its own manager, session and game (local user 1, a remote player 40 left
// from an earlier session), linked to the fixture's hosting player over 127.0.0.1.
struct Peer
{
    ClientGameSession session;
    NetworkManager    manager;
    Game*             game = nullptr;
    Peer()
    {
        game = VEK_NEW(Game, kMemoryTagNone);
        game->SetName(String("Demo"));
        session.AttachGame(game, String(""));
        game->CreatePlayer(1, 0, 0);
        game->SetDefaultUserID(1);
        session.AddRemoteUser(40, 0);
        manager.Init(&Kernel::GetInstance(), &session); // the same kernel table names the session to join
        manager.SetSocketTimeout(1);
        session.SetNetworkManager(&manager);
    }
    ~Peer()
    {
        session.AttachGame(nullptr, String(""));
        manager.Shutdown();
        game->Release();
    }
    DVBINConnectionManager& Dvbin() { return *manager.GetDVBINConnectionManager(); }
};

// Moves what from queued to to, and lets to act on it.
void Deliver(DVBINConnection* from, DVBINConnection* to)
{
    ASSERT_TRUE(from->PumpSend());
    for (int i = 0; i < 300; ++i)
    {
        to->PumpReceive();
        if (to->TakeControl())
        {
            to->TakeControl(); // the other receive set, once the first is drained
            to->ProcessControl();
            return;
        }
        usleep(1000);
    }
    FAIL() << "nothing arrived";
}
} // namespace

TEST_F(DVBINProcessTest, AVersion2ClientJoinsTheHostedGame)
{
    Dvbin().SetHosting(true);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackAddress(0);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(listener, 1);
    socklen_t n = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);

    Peer peer;
    DVBINConnection* link = peer.Dvbin().GetMessageLink();
    link->SetHost(String("127.0.0.1"), ntohs(a.sin_port));
    ASSERT_TRUE(link->Connect());
    pollfd p = { listener, POLLIN, 0 };
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    DVBINConnection* hostSide = Dvbin().AddIncomingConnection(accept(listener, nullptr, nullptr));
    close(listener);
    // As the table sync leaves a client that asked to join "Default" on host:1.
    peer.manager.GetNetworkConfig()->SetCurrentServerKey(CRC32::ComputeString("host:1", 0));
    peer.manager.GetNetworkConfig()->SetCurrentSessionKey(CRC32::ComputeString("Default", 0));
    peer.manager.GetNetworkConfig()->SetSessionStatus(1);

    // The user ID: the host's counter starts at 5, so the client becomes 6.
    link->SetClientVersion(2);
    link->SendMessage(DVBINConnection::kKindUserIdRequest, 1, 0, false);
    Deliver(link, hostSide);
    EXPECT_EQ(Dvbin().GetConnectionUser(hostSide, 0), 6);
    Deliver(hostSide, link);
    EXPECT_EQ(peer.game->GetDefaultUserID(), 6u);
    EXPECT_NE(peer.game->GetPlayer(6), nullptr);
    // The answer to a pending session asks to join at once (kind 1 for 6); the hello lists groups.
    link->SendMessage(DVBINConnection::kKindHello, 6, 0, false);
    Deliver(link, hostSide);
    EXPECT_EQ(Dvbin().GetGroupUserCount(String("Default")), 1u);
    const GamePlayer* remote = m_game->GetPlayer(6);
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(remote->IsRemote());
    EXPECT_EQ(remote->GetSceneID(), 0u);
    Deliver(hostSide, link);
    EXPECT_EQ(peer.manager.GetNetworkConfig()->GetSessionStatus(), 2);
    EXPECT_EQ(peer.game->GetPlayer(40), nullptr); // the earlier session's player went
    EXPECT_EQ(hostSide->GetClientVersion(), 2);
    EXPECT_EQ(hostSide->GetServerVersion(), 2);
}

TEST_F(DVBINProcessTest, AVersion1ClientLearnsItsIdFromTheHello)
{
    Dvbin().SetHosting(true);
    DVBINConnection* c = Dvbin().AddIncomingConnection(-1);
    const std::string answer = Process(c, Packet(m_tag, 'S', 0, 4, LE(m_session.GetGameIdentifier())));
    EXPECT_EQ(answer, Packet(m_tag, 'S', 6, 4, GroupList({}) + "U" + LE(6)));
    EXPECT_EQ(Dvbin().GetConnectionUser(c, 0), 6);

    // The client side of that answer.
    Dvbin().SetHosting(false);
    DVBINConnection* link = Dvbin().GetMessageLink();
    Process(link, answer);
    EXPECT_EQ(m_game->GetDefaultUserID(), 6u);
    EXPECT_EQ(Dvbin().GetConnectionUser(link, 0), 6);
}

TEST_F(DVBINProcessTest, RefusalsAndTheRemoteDebugGame)
{
    Dvbin().SetHosting(true);
    DVBINConnection* c = Dvbin().AddIncomingConnection(-1);
    c->SetServerVersion(2);
    const std::string other = std::string(1, '\x02') + LE(m_session.GetGameIdentifier() ^ 1);
    EXPECT_EQ(Process(c, Packet(m_tag, 'T', 3, 4096, other)), Packet(m_tag, 'Y', 3, 1024, ""));
    EXPECT_EQ(Process(c, Packet(m_tag, 'T', 3, 4, LE(m_session.GetGameIdentifier() ^ 1))), Packet(m_tag, 'Y', 3, 1024, ""));
    EXPECT_EQ(Dvbin().GetConnectionUser(c, 0), -1);
    // A host running the remote-debug game accepts any game.
    m_manager.SetRemoteDebugGameName(String("Demo"));
    const std::string answer = Process(c, Packet(m_tag, 'T', 3, 4096, other));
    EXPECT_EQ(answer.substr(13, 4), LE(4096));
    m_manager.SetRemoteDebugGameName(String(""));

    // The client refused: statuses 0 and the links let go at the end of the update.
    Dvbin().SetHosting(false);
    DVBINConnection* link = Dvbin().GetMessageLink();
    link->SetHost(String("server"), 5000);
    Config().SetServerStatus(2);
    Config().SetSessionStatus(1);
    // From an accepted peer a refusal means nothing.
    Process(c, Packet(m_tag, 'Y', 1, 1024, ""));
    EXPECT_EQ(Config().GetServerStatus(), 2);
    link->GetControlIn().Append(17, Packet(m_tag, 'Y', 1, 1024, "").data());
    Dvbin().Update();
    EXPECT_EQ(Config().GetServerStatus(), 0);
    EXPECT_EQ(Config().GetSessionStatus(), 0);
    EXPECT_EQ(Dvbin().GetMessageLink()->GetPort(), DVBINConnection::kNoPort);
}

TEST_F(DVBINProcessTest, ClientRoleKinds)
{
    DVBINConnection* link = Dvbin().GetMessageLink();
    const uint32_t arena = CRC32::ComputeString("Arena", 0);
    Config().GetServerTable().AddEmpty(arena);
    ServerRecord& record = *Config().GetServerTable().Get(arena);
    record.sessions.AddEmpty(5);
    Config().SetCurrentServerKey(arena);
    // A group list of body length 4 empties the sessions and sets the statuses.
    Process(link, Packet(m_tag, 'S', 1, 4, LE(0)));
    EXPECT_EQ(Config().GetServerTable().Get(arena)->sessions.GetCount(), 0u);
    EXPECT_EQ(Config().GetServerStatus(), 2);
    EXPECT_EQ(Config().GetSessionStatus(), 0);
    Process(link, Packet(m_tag, 'S', 1, 4, GroupList({ { "Default", 3 }, { "", 0 } })));
    const SessionInfo* info = Config().GetServerTable().Get(arena)->sessions.Get(CRC32::ComputeString("Default", 0));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->userCount, 3u);
    EXPECT_EQ(Config().GetServerTable().Get(arena)->sessions.GetCount(), 2u);
    // A group count that runs past the body reads nothing beyond it.
    Process(link, Packet(m_tag, 'S', 1, 4, LE(1000) + LE(200)));

    // Scene keys, no scene and diffusion lists of remote users; a local user's are not touched.
    m_session.AddRemoteUser(7, 0);
    Process(link, Packet(m_tag, 'S', 7, 16, LE(44)));
    EXPECT_EQ(m_game->GetPlayer(7)->GetSceneID(), 44u);
    EXPECT_EQ(Dvbin().GetUserConnection(7), link);
    Process(link, Packet(m_tag, 'S', 7, 32, ""));
    EXPECT_EQ(m_game->GetPlayer(7)->GetSceneID(), 0u);
    Process(link, Packet(m_tag, 'S', 1, 16, LE(44)));
    EXPECT_EQ(m_game->GetPlayer(1)->GetSceneID(), 0u);
    Process(link, Packet(m_tag, 'S', 7, 64, LE(0) + LE(2) + LE(1) + LE(9)));
    EXPECT_EQ(m_game->GetPlayer(7)->GetDiffusionList().GetCount(), 2u);
    Process(link, Packet(m_tag, 'S', 7, 64, LE(0) + LE(0x40000000)));
    EXPECT_EQ(m_game->GetPlayer(7)->GetDiffusionList().GetCount(), 2u); // a count past the body: skipped

    // Pings: answered for the same user; an answer measures the round trip on the clock.
    EXPECT_EQ(Process(link, Packet(m_tag, 'S', 7, 256, "")), Packet(m_tag, 'S', 7, 512, ""));
    record.averagePingDelay = 1.0f;
    link->SetMissedCount(2);
    Process(link, Packet(m_tag, 'S', 1, 512, ""));
    const ServerRecord& after = *Config().GetServerTable().Get(arena);
    EXPECT_GE(Dvbin().GetLastPongTime(), 0.0f);
    EXPECT_EQ(after.currentPingDelay, Dvbin().GetLastPongTime());
    EXPECT_FLOAT_EQ(after.averagePingDelay, (1.0f + after.currentPingDelay) / 2);
    EXPECT_EQ(link->GetMissedCount(), 0u);

    // A leave: a remote user goes; a local one means the server dropped it.
    Process(link, Packet(m_tag, 'S', 7, 2, ""));
    EXPECT_EQ(m_game->GetPlayer(7), nullptr);
    Config().SetSessionStatus(2);
    link->GetControlIn().Append(17, Packet(m_tag, 'S', 1, 2, "").data());
    Dvbin().Update();
    EXPECT_EQ(Config().GetSessionStatus(), 0);
    EXPECT_EQ(Config().GetServerStatus(), 0);
}

TEST_F(DVBINProcessTest, ADiffusionListIsReadInTimeProportionalToItsLength)
{
    // Lists of 10,000 and of 80,000 distinct identifiers, then two repeats: each is listed
    // once in the order it came, and the longer list takes time in proportion.
    DVBINConnection* link = Dvbin().GetMessageLink();
    m_session.AddRemoteUser(7, 0);
    auto packet = [this](uint32_t n) {
        std::string body = LE(0) + LE(n + 2);
        for (uint32_t k = n; k >= 1; --k) body += LE(k);
        return Packet(m_tag, 'S', 7, 64, body + LE(n) + LE(1));
    };
    const std::string small = packet(10000), large = packet(80000);
    const Array<uint32_t, kMemoryTagNetwork>& list = m_game->GetPlayer(7)->GetDiffusionList();
    EXPECT_TRUE(CostRatio::Within("diffusion lists of 10,000 and 80,000 identifiers", [&] { Process(link, small); },
                                  [&] {
                                      ASSERT_EQ(list.GetCount(), 10000u);
                                      Process(link, large);
                                  },
                                  8.0));
    ASSERT_EQ(list.GetCount(), 80000u);
    EXPECT_EQ(list[0], 80000u);
    EXPECT_EQ(list[79999], 1u);
    EXPECT_TRUE(m_game->GetPlayer(7)->GetFlags() & GamePlayer::kFlagDiffusionChanged);
}

namespace
{
// count names (prefix and a number) in descending order of their CRC-32.
std::vector<std::string> NamesInDescendingKeyOrder(const std::string& prefix, uint32_t count)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return CRC32::ComputeString(a.c_str(), 0) > CRC32::ComputeString(b.c_str(), 0);
    });
    return names;
}
} // namespace

// A server's session list of 40,000 names in descending key order against one of 10,000: read
// in time proportional to its length, with the result of entering the sessions one at a time in
// the order sent (a name sent again takes its later user count). The scripts' list follows in
// the next frame: the earlier list's sessions, now stale, go; the session the scripts chose
// stays.
TEST_F(DVBINProcessTest, AHelloSessionListIsReadInTimeProportionalToItsLength)
{
    DVBINConnection* link = Dvbin().GetMessageLink();
    const uint32_t   arena = CRC32::ComputeString("Arena", 0), mine = CRC32::ComputeString("mine", 0);
    // This player's only server, as the client links to it.
    Table().GetServerTable().Empty(true);
    ConfigServer("Arena");
    ScriptServer("Arena", {"mine"});
    Config().SetCurrentServerKey(arena);
    Table().SetCurrentServer(arena);
    Table().SetCurrentSession(mine);
    std::map<uint32_t, std::pair<std::string, uint32_t>> expected; // the one-at-a-time result
    auto hello = [&](const std::string& prefix, uint32_t count) {
        std::vector<std::string> names = NamesInDescendingKeyOrder(prefix, count);
        names.push_back(names.front()); // sent again, with another count
        expected.clear();
        std::string body = LE(uint32_t(names.size()));
        for (uint32_t i = 0; i < names.size(); ++i)
        {
            body += LE(uint32_t(names[i].size() + 1)) + names[i] + std::string(1, '\0') + LE(i);
            expected[CRC32::ComputeString(names[i].c_str(), 0)] = { names[i], i };
        }
        return Packet(m_tag, 'S', 1, DVBINConnection::kKindHello, body);
    };
    const std::string small = hello("early", 10000), large = hello("session", 40000);
    auto receive = [&](const std::string& packet) {
        Process(link, packet);
        m_manager.Update();
    };
    EXPECT_TRUE(CostRatio::Within("hello session lists of 10,000 and 40,000 names in descending key order", [&] { receive(small); },
                                  [&] {
                                      ASSERT_EQ(Table().GetServerTable().Get(arena)->sessions.GetCount(), 10001u);
                                      receive(large);
                                  },
                                  4.0));

    const NetworkConfig::SessionTable& listed = Config().GetServerTable().Get(arena)->sessions;
    const NetworkConfig::SessionTable& scripts = Table().GetServerTable().Get(arena)->sessions;
    ASSERT_EQ(listed.GetCount(), expected.size() + 1);
    ASSERT_EQ(scripts.GetCount(), expected.size() + 1);
    for (uint32_t i = 0; i < listed.GetCount(); ++i)
    {
        const uint32_t key = listed.GetKeyAt(i);
        ASSERT_EQ(scripts.GetKeyAt(i), key);
        EXPECT_STREQ(scripts.GetValueAt(i).name.Chars(), listed.GetValueAt(i).name.Chars());
        EXPECT_EQ(scripts.GetValueAt(i).userCount, listed.GetValueAt(i).userCount);
        if (key == mine) continue;
        const auto want = expected.find(key);
        ASSERT_NE(want, expected.end()) << listed.GetValueAt(i).name.Chars();
        EXPECT_EQ(listed.GetValueAt(i).name.Chars(), want->second.first);
        EXPECT_EQ(listed.GetValueAt(i).userCount, want->second.second);
    }
    EXPECT_STREQ(scripts.Get(mine)->name.Chars(), "mine");
}

TEST_F(DVBINProcessTest, AcceptedPeersActOnlyForTheirOwnUsers)
{
    Dvbin().SetHosting(true);
    DVBINConnection* mine = Dvbin().AddIncomingConnection(-1);
    DVBINConnection* other = Dvbin().AddIncomingConnection(-1);
    m_session.AddRemoteUser(6, 0);
    Dvbin().SetUserConnection(6, mine);
    const std::string join = LE(m_session.GetGameIdentifier()) + LE(8) + std::string("Default", 8);
    // Another peer cannot join, move, or drop user 6, nor the host's own user 1.
    Process(other, Packet(m_tag, 'T', 6, 1, join));
    EXPECT_EQ(Dvbin().GetGroupUserCount(String("Default")), 0u);
    Process(other, Packet(m_tag, 'T', 6, 16, LE(5)));
    EXPECT_EQ(m_game->GetPlayer(6)->GetSceneID(), 0u);
    EXPECT_EQ(Dvbin().GetUserConnection(6), mine);
    Process(other, Packet(m_tag, 'T', 6, 2, ""));
    EXPECT_NE(m_game->GetPlayer(6), nullptr);
    Process(other, Packet(m_tag, 'T', 1, 16, LE(5)));
    EXPECT_EQ(m_game->GetPlayer(1)->GetSceneID(), 0u);
    // Its own user may.
    Process(mine, Packet(m_tag, 'T', 6, 1, join));
    EXPECT_EQ(Dvbin().GetGroupUserCount(String("Default")), 1u);
    // A name size past the body skips the packet.
    Process(mine, Packet(m_tag, 'T', 6, 1, LE(1) + LE(5000) + "Def"));
    EXPECT_EQ(Dvbin().GetGroupUserCount(String("Default")), 1u);
}

TEST_F(DVBINProcessTest, BytesAfterTheLastWholePacketStay)
{
    DVBINConnection* link = Dvbin().GetMessageLink();
    const std::string ping = Packet(m_tag, 'S', 1, 256, "");
    link->GetControlIn().Append(uint32_t(ping.size()), ping.data());
    link->GetControlIn().Append(6, "xyzDMN");
    link->ProcessControl();
    EXPECT_EQ(Bytes(link->GetControlIn()), "xyzDMN");
    EXPECT_EQ(link->GetControlReadPosition(), 6u);
    Buffer sent;
    link->TakeSendQueue(sent);
    EXPECT_EQ(Bytes(sent), Packet(m_tag, 'S', 1, 512, ""));
    // The next scan passes over them and takes the new packet; all consumed: emptied, cursor 0.
    link->GetControlIn().Append(uint32_t(ping.size()), ping.data());
    link->ProcessControl();
    EXPECT_EQ(link->GetControlIn().GetSize(), 0u);
    EXPECT_EQ(link->GetControlReadPosition(), 0u);
    link->TakeSendQueue(sent);
    EXPECT_EQ(Bytes(sent), Packet(m_tag, 'S', 1, 512, ""));
}

// A full diffusion list (the most a player keeps) goes in one control packet that a receiver
// takes whole: the packet as written passes the receive sorter's size check and its list
// arrives entire.
TEST_F(DVBINProcessTest, AFullDiffusionListFitsOneControlPacket)
{
    GamePlayer* local = m_game->GetPlayer(1);
    ASSERT_NE(local, nullptr);
    for (uint32_t id = 0; id < GamePlayer::kMaxDiffusionUsers; ++id) ASSERT_TRUE(local->AddToDiffusionList(id + 100));
    EXPECT_FALSE(local->AddToDiffusionList(7));
    DVBINConnection* link = Dvbin().GetMessageLink();
    Buffer out;
    ASSERT_TRUE(link->WritePacket(DVBINConnection::kKindDiffusionList, 1, 0, out, false));
    // One packet: its header announces the rest of what was written.
    ASSERT_GE(out.GetSize(), DVBINConnection::kHeaderSize);
    EXPECT_EQ(DVBINConnection::ReadU32(out.GetData() + 5), out.GetSize() - DVBINConnection::kHeaderSize);

    // The same bytes arriving from the server as remote user 7's list.
    m_session.AddRemoteUser(7, 0);
    const std::string seven = LE(7);
    std::memcpy(out.GetData() + 9, seven.data(), 4);
    Buffer messages, control, streams;
    EXPECT_EQ(link->SortIncoming(out, &messages, &control, &streams), out.GetSize());
    EXPECT_FALSE(link->IsBroken());
    ASSERT_EQ(control.GetSize(), out.GetSize());
    link->GetControlIn().Append(control.GetSize(), control.GetData());
    link->ProcessControl();
    const Array<uint32_t, kMemoryTagNetwork>& list = m_game->GetPlayer(7)->GetDiffusionList();
    ASSERT_EQ(list.GetCount(), GamePlayer::kMaxDiffusionUsers);
    EXPECT_EQ(list[0], 100u);
    EXPECT_EQ(list[GamePlayer::kMaxDiffusionUsers - 1], GamePlayer::kMaxDiffusionUsers + 99);
}

TEST_F(DVBINProcessTest, AConnectionIsGrantedAtMost256UserIds)
{
    Dvbin().SetHosting(true);
    const std::string game = LE(m_session.GetGameIdentifier());
    struct Case
    {
        const char* name;
        char        type;
        uint32_t    user, kind;
        std::string body;
    } cases[] = {
        { "user ID requests", 'T', 1, DVBINConnection::kKindUserIdRequest, std::string(1, char(2)) + game },
        { "further user ID requests", 'T', 1, DVBINConnection::kKindFurtherUserIdRequest, std::string(1, char(2)) + game },
        { "hellos of a version-1 client", 'S', 0, DVBINConnection::kKindHello, game },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        DVBINConnection* peer = Dvbin().AddIncomingConnection(-1);
        std::string requests;
        for (int i = 0; i < 300; ++i) requests += Packet(m_tag, c.type, c.user, c.kind, c.body);
        const std::string answers = Process(peer, requests);
        uint32_t answered = 0;
        for (size_t at = answers.find(m_tag); at != std::string::npos; at = answers.find(m_tag, at + 1)) ++answered;
        EXPECT_EQ(answered, DVBINConnection::kMaxGrantedUserIds);
        EXPECT_NE(Dvbin().GetConnectionUser(peer, DVBINConnection::kMaxGrantedUserIds - 1), -1);
        EXPECT_EQ(Dvbin().GetConnectionUser(peer, DVBINConnection::kMaxGrantedUserIds), -1);
        EXPECT_TRUE(log.Contains("DVBIN connection asked for more than 256 user IDs : no more granted."));
        EXPECT_EQ(log.Entries().size(), 1u);
    }
}
