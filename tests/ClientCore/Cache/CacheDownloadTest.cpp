// The cache's transfers over the network manager's HTTP connections, against the loopback
// test server: downloads, pause and resume with a byte range, revalidation, cancelling and
// uploads.
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>
#include "CacheTestSupport.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "support/HTTPTestServer.h"
#include "support/LogCapture.h"
#include "support/TestPack.h"

namespace
{
// Gives an empty string when the file cannot be opened, so callers check the size before taking
// its tail. Binary mode keeps the bytes as stored.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    // i * 131 alone would repeat every 256 bytes, and a block stored at a wrong offset could look
    // right. The i / 977 term shifts the sequence: bytes 0, 1 and 2 are 0, 131 and 6, and byte 977
    // is 244 rather than 243.
    for (size_t i = 0; i < size; ++i) data[i] = char((i * 131 + i / 977) & 0xFF);
    return data;
}

// Joins the cache of CacheTest to a real network manager and a loopback server. A test scripts the
// server's answers with Expect, starts a transfer on m_cache and then drives both sides through
// Frames, since nothing here moves a transfer on between frames.
class CacheDownloadTest : public CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        ASSERT_TRUE(m_network.Init(nullptr, nullptr));
        // One second, so that a transfer the server holds open ends within a test's waiting time.
        m_network.SetSocketTimeout(1);
        m_cache->Init(&m_network, &Kernel::GetInstance());
        ASSERT_TRUE(m_server.Start());
    }
    void TearDown() override
    {
        // The cache ends its requests while the network manager still holds them.
        delete m_cache;
        // The base class's TearDown still runs after this and must not find a pointer to the
        // deleted cache.
        m_cache = nullptr;
        m_network.Shutdown();
        m_server.Stop();
        CacheTest::TearDown();
    }
    HTTPConnectionManager& Http() { return *m_network.GetHTTPConnectionManager(); }
    String URL(const std::string& path) const { return String(m_server.URL(path).c_str()); }
    // Network frames and file manager passes until done() holds; false after the time.
    bool Frames(const std::function<bool()>& done, int milliseconds = 3000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // The condition is tested before the first frame, so one that already holds costs no
        // network update, and it is tested again after each frame. Conditions may therefore also
        // take measurements, as the large download test does.
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline) return false;
            m_network.Update();
            Cycle(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Asks with false as the second argument; the mounting check below passes true, and that call
    // is the one expected to mount a finished pack.
    float Status(const char* name) { return m_cache->GetFileStatus(String(name), false); }
    bool  Finished(const char* name)
    {
        // 1.0 is success and -2.0 failure, so this says a transfer is over, not that it went well;
        // tests check Status afterwards. The channel and queue counts cover the whole network
        // manager: with two downloads running, neither name is finished until both requests are
        // gone.
        const float s = Status(name);
        return (s == 1.0f || s == -2.0f) && Http().CountBusyChannels() == 0 && Http().CountQueuedRequests() == 0;
    }

    NetworkManager m_network;
    HTTPTestServer m_server;
};

