/*
 * Reads PVR container headers and decompresses PVRTC and ETC1 blocks in software into 8-bit
 * pixels. ReadHeader brings two header layouts into one PVRHeader; the info queries copy from it,
 * and DecodePVR lets HasPVRPixelData check the sizes against the buffer before any block is read.
 * The PVRTC decoder goes pixel by pixel: it finds the four surrounding blocks, blends their
 * colours by distance, then mixes the two blends by the pixel's modulation value. The ETC1 decoder
 * handles each 4 x 4 block on its own and takes bare blocks without a container. The block
 * decoders receive no input length, so callers must supply enough data.
 */
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include <cstring>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
const uint32_t kVersion3        = 0x03525650; // "PVR" and 3
const uint32_t kVersion3Swapped = 0x50565203;

// Assembled byte by byte, so neither the alignment of p nor the byte order of the host matters.
inline uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint32_t ReadBigU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }

// What the header says about the image data.
struct PVRHeader
{
    // bytesPerPixel is the size of a pixel after decoding, not the storage cost of the compressed
    // data.
    uint32_t    width, height, mipCount, bytesPerPixel;
    PixelFormat format;
    uint64_t    dataOffset;
    bool        twoBitsPerPixel, alpha, pvrtc;
};

// Fails only for null or too short data. A first word that is neither version constant selects the
// older layout, so success does not prove that the data is a PVR image; HasPVRPixelData makes the
// stricter checks.
bool ReadHeader(const void* data, uint32_t size, PVRHeader& header)
{
    if (!data || size < ImageUtils::kPVRHeaderSize) return false;
    const uint8_t* d    = static_cast<const uint8_t*>(data);
    uint32_t       word = ReadU32(d);
    if (word == kVersion3 || word == kVersion3Swapped)
    {
        uint32_t pixelFormat   = ReadU32(d + 8);
        header.height          = ReadU32(d + 24);
        header.width           = ReadU32(d + 28);
        header.mipCount        = ReadU32(d + 44);
        // The pixels follow a block of metadata whose length is in the header. The sum is 64-bit
        // so that a huge length cannot wrap round to a small offset that would pass the later
        // range check.
        header.dataOffset      = uint64_t(ImageUtils::kPVRHeaderSize) + ReadU32(d + 48);
        // Formats 0 to 3 are PVRTC: 0 and 1 use two bits per pixel, 2 and 3 use four, and the odd
        // ones carry alpha.
        header.pvrtc           = pixelFormat <= 3;
        header.twoBitsPerPixel = pixelFormat <= 1;
        header.alpha           = pixelFormat != 0 && pixelFormat != 2;
    }
    else
    {
        uint8_t flags          = d[16];
        header.height          = ReadU32(d + 4);
        header.width           = ReadU32(d + 8);
        header.mipCount        = ReadU32(d + 12);
        header.dataOffset      = ImageUtils::kPVRHeaderSize;
        header.pvrtc           = true;
        header.twoBitsPerPixel = flags == 0x0C || flags == 0x18;
        header.alpha           = ReadU32(d + 40) != 0;
    }
    // Callers can rely on at least one level, the base image.
    if (header.mipCount == 0) header.mipCount = 1;
    header.bytesPerPixel = header.alpha ? 4 : 3;
    // Other formats still yield their dimensions, but with an unknown format, and HasPVRPixelData
    // turns them down.
    if (!header.pvrtc)
    {
        header.format        = kPixelFormatUnknown;
        header.bytesPerPixel = 4;
    }
    else if (header.twoBitsPerPixel)
        header.format = header.alpha ? kPixelFormatPVRTC2RGBA : kPixelFormatPVRTC2RGB;
    else
        header.format = header.alpha ? kPixelFormatPVRTC4RGBA : kPixelFormatPVRTC4RGB;
    return true;
}

// PVRTC --------------------------------------------------------------------------------------

