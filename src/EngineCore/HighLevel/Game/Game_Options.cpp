/*
 * Stores the game's numbered options, carries their values to the engine parts they affect, and
 * regulates the length of a frame. An option is a 32-bit word: SetOption stores it, tells the
 * host's hook, then lets ApplyOption pass it to the device, renderer, shadow manager, sound, input
 * or script host. A part that does not exist yet is skipped, so the value is then only stored. The
 * frame-time half is separate: RegulateFrameTime measures a frame, waits if it was too short,
 * clamps the result and feeds a ring of samples from which an average is taken. Both halves work
 * on the Game object's own members.
 */
#include "EngineCore/HighLevel/Game/Game.h"
#include <cfloat>
#include <cstring>
#include <unistd.h>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
// One entry of the default table. The value is the raw 32-bit word that SetOption takes, so a
// float option would need its bits here.
struct OptionDefault
{
    uint32_t index;
    uint32_t value;
};

// Float options travel through the same 32-bit words as the integer ones. Copying the bytes keeps
// the exact value, where a conversion would cut 0.045 to 0; 1.0f becomes 0x3F800000.
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The inverse of FloatBits. The word may hold any bit pattern, including one that is not a number,
// so users of the result must bound it themselves where that matters.
float FloatFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The options a new game starts with; the others are 0.
const OptionDefault kOptionDefaults[] = {
    {1, 1},     {4, 0},    {9, 0},     {10, 1},  {11, 2},  {12, 0},  {13, 0},   {16, 4},       {17, 1024},
    {18, 1},    {19, 0},   {20, 0},    {37, 1},  {38, 1},  {39, 1},  {21, 1},   {25, 1},       {27, 512},
    {33, 4096}, {50, 4096}, {34, 0},   {45, 0},  {23, 1},  {40, 1},  {41, 1},   {43, 6},       {44, 6},
    {51, 1},    {52, 1},   {53, 8},    {54, 1048576}, {55, 1}, {56, 5}, {57, 1},
};
}

// Goes through SetOption with apply set, so a registered hook hears of these defaults as well,
// including the entries whose value is 0. Entries run in table order; an option that acts as a
// preset overwrites the words it stands for, so moving entries can change which value stays.
void Game::ApplyDefaultOptions()
{
    for (const OptionDefault& option : kOptionDefaults) SetOption(option.index, option.value, true);
    SetOption(kOptionStereoscopic3DSeparation, FloatBits(0.045f), true);
    SetOption(kOptionStereoscopic3DConvergence, FloatBits(0.45f), true);
}

// An index outside the table is ignored. With apply false the word is only stored: neither the
// hook nor the engine learns of it. The value is stored before its range is looked at, so a word
// that ApplyOption rejects still stays in the table.
void Game::SetOption(uint32_t index, uint32_t value, bool apply)
{
    if (index >= kOptionCount) return;
    m_options[index] = value;
    if (!apply) return;
    // The host hears of the option before it takes effect.
    if (m_optionChanged.f) m_optionChanged.f(this, index, value, m_optionChanged.userData);
    ApplyOption(index, value);
}