// Runs each kind of fetch from the queued request to the stored file, then the cases that end
// differently: a pack mounted under a site, a stream that stays in memory and a 404.
TEST_F(CacheDownloadTest, FetchesMakeTheRequestTheKindOfEntryAsks)
{
    ASSERT_TRUE(WriteTestPack(m_dir.File("served.dvk"), { { "a.txt", "A" } }));
    const std::string pack = ReadAll(m_dir.File("served.dvk"));
    // Each row holds the arguments of a fetch and what must follow from them: the data callback,
    // the entry's kind and the start of the request. A non-empty post field turns the GET into a
    // POST.
    const struct
    {
        const char*      name;
        const char*      path;
        bool             stream;
        const char*      post;
        HTTPDataCallback callback;
        uint16_t         kind;
        const char*      method;
    } cases[] = {
        { "a.dvk", "/a.dvk", false, "", &CacheManager::OnReceivePackData, CacheEntry::kKindPack, "GET /a.dvk " },
        { "p.s03", "/p.s03", false, "", &CacheManager::OnReceivePackData, CacheEntry::kKindPackPart, "GET /p.s03 " },
        // No local name: keyed by the URL, a pack part.
        { "", "/nameless", false, "", &CacheManager::OnReceivePackData, CacheEntry::kKindPackPart, "GET /nameless " },
        { "d.txt", "/form", false, "a=1", &CacheManager::OnReceiveFileData, CacheEntry::kKindOther, "POST /form " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const std::string body = c.kind == CacheEntry::kKindOther ? std::string("text") : pack;
        m_server.Expect(HTTPTestServer::Answer("200 OK", { "Last-Modified: Mon", "Content-Length: " + std::to_string(body.size()) }, body));
        // The server's list of requests grows over the rows, so the count before the fetch is the
        // index of this row's request.
        const size_t before = m_server.Requests().size();
        const String url = URL(c.path);
        const String key = *c.name ? String(c.name) : url;
        m_cache->FetchFile(String(c.name), url, String(), String(c.post), c.stream, !*c.name);
        // No network frame has run since the fetch, so the request still waits at index 0 of the
        // queue and its callback can be read there.
        ASSERT_EQ(Http().CountQueuedRequests(), 1u);
        EXPECT_EQ(Http().GetQueuedRequest(0)->GetDataCallback(), c.callback);
        CacheEntry* entry = m_cache->FindEntry(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetKind(), c.kind);
        ASSERT_TRUE(Frames([&] { return Finished(key.Chars()); }));
        EXPECT_EQ(Status(key.Chars()), 1.0f);
        ASSERT_TRUE(m_server.WaitForRequests(before + 1, 1000));
        const std::string request = m_server.Requests()[before];
        // The expected text ends in a space, so the path must match in full and not just as a
        // prefix.
        EXPECT_EQ(request.substr(0, strlen(c.method)), c.method);
        // The last 7 bytes are the blank line's four, \r\n\r\n, and the three of a=1: the form
        // data follows the header directly and nothing comes after it.
        if (*c.post) { EXPECT_EQ(request.substr(request.size() - 7), "\r\n\r\na=1"); }
        // The file on disk: the cache header, then every byte served.
        const std::string stored = ReadAll(m_cache->GetCacheFilePath(key).Chars());
        ASSERT_GE(stored.size(), body.size() + 4);
        // The body is compared from the end of the file, so the test does not depend on how long
        // the cache header before it is.
        EXPECT_EQ(stored.substr(0, 4), "DVC2");
        EXPECT_EQ(stored.substr(stored.size() - body.size()), body);
    }

    // Where a site is set, the finished pack is mounted.
    m_cache->ChangeSite(URL("/site/"));
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: " + std::to_string(pack.size()) }, pack));
    m_cache->FetchFile(String("site.dvk"), URL("/site.dvk"), String(), String(), false, false);
    ASSERT_TRUE(Frames([&] { return Finished("site.dvk"); }));
    Cycle(8);
    // Counted after the download and its file passes have ended, so the one additional pack can be
    // put down to the status call that follows.
    const uint32_t mounted = m_files->GetPakFileCount();
    EXPECT_EQ(m_cache->GetFileStatus(String("site.dvk"), true), 1.0f);
    EXPECT_EQ(m_files->GetPakFileCount(), mounted + 1);
    m_cache->ChangeSite(String());

    // A stream is kept in memory and handed out while it arrives.
    const std::string movie = Pattern(50000);
    // The 50000 bytes come as 20000, a pause of 300 ms and then 30000. The pause gives the first
    // take a moment when just the first piece has arrived.
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 50000" }, movie.substr(0, 20000))),
                      HTTPTestServer::Pause(300), HTTPTestServer::Send(movie.substr(20000)), HTTPTestServer::Close() });
    m_cache->FetchFile(String("m.ogg"), URL("/m.ogg"), String(), String(), true, false);
    CacheEntry* stream = m_cache->FindEntry(String("m.ogg"));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetKind(), CacheEntry::kKindStream);
    EXPECT_EQ(Http().GetQueuedRequest(0)->GetDataCallback(), &CacheManager::OnReceiveFileData);
    ASSERT_TRUE(Frames([&] { return stream->GetReceived() == 20000; }));
    std::string handed;
    // Opens the stream as a reader would and appends what it is given. Offset and size start at 0
    // in each call, so the second take receiving the other 30000 bytes shows that the cache side
    // keeps the reading place. An ASSERT that fails in here leaves the lambda, not the test.
    auto take = [&] {
        String   path("m.ogg");
        Buffer   buffer;
        float    progress = 0.0f;
        uint32_t offset = 0, size = 0;
        ASSERT_TRUE(CacheManager::OnFileOpen(path, buffer, progress, offset, size, m_cache));
        handed += std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
    };
    take();
    EXPECT_EQ(handed, movie.substr(0, 20000)) << "the first piece before the rest has come";
    // Finished also waits for the channel to be released, so the second take meets a completed
    // stream.
    ASSERT_TRUE(Frames([&] { return Finished("m.ogg"); }));
    take();
    EXPECT_EQ(handed, movie);
    EXPECT_FALSE(FileUtils::FileExists(m_cache->GetCacheFilePath(String("m.ogg")))) << "a stream stays in memory";

    // A 404 ends the entry at -2, and a file open of it fails.
    m_server.Expect(HTTPTestServer::Answer("404 Not Found", { "Content-Length: 1" }, "x"));
    m_cache->FetchFile(String("gone.bin"), URL("/gone.bin"), String(), String(), false, false);
    ASSERT_TRUE(Frames([&] { return Finished("gone.bin"); }));
    EXPECT_EQ(Status("gone.bin"), -2.0f);
    File file;
    EXPECT_FALSE(file.OpenForRead("gone.bin"));
}

