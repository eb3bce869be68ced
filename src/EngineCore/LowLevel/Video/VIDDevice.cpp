#include "EngineCore/LowLevel/Video/VIDDevice.h"

VIDDevice::VIDDevice() : m_capturing(false) {}

VIDDevice::~VIDDevice() { Shutdown(); }

void VIDDevice::Shutdown()
{
    if (!m_capturing) return;
    m_capturing = false;
}
