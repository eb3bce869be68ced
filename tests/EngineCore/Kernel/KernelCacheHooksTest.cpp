/*
 * Checks how the kernel's cache functions pass their calls to registered hooks, and what they
 * return when no hook is set. HookTable registers six hooks that note the name they receive in one
 * Calls record, reached through the user data pointer. The hooks sit in the single Kernel instance
 * and stay until cleared, so the test without hooks depends on HookTable clearing them.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "support/LogCapture.h"

namespace
{
struct Calls
{
    std::vector<std::string> names;
    // Starts as true so that the false passed on for an .xml file can be told from a hook that did
    // not run.
    bool                     stream = true;
};

struct HookTable
{
    Calls calls;
    HookTable()
    {
        Kernel& k = Kernel::GetInstance();
        // The lambdas capture nothing, so the record comes in as u. The comma runs Record first
        // and then gives the hook's fixed result.
        k.SetCacheWriteContentHook([](const String& n, const Buffer&, void* u) { return Record(u, n), true; }, &calls);
        k.SetCacheRemoveFileHook([](const String& n, void* u) { return Record(u, n), true; }, &calls);
        k.SetCacheSendFileHook([](const String& n, const String&, void* u) { return Record(u, n), true; }, &calls);
        k.SetCacheFileStatusHook([](const String& n, void* u) { return Record(u, n), 0.5f; }, &calls);
        k.SetCacheSendStatusHook([](const String& n, void* u) { return Record(u, n), 0.75f; }, &calls);
        k.SetCacheAddFileHook(
            [](const String& n, const String&, const String&, bool stream, void* u) {
                Record(u, n);
                static_cast<Calls*>(u)->stream = stream;
            },
            &calls);
    }
    ~HookTable()
    {
        // The kernel outlives this object, and its hooks would otherwise keep a pointer to a
        // destroyed calls member.
        Kernel& k = Kernel::GetInstance();
        k.SetCacheWriteContentHook(nullptr, nullptr);
        k.SetCacheRemoveFileHook(nullptr, nullptr);
        k.SetCacheSendFileHook(nullptr, nullptr);
        k.SetCacheFileStatusHook(nullptr, nullptr);
        k.SetCacheSendStatusHook(nullptr, nullptr);
        k.SetCacheAddFileHook(nullptr, nullptr);
    }
    static void Record(void* u, const String& n) { static_cast<Calls*>(u)->names.push_back(n.Chars()); }
};
}

TEST(KernelCacheHooks, NeutralResultsWithoutHooks)
{
    Kernel&    k = Kernel::GetInstance();
    LogCapture log;
    Buffer     buffer;
    String     name("doc.xml"), uri("http://host/");
    EXPECT_FALSE(k.CacheWriteFile(name, buffer));
    EXPECT_FALSE(k.CacheRemoveFile(name));
    EXPECT_FALSE(k.CacheSendFile(name, uri));
    k.CacheAddFile(name, uri, String(), false);
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(k.GetCacheFileStatus(name), -1.0f);
    EXPECT_EQ(k.GetCacheFileSendStatus(name), -1.0f);
    // Only the two status queries log; the four calls before them stay silent.
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries()[0].text, "Cache system not available...");
    EXPECT_EQ(log.Entries()[0].channel, 0u);
}

TEST(KernelCacheHooks, HooksReceiveTheMappedNameAndTheirUserData)
{
    HookTable  hooks;
    Kernel&    k = Kernel::GetInstance();
    Buffer     buffer;
    String     temp("Halcyra@@Cache@@Temp/0x1234.xml"), uri("http://host/");
    EXPECT_TRUE(k.CacheWriteFile(temp, buffer));
    EXPECT_TRUE(k.CacheRemoveFile(temp));
    EXPECT_TRUE(k.CacheSendFile(temp, uri));
    EXPECT_EQ(k.GetCacheFileStatus(temp), 0.5f);
    EXPECT_EQ(k.GetCacheFileSendStatus(temp), 0.75f);
    k.CacheAddFile(temp, uri, String("H: v"), true);
    EXPECT_FALSE(hooks.calls.stream); // only movies stream
    ASSERT_EQ(hooks.calls.names.size(), 6u);
    for (const std::string& n : hooks.calls.names) EXPECT_EQ(n, temp.Chars());

    // An invalid name is reported once and never reaches a hook.
    hooks.calls.names.clear();
    LogCapture log;
    EXPECT_FALSE(k.CacheWriteFile(String("a.bc"), buffer));
    // The hook would have answered 0.5, so -1 shows that the name was refused before reaching it.
    EXPECT_EQ(k.GetCacheFileStatus(String("noext")), -1.0f);
    EXPECT_TRUE(hooks.calls.names.empty());
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries()[0].text, "Cache : invalid file name ( 'a.bc' ) : format must be 'filename.ext'");
    EXPECT_EQ(log.Entries()[0].channel, 1u);
    EXPECT_EQ(std::string(k.GetCacheFileName(String("game.dvk")).Chars()), "game.dvk");
}
