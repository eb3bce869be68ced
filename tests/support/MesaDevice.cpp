/*
 * Clears the size and orientation variables and sets the stencil choice before Init; m_env
 * outlives m_device, so they return after the device has gone.
 */
#include "support/MesaDevice.h"
#include "Platform/PlatformTest.h"
#include "support/GLContext.h"

MesaDevice::MesaDevice(bool stencil)
{
    m_env.Unset("WIDTH").Unset("HEIGHT").Unset("ORIENTATION");
    PlatformTest::SetStencilConfigsFirst(stencil);
    m_device.Init(0, 0, 1024, 600, 0, 0, 0, 0, 0, 0, 0, 0);
    GLContext::PinDriverLibraries();
}

MesaDevice::~MesaDevice()
{
    m_device.Shutdown();
    PlatformTest::Reset();
}
