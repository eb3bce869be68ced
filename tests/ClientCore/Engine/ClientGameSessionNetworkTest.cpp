#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
std::string Bytes(const Buffer& b, uint32_t start = 0, uint32_t count = 0xFFFFFFFFu)
{
    if (start > b.GetSize()) return std::string();
    const uint32_t n = count < b.GetSize() - start ? count : b.GetSize() - start;
    return std::string(reinterpret_cast<const char*>(b.GetData()) + start, n);
}

std::string LE(uint32_t v)
{
    const char bytes[4] = { char(v), char(v >> 8), char(v >> 16), char(v >> 24) };
    return std::string(bytes, 4);
}

// A user event record built by hand: kind, target, model "M", then the given argument bytes.
std::string Record(uint8_t kind, uint32_t target, uint8_t count, const std::string& arguments)
{
    std::string body = std::string(1, char(kind)) + LE(target) + LE(2) + std::string("M\0", 2) + std::string(1, char(count)) + arguments;
    const uint32_t size = uint32_t(body.size());
    return std::string(1, char(size)) + std::string(1, char(size >> 8)) + body;
}
std::string StringArgument(const char* text)
{
    return std::string("\x09", 1) + LE(uint32_t(std::strlen(text) + 1)) + std::string(text, std::strlen(text) + 1);
}

// A kernel, a current game whose local user 1 is attached to a session, a remote user 9
// reached through an accepted connection, and a network manager joined to the session. Both
// users carry model "M", whose handlers and state record what reaches them locally. The
// network is up (session status 2) unless a test says otherwise.
class SessionNetworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Kernel::GetInstance().Init(1));
        Kernel::GetInstance().SetDataPath(String((m_dir.Path() + "/").c_str()));
        m_game = VEK_NEW(Game, kMemoryTagNone);
        // The attach restarts the game, which makes its local user 0; the login renumbers it.
        m_session.AttachGame(m_game, String(""));
        ASSERT_TRUE(m_game->ChangeUserID(0, 1));
        // Queued records are delivered only while a game is current.
        Kernel::GetInstance().SetCurrentGame(m_game);
        m_local = m_game->GetLocalPlayer();
        ASSERT_NE(m_local, nullptr);
        ASSERT_TRUE(m_manager.Init(&Kernel::GetInstance(), &m_session));
        m_session.SetNetworkManager(&m_manager);
        m_session.AddRemoteUser(9, 0);
        m_peer = Dvbin().AddIncomingConnection(-1);
        ASSERT_NE(m_peer, nullptr);
        m_peer->SetServerVersion(2);
        Dvbin().SetUserConnection(9, m_peer);
        SetConnected(true);

        ASSERT_TRUE(m_game->GetScriptHost()->RunString(AIScriptKit::kRecorder));
        auto recorder = [](const char* h) { return AIScriptKit::HandlerRecipe(h, std::string("function M.") + h + "(...) rec('" + h + "', ...) end"); };
        m_model = AIScriptKit::BuildModel(m_dir, AIScriptKit::ModelRecipe("M", {}, {}, {{"idle", "function M.idle_onEnter() rec('idle') end"}},
                                                                           {recorder("onHit"), recorder("onEvent"), recorder("onHello")}));
        ASSERT_NE(m_model, nullptr);
        GiveModel(1);
        GiveModel(9);
    }
    void TearDown() override
    {
        m_session.AttachGame(nullptr, String(""));
        m_manager.Shutdown();
        Kernel::GetInstance().SetCurrentGame(nullptr);
        m_game->Release();
        if (m_model) m_model->Release();
        Kernel::GetInstance().Shutdown();
    }
    void SetConnected(bool up) { Kernel::GetInstance().GetNetworkSession()->SetCurrentSessionStatus(up ? 2 : 0); }
    DVBINConnectionManager& Dvbin() { return *m_manager.GetDVBINConnectionManager(); }
    HTTPConnectionManager&  Http() { return *m_manager.GetHTTPConnectionManager(); }
    void GiveModel(uint32_t userId)
    {
        GamePlayer* user = m_game->GetPlayer(userId);
        ASSERT_NE(user, nullptr);
        ASSERT_NE(user->GetAIController()->AddInstance(m_model), nullptr);
    }
    // The handler and state calls that reached this process's users since the last look.
    uint32_t DeliveredHere()
    {
        const uint32_t count = uint32_t(AIScriptKit::ReadLog(m_game->GetScriptHost()->GetLuaState()).size());
        m_game->GetScriptHost()->RunString("log = {}");
        return count;
    }
    // Flushes the game's queue; the number of records delivered locally.
    uint32_t FlushQueue()
    {
        EXPECT_EQ(m_game->GetMessageManager().Flush(), 1u);
        return DeliveredHere();
    }
    // Queues records in the game and flushes them.
    uint32_t Flush(const std::string& records)
    {
        Buffer b;
        b.Append(uint32_t(records.size()), records.data());
        m_game->GetMessageManager().CopyMessageTo(b);
        return FlushQueue();
    }
    std::string Sent(DVBINConnection* c)
    {
        Buffer b;
        c->TakeSendQueue(b);
        return Bytes(b);
    }
    std::string Streamed(DVBINConnection* c)
    {
        Buffer b;
        c->TakeStreamQueue(b);
        return Bytes(b);
    }
    // The header of a control packet of the message link's client role at version 1.
    static std::string Control(uint32_t kind, uint32_t user, const std::string& body)
    {
        return std::string("DMN3S") + LE(uint32_t(body.size())) + LE(user) + LE(kind) + body;
    }

    TempDir           m_dir;
    ClientGameSession m_session;
    NetworkManager    m_manager;
    Game*             m_game = nullptr;
    GamePlayer*       m_local = nullptr;
    DVBINConnection*  m_peer = nullptr;
    AIModel*          m_model = nullptr;
};
} // namespace

