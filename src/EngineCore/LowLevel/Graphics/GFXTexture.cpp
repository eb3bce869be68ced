/*
 * Builds, rewrites, measures and releases the device image of a texture. The creation entries
 * choose a format and, where an ordinary texture has no pixels, a white block, then hand over to
 * CreateImage, which checks the device limits, converts the pixels, rebuilds the smaller levels
 * and lets CreateDeviceImage make the call that suits the usage and depth. Format, sides, depth
 * and level count also give the byte count added to the graphics memory counters, so they must not
 * change while a device image exists. A lost image comes back through RestoreDeviceImage, from the
 * file for registered textures and otherwise from the fields and the pixel copy.
 */
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include <cstring>
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/JPGDecompressorThread.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Graphics/GFXTexture";

// Clearing the lowest set bit leaves 0 only when it was the only one: 64 & 63 is 0, while 96 & 95
// is 64. Zero is excluded by hand, so an image with an empty side counts as not a power of two.
bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Levels of a full chain for one side: log2(n) + 1 for a power of two, 1 for 0, else 0.
uint8_t ChainLevels(uint32_t n)
{
    if (n == 0) return 1;
    if (!IsPowerOfTwo(n)) return 0;
    uint8_t levels = 1;
    // For n = 8 the loop passes 4, 2 and 1, so levels ends at 4.
    while (n > 1)
    {
        n >>= 1;
        ++levels;
    }
    return levels;
}

// A side stays at 1 while the longer one goes on halving: 8x2 continues as 4x1, 2x1, 1x1. A side
// of 0 also gives 1.
uint32_t HalfSide(uint32_t n) { return n > 1 ? n / 2 : 1; }

// A block of 0xFF bytes (opaque white), or null.
uint8_t* AllocateWhite(uint64_t size)
{
    // The allocator takes a 32-bit size, so a larger request is refused here rather than cut short
    // by the cast. The caller owns the block and frees it with the same size.
    if (size == 0 || size > 0xFFFFFFFFull) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(Memory::Alloc(uint32_t(size), kMemoryTagTextures, kSourcePath, __LINE__));
    if (block) std::memset(block, 0xFF, size_t(size));
    return block;
}
}

// Depth starts at 1 because that value stands for a plain two-dimensional image in
// CreateDeviceImage and UpdatePixels.
GFXTexture::GFXTexture()
    : Resource(kResourceTypeTexture), m_pixelFormat(0), m_mipCount(0), m_state(0), m_usage(0), m_width(0), m_height(0), m_depth(1),
      m_creationFlags(0), m_creationParameter(0), m_deviceImage(0), m_deviceWords{0, 0}, m_pixelCopy(nullptr),
      m_pixelCopySize(0), m_pendingDecode(nullptr)
{
    Kernel::GetInstance().RegisterTexture(this);
}

GFXTexture::~GFXTexture()
{
    // The image is let go while the texture is still in the kernel's list; leaving the list comes
    // last.
    Unload();
    Kernel::GetInstance().UnregisterTexture(this);
}

GFXTexture* GFXTexture::CreateResource()
{
    GFXTexture* texture = VEK_NEW(GFXTexture, kMemoryTagTextures);
    if (!texture) Log::Error(kLogChannelNone, "Not enough memory to allocate texture.");
    return texture;
}

// Answers from the format code alone, without looking at pixels. DXT1 (11) counts as opaque here.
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

// The 0 for other codes carries on into GetLevelSize and makes CreateImage refuse a conversion
// whose target has no pixel size.
uint8_t GFXTexture::GetBytesPerPixel(uint8_t format)
{
    switch (format)
    {
    case 1: case 2: case 15:                                        return 3;
    case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
    case 14: case 17:                                               return 4;
    case 16: case 22: case 26: case 27: case 28:                    return 2;
    default:                                                        return 0;
    }
}