const int kWeights[4]          = {0, 3, 5, 8};
// Weights are eighths of colour B. In this table values 1 and 2 both give an even mix;
// DecompressPVRTC tells them apart by making value 2 transparent.
const int kWeightsPunchMode[4] = {0, 4, 4, 8};

// Block index in Morton order: row bits at even positions, column bits at odd ones, as far
// as the smaller block count goes; the larger coordinate's remaining bits above them.
uint64_t MortonIndex(uint32_t across, uint32_t down, uint32_t column, uint32_t row)
{
    // Both counts must be powers of two. Example with 8 across, 4 down, column 5, row 2: the loop
    // takes two bits of each, giving 2 (column bit 0) + 4 (row bit 1) = 6; the remaining column
    // bit adds 1 << 4, so the index is 22.
    uint32_t smaller = across < down ? across : down;
    uint64_t index   = 0;
    uint32_t shift   = 0;
    for (uint32_t bit = 1; bit < smaller; bit <<= 1, ++shift)
    {
        if (row & bit) index |= uint64_t(1) << (2 * shift);
        if (column & bit) index |= uint64_t(1) << (2 * shift + 1);
    }
    // With equal counts nothing is left after the shift, so choosing row here adds zero.
    uint32_t rest = across > down ? column : row;
    return index | (uint64_t(rest >> shift) << (2 * shift));
}

// Colour A or B of a block: red, green, blue widened to 5 bits, alpha 4 bits.
void UnpackColor(uint32_t half, bool isB, int out[4])
{
    // Widening repeats the top bits at the bottom so that the full range is kept: four-bit 15
    // becomes 31 and 8 becomes 17; three-bit 7 becomes 31.
    auto widen4 = [](uint32_t v) { return int((v << 1) | (v >> 3)); };
    auto widen3 = [](uint32_t v) { return int((v << 2) | (v >> 1)); };
    // The top bit marks an opaque colour, which spends no bits on alpha and has more for red,
    // green and blue.
    if (half & 0x8000)
    {
        out[0] = int((half >> 10) & 0x1F);
        out[1] = int((half >> 5) & 0x1F);
        // Colour A has one bit less of blue because bit 0 of its half holds the block's mode,
        // which Unpack reads separately.
        out[2] = isB ? int(half & 0x1F) : widen4((half >> 1) & 0xF);
        out[3] = 15;
    }
    else
    {
        out[0] = widen4((half >> 8) & 0xF);
        out[1] = widen4((half >> 4) & 0xF);
        out[2] = isB ? widen4(half & 0xF) : widen3((half >> 1) & 0x7);
        // Three bits of alpha become even values from 0 to 14, so only the opaque form reaches 15.
        out[3] = int(((half >> 12) & 0x7) << 1);
    }
}

// The four blocks around a pixel, unpacked: their colours and the modulation values and
// modes of their pixels laid out as one grid of 2 x 2 blocks.
struct Neighbourhood
{
    uint64_t index[4]; // top left, top right, bottom left, bottom right
    int      colorA[4][4], colorB[4][4];
    // Wide enough for two blocks of 8 pixels; with 4-pixel blocks only the first 8 columns are
    // filled.
    uint8_t  values[8][16];
    uint8_t  modes[8][16];
};