TEST_F(SessionNetworkTest, UserRecordsGoToTheirPeerOrStayLocal)
{
    const std::string toPeer = Record(0x11, 9, 1, StringArgument("onHit"));
    // Sent on the peer's connection with this player's ID as sender, not delivered here.
    EXPECT_EQ(Flush(toPeer), 0u);
    EXPECT_EQ(Sent(m_peer), std::string("DMN3M") + LE(uint32_t(toPeer.size())) + LE(1) + LE(9) + toPeer);

    // A remote user without a connection, a local user, or a network that is down: local.
    m_session.AddRemoteUser(10, 0);
    GiveModel(10);
    EXPECT_EQ(Flush(Record(0x11, 10, 1, StringArgument("onHit"))), 1u);
    EXPECT_EQ(Flush(Record(0x11, 1, 1, StringArgument("onHit"))), 1u);
    SetConnected(false);
    EXPECT_EQ(Flush(toPeer), 1u);
    EXPECT_EQ(Sent(m_peer), "");
    SetConnected(true);

    // A closed connection is no connection.
    m_peer->SetClosing(true);
    EXPECT_EQ(Flush(toPeer), 1u);
    EXPECT_EQ(Sent(m_peer), "");
    m_peer->SetClosing(false);

    // Object references are addresses of this process: they leave as nil arguments.
    const std::string withObject = Record(0x11, 9, 3, StringArgument("onHit") + std::string("\x0a", 1) + LE(0x12345678) + "\x01\x01");
    const std::string cleaned = Record(0x11, 9, 3, StringArgument("onHit") + std::string("\x00", 1) + "\x01\x01");
    EXPECT_EQ(Flush(withObject), 0u);
    EXPECT_EQ(Sent(m_peer), std::string("DMN3M") + LE(uint32_t(cleaned.size())) + LE(1) + LE(9) + cleaned);
}

