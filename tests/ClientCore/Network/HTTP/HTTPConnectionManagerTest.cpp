#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "support/HTTPTestServer.h"
#include "support/LoopbackSockets.h"
#include "support/LogCapture.h"

namespace
{
std::atomic<int64_t> g_offset{ 0 };
void SteppedClock(int32_t& seconds, int32_t& microseconds)
{
    timeval now;
    gettimeofday(&now, nullptr);
    const int64_t t = int64_t(now.tv_sec) * 1000000 + now.tv_usec + g_offset.load();
    seconds = int32_t(t / 1000000);
    microseconds = int32_t(t % 1000000);
}

struct Answers
{
    struct Call
    {
        uintptr_t   owner;
        std::string data;
        int32_t     count, expected;
        bool        complete;
    };
    std::vector<Call> calls;
    int32_t           result = 0;      // to a complete or failed response
    int32_t           incomplete = -16; // to one still arriving
    static int32_t Callback(const uint8_t* data, int32_t count, int32_t expected, bool complete, const char*, uintptr_t owner, uintptr_t userData)
    {
        Answers& self = *reinterpret_cast<Answers*>(userData);
        // As owners do: more is awaited until the response is complete or has failed.
        if (!complete && count >= 0)
        {
            if (count > 0) self.calls.push_back({ owner, std::string(reinterpret_cast<const char*>(data), size_t(count)), count, expected, false });
            return self.incomplete;
        }
        self.calls.push_back({ owner, data && count > 0 ? std::string(reinterpret_cast<const char*>(data), size_t(count)) : "", count, expected,
                               complete });
        return self.result;
    }
    // The calls that ended a request (finished with 0, or failed).
    size_t Count(uintptr_t owner) const
    {
        size_t n = 0;
        for (const Call& c : calls) n += c.owner == owner ? 1 : 0;
        return n;
    }
};

class HTTPConnectionManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_offset = 0;
        Timer::SetClockSource(SteppedClock);
        ASSERT_TRUE(m_manager.Init(nullptr, nullptr));
        m_manager.SetSocketTimeout(1);
        ASSERT_TRUE(m_server.Start());
    }
    void TearDown() override
    {
        m_manager.Shutdown();
        m_server.Stop();
        Timer::SetClockSource(nullptr);
    }
    HTTPConnectionManager& Http() { return *m_manager.GetHTTPConnectionManager(); }
    bool Get(const std::string& path, uintptr_t owner, HTTPCancelCheckCallback cancel = nullptr)
    {
        return Http().CreateGetRequest(String(m_server.URL(path).c_str()), String(), &Answers::Callback, owner,
                                       reinterpret_cast<uintptr_t>(&m_answers), nullptr, 0, 0, cancel, 0, 0);
    }
    // Frames until done() holds; false after two seconds.
    bool Frames(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Http().Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    NetworkManager m_manager;
    HTTPTestServer m_server;
    Answers        m_answers;
};

TEST_F(HTTPConnectionManagerTest, OneChannelRunsRequestsOneAfterAnother)
{
    for (int i = 0; i < 3; ++i) m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 1" }, std::to_string(i)));
    Http().SetNextChannel(5);
    for (uintptr_t owner = 1; owner <= 3; ++owner) ASSERT_TRUE(Get("/" + std::to_string(owner), owner));
    HTTPRequest* queued = Http().GetQueuedRequest(0);
    Http().Update();
    ASSERT_NE(Http().GetChannelRequest(5), nullptr);
    EXPECT_NE(Http().GetChannelRequest(5), queued) << "a channel runs a copy";
    EXPECT_EQ(Http().GetChannelRequest(5)->GetChannel(), 5);
    EXPECT_EQ(Http().CountQueuedRequests(), 2u);

    for (uint32_t channel = 5; channel < 8; ++channel)
    {
        HTTPRequest* running = Http().GetChannelRequest(channel);
        ASSERT_NE(running, nullptr) << channel;
        // The frame that closes it starts nothing; the frame that reclaims it neither.
        ASSERT_TRUE(Frames([&] { return running->IsClosed(); }));
        EXPECT_EQ(Http().CountBusyChannels(), 1u);
        const uint32_t queuedBefore = Http().CountQueuedRequests();
        ASSERT_TRUE(Frames([&] { return Http().GetChannelRequest(channel) == nullptr; }));
        EXPECT_EQ(Http().CountBusyChannels(), 0u);
        EXPECT_EQ(Http().CountQueuedRequests(), queuedBefore);
        Http().Update();
        if (channel < 7)
        {
            EXPECT_NE(Http().GetChannelRequest(channel + 1), nullptr);
            EXPECT_EQ(Http().CountQueuedRequests(), queuedBefore - 1);
        }
    }
    ASSERT_EQ(m_answers.calls.size(), 3u);
    for (uintptr_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_answers.calls[i].owner, i + 1);
        EXPECT_EQ(m_answers.calls[i].data, std::to_string(i));
    }
    EXPECT_EQ(Http().GetNextChannel(), 8);
}

