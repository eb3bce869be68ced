/*
 * Checks what the kernel passes to the program that hosts it, and what it does when that program
 * has set no hooks. The fixture starts the shared Kernel before each test, then clears the hooks
 * and shuts it down afterwards. Install points the hooks at a Host whose address travels as user
 * data; the hooks turn their calls into lines of text, so a single list comparison checks order
 * and arguments together. The later tests cover cache name mapping, the web address check, the
 * path filter, file properties, client functions and client options.
 */
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
// Every call a hook receives, as text, with the user data it was given.
struct Host
{
    std::vector<std::string> calls;
    // Returned by the file status hook. Tests change it between calls to steer IsInstalled and
    // CancelCacheFile; 0.5 stands for a file that is partly there.
    float                    status = 0.5f;
    void Add(const std::string& call) { calls.push_back(call); }
};

// The hook lambdas capture nothing, so this pointer is their way back to the running test's
// recorder.
Host* H(void* u) { return static_cast<Host*>(u); }
std::string S(const String& s) { return s.Chars(); }

// GoogleTest builds a new fixture object for each test, so host starts with no calls and a status
// of 0.5. The kernel behind k and the static idleCalls are shared by all of them.
class KernelHostHooksTest : public ::testing::Test
{
protected:
    // A fatal failure here skips the test body, but GoogleTest still runs TearDown.
    void SetUp() override { ASSERT_TRUE(k.Init(1)); }
    void TearDown() override
    {
        // Hooks go before the shutdown and before host is destroyed with the fixture. The kernel
        // outlives both, and a hook left in place would keep a pointer to a dead Host.
        Uninstall();
        k.Shutdown();
    }

    // Sets every hook the tests record through, with fixed answers where a result is needed: 0.25
    // for the send status and true for write, remove, send and launch. The path filter is left to
    // the one test that uses it.
    void Install()
    {
        k.SetCacheAddFileHook([](const String& n, const String& u, const String& h, bool s, void* d) {
            H(d)->Add("add " + S(n) + " " + S(u) + " " + S(h) + (s ? " stream" : ""));
        }, &host);
        // The comma operator records the call first and then yields the right-hand value as the
        // result. The other hooks that return something use the same form.
        k.SetCacheFileStatusHook([](const String& n, void* d) { return H(d)->Add("status " + S(n)), H(d)->status; }, &host);
        k.SetCachePauseReceivingHook([](const String& n, void* d) { H(d)->Add("pause " + S(n)); }, &host);
        k.SetCacheResumeReceivingHook([](const String& n, void* d) { H(d)->Add("resume " + S(n)); }, &host);
        k.SetCacheSendStatusHook([](const String& n, void* d) { return H(d)->Add("sendstatus " + S(n)), 0.25f; }, &host);
        // Records the size of the buffer, not its bytes: three bytes appear as "write readme.txt
        // 3".
        k.SetCacheWriteContentHook([](const String& n, const Buffer& b, void* d) {
            return H(d)->Add("write " + S(n) + " " + std::to_string(b.GetSize())), true;
        }, &host);
        k.SetCacheRemoveFileHook([](const String& n, void* d) { return H(d)->Add("remove " + S(n)), true; }, &host);
        k.SetCacheSendFileHook([](const String& n, const String& u, void* d) { return H(d)->Add("send " + S(n) + " " + S(u)), true; }, &host);
        k.SetCacheEmptyCacheHook([](void* d) { H(d)->Add("empty"); }, &host);
        k.SetPackInstallHook([](const String& p, const String& c, void* d) { return H(d)->Add("launch " + S(p) + " " + S(c)), true; }, &host);
        k.SetOpenURLHook([](const String& u, const String& t, void* d) { H(d)->Add("open " + S(u) + " " + S(t)); }, &host);
        // Reads the session status from inside the hook, so the text shows what it was at the
        // moment of the call. "create 5000 1" means the kernel had already set it to 1.
        k.SetCreateServerHook([](uint16_t p, void* d) {
            H(d)->Add("create " + std::to_string(p) + " " + std::to_string(Kernel::GetInstance().GetNetworkSession()->GetStatus()));
        }, &host);
        k.SetSearchServersHook([](uint16_t p, void* d) { H(d)->Add("search " + std::to_string(p)); }, &host);
        // The third string is unnamed and stays out of the text, so a wrong password argument
        // would not show up in these tests.
        k.SetAuthenticateHook([](const String& u, const String& l, const String&, void* d) {
            H(d)->Add("auth " + S(u) + " " + S(l) + " " + std::to_string(Kernel::GetInstance().GetNetworkSession()->GetStatus()));
        }, &host);
        // A recorded 0 shows that the status is reset before the host hears of the disconnect.
        k.SetDisconnectHook([](void* d) {
            H(d)->Add("disconnect " + std::to_string(Kernel::GetInstance().GetNetworkSession()->GetStatus()));
        }, &host);
        // This hook receives the kernel instead of user data, so it counts in a static. The
        // comparison adds 1 only if the reference is the singleton itself.
        k.SetIdleHook([](Kernel& kernel) { idleCalls += &kernel == &Kernel::GetInstance(); });
    }
    // Must name every hook that Install or a test sets. A hook added to Install needs its line
    // here too, or it stays in the shared kernel for the next test.
    void Uninstall()
    {
        k.SetCacheAddFileHook(nullptr, nullptr);
        k.SetCacheFileStatusHook(nullptr, nullptr);
        k.SetCachePauseReceivingHook(nullptr, nullptr);
        k.SetCacheResumeReceivingHook(nullptr, nullptr);
        k.SetCacheSendStatusHook(nullptr, nullptr);
        k.SetCacheWriteContentHook(nullptr, nullptr);
        k.SetCacheRemoveFileHook(nullptr, nullptr);
        k.SetCacheSendFileHook(nullptr, nullptr);
        k.SetCacheEmptyCacheHook(nullptr, nullptr);
        k.SetPackInstallHook(nullptr, nullptr);
        k.SetOpenURLHook(nullptr, nullptr);
        k.SetCreateServerHook(nullptr, nullptr);
        k.SetSearchServersHook(nullptr, nullptr);
        k.SetAuthenticateHook(nullptr, nullptr);
        k.SetDisconnectHook(nullptr, nullptr);
        k.SetIdleHook(nullptr);
        k.SetPathFilterHook(nullptr);
    }

