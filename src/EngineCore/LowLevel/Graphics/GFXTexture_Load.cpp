// The texture load chain, its deferred JPEG completion and the texture file readers.
#include <cstring>
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/JPGDecompressorThread.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
const char* const kDDSSourcePath = "src/EngineCore/LowLevel/Graphics/GFXTexture_DDS";
const char* const kTGASourcePath = "src/EngineCore/LowLevel/Graphics/GFXTexture_TGA";
const char* const kATCSourcePath = "src/EngineCore/LowLevel/Graphics/GFXTexture_ATC";

// The order is the order of preference, and each index is also the case number in ReadCandidate,
// so the two must change together.
const char* const kExtensions[] = {"pvr", "etc", "atc", "ddz", "dds", "jpg", "tga"};

const uint32_t kPVRHeaderSize = 52;
const uint32_t kKTXHeaderSize = 64;
const uint32_t kDDSHeaderSize = 128; // the magic and the header
const uint32_t kTGAHeaderSize = 18;
const uint32_t kTGAFooterSize = 18;

const char* const kDDZTooShortMessage =
    "The file \"%s\" announces %llu bytes of image data, more than its %llu compressed bytes can hold";
const char* const kJPGTooShortMessage = "The file \"%s\" announces a %ux%u image, more than its %u bytes can hold";

const uint8_t kKTXIdentifier[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

// Assembles little-endian values byte by byte, so neither the alignment of p nor the byte order of
// the processor matters: 34 12 00 00 reads as 0x1234.
inline uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }


// 0 becomes 2, 1 and powers of two stay, anything else becomes the next power of two.
uint32_t RaiseToPowerOfTwo(uint32_t n)
{
    if (n == 0) return 2;
    // p stops at 0x80000000, because one more shift would make it 0 and the loop would never end.
    // 300 gives 512; 256 stays 256.
    uint32_t p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
}

// Gives 0 when no device is active, which the callers take as "no limit".
uint32_t LargestTextureSize()
{
    GFXDevice* device = GFXDevice::GetActive();
    return device ? device->GetCaps().maxTextureSize : 0;
}

// False without an active device, so the PVR, ETC and ATC readers then give up before opening a
// file.
bool DeviceHas(uint32_t capability)
{
    GFXDevice* device = GFXDevice::GetActive();
    return device && device->HasCapability(capability);
}

// How many of the announced levels (0: a full chain) the bytes hold whole, sized as the
// device sizes its uploads; levels past the 1 x 1 one are never counted.
uint8_t WholeLevels(uint8_t format, uint32_t width, uint32_t height, uint32_t announced, uint64_t bytes,
                    uint64_t* used)
{
    // The chain halves the larger side down to 1: 256 x 64 has 9 levels.
    uint32_t chain = 1;
    for (uint32_t side = width > height ? width : height; side > 1; side >>= 1) ++chain;
    if (announced == 0 || announced > chain) announced = chain;
    uint64_t total = 0;
    uint32_t count = 0;
    for (uint32_t w = width, h = height; count < announced; ++count)
    {
        const uint64_t size = GFXTexture::GetLevelSize(format, w, h);
        // total never passes bytes, since each level is checked before it is added, so the
        // subtraction cannot wrap. If three levels took 48, 12 and 3 bytes and 60 were there, the
        // result would be 2 levels with 60 bytes used.
        if (size == 0 || bytes - total < size || total > bytes) break;
        total += size;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    // When not even the first level fits, both the count and the used size are 0, and the callers
    // refuse the image on that.
    if (used) *used = total;
    return uint8_t(count);
}

// Opens a candidate file whole; false without a message when it is absent or empty.
bool OpenWhole(const char* path, File& file)
{
    if (!path || !path[0]) return false;
    if (!file.OpenForRead(path, true)) return false;
    return true;
}
}

// ---- load chain ------------------------------------------------------------------------------