uint64_t GFXTexture::GetLevelSize(uint8_t format, uint32_t width, uint32_t height)
{
    // An empty side counts as 1, and the 64-bit type keeps the products from wrapping for large
    // sides.
    const uint64_t w = width ? width : 1, h = height ? height : 1;
    // Sides round up to whole 4x4 blocks: 10x6 takes 3 * 2 = 6 blocks, which is 48 bytes at 8
    // bytes a block and 96 at 16.
    const uint64_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
    switch (format)
    {
    case kFormatDXT1: case kFormatETC1: case kFormatATCRGB:
        return blocks * 8;
    case kFormatDXT3: case kFormatDXT5: case kFormatATCRGBA:
        return blocks * 16;
    case kFormatPVRTC2RGB: case kFormatPVRTC2RGBA:
        // Two bits a pixel with a floor of 32 bytes: 8x8 works out at 16 bytes but takes 32. The
        // four-bit formats below use the same floor.
        return w * h / 4 > 32 ? w * h / 4 : 32;
    case kFormatPVRTC4RGB: case kFormatPVRTC4RGBA:
        return w * h / 2 > 32 ? w * h / 2 : 32;
    default:
        return w * h * GetBytesPerPixel(format);
    }
}

// For 4x2 at 4 bytes a pixel, three levels give 32 + 8 + 4 = 44 bytes. Depth is not part of the
// sum; GetGraphicMemorySize multiplies by it afterwards.
uint64_t GFXTexture::GetChainSize(uint8_t format, uint32_t width, uint32_t height, uint32_t levelCount)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < levelCount; ++i)
    {
        total += GetLevelSize(format, width, height);
        width  = HalfSide(width);
        height = HalfSide(height);
    }
    return total;
}

void GFXTexture::Hold(GFXTexture*& held, GFXTexture* texture)
{
    // The new reference is taken before the old one is dropped, so the new texture stays alive
    // even if the old one's release lets go of other references to it.
    if (texture == held) return;
    if (texture) texture->AddRef();
    if (held) held->Release();
    held = texture;
}

bool GFXTexture::HoldByName(GFXTexture*& held, const String& name)
{
    ResourceFactory* factory = GetFactory();
    Resource*        found   = factory ? factory->GetResourceFromLoadPath(kResourceTypeTexture, name) : nullptr;
    // The factory's result carries a reference for this function and Hold adds one for the holder,
    // so the first is given back below. When nothing is found, Hold receives null and the
    // previously held texture is released as well.
    Hold(held, static_cast<GFXTexture*>(found));
    if (!found) return false;
    found->Release(); // the holder keeps its own reference
    return true;
}

bool GFXTexture::AddDependency(const GFXTexture* held, uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly)
{
    // Only a filter for all kinds or for textures gets past this point, and with modifiedOnly an
    // unmodified texture is left out too.
    if (kindFilter != kResourceTypeAll && kindFilter != kResourceTypeTexture) return false;
    if (!held || (modifiedOnly && !held->IsModified())) return false;
    return list.AddUnique(uint8_t(kResourceTypeTexture), held->GetName());
}

// After a failed creation: the state byte keeps what the refused image was (a volume image,
// sides that are not powers of two) for the caller to see why.
void GFXTexture::Clear()
{
    // Format 0 marks the texture as empty, which makes RestoreDeviceImage return false for an
    // unregistered one. The device handle and the pixel copy are not touched, since CreateImage
    // has already released both before it can get here.
    m_pixelFormat = m_mipCount = m_usage = 0;
    m_creationFlags = 0;
    m_width = m_height = m_depth = 0;
}

// The size is kept beside the pointer because Memory::Free needs it. Both are reset, so a second
// call does nothing.
void GFXTexture::FreePixelCopy()
{
    if (m_pixelCopy) Memory::Free(m_pixelCopy, m_pixelCopySize);
    m_pixelCopy     = nullptr;
    m_pixelCopySize = 0;
}