TEST_F(SessionNetworkTest, SceneBroadcastsGoToPeersAndStayLocal)
{
    const std::string broadcast = Record(0x22, 77, 1, StringArgument("onEvent"));
    const std::string packet = std::string("DMN3B") + LE(uint32_t(broadcast.size())) + LE(1) + LE(77) + broadcast;
    DVBINConnection* link = Dvbin().GetMessageLink();
    ASSERT_NE(link, nullptr);
    link->SetServerVersion(2);

    // A client sends it to its server and leaves it in the queue, where no local handler gets
    // it; the walk goes on with the next record.
    Buffer queued;
    queued.Append(uint32_t(broadcast.size()), broadcast.data());
    uint32_t position = 0;
    EXPECT_EQ(m_session.InterceptMessage(queued, position), 0u);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(Sent(link), packet);
    EXPECT_EQ(Flush(broadcast + Record(0x11, 1, 1, StringArgument("onEvent"))), 1u);
    EXPECT_EQ(Sent(link), packet);
    EXPECT_EQ(Sent(m_peer), "");
    // Target 0 names no scene: nothing goes out.
    EXPECT_EQ(Flush(Record(0x22, 0, 1, StringArgument("onEvent"))), 0u);
    EXPECT_EQ(Sent(link), "");

    // A host sends it to the members among its accepted connections.
    Dvbin().SetHosting(true);
    m_peer->SetRole(m_peer->GetRole() | DVBINConnection::kRoleGroupMember);
    DVBINConnection* stranger = Dvbin().AddIncomingConnection(-1);
    stranger->SetServerVersion(2);
    EXPECT_EQ(Flush(broadcast), 0u);
    EXPECT_EQ(Sent(m_peer), packet);
    EXPECT_EQ(Sent(stranger), "");
    EXPECT_EQ(Sent(link), "");
}

TEST_F(SessionNetworkTest, PeerRecordsAreCheckedAndNeverRelayed)
{
    struct Case
    {
        const char* what;
        std::string record;
        bool        accepted;
    };
    const std::string hello = StringArgument("onHello");
    std::string truncatedText = Record(0x11, 1, 1, std::string("\x09", 1) + LE(50) + "abc");
    std::string overlongCount = Record(0x11, 1, 3, hello);
    std::string trailing = Record(0x11, 1, 1, hello + "junk");
    const Case cases[] = {
        { "user event for the local user", Record(0x11, 1, 2, hello + std::string("\x08", 1) + LE(0x40000000)), true },
        { "user state change", Record(0x12, 1, 1, StringArgument("idle")), true },
        { "event for a remote user", Record(0x11, 9, 1, hello), false },
        { "event for nobody", Record(0x11, 0xFFFFFFFFu, 1, hello), false },
        { "scene broadcast", Record(0x22, 1, 1, hello), false },
        { "object event", Record(0x01, 1, 1, hello), false },
        { "object reference", Record(0x11, 1, 2, hello + std::string("\x0a", 1) + LE(0x1000)), false },
        { "unknown tag", Record(0x11, 1, 2, hello + "\x0b"), false },
        { "text past the record", truncatedText, false },
        { "more arguments than bytes", overlongCount, false },
        { "bytes after the arguments", trailing, false },
    };
    for (const Case& c : cases)
    {
        Buffer in;
        in.Append(uint32_t(c.record.size()), c.record.data());
        EXPECT_EQ(m_session.AcceptPeerMessages(in), c.accepted ? 1u : 0u) << c.what;
        // What was accepted is delivered here and never sent on under this player's name.
        EXPECT_EQ(FlushQueue(), c.accepted ? 1u : 0u) << c.what;
        EXPECT_EQ(Sent(m_peer), "") << c.what;
    }

    // A good record after a refused one still arrives; a size past the buffer ends the walk.
    const std::string good = Record(0x11, 1, 1, hello);
    std::string stream = Record(0x11, 9, 1, hello) + good + std::string("\xff\x00\x11", 3);
    Buffer in;
    in.Append(uint32_t(stream.size()), stream.data());
    EXPECT_EQ(m_session.AcceptPeerMessages(in), 1u);
    EXPECT_EQ(Bytes(m_game->GetMessageManager().GetQueue()), good);
    EXPECT_EQ(FlushQueue(), 1u);

    // Records a connection received reach the game through it.
    m_peer->GetMessagesIn().Append(uint32_t(good.size()), good.data());
    EXPECT_TRUE(m_peer->DeliverMessages());
    EXPECT_EQ(m_peer->GetMessagesIn().GetSize(), 0u);
    EXPECT_EQ(FlushQueue(), 1u);
}