bool GFXTexture::Load()
{
    // Runs before any check, so a load that fails leaves the texture empty instead of showing its
    // former image.
    Unload();
    const String& name = GetName();
    // Names come from packs and scripts: one that leads out of the data directory is refused.
    if (name.IsEmpty() || !FileUtils::IsSafeRelativePath(name)) return false;

    String directory, file;
    if (!name.SplitPath(directory, file, false))
    {
        directory.Empty();
        file.Assign(name);
    }
    const Kernel& kernel   = Kernel::GetInstance();
    const String& override = kernel.GetAlternativeDataPath();
    // The size counts the terminating zero: longer than one character means above 2.
    const bool useOverride = override.GetSize() > 2;

    // Each base is root, directory, resource folder, type folder, file name and a dot; only the
    // extension is still to be added. Index 0 is the alternative root, index 1 the normal data
    // path.
    String base[2];
    for (int root = 0; root < 2; ++root)
    {
        base[root].Assign(root == 0 ? override : kernel.GetDataPath());
        base[root].Append(directory);
        base[root].AppendCString(Resource::kResourceFolder);
        base[root].AppendCString(ResourceFactory::GetTypeFolder(kResourceTypeTexture));
        base[root].Append(file);
        base[root].AppendChar('.');
    }
    const uint32_t formatCount = sizeof(kExtensions) / sizeof(kExtensions[0]);
    // The format loop is the outer one, so format outranks root: a .pvr under the normal data path
    // is taken before a .jpg under the alternative one. Within one format the alternative root
    // comes first.
    for (uint32_t format = 0; format < formatCount; ++format)
        for (int root = useOverride ? 0 : 1; root < 2; ++root)
        {
            String path(base[root]);
            path.AppendCString(kExtensions[format]);
            // A reader that returns false only passes the turn to the next candidate, so a damaged
            // or unsupported file can still be replaced by the same texture in another format.
            if (ReadCandidate(format, path.Chars())) return true;
        }
    Log::WarningF(kLogChannelLoadSave, "Could not load texture '%s'", file.Chars());
    return false;
}

bool GFXTexture::ReadCandidate(uint32_t format, const char* path)
{
    switch (format)
    {
    case 0: return LoadPVR(path);
    case 1: return LoadETC(path);
    case 2: return LoadATC(path);
    case 3: return LoadDDZ(path);
    case 4: return LoadDDS(path);
    case 5: return LoadJPG(path);
    case 6: return LoadTGA(path);
    default: return false;
    }
}

// Returns false only while the decoder thread is still running, so it can be polled. True means
// that nothing is pending any more, not that there is an image: a failed decode also ends with
// true and creates nothing.
bool GFXTexture::FinishDeferredLoad()
{
    if (!m_pendingDecode) return true;
    if (m_pendingDecode->IsRunning()) return false;
    JPGDecompressorThread* decode = m_pendingDecode;
    // Cleared before the image is created, so that a further call finds nothing pending and the
    // decode is used and deleted once.
    m_pendingDecode = nullptr;
    if (decode->GetResult() == 0)
    {
        // Three bytes per pixel, matching kFormatRGB; the product is taken in 64 bits before it is
        // narrowed for CreateImage.
        const uint64_t size = uint64_t(decode->GetWidth()) * decode->GetHeight() * 3;
        CreateImage(kFormatRGB, kUsageStatic, 1, uint16_t(decode->GetWidth()), uint16_t(decode->GetHeight()), 1,
                    decode->GetTarget(), uint32_t(size), 0, 0);
    }
    VEK_DELETE(decode);
    return true;
}

// A pending decode is waited for, not cancelled, so this can block for as long as the decode
// takes. The wait must come first: finishing may still create an image, which the lines below then
// release, and the thread must not outlive the state it belongs to.
void GFXTexture::Unload()
{
    while (!FinishDeferredLoad()) usleep(1000);
    ReleaseDeviceImage();
    FreePixelCopy();
    m_pixelFormat = m_state = m_mipCount = 0;
    m_width = m_height = 0;
    m_deviceWords[0] = m_deviceWords[1] = 0;
}

// ---- PVR and ETC -----------------------------------------------------------------------------

bool GFXTexture::LoadPVR(const char* path) { return LoadPVRContainer(path, false); }
bool GFXTexture::LoadETC(const char* path) { return LoadPVRContainer(path, true); }