bool GFXTexture::CreateImage(uint8_t format, uint8_t usage, uint32_t flags, uint16_t width, uint16_t height,
                             uint16_t depth, const void* pixels, uint32_t pixelsSize, uint8_t mipCount,
                             uint32_t parameter)
{
    // Each refusal down to the size checks returns before anything is released, so the texture
    // keeps its former image and fields.
    GFXDevice* device = GFXDevice::GetActive();
    if (!device || !device->IsInitialized())
    {
        Log::Warning(kLogChannelNone, "Graphic device not initialized");
        return false;
    }
    const GFXDeviceCaps& caps = device->GetCaps();
    const bool powerOfTwo = IsPowerOfTwo(width) && IsPowerOfTwo(height);
    // Sides that are not powers of two need either the full capability, bounded by maxTextureSize
    // like other images, or the limited one with its own smaller bound, where 0 means no support.
    if (!powerOfTwo && !device->HasCapability(GFXDevice::kCapNonPowerOfTwoTextures))
    {
        if (caps.limitedNonPowerOfTwoSize == 0)
        {
            Log::Warning(kLogChannelNone, "Graphic device does not support non power of two textures");
            return false;
        }
        if (width > caps.limitedNonPowerOfTwoSize || height > caps.limitedNonPowerOfTwoSize) return false;
    }
    else if (width > caps.maxTextureSize || height > caps.maxTextureSize)
        return false;

    // A texture made again lets go of its old image first.
    ReleaseDeviceImage();
    FreePixelCopy();
    // The fields may change only now: ReleaseDeviceImage chose its destroy call by the old usage
    // and took the old byte count, worked out from the old fields, off the counters.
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
    // The longer side decides the count: 256x64 gives 9 and 7, hence 9 levels. A side that is not
    // a power of two gives 0 here, but the next test then sets the count to 1.
    if (mipCount == 0)
    {
        const uint8_t w = ChainLevels(width), h = ChainLevels(height);
        mipCount = w > h ? w : h;
    }
    // This overrides the caller's count too. Render targets, which come without pixels and ask for
    // 0, therefore end up with a single level.
    if (!pixels || !powerOfTwo || depth != 1 || !device->HasCapability(GFXDevice::kCapMipmaps)) mipCount = 1;
    m_mipCount = mipCount;

    // Conversion to what the device takes, then the levels of uncompressed images rebuilt
    // from level 0, all in one working block of twice the level-0 size.
    const uint8_t* data       = static_cast<const uint8_t*>(pixels);
    uint64_t       dataSize   = pixelsSize;
    uint8_t*       work       = nullptr;
    uint64_t       workSize   = 0;
    bool           failed     = false;
    const uint32_t slices     = depth ? depth : 1;
    const uint64_t pixelCount = uint64_t(width) * height * slices;
    if (data)
    {
        const bool dxt = device->HasCapability(GFXDevice::kCapCompressionS3TC);
        // Plain RGB and RGBA go to the layout the device prefers. DXT data is decoded only when
        // the device lacks S3TC: DXT1 to the RGB layout, DXT3 and DXT5 to the RGBA one. Other
        // formats pass through unchanged.
        uint8_t target = format;
        if (format == kFormatRGB) target = caps.preferredRGBFormat;
        else if (format == kFormatRGBA) target = caps.preferredRGBAFormat;
        else if (!dxt && format == kFormatDXT1) target = caps.preferredRGBFormat;
        else if (!dxt && (format == kFormatDXT3 || format == kFormatDXT5)) target = caps.preferredRGBAFormat;
        if (target != format)
        {
            const uint64_t levelBytes = pixelCount * GetBytesPerPixel(target);
            // Twice level 0 is enough for any chain. The tightest case has one side of 1: 8x1 at 4
            // bytes takes 32 + 16 + 8 + 4 = 60 of 64 bytes.
            workSize = levelBytes * (m_mipCount > 1 ? 2 : 1);
            // A failure is only noted, not returned, so that the common end of the method frees
            // the working block and clears the fields. A size of 0 means an empty side or a target
            // format without a pixel size.
            if (workSize == 0 || workSize > 0xFFFFFFFFull ||
                !(work = static_cast<uint8_t*>(Memory::Alloc(uint32_t(workSize), kMemoryTagTextures, kSourcePath, __LINE__))))
                failed = true;
            else if (format == kFormatRGB || format == kFormatRGBA)
            {
                // The source length is checked first because the converter is told only the
                // dimensions. Slices are converted as one tall image of height * slices rows.
                const uint64_t sourceBytes = pixelCount * GetBytesPerPixel(format);
                failed = dataSize < sourceBytes ||
                         !ImageUtils::ConvertPixels(width, uint32_t(uint64_t(height) * slices), data, format, work, target);
            }
            else
            {
                // Level 0 of the blocks only; the rest of the chain is rebuilt below.
                const uint64_t blockBytes = GetLevelSize(format, width, height) * slices;
                // The decoders receive no length either, so short data is refused beforehand. Only
                // a single slice can be decoded.
                if (dataSize < blockBytes || slices != 1) failed = true;
                else if (format == kFormatDXT1) failed = !ImageUtils::DecodeDXT1(width, height, data, work, target);
                else if (format == kFormatDXT3) failed = !ImageUtils::DecodeDXT3(width, height, data, work, target);
                else failed = !ImageUtils::DecodeDXT5(width, height, data, work, target);
            }
            // From here on the texture has the target format, and memory sizes are counted in it.
            // The data is now level 0 alone, as any further levels in the source were not
            // converted.
            m_pixelFormat = target;
            data          = work;
            dataSize      = levelBytes;
        }
        // Only codes below 11 have their levels rebuilt. Compressed images and the 16-bit formats
        // from 22 upwards go to the device with the levels the caller supplied.
        if (!failed && m_pixelFormat < kFormatDXT1 && m_mipCount > 1)
        {
            const uint32_t n          = GetBytesPerPixel(m_pixelFormat);
            const uint64_t levelBytes = uint64_t(width) * height * n;
            if (!work)
            {
                // Without a conversion there is no working block yet, and the caller's pixels are
                // read-only, so level 0 is copied into a block with room for the chain.
                workSize = levelBytes * 2;
                if (dataSize < levelBytes || workSize > 0xFFFFFFFFull ||
                    !(work = static_cast<uint8_t*>(Memory::Alloc(uint32_t(workSize), kMemoryTagTextures, kSourcePath, __LINE__))))
                {
                    if (dataSize >= levelBytes)
                        Log::WarningF(kLogChannelNone, "Could not allocate memory for texture (%dx%d)", int(width), int(height));
                    // Returning directly leaks nothing, as no working block exists on this path.
                    Clear();
                    return false;
                }
                std::memcpy(work, data, size_t(levelBytes));
                data = work;
            }
            // Levels supplied with the pixels are ignored: each is made from the one before.
            uint64_t offset = 0;
            uint32_t w = width, h = height;
            for (uint32_t level = 1; level < m_mipCount; ++level)
            {
                // For 4x4 at 4 bytes a pixel, level 1 starts at 64 and level 2 at 64 + 16 = 80, so
                // the chain ends at 84, the same figure GetChainSize gives. Levels must be made in
                // this order, since each reads the one before.
                const uint32_t nw = HalfSide(w), nh = HalfSide(h);
                const uint64_t next = offset + uint64_t(w) * h * n;
                ImageUtils::Resample(w, h, n, work + offset, nw, nh, work + next, 0);
                offset = next;
                w = nw;
                h = nh;
            }
            dataSize = GetChainSize(m_pixelFormat, width, height, m_mipCount);
        }
    }

    // After a failure the device is not asked at all. The size is capped because a plain cast to
    // 32 bits would wrap.
    const bool created = !failed && CreateDeviceImage(data, uint32_t(dataSize > 0xFFFFFFFFull ? 0xFFFFFFFFull : dataSize),
                                                      m_pixelFormat);
    // A copy is kept only where the device asks for it and the texture is not registered, as
    // registered ones are loaded again from their file.
    if (created && data && caps.keepsTextureCopies && !HasFlags(kFlagRegistered))
    {
        // The copy holds exactly the bytes the device read.
        const uint32_t size = GetGraphicMemorySize();
        // If the copy cannot be allocated, creation still succeeds; a later restore then has no
        // pixels to give.
        if (size && (m_pixelCopy = static_cast<uint8_t*>(Memory::Alloc(size, kMemoryTagTextures, kSourcePath, __LINE__))))
        {
            m_pixelCopySize = size;
            // Data shorter than the full chain leaves a tail, which is zeroed so that the copy has
            // no undefined bytes; longer data is cut to the chain size.
            const uint64_t copied = dataSize < size ? dataSize : size;
            std::memcpy(m_pixelCopy, data, size_t(copied));
            std::memset(m_pixelCopy + copied, 0, size_t(size - copied));
        }
    }
    // Freed only after the copy is made, because data may point into this block.
    if (work) Memory::Free(work, uint32_t(workSize));
    if (!created)
    {
        Clear();
        return false;
    }
    // ReleaseDeviceImage later subtracts the same figure, worked out again from the fields.
    Memory::AddGraphicBlock(kMemoryTagTextures, GetGraphicMemorySize());
    return true;
}