// Stops a download after 40000 of 307200 bytes, checks that it stays stopped, and lets it resume.
// A resumed body written at the wrong place or twice would change the file compared at the end.
TEST_F(CacheDownloadTest, APausedDownloadResumesWithARangeAndStoresEveryByteOnce)
{
    const std::string data = Pattern(300 * 1024);
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: " + std::to_string(data.size()) },
                                                                    data.substr(0, 40000))),
                      HTTPTestServer::Hold() });
    m_cache->FetchFile(String("big.bin"), URL("/big.bin"), String(), String(), false, false);
    CacheEntry* entry = m_cache->FindEntry(String("big.bin"));
    ASSERT_NE(entry, nullptr);
    // Pausing at an exact count makes the later range predictable; the server holds the
    // connection, so no further bytes can come in between.
    ASSERT_TRUE(Frames([&] { return entry->GetReceived() == 40000; }));
    CacheManager::OnPauseReceiving(String("big.bin"), m_cache);
    // The request is closed and its copy waits in the queue while paused.
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 0 && Http().CountQueuedRequests() == 1; }));
    // Twenty updates give the queued copy ample chance to start if the pause did not hold it back.
    for (int i = 0; i < 20; ++i) m_network.Update();
    EXPECT_EQ(Http().CountBusyChannels(), 0u) << "nothing starts while paused";
    const int32_t stored = entry->GetReceived();
    EXPECT_EQ(stored, 40000);

    // The server does not work out ranges itself: the answer is cut by hand to the bytes from
    // 40000 on, 307200 - 40000 = 267200 of them.
    m_server.Expect(HTTPTestServer::Answer("206 Partial Content", { "Content-Length: " + std::to_string(data.size() - size_t(stored)) },
                                           data.substr(size_t(stored))));
    CacheManager::OnResumeReceiving(String("big.bin"), m_cache);
    ASSERT_TRUE(Frames([&] { return Finished("big.bin"); }));
    EXPECT_EQ(Status("big.bin"), 1.0f);
    ASSERT_TRUE(m_server.WaitForRequests(2, 1000));
    // Expects "Range: bytes=40000-", open at the end, in the second request.
    EXPECT_NE(m_server.Requests()[1].find("Range: bytes=" + std::to_string(stored) + "-"), std::string::npos) << m_server.Requests()[1];
    Cycle(8);
    File file;
    ASSERT_TRUE(file.OpenForRead("big.bin"));
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not 300 KB of binary
    // data.
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(file.GetBuffer().GetData()), file.GetBuffer().GetSize()) == data)
        << "the file holds " << file.GetBuffer().GetSize() << " bytes for " << data.size();
}