TEST_F(HTTPConnectionManagerTest, ThreeChannelsRunAtOnceOneStartedPerFrame)
{
    for (int i = 0; i < 3; ++i)
        m_server.Expect({ HTTPTestServer::Pause(300), HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 1" }, "x")) });
    Http().SetMaxStreams(3);
    for (uintptr_t owner = 1; owner <= 3; ++owner) ASSERT_TRUE(Get("/", owner));
    for (uint32_t frame = 1; frame <= 3; ++frame)
    {
        Http().Update();
        EXPECT_EQ(Http().CountBusyChannels(), frame);
    }
    ASSERT_TRUE(m_server.WaitForRequests(3, 1000)) << "all three are sent while none has answered";
    ASSERT_TRUE(Frames([&] { return m_answers.calls.size() == 3; }));
}

TEST_F(HTTPConnectionManagerTest, Redirects)
{
    // To another absolute URL: same method, body, callbacks and owner, no cancel check.
    m_server.Expect(HTTPTestServer::Answer("302 Found", { "Location: " + m_server.URL("/second") }, ""));
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 4" }, "done"));
    Http().AddPostField(String("a"), String("1"));
    ASSERT_TRUE(Http().CreatePostRequest(String(m_server.URL("/first").c_str()), String(), &Answers::Callback, 9,
                                         reinterpret_cast<uintptr_t>(&m_answers), nullptr, 0, 0,
                                         [](uintptr_t, uintptr_t) { return false; }, 0, 0));
    ASSERT_TRUE(Frames([&] { return Http().CountQueuedRequests() == 1 && Http().CountBusyChannels() == 1 &&
                                    Http().GetChannelRequest(0)->IsClosed(); }));
    const HTTPRequest* next = Http().GetQueuedRequest(0);
    EXPECT_STREQ(next->GetURL().GetText(), m_server.URL("/second").c_str());
    EXPECT_EQ(next->GetMethod(), HTTPRequest::kMethodPost);
    EXPECT_EQ(next->GetOwner(), 9u);
    EXPECT_EQ(next->GetCancelCheck(), nullptr);
    ASSERT_TRUE(Frames([&] { return m_answers.calls.size() == 1; }));
    EXPECT_EQ(m_answers.calls[0].data, "done");
    ASSERT_TRUE(m_server.WaitForRequests(2, 1000));
    EXPECT_EQ(m_server.Requests()[1].substr(0, 18), "POST /second HTTP/");
    EXPECT_EQ(m_server.Requests()[1].substr(m_server.Requests()[1].size() - 3), "a=1");

    // Without Location: an ordinary response.
    m_answers.calls.clear();
    m_server.Expect(HTTPTestServer::Answer("302 Found", { "Content-Length: 2" }, "no"));
    ASSERT_TRUE(Get("/plain", 1));
    ASSERT_TRUE(Frames([&] { return m_answers.calls.size() == 1; }));
    EXPECT_EQ(m_answers.calls[0].data, "no");
    EXPECT_EQ(Http().CountQueuedRequests(), 0u);

    // A path alone keeps the host and port.
    m_answers.calls.clear();
    m_server.Expect(HTTPTestServer::Answer("301 Moved Permanently", { "Location: /a/b/c/d/e" }, ""));
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 1" }, "k"));
    ASSERT_TRUE(Get("/old", 2));
    ASSERT_TRUE(Frames([&] { return m_answers.calls.size() == 1; }));
    EXPECT_EQ(m_answers.calls[0].data, "k");
    ASSERT_TRUE(m_server.WaitForRequests(5, 1000));
    EXPECT_EQ(m_server.Requests()[4].substr(0, 30), "GET /a/b/c/d/e HTTP/1.0\r\nHost:");

    // A loop ends after five redirects, as a failure.
    m_answers.calls.clear();
    for (int i = 0; i < 6; ++i) m_server.Expect(HTTPTestServer::Answer("302 Found", { "Location: /loop" }, ""));
    LogCapture log;
    ASSERT_TRUE(Get("/loop", 3));
    ASSERT_TRUE(Frames([&] { return m_answers.calls.size() == 1; }));
    EXPECT_EQ(m_answers.calls[0].count, -2);
    EXPECT_EQ(m_server.Connections(), 5 + 6);
    EXPECT_TRUE(log.Contains(m_server.URL("/loop") + " failed"));
}

TEST_F(HTTPConnectionManagerTest, FailuresAndTimeOuts)
{
    // A refused connect given up by the host: delivered once with -2, the pending network state
    // back to 0.
    m_manager.SetConnectionFailedHook([](void*, uint32_t) -> uint32_t { return 0; }, nullptr);
    m_manager.GetNetworkConfig()->SetNetworkState(1);
    ASSERT_TRUE(Http().CreateGetRequest(String(("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/").c_str()), String(),
                                        &Answers::Callback, 1, reinterpret_cast<uintptr_t>(&m_answers)));
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 0 && Http().CountQueuedRequests() == 0; }));
    ASSERT_EQ(m_answers.calls.size(), 1u);
    EXPECT_EQ(m_answers.calls[0].count, -2);
    EXPECT_EQ(m_manager.GetNetworkConfig()->GetNetworkState(), 0);

    // A 404: "failed".
    LogCapture log;
    m_server.Expect(HTTPTestServer::Answer("404 Not Found", { "Content-Length: 1" }, "x"));
    ASSERT_TRUE(Get("/missing", 2));
    ASSERT_TRUE(Frames([&] { return m_answers.Count(2) == 1 && Http().CountBusyChannels() == 0; }));
    EXPECT_EQ(m_answers.calls.back().count, -2);
    ASSERT_TRUE(log.Contains(m_server.URL("/missing") + " failed"));
    for (const LogCapture::Entry& e : log.Entries())
        if (e.text.find(" failed") != std::string::npos) EXPECT_EQ(e.channel, 102u);

    // A silent server: one "timeout" after twice the time-out, after delivery with -2.
    log.Clear();
    m_server.Expect({ HTTPTestServer::Hold() });
    ASSERT_TRUE(Get("/silent", 3));
    ASSERT_TRUE(Frames([&] { return m_server.Requests().size() >= 2; }));
    Http().Update();
    g_offset += 2100000;
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 0; }));
    EXPECT_EQ(m_answers.calls.back().count, -2);
    size_t timeouts = 0;
    for (const LogCapture::Entry& e : log.Entries()) timeouts += e.text == m_server.URL("/silent") + " timeout" ? 1 : 0;
    EXPECT_EQ(timeouts, 1u);

    // Part of a body and then nothing: delivered complete with what arrived (the owner keeps
    // the bytes, -1, which restarts the timer only once).
    m_answers.incomplete = -1;
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 10" }, "abc")), HTTPTestServer::Hold() });
    ASSERT_TRUE(Get("/stall", 4));
    ASSERT_TRUE(Frames([&] { return m_answers.Count(4) > 0 && m_answers.calls.back().data == "abc"; }));
    g_offset += 1100000;
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 0; }));
    EXPECT_TRUE(m_answers.calls.back().complete);
    EXPECT_EQ(m_answers.calls.back().expected, 3);
    EXPECT_EQ(m_answers.calls.back().data, "abc");
}