// Everything but the pixels comes from the fields, so they must be set before the call; this is
// what lets RestoreDeviceImage reuse it. Render buffers and volume images ignore the pixels.
bool GFXTexture::CreateDeviceImage(const void* pixels, uint32_t pixelsSize, uint8_t dataFormat)
{
    GFXDevice* device = GFXDevice::GetActive();
    if (!device) return false;
    if (m_usage == kUsageRenderBuffer) return device->CreateRenderBuffer(m_deviceImage, m_pixelFormat, m_width, m_height);
    if (m_depth != 1) return device->CreateVolumeTexture(m_deviceImage, m_pixelFormat, m_width, m_height, m_depth);
    return device->CreateTexture(m_deviceImage, m_pixelFormat, m_width, m_height, m_mipCount, m_usage, m_creationFlags,
                                 pixels, pixelsSize, dataFormat, m_deviceWords[0], m_deviceWords[1],
                                 m_creationParameter);
}

bool GFXTexture::Create(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags,
                        uint32_t parameter, const void* pixels, uint32_t pixelsSize, uint8_t format, uint8_t mipCount)
{
    GFXDevice*    device    = GFXDevice::GetActive();
    // Without a device this value only feeds a call that CreateImage then refuses.
    const uint8_t preferred = device ? device->GetCaps().preferredRGBAFormat : uint8_t(kFormatRGBA);
    switch (usage)
    {
    // Pixels passed for a render texture are dropped. Render buffers are refused here;
    // CreateRenderTexture makes those.
    case kUsageRenderTexture:
        return CreateImage(preferred, usage, flags, width, height, depth, nullptr, 0, 0, parameter);
    case kUsageRenderBuffer:
        return false;
    // The format argument is not used for dynamic textures: their pixels are taken as already
    // being in the preferred layout.
    case kUsageDynamic:
        return CreateImage(preferred, usage, flags, width, height, depth, pixels, pixelsSize, mipCount, parameter);
    default:
        break;
    }
    if (pixels) return CreateImage(format, usage, flags, width, height, depth, pixels, pixelsSize, mipCount, parameter);

    // Without pixels an ordinary texture starts opaque white: the default texture drawn
    // under every untextured shape relies on it.
    const uint64_t size  = uint64_t(width) * height * (depth ? depth : 1) * 4;
    // An empty side leaves nothing to fill, so CreateImage is called without pixels and decides.
    if (size == 0) return CreateImage(preferred, usage, flags, width, height, depth, nullptr, 0, 1, parameter);
    uint8_t* white = AllocateWhite(size);
    if (!white) return false;
    // Bytes of 0xFF mean opaque white in any order of four 8-bit channels, so the block can be
    // labelled with the preferred format without conversion.
    const bool created = CreateImage(preferred, usage, flags, width, height, depth, white, uint32_t(size), 1, parameter);
    Memory::Free(white, uint32_t(size));
    return created;
}