// Reads both generations of the container, whose headers have the same size but different fields.
// Either branch yields format, size, level count and the range of the image data; the common end
// then uploads only the levels that this range holds whole.
bool GFXTexture::LoadPVRContainer(const char* path, bool etc)
{
    if (!DeviceHas(etc ? GFXDevice::kCapCompressionETC1 : GFXDevice::kCapCompressionPVRTC)) return false;
    File file;
    if (!OpenWhole(path, file)) return false;
    const uint8_t* d    = file.GetBuffer().GetData();
    const uint32_t size = file.GetBuffer().GetSize();
    // The header must be there with at least one byte after it, which makes all the fixed offsets
    // below readable and keeps size - start from wrapping.
    if (size <= kPVRHeaderSize) return false;

    const char* const wrongFormat = etc ? "The file \"%s\" doesn't appear to be compressed using ETC1 !"
                                        : "The file \"%s\" doesn't appear to be compressed using PVRTC2 or PVRTC4 !";
    const bool version3 = std::memcmp(d, "PVR\x03", 4) == 0 || std::memcmp(d, "\x03RVP", 4) == 0;
    uint8_t  format = 0;
    uint32_t width, height, levels;
    uint64_t start, length;
    if (version3)
    {
        // Codes 0 to 3 index the PVRTC table and 6 is ETC1. Anything else, or a code of the other
        // family, leaves format at 0 and is refused below.
        const uint32_t pixelFormat = ReadU32(d + 8);
        if (etc) format = pixelFormat == 6 ? kFormatETC1 : 0;
        else if (pixelFormat <= 3)
        {
            static const uint8_t kFormats[4] = {kFormatPVRTC2RGB, kFormatPVRTC2RGBA, kFormatPVRTC4RGB, kFormatPVRTC4RGBA};
            format = kFormats[pixelFormat];
        }
        // Both header layouts store the height before the width. The mask keeps each to the 16
        // bits CreateImage takes.
        height = ReadU32(d + 24) & 0xFFFF;
        width  = ReadU32(d + 28) & 0xFFFF;
        levels = ReadU32(d + 44) & 0xFF;
        // The metadata is skipped, never beyond the end of the file.
        start  = uint64_t(kPVRHeaderSize) + ReadU32(d + 48);
        if (start > size) start = size;
        length = size - start;
    }
    else
    {
        if (std::memcmp(d + 44, "PVR!", 4) != 0)
        {
            Log::WarningF(kLogChannelLoadSave, etc ? "The file \"%s\" doesn't appear to be a valid .etc file !"
                                                   : "The file \"%s\" doesn't appear to be a valid .pvr file !",
                          path);
            return false;
        }
        // Only the low byte of this word names the pixel type; the cast drops the flags above it.
        const uint8_t type  = uint8_t(ReadU32(d + 16));
        const bool    alpha = ReadU32(d + 40) != 0;
        if (etc) format = type == 0x36 ? kFormatETC1 : 0;
        else if (type == 0x0C || type == 0x18) format = alpha ? kFormatPVRTC2RGBA : kFormatPVRTC2RGB;
        else if (type == 0x0D || type == 0x19) format = alpha ? kFormatPVRTC4RGBA : kFormatPVRTC4RGB;
        height = ReadU32(d + 4) & 0xFFFF;
        width  = ReadU32(d + 8) & 0xFFFF;
        // This field counts the levels after the first one, hence the 1: a value of 8 means 9
        // levels. 255 becomes 0, which WholeLevels takes as a full chain.
        levels = (ReadU32(d + 12) + 1) & 0xFF;
        start  = kPVRHeaderSize;
        length = ReadU32(d + 20);
        if (length > size - start) length = size - start; // the data the header announces, as far as it goes
    }
    if (format == 0)
    {
        Log::WarningF(kLogChannelLoadSave, wrongFormat, path);
        return false;
    }
    // used is the size of the whole levels alone, so a level cut off at the end of the file, and
    // any bytes after the last level, are not passed on.
    uint64_t used = 0;
    const uint8_t whole = WholeLevels(format, width, height, levels, length, &used);
    if (whole == 0) return false;
    return CreateImage(format, kUsageStatic, 1, uint16_t(width), uint16_t(height), 1, d + start, uint32_t(used), whole, 0);
}

// ---- ATC -------------------------------------------------------------------------------------