// Passes one option on to the part it controls. Out-of-range values leave that part as it was,
// mostly without a message; the shadow buffer count and size log a warning.
void Game::ApplyOption(uint32_t index, uint32_t value)
{
    Kernel&    kernel = Kernel::GetInstance();
    SNDDevice* sound  = kernel.GetSNDDevice();
    INPDevice* input  = kernel.GetINPDevice();
    // The device's settings mean something only once it has read its capabilities.
    GFXDevice* device = kernel.GetGFXDevice();
    if (device && !device->IsInitialized()) device = nullptr;
    switch (index)
    {
    case kOptionFullscreen:
        // A host that listens to options switches the screen itself.
        if (m_optionChanged.f || !device) break;
        if (value == 0) device->LeaveFullScreen();
        else device->EnterFullScreen();
        break;
    case kOptionTexturesQuality:
        // The bound comes before the shift and limits the level to 16: quality 0 gives level 1,
        // quality 3 gives 8 and quality 4 gives 16.
        if (value <= 4)
        {
            // The preset's level is stored directly: the hook is not told of option 23.
            m_options[kOptionTexturesAnisotropyLevel] = 1u << value;
            SetAnisotropyLevel(1u << value);
        }
        break;
    case kOptionDynamicShadowsQuality:
        ApplyShadowQuality(value);
        break;
    case kOptionSwapInterval:
        // Compared while still unsigned, so a huge word is refused here and cannot turn into a
        // negative interval in the cast.
        if (value <= GFXDevice::kMaxSwapInterval && device) device->SetSwapInterval(int32_t(value));
        break;
    case kOptionShadersQuality:
        if (value <= 2 && device)
        {
            // The lowest quality uses only the first capability, inverted; higher ones bring in
            // the second and third. With the first and second present and the third absent,
            // quality 0 sends (0, 0), while 1 and 2 both send (1, 0).
            const uint8_t notFirst = device->GetShaderCapability(1) ? 0 : 1;
            const uint8_t second   = device->GetShaderCapability(2);
            const uint8_t third    = device->GetShaderCapability(3);
            if (value == 0) device->SetShaderSwitches(notFirst, notFirst);
            else if (value == 1) device->SetShaderSwitches(second, notFirst);
            else device->SetShaderSwitches(second, third);
        }
        break;
    case kOptionViewportRotation:
        if (value <= 3)
        {
            // Quarter turns as signed degrees: 1 is -90 and 3 is 90. The device and the input get
            // the same angle so that pointer positions keep matching the turned picture.
            static const int16_t kDegrees[4] = {0, -90, 180, 90};
            if (device) device->SetViewportRotation(kDegrees[value]);
            if (input) input->SetScreenRotation(kDegrees[value]);
        }
        break;
    case kOptionDynamicShadowsBufferCount:
        if (value > 4)
        {
            Log::Warning(kLogChannelNone, "kOptionDynamicShadowsBufferCount : invalid parameter (use 0, 1, 2, 3 or 4)");
        }
        else if (ShadowManager* shadows = GetShadowManager())
        {
            // A count of 0 switches shadows off and leaves the manager's cascade count alone,
            // since 0 is not passed on as a count.
            shadows->SetEnabled(value != 0);
            if (value != 0) shadows->SetCascadeCount(value);
        }
        break;
    case kOptionDynamicShadowsBufferSize:
        if (value != 128 && value != 256 && value != 512 && value != 1024 && value != 2048 && value != 4096)
        {
            Log::Warning(kLogChannelNone, "kOptionDynamicShadowsBufferSize : invalid parameter (use 128, 256, 512, 1024, 2048 or 4096)");
        }
        else if (ShadowManager* shadows = GetShadowManager())
        {
            shadows->SetBufferSize(value);
        }
        break;
    case kOptionDynamicShadowsScreenSpaceBlur:
        if (ShadowManager* shadows = GetShadowManager()) shadows->SetScreenSpaceBlur(value != 0);
        break;
    case kOptionDynamicShadowsPCFSampleCount:
        // Only these three sample counts are passed on; another value is stored without reaching
        // the manager.
        if (value == 0 || value == 4 || value == 8)
            if (ShadowManager* shadows = GetShadowManager()) shadows->SetPCFSampleCount(value);
        break;
    case kOptionDynamicShadowsConstantSampling:
        if (ShadowManager* shadows = GetShadowManager()) shadows->SetConstantSampling(value != 0);
        break;
    case kOptionHardwareOcclusion:
        if (Renderer* renderer = kernel.GetRenderer())
            if (RendererDebugDisplay* debug = renderer->GetDebugDisplay()) debug->SetOcclusionEnabled(value != 0);
        break;
    case kOptionAudioMasterVolume:
        // A percentage.
        if (sound) sound->SetMasterVolume(float(value) * 0.01f);
        break;
    case kOptionTexturesAnisotropyLevel:
        if (value == 1 || value == 2 || value == 4 || value == 8 || value == 16) SetAnisotropyLevel(value);
        break;
    case kOptionTexturesMipmapBias:
        if (device)
        {
            // The word holds a float's bits. The bias is kept within the device's limit on both
            // sides: with a limit of 4, a bias of 6 becomes 4 and -9 becomes -4.
            const float limit = device->GetCaps().maxMipmapBias;
            const float bias  = FloatFromBits(value);
            // Not a number falls to the low end with the rest below it.
            device->SetMipmapBias(!(bias >= -limit) ? -limit : (bias > limit ? limit : bias));
        }
        break;
    case kOptionRenderingEnabled:
        // The device's switch has the opposite sense, so the value is inverted.
        if (device) device->SetRenderingDisabled(value == 0 ? 1 : 0);
        break;
    case kOptionMaxEventBouncesPerFrame:
        m_messageManager.SetMaxBouncesPerFrame(value);
        break;
    case kOptionPrioritizeEventBounces:
        m_messageManager.SetPrioritizeBounces(value != 0);
        break;
    case kOptionDumpShaders:
        if (device) device->SetDumpPrograms(value != 0 ? 1 : 0);
        break;
    case kOptionUseSoftParticles:
        if (Renderer* renderer = kernel.GetRenderer()) renderer->SetSoftParticles(value != 0 ? 1 : 0);
        break;
    case kOptionDynamicShadowsDepthBias:
        if (ShadowManager* shadows = GetShadowManager()) shadows->SetDepthBias(FloatFromBits(value));
        break;
    case kOptionDynamicShadowsScreenSpaceBlurPassCount:
        if (value <= 4)
            if (ShadowManager* shadows = GetShadowManager()) shadows->SetBlurPassCount(value);
        break;
    case kOptionDynamicShadowsScreenSpaceBlurBufferDownScaleU:
        if (value <= 3)
            if (ShadowManager* shadows = GetShadowManager()) shadows->SetBlurDownscaleU(value);
        break;
    case kOptionDynamicShadowsScreenSpaceBlurBufferDownScaleV:
        if (value <= 3)
            if (ShadowManager* shadows = GetShadowManager()) shadows->SetBlurDownscaleV(value);
        break;
    case kOptionUseAutomaticRuntimeBatching:
        if (Renderer* renderer = kernel.GetRenderer()) renderer->SetRuntimeBatching(value != 0 ? 1 : 0);
        break;
    case kOptionUseSlopeScaleDepthBias:
        if (device) device->SetSlopeScaleDepthBias(value != 0 ? 1 : 0);
        break;
    case kOptionDynamicLightingMaxVertexLightsPerPass:
    case kOptionDynamicLightingMaxPixelLightsPerPass:
        // Both light options share this call; the first argument is true for the pixel lights.
        // Only the low eight bits are passed, so 260 arrives as 4.
        if (device) device->SetLightsPerPass(index == kOptionDynamicLightingMaxPixelLightsPerPass, value & 0xFFu);
        break;
    case kOptionUseLowResolutionParticles:
        if (Renderer* renderer = kernel.GetRenderer()) renderer->SetLowResolutionParticles(value != 0 ? 1 : 0);
        break;
    case kOptionParticlesRotationEnabled:
        GFXParticleSystemInstance::SetRotationEnabled(value != 0);
        break;
    case kOptionHomeButtonMenuAllowed:
        if (input) input->SetHomeButtonMenuAllowed(value != 0);
        break;
    case kOptionMaxJoypadsAllowed:
        if (input) input->SetMaxJoypads(value & 0xFFu);
        break;
    case kOptionNativeStringPoolSize:
        // The word stays as given; the pool asked for is bounded, since every later AI call
        // needs the pool before it runs.
        if (m_scriptHost) m_scriptHost->SetNativeStringPoolSize(value < kLargestNativeStringPool ? value : kLargestNativeStringPool);
        break;
    // The offscreen settings belong to the window's render target, which the kernel holds once
    // the device has made it; before that they are stored only.
    case kOptionUseOffscreenRendering:
        if (GFXRenderTarget* target = kernel.GetMainRenderTarget()) target->SetOffscreenRenderingEnabled(value != 0);
        break;
    case kOptionOffscreenRenderingBufferWidth:
        // The target takes 16 bits, so only the low half of the word reaches it; the stored option
        // keeps the full word.
        if (GFXRenderTarget* target = kernel.GetMainRenderTarget()) target->SetRequestedOffscreenWidth(uint16_t(value & 0xFFFFu));
        break;
    case kOptionOffscreenRenderingBufferHeight:
        if (GFXRenderTarget* target = kernel.GetMainRenderTarget()) target->SetRequestedOffscreenHeight(uint16_t(value & 0xFFFFu));
        break;
    case kOptionOffscreenRenderingBlitToScreen:
        if (GFXRenderTarget* target = kernel.GetMainRenderTarget()) target->SetBlitToScreen(value != 0);
        break;
    case kOptionAudioSpatializationEnabled:
        if (sound) sound->SetSpatializationEnabled(value != 0);
        break;
    default:
        // Read by their users when they need them, or not used at all.
        break;
    }
}

