#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/Kernel/Resource.h"

// One two-dimensional image held by the graphics device (resource kind 1). Every texture is
// in the kernel's list from construction to destruction, so that lost device images can be
// created again.
class GFXTexture : public Resource
{
public:
    // Usage kinds.
    enum : uint8_t
    {
        kUsageStatic        = 0,
        kUsageDynamic       = 1,
        kUsageRenderTexture = 2,
        kUsageRenderBuffer  = 3,
    };

    // Bits of the state byte.
    enum : uint8_t
    {
        kStateNotPowerOfTwo = 1,
        kStateVolume        = 2,
    };

    // Pixel format codes that have a name in the engine.
    enum : uint8_t
    {
        kFormatRGB     = 1,
        kFormatRGBA    = 3,
        kFormatBGRA    = 5,
        kFormatDXT1    = 11,
        kFormatDXT3    = 12,
        kFormatDXT5    = 13,
        kFormatDepth32 = 14,
        kFormatDepth24 = 15,
        kFormatDepth16 = 16,
        kFormatDepth24Stencil8 = 17,
        kFormatRGB565  = 22,
        kFormatETC1    = 23,
        kFormatRGBA4444 = 27,
    };

    // A new empty texture with one reference, or null after the out-of-memory error.
    static GFXTexture* CreateResource();
    static bool FormatHasAlpha(uint8_t format);

    VEK_REFCOUNTED_RELEASE(GFXTexture)

    // The one creation routine: pixels (pixelsSize bytes, every level one after the other)
    // may be null; a mip count of 0 asks for the full chain. True when the device image exists.
    bool CreateImage(uint8_t format, uint8_t usage, uint32_t flags, uint16_t width, uint16_t height, uint16_t depth,
                     const void* pixels, uint32_t pixelsSize, uint8_t mipCount, uint32_t parameter);
    // The RGBA entry. Without pixels an ordinary texture is created opaque white.
    bool Create(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags, uint32_t parameter,
                const void* pixels, uint32_t pixelsSize, uint8_t format, uint8_t mipCount);

    // Rewrites the device image from memory. x, y, width and height all 0 mean the whole
    // image; a width or height of 0 means the texture's own. With a level count of 1 one
    // rectangle of level 0 is written from tightly packed rows of the texture's format.
    // False on an empty, volume or compressed texture, or when the device refuses.
    bool UpdatePixels(const void* pixels, uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint8_t levelCount);

    uint32_t GetGraphicMemorySize() const override;
    void     ReleaseDeviceImage();
    bool     RestoreDeviceImage();

    uint8_t  GetPixelFormat() const { return m_pixelFormat; }
    uint8_t  GetMipCount() const { return m_mipCount; }
    uint8_t  GetState() const { return m_state; }
    uint8_t  GetUsage() const { return m_usage; }
    uint16_t GetWidth() const { return m_width; }
    uint16_t GetHeight() const { return m_height; }
    uint16_t GetDepth() const { return m_depth; }
    uint32_t GetDeviceImage() const { return m_deviceImage; }
    bool     IsNotPowerOfTwo() const { return (m_state & kStateNotPowerOfTwo) != 0; }

    GFXTexture();
    ~GFXTexture() override;

private:
    bool CreateDeviceImage(const void* pixels, uint32_t pixelsSize, uint8_t dataFormat);
    void Clear();

    uint8_t  m_pixelFormat;
    uint8_t  m_mipCount;
    uint8_t  m_state;
    uint8_t  m_usage;
    uint16_t m_width;
    uint16_t m_height;
    uint16_t m_depth;
    uint32_t m_creationFlags;
    uint32_t m_creationParameter;
    uint32_t m_deviceImage;
    uint32_t m_deviceWords[2];
};