bool GFXTexture::LoadATC(const char* path)
{
    if (!DeviceHas(GFXDevice::kCapCompressionATC)) return false;
    File file;
    if (!OpenWhole(path, file)) return false;
    const uint8_t* d    = file.GetBuffer().GetData();
    const uint32_t size = file.GetBuffer().GetSize();
    if (size <= kKTXHeaderSize) return false;
    if (std::memcmp(d, kKTXIdentifier, sizeof(kKTXIdentifier)) != 0)
    {
        Log::WarningF(kLogChannelLoadSave, "The file \"%s\" doesn't appear to be a valid .atc file !", path);
        return false;
    }
    const uint32_t internalFormat = ReadU32(d + 28);
    uint8_t format;
    if (internalFormat == 0x8C92) format = kFormatATCRGB;
    else if (internalFormat == 0x8C93) format = kFormatATCRGBA;
    else
    {
        Log::WarningF(kLogChannelLoadSave, "The file \"%s\" doesn't appear to be compressed using ATC !", path);
        return false;
    }
    const uint32_t width     = ReadU32(d + 36) & 0xFFFF;
    const uint32_t height    = ReadU32(d + 40) & 0xFFFF;
    // Left unmasked for the copy loop, which also ends when the file or the block runs out; 0
    // levels copy nothing, and the file is then refused.
    const uint32_t levelsRead = ReadU32(d + 56);

    // The block takes the levels one after the other; a level that does not fit in it, or
    // that the file holds only in part, ends the levels read.
    // The block never needs more than the file holds after its header.
    uint64_t capacity = uint64_t(width) * height * (format == kFormatATCRGB ? 3 : 4) * 2;
    // Twice the first level at 3 or 4 bytes per pixel is more than a full chain needs, as the
    // levels after the first add only about a third. For 256 x 256 RGB that is 393216 bytes, cut
    // down here to what follows the header.
    if (capacity > size - kKTXHeaderSize) capacity = size - kKTXHeaderSize;
    uint8_t* block = capacity && capacity <= 0xFFFFFFFFull
                         ? static_cast<uint8_t*>(Memory::Alloc(uint32_t(capacity), kMemoryTagTextures, kATCSourcePath, __LINE__))
                         : nullptr;
    if (!block) return CreateImage(format, kUsageStatic, 1, uint16_t(width), uint16_t(height), 1, nullptr, 0, 0, 0);
    uint64_t filled = 0, position = kKTXHeaderSize;
    // Each level is a 4-byte length followed by its data. With a first length of 32, the data
    // starts at 68 and the next length is read at 100. The lengths are dropped, so the block holds
    // the levels back to back.
    for (uint32_t level = 0; level < levelsRead; ++level)
    {
        // position never passes size and filled never passes capacity, so none of the subtractions
        // in this loop can wrap.
        if (size - position < 4) break;
        const uint32_t imageSize = ReadU32(d + position);
        position += 4;
        if (imageSize > size - position || imageSize > capacity - filled) break;
        std::memcpy(block + filled, d + position, imageSize);
        filled += imageSize;
        position += imageSize;
    }
    uint64_t used = 0;
    // Counted again from the format and size, because the lengths in the file need not agree with
    // the level sizes the device computes.
    const uint8_t whole = WholeLevels(format, width, height, levelsRead & 0xFF, filled, &used);
    const bool created  = whole != 0 && CreateImage(format, kUsageStatic, 1, uint16_t(width), uint16_t(height), 1, block,
                                                    uint32_t(used), whole, 0);
    // Freed with the size it was allocated with, not with the bytes filled or used.
    Memory::Free(block, uint32_t(capacity));
    return created;
}

// ---- DDS and DDZ -----------------------------------------------------------------------------

bool GFXTexture::LoadDDZ(const char* path) { return LoadDDSFile(path, true); }
bool GFXTexture::LoadDDS(const char* path) { return LoadDDSFile(path, false); }