// Expands one quality number into four shadow options and hands the same values to the shadow
// manager. Quality 0 only disables shadows and leaves the four stored words as they were, so table
// entry 0 is not read. Quality 4, for example, means 4 cascades, blur on and 4 PCF samples.
void Game::ApplyShadowQuality(uint32_t quality)
{
    if (quality > 5) return;
    ShadowManager* shadows = GetShadowManager();
    if (quality == 0)
    {
        if (shadows) shadows->SetEnabled(false);
        return;
    }
    static const uint8_t kCount[6] = {0, 3, 3, 4, 4, 4};
    static const uint8_t kBlur[6]  = {0, 0, 1, 1, 1, 1};
    static const uint8_t kPCF[6]   = {0, 0, 0, 0, 4, 8};
    // The preset's values are stored directly: the hook is not told of options 16 to 19.
    m_options[kOptionDynamicShadowsBufferCount]     = kCount[quality];
    m_options[kOptionDynamicShadowsScreenSpaceBlur] = kBlur[quality];
    m_options[kOptionDynamicShadowsPCFSampleCount]  = kPCF[quality];
    m_options[kOptionDynamicShadowsBufferSize]      = kPresetShadowBufferSize;
    // Tested after the words are stored, so the options show the preset even when there is no
    // shadow manager yet to receive it.
    if (!shadows) return;
    shadows->SetEnabled(true);
    shadows->SetCascadeCount(kCount[quality]);
    shadows->SetScreenSpaceBlur(kBlur[quality] != 0);
    shadows->SetPCFSampleCount(kPCF[quality]);
    shadows->SetBufferSize(kPresetShadowBufferSize);
}

