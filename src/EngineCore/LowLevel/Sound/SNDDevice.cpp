#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
// 0..1; values not above 0 (NaN included) give 0.
float ClampUnit(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }
}

SNDDevice::SNDDevice()
    : m_type(kBackEndOpenAL), m_initialized(false), m_suspended(false), m_spatializationEnabled(true), m_masterVolume(0.5f),
      m_musicGain(1.0f), m_soundGain(1.0f)
{
}

SNDDevice::~SNDDevice() { Shutdown(); }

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
