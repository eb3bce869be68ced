#pragma once

// Video capture from the device's camera. Owned by the kernel.
class VIDDevice
{
public:
    VIDDevice();
    ~VIDDevice();
    VIDDevice(const VIDDevice&) = delete;
    VIDDevice& operator=(const VIDDevice&) = delete;

    bool IsCapturing() const { return m_capturing; }
    // Stops a running capture.
    void Shutdown();

private:
    bool m_capturing;
};
