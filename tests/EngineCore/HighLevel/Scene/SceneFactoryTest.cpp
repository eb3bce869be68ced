/*
 * Checks how the scene factory shares scenes by name. Asking for a name again returns the same
 * scene with one more reference, and the factory forgets a scene when its last reference is
 * released. Each test starts the kernel, borrows its factory and shuts the kernel down afterwards,
 * so a test pairs each reference it takes with a Release.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "support/LogCapture.h"

namespace
{
class SceneFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(Kernel::GetInstance().Init(1));
        factory = Kernel::GetInstance().GetSceneFactory();
        ASSERT_NE(factory, nullptr);
    }
    void TearDown() override { Kernel::GetInstance().Shutdown(); }

    SceneFactory* factory = nullptr;
};

TEST_F(SceneFactoryTest, NamesAreUniqueAndSharedByReference)
{
    Scene* level = factory->GetScene(String("Level1"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->GetRefCount(), 1u);
    EXPECT_EQ(level->GetNameKey(), 0x00544193u);
    EXPECT_TRUE(level->GetFlags() & Scene::kFlagNamed);
    EXPECT_EQ(factory->GetScene(String("Level1")), level);
    EXPECT_EQ(level->GetRefCount(), 2u);

    // Case matters; the empty name is a name like any other.
    Scene* lower = factory->GetScene(String("level1"));
    ASSERT_NE(lower, nullptr);
    EXPECT_NE(lower, level);
    // NewScene refuses a taken name with null, where GetScene would hand out the existing scene.
    EXPECT_EQ(factory->NewScene(String("Level1")), nullptr);
    Scene* unnamed = factory->NewScene(String(""));
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(factory->NewScene(String("")), nullptr);
    EXPECT_FALSE(factory->SetSceneName(lower, String("Level1")));
    // The empty name is refused only because unnamed already holds it.
    EXPECT_FALSE(lower->SetName(String("")));
    EXPECT_STREQ(lower->GetName().Chars(), "level1");
    // Level1, level1 and the empty name; the refused calls added nothing.
    EXPECT_EQ(factory->GetSceneCount(), 3u);

    lower->Release();
    EXPECT_EQ(factory->GetSceneCount(), 2u);
    unnamed->Release();
    // Level1 was fetched twice, so the count drops from 2 to 1 here and the scene goes with the
    // next Release.
    level->Release();
    level->Release();
    EXPECT_EQ(factory->GetSceneCount(), 0u);
    Scene* again = factory->GetScene(String("Level1"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetRefCount(), 1u);
    again->Release();
}

TEST_F(SceneFactoryTest, DumpListsScenesWithTheirReferences)
{
    Scene* level = factory->GetScene(String("Level1"));
    // The result is dropped but its reference stays: it gives the (2) in the dump and needs the
    // second Release below.
    factory->GetScene(String("Level1"));
    Scene* unnamed = factory->NewScene(String(""));
    LogCapture log;
    factory->Dump();
    std::vector<std::string> lines;
    for (const LogCapture::Entry& e : log.Entries())
        if (e.channel == 0) lines.push_back(e.text);
    // The empty name is printed as 'Unknown'.
    const std::vector<std::string> expected = {
        "========================", "Dumping Scene Factory :", "========================", "Scenes (2) :",
        "    -> 'Level1' (2)",      "    -> 'Unknown' (1)",     "========================"};
    EXPECT_EQ(lines, expected);

    // Only a named scene says goodbye.
    log.Clear();
    unnamed->Release();
    EXPECT_FALSE(log.ContainsSubstring("Closed Scene"));
    level->Release();
    level->Release();
    EXPECT_TRUE(log.Contains("Closed Scene 'Level1'"));
}

TEST_F(SceneFactoryTest, HooksHearOfClearedScenes)
{
    struct Heard
    {
        std::vector<std::string> names;
        static void Hook(const char* name, void* data, SceneFactory*) { static_cast<Heard*>(data)->names.push_back(name); }
    } heard;
    factory->SetClearedHook(&Heard::Hook, &heard);
    Scene* level = factory->GetScene(String("Level1"));
    level->Clear();
    EXPECT_EQ(heard.names, std::vector<std::string>({"Level1"}));
    // The factory outlives heard, a local of this test, so the hook must go before the body ends.
    factory->SetClearedHook(nullptr, nullptr);
    level->Release();
}
}