    Kernel&    k = Kernel::GetInstance();
    Host       host;
    // Not reset between tests. The expected count of 1 relies on a single test calling
    // CallIdleHook while the hook is installed.
    static int idleCalls;
};
int KernelHostHooksTest::idleCalls = 0;

// Compared with the whole log entry, so the wording must match the kernel's to the character.
const std::string kCache   = "Cache system not available...";
const std::string kPack    = "Pack install system not available...";
const std::string kOpenURL = "OpenURL system not available...";
const std::string kNetwork = "Networking system not available...";
}

// Each row pairs one kernel call, with its own check of the result, with the warning it should
// log. The neutral results are -1 for the file and send status, 0 for the installation status and
// false for the yes-or-no calls.
TEST_F(KernelHostHooksTest, WithoutAHostEveryWrapperGivesItsNeutralResult)
{
    String name("photo.jpg"), uri("http://host/p");
    Buffer buffer;
    struct Row
    {
        const char*           what;
        // The closures hold name, uri and buffer by reference, so the rows may only run while this
        // test's locals exist.
        std::function<void()> call;
        std::string           warning; // "" for none
    };
    Row rows[] = {
        {"CacheAddFile", [&] { k.CacheAddFile(name, uri, String(), true); }, ""},
        {"InstallPack", [&] { k.InstallPack(uri); }, kPack},
        {"GetCacheFileStatus", [&] { EXPECT_EQ(k.GetCacheFileStatus(name), -1.0f); }, kCache},
        {"GetInstallationStatus", [&] { EXPECT_EQ(k.GetInstallationStatus(uri), 0.0f); }, kPack},
        {"IsInstalled", [&] { EXPECT_FALSE(k.IsInstalled(uri)); }, kPack},
        {"PauseCacheFile", [&] { k.PauseCacheFile(name); }, kCache},
        {"ResumeCacheFile", [&] { k.ResumeCacheFile(name); }, kCache},
        {"GetCacheFileSendStatus", [&] { EXPECT_EQ(k.GetCacheFileSendStatus(name), -1.0f); }, kCache},
        {"CacheWriteFile", [&] { EXPECT_FALSE(k.CacheWriteFile(name, buffer)); }, ""},
        {"CacheRemoveFile", [&] { EXPECT_FALSE(k.CacheRemoveFile(name)); }, ""},
        {"CacheSendFile", [&] { EXPECT_FALSE(k.CacheSendFile(name, uri)); }, ""},
        {"CancelCacheFile", [&] { k.CancelCacheFile(name); }, kCache},
        {"CacheEmpty", [&] { k.CacheEmpty(); }, ""},
        {"LaunchPack", [&] { EXPECT_FALSE(k.LaunchPack(uri, uri)); }, kPack},
        {"OpenURL", [&] { k.OpenURL(uri, String("_blank")); }, kOpenURL},
        {"CreateServer", [&] { k.CreateServer(5000); }, kNetwork},
        {"SearchForServers", [&] { k.SearchForServers(5000); }, kNetwork},
        {"Authenticate", [&] { k.Authenticate(uri, String("me"), String("secret")); }, kNetwork},
        {"Disconnect", [&] { k.Disconnect(); }, kNetwork},
        {"CallIdleHook", [&] { k.CallIdleHook(); }, ""},
    };
    for (Row& row : rows)
    {
        // A new capture for each row, so that the entries counted below come from this call alone.
        LogCapture log;
        row.call();
        if (row.warning.empty())
        {
            EXPECT_TRUE(log.Entries().empty()) << row.what;
            continue;
        }
        // Fatal on purpose: the next lines read entry 0, which must exist.
        ASSERT_EQ(log.Entries().size(), 1u) << row.what;
        EXPECT_EQ(log.Entries()[0].text, row.warning) << row.what;
        EXPECT_EQ(log.Entries()[0].level, 'W') << row.what;
        EXPECT_EQ(log.Entries()[0].channel, 0u) << row.what;
    }
    // CreateServer and Authenticate ran above without hooks and must not have moved the status,
    // although with hooks it reads 1.
    EXPECT_EQ(k.GetNetworkSession()->GetStatus(), 0);

    // A search hook installed without user data counts as missing.
    k.SetSearchServersHook([](uint16_t, void*) { ADD_FAILURE(); }, nullptr);
    LogCapture log;
    k.SearchForServers(1);
    EXPECT_TRUE(log.Contains(kNetwork));
}

