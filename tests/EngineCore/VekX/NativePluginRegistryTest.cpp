/*
 * Fills the process-wide plugin registry and checks that it holds exactly 64 entries, finds them
 * by index and refuses one more.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "EngineCore/HighLevel/Game/NativePlugin.h"
#include "EngineCore/VekX/NativePluginRegistry.h"

TEST(NativePluginRegistry, HoldsSixtyFourPluginsInOrder)
{
    // The registry lives for the process and never drops an entry: fill what is left of it.
    static NativePlugin plugins[NativePluginRegistry::kCapacity];
    // Eight bytes fit the longest name, p63, and its terminator.
    static char names[NativePluginRegistry::kCapacity][8];
    const uint32_t start = NativePluginRegistry::GetCount();
    // Starting at the current count keeps slot i, plugins[i] and its name in step, whatever was
    // registered before.
    for (uint32_t i = start; i < NativePluginRegistry::kCapacity; ++i)
    {
        snprintf(names[i], sizeof names[i], "p%u", i);
        ASSERT_TRUE(NativePluginRegistry::Register(&plugins[i], names[i])) << i;
    }
    EXPECT_EQ(NativePluginRegistry::GetCount(), 64u);
    EXPECT_FALSE(NativePluginRegistry::Register(&plugins[0], "p65"));
    EXPECT_EQ(NativePluginRegistry::GetCount(), 64u);
    EXPECT_EQ(NativePluginRegistry::GetPluginAt(63), &plugins[63]);
    EXPECT_STREQ(NativePluginRegistry::GetIdentifierAt(63), "p63");
    EXPECT_EQ(NativePluginRegistry::GetPluginAt(64), nullptr);
    EXPECT_EQ(NativePluginRegistry::GetIdentifierAt(64), nullptr);
    // As a signed number this index would be -1 and slip under a signed bound check.
    EXPECT_EQ(NativePluginRegistry::GetPluginAt(0xFFFFFFFFu), nullptr);
}