// Fetches a name again after its entry was dropped, in three situations: unchanged validators, a
// changed date, and a pack whose stored bytes are damaged. ChangeSite stands for a new run between
// them, leaving the file on disk.
TEST_F(CacheDownloadTest, RevalidationAsksTheServerAgain)
{
    const std::vector<std::string> same = { "Last-Modified: Mon", "Etag: \"v1\"", "Content-Length: 5" };
    m_server.Expect(HTTPTestServer::Answer("200 OK", same, "first"));
    m_cache->FetchFile(String("r.bin"), URL("/r.bin"), String(), String(), false, false);
    ASSERT_TRUE(Frames([&] { return Finished("r.bin"); }));
    Cycle(8);
    const std::string path = m_cache->GetCacheFilePath(String("r.bin")).Chars();
    const std::string first = ReadAll(path);
    ASSERT_EQ(first.substr(first.size() - 5), "first");

    // A later run: the same validators make the entry available without the body, which the
    // server never sends here.
    m_cache->ChangeSite(String());
    // The header is sent and the connection then held without the 5 bytes it announces. A cache
    // that waited for them would meet the time-out and end at -2, so a status of 1.0 shows that
    // the validators were enough.
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", same, "")), HTTPTestServer::Hold() });
    m_cache->FetchFile(String("r.bin"), URL("/r.bin"), String(), String(), false, false);
    ASSERT_TRUE(Frames([&] { return Finished("r.bin"); }));
    EXPECT_EQ(Status("r.bin"), 1.0f);
    // Two requests, so the stored file was not used without asking the server.
    EXPECT_EQ(m_server.Requests().size(), 2u);
    Cycle(8);
    // Compares the whole file, cache header included: a successful revalidation leaves it
    // untouched.
    EXPECT_EQ(ReadAll(path), first);
    File file;
    ASSERT_TRUE(file.OpenForRead("r.bin"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetBuffer().GetData()), file.GetBuffer().GetSize()), "first");
    file.Close();

    // Another date: downloaded again, with the new header.
    m_cache->ChangeSite(String());
    // The Etag stays "v1" and just the date differs, so one changed validator is enough for a new
    // download.
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Last-Modified: Tue", "Etag: \"v1\"", "Content-Length: 5" }, "newer"));
    m_cache->FetchFile(String("r.bin"), URL("/r.bin"), String(), String(), false, false);
    ASSERT_TRUE(Frames([&] { return Finished("r.bin"); }));
    Cycle(8);
    const std::string newer = ReadAll(path);
    EXPECT_EQ(newer.substr(newer.size() - 5), "newer");
    // The stored header carries the date as text. Finding "Tue" and no "Mon" shows the header was
    // replaced along with the body.
    EXPECT_NE(newer.find("Tue"), std::string::npos);
    EXPECT_EQ(newer.find("Mon"), std::string::npos);

    // A cached pack that fails its integrity check is deleted and downloaded again.
    ASSERT_TRUE(WriteTestPack(m_dir.File("served.dvk"), { { "a.txt", "A" } }));
    const std::string pack = ReadAll(m_dir.File("served.dvk"));
    const std::vector<std::string> packFields = { "Last-Modified: Mon", "Content-Length: " + std::to_string(pack.size()) };
    m_server.Expect(HTTPTestServer::Answer("200 OK", packFields, pack));
    m_cache->FetchFile(String("p.dvk"), URL("/p.dvk"), String(), String(), false, false);
    ASSERT_TRUE(Frames([&] { return Finished("p.dvk"); }));
    Cycle(8);
    const std::string packPath = m_cache->GetCacheFilePath(String("p.dvk")).Chars();
    std::string damaged = ReadAll(packPath);
    // The file must be longer than the pack because of the cache header. This also keeps the
    // damage below inside the pack's bytes.
    ASSERT_GT(damaged.size(), pack.size());
    // Inverts the last half of the pack and leaves the cache header alone. The stored validators
    // thus still match, and the contents are what is wrong.
    for (size_t i = damaged.size() - pack.size() / 2; i < damaged.size(); ++i) damaged[i] = char(~damaged[i]);
    {
        // The block closes the stream, so the damaged bytes are on disk before the cache looks at
        // the file again.
        std::ofstream out(packPath, std::ios::binary | std::ios::trunc);
        out << damaged;
    }
    m_cache->ChangeSite(String());
    // Offers the same fields as the first time; with an intact file this answer would be a plain
    // revalidation, as with r.bin above.
    m_server.Expect(HTTPTestServer::Answer("200 OK", packFields, pack));
    m_cache->FetchFile(String("p.dvk"), URL("/p.dvk"), String(), String(), false, false);
    ASSERT_TRUE(Frames([&] { return Finished("p.dvk"); }));
    EXPECT_EQ(Status("p.dvk"), 1.0f);
    Cycle(8);
    const std::string repaired = ReadAll(packPath);
    ASSERT_GE(repaired.size(), pack.size());
    EXPECT_TRUE(repaired.compare(repaired.size() - pack.size(), pack.size(), pack) == 0);
    EXPECT_EQ(repaired.substr(0, 4), "DVC2");
}

