// The network, server and session packages as a game uses them: handlers of an AI model on
// this player search for, join, host and leave servers against the DVBIN peer program on
// loopback, and log in through an HTTP server of the test.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include "ClientCore/Network/LoopbackPlayerFixture.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "support/AIScriptKit.h"
#include "support/HTTPTestServer.h"
#include "support/LogCapture.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

using namespace NetworkTesting;

namespace
{
const ScriptPackage* Package(const char* name)
{
    for (uint32_t i = 0; i < ScriptPackage::GetConstructedCount(); ++i)
        if (std::string(ScriptPackage::GetConstructedAt(i)->GetName()) == name) return ScriptPackage::GetConstructedAt(i);
    return nullptr;
}

// The model "Peer" of this player's user. Its handlers act on a call; onPoll reads what a
// game polls every frame into globals; onMessage keeps what the peer sent.
const AIScriptKit::ModelRecipe kPeerModel(
    "Peer", {}, {}, {},
    {{"onSearch", "function Peer.onSearch(port) network.searchForServers(port) end"},
     {"onJoin", "function Peer.onJoin(name) network.setCurrentServer(name) end"},
     {"onSession", "function Peer.onSession(name) server.setCurrentSession(network.getCurrentServer(), name) end"},
     {"onHost", "function Peer.onHost(port) network.createServer(port) end"},
     {"onStopHosting", "function Peer.onStopHosting() network.createServer(network.kBluetoothServerPort) end"},
     {"onLogin", "function Peer.onLogin(url, login, password) network.authenticate(url, login, password) end"},
     {"onLeave", "function Peer.onLeave() network.disconnect() end"},
     {"onMessage", "function Peer.onMessage(text) received = text end"},
     {"onSend", "function Peer.onSend(text)\n"
                "  for i = 0, application.getUserCount() - 1 do\n"
                "    local u = application.getUserAt(i)\n"
                "    if not user.isLocal(u) then user.sendEvent(u, 'Peer', 'onMessage', text) end\n"
                "  end\n"
                "end"},
     {"onPoll", "function Peer.onPoll()\n"
                "  netStatus = network.getStatus()\n"
                "  names = ''\n"
                "  for i = 0, network.getServerCount() - 1 do names = names .. network.getServerNameAt(i) .. ';' end\n"
                "  local h = network.getCurrentServer()\n"
                "  hasServer = h ~= nil\n"
                "  serverStatus = server.getStatus(h)\n"
                "  serverName = server.getName(h)\n"
                "  ping = server.getCurrentPingDelay(h)\n"
                "  firstSession = server.getSessionNameAt(h, 0)\n"
                "  local s = server.getCurrentSession(h)\n"
                "  sessionStatus = session.getStatus(s)\n"
                "  sessionName = session.getName(s)\n"
                "  userCount = application.getUserCount()\n"
                "  remote = 'none'\n"
                "  for i = 0, userCount - 1 do\n"
                "    local u = application.getUserAt(i)\n"
                "    if not user.isLocal(u) then remote = user.getID(u) end\n"
                "  end\n"
                "end"}});

class NetworkScriptTest : public LoopbackPlayerTest
{
protected:
    void SetUp() override
    {
        LoopbackPlayerTest::SetUp();
        Kernel::GetInstance().SetDataPath(String((m_dir.Path() + "/").c_str()));
        AIScriptHost* host = m_game->GetScriptHost();
        for (const char* name : {"network", "server", "session", "user", "application"})
            ASSERT_TRUE(host->OpenPackage(Package(name))) << name;
        std::filesystem::create_directories(m_dir.File("Resources/AIModels"));
        m_model = AIScriptKit::BuildModel(m_dir, kPeerModel);
        ASSERT_NE(m_model, nullptr);
        ASSERT_TRUE(m_model->Save());
        ASSERT_TRUE(host->RegisterModel(m_model));
        m_instance = m_game->GetPlayer(1)->GetAIController()->AddInstance(m_model);
        ASSERT_NE(m_instance, nullptr);
    }
    void TearDown() override
    {
        // The user's AI controller keeps its own reference.
        if (m_model) m_model->Release();
        LoopbackPlayerTest::TearDown();
    }
    // Calls a handler of the model with numbers and texts as its arguments.
    void Call(const char* handler, std::vector<std::string> texts = {}, std::vector<float> numbers = {})
    {
        std::vector<AIVariable> arguments(texts.size() + numbers.size());
        for (size_t i = 0; i < texts.size(); ++i) arguments[i].SetString(texts[i].c_str());
        for (size_t i = 0; i < numbers.size(); ++i) arguments[texts.size() + i].SetNumber(numbers[i]);
        EXPECT_TRUE(m_instance->CallHandler(handler, uint8_t(arguments.size()), arguments.data())) << handler;
    }
    // What onPoll read into the global name (nil, true, false, #<number> or the text).
    std::string Polled(const char* name)
    {
        Call("onPoll");
        return AIScriptKit::Eval(m_game->GetScriptHost()->GetLuaState(), std::string("return ") + name);
    }
    std::string Global(const char* name) { return AIScriptKit::Eval(m_game->GetScriptHost()->GetLuaState(), std::string("return ") + name); }
    static std::string Number(uint32_t value) { return "#" + std::to_string(value); }

    TempDir     m_dir;
    AIModel*    m_model    = nullptr;
    AIInstance* m_instance = nullptr;
};
} // namespace