namespace
{
// The shared form of the RGB entries: a white block of whiteBytes a pixel, handed over as
// whiteFormat, for ordinary textures without pixels.
template <typename CreateImageFn>
bool CreateWithWhite(CreateImageFn create, uint16_t width, uint16_t height, uint16_t depth, uint32_t whiteBytes)
{
    // For 4x4 with 3 bytes a pixel the block is 48 bytes; a depth of 0 counts as one slice. The
    // callback supplies format and usage, so only the block and its size are handled here, and the
    // block is freed whether or not creation succeeds.
    const uint64_t size = uint64_t(width) * height * (depth ? depth : 1) * whiteBytes;
    if (size == 0) return create(nullptr, 0u);
    uint8_t* white = AllocateWhite(size);
    if (!white) return false;
    const bool created = create(white, uint32_t(size));
    Memory::Free(white, uint32_t(size));
    return created;
}
}

namespace
{
// CreateRGB and CreateRGB16 differ only in the device's preferred format for images made
// without pixels, and the format their white block is handed over as.
bool CreateColorTexture(GFXTexture& texture, uint8_t preferred, uint8_t whiteFormat, uint16_t width,
                        uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags, uint32_t parameter,
                        const void* pixels, uint32_t pixelsSize, uint8_t format, uint8_t mipCount)
{
    if (usage == GFXTexture::kUsageRenderBuffer) return false;
    // Unlike in Create, pixels passed for a dynamic texture are dropped too, and the image gets
    // the preferred format.
    if (usage == GFXTexture::kUsageDynamic || usage == GFXTexture::kUsageRenderTexture)
        return texture.CreateImage(preferred, usage, flags, width, height, depth, nullptr, 0, 0, parameter);
    if (pixels)
        return texture.CreateImage(format, usage, flags, width, height, depth, pixels, pixelsSize, mipCount,
                                   parameter);
    return CreateWithWhite(
        [&](const void* white, uint32_t size) {
            return texture.CreateImage(whiteFormat, usage, flags, width, height, depth, white, size, 1, parameter);
        },
        width, height, depth, 3);
}
}

