// Two players over loopback, one of them the peer program in a process of its own: hosting,
// joining the session, AI messages, scene changes and leaving, each way round.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include "ClientCore/Network/LoopbackPlayerFixture.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"
#include "support/LoopbackSockets.h"
#include "support/AIScriptKit.h"
#include "support/ScriptedMicrophone.h"
#include "support/TempDir.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/PackageLookup.h"

using namespace NetworkTesting;

namespace
{
std::vector<std::string> g_received;

void OnMessage(uint32_t count, VekX::AIVariable* arguments, uintptr_t)
{
    const char* text = count > 0 ? VekX::AIVariable::ToString(&arguments[0]) : nullptr;
    g_received.push_back(text ? text : "");
}

// This process is the fixture's player (local user 1); messages "Peer.onMessage" sent to its
// users are recorded.
class DVBINEndToEndTest : public LoopbackPlayerTest
{
protected:
    void SetUp() override
    {
        LoopbackPlayerTest::SetUp();
        m_session.RegisterMessageHandler("Peer", "onMessage", OnMessage, 0);
        g_received.clear();
    }
    // Sends "Peer.onMessage(text)" to a remote user, as a script of this player would.
    void SendMessage(uint32_t user, const char* text)
    {
        GamePlayer* target = m_game->GetPlayer(user);
        ASSERT_NE(target, nullptr);
        MessageManager& messages = m_game->GetMessageManager();
        messages.PushStringArgument("onMessage");
        messages.PushStringArgument(text);
        messages.SendMessage(target, String("Peer"), MessageManager::kUserEvent);
    }
    static uint32_t SceneKey(const char* name)
    {
        Scene* scene = VEK_NEW(Scene, kMemoryTagNone);
        scene->AssignName(String(name));
        const uint32_t key = scene->GetNameKey();
        scene->Release();
        return key;
    }
    // As scripts ask for a server by name: "127.0.0.1:<port>" with its session "Default";
    // whether this player got connected.
    bool ConnectToServer(uint16_t port)
    {
        const std::string name = "127.0.0.1:" + std::to_string(port);
        ScriptServer(name.c_str(), { "Default" });
        Table().SetCurrentServer(CRC32::ComputeString(name.c_str(), 0));
        Table().SetCurrentServerStatus(1);
        return FramesUntil([&] { return Table().GetCurrentServerStatus() == 2u; });
    }
    // Joins the current server's session "Default", in which the host's user is a remote
    // player; whether that came about.
    bool JoinDefaultSession(uint32_t host)
    {
        Table().SetCurrentSession(CRC32::ComputeString("Default", 0));
        Table().SetCurrentSessionStatus(1);
        return FramesUntil([&] { return Table().GetCurrentSessionStatus() == 2u && IsRemotePlayer(host); });
    }
};
} // namespace

