#include "EngineCore/HighLevel/Game/Game.h"
#include <cstring>
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
struct OptionDefault
{
    uint32_t index;
    uint32_t value;
};

uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The options a new game starts with; the others are 0.
const OptionDefault kOptionDefaults[] = {
    {1, 1},     {4, 0},    {9, 0},     {10, 1},  {11, 2},  {12, 0},  {13, 0},   {16, 4},       {17, 1024},
    {18, 1},    {19, 0},   {20, 0},    {37, 1},  {38, 1},  {39, 1},  {21, 1},   {25, 1},       {27, 512},
    {33, 4096}, {50, 4096}, {34, 0},   {45, 0},  {23, 1},  {40, 1},  {41, 1},   {43, 6},       {44, 6},
    {51, 1},    {52, 1},   {53, 8},    {54, 1048576}, {55, 1}, {56, 5}, {57, 1},
};
}

void Game::ApplyDefaultOptions()
{
    for (const OptionDefault& option : kOptionDefaults) SetOption(option.index, option.value, true);
    SetOption(kOptionStereoscopic3DSeparation, FloatBits(0.045f), true);
    SetOption(kOptionStereoscopic3DConvergence, FloatBits(0.45f), true);
}

void Game::SetOption(uint32_t index, uint32_t value, bool apply)
{
    if (index >= kOptionCount) return;
    m_options[index] = value;
    if (!apply) return;
    // The host hears of the option before it takes effect.
    if (m_optionChanged.f) m_optionChanged.f(this, index, value, m_optionChanged.userData);
    ApplyOption(index, value);
}

void Game::ApplyOption(uint32_t index, uint32_t value)
{
    SNDDevice* sound = Kernel::GetInstance().GetSNDDevice();
    switch (index)
    {
    case kOptionTexturesQuality:
        // The preset's level is stored directly: the hook is not told of option 23.
        if (value <= 4) m_options[kOptionTexturesAnisotropyLevel] = 1u << value;
        break;
    case kOptionDynamicShadowsQuality:
        if (value >= 1 && value <= 5)
        {
            static const uint8_t kCount[6] = {0, 3, 3, 4, 4, 4};
            static const uint8_t kBlur[6]  = {0, 0, 1, 1, 1, 1};
            static const uint8_t kPCF[6]   = {0, 0, 0, 0, 4, 8};
            m_options[kOptionDynamicShadowsBufferCount]      = kCount[value];
            m_options[kOptionDynamicShadowsScreenSpaceBlur]  = kBlur[value];
            m_options[kOptionDynamicShadowsPCFSampleCount]   = kPCF[value];
            m_options[kOptionDynamicShadowsBufferSize]       = 1024;
        }
        break;
    case kOptionDynamicShadowsBufferCount:
        if (value > 4) Log::Warning(kLogChannelNone, "kOptionDynamicShadowsBufferCount : invalid parameter (use 0, 1, 2, 3 or 4)");
        break;
    case kOptionDynamicShadowsBufferSize:
        if (value != 128 && value != 256 && value != 512 && value != 1024 && value != 2048 && value != 4096)
            Log::Warning(kLogChannelNone, "kOptionDynamicShadowsBufferSize : invalid parameter (use 128, 256, 512, 1024, 2048 or 4096)");
        break;
    case kOptionAudioMasterVolume:
        // A percentage.
        if (sound) sound->SetMasterVolume(float(value) * 0.01f);
        break;
    case kOptionAudioSpatializationEnabled:
        if (sound) sound->SetSpatializationEnabled(value != 0);
        break;
    case kOptionParticlesRotationEnabled:
        GFXParticleSystemInstance::SetRotationEnabled(value != 0);
        break;
    default:
        break;
    }
}

void Game::RegulateFrameTime()
{
    m_frameTimer.Update();
    float dt        = m_frameTimeFactor * m_frameTimer.GetElapsed();
    m_lastFrameTime = dt;
    if (dt < m_minFrameTime)
    {
        uint32_t milliseconds = uint32_t((m_minFrameTime - dt) * 1000.0f);
        if (milliseconds) usleep(milliseconds * 1000u);
    }
    float clamped   = dt < m_maxFrameTime ? dt : m_maxFrameTime;
    m_lastFrameTime = clamped > m_minFrameTime ? clamped : m_minFrameTime;
    m_totalFrameTime += m_lastFrameTime;
    m_frameTimer.Reset();
    // Without a sample ring the average is the frame itself.
    m_averageFrameTime = m_lastFrameTime;
}