// Ends downloads in four ways, by a repeated fetch, a removal, a site change and an emptied cache,
// and checks in each case when the request closes and what else is left.
TEST_F(CacheDownloadTest, CancellingEndsOnlyTheRequestsItShould)
{
    // Lets one.bin and two.bin run side by side, with a channel to spare for the second fetch of
    // one.bin.
    Http().SetMaxStreams(3);
    // Fetching a name again ends its running download only.
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 10" }, "12345")), HTTPTestServer::Hold() });
    // The wait of 200 ms keeps two.bin running while one.bin is fetched again; otherwise its
    // survival would prove nothing.
    m_server.Expect({ HTTPTestServer::Pause(200), HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 3" }, "abc")),
                      HTTPTestServer::Close() });
    m_cache->FetchFile(String("one.bin"), URL("/one"), String(), String(), false, false);
    m_cache->FetchFile(String("two.bin"), URL("/two"), String(), String(), false, false);
    ASSERT_TRUE(Frames([&] { return m_cache->FindEntry(String("one.bin"))->GetReceived() == 5; }));
    ASSERT_EQ(Http().CountBusyChannels(), 2u);
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 4" }, "anew"));
    m_cache->FetchFile(String("one.bin"), URL("/one"), String(), String(), false, false);
    // Checked without a frame in between: the repeated fetch itself closes the old request on
    // channel 0, while two.bin's on channel 1 goes on.
    EXPECT_TRUE(Http().GetChannelRequest(0)->IsClosed());
    EXPECT_FALSE(Http().GetChannelRequest(1)->IsClosed());
    ASSERT_TRUE(Frames([&] { return Finished("one.bin") && Finished("two.bin"); }));
    EXPECT_EQ(Status("one.bin"), 1.0f);
    EXPECT_EQ(Status("two.bin"), 1.0f);
    Cycle(8);
    // The file must end in the new body; the first attempt's "12345" was cut off after 5 of its 10
    // bytes.
    EXPECT_EQ(ReadAll(m_cache->GetCacheFilePath(String("one.bin")).Chars()).substr(ReadAll(m_cache->GetCacheFilePath(String("one.bin")).Chars()).size() - 4), "anew");

    // Removing a file during its download ends the request and deletes the file.
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 400000" }, Pattern(300000))),
                      HTTPTestServer::Hold() });
    m_cache->FetchFile(String("removed.bin"), URL("/removed"), String(), String(), false, false);
    CacheEntry* removed = m_cache->FindEntry(String("removed.bin"));
    ASSERT_TRUE(Frames([&] { return removed->GetReceived() == 300000; }));
    // Gives the file manager passes to work on what has arrived, so that the removal meets a file
    // and not just bytes in memory.
    Cycle(8);
    const std::string path = m_cache->GetCacheFilePath(String("removed.bin")).Chars();
    EXPECT_TRUE(CacheManager::OnRemoveFile(String("removed.bin"), m_cache));
    // The removed file's download was the last to start, so its request sits on the channel before
    // the next one to be used.
    EXPECT_TRUE(Http().GetChannelRequest(Http().GetNextChannel() - 1)->IsClosed());
    // The deletion needs file manager passes before it can be seen on disk.
    Cycle(8);
    EXPECT_FALSE(FileUtils::FileExists(String(path.c_str())));

    // A site change during two downloads ends both before their entries go.
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 0; }));
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 10" }, "1")), HTTPTestServer::Hold() });
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 10" }, "2")), HTTPTestServer::Hold() });
    m_cache->FetchFile(String("x.bin"), URL("/x"), String(), String(), false, false);
    m_cache->FetchFile(String("y.bin"), URL("/y"), String(), String(), false, false);
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 2; }));
    m_cache->ChangeSite(String());
    // No update runs between the site change and this check: the requests must be gone when
    // ChangeSite returns, since their entries go with it.
    EXPECT_EQ(Http().CountBusyChannels() + Http().CountQueuedRequests(), 0u);
    // Further updates would reach the dropped entries if a request still referred to them.
    for (int i = 0; i < 10; ++i) m_network.Update();

    // Emptying the cache lets the cancel check end a running download.
    m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 10" }, "3")), HTTPTestServer::Hold() });
    m_cache->FetchFile(String("z.bin"), URL("/z"), String(), String(), false, false);
    ASSERT_TRUE(Frames([&] { return m_cache->FindEntry(String("z.bin"))->GetReceived() == 1; }));
    // Unlike the site change, this does not end the request within the call; the check runs during
    // network frames, hence the wait that follows.
    Kernel::GetInstance().CacheEmpty();
    ASSERT_TRUE(Frames([&] { return Http().CountBusyChannels() == 0; }));
}