TEST_F(DVBINEndToEndTest, AClientPeerJoinsTheServerHostedHere)
{
    const uint16_t port = FreeLoopbackPort();
    Kernel::GetInstance().CreateServer(port);
    ASSERT_TRUE(Dvbin().IsHosting());
    ASSERT_TRUE(m_peer.Start("client", port, 30));
    ASSERT_TRUE(m_peer.WaitFor("server 2", Frames())) << m_peer.Transcript();
    const uint32_t client = uint32_t(std::stoul(m_peer.Last("user ")));
    EXPECT_GE(client, 6u);
    EXPECT_TRUE(m_peer.Saw("pinged")); // the host's answers gave the client its ping delays

    // The client asks for the session through its kernel table.
    m_peer.Send("session");
    ASSERT_TRUE(m_peer.WaitFor("session 2", Frames())) << m_peer.Transcript();
    EXPECT_TRUE(FramesUntil([&] { return Table().GetCurrentSessionStatus() == 2u && IsRemotePlayer(client); }));
    EXPECT_EQ(Dvbin().GetGroupUserCount(String("Default")), 2u);
    ASSERT_TRUE(m_peer.WaitFor("remote " + std::to_string(LocalUser()) + " 0", Frames())) << m_peer.Transcript();

    // AI messages both ways.
    SendMessage(client, "to the client");
    EXPECT_TRUE(m_peer.WaitFor("message to the client", Frames())) << m_peer.Transcript();
    m_peer.Send("message " + std::to_string(LocalUser()) + " to the host");
    EXPECT_TRUE(FramesUntil([&] { return !g_received.empty(); }));
    EXPECT_EQ(g_received, std::vector<std::string>({ "to the host" }));

    // The client's scene change reaches the host (kind 16).
    m_peer.Send("scene Level");
    const uint32_t level = SceneKey("Level");
    EXPECT_TRUE(FramesUntil([&] { return m_game->GetPlayer(client) && m_game->GetPlayer(client)->GetSceneID() == level; }));

    // The client disconnects: its leave takes the user out of the game and the group; the
    // silent connection is given up at its third missed keep-alive (about six time-outs of 1 s)
    // and removed with its user entry.
    m_peer.Send("disconnect");
    EXPECT_TRUE(FramesUntil([&] { return !m_game->GetPlayer(client); }));
    EXPECT_TRUE(FramesUntil([&] { return !Dvbin().HasUser(client); }, 9000));
    EXPECT_TRUE(Dvbin().IsRunning()); // a host goes on without that connection
    EXPECT_EQ(Dvbin().GetGroupUserCount(String("Default")), 1u);
    EXPECT_EQ(Dvbin().GetUserGroup(client), String());
    m_peer.Send("quit");
    EXPECT_EQ(m_peer.Wait(Frames()), 0) << m_peer.Transcript();
    EXPECT_TRUE(m_peer.Saw("end"));
}

TEST_F(DVBINEndToEndTest, ThisPlayerJoinsAServerHostedByThePeer)
{
    const uint16_t port = FreeLoopbackPort();
    ASSERT_TRUE(m_peer.Start("host", port, 30));
    ASSERT_TRUE(m_peer.WaitFor("session 2", Frames())) << m_peer.Transcript(); // its own user joined
    const uint32_t host = uint32_t(std::stoul(m_peer.Last("user ")));

    ASSERT_TRUE(ConnectToServer(port));
    EXPECT_GE(LocalUser(), 6u);
    EXPECT_NE(LocalUser(), host);
    // Pings until the first answer; the answer's delay reaches the scripts' table.
    EXPECT_TRUE(FramesUntil([&] { return Table().GetCurrentPingDelay() > 0.0f; }));
    EXPECT_GE(Dvbin().GetLastPongTime(), 0.0f);

    EXPECT_TRUE(JoinDefaultSession(host));
    EXPECT_TRUE(m_peer.WaitFor("remote " + std::to_string(LocalUser()) + " 0", Frames())) << m_peer.Transcript();
    EXPECT_TRUE(FramesUntil([&] { return m_peer.Last("group ") == "2"; })) << m_peer.Transcript();

    SendMessage(host, "to the host");
    EXPECT_TRUE(m_peer.WaitFor("message to the host", Frames())) << m_peer.Transcript();
    m_peer.Send("message " + std::to_string(LocalUser()) + " to the client");
    EXPECT_TRUE(FramesUntil([&] { return !g_received.empty(); }));
    EXPECT_EQ(g_received, std::vector<std::string>({ "to the client" }));

    // This player's scene change reaches the host as kind 16.
    Scene* scene = VEK_NEW(Scene, kMemoryTagNone);
    scene->AssignName(String("Level"));
    m_game->GetPlayer(LocalUser())->SetScene(scene);
    EXPECT_TRUE(m_peer.WaitFor("remote " + std::to_string(LocalUser()) + " " + std::to_string(scene->GetNameKey()), Frames()))
        << m_peer.Transcript();
    m_game->GetPlayer(LocalUser())->SetScene(nullptr);
    scene->Release();

    // Leaving: the host removes the user and its group loses it.
    const uint32_t self = LocalUser();
    Kernel::GetInstance().Disconnect();
    EXPECT_TRUE(m_peer.WaitFor("gone " + std::to_string(self), Frames())) << m_peer.Transcript();
    EXPECT_TRUE(FramesUntil([&] { return m_peer.Last("group ") == "1"; })) << m_peer.Transcript();
    EXPECT_EQ(Table().GetCurrentServerStatus(), 0u);
    m_peer.Send("quit");
    EXPECT_EQ(m_peer.Wait(Frames()), 0) << m_peer.Transcript();
}