// n.index must be set before the call; everything else in n is filled from it. Each block is 8
// bytes: the modulation word, then the word with both colours.
void Unpack(const uint8_t* blocks, bool twoBitsPerPixel, uint32_t blockWidth, Neighbourhood& n)
{
    for (int q = 0; q < 4; ++q)
    {
        const uint8_t* block      = blocks + n.index[q] * 8;
        uint32_t       modulation = ReadU32(block);
        uint32_t       color      = ReadU32(block + 4);
        UnpackColor(color & 0xFFFF, false, n.colorA[q]);
        UnpackColor(color >> 16, true, n.colorB[q]);
        uint8_t  mode = uint8_t(color & 1);
        // Bit 0 of q selects the right block and bit 1 the lower one, matching the order of index.
        uint32_t ox = (q & 1) ? blockWidth : 0, oy = (q & 2) ? 4 : 0;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < blockWidth; ++x)
            {
                uint8_t value;
                // Four-bit blocks have two bits for each of 16 pixels. Two-bit blocks in mode 0
                // have one bit for each of 32 pixels, stretched to 0 or 3 so that it selects
                // colour A or B outright.
                if (!twoBitsPerPixel) value = uint8_t((modulation >> (2 * (y * 4 + x))) & 3);
                else if (mode == 0) value = ((modulation >> (y * 8 + x)) & 1) ? 3 : 0;
                else if (((x + y) & 1) == 0)
                {
                    // Only every second pixel, in a checkerboard, has a stored value: 16 pixels of
                    // two bits use up the 32-bit word. The word is consumed by shifting, so the
                    // loops must visit y outside and x inside.
                    value = uint8_t(modulation & 3);
                    modulation >>= 2;
                }
                else
                    value = 0; // taken from the neighbours when decoded
                n.values[oy + y][ox + x] = value;
                n.modes[oy + y][ox + x]  = mode;
            }
    }
}
}

// Any output pointer may be null, and none is written when the header cannot be read.
bool ImageUtils::GetPVRInfo(const void* data, uint32_t size, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel,
                            PixelFormat* format, uint32_t* mipCount)
{
    PVRHeader header;
    if (!ReadHeader(data, size, header)) return false;
    if (width) *width = header.width;
    if (height) *height = header.height;
    if (bytesPerPixel) *bytesPerPixel = header.bytesPerPixel;
    if (format) *format = header.format;
    if (mipCount) *mipCount = header.mipCount;
    return true;
}

bool ImageUtils::GetPVRInfo(const void* data, uint32_t size, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel)
{
    return GetPVRInfo(data, size, width, height, bytesPerPixel, nullptr, nullptr);
}

bool ImageUtils::GetPVRFileInfo(const char* path, uint32_t* width, uint32_t* height, uint32_t* bytesPerPixel)
{
    File file;
    if (!OpenImageFile(path, file)) return false;
    const Buffer& data = file.GetBuffer();
    return GetPVRInfo(data.GetData(), data.GetSize(), width, height, bytesPerPixel);
}

// Size in bytes of one image level, or 0 when a side is not a power of two or the size exceeds 32
// bits. A 256 x 256 image at four bits has 64 x 64 blocks of 8 bytes, 32768 in all; a 4 x 4 one is
// raised to 2 x 2 blocks, 32 bytes.
uint32_t ImageUtils::GetPVRTCDataSize(bool twoBitsPerPixel, uint32_t width, uint32_t height)
{
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) return 0;
    uint64_t across = width / (twoBitsPerPixel ? 8 : 4), down = height / 4;
    if (across < 2) across = 2;
    if (down < 2) down = 2;
    uint64_t bytes = across * down * 8;
    return bytes > 0xFFFFFFFFull ? 0 : uint32_t(bytes);
}

// Decides whether DecodePVR may run. The caller's dimensions must equal those in the header, since
// the target was sized from them, and the base level must lie wholly inside the data.
bool ImageUtils::HasPVRPixelData(const void* data, uint32_t size, uint32_t width, uint32_t height)
{
    PVRHeader header;
    if (!ReadHeader(data, size, header)) return false;
    if (header.width != width || header.height != height) return false;
    // Only PVRTC data is decoded here; other formats would come out as noise.
    if (!header.pvrtc) return false;
    const uint32_t dataSize = GetPVRTCDataSize(header.twoBitsPerPixel, width, height);
    // The offset is compared first so that the subtraction cannot wrap below zero.
    if (dataSize == 0 || header.dataOffset > size || size - header.dataOffset < dataSize) return false;
    // DecodePVR allocates by this same size, so an image for which it is 0 is refused here.
    return GetImageSize(width, height, 4) != 0;
}