bool GFXTexture::CreateRGB(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags,
                           uint32_t parameter, const void* pixels, uint32_t pixelsSize, uint8_t format, uint8_t mipCount)
{
    GFXDevice* device = GFXDevice::GetActive();
    // The white block is labelled plain RGB, so CreateImage converts it when the device prefers
    // another layout.
    return CreateColorTexture(*this, device ? device->GetCaps().preferredRGBFormat : uint8_t(kFormatRGB), kFormatRGB,
                              width, height, depth, usage, flags, parameter, pixels, pixelsSize, format, mipCount);
}

bool GFXTexture::CreateRGB16(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags,
                             uint32_t parameter, const void* pixels, uint32_t pixelsSize, uint8_t format,
                             uint8_t mipCount)
{
    GFXDevice* device = GFXDevice::GetActive();
    // CreateImage has no conversion for RGB565, so the preferred 16-bit format matters only for
    // dynamic and render textures; a white ordinary one stays RGB565.
    return CreateColorTexture(*this, device ? device->GetCaps().preferredRGB16Format : uint8_t(kFormatRGB565),
                              kFormatRGB565, width, height, depth, usage, flags, parameter, pixels, pixelsSize, format,
                              mipCount);
}

bool GFXTexture::CreateRenderTexture(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage, uint32_t flags,
                                     uint32_t parameter)
{
    // The range test relies on the order of the usage values and covers 1 to 3. Usage 3 becomes a
    // render buffer in CreateDeviceImage; other usages go on to the filled block below.
    if (usage >= kUsageDynamic && usage <= kUsageRenderBuffer)
        return CreateImage(kFormatDepth24, usage, flags, width, height, depth, nullptr, 0, 0, parameter);
    // Three bytes a pixel match the 24-bit depth format, and 0xFF in each gives the largest depth
    // value.
    return CreateWithWhite(
        [&](const void* white, uint32_t size) {
            return CreateImage(kFormatDepth24, usage, flags, width, height, depth, white, size, 1, parameter);
        },
        width, height, depth, 3);
}

bool GFXTexture::CreateRenderTexture16(uint16_t width, uint16_t height, uint16_t depth, uint8_t usage,
                                       uint32_t flags, uint32_t parameter)
{
    if (usage >= kUsageDynamic && usage <= kUsageRenderBuffer)
        return CreateImage(kFormatDepth16, usage, flags, width, height, depth, nullptr, 0, 0, parameter);
    // The same fill at two bytes a pixel: each depth is 0xFFFF.
    return CreateWithWhite(
        [&](const void* white, uint32_t size) {
            return CreateImage(kFormatDepth16, usage, flags, width, height, depth, white, size, 1, parameter);
        },
        width, height, depth, 2);
}

