/*
 * Drives HTTPConnectionManager frame by frame against a scripted loopback server and checks what
 * reaches the request callback, the wire, the log and the cookie records. A test scripts the
 * server's answers, creates requests, calls Update() until a condition holds and then reads the
 * calls that Answers recorded. Time-outs come from a stepped clock, so a test jumps over seconds
 * instead of waiting for them. A second group replaces the sockets with host hooks whose calls are
 * logged as text and whose reads are fed from a queue of steps. The rest covers the worker's idle
 * pause, a stopping network and one login through the kernel.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <deque>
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
// Microseconds added to the real time. It is atomic because the tests step it while the manager's
// worker may be running on its own thread.
std::atomic<int64_t> g_offset{ 0 };
// Clock source for Timer: the real time of day plus g_offset. Both are summed as one count of
// microseconds before being split again, so the carry comes out right: 10 s 950000 us plus 2100000
// is 13050000, which gives 13 s and 50000 us.
void SteppedClock(int32_t& seconds, int32_t& microseconds)
{
    timeval now;
    gettimeofday(&now, nullptr);
    const int64_t t = int64_t(now.tv_sec) * 1000000 + now.tv_usec + g_offset.load();
    seconds = int32_t(t / 1000000);
    microseconds = int32_t(t % 1000000);
}

// Records what the request callback receives and decides what it replies. A test changes the two
// reply values to act as an owner that takes the bytes, or as one that keeps asking for more.
struct Answers
{
    // One recorded call. The bytes are copied into a string, so a test can still compare them
    // after the request and its buffers are gone.
    struct Call
    {
        uintptr_t   owner;
        std::string data;
        int32_t     count;
        int64_t     expected;
        bool        complete;
    };
    std::vector<Call> calls;
    int32_t           result = 0;      // to a complete or failed response
    int32_t           incomplete = -16; // to one still arriving
    // Plain static function, as the manager takes a function pointer; the Answers object travels
    // as userData and has to outlive the requests that carry its address. A negative count means
    // failure and is recorded at once, even when complete is false.
    static int32_t Callback(const uint8_t* data, int32_t count, int64_t expected, bool complete, const char*, uintptr_t owner, uintptr_t userData)
    {
        Answers& self = *reinterpret_cast<Answers*>(userData);
        // As owners do: more is awaited until the response is complete or has failed.
        if (!complete && count >= 0)
        {
            // Calls that bring no bytes yet are answered but not recorded, so polling an idle
            // request does not fill the list and an empty list means that nothing was delivered.
            if (count > 0) self.calls.push_back({ owner, std::string(reinterpret_cast<const char*>(data), size_t(count)), count, expected, false });
            return self.incomplete;
        }
        // The count is checked before it becomes a size: a failure comes with -2, which as size_t
        // would be an enormous length. Failures are stored with empty data and their negative
        // count.
        self.calls.push_back({ owner, data && count > 0 ? std::string(reinterpret_cast<const char*>(data), size_t(count)) : "", count, expected,
                               complete });
        return self.result;
    }
    // The calls that ended a request (finished with 0, or failed).
    size_t Count(uintptr_t owner) const
    {
        // Goes by the owner alone, so a recorded partial delivery counts like a final one. Tests
        // that need the request to be over also wait for CountBusyChannels() to drop to 0.
        size_t n = 0;
        for (const Call& c : calls) n += c.owner == owner ? 1 : 0;
        return n;
    }
};

// Gives each test a manager on the stepped clock with a socket time-out of one second, and a
// loopback server of its own. By default one request runs at a time and the first one takes
// channel 0; many expected channel numbers below build on that.
class HTTPConnectionManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The offset is a global and outlives a test, so it goes back to 0 before the clock source
        // is installed. Otherwise a test would start with the jumps of the one before it.
        g_offset = 0;
        Timer::SetClockSource(SteppedClock);
        ASSERT_TRUE(m_manager.Init(nullptr, nullptr));
        m_manager.SetSocketTimeout(1);
        ASSERT_TRUE(m_server.Start());
    }
    void TearDown() override
    {
        // The manager shuts down first, while its clock and the server are still there; the normal
        // clock returns last. Shutting down here also ends the requests before m_answers, to which
        // they point, is destroyed.
        m_manager.Shutdown();
        m_server.Stop();
        Timer::SetClockSource(nullptr);
    }
    HTTPConnectionManager& Http() { return *m_manager.GetHTTPConnectionManager(); }
    // Queues a GET for a path on the test server with m_answers as the receiver. Nothing is sent
    // until an Update() starts the request; the owner number is what tells the recorded calls
    // apart.
    bool Get(const std::string& path, uintptr_t owner, HTTPCancelCheckCallback cancel = nullptr)
    {
        return Http().CreateGetRequest(String(m_server.URL(path).c_str()), String(), &Answers::Callback, owner,
                                       reinterpret_cast<uintptr_t>(&m_answers), nullptr, 0, 0, cancel, 0, 0);
    }
    // Frames until done() holds; false after two seconds.
    bool Frames(const std::function<bool()>& done)
    {
        // The limit is measured on steady_clock, not on Timer, so a jump of g_offset does not use
        // it up. The condition is looked at before each Update(): one that already holds runs no
        // frame, and the loop stops right after the frame that made it true.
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

// Follows three requests through the life of a channel, which takes separate frames: one closes
// the request, a later one reclaims the channel and another starts the next request from the
// queue.
TEST_F(HTTPConnectionManagerTest, OneChannelRunsRequestsOneAfterAnother)
{
    // The bodies are "0", "1" and "2" for owners 1, 2 and 3, so the final loop can match each
    // answer to its owner by position.
    for (int i = 0; i < 3; ++i) m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 1" }, std::to_string(i)));
    // Starting at 5 shows that channels are handed out in turn and not from the lowest free one:
    // the three requests run on 5, 6 and 7, and the next would get 8.
    Http().SetNextChannel(5);
    for (uintptr_t owner = 1; owner <= 3; ++owner) ASSERT_TRUE(Get("/" + std::to_string(owner), owner));
    // Kept only for its address, which is compared with the running request after the frame. It is
    // not used as a request again.
    HTTPRequest* queued = Http().GetQueuedRequest(0);
    Http().Update();
    ASSERT_NE(Http().GetChannelRequest(5), nullptr);
    EXPECT_NE(Http().GetChannelRequest(5), queued) << "a channel runs a copy";
    EXPECT_EQ(Http().GetChannelRequest(5)->GetChannel(), 5);
    EXPECT_EQ(Http().CountQueuedRequests(), 2u);

    for (uint32_t channel = 5; channel < 8; ++channel)
    {
        // The pointer stays usable after the request closes, because a closed request keeps its
        // channel until a later frame reclaims it. That is why the channel still counts as busy
        // below.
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
        // Channel 7 runs the last request, so no queued one is left to start. For 5 and 6 the
        // extra frame moves one request from the queue to the next channel: 2 to 1, then 1 to 0.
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
    // Each answer is held back for 300 ms, so the first request is still running while the next
    // two frames start theirs.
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
    // The frame that closes the redirected request also queues its successor, and this stops
    // exactly there: one queued, one closed but not yet reclaimed. The busy count is tested before
    // channel 0 is read, so no empty channel is dereferenced.
    ASSERT_TRUE(Frames([&] { return Http().CountQueuedRequests() == 1 && Http().CountBusyChannels() == 1 &&
                                    Http().GetChannelRequest(0)->IsClosed(); }));
    const HTTPRequest* next = Http().GetQueuedRequest(0);
    EXPECT_STREQ(next->GetURL().Chars(), m_server.URL("/second").c_str());
    EXPECT_EQ(next->GetMethod(), HTTPRequest::kMethodPost);
    EXPECT_EQ(next->GetOwner(), 9u);
    EXPECT_EQ(next->GetCancelCheck(), nullptr);
    // One call in all: the 302 is followed without being delivered, and the owner sees only the
    // answer of the second URL.
    ASSERT_TRUE(Frames([&] { return m_answers.calls.size() == 1; }));
    EXPECT_EQ(m_answers.calls[0].data, "done");
    ASSERT_TRUE(m_server.WaitForRequests(2, 1000));
    EXPECT_EQ(m_server.Requests()[1].substr(0, 18), "POST /second HTTP/");
    // The last three characters of the request are the form body, which shows that the POST was
    // repeated with its fields and not turned into a GET.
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
    // Five requests so far: two for the first redirect, one for "/plain" and two here, so the
    // redirected one is at index 4.
    ASSERT_TRUE(m_server.WaitForRequests(5, 1000));
    EXPECT_EQ(m_server.Requests()[4].substr(0, 30), "GET /a/b/c/d/e HTTP/1.0\r\nHost:");

    // A loop ends after five redirects, as a failure.
    m_answers.calls.clear();
    // Six answers serve the original request and the five redirects that are followed. The sixth
    // 302 would need one more and ends the request with -2.
    for (int i = 0; i < 6; ++i) m_server.Expect(HTTPTestServer::Answer("302 Found", { "Location: /loop" }, ""));
    LogCapture log;
    ASSERT_TRUE(Get("/loop", 3));
    ASSERT_TRUE(Frames([&] { return m_answers.calls.size() == 1; }));
    EXPECT_EQ(m_answers.calls[0].count, -2);
    // Each request opens its own connection: five from the parts above and six from the loop make
    // 11. A seventh request in the loop would show here.
    EXPECT_EQ(m_server.Connections(), 5 + 6);
    EXPECT_TRUE(log.Contains(m_server.URL("/loop") + " failed"));
}

TEST_F(HTTPConnectionManagerTest, FailuresAndTimeOuts)
{
    // A refused connect given up by the host: delivered once with -2, the pending network state
    // back to 0.
    m_manager.SetConnectionFailedCallback([](void*, uint32_t) -> uint32_t { return 0; }, nullptr);
    // State 1 stands for a pending network operation. It is set by hand here so that the failed
    // connect has something to take back to 0.
    m_manager.GetNetworkConfig()->SetNetworkState(1);
    // The port is one on which nothing listens, so the connect is refused at once. The test server
    // does not see this request, which matters for the request counts below.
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
    // Waits for the channel as well as the call, so that the next request can start with the first
    // frame that follows.
    ASSERT_TRUE(Frames([&] { return m_answers.Count(2) == 1 && Http().CountBusyChannels() == 0; }));
    EXPECT_EQ(m_answers.calls.back().count, -2);
    ASSERT_TRUE(log.Contains(m_server.URL("/missing") + " failed"));
    for (const LogCapture::Entry& e : log.Entries())
        if (e.text.find(" failed") != std::string::npos) { EXPECT_EQ(e.channel, 102u); }

    // A silent server: one "timeout" after twice the time-out, after delivery with -2.
    log.Clear();
    m_server.Expect({ HTTPTestServer::Hold() });
    ASSERT_TRUE(Get("/silent", 3));
    // "/missing" was the first request the server saw, so two means that "/silent" has arrived.
    // The clock may jump only then: the silence being timed is the server's, not a slow connect.
    ASSERT_TRUE(Frames([&] { return m_server.Requests().size() >= 2; }));
    Http().Update();
    // 2.1 seconds, just over twice the one-second time-out, pass at once; the real wait is only
    // the few frames that follow.
    g_offset += 2100000;
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 0; }));
    EXPECT_EQ(m_answers.calls.back().count, -2);
    size_t timeouts = 0;
    // Compares the whole text, so that just the time-out lines of this URL are counted. Exactly
    // one is expected, although several frames may run before the channel is free.
    for (const LogCapture::Entry& e : log.Entries()) timeouts += e.text == m_server.URL("/silent") + " timeout" ? 1 : 0;
    EXPECT_EQ(timeouts, 1u);

    // Part of a body and then nothing: delivered complete with what arrived (the owner keeps
    // the bytes, -1, which restarts the timer only once).
    m_answers.incomplete = -1;
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 10" }, "abc")), HTTPTestServer::Hold() });
    ASSERT_TRUE(Get("/stall", 4));
    // The three bytes must have been handed over before the clock jumps; otherwise the 1.1 seconds
    // would pass before the part that is to be timed has begun.
    ASSERT_TRUE(Frames([&] { return m_answers.Count(4) > 0 && m_answers.calls.back().data == "abc"; }));
    g_offset += 1100000;
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 0; }));
    EXPECT_TRUE(m_answers.calls.back().complete);
    // The final call reports the 3 bytes that arrived as the expected size, not the 10 that
    // Content-Length announced, so an owner that compares both numbers sees a finished response.
    EXPECT_EQ(m_answers.calls.back().expected, 3);
    EXPECT_EQ(m_answers.calls.back().data, "abc");
}

TEST_F(HTTPConnectionManagerTest, AHandlerThatAlwaysWaitsCannotKeepARequestAlive)
{
    // The handler answers "wait" (-16) to every call, also to the complete response.
    m_answers.result = -16;
    // Both ways in which a handler could hold on to a request: refusing a response that is already
    // complete, and waiting for the rest of a body that does not come.
    struct Case
    {
        const char*          what;
        HTTPTestServer::Script script;
    } cases[] = {
        { "a complete response", HTTPTestServer::Answer("200 OK", { "Content-Length: 3" }, "abc") },
        { "part of a body, then silence",
          { HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 10" }, "abc")), HTTPTestServer::Hold() } },
    };
    // Each case gets its own owner number. The recorded calls are not cleared between cases, so
    // Count(owner) would otherwise be satisfied by the previous one.
    uintptr_t owner = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_server.Expect(c.script);
        ASSERT_TRUE(Get("/wait", owner));
        ASSERT_TRUE(Frames([&] { return m_answers.Count(owner) > 0; }));
        // Past the socket time-out (1 s), however often the handler is asked meanwhile.
        g_offset += 1100000;
        EXPECT_TRUE(Frames([&] { return Http().CountBusyChannels() == 0; }));
        ASSERT_FALSE(m_answers.calls.empty());
        EXPECT_EQ(m_answers.calls.back().owner, owner);
        EXPECT_EQ(m_answers.calls.back().count, -2); // ended as failed
        ++owner;
    }
}

TEST_F(HTTPConnectionManagerTest, CancellingAndFormPosts)
{
    // One answer is enough: only "/a" is started, and the other four wait in the queue. Owner 1
    // has "/a", "/c" and "/e", so cancelling it touches the running request as well as two places
    // in the queue.
    m_server.Expect({ HTTPTestServer::Hold() });
    ASSERT_TRUE(Get("/a", 1));
    ASSERT_TRUE(Get("/b", 2));
    ASSERT_TRUE(Get("/c", 1));
    ASSERT_TRUE(Get("/d", 3));
    ASSERT_TRUE(Get("/e", 1));
    Http().Update();
    ASSERT_EQ(Http().CountBusyChannels(), 1u);
    // Waits until the server has read "/a", so that the Hold script is spent on this connection.
    // If it were cancelled earlier, a later request could pick the script up.
    ASSERT_TRUE(Frames([&] { return m_server.Requests().size() == 1; })) << "the held connection is this one";
    Http().CancelRequestsOf(1);
    EXPECT_TRUE(Http().GetChannelRequest(0)->IsClosed());
    // "/b" and "/d" remain, in their old order. The cancelled request is closed but keeps its
    // channel, and no callback was made for any of the three.
    ASSERT_EQ(Http().CountQueuedRequests(), 2u);
    EXPECT_EQ(Http().GetQueuedRequest(0)->GetOwner(), 2u);
    EXPECT_EQ(Http().GetQueuedRequest(1)->GetOwner(), 3u);
    EXPECT_TRUE(m_answers.calls.empty());

    // A cancel check: while queued the request goes without a call; while active too.
    Http().CancelAll(false);
    EXPECT_EQ(Http().CountBusyChannels() + Http().CountQueuedRequests(), 0u);
    // Static, so that the lambda can use it without a capture; only a lambda without captures
    // converts to the plain function pointer that the request takes.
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
    // Channel 1, because "/a" had channel 0 and "/q" was dropped from the queue before it got one.
    EXPECT_TRUE(Http().GetChannelRequest(1)->IsClosed());
    EXPECT_TRUE(m_answers.calls.empty());
    Http().CancelAll(false);
    EXPECT_EQ(Http().CountBusyChannels(), 0u);

    // Form posts: a=1&b=2, and the next starts empty.
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 0" }, ""));
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 0" }, ""));
    // The server's list keeps growing through the test, so the count before the posts serves as
    // the index of the first of them.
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
    // "a=1&b=2" is 7 bytes long. Comparing the end of the request from Content-Length onwards
    // checks the length, the blank line and that nothing follows the body.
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
    // No frame has run since the request was created, so it is the creation that adds the host's
    // record and copies the domain's cookies into it.
    ASSERT_NE(config.GetServiceTable().Get(key), nullptr);
    EXPECT_STREQ(config.GetServiceTable().Get(key)->sessionText.Chars(), "d=0;");
    ASSERT_TRUE(Frames([&] { return m_answers.Count(2) == 1 && Http().CountBusyChannels() == 0; }));
    // Just the pair before the first semicolon of a Set-Cookie line is kept, so "path=/" is gone.
    // New pairs are appended in the order of the header lines, to the host's record and to the
    // domain's.
    EXPECT_STREQ(config.GetServiceTable().Get(key)->sessionText.Chars(), "d=0; a=1; b=2;");
    EXPECT_STREQ(config.GetServiceTable().Get(domainKey)->sessionText.Chars(), "d=0; a=1; b=2;");

    // A pair of the same name replaces the earlier one; the next request sends the record.
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Set-Cookie: a=9", "Content-Length: 0" }, ""));
    ASSERT_TRUE(Get("/two", 3));
    ASSERT_TRUE(Frames([&] { return m_answers.Count(3) == 1 && Http().CountBusyChannels() == 0; }));
    // Replacing removes the old pair and appends the new one: "d=0; a=1; b=2;" loses "a=1;" and
    // gets "a=9;" at its end. The order therefore runs from the oldest set pair to the newest.
    EXPECT_STREQ(config.GetServiceTable().Get(key)->sessionText.Chars(), "d=0; b=2; a=9;");
    ASSERT_TRUE(m_server.WaitForRequests(3, 1000));
    // The request went out before its own answer was read, so it still carries a=1; the a=9 from
    // that answer is first sent by a later request.
    EXPECT_NE(m_server.Requests()[2].find("Cookie: d=0; a=1; b=2;\r\n"), std::string::npos);
    // Cookies of the caller's own go instead.
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 0" }, ""));
    ASSERT_TRUE(Http().CreateGetRequest(String(m_server.URL("/own").c_str()), String("mine=1"), &Answers::Callback, 4,
                                        reinterpret_cast<uintptr_t>(&m_answers)));
    ASSERT_TRUE(Frames([&] { return m_answers.Count(4) == 1; }));
    ASSERT_TRUE(m_server.WaitForRequests(4, 1000));
    EXPECT_NE(m_server.Requests()[3].find("Cookie: mine=1\r\n"), std::string::npos);

    // A name that ends like another ("x c" and "c") is its own pair: "c=7" leaves "x c=5" alone.
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Set-Cookie: x c=5", "Set-Cookie: c=7", "Content-Length: 0" }, ""));
    ASSERT_TRUE(Get("/spaced", 6));
    ASSERT_TRUE(Frames([&] { return m_answers.Count(6) == 1 && Http().CountBusyChannels() == 0; }));
    EXPECT_STREQ(config.GetServiceTable().Get(key)->sessionText.Chars(), "d=0; b=2; a=9; x c=5; c=7;");
    EXPECT_STREQ(config.GetServiceTable().Get(domainKey)->sessionText.Chars(), "d=0; b=2; a=9; x c=5; c=7;");

    // A service named at the host's key while a request of the host runs: the record becomes
    // the service's, and the host's late answer adds nothing to the service's text.
    m_server.Expect({ HTTPTestServer::Pause(300),
                      HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Set-Cookie: late=1", "Content-Length: 0" }, "")),
                      HTTPTestServer::Close() });
    ASSERT_TRUE(Get("/late", 5));
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 1; }));
    config.SetAuthenticationServerKey(key);
    config.GetAuthenticationServer()->host        = "127.0.0.1";
    config.GetAuthenticationServer()->sessionText = "sid=9";
    ASSERT_TRUE(Frames([&] { return m_answers.Count(5) == 1 && Http().CountBusyChannels() == 0; }));
    EXPECT_STREQ(config.GetServiceTable().Get(key)->sessionText.Chars(), "sid=9");
}

TEST_F(HTTPConnectionManagerTest, CookiesAreKeptAtMost50PerHostAnd3000InAll)
{
    NetworkConfig& config = *m_manager.GetNetworkConfig();
    m_manager.SetClientMode(1);
    // Each stored pair ends with a semicolon, so counting semicolons counts cookies.
    auto pairs = [](const String& text) { return uint32_t(std::count(text.Chars(), text.Chars() + text.GetLength(), ';')); };
    // 60 other hosts hold 50 cookies each: 3,000 in all.
    std::string fifty;
    // Builds "c0=1; c1=1; ... c49=1;" in the stored form: a space between pairs, none in front.
    // The oldest pair comes first, which the check of the trimmed records needs.
    for (int i = 0; i < 50; ++i) fifty += (i ? " c" : "c") + std::to_string(i) + "=1;";
    for (int h = 0; h < 60; ++h)
    {
        const std::string name = "host" + std::to_string(h) + ".example";
        const uint32_t key = CRC32::ComputeString(name.c_str(), 0);
        ASSERT_TRUE(config.GetServiceTable().AddEmpty(key));
        config.GetServiceTable().Get(key)->name = name.c_str();
        config.GetServiceTable().Get(key)->sessionText = fifty.c_str();
    }
    // The authentication server's session text is a credential, not a cookie: it neither
    // counts nor gives up pairs.
    config.SetAuthenticationServerKey(CRC32::ComputeString("http://auth.example/login", 0));
    // The text "sid=9;" looks like one cookie pair on purpose: if it were counted or trimmed like
    // the others, the total or the last check would show it.
    config.GetAuthenticationServer()->host        = "http://auth.example/login";
    config.GetAuthenticationServer()->sessionText = "sid=9;";
    // One answer sets 120 cookies: this host keeps its newest 50, and the others give up
    // their oldest so that 3,000 remain.
    std::vector<std::string> header;
    for (int i = 0; i < 120; ++i) header.push_back("Set-Cookie: n" + std::to_string(i) + "=" + std::to_string(i));
    header.push_back("Content-Length: 0");
    m_server.Expect(HTTPTestServer::Answer("200 OK", header, ""));
    ASSERT_TRUE(Get("/many", 1));
    ASSERT_TRUE(Frames([&] { return m_answers.Count(1) == 1 && Http().CountBusyChannels() == 0; }));
    const ServerRecord* own = config.GetServiceTable().Get(CRC32::ComputeString("127.0.0.1", 0));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(pairs(own->sessionText), HTTPConnectionManager::kMaxCookiesPerHost);
    // Of n0 to n119 the newest 50 stay, and 120 - 50 = 70, so the oldest one left is n70.
    EXPECT_EQ(std::string(own->sessionText.Chars()).substr(0, 8), "n70=70; ");
    // The 60 other hosts held 3,000 pairs and this host adds 50, so 50 pairs have to go from the
    // others. The loop adds up what is left and counts the records that became shorter.
    uint32_t total = 0, trimmed = 0;
    for (uint32_t i = 0; i < config.GetServiceTable().GetCount(); ++i)
    {
        // Found by address, since its record lies in the same table as the cookie records.
        if (&config.GetServiceTable().GetValueAt(i) == config.GetAuthenticationServer()) continue;
        const String& text = config.GetServiceTable().GetValueAt(i).sessionText;
        total += pairs(text);
        if (&config.GetServiceTable().GetValueAt(i) != own && pairs(text) < 50)
        {
            ++trimmed;
            // What is left of a trimmed record is its newest pairs.
            EXPECT_EQ(std::string(text.Chars()), fifty.substr(fifty.size() - std::string(text.Chars()).size()));
        }
    }
    EXPECT_EQ(total, HTTPConnectionManager::kMaxCookies);
    EXPECT_GE(trimmed, 1u);
    EXPECT_STREQ(config.GetAuthenticationServer()->sessionText.Chars(), "sid=9;");
}

// ---- the host's transfer hooks ----

// What the host hooks saw, as "hook variant channel ...": variant "p" plain, "u" with user data.
std::vector<std::string> g_hookCalls;
// Only its address matters: it is the user data given to the hooks, and a hook can tell by it
// whether its own pointer came back.
int                      g_hookToken;
// The host's side of one transfer: each read hands the next step.
struct HostRead
{
    int32_t     count;
    std::string data;
    std::string header;
    bool        more;
};
// Steps still to be handed out, one for each read call whatever the channel. Tests with several
// transfers rely on these running one after another.
std::deque<HostRead> g_reads;
std::string          g_readData; // stays valid until the next read

void* Token() { return &g_hookToken; }
// A wrong pointer does not stop the hook but changes the logged text, so the comparison in the
// test fails and shows "bad-user-data" where "u" was expected.
std::string Variant(void* userData) { return userData == Token() ? "u" : "bad-user-data"; }

void PlainGet(int32_t channel, const char* url, const char* header)
{
    g_hookCalls.push_back("get p " + std::to_string(channel) + " " + url + " " + header);
}
void DataGet(int32_t channel, const char* url, const char* header, void* userData)
{
    g_hookCalls.push_back("get " + Variant(userData) + " " + std::to_string(channel) + " " + url + " " + header);
}
std::string PostText(int32_t channel, const char* url, const uint8_t* body, uint32_t size, bool upload)
{
    return std::to_string(channel) + " " + url + " " + std::string(reinterpret_cast<const char*>(body), size) + (upload ? " upload" : " form");
}
void PlainPost(int32_t channel, const char* url, const uint8_t* body, uint32_t size, bool upload, const char*)
{
    g_hookCalls.push_back("post p " + PostText(channel, url, body, size, upload));
}
void DataPost(int32_t channel, const char* url, const uint8_t* body, uint32_t size, bool upload, const char*, void* userData)
{
    g_hookCalls.push_back("post " + Variant(userData) + " " + PostText(channel, url, body, size, upload));
}
// Common body of both read hooks: logs the call, then hands out the next step. The result true
// means that more may come, false that the transfer is finished.
bool Read(const std::string& variant, int32_t channel, int32_t* count, int32_t* expected, const uint8_t** data, const char** header)
{
    g_hookCalls.push_back("read " + variant + " " + std::to_string(channel));
    // With no step left the host has nothing new but is not finished, so the transfer stays open
    // until something closes it. WhichHookIsCalled runs with no steps at all and depends on this.
    if (g_reads.empty())
    {
        *count = 0;
        return true;
    }
    const HostRead step = g_reads.front();
    g_reads.pop_front();
    // Data and header are handed out as pointers, so the text must outlive this function: the data
    // goes to a global, the header to a static below. Pointing into the local step would leave
    // both dangling on return.
    g_readData = step.data;
    *count = step.count;
    *expected = 5;
    *data = reinterpret_cast<const uint8_t*>(g_readData.data());
    static std::string held;
    held = step.header;
    // The header pointer is left untouched when the step has none, so "no header in this read"
    // differs from an empty header.
    if (!held.empty()) *header = held.c_str();
    return step.more;
}
// The unnamed uint8_t* argument is not used: these hooks point the caller at their own bytes
// through data instead of filling a buffer.
bool PlainRead(int32_t channel, int32_t* count, int32_t* expected, uint8_t*, const uint8_t** data, const char** header)
{
    return Read("p", channel, count, expected, data, header);
}
bool DataRead(int32_t channel, int32_t* count, int32_t* expected, uint8_t*, const uint8_t** data, const char** header, void* userData)
{
    return Read(Variant(userData), channel, count, expected, data, header);
}
void PlainCancel(int32_t channel) { g_hookCalls.push_back("cancel p " + std::to_string(channel)); }
void DataCancel(int32_t channel, void* userData) { g_hookCalls.push_back("cancel " + Variant(userData) + " " + std::to_string(channel)); }
void PlainOpen(const char* url, const char* target) { g_hookCalls.push_back(std::string("open p ") + url + " " + target); }
uint32_t DataOpen(const char* url, const char* target, void* userData)
{
    g_hookCalls.push_back("open " + Variant(userData) + " " + url + " " + target);
    return 1;
}

// Adds the hook log and the read steps to the manager tests. The server still runs, which lets a
// test prove by its connection count that a host transfer used no socket.
class HTTPHostTransferTest : public HTTPConnectionManagerTest
{
protected:
    void SetUp() override
    {
        HTTPConnectionManagerTest::SetUp();
        // Both lists are globals, so entries left over from one test would appear in the next.
        g_hookCalls.clear();
        g_reads.clear();
    }
    // Installs the hooks named in a text of letters: G/g start GET plain/with user data, P/p
    // start POST, R/r read, C/c cancel, O/o open URL.
    void Install(const std::string& hooks)
    {
        for (char c : hooks)
        {
            switch (c)
            {
            case 'G': Http().SetStartGetHook(&PlainGet, false); break;
            case 'g': Http().SetStartGetHookWithUserData(&DataGet, Token(), false); break;
            case 'P': Http().SetStartPostHook(&PlainPost, false); break;
            case 'p': Http().SetStartPostHookWithUserData(&DataPost, Token(), false); break;
            case 'R': Http().SetReadHook(&PlainRead); break;
            case 'r': Http().SetReadHookWithUserData(&DataRead, Token()); break;
            case 'C': Http().SetCancelHook(&PlainCancel); break;
            case 'c': Http().SetCancelHookWithUserData(&DataCancel, Token()); break;
            case 'O': Http().SetOpenURLHook(&PlainOpen); break;
            case 'o': Http().SetOpenURLHookWithUserData(&DataOpen, Token()); break;
            }
        }
    }
    // The calls of one hook ("get", "read", ...), each without its hook name.
    static std::vector<std::string> Calls(const std::string& hook)
    {
        // The space after the hook name is part of the match and is cut off with it: "read p 0"
        // becomes "p 0" for the hook "read".
        std::vector<std::string> found;
        for (const std::string& call : g_hookCalls)
            if (call.compare(0, hook.size() + 1, hook + " ") == 0) found.push_back(call.substr(hook.size() + 1));
        return found;
    }
};

TEST_F(HTTPHostTransferTest, StartReadAndCancelHooksCarryTheTransfer)
{
    Install("GPRC");
    const std::string url = m_server.URL("/page");
    ASSERT_TRUE(Get("/page", 1));
    // Header text: the request's header block and resume line.
    const std::string header = Http().GetQueuedRequest(0)->GetHeaderBlock().Chars();
    // Three reads: the header with 3 of 5 bytes, then nothing, then the last 2 with false as the
    // result. The empty step in the middle must neither end the transfer nor repeat bytes.
    g_reads = { { 3, "abc", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", true }, { 0, "", "", true }, { 2, "de", "", false } };
    Http().Update();
    ASSERT_EQ(Calls("get"), std::vector<std::string>{ "p 0 " + url + " " + header });
    HTTPRequest* running = Http().GetChannelRequest(0);
    ASSERT_NE(running, nullptr);
    // The host sends the request itself, so no text is left for a socket to write.
    EXPECT_FALSE(running->HasTextToSend());
    Http().Update();
    EXPECT_TRUE(running->HasResponseHeader());
    EXPECT_TRUE(running->IsStatusOK());
    EXPECT_FALSE(running->HasNoContentLength());
    EXPECT_TRUE(m_answers.calls.empty() || !m_answers.calls.back().complete);
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 0; }));
    ASSERT_FALSE(m_answers.calls.empty());
    // The last call brings the whole body, "abc" and "de" joined, not just the bytes of the last
    // step.
    EXPECT_EQ(m_answers.calls.back().data, "abcde") << "every byte the host handed, once";
    EXPECT_TRUE(m_answers.calls.back().complete);
    EXPECT_EQ(Calls("read").size(), 3u) << "read every frame until it answers false";
    EXPECT_EQ(Calls("cancel"), std::vector<std::string>{ "p 0" }) << "closing a host transfer tells the host";
    EXPECT_EQ(m_server.Connections(), 0) << "no socket for a host transfer";

    // A form POST and an upload go to the start POST hook with their bodies and the upload flag.
    g_hookCalls.clear();
    Http().AddPostField(String("a"), String("1"));
    ASSERT_TRUE(Http().CreatePostRequest(String(url.c_str()), String(), &Answers::Callback, 2, reinterpret_cast<uintptr_t>(&m_answers)));
    Http().Update();
    Buffer file;
    file.Append(3, "xyz");
    ASSERT_TRUE(Http().CreateFilePostRequest(String(url.c_str()), String(), file, String("f.bin"), &Answers::Callback, 3,
                                             reinterpret_cast<uintptr_t>(&m_answers)));
    // The form POST was started by the frame above and the upload waits behind it, so the first
    // step, the 404, goes to channel 1 and the second to the upload on channel 2.
    g_reads = { { 0, "", "HTTP/1.0 404 Not Found\r\n\r\n", false }, { 0, "", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false } };
    LogCapture log;
    ASSERT_TRUE(Frames([&] { return Http().CountQueuedRequests() == 0 && Http().CountBusyChannels() == 0; }));
    const std::vector<std::string> posts = Calls("post");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0], "p 1 " + url + " a=1 form");
    EXPECT_EQ(posts[1].substr(0, 4 + url.size()), "p 2 " + url);
    EXPECT_NE(posts[1].find("filename=\"f.bin\""), std::string::npos);
    EXPECT_EQ(posts[1].substr(posts[1].size() - 7), " upload");
    // The 404 header the host handed fails the POST.
    ASSERT_EQ(m_answers.Count(2), 1u);
    // The upload finishes after the form POST, so its call is the last one and the failure is the
    // one before it.
    EXPECT_EQ(m_answers.calls[m_answers.calls.size() - 2].count, -2);
    EXPECT_TRUE(log.Contains(url + " failed"));

    // A header without Content-Length sets the no-length flag.
    g_reads = { { 1, "z", "HTTP/1.0 200 OK\r\n\r\n", true } };
    ASSERT_TRUE(Get("/page", 4));
    Http().Update();
    Http().Update();
    // Channels 0 to 2 went to the three transfers above. The first frame started this one and the
    // second read its header.
    ASSERT_NE(Http().GetChannelRequest(3), nullptr);
    EXPECT_TRUE(Http().GetChannelRequest(3)->HasNoContentLength());
    EXPECT_EQ(m_server.Connections(), 0);
}

TEST_F(HTTPHostTransferTest, WhichHookIsCalled)
{
    // (hooks installed, whether a GET goes to the host, the variant of each hook called)
    struct Case
    {
        const char* hooks;
        bool        host;
        const char* start; // variant of the start hook, "" for the sockets
        const char* read;
        const char* cancel;
        const char* open;
    };
    // Read a row as installed letters, then the variant expected for each hook. A GET goes to the
    // host only when the GET and POST start hooks of the same set are both installed; "Gp" has one
    // of each set and "GRC" lacks a POST hook, so both use the sockets.
    const Case cases[] = {
        { "GPRCO", true, "p", "p", "p", "p" },
        { "gprco", true, "u", "u", "u", "u" },
        // Both sets: start and cancel with user data, read and open plain.
        { "GPgpRrCcOo", true, "u", "p", "u", "p" },
        // A pair split across the sets, or one start hook alone: the sockets.
        { "Gp", false, "", "", "", "" },
        { "GRC", false, "", "", "", "" },
        { "Pr", false, "", "", "", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hooks);
        g_hookCalls.clear();
        // Frees the channel that the previous case left occupied, so this case's request can start
        // with the first frame. The manager also keeps its hooks between cases, so all ten are
        // removed before the new ones go in.
        Http().CancelAll(false);
        Http().SetStartGetHook(nullptr, false);
        Http().SetStartPostHook(nullptr, false);
        Http().SetStartGetHookWithUserData(nullptr, nullptr, false);
        Http().SetStartPostHookWithUserData(nullptr, nullptr, false);
        Http().SetReadHook(nullptr);
        Http().SetReadHookWithUserData(nullptr, nullptr);
        Http().SetCancelHook(nullptr);
        Http().SetCancelHookWithUserData(nullptr, nullptr);
        Http().SetOpenURLHook(nullptr);
        Http().SetOpenURLHookWithUserData(nullptr, nullptr);
        Install(c.hooks);
        EXPECT_EQ(Http().HasStartHooks(), c.host);
        if (!c.host) m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 1" }, "s"));
        const int connections = m_server.Connections();
        m_answers.calls.clear();
        ASSERT_TRUE(Get("/w", 1));
        Http().Update();
        Http().Update();
        // The channel just used is the one before the next, counted round in 32: next 6 gives 37 %
        // 32 = 5, and next 0 gives 31. Adding 31 instead of subtracting 1 avoids a negative
        // number.
        const uint32_t channel = uint32_t(Http().GetNextChannel() + 31) % 32;
        EXPECT_EQ(Http().IsHostChannel(channel), c.host);
        if (c.host)
        {
            ASSERT_EQ(Calls("get").size(), 1u);
            EXPECT_EQ(Calls("get")[0].substr(0, 2), std::string(c.start) + " ");
            ASSERT_FALSE(Calls("read").empty());
            EXPECT_EQ(Calls("read")[0], std::string(c.read) + " " + std::to_string(channel));
            // The transfer is still open, because a read with no steps answers "more". Closing it
            // by hand is what calls the cancel hook here.
            Http().CloseChannel(channel);
            EXPECT_EQ(Calls("cancel"), std::vector<std::string>{ std::string(c.cancel) + " " + std::to_string(channel) });
            EXPECT_EQ(m_server.Connections(), connections);
        }
        else
        {
            ASSERT_TRUE(Frames([&] { return m_answers.Count(1) == 1; }));
            EXPECT_EQ(m_answers.calls[0].data, "s");
            EXPECT_EQ(m_server.Connections(), connections + 1);
            EXPECT_TRUE(Calls("get").empty());
            EXPECT_TRUE(Calls("read").empty()) << "a request on the sockets is not the host's to read";
            EXPECT_TRUE(Calls("cancel").empty());
        }
        // The socket rows install no open hook, so there is no call to check for them.
        if (*c.open)
        {
            g_hookCalls.clear();
            EXPECT_TRUE(Http().OpenURL(String("http://a/"), String()));
            EXPECT_EQ(Calls("open"), std::vector<std::string>{ std::string(c.open) + " http://a/ _self" });
        }
    }
}

TEST_F(HTTPHostTransferTest, CancellingHostTransfers)
{
    Install("GPRCc");
    static bool cancel = false;
    auto check = [](uintptr_t, uintptr_t) { return cancel; };
    // An own transfer beside a host transfer: the worker connects only the first.
    Http().SetMaxStreams(2);
    m_server.Expect({ HTTPTestServer::Hold() });
    // Browser use is off only while "/own" is created and on again before a frame runs, yet "/own"
    // goes by socket. The way is therefore chosen when the request is created, not when it starts.
    Http().SetUseBrowser(false);
    ASSERT_TRUE(Get("/own", 1));
    Http().SetUseBrowser(true);
    ASSERT_TRUE(Get("/host", 2, check));
    Http().Update();
    Http().Update();
    ASSERT_EQ(Http().CountBusyChannels(), 2u);
    EXPECT_FALSE(Http().IsHostChannel(0));
    EXPECT_TRUE(Http().IsHostChannel(1));
    ASSERT_TRUE(m_server.WaitForRequests(1, 1000));
    // The worker gets 50 ms in which it could connect the host transfer as well; the count must
    // still be 1 afterwards. Without the pause the check could pass before the worker had looked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_server.Connections(), 1);

    // The cancel check of an active host transfer closes it without delivery and tells the host.
    cancel = true;
    Http().Update();
    EXPECT_TRUE(Http().GetChannelRequest(1)->IsClosed());
    EXPECT_EQ(Calls("cancel"), std::vector<std::string>{ "u 1" });
    EXPECT_TRUE(m_answers.calls.empty());
    cancel = false;

    // CancelAll tells the host of its transfers only when asked to, with a plain hook installed.
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 1; }));
    ASSERT_TRUE(Get("/host", 3));
    Http().Update();
    ASSERT_TRUE(Http().IsHostChannel(2));
    g_hookCalls.clear();
    Http().CancelAll(false);
    EXPECT_TRUE(Calls("cancel").empty());
    EXPECT_EQ(Http().CountBusyChannels(), 0u);
    ASSERT_TRUE(Get("/host", 4));
    Http().Update();
    ASSERT_TRUE(Http().IsHostChannel(3));
    Http().CancelAll(true);
    EXPECT_EQ(Calls("cancel"), std::vector<std::string>{ "u 3" });
    EXPECT_FALSE(Http().IsHostChannel(3));
    // Only the plain hook is removed, the one with user data stays. CancelAll(true) called that
    // second hook above, but it needs the plain one to be installed before it tells the host
    // anything.
    Http().SetCancelHook(nullptr);
    ASSERT_TRUE(Get("/host", 5));
    Http().Update();
    g_hookCalls.clear();
    Http().CancelAll(true);
    EXPECT_TRUE(Calls("cancel").empty()) << "no plain cancel hook: the host is not told";
}

// ---- the worker ----

TEST(HTTPWorkerIdleSleep, GrowsWhileQuietUpTo500AndFallsTo1)
{
    const struct
    {
        int32_t before;
        bool    active;
        int32_t after;
    } cases[] = { { 10, false, 11 }, { 1, false, 2 }, { 499, false, 500 }, { 500, false, 500 }, { 500, true, 1 }, { 37, true, 1 }, { 1, true, 1 } };
    for (const auto& c : cases)
        EXPECT_EQ(HTTPConnectionManager::NextIdleSleep(c.before, c.active), c.after) << c.before << (c.active ? " active" : " quiet");
}

TEST_F(HTTPConnectionManagerTest, WorkerSleepsLongerWhileNothingArrives)
{
    // The server reads the request, is silent for a while, sends part of the body, then holds.
    m_server.Expect({ HTTPTestServer::Pause(400), HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 9" }, "ab")),
                      HTTPTestServer::Hold() });
    m_answers.incomplete = -1;
    ASSERT_TRUE(Get("/slow", 1));
    Http().Update();
    ASSERT_TRUE(m_server.WaitForRequests(1, 1000));
    // Quiet passes: the pause only grows (by one millisecond a pass, the rule's own test).
    std::vector<int32_t> quiet;
    // The 250 ms of sampling lie inside the server's 400 ms of silence, and sampling begins only
    // after the request has arrived, so no bytes should wake the worker meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (std::chrono::steady_clock::now() < until)
    {
        quiet.push_back(Http().GetIdleSleep());
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    for (size_t i = 1; i < quiet.size(); ++i) ASSERT_GE(quiet[i], quiet[i - 1]) << "no pass was active";
    // Pauses of 1 + 2 + ... + 10 ms add up to 55 ms, so reaching 10 within 250 ms leaves ample
    // room for a slow machine.
    EXPECT_GE(quiet.back(), 10) << "grown from 1 while nothing arrived";
    // The bytes wake it: the pause falls back (to 1, the rule's own test; on a loaded machine the
    // worker may take a quiet pass or two, each growing it by one, before this thread looks).
    int32_t previous = quiet.back();
    // Stays -1 until a sample is lower than the one before it. Quiet passes do not lower the
    // pause, so the first drop marks the pass that saw the bytes.
    int32_t woke = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (std::chrono::steady_clock::now() < end && woke < 0)
    {
        const int32_t now = Http().GetIdleSleep();
        if (now < previous) woke = now;
        previous = now;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_GE(woke, 1) << "the pause never fell";
    // Half of the grown pause leaves room for the few quiet passes that may follow the fall to 1.
    // With 20 before, a value up to 10 is accepted.
    EXPECT_LE(woke, quiet.back() / 2);
    ASSERT_TRUE(Frames([&] { return !m_answers.calls.empty(); }));
    EXPECT_EQ(m_answers.calls[0].data, "ab");
}

TEST_F(HTTPConnectionManagerTest, StoppingEndsRunningRequestsAsTimedOut)
{
    // A reset that leaves the network stopping: every running request ends at the next frame
    // as if it had timed out, with no time passing.
    m_manager.Reset(0);
    ASSERT_TRUE(m_manager.IsStopping());
    m_server.Expect({ HTTPTestServer::Hold() });
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 10" }, "abc")), HTTPTestServer::Hold() });
    m_answers.incomplete = -1;
    ASSERT_TRUE(Get("/silent", 1));
    ASSERT_TRUE(Get("/part", 2));
    LogCapture log;
    Http().Update();
    HTTPRequest* silent = Http().GetChannelRequest(0);
    ASSERT_NE(silent, nullptr);
    // The request has to be at the server before the next frame ends it; that connection then uses
    // up the Hold script, and the second request gets the partial answer.
    ASSERT_TRUE(m_server.WaitForRequests(1, 1000));
    Http().Update();
    EXPECT_TRUE(silent->IsClosed());
    ASSERT_EQ(m_answers.Count(1), 1u);
    EXPECT_EQ(m_answers.calls.back().count, -2);
    EXPECT_TRUE(log.Contains(m_server.URL("/silent") + " timeout"));

    Http().Update(); // reclaims
    Http().Update(); // starts the second
    HTTPRequest* part = Http().GetChannelRequest(1);
    ASSERT_NE(part, nullptr);
    // Waits without calling Update(): while the network is stopping, the next frame ends the
    // request, and it has to find the 3 bytes already there. They arrive without frames because
    // the worker receives them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (part->GetTransferred() != 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(part->GetTransferred(), 3);
    Http().Update();
    EXPECT_TRUE(part->IsClosed());
    ASSERT_FALSE(m_answers.calls.empty());
    EXPECT_EQ(m_answers.calls.back().owner, 2u);
    // With part of the body received the owner gets a complete response of 3 bytes, whereas the
    // silent request above got -2 and a "timeout" line.
    EXPECT_TRUE(m_answers.calls.back().complete);
    EXPECT_EQ(m_answers.calls.back().data, "abc");
    EXPECT_EQ(m_answers.calls.back().expected, 3);
    EXPECT_FALSE(log.Contains(m_server.URL("/part") + " timeout")) << "its bytes were delivered";
}
} // namespace

// ---- end to end through the kernel ----
#include "ClientCore/Network/NetworkTestFixture.h"

namespace
{
// Runs on the fixture that the other network tests share, since a login starts at the kernel and
// its result ends up in the network configuration.
class HTTPAuthenticationTest : public NetworkTesting::NetworkTest
{
};

TEST_F(HTTPAuthenticationTest, AuthenticateReachesTheServerAndAppliesItsAnswer)
{
    HTTPTestServer server;
    ASSERT_TRUE(server.Start());
    m_manager.SetSocketTimeout(1);
    // The answer names one server, "Arena", and one user with id 42. The checks below look for
    // both, so they show that it was parsed and applied and not merely received.
    const std::string answer = "<R><N><S n=\"Arena\" u=\"127.0.0.1:5354\"/></N><U><L idu=\"42\"/></U></R>";
    server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: " + std::to_string(answer.size()) }, answer));
    LogCapture log;
    Kernel::GetInstance().Authenticate(String(server.URL("/login").c_str()), String("me"), String("pw"));
    // State 1 is set by Authenticate() itself, before any frame has run; it turns to 2 once the
    // answer has been applied.
    EXPECT_EQ(Config().GetNetworkState(), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (Config().GetNetworkState() != 2 && std::chrono::steady_clock::now() < deadline)
    {
        m_manager.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(Config().GetNetworkState(), 2);
    // Servers are looked up by the CRC32 of their name, so the key is computed from "Arena" in the
    // same way.
    EXPECT_NE(Config().GetServerTable().Get(CRC32::ComputeString("Arena", 0)), nullptr);
    EXPECT_TRUE(log.Contains("Local User : 42"));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.substr(0, 17), "POST /login HTTP/");
    // Beginning with the blank line that ends the header makes the check cover the whole body, so
    // an additional field before LOGIN would fail it.
    const std::string form = "\r\n\r\nLOGIN=me&PWD=pw";
    EXPECT_EQ(request.substr(request.size() - form.size()), form);
}
} // namespace