// Writes four bytes per pixel when the header reports alpha and three otherwise, as GetPVRInfo
// announces in bytesPerPixel; the target must be sized to match.
bool ImageUtils::DecodePVR(const void* data, uint32_t size, uint32_t width, uint32_t height, void* target)
{
    PVRHeader header;
    if (!target || !HasPVRPixelData(data, size, width, height)) return false;
    // The result can be ignored because HasPVRPixelData has just read the same header
    // successfully.
    ReadHeader(data, size, header);
    const uint32_t pixelBytes = GetImageSize(width, height, 4);

    const uint8_t* blocks = static_cast<const uint8_t*>(data) + header.dataOffset;
    if (header.alpha) return DecompressPVRTC(blocks, header.twoBitsPerPixel, width, height, target);

    // DecompressPVRTC produces four bytes per pixel, which would overrun a three-byte target, so
    // opaque images are decoded here first and then converted.
    uint8_t* work = static_cast<uint8_t*>(Memory::Alloc(pixelBytes, kMemoryTagTextures, __FILE__, __LINE__));
    if (!work) return false; // nothing was decoded
    bool result = DecompressPVRTC(blocks, header.twoBitsPerPixel, width, height, work) &&
                  ConvertPixels(width, height, work, kPixelFormatRGBA, target, kPixelFormatRGB);
    Memory::Free(work, pixelBytes);
    return result;
}

