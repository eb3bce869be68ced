#pragma once
#include <cstdint>

class GFXTexture;

// Video capture from the device's camera. Owned by the kernel. This platform has no camera:
// a capture never starts, and the settings are kept for the scripts that read them.
class VIDDevice
{
public:
    static constexpr uint16_t kDefaultWidth           = 320;
    static constexpr uint16_t kDefaultHeight          = 240;
    static constexpr uint8_t  kDefaultFramesPerSecond = 15;

    VIDDevice();
    ~VIDDevice();
    VIDDevice(const VIDDevice&) = delete;
    VIDDevice& operator=(const VIDDevice&) = delete;

    bool IsCapturing() const { return m_capturing; }
    // A component showing the capture picture holds one user while it lives. There is no
    // capture source yet, so users are neither counted nor start a capture.
    void AddUser() {}
    void ReleaseUser() {}
    // The current camera picture and its size; without a capture source there is none.
    GFXTexture* GetCaptureTexture() { return nullptr; }
    bool GetCaptureSize(uint16_t& width, uint16_t& height) const
    {
        width = height = 0;
        return false;
    }
    // Stops a running capture.
    void Shutdown();
    // The per-frame capture step: takes the camera's latest frame while capturing.
    void Update();
    // Stops the capture and restores the default size and rate.
    void Reset();

    uint16_t GetWidth() const { return m_width; }
    uint16_t GetHeight() const { return m_height; }
    uint8_t  GetFramesPerSecond() const { return m_framesPerSecond; }
    void     SetCaptureSettings(uint16_t width, uint16_t height, uint8_t framesPerSecond);
    // Frames taken since the capture started.
    uint32_t GetCapturedFrameCount() const { return m_capturedFrames; }

private:
    bool     m_capturing;
    uint16_t m_width;
    uint16_t m_height;
    uint8_t  m_framesPerSecond;
    uint32_t m_capturedFrames;
};