// Both variants share the header and differ in the magic and in the data after it: plain for DDS,
// one zlib stream for DDZ. The size is worked out twice, first from the header to size the block,
// then from the bytes that really arrived to count the levels.
bool GFXTexture::LoadDDSFile(const char* path, bool compressed)
{
    File file;
    if (!OpenWhole(path, file)) return false;
    const uint8_t* d    = file.GetBuffer().GetData();
    const uint32_t size = file.GetBuffer().GetSize();
    // The header must be there whole to be read.
    if (size < kDDSHeaderSize) return false;
    if (std::memcmp(d, compressed ? "DDZ " : "DDS ", 4) != 0)
    {
        Log::WarningF(kLogChannelLoadSave, compressed ? "The file \"%s\" doesn't appear to be a valid .ddz file !"
                                                      : "The file \"%s\" doesn't appear to be a valid .dds file !",
                      path);
        return false;
    }
    const uint32_t height      = ReadU32(d + 12) & 0xFFFF;
    const uint32_t width       = ReadU32(d + 16) & 0xFFFF;
    uint32_t       mipCount    = ReadU32(d + 28) & 0xFF;
    const uint32_t formatFlags = ReadU32(d + 80);
    const uint32_t bits        = ReadU32(d + 88);
    const uint32_t alphaMask   = ReadU32(d + 104);
    // A count of 0 stands for a single level here. Passed on as it is, WholeLevels would take it
    // as a full chain.
    if (mipCount == 0) mipCount = 1;

    uint8_t layout = 0;
    // Flag 0x40 marks uncompressed colour, and only without it is the four-character code looked
    // at. Flag 0x01 adds an alpha channel and so separates the 32-bit and 4444 layouts from the
    // 24-bit and 565 ones.
    if (!(formatFlags & 0x40))
    {
        if (formatFlags & 0x04)
        {
            if (std::memcmp(d + 84, "DXT1", 4) == 0) layout = kDDSLayoutDXT1;
            else if (std::memcmp(d + 84, "DXT3", 4) == 0) layout = kDDSLayoutDXT3;
            else if (std::memcmp(d + 84, "DXT5", 4) == 0) layout = kDDSLayoutDXT5;
        }
    }
    else if (formatFlags & 0x01)
    {
        // An alpha mask of 0x8000 means a single alpha bit, which no layout here covers, so such
        // 16-bit files fall through to the refusal.
        if (bits == 32) layout = kDDSLayoutRGBA32;
        else if (bits == 16 && alphaMask != 0x8000) layout = kDDSLayoutRGBA16;
    }
    else if (bits == 24) layout = kDDSLayoutRGB24;
    else if (bits == 16) layout = kDDSLayoutRGB16;
    if (layout == 0)
    {
        Log::WarningF(kLogChannelLoadSave,
                      compressed ? "The file \"%s\" doesn't appear to be R8G8B8, A8R8G8B8, DXT1, DXT3, or DXT5 !"
                                 : "The file \"%s\" doesn't appear to be R5G6B5, R8G8B8, A8R8G8B8, A4R4G4B4, DXT1, DXT3, or DXT5 !",
                      path);
        return false;
    }
    if (!compressed && (width < 8 || height < 8))
        Log::WarningF(kLogChannelLoadSave, "The file \"%s\" has a width and/or height smaller than 8, this may crash on some systems",
                      path);

    // An image the device could never take is not worth its block (the device refuses it
    // silently, as it does here).
    const uint32_t largest = LargestTextureSize();
    if (largest && (width > largest || height > largest)) return false;

    // Indexed by the kDDSLayout values, so its order must follow theirs, and it must agree with
    // the formats CreateFromDDSData chooses: the block is sized with this table but uploaded with
    // that switch.
    static const uint8_t kFormats[] = {0, kFormatDXT1, kFormatDXT3, kFormatDXT5, kFormatRGB, kFormatRGB565, kFormatRGBA,
                                       kFormatRGBA4444};
    const uint8_t format = kFormats[layout];
    // The levels are sized from the header as the device sizes its uploads, not from the
    // file's own size field, so that the device never reads past the block.
    uint64_t expected = 0;
    // With an unlimited byte budget no level is cut off, so this gives the announced count,
    // limited to the full chain, and in expected the bytes it takes.
    const uint8_t announced = WholeLevels(format, width, height, mipCount, ~uint64_t(0), &expected);
    if (expected == 0) return false;
    // The block never holds more than the file can: the bytes after the header as they are,
    // or what their zlib stream can inflate to at most. A header announcing more is believed
    // only as far as that; when not even its first level fits, the file is refused.
    const uint64_t stored = size - kDDSHeaderSize;
    const uint64_t most   = compressed ? stored * Compression::kMaxInflateRatio : stored;
    uint64_t available = expected;
    if (available > most)
    {
        if (compressed)
            Log::WarningF(kLogChannelLoadSave, kDDZTooShortMessage, path, (unsigned long long)expected,
                          (unsigned long long)stored);
        // A shortened file is still of use when its first level fits; the levels that do not are
        // dropped by the second WholeLevels call.
        if (GFXTexture::GetLevelSize(format, width, height) > most) return false;
        available = most;
    }
    if (available > 0xFFFFFFFFull) return false;
    // Kept apart from available, which shrinks to the inflated size below, because Free needs the
    // size that was allocated.
    const uint32_t blockSize = uint32_t(available);
    uint8_t* block = static_cast<uint8_t*>(Memory::Alloc(blockSize, kMemoryTagTextures, kDDSSourcePath, __LINE__));
    if (!block) return false;
    if (compressed)
    {
        // Goes in as the room in the block and comes back as the bytes written.
        uint32_t inflated = uint32_t(available);
        if (!Compression::Uncompress(d + kDDSHeaderSize, size - kDDSHeaderSize, block, inflated))
        {
            Memory::Free(block, blockSize);
            return false;
        }
        available = inflated;
    }
    else
        std::memcpy(block, d + kDDSHeaderSize, size_t(available));

    uint64_t used = 0;
    // Counts against the bytes really present, so a stream that inflates to less than announced
    // loses its last levels instead of having unfilled memory uploaded.
    DDSRecord record = {uint16_t(width), uint16_t(height), layout, WholeLevels(format, width, height, announced, available, &used),
                        block};
    const bool created = record.levelCount != 0 && CreateFromDDSData(record, uint32_t(used));
    Memory::Free(block, blockSize);
    return created;
}

