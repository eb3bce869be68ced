#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"

// Pixels in main memory that the device's read-back fills: 1 RGB, 2 RGBA, 3 (three bytes, no
// read-back form), 4 BGRA. No device object, no file, no upload; the size never changes.
class GFXPixelBuffer : public RefCounted
{
public:
    enum : uint32_t
    {
        kFormatRGB  = 1,
        kFormatRGBA = 2,
        kFormatRGBNoReadBack = 3,
        kFormatBGRA = 4,
    };

    // Hands out the buffer (to be released by the caller) even when its storage failed.
    static bool     Create(uint32_t pixelCount, uint32_t pixelFormat, GFXPixelBuffer*& buffer);
    static uint32_t BytesPerPixel(uint32_t pixelFormat);

    VEK_REFCOUNTED_RELEASE(GFXPixelBuffer)

    bool AllocateStorage();
    // Pixels first .. first + count - 1 (count 0: all); the mode is recorded only.
    bool Lock(uint32_t mode, uint32_t first, uint32_t count);
    void Unlock();
    uint8_t* GetLockedPixels() const { return m_lockedPixels; }

    uint32_t GetPixelCount() const { return m_pixelCount; }
    uint32_t GetBytesPerPixel() const { return m_bytesPerPixel; }
    uint32_t GetPixelFormat() const { return m_pixelFormat; }
    uint8_t* GetPixels() const { return m_pixels; }

    GFXPixelBuffer();
    ~GFXPixelBuffer() override;

private:
    uint32_t m_pixelCount;
    uint32_t m_bytesPerPixel;
    uint32_t m_pixelFormat;
    uint32_t m_lockMode;
    uint8_t* m_pixels;
    uint8_t* m_lockedPixels;
};