namespace
{
// A listener at one loopback address (127.0.0.x) and port; it accepts and never answers.
struct SilentListener
{
    int fd = -1;
    SilentListener(const char* dotted, uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in a = LoopbackAddress(port);
        inet_pton(AF_INET, dotted, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(fd, 16);
    }
    ~SilentListener() { close(fd); }
    // Whether anyone connected.
    bool Reached() const
    {
        pollfd p = { fd, POLLIN, 0 };
        return poll(&p, 1, 0) == 1;
    }
};
} // namespace

TEST_F(DVBINEndToEndTest, TheSearchFindsThePeerHostingOnTheSearchPort)
{
    const uint16_t port = FreeAnyPort();
    ASSERT_TRUE(m_peer.Start("host", port, 30));
    ASSERT_TRUE(m_peer.WaitFor("server 2", Frames())) << m_peer.Transcript();
    PlatformTest::SetFirstInterfaceAddress("127.0.0.1");
    Kernel::GetInstance().SearchForServers(port);
    ASSERT_TRUE(FramesUntil([&] { return Config().GetNetworkState() == 3; }));
    EXPECT_EQ(Dvbin().GetSearchPort(), -1);
    const uint32_t key = CRC32::ComputeString("127.0.0.1", 0);
    const ServerRecord* record = Config().GetServerTable().Get(key);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->key, key);
    EXPECT_STREQ(record->host.Chars(), "127.0.0.1");
    EXPECT_STREQ(record->name.Chars(), "127.0.0.1");
    EXPECT_EQ(record->port, int32_t(port));
    EXPECT_STREQ(record->sessionText.Chars(), "Default");
    // The next frame's table sync shows it to the scripts.
    Frame();
    const ServerEntry* entry = Table().GetServerTable().Get(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name.Chars(), "127.0.0.1");
    EXPECT_EQ(Table().GetStatus(), 3);
}

TEST_F(DVBINEndToEndTest, TheSearchWalksTheSubnetAndEnds)
{
    const uint16_t port = FreeAnyPort();
    PlatformTest::SetFirstInterfaceAddress("127.0.0.1");
    // Listeners that never answer: host 127 is skipped, 246 is the last one tried.
    SilentListener skipped("127.0.0.127", port), last("127.0.0.246", port), beyond("127.0.0.247", port), first("127.0.0.1", port);
    Kernel::GetInstance().SearchForServers(port);
    std::vector<int32_t> hosts;
    ASSERT_TRUE(FramesUntil([&] {
        const int32_t host = Dvbin().GetSearchHost();
        if (hosts.empty() || hosts.back() != host) hosts.push_back(host);
        return Config().GetNetworkState() == 3;
    }, 20000));
    EXPECT_TRUE(first.Reached());
    EXPECT_TRUE(last.Reached());
    EXPECT_FALSE(skipped.Reached());
    EXPECT_FALSE(beyond.Reached());
    EXPECT_EQ(Dvbin().GetSearchHost(), 247);
    EXPECT_EQ(Config().GetServerTable().GetCount(), 0u);
    // The counter passes over 127 (it may show 128 while that host is probed).
    const auto at = std::find(hosts.begin(), hosts.end(), 126);
    ASSERT_NE(at, hosts.end());
    ASSERT_GE(hosts.end() - at, 3);
    EXPECT_EQ(at[1], 127);
    EXPECT_TRUE(at[2] == 129 || (at[2] == 128 && at[3] == 129));

    // A public first address probes nothing: the counter only counts up to the end.
    PlatformTest::SetFirstInterfaceAddress("203.0.113.5");
    SilentListener any("127.0.0.1", FreeAnyPort());
    Config().SetNetworkState(0);
    Kernel::GetInstance().SearchForServers(port);
    ASSERT_TRUE(FramesUntil([&] { return Config().GetNetworkState() == 3; }));
    EXPECT_EQ(Dvbin().GetSearchHost(), 247);
}