// A relative address is completed with the source page: /games/ and data/rel.txt become
// /games/data/rel.txt.
TEST_F(CacheDownloadTest, AddedFilesAreFetchedFromTheSourcePage)
{
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 2" }, "ok"));
    m_network.SetSourcePage(URL("/games/"));
    CacheManager::OnAddFile(String("rel.txt"), String("data/rel.txt"), String(), false, m_cache);
    ASSERT_TRUE(Frames([&] { return Finished("rel.txt"); }));
    EXPECT_EQ(Status("rel.txt"), 1.0f);
    ASSERT_TRUE(m_server.WaitForRequests(1, 1000));
    // The 29 characters cover the method, the full path and the start of the protocol, so a path
    // with anything added would fail.
    EXPECT_EQ(m_server.Requests()[0].substr(0, 29), "GET /games/data/rel.txt HTTP/");
}

// Sends entries by each route SendFile has here: a form post, a multipart post, a copy to a local
// file and the host's own hooks. GetSendStatus is 0.0 while a send runs, 1.0 when it succeeded and
// -2.0 when it failed.
TEST_F(CacheDownloadTest, UploadsPostTheEntryAndReportTheServersAnswer)
{
    // A temporary entry goes as the form field "DVContent".
    Buffer content;
    content.Append(5, "hello");
    // The prefix is what makes this a temporary entry and selects the form post; a name without it
    // goes as a multipart upload below.
    const String temporary(String::ConcatCString(String(CacheManager::kTemporaryPrefix), "1"));
    ASSERT_TRUE(m_cache->WriteContent(temporary, content));
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 2" }, "ok"));
    ASSERT_TRUE(m_cache->SendFile(temporary, URL("/up")));
    EXPECT_EQ(m_cache->GetSendStatus(temporary), 0.0f);
    ASSERT_TRUE(Frames([&] { return m_cache->GetSendStatus(temporary) == 1.0f; }));
    ASSERT_TRUE(m_server.WaitForRequests(1, 1000));
    const std::string form = m_server.Requests()[0];
    // DVContent= and hello are 10 + 5 = 15 characters, the end of the request.
    EXPECT_EQ(form.substr(form.size() - 15), "DVContent=hello");

    // A downloaded file: a multipart upload under the part of its name after the last '/'.
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 6" }, "stored"));
    m_cache->FetchFile(String("dir/sub/file.bin"), URL("/file.bin"), String(), String(), false, false);
    ASSERT_TRUE(Frames([&] { return Finished("dir/sub/file.bin"); }));
    // Lets the file manager finish writing the download before SendFile needs the stored file.
    Cycle(8);
    m_server.Expect(HTTPTestServer::Answer("200 OK", { "Content-Length: 0" }, ""));
    ASSERT_TRUE(m_cache->SendFile(String("dir/sub/file.bin"), URL("/upload")));
    ASSERT_TRUE(Frames([&] { return m_cache->GetSendStatus(String("dir/sub/file.bin")) == 1.0f; }));
    // The server has by now seen the form post, the download and this upload, so the upload is
    // request index 2.
    ASSERT_TRUE(m_server.WaitForRequests(3, 1000));
    const std::string upload = m_server.Requests()[2];
    EXPECT_NE(upload.find("filename=\"file.bin\""), std::string::npos);
    EXPECT_NE(upload.find("stored"), std::string::npos);
    // A 404 answer: -2.0.
    m_server.Expect(HTTPTestServer::Answer("404 Not Found", { "Content-Length: 0" }, ""));
    ASSERT_TRUE(m_cache->SendFile(String("dir/sub/file.bin"), URL("/missing")));
    ASSERT_TRUE(Frames([&] { return m_cache->GetSendStatus(String("dir/sub/file.bin")) == -2.0f; }));

    // "file://" targets: a downloaded file is copied out in client mode 1, refused in mode 0.
    const std::string target = m_dir.File("out/copy.bin");
    m_network.SetClientMode(1);
    ASSERT_TRUE(m_cache->SendFile(String("dir/sub/file.bin"), String(("file://" + target).c_str())));
    // The copy equals the served body exactly, so the cache header is not copied out with it.
    EXPECT_EQ(ReadAll(target), "stored");
    m_network.SetClientMode(0);
    // The refusal shows twice: SendFile returns false and the entry's send status becomes -2.0.
    EXPECT_FALSE(m_cache->SendFile(String("dir/sub/file.bin"), String(("file://" + m_dir.File("out/no.bin")).c_str())));
    EXPECT_EQ(m_cache->GetSendStatus(String("dir/sub/file.bin")), -2.0f);

    // With the host's start hooks the send is done at the first call.
    Http().SetStartGetHook([](int32_t, const char*, const char*) {}, false);
    Http().SetStartPostHook([](int32_t, const char*, const uint8_t*, uint32_t, bool, const char*) {}, false);
    ASSERT_TRUE(m_cache->SendFile(temporary, URL("/host")));
    EXPECT_EQ(m_cache->GetSendStatus(temporary), 0.0f);
    CacheEntry* entry = m_cache->FindEntry(temporary);
    // The entry and the cache travel through the callback as integers. Null data and zero sizes
    // still complete the send: the status goes from 0.0 to 1.0.
    EXPECT_EQ(CacheManager::OnSendProgress(nullptr, 0, 0, false, "", reinterpret_cast<uintptr_t>(entry), reinterpret_cast<uintptr_t>(m_cache)),
              0);
    EXPECT_EQ(m_cache->GetSendStatus(temporary), 1.0f);
}

