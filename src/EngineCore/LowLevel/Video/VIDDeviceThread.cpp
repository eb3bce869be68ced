/*
 * Passes capture calls on to the platform while a device is open and answers false otherwise. Run
 * only idles until m_stop is set; frames are fetched on the caller's thread.
 */
#include "EngineCore/LowLevel/Video/VIDDeviceThread.h"
#include <unistd.h>
#include "Platform/PlatformVideoCapture.h"

VIDDeviceThread::VIDDeviceThread() : m_stop(0), m_open(0), m_horizontalFlip(1)
{
    SetName("VIDDeviceThread");
    m_mutex.Init();
}

VIDDeviceThread::~VIDDeviceThread()
{
    // Run may be asleep for up to about 100 ms, so the wait comes before the mutex is destroyed.
    m_stop = 1;
    while (IsRunning()) usleep(1000);
    m_mutex.Destroy();
}

void VIDDeviceThread::Run()
{
    while (!m_stop) usleep(100000);
}

bool VIDDeviceThread::Open(uint8_t deviceIndex, uint16_t width, uint16_t height, uint8_t rate)
{
    // Arguments are ignored while open; after a failure the next call tries again.
    if (!m_open) m_open = PlatformVideoCaptureOpen(deviceIndex, width, height, rate) ? 1 : 0;
    return m_open != 0;
}

void VIDDeviceThread::Close()
{
    if (m_open) PlatformVideoCaptureClose();
    m_open = 0;
}

bool VIDDeviceThread::GetFrameSize(uint16_t& width, uint16_t& height)
{
    if (!m_open)
    {
        width = height = 0;
        return false;
    }
    return PlatformVideoCaptureGetFrameSize(width, height);
}

bool VIDDeviceThread::GetFrame(uint8_t* buffer)
{
    if (!m_open || !buffer) return false;
    MutexLock lock(m_mutex);
    return PlatformVideoCaptureGetFrame(buffer, m_horizontalFlip != 0);
}