TEST_F(DVBINEndToEndTest, ANetworkStateThatLeavesPendingEndsTheSearch)
{
    const uint16_t port = FreeAnyPort();
    // Host 127.0.0.3 holds the probe for a second (the first two refuse at once).
    PlatformTest::SetFirstInterfaceAddress("127.0.0.9");
    SilentListener slow("127.0.0.3", port);
    Kernel::GetInstance().SearchForServers(port);
    ASSERT_TRUE(FramesUntil([&] { return slow.Reached(); }));
    Config().SetNetworkState(0);
    EXPECT_TRUE(FramesUntil([&] { return Dvbin().GetSearchPort() == -1; }));
    EXPECT_EQ(Dvbin().GetSearchHost(), 1);
    Frame();
    EXPECT_EQ(Config().GetNetworkState(), 0); // not "finished"
}

TEST_F(DVBINEndToEndTest, WithoutAnInterfaceAddressTheSearchWalksLoopback)
{
    PlatformTest::SetFirstInterfaceAddress(nullptr);
    EXPECT_EQ(DVBINConnectionManager::GetFirstIPv4Address(), 0xFFFFFFFFu);
    PlatformTest::SetFirstInterfaceAddress("10.1.2.3");
    EXPECT_EQ(DVBINConnectionManager::GetFirstIPv4Address(), htonl(0x0A010203u));
    // "None" (all ones) searches 127.0.0.0/24.
    PlatformTest::SetFirstInterfaceAddress(nullptr);
    const uint16_t port = FreeAnyPort();
    SilentListener first("127.0.0.1", port);
    Kernel::GetInstance().SearchForServers(port);
    EXPECT_TRUE(FramesUntil([&] { return first.Reached(); }));
    Kernel::GetInstance().Disconnect();
    EXPECT_EQ(Dvbin().GetSearchPort(), -1);
}

TEST_F(DVBINEndToEndTest, TheClientPeersVoiceIsPlayedHere)
{
    // The converter does not run, so what arrives stays in the stream's input.
    SNDConverterThread& converter = Kernel::GetInstance().GetSNDDevice()->GetConverter();
    converter.SetAutoStart(false);
    const uint16_t port = FreeLoopbackPort();
    Kernel::GetInstance().CreateServer(port);
    ASSERT_TRUE(m_peer.Start("client", port, 30));
    ASSERT_TRUE(m_peer.WaitFor("server 2", Frames())) << m_peer.Transcript();
    const uint32_t client = uint32_t(std::stoul(m_peer.Last("user ")));
    m_peer.Send("session");
    ASSERT_TRUE(m_peer.WaitFor("session 2", Frames())) << m_peer.Transcript();
    ASSERT_TRUE(FramesUntil([&] { return IsRemotePlayer(client); }));

    // The client speaks to this player: its diffusion list first (kind 64), then the voice on
    // its stream link, which connects once voice waits.
    m_peer.Send("voice " + std::to_string(LocalUser()) + " hello voice");
    const GamePlayer* speaker = m_game->GetPlayer(client);
    ASSERT_NE(speaker, nullptr);
    ASSERT_TRUE(FramesUntil([&] { return speaker->GetDiffusionList().GetCount() == 1; }));
    // The first packet may have been taken in the frame before the list (the receive sets are
    // taken kind by kind): the host passes over voice of a speaker without listeners.
    m_peer.Send("voice " + std::to_string(LocalUser()) + " more");
    SNDStream* voice = nullptr;
    ASSERT_TRUE(FramesUntil([&] {
        Dvbin().ForEachConnection([&](DVBINConnection* c) {
            if (c->GetVoiceStream()) voice = c->GetVoiceStream();
        });
        return voice && Bytes(voice->GetInput()).find("more") != std::string::npos;
    })) << m_peer.Transcript();
    const std::string input = Bytes(voice->GetInput());
    EXPECT_TRUE(input == "hello voicemore" || input == "more") << input;
    EXPECT_EQ(voice->GetRate(), 8000);
    EXPECT_EQ(voice->GetChannels(), 1);
    bool registered = false;
    for (uint32_t i = 0; i < converter.GetStreamCount(); ++i) registered = registered || converter.GetStream(i) == voice;
    EXPECT_TRUE(registered);
    EXPECT_EQ(speaker->GetDiffusionList()[0], LocalUser());
    // The client sends its voice on its message connection (it has no direct one): that
    // connection becomes the speaker's direct one and keeps its role (keep-alive, group).
    DVBINConnection* direct = Dvbin().GetUserDirectConnection(client);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->GetVoiceStream(), voice);
    EXPECT_EQ(direct, Dvbin().GetUserConnection(client));
    EXPECT_EQ(direct->GetRole(), 3);
}