// Two schemes that never reach the server: ftp fails inside FetchFile, while https fails once its
// request is handled in the network frames.
TEST_F(CacheDownloadTest, FtpFailsAtOnceAndHttpsIsRefused)
{
    LogCapture log;
    m_cache->FetchFile(String("f.bin"), String("ftp://127.0.0.1/f.bin"), String(), String(), false, false);
    // Read before any frame has run, so the failure was set by FetchFile itself; nothing was
    // queued either.
    EXPECT_EQ(Status("f.bin"), -2.0f);
    EXPECT_EQ(Http().CountQueuedRequests(), 0u);
    EXPECT_TRUE(log.ContainsSubstring("ftp://127.0.0.1/f.bin"));
    // Uses the test server's own port, so an attempt to connect would be counted. The zero
    // connections at the end show that the refusal comes earlier.
    m_cache->FetchFile(String("s.bin"), String(("https://127.0.0.1:" + std::to_string(m_server.GetPort()) + "/s.bin").c_str()), String(),
                       String(), false, false);
    ASSERT_TRUE(Frames([&] { return Finished("s.bin"); }));
    EXPECT_EQ(Status("s.bin"), -2.0f);
    EXPECT_EQ(m_server.Connections(), 0);
}

TEST_F(CacheDownloadTest, ADownloadTheServerCutsOffEndsFailed)
{
    // A body announced as 100000 bytes stops at 30000; the time-out (1 s) ends the transfer.
    const std::string data = Pattern(100000);
    struct Case
    {
        const char* name;
        const char* path;
    } cases[] = { { "cut.bin", "/cut.bin" }, { "Halcyra@@Cache@@Temp2.bin", "/temp.bin" } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_server.Expect({ HTTPTestServer::Send(HTTPTestServer::Response("200 OK", { "Content-Length: 100000" }, data.substr(0, 30000))),
                          HTTPTestServer::Hold() });
        m_cache->FetchFile(String(c.name), URL(c.path), String(), String(), false, false);
        // Allows 6 s in place of the usual 3, as each transfer has to sit out the time-out before
        // it can fail.
        ASSERT_TRUE(Frames([&] { return Finished(c.name); }, 6000));
        EXPECT_EQ(Status(c.name), -2.0f);
        Cycle(8);
        // Asked again after the file passes: file work completing late must not turn the failed
        // entry into an available one.
        EXPECT_EQ(Status(c.name), -2.0f);
        // Nothing of it is left to be taken for the file.
        EXPECT_FALSE(FileUtils::FileExists(m_cache->GetCacheFilePath(String(c.name))));
    }
}

