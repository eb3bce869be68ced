/*
 * Exercises HTTPRequest from the texts it builds to sending, receiving, delivery, time-outs,
 * resuming and copying. The fixture gives each test a NetworkManager, a scripted local server and
 * a clock that moves ahead on demand. Pump plays the network worker on the test's own thread and
 * moves bytes between socket and request; Deliver then hands the body to a Recorder, which notes
 * the call and chooses the answer. Where a test needs to place single reads exactly, it gives the
 * request one end of a socketpair instead of using the server. The clock offset is global, so
 * SetUp puts it back to zero.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "Platform/PlatformTest.h"
#include "support/HTTPTestServer.h"
#include "support/LoopbackSockets.h"
#include "support/LogCapture.h"
#include "support/SocksProxy.h"

// Starts a request's counts where a long transfer would have brought them, so a test crosses
// 2 GB without sending it.
class HTTPRequestTestAccess
{
public:
    // Sets both counters directly and leaves the body alone, so the caller has to keep transferred
    // minus delivered equal to the bytes still in the body. The one use passes start + 3 and start
    // while the body holds 3 bytes.
    static void StartCountsAt(HTTPRequest& r, int64_t transferred, int64_t delivered)
    {
        r.m_transferred = transferred;
        r.m_delivered = delivered;
    }
};

namespace
{
// Copies by size and not up to a NUL, so comparisons cover each byte of the buffer.
std::string Text(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize()); }
std::string Text(const String& s) { return std::string(s.Chars(), s.GetLength()); }
// Replaces the content and returns the same buffer, so a call can stand inside an argument list.
// The size is that of the text, without a closing NUL.
Buffer& Fill(Buffer& b, const std::string& text)
{
    b.SetSize(0);
    b.Append(uint32_t(text.size()), text.data());
    return b;
}

// Time as the system gives it, moved on by the tests: time-outs without waiting for them.
std::atomic<int64_t> g_clockOffset{ 0 };
// Adds up in whole microseconds so that the offset carries into the seconds: 10 s and 900000 us
// with an offset of 200000 make 11100000, which is split into 11 and 100000.
void SteppedClock(int32_t& seconds, int32_t& microseconds)
{
    timeval now;
    gettimeofday(&now, nullptr);
    const int64_t t = int64_t(now.tv_sec) * 1000000 + now.tv_usec + g_clockOffset.load();
    seconds = int32_t(t / 1000000);
    microseconds = int32_t(t % 1000000);
}
// Steps add up within a test: 0.9 and then 0.2 leave the clock 1.1 s ahead of the system's. Time
// the test really spends counts on top of that.
void Advance(double seconds) { g_clockOffset += int64_t(seconds * 1e6); }

uint16_t ClosedPort() { return FreeLoopbackPort(); }

// Every call of a data callback, and the answers it gives.
struct Recorder
{
    // Holds copies, so a call can still be checked after the request has let its body go.
    struct Call
    {
        std::string data;
        int32_t     count;
        int64_t     expected;
        bool        complete;
        std::string header;
    };
    std::vector<Call>                  calls;
    // Chooses the value handed back to the request. The default 0 finishes the request; tests that
    // need the transfer to wait, pause or go on put their own function here before they call
    // Deliver.
    std::function<int32_t(const Call&)> answer = [](const Call&) { return 0; };

    // A static function, since the request takes a plain function pointer. The recorder comes back
    // through userData, where Get has put its address, so it must live as long as the request can
    // deliver. Tests declare it before the request for that reason.
    static int32_t Callback(const uint8_t* data, int32_t count, int64_t expected, bool complete, const char* header, uintptr_t,
                            uintptr_t userData)
    {
        Recorder& self = *reinterpret_cast<Recorder*>(userData);
        // A failure arrives as a count of -2, which must not be turned into a size: converted to
        // size_t it would be enormous. So data is read only for a positive count, and a null
        // header is kept as an empty string.
        Call call{ data && count > 0 ? std::string(reinterpret_cast<const char*>(data), size_t(count)) : std::string(), count, expected,
                   complete, header ? header : "" };
        self.calls.push_back(call);
        return self.answer(call);
    }
};

// Lets unique_ptr release a request with VEK_DELETE, the counterpart of the VEK_NEW that makes one
// in the copy test. By default it would use plain delete.
struct RequestDeleter
{
    void operator()(HTTPRequest* r) const { VEK_DELETE(r); }
};
typedef std::unique_ptr<HTTPRequest, RequestDeleter> RequestPtr;

// Requests are made with a pointer to m_manager. They are locals of the test bodies, so they are
// gone before TearDown shuts the manager down.
class HTTPRequestTest : public ::testing::Test
{
protected:
    // The order matters: the offset is cleared and the stepped clock put in place before the
    // manager starts, so that timers begin on the clock that Advance moves and carry nothing over
    // from an earlier test.
    void SetUp() override
    {
        g_clockOffset = 0;
        Timer::SetClockSource(SteppedClock);
        ASSERT_TRUE(m_manager.Init(nullptr, nullptr));
        // With 1 s, a request that has its header times out after 1 s without activity, and one
        // still waiting for a header after 2 s. The steps in the tests are chosen around these two
        // limits.
        m_manager.SetSocketTimeout(1);
        ASSERT_TRUE(m_server.Start());
    }
    // The stepped clock is taken out only after Shutdown, so the manager runs on one clock from
    // start to end. Reset comes last because one test sets a SOCKS proxy on the platform, which
    // must not reach the next test.
    void TearDown() override
    {
        m_server.Stop();
        m_manager.Shutdown();
        Timer::SetClockSource(nullptr);
        PlatformTest::Reset();
    }

    // Makes a GET without cookies. With a recorder, the owner value is 7 and the recorder's
    // address takes the place that Callback receives as userData; the other callbacks stay null.
    // Creation can refuse a URL and give null, hence the check before SetCallbacks.
    RequestPtr Get(const std::string& url, Recorder* recorder = nullptr)
    {
        RequestPtr r(HTTPRequest::CreateGet(String(url.c_str()), String(), &m_manager));
        if (r && recorder) r->SetCallbacks(&Recorder::Callback, 7, reinterpret_cast<uintptr_t>(recorder), nullptr, 0, 0, nullptr, 0, 0);
        return r;
    }

    // The worker's part for one request: connect, send when writable, receive when readable,
    // until done() holds or the time has passed.
    static bool Pump(HTTPRequest& r, const std::function<bool()>& done, int seconds = 2)
    {
        // Measured on steady_clock and not on the stepped clock, so that Advance cannot use up the
        // pump's own limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done())
        {
            // done() is asked first, so a request that is finished and also meets the condition
            // counts as a success. One that is finished without meeting it ends the pump at once,
            // with no wait for the deadline.
            if (std::chrono::steady_clock::now() > deadline || r.IsFinished()) return false;
            // A failed connect goes back to the head of the loop, where the deadline and
            // IsFinished() decide whether there is another try. After a pause has closed the
            // socket, this is also the line that opens the new one.
            if (!r.HasSocket() && !r.SocketConnect()) continue;
            // POLLOUT is asked for only while text is left. A connected socket is writable nearly
            // all the time, so poll would otherwise return at once on each pass and the loop would
            // spin.
            pollfd p = { r.GetSocket(), short(POLLIN | (r.HasTextToSend() ? POLLOUT : 0)), 0 };
            // Waits 5 ms at most, so that done() and the deadline are looked at again even when
            // the socket stays silent. An error from poll is treated like no event.
            if (poll(&p, 1, 5) <= 0) continue;
            if ((p.revents & POLLOUT) && r.HasTextToSend()) r.Send();
            // A hang-up has to reach Receive as well: the end of the stream is what completes a
            // response without a length.
            if (p.revents & (POLLIN | POLLHUP)) r.Receive();
        }
        return true;
    }
    // A response that was rejected counts as complete too, so true here does not mean success;
    // callers ask IsStatusOK for that.
    static bool PumpToEnd(HTTPRequest& r) { return Pump(r, [&] { return r.IsComplete(); }); }

    NetworkManager m_manager;
    HTTPTestServer m_server;
};

// ---- texts ----

TEST_F(HTTPRequestTest, GetTextsByteForByte)
{
    String block;
    HTTPRequest::BuildGetHeaders(String(), String(), false, block);
    Buffer out;
    // The path is cut from the URL, while the Host line takes the separate host argument. The
    // block brings its own last line end, so the text adds just the blank line after it.
    ASSERT_TRUE(HTTPRequest::BuildGetText(String("http://h/a?b=1"), String("h"), block, &out));
    EXPECT_EQ(Text(out), "GET /a?b=1 HTTP/1.0\r\nHost: h\r\nUser-Agent: Drav3D WebPlayer\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n\r\n");
    EXPECT_FALSE(HTTPRequest::BuildGetText(String("http://h/"), String("h"), block, nullptr));

    struct Case
    {
        const char* cookies;
        const char* referer;
        bool        lineFeedOnly;
        const char* block;
    };
    // In a GET block the cookies come before the Referer, and an empty value leaves its line out
    // altogether. The cookie string goes in as it is, with its trailing semicolon and space. POST
    // blocks use another order, with the cookies last.
    const Case cases[] = {
        { "", "", false, "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n" },
        { "a=1; ", "", false, "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nCookie: a=1; \r\n" },
        { "a=1; ", "http://p/", false,
          "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nCookie: a=1; \r\nReferer: http://p/\r\n" },
        { "a=1; ", "http://p/", true, "Content-Type: application/x-www-form-urlencoded\nConnection: close\nCookie: a=1; \nReferer: http://p/\n" },
    };
    for (const Case& c : cases)
    {
        // block is reused from row to row, so each call must replace what the one before left
        // there and not append to it.
        HTTPRequest::BuildGetHeaders(String(c.cookies), String(c.referer), c.lineFeedOnly, block);
        EXPECT_EQ(Text(block), c.block) << c.cookies << " " << c.referer << " " << c.lineFeedOnly;
    }
    // lineFeedOnly changes the block alone: the request, Host and User-Agent lines and the
    // blank line keep "\r\n".
    out.SetSize(0);
    HTTPRequest::BuildGetText(String("http://h/"), String("h"), block, &out);
    EXPECT_EQ(Text(out), "GET / HTTP/1.0\r\nHost: h\r\nUser-Agent: Drav3D WebPlayer\r\n" + Text(block) + "\r\n");

    // The path starts at the first '/' from index 8 on; a URL without one is sent whole.
    const char* const paths[][2] = { { "http://host/x/y", "/x/y" }, { "https://h/z", "/z" }, { "http://h", "http://h" },
                                     { "http://hostname", "http://hostname" } };
    for (const auto& p : paths)
    {
        out.SetSize(0);
        HTTPRequest::BuildGetText(String(p[0]), String("h"), String(), &out);
        EXPECT_EQ(Text(out).substr(0, Text(out).find(" HTTP/1.0")), std::string("GET ") + p[1]) << p[0];
    }
}

TEST_F(HTTPRequestTest, PostHeaderBlocksAndBodies)
{
    const std::string envelope = "<soap:Envelope/>"; // 16 bytes
    // The expected blocks below hold 16 as plain text, so a changed envelope has to fail here
    // first.
    ASSERT_EQ(envelope.size(), 16u);
    struct Case
    {
        std::string form;
        const char* referer;
        bool        lineFeedOnly;
        std::string block;
        std::string body;
    };
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n";
    // Content-Length counts what is left once a leading header line and its blank line are taken
    // off: "Referer: mine", blank line, "x=1" leaves 3 bytes. "plain line" has no colon, so the
    // form stays whole with 10 + 2 + 4 = 16 bytes. The line feeds inside a body are kept as they
    // are.
    const Case cases[] = {
        { "a=1&b=2", "", false, form + "Content-Length: 7\r\n", "a=1&b=2" },
        { "a=1&b=2", "http://p/", true,
          "Content-Type: application/x-www-form-urlencoded\nConnection: close\nReferer: http://p/\nContent-Length: 7\n", "a=1&b=2" },
        // A leading "name: value" line travels as a header line, with its single line feed.
        { "SOAPAction: go\n\n" + envelope, "http://p/", false,
          "Content-Type: text/xml; charset=utf-8\r\nConnection: close\r\nReferer: http://p/\r\nSOAPAction: go\nContent-Length: 16\r\n",
          envelope },
        // A first line without a colon: no block, the whole form is the body.
        { "plain line\n\nmore", "", false, form + "Content-Length: 16\r\n", "plain line\n\nmore" },
        // The caller's own Referer stops the manager's.
        { "Referer: mine\n\nx=1", "http://p/", false, form + "Referer: mine\nContent-Length: 3\r\n", "x=1" },
    };
    for (const Case& c : cases)
    {
        Buffer formBody, body;
        String block;
        HTTPRequest::BuildPostHeaders(String(), String(c.referer), Fill(formBody, c.form), c.lineFeedOnly, block, body);
        EXPECT_EQ(Text(block), c.block) << c.form;
        EXPECT_EQ(Text(body), c.body) << c.form;
    }
    // Cookies come last; the POST text carries the body after the blank line.
    Buffer formBody, body, out;
    String block;
    HTTPRequest::BuildPostHeaders(String("s=1; "), String(), Fill(formBody, "a=1&b=2"), false, block, body);
    ASSERT_TRUE(HTTPRequest::BuildPostText(String("http://h/p"), String("h"), block, body, &out));
    EXPECT_EQ(Text(out), "POST /p HTTP/1.0\r\nHost: h\r\nUser-Agent: Drav3D WebPlayer\r\n" + form +
                             "Content-Length: 7\r\nCookie: s=1; \r\n\r\na=1&b=2");
}

TEST_F(HTTPRequestTest, UploadBodyAndHeaders)
{
    Buffer data, body;
    Fill(data, "xyz");
    String block;
    HTTPRequest::BuildFilePostHeaders(String("c=1; "), String("http://p/"), data, String("shot.jpg"), false, block, body);
    // Each separator line is the boundary from the header with two hyphens in front, and the last
    // one has two more behind it. The line end after xyz belongs to the separator and not to the
    // file.
    const std::string expectedBody = "--DravoFile\r\nContent-Disposition: form-data; name=\"DVFile\"; filename=\"shot.jpg\"\r\n"
                                     "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n"
                                     "xyz\r\n--DravoFile--\r\n";
    // The declared length is that of the whole multipart body with its separators and part
    // headers, not that of the 3 data bytes.
    EXPECT_EQ(Text(body), expectedBody);
    EXPECT_EQ(Text(block), "Content-Type: multipart/form-data; boundary=DravoFile\r\nConnection: close\r\nReferer: http://p/\r\n"
                           "Content-Length: " + std::to_string(expectedBody.size()) + "\r\nCookie: c=1; \r\n");

    Buffer lfBody;
    HTTPRequest::BuildFilePostHeaders(String(), String("http://p/"), data, String("a"), true, block, lfBody);
    // Unlike in a form POST, lineFeedOnly reaches into the body here. Its seven line ends lose a
    // byte each, so the length must be counted from the body as built.
    const std::string lf = "--DravoFile\nContent-Disposition: form-data; name=\"DVFile\"; filename=\"a\"\n"
                           "Content-Type: application/octet-stream\nContent-Transfer-Encoding: binary\n\nxyz\n--DravoFile--\n";
    EXPECT_EQ(Text(lfBody), lf);
    EXPECT_EQ(Text(block), "Content-Type: multipart/form-data; boundary=DravoFile\nConnection: close\nReferer: http://p/\nContent-Length: " +
                               std::to_string(lf.size()) + "\n");
}

TEST_F(HTTPRequestTest, ResponseSplitAndFields)
{
    struct Split
    {
        std::string received;
        bool        splits;
        std::string header, body;
    };
    // The header keeps its closing blank line, and the first blank line is the one that counts:
    // the second row has another further on, which stays in the body. The third row ends a header
    // line but has no blank line after it.
    const Split splits[] = {
        { "HTTP/1.0 200 OK\r\nA: 1\r\n\r\nbody", true, "HTTP/1.0 200 OK\r\nA: 1\r\n\r\n", "body" },
        { "HTTP/1.0 200 OK\nA: 1\n\nbody\n\nmore", true, "HTTP/1.0 200 OK\nA: 1\n\n", "body\n\nmore" },
        { "HTTP/1.0 200 OK\r\nA: 1\r\n", false, "", "" },
    };
    for (const Split& s : splits)
    {
        Buffer received, body;
        String header;
        // Old content makes both outcomes visible: a split has to replace it, and a header without
        // an end has to leave it.
        Fill(body, "old");
        EXPECT_EQ(HTTPRequest::SplitResponse(Fill(received, s.received), header, body), s.splits) << s.received;
        EXPECT_EQ(Text(header), s.header);
        EXPECT_EQ(Text(body), s.splits ? s.body : "old") << "a header not ended yet changes nothing";
    }

    const char* const statuses[][2] = { { "200 OK", "1" }, { "204 No Content", "1" }, { "206 Partial Content", "1" },
                                        { "301 Moved Permanently", "1" }, { "302 Found", "1" }, { "307 Temporary Redirect", "1" },
                                        { "201 Created", "0" }, { "404 Not Found", "0" } };
    for (const auto& s : statuses)
    {
        // Starts as the opposite of the expected answer, so a call that writes nothing fails the
        // check below.
        bool accepted = !(s[1][0] == '1');
        // The second argument picks the field and with it the type behind the pointer: 1 is the
        // status as bool, 2 the cookies as String, 4 the length as int64_t. The result tells
        // whether the field was read, not whether the status is good, so it is true for a 404 too.
        EXPECT_TRUE(HTTPRequest::GetHeaderField(String((std::string("HTTP/1.0 ") + s[0] + "\r\n\r\n").c_str()), 1, &accepted));
        EXPECT_EQ(accepted, s[1][0] == '1') << s[0];
    }

    String cookies;
    // Each Set-Cookie line gives its part before the first semicolon, without quotes, followed by
    // a semicolon and a space. "a=1; path=/x" is thus cut to a=1. The result has the form that the
    // header builders take as cookies.
    EXPECT_TRUE(HTTPRequest::GetHeaderField(String("HTTP/1.0 200 OK\r\nSet-Cookie: a=1; path=/x\r\nSet-Cookie: \"b=2\"\r\n\r\n"), 2, &cookies));
    EXPECT_STREQ(cookies.Chars(), "a=1; b=2; ");
    String none;
    EXPECT_FALSE(HTTPRequest::GetHeaderField(String("HTTP/1.0 200 OK\r\n\r\n"), 2, &none));

    struct Length
    {
        const char* header;
        bool        found;
        int64_t     value;
    };
    // Digits count up to the first other character, so "10;x" gives 10, and "abc" gives 0 since
    // there are none. A length that is there but cannot be used, being negative or too large,
    // gives -1 and still counts as found. Where the field is missing, the 99 put in before the
    // call has to stay.
    const Length lengths[] = {
        { "HTTP/1.0 200 OK\r\nContent-Length: 10;x\r\n\r\n", true, 10 },
        { "HTTP/1.0 200 OK\r\nContent-Length:  42 \r\n\r\n", true, 42 },
        { "HTTP/1.0 200 OK\r\ncontent-length: 10\r\n\r\n", false, 99 }, // another case counts as missing
        { "HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n", true, 0 },
        { "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", true, -1 },
        { "HTTP/1.0 200 OK\r\nContent-Length: 4294967306\r\n\r\n", true, 4294967306ll }, // past 32 bits
        { "HTTP/1.0 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n", true, INT64_MAX },
        { "HTTP/1.0 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", true, -1 }, // past 63 bits
        { "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", true, -1 },
    };
    for (const Length& l : lengths)
    {
        int64_t value = 99;
        EXPECT_EQ(HTTPRequest::GetHeaderField(String(l.header), 4, &value), l.found) << l.header;
        EXPECT_EQ(value, l.value) << l.header;
    }
    int64_t value = 0;
    EXPECT_FALSE(HTTPRequest::GetHeaderField(String(), 4, &value));
    EXPECT_FALSE(HTTPRequest::GetHeaderField(String("HTTP/1.0 200 OK\r\n\r\n"), 2, &value)) << "kind and out must agree";
}

// ---- creation ----

TEST_F(HTTPRequestTest, CreationMethodsTransfersAndRefusedTexts)
{
    Buffer form, data;
    Fill(data, "123");
    HTTPConnectionManager& http = *m_manager.GetHTTPConnectionManager();
    struct Case
    {
        const char* url;
        const char* form;
        int         kind; // 1 GET, 2 POST, 3 upload
        bool        ownWithoutPreference;
    };
    // With the browser preference off, only the http GET and the http POST of the envelope are own
    // transfers. A plain form, an https URL and an upload are not, and with the preference on no
    // row is.
    const Case cases[] = {
        { "http://h/", "", 1, true },
        { "http://h/", "<soap:Envelope/>", 2, true },
        { "http://h/", "a=1", 2, false },
        { "https://h/", "<soap:Envelope/>", 2, false },
        { "http://h/", "<soap:Envelope/>", 3, false },
    };
    for (int prefer = 0; prefer < 2; ++prefer)
    {
        http.SetUseBrowser(prefer != 0);
        for (const Case& c : cases)
        {
            Fill(form, c.form);
            RequestPtr r(c.kind == 1   ? HTTPRequest::CreateGet(String(c.url), String(), &m_manager)
                         : c.kind == 2 ? HTTPRequest::CreatePost(String(c.url), String(), form, &m_manager)
                                       : HTTPRequest::CreateFilePost(String(c.url), String(), data, String("f"), &m_manager));
            ASSERT_TRUE(r);
            EXPECT_EQ(int(r->GetMethod()), c.kind);
            EXPECT_TRUE(r->HasTextToSend());
            EXPECT_EQ(r->IsOwnTransfer(), prefer == 0 && c.ownWithoutPreference) << c.url << " " << c.form << " " << c.kind;
        }
    }
    // A request cannot be made without a manager: the result is null, and no request is left to
    // free.
    EXPECT_EQ(HTTPRequest::CreateGet(String("http://h/"), String(), nullptr), nullptr);
    EXPECT_EQ(HTTPRequest::CreatePost(String("http://h/"), String(), form, nullptr), nullptr);

    // The connect address: port 80 by default, the one after the host's colon otherwise.
    RequestPtr plain = Get("http://example.test/a");
    EXPECT_STREQ(plain->GetConnectHost().Chars(), "example.test");
    EXPECT_EQ(plain->GetConnectPort(), 80);
    RequestPtr ported = Get("http://example.test:8080/a");
    // The port goes into the connect address alone. The host, which also fills the Host line,
    // comes without it.
    EXPECT_STREQ(ported->GetHost().Chars(), "example.test");
    EXPECT_EQ(ported->GetConnectPort(), 8080);

    // CR, LF or NUL would add header lines or break the multipart body: refused at creation,
    // with the manager's warning.
    struct Refused
    {
        std::string url, cookies, fileName;
        int         kind;
        const char* warning;
    };
    // A double quote in the file name is refused as well, since it would end the quoted filename
    // value early. The last row gives std::string the length 3, because the literal would
    // otherwise be cut at its NUL.
    const Refused refused[] = {
        { "http://h/a\r\nX-Injected: 1", "", "", 1, "Failed to create HTTP Get Request." },
        { "http://h/", "a=1\nX: 2", "", 2, "Failed to create HTTP Post Request." },
        { "http://h/", "", "a\".jpg", 3, "Failed to create HTTP File Post Request." },
        { "http://h/", "", std::string("a\0b", 3), 3, "Failed to create HTTP File Post Request." },
    };
    for (const Refused& r : refused)
    {
        LogCapture log;
        String url(r.url.c_str()), cookies(r.cookies.c_str()), fileName;
        // Appended by length so that the NUL inside the last name gets through; the c_str() route
        // used for the URL and the cookies would stop there.
        fileName.AppendBytes(uint32_t(r.fileName.size()), r.fileName.data());
        bool made = r.kind == 1   ? http.CreateGetRequest(url, cookies, nullptr, 0, 0)
                    : r.kind == 2 ? http.CreatePostRequest(url, cookies, nullptr, 0, 0)
                                  : http.CreateFilePostRequest(url, cookies, data, fileName, nullptr, 0, 0);
        EXPECT_FALSE(made) << r.url << r.cookies << r.fileName;
        // The capture is new for each row, so a count of one means that a refusal warns once and
        // that nothing else is logged.
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, r.warning);
        EXPECT_EQ(log.Entries()[0].channel, 116u);
    }
    // The refusals above must leave nothing behind in the queue.
    EXPECT_EQ(http.CountQueuedRequests(), 0u);
    // The Referer is the page the game came from: one holding a line end refuses requests too.
    m_manager.SetSourcePage(String("http://p/a\r\nX: 1/"));
    EXPECT_EQ(HTTPRequest::CreateGet(String("http://h/"), String(), &m_manager), nullptr);
}

// ---- over the test server ----

TEST_F(HTTPRequestTest, ReceivingHeadersBodiesAndStatuses)
{
    // A header in two reads is put together before it is read.
    m_server.Expect({ HTTPTestServer::Send("HTTP/1.0 200 OK\r\nContent-Len"), HTTPTestServer::Pause(100),
                      HTTPTestServer::Send("gth: 4\r\n\r\nbody"), HTTPTestServer::Hold() });
    RequestPtr split = Get(m_server.URL("/split"));
    // The socket buffer holds the outgoing text at first, so its size alone would meet the
    // condition before a byte has come in. With the text sent, what it holds is the first half of
    // the header, and the check below falls into the server's pause.
    ASSERT_TRUE(Pump(*split, [&] { return split->GetSocketBuffer().GetSize() > 0 && !split->HasTextToSend(); }));
    EXPECT_FALSE(split->HasResponseHeader());
    ASSERT_TRUE(PumpToEnd(*split));
    EXPECT_EQ(Text(split->GetResponseHeader()), "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(Text(split->GetResponseBody()), "body");
    ASSERT_TRUE(m_server.WaitForRequests(1, 1000));
    EXPECT_EQ(m_server.Requests()[0], "GET /split HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Drav3D WebPlayer\r\n"
                                      "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n\r\n");

    // Content-Length 10 completes at the tenth byte, while the server still holds the line.
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 10" }, "12345")),
                      HTTPTestServer::Pause(100), HTTPTestServer::Send("67890"), HTTPTestServer::Hold() });
    RequestPtr sized = Get(m_server.URL("/sized"));
    ASSERT_TRUE(Pump(*sized, [&] { return sized->GetTransferred() == 5; }));
    EXPECT_FALSE(sized->IsComplete());
    ASSERT_TRUE(PumpToEnd(*sized));
    EXPECT_EQ(Text(sized->GetResponseBody()), "1234567890");
    EXPECT_EQ(sized->GetExpectedLength(), 10);

    // Without a length the response ends when the server closes.
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", {}, "abc")), HTTPTestServer::Pause(100),
                      HTTPTestServer::Send("def"), HTTPTestServer::Pause(100), HTTPTestServer::Close() });
    RequestPtr open = Get(m_server.URL("/open"));
    // All six bytes are in, but the server keeps the connection open for another 100 ms. Without a
    // declared length the request must not count as complete during that time.
    ASSERT_TRUE(Pump(*open, [&] { return open->GetTransferred() == 6; }));
    EXPECT_FALSE(open->IsComplete());
    ASSERT_TRUE(PumpToEnd(*open));
    EXPECT_TRUE(open->HasNoContentLength());
    EXPECT_EQ(Text(open->GetResponseBody()), "abcdef");

    // A 404 reaches the callback with -2.
    m_server.Expect(HTTPTestServer::Answer("404 Not Found", { "Content-Length: 4" }, "gone"));
    Recorder recorder;
    RequestPtr missing = Get(m_server.URL("/missing"), &recorder);
    ASSERT_TRUE(PumpToEnd(*missing));
    EXPECT_FALSE(missing->IsStatusOK());
    missing->Deliver();
    ASSERT_EQ(recorder.calls.size(), 1u);
    // The count carries the failure in place of a number of bytes. The header is passed on all the
    // same, so the callback can read the status line.
    EXPECT_EQ(recorder.calls[0].count, -2);
    EXPECT_EQ(recorder.calls[0].header, "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\n");
}

TEST_F(HTTPRequestTest, SizesFromTheNetworkAreBounded)
{
    // Bytes past the declared length are not body: dropped, and the request completes.
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 4" }, "abcdEXTRA")), HTTPTestServer::Hold() });
    RequestPtr longer = Get(m_server.URL("/longer"));
    ASSERT_TRUE(PumpToEnd(*longer));
    EXPECT_TRUE(longer->IsStatusOK());
    EXPECT_EQ(Text(longer->GetResponseBody()), "abcd");
    // Counts the body bytes that were accepted, 4, and not the 9 that followed the header.
    EXPECT_EQ(longer->GetTransferred(), 4);

    // A complete request takes nothing more into its body, whatever still arrives (the frame
    // thread may be handing that body over).
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    RequestPtr done = Get("http://h/done");
    // From here on the request owns pair[0], so the test closes only the other end.
    done->SetSocket(pair[0]);
    // The request text has to be out before the answer is read, since one socket buffer serves
    // both directions.
    ASSERT_TRUE(done->Send());
    const std::string answer = HTTPTestServer::Response("200 OK", {}, "abc");
    send(pair[1], answer.data(), answer.size(), 0);
    done->Receive();
    // Ends the stream towards the request. There is no Content-Length, so this end, found by the
    // next Receive, is what completes the response.
    shutdown(pair[1], SHUT_WR);
    EXPECT_TRUE(done->Receive());
    ASSERT_TRUE(done->IsComplete());
    EXPECT_TRUE(done->Receive());
    EXPECT_EQ(Text(done->GetResponseBody()), "abc");
    close(pair[1]);
    int second[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    RequestPtr late = Get("http://h/late");
    late->SetSocket(second[0]);
    ASSERT_TRUE(late->Send());
    const std::string sized = HTTPTestServer::Response("200 OK", { "Content-Length: 3" }, "abc");
    send(second[1], sized.data(), sized.size(), 0);
    EXPECT_TRUE(late->Receive());
    // The third body byte has already completed this request by its length. These four bytes reach
    // the socket afterwards and may change neither the body nor the count.
    send(second[1], "more", 4, 0);
    EXPECT_TRUE(late->Receive());
    EXPECT_EQ(Text(late->GetResponseBody()), "abc");
    EXPECT_EQ(late->GetTransferred(), 3);
    close(second[1]);

    // A header that has not ended within 64 KiB, and lengths that are negative or past 63
    // bits, fail the response.
    const std::string filler = "HTTP/1.0 200 OK\r\n" + std::string(HTTPRequest::kMaxHeaderSize, 'x');
    // The first entry is a status line and kMaxHeaderSize further characters without a blank line,
    // so it passes the limit whatever that is set to. The other two have headers that end properly
    // and fail by their length alone.
    const std::string bad[] = { filler, HTTPTestServer::Response("200 OK", { "Content-Length: -5" }, "abc"),
                                HTTPTestServer::Response("200 OK", { "Content-Length: 9223372036854775808" }, "abc") };
    for (const std::string& response : bad)
    {
        m_server.Expect({ HTTPTestServer::Send(response), HTTPTestServer::Hold() });
        Recorder recorder;
        RequestPtr r = Get(m_server.URL("/bad"), &recorder);
        ASSERT_TRUE(PumpToEnd(*r)) << response.substr(0, 60);
        EXPECT_FALSE(r->IsStatusOK());
        // What was received of a rejected response is dropped at once and not held until the
        // request is deleted.
        EXPECT_EQ(r->GetSocketBuffer().GetSize(), 0u);
        r->Deliver();
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].count, -2);
    }
}

TEST_F(HTTPRequestTest, AKeptBodyPast64MiBFailsTheRequest)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int bufferSize = 4 << 20;
    // Larger socket buffers mean fewer turns between writer and reader; the system may grant less
    // than the 4 MiB asked for.
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    RequestPtr r = Get("http://h/big");
    r->SetSocket(pair[0]);
    std::atomic<bool> stop{ false };
    // Needs a thread of its own: once the socket buffers are full, send blocks until Pump reads
    // on. The 70 chunks of 1 MiB are more than the 64 MiB the request keeps.
    std::thread writer([&] {
        const std::string header = "HTTP/1.0 200 OK\r\n\r\n";
        send(pair[1], header.data(), header.size(), MSG_NOSIGNAL);
        const std::string chunk(1 << 20, 'b');
        // The request may close its end while this loop still sends. MSG_NOSIGNAL makes that an
        // error result; the SIGPIPE it holds back would end the test program.
        for (int i = 0; i < 70 && !stop.load(); ++i) send(pair[1], chunk.data(), chunk.size(), MSG_NOSIGNAL);
    });
    ASSERT_TRUE(r->Send());
    // Nothing consumes the body (as with a callback answering -16): it is kept until it passes the limit.
    const bool ended = Pump(*r, [&] { return r->IsComplete(); }, 20);
    // The pump's result is asserted only after the join, because leaving the test with a joinable
    // thread ends the program. The shutdown wakes a send still blocked on a full buffer, without
    // which join could wait for good. The descriptor is closed last, when the writer no longer
    // uses it.
    stop = true;
    shutdown(pair[1], SHUT_RDWR);
    writer.join();
    close(pair[1]);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(r->IsStatusOK());
    EXPECT_LE(r->GetResponseBody().GetSize(), HTTPRequest::kMaxKeptBody);
}

// Each row brings a request to the same point, header in and 5 of 10 body bytes received, and lets
// the callback give one answer. Working over a socketpair keeps the server's timing out of it.
TEST_F(HTTPRequestTest, DeliveryResults)
{
    struct Case
    {
        int32_t     answer;
        bool        twice; // the same answer again: the timer restarts only on a change
        int32_t     delivered;
        uint32_t    bodyLeft;
        bool        finished;
        bool        timerRestarted;
        const char* warning;
    };
    // 0 and -2 both finish the request, -2 with a warning. -1 and -16 leave the 5 bytes in the
    // body for the next call. A positive answer is not taken as a number of bytes: 3 lets all 5 go
    // and the transfer carries on.
    const Case cases[] = {
        { 0, false, 5, 0, true, false, nullptr },
        { -2, false, 5, 0, true, false, "http://h/r cannot be processed." },
        { -1, false, 0, 5, false, true, nullptr },
        { -1, true, 0, 5, false, false, nullptr },
        { -16, false, 0, 5, false, true, nullptr },
        { 3, false, 5, 0, false, true, nullptr },
    };
    for (const Case& c : cases)
    {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        Recorder recorder;
        recorder.answer = [&](const Recorder::Call&) { return c.answer; };
        RequestPtr r = Get("http://h/r", &recorder);
        r->SetSocket(pair[0]);
        const std::string response = HTTPTestServer::Response("200 OK", { "Content-Length: 10", "Set-Cookie: s=1" }, "12345");
        ASSERT_TRUE(r->Send()); // the request text goes out first
        send(pair[1], response.data(), response.size(), 0);
        r->Receive();
        ASSERT_TRUE(r->HasResponseHeader());
        // Gives the answer a first time at the start, so that the delivery after 0.9 s repeats it
        // and has to leave the timer alone.
        if (c.twice) r->Deliver();
        // Still inside the 1 s limit. A restart by the delivery below moves the end to 1.9 s,
        // while without one it stays at 1 s; the check at 1.1 s tells the two apart.
        Advance(0.9);
        LogCapture log;
        EXPECT_EQ(r->Deliver(), c.finished) << c.answer;
        EXPECT_EQ(r->GetDelivered(), c.delivered) << c.answer;
        EXPECT_EQ(r->GetResponseBody().GetSize(), c.bodyLeft) << c.answer;
        EXPECT_EQ(r->GetLastDeliveryResult(), c.answer);
        const Recorder::Call& call = recorder.calls.back();
        EXPECT_EQ(call.data, "12345");
        EXPECT_EQ(call.count, 5);
        EXPECT_EQ(call.expected, 10);
        EXPECT_FALSE(call.complete);
        Advance(0.2); // 1.1 s after the header, past the 1 s time-out unless the timer restarted
        EXPECT_EQ(r->IsTimedOut(), !c.timerRestarted) << c.answer;
        EXPECT_EQ(log.Entries().size(), c.warning ? 1u : 0u) << c.answer;
        if (c.warning)
        {
            EXPECT_EQ(log.Entries()[0].text, c.warning);
            EXPECT_EQ(log.Entries()[0].channel, 102u);
        }
        // An answer of 0 completes the request although only 5 of the declared 10 bytes came. The
        // cookie from the header can be read from the request by then.
        if (c.answer == 0)
        {
            EXPECT_TRUE(r->IsComplete());
            EXPECT_STREQ(r->GetCookies().Chars(), "s=1; ");
        }
        close(pair[1]);
    }

    // Without a callback the body is let go once a header is there.
    RequestPtr quiet = Get("http://h/q");
    // Nothing has been received here, so there is no header yet and Deliver does not report the
    // request as finished.
    EXPECT_FALSE(quiet->Deliver());
}

TEST_F(HTTPRequestTest, TimeOuts)
{
    // Silent after accepting: no header, so twice the time-out.
    m_server.Expect({ HTTPTestServer::Hold() });
    RequestPtr silent = Get(m_server.URL("/silent"));
    // Pumps only until the request text is out, so that from here on the silence is the server's.
    ASSERT_TRUE(Pump(*silent, [&] { return !silent->HasTextToSend(); }));
    // 1.5 s is past the plain time-out but inside the doubled one; the further 0.6 s make 2.1 s
    // and pass that as well. The steps keep some distance from the limits because real time counts
    // too.
    Advance(1.5);
    EXPECT_FALSE(silent->IsTimedOut());
    Advance(0.6);
    EXPECT_TRUE(silent->IsTimedOut());

    // A header and then nothing: the time-out itself.
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 100" }, "abc")), HTTPTestServer::Hold() });
    Recorder recorder;
    recorder.answer = [](const Recorder::Call&) { return -16; };
    RequestPtr stalled = Get(m_server.URL("/stalled"), &recorder);
    ASSERT_TRUE(Pump(*stalled, [&] { return stalled->HasResponseHeader(); }));
    Advance(0.8);
    EXPECT_FALSE(stalled->IsTimedOut());
    // A callback's first wait (-16) while a length is declared is new activity; the same
    // answer again is not, so a callback that always waits cannot keep the request alive.
    EXPECT_FALSE(stalled->Deliver());
    // 1.6 s after the header, but 0.8 s after the restart by the first -16, so the request is
    // still alive.
    Advance(0.8);
    EXPECT_FALSE(stalled->IsTimedOut());
    EXPECT_FALSE(stalled->Deliver());
    // The second -16 left the timer alone, so this makes 0.8 + 0.3 = 1.1 s since the restart. Had
    // it counted as activity, only 0.3 s would have passed.
    Advance(0.3);
    EXPECT_TRUE(stalled->IsTimedOut());
}

// The first answer stops after 1000 of 3000 bytes, the callback takes them and then asks for a
// pause, and the second answer supplies what a range request gets. The server holds the first
// connection, so the request itself has to drop it.
TEST_F(HTTPRequestTest, PauseAndResumeWithAByteRange)
{
    const std::string first(1000, 'a');
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 3000" }, first)), HTTPTestServer::Hold() });
    m_server.Expect(HTTPTestServer::Answer("206 Partial Content", { "Content-Length: 5" }, "bbbbb"));
    Recorder recorder;
    RequestPtr r = Get(m_server.URL("/file"), &recorder);
    // Static because the resume callback is a plain function pointer: a lambda can become one only
    // without captures, and it can still reach a static.
    static uint32_t hold = 1;
    // Sets the callbacks anew, since Get leaves the resume callback null.
    r->SetCallbacks(&Recorder::Callback, 7, reinterpret_cast<uintptr_t>(&recorder), [](uintptr_t, uintptr_t) { return hold; }, 0, 0,
                    nullptr, 0, 0);
    ASSERT_TRUE(Pump(*r, [&] { return r->GetTransferred() == 1000; }));
    recorder.answer = [](const Recorder::Call& call) { return call.count; }; // takes what it is given
    EXPECT_FALSE(r->Deliver());
    EXPECT_EQ(r->GetDelivered(), 1000);
    recorder.answer = [](const Recorder::Call&) { return -256; };
    // All 1000 bytes have been taken, yet Deliver still asks the callback. Its -256 closes the
    // socket and puts a new request text into the socket buffer, with the range line after the
    // unchanged header block.
    EXPECT_FALSE(r->Deliver());
    EXPECT_TRUE(r->IsResumePending());
    EXPECT_FALSE(r->HasSocket());
    // Byte positions count from 0, so after 1000 delivered bytes the first one missing is number
    // 1000. The open end asks for all the rest.
    EXPECT_STREQ(r->GetResumeLine().Chars(), "Range: bytes=1000-\n");
    EXPECT_EQ(Text(r->GetSocketBuffer()), "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Drav3D WebPlayer\r\n" +
                                              Text(r->GetHeaderBlock()) + "Range: bytes=1000-\n\r\n");

    // The resume callback holds it while it answers nonzero.
    EXPECT_FALSE(r->CheckResume());
    EXPECT_TRUE(r->IsResumePending());
    hold = 0;
    // Only lifts the hold. The connection itself is made by the pump below, which finds the
    // request without a socket.
    EXPECT_TRUE(r->CheckResume());
    EXPECT_FALSE(r->IsResumePending());

    recorder.answer = [](const Recorder::Call&) { return 0; };
    ASSERT_TRUE(PumpToEnd(*r));
    ASSERT_TRUE(m_server.WaitForRequests(2, 1000));
    EXPECT_NE(m_server.Requests()[1].find("Connection: close\r\nRange: bytes=1000-\n\r\n"), std::string::npos);
    EXPECT_TRUE(r->Deliver());
    EXPECT_EQ(recorder.calls.back().data, "bbbbb");
    // The callback now gets the header of the second response. The 29 characters are its status
    // line, 28 long, and the carriage return.
    EXPECT_EQ(recorder.calls.back().header.substr(0, 29), "HTTP/1.0 206 Partial Content\r");
    // The delivered count runs on across the pause: 1000 from the first response and 5 from the
    // second.
    EXPECT_EQ(r->GetDelivered(), 1005);
    // The static outlives the test, so it is put back for a repeated run in the same process.
    hold = 1;
}

TEST_F(HTTPRequestTest, CountsOfAResponsePassTwoGigabytes)
{
    // A declared length past 32 bits is a length like any other: the body arrives and the
    // callback hears the whole length.
    const int64_t declared = (int64_t(1) << 32) + 10;
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 4294967306" }, "01234")),
                      HTTPTestServer::Pause(50), HTTPTestServer::Send("56789"), HTTPTestServer::Hold() });
    Recorder sizedCalls;
    sizedCalls.answer = [](const Recorder::Call& call) { return call.count; };
    RequestPtr sized = Get(m_server.URL("/huge"), &sizedCalls);
    ASSERT_TRUE(Pump(*sized, [&] { return sized->GetTransferred() == 10; }));
    EXPECT_TRUE(sized->IsStatusOK());
    // The server has sent exactly 10 bytes, and the declared length is 2^32 + 10. Cut to 32 bits
    // it would be 10, and the request would wrongly be complete here.
    EXPECT_FALSE(sized->IsComplete());
    EXPECT_EQ(sized->GetExpectedLength(), declared);
    EXPECT_FALSE(sized->Deliver());
    ASSERT_EQ(sizedCalls.calls.size(), 1u);
    EXPECT_EQ(sizedCalls.calls[0].data, "0123456789");
    EXPECT_EQ(sizedCalls.calls[0].expected, declared);
    EXPECT_EQ(sized->GetDelivered(), 10);

    // Without a length, counts that have come near 2 GB go on past it, and a pause asks for
    // the range after what the callback took.
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", {}, "abc")), HTTPTestServer::Pause(50),
                      HTTPTestServer::Send("defgh"), HTTPTestServer::Pause(50), HTTPTestServer::Close() });
    Recorder openCalls;
    openCalls.answer = [](const Recorder::Call& call) { return call.count; };
    RequestPtr open = Get(m_server.URL("/endless"), &openCalls);
    ASSERT_TRUE(Pump(*open, [&] { return open->GetTransferred() == 3; }));
    const int64_t start = INT32_MAX - 1;
    // start is 2147483646, one below INT32_MAX, and the body holds the 3 bytes "abc". Delivering
    // them takes the delivered count to 2147483649, past what 32 signed bits can hold.
    HTTPRequestTestAccess::StartCountsAt(*open, start + 3, start);
    EXPECT_FALSE(open->Deliver());
    EXPECT_EQ(open->GetDelivered(), start + 3);
    ASSERT_TRUE(PumpToEnd(*open));
    EXPECT_TRUE(open->IsStatusOK());
    EXPECT_EQ(open->GetTransferred(), start + 8);
    openCalls.answer = [](const Recorder::Call&) { return -256; };
    EXPECT_FALSE(open->Deliver());
    EXPECT_EQ(openCalls.calls.back().data, "defgh");
    // The range starts at the delivered count and not at the transferred one. The 5 bytes "defgh"
    // were received but not taken, so transferred stands at start + 8 while the new request asks
    // from start + 3, which is 2147483649, and gets them again.
    EXPECT_STREQ(open->GetResumeLine().Chars(), "Range: bytes=2147483649-\n");
}

// ---- connecting ----

TEST_F(HTTPRequestTest, ConnectFailures)
{
    // The connection callback is a lambda without captures, so its count and its answer live in
    // statics. They keep their values between uses, which is why calls is cleared before each
    // part.
    static int calls = 0;
    static uint32_t answer = 0;
    m_manager.SetConnectionFailedCallback([](void*, uint32_t code) -> uint32_t {
        ++calls;
        EXPECT_EQ(code, uint32_t(-1));
        return answer;
    }, nullptr);
    const uint16_t closed = ClosedPort();
    for (uint32_t a : { 0u, 1u })
    {
        calls = 0;
        answer = a;
        RequestPtr r = Get("http://127.0.0.1:" + std::to_string(closed) + "/");
        EXPECT_FALSE(r->SocketConnect());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(r->IsFailed(), a == 0) << "0 gives up, anything else tries again";
        // The descriptor of the failed attempt is not kept, whether the request gives up or may
        // try again, so a later attempt starts with a new socket.
        EXPECT_FALSE(r->HasSocket());
    }

    // Nowhere to go: failed for good, the host not asked.
    calls = 0;
    RequestPtr nowhere = Get("http://h/");
    nowhere->SetConnectAddress(String(), 80, false);
    EXPECT_FALSE(nowhere->SocketConnect());
    EXPECT_TRUE(nowhere->IsFailed());
    nowhere->SetConnectAddress(String("127.0.0.1"), 0, false);
    // A new connect address clears the failed flag, so the next connect is judged afresh and fails
    // on port 0 by itself.
    EXPECT_FALSE(nowhere->IsFailed());
    EXPECT_FALSE(nowhere->SocketConnect());
    EXPECT_TRUE(nowhere->IsFailed());
    EXPECT_EQ(calls, 0);

    // Back-ends 2 to 4 do nothing.
    RequestPtr other = Get(m_server.URL("/"));
    other->SetSocketBackEnd(2);
    EXPECT_FALSE(other->SocketConnect());
    // No bytes are reported as sent. The cast is needed because the getter gives a const buffer,
    // while SocketSend takes one it could change.
    EXPECT_EQ(other->SocketSend(const_cast<Buffer&>(other->GetSocketBuffer())), 0);
    EXPECT_EQ(m_server.Connections(), 0);
}

TEST_F(HTTPRequestTest, ProxyAndHttps)
{
    SocksProxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start(error)) << error;
    // Set before the second manager starts. The fixture's own manager was initialised without a
    // proxy, so this test works with one of its own.
    PlatformTest::SetSocksProxy(true, "127.0.0.1", proxy.GetPort());
    NetworkManager proxied;
    ASSERT_TRUE(proxied.Init(nullptr, nullptr));
    proxied.SetSocketTimeout(1);
    static int calls = 0;
    proxied.SetConnectionFailedCallback([](void*, uint32_t) -> uint32_t {
        ++calls;
        return 0;
    }, nullptr);

    // A name that does not resolve goes to the proxy, which refuses it.
    LogCapture log;
    // The .invalid domain is reserved and does not resolve, so the result does not depend on the
    // network the test runs in.
    RequestPtr unknown(HTTPRequest::CreateGet(String("http://no-such-host.invalid/x"), String(), &proxied));
    EXPECT_FALSE(unknown->SocketConnect());
    EXPECT_TRUE(unknown->IsFailed());
    EXPECT_EQ(calls, 1);
    proxied.Update();
    EXPECT_TRUE(log.Contains("Proxy NetworkRequest Denied"));

    // https is never sent, neither directly nor through the proxy.
    log.Clear();
    calls = 0;
    RequestPtr secure(HTTPRequest::CreateGet(String(("https://127.0.0.1:" + std::to_string(m_server.GetPort()) + "/s").c_str()),
                                             String("sid=1"), &proxied));
    EXPECT_TRUE(secure->IsSecure());
    EXPECT_FALSE(secure->SocketConnect());
    EXPECT_TRUE(secure->IsFailed());
    // The refusal comes before any connection is tried, so the connection-failed callback is not
    // asked and has no chance to demand another try.
    EXPECT_EQ(calls, 0);
    Recorder recorder;
    secure->SetCallbacks(&Recorder::Callback, 0, reinterpret_cast<uintptr_t>(&recorder), nullptr, 0, 0, nullptr, 0, 0);
    secure->SetStatusOK(false); // as the manager delivers a failed request
    EXPECT_TRUE(secure->Deliver());
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].count, -2);
    // The log was cleared before this request was made, so connecting and delivering together give
    // just this one message.
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, "https://127.0.0.1:" + std::to_string(m_server.GetPort()) + "/s : https is not supported");
    EXPECT_EQ(log.Entries()[0].channel, 102u);
    // Leaves a connection made by mistake some real time to show up in the server's count before
    // that is checked to be zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_server.Connections(), 0);
    // This manager is local to the test, so TearDown does not shut it down.
    proxied.Shutdown();
}

TEST_F(HTTPRequestTest, CopyFromTakesTheFieldsAndTheSocket)
{
    Buffer form;
    Recorder recorder;
    RequestPtr source(HTTPRequest::CreatePost(String("http://h:81/p"), String("c=1"), Fill(form, "a=1"), &m_manager));
    source->SetCallbacks(&Recorder::Callback, 3, reinterpret_cast<uintptr_t>(&recorder), nullptr, 4, 5, nullptr, 6, 7);
    source->SetRecordKey(99);
    // The channel and the redirect flag are set only to show below that CopyFrom does not carry
    // them over.
    source->SetChannel(3);
    source->SetRedirectChecked(true);
    source->SetExpectedLength(12);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    source->SetSocket(pair[0]);
    source->SetFailed(true);

    RequestPtr copy(VEK_NEW(HTTPRequest, kMemoryTagNetwork));
    // Both requests are now 5 s old, well past either time-out. The copy can be free of a time-out
    // below only because CopyFrom starts its timer anew.
    Advance(5.0);
    ASSERT_TRUE(copy->CopyFrom(*source));
    EXPECT_EQ(copy->GetMethod(), HTTPRequest::kMethodPost);
    EXPECT_STREQ(copy->GetURL().Chars(), "http://h:81/p");
    EXPECT_STREQ(copy->GetHost().Chars(), "h");
    EXPECT_EQ(Text(copy->GetHeaderBlock()), Text(source->GetHeaderBlock()));
    EXPECT_EQ(Text(copy->GetBody()), "a=1");
    EXPECT_EQ(Text(copy->GetSocketBuffer()), Text(source->GetSocketBuffer()));
    EXPECT_STREQ(copy->GetConnectHost().Chars(), "h");
    EXPECT_EQ(copy->GetConnectPort(), 81);
    EXPECT_EQ(copy->GetOwner(), 3u);
    EXPECT_EQ(copy->GetDataCallback(), &Recorder::Callback);
    EXPECT_EQ(copy->GetRecordKey(), 99u);
    EXPECT_EQ(copy->GetExpectedLength(), 12);
    EXPECT_TRUE(copy->IsFailed());
    EXPECT_TRUE(copy->HasTextToSend());
    // The copy's own channel and redirect flag stay; the timer restarts.
    EXPECT_EQ(copy->GetChannel(), -1);
    EXPECT_FALSE(copy->IsRedirectChecked());
    EXPECT_FALSE(copy->IsTimedOut());
    // One owner per descriptor.
    EXPECT_EQ(copy->GetSocket(), pair[0]);
    EXPECT_FALSE(source->HasSocket());
    // The source goes first, while the copy still holds the descriptor. If the source closed it
    // here, the send into the other end would fail, and MSG_NOSIGNAL lets that show as a result
    // and not as a signal.
    source.reset();
    EXPECT_EQ(send(pair[1], "x", 1, MSG_NOSIGNAL), 1) << "the copy's socket is still open";
    copy.reset();
    // This end was not handed to a request, so the test closes it itself.
    close(pair[1]);
}
} // namespace