// Writes red, green, blue, alpha. The caller must provide GetPVRTCDataSize bytes of blocks and
// width x height x 4 bytes of target; neither length can be checked here.
bool ImageUtils::DecompressPVRTC(const void* blocks, bool twoBitsPerPixel, uint32_t width, uint32_t height, void* target)
{
    if (!blocks || !target || GetPVRTCDataSize(twoBitsPerPixel, width, height) == 0) return false;
    const uint8_t* data       = static_cast<const uint8_t*>(blocks);
    uint8_t*       out        = static_cast<uint8_t*>(target);
    uint32_t       blockWidth = twoBitsPerPixel ? 8 : 4;
    // Images smaller than two blocks each way still have two blocks each way: positions wrap
    // around the area of those blocks.
    uint32_t areaWidth  = width < 2 * blockWidth ? 2 * blockWidth : width;
    uint32_t areaHeight = height < 8 ? 8 : height;
    uint32_t across = areaWidth / blockWidth, down = areaHeight / 4;

    Neighbourhood n;
    // n.index holds nothing meaningful before the first pixel, so the flag forces the first
    // unpacking.
    bool          unpacked = false;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            // Blocks are blended between their centres, so the position moves back by half a block
            // before dividing. The mask wraps it round the area, which works because the sides are
            // powers of two: with width 8 and 4-pixel blocks, x = 0 gives 6, thus column 1, and
            // its right neighbour wraps to column 0.
            uint32_t column0 = ((x - blockWidth / 2) & (areaWidth - 1)) / blockWidth;
            uint32_t row0    = ((y - 2) & (areaHeight - 1)) / 4;
            uint32_t column1 = (column0 + 1) % across, row1 = (row0 + 1) % down;
            uint64_t index[4] = {MortonIndex(across, down, column0, row0), MortonIndex(across, down, column1, row0),
                                 MortonIndex(across, down, column0, row1), MortonIndex(across, down, column1, row1)};
            // Neighbouring pixels mostly share the same four blocks, so unpacking is repeated only
            // when one of the indices changes.
            if (!unpacked || std::memcmp(index, n.index, sizeof(index)) != 0)
            {
                std::memcpy(n.index, index, sizeof(index));
                Unpack(data, twoBitsPerPixel, blockWidth, n);
                unpacked = true;
            }

            // Distance from the centre of the left block, 0 up to blockWidth - 1. With 4-pixel
            // blocks x = 2 gives 0, pure left colour, and x = 3 gives 1; v does the same
            // downwards.
            uint32_t u = ((x % blockWidth) + blockWidth / 2) % blockWidth;
            uint32_t v = ((y % 4) + 2) % 4;
            int      a[4], b[4];
            for (int c = 0; c < 4; ++c)
            {
                // The products of these weights add up to 16 for 4-pixel blocks and 32 for 8-pixel
                // ones.
                int wl = int(blockWidth - u), wr = int(u), wt = int(4 - v), wb = int(v);
                int sa = wt * (wl * n.colorA[0][c] + wr * n.colorA[1][c]) + wb * (wl * n.colorA[2][c] + wr * n.colorA[3][c]);
                int sb = wt * (wl * n.colorB[0][c] + wr * n.colorB[1][c]) + wb * (wl * n.colorB[2][c] + wr * n.colorB[3][c]);
                // Scales the sums towards eight bits, and the addition below fills in the low
                // bits. At four bits, red 31 gives 496, shifted 248, plus 7 is 255; alpha 15 gives
                // 240 plus 15, again 255.
                int shift = c < 3 ? (twoBitsPerPixel ? 2 : 1) : (twoBitsPerPixel ? 1 : 0);
                sa >>= shift;
                sb >>= shift;
                a[c] = sa + (sa >> (c < 3 ? 5 : 4));
                b[c] = sb + (sb >> (c < 3 ? 5 : 4));
            }

            // cx and cy stay at least half a block inside the grid, so the neighbours read below
            // are always within it. Blocks start at even positions, so the checkerboard has the
            // same parity across the grid, and the four neighbours of a pixel without a value all
            // have one.
            uint32_t cx = u + blockWidth / 2, cy = v + 2; // the pixel in the 2 x 2 block grid
            uint8_t  mode   = n.modes[cy][cx];
            uint8_t  value  = n.values[cy][cx];
            bool     punch  = false;
            int      weight;
            if (!twoBitsPerPixel)
            {
                weight = mode ? kWeightsPunchMode[value] : kWeights[value];
                punch  = mode && value == 2;
            }
            else if (mode == 0 || ((cx + cy) & 1) == 0)
                weight = kWeights[value];
            else
                weight = (kWeights[n.values[cy - 1][cx]] + kWeights[n.values[cy + 1][cx]] + kWeights[n.values[cy][cx - 1]] +
                          kWeights[n.values[cy][cx + 1]] + 2) / 4;

            uint8_t* pixel = out + (size_t(y) * width + x) * 4;
            // A weight of 0 gives a and 8 gives b. For a = 100, b = 200 and weight 3 this is 1100
            // >> 3 = 137.
            for (int c = 0; c < 4; ++c) pixel[c] = uint8_t((a[c] * 8 + (b[c] - a[c]) * weight) >> 3);
            // Must follow the loop, which has just written the blended alpha.
            if (punch) pixel[3] = 0;
        }
    return true;
}

// ETC1 ---------------------------------------------------------------------------------------

namespace
{
// One row per table number, holding the small and the large step; the sign comes from a separate
// bit.
const int kETC1Modifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};