// Reorders the pixels in place, so the caller's block is changed and must not be converted twice.
// The block stays the caller's to free. The compressed and 565 layouts go through as stored.
bool GFXTexture::CreateFromDDSData(DDSRecord& record, uint32_t dataSize)
{
    uint8_t* p = record.data;
    uint8_t  format;
    switch (record.layout)
    {
    case kDDSLayoutDXT1: format = kFormatDXT1; break;
    case kDDSLayoutDXT3: format = kFormatDXT3; break;
    case kDDSLayoutDXT5: format = kFormatDXT5; break;
    case kDDSLayoutRGB16: format = kFormatRGB565; break;
    case kDDSLayoutRGB24:
        // Stored blue, green, red.
        for (uint32_t i = 0; i + 3 <= dataSize; i += 3) std::swap(p[i], p[i + 2]);
        format = kFormatRGB;
        break;
    case kDDSLayoutRGBA32:
        // Swaps the first and third byte of each pixel and leaves the alpha in the fourth. The
        // loop bound keeps an incomplete last pixel untouched.
        for (uint32_t i = 0; i + 4 <= dataSize; i += 4) std::swap(p[i], p[i + 2]);
        format = kFormatRGBA;
        break;
    case kDDSLayoutRGBA16:
        // A4 R4 G4 B4 words become R4 G4 B4 A4.
        for (uint32_t i = 0; i + 2 <= dataSize; i += 2)
        {
            const uint8_t low = p[i], high = p[i + 1];
            // Rotates the word left by 4 bits. 0x1234 is stored as 34 12; it becomes 41 23, the
            // word 0x2341, so the alpha nibble 1 moves from the top to the bottom.
            p[i]     = uint8_t((high >> 4) | (low << 4));
            p[i + 1] = uint8_t((low >> 4) | (high << 4));
        }
        format = kFormatRGBA4444;
        break;
    default:
        return false;
    }
    return CreateImage(format, kUsageStatic, 0, record.width, record.height, 1, record.data, dataSize, record.levelCount, 0);
}

// ---- JPEG ------------------------------------------------------------------------------------