TEST_F(SessionNetworkTest, VoiceGoesToTheDiffusionList)
{
    DVBINConnection* link = Dvbin().GetMessageLink();
    ASSERT_NE(link, nullptr);
    link->SetClientVersion(1);
    Dvbin().SetUserConnection(1, link);
    m_local->AddToDiffusionList(9);
    const std::string voice(40, 'v');
    ASSERT_TRUE(m_local->AppendStreamData(voice.data(), uint32_t(voice.size()), 1, 8000));
    const std::string packet = std::string("DMN3N") + LE(48) + LE(1) + LE(0) + LE(40) + LE(8000 | (1u << 16)) + voice;

    // A client: the changed list first, then the voice on the speaker's own connection.
    m_session.SendStreams();
    EXPECT_EQ(Sent(link), Control(64, 1, LE(0) + LE(1) + LE(9)));
    EXPECT_EQ(Streamed(link), packet);
    EXPECT_EQ(m_local->GetFlags() & GamePlayer::kFlagDiffusionChanged, 0u);
    // Nothing captured: nothing sent.
    m_session.SendStreams();
    EXPECT_EQ(Streamed(link), "");

    // A host: to each listener's stream connection, else its message connection.
    Dvbin().SetHosting(true);
    DVBINConnection* direct = Dvbin().AddIncomingConnection(-1);
    Dvbin().SetUserDirectConnection(9, direct);
    m_local->AppendStreamData(voice.data(), uint32_t(voice.size()), 1, 8000);
    m_session.SendStreams();
    EXPECT_EQ(Streamed(direct), packet);
    EXPECT_EQ(Streamed(m_peer), "");

    // Without listeners, or while the network is down, the capture is dropped.
    m_local->EmptyDiffusionList();
    m_local->AppendStreamData(voice.data(), uint32_t(voice.size()), 1, 8000);
    m_session.SendStreams();
    uint8_t codec;
    uint16_t rate;
    Buffer left;
    EXPECT_FALSE(m_local->GetStreamData(left, codec, rate));
}

TEST_F(SessionNetworkTest, SceneChangesLeavingUsersAndNewLocalUsers)
{
    DVBINConnection* link = Dvbin().GetMessageLink();
    link->SetClientVersion(1);
    Dvbin().SetUserConnection(1, link);
    Scene* scene = VEK_NEW(Scene, kMemoryTagNone);
    scene->AssignName(String("Level"));
    m_local->SetScene(scene);
    EXPECT_EQ(Sent(link), Control(16, 1, LE(scene->GetNameKey())));
    m_local->SetScene(scene); // no change, no message
    EXPECT_EQ(Sent(link), "");
    m_local->SetScene(nullptr);
    EXPECT_EQ(Sent(link), Control(32, 1, ""));
    // Remote users' scenes are the peers' to announce; a network that is down hears nothing.
    m_game->GetPlayer(9)->SetSceneID(3);
    SetConnected(false);
    m_local->SetScene(scene);
    EXPECT_EQ(Sent(link), "");
    EXPECT_EQ(Sent(m_peer), "");
    SetConnected(true);
    m_local->SetScene(nullptr);
    Sent(link);
    scene->Release();

    // A local user that leaves is announced; a remote one is destroyed.
    m_session.RemoveUser(1);
    EXPECT_EQ(Sent(link), Control(2, 1, ""));
    EXPECT_NE(m_game->GetPlayer(1), nullptr);
    m_session.RemoveUser(9);
    EXPECT_EQ(m_game->GetPlayer(9), nullptr);

    // A renumbered user is forgotten under its old ID.
    EXPECT_TRUE(Dvbin().HasUser(1));
    m_session.ChangeUserID(1, 4);
    EXPECT_FALSE(Dvbin().HasUser(1));
    EXPECT_EQ(m_game->GetDefaultUserID(), 4u);

    // A further local user gets a user ID request once the server speaks version 2.
    ASSERT_NE(m_game->CreatePlayer(2, 0, 0), nullptr);
    m_session.Update();
    EXPECT_EQ(Sent(link), "");
    link->SetClientVersion(2);
    m_session.Update();
    const std::string request = std::string("\x02", 1) + LE(m_session.GetGameIdentifier());
    EXPECT_EQ(Sent(link), std::string("DMN3T") + LE(5) + LE(2) + LE(16384) + request);
    EXPECT_TRUE(Dvbin().HasUser(2));
    m_session.Update();
    EXPECT_EQ(Sent(link), "");
}

