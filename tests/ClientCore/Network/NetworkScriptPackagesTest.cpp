// The network, server and session packages as a game uses them: handlers of an AI model on
// this player search for, join, host and leave servers against the DVBIN peer program on
// loopback, and log in through an HTTP server of the test.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <unordered_map>
#include "ClientCore/Network/LoopbackPlayerFixture.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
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

namespace
{
// A login address on a server's path whose CRC-32 is that of a loopback address's text. The
// CRC-32 of a text of fixed length is affine in its bits, so rather than searching blindly
// (decimal addresses and numbered paths span too few bit patterns for a blind search to be
// sure) the path's last 14 letters, each 'h' plus three free bits, are solved for: 32
// equations over two-valued bits, eliminated in a few hundred steps.
struct LookAlike
{
    std::string loginURL;
    std::string host;
};

bool SolveSuffix(const std::string& prefix, uint32_t wanted, std::string& url)
{
    const size_t   letters = 14;
    const std::string base = prefix + std::string(letters, 'h');
    const uint32_t start = CRC32::ComputeString(base.c_str(), 0);
    // basis[b]: a combination of free bits (mask) whose change of the CRC-32 has its top bit at b.
    uint32_t change[32] = {}, top = 0;
    uint64_t mask[32] = {};
    for (size_t j = 0; j < letters * 3; ++j)
    {
        std::string flipped = base;
        flipped[prefix.size() + j / 3] = char(flipped[prefix.size() + j / 3] ^ (1 << (j % 3)));
        uint32_t v = CRC32::ComputeString(flipped.c_str(), 0) ^ start;
        uint64_t m = uint64_t(1) << j;
        for (int b = 31; b >= 0 && v; --b)
        {
            if (!(v >> b & 1)) continue;
            if (!(top >> b & 1))
            {
                change[b] = v;
                mask[b] = m;
                top |= 1u << b;
                break;
            }
            v ^= change[b];
            m ^= mask[b];
        }
    }
    uint32_t left = wanted ^ start;
    uint64_t chosen = 0;
    for (int b = 31; b >= 0; --b)
    {
        if (!(left >> b & 1)) continue;
        if (!(top >> b & 1)) return false;
        left ^= change[b];
        chosen ^= mask[b];
    }
    url = base;
    for (size_t j = 0; j < letters * 3; ++j)
        if (chosen >> j & 1) url[prefix.size() + j / 3] = char(url[prefix.size() + j / 3] ^ (1 << (j % 3)));
    return true;
}

LookAlike FindLookAlike(const std::string& loginPrefix)
{
    for (int y = 3; y < 256; ++y)
    {
        LookAlike found;
        found.host = "127.1.2." + std::to_string(y);
        if (SolveSuffix(loginPrefix, CRC32::ComputeString(found.host.c_str(), 0), found.loginURL)) return found;
    }
    return {};
}

// The login server's answers: a document naming the authentication server with its session
// text, an empty one, and a redirect.
std::string Document(const std::string& body)
{
    return HTTPTestServer::Response("200 OK", {"Content-Length: " + std::to_string(body.size())}, body);
}
const std::string kNoServers = "<R/>";

class LoginCredentialTest : public NetworkScriptTest
{
protected:
    void SetUp() override
    {
        NetworkScriptTest::SetUp();
        ASSERT_TRUE(m_login.Start());
        ASSERT_TRUE(m_other.Start());
        m_found = FindLookAlike(m_login.URL("/login/"));
        ASSERT_FALSE(m_found.host.empty());
        ASSERT_EQ(CRC32::ComputeString(m_found.host.c_str(), 0), CRC32::ComputeString(m_found.loginURL.c_str(), 0));
        ASSERT_TRUE(m_lookAlike.Start(m_found.host)) << m_found.host;
        // Hosts keep cookie records in the player's client modes.
        m_manager.SetClientMode(1);
    }
    // The answer naming the authentication server (the look-alike's twin) and its session.
    std::string Naming() const { return "<R><N><AS u=\"" + m_found.loginURL + "\" s=\"sid=9\"/></N><U><L idu=\"42\"/></U></R>"; }
    // network.authenticate from the model, then frames until server has read count requests
    // and the client is idle again.
    void Login(const std::string& url, HTTPTestServer& server, size_t count)
    {
        Call("onLogin", {url, "me", "pw"});
        EXPECT_TRUE(FramesUntil([&] {
            return server.Requests().size() >= count && Http().CountQueuedRequests() == 0 && Http().CountBusyChannels() == 0;
        })) << url;
    }
    static HTTPTestServer::Script Redirect(const std::string& location)
    {
        return HTTPTestServer::Answer("302 Found", {"Location: " + location, "Content-Length: 0"}, "");
    }
    static HTTPTestServer::Script SetsCookie(const std::string& pair)
    {
        return {HTTPTestServer::Send(HTTPTestServer::Response("200 OK", {"Set-Cookie: " + pair, "Content-Length: 4"}, kNoServers)),
                HTTPTestServer::Close()};
    }
    // What the look-alike read carries none of the session text, and the authentication server's
    // last request carries exactly that text.
    void ExpectTheSessionTextWentOnlyToItsServer()
    {
        for (const std::string& request : m_lookAlike.Requests())
        {
            EXPECT_EQ(request.find("sid=9"), std::string::npos) << request;
            EXPECT_EQ(request.find("Cookie"), std::string::npos) << request;
        }
        const std::vector<std::string> mine = m_login.Requests();
        ASSERT_FALSE(mine.empty());
        EXPECT_NE(mine.back().find("Cookie: sid=9\r\n"), std::string::npos) << mine.back();
        ASSERT_NE(Config().GetAuthenticationServer(), nullptr);
        EXPECT_STREQ(Config().GetAuthenticationServer()->sessionText.Chars(), "sid=9");
    }