bool GFXTexture::LoadJPG(const char* path)
{
    File file;
    if (!OpenWhole(path, file)) return false;
    const uint32_t size = file.GetBuffer().GetSize();
    if (size == 0) return false;
    JPGDecompressorThread* decode = VEK_NEW(JPGDecompressorThread, kMemoryTagTextures);
    if (!decode) return false;
    // Until m_pendingDecode takes it over, decode belongs to this method, so each early return
    // from here on has to delete it.
    uint8_t* data = decode->AllocateData(size);
    if (!data)
    {
        VEK_DELETE(decode);
        return false;
    }
    // The thread may still be reading after this method has returned and its file is gone, so it
    // gets a copy of the compressed bytes.
    std::memcpy(data, file.GetBuffer().GetData(), size);
    file.Close();

    uint32_t width = 0, height = 0;
    uint64_t leastData = 0;
    if ((data[0] != 0xD8 && data[0] != 0xFF) || !ImageUtils::GetJPGInfo(data, size, &width, &height, &leastData))
    {
        VEK_DELETE(decode);
        return false;
    }
    // The decode blocks are sized from the frame header: a header announcing more blocks than
    // the file's bytes could code is not believed.
    if (leastData > size)
    {
        Log::WarningF(kLogChannelLoadSave, kJPGTooShortMessage, path, width, height, size);
        VEK_DELETE(decode);
        return false;
    }
    // The target has power-of-two sides, so a 300 x 200 picture gets a 512 x 256 one. The limit is
    // checked after the raise, since this is the size the device would be given.
    width  = RaiseToPowerOfTwo(width);
    height = RaiseToPowerOfTwo(height);
    // An image the device could never take is not decoded at all: the load ends here, with
    // the texture left empty, rather than going on to the other formats.
    const uint32_t largest = LargestTextureSize();
    if (largest && (width > largest || height > largest))
    {
        VEK_DELETE(decode);
        return true;
    }
    if (!decode->AllocateTarget(width, height))
    {
        VEK_DELETE(decode);
        return false;
    }
    // Set before the start, because both ways on depend on it: the deferred one, where
    // FinishDeferredLoad is called later, and the direct one below.
    m_pendingDecode = decode;
    if (decode->Start())
    {
        if (ResourceFactory* factory = GetFactory()) factory->AddDeferredLoad(this);
        return true;
    }
    // Without a thread the decode runs right here, and FinishDeferredLoad then creates the image
    // at once. It reports true even when the decode failed, so no further format is tried.
    decode->DecodeHere();
    return FinishDeferredLoad();
}

// ---- TGA -------------------------------------------------------------------------------------