TEST_F(DVBINEndToEndTest, TheHostRelaysOneClientPeersVoiceToAnother)
{
    // This player hosts and plays nothing of it: neither client names its user.
    Kernel::GetInstance().GetSNDDevice()->GetConverter().SetAutoStart(false);
    const uint16_t port = FreeLoopbackPort();
    Kernel::GetInstance().CreateServer(port);
    PeerProcess& speaker = m_peer;
    PeerProcess listener;
    ASSERT_TRUE(speaker.Start("client", port, 30));
    ASSERT_TRUE(listener.Start("client", port, 30));
    ASSERT_TRUE(speaker.WaitFor("server 2", Frames())) << speaker.Transcript();
    ASSERT_TRUE(listener.WaitFor("server 2", Frames())) << listener.Transcript();
    const std::string a = speaker.Last("user "), b = listener.Last("user ");
    ASSERT_NE(a, b);
    speaker.Send("session");
    listener.Send("session");
    ASSERT_TRUE(speaker.WaitFor("session 2", Frames())) << speaker.Transcript();
    ASSERT_TRUE(listener.WaitFor("session 2", Frames())) << listener.Transcript();
    // Each client knows the other's user as a remote player.
    ASSERT_TRUE(speaker.WaitFor("remote " + b + " 0", Frames())) << speaker.Transcript();
    ASSERT_TRUE(listener.WaitFor("remote " + a + " 0", Frames())) << listener.Transcript();
    const uint32_t userA = uint32_t(std::stoul(a)), userB = uint32_t(std::stoul(b));
    ASSERT_TRUE(FramesUntil([&] { return IsRemotePlayer(userA) && IsRemotePlayer(userB); }));

    // A speaks to B: the host learns A's list (kind 64), then relays A's voice.
    speaker.Send("voice " + b + " hello ");
    const GamePlayer* a_player = m_game->GetPlayer(userA);
    ASSERT_NE(a_player, nullptr);
    ASSERT_TRUE(FramesUntil([&] { return a_player->GetDiffusionList().GetCount() == 1; }));
    EXPECT_EQ(a_player->GetDiffusionList()[0], userB);
    // Voice taken before the list came was passed over: more follows the list.
    speaker.Send("voice " + b + " relayed");
    ASSERT_TRUE(FramesUntil([&] { return listener.Last("heard ").find("relayed") != std::string::npos; }))
        << listener.Transcript();
    const std::string heard = listener.Last("heard ");
    EXPECT_TRUE(heard == "hello relayed" || heard == "relayed") << heard;

    // B has no direct connection here: the relay went on its message connection. The host has
    // no listener of its own, so it played nothing.
    EXPECT_EQ(Dvbin().GetUserDirectConnection(userB), nullptr);
    Dvbin().ForEachConnection([&](DVBINConnection* c) { EXPECT_EQ(c->GetVoiceStream(), nullptr); });
    EXPECT_FALSE(speaker.Saw("heard " + heard));

    // A sent its voice on its message connection, now also its direct one: it keeps the role
    // of a message connection, so the group's broadcasts still reach A (B's scene change) ...
    DVBINConnection* direct = Dvbin().GetUserDirectConnection(userA);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct, Dvbin().GetUserConnection(userA));
    EXPECT_EQ(direct->GetRole(), 3);
    listener.Send("scene Level");
    EXPECT_TRUE(speaker.WaitFor("remote " + b + " " + std::to_string(SceneKey("Level")), Frames())) << speaker.Transcript();
    // ... and its keep-alive still watches it: A falls silent and is given up at the third
    // missed ping (about six time-outs of 1 s), its leave passed on to B.
    speaker.Pause();
    EXPECT_TRUE(FramesUntil([&] { return !Dvbin().HasUser(userA); }, 12000));
    EXPECT_TRUE(listener.WaitFor("gone " + a, Frames())) << listener.Transcript();

    listener.Send("quit");
    EXPECT_EQ(listener.Wait(Frames()), 0) << listener.Transcript();
}

