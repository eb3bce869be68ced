/*
 * Turns DDS data, DXT-compressed or plain, into pixel arrays, and finds an image's size from its
 * file. A DDS decode parses the header, checks the data length against the size asked for, then
 * either exchanges red and blue pixel by pixel or hands the blocks to the one decoder behind the
 * three DXT entry points. That decoder works through 4 x 4 blocks from left to right and top to
 * bottom; it takes no data length, so its callers must have made sure that enough blocks are
 * there. Rows keep their stored order, and nothing is kept between calls.
 */
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include <cstring>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/PixelLayout.h"

namespace
{
// Bits tested in the pixel format flags, the word at byte 80 of the file.
const uint32_t kFlagAlpha       = 0x1;
const uint32_t kFlagFourCC      = 0x4;
const uint32_t kFlagRGB         = 0x40;
const uint32_t kFourCCDXT1      = 0x31545844; // "DXT1" read as a little-endian word
const uint32_t kFourCCDXT3      = 0x33545844;
const uint32_t kFourCCDXT5      = 0x35545844;

inline uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The casts come before the shifts so that a top byte of 0x80 or more is not shifted into the sign
// bit of an int. Reading byte by byte also means p needs no alignment.
inline uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The four colours of a colour block, red-green-blue-alpha.
void DecodeColors(const uint8_t* block, bool allowBlack, uint8_t colors[4][4])
{
    uint16_t c0 = ReadU16(block), c1 = ReadU16(block + 2);
    // Each 5:6:5 field is shifted up with zeros below it, so the largest values are 248, 252 and
    // 248: 0xF800 gives 248, 0, 0.
    int      a[3] = {(c0 >> 11) << 3, ((c0 >> 5) & 0x3F) << 2, (c0 & 0x1F) << 3};
    int      b[3] = {(c1 >> 11) << 3, ((c1 >> 5) & 0x3F) << 2, (c1 & 0x1F) << 3};
    for (int c = 0; c < 3; ++c)
    {
        colors[0][c] = uint8_t(a[c]);
        colors[1][c] = uint8_t(b[c]);
        // The order of the packed 16-bit endpoints selects the mode: with c0 <= c1 a DXT1 block
        // gets a midpoint and black, otherwise two points at thirds. DXT3 and DXT5 pass false and
        // get the thirds whatever the order.
        if (allowBlack && c0 <= c1)
        {
            colors[2][c] = uint8_t((a[c] + b[c]) / 2);
            colors[3][c] = 0;
        }
        else
        {
            // Adding 1 before the division rounds to the nearest value: 248 and 0 give 165 and 83.
            colors[2][c] = uint8_t((2 * a[c] + b[c] + 1) / 3);
            colors[3][c] = uint8_t((a[c] + 2 * b[c] + 1) / 3);
        }
    }
    for (int i = 0; i < 4; ++i) colors[i][3] = 255;
}

enum BlockKind { kDXT1, kDXT3, kDXT5 };

bool DecodeBlocks(BlockKind kind, uint32_t width, uint32_t height, const void* blocks, void* target, PixelFormat format)
{
    // A bad format is refused even for an empty image, while an empty image succeeds before the
    // pointers are looked at, so they may be null then.
    if (format < 1 || format > 10) return false;
    if (width == 0 || height == 0) return true;
    if (!blocks || !target) return false;

    PixelLayout    layout     = PixelLayout::Of(format);
    const uint8_t* block      = static_cast<const uint8_t*>(blocks);
    uint8_t*       t          = static_cast<uint8_t*>(target);
    uint32_t       blockBytes = kind == kDXT1 ? 8 : 16;
    // Widened before 3 is added, so sizes near the 32-bit limit do not wrap. A width of 5 needs (5
    // + 3) / 4 = 2 blocks.
    uint64_t       across     = (uint64_t(width) + 3) / 4, down = (uint64_t(height) + 3) / 4;
    for (uint64_t by = 0; by < down; ++by)
        for (uint64_t bx = 0; bx < across; ++bx, block += blockBytes)
        {
            uint8_t alpha[16];
            if (kind == kDXT3)
            {
                // Two pixels share a byte, the even one in the low four bits. Multiplying by 17
                // spreads 0 to 15 over 0 to 255: 8 becomes 136.
                for (int i = 0; i < 16; ++i) alpha[i] = uint8_t(((block[i / 2] >> ((i & 1) * 4)) & 0xF) * 17);
            }
            else if (kind == kDXT5)
            {
                uint8_t values[8];
                values[0] = block[0];
                values[1] = block[1];
                // Endpoint order picks the mode here too: a larger first value gives six steps in
                // between, otherwise there are four steps plus fixed 0 and 255. With 200 and 60,
                // values[2] is (6 * 200 + 60 + 3) / 7 = 180.
                if (values[0] > values[1])
                    for (int i = 2; i < 8; ++i) values[i] = uint8_t(((8 - i) * values[0] + (i - 1) * values[1] + 3) / 7);
                else
                {
                    for (int i = 2; i < 6; ++i) values[i] = uint8_t(((6 - i) * values[0] + (i - 1) * values[1] + 2) / 5);
                    values[6] = 0;
                    values[7] = 255;
                }
                uint64_t bits = 0;
                // The sixteen 3-bit indices run across byte borders, so the six bytes are joined
                // first: pixel 5 uses bits 15 to 17, from two different bytes.
                for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
                for (int i = 0; i < 16; ++i) alpha[i] = values[(bits >> (3 * i)) & 7];
            }
            else
                std::memset(alpha, 255, sizeof(alpha));

            // The 16-byte kinds hold alpha in their first 8 bytes and colours in the last 8.
            const uint8_t* colorBlock = block + (kind == kDXT1 ? 0 : 8);
            uint8_t        colors[4][4];
            DecodeColors(colorBlock, kind == kDXT1, colors);
            uint32_t indices = ReadU32(colorBlock + 4);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                {
                    uint64_t px = bx * 4 + x, py = by * 4 + y;
                    // Edge blocks reach past an image whose size is not a multiple of 4. Dropping
                    // those pixels keeps the writes inside target: at width 5 the second block
                    // gives only its first column.
                    if (px >= width || py >= height) continue;
                    uint32_t i = 4 * y + x;
                    uint8_t  rgba[4];
                    std::memcpy(rgba, colors[(indices >> (2 * i)) & 3], 4);
                    // For DXT1 this is 255, even where the index selected the black entry.
                    rgba[3] = alpha[i];
                    layout.Write(rgba, t + (size_t(py) * width + px) * layout.bytes);
                }
        }
    return true;
}
}