TEST_F(SessionNetworkTest, ConfigurationFromAFileReachesTheNextUpdate)
{
    LogCapture log;
    m_dir.WriteFile("net.xml", "<R><U><L idu=\"1\"/></U><VE i=\"1\" n=\"cfg\"><V t=\"2\" n=\"k\">v</V></VE></R>");
    EXPECT_TRUE(m_session.LoadNetworkConfiguration(String(("file://" + m_dir.File("net.xml")).c_str())));
    EXPECT_FALSE(m_session.IsEmpty());
    EXPECT_EQ(m_local->GetEnvironment().Get(String("k")), nullptr);
    m_session.Update();
    ASSERT_NE(m_local->GetEnvironment().Get(String("k")), nullptr);
    EXPECT_STREQ(m_local->GetEnvironment().Get(String("k"))->GetStringText(), "v");
    EXPECT_STREQ(m_local->GetEnvironmentName().Chars(), "cfg");
    EXPECT_TRUE(m_session.IsEmpty());

    // A file that cannot be read is reported, not waited for.
    EXPECT_FALSE(m_session.LoadNetworkConfiguration(String(("file://" + m_dir.File("missing.xml")).c_str())));
    EXPECT_TRUE(log.ContainsSubstring("missing.xml"));
    EXPECT_FALSE(m_session.LoadNetworkConfiguration(String()));
    // Any other location is taken relative to the page the game came from and fetched: the
    // answer goes to the network environment reader, with the manager and no owner.
    m_manager.SetSourcePage(String("http://games.example/demo/pack.dvk"));
    EXPECT_TRUE(m_session.LoadNetworkConfiguration(String("net.xml")));
    ASSERT_EQ(Http().CountQueuedRequests(), 1u);
    const HTTPRequest* fetch = Http().GetQueuedRequest(0);
    EXPECT_STREQ(fetch->GetURL().Chars(), "http://games.example/demo/net.xml");
    EXPECT_EQ(fetch->GetMethod(), HTTPRequest::kMethodGet);
    EXPECT_EQ(fetch->GetDataCallback(), &NetworkManager::OnNetworkEnvironmentReceived);
    EXPECT_EQ(fetch->GetOwner(), 0u);
    EXPECT_EQ(fetch->GetUserData(), reinterpret_cast<uintptr_t>(&m_manager));
    // Its failed delivery is what ends the client's wait.
    EXPECT_FALSE(m_manager.HasConfigurationFailed());
    fetch->Deliver(nullptr, -2, 0, false, "");
    EXPECT_TRUE(m_manager.HasConfigurationFailed());
    Http().CancelAll(false);

    // Leaving the game: remote users go, requests and configuration are dropped.
    m_session.Reset(0);
    EXPECT_EQ(m_game->GetPlayer(9), nullptr);
    EXPECT_NE(m_game->GetPlayer(1), nullptr);
    EXPECT_EQ(Http().CountQueuedRequests(), 0u);
    EXPECT_EQ(Kernel::GetInstance().GetNetworkSession()->GetCurrentSessionStatus(), 0u);
}

