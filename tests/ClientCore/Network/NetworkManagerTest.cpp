/*
 * Tests the network manager with its HTTP and DVBIN sides, its configuration and the environment
 * XML, through public calls and the kernel's hooks. Two parallel sets of state run through it: the
 * configuration's tables, reached by Config(), and those the scripts see, reached by Table(). A
 * login answer fills the configuration, and Update() or SyncServers() then brings the two into
 * step. Plain tests build their own manager, while the NetworkTest ones share the fixture's
 * manager, session and game. Requests and packets are checked while still queued, so where a test
 * inspects a queue, the point at which Update() runs matters.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>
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
#include "Platform/PlatformTest.h"
#include "support/CostRatio.h"
#include "support/HTTPTestServer.h"
#include "support/LogCapture.h"
#include "NetworkTestFixture.h"
#include <thread>
#include <atomic>
#include <functional>

using namespace NetworkTesting;

// Init needs no session for URL work. MakeAbsoluteURL falls back on the source page when its base
// is empty, so the source page has to be set before the table of cases runs.
TEST(NetworkManagerTest, URLResolution)
{
    NetworkManager manager;
    ASSERT_TRUE(manager.Init(nullptr, nullptr));
    // 1080 is what Init leaves when the system reports no proxy setting. A test that changes that
    // setting has to undo it with PlatformTest::Reset(), or this value changes with the order of
    // the tests.
    EXPECT_EQ(manager.GetSocksProxyPort(), 1080);
    EXPECT_EQ(manager.GetSocketTimeout(), 5u);

    // Nothing without a source page; a URL without "http://" never sets it.
    EXPECT_STREQ(manager.MakeAbsoluteURL(String("a"), String()).Chars(), "a");
    manager.SetSourcePage(String("file:///x/y.dvk"));
    EXPECT_TRUE(manager.GetHTTPConnectionManager()->GetSourcePage().IsEmpty());
    // The scheme is accepted in upper case, and the first accepted page stays: the later call for
    // the other host changes nothing. The file name is cut off, so "/dir/game.dvk" leaves "/dir/"
    // with its closing slash.
    manager.SetSourcePage(String("HTTP://host/dir/game.dvk"));
    manager.SetSourcePage(String("http://other/second/"));
    EXPECT_STREQ(manager.GetHTTPConnectionManager()->GetSourcePage().Chars(), "HTTP://host/dir/");

    struct Case
    {
        const char* url;
        // Empty means the source page set above serves as the base.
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
        EXPECT_STREQ(manager.MakeAbsoluteURL(String(c.url), String(c.base)).Chars(), c.expected) << c.url << " on " << c.base;

    struct HostCase
    {
        const char* url;
        const char* host;
        uint16_t    port;
        bool        https, noSlash;
    };
    // An explicit port wins over the scheme's default, which is 443 for https and 80 otherwise.
    // The scheme itself may be missing, as in "h/x".
    const HostCase hosts[] = {
        { "https://h", "h", 443, true, true },
        { "http://h:8080/x", "h", 8080, false, false },
        { "h/x", "h", 80, false, false },
    };
    for (const HostCase& c : hosts)
    {
        // Fresh outputs for each row, so that a value left by the row before cannot pass for a
        // result.
        String host;
        uint16_t port = 0;
        bool https = false;
        EXPECT_EQ(NetworkManager::GetURLHostAndPort(String(c.url), host, port, https), c.noSlash) << c.url;
        EXPECT_STREQ(host.Chars(), c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(https, c.https);
    }
    // This splitter takes a signed 32-bit port where GetURLHostAndPort takes an unsigned 16-bit
    // one, hence the separate variables. Text without a colon is all host and gets port 5354.
    String host;
    int32_t port = 0;
    NetworkManager::SplitHostAndPort(String("server"), host, port);
    EXPECT_STREQ(host.Chars(), "server");
    EXPECT_EQ(port, 5354);
    NetworkManager::SplitHostAndPort(String("h:1234"), host, port);
    EXPECT_EQ(port, 1234);
}

// The callback's answer is passed through to the caller, and the link between manager and session
// is undone from whichever side ends first.
TEST(NetworkManagerTest, ConnectionFailedCallbackAndShutdown)
{
    NetworkManager manager;
    // With no callback installed the answer is 1. The callback below answers 0, so the two
    // outcomes cannot be confused.
    EXPECT_EQ(manager.CallConnectionFailedCallback(uint32_t(-1)), 1u);
    static uint32_t seen = 0;
    static uint32_t answer = 0;
    // The lambda captures nothing, so it can serve as a plain function pointer. It reaches seen
    // because that is static, and gets its answer through userData.
    manager.SetConnectionFailedCallback([](void* userData, uint32_t code) -> uint32_t {
        seen = code;
        return *static_cast<uint32_t*>(userData);
    }, &answer);
    EXPECT_EQ(manager.CallConnectionFailedCallback(7), 0u);
    EXPECT_EQ(seen, 7u);

    ClientGameSession session;
    ASSERT_TRUE(manager.Init(nullptr, &session));
    // The link has two halves: Init gives the manager its session, and this call gives the session
    // its manager. Shutdown has to clear the session's half, or the session would keep a pointer
    // to a manager that is closed down.
    session.SetNetworkManager(&manager);
    manager.Shutdown();
    EXPECT_EQ(session.GetNetworkManager(), nullptr);
    EXPECT_EQ(manager.GetHTTPConnectionManager(), nullptr);
    // The other way round: a session that goes first leaves the manager without one.
    {
        NetworkManager second;
        {
            // The inner scope destroys the session while the manager lives on. The session's end
            // has to clear the manager's pointer, which would otherwise dangle.
            ClientGameSession shortLived;
            second.Init(nullptr, &shortLived);
            shortLived.SetNetworkManager(&second);
        }
        EXPECT_EQ(second.GetSession(), nullptr);
    }
}

// Update() is not called here, so requests stay in the queue where they can be inspected, and
// Deliver plays the part of the server's answer. Post fields gather in the connection manager
// until the next post request takes them.
TEST(NetworkManagerTest, FormBodiesAndQueuedRequests)
{
    NetworkManager manager;
    ASSERT_TRUE(manager.Init(nullptr, nullptr));
    HTTPConnectionManager& http = *manager.GetHTTPConnectionManager();
    http.AddPostField(String("a"), String("1"));
    // A field without a name is dropped and leaves no stray "&" in the body.
    http.AddPostField(String(""), String("ignored"));
    Buffer data;
    data.Append(3, "x&y");
    // The bytes go in unescaped: "x&y" stays as it is and reads like a second field in the
    // finished body. Escaping is up to the caller.
    http.AddPostData(String("b"), data);
    // Appended text gets no separator, so it brings its own "&".
    http.AppendPostText(String("&c=3"));
    EXPECT_EQ(Bytes(http.GetPostData()), "a=1&b=x&y&c=3");

    struct Answer
    {
        std::string text;
        uintptr_t   owner = 0, userData = 0;
    };
    // Static, because a callback without captures can reach it only that way.
    static Answer answer;
    auto callback = [](const uint8_t* d, int32_t count, int64_t, bool, const char*, uintptr_t owner, uintptr_t userData) -> int32_t {
        // The text is built from the pointer and the count, so the data needs no terminating zero.
        answer.text.assign(reinterpret_cast<const char*>(d), size_t(count));
        answer.owner = owner;
        answer.userData = userData;
        return 0;
    };
    // The second argument becomes the Cookie line, and the last two are the owner and the user
    // data that the callback gets back. The owner is also the handle for cancelling.
    ASSERT_TRUE(http.CreatePostRequest(String("http://h"), String("k=v"), callback, 11, 22));
    EXPECT_EQ(http.GetPostData().GetSize(), 0u); // the body went with the request
    ASSERT_TRUE(http.CreateGetRequest(String("https://s:81/f"), String(), nullptr, 12, 0));
    // Owner 11 again, as for the first request, with owner 12 queued between them. Cancelling by
    // owner therefore has to remove entries that are not neighbours.
    ASSERT_TRUE(http.CreateFilePostRequest(String("http://d/up"), String(), data, String("shot.jpg"), nullptr, 11, 0));
    ASSERT_EQ(http.CountQueuedRequests(), 3u);

    HTTPRequest* post = http.GetQueuedRequest(0);
    // A URL without a path gains the root slash.
    EXPECT_STREQ(post->GetURL().Chars(), "http://h/");
    EXPECT_EQ(Bytes(post->GetBody()), "a=1&b=x&y&c=3");
    EXPECT_NE(post->GetHeaderBlock().Find("Cookie: k=v\r\n"), String::kNotFound);
    // Deliver hands back what the callback returned, here 0.
    EXPECT_EQ(post->Deliver(reinterpret_cast<const uint8_t*>("ok"), 2, 2, true, nullptr), 0);
    EXPECT_EQ(answer.text, "ok");
    EXPECT_EQ(answer.owner, 11u);
    EXPECT_EQ(answer.userData, 22u);
    HTTPRequest* get = http.GetQueuedRequest(1);
    EXPECT_STREQ(get->GetHost().Chars(), "s");
    // The port in the URL overrides the 443 that https would give.
    EXPECT_EQ(get->GetConnectPort(), 81);
    EXPECT_TRUE(get->IsSecure());
    EXPECT_STREQ(http.GetQueuedRequest(2)->GetFileName().Chars(), "shot.jpg");

    // Removes the first and third requests, so the remaining one moves from index 1 to index 0.
    // The pointer post must not be used from here on.
    http.CancelRequestsOf(11);
    ASSERT_EQ(http.CountQueuedRequests(), 1u);
    EXPECT_EQ(http.GetQueuedRequest(0)->GetOwner(), 12u);
    http.CancelAll(false);
    EXPECT_EQ(http.CountQueuedRequests(), 0u);

    // Pairs of requested and resulting values. The stream count is held between 1 and 8: 0 is
    // raised to 1, 12 is lowered to 8, and 3 passes unchanged.
    const uint16_t streams[][2] = { { 0, 1 }, { 3, 3 }, { 12, 8 } };
    for (const auto& s : streams)
    {
        http.SetMaxStreams(s[0]);
        EXPECT_EQ(http.GetMaxStreams(), s[1]);
    }
    // Without a hook nothing can open the URL, so the call reports failure.
    EXPECT_FALSE(http.OpenURL(String("http://x"), String()));
    static std::string opened;
    http.SetOpenURLHookWithUserData([](const char* url, const char* target, void*) -> uint32_t {
        opened = std::string(url) + " " + target;
        return 1;
    }, nullptr);
    EXPECT_TRUE(http.OpenURL(String("http://x"), String()));
    // An empty target has become "_self" by the time the hook sees it.
    EXPECT_EQ(opened, "http://x _self");
    // Nothing for an empty URL; a local file only for an embedded player (client mode 0).
    opened.clear();
    EXPECT_FALSE(http.OpenURL(String(), String("_blank")));
    manager.SetClientMode(1);
    // The same URL is tried in both modes, so the client mode alone decides. The text cleared
    // beforehand proves that the hook was not called, which the return value could not show.
    EXPECT_FALSE(http.OpenURL(String("file:///tmp/a.html"), String("_blank")));
    EXPECT_TRUE(opened.empty());
    manager.SetClientMode(0);
    EXPECT_TRUE(http.OpenURL(String("file:///tmp/a.html"), String("_blank")));
    EXPECT_EQ(opened, "file:///tmp/a.html _blank");
}

// Compares packets byte for byte. A header is the four tag characters, one type letter and 4-byte
// values that start with the body length, so changing a field's order or width breaks the exchange
// with a peer. The writers append to their output, which is why it is emptied between cases.
TEST_F(NetworkTest, PacketLayouts)
{
    // A record of size field 30 becomes an 'M' packet of body length 32; the position moves past it.
    Buffer record;
    // The size field is two bytes, low byte first, and does not count itself: 30 + 2 = 32 bytes
    // for the record. The parts appended here add up to that: 2 + 1 + 4 + 25. The explicit length
    // matters because the text contains a zero byte.
    record.Append(2, "\x1e\x00");
    record.Append(1, "\x11");
    record.Append(4, LE(9).data());
    record.Append(25, std::string(25, 'r').data());
    Buffer out;
    uint32_t position = 0;
    EXPECT_TRUE(Dvbin().WriteMessagePacket(record, position, 1, 9, &out));
    EXPECT_EQ(position, 32u);
    // 4 tag characters, 1 letter and three 4-byte values make the 17-byte header. The body that
    // follows is the whole record, size field included, which is why the length is 32 and not 30.
    EXPECT_EQ(Bytes(out, 0, 17), std::string("DMN3M") + LE(32) + LE(1) + LE(9));
    EXPECT_EQ(Bytes(out, 17), Bytes(record));

    // A scene broadcast is written as 'B' and the record stays for local delivery.
    record.GetData()[2] = 0x22;
    out.SetSize(0);
    // The first call moved the position to 32, so it goes back to the start of the record.
    position = 0;
    // False together with an unmoved position tells the caller that the record is still to be
    // handled locally, although its packet has been written.
    EXPECT_FALSE(Dvbin().WriteMessagePacket(record, position, 1, 77, &out));
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(Bytes(out, 0, 17), std::string("DMN3B") + LE(32) + LE(1) + LE(77));
    // A record whose size runs past its buffer writes nothing.
    record.SetSize(20);
    out.SetSize(0);
    // The size field still says 30, so the record claims 32 bytes where 20 remain. The check has
    // to come before any output, or half a packet would stay in the buffer.
    EXPECT_FALSE(Dvbin().WriteMessagePacket(record, position, 1, 9, &out));
    EXPECT_EQ(out.GetSize(), 0u);

    // 100 bytes of voice, written in place: body length 108.
    Buffer voice;
    voice.Append(100, std::string(100, 'v').data());
    // The same buffer is source and destination, so the 100 bytes must move up by 25 before the
    // header is written over their old place. The last number combines 8000 in the low 16 bits
    // with a 1 at bit 16: 73536.
    EXPECT_TRUE(Dvbin().WriteStreamPacket(&voice, 5, 0, 8000 | (1u << 16), voice));
    // Five 4-byte values follow the five characters here, which makes 25 bytes. The body length
    // counts from behind the third value: 4 + 4 + 100 = 108.
    EXPECT_EQ(Bytes(voice, 0, 25), std::string("DMN3N") + LE(108) + LE(5) + LE(0) + LE(100) + LE(8000 | (1u << 16)));
    EXPECT_EQ(Bytes(voice, 25), std::string(100, 'v'));

    // Control packets: a version-1 client's kind 2 for user 7 is the bare 17-byte header.
    DVBINConnection* link = Dvbin().GetMessageLink();
    ASSERT_NE(link, nullptr);
    // The version decides what SendMessage writes, so it is set before the first message.
    link->SetClientVersion(1);
    EXPECT_EQ(link->SendMessage(DVBINConnection::kKindLeave, 7, 0, false), 1u);
    Buffer sent;
    // Taking the queue empties it and replaces what the buffer held. The next take relies on both:
    // it has to come out with size 0.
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
    // Both messages carry the same new ID and the same old one and differ only in kind, which
    // shows how the kind changes the header.
    accepted->SendMessage(DVBINConnection::kKindUserIdRequest, 12, 3, true);
    accepted->SendMessage(DVBINConnection::kKindFurtherUserIdRequest, 12, 3, true);
    accepted->TakeSendQueue(sent);
    // The length 2 is given explicitly for the leading bytes. With two 4-byte values behind them
    // the body is 10 bytes, the length in both headers.
    const std::string body = std::string("\x02\x55", 2) + LE(3) + LE(12);
    // The first packet is addressed to the old ID 3, the further one already to the new ID 12.
    // Both come out of one take, in the order they were sent.
    EXPECT_EQ(Bytes(sent), std::string("DMN3Y") + LE(10) + LE(3) + LE(4096) + body + "DMN3Y" + LE(10) + LE(12) + LE(16384) + body);
}

// One document passes through the whole reader: servers, services, a faulty entry and the local
// user. After that come the answers that end or interrupt a login, and finally the reset.
TEST_F(NetworkTest, ConfigurationReaderFillsTheConfiguration)
{
    LogCapture log;
    // The DS element has no address on purpose. The entries behind it must still be read, since
    // the user ID comes later in the same document.
    const std::string text =
        "<R><N><VS n=\"Arena\" u=\"arena.example:6000\" s=\"\"/><ES u=\"http://env.example/e\" s=\"sid\" m=\"post\"/>"
        "<DS/><AS u=\"http://auth.example\"/></N><U><L idu=\"42\"/></U></R>";
    ASSERT_TRUE(m_manager.ReadNetworkEnvironment(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())));
    NetworkConfig& config = *m_manager.GetNetworkConfig();
    // Servers are filed under the CRC32 of their name, not of their address. The address
    // "arena.example:6000" is split into host and port.
    const ServerRecord* arena = config.GetServerTable().Get(CRC32::ComputeString("Arena", 0));
    ASSERT_NE(arena, nullptr);
    EXPECT_STREQ(arena->host.Chars(), "arena.example");
    EXPECT_EQ(arena->port, 6000);
    EXPECT_EQ(arena->sessions.GetCount(), 0u); // an empty session gets no entry
    const ServerRecord* environment = config.FindEnvironmentServer();
    ASSERT_NE(environment, nullptr);
    // A service keeps its complete URL as host, unlike the game servers above, whose address is
    // split.
    EXPECT_STREQ(environment->host.Chars(), "http://env.example/e");
    EXPECT_STREQ(environment->sessionText.Chars(), "sid");
    EXPECT_EQ(config.FindDataServer(), environment); // the data server follows it
    EXPECT_EQ(m_game->GetOption(Game::kOptionDistantEnvironmentSendMethod), 1u);
    // The address has to reach the kernel's session too, because the scripts read it from there.
    EXPECT_STREQ(Kernel::GetInstance().GetNetworkSession()->GetEnvironmentURL().Chars(), "http://env.example/e");
    EXPECT_TRUE(log.Contains("Malformed network configuration (Data Server address missing)."));
    // The local user takes the identifier the configuration gives.
    EXPECT_EQ(m_game->GetDefaultUserID(), 42u);
    EXPECT_NE(m_game->GetPlayer(42), nullptr);
    EXPECT_EQ(config.GetNetworkState(), NetworkConfig::kStatusAuthenticated);

    // A refused login ends a pending authentication.
    config.SetNetworkState(NetworkConfig::kStatusPending);
    const std::string refused = "<R><U><L idu=\"invalid\"/></U></R>";
    // "invalid" in lower case refuses the login just as the upper-case form does.
    m_manager.ReadNetworkEnvironment(reinterpret_cast<const uint8_t*>(refused.data()), uint32_t(refused.size()));
    EXPECT_EQ(config.GetNetworkState(), 0);
    // Text that is not well-formed leaves the document empty and gives its length.
    const std::string broken = "<R><N>";
    // 6 is the length of the text "<R><N>": the answer counts as used up although it could not be
    // parsed. The manager is passed as user data because the callback is a plain function.
    EXPECT_EQ(NetworkManager::OnNetworkEnvironmentReceived(reinterpret_cast<const uint8_t*>(broken.data()), 6, 6, true, "", 0,
                                                           reinterpret_cast<uintptr_t>(&m_manager)),
              6);
    EXPECT_TRUE(m_session.IsEmpty());
    // A negative count is a failure and is returned unchanged.
    EXPECT_EQ(NetworkManager::OnNetworkEnvironmentReceived(nullptr, -2, 0, true, "", 0, reinterpret_cast<uintptr_t>(&m_manager)), -2);
    // 5 bytes of 9 with the completion flag false: nothing is read yet, and the answer is -16.
    EXPECT_EQ(NetworkManager::OnNetworkEnvironmentReceived(nullptr, 5, 9, false, "", 0, reinterpret_cast<uintptr_t>(&m_manager)), -16);

    // Leaving the game empties the configuration and the kernel's statuses.
    config.SetSessionStatus(2);
    // The status is kept on both sides, so both are set to show that the reset reaches each of
    // them.
    Kernel::GetInstance().GetNetworkSession()->SetCurrentSessionStatus(2);
    m_manager.Reset(1);
    EXPECT_EQ(config.FindEnvironmentServer(), nullptr);
    EXPECT_EQ(config.GetServerTable().GetCount(), 0u);
    EXPECT_EQ(config.GetAuthenticationServerKey(), CRC32::ComputeString("http://auth.example", 0)); // kept
    EXPECT_EQ(Kernel::GetInstance().GetNetworkSession()->GetCurrentSessionStatus(), 0u);
    EXPECT_FALSE(m_manager.IsStopping());
}

// Recognition goes by name or by identifier. A changed name or identifier is followed by a new
// AttachGame, while the setting itself takes effect on the next query.
TEST_F(NetworkTest, RemoteDebugGameIsASettingOffByDefault)
{
    m_game->SetName(String("DebugSession"));
    m_session.AttachGame(m_game, String(""));
    EXPECT_FALSE(Dvbin().IsRemoteDebugGame(&m_session));
    m_manager.SetRemoteDebugGameName(String("DebugSession"));
    EXPECT_TRUE(Dvbin().IsRemoteDebugGame(&m_session));
    // Recognised by its identifier too, whatever the local game's name.
    m_game->SetName(String("Other"));
    // The session's identifier is the CRC32 of the name combined by exclusive or with a fixed
    // constant. Presetting that value makes the game match while its name is "Other".
    m_game->SetPresetIdentifier(CRC32::ComputeString("DebugSession", 0) ^ ClientGameSession::kGameIdentifierConstant);
    m_session.AttachGame(m_game, String(""));
    EXPECT_TRUE(Dvbin().IsRemoteDebugGame(&m_session));
    // With the preset gone the name "Other" counts again and no longer matches, which proves that
    // the match before came from the identifier.
    m_game->SetPresetIdentifier(0);
    m_session.AttachGame(m_game, String(""));
    EXPECT_FALSE(Dvbin().IsRemoteDebugGame(&m_session));
}

// Shows the text form of variables and what the reader makes of it. The type attribute is 0 for
// nil, 1 for a number, 2 for a string and 4 for a table.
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
    // The star matches the rest of a name, so "score1" and "score2" are written and "name" is left
    // out. A nil variable still gets its element, with empty text.
    EXPECT_TRUE(EnvironmentXML::WriteEnvironmentFiltered(7, variables, String("env"), "score*", out));
    EXPECT_EQ(Bytes(out), "<VE i=\"7\" n=\"env\"><V t=\"1\" n=\"score1\" >2.500000</V><V t=\"0\" n=\"score2\" ></V></VE>");
    out.SetSize(0);
    // A pattern without a star matches the exact name. An empty environment name is written as an
    // empty attribute, not left out.
    EXPECT_TRUE(EnvironmentXML::WriteEnvironmentFiltered(7, variables, String(""), "name", out));
    EXPECT_EQ(Bytes(out), "<VE i=\"7\" n=\"\"><V t=\"2\" n=\"name\" >&lt;b&gt;</V></VE>");

    AIVariable table;
    AIVariable::SetType(table, AIVariable::kTypeTable);
    AIVariable n;
    n.SetNumber(1.0f);
    table.GetTable()->Add(n);
    table.GetTable()->Add(n);
    out.SetSize(0);
    // The entries of a table are nested elements without a name attribute, since they were added
    // by position and have no name.
    EnvironmentXML::WriteVariable(table, String("t"), out);
    EXPECT_EQ(Bytes(out), "<V t=\"4\" n=\"t\" ><V t=\"1\" >1.000000</V><V t=\"1\" >1.000000</V></V>");
    AIVariable::SetType(table, AIVariable::kTypeNil);
    for (uint32_t i = 0; i < variables.GetCount(); ++i) AIVariable::SetType(variables.GetValueAt(i), AIVariable::kTypeNil);

    // The reader applies a "VE" element to the user it names; type 4 and "TRUE" as rules say.
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    GamePlayer* user = game->CreatePlayer(3, 0, 0);
    XMLObject document;
    // The document mixes short and long spellings of elements and attributes, and gives types by
    // number as well as by word. The reader has to accept them side by side.
    ASSERT_TRUE(document.CreateFromString(
        "<VE userId=\"3\" name=\"save\"><V t=\"2\" n=\"a\">b</V><V t=\"4\" n=\"x\">1</V><Var type=\"BOOLEAN\" name=\"f\">TRUE</Var>"
        "<V t=\"NUMBER\" n=\"s\"></V></VE>"));
    EXPECT_TRUE(EnvironmentXML::LoadPlayerEnvironment(document.GetRootElement(), game));
    EXPECT_STREQ(user->GetEnvironmentName().Chars(), "save");
    // Four elements give three variables: the one of type 4 is skipped.
    ASSERT_EQ(user->GetEnvironmentVariableCount(), 3u);
    EXPECT_STREQ(user->GetEnvironment().Get(String("a"))->GetStringText(), "b");
    EXPECT_EQ(user->GetEnvironment().Get(String("f"))->GetType(), AIVariable::kTypeBoolean);
    // Upper-case "TRUE" gives a Boolean, but its value is false.
    EXPECT_FALSE(user->GetEnvironment().Get(String("f"))->GetBoolean());
    // A number without text is kept as 0 and not dropped.
    EXPECT_EQ(user->GetEnvironment().Get(String("s"))->GetNumber(), 0.0f);
    ASSERT_TRUE(document.CreateFromString("<VE i=\"9\"/>"));
    // No user 9 exists, and the reader does not create one: it reports failure.
    EXPECT_FALSE(EnvironmentXML::LoadPlayerEnvironment(document.GetRootElement(), game));
    ASSERT_TRUE(document.CreateFromString("<VE i=\"3\"/>"));
    // Emptied first, so that what is found afterwards comes from the document without variables.
    user->ClearEnvironment();
    EXPECT_TRUE(EnvironmentXML::LoadPlayerEnvironment(document.GetRootElement(), game));
    // An environment without variables is still a successful load. The entry "__Dummy__" keeps it
    // from being empty.
    EXPECT_NE(user->GetEnvironment().Get(String("__Dummy__")), nullptr);
    game->Release();
}

// Init asks the platform for its proxy once, so each row sets the platform's answer before it
// builds a new manager.
TEST(NetworkManagerTest, InitTakesTheSystemsSocksProxy)
{
    struct Case
    {
        // False means that the system has no proxy setting at all, which differs from an answer
        // with an empty host: the first leaves port 1080, the second sets -1.
        bool        answered;
        const char* host;
        int         port;
        const char* expectedHost;
        int32_t     expectedPort;
        bool        logged;
    };
    const Case cases[] = {
        { false, "", 0, "", 1080, false },                  // no proxy setting: the defaults
        { true, "proxy.lan", 1081, "proxy.lan", 1081, true }, // a proxy is logged and kept
        { true, "", 1081, "", -1, false },                  // an answer without host: none
    };
    for (const Case& c : cases)
    {
        PlatformTest::SetSocksProxy(c.answered, c.host, c.port);
        // A new capture for each row keeps the proxy lines of the second row out of the third
        // row's check. The trailing spaces in the texts below are part of the logged lines.
        LogCapture log;
        NetworkManager manager;
        ASSERT_TRUE(manager.Init(nullptr, nullptr));
        EXPECT_STREQ(manager.GetSocksProxyHost().Chars(), c.expectedHost) << c.host;
        EXPECT_EQ(manager.GetSocksProxyPort(), c.expectedPort) << c.host;
        EXPECT_EQ(log.Contains("Socks Proxy Host : proxy.lan "), c.logged);
        EXPECT_EQ(log.Contains("Socks Proxy Port : 1081 "), c.logged);
    }
    // The platform's answers are process-wide and would otherwise reach the tests that follow.
    PlatformTest::Reset();
}

// The kernel knows the manager only through hooks. Each hook is called once while the manager is
// up and once after Shutdown, when the kernel has to answer with a log line instead of calling
// into the closed manager.
TEST_F(NetworkTest, KernelHooksReachTheManagerUntilShutdown)
{
    static std::string openedURL, openedTarget;
    Http().SetOpenURLHookWithUserData([](const char* url, const char* target, void*) -> uint32_t {
        openedURL = url;
        openedTarget = target;
        return 1;
    }, nullptr);
    Kernel& kernel = Kernel::GetInstance();
    // The kernel's call ends in the HTTP side's hook, and the empty target is filled in with
    // "_self" on the way.
    kernel.OpenURL(String("http://example.com/page"), String(""));
    EXPECT_EQ(openedURL, "http://example.com/page");
    EXPECT_EQ(openedTarget, "_self");
    kernel.SearchForServers(4000);
    EXPECT_EQ(Dvbin().GetSearchPort(), 4000);
    kernel.Authenticate(String("http://auth.example/login"), String("me"), String("pw"));
    EXPECT_EQ(Http().CountQueuedRequests(), 1u);
    kernel.CreateServer(5000);
    EXPECT_EQ(Table().GetStatus(), 1); // the kernel's part; hosting itself needs the listener
    // Disconnect also ends the server search: the port goes from 4000 to -1.
    kernel.Disconnect();
    EXPECT_EQ(Dvbin().GetSearchPort(), -1);

    m_manager.Shutdown();
    EXPECT_EQ(m_session.GetNetworkManager(), nullptr);
    LogCapture log;
    kernel.OpenURL(String("http://example.com/"), String(""));
    EXPECT_TRUE(log.Contains("OpenURL system not available..."));
    // Drops the line about OpenURL, so that the count below covers just the four calls that
    // follow.
    log.Clear();
    kernel.CreateServer(1);
    kernel.SearchForServers(1);
    kernel.Authenticate(String("http://a/"), String("l"), String("p"));
    kernel.Disconnect();
    uint32_t unavailable = 0;
    // The comparison adds 1 for each matching line. One line for each of the four calls gives 4.
    for (const LogCapture::Entry& e : log.Entries()) unavailable += e.text == "Networking system not available...";
    EXPECT_EQ(unavailable, 4u);
}

// Each row arranges the two server tables, runs one Update() and checks both sides. Requests from
// the scripts travel to the configuration and the links, and results travel back.
TEST_F(NetworkTest, SyncServersKeepsBothTablesInStep)
{
    const uint32_t hKey = CRC32::ComputeString("h:1234", 0);
    const uint32_t arena = CRC32::ComputeString("Arena", 0);
    struct Case
    {
        const char*           name;
        // Both functions capture by reference and run in the loop at the end, not where the table
        // is built, so they must not depend on the rows before them.
        std::function<void()> arrange;
        std::function<void()> check;
    };
    LogCapture log;
    const Case cases[] = {
        { "scripts name a server the configuration lacks",
          [&] {
              // The server exists on the scripts' side only, and status 1 asks for a connection to
              // it. The update has to create the configuration's record before it can connect.
              ScriptServer("h:1234");
              Table().SetCurrentServer(hKey);
              Table().SetCurrentServerStatus(1);
          },
          [&] {
              const ServerRecord* record = Config().GetServerTable().Get(hKey);
              ASSERT_NE(record, nullptr);
              // The record keeps the full text "h:1234" as its name, because the key is computed
              // from it. Host and port are split off separately.
              EXPECT_STREQ(record->name.Chars(), "h:1234");
              EXPECT_STREQ(record->host.Chars(), "h");
              EXPECT_EQ(record->port, 1234);
              EXPECT_TRUE(log.Contains("----- BuildHostName h:1234 - "));
              EXPECT_EQ(Config().GetServerStatus(), 1);
              EXPECT_EQ(Table().GetCurrentServerStatus(), 1u);
              EXPECT_EQ(Config().GetCurrentServerKey(), hKey);
              // Messages and streams have a link each, and both must point to the same server.
              for (DVBINConnection* link : { Dvbin().GetMessageLink(), Dvbin().GetStreamLink() })
              {
                  ASSERT_NE(link, nullptr);
                  EXPECT_STREQ(link->GetHost().Chars(), "h");
                  EXPECT_EQ(link->GetPort(), 1234);
              }
          } },
        { "equal counts copy nothing",
          [&] {
              // One server on each side, but different ones. The number of entries decides whether
              // anything is copied, so 1 against 1 leaves both tables as they are.
              ScriptServer("a");
              ConfigServer("b");
          },
          [&] {
              EXPECT_EQ(Config().GetServerTable().Get(CRC32::ComputeString("a", 0)), nullptr);
              EXPECT_EQ(Table().GetServerTable().Get(CRC32::ComputeString("b", 0)), nullptr);
          } },
        { "configuration servers reach the scripts",
          [&] {
              // Two servers against none: the counts differ, so the scripts' table is filled.
              ConfigServer("x");
              ConfigServer("y");
          },
          [&] {
              ASSERT_EQ(Table().GetServerTable().GetCount(), 2u);
              EXPECT_STREQ(Table().GetServerTable().Get(CRC32::ComputeString("x", 0))->name.Chars(), "x");
              EXPECT_STREQ(Table().GetServerTable().Get(CRC32::ComputeString("y", 0))->name.Chars(), "y");
              // The table is ordered by key, that is by CRC32, and not by the order in which
              // servers were entered.
              EXPECT_LT(Table().GetServerTable().GetKeyAt(0), Table().GetServerTable().GetKeyAt(1));
          } },
        { "a new environment URL selects its record",
          [&] {
              const uint32_t key = CRC32::ComputeString("http://env/e", 0);
              // A record already waits under the URL's key, with an outdated host and a session
              // text. Selecting it must refresh the host and drop the text, so that the old
              // session is not carried over.
              Config().GetServiceTable().AddEmpty(key);
              Config().GetServiceTable().Get(key)->host = "old";
              Config().GetServiceTable().Get(key)->sessionText = "sid";
              Table().SetEnvironmentURL(String("http://env/e"));
          },
          [&] {
              const uint32_t key = CRC32::ComputeString("http://env/e", 0);
              EXPECT_EQ(Config().GetEnvironmentServerKey(), key);
              EXPECT_EQ(Config().GetDataServerKey(), key);
              const ServerRecord* record = Config().GetServiceTable().Get(key);
              EXPECT_STREQ(record->host.Chars(), "http://env/e");
              EXPECT_TRUE(record->sessionText.IsEmpty());
          } },
        { "sessions of the connected server and its delays",
          [&] {
              // The sides disagree on purpose: the configuration knows "one", while the scripts
              // know "two" and "cur" and have "cur" as current session. Afterwards the scripts
              // hold "one" and "cur". "two" goes because it is neither listed nor current.
              ServerRecord& record = ConfigServer("Arena");
              record.sessions.AddEmpty(CRC32::ComputeString("one", 0));
              record.sessions.Get(CRC32::ComputeString("one", 0))->name = "one";
              record.sessions.Get(CRC32::ComputeString("one", 0))->userCount = 3;
              record.currentPingDelay = 0.25f;
              record.averagePingDelay = 0.5f;
              ScriptServer("Arena", { "two", "cur" });
              Config().SetCurrentServerKey(arena);
              Config().SetServerStatus(2);
              Table().SetCurrentServer(arena);
              Table().SetCurrentSession(CRC32::ComputeString("cur", 0));
          },
          [&] {
              const ServerEntry& entry = *Table().GetServerTable().Get(arena);
              ASSERT_EQ(entry.sessions.GetCount(), 2u);
              const SessionInfo* one = entry.sessions.Get(CRC32::ComputeString("one", 0));
              ASSERT_NE(one, nullptr);
              EXPECT_STREQ(one->name.Chars(), "one");
              EXPECT_EQ(one->userCount, 3u);
              EXPECT_EQ(entry.sessions.Get(CRC32::ComputeString("two", 0)), nullptr);
              EXPECT_NE(entry.sessions.Get(CRC32::ComputeString("cur", 0)), nullptr);
              // The current session also travels the other way: the configuration gains an entry
              // for it, name included.
              const SessionInfo* kept = Config().GetServerTable().Get(arena)->sessions.Get(CRC32::ComputeString("cur", 0));
              ASSERT_NE(kept, nullptr);
              EXPECT_STREQ(kept->name.Chars(), "cur");
              EXPECT_EQ(Table().GetCurrentPingDelay(), 0.25f);
              EXPECT_EQ(Table().GetAveragePingDelay(), 0.5f);
              EXPECT_EQ(Table().GetCurrentServerStatus(), 2u);
          } },
        { "current server set to none disconnects",
          [&] {
              ConfigServer("Arena");
              ScriptServer("Arena");
              // A link must be open first, or the missing port checked below would prove nothing.
              Dvbin().ConnectToServer(String("h"), 1);
              Config().SetCurrentServerKey(arena);
              Config().SetServerStatus(2);
              // Key 0 stands for no server, and status 1 turns that into a request: leave the
              // current one.
              Table().SetCurrentServer(0);
              Table().SetCurrentServerStatus(1);
          },
          [&] {
              EXPECT_EQ(Config().GetCurrentServerKey(), 0u);
              EXPECT_EQ(Config().GetServerStatus(), 0);
              EXPECT_EQ(Table().GetCurrentServerStatus(), 0u);
              EXPECT_EQ(Dvbin().GetMessageLink()->GetPort(), DVBINConnection::kNoPort);
          } },
        { "current server without a record disconnects",
          [&] {
              Dvbin().ConnectToServer(String("h"), 1);
              // The key is in neither table, so there is no address to connect to. The request
              // ends like a disconnection, and the scripts' choice goes back to 0 as well.
              Table().SetCurrentServer(CRC32::ComputeString("nowhere", 0));
              Table().SetCurrentServerStatus(1);
          },
          [&] {
              EXPECT_EQ(Table().GetCurrentServer(), 0u);
              EXPECT_EQ(Config().GetCurrentServerKey(), 0u);
              EXPECT_EQ(Table().GetCurrentServerStatus(), 0u);
              EXPECT_EQ(Config().GetServerStatus(), 0);
              EXPECT_EQ(Dvbin().GetStreamLink()->GetPort(), DVBINConnection::kNoPort);
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears what the row before left behind. Leftover entries would change the counts on
        // which the copying depends.
        m_manager.Reset(1);
        // After the reset, so that lines logged by the reset are dropped too.
        log.Clear();
        c.arrange();
        m_manager.Update();
        c.check();
    }
}

// Follows a session request through its stages: held back while the server is only asked for, sent
// once the server status is 2, and ended by key 0. The send queue is read after each step to see
// what would go out.
TEST_F(NetworkTest, ASessionRequestWaitsForTheServerAndSendsTheJoin)
{
    const uint32_t arena = CRC32::ComputeString("Arena", 0);
    const uint32_t room = CRC32::ComputeString("room", 0);
    ConfigServer("Arena", "arena.example", 6000);
    ScriptServer("Arena", { "room" });
    Table().SetCurrentServer(arena);
    Table().SetCurrentServerStatus(1);
    Table().SetCurrentSession(room);
    // Server and session are asked for in the same frame. The session must wait, since a join
    // cannot be sent before the connection stands.
    Table().SetCurrentSessionStatus(1);
    m_manager.Update();
    EXPECT_EQ(Config().GetServerStatus(), 1);
    EXPECT_EQ(Table().GetCurrentSessionStatus(), 1u); // still asked for
    EXPECT_EQ(Config().GetCurrentSessionKey(), 0u);
    Buffer sent;
    Dvbin().GetMessageLink()->TakeSendQueue(sent);
    // An early join would show up here as bytes in the queue.
    EXPECT_EQ(sent.GetSize(), 0u);

    Config().SetServerStatus(2); // the DVBIN layer confirms the connection
    m_manager.Update();
    EXPECT_EQ(Config().GetCurrentSessionKey(), room);
    EXPECT_EQ(Config().GetSessionStatus(), 1);
    EXPECT_EQ(Table().GetCurrentSessionStatus(), 1u);
    Dvbin().GetMessageLink()->TakeSendQueue(sent);
    // One join for each local player.
    std::string expected, leave;
    for (uint32_t i = 0; i < m_game->GetUsers().GetCount(); ++i)
    {
        const GamePlayer* player = m_game->GetUsers()[i];
        if (!player || !player->IsLocal()) continue;
        const std::string head = Dvbin().GetTag().Chars() + std::string("S");
        // The join's body is 8 + 5 = 13 bytes: the game identifier, the length of the name, then
        // "room" with its terminating zero. Leaving that zero out of the count would shift what
        // follows.
        expected += head + LE(8 + 5) + LE(player->GetUserID()) + LE(DVBINConnection::kKindJoin) + LE(m_session.GetGameIdentifier()) + LE(5)
                    + std::string("room", 5);
        leave += head + LE(0) + LE(player->GetUserID()) + LE(DVBINConnection::kKindLeave);
    }
    // Guards the comparisons: without a local player both expected texts would be empty and would
    // match an empty queue.
    EXPECT_FALSE(leave.empty());
    EXPECT_EQ(Bytes(sent), expected);

    // Leaving: session key 0 sends kind 2.
    Table().SetCurrentSession(0);
    Table().SetCurrentSessionStatus(1);
    m_manager.Update();
    // Leaving needs no confirmation: the status drops to 0 in the same frame that writes the
    // packet.
    EXPECT_EQ(Config().GetSessionStatus(), 0);
    Dvbin().GetMessageLink()->TakeSendQueue(sent);
    EXPECT_EQ(Bytes(sent), leave);

    // A join for a session the scripts' table does not name writes nothing.
    Buffer out;
    Table().SetCurrentSession(CRC32::ComputeString("unknown", 0));
    EXPECT_FALSE(Dvbin().GetMessageLink()->WritePacket(DVBINConnection::kKindJoin, -1, 0, out, false));
}

// Gives the values a reset must clear something other than their resting state, then checks them
// one by one. The reset's argument decides whether the manager counts as stopping afterwards: yes
// for 0, no for 1.
TEST_F(NetworkTest, ResetEmptiesBothTablesAndKeepsTheAuthenticationServer)
{
    ConfigServer("Arena");
    ScriptServer("Arena");
    Config().SetAuthenticationServerKey(CRC32::ComputeString("http://auth/", 0));
    Config().SetEnvironmentServer(String("http://env/"), String("sid"));
    Config().SetNetworkState(2);
    Config().SetServerStatus(2);
    // 7 and 8 belong to no record. They only have to differ from 0 for the reset to show.
    Config().SetCurrentServerKey(7);
    Config().SetCurrentSessionKey(8);
    Config().SetSessionStatus(2);
    Table().SetEnvironmentURL(String("http://env/"));
    Table().SetStatus(2);
    Table().SetCurrentServer(7);
    Table().SetPingDelays(1.0f, 2.0f);
    Dvbin().ConnectToServer(String("h"), 1);
    Http().CreateGetRequest(String("http://x/"), String(), nullptr, 0, 0);

    m_manager.Reset(0);
    EXPECT_TRUE(m_manager.IsStopping());
    EXPECT_EQ(Config().GetNetworkState(), 0);
    EXPECT_EQ(Config().GetServerStatus(), 0);
    EXPECT_EQ(Config().GetSessionStatus(), 0);
    EXPECT_EQ(Config().GetCurrentServerKey(), 0u);
    EXPECT_EQ(Config().GetCurrentSessionKey(), 0u);
    EXPECT_EQ(Config().GetEnvironmentServerKey(), 0u);
    EXPECT_EQ(Config().GetDataServerKey(), 0u);
    EXPECT_EQ(Config().GetAuthenticationServerKey(), CRC32::ComputeString("http://auth/", 0));
    // The service table is empty although the authentication key has been kept: the key outlives
    // the record it names.
    EXPECT_EQ(Config().GetServerTable().GetCount() + Config().GetServiceTable().GetCount(), 0u);
    EXPECT_EQ(Table().GetServerTable().GetCount(), 0u);
    EXPECT_EQ(Table().GetStatus(), 0);
    EXPECT_EQ(Table().GetCurrentServer(), 0u);
    EXPECT_EQ(Table().GetCurrentPingDelay(), 0.0f);
    EXPECT_TRUE(Table().GetEnvironmentURL().IsEmpty());
    EXPECT_EQ(Http().CountQueuedRequests(), 0u);
    EXPECT_EQ(Dvbin().GetMessageLink()->GetPort(), DVBINConnection::kNoPort);
    m_manager.Reset(1);
    EXPECT_FALSE(m_manager.IsStopping());
}

// Starting a search, logging in and disconnecting each clear the tables first, so the tables are
// filled again before each of these steps that is meant to show it.
TEST_F(NetworkTest, SearchAuthenticateAndDisconnectHooks)
{
    Kernel& kernel = Kernel::GetInstance();
    auto fillTables = [&] {
        ConfigServer("Arena");
        ScriptServer("Arena");
        Config().SetCurrentServerKey(5);
        Config().SetCurrentSessionKey(6);
        Config().SetServerStatus(2);
        Config().SetSessionStatus(2);
    };
    fillTables();
    kernel.SearchForServers(4100);
    // The counts are unsigned, so a sum of 0 means that both are 0.
    EXPECT_EQ(Config().GetServerTable().GetCount() + Table().GetServerTable().GetCount(), 0u);
    EXPECT_EQ(Config().GetCurrentServerKey() + Config().GetCurrentSessionKey(), 0u);
    EXPECT_EQ(Config().GetServerStatus() + Config().GetSessionStatus(), 0);
    EXPECT_EQ(Config().GetNetworkState(), 1);
    EXPECT_EQ(Table().GetStatus(), 1);
    EXPECT_EQ(Dvbin().GetSearchPort(), 4100);

    // Authentication without a URL needs the configuration's authentication server.
    kernel.Authenticate(String(""), String("me"), String("pw"));
    // No authentication server has been set yet, so an empty URL leads nowhere and nothing is
    // queued.
    EXPECT_EQ(Http().CountQueuedRequests(), 0u);
    fillTables();
    kernel.Authenticate(String("http://auth.example/login"), String("me too"), String("p&w=1"));
    const uint32_t authKey = CRC32::ComputeString("http://auth.example/login", 0);
    EXPECT_EQ(Config().GetAuthenticationServerKey(), authKey);
    EXPECT_STREQ(Config().GetServiceTable().Get(authKey)->host.Chars(), "http://auth.example/login");
    EXPECT_EQ(Config().GetServerTable().GetCount() + Table().GetServerTable().GetCount(), 0u);
    EXPECT_EQ(Config().GetNetworkState(), 1);
    ASSERT_EQ(Http().CountQueuedRequests(), 1u);
    const HTTPRequest* request = Http().GetQueuedRequest(0);
    EXPECT_STREQ(request->GetURL().Chars(), "http://auth.example/login");
    // The values are form-encoded: a space becomes "+", "&" becomes "%26" and "=" becomes "%3D".
    // Without that, the password "p&w=1" would read as a further field.
    EXPECT_EQ(Bytes(request->GetBody()), "LOGIN=me+too&PWD=p%26w%3D1");
    EXPECT_EQ(request->GetDataCallback(), &NetworkManager::OnNetworkEnvironmentReceived);
    // The callback is static and finds its manager through the user data, so the answer reaches
    // the manager that sent the login.
    EXPECT_EQ(request->GetUserData(), reinterpret_cast<uintptr_t>(&m_manager));
    // Again without a URL: the stored server, with its session text as cookies.
    Config().GetServiceTable().Get(authKey)->sessionText = "sid=9";
    kernel.Authenticate(String(""), String("me"), String("pw"));
    // Nothing has been sent yet, so the first login is still at index 0 and the new one is at
    // index 1.
    ASSERT_EQ(Http().CountQueuedRequests(), 2u);
    EXPECT_STREQ(Http().GetQueuedRequest(1)->GetURL().Chars(), "http://auth.example/login");
    EXPECT_NE(Http().GetQueuedRequest(1)->GetHeaderBlock().Find("Cookie: sid=9\r\n"), String::kNotFound);

    fillTables();
    Config().SetEnvironmentServer(String("http://env/"), String(""));
    Table().SetEnvironmentURL(String("http://env/"));
    Table().SetCurrentServer(5);
    Dvbin().ConnectToServer(String("h"), 1);
    kernel.Disconnect();
    EXPECT_EQ(Config().GetNetworkState(), 0);
    EXPECT_EQ(Config().GetServerStatus() + Config().GetSessionStatus(), 0);
    EXPECT_EQ(Config().GetCurrentServerKey() + Config().GetEnvironmentServerKey() + Config().GetDataServerKey(), 0u);
    // Who authenticates is remembered beyond the disconnection. The other keys return to 0.
    EXPECT_EQ(Config().GetAuthenticationServerKey(), authKey);
    EXPECT_EQ(Config().GetServiceTable().GetCount() + Config().GetServerTable().GetCount() + Table().GetServerTable().GetCount(), 0u);
    EXPECT_EQ(Table().GetCurrentServer(), 0u);
    EXPECT_TRUE(Table().GetEnvironmentURL().IsEmpty());
    EXPECT_EQ(Dvbin().GetMessageLink()->GetPort(), DVBINConnection::kNoPort);
    EXPECT_EQ(Dvbin().GetSearchPort(), -1);
}

// The authentication record's session text is a credential of its own server: a login to
// another host (another port of the same address included) carries no Cookie line.
TEST_F(NetworkTest, ALoginSendsTheSessionTextOnlyToTheAuthenticationServer)
{
    // Two servers on the same machine differ only in their port, the closest case in which the
    // session text must still be held back.
    HTTPTestServer configured, other;
    ASSERT_TRUE(configured.Start());
    ASSERT_TRUE(other.Start());
    // Each answers with an empty environment: the login ends there.
    const HTTPTestServer::Script answer = HTTPTestServer::Answer("200 OK", {"Content-Length: 4"}, "<R/>");
    // Two answers here and one for the other server match the three logins below.
    configured.Expect(answer);
    configured.Expect(answer);
    other.Expect(answer);
    m_manager.SetClientMode(1);
    const std::string login = configured.URL("/login");
    // The key is the CRC32 of the complete login URL. It has to be set before the record is
    // fetched, because the record is looked up by it.
    Config().SetAuthenticationServerKey(CRC32::ComputeString(login.c_str(), 0));
    Config().GetAuthenticationServer()->host        = login.c_str();
    Config().GetAuthenticationServer()->sessionText = "sid=9";

    Kernel& kernel = Kernel::GetInstance();
    kernel.Authenticate(String(other.URL("/login").c_str()), String("me"), String("pw"));
    // The empty URL still leads to the configured server, so the login elsewhere has not replaced
    // it. The third login uses another path on the same host and port and gets the cookie too.
    kernel.Authenticate(String(""), String("me"), String("pw"));
    kernel.Authenticate(String(configured.URL("/again").c_str()), String("me"), String("pw"));
    // Frames run until the three requests have arrived, at most 2500 times 2 ms, about five
    // seconds of waiting. The limit turns a lost request into a failed check and not an endless
    // loop.
    for (int i = 0; i < 2500 && (configured.Requests().size() < 2 || other.Requests().empty()); ++i)
    {
        m_manager.Update();
        usleep(2000);
    }
    const std::vector<std::string> mine = configured.Requests(), theirs = other.Requests();
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].find("Cookie"), std::string::npos) << theirs[0];
    // The name and password do go to the other server, since the caller named it. Only the session
    // text is withheld.
    EXPECT_NE(theirs[0].find("LOGIN=me&PWD=pw"), std::string::npos) << theirs[0];
    ASSERT_EQ(mine.size(), 2u);
    for (const std::string& request : mine) EXPECT_NE(request.find("Cookie: sid=9\r\n"), std::string::npos) << request;
}

// A login answer listing 40,000 servers in descending key order against one listing 10,000:
// read in time proportional to its length, with the result of entering the servers one at a
// time in the document's order (a server listed again takes the later address and gains the
// session; one already known keeps its sessions and gains the new one), and the scripts see
// every server after the next frame.
TEST_F(NetworkTest, ALoginAnswersServerListIsReadInTimeProportionalToItsLength)
{
    // What one server should look like in the end: the last address and session given for it, and
    // the sessions collected from its listings.
    struct Expected
    {
        std::string                     address, session;
        std::map<uint32_t, std::string> sessions;
    };
    // Ordered by key like the tables under test, so both can be walked side by side.
    std::map<uint32_t, Expected> expected; // the one-at-a-time result, over both answers
    auto answer = [&](const std::string& prefix, uint32_t count, const std::string& again) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
        // Descending keys are the worst order for a table kept in ascending order: entered one at
        // a time, each new server would go in front of those already there and move them all.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return CRC32::ComputeString(a.c_str(), 0) > CRC32::ComputeString(b.c_str(), 0);
        });
        names.push_back(names.front()); // listed again with another address and session
        if (!again.empty()) names.push_back(again); // a server of the earlier answer
        std::string document = "<R><N>";
        for (uint32_t i = 0; i < names.size(); ++i)
        {
            // Numbering by position gives a repeated server a new address and session. The highest
            // port is 1000 + 40001 = 41001, which still fits into 16 bits.
            const std::string address = "127.0.0.1:" + std::to_string(1000 + i), session = prefix + "-room" + std::to_string(i);
            document += "<VS n=\"" + names[i] + "\" u=\"" + address + "\" s=\"" + session + "\"/>";
            // Finds the entry of a server seen before or creates one. Address and session are then
            // overwritten, while the sessions accumulate, which is the rule for repeated servers.
            Expected& server = expected[CRC32::ComputeString(names[i].c_str(), 0)];
            server.address = address;
            server.session = session;
            server.sessions[CRC32::ComputeString(session.c_str(), 0)] = session;
        }
        return document + "</N></R>";
    };
    // The small document must be built first, since both calls write to expected and the large one
    // repeats "early7". Initialisers in one declaration run from left to right.
    const std::string small = answer("early", 10000, ""), large = answer("server", 40000, "early7");
    auto receive = [&](const std::string& document) {
        EXPECT_EQ(Feed(document), 0);
        m_manager.SyncServers();
    };
    EXPECT_TRUE(CostRatio::Within("login answers listing 10,000 and 40,000 servers in descending key order", [&] { receive(small); },
                                  [&] {
                                      // Holds only if the small answer has been read and the large
                                      // one has not, so it also guards the order of the two
                                      // measurements. The large list is four times as long, while
                                      // quadratic work would cost sixteen times as much.
                                      ASSERT_EQ(Table().GetServerTable().GetCount(), 10000u);
                                      receive(large);
                                  },
                                  4.0));

    const NetworkConfig::ServerTable& servers = Config().GetServerTable();
    // Repeated servers add no entry, so the size is the number of different keys and not the
    // number of elements listed.
    ASSERT_EQ(servers.GetCount(), expected.size());
    ASSERT_EQ(Table().GetServerTable().GetCount(), expected.size());
    for (uint32_t i = 0; i < servers.GetCount(); ++i)
    {
        const ServerRecord& record = servers.GetValueAt(i);
        const auto          want = expected.find(servers.GetKeyAt(i));
        ASSERT_NE(want, expected.end()) << record.name.Chars();
        EXPECT_EQ(record.key, servers.GetKeyAt(i));
        EXPECT_EQ(std::string(record.host.Chars()) + ":" + std::to_string(record.port), want->second.address);
        EXPECT_EQ(record.sessionText.Chars(), want->second.session);
        ASSERT_EQ(record.sessions.GetCount(), want->second.sessions.size()) << record.name.Chars();
        // The sessions of a record are in ascending key order too, so one running index keeps pace
        // with the map. It advances in the second check of the loop.
        uint32_t at = 0;
        for (const auto& session : want->second.sessions)
        {
            EXPECT_EQ(record.sessions.GetKeyAt(at), session.first);
            EXPECT_EQ(record.sessions.GetValueAt(at++).name.Chars(), session.second);
        }
        // The scripts' table has the same key at the same position, not merely the same number of
        // entries.
        EXPECT_EQ(Table().GetServerTable().GetKeyAt(i), servers.GetKeyAt(i));
        EXPECT_STREQ(Table().GetServerTable().GetValueAt(i).name.Chars(), record.name.Chars());
    }
}

// Private means 10.x, 172.16.x to 172.31.x and 192.168.x. The last such address in the list wins,
// the host name stands in when there is none, and the text is empty when the name is missing or
// cannot be resolved.
TEST(NetworkManagerTest, LocalAddressPrefersTheLastPrivateAddress)
{
    struct Case
    {
        const char*              hostName;
        bool                     resolves;
        std::vector<const char*> addresses;
        const char*              expected;
    };
    const Case cases[] = {
        { "box", true, { "10.1.2.3", "192.168.0.5" }, "192.168.0.5" },
        { "box", true, { "172.16.0.1", "8.8.8.8" }, "172.16.0.1" },
        { "box", true, { "172.31.255.1", "172.32.0.1" }, "172.31.255.1" },
        { "box", true, { "255.255.255.255" }, "box" },
        { "box", true, { "8.8.8.8", "192.167.1.1", "11.0.0.1" }, "box" },
        { "box", true, {}, "box" },
        { "box", false, {}, "" },
        { nullptr, true, { "10.0.0.1" }, "" },
    };
    for (const Case& c : cases)
    {
        // A null list means that the name does not resolve, and data() of an empty vector may be
        // null. This array keeps "resolves to no addresses" a separate case.
        const char* const none[1] = { nullptr };
        const char* const* list = c.addresses.empty() ? none : c.addresses.data();
        PlatformTest::SetHostAddresses(c.hostName, c.resolves ? list : nullptr, uint32_t(c.addresses.size()));
        EXPECT_STREQ(NetworkManager::GetLocalAddress().Chars(), c.expected) << (c.addresses.empty() ? "-" : c.addresses[0]);
    }
    PlatformTest::Reset();
}

// A worker only leaves its text with the manager, and the frame does the logging. Updates run
// while the worker writes, so the hand-over itself is exercised.
TEST_F(NetworkTest, APendingWarningFromAWorkerIsLoggedOnceByTheFrame)
{
    LogCapture log;
    // Both start at 2 because the warning must also end the connection and the session, which the
    // last two checks look for.
    Config().SetServerStatus(2);
    Config().SetSessionStatus(2);
    std::atomic<bool> written(false);
    std::thread worker([&] {
        m_manager.SetPendingWarning("Proxy NetworkRequest Denied");
        written = true;
    });
    while (!written) m_manager.Update();
    worker.join();
    // After the join the text is certain to be there, so this frame logs it if the loop has not.
    // The second frame shows that it is not logged again.
    m_manager.Update();
    m_manager.Update();
    uint32_t seen = 0;
    for (const LogCapture::Entry& e : log.Entries())
        if (e.text == "Proxy NetworkRequest Denied")
        {
            ++seen;
            EXPECT_EQ(e.level, 'W');
            EXPECT_EQ(e.channel, 116u);
        }
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(Config().GetServerStatus(), 0);
    EXPECT_EQ(Config().GetSessionStatus(), 0);
}

// Looking up a missing service gives null and creates no record, and a server entered in the table
// is a copy of its own.
TEST(NetworkConfigTest, ServiceRecordsAndCopies)
{
    NetworkConfig config;
    EXPECT_EQ(config.GetAuthenticationServer(), nullptr);
    EXPECT_EQ(config.GetServiceTable().GetCount(), 0u);
    config.SetEnvironmentServer(String("http://env/"), String("sid"));
    // One record serves both roles: setting the environment server makes it the data server too,
    // so the table holds a single entry.
    EXPECT_EQ(config.GetDataServer(), config.GetCurrentServer());
    EXPECT_EQ(config.GetServiceTable().GetCount(), 1u);

    ServerRecord record;
    record.key = 5;
    record.name = "Arena";
    record.sessions.AddEmpty(9);
    record.sessions.Get(9)->name = "room";
    record.currentPingDelay = 0.1f;
    record.averagePingDelay = 0.2f;
    // The copy has to include the nested sessions and the delays, which the checks below read from
    // the stored record.
    ASSERT_TRUE(config.GetServerTable().Add(5, record));
    const ServerRecord* stored = config.GetServerTable().Get(5);
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(stored->sessions.Get(9), nullptr);
    EXPECT_STREQ(stored->sessions.Get(9)->name.Chars(), "room");
    EXPECT_EQ(stored->currentPingDelay, 0.1f);
    EXPECT_EQ(stored->averagePingDelay, 0.2f);
    record.name = "Other";
    // The key is taken, so the call fails and the stored entry keeps its name. It also shows that
    // renaming the local record did not reach the table.
    EXPECT_FALSE(config.GetServerTable().Add(5, record));
    EXPECT_STREQ(config.GetServerTable().Get(5)->name.Chars(), "Arena");
    EXPECT_EQ(config.GetServerTable().GetCount(), 1u);
}

// Runs small documents through the reader and compares the resulting state and warnings, then the
// special values of single entries, and last the answers that carry no usable document.
TEST_F(NetworkTest, NetworkEnvironmentDocuments)
{
    struct Case
    {
        const char* name;
        int32_t     startState;
        std::string document;
        int32_t     expectedState;
        std::vector<std::string> warnings; // on channel 115
    };
    // The number 4294967295 is the largest 32-bit value, so it cannot serve as a user ID and
    // refuses like the word. The last row pairs faulty entries with a good one: warnings come in
    // document order, and the VS element without an address is skipped without one.
    const Case cases[] = {
        { "network without users ends authenticated", 1, "<R><N/></R>", 2, {} },
        { "INVALID refuses", 1, "<R><U><L idu=\"INVALID\"/></U></R>", 0, {} },
        { "all bits set refuses", 1, "<R><Users><Local userId=\"4294967295\"/></Users></R>", 0, {} },
        { "missing addresses are skipped", 1,
          "<R><N><ES/><AS/><DS/><VS n=\"x\"/><VekServer name=\"Arena\" url=\"arena:7\"/></N><U><L/></U></R>", 2,
          { "Malformed network configuration (Environnement Server address missing).",
            "Malformed network configuration (Authenticate Server address missing).",
            "Malformed network configuration (Data Server address missing).", "Malformed network configuration (User id missing)." } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_manager.Reset(1);
        // Set after the reset, which would put the state back to 0.
        Config().SetNetworkState(c.startState);
        LogCapture log;
        EXPECT_EQ(Feed(c.document), 0);
        EXPECT_EQ(Config().GetNetworkState(), c.expectedState);
        std::vector<std::string> warnings;
        for (const LogCapture::Entry& e : log.Entries())
            if (e.channel == 115) warnings.push_back(e.text);
        EXPECT_EQ(warnings, c.warnings);
        // The answer may carry credentials: only its size reaches the log.
        EXPECT_TRUE(log.Contains("Network Environement"));
        EXPECT_TRUE(log.Contains(std::to_string(c.document.size()) + " bytes"));
        EXPECT_FALSE(log.ContainsSubstring("<R>"));
    }
    // The server read after the malformed ones, by its second attribute names.
    const ServerRecord* arena = Config().GetServerTable().Get(CRC32::ComputeString("Arena", 0));
    // The reset stands at the start of each pass, so the tables of the last row are still filled
    // after the loop.
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(arena->port, 7);

    // Environment and data servers: "LOCAL" and the send method.
    m_manager.Reset(1);
    Config().SetDataServerKey(77);
    m_game->SetOption(Game::kOptionDistantEnvironmentSendMethod, 1);
    // "local" in any case means no distant environment: the key and the send method go to 0, while
    // the data server's key 77 must stay untouched.
    EXPECT_EQ(Feed("<R><N><EnvServer url=\"local\"/></N></R>"), 0);
    EXPECT_EQ(Config().GetEnvironmentServerKey(), 0u);
    EXPECT_EQ(Config().GetDataServerKey(), 77u);
    EXPECT_EQ(m_game->GetOption(Game::kOptionDistantEnvironmentSendMethod), 0u);
    // The empty short attribute does not hide the long one: "Post" from method counts, in mixed
    // case too. The session text comes from ids.
    EXPECT_EQ(Feed("<R><N><I u=\"http://e/\" m=\"\" method=\"Post\" ids=\"t\"/></N></R>"), 0);
    EXPECT_EQ(m_game->GetOption(Game::kOptionDistantEnvironmentSendMethod), 1u);
    EXPECT_STREQ(Config().GetCurrentServer()->sessionText.Chars(), "t");

    // A known user is logged and becomes the local user.
    LogCapture log;
    EXPECT_EQ(Feed("<R><U><L idu=\"42\"/></U></R>"), 0);
    bool logged = false;
    for (const LogCapture::Entry& e : log.Entries()) logged |= e.text == "Local User : 42" && e.channel == 102;
    EXPECT_TRUE(logged);
    EXPECT_EQ(m_game->GetDefaultUserID(), 42u);

    // A failed request ends a pending authentication; an incomplete one waits.
    Config().SetNetworkState(1);
    // The negative count comes back unchanged. The pending state ends here, since no further
    // answer will arrive for this request.
    EXPECT_EQ(Feed("", -2), -2);
    EXPECT_EQ(Config().GetNetworkState(), 0);
    EXPECT_EQ(Feed("<R/>", -1, false), -16);
    // Text that is not XML leaves the state as it was.
    Config().SetNetworkState(1);
    // Six bytes were received and six are reported, as for a good transfer. Only a failed request
    // ends the pending state, not an unreadable text.
    EXPECT_EQ(Feed("<R><N>"), 6);
    EXPECT_EQ(Config().GetNetworkState(), 1);
}

// What the writer escapes the reader has to restore, in names as well as in values. The single
// forms are checked first, then a whole environment is written and loaded into a player.
TEST(EnvironmentXMLTest, EscapedTextsRoundTrip)
{
    EnvironmentXML::Variables variables;
    AIVariable v;
    v.SetString("a<b&\"c\"");
    variables.Add(String("s"), v);
    // A backslash at the very end must come through as an ordinary character and not affect the
    // closing tag behind it.
    v.SetString("ends in \\");
    // The name ends up inside a quoted attribute, so an unescaped quote in it would cut the
    // attribute short.
    variables.Add(String("q&\""), v);
    v.SetNumber(2.5f);
    variables.Add(String("speed"), v);
    v.SetBoolean(true);
    variables.Add(String("on"), v);
    Buffer out;
    EnvironmentXML::WriteVariable(variables.GetValueAt(variables.GetCount() - 1), String("x"), out);
    out.SetSize(0);
    AIVariable nil;
    EnvironmentXML::WriteVariable(nil, String("x"), out);
    EXPECT_EQ(Bytes(out), "<V t=\"0\" n=\"x\" ></V>");
    out.SetSize(0);
    EnvironmentXML::WriteVariable(*variables.Get(String("speed")), String("speed"), out);
    EXPECT_EQ(Bytes(out), "<V t=\"1\" n=\"speed\" >2.500000</V>");
    out.SetSize(0);
    EnvironmentXML::WriteVariable(*variables.Get(String("s")), String("s"), out);
    EXPECT_EQ(Bytes(out), "<V t=\"2\" n=\"s\" >a&lt;b&amp;&quot;c&quot;</V>");
    out.SetSize(0);
    EnvironmentXML::Variables none;
    // No variables is not a failure: the enclosing element is written without content.
    EXPECT_TRUE(EnvironmentXML::WriteEnvironment(7, none, String(""), out));
    EXPECT_EQ(Bytes(out), "<VE i=\"7\" n=\"\"></VE>");

    // The whole environment, written and read back, gives the same variables, with status 0.
    out.SetSize(0);
    EXPECT_TRUE(EnvironmentXML::WriteEnvironment(3, variables, String("save<1>"), out));
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    // The ID must equal the 3 written into the document, because the reader looks the user up by
    // it.
    GamePlayer* user = game->CreatePlayer(3, 0, 0);
    XMLObject document;
    ASSERT_TRUE(document.CreateFromString(Bytes(out).c_str())) << Bytes(out);
    ASSERT_TRUE(EnvironmentXML::LoadPlayerEnvironment(document.GetRootElement(), game));
    EXPECT_STREQ(user->GetEnvironmentName().Chars(), "save<1>");
    // Equal counts rule out extra variables. The loop below only proves that the written ones are
    // there.
    ASSERT_EQ(user->GetEnvironmentVariableCount(), variables.GetCount());
    for (uint32_t i = 0; i < variables.GetCount(); ++i)
    {
        const String& name = variables.GetKeyAt(i);
        const AIVariable* read = user->GetEnvironment().Get(name);
        ASSERT_NE(read, nullptr) << name.Chars();
        const AIVariable& written = variables.GetValueAt(i);
        ASSERT_EQ(read->GetType(), written.GetType()) << name.Chars();
        if (written.GetType() == AIVariable::kTypeString) { EXPECT_STREQ(read->GetStringText(), written.GetStringText()); }
        // An exact comparison works because 2.5 survives being written with six decimals.
        if (written.GetType() == AIVariable::kTypeNumber) { EXPECT_EQ(read->GetNumber(), written.GetNumber()); }
        if (written.GetType() == AIVariable::kTypeBoolean) { EXPECT_EQ(read->GetBoolean(), written.GetBoolean()); }
        // Starts at 9 so that the 0 checked below has to come from the call.
        uint16_t status = 9;
        EXPECT_TRUE(user->GetEnvironmentVariableStatus(name, status));
        EXPECT_EQ(status, 0u);
    }
    for (uint32_t i = 0; i < variables.GetCount(); ++i) AIVariable::SetType(variables.GetValueAt(i), AIVariable::kTypeNil);
    AIVariable::SetType(v, AIVariable::kTypeNil);
    game->Release();
}