inline uint8_t Clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// One 4 x 4 block into 16 red-green-blue pixels, pixel (x, y) at (4y + x) x 3.
void DecodeETC1Block(const uint8_t* block, uint8_t* rgb)
{
    // ETC1 stores its words with the highest byte first. The high word has colours, tables and
    // flags, the low word the pixel selectors.
    uint32_t high = ReadBigU32(block), low = ReadBigU32(block + 4);
    bool     differential = (high & 2) != 0, flip = (high & 1) != 0;
    int      base[2][3];
    for (int c = 0; c < 3; ++c)
    {
        int shift = 24 - 8 * c; // red in the top byte, then green, then blue
        if (differential)
        {
            // Differential blocks store the first colour in five bits and the second as a signed
            // three-bit step from it. Value 10 with step bits 7 (-1) makes 9; widened to eight
            // bits these are 82 and 74.
            int value = int((high >> (shift + 3)) & 0x1F);
            int delta = int((high >> shift) & 0x7);
            if (delta >= 4) delta -= 8;
            int second = value + delta;
            if (second < 0) second = 0;
            if (second > 31) second = 31;
            base[0][c] = (value << 3) | (value >> 2);
            base[1][c] = (second << 3) | (second >> 2);
        }
        else
        {
            // Multiplying by 17 repeats the four bits, so 15 becomes 255.
            base[0][c] = int((high >> (shift + 4)) & 0xF) * 17;
            base[1][c] = int((high >> shift) & 0xF) * 17;
        }
    }
    int table[2] = {int((high >> 5) & 7), int((high >> 2) & 7)};
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
        {
            // Selectors run down the columns, while the output is laid out in rows. The bit in the
            // upper half is the sign and the one in the lower half the size: with table 0, both
            // set means -8.
            int bit      = 4 * x + y;
            int msb      = int((low >> (bit + 16)) & 1), lsb = int((low >> bit) & 1);
            // With flip set the two halves lie one above the other, otherwise side by side.
            int half     = flip ? (y >= 2) : (x >= 2);
            int modifier = kETC1Modifiers[table[half]][lsb];
            if (msb) modifier = -modifier;
            uint8_t* p = rgb + (4 * y + x) * 3;
            for (int c = 0; c < 3; ++c) p[c] = Clamp255(base[half][c] + modifier);
        }
}

void DecodeETC1Image(const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* target, uint32_t bytesPerPixel)
{
    // Partial blocks count as whole ones: a width of 5 takes two blocks. The sum is 64-bit so that
    // adding 3 cannot overflow.
    uint64_t across = (uint64_t(width) + 3) / 4, down = (uint64_t(height) + 3) / 4;
    for (uint64_t by = 0; by < down; ++by)
        for (uint64_t bx = 0; bx < across; ++bx)
        {
            uint8_t rgb[16 * 3];
            DecodeETC1Block(blocks + (by * across + bx) * 8, rgb);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                {
                    uint64_t px = bx * 4 + x, py = by * 4 + y;
                    // Drops the part of an edge block that lies outside the image, which would
                    // otherwise land in the next row or past the target.
                    if (px >= width || py >= height) continue;
                    uint8_t* out = target + (py * width + px) * bytesPerPixel;
                    std::memcpy(out, rgb + (4 * y + x) * 3, 3);
                    if (bytesPerPixel == 4) out[3] = 255;
                }
        }
}
}

// Writes opaque four-byte pixels and returns a byte count, with 0 meaning that nothing was
// decoded.
uint32_t ImageUtils::DecompressETC1(const void* blocks, uint32_t width, uint32_t height, void* target)
{
    if (!blocks || !target || width == 0 || height == 0) return 0;
    DecodeETC1Image(static_cast<const uint8_t*>(blocks), width, height, static_cast<uint8_t*>(target), 4);
    // Half a byte per pixel, each side taken as at least 4: for sides that are not multiples
    // of 4 this is less than the whole blocks the image reads.
    uint64_t bytes = uint64_t(width < 4 ? 4 : width) * uint64_t(height < 4 ? 4 : height) / 2;
    // Too large a count is capped rather than set to 0, since 0 stands for failure.
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes);
}

// Same decoding as DecompressETC1 but with three bytes per pixel. Invalid arguments leave the
// target untouched.
void ImageUtils::DecodeETC1(uint32_t width, uint32_t height, const void* blocks, void* target)
{
    if (!blocks || !target || width == 0 || height == 0) return;
    DecodeETC1Image(static_cast<const uint8_t*>(blocks), width, height, static_cast<uint8_t*>(target), 3);
}