TEST_F(SessionNetworkTest, EnvironmentServerGetsEncodedFormsAndAnswersOnlyTheRequester)
{
    m_manager.SetEnvironmentServer(String("http://env.example/save"), String("sid=1"));
    AIVariable v;
    v.SetString("a&b=c d");
    m_local->PutEnvironmentVariable(String("x y"), v, 0);
    v.SetNumber(2.5f);
    m_local->PutEnvironmentVariable(String("n"), v, 0);

    // Form fields, names and values URL-encoded.
    m_game->SetOption(Game::kOptionDistantEnvironmentSendMethod, 1);
    EXPECT_TRUE(m_game->SaveEnvironment(m_local, String("my env")));
    ASSERT_EQ(Http().CountQueuedRequests(), 1u);
    HTTPRequest* save = Http().GetQueuedRequest(0);
    EXPECT_STREQ(save->GetURL().Chars(), "http://env.example/save");
    EXPECT_NE(save->GetHeaderBlock().Find("Cookie: sid=1\r\n"), String::kNotFound);
    EXPECT_EQ(Bytes(save->GetBody()), "SAVE_ENVNAME=my+env&SAVE_PLAYER=1&n=2%2E500000&x+y=a%26b%3Dc+d");
    // The XML document, encoded as one field.
    m_game->SetOption(Game::kOptionDistantEnvironmentSendMethod, 0);
    EXPECT_TRUE(m_game->SaveEnvironmentVariable(m_local, String("e"), String("n")));
    EXPECT_EQ(Bytes(Http().GetQueuedRequest(1)->GetBody()), "stm=%3CVE+i%3D%221%22+n%3D%22e%22%3E%3CV+t%3D%221%22+n%3D%22n%22+%3E2%2E500000%3C%2FV%3E%3C%2FVE%3E");
    uint16_t status = 0;
    EXPECT_TRUE(m_local->GetEnvironmentVariableStatus(String("n"), status));
    EXPECT_EQ(status, GamePlayer::kEnvironmentStatusSavePending);
    Http().CancelAll(false);

    // A load empties the user at once; the answer is applied at the next update, and only
    // to the user who asked.
    GamePlayer* second = m_game->CreatePlayer(2, 0, 0);
    v.SetBoolean(true);
    second->PutEnvironmentVariable(String("old"), v, 0);
    EXPECT_TRUE(m_game->LoadEnvironment(second, String("e2")));
    EXPECT_EQ(second->GetEnvironmentVariableCount(), 0u);
    ASSERT_EQ(Http().CountQueuedRequests(), 1u);
    HTTPRequest* load = Http().GetQueuedRequest(0);
    EXPECT_EQ(Bytes(load->GetBody()), "ENVNAME=e2&PLAYER=2");
    const std::string forOther = "<R><VE i=\"1\" n=\"e2\"><V t=\"2\" n=\"stolen\">x</V></VE></R>";
    EXPECT_EQ(load->Deliver(reinterpret_cast<const uint8_t*>(forOther.data()), int32_t(forOther.size()), 0, true, ""), 0);
    {
        LogCapture log;
        m_session.Update();
        EXPECT_TRUE(log.ContainsSubstring("Refused environment answer"));
    }
    EXPECT_EQ(m_local->GetEnvironment().Get(String("stolen")), nullptr);
    EXPECT_EQ(second->GetEnvironmentVariableCount(), 0u);
    const std::string forRequester = "<R><VE i=\"2\" n=\"e2\"><V t=\"1\" n=\"score\">7</V></VE></R>";
    EXPECT_EQ(load->Deliver(reinterpret_cast<const uint8_t*>(forRequester.data()), int32_t(forRequester.size()), 0, true, ""), 0);
    m_session.Update();
    ASSERT_NE(second->GetEnvironment().Get(String("score")), nullptr);
    EXPECT_EQ(second->GetEnvironment().Get(String("score"))->GetNumber(), 7.0f);
    // The answer does not reconfigure the network: no local user change from it.
    const std::string withUsers = "<R><U><L idu=\"33\"/></U><VE i=\"2\"/></R>";
    load->Deliver(reinterpret_cast<const uint8_t*>(withUsers.data()), int32_t(withUsers.size()), 0, true, "");
    m_session.Update();
    EXPECT_EQ(m_game->GetDefaultUserID(), 1u);
    Http().CancelAll(false);

    // A pattern load asks for the variable; the data server takes player files; nothing is
    // deleted remotely.
    EXPECT_TRUE(m_game->LoadEnvironmentVariable(second, String("e2"), String("score*")));
    EXPECT_EQ(Bytes(Http().GetQueuedRequest(0)->GetBody()), "ENVNAME=e2&PLAYER=2&VAR=score%2A");
    Buffer shot;
    shot.Append(3, "jpg");
    EXPECT_TRUE(m_game->StoreScreenshot(0, String("shot.jpg"), shot));
    ASSERT_EQ(Http().CountQueuedRequests(), 2u);
    EXPECT_EQ(Http().GetQueuedRequest(1)->GetMethod(), HTTPRequest::kMethodFilePost);
    EXPECT_NE(Bytes(Http().GetQueuedRequest(1)->GetBody()).find("\r\n\r\njpg\r\n--DravoFile--\r\n"), std::string::npos);
    EXPECT_FALSE(m_game->DeleteEnvironment(m_local, String("e2")));
    AIVariable::SetType(v, AIVariable::kTypeNil);
}