TEST_F(HTTPConnectionManagerTest, CancellingAndFormPosts)
{
    m_server.Expect({ HTTPTestServer::Hold() });
    ASSERT_TRUE(Get("/a", 1));
    ASSERT_TRUE(Get("/b", 2));
    ASSERT_TRUE(Get("/c", 1));
    ASSERT_TRUE(Get("/d", 3));
    ASSERT_TRUE(Get("/e", 1));
    Http().Update();
    ASSERT_EQ(Http().CountBusyChannels(), 1u);
    ASSERT_TRUE(Frames([&] { return m_server.Requests().size() == 1; })) << "the held connection is this one";
    Http().CancelRequestsOf(1);
    EXPECT_TRUE(Http().GetChannelRequest(0)->IsClosed());
    ASSERT_EQ(Http().CountQueuedRequests(), 2u);
    EXPECT_EQ(Http().GetQueuedRequest(0)->GetOwner(), 2u);
    EXPECT_EQ(Http().GetQueuedRequest(1)->GetOwner(), 3u);
    EXPECT_TRUE(m_answers.calls.empty());

    // A cancel check: while queued the request goes without a call; while active too.
    Http().CancelAll(false);
    EXPECT_EQ(Http().CountBusyChannels() + Http().CountQueuedRequests(), 0u);
    static bool cancel = true;
    auto check = [](uintptr_t, uintptr_t) { return cancel; };
    ASSERT_TRUE(Get("/q", 4, check));
    Http().Update();
    EXPECT_EQ(Http().CountQueuedRequests() + Http().CountBusyChannels(), 0u);
    cancel = false;
    m_server.Expect({ HTTPTestServer::Hold() });
    m_answers.calls.clear();
    ASSERT_TRUE(Get("/r", 5, check));
    Http().Update();
    ASSERT_EQ(Http().CountBusyChannels(), 1u);
    ASSERT_TRUE(Frames([&] { return m_server.Requests().size() == 2; })) << "the held connection is this one";
    cancel = true;
    Http().Update();
    EXPECT_TRUE(Http().GetChannelRequest(1)->IsClosed());
    EXPECT_TRUE(m_answers.calls.empty());
    Http().CancelAll(false);
    EXPECT_EQ(Http().CountBusyChannels(), 0u);

    // Form posts: a=1&b=2, and the next starts empty.
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 0" }, ""));
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 0" }, ""));
    const size_t before = m_server.Requests().size();
    Http().AddPostField(String("a"), String("1"));
    Http().AddPostField(String("b"), String("2"));
    ASSERT_TRUE(Http().CreatePostRequest(String(m_server.URL("/form").c_str()), String(), &Answers::Callback, 6,
                                         reinterpret_cast<uintptr_t>(&m_answers)));
    ASSERT_TRUE(Http().CreatePostRequest(String(m_server.URL("/empty").c_str()), String(), &Answers::Callback, 7,
                                         reinterpret_cast<uintptr_t>(&m_answers)));
    ASSERT_TRUE(Frames([&] { return m_answers.Count(6) + m_answers.Count(7) == 2; }))
        << Http().CountQueuedRequests() << " queued, " << Http().CountBusyChannels() << " busy, running " << Http().IsRunning() << ", requests "
        << m_server.Requests().size() << " " << before;
    ASSERT_TRUE(m_server.WaitForRequests(before + 2, 1000));
    const std::vector<std::string> requests = m_server.Requests();
    const std::string form = "Content-Length: 7\r\n\r\na=1&b=2", empty = "Content-Length: 0\r\n\r\n";
    EXPECT_EQ(requests[before].substr(requests[before].size() - form.size()), form);
    EXPECT_EQ(requests[before + 1].substr(requests[before + 1].size() - empty.size()), empty);
}

