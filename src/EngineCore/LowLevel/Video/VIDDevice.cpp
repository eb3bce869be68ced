#include "EngineCore/LowLevel/Video/VIDDevice.h"

VIDDevice::VIDDevice()
    : m_capturing(false), m_width(kDefaultWidth), m_height(kDefaultHeight), m_framesPerSecond(kDefaultFramesPerSecond), m_capturedFrames(0)
{
}

VIDDevice::~VIDDevice() { Shutdown(); }

void VIDDevice::Shutdown()
{
    if (!m_capturing) return;
    m_capturing = false;
}

void VIDDevice::Update()
{
    if (!m_capturing) return;
    ++m_capturedFrames;
}

void VIDDevice::Reset()
{
    Shutdown();
    m_width           = kDefaultWidth;
    m_height          = kDefaultHeight;
    m_framesPerSecond = kDefaultFramesPerSecond;
    m_capturedFrames  = 0;
}

void VIDDevice::SetCaptureSettings(uint16_t width, uint16_t height, uint8_t framesPerSecond)
{
    m_width           = width;
    m_height          = height;
    m_framesPerSecond = framesPerSecond;
}
