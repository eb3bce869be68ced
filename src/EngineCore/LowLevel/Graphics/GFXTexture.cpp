#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include <cstring>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Graphics/GFXTexture";

bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Levels of a full chain for one side: log2(n) + 1 for a power of two, 1 for 0, else 0.
uint8_t ChainLevels(uint32_t n)
{
    if (n == 0) return 1;
    if (!IsPowerOfTwo(n)) return 0;
    uint8_t levels = 1;
    while (n > 1)
    {
        n >>= 1;
        ++levels;
    }
    return levels;
}
}

GFXTexture::GFXTexture()
    : Resource(kResourceTypeTexture), m_pixelFormat(0), m_mipCount(0), m_state(0), m_usage(0), m_width(0), m_height(0), m_depth(1),
      m_creationFlags(0), m_creationParameter(0), m_deviceImage(0), m_deviceWords{0, 0}
{
    Kernel::GetInstance().RegisterTexture(this);
}

GFXTexture::~GFXTexture()
{
    ReleaseDeviceImage();
    Kernel::GetInstance().UnregisterTexture(this);
}

GFXTexture* GFXTexture::CreateResource()
{
    GFXTexture* texture = VEK_NEW(GFXTexture, kMemoryTagTextures);
    if (!texture) Log::Error(kLogChannelNone, "Not enough memory to allocate texture.");
    return texture;
}

bool GFXTexture::FormatHasAlpha(uint8_t format)
{
    switch (format)
    {
    case 3: case 5: case 7: case 9: case 12: case 13: case 20: case 21: case 26: case 27: case 28: case 30:
        return true;
    default:
        return false;
    }
}

void GFXTexture::Clear()
{
    m_pixelFormat = m_mipCount = m_usage = m_state = 0;
    m_creationFlags = 0;
    m_width = m_height = m_depth = 0;
}

bool GFXTexture::CreateImage(uint8_t format, uint8_t usage, uint32_t flags, uint16_t width, uint16_t height,
                             uint16_t depth, const void* pixels, uint32_t pixelsSize, uint8_t mipCount,
                             uint32_t parameter)
{
    GFXDevice* device = GFXDevice::GetActive();
    if (!device || !device->IsInitialized())
    {
        Log::Warning(kLogChannelNone, "Graphic device not initialized");
        return false;
    }
    const bool powerOfTwo = IsPowerOfTwo(width) && IsPowerOfTwo(height);
    if (!powerOfTwo && !device->HasCapability(GFXDevice::kCapNonPowerOfTwoTextures))
    {
        Log::Warning(kLogChannelNone, "Graphic device does not support non power of two textures");
        return false;
    }
    const uint32_t maxSize = device->GetCaps().maxTextureSize;
    if (width > maxSize || height > maxSize) return false;

    m_pixelFormat       = format;
    m_usage             = usage;
    m_width             = width;
    m_height            = height;
    m_depth             = depth;
    m_creationFlags     = flags;
    m_creationParameter = parameter;
    m_state             = powerOfTwo ? 0 : kStateNotPowerOfTwo;
    if (depth >= 2)
    {
        m_state |= kStateVolume;
        m_creationFlags &= ~1u;
    }
    if (mipCount == 0)
    {
        const uint8_t w = ChainLevels(width), h = ChainLevels(height);
        mipCount = w > h ? w : h;
    }
    if (!pixels || !powerOfTwo || depth != 1 || !device->HasCapability(GFXDevice::kCapMipmaps)) mipCount = 1;
    m_mipCount = mipCount;

    if (!CreateDeviceImage(pixels, pixelsSize, format))
    {
        Clear();
        return false;
    }
    Memory::AddGraphicBlock(kMemoryTagTextures, GetGraphicMemorySize());
    return true;
}

bool GFXTexture::CreateDeviceImage(const void* pixels, uint32_t pixelsSize, uint8_t dataFormat)
{
    GFXDevice* device = GFXDevice::GetActive();
    if (!device) return false;
    if (m_usage == kUsageRenderBuffer) return device->CreateRenderBuffer(m_deviceImage, m_pixelFormat, m_width, m_height);
    if (m_depth != 1) return false; // volume images have no device form here
    return device->CreateTexture(m_deviceImage, m_pixelFormat, m_width, m_height, m_mipCount, m_usage, m_creationFlags,
                                 pixels, pixelsSize, dataFormat, m_deviceWords[0], m_deviceWords[1],
                                 m_creationParameter);
}

