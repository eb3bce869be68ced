/*
 * Checks two parts of a game: its table of numbered option words, and the timing that turns
 * measured frame times into reported ones. SetOption stores a word and, when asked to apply it,
 * tells a hook and then passes the value to its owner, such as the shadow manager, renderer,
 * graphics device or render target. Whether those owners exist depends on the device being started
 * before the game is made, so the option tests choose that order themselves. The timing tests run
 * a game without a kernel and mostly replace its clock and sleep with a scripted pair, which makes
 * the results exact.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformTest.h"
#include "support/GLContext.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/GLAvailability.h"

namespace
{
// Option words are 32-bit integers, so a float option travels as its bit pattern: 1.0f becomes
// 0x3F800000, not 1. Copying the bytes avoids reading a float through an integer pointer, which
// C++ does not allow.
uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// What the option-changed hook heard: "index=value", with a note of the renderer's soft
// particle switch at that moment (the hook runs before the option takes effect).
struct HookLog
{
    std::vector<std::string> calls;
    std::vector<int>         softParticlesWhenTold;
};
void OnOptionChanged(Game*, uint32_t option, uint32_t value, void* userData)
{
    HookLog* log = static_cast<HookLog*>(userData);
    log->calls.push_back(std::to_string(option) + "=" + std::to_string(value));
    Renderer* renderer = Kernel::GetInstance().GetRenderer();
    // The -1 stands apart from the switch values 0 and 1, so a call made while no renderer exists
    // can be told from one that found the switch off.
    log->softParticlesWhenTold.push_back(renderer ? renderer->GetSoftParticles() : -1);
}

// A frame clock the test drives: the next elapsed times, and the sleeps asked for.
struct FakeClock
{
    // Times are in seconds here, whereas the sleeps below are in whole milliseconds.
    std::vector<float>    elapsed;
    size_t                next = 0;
    std::vector<uint32_t> sleeps;
};
float FakeElapsed(void* userData)
{
    FakeClock* clock = static_cast<FakeClock*>(userData);
    // When the script has run out, further calls measure no time at all instead of reading past
    // the end.
    return clock->next < clock->elapsed.size() ? clock->elapsed[clock->next++] : 0.0f;
}
// Only the request is recorded: nothing waits, and the scripted times do not move on because of a
// sleep.
void FakeSleep(uint32_t milliseconds, void* userData) { static_cast<FakeClock*>(userData)->sleeps.push_back(milliseconds); }

// A started kernel; the device tests start the kernel's graphics device on Mesa first, so
// that the kernel's renderer exists before the game is made.
class GameOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTest::Reset();
        // Cleared before the kernel starts, so that values set on the machine running the tests
        // cannot influence what it sets up.
        env.Unset("WIDTH").Unset("HEIGHT").Unset("ORIENTATION");
        ASSERT_TRUE(k.Init(1));
    }
    void TearDown() override
    {
        if (game) game->Release();
        k.Shutdown();
        PlatformTest::Reset();
    }
    // Succeeds only if the device came up and the kernel has a renderer, since the tests go on to
    // use both. Shadows in particular follows the renderer pointer without a check.
    bool StartDevice()
    {
        GFXDevice* device = k.GetGFXDevice();
        device->Init(0, 0, 1024, 600, 0, 0, 0, 0, 0, 0, 0, 0);
        GLContext::PinDriverLibraries();
        return device->IsInitialized() && k.GetRenderer();
    }
    // Kept out of SetUp because the constructor applies the default options to whatever exists at
    // that moment. A test that wants them to reach the renderer starts the device first.
    void MakeGame() { game = VEK_NEW(Game, kMemoryTagNone); }
    GFXDevice*     Device() const { return k.GetGFXDevice(); }
    ShadowManager* Shadows() const { return k.GetRenderer()->GetShadowManager(); }

    Kernel&   k = Kernel::GetInstance();
    ScopedEnv env;
    Game*     game = nullptr;
    HookLog   log;
};

#define REQUIRE_DEVICE() \
    VEK_REQUIRE_GL(StartDevice())

// A game without a kernel, for the frame timing.
class GameFrameTimingTest : public ::testing::Test
{
protected:
    void SetUp() override { game = VEK_NEW(Game, kMemoryTagNone); }
    void TearDown() override { game->Release(); }
    // Drives RegulateFrameTime through the fake clock with these measured times.
    void Frames(std::initializer_list<float> times)
    {
        // One time is added for one regulation, so the script and the frames stay in step. The
        // test must have installed the fake clock with SetFrameClock beforehand, otherwise these
        // times are not read.
        for (float t : times)
        {
            clock.elapsed.push_back(t);
            game->RegulateFrameTime();
        }
    }
    Game*     game = nullptr;
    FakeClock clock;
};
}

TEST_F(GameOptionsTest, ANewGameHoldsTheDefaultsWithoutADevice)
{
    MakeGame();
    struct Case
    {
        uint32_t index, value;
    };
    // Option 1 = 1 stores 2 into option 23 on the way; the later default 23 = 1 wins.
    const Case cases[] = {{1, 1},  {2, 0},      {3, 0},     {4, 0},     {10, 1},  {11, 2},  {16, 4},       {17, 1024},
                          {18, 1}, {19, 0},     {21, 1},    {23, 1},    {25, 1},  {27, 512}, {33, 4096},   {37, 1},
                          {40, 1}, {41, 1},     {43, 6},    {44, 6},    {50, 4096}, {53, 8}, {54, 1048576}, {56, 5},
                          {57, 1}, {31, Bits(0.045f)}, {32, Bits(0.45f)}, {58, 0}, {63, 0}};
    // Float defaults are compared by their bits, which demands the exact value and not a close
    // one.
    for (const Case& c : cases) EXPECT_EQ(game->GetOption(c.index), c.value) << "option " << c.index;
    // No device ran: no renderer was made for the shadow and renderer defaults.
    EXPECT_EQ(k.GetRenderer(), nullptr);
}

TEST_F(GameOptionsTest, WithoutADeviceRendererOptionsAreStoredOnly)
{
    MakeGame();
    const uint32_t options[][2] = {{16, 2},  {17, 512}, {18, 0}, {19, 8}, {20, 1}, {21, 0}, {34, 1}, {36, Bits(0.5f)},
                                   {37, 3},  {38, 2},   {39, 0}, {40, 0}, {45, 1}, {11, 0}, {12, 1}, {23, 16},
                                   {24, Bits(1.0f)}, {29, 1}, {41, 0}, {43, 2}, {46, 1}, {47, 640}};
    for (const auto& o : options)
    {
        game->SetOption(o[0], o[1], true);
        EXPECT_EQ(game->GetOption(o[0]), o[1]) << "option " << o[0];
    }
    // The shadow preset fills its options even with no shadow manager to reach.
    game->SetOption(Game::kOptionDynamicShadowsQuality, 5, true);
    EXPECT_EQ(game->GetOption(16), 4u);
    EXPECT_EQ(game->GetOption(17), 1024u);
    EXPECT_EQ(game->GetOption(18), 1u);
    EXPECT_EQ(game->GetOption(19), 8u);
    EXPECT_EQ(k.GetRenderer(), nullptr);
}

TEST_F(GameOptionsTest, OptionsOutsideTheTableChangeNothing)
{
    MakeGame();
    game->SetOptionChangedHook(OnOptionChanged, &log);
    // 64 is the first index past the table, whose last entry is 63, and 0xFFFFFFFF is the largest
    // index possible. Reading either gives 0, and the hook is not told about the rejected writes.
    game->SetOption(64, 7, true);
    game->SetOption(0xFFFFFFFFu, 7, true);
    EXPECT_EQ(game->GetOption(64), 0u);
    EXPECT_EQ(game->GetOption(0xFFFFFFFFu), 0u);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(GameOptionsTest, InvalidShadowCountAndSizeWarnAndLeaveTheShadowManager)
{
    REQUIRE_DEVICE();
    MakeGame();
    ShadowManager* shadows = Shadows();
    // Values unlike the defaults 4 and 1024 that the constructor applied, with shadows off, so
    // that any effect of the invalid words below would show.
    shadows->SetCascadeCount(1);
    shadows->SetBufferSize(512);
    shadows->SetEnabled(false);

    LogCapture capture;
    game->SetOption(Game::kOptionDynamicShadowsBufferCount, 5, true);
    EXPECT_TRUE(capture.Contains("kOptionDynamicShadowsBufferCount : invalid parameter (use 0, 1, 2, 3 or 4)"));
    EXPECT_FALSE(shadows->IsEnabled());
    EXPECT_EQ(shadows->GetRequestedCascadeCount(), 1u);
    // The word is stored even though the shadow manager refused it, so reading an option back does
    // not prove that it took effect.
    EXPECT_EQ(game->GetOption(16), 5u);

    game->SetOption(Game::kOptionDynamicShadowsBufferSize, 1000, true);
    EXPECT_TRUE(capture.Contains("kOptionDynamicShadowsBufferSize : invalid parameter (use 128, 256, 512, 1024, 2048 or 4096)"));
    EXPECT_EQ(shadows->GetRequestedBufferSize(), 512u);
    EXPECT_EQ(game->GetOption(17), 1000u);
}

TEST_F(GameOptionsTest, ShadowQualityPresetsReachTheShadowManagerWithoutTellingTheHook)
{
    REQUIRE_DEVICE();
    MakeGame();
    ShadowManager* shadows = Shadows();
    // Installed after the game was made, so the defaults from the constructor do not appear in the
    // log.
    game->SetOptionChangedHook(OnOptionChanged, &log);

    game->SetOption(Game::kOptionDynamicShadowsQuality, 4, true);
    EXPECT_TRUE(shadows->IsEnabled());
    EXPECT_EQ(shadows->GetRequestedCascadeCount(), 2u); // 4 buffers ask for more than one cascade
    EXPECT_TRUE(shadows->IsScreenSpaceBlurWanted());
    EXPECT_EQ(shadows->GetRequestedPCFSamples(), 4u);
    EXPECT_EQ(shadows->GetRequestedBufferSize(), 1024u);
    EXPECT_EQ(game->GetOption(16), 4u);
    EXPECT_EQ(game->GetOption(17), 1024u);
    EXPECT_EQ(game->GetOption(18), 1u);
    EXPECT_EQ(game->GetOption(19), 4u);
    // Preset 4 wrote options 16 to 19 as well, but the hook hears just the option that was set,
    // not the ones filled in from it.
    EXPECT_EQ(log.calls, std::vector<std::string>({"2=4"}));

    game->SetOption(Game::kOptionDynamicShadowsQuality, 1, true);
    EXPECT_FALSE(shadows->IsScreenSpaceBlurWanted());
    EXPECT_EQ(shadows->GetRequestedPCFSamples(), 0u);
    // Preset 1 asks for 3 buffers, without the blur and without extra samples.
    EXPECT_EQ(game->GetOption(16), 3u);

    // Quality 0 switches shadows off and leaves the rest as it was.
    game->SetOption(Game::kOptionDynamicShadowsQuality, 0, true);
    EXPECT_FALSE(shadows->IsEnabled());
    EXPECT_EQ(game->GetOption(16), 3u);
    EXPECT_EQ(shadows->GetRequestedBufferSize(), 1024u);
    // Beyond 5 nothing happens.
    game->SetOption(Game::kOptionDynamicShadowsQuality, 6, true);
    // Shadows were off before this call, so a value of 6 treated as a preset would have switched
    // them on again.
    EXPECT_FALSE(shadows->IsEnabled());
}

TEST_F(GameOptionsTest, ShadowOptionsReachTheirSetters)
{
    REQUIRE_DEVICE();
    MakeGame();
    ShadowManager* shadows = Shadows();

    // Option 16 does double duty: 0 switches shadows off, and other valid counts switch them on. A
    // count of 1 requests one cascade and 3 requests two, the same number that 4 gives in the
    // preset test.
    game->SetOption(16, 0, true);
    EXPECT_FALSE(shadows->IsEnabled());
    game->SetOption(16, 1, true);
    EXPECT_TRUE(shadows->IsEnabled());
    EXPECT_EQ(shadows->GetRequestedCascadeCount(), 1u);
    game->SetOption(16, 3, true);
    EXPECT_EQ(shadows->GetRequestedCascadeCount(), 2u);

    game->SetOption(17, 2048, true);
    EXPECT_EQ(shadows->GetRequestedBufferSize(), 2048u);
    game->SetOption(18, 0, true);
    EXPECT_FALSE(shadows->IsScreenSpaceBlurWanted());
    game->SetOption(19, 8, true);
    EXPECT_EQ(shadows->GetRequestedPCFSamples(), 8u);
    // A sample count outside the list is ignored, not rounded, so the 8 set just before remains.
    game->SetOption(19, 5, true); // only 0, 4 and 8
    EXPECT_EQ(shadows->GetRequestedPCFSamples(), 8u);
    game->SetOption(20, 1, true);
    EXPECT_TRUE(shadows->IsConstantSampling());
    game->SetOption(36, Bits(0.25f), true);
    EXPECT_FLOAT_EQ(shadows->GetDepthBias(), 0.25f);
    // Setting the highest accepted value first and one more after it shows where the range ends:
    // reading 4 afterwards means the 5 was dropped.
    game->SetOption(37, 4, true);
    game->SetOption(37, 5, true); // above 4: nothing
    EXPECT_EQ(shadows->GetBlurPassCount(), 4u);
    game->SetOption(38, 3, true);
    game->SetOption(38, 4, true); // above 3: nothing
    EXPECT_EQ(shadows->GetRequestedBlurDownscaleU(), 3u);
    game->SetOption(39, 0, true);
    EXPECT_EQ(shadows->GetRequestedBlurDownscaleV(), 0u);
}

TEST_F(GameOptionsTest, RendererSwitchesFollowTheirOptionsAfterTheHookHeard)
{
    REQUIRE_DEVICE();
    MakeGame();
    Renderer* renderer = k.GetRenderer();
    // The defaults were applied by the constructor.
    EXPECT_EQ(renderer->GetRuntimeBatching(), 1u);
    EXPECT_TRUE(renderer->GetDebugDisplay()->IsOcclusionEnabled());

    game->SetOptionChangedHook(OnOptionChanged, &log);
    game->SetOption(Game::kOptionUseSoftParticles, 1, true);
    EXPECT_EQ(renderer->GetSoftParticles(), 1u);
    ASSERT_EQ(log.softParticlesWhenTold.size(), 1u);
    EXPECT_EQ(log.softParticlesWhenTold[0], 0); // the hook ran before the switch changed
    // A word of 7 ends up as 1 in the renderer: the switch records on or off, not the number
    // given.
    game->SetOption(Game::kOptionUseLowResolutionParticles, 7, true);
    EXPECT_EQ(renderer->GetLowResolutionParticles(), 1u);
    game->SetOption(Game::kOptionUseAutomaticRuntimeBatching, 0, true);
    EXPECT_EQ(renderer->GetRuntimeBatching(), 0u);
    game->SetOption(Game::kOptionHardwareOcclusion, 0, true);
    EXPECT_FALSE(renderer->GetDebugDisplay()->IsOcclusionEnabled());

    // Without apply only the word changes: no hook, no switch.
    game->SetOption(Game::kOptionUseSoftParticles, 0, false);
    EXPECT_EQ(renderer->GetSoftParticles(), 1u);
    EXPECT_EQ(game->GetOption(Game::kOptionUseSoftParticles), 0u);
    // The four are soft particles, low resolution particles, batching and occlusion. The unapplied
    // write just above added none.
    EXPECT_EQ(log.calls.size(), 4u);
}

TEST_F(GameOptionsTest, DeviceOptionsSetTheDevice)
{
    REQUIRE_DEVICE();
    GFXDevice* device                     = Device();
    // A limit of 4 lets the test tell what was asked for from what the device can do: quality 3
    // asks for 8, the device is set to 4, and the stored option still says 8.
    device->GetCapsForUpdate().maxAnisotropy = 4;
    MakeGame();

    game->SetOption(Game::kOptionTexturesQuality, 3, true);
    EXPECT_EQ(device->GetAnisotropyLevel(), 4u);
    EXPECT_EQ(game->GetOption(Game::kOptionTexturesAnisotropyLevel), 8u);
    game->SetOption(Game::kOptionTexturesAnisotropyLevel, 2, true);
    EXPECT_EQ(device->GetAnisotropyLevel(), 2u);
    game->SetOption(Game::kOptionTexturesAnisotropyLevel, 3, true); // not a power of two
    EXPECT_EQ(device->GetAnisotropyLevel(), 2u);

    game->SetOption(Game::kOptionDynamicLightingMaxVertexLightsPerPass, 260, true);
    EXPECT_EQ(device->GetLightsPerPass(false), 4u); // the low byte of 260
    // Pixel lights stop at 6, so the 9 asked for is reduced and not ignored.
    game->SetOption(Game::kOptionDynamicLightingMaxPixelLightsPerPass, 9, true);
    EXPECT_EQ(device->GetLightsPerPass(true), 6u);

    // Indexed by the option value: 0 to 3 give 0, -90, 180 and 90 degrees. The input device must
    // follow with the same angle, so that both agree on how the screen is turned.
    const int16_t rotations[] = {0, -90, 180, 90};
    for (uint32_t value = 0; value < 4; ++value)
    {
        game->SetOption(Game::kOptionViewportRotation, value, true);
        EXPECT_EQ(device->GetViewportRotation(), rotations[value]) << "value " << value;
        EXPECT_EQ(k.GetINPDevice()->GetScreenRotation(), rotations[value]) << "value " << value;
    }
    // 4 lies outside the table, so the 90 degrees set by value 3 stay.
    game->SetOption(Game::kOptionViewportRotation, 4, true);
    EXPECT_EQ(device->GetViewportRotation(), 90);

    game->SetOption(Game::kOptionDumpShaders, 2, true);
    EXPECT_EQ(device->GetDumpPrograms(), 1u);
    game->SetOption(Game::kOptionDumpShaders, 0, true);
    EXPECT_EQ(device->GetDumpPrograms(), 0u);
    EXPECT_EQ(device->GetSlopeScaleDepthBias(), 1u); // the default option 41 = 1
    game->SetOption(Game::kOptionUseSlopeScaleDepthBias, 0, true);
    EXPECT_EQ(device->GetSlopeScaleDepthBias(), 0u);
    game->SetOption(Game::kOptionSwapInterval, 2, true);
    EXPECT_EQ(device->GetSwapInterval(), 2u);
    // An interval of 5 leaves the earlier 2 in place.
    game->SetOption(Game::kOptionSwapInterval, 5, true);
    EXPECT_EQ(device->GetSwapInterval(), 2u);

    // The mipmap bias stays within the device's most, either way.
    device->GetCapsForUpdate().maxMipmapBias = 2.0f;
    // With a limit of 2.0 the allowed range is -2.0 to 2.0: 5.0 becomes 2.0, -1.5 passes unchanged
    // and -3.0 becomes -2.0.
    game->SetOption(Game::kOptionTexturesMipmapBias, Bits(5.0f), true);
    EXPECT_FLOAT_EQ(device->GetMipmapBias(), 2.0f);
    game->SetOption(Game::kOptionTexturesMipmapBias, Bits(-1.5f), true);
    EXPECT_FLOAT_EQ(device->GetMipmapBias(), -1.5f);
    game->SetOption(Game::kOptionTexturesMipmapBias, Bits(-3.0f), true);
    EXPECT_FLOAT_EQ(device->GetMipmapBias(), -2.0f);
}

TEST_F(GameOptionsTest, ShaderQualitySetsBothSwitchesFromTheCapabilities)
{
    REQUIRE_DEVICE();
    MakeGame();
    GFXDevice* device = Device();
    // This back-end: no first capability, the second and third.
    struct Case
    {
        uint32_t quality;
        uint8_t  first, second;
    };
    const Case cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 1}};
    for (const Case& c : cases)
    {
        // Both switches are cleared first, so a 1 found afterwards was set by this option and not
        // by the previous round or the constructor.
        device->SetShaderSwitches(0, 0);
        game->SetOption(Game::kOptionShadersQuality, c.quality, true);
        EXPECT_EQ(device->GetShaderSwitch(0), c.first) << "quality " << c.quality;
        EXPECT_EQ(device->GetShaderSwitch(1), c.second) << "quality " << c.quality;
    }
    device->SetShaderSwitches(0, 0);
    // Quality 3 is past the last level handled. The switch stays at the 0 written just before,
    // where levels 0 to 2 would have set it to 1.
    game->SetOption(Game::kOptionShadersQuality, 3, true);
    EXPECT_EQ(device->GetShaderSwitch(0), 0u);
}

TEST_F(GameOptionsTest, OffscreenOptionsReachTheMainRenderTarget)
{
    // Width and height take the low 16 bits; the size is set before offscreen rendering is
    // switched on, which makes its buffers at that size.
    struct Case
    {
        uint32_t index, value;
        uint16_t requestedWidth, requestedHeight;
        bool     blit, offscreen;
    };
    // The rows build on one another, so their order matters: each expectation includes what
    // earlier rows left behind. The width 0x30000 + 320 keeps 320 in its low 16 bits, and the
    // height 0x10000 + 200 keeps 200. Switching offscreen rendering off in the last row does not
    // forget the requested size.
    const Case cases[] = {
        {Game::kOptionOffscreenRenderingBufferWidth, 0x30000u + 320, 320, 0, false, false},
        {Game::kOptionOffscreenRenderingBufferHeight, 0x10000u + 200, 320, 200, false, false},
        {Game::kOptionOffscreenRenderingBlitToScreen, 2, 320, 200, true, false},
        {Game::kOptionUseOffscreenRendering, 7, 320, 200, true, true},
        {Game::kOptionOffscreenRenderingBlitToScreen, 0, 320, 200, false, true},
        {Game::kOptionUseOffscreenRendering, 0, 320, 200, false, false},
    };

    // No device yet, so no main render target: the words are stored and nothing fails.
    MakeGame();
    ASSERT_EQ(k.GetMainRenderTarget(), nullptr);
    for (const Case& c : cases)
    {
        game->SetOption(c.index, c.value, true);
        // The option keeps the whole word, high bits included; the cut to 16 bits happens when the
        // size goes to the render target.
        EXPECT_EQ(game->GetOption(c.index), c.value) << "option " << c.index;
    }

    // Started after the game in this test, so that the same rows run once without a render target
    // and once with one.
    REQUIRE_DEVICE();
    GFXRenderTarget* target = Device()->GetDefaultRenderTarget();
    ASSERT_NE(target, nullptr);
    // The options act on the kernel's main render target, which the test has to name itself;
    // starting the device alone is not relied on.
    k.SetMainRenderTarget(target);
    ASSERT_TRUE(target->IsOffscreenRenderingSupported());
    for (const Case& c : cases)
    {
        game->SetOption(c.index, c.value, true);
        SCOPED_TRACE("option " + std::to_string(c.index) + " = " + std::to_string(c.value));
        EXPECT_EQ(target->GetRequestedOffscreenWidth(), c.requestedWidth);
        EXPECT_EQ(target->GetRequestedOffscreenHeight(), c.requestedHeight);
        EXPECT_EQ(target->IsBlitToScreen(), c.blit);
        EXPECT_EQ(target->IsOffscreenActive(), c.offscreen);
        if (c.offscreen)
        {
            // While offscreen rendering is on, the real buffers must have the size that was
            // requested before the switch.
            EXPECT_EQ(target->GetOffscreenWidth(), 320);
            EXPECT_EQ(target->GetOffscreenHeight(), 200);
        }
    }
    // Unapplied words leave the target alone.
    game->SetOption(Game::kOptionOffscreenRenderingBufferWidth, 64, false);
    game->SetOption(Game::kOptionUseOffscreenRendering, 1, false);
    EXPECT_EQ(target->GetRequestedOffscreenWidth(), 320);
    EXPECT_FALSE(target->IsOffscreenActive());
}

TEST_F(GameOptionsTest, MessageInputAndScriptOptionsReachTheirOwners)
{
    MakeGame();
    game->SetOption(Game::kOptionMaxEventBouncesPerFrame, 7, true);
    EXPECT_EQ(game->GetMessageManager().GetMaxBouncesPerFrame(), 7u);
    game->SetOption(Game::kOptionPrioritizeEventBounces, 1, true);
    EXPECT_TRUE(game->GetMessageManager().IsPrioritizingBounces());
    // 0x103 is 259, whose low byte is 3. The cut to a byte comes before the limit of 8; the other
    // way round, 259 would give 8.
    game->SetOption(Game::kOptionMaxJoypadsAllowed, 0x103, true); // the low byte
    EXPECT_EQ(k.GetINPDevice()->GetMaxJoypads(), 3u);
    game->SetOption(Game::kOptionMaxJoypadsAllowed, 300, true); // low byte 44, at most 8
    EXPECT_EQ(k.GetINPDevice()->GetMaxJoypads(), 8u);
    game->SetOption(Game::kOptionNativeStringPoolSize, 4096, true);
    ASSERT_NE(game->GetScriptHost(), nullptr);
    EXPECT_EQ(game->GetScriptHost()->GetNativeStringPoolSize(), 4096u);
    game->SetOption(Game::kOptionNativeStringPoolSize, 8192, false);
    EXPECT_EQ(game->GetScriptHost()->GetNativeStringPoolSize(), 4096u);
}

TEST_F(GameFrameTimingTest, LimitsAndFactorAreClamped)
{
    // The bounds differ by setter: the maximum is capped at 1 second, the minimum is held at
    // 0.0001 or more, and the factor and the total stop at 0.
    game->SetMaxFrameTime(2.5f);
    EXPECT_FLOAT_EQ(game->GetMaxFrameTime(), 1.0f);
    game->SetMaxFrameTime(-1.0f); // no lower bound
    EXPECT_FLOAT_EQ(game->GetMaxFrameTime(), -1.0f);
    game->SetMinFrameTime(0.0f);
    EXPECT_FLOAT_EQ(game->GetMinFrameTime(), 0.0001f);
    game->SetFrameTimeFactor(-1.0f);
    EXPECT_FLOAT_EQ(game->GetFrameTimeFactor(), 0.0f);
    game->ResetTotalFrameTime(-3.0f);
    EXPECT_FLOAT_EQ(game->GetTotalFrameTime(), 0.0f);
    game->ResetTotalFrameTime(12.5f);
    EXPECT_FLOAT_EQ(game->GetTotalFrameTime(), 12.5f);
}

TEST_F(GameFrameTimingTest, ShortFramesSleepUpToTheMinimumAndLongOnesAreCut)
{
    game->SetFrameClock(FakeElapsed, FakeSleep, &clock);
    game->SetMinFrameTime(0.02f);
    // The frame is 0.0075 s short of the 0.02 s minimum. The 7.5 ms are cut to 7 for the sleep,
    // yet the reported time is the full minimum.
    Frames({0.0125f});
    EXPECT_EQ(clock.sleeps, std::vector<uint32_t>({7})); // 7.5 ms, whole milliseconds only
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.02f);
    Frames({0.5f});
    EXPECT_EQ(clock.sleeps.size(), 1u);
    // The maximum of a new game is 0.1 s, so a frame of 0.5 s is reported as 0.1. The total adds
    // up reported times, 0.02 + 0.1 = 0.12, and not measured ones.
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.1f);
    EXPECT_FLOAT_EQ(game->GetTotalFrameTime(), 0.12f);
    // Less than a millisecond short: no sleep, the minimum is reported.
    Frames({0.0195f});
    EXPECT_EQ(clock.sleeps.size(), 1u);
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.02f);

    game->SetFrameTimeFactor(2.0f);
    Frames({0.03f});
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.06f);
    // A factor of 0 makes every frame the minimum.
    game->SetFrameTimeFactor(-1.0f);
    Frames({0.05f});
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.02f);
    EXPECT_EQ(clock.sleeps.back(), 20u);
}

TEST_F(GameFrameTimingTest, TheAverageLeavesOutTheExtremesOfTheRing)
{
    game->SetFrameClock(FakeElapsed, FakeSleep, &clock);
    // A new game has no ring: the average is the frame itself.
    EXPECT_EQ(game->GetFrameTimeSampleCapacity(), 0u);
    Frames({0.04f});
    EXPECT_FLOAT_EQ(game->GetAverageFrameTime(), 0.04f);

    // Sets up a ring of three samples. The times used here lie between the default limits of
    // 0.0001 and 0.1 s, so they enter the ring unchanged.
    game->ResetAverageFrameTime(3);
    Frames({0.02f, 0.05f, 0.03f});
    // The smallest sample, 0.02, and the largest, 0.05, are left out, and 0.03 is what remains.
    EXPECT_FLOAT_EQ(game->GetAverageFrameTime(), 0.03f);
    // Full: the oldest (0.02) goes, leaving 0.05, 0.03, 0.09.
    Frames({0.09f});
    EXPECT_EQ(game->GetFrameTimeSampleCount(), 3u);
    // Of 0.05, 0.03 and 0.09 the middle value is left. Had 0.02 still been in the ring, the result
    // would have been different.
    EXPECT_FLOAT_EQ(game->GetAverageFrameTime(), 0.05f);

    // Equal samples: the first is both extremes, the other two make the average.
    game->ResetAverageFrameTime(3);
    EXPECT_EQ(game->GetFrameTimeSampleCount(), 0u);
    Frames({0.02f, 0.02f, 0.02f});
    EXPECT_FLOAT_EQ(game->GetAverageFrameTime(), 0.02f);

    // One or two samples whose extremes leave nothing: the frame time.
    game->ResetAverageFrameTime(3);
    Frames({0.02f, 0.06f});
    // With two samples one is the smallest and the other the largest, so nothing is left to
    // average and the latest frame time, 0.06, is used.
    EXPECT_FLOAT_EQ(game->GetAverageFrameTime(), 0.06f);

    // Using the average: it replaces the frame time.
    game->SetUseAverageFrameTime(true);
    Frames({0.04f}); // ring 0.02, 0.06, 0.04
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.04f);
    Frames({0.01f}); // ring 0.06, 0.04, 0.01
    // The reported time is 0.04 although the frame took 0.01, which shows the replacement; in the
    // frame before, the average and the measured time happened to be equal.
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.04f);
}

TEST_F(GameFrameTimingTest, AGameEndsByLoggingItsAverageFrameRate)
{
    game->SetFrameClock(FakeElapsed, FakeSleep, &clock);
    Frames({0.04f});
    LogCapture capture;
    // Gives up the game's last reference, which ends it and writes the message. The single frame
    // of 0.04 s makes 1 / 0.04 = 25 frames per second.
    game->Release();
    EXPECT_TRUE(capture.Contains("Average FPS : 25.000000"));
    // TearDown releases the game without checking for null, so a new one must take the place of
    // the one that ended.
    game = VEK_NEW(Game, kMemoryTagNone);
}

TEST_F(GameFrameTimingTest, TheRingSizeIsKeptWithinItsRange)
{
    // Pairs of the size asked for and the size given, kept within 3 to 64. Three is the fewest
    // samples that leave one once both extremes are dropped. The 17 shows that sizes are not
    // rounded to a power of two.
    const uint32_t cases[][2] = {{0, 3}, {2, 3}, {3, 3}, {17, 17}, {64, 64}, {100, 64}};
    for (const auto& c : cases)
    {
        game->ResetAverageFrameTime(c[0]);
        EXPECT_EQ(game->GetFrameTimeSampleCapacity(), c[1]) << "asked " << c[0];
    }
    // Storage that cannot be had leaves the ring without room, and averaging off.
    Memory::FailNextAllocations(1);
    game->ResetAverageFrameTime(8);
    // Switched off again at once, so that a failure still pending cannot hit a later allocation.
    Memory::FailNextAllocations(0);
    EXPECT_EQ(game->GetFrameTimeSampleCapacity(), 0u);
    game->SetFrameClock(FakeElapsed, FakeSleep, &clock);
    Frames({0.02f, 0.08f});
    // Without a ring the average is simply the latest frame time, as in a new game.
    EXPECT_FLOAT_EQ(game->GetAverageFrameTime(), 0.08f);
}

TEST_F(GameFrameTimingTest, AResetRestoresTheTimingDefaults)
{
    game->SetMinFrameTime(0.05f);
    game->SetMaxFrameTime(0.5f);
    game->SetFrameTimeFactor(3.0f);
    game->ResetTotalFrameTime(9.0f);
    game->SetUseAverageFrameTime(true);
    // A size other than the default, so that the 16 read after the reset cannot be a leftover.
    game->ResetAverageFrameTime(40);
    game->SetFrameClock(FakeElapsed, FakeSleep, &clock);
    // The factor makes 0.2 into 0.6, which the maximum then cuts to 0.5. A single sample is both
    // extremes and leaves no average, so 0.5 is reported even though averaging is on.
    Frames({0.2f});

    game->ResetFrameTiming();
    EXPECT_FALSE(game->IsUsingAverageFrameTime());
    // The reset gives the game a ring of 16, whereas a newly made game has none until it is asked
    // for.
    EXPECT_EQ(game->GetFrameTimeSampleCapacity(), 16u);
    EXPECT_EQ(game->GetFrameTimeSampleCount(), 0u);
    EXPECT_FLOAT_EQ(game->GetMinFrameTime(), 0.0001f);
    EXPECT_FLOAT_EQ(game->GetMaxFrameTime(), 0.1f);
    EXPECT_FLOAT_EQ(game->GetFrameTimeFactor(), 1.0f);
    EXPECT_FLOAT_EQ(game->GetTotalFrameTime(), 0.0f);
    // The last and average frame times wait for the next regulation.
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.5f);
}

TEST_F(GameFrameTimingTest, TheRealClockSleepsUpToTheMinimum)
{
    game->SetMinFrameTime(0.03f);
    // Without this first call the next one would measure the time since the timer was last
    // started, which might already exceed the minimum and leave nothing to sleep.
    game->RegulateFrameTime(); // restarts the frame timer
    const auto start = std::chrono::steady_clock::now();
    game->RegulateFrameTime();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The measured time was a fraction of the minimum, so most of it was slept.
    EXPECT_GE(waited, 0.02);
    EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.03f);
}
