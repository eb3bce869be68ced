/*
 * Checks the script entries of the cache package for their results, the hook calls they make and
 * the lines they log. The fixture starts the kernel on a temporary data folder and opens the
 * package in a current game's script host. With the hooks on, FakeCache answers in place of a
 * cache and shows the name under which a file arrives there. The first three tests run their cases
 * through Lua and then natively; the last one calls two native functions directly, since they take
 * pointers to the caller's memory.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/LogCapture.h"
#include "support/TestPack.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

namespace
{
using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;
// The type of the argument and result slots that native functions read and fill.
typedef VekX::AIVariable Value;

// A stand-in cache behind the kernel's hooks: it records every call and answers from a table
// of statuses; written contents are kept by cache name.
struct FakeCache
{
    // One text per call, in the order of arrival, compared as a whole list. Status lookups and
    // writes add no entry here, so expected lists leave them out.
    std::vector<std::string>           calls;
    // Keyed by the name as it reaches the hook, folder included. A value of 1 stands for a
    // complete file and 0.5 for a half received one; a name not in the table is answered with -1.
    std::map<std::string, float>       status;
    std::map<std::string, std::string> written;

    // Each hook gets back the user pointer it was registered with, which Hook sets to the
    // fixture's FakeCache.
    static FakeCache& Of(void* user) { return *static_cast<FakeCache*>(user); }
    static void Add(const String& name, const String& uri, const String& header, bool stream, void* user)
    {
        // For example, "Level1.scn" with the header "H: 1" is recorded as "add Scenes/Level1.scn u
        // [H: 1]". A stream gets " stream" at the end.
        Of(user).calls.push_back(std::string("add ") + name.Chars() + " " + uri.Chars() + " [" + header.Chars() + "]" +
                                 (stream ? " stream" : ""));
    }
    static float Status(const String& name, void* user)
    {
        auto it = Of(user).status.find(name.Chars());
        return it == Of(user).status.end() ? -1.0f : it->second;
    }
    static void  Pause(const String& name, void* user) { Of(user).calls.push_back(std::string("pause ") + name.Chars()); }
    static void  Resume(const String& name, void* user) { Of(user).calls.push_back(std::string("resume ") + name.Chars()); }
    // The comma operator records the call first and then yields 0.5 as the result.
    static float SendStatus(const String& name, void* user) { return Of(user).calls.push_back(std::string("sent? ") + name.Chars()), 0.5f; }
    static bool  Write(const String& name, const Buffer& bytes, void* user)
    {
        // Copies by size and not up to a NUL, so the contents don't depend on the buffer after the
        // call.
        Of(user).written[name.Chars()] = std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
        // Marks the file as complete, so a status lookup after the write finds it. setFileContent
        // reports true on that ground.
        Of(user).status[name.Chars()]  = 1.0f;
        return true;
    }
    static bool Remove(const String& name, void* user)
    {
        Of(user).calls.push_back(std::string("remove ") + name.Chars());
        // erase returns how many entries went, so removing an unknown name gives false.
        return Of(user).status.erase(name.Chars()) > 0;
    }
    static bool Send(const String& name, const String& uri, void* user)
    {
        Of(user).calls.push_back(std::string("send ") + name.Chars() + " " + uri.Chars());
        return true;
    }
    static void Empty(void* user) { Of(user).calls.push_back("empty"); }
};

class CachePackageTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        // Makes the temporary folder the data path, so files written through dir are the ones the
        // package reads.
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("cache")));
    }
    void TearDown() override
    {
        // The hooks point into this fixture while the kernel is a singleton that outlives it, so
        // they are taken off before anything else goes.
        Hook(false);
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }
    void Hook(bool on)
    {
        // Turning off passes null for both function and user pointer, so no hook is left with a
        // pointer to the cache member.
        void* u = on ? &cache : nullptr;
        kernel.SetCacheAddFileHook(on ? &FakeCache::Add : nullptr, u);
        kernel.SetCacheFileStatusHook(on ? &FakeCache::Status : nullptr, u);
        kernel.SetCachePauseReceivingHook(on ? &FakeCache::Pause : nullptr, u);
        kernel.SetCacheResumeReceivingHook(on ? &FakeCache::Resume : nullptr, u);
        kernel.SetCacheSendStatusHook(on ? &FakeCache::SendStatus : nullptr, u);
        kernel.SetCacheWriteContentHook(on ? &FakeCache::Write : nullptr, u);
        kernel.SetCacheRemoveFileHook(on ? &FakeCache::Remove : nullptr, u);
        kernel.SetCacheSendFileHook(on ? &FakeCache::Send : nullptr, u);
        kernel.SetCacheEmptyCacheHook(on ? &FakeCache::Empty : nullptr, u);
    }
    Results Run(const ScriptCallRunner::Call& call, bool native) { return ScriptCallRunner::Run(*host, "cache", call, native); }

    // The same kernel serves every test in the process, which is why SetUp initialises it and
    // TearDown shuts it down.
    Kernel&       kernel = Kernel::GetInstance();
    TempDir       dir;
    Game*         game = nullptr;
    AIScriptHost* host = nullptr;
    FakeCache     cache;
};

const char* const kInvalid      = "Cache : invalid file name ( '%s' ) : format must be 'filename.ext'";
const char* const kUnavailable  = "Cache system not available...";
std::string       Invalid(const std::string& name)
{
    // Holds at most 255 characters and the final NUL. snprintf cuts off longer text, so a very
    // long name would not match the logged line.
    char text[256];
    std::snprintf(text, sizeof text, kInvalid, name.c_str());
    return text;
}
} // namespace

TEST_F(CachePackageTest, NamesTransfersAndStatusThroughTheHooks)
{
    Hook(true);
    // A name that begins with the kernel's temporary prefix reaches the cache unchanged, without a
    // folder in front.
    const std::string temp = std::string(Kernel::kCacheTemporaryPrefix) + "1";
    struct Case
    {
        ScriptCallRunner::Call   call;
        Results                  wanted;
        // The hook calls expected in FakeCache. An empty list means that no recorded hook was
        // reached, as with a refused name.
        std::vector<std::string> calls;
        std::string              warning; // on channel 1, or none
    };
    cache.status = {{"abc.dvk", 1.0f}, {"Resources/XML/half.xml", 0.5f}};
    // Known extensions choose a folder: "photo.jpg" becomes "Resources/Textures/photo.jpg", and
    // "half.xml" is looked up under "Resources/XML/". An unknown one such as "x.zzz" keeps its
    // plain name, and addStreamFile then adds it as an ordinary file. "readme" has no extension,
    // and "a.b" is refused in spite of its dot.
    const std::vector<Case> cases = {
        {{"addFile", {"readme", "http://h/readme"}}, {}, {}, Invalid("readme")},
        {{"addFile", {"a.b", "http://h/a.b"}}, {}, {}, Invalid("a.b")},
        {{"getFileStatus", {"readme"}}, {Result::Number(-1)}, {}, Invalid("readme")},
        {{"sendFile", {"readme", "http://h/up"}}, {Result::Boolean(false)}, {}, Invalid("readme")},
        {{"addFile", {"abc.dvk", "http://h/abc.dvk"}}, {}, {"add abc.dvk http://h/abc.dvk []"}, ""},
        {{"addFile", {"Level1.scn", "u", "H: 1"}}, {}, {"add Scenes/Level1.scn u [H: 1]"}, ""},
        {{"addFile", {"photo.jpg", "u"}}, {}, {"add Resources/Textures/photo.jpg u []"}, ""},
        {{"addFile", {temp.c_str(), "u"}}, {}, {"add " + temp + " u []"}, ""},
        {{"addFile", {"x.zzz", "u"}}, {}, {"add x.zzz u []"}, ""},
        {{"addStreamFile", {"clip.ogg", "u"}}, {}, {"add Resources/Movies/clip.ogg u [] stream"}, ""},
        {{"addStreamFile", {"x.zzz", "u"}}, {}, {"add x.zzz u []"}, ""},
        {{"getFileStatus", {"abc.dvk"}}, {Result::Number(1)}, {}, ""},
        {{"getFileSendStatus", {"abc.dvk"}}, {Result::Number(0.5)}, {"sent? abc.dvk"}, ""},
        {{"pauseFileReceiving", {"abc.dvk"}}, {}, {"pause abc.dvk"}, ""},
        {{"resumeFileReceiving", {"abc.dvk"}}, {}, {"resume abc.dvk"}, ""},
        // A complete file is kept; a half one and an unknown one are removed.
        {{"cancelFileReceiving", {"abc.dvk"}}, {}, {}, ""},
        {{"cancelFileReceiving", {"half.xml"}}, {}, {"remove Resources/XML/half.xml"}, ""},
        {{"sendFile", {"abc.dvk", "http://h/up"}}, {Result::Boolean(true)}, {"send abc.dvk http://h/up"}, ""},
        {{"removeFile", {"abc.dvk"}}, {}, {"remove abc.dvk"}, ""},
        {{"empty", {}}, {}, {"empty"}, ""},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            // Entries without arguments exist, so the list is checked before its first element is
            // read.
            const std::string where = std::string(native ? "native " : "Lua ") + c.call.entry + " " + (c.call.args.empty() ? "" : c.call.args[0].text);
            cache.calls.clear();
            // Restored for each case because cancelFileReceiving and removeFile take entries out;
            // otherwise the native round would start from what the Lua round left.
            cache.status = {{"abc.dvk", 1.0f}, {"Resources/XML/half.xml", 0.5f}};
            LogCapture log;
            EXPECT_TRUE(Run(c.call, native) == c.wanted) << where;
            EXPECT_EQ(cache.calls, c.calls) << where;
            if (c.warning.empty()) EXPECT_TRUE(log.Entries().empty()) << where;
            else
            {
                // Fatal, because the next lines read the first entry.
                ASSERT_EQ(log.Entries().size(), 1u) << where;
                EXPECT_EQ(log.Entries()[0].text, c.warning) << where;
                EXPECT_EQ(log.Entries()[0].channel, 1u) << where;
            }
        }
}

TEST_F(CachePackageTest, WithoutHooksTheStatusEntriesWarnAndTheOthersStaySilent)
{
    struct Case
    {
        ScriptCallRunner::Call call;
        Results                wanted;
        bool                   warns;
    };
    // "a.xml" and "a.ogg" are valid names, so a warning here comes from the absent cache and not
    // from the name. The five entries that ask about or steer a transfer warn; adding, sending,
    // removing and emptying do not.
    const std::vector<Case> cases = {
        {{"getFileStatus", {"a.xml"}}, {Result::Number(-1)}, true},
        {{"getFileSendStatus", {"a.xml"}}, {Result::Number(-1)}, true},
        {{"pauseFileReceiving", {"a.xml"}}, {}, true},
        {{"resumeFileReceiving", {"a.xml"}}, {}, true},
        {{"cancelFileReceiving", {"a.xml"}}, {}, true},
        {{"addFile", {"a.xml", "u"}}, {}, false},
        {{"addStreamFile", {"a.ogg", "u"}}, {}, false},
        {{"sendFile", {"a.xml", "u"}}, {Result::Boolean(false)}, false},
        {{"removeFile", {"a.xml"}}, {}, false},
        {{"empty", {}}, {}, false},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            LogCapture log;
            EXPECT_TRUE(Run(c.call, native) == c.wanted) << c.call.entry;
            if (c.warns)
            {
                ASSERT_EQ(log.Entries().size(), 1u) << c.call.entry;
                EXPECT_EQ(log.Entries()[0].text, kUnavailable);
                // This message is on channel 0, while an invalid file name is reported on channel
                // 1.
                EXPECT_EQ(log.Entries()[0].channel, 0u);
            }
            else EXPECT_TRUE(log.Entries().empty()) << c.call.entry;
        }
}

TEST_F(CachePackageTest, PropertiesAndContentsReadOnlyInsideTheGamesFolders)
{
    // A 6 x 3 JPEG where the property reader looks for images, and a text holding a NUL byte.
    std::vector<uint8_t> pixels(6 * 3 * 3, 100), jpg(4096);
    // Goes in as the room available, 4096 bytes, and comes back as the size of the encoded
    // picture. Just that many bytes are written to the file below.
    uint32_t             length = uint32_t(jpg.size());
    ASSERT_TRUE(ImageUtils::EncodeJPG(6, 3, 3, pixels.data(), jpg.data(), &length, 90));
    std::filesystem::create_directories(dir.File("Resources/Textures"));
    dir.WriteFile("Resources/Textures/photo.JPG", std::string(jpg.begin(), jpg.begin() + length));
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold "ab".
    const std::string text("ab\0cd", 5);
    dir.WriteFile("notes.zzz", text);
    ASSERT_TRUE(WriteTestPack(dir.File("extra.dvk"), {{"readme", "packed"}}));
    PakFile* pack = VEK_NEW(PakFile, kMemoryTagCache);
    ASSERT_TRUE(pack->Open(String(dir.File("extra.dvk").c_str()), false, nullptr, String("gam"), 0, nullptr, false));
    pack->SetEnabled(true);
    kernel.GetFileManager()->AddPakFile(pack);
    // The file can go once the pack is open and mounted: "readme" is still read from it below.
    // Removing it any earlier would leave Open without a file.
    std::filesystem::remove(dir.File("extra.dvk"));
    for (bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "Lua");
        LogCapture log;
        // Property 1 of an image gives its width and property 2 its height, here the 6 and 3 that
        // were encoded.
        EXPECT_TRUE(Run({"getFileProperty", {"photo.JPG", 1}}, native) == (Results{Result::Number(6)}));
        EXPECT_TRUE(Run({"getFileProperty", {"photo.JPG", 2}}, native) == (Results{Result::Number(3)}));
        EXPECT_TRUE(Run({"getFileProperty", {"photo.png", 1}}, native) == (Results{Result::Nil()}));
        EXPECT_TRUE(Run({"getFileProperty", {"data.bin", 3}}, native) == (Results{Result::Nil()}));
        // The queries so far include files that don't exist, and those give nil without a log
        // line.
        EXPECT_TRUE(log.Entries().empty());
        // Property 6 is the size in bytes. It counts the NUL and what follows, so it is 5 and not
        // 2.
        EXPECT_TRUE(Run({"getFileProperty", {"notes.zzz", 6}}, native) == (Results{Result::Number(5)}));
        // Every byte reaches Lua; the native copy ends at the NUL.
        EXPECT_TRUE(Run({"getFileContentAsString", {"notes.zzz"}}, native) ==
                    (Results{Result::String(native ? std::string("ab") : text)}));
        EXPECT_TRUE(Run({"getFileContentAsString", {"missing.zzz"}}, native) == (Results{Result::String("")}));
        // A name that is no cache name is read as given from a mounted pack.
        EXPECT_TRUE(Run({"getFileContentAsString", {"readme"}}, native) == (Results{Result::String("packed")}));
        // Names that lead out of the game's folders read nothing.
        for (const char* outside : {"/etc/hostname", "../../x", "file:///etc/hostname", "../notes.zzz"})
            EXPECT_TRUE(Run({"getFileContentAsString", {outside}}, native) == (Results{Result::String("")})) << outside;
    }
}

TEST_F(CachePackageTest, NativeContentFunctionsCopyTheCallersMemory)
{
    Hook(true);
    dir.WriteFile("notes.zzz", "hello");
    // Taken directly from the package's table, because these two entries work on a raw pointer
    // that the test supplies itself.
    const NativeAPIFunction get = FindNative("cache", "getFileContent"), set = FindNative("cache", "setFileContent");
    ASSERT_TRUE(get && set);
    char  memory[16] = {};
    Value in[3], out[1];
    // A number as the name: false, nothing opened.
    in[0].SetNumber(3.0f);
    in[1].SetPointer(memory);
    // The return value is the number of results written, which is 1 even when the call fails.
    // Success or failure is in out[0].
    ASSERT_EQ(get(2, in, out), 1);
    EXPECT_FALSE(out[0].GetBoolean());
    in[0].SetString("notes.zzz");
    ASSERT_EQ(get(2, in, out), 1);
    EXPECT_TRUE(out[0].GetBoolean());
    // The call passes no size for the destination, so the caller has to provide room for the whole
    // file: 5 bytes here, in an array of 16.
    EXPECT_EQ(std::string(memory, 5), "hello");
    // A destination that is not a pointer is refused, although the file name is valid.
    in[1].SetNumber(1.0f);
    get(2, in, out);
    EXPECT_FALSE(out[0].GetBoolean());

    // Writes go to the cache under the mapped name; true once the cache holds the file.
    const char bytes[] = "0123456789";
    in[0].SetString("saved.xml");
    in[1].SetPointer(const_cast<char*>(bytes));
    // A size of zero is refused before the write hook is reached, so the cache stays without
    // contents.
    in[2].SetNumber(0.0f);
    ASSERT_EQ(set(3, in, out), 1);
    EXPECT_FALSE(out[0].GetBoolean());
    EXPECT_TRUE(cache.written.empty());
    // Takes 5 of the 10 digits, which shows that the given size limits the write and not the end
    // of the string.
    in[2].SetNumber(5.0f);
    ASSERT_EQ(set(3, in, out), 1);
    EXPECT_TRUE(out[0].GetBoolean());
    // "saved.xml" was mapped to its folder on the way, as in the table of the first test, and the
    // contents are the first 5 digits.
    EXPECT_EQ(cache.written["Resources/XML/saved.xml"], "01234");
}
