#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"

// Pixels in main memory that the device's read-back fills: 1 RGB, 2 RGBA, 3 (no read-back
// form), 4 BGRA, three or four bytes per pixel.
class GFXPixelBuffer : public RefCounted
{
public:
    enum : uint32_t
    {
        kFormatRGB  = 1,
        kFormatRGBA = 2,
        kFormatBGRA = 4,
    };

    // A buffer of pixelCount pixels of the format (zero-filled), or null when out of memory.
    static GFXPixelBuffer* Create(uint32_t pixelFormat, uint32_t pixelCount);
    static uint32_t        BytesPerPixel(uint32_t pixelFormat) { return pixelFormat == kFormatRGB ? 3 : 4; }

    VEK_REFCOUNTED_RELEASE(GFXPixelBuffer)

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