TEST_F(KernelHostHooksTest, HooksGetTheCacheNameTheirArgumentsAndUserData)
{
    Install();
    Buffer buffer;
    buffer.Append(3, "abc");
    String uri("http://host/f");
    k.CacheAddFile(String("clip.ogg"), uri, String("H"), true);
    k.CacheAddFile(String("clip.png"), uri, String("H"), true);
    k.CacheAddFile(String("clip.ogg"), uri, String(), false);
    // A pack install goes through the add-file hook with an empty name, an empty hash and no
    // streaming.
    k.InstallPack(uri);
    EXPECT_EQ(k.GetCacheFileStatus(String("photo.jpg")), 0.5f);
    // Asks the ordinary file status hook, with the address itself in place of a cache name.
    EXPECT_EQ(k.GetInstallationStatus(String("http://host/pack.dvk")), 0.5f);
    k.PauseCacheFile(String("level.scn"));
    k.ResumeCacheFile(String("game.dvk"));
    EXPECT_EQ(k.GetCacheFileSendStatus(String("readme.txt")), 0.25f);
    EXPECT_TRUE(k.CacheWriteFile(String("readme.txt"), buffer));
    EXPECT_TRUE(k.CacheRemoveFile(String("readme.txt")));
    EXPECT_TRUE(k.CacheSendFile(String("readme.txt"), uri));
    k.CacheEmpty();
    EXPECT_TRUE(k.LaunchPack(String("p.dvk"), String("c.xml")));
    // The upper-case scheme is accepted, and the address reaches the hook with its case kept.
    k.OpenURL(String("HTTPS://example.org/"), String("_blank"));
    k.CreateServer(5000);
    k.SearchForServers(6000);
    k.Authenticate(String("http://auth/"), String("me"), String("secret"));
    k.Disconnect();
    k.CallIdleHook();
    std::vector<std::string> expected = {
        "add Resources/Movies/clip.ogg http://host/f H stream",
        "add clip.png http://host/f H", // no resource kind of its own
        "add Resources/Movies/clip.ogg http://host/f ",
        "add  http://host/f ",
        "status Resources/Textures/photo.jpg",
        "status http://host/pack.dvk",
        "pause Scenes/level.scn",
        "resume game.dvk",
        "sendstatus readme.txt",
        "write readme.txt 3",
        "remove readme.txt",
        "send readme.txt http://host/f",
        "empty",
        "launch p.dvk c.xml",
        "open HTTPS://example.org/ _blank",
        "create 5000 1",
        "search 6000",
        "auth http://auth/ me 1",
        "disconnect 0",
    };
    // Comparing the whole vector also catches an extra, missing or reordered call.
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(idleCalls, 1);
}

