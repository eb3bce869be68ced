/*
 * Drives CacheManager as the engine and the HTTP manager would, with the tests calling the
 * callbacks themselves in place of a network. BeginDownload puts an entry into the receiving
 * state, OnReceiveFileData or OnReceivePackData feeds it, and the outcome is read from
 * GetFileStatus, the file open hook and the bytes on disk. A status of -1 means absent, -2 failed,
 * values up to 0.99 in progress, and 1.0 usable. Writing and pack checks can outlast the call that
 * starts them, so tests that depend on them run Cycle and ask again.
 */
#include <gtest/gtest.h>
#include <climits>
#include <string>
#include <unistd.h>
#include "CacheTestSupport.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "support/LogCapture.h"
#include "support/TestPack.h"

namespace
{
std::string Bytes(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize()); }

bool Exists(const std::string& path) { return FileUtils::FileExists(String(path.c_str())); }

// Builds a file that passes the length check on loading, because the header's content length is
// taken from the content itself. Tests vary only the day or the date.
std::string CachedFile(const char* name, int32_t day, const std::string& content, const char* lastModified = "")
{
    CacheEntry entry;
    CacheManagerTestAccess::SetValidators(entry, name, lastModified, "", std::to_string(content.size()).c_str());
    Buffer header;
    entry.BuildCacheHeader(day, header);
    return Bytes(header) + content;
}
}

