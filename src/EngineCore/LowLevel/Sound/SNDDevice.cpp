#include "EngineCore/LowLevel/Sound/SNDDevice.h"

SNDDevice::SNDDevice() : m_initialized(false) {}

SNDDevice::~SNDDevice() { Shutdown(); }

void SNDDevice::Shutdown()
{
    if (!m_initialized) return;
    m_initialized = false;
}