bool GFXTexture::LoadTGA(const char* path)
{
    File file;
    if (!OpenWhole(path, file)) return false;
    const uint8_t* d    = file.GetBuffer().GetData();
    const uint32_t size = file.GetBuffer().GetSize();
    if (size < kTGAHeaderSize)
    {
        Log::WarningF(kLogChannelLoadSave, "Invalid size image file : '%s'", path);
        return false;
    }
    const uint8_t idLength = d[0], colorMapType = d[1], imageType = d[2], bits = d[16];
    // Type 2 is raw true colour and type 10 its run-length form; colour-mapped and grey images are
    // refused.
    if (imageType != 2 && imageType != 10)
    {
        Log::WarningF(kLogChannelLoadSave, "Unknown TGA image format (%d) : '%s'", int(imageType), path);
        return false;
    }
    if (colorMapType != 0 || (bits != 24 && bits != 32))
    {
        Log::WarningF(kLogChannelLoadSave, "Unknown TGA image format (%d/%d) : '%s'", int(colorMapType), int(bits), path);
        return false;
    }
    if (ReadU16(d + 8) != 0 || ReadU16(d + 10) != 0)
        Log::WarningF(kLogChannelLoadSave, "TGA internal offset not supported, image wil be incorrect : '%s'", path);

    const uint32_t width = ReadU16(d + 12), height = ReadU16(d + 14), bytesPerPixel = bits / 8;
    // Raised first and then halved down to the limit, each side by itself, so the proportions can
    // change: 300 x 200 with a limit of 256 becomes 256 x 256.
    uint32_t targetWidth = RaiseToPowerOfTwo(width), targetHeight = RaiseToPowerOfTwo(height);
    const uint32_t largest = LargestTextureSize();
    while (largest && targetWidth > largest) targetWidth /= 2;
    while (largest && targetHeight > largest) targetHeight /= 2;

    // Blocks are sized from the header only once the file could hold that many pixels: raw
    // data whole, run-length data at least one packet per 128 pixels.
    const uint64_t pixelCount = uint64_t(width) * height;
    // A run-length packet is one count byte and one pixel and covers at most 128 pixels. 300 x 200
    // at 24 bits needs 180000 raw bytes, but at least 469 packets of 4 bytes, 1876 in all, when
    // run-length coded.
    const uint64_t leastData  = imageType == 2 ? pixelCount * bytesPerPixel : (pixelCount + 127) / 128 * (1 + bytesPerPixel);
    // When the file is shorter than header and identifier, the subtraction wraps to a huge number
    // and passes the second test; the last test is what refuses that file.
    if (pixelCount == 0 || uint64_t(size) - kTGAHeaderSize - idLength < leastData || size < kTGAHeaderSize + idLength)
        return false;
    const uint64_t outputSize = uint64_t(targetWidth) * targetHeight * bytesPerPixel;
    uint8_t* output = outputSize <= 0xFFFFFFFFull
                          ? static_cast<uint8_t*>(Memory::Alloc(uint32_t(outputSize), kMemoryTagTextures, kTGASourcePath, __LINE__))
                          : nullptr;
    if (!output) return false;
    bool decoded;
    if (targetWidth == width && targetHeight == height)
        decoded = ImageUtils::DecodeTGA(d, size, width, height, output);
    else
    {
        Log::WarningF(kLogChannelLoadSave, "Resizing texture '%s' from %dx%d to %dx%d", path, int(width), int(height),
                      int(targetWidth), int(targetHeight));
        // The file is decoded at its own size into a second block, and only then resampled into
        // output; an image that already has the target size skips both.
        const uint64_t fileSize = uint64_t(width) * height * bytesPerPixel;
        uint8_t* pixels = fileSize && fileSize <= 0xFFFFFFFFull
                              ? static_cast<uint8_t*>(Memory::Alloc(uint32_t(fileSize), kMemoryTagTextures, kTGASourcePath, __LINE__))
                              : nullptr;
        decoded = pixels && ImageUtils::DecodeTGA(d, size, width, height, pixels);
        if (decoded) ImageUtils::Resample(width, height, bytesPerPixel, pixels, targetWidth, targetHeight, output, 0);
        if (pixels) Memory::Free(pixels, uint32_t(fileSize));
    }

    // The slice count of the developer area, when the footer points at one of this engine's.
    uint32_t slices = 1;
    // The signature is compared with its terminating zero, 18 bytes in all. The 4 bytes just
    // before it hold the offset of the developer area, which is why 4 more are asked for.
    if (size >= kTGAHeaderSize + kTGAFooterSize + 4 &&
        std::memcmp(d + size - kTGAFooterSize, "TRUEVISION-XFILE.", kTGAFooterSize) == 0)
    {
        const uint32_t offset = ReadU32(d + size - kTGAFooterSize - 4);
        // The 7 bytes are the tag with its terminating zero, 5, and the 16-bit slice count. The
        // offset must also lie beyond the header and identifier, so a file with an offset of 0
        // keeps its single slice.
        if (offset > kTGAHeaderSize + idLength && offset < size && size - offset >= 7 &&
            std::memcmp(d + offset, "VekX", 5) == 0)
            slices = ReadU16(d + offset + 5);
    }
    // The height is divided by this below, so a stored 0 must not get through.
    if (slices == 0) slices = 1;

    // The rows are shared out among the slices: a height of 1024 with 4 slices gives 4 images of
    // 256 rows. The data size stays that of the whole block.
    const bool created = decoded && CreateImage(bytesPerPixel == 4 ? kFormatRGBA : kFormatRGB, kUsageStatic, 1,
                                                uint16_t(targetWidth), uint16_t(targetHeight / slices), uint16_t(slices),
                                                output, uint32_t(outputSize), 0, 0);
    // Reached whether or not the decode succeeded, so the block is released on both ways out.
    Memory::Free(output, uint32_t(outputSize));
    return created;
}
