/*
 * Checks that the kernel starts, shuts down and starts again with the right state around it: log
 * channel names, run mode, data path, random seed and noise tables. The tests work on the one
 * instance that GetInstance returns, so what one leaves behind reaches the next. A test that calls
 * Init therefore ends with Shutdown.
 */
#include <gtest/gtest.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Noise.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "support/LogCapture.h"

TEST(Kernel, InitNamesChannelsAndLogsTheStartLine)
{
    Kernel& k = Kernel::GetInstance();
    LogCapture log;
    ASSERT_TRUE(k.Init(1));
    EXPECT_TRUE(k.IsInitialized());
    // The numbers run from 0 to 9 and then jump to 116, and 10 below must have no name.
    struct { uint32_t channel; const char* name; } channels[] = {
        {0, "None"}, {1, "Debug"}, {2, "Rendering"}, {3, "Load/Save"}, {4, "Import/Export"}, {5, "Scripting"},
        {6, "Game"}, {7, "Sound"}, {8, "HUD"}, {9, "Animation"}, {116, "Network"}};
    for (auto c : channels) EXPECT_STREQ(Log::GetChannelName(c.channel), c.name) << c.channel;
    EXPECT_EQ(Log::GetChannelName(10), nullptr);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, 'M');
    EXPECT_EQ(log.Entries()[0].channel, 1u);
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // memory figure free.
    EXPECT_EQ(log.Entries()[0].text.rfind("VekKernel initialized (memory used: ", 0), 0u);
    EXPECT_NE(log.Entries()[0].text.find("main thread ID: "), std::string::npos);
    k.Shutdown();
}

TEST(Kernel, SecondInitKeepsRunModeAndShutdownIsIdempotent)
{
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    LogCapture log;
    EXPECT_TRUE(k.Init(0));
    // Init on a running kernel reports success but ignores its argument, so the mode stays 1 and
    // no second start line is logged.
    EXPECT_EQ(k.GetRunMode(), 1);
    EXPECT_TRUE(log.Entries().empty());
    k.Shutdown();
    EXPECT_FALSE(k.IsInitialized());
    EXPECT_EQ(Log::GetChannelName(0), nullptr); // channels cleared at the end
    k.Shutdown();
    ASSERT_TRUE(k.Init(0)); // rebuilds after a shutdown
    EXPECT_EQ(k.GetRunMode(), 0);
    EXPECT_TRUE(log.ContainsSubstring("VekKernel initialized"));
    EXPECT_STREQ(Log::GetChannelName(116), "Network");
    k.Shutdown();
}

// Runs without Init, so it reads values the shared instance holds while shut down.
TEST(Kernel, ConstructionDefaults)
{
    Kernel& k = Kernel::GetInstance();
    EXPECT_EQ(k.GetFileTagKind(), 3u);
    EXPECT_FALSE(k.IsEmbedded());
    EXPECT_EQ(k.GetMainThreadID(), uintptr_t(pthread_self()));
    EXPECT_FALSE(k.IsStopRequested());
}

TEST(Kernel, DataPathEndsWithASeparatorAndShutdownEmptiesIt)
{
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    EXPECT_EQ(k.GetDataPath().GetSize(), 0u);
    struct { const char* given; const char* stored; } cases[] = {
        {"", ""}, {"data", "data/"}, {"data/", "data/"}, {"data\\", "data\\"}, {"/a/b", "/a/b/"}};
    // A slash or a backslash at the end counts as the separator. The empty path stays empty, as
    // adding a slash would turn it into the root directory.
    for (auto c : cases)
    {
        k.SetDataPath(String(c.given));
        EXPECT_TRUE(k.GetDataPath().EqualsCString(c.stored)) << c.given;
    }
    k.SetDataPath(String("data"));
    k.Shutdown();
    EXPECT_EQ(k.GetDataPath().GetSize(), 0u);
    EXPECT_EQ(k.GetDataPath().GetData(), nullptr);
}

TEST(Kernel, InitSeedsTheGeneratorsAndBuildsTheNoiseTables)
{
    // A known seed is set first, so a different one afterwards shows that Init reseeded.
    Random::SetSeed(1);
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    EXPECT_NE(Random::GetSeed(), 1);
    EXPECT_NE(Noise::Noise1(0.5f), 0.0f);
    k.Shutdown();
}
