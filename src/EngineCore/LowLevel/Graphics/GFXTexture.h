#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/Kernel/Resource.h"

class JPGDecompressorThread;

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
        kFormatPVRTC2RGB  = 18,
        kFormatPVRTC4RGB  = 19,
        kFormatPVRTC2RGBA = 20,
        kFormatPVRTC4RGBA = 21,
        kFormatRGB565  = 22,
        kFormatETC1    = 23,
        kFormatRGBA4444 = 27,
        kFormatATCRGB  = 29,
        kFormatATCRGBA = 30,
    };

    // A new empty texture with one reference, or null after the out-of-memory error.
    static GFXTexture* CreateResource();
    static bool FormatHasAlpha(uint8_t format);
    // Bytes of one pixel of an uncompressed format; 0 for compressed codes, 24, 25 and
    // every code above 28.
    static uint8_t  GetBytesPerPixel(uint8_t format);
    uint8_t         GetBytesPerPixel() const { return GetBytesPerPixel(m_pixelFormat); }
    // Bytes of one level as the device uploads it (compressed formats by their blocks, at
    // least one block); 0 for a format without a layout.
    static uint64_t GetLevelSize(uint8_t format, uint32_t width, uint32_t height);
    // Bytes of levelCount levels from width x height, sides halving and stopping at 1.
    static uint64_t GetChainSize(uint8_t format, uint32_t width, uint32_t height, uint32_t levelCount);

    // For resources that hold one texture by name (particle systems, polygon trails): the held
    // pointer owns one reference. Hold swaps it for texture (null lets it go); HoldByName
    // finds or loads the named texture under the current load path and holds it, or holds
    // nothing and returns false; AddDependency reports the held texture as GetDependencies does.
    static void Hold(GFXTexture*& held, GFXTexture* texture);
    static bool HoldByName(GFXTexture*& held, const String& name);
    static bool AddDependency(const GFXTexture* held, uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly);

    VEK_REFCOUNTED_RELEASE(GFXTexture)

    // The one creation routine: pixels (pixelsSize bytes, every level one after the other)
    // may be null; a mip count of 0 asks for the full chain. True when the device image exists.
    bool CreateImage(uint8_t format, uint8_t usage, uint32_t flags, uint16_t width, uint16_t height, uint16_t depth,
                     const void* pixels, uint32_t pixelsSize, uint8_t mipCount, uint32_t parameter);
    // The RGBA entry. Without pixels an ordinary texture is created opaque white.
    bool Create(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags, uint32_t parameter,
                const void* pixels, uint32_t pixelsSize, uint8_t format, uint8_t mipCount);
    // The RGB entries: dynamic and render textures get the device's preferred RGB (or 16-bit
    // RGB) format without pixels; ordinary ones start white without pixels.
    bool CreateRGB(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags, uint32_t parameter,
                   const void* pixels, uint32_t pixelsSize, uint8_t format, uint8_t mipCount);
    bool CreateRGB16(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags,
                     uint32_t parameter, const void* pixels, uint32_t pixelsSize, uint8_t format, uint8_t mipCount);
    // Depth images of render targets and render maps: 24 bits (or 16 with the second form);
    // usage 3 makes a render buffer, usage 2 a depth texture.
    bool CreateRenderTexture(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags,
                             uint32_t parameter);
    bool CreateRenderTexture16(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags,
                               uint32_t parameter);

    // Rewrites the device image from memory. x, y, width and height all 0 mean the whole
    // image; a width or height of 0 means the texture's own. With a level count of 1 one
    // rectangle of level 0 is written from tightly packed rows of the texture's format; any
    // other count writes whole levels one after the other (0: all of them).
    // False on an empty, volume or compressed texture, or when the device refuses.
    bool UpdatePixels(const void* pixels, uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint8_t levelCount);

    uint32_t GetGraphicMemorySize() const override;
    void     ReleaseDeviceImage();
    bool     RestoreDeviceImage();

    // Loading: the file formats are tried in the order pvr, etc, atc, ddz, dds, jpg, tga, each
    // under the override data directory first. A JPEG completes later, on the frame thread.
    bool Load() override;
    bool Save() override { return false; }
    bool FinishDeferredLoad() override;
    // Waits for a pending decode, then releases the image and empties the texture.
    void Unload();
    bool IsDecodePending() const { return m_pendingDecode != nullptr; }

    // The readers: true when the image was created (JPEG: when its decode was started, or
    // when it was too large to be decoded at all).
    bool LoadPVR(const char* path);
    bool LoadETC(const char* path);
    bool LoadATC(const char* path);
    bool LoadDDZ(const char* path);
    bool LoadDDS(const char* path);
    bool LoadJPG(const char* path);
    bool LoadTGA(const char* path);

    // The copy of the pixels kept for devices that lose their images (null elsewhere).
    const uint8_t* GetPixelCopy() const { return m_pixelCopy; }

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

    // What a DDS or DDZ header announces, and the block of its levels.
    struct DDSRecord
    {
        uint16_t width;
        uint16_t height;
        uint8_t  layout;     // one of the kDDSLayout values
        uint8_t  levelCount; // whole levels held by data
        uint8_t* data;
    };
    enum : uint8_t
    {
        kDDSLayoutDXT1 = 1,
        kDDSLayoutDXT3,
        kDDSLayoutDXT5,
        kDDSLayoutRGB24,
        kDDSLayoutRGB16,
        kDDSLayoutRGBA32,
        kDDSLayoutRGBA16,
    };
    // Reorders the block for the device and creates the image from it.
    bool CreateFromDDSData(DDSRecord& record, uint32_t dataSize);

protected:
    // This device holds no volume images, so none is ever created here; a derived texture
    // standing for one (as a device with them would load it) describes its slices this way.
    void DescribeVolume(uint16_t depth) { m_depth = depth; }

private:
    bool CreateDeviceImage(const void* pixels, uint32_t pixelsSize, uint8_t dataFormat);
    void Clear();
    void FreePixelCopy();
    bool LoadPVRContainer(const char* path, bool etc);
    // The reader of the load chain's format at that position (pvr, etc, atc, ddz, dds, jpg, tga).
    bool ReadCandidate(uint32_t format, const char* path);
    bool LoadDDSFile(const char* path, bool compressed);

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
    uint8_t* m_pixelCopy;
    uint32_t m_pixelCopySize;
    JPGDecompressorThread* m_pendingDecode;
};
