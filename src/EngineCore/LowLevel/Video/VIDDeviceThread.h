#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Thread.h"

// The capture back-end of the video device: the camera behind the platform's capture calls.
// This platform has no camera, so Open fails and the thread is never started; a back-end
// would deliver its frames through GetFrame as 4-byte pixels of the size GetFrameSize reports.
class VIDDeviceThread : public Thread
{
public:
    VIDDeviceThread();
    ~VIDDeviceThread() override;
    VIDDeviceThread(const VIDDeviceThread&) = delete;
    VIDDeviceThread& operator=(const VIDDeviceThread&) = delete;

    // The answer is kept: a second call answers it again without reopening.
    bool Open(uint8_t deviceIndex, uint16_t width, uint16_t height, uint8_t rate);
    void Close();
    bool IsOpen() const { return m_open != 0; }
    bool GetFrameSize(uint16_t& width, uint16_t& height);
    bool GetFrame(uint8_t* buffer);

    void SetHorizontalFlip(bool flip) { m_horizontalFlip = flip ? 1 : 0; }
    bool GetHorizontalFlip() const { return m_horizontalFlip != 0; }

protected:
    void Run() override;

private:
    volatile uint8_t m_stop;
    uint8_t          m_open;
    uint8_t          m_horizontalFlip;
    // Guards the back-end's latest frame between the capture thread and the device.
    Mutex m_mutex;
};