// Looks up the device itself and does nothing until it is initialized. The level is capped at what
// the device offers: 16 on a device with a maximum of 8 sets 8, while the stored option still
// reads 16.
void Game::SetAnisotropyLevel(uint32_t level)
{
    GFXDevice* device = Kernel::GetInstance().GetGFXDevice();
    if (!device || !device->IsInitialized()) return;
    const uint32_t most = device->GetCaps().maxAnisotropy;
    device->SetAnisotropyLevel(level < most ? level : most);
}

ShadowManager* Game::GetShadowManager() const
{
    // Asking creates the kernel's renderer once the device runs; before that the options are
    // stored only.
    Renderer* renderer = Kernel::GetInstance().GetRenderer();
    // Null is a normal result here, and callers must test for it.
    return renderer ? renderer->GetShadowManager() : nullptr;
}

Game::FrameTimeRing::~FrameTimeRing()
{
    // The allocator is given the size back, so it must equal the size asked for: the samples plus
    // one leading word. Capacity must therefore not change while a block is held.
    if (block) Memory::Free(block, (capacity + 1) * sizeof(uint32_t));
    block = nullptr;
}

// Either function may be null: RegulateFrameTime tests them separately and falls back to its own
// timer or to usleep. The elapsed function must report seconds. The user data is dropped when
// neither is set.
void Game::SetFrameClock(FrameElapsedFunction elapsed, FrameSleepFunction sleep, void* userData)
{
    m_frameClock.elapsed  = elapsed;
    m_frameClock.sleep    = sleep;
    m_frameClock.userData = elapsed || sleep ? userData : nullptr;
}

