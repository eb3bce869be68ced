#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
// 0..1; values not above 0 (NaN included) give 0.
float ClampUnit(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }
}

SNDDevice::SNDDevice()
    : m_type(kBackEndOpenAL), m_initialized(false), m_suspended(false), m_spatializationEnabled(true), m_muted(false), m_resetCount(0),
      m_listener{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f}, m_masterVolume(0.5f),
      m_musicGain(1.0f), m_soundGain(1.0f), m_microphoneStream(false), m_microphoneRate(kDefaultMicrophoneRate)
{
    m_microphoneLock.Init();
}

SNDDevice::~SNDDevice()
{
    Shutdown();
    m_microphoneLock.Destroy();
}

void SNDDevice::Init()
{
    switch (m_type)
    {
    case kBackEndOpenAL:
        // No OpenAL output is linked into this build yet: the device runs without output, as
        // with no driver, so that games play silently instead of refusing every sound call.
        m_initialized = true;
        break;
    case kBackEndStub:
    case kBackEndNoDriver:
        m_initialized = true;
        break;
    default:
        // The other stubs never start; an unknown type (0 included) keeps the device off.
        m_initialized = false;
        break;
    }
}

bool SNDDevice::Shutdown()
{
    if (!m_initialized) return true;
    m_initialized = false;
    m_suspended   = false;
    return true;
}

bool SNDDevice::SetType(uint32_t type)
{
    if (m_initialized) return false;
    m_type = type;
    return true;
}

void SNDDevice::SetMasterVolume(float volume)
{
    if (!IsReady()) return;
    m_masterVolume = ClampUnit(volume);
}

void SNDDevice::SetMusicGain(float gain)
{
    if (!m_initialized) return;
    m_musicGain = ClampUnit(gain);
}

void SNDDevice::SetSoundGain(float gain)
{
    if (!m_initialized) return;
    m_soundGain = ClampUnit(gain);
}

void SNDDevice::SetMuted(bool muted)
{
    if (!IsReady()) return;
    m_muted = muted;
}

void SNDDevice::Suspend(bool suspend)
{
    if (!m_initialized) return;
    m_suspended = suspend;
}

void SNDDevice::SetListener(const float* position, const float* forward, const float* up)
{
    if (!IsReady() || !position || !forward || !up) return;
    for (int i = 0; i < 3; ++i)
    {
        m_listener[i]     = position[i];
        m_listener[3 + i] = forward[i];
        m_listener[6 + i] = up[i];
    }
}

void SNDDevice::Reset()
{
    if (!IsReady()) return;
    // The silent back-ends keep no sounds or streams: there is nothing else to forget.
    ++m_resetCount;
}