bool ImageUtils::DecodeDXT1(uint32_t width, uint32_t height, const void* blocks, void* target, PixelFormat format)
{
    return DecodeBlocks(kDXT1, width, height, blocks, target, format);
}

bool ImageUtils::DecodeDXT3(uint32_t width, uint32_t height, const void* blocks, void* target, PixelFormat format)
{
    return DecodeBlocks(kDXT3, width, height, blocks, target, format);
}

bool ImageUtils::DecodeDXT5(uint32_t width, uint32_t height, const void* blocks, void* target, PixelFormat format)
{
    return DecodeBlocks(kDXT5, width, height, blocks, target, format);
}

bool ImageUtils::GetDDSInfo(const void* data, uint32_t size, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel,
                            PixelFormat* format, uint32_t* mipCount)
{
    // The offsets read below all lie under 128, so this one check covers them.
    if (!data || size < kDDSHeaderSize) return false;
    const uint8_t* d = static_cast<const uint8_t*>(data);
    if (std::memcmp(d, "DDS ", 4) != 0) return false;

    uint32_t    flags = ReadU32(d + 80), fourCC = ReadU32(d + 84), bits = ReadU32(d + 88);
    PixelFormat code  = kPixelFormatUnknown;
    uint32_t    bytes = 0;
    if (flags & kFlagRGB)
    {
        if ((flags & kFlagAlpha) && bits == 32) code = kPixelFormatARGB, bytes = 4;
        else if (!(flags & kFlagAlpha) && bits == 24) code = kPixelFormatRGB, bytes = 3;
    }
    else if (flags & kFlagFourCC)
    {
        // For compressed formats this is the size of a decoded pixel, not of the stored data; it
        // matches the formats DecodeDDS writes.
        if (fourCC == kFourCCDXT1) code = kPixelFormatDXT1, bytes = 3;
        else if (fourCC == kFourCCDXT3) code = kPixelFormatDXT3, bytes = 4;
        else if (fourCC == kFourCCDXT5) code = kPixelFormatDXT5, bytes = 4;
    }
    if (code == kPixelFormatUnknown) return false;

    uint32_t mips = ReadU32(d + 28);
    if (height) *height = ReadU32(d + 12);
    if (width) *width = ReadU32(d + 16);
    if (bytesPerPixel) *bytesPerPixel = bytes;
    if (format) *format = code;
    // A stored count of 0 is reported as the one level that is present.
    if (mipCount) *mipCount = mips ? mips : 1;
    return true;
}

bool ImageUtils::GetDDSInfo(const void* data, uint32_t size, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel)
{
    return GetDDSInfo(data, size, width, height, bytesPerPixel, nullptr, nullptr);
}