TEST_F(HTTPConnectionManagerTest, CookieRecords)
{
    NetworkConfig& config = *m_manager.GetNetworkConfig();
    // Client mode 0: no records, no cookies.
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Set-Cookie: a=1", "Content-Length: 0" }, ""));
    ASSERT_TRUE(Get("/zero", 1));
    ASSERT_TRUE(Frames([&] { return m_answers.Count(1) == 1 && Http().CountBusyChannels() == 0; }));
    EXPECT_EQ(config.GetServiceTable().GetCount(), 0u);

    m_manager.SetClientMode(1);
    // A new record starts with the cookies of its domain's record (".0.0.1" for 127.0.0.1).
    const uint32_t domainKey = CRC32::ComputeString(".0.0.1", 0);
    ASSERT_TRUE(config.GetServiceTable().AddEmpty(domainKey));
    config.GetServiceTable().Get(domainKey)->name = ".0.0.1";
    config.GetServiceTable().Get(domainKey)->sessionText = "d=0;";
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Set-Cookie: a=1; path=/", "Set-Cookie: b=2", "Content-Length: 0" }, ""));
    ASSERT_TRUE(Get("/one", 2));
    const uint32_t key = CRC32::ComputeString("127.0.0.1", 0);
    ASSERT_NE(config.GetServiceTable().Get(key), nullptr);
    EXPECT_STREQ(config.GetServiceTable().Get(key)->sessionText.GetText(), "d=0;");
    ASSERT_TRUE(Frames([&] { return m_answers.Count(2) == 1 && Http().CountBusyChannels() == 0; }));
    EXPECT_STREQ(config.GetServiceTable().Get(key)->sessionText.GetText(), "d=0; a=1; b=2;");
    EXPECT_STREQ(config.GetServiceTable().Get(domainKey)->sessionText.GetText(), "d=0; a=1; b=2;");

    // A pair of the same name replaces the earlier one; the next request sends the record.
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Set-Cookie: a=9", "Content-Length: 0" }, ""));
    ASSERT_TRUE(Get("/two", 3));
    ASSERT_TRUE(Frames([&] { return m_answers.Count(3) == 1 && Http().CountBusyChannels() == 0; }));
    EXPECT_STREQ(config.GetServiceTable().Get(key)->sessionText.GetText(), "d=0; b=2; a=9;");
    ASSERT_TRUE(m_server.WaitForRequests(3, 1000));
    EXPECT_NE(m_server.Requests()[2].find("Cookie: d=0; a=1; b=2;\r\n"), std::string::npos);
    // Cookies of the caller's own go instead.
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 0" }, ""));
    ASSERT_TRUE(Http().CreateGetRequest(String(m_server.URL("/own").c_str()), String("mine=1"), &Answers::Callback, 4,
                                        reinterpret_cast<uintptr_t>(&m_answers)));
    ASSERT_TRUE(Frames([&] { return m_answers.Count(4) == 1; }));
    ASSERT_TRUE(m_server.WaitForRequests(4, 1000));
    EXPECT_NE(m_server.Requests()[3].find("Cookie: mine=1\r\n"), std::string::npos);
}
} // namespace