    HTTPTestServer m_login, m_other, m_lookAlike;
    LookAlike      m_found;
};
} // namespace

// The authentication server named first: a login sent straight to the look-alike, and
// redirects to it from the authentication server itself and from another server, carry none of
// its session text, and the look-alike's cookies never change it.
TEST_F(LoginCredentialTest, AHostWithTheLoginAddressCRCNeverReceivesItsSessionText)
{
    const std::string lookAlike = "http://" + m_found.host + ":" + std::to_string(m_lookAlike.GetPort());
    m_login.Expect({HTTPTestServer::Send(Document(Naming())), HTTPTestServer::Close()});
    Login(m_found.loginURL, m_login, 1);
    ASSERT_STREQ(Config().GetAuthenticationServer()->sessionText.Chars(), "sid=9");

    m_lookAlike.Expect(SetsCookie("sid=theirs"));
    Login(lookAlike + "/login", m_lookAlike, 1);
    m_login.Expect(Redirect(lookAlike + "/from-login"));
    m_lookAlike.Expect(SetsCookie("sid=theirs2"));
    Login("", m_lookAlike, 2);
    EXPECT_NE(m_login.Requests().back().find("Cookie: sid=9\r\n"), std::string::npos) << m_login.Requests().back();
    m_other.Expect(Redirect(lookAlike + "/from-other"));
    m_lookAlike.Expect(SetsCookie("sid=theirs3"));
    Login(m_other.URL("/login"), m_lookAlike, 3);

    m_login.Expect({HTTPTestServer::Send(Document(kNoServers)), HTTPTestServer::Close()});
    Login("", m_login, 3);
    EXPECT_EQ(m_lookAlike.Requests().size(), 3u);
    ExpectTheSessionTextWentOnlyToItsServer();
}

// The look-alike met first, with cookies of its own, before an answer names the authentication
// server: the record it had is not the server's, and it never receives the server's text.
TEST_F(LoginCredentialTest, AHostMetBeforeTheLoginAddressIsNamedKeepsNoneOfItsSessionText)
{
    const std::string lookAlike = "http://" + m_found.host + ":" + std::to_string(m_lookAlike.GetPort());
    m_other.Expect(Redirect(lookAlike + "/first"));
    m_lookAlike.Expect(SetsCookie("theirs=1"));
    Login(m_other.URL("/login"), m_lookAlike, 1);
    m_other.Expect({HTTPTestServer::Send(Document(Naming())), HTTPTestServer::Close()});
    Login(m_other.URL("/login"), m_other, 2);
    ASSERT_STREQ(Config().GetAuthenticationServer()->sessionText.Chars(), "sid=9");

    m_lookAlike.Expect(SetsCookie("sid=theirs"));
    Login(lookAlike + "/login", m_lookAlike, 2);
    m_login.Expect({HTTPTestServer::Send(Document(kNoServers)), HTTPTestServer::Close()});
    Login("", m_login, 1);
    ExpectTheSessionTextWentOnlyToItsServer();
}
