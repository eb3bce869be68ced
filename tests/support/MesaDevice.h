#pragma once
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "support/ScopedEnv.h"

// A GFXDevice initialised on Mesa through the platform layer's off-screen window (1024 x 600
// unless the test set another display size first), with stencil bits when asked. The device
// is shut down and the platform layer reset at the end.
class MesaDevice
{
public:
    explicit MesaDevice(bool stencil = false);
    ~MesaDevice();
    MesaDevice(const MesaDevice&) = delete;
    MesaDevice& operator=(const MesaDevice&) = delete;

    bool       IsValid() const { return m_device.IsInitialized(); }
    GFXDevice& Device() { return m_device; }

private:
    ScopedEnv m_env;
    GFXDevice m_device;
};