TEST_F(NetworkScriptTest, AModelFindsJoinsTalksOnAndLeavesAServerOfThePeer)
{
    const uint16_t port = FreeAnyPort();
    ASSERT_TRUE(m_peer.Start("host", port, 30));
    ASSERT_TRUE(m_peer.WaitFor("session 2", Frames())) << m_peer.Transcript();
    // Only the loopback interface is probed.
    PlatformTest::SetFirstInterfaceAddress("127.0.0.1");

    Call("onSearch", {}, {float(port)});
    EXPECT_EQ(Polled("netStatus"), "#1");
    ASSERT_TRUE(FramesUntil([&] { return Polled("netStatus") == "#3"; }));
    EXPECT_NE(Global("names").find("127.0.0.1;"), std::string::npos) << Global("names");

    Call("onJoin", {"127.0.0.1"});
    EXPECT_EQ(Polled("serverStatus"), "#1");
    ASSERT_TRUE(FramesUntil([&] { return Polled("serverStatus") == "#2"; }));
    EXPECT_TRUE(FramesUntil([&] { return Polled("firstSession") == "Default"; }));
    EXPECT_EQ(Global("serverName"), "127.0.0.1");
    EXPECT_TRUE(FramesUntil([&] { return Polled("ping > 0") == "true"; }));

    Call("onSession", {"Default"});
    EXPECT_EQ(Polled("sessionStatus"), "#1");
    ASSERT_TRUE(FramesUntil([&] { return Polled("sessionStatus") == "#2"; }));
    EXPECT_EQ(Global("sessionName"), "Default");
    // The peer's user is a user of this game that is not local.
    const uint32_t peerUser = uint32_t(std::stoul(m_peer.Last("user ")));
    ASSERT_TRUE(FramesUntil([&] { return Polled("remote") == Number(peerUser); }));
    EXPECT_EQ(Global("userCount"), "#2");

    Call("onSend", {"hello from a model"});
    EXPECT_TRUE(m_peer.WaitFor("message hello from a model", Frames())) << m_peer.Transcript();
    m_peer.Send("message " + std::to_string(LocalUser()) + " hi");
    EXPECT_TRUE(FramesUntil([&] { return Global("received") == "hi"; })) << m_peer.Transcript();

    const uint32_t self = LocalUser();
    Call("onLeave");
    Frame();
    EXPECT_EQ(Polled("serverStatus"), "#0");
    EXPECT_EQ(Global("hasServer"), "false");
    EXPECT_EQ(Global("names"), "");
    EXPECT_TRUE(m_peer.WaitFor("gone " + std::to_string(self), Frames())) << m_peer.Transcript();
}

TEST_F(NetworkScriptTest, AModelHostsAServerThePeerJoins)
{
    const uint16_t port = FreeLoopbackPort();
    Call("onHost", {}, {float(port)});
    Frame();
    const std::string name = Polled("serverName");
    const std::string suffix = ":" + std::to_string(port);
    ASSERT_GT(name.size(), suffix.size());
    EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
    EXPECT_EQ(Global("firstSession"), "Default");
    EXPECT_EQ(Global("serverStatus"), "#2");
    EXPECT_TRUE(FramesUntil([&] { return Polled("sessionStatus") == "#2"; }));
    EXPECT_EQ(Global("sessionName"), "Default");

    ASSERT_TRUE(m_peer.Start("client", port, 30));
    ASSERT_TRUE(m_peer.WaitFor("server 2", Frames())) << m_peer.Transcript();
    m_peer.Send("session");
    ASSERT_TRUE(m_peer.WaitFor("session 2", Frames())) << m_peer.Transcript();
    m_peer.Send("message " + std::to_string(LocalUser()) + " hi");
    EXPECT_TRUE(FramesUntil([&] { return Global("received") == "hi"; })) << m_peer.Transcript();

    ASSERT_TRUE(Dvbin().IsHosting());
    Call("onStopHosting");
    EXPECT_FALSE(Dvbin().IsHosting());
}

TEST_F(NetworkScriptTest, AModelLogsInAndSeesTheServersOfTheAnswer)
{
    HTTPTestServer http;
    ASSERT_TRUE(http.Start());
    const std::string environment = "<R><N><VS n=\"Arena\" u=\"127.0.0.1:9\"/></N><U><L idu=\"42\"/></U></R>";
    http.Expect(HTTPTestServer::Answer("200 OK", {"Content-Length: " + std::to_string(environment.size())}, environment));
    LogCapture log;
    Call("onLogin", {http.URL("/login"), "me", "p&w=1"});
    EXPECT_EQ(Polled("netStatus"), "#1");
    ASSERT_TRUE(FramesUntil([&] { return Polled("netStatus") == "#2" && Global("names") == "Arena;"; }))
        << Global("netStatus") << " " << Global("names");
    const std::vector<std::string> requests = http.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string body = "LOGIN=me&PWD=p%26w%3D1";
    ASSERT_GE(requests[0].size(), body.size());
    EXPECT_EQ(requests[0].substr(requests[0].size() - body.size()), body) << requests[0];
    EXPECT_EQ(LocalUser(), 42u);
    for (const auto& entry : log.Entries())
    {
        EXPECT_EQ(entry.text.find("p&w=1"), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("p%26w%3D1"), std::string::npos) << entry.text;
    }
}
