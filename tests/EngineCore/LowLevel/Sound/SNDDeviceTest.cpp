#include <gtest/gtest.h>
#include <cmath>
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

TEST(SNDDevice, BackEndTypeDecidesWhetherTheDeviceOpens)
{
    struct Case
    {
        uint32_t type;
        bool     opens;
    };
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {8, false}, {12, false}, {13, true}, {14, false}, {255, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        SNDDevice device;
        EXPECT_FALSE(device.IsOpen());
        ASSERT_TRUE(device.SetBackEnd(uint8_t(c.type)));
        EXPECT_EQ(device.Open(), c.opens);
        EXPECT_EQ(device.IsOpen(), c.opens);
        EXPECT_EQ(device.IsInitialized(), c.opens);
    }
    // The OpenAL output is the default back-end.
    SNDDevice device;
    EXPECT_EQ(device.GetType(), uint32_t(SNDDevice::kBackEndOpenAL));
}

TEST(SNDDevice, BackEndCannotChangeWhileOpenAndShutdownClosesIt)
{
    SNDDevice device;
    ASSERT_TRUE(device.Open());
    EXPECT_FALSE(device.SetBackEnd(0));
    EXPECT_EQ(device.GetType(), 1u);
    EXPECT_TRUE(device.Shutdown());
    EXPECT_FALSE(device.IsOpen());
    EXPECT_TRUE(device.Shutdown());
    // Closed again, the device takes a new type; type 0 keeps sound off from then on.
    EXPECT_TRUE(device.SetBackEnd(0));
    EXPECT_FALSE(device.Open());
}

TEST(SNDDevice, LevelsAreClampedAndRefusedWhileClosed)
{
    SNDDevice device;
    // Closed: the defaults stay.
    device.SetMasterVolume(0.2f);
    device.SetGlobalSoundVolume(0.3f);
    device.SetGlobalMusicVolume(0.4f);
    EXPECT_FLOAT_EQ(device.GetMasterVolume(), 0.5f);
    EXPECT_FLOAT_EQ(device.GetGlobalSoundVolume(), 1.0f);
    EXPECT_FLOAT_EQ(device.GetGlobalMusicVolume(), 1.0f);

    ASSERT_TRUE(device.Open());
    struct Case
    {
        float in, out;
    };
    const Case cases[] = {{0.25f, 0.25f}, {-3.0f, 0.0f}, {7.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {NAN, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        device.SetMasterVolume(c.in);
        device.SetGlobalSoundVolume(c.in);
        device.SetGlobalMusicVolume(c.in);
        EXPECT_FLOAT_EQ(device.GetMasterVolume(), c.out);
        EXPECT_FLOAT_EQ(device.GetGlobalSoundVolume(), c.out);
        EXPECT_FLOAT_EQ(device.GetGlobalMusicVolume(), c.out);
    }
    // The two gains are independent of each other and of the master volume.
    device.SetMasterVolume(0.9f);
    device.SetGlobalSoundVolume(0.1f);
    device.SetGlobalMusicVolume(0.6f);
    EXPECT_FLOAT_EQ(device.GetMasterVolume(), 0.9f);
    EXPECT_FLOAT_EQ(device.GetSoundGain(), 0.1f);
    EXPECT_FLOAT_EQ(device.GetMusicGain(), 0.6f);
}

TEST(SNDDevice, MuteSuspendListenerAndResetOnlyWhileRunning)
{
    const float position[3] = {1, 2, 3}, forward[3] = {0, 0, 1}, up[3] = {1, 0, 0};
    SNDDevice device;
    // Not running: every call is ignored.
    device.SetMuted(true);
    device.Suspend(true);
    device.SetListener(position, forward, up);
    device.Reset();
    EXPECT_FALSE(device.IsMuted());
    EXPECT_FALSE(device.IsSuspended());
    EXPECT_FLOAT_EQ(device.GetListenerForward()[2], -1.0f);
    EXPECT_EQ(device.GetResetCount(), 0u);

    ASSERT_TRUE(device.Open());
    device.SetMasterVolume(0.8f);
    device.SetMuted(true);
    EXPECT_FLOAT_EQ(device.GetListenerGain(), 0.0f);
    device.SetMuted(false);
    EXPECT_FLOAT_EQ(device.GetListenerGain(), 0.8f);
    device.SetListener(position, forward, up);
    EXPECT_FLOAT_EQ(device.GetListenerPosition()[1], 2.0f);
    EXPECT_FLOAT_EQ(device.GetListenerUp()[0], 1.0f);

    // Suspended: the device ignores everything but the resume.
    device.Suspend(true);
    device.SetMuted(true);
    device.SetListener(up, up, up);
    device.Reset();
    EXPECT_FALSE(device.IsMuted());
    EXPECT_FLOAT_EQ(device.GetListenerPosition()[1], 2.0f);
    EXPECT_EQ(device.GetResetCount(), 0u);
    device.Suspend(false);
    device.Reset();
    EXPECT_EQ(device.GetResetCount(), 1u);
}
