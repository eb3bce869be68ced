#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Video/VIDDeviceThread.h"

class GFXPixelMap;
class GFXTexture;

// Video capture from the device's camera into a pixel map or a texture. Owned by the kernel.
// The capture back-end (VIDDeviceThread) opens nothing on this platform, so every operation
// needing an open capture answers false, zero or null; the bookkeeping is complete so that a
// back-end can be put behind the same calls.
class VIDDevice
{
public:
    static constexpr uint16_t kDefaultWidth           = 320;
    static constexpr uint16_t kDefaultHeight          = 240;
    static constexpr uint8_t  kDefaultFramesPerSecond = 15;
    // Byte 0: the device count; device i's name (at most 7 characters) at 1 + 8 x i.
    static constexpr uint32_t kDeviceNamesSize = 2049;

    VIDDevice();
    ~VIDDevice();
    VIDDevice(const VIDDevice&) = delete;
    VIDDevice& operator=(const VIDDevice&) = delete;

    // Settings; they take effect at the next open.
    const uint8_t* GetDeviceNames() const { return m_deviceNames; }
    void           SetActiveCaptureDevice(uint8_t index);
    uint8_t        GetActiveCaptureDevice() const { return m_deviceIndex; }
    void           SetCaptureWidth(uint16_t width) { m_width = width; }
    void           SetCaptureHeight(uint16_t height) { m_height = height; }
    void           SetCaptureRate(uint8_t rate) { m_rate = rate ? rate : 1; }
    void           SetCaptureHorizontalFlip(bool flip);
    bool           GetCaptureHorizontalFlip() const { return m_horizontalFlip != 0; }
    // The captured frame's size while capturing; otherwise 0 x 0 and false.
    bool GetCaptureSize(uint16_t& width, uint16_t& height);

    bool OpenCapture();
    bool StartCaptureToPixelMap(GFXPixelMap* pixelMap);
    void StopCapture();
    // A component showing the capture picture holds one user while it lives.
    bool AddUser();
    void ReleaseUser();
    void CloseCapture();

    // The game's per-frame step: copies the latest frame into the target pixel map at the rate.
    void Update();
    bool GrabFrame(uint8_t* buffer);
    // The capture picture for the renderer, refreshed with the latest frame; null without one.
    GFXTexture* GetCaptureTexture();
    bool        UpdateCaptureTexture();

    // Kernel shut-down: closes the capture.
    bool Shutdown();
    // A game stops: the target goes and the settings are back to their defaults.
    void Reset();

    bool         IsCapturing() const { return m_capturing != 0; }
    uint32_t     GetUserCount() const { return m_users; }
    GFXPixelMap* GetTargetPixelMap() const { return m_pixelMap; }
    uint64_t     GetStagingBufferSize() const { return m_pixelMapPixelsSize; }
    uint16_t     GetWidth() const { return m_width; }
    uint16_t     GetHeight() const { return m_height; }
    uint8_t      GetFramesPerSecond() const { return m_rate; }
    void         SetCaptureSettings(uint16_t width, uint16_t height, uint8_t framesPerSecond);
    // Frames written into the target pixel map since the device was made.
    uint32_t GetCapturedFrameCount() const { return m_capturedFrames; }

    // Frame converters for a back-end. Each reads whole source pixels within length only
    // and writes one destination pixel per source pixel; rowWidth is in pixels. Both flips read
    // the whole source backwards, the horizontal flip alone each row backwards, the vertical
    // alone rows from the last up. The 4-byte forms leave the alpha byte as it is.
    static void ConvertYUV422(const uint8_t* source, uint32_t length, uint8_t* destination, bool horizontalFlip,
                              bool verticalFlip, uint32_t rowWidth);
    static void ConvertRGB565ToRGB(const uint8_t* source, uint32_t length, uint8_t* destination, bool horizontalFlip,
                                   bool verticalFlip, uint32_t rowWidth);
    static void ConvertRGB565ToRGBA(const uint8_t* source, uint32_t length, uint8_t* destination, bool horizontalFlip,
                                    bool verticalFlip, uint32_t rowWidth);
    static void ConvertRGB24ToRGB(const uint8_t* source, uint32_t length, uint8_t* destination, bool horizontalFlip,
                                  bool verticalFlip, uint32_t rowWidth);
    static void ConvertRGB24ToRGBA(const uint8_t* source, uint32_t length, uint8_t* destination, bool horizontalFlip,
                                   bool verticalFlip, uint32_t rowWidth);

private:
    void ReleaseTexture();
    void ReleaseTarget();

    uint8_t         m_deviceNames[kDeviceNamesSize];
    uint8_t         m_initialised;
    uint8_t         m_capturing;
    uint8_t         m_horizontalFlip;
    VIDDeviceThread m_thread;
    uint32_t        m_users;
    uint8_t*        m_texturePixels;
    uint64_t        m_texturePixelsSize;
    GFXTexture*     m_texture;
    uint8_t*        m_pixelMapPixels;
    uint64_t        m_pixelMapPixelsSize;
    GFXPixelMap*    m_pixelMap;
    Timer           m_timer;
    uint16_t        m_width;
    uint16_t        m_height;
    uint8_t         m_rate;
    uint8_t         m_deviceIndex;
    uint32_t        m_capturedFrames;
};