bool ImageUtils::GetDDSFileInfo(const char* path, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel)
{
    File file;
    if (!OpenImageFile(path, file)) return false;
    const Buffer& data = file.GetBuffer();
    return GetDDSInfo(data.GetData(), data.GetSize(), width, height, bytesPerPixel);
}

bool ImageUtils::GetDDZFileInfo(const char* path, uint32_t* width, uint32_t* height)
{
    File file;
    if (!OpenImageFile(path, file)) return false;
    uint8_t magic[4] = {};
    for (uint8_t& c : magic) file.ReadUInt8(c);
    if (std::memcmp(magic, "DDZ ", 4) != 0)
    {
        Log::WarningF(kLogChannelLoadSave, "The file \"%s\" doesn't appear to be a valid .ddz file !", path);
        return false;
    }
    uint32_t headerSize = 0, flags = 0, h = 0, w = 0;
    // The reads carry on behind the magic, height before width. The outputs are set only after the
    // error check.
    file.ReadUInt32(headerSize).ReadUInt32(flags).ReadUInt32(h).ReadUInt32(w);
    if (file.HasError()) return false; // the header is cut short
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

bool ImageUtils::ReadImageSize(const char* path, uint32_t* width, uint32_t* height)
{
    if (!path) return false;
    size_t length = std::strlen(path);
    // The last three characters decide, so a path ending in "jpeg" gives "peg" and is refused.
    if (length < 3) return false;
    char extension[4] = {};
    for (size_t i = 0; i < 3; ++i)
    {
        char c       = path[length - 3 + i];
        extension[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    uint32_t bytesPerPixel = 0;
    if (std::strcmp(extension, "tga") == 0) return GetTGAFileInfo(path, width, height, &bytesPerPixel);
    if (std::strcmp(extension, "jpg") == 0) return GetJPGFileInfo(path, width, height);
    if (std::strcmp(extension, "dds") == 0) return GetDDSFileInfo(path, width, height, &bytesPerPixel);
    if (std::strcmp(extension, "ddz") == 0) return GetDDZFileInfo(path, width, height);
    return false;
}

bool ImageUtils::HasDDSPixelData(const void* data, uint32_t size, uint32_t width, uint32_t height)
{
    PixelFormat format;
    uint32_t    bytesPerPixel;
    if (!GetDDSInfo(data, size, nullptr, nullptr, &bytesPerPixel, &format, nullptr)) return false;
    // The size tested is the one the caller will decode, not the header's.
    if (width == 0 || height == 0 || GetImageSize(width, height, bytesPerPixel) == 0) return false;
    // Cannot wrap: GetDDSInfo has refused anything shorter than the header.
    const uint64_t available = size - kDDSHeaderSize;
    if (format == kPixelFormatRGB || format == kPixelFormatARGB) return available >= uint64_t(width) * height * bytesPerPixel;
    // Partial blocks count whole: 5 x 5 pixels take 2 x 2 blocks, 32 bytes in DXT1 and 64 in the
    // others.
    const uint64_t blocks = ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4);
    return available >= blocks * (format == kPixelFormatDXT1 ? 8 : 16);
}

bool ImageUtils::DecodeDDS(const void* data, uint32_t size, uint32_t width, uint32_t height, void* target)
{
    PixelFormat format;
    uint32_t    bytesPerPixel;
    if (!target || !HasDDSPixelData(data, size, width, height)) return false;
    // Cannot fail here, since HasDDSPixelData made the same call, so both variables are set.
    GetDDSInfo(data, size, nullptr, nullptr, &bytesPerPixel, &format, nullptr);

    const uint8_t* pixels = static_cast<const uint8_t*>(data) + kDDSHeaderSize;
    uint64_t       count  = uint64_t(width) * height;
    uint8_t*       t      = static_cast<uint8_t*>(target);
    if (format == kPixelFormatRGB || format == kPixelFormatARGB)
    {
        // Stored blue, green, red (alpha); decoded red, green, blue (alpha).
        for (uint64_t i = 0; i < count; ++i)
        {
            const uint8_t* in  = pixels + i * bytesPerPixel;
            uint8_t*       out = t + i * bytesPerPixel;
            out[0]             = in[2];
            out[1]             = in[1];
            out[2]             = in[0];
            if (bytesPerPixel == 4) out[3] = in[3];
        }
        return true;
    }

    // The output formats agree with the reported bytesPerPixel, 3 for DXT1 and 4 for the others,
    // so a target sized from it fits.
    if (format == kPixelFormatDXT1) return DecodeDXT1(width, height, pixels, target, kPixelFormatRGB);
    if (format == kPixelFormatDXT3) return DecodeDXT3(width, height, pixels, target, kPixelFormatRGBA);
    return DecodeDXT5(width, height, pixels, target, kPixelFormatRGBA);
}