// The words the HTTP manager hands back to the cache's callbacks.
inline uintptr_t W(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

TEST_F(CacheTest, NamesMapToKindsAndFiles)
{
    struct Case
    {
        const char* name;
        uint16_t    kind;
    };
    // The Halcyra@@Cache@@ prefix decides before the extension does, and a part needs two digits:
    // game.s07 gives 4, while a.s7 falls back to 0 like a plain picture.
    const Case cases[] = {{"http://a/b.dvk", 1}, {"game.s07", 4}, {"Halcyra@@Cache@@Temp1.png", 2}, {"b.png", 0}, {"a.s7", 0}};
    for (const Case& c : cases) EXPECT_EQ(CacheManager::GetKindFromName(String(c.name), 0), c.kind) << c.name;

    const std::string local = m_dir.File("data/pack.dvk");
    EXPECT_EQ(std::string(m_cache->GetCacheFilePath(String(("file://" + local).c_str())).Chars()), local);
    std::string http = m_cache->GetCacheFilePath(String("http://example.org/game.dvk")).Chars();
    // The file name has 17 characters, the last being 1 for a download. Files from WriteContent
    // end in 2, so the same name can exist as both without a clash.
    ASSERT_EQ(http.size(), CacheDir().size() + 17);
    EXPECT_EQ(http.compare(0, CacheDir().size(), CacheDir()), 0);
    EXPECT_EQ(http.back(), '1');
    EXPECT_EQ(std::string(SystemInfo::HashToIdentifier(String("")).Chars()), "00000000000000001");
}

TEST_F(CacheTest, LocalNamesStayInTheApplicationsDirectories)
{
    const char* refused[] = {"file:///etc/passwd", "file://../../etc/passwd", "file://relative/../../x",
                             nullptr};
    std::string insideCache = "file://" + CacheDir() + "00000000000000001";
    // The path starts with the permitted folder but resolves to b beside it, so comparing prefixes
    // before resolving the ".." parts would let it through.
    std::string escaping    = "file://" + m_dir.Path() + "/a/../../b";
    for (const char** name = refused; *name; ++name)
        EXPECT_TRUE(m_cache->GetCacheFilePath(String(*name)).IsEmpty()) << *name;
    EXPECT_TRUE(m_cache->GetCacheFilePath(String(insideCache.c_str())).IsEmpty());
    EXPECT_TRUE(m_cache->GetCacheFilePath(String(escaping.c_str())).IsEmpty());

    // A game can neither read nor copy out a file outside them.
    m_cache->FetchFile(String("Halcyra@@Cache@@Temp1.txt"), String("file:///etc/hostname"), String(), String(), false, false);
    // FetchFile returns nothing to check here; the refusal shows only as a negative status.
    EXPECT_LT(m_cache->GetFileStatus(String("Halcyra@@Cache@@Temp1.txt"), false), 0.0f);
    Buffer content;
    content.Append(3, "abc");
    // The source has to exist, so that the failed send below can only be due to its target.
    ASSERT_TRUE(m_cache->WriteContent(String("Halcyra@@Cache@@Temp2.txt"), content));
    EXPECT_FALSE(m_cache->SendFile(String("Halcyra@@Cache@@Temp2.txt"), String("file:///tmp/vek-cache-escape.txt")));
    EXPECT_FALSE(Exists("/tmp/vek-cache-escape.txt"));
    EXPECT_EQ(m_cache->GetSendStatus(String("Halcyra@@Cache@@Temp2.txt")), -2.0f);
    std::string target = m_dir.File("out/copy.txt");
    EXPECT_TRUE(m_cache->SendFile(String("Halcyra@@Cache@@Temp2.txt"), String(("file://" + target).c_str())));
    // The copy holds the bare content: the DVE2 tag in front of the stored file is left out.
    EXPECT_EQ(m_dir.ReadFile("out/copy.txt"), "abc");
    // The status describes the latest send, so this success replaces the -2 of the refused one. A
    // local copy is finished when SendFile returns.
    EXPECT_EQ(m_cache->GetSendStatus(String("Halcyra@@Cache@@Temp2.txt")), 1.0f);
}

TEST_F(CacheTest, StatusOfAbsentAndLocalNames)
{
    EXPECT_EQ(m_cache->GetFileStatus(String("http://example.org/none.dvk"), true), -1.0f);
    EXPECT_EQ(CacheManager::OnGetFileStatus(String(""), m_cache), -1.0f);
    // The callback takes the manager as its user data and must answer "absent" when there is none.
    EXPECT_EQ(CacheManager::OnGetFileStatus(String("x"), nullptr), -1.0f);

    ASSERT_TRUE(WriteTestPack(m_dir.File("local.dvk"), {{"a.txt", "A"}}));
    const String name(("file://" + m_dir.File("local.dvk")).c_str());
    EXPECT_EQ(m_cache->GetFileStatus(name, true), 1.0f);
    // A local file is used as it is, with no cache header in front, so readers start at offset 0.
    EXPECT_EQ(m_cache->GetHeaderSize(name), 0u);
    EXPECT_EQ(m_files->GetPakFileCount(), 0u); // the start pack is opened by the client itself
}

TEST_F(CacheTest, DownloadsNeedTheNetworkManager)
{
    // Without HTTP connections no request can be made: the fetch fails at once instead of
    // reporting 0.0 for ever.
    m_cache->FetchFile(String("pack.dvk"), String("http://example.org/pack.dvk"), String(), String(), false, false);
    EXPECT_EQ(m_cache->GetFileStatus(String("pack.dvk"), false), -2.0f);
    CacheManager::OnAddFile(String(""), String("https://example.org/p.s01"), String(), false, m_cache);
    // OnAddFile was given an empty name, so the entry goes by its address.
    CacheEntry* entry = m_cache->FindEntry(String("https://example.org/p.s01"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetKind(), CacheEntry::kKindPackPart);
    EXPECT_EQ(m_cache->GetFileStatus(String("https://example.org/p.s01"), false), -2.0f);
    // Nor can anything be sent.
    Buffer content;
    content.Append(2, "hi");
    // The content is really there, which leaves the missing connection as the only reason for the
    // send to fail.
    ASSERT_TRUE(m_cache->WriteContent(String("note.txt"), content));
    LogCapture log;
    EXPECT_FALSE(m_cache->SendFile(String("note.txt"), String("http://example.org/up")));
    EXPECT_TRUE(log.Contains("No HTTP connection manager: note.txt cannot be sent"));
    EXPECT_EQ(m_cache->GetSendStatus(String("note.txt")), -2.0f);
}

TEST_F(CacheTest, StalenessCountsAcrossTheYearEnd)
{
    m_cache->SetToday(40);
    // Thirty days is the last age that counts as fresh: 40 - 10 = 30 is kept, 40 - 9 = 31 is
    // stale.
    EXPECT_FALSE(m_cache->IsStale(10));
    EXPECT_TRUE(m_cache->IsStale(9));
    m_cache->SetToday(5);
    // A day later than today belongs to the previous year: 5 - 340 + 365 = 30 is fresh, while 339
    // gives 31.
    EXPECT_FALSE(m_cache->IsStale(340));
    EXPECT_TRUE(m_cache->IsStale(339));

    m_cache->SetToday(100);
    FileUtils::CreateDirectory(0, String(CacheDir().c_str()));
    m_dir.WriteFile("Cache/fresh", CachedFile("a", 70, "x"));
    m_dir.WriteFile("Cache/stale", CachedFile("b", 69, "x"));
    // Content files carry no day, so age cannot make them stale. The "other" file has neither
    // known tag and goes at the first cleaning.
    m_dir.WriteFile("Cache/content", "DVE2x");
    m_dir.WriteFile("Cache/other", "garbage");
    EXPECT_TRUE(m_cache->IsValidCacheFile(String((CacheDir() + "fresh").c_str())));
    EXPECT_FALSE(m_cache->IsValidCacheFile(String((CacheDir() + "stale").c_str())));
    // With false, only stale and unrecognised files are deleted; with true, fresh downloads go
    // too.
    m_cache->EmptyDirectory(false);
    EXPECT_TRUE(Exists(CacheDir() + "fresh"));
    EXPECT_TRUE(Exists(CacheDir() + "content"));
    EXPECT_FALSE(Exists(CacheDir() + "stale"));
    EXPECT_FALSE(Exists(CacheDir() + "other"));
    m_cache->EmptyDirectory(true);
    EXPECT_FALSE(Exists(CacheDir() + "fresh"));
}

TEST_F(CacheTest, ContentIsKeptApartFromDownloads)
{
    Buffer content;
    content.Append(5, "hello");
    ASSERT_TRUE(CacheManager::OnWriteContent(String("save.bin"), content, m_cache));
    CacheEntry* entry = m_cache->FindEntry(String("save.bin"));
    ASSERT_NE(entry, nullptr);
    std::string path = entry->GetPath().Chars();
    EXPECT_EQ(path.back(), '2');
    EXPECT_NE(path, std::string(m_cache->GetCacheFilePath(String("save.bin")).Chars()));
    // ReadFile takes a path relative to the test folder, hence the cut of the folder and its
    // slash.
    EXPECT_EQ(m_dir.ReadFile(path.substr(m_dir.Path().size() + 1)), "DVE2hello");
    EXPECT_EQ(m_cache->GetHeaderSize(String("save.bin")), 4u);
    EXPECT_EQ(m_cache->GetFileStatus(String("save.bin"), true), 1.0f);

    // The engine reads it back through the open hook, without the tag.
    File file;
    ASSERT_TRUE(file.OpenForRead("save.bin"));
    EXPECT_EQ(Bytes(file.GetBuffer()), "hello");
    file.Close();

    // Found again after a site change; another site does not see it, nor does a download.
    m_cache->ChangeSite(String());
    EXPECT_EQ(m_cache->GetFileStatus(String("save.bin"), false), 1.0f);
    m_cache->ChangeSite(String("http://other.example.org/game.dvk"));
    // Content belongs to the site that wrote it: the file is still on disk, but under this site
    // the name leads elsewhere.
    EXPECT_EQ(m_cache->GetFileStatus(String("save.bin"), false), -1.0f);

    // A content file planted under a download's name is not served as one.
    m_cache->ChangeSite(String());
    FileUtils::CreateDirectory(0, String(CacheDir().c_str()));
    std::string download = m_cache->GetCacheFilePath(String("pack.dvk")).Chars();
    m_dir.WriteFile(download.substr(m_dir.Path().size() + 1), "DVE2planted");
    // Without revalidation a proper cached download would be served at once, so the -1 below can
    // only come from the DVE2 tag.
    m_cache->SetRevalidate(false);
    EXPECT_EQ(m_cache->GetFileStatus(String("pack.dvk"), false), -1.0f);
}

TEST_F(CacheTest, CachedPacksAreMountedOnlyWithASite)
{
    // With revalidation on, a file found on disk is held back until a server response confirms it,
    // and no response comes in this test.
    m_cache->SetRevalidate(false);
    const char* name = "http://example.org/part.s01";
    FileUtils::CreateDirectory(0, String(CacheDir().c_str()));
    std::string path = m_cache->GetCacheFilePath(String(name)).Chars();
    m_dir.WriteFile(path.substr(m_dir.Path().size() + 1), CachedFile(name, m_cache->GetToday(), BuildTestPack({{"a.txt", "A"}})));

    EXPECT_EQ(m_cache->GetFileStatus(String(name), true), 1.0f);
    // Status 1.0 says the file is usable, not that it is mounted: without a site the mount request
    // is passed over.
    EXPECT_EQ(m_files->GetPakFileCount(), 0u);

    m_cache->ChangeSite(String("http://example.org/game.dvk"));
    EXPECT_EQ(m_cache->GetFileStatus(String(name), true), 1.0f);
    ASSERT_EQ(m_files->GetPakFileCount(), 1u);
    // The mount name is the address without its .s01 extension, and files inside are opened as
    // paths below it.
    EXPECT_EQ(std::string(m_files->GetPakFile(0)->GetMountName().Chars()), "http://example.org/part");
    File file;
    ASSERT_TRUE(file.OpenForRead("http://example.org/part/a.txt"));
    EXPECT_EQ(Bytes(file.GetBuffer()), "A");
}

TEST_F(CacheTest, CachedPacksAreValidatedWhenTheGameAsks)
{
    m_cache->SetRevalidate(false);
    const char* good = "http://example.org/good.s01";
    const char* bad  = "http://example.org/bad.s02";
    const char* game = "http://example.org/other.dvk";
    FileUtils::CreateDirectory(0, String(CacheDir().c_str()));
    std::string pack = BuildTestPack({{"a.txt", "AAAAAAAA"}});
    std::string damaged = pack;
    // Flipping bits with XOR always changes the byte and keeps the length, so the header's content
    // length still fits and only the integrity check can notice the damage.
    damaged[damaged.size() - 2] ^= 0x55;
    auto place = [&](const char* name, const std::string& bytes) {
        std::string path = m_cache->GetCacheFilePath(String(name)).Chars();
        m_dir.WriteFile(path.substr(m_dir.Path().size() + 1), CachedFile(name, m_cache->GetToday(), bytes));
    };
    place(good, pack);
    place(bad, damaged);
    place(game, BuildTestPack({{"Games/Other.gam", "g"}}));

    Game* first = VEK_NEW(Game, kMemoryTagNone);
    // The check runs only if a registered game asks for it through this option, so the game must
    // be in the factory before the packs are looked up for mounting.
    first->SetOption(Game::kOptionCheckCachedPackFilesIntegrity, 1, false);
    Kernel::GetInstance().GetGameFactory()->AddGame(first);

    // Found without a site (so not mounted at lookup); mounting waits for the check.
    for (const char* name : {good, bad})
    {
        m_cache->GetFileStatus(String(name), false);
        // Clearing kReady makes the next lookup go through checking and mounting again; a ready
        // entry would just answer 1.0.
        CacheManagerTestAccess::SetFlags(*m_cache->FindEntry(String(name)), 0, CacheEntry::kReady);
    }
    // 0.99 means the file is complete but not yet usable, so callers keep polling until it turns
    // into 1.0 or -2.
    EXPECT_EQ(m_cache->GetFileStatus(String(good), true), 0.99f);
    EXPECT_EQ(m_cache->GetFileStatus(String(bad), true), 0.99f);
    EXPECT_EQ(m_files->GetPakFileCount(), 0u);
    // The check advances with the cycles, so both packs are polled between them. Ten rounds are an
    // upper limit, after which the expectations decide.
    for (int i = 0; i < 10; ++i)
    {
        Cycle();
        m_cache->GetFileStatus(String(good), true);
        m_cache->GetFileStatus(String(bad), true);
    }
    EXPECT_EQ(m_cache->GetFileStatus(String(good), true), 1.0f);
    EXPECT_EQ(m_cache->GetFileStatus(String(bad), true), -2.0f);
    // Only the good pack adds to the count; the damaged one fails without being mounted.
    EXPECT_EQ(m_files->GetPakFileCount(), 1u);

    // A pack that holds a game is not mounted as a resource pack.
    first->SetOption(Game::kOptionCheckCachedPackFilesIntegrity, 0, false);
    m_cache->GetFileStatus(String(game), false);
    CacheManagerTestAccess::SetFlags(*m_cache->FindEntry(String(game)), 0, CacheEntry::kReady);
    EXPECT_EQ(m_cache->GetFileStatus(String(game), true), 0.99f); // refused now, reported from the next call
    EXPECT_EQ(m_cache->GetFileStatus(String(game), true), -2.0f);
    EXPECT_EQ(m_files->GetPakFileCount(), 1u);
    // The factory belongs to the kernel singleton, so the game is taken out before the test gives
    // up its own reference.
    Kernel::GetInstance().GetGameFactory()->RemoveGame(first);
    first->Release();
}

TEST_F(CacheTest, TheStartPackIsBroughtInFromTheApplicationDirectory)
{
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    // The pack lies in app/native below the working directory, so the test moves there. The
    // working directory is shared by the whole process and has to be restored at the end for later
    // tests.
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    FileUtils::CreateDirectory(0, String(m_dir.File("app/native").c_str()));
    ASSERT_TRUE(WriteTestPack(m_dir.File("app/native/VekMain.dvk"), {{"Games/Main.gam", "g"}}));
    const String location(("file://" + m_dir.Path() + "/app/native/VekMain.dvk").c_str());

    // The pack is opened by hand below, so the cache must not mount it as well.
    m_cache->SetMountPacks(false);
    m_cache->FetchFile(location, location, String(), String(), false, false);
    EXPECT_EQ(m_cache->GetFileStatus(location, false), 1.0f);
    EXPECT_EQ(m_cache->GetHeaderSize(location), 0u);
    PakFile pack;
    // Goes in as the folder to search and comes back as the name of the .gam file found there,
    // without folder or extension: "Games/" becomes "Main".
    String  gameName("Games/");
    EXPECT_TRUE(pack.Open(m_cache->GetCacheFilePath(location), false, &gameName, String("gam"), m_cache->GetHeaderSize(location),
                          nullptr, false));
    EXPECT_EQ(std::string(gameName.Chars()), "Main");
    EXPECT_EQ(chdir(previous), 0);
}

TEST_F(CacheTest, OpenHookServesByProgress)
{
    CacheEntry* entry = Entry("big.bin");
    ASSERT_NE(entry, nullptr);
    CacheManagerTestAccess::BeginDownload(*m_cache, *entry, false);
    std::string part(400, 'p');
    // Delivers 400 of 1000 bytes. The last two arguments are the entry and the manager, passed as
    // the plain words an HTTP callback carries.
    CacheManager::OnReceiveFileData(reinterpret_cast<const uint8_t*>(part.data()), 400, 1000, false, "", W(entry), W(m_cache));

    String   path("big.bin");
    Buffer   buffer;
    float    progress = 0.0f;
    uint32_t offset = 0, size = 0;
    // Progress works both ways: 0.0 goes in as the least the caller accepts, and the actual 400 /
    // 1000 = 0.4 comes out.
    ASSERT_TRUE(CacheManager::OnFileOpen(path, buffer, progress, offset, size, m_cache));
    EXPECT_FLOAT_EQ(progress, 0.4f);
    EXPECT_EQ(size, 1000u);
    // Asking for 1.0 demands the whole file, so the hook refuses while only 0.4 of it is there.
    progress = 1.0f;
    offset   = 0;
    EXPECT_FALSE(CacheManager::OnFileOpen(path, buffer, progress, offset, size, m_cache));
    // Names are also found with their leading folders dropped.
    String nested("Some/Folder/big.bin");
    progress = 0.0f;
    EXPECT_TRUE(CacheManager::OnFileOpen(nested, buffer, progress, offset, size, m_cache));
    String unknown("other.bin");
    EXPECT_FALSE(CacheManager::OnFileOpen(unknown, buffer, progress, offset, size, m_cache));
}

TEST_F(CacheTest, StreamsHandOutWhatFitsTheReadersBuffer)
{
    CacheEntry* entry = Entry("movie.ogv");
    ASSERT_NE(entry, nullptr);
    CacheManagerTestAccess::BeginDownload(*m_cache, *entry, true);
    ASSERT_EQ(entry->GetKind(), CacheEntry::kKindStream);
    std::string data(100000, 's');
    // Multiplying by 7 steps through all 256 byte values before repeating, so lost or shifted
    // bytes show up in the comparison below.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    // An accepted delivery is answered with its byte count plus 3, which keeps even an empty one
    // above 0, the answer that ends a transfer.
    EXPECT_EQ(CacheManager::OnReceiveFileData(reinterpret_cast<const uint8_t*>(data.data()), 100000, 300000, false, "",
                                              W(entry), W(m_cache)),
              100000 + 3);

    String   path("movie.ogv");
    float    progress = 0.0f;
    uint32_t offset = 0, size = 0;
    Buffer   full;
    full.Reserve(FileManager::kSliceSize);
    // Leaves just kStreamHandOutFloor bytes below the slice size. That is too little room for a
    // hand-out: the open succeeds, but the buffer and the waiting chunk stay unchanged.
    full.SetSize(FileManager::kSliceSize - CacheManager::kStreamHandOutFloor);
    ASSERT_TRUE(CacheManager::OnFileOpen(path, full, progress, offset, size, m_cache));
    EXPECT_EQ(full.GetSize(), FileManager::kSliceSize - CacheManager::kStreamHandOutFloor);
    EXPECT_EQ(entry->GetChunk(0)->GetSize(), 100000u);

    Buffer empty;
    ASSERT_TRUE(CacheManager::OnFileOpen(path, empty, progress, offset, size, m_cache));
    // An empty buffer is first enlarged to a whole slice, which is why all 100000 bytes fit at
    // once.
    EXPECT_GE(empty.GetCapacity(), FileManager::kSliceSize);
    EXPECT_EQ(Bytes(empty), data);
    // The reported size is the total of the download, not the 100000 bytes handed out.
    EXPECT_EQ(size, 300000u);
    // Handing out moves the bytes: the chunk is emptied, so a stream that is being read does not
    // pile up in memory.
    EXPECT_EQ(entry->GetChunk(0)->GetSize(), 0u);
}

TEST_F(CacheTest, PauseAndResumeReachTheTransfer)
{
    CacheEntry* entry = Entry("file.bin");
    ASSERT_NE(entry, nullptr);
    CacheManagerTestAccess::BeginDownload(*m_cache, *entry, false);
    const uint8_t bytes[10] = {0};
    CacheManager::OnPauseReceiving(String("file.bin"), m_cache);
    EXPECT_TRUE(CacheManager::IsReceivingPaused(W(entry), W(m_cache)));
    // A paused entry keeps none of the ten bytes. Counting them here would make the resumed
    // transfer skip them.
    EXPECT_EQ(CacheManager::OnReceiveFileData(bytes, 10, 100, false, "", W(entry), W(m_cache)), CacheManager::kTransferPause);
    CacheManager::OnResumeReceiving(String("file.bin"), m_cache);
    // The paused call took nothing: the ranged request brings those bytes again.
    EXPECT_EQ(CacheManager::OnReceiveFileData(bytes, 10, 100, false, "", W(entry), W(m_cache)), 10 + 3);
    // A negative count reports a failed transfer; it is returned unchanged and turns the status
    // into -2.
    EXPECT_EQ(CacheManager::OnReceiveFileData(nullptr, -2, 100, false, "", W(entry), W(m_cache)), -2);
    EXPECT_EQ(m_cache->GetFileStatus(String("file.bin"), false), -2.0f);
    // A word of 0 names no entry, and a transfer without an entry is told to stop.
    EXPECT_TRUE(CacheManager::IsReceivingCancelled(0, W(m_cache)));
}

TEST_F(CacheTest, DownloadedFilesAreWrittenWithTheirHeaderAndFoundAgain)
{
    const char* name = "http://example.org/data.bin";
    CacheEntry* entry = Entry(name);
    ASSERT_NE(entry, nullptr);
    CacheManagerTestAccess::BeginDownload(*m_cache, *entry, false);
    const String header("HTTP/1.1 200 OK\r\nLast-Modified: Mon\r\nContent-Length: 12\r\n\r\n");
    EXPECT_EQ(CacheManager::OnReceiveFileData(reinterpret_cast<const uint8_t*>("hello "), 6, 12, false, header.Chars(), W(entry), W(m_cache)), 9);
    // Gives the first six bytes a chance to reach the disk, so that the second delivery has to
    // continue a file already begun.
    Cycle();
    // The last delivery is answered with 0 instead of 6 + 3, since nothing more is expected.
    EXPECT_EQ(CacheManager::OnReceiveFileData(reinterpret_cast<const uint8_t*>("world!"), 6, 12, true, header.Chars(), W(entry), W(m_cache)), 0);
    // The final write can finish some cycles later, so the status is polled at most five times.
    // The expectation after the loop catches a write that never completes.
    for (int i = 0; i < 5 && m_cache->GetFileStatus(String(name), false) != 1.0f; ++i) Cycle();
    EXPECT_EQ(m_cache->GetFileStatus(String(name), false), 1.0f);

    File file;
    ASSERT_TRUE(file.OpenForRead(name));
    EXPECT_EQ(Bytes(file.GetBuffer()), "hello world!");
    file.Close();

    // Another session finds it on disk; with revalidation it waits for the server's word,
    // and the same validators make the body unnecessary.
    m_cache->ChangeSite(String());
    EXPECT_EQ(m_cache->GetFileStatus(String(name), false), -1.0f);
    // The entry is looked up anew after ChangeSite; the earlier pointer is not used again.
    entry = m_cache->FindEntry(String(name));
    ASSERT_NE(entry, nullptr);
    // No body byte has arrived yet. The matching header alone yields 0, which ends the transfer
    // and makes the file on disk usable.
    EXPECT_EQ(CacheManager::OnReceiveFileData(nullptr, 0, 12, false, header.Chars(), W(entry), W(m_cache)), 0);
    EXPECT_EQ(m_cache->GetFileStatus(String(name), false), 1.0f);

    // A changed date downloads it again and rewrites its header.
    m_cache->ChangeSite(String());
    entry = Entry(name);
    CacheManagerTestAccess::BeginDownload(*m_cache, *entry, false);
    const String changed("HTTP/1.1 200 OK\r\nLast-Modified: Tue\r\nContent-Length: 5\r\n\r\n");
    // The new date does not match, so the answer is 0 + 3: carry on and send the body.
    EXPECT_EQ(CacheManager::OnReceiveFileData(nullptr, 0, 5, false, changed.Chars(), W(entry), W(m_cache)), 3);
    // The empty header text leaves the validators from the previous call in place, as the stored
    // date below shows.
    EXPECT_EQ(CacheManager::OnReceiveFileData(reinterpret_cast<const uint8_t*>("fresh"), 5, 5, true, "", W(entry), W(m_cache)), 0);
    for (int i = 0; i < 5 && m_cache->GetFileStatus(String(name), false) != 1.0f; ++i) Cycle();
    m_cache->SetRevalidate(false);
    // With revalidation off, the following lookup must get its status and date from the file just
    // written.
    m_cache->ChangeSite(String());
    EXPECT_EQ(m_cache->GetFileStatus(String(name), false), 1.0f);
    EXPECT_EQ(std::string(m_cache->FindEntry(String(name))->GetLastModified().Chars()), " Tue");
    ASSERT_TRUE(file.OpenForRead(name));
    // The new body is shorter than "hello world!", so nothing of the old content may be left
    // behind it.
    EXPECT_EQ(Bytes(file.GetBuffer()), "fresh");
}

TEST_F(CacheTest, AClosedStreamWrittenToDiskKeepsItsBytes)
{
    const char* name = "http://example.org/movie.ogv";
    CacheEntry* entry = Entry(name);
    ASSERT_NE(entry, nullptr);
    CacheManagerTestAccess::BeginDownload(*m_cache, *entry, true);
    // "abc" arrives while the stream is open and "def" after it was closed. Closing must neither
    // drop the bytes already held nor end the transfer.
    EXPECT_EQ(CacheManager::OnReceivePackData(reinterpret_cast<const uint8_t*>("abc"), 3, 6, false, "", W(entry), W(m_cache)), 6);
    EXPECT_TRUE(CacheManager::OnFileClose(String(name), m_cache));
    EXPECT_EQ(CacheManager::OnReceivePackData(reinterpret_cast<const uint8_t*>("def"), 3, 6, true, "", W(entry), W(m_cache)), 0);
    for (int i = 0; i < 5; ++i)
    {
        Cycle();
        m_cache->GetFileStatus(String(name), false);
    }
    EXPECT_EQ(m_cache->GetFileStatus(String(name), false), 1.0f);
    std::string path = entry->GetPath().Chars();
    std::string onDisk = m_dir.ReadFile(path.substr(m_dir.Path().size() + 1));
    // Guards the subtraction below, which would wrap around for a shorter file. Only the end is
    // compared because a header of varying length comes first.
    ASSERT_GE(onDisk.size(), 6u);
    EXPECT_EQ(onDisk.substr(onDisk.size() - 6), "abcdef");
}

TEST_F(CacheTest, RemovingAndEmptying)
{
    Buffer content;
    content.Append(2, "hi");
    ASSERT_TRUE(m_cache->WriteContent(String("a.bin"), content));
    ASSERT_TRUE(m_cache->WriteContent(String("b.bin"), content));
    // Both paths are noted now, since the entries can no longer be asked once they are removed.
    std::string pathA = m_cache->FindEntry(String("a.bin"))->GetPath().Chars();
    std::string pathB = m_cache->FindEntry(String("b.bin"))->GetPath().Chars();

    EXPECT_FALSE(CacheManager::OnRemoveFile(String("unknown.bin"), m_cache));
    EXPECT_TRUE(Exists(pathA));
    // The file was stored as plain "a.bin"; removal drops the leading folders of a name just as
    // opening does.
    EXPECT_TRUE(CacheManager::OnRemoveFile(String((m_dir.Path() + "/a.bin").c_str()), m_cache));
    EXPECT_FALSE(Exists(pathA));
    EXPECT_TRUE(Exists(pathB));
    EXPECT_EQ(m_cache->GetFileStatus(String("a.bin"), false), -1.0f);

    CacheManager::OnEmptyCache(m_cache);
    EXPECT_FALSE(Exists(pathB));
    EXPECT_EQ(m_cache->GetFileStatus(String("b.bin"), false), -1.0f);
    String path("b.bin");
    Buffer buffer;
    float  progress = 0.0f;
    uint32_t offset = 0, size = 0;
    // The open hook must forget the name too, or the engine could still be given content that was
    // deleted.
    EXPECT_FALSE(CacheManager::OnFileOpen(path, buffer, progress, offset, size, m_cache));
}

TEST_F(CacheTest, HooksAreInstalledAndRemoved)
{
    Kernel& kernel = Kernel::GetInstance();
    Buffer  content;
    content.Append(1, "x");
    EXPECT_TRUE(kernel.CacheWriteFile(String("Halcyra@@Cache@@Temp9.txt"), content));
    EXPECT_EQ(kernel.GetCacheFileStatus(String("Halcyra@@Cache@@Temp9.txt")), 1.0f);
    EXPECT_EQ(File::GetOpenHookUserData(), m_cache);
    kernel.CacheEmpty(); // reaches the cache through the kernel's empty-cache hook
    EXPECT_EQ(kernel.GetCacheFileStatus(String("Halcyra@@Cache@@Temp9.txt")), -1.0f);
    // The file is written again so that it exists when the manager goes; the final -1 then comes
    // from the removed hooks and not from an absent file.
    EXPECT_TRUE(kernel.CacheWriteFile(String("Halcyra@@Cache@@Temp9.txt"), content));
    delete m_cache;
    // Keeps the fixture from using or deleting the destroyed manager a second time.
    m_cache = nullptr;
    EXPECT_EQ(File::GetOpenHook(), nullptr);
    EXPECT_EQ(kernel.GetCacheFileStatus(String("Halcyra@@Cache@@Temp9.txt")), -1.0f);
}

TEST_F(CacheTest, ANewHeaderKeepsTheContentBehindTheOldOne)
{
    m_cache->SetRevalidate(false);
    const char* name = "http://example.org/page.txt";
    FileUtils::CreateDirectory(0, String(CacheDir().c_str()));
    std::string path = m_cache->GetCacheFilePath(String(name)).Chars();
    const std::string relative = path.substr(m_dir.Path().size() + 1);
    m_dir.WriteFile(relative, CachedFile(name, m_cache->GetToday(), "content"));
    ASSERT_EQ(m_cache->GetFileStatus(String(name), false), 1.0f);
    CacheEntry* entry = m_cache->FindEntry(String(name));
    const uint16_t oldSize = entry->GetHeaderSize();

    // The old header takes 15 + 27 + 1 = 43 bytes and the new one 15 + 27 + 29 + 5 + 1 = 77, so
    // the content has to move back by 34 bytes. Writing the longer header in place would overwrite
    // all seven content bytes.
    CacheManagerTestAccess::SetValidators(*entry, name, "Wed, 01 Jan 2020 00:00:00 GMT", "\"tag\"", "7");
    ASSERT_TRUE(entry->SaveCacheHeader(m_cache->GetToday(), true));
    EXPECT_GT(entry->GetHeaderSize(), oldSize);
    // The rewritten file is read only after a cycle, once the pending write has been carried out.
    Cycle();
    const std::string onDisk = m_dir.ReadFile(relative);
    EXPECT_EQ(onDisk.size(), entry->GetHeaderSize() + 7u);
    EXPECT_EQ(onDisk.substr(entry->GetHeaderSize()), "content");
}

TEST_F(CacheTest, SentFilesLandOnlyInsideTheDataFolderAndNeverOverWhatThePlayerReads)
{
    Buffer content;
    content.Append(3, "abc");
    const String name("Halcyra@@Cache@@Temp3.txt");
    ASSERT_TRUE(m_cache->WriteContent(name, content));
    m_dir.WriteFile("player.dvk", "P");
    m_dir.WriteFile("VekClient.cfg", "C");
    // Registers a file the player itself reads; from then on it is refused as a target although it
    // lies inside the data folder.
    m_cache->TrustPlayerFile(String(("file://" + m_dir.File("player.dvk")).c_str()));
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    TempDir outside;
    // The link sits inside the data folder but leads out of it, so a target below it looks
    // permitted until links are resolved.
    ASSERT_EQ(symlink(outside.Path().c_str(), m_dir.File("link").c_str()), 0);

    struct Case
    {
        std::string target;
        bool        written;
    };
    const Case cases[] = {
        {m_dir.File("sent/copy.txt"), true},
        {std::string(cwd) + "/app/native/copy.txt", false},
        {m_dir.File("player.dvk"), false},
        {m_dir.File("VekClient.cfg"), false},
        {m_dir.File("link/copy.txt"), false},
        {"/etc/x", false},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case counts only that case's entries: one for a refusal, none for
        // a successful copy.
        LogCapture log;
        EXPECT_EQ(m_cache->SendFile(name, String(("file://" + c.target).c_str())), c.written) << c.target;
        // The first case leaves 1.0 behind, so every refusal has to set -2 itself.
        EXPECT_EQ(m_cache->GetSendStatus(name), c.written ? 1.0f : -2.0f) << c.target;
        EXPECT_EQ(log.Entries().size(), c.written ? 0u : 1u) << c.target;
    }
    // Status values alone would not show a file that was opened and cut short before the refusal,
    // so the contents are compared as well.
    EXPECT_EQ(m_dir.ReadFile("sent/copy.txt"), "abc");
    EXPECT_EQ(m_dir.ReadFile("player.dvk"), "P");
    EXPECT_EQ(m_dir.ReadFile("VekClient.cfg"), "C");
    EXPECT_FALSE(Exists(outside.File("copy.txt")));
    EXPECT_FALSE(Exists(std::string(cwd) + "/app/native/copy.txt"));
}

TEST_F(CacheTest, DownloadsKeptInMemoryStopAt64MB)
{
    // A temporary name and a stream nobody reads hold what arrives in memory.
    struct Case
    {
        const char* name;
        bool        stream;
    } cases[] = { { "Halcyra@@Cache@@Temp1.png", false }, { "unread.ogv", true } };
    const std::vector<uint8_t> block(1u << 20, 0x5A);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CacheEntry* entry = Entry(c.name);
        ASSERT_NE(entry, nullptr);
        CacheManagerTestAccess::BeginDownload(*m_cache, *entry, c.stream);
        int32_t answer = 0;
        uint32_t calls = 0;
        // The announced 100 MB lie beyond the limit, so the download cannot end by itself first.
        // The cap of 100 calls stops the loop if the limit never takes effect.
        for (; calls < 100 && answer >= 0; ++calls)
            answer = CacheManager::OnReceiveFileData(block.data(), int32_t(block.size()), 100 << 20, false, "", W(entry), W(m_cache));
        EXPECT_EQ(answer, CacheManager::kTransferFailed);
        // Blocks of 1 MB fill the 64 MB exactly with 64 calls, and the 65th is refused. It is
        // counted too, because the increment runs before the loop condition sees the answer.
        EXPECT_EQ(calls, CacheManager::kMaxHeldInMemory / block.size() + 1);
        // Failing gives back the memory: no chunk stays with the entry.
        EXPECT_EQ(entry->GetChunkCount(), 0u);
        EXPECT_EQ(m_cache->GetFileStatus(String(c.name), false), -2.0f);
    }
}

TEST_F(CacheTest, ReceivedCountsPassTwoGigabytes)
{
    // A closed stream drops what it receives, so 2.5 GB cost no memory; its count goes on.
    const char* name = "endless.ogv";
    CacheEntry* entry = Entry(name);
    ASSERT_NE(entry, nullptr);
    CacheManagerTestAccess::BeginDownload(*m_cache, *entry, true);
    const std::vector<uint8_t> block(1u << 20, 0x33);
    // The first block arrives before the stream is closed and is the only one held in memory.
    ASSERT_GT(CacheManager::OnReceiveFileData(block.data(), int32_t(block.size()), INT32_MAX, false, "", W(entry), W(m_cache)), 0);
    ASSERT_TRUE(CacheManager::OnFileClose(String(name), m_cache));
    int32_t answer = 0;
    // Starts at 1 because one block is already in, which makes 2500 in all. The 2048th brings the
    // count to 2^31, one more than a signed 32-bit value can hold.
    for (uint32_t i = 1; i < 2500; ++i)
    {
        answer = CacheManager::OnReceiveFileData(block.data(), int32_t(block.size()), INT32_MAX, false, "", W(entry), W(m_cache));
        ASSERT_GT(answer, 0) << "after " << i << " MB";
    }
    // The ll suffix makes the shift 64 bits wide; 2500 << 20 is 2621440000 and would overflow an
    // int.
    EXPECT_EQ(entry->GetReceived(), 2500ll << 20);
    const float status = m_cache->GetFileStatus(String(name), false);
    // A count that wrapped would turn negative here. The true one exceeds the announced INT32_MAX,
    // a ratio of about 1.22, and must still be capped at 0.99 because the transfer has not ended.
    EXPECT_GT(status, 0.0f);
    EXPECT_LE(status, 0.99f);
}