// ---- end to end through the kernel ----
#include "ClientCore/Network/NetworkTestFixture.h"

namespace
{
class HTTPAuthenticationTest : public NetworkTesting::NetworkTest
{
};

TEST_F(HTTPAuthenticationTest, AuthenticateReachesTheServerAndAppliesItsAnswer)
{
    HTTPTestServer server;
    ASSERT_TRUE(server.Start());
    m_manager.SetSocketTimeout(1);
    const std::string answer = "<R><N><S n=\"Arena\" u=\"127.0.0.1:5354\"/></N><U><L idu=\"42\"/></U></R>";
    server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: " + std::to_string(answer.size()) }, answer));
    LogCapture log;
    Kernel::GetInstance().Authenticate(String(server.URL("/login").c_str()), String("me"), String("pw"));
    EXPECT_EQ(Config().GetNetworkState(), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (Config().GetNetworkState() != 2 && std::chrono::steady_clock::now() < deadline)
    {
        m_manager.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(Config().GetNetworkState(), 2);
    EXPECT_NE(Config().GetServerTable().Get(CRC32::ComputeString("Arena", 0)), nullptr);
    EXPECT_TRUE(log.Contains("Local User : 42"));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.substr(0, 17), "POST /login HTTP/");
    const std::string form = "\r\n\r\nLOGIN=me&PWD=pw";
    EXPECT_EQ(request.substr(request.size() - form.size()), form);
}
} // namespace