bool GFXTexture::UpdatePixels(const void* pixels, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                              uint8_t levelCount)
{
    // Besides compressed codes, this list leaves out the depth formats 14 to 17 and RGB565 (22),
    // so those are refused as well.
    const bool uncompressed = (m_pixelFormat >= 1 && m_pixelFormat <= 10) || (m_pixelFormat >= 26 && m_pixelFormat <= 28);
    if (!m_deviceImage || m_depth != 1 || !uncompressed || !pixels) return false;
    GFXDevice* device = GFXDevice::GetActive();
    if (!device) return false;
    const bool     whole = x == 0 && y == 0 && (width == 0 || width == m_width) && (height == 0 || height == m_height);
    const uint8_t* bytes = static_cast<const uint8_t*>(pixels);
    if (levelCount == 1)
    {
        // A size of 0 means the full side even when the offset is not 0: x = 8 with width 0 on a
        // 64-wide image reaches 72 and is refused.
        const uint16_t w = width ? width : m_width;
        const uint16_t h = height ? height : m_height;
        // A rectangle that leaves the image is refused before it reaches the device.
        if (uint32_t(x) + w > m_width || uint32_t(y) + h > m_height) return false;
        // A lost image is restored from the copy, so a rewrite of the whole level has to reach it
        // as well as the device.
        if (whole && m_pixelCopy)
        {
            // Only level 0 is handed over here: the copy's other levels stay as they were.
            const uint64_t level0 = GetLevelSize(m_pixelFormat, m_width, m_height);
            std::memcpy(m_pixelCopy, bytes, size_t(level0 < m_pixelCopySize ? level0 : m_pixelCopySize));
        }
        return device->UpdateTexture(m_deviceImage, 0, x, y, w, h, pixels, m_pixelFormat);
    }
    // Several levels are written whole only.
    if (!whole) return false;
    // Counts above the texture's own are lowered to it. The pixels must hold GetChainSize bytes
    // for the resulting count.
    const uint32_t count = (levelCount == 0 || levelCount > m_mipCount) ? m_mipCount : levelCount;
    if (m_pixelCopy)
    {
        const uint64_t bytesWritten = GetChainSize(m_pixelFormat, m_width, m_height, count);
        std::memcpy(m_pixelCopy, bytes, size_t(bytesWritten < m_pixelCopySize ? bytesWritten : m_pixelCopySize));
    }
    uint32_t w = m_width, h = m_height;
    uint64_t offset = 0;
    for (uint32_t level = 0; level < count; ++level)
    {
        // A refusal stops the loop, with the levels before it already rewritten. The offset moves
        // by GetLevelSize, so the source levels must follow one another without gaps.
        if (!device->UpdateTexture(m_deviceImage, int32_t(level), 0, 0, uint16_t(w), uint16_t(h), bytes + offset,
                                   m_pixelFormat))
            return false;
        offset += GetLevelSize(m_pixelFormat, w, h);
        w = HalfSide(w);
        h = HalfSide(h);
    }
    return true;
}

uint32_t GFXTexture::GetGraphicMemorySize() const
{
    // Every level's real bytes: a copy of this size holds all the data the device was given.
    const uint64_t total = GetChainSize(m_pixelFormat, m_width, m_height, m_mipCount) * (m_depth ? m_depth : 1);
    // Sizes beyond 32 bits stay at the maximum instead of wrapping to a small number.
    return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(total);
}

void GFXTexture::ReleaseDeviceImage()
{
    // Without an image nothing was counted, so a repeated call does not lower the counters twice.
    if (!m_deviceImage) return;
    GFXDevice* device = GFXDevice::GetActive();
    // With no active device the handle is simply forgotten, while the counters are still lowered.
    if (device)
    {
        // The destroy call has to match the kind of object CreateDeviceImage made, so m_usage must
        // still be the one used at creation.
        if (m_usage == kUsageRenderBuffer) device->DestroyRenderBuffer(m_deviceImage);
        else                               device->DestroyTexture(m_deviceImage);
    }
    m_deviceImage    = 0;
    m_deviceWords[0] = m_deviceWords[1] = 0;
    // The size comes from the fields, which stay as they are here. The pixel copy stays too, for
    // RestoreDeviceImage.
    Memory::RemoveGraphicBlock(kMemoryTagTextures, GetGraphicMemorySize());
}

bool GFXTexture::RestoreDeviceImage()
{
    // A texture known by name comes back from its file.
    if (HasFlags(kFlagRegistered)) return Load();
    // An empty texture has nothing to ask for, and creating over an existing image would lose its
    // handle. ReleaseDeviceImage therefore has to come first.
    if (m_pixelFormat == 0 || m_deviceImage) return false;
    // Others are asked of the device again from their fields and their copy (the image's
    // contents are undefined without one); the counters still hold their bytes.
    return CreateDeviceImage(m_pixelCopy, m_pixelCopySize, m_pixelFormat);
}