TEST_F(KernelHostHooksTest, InstalledFromAStatusOfOneAndCancelOnlyUnfinishedFiles)
{
    Install();
    // The limit is 1.0 inclusive: 0.999 is not installed, 1.0 and 1.5 are, and -1, the answer when
    // no hook is set, is not.
    struct { float status; bool installed; } cases[] = {{0.999f, false}, {1.0f, true}, {1.5f, true}, {-1.0f, false}};
    for (auto c : cases)
    {
        host.status = c.status;
        EXPECT_EQ(k.IsInstalled(String("http://p")), c.installed) << c.status;
    }
    // Drops the status lines that the loop above recorded.
    host.calls.clear();
    host.status = 1.0f;
    // Cancelling asks for the status first. At 1.0 it stops there; at 0.5 it goes on to the remove
    // hook, which gives the third expected line.
    k.CancelCacheFile(String("done.xml"));
    host.status = 0.5f;
    k.CancelCacheFile(String("part.xml"));
    std::vector<std::string> expected = {"status Resources/XML/done.xml", "status Resources/XML/part.xml",
                                         "remove Resources/XML/part.xml"};
    EXPECT_EQ(host.calls, expected);
}

// An empty mapped name means the kernel refuses the input and logs one entry. Otherwise the
// extension picks the folder without regard to case, the given spelling and subfolder are kept,
// and nothing is logged. A name starting with the Temp folder passes unmapped, but not when it
// contains "..".
TEST_F(KernelHostHooksTest, CacheNameRules)
{
    struct { const char* name; const char* mapped; } cases[] = {
        {"a.bc", ""},
        {"x.JPG", "Resources/Textures/x.JPG"},
        {"level.scn", "Scenes/level.scn"},
        {"car.mdo", "Models/car.mdo"},
        {"game.dvk", "game.dvk"},
        {"readme.txt", "readme.txt"},
        {"Halcyra@@Cache@@Temp/0x1.xml", "Halcyra@@Cache@@Temp/0x1.xml"},
        {"Shots/pm.tga", "Resources/Textures/Shots/pm.tga"},
        // Names from scripts stay inside the cache's folder.
        {"../../etc/passwd.txt", ""},
        {"/etc/hosts.txt", ""},
        {"..\\boot.ini", ""},
        {"C:file.txt", ""},
        {"Halcyra@@Cache@@Temp/../../x.xml", ""},
    };
    for (auto c : cases)
    {
        LogCapture log;
        EXPECT_EQ(S(k.GetCacheFileName(String(c.name))), c.mapped) << c.name;
        if (!c.mapped[0])
        {
            ASSERT_EQ(log.Entries().size(), 1u) << c.name;
            EXPECT_EQ(log.Entries()[0].text,
                      std::string("Cache : invalid file name ( '") + c.name + "' ) : format must be 'filename.ext'");
            EXPECT_EQ(log.Entries()[0].channel, 1u);
        }
        else
            EXPECT_TRUE(log.Entries().empty()) << c.name;
    }
}

TEST_F(KernelHostHooksTest, OpenURLPassesOnlyWebAddresses)
{
    Install();
    const char* refused[] = {"file:///etc/passwd", "javascript:alert(1)", "httpx://a", "ftp://host/", "", "/bin/sh"};
    for (const char* url : refused)
    {
        LogCapture log;
        k.OpenURL(String(url), String());
        EXPECT_EQ(log.Entries().size(), 1u) << url;
    }
    k.OpenURL(String("http://example.org/a"), String());
    // Also covers the refused addresses: had one reached the hook, there would be more than one
    // call.
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], "open http://example.org/a ");
}