// The comparison also turns a value that is not a number into 0.
void Game::ResetTotalFrameTime(float seconds) { m_totalFrameTime = seconds > 0.0f ? seconds : 0.0f; }

// Only flips the flag. RegulateFrameTime fills the ring and computes the average either way, so
// switching this on uses the samples already gathered.
void Game::SetUseAverageFrameTime(bool use)
{
    if (use) m_flags |= kFlagUseAverageFrameTime;
    else m_flags &= uint8_t(~kFlagUseAverageFrameTime);
}

// Empties the ring and sizes it to the bounded sample count. If the capacity is unchanged the
// block is reused, so repeated resets cost no allocation.
void Game::ResetAverageFrameTime(uint32_t sampleCount)
{
    const uint32_t capacity = sampleCount < kLeastFrameTimeSamples   ? kLeastFrameTimeSamples
                              : sampleCount > kMostFrameTimeSamples ? kMostFrameTimeSamples
                                                                    : sampleCount;
    FrameTimeRing& ring = m_frameTimeRing;
    ring.count = 0;
    ring.head  = 0;
    if (ring.capacity == capacity && ring.block) return;
    if (ring.block) Memory::Free(ring.block, (ring.capacity + 1) * sizeof(uint32_t));
    // Cleared before the allocation, so that a failure leaves a capacity of 0, which
    // RegulateFrameTime takes as having no ring, and no pointer to freed memory.
    ring.block    = nullptr;
    ring.capacity = 0;
    // Without storage the ring stays empty and the average is the frame time.
    uint32_t* block = static_cast<uint32_t*>(Memory::Alloc((capacity + 1) * sizeof(uint32_t), kMemoryTagMisc, __FILE__, __LINE__));
    if (!block) return;
    // The extra word at the front records the capacity; this is why sizes are computed with
    // capacity + 1.
    block[0]      = capacity;
    ring.block    = block;
    ring.capacity = capacity;
}

void Game::SetMinFrameTime(float seconds)
{
    // Written as a negated comparison so that a value that is not a number also ends at the
    // smallest frame time, as zero and negative values do.
    if (!(seconds > kSmallestFrameTime)) m_minFrameTime = kSmallestFrameTime;
    else m_minFrameTime = seconds < kLargestMinFrameTime ? seconds : kLargestMinFrameTime;
}

// Returns timing to its defaults and restarts the timer. The host's clock functions stay in place,
// and the last and average frame times keep their values until the next RegulateFrameTime.
void Game::ResetFrameTiming()
{
    m_frameTimer.Reset();
    SetUseAverageFrameTime(false);
    ResetAverageFrameTime(kResetFrameTimeSamples);
    m_minFrameTime    = kSmallestFrameTime;
    m_maxFrameTime    = kDefaultMaxFrameTime;
    m_totalFrameTime  = 0.0f;
    m_frameTimeFactor = 1.0f;
}