// This player joins the peer's session; a model puts the peer's user on its diffusion list and
// diffuses the microphone while the scripted capture delivers a tone: the coded voice reaches
// the peer until the diffusion stops.
TEST_F(DVBINEndToEndTest, ThisPlayersMicrophoneIsHeardByThePeer)
{
    TempDir dir;
    Kernel::GetInstance().SetDataPath(String((dir.Path() + "/").c_str()));
    ScriptedScope scripted;
    ScriptedCapture::openRate = 11025;
    SNDDevice* sound = Kernel::GetInstance().GetSNDDevice();
    sound->SetType(SNDDevice::kBackEndOpenAL);
    sound->Init();
    ASSERT_TRUE(sound->IsInitialized());

    const uint16_t port = FreeLoopbackPort();
    ASSERT_TRUE(m_peer.Start("host", port, 30));
    ASSERT_TRUE(m_peer.WaitFor("session 2", Frames())) << m_peer.Transcript();
    const uint32_t host = uint32_t(std::stoul(m_peer.Last("user ")));
    ASSERT_TRUE(ConnectToServer(port));
    ASSERT_TRUE(JoinDefaultSession(host));

    AIScriptHost* scripts = m_game->GetScriptHost();
    ASSERT_TRUE(scripts->OpenPackage(FindPackage("microphone")));
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    AIModel* model = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Speaker", {}, {}, {},
                                      {{"onSpeak", "function Speaker.onSpeak(u) microphone.addUserToDiffusionList(u) "
                                                   "microphone.enable(true) ok = microphone.startDiffusion() end"},
                                       {"onQuiet", "function Speaker.onQuiet() microphone.stopDiffusion() end"}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(scripts->RegisterModel(model));
    AIInstance* speaker = m_game->GetPlayer(LocalUser())->GetAIController()->AddInstance(model);
    ASSERT_NE(speaker, nullptr);

    // Each frame the capture delivers a thirtieth of a second of the tone.
    uint32_t   sample = 0;
    const auto speak  = [&] {
        for (int i = 0; i < 368; ++i, ++sample)
            ScriptedCapture::pending.push_back(int16_t(std::lround(9000.0 * std::sin(2.0 * M_PI * 440.0 * sample / 11025.0))));
        const float here[3] = {0, 0, 0}, forward[3] = {0, 0, -1}, up[3] = {0, 1, 0};
        sound->Update(here, forward, up);
        Frame();
    };
    const auto heard = [&] {
        const std::string count = m_peer.Last("heard-bytes ");
        return count.empty() ? 0ul : std::stoul(count);
    };
    AIVariable user;
    user.SetNumber(float(host));
    ASSERT_TRUE(speaker->CallHandler("onSpeak", 1, &user));
    EXPECT_EQ(AIScriptKit::Eval(scripts->GetLuaState(), "return ok"), "true");
    unsigned long first = 0;
    for (int i = 0; i < 2500 && (first = heard()) == 0; ++i)
    {
        speak();
        usleep(2000);
    }
    ASSERT_GT(first, 0ul) << m_peer.Transcript();
    unsigned long later = first;
    for (int i = 0; i < 2500 && (later = heard()) <= first; ++i)
    {
        speak();
        usleep(2000);
    }
    EXPECT_GT(later, first) << "the count grows while the diffusion runs";

    ASSERT_TRUE(speaker->CallHandler("onQuiet", 0, nullptr));
    for (int i = 0; i < 100; ++i)
    {
        speak();
        usleep(2000);
    }
    const unsigned long stopped = heard();
    for (int i = 0; i < 200; ++i)
    {
        speak();
        usleep(2000);
    }
    EXPECT_EQ(heard(), stopped) << "nothing more after the diffusion stopped";
    m_game->GetPlayer(LocalUser())->GetAIController()->RemoveInstance(model);
    model->Release();
    // The scripted capture goes with this test: the device lets it go first.
    sound->EnableMicrophone(false);
}