TEST_F(KernelHostHooksTest, PathFilterReplacesTheFurtherPaths)
{
    EXPECT_EQ(S(k.GetFirstExtraPath()), "");
    k.SetPathFilterHook([](String& out, const String& path) {
        // Assigning replaces whatever out held, and appending then shows the incoming path. The
        // bare "filtered:" below means that path was empty in both cases.
        out.AssignCString("filtered:");
        out.Append(path);
    });
    EXPECT_EQ(S(k.GetFirstExtraPath()), "filtered:");
    EXPECT_EQ(S(k.GetSecondExtraPath()), "filtered:");
}

TEST_F(KernelHostHooksTest, CacheFilePropertySizeAndMissingFiles)
{
    TempDir dir;
    // An empty temporary folder, so the files named below cannot exist.
    k.SetDataPath(String(dir.Path().c_str()));
    // A marker value: every failing query must leave the output argument untouched.
    float value = -7.0f;
    EXPECT_FALSE(k.GetCacheFileProperty(String("missing.txt"), Kernel::kCachePropertySize, value));
    EXPECT_FALSE(k.GetCacheFileProperty(String("missing.tga"), Kernel::kCachePropertyWidth, value));
    EXPECT_FALSE(k.GetCacheFileProperty(String("note.txt"), Kernel::kCachePropertyWidth, value));
    EXPECT_FALSE(k.GetCacheFileProperty(String("a.b"), Kernel::kCachePropertySize, value));
    EXPECT_FALSE(k.GetCacheFileProperty(String("missing.txt"), 3, value));
    EXPECT_EQ(value, -7.0f);
}

// The table keeps the caller's pointer, as the lookups show by returning the very same addresses.
// A second registration under a taken name returns false and changes nothing.
TEST_F(KernelHostHooksTest, ClientFunctionsByNameFirstRegistrationStays)
{
    Kernel::ClientFunction first{0, nullptr}, second{0, nullptr};
    EXPECT_TRUE(k.RegisterClientFunction(String("score"), &first));
    EXPECT_FALSE(k.RegisterClientFunction(String("score"), &second));
    EXPECT_TRUE(k.RegisterClientFunction(String("alpha"), &second));
    EXPECT_EQ(k.FindClientFunction(String("score")), &first);
    EXPECT_EQ(k.FindClientFunction(String("alpha")), &second);
    EXPECT_EQ(k.FindClientFunction(String("none")), nullptr);
    k.UnregisterClientFunction(String("score"));
    // Removing an unknown name must leave the other entries alone.
    k.UnregisterClientFunction(String("absent"));
    EXPECT_EQ(k.FindClientFunction(String("score")), nullptr);
    EXPECT_EQ(k.FindClientFunction(String("alpha")), &second);
    // This entry points at a local of the test, so it has to go before the function returns.
    k.UnregisterClientFunction(String("alpha"));
}

TEST_F(KernelHostHooksTest, ClientOptionsOnlyWhileAGameIsLoadedAndValuesAreNotLogged)
{
    {
        LogCapture log;
        k.SetClientOption(String("user"), String("secret"));
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].text, "Kernel::SetClientOption called while no game is loaded, ignored.");
        EXPECT_EQ(log.Entries()[0].channel, 1u);
        EXPECT_EQ(k.GetClientOption(String("user")), nullptr);
    }
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    // Having a game in the factory is what makes SetClientOption accept values from here on.
    ASSERT_TRUE(k.GetGameFactory()->AddGame(game));
    LogCapture log;
    k.SetClientOption(String("token"), String("s3cr3t"));
    // The second value is dropped and the first stays, yet both calls write a log entry, hence the
    // count of 2 below.
    k.SetClientOption(String("token"), String("other"));
    ASSERT_NE(k.GetClientOption(String("token")), nullptr);
    EXPECT_EQ(S(*k.GetClientOption(String("token"))), "s3cr3t");
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries()[0].text, "Client option: token = (not logged)");
    EXPECT_FALSE(log.ContainsSubstring("s3cr3t"));
    game->Release();
    // A restart must forget the options. The kernel is started again so that the lookup runs on a
    // live kernel and TearDown has one to shut down.
    k.Shutdown();
    ASSERT_TRUE(k.Init(1));
    EXPECT_EQ(k.GetClientOption(String("token")), nullptr);
}