bool GFXTexture::Create(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags,
                        uint32_t parameter, const void* pixels, uint32_t pixelsSize, uint8_t format, uint8_t mipCount)
{
    switch (usage)
    {
    case kUsageRenderTexture:
        return CreateImage(kFormatRGBA, usage, flags, width, height, depth, nullptr, 0, 0, parameter);
    case kUsageRenderBuffer:
        return false;
    case kUsageDynamic:
        return CreateImage(kFormatRGBA, usage, flags, width, height, depth, pixels, pixelsSize, mipCount, parameter);
    default:
        break;
    }
    if (pixels) return CreateImage(format, usage, flags, width, height, depth, pixels, pixelsSize, mipCount, parameter);

    // Without pixels an ordinary texture starts opaque white: the default texture drawn
    // under every untextured shape relies on it.
    const uint32_t size = uint32_t(width) * height * (depth ? depth : 1) * 4;
    if (size == 0) return CreateImage(kFormatRGBA, usage, flags, width, height, depth, nullptr, 0, 1, parameter);
    void* white = Memory::Alloc(size, kMemoryTagTextures, kSourcePath, __LINE__);
    if (!white) return false;
    std::memset(white, 0xFF, size);
    const bool created = CreateImage(kFormatRGBA, usage, flags, width, height, depth, white, size, 1, parameter);
    Memory::Free(white, size);
    return created;
}

bool GFXTexture::UpdatePixels(const void* pixels, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                              uint8_t levelCount)
{
    const bool uncompressed = (m_pixelFormat >= 1 && m_pixelFormat <= 10) || (m_pixelFormat >= 26 && m_pixelFormat <= 28);
    if (!m_deviceImage || m_depth != 1 || !uncompressed || !pixels) return false;
    GFXDevice* device = GFXDevice::GetActive();
    if (!device) return false;
    // No copy of the pixels is kept on this platform (see RestoreDeviceImage), so the device
    // image is the only one to rewrite. Writing whole levels of a mip chain is not needed by
    // any caller yet: only one rectangle of level 0 is written.
    if (levelCount != 1) return false;
    const uint16_t w = width ? width : m_width;
    const uint16_t h = height ? height : m_height;
    // A rectangle that leaves the image is refused before it reaches the device.
    if (uint32_t(x) + w > m_width || uint32_t(y) + h > m_height) return false;
    return device->UpdateTexture(m_deviceImage, 0, x, y, w, h, pixels, m_pixelFormat);
}

uint32_t GFXTexture::GetGraphicMemorySize() const
{
    const uint32_t pixels = uint32_t(m_width) * m_height;
    uint32_t level;
    switch (m_pixelFormat)
    {
    case 1: case 2: case 15:                                       level = pixels * 3; break;
    case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
    case 14: case 17:                                              level = pixels * 4; break;
    case 11:                                                       level = (pixels * 3) >> 3; break;
    case 12: case 13:                                              level = (pixels * 3) >> 2; break;
    case 16: case 22: case 26: case 28:                            level = pixels * 2; break;
    default:                                                       level = 0; break;
    }
    uint32_t total = level;
    for (uint32_t i = 1; i < m_mipCount; ++i)
    {
        level >>= 2;
        total += level;
    }
    return total;
}

void GFXTexture::ReleaseDeviceImage()
{
    if (!m_deviceImage) return;
    GFXDevice* device = GFXDevice::GetActive();
    if (device)
    {
        if (m_usage == kUsageRenderBuffer) device->DestroyRenderBuffer(m_deviceImage);
        else                               device->DestroyTexture(m_deviceImage);
    }
    m_deviceImage    = 0;
    m_deviceWords[0] = m_deviceWords[1] = 0;
    Memory::RemoveGraphicBlock(kMemoryTagTextures, GetGraphicMemorySize());
}

bool GFXTexture::RestoreDeviceImage()
{
    if (m_pixelFormat == 0) return false;
    // No copy of the pixels is kept on this platform (its context is never lost): the image
    // comes back with undefined contents.
    return CreateDeviceImage(nullptr, 0, m_pixelFormat);
}