// Downloads 16 MB and measures in each frame how many bytes the entry still holds, to show that
// arriving data is written out along the way and does not pile up until the end.
TEST_F(CacheDownloadTest, ALargeDownloadLeavesTheChunksThroughTheWriteQueue)
{
    // The time-out is not what this test is about: slow sanitizer builds must not meet it.
    m_network.SetSocketTimeout(10);
    const size_t      size = 16u << 20;
    const std::string data = Pattern(size);
    // The body comes in pieces a millisecond apart, so that what one frame receives stays small
    // however slowly a loaded machine runs the frames: a sleeping sender slows with them.
    HTTPTestServer::Script script{HTTPTestServer::Send(
        HTTPTestServer::Response("200 OK", { "Content-Length: " + std::to_string(size) }, std::string()))};
    // 16 MB in pieces of 64 KB makes 256 sends, each followed by the pause. The script opens with
    // the header alone, and its Content-Length announces the full size.
    const size_t piece = 64u << 10;
    for (size_t at = 0; at < size; at += piece)
    {
        script.push_back(HTTPTestServer::Send(data.substr(at, piece)));
        script.push_back(HTTPTestServer::Pause(1));
    }
    script.push_back(HTTPTestServer::Close());
    m_server.Expect(script);
    m_cache->FetchFile(String("huge.bin"), URL("/huge.bin"), String(), String(), false, false);
    CacheEntry* entry = m_cache->FindEntry(String("huge.bin"));
    ASSERT_NE(entry, nullptr);
    // What the entry holds between writes: at most the write threshold and the last two
    // deliveries, one of them waiting while the write before is still with the file manager
    // (the deliveries' sizes follow the test's pacing of frames, not the file). It never grows with the file: a quarter of
    // it is already far more than that.
    uint32_t largest = 0, largestDelivery = 0, excess = 0, lastDelivery = 0, olderDelivery = 0;
    int32_t  previous = 0;
    // The condition doubles as the probe: it measures before each frame and once more in the call
    // that finds the download finished.
    ASSERT_TRUE(Frames(
        [&] {
            uint32_t held = 0;
            // A chunk may be null; it then adds nothing to the held bytes.
            for (uint32_t i = 0; i < entry->GetChunkCount(); ++i)
                if (const Buffer* chunk = entry->GetChunk(i)) held += chunk->GetSize();
            const int32_t received = entry->GetReceived();
            // What arrived since the last look: a count going from 65536 to 196608 is a delivery
            // of 131072. A count that stands still gives 0, and since previous keeps the highest
            // value, a lower one does too.
            const uint32_t delivery = received > previous ? uint32_t(received - previous) : 0;
            previous = std::max(previous, received);
            largestDelivery = std::max(largestDelivery, delivery);
            largest = std::max(largest, held);
            // Bytes are written only when a delivery comes: the held ones stay until the next.
            if (delivery)
            {
                // Moves on in frames that brought data. Idle frames leave both sizes alone,
                // because the bytes they account for are still held.
                olderDelivery = lastDelivery;
                lastDelivery  = delivery;
            }
            // Keeps the largest total that broke the limit, so 0 at the end means that no measured
            // frame did.
            if (held > CacheManager::kWriteThreshold + lastDelivery + olderDelivery) excess = std::max(excess, held);
            return Finished("huge.bin");
        },
        30000));
    EXPECT_EQ(excess, 0u) << "held more than the threshold and the last two deliveries";
    // A quarter of the file is 4194304 bytes. This bound is independent of the delivery sizes and
    // would catch an entry that kept the data even if the first limit had grown along with large
    // deliveries.
    EXPECT_LT(largest, uint32_t(size / 4)) << "largest delivery " << largestDelivery;
    // Passes for the writes still queued when the last bytes arrived.
    Cycle(16);
    const std::string stored = ReadAll(m_cache->GetCacheFilePath(String("huge.bin")).Chars());
    ASSERT_GE(stored.size(), size);
    // Compares the last 16 MB of the file with the data sent, so a chunk lost, doubled or written
    // out of order is noticed. EXPECT_TRUE keeps a failure from printing both.
    EXPECT_TRUE(stored.compare(stored.size() - size, size, data) == 0);
}
} // namespace
