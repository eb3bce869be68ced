#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/EnvironmentXML.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/LogCapture.h"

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

// A kernel, a session with a game whose local user is 1, and a network manager joined to both.
class NetworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Kernel::GetInstance().Init(1));
        m_game = VEK_NEW(Game, kMemoryTagNone);
        m_game->SetName(String("Demo"));
        m_session.AttachGame(m_game, String(""));
        ASSERT_NE(m_game->CreatePlayer(1, 0, 0), nullptr);
        m_game->SetDefaultUserID(1);
        ASSERT_TRUE(m_manager.Init(&Kernel::GetInstance(), &m_session));
        m_session.SetNetworkManager(&m_manager);
    }
    void TearDown() override
    {
        m_session.AttachGame(nullptr, String(""));
        m_manager.Shutdown();
        m_game->Release();
        Kernel::GetInstance().Shutdown();
    }
    DVBINConnectionManager& Dvbin() { return *m_manager.GetDVBINConnectionManager(); }
    HTTPConnectionManager&  Http() { return *m_manager.GetHTTPConnectionManager(); }

    ClientGameSession m_session;
    NetworkManager    m_manager;
    Game*             m_game = nullptr;
};
} // namespace

TEST(NetworkManagerTest, URLResolution)
{
    NetworkManager manager;
    ASSERT_TRUE(manager.Init(nullptr, nullptr));
    EXPECT_EQ(manager.GetSocksProxyPort(), 1080);
    EXPECT_EQ(manager.GetSocketTimeout(), 5u);

    // Nothing without a source page; a URL without "http://" never sets it.
    EXPECT_STREQ(manager.MakeAbsoluteURL(String("a"), String()).GetText(), "a");
    manager.SetSourcePage(String("file:///x/y.dvk"));
    EXPECT_TRUE(manager.GetHTTPConnectionManager()->GetSourcePage().IsEmpty());
    manager.SetSourcePage(String("HTTP://host/dir/game.dvk"));
    manager.SetSourcePage(String("http://other/second/"));
    EXPECT_STREQ(manager.GetHTTPConnectionManager()->GetSourcePage().GetText(), "HTTP://host/dir/");

    struct Case
    {
        const char* url;
        const char* base;
        const char* expected;
    };
    const Case cases[] = {
        { "a", "", "HTTP://host/dir/a" },
        { "/a", "", "HTTP://host/a" },
        { "ftp://h/x", "", "ftp://h/x" },
        { "a", "http://www.example.com:8080/p/q/", "http://www.example.com:8080/p/q/a" },
        { "/a", "http://www.example.com:8080/p/q/", "http://www.example.com:8080/a" },
        { "/a", "http://h", "http://h/a" },
        { "", "http://h/p/", "http://h/p/" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(manager.MakeAbsoluteURL(String(c.url), String(c.base)).GetText(), c.expected) << c.url << " on " << c.base;

    struct HostCase
    {
        const char* url;
        const char* host;
        uint16_t    port;
        bool        https, noSlash;
    };
    const HostCase hosts[] = {
        { "https://h", "h", 443, true, true },
        { "http://h:8080/x", "h", 8080, false, false },
        { "h/x", "h", 80, false, false },
    };
    for (const HostCase& c : hosts)
    {
        String host;
        uint16_t port = 0;
        bool https = false;
        EXPECT_EQ(NetworkManager::GetURLHostAndPort(String(c.url), host, port, https), c.noSlash) << c.url;
        EXPECT_STREQ(host.GetText(), c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(https, c.https);
    }
    String host;
    int32_t port = 0;
    NetworkManager::SplitHostAndPort(String("server"), host, port);
    EXPECT_STREQ(host.GetText(), "server");
    EXPECT_EQ(port, 5354);
    NetworkManager::SplitHostAndPort(String("h:1234"), host, port);
    EXPECT_EQ(port, 1234);
}

TEST(NetworkManagerTest, ConnectionFailedHookAndShutdown)
{
    NetworkManager manager;
    EXPECT_EQ(manager.CallConnectionFailedCallback(uint32_t(-1)), 1u);
    static uint32_t seen = 0;
    static uint32_t answer = 0;
    manager.SetConnectionFailedHook([](void* userData, uint32_t code) -> uint32_t {
        seen = code;
        return *static_cast<uint32_t*>(userData);
    }, &answer);
    EXPECT_EQ(manager.CallConnectionFailedCallback(7), 0u);
    EXPECT_EQ(seen, 7u);

    ClientGameSession session;
    ASSERT_TRUE(manager.Init(nullptr, &session));
    session.SetNetworkManager(&manager);
    manager.Shutdown();
    EXPECT_EQ(session.GetNetworkManager(), nullptr);
    EXPECT_EQ(manager.GetHTTPConnectionManager(), nullptr);
    // The other way round: a session that goes first leaves the manager without one.
    {
        NetworkManager second;
        {
            ClientGameSession shortLived;
            second.Init(nullptr, &shortLived);
            shortLived.SetNetworkManager(&second);
        }
        EXPECT_EQ(second.GetSession(), nullptr);
    }
}

TEST(NetworkManagerTest, FormBodiesAndQueuedRequests)
{
    NetworkManager manager;
    ASSERT_TRUE(manager.Init(nullptr, nullptr));
    HTTPConnectionManager& http = *manager.GetHTTPConnectionManager();
    http.AddPostField(String("a"), String("1"));
    http.AddPostField(String(""), String("ignored"));
    Buffer data;
    data.Append(3, "x&y");
    http.AddPostData(String("b"), data);
    http.AppendPostText(String("&c=3"));
    EXPECT_EQ(Bytes(http.GetPostData()), "a=1&b=x&y&c=3");

    struct Answer
    {
        std::string text;
        uintptr_t   owner = 0, userData = 0;
    };
    static Answer answer;
    auto callback = [](const uint8_t* d, int32_t count, int32_t, bool, const char*, uintptr_t owner, uintptr_t userData) -> int32_t {
        answer.text.assign(reinterpret_cast<const char*>(d), size_t(count));
        answer.owner = owner;
        answer.userData = userData;
        return 0;
    };
    ASSERT_TRUE(http.CreatePostRequest(String("http://h"), String("k=v"), callback, 11, 22));
    EXPECT_EQ(http.GetPostData().GetSize(), 0u); // the body went with the request
    ASSERT_TRUE(http.CreateGetRequest(String("https://s:81/f"), String(), nullptr, 12, 0));
    ASSERT_TRUE(http.CreateFilePostRequest(String("http://d/up"), String(), data, String("shot.jpg"), nullptr, 11, 0));
    ASSERT_EQ(http.CountQueuedRequests(), 3u);

    HTTPRequest* post = http.GetQueuedRequest(0);
    EXPECT_STREQ(post->GetURL().GetText(), "http://h/");
    EXPECT_EQ(Bytes(post->GetBody()), "a=1&b=x&y&c=3");
    EXPECT_STREQ(post->GetCookies().GetText(), "k=v");
    EXPECT_EQ(post->Deliver(reinterpret_cast<const uint8_t*>("ok"), 2, 2, true, nullptr), 0);
    EXPECT_EQ(answer.text, "ok");
    EXPECT_EQ(answer.owner, 11u);
    EXPECT_EQ(answer.userData, 22u);
    HTTPRequest* get = http.GetQueuedRequest(1);
    EXPECT_STREQ(get->GetHost().GetText(), "s");
    EXPECT_EQ(get->GetPort(), 81);
    EXPECT_TRUE(get->IsSecure());
    EXPECT_STREQ(http.GetQueuedRequest(2)->GetFileName().GetText(), "shot.jpg");

    http.CancelRequestsOf(11);
    ASSERT_EQ(http.CountQueuedRequests(), 1u);
    EXPECT_EQ(http.GetQueuedRequest(0)->GetOwner(), 12u);
    http.CancelAll(false);
    EXPECT_EQ(http.CountQueuedRequests(), 0u);

    const uint16_t streams[][2] = { { 0, 1 }, { 3, 3 }, { 12, 8 } };
    for (const auto& s : streams)
    {
        http.SetMaxStreams(s[0]);
        EXPECT_EQ(http.GetMaxStreams(), s[1]);
    }
    EXPECT_FALSE(http.OpenURL(String("http://x"), String()));
    static std::string opened;
    http.SetURLHook([](const char* url, const char* target, void*) -> uint32_t {
        opened = std::string(url) + " " + target;
        return 1;
    }, nullptr);
    EXPECT_TRUE(http.OpenURL(String("http://x"), String()));
    EXPECT_EQ(opened, "http://x _self");
}

TEST_F(NetworkTest, PacketLayouts)
{
    // A record of size field 30 becomes an 'M' packet of body length 32; the position moves past it.
    Buffer record;
    record.Append(2, "\x1e\x00");
    record.Append(1, "\x11");
    record.Append(4, LE(9).data());
    record.Append(25, std::string(25, 'r').data());
    Buffer out;
    uint32_t position = 0;
    EXPECT_TRUE(Dvbin().WriteMessagePacket(record, position, 1, 9, &out));
    EXPECT_EQ(position, 32u);
    EXPECT_EQ(Bytes(out, 0, 17), std::string("DMN3M") + LE(32) + LE(1) + LE(9));
    EXPECT_EQ(Bytes(out, 17), Bytes(record));

    // A scene broadcast is written as 'B' and the record stays for local delivery.
    record.GetData()[2] = 0x22;
    out.SetSize(0);
    position = 0;
    EXPECT_FALSE(Dvbin().WriteMessagePacket(record, position, 1, 77, &out));
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(Bytes(out, 0, 17), std::string("DMN3B") + LE(32) + LE(1) + LE(77));
    // A record whose size runs past its buffer writes nothing.
    record.SetSize(20);
    out.SetSize(0);
    EXPECT_FALSE(Dvbin().WriteMessagePacket(record, position, 1, 9, &out));
    EXPECT_EQ(out.GetSize(), 0u);

    // 100 bytes of voice, written in place: body length 108.
    Buffer voice;
    voice.Append(100, std::string(100, 'v').data());
    EXPECT_TRUE(Dvbin().WriteStreamPacket(&voice, 5, 0, 8000 | (1u << 16), voice));
    EXPECT_EQ(Bytes(voice, 0, 25), std::string("DMN3N") + LE(108) + LE(5) + LE(0) + LE(100) + LE(8000 | (1u << 16)));
    EXPECT_EQ(Bytes(voice, 25), std::string(100, 'v'));

    // Control packets: a version-1 client's kind 2 for user 7 is the bare 17-byte header.
    DVBINConnection* link = Dvbin().GetMessageLink();
    ASSERT_NE(link, nullptr);
    link->SetClientVersion(1);
    EXPECT_EQ(link->SendMessage(DVBINConnection::kKindLeave, 7, 0, false), 1u);
    Buffer sent;
    link->TakeSendQueue(sent);
    EXPECT_EQ(Bytes(sent), std::string("DMN3S") + LE(0) + LE(7) + LE(2));
    // Version 1 knows no user ID requests: nothing is written, the answer is still 1.
    EXPECT_EQ(link->SendMessage(DVBINConnection::kKindUserIdRequest, 3, 0, false), 1u);
    link->TakeSendQueue(sent);
    EXPECT_EQ(sent.GetSize(), 0u);

    // A server of version 2 answering user 3 with the new ID 12.
    DVBINConnection* accepted = Dvbin().AddIncomingConnection(-1);
    ASSERT_NE(accepted, nullptr);
    accepted->SetServerVersion(2);
    accepted->SendMessage(DVBINConnection::kKindUserIdRequest, 12, 3, true);
    accepted->SendMessage(DVBINConnection::kKindFurtherUserIdRequest, 12, 3, true);
    accepted->TakeSendQueue(sent);
    const std::string body = std::string("\x02\x55", 2) + LE(3) + LE(12);
    EXPECT_EQ(Bytes(sent), std::string("DMN3Y") + LE(10) + LE(3) + LE(4096) + body + "DMN3Y" + LE(10) + LE(12) + LE(16384) + body);
}

TEST_F(NetworkTest, ConfigurationReaderFillsTheConfiguration)
{
    LogCapture log;
    const std::string text =
        "<R><N><VS n=\"Arena\" u=\"arena.example:6000\" s=\"\"/><ES u=\"http://env.example/e\" s=\"sid\" m=\"post\"/>"
        "<DS/><AS u=\"http://auth.example\"/></N><U><L idu=\"42\"/></U></R>";
    ASSERT_TRUE(m_manager.ReadNetworkEnvironment(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())));
    NetworkConfig& config = *m_manager.GetNetworkConfig();
    const ServerRecord* arena = config.GetServerTable().Get(CRC32::ComputeString("Arena", 0));
    ASSERT_NE(arena, nullptr);
    EXPECT_STREQ(arena->host.GetText(), "arena.example");
    EXPECT_EQ(arena->port, 6000);
    EXPECT_EQ(arena->sessions.GetCount(), 0u); // an empty session gets no entry
    const ServerRecord* environment = config.FindEnvironmentServer();
    ASSERT_NE(environment, nullptr);
    EXPECT_STREQ(environment->host.GetText(), "http://env.example/e");
    EXPECT_STREQ(environment->sessionText.GetText(), "sid");
    EXPECT_EQ(config.FindDataServer(), environment); // the data server follows it
    EXPECT_EQ(m_game->GetOption(Game::kOptionDistantEnvironmentSendMethod), 1u);
    EXPECT_STREQ(Kernel::GetInstance().GetNetworkSession()->GetEnvironmentURL().GetText(), "http://env.example/e");
    EXPECT_TRUE(log.Contains("Malformed network configuration (Data Server address missing)."));
    // The local user takes the identifier the configuration gives.
    EXPECT_EQ(m_game->GetDefaultUserID(), 42u);
    EXPECT_NE(m_game->GetPlayer(42), nullptr);
    EXPECT_EQ(config.GetNetworkState(), NetworkConfig::kStatusAuthenticated);

    // A refused login ends a pending authentication.
    config.SetNetworkState(NetworkConfig::kStatusPending);
    const std::string refused = "<R><U><L idu=\"invalid\"/></U></R>";
    m_manager.ReadNetworkEnvironment(reinterpret_cast<const uint8_t*>(refused.data()), uint32_t(refused.size()));
    EXPECT_EQ(config.GetNetworkState(), 0);
    // Text that is not well-formed leaves the document empty and gives its length.
    const std::string broken = "<R><N>";
    EXPECT_EQ(NetworkManager::OnNetworkEnvironmentReceived(reinterpret_cast<const uint8_t*>(broken.data()), 6, 6, true, "", 0,
                                                           reinterpret_cast<uintptr_t>(&m_manager)),
              6);
    EXPECT_TRUE(m_session.IsEmpty());
    EXPECT_EQ(NetworkManager::OnNetworkEnvironmentReceived(nullptr, -2, 0, true, "", 0, reinterpret_cast<uintptr_t>(&m_manager)), -2);
    EXPECT_EQ(NetworkManager::OnNetworkEnvironmentReceived(nullptr, 5, 9, false, "", 0, reinterpret_cast<uintptr_t>(&m_manager)), -16);

    // Leaving the game empties the configuration and the kernel's statuses.
    config.SetSessionStatus(2);
    Kernel::GetInstance().GetNetworkSession()->SetCurrentSessionStatus(2);
    m_manager.ResetConfiguration(1);
    EXPECT_EQ(config.FindEnvironmentServer(), nullptr);
    EXPECT_EQ(config.GetServerTable().GetCount(), 0u);
    EXPECT_EQ(config.GetAuthenticationServerKey(), CRC32::ComputeString("http://auth.example", 0)); // kept
    EXPECT_EQ(Kernel::GetInstance().GetNetworkSession()->GetCurrentSessionStatus(), 0u);
    EXPECT_FALSE(m_manager.IsStopping());
}

TEST_F(NetworkTest, RemoteDebugGameIsASettingOffByDefault)
{
    m_game->SetName(String("DebugSession"));
    m_session.AttachGame(m_game, String(""));
    EXPECT_FALSE(Dvbin().IsRemoteDebugGame(&m_session));
    m_manager.SetRemoteDebugGameName(String("DebugSession"));
    EXPECT_TRUE(Dvbin().IsRemoteDebugGame(&m_session));
    // Recognised by its identifier too, whatever the local game's name.
    m_game->SetName(String("Other"));
    m_game->SetPresetIdentifier(CRC32::ComputeString("DebugSession", 0) ^ ClientGameSession::kGameIdentifierConstant);
    m_session.AttachGame(m_game, String(""));
    EXPECT_TRUE(Dvbin().IsRemoteDebugGame(&m_session));
    m_game->SetPresetIdentifier(0);
    m_session.AttachGame(m_game, String(""));
    EXPECT_FALSE(Dvbin().IsRemoteDebugGame(&m_session));
}

TEST(EnvironmentXMLTest, WritersAndReader)
{
    EnvironmentXML::Variables variables;
    AIVariable v;
    v.SetNumber(2.5f);
    variables.Add(String("score1"), v);
    v.SetString("<b>");
    variables.Add(String("name"), v);
    AIVariable::SetType(v, AIVariable::kTypeNil);
    variables.Add(String("score2"), v);
    Buffer out;
    EXPECT_TRUE(EnvironmentXML::WriteEnvironmentFiltered(7, variables, String("env"), "score*", out));
    EXPECT_EQ(Bytes(out), "<VE i=\"7\" n=\"env\"><V t=\"1\" n=\"score1\" >2.500000</V><V t=\"0\" n=\"score2\" ></V></VE>");
    out.SetSize(0);
    EXPECT_TRUE(EnvironmentXML::WriteEnvironmentFiltered(7, variables, String(""), "name", out));
    EXPECT_EQ(Bytes(out), "<VE i=\"7\" n=\"\"><V t=\"2\" n=\"name\" ><b></V></VE>");

    AIVariable table;
    AIVariable::SetType(table, AIVariable::kTypeTable);
    AIVariable n;
    n.SetNumber(1.0f);
    table.GetTable()->Add(n);
    table.GetTable()->Add(n);
    out.SetSize(0);
    EnvironmentXML::WriteVariable(table, String("t"), out);
    EXPECT_EQ(Bytes(out), "<V t=\"4\" n=\"t\" ><V t=\"1\" >1.000000</V><V t=\"1\" >1.000000</V></V>");
    AIVariable::SetType(table, AIVariable::kTypeNil);
    for (uint32_t i = 0; i < variables.GetCount(); ++i) AIVariable::SetType(variables.GetValueAt(i), AIVariable::kTypeNil);

    // The reader applies a "VE" element to the user it names; type 4 and "TRUE" as rules say.
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    GamePlayer* user = game->CreatePlayer(3, 0, 0);
    XMLObject document;
    ASSERT_TRUE(document.CreateFromString(
        "<VE userId=\"3\" name=\"save\"><V t=\"2\" n=\"a\">b</V><V t=\"4\" n=\"x\">1</V><Var type=\"BOOLEAN\" name=\"f\">TRUE</Var>"
        "<V t=\"NUMBER\" n=\"s\"></V></VE>"));
    EXPECT_TRUE(EnvironmentXML::LoadPlayerEnvironment(document.GetRootElement(), game));
    EXPECT_STREQ(user->GetEnvironmentName().GetText(), "save");
    ASSERT_EQ(user->GetEnvironmentVariableCount(), 3u);
    EXPECT_STREQ(user->GetEnvironment().Get(String("a"))->GetStringText(), "b");
    EXPECT_EQ(user->GetEnvironment().Get(String("f"))->GetType(), AIVariable::kTypeBoolean);
    EXPECT_FALSE(user->GetEnvironment().Get(String("f"))->GetBoolean());
    EXPECT_EQ(user->GetEnvironment().Get(String("s"))->GetNumber(), 0.0f);
    ASSERT_TRUE(document.CreateFromString("<VE i=\"9\"/>"));
    EXPECT_FALSE(EnvironmentXML::LoadPlayerEnvironment(document.GetRootElement(), game));
    ASSERT_TRUE(document.CreateFromString("<VE i=\"3\"/>"));
    user->RemoveAllEnvironmentVariables();
    EXPECT_TRUE(EnvironmentXML::LoadPlayerEnvironment(document.GetRootElement(), game));
    EXPECT_NE(user->GetEnvironment().Get(String("__Dummy__")), nullptr);
    game->Release();
}