// Meant to run once per frame. It takes the elapsed time, scales it, sleeps if the frame was
// short, clamps, adds to the total and then updates the average. The order matters: the total and
// the ring get the clamped time, before averaging may replace it.
void Game::RegulateFrameTime()
{
    float elapsed;
    if (m_frameClock.elapsed)
    {
        elapsed = m_frameClock.elapsed(m_frameClock.userData);
    }
    else
    {
        m_frameTimer.Update();
        elapsed = m_frameTimer.GetElapsed();
    }
    // The minimum and maximum apply to the scaled time. With a factor of 0.5, a frame of 20 ms
    // counts as 10 ms and is waited for if the minimum is larger.
    float dt        = m_frameTimeFactor * elapsed;
    m_lastFrameTime = dt;
    if (dt < m_minFrameTime)
    {
        // Whole milliseconds: the fraction is dropped, and the clamp below reports the minimum.
        // The wait is bounded before it becomes an integer: a clock that runs backwards (or a
        // minimum set around the setter) must neither overflow the conversion nor hold the frame.
        const float wait         = m_minFrameTime - dt;
        // With a minimum of 16 ms and a frame of 10.5 ms, the wait of 5.5 ms becomes 5 ms, yet the
        // frame is reported as 16 ms.
        uint32_t    milliseconds = wait < kLargestMinFrameTime ? uint32_t(wait * 1000.0f) : kLongestFrameWaitMs;
        if (milliseconds)
        {
            if (m_frameClock.sleep) m_frameClock.sleep(milliseconds, m_frameClock.userData);
            else usleep(milliseconds * 1000u);
        }
    }
    // The maximum is applied first, so the minimum wins if the two cross. A time that is not a
    // number fails the comparison and becomes the maximum, which keeps it out of the total and the
    // ring.
    float clamped   = dt < m_maxFrameTime ? dt : m_maxFrameTime;
    m_lastFrameTime = clamped > m_minFrameTime ? clamped : m_minFrameTime;
    m_totalFrameTime += m_lastFrameTime;
    // The sleep is not counted in the next frame.
    m_frameTimer.Reset();

    FrameTimeRing& ring = m_frameTimeRing;
    if (ring.capacity == 0)
    {
        m_averageFrameTime = m_lastFrameTime;
    }
    else
    {
        float* samples = ring.Samples();
        // A full ring gives up its oldest sample by moving the head. With capacity 4, head 0 and 4
        // samples, the head moves to 1, the count drops to 3 and the new sample lands in slot (1 +
        // 3) % 4 = 0.
        if (ring.count == ring.capacity)
        {
            ring.head = (ring.head + 1) % ring.capacity;
            --ring.count;
        }
        samples[(ring.head + ring.count) % ring.capacity] = m_lastFrameTime;
        ++ring.count;
        // The first smallest and the first largest sample are left out of the average; with
        // equal samples both are the same one.
        const uint32_t kNone    = 0xFFFFFFFFu;
        // Positions count from the head, not from the start of the storage, and the second loop
        // must use the same numbering to skip the right samples.
        uint32_t       smallest = kNone, largest = kNone;
        float          low = FLT_MAX, high = FLT_MIN;
        for (uint32_t i = 0; i < ring.count; ++i)
        {
            const float sample = samples[(ring.head + i) % ring.capacity];
            if (sample < low)
            {
                low      = sample;
                smallest = i;
            }
            if (sample > high)
            {
                high    = sample;
                largest = i;
            }
        }
        float    sum  = 0.0f;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < ring.count; ++i)
        {
            if (i == smallest || i == largest) continue;
            sum += samples[(ring.head + i) % ring.capacity];
            ++kept;
        }
        // Samples of 10, 12, 30 and 11 ms lose 10 and 30 and average 11.5. One sample, or two
        // different ones, leave nothing over, so the last frame time stands in and a division by
        // zero is avoided.
        m_averageFrameTime = kept ? sum / float(kept) : m_lastFrameTime;
    }
    // Done last, so the ring holds measured times; storing averages in it would feed the average
    // back into itself.
    if (IsUsingAverageFrameTime()) m_lastFrameTime = m_averageFrameTime;
}
