#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"

// The setters only store what is asked, within the manager's own limits; the device's limits
// apply later, when a pass takes the settings.
TEST(ShadowManagerTest, RequestsAreKeptWithinTheirLimits)
{
    ShadowManager shadows;
    struct Case
    {
        uint32_t asked, cascades, pcf, blurPasses, downscale;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 0}, {1, 1, 0, 1, 1}, {2, 2, 0, 2, 2}, {3, 2, 0, 3, 3},
        {4, 2, 4, 4, 3}, {7, 2, 4, 7, 3}, {8, 2, 8, 8, 3}, {200, 2, 8, 8, 3},
    };
    for (const Case& c : cases)
    {
        shadows.SetCascadeCount(c.asked);
        shadows.SetPCFSampleCount(c.asked);
        shadows.SetBlurPassCount(c.asked);
        shadows.SetBlurDownscaleU(c.asked);
        shadows.SetBlurDownscaleV(c.asked);
        EXPECT_EQ(shadows.GetRequestedCascadeCount(), c.cascades) << "asked " << c.asked;
        EXPECT_EQ(shadows.GetRequestedPCFSamples(), c.pcf) << "asked " << c.asked;
        EXPECT_EQ(shadows.GetBlurPassCount(), c.blurPasses) << "asked " << c.asked;
        EXPECT_EQ(shadows.GetRequestedBlurDownscaleU(), c.downscale) << "asked " << c.asked;
        EXPECT_EQ(shadows.GetRequestedBlurDownscaleV(), c.downscale) << "asked " << c.asked;
    }
    shadows.SetBufferSize(64);
    EXPECT_EQ(shadows.GetRequestedBufferSize(), 128u);
    shadows.SetBufferSize(4096);
    EXPECT_EQ(shadows.GetRequestedBufferSize(), 4096u);
    // Nothing reaches the settings in use before a pass.
    EXPECT_EQ(shadows.GetBufferSize(), 512u);
    EXPECT_EQ(shadows.GetCascadeCount(), 0u);
}

TEST(ShadowManagerTest, SwitchingOffEmptiesTheLists)
{
    ShadowManager shadows;
    EXPECT_TRUE(shadows.IsEnabled());
    Object* some = reinterpret_cast<Object*>(&shadows); // never dereferenced
    shadows.GetCasters().Add(some);
    shadows.GetReceivers().Add(some);
    shadows.GetLights().Add(some);
    shadows.SetEnabled(false);
    EXPECT_FALSE(shadows.IsEnabled());
    EXPECT_TRUE(shadows.GetCasters().IsEmpty());
    EXPECT_TRUE(shadows.GetReceivers().IsEmpty());
    EXPECT_TRUE(shadows.GetLights().IsEmpty());
}
