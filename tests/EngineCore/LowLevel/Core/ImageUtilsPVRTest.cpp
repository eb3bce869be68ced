#include <gtest/gtest.h>
#include <vector>
#include <string>
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "EngineCore/LowLevel/Core/Memory.h"

typedef std::vector<uint8_t> Bytes;

namespace
{
void Put32(Bytes& b, size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i)); }
void PutBig32(Bytes& b, size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i)); }

Bytes Version3(uint32_t width, uint32_t height, uint32_t pixelFormat, uint32_t metadata = 0, bool swapped = false)
{
    Bytes b(52 + metadata, 0);
    Put32(b, 0, swapped ? 0x50565203 : 0x03525650);
    Put32(b, 8, pixelFormat);
    Put32(b, 24, height);
    Put32(b, 28, width);
    Put32(b, 48, metadata);
    return b;
}

Bytes Version2(uint32_t width, uint32_t height, uint8_t flags, uint32_t alphaMask)
{
    Bytes b(52, 0);
    Put32(b, 0, 52);
    Put32(b, 4, height);
    Put32(b, 8, width);
    b[16] = flags;
    Put32(b, 40, alphaMask);
    return b;
}

// count PVRTC blocks with the same modulation and colour words.
Bytes Blocks(size_t count, uint32_t modulation, uint32_t color)
{
    Bytes b(count * 8);
    for (size_t i = 0; i < count; ++i)
    {
        Put32(b, i * 8, modulation);
        Put32(b, i * 8 + 4, color);
    }
    return b;
}

// Opaque colour halves: 5-bit red and green; blue 5 bits for B, 4 bits for A (with the
// mode in bit 0).
uint32_t OpaqueA(uint32_t r, uint32_t g, uint32_t b4, uint32_t mode) { return 0x8000 | r << 10 | g << 5 | b4 << 1 | mode; }
uint32_t OpaqueB(uint32_t r, uint32_t g, uint32_t b) { return 0x8000 | r << 10 | g << 5 | b; }
uint8_t  Widen5(uint32_t v) { return uint8_t(v * 8 + (v * 8 >> 5)); }
}

TEST(ImageUtilsPVR, HeaderVersionsAndCodes)
{
    struct Case { uint32_t pixelFormat; PixelFormat code; uint32_t bpp; };
    const Case cases[] = {{0, 18, 3}, {1, 20, 4}, {2, 19, 3}, {3, 21, 4}, {7, 0, 4}};
    for (bool swapped : {false, true})
        for (const Case& c : cases)
        {
            Bytes       h = Version3(64, 32, c.pixelFormat, 0, swapped);
            uint32_t    w = 0, ht = 0, bpp = 0, mips = 0;
            PixelFormat code = 99;
            ASSERT_TRUE(ImageUtils::GetPVRInfo(h.data(), 52, &w, &ht, &bpp, &code, &mips)) << c.pixelFormat;
            EXPECT_EQ(w, 64u);
            EXPECT_EQ(ht, 32u);
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(bpp, c.bpp);
            EXPECT_EQ(mips, 1u);
        }

    struct V2 { uint8_t flags; uint32_t alpha; PixelFormat code; };
    const V2 v2[] = {{0x0C, 0, 18}, {0x18, 0xFF, 20}, {0x0D, 0, 19}, {0x19, 1, 21}};
    for (const V2& c : v2)
    {
        Bytes       h = Version2(16, 8, c.flags, c.alpha);
        PixelFormat code = 0;
        uint32_t    w = 0, ht = 0;
        ASSERT_TRUE(ImageUtils::GetPVRInfo(h.data(), 52, &w, &ht, nullptr, &code, nullptr));
        EXPECT_EQ(code, c.code) << int(c.flags);
        EXPECT_EQ(w, 16u);
        EXPECT_EQ(ht, 8u);
    }
    Bytes h = Version2(16, 8, 0x0C, 0);
    EXPECT_FALSE(ImageUtils::GetPVRInfo(h.data(), 51, nullptr, nullptr, nullptr));
    EXPECT_FALSE(ImageUtils::GetPVRInfo(nullptr, 52, nullptr, nullptr, nullptr));
}

TEST(ImageUtilsPVRTC, PunchThroughAveragesWithAlphaZero)
{
    // 4 x 4 at 4 bpp: the minimum of 2 x 2 blocks, all alike. Mode 1, every modulation 2.
    uint32_t color  = OpaqueB(0, 31, 31) << 16 | OpaqueA(31, 0, 0, 1);
    Bytes    blocks = Blocks(4, 0xAAAAAAAA, color);
    uint8_t  out[16 * 4];
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(blocks.data(), false, 4, 4, out));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Bytes(out + i * 4, out + i * 4 + 4), (Bytes{127, 127, 127, 0})) << i;

    // Mode 0: modulation 0 is colour A, 3 is colour B, 1 is three eighths of the way.
    uint32_t plain = OpaqueB(0, 31, 31) << 16 | OpaqueA(31, 0, 0, 0);
    uint32_t mod   = 0 | 3u << 2 | 1u << 4; // pixels 0, 1, 2 of each block
    blocks         = Blocks(4, mod, plain);
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(blocks.data(), false, 4, 4, out));
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(Bytes(out + 4, out + 8), (Bytes{0, 255, 255, 255}));
    EXPECT_EQ(Bytes(out + 8, out + 12), (Bytes{159, 95, 95, 255}));
}

TEST(ImageUtilsPVRTC, BlocksAreInMortonOrder)
{
    // 16 x 8 at 4 bpp: 4 x 2 blocks, each one colour. At the centre of a block only that
    // block counts.
    const uint32_t across = 4, down = 2;
    Bytes          blocks(across * down * 8);
    for (uint32_t row = 0; row < down; ++row)
        for (uint32_t col = 0; col < across; ++col)
        {
            uint32_t index = (row & 1) | (col & 1) << 1 | (col >> 1) << 2;
            uint32_t r     = col * 8 + row;
            Put32(blocks, index * 8, 0);
            Put32(blocks, index * 8 + 4, OpaqueB(r, 0, 0) << 16 | OpaqueA(r, 0, 0, 0));
        }
    Bytes out(16 * 8 * 4);
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(blocks.data(), false, 16, 8, out.data()));
    for (uint32_t row = 0; row < down; ++row)
        for (uint32_t col = 0; col < across; ++col)
        {
            size_t at = (size_t(4 * row + 2) * 16 + 4 * col + 2) * 4;
            EXPECT_EQ(out[at], Widen5(col * 8 + row)) << col << "," << row;
        }
}

TEST(ImageUtilsPVRTC, TwoBitModeOneTakesTheNeighbours)
{
    // Black A, white B, mode 1; only the first stored value of each block is 3.
    uint32_t color  = OpaqueB(31, 31, 31) << 16 | 0x8000 | 1;
    Bytes    blocks = Blocks(4, 0x00000003, color);
    Bytes    out(16 * 8 * 4);
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(blocks.data(), true, 16, 8, out.data()));
    EXPECT_EQ(out[0], 255);                 // stored 3
    EXPECT_EQ(out[1 * 4], 63);              // (8 + 0 + 0 + 0 + 2) / 4 = 2 eighths
    EXPECT_EQ(out[2 * 4], 0);               // stored 0
    EXPECT_EQ(out[(1 * 16 + 0) * 4], 63);   // below the stored 3
    EXPECT_EQ(out[(1 * 16 + 0) * 4 + 3], 255);
}

TEST(ImageUtilsPVR, DecodesWithAndWithoutAlpha)
{
    // 8 x 8 at 2 bpp without alpha: through the 4-byte work block into 3-byte pixels.
    uint32_t color = OpaqueB(0, 0, 0) << 16 | OpaqueA(31, 16, 8, 0);
    Bytes    file  = Version3(8, 8, 0, 4);
    Bytes    data  = Blocks(4, 0, color);
    file.insert(file.end(), data.begin(), data.end());
    Bytes out(8 * 8 * 3 + 4, 0xEE);
    ASSERT_TRUE(ImageUtils::DecodePVR(file.data(), uint32_t(file.size()), 8, 8, out.data()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{255, 132, 140}));
    EXPECT_EQ(Bytes(out.end() - 7, out.end() - 4), (Bytes{255, 132, 140}));
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xEE));

    // Version 2 with an alpha mask: 4-byte pixels straight into the target.
    Bytes v2 = Version2(4, 4, 0x19, 0xFF);
    data     = Blocks(4, 0, OpaqueA(31, 16, 8, 0) << 16 | OpaqueA(31, 16, 8, 0));
    v2.insert(v2.end(), data.begin(), data.end());
    Bytes rgba(4 * 4 * 4);
    ASSERT_TRUE(ImageUtils::DecodePVR(v2.data(), uint32_t(v2.size()), 4, 4, rgba.data()));
    EXPECT_EQ(Bytes(rgba.begin(), rgba.begin() + 4), (Bytes{255, 132, 140, 255}));
}

TEST(ImageUtilsPVR, RefusesWhatItCannotDecode)
{
    Bytes file = Version3(8, 8, 3);
    Bytes data = Blocks(4, 0, 0);
    file.insert(file.end(), data.begin(), data.end());
    Bytes out(8 * 8 * 4, 0xEE);
    EXPECT_FALSE(ImageUtils::DecodePVR(file.data(), uint32_t(file.size()), 8, 4, out.data()));     // other size
    EXPECT_FALSE(ImageUtils::DecodePVR(file.data(), uint32_t(file.size()) - 1, 8, 8, out.data())); // short data

    Bytes metadata = Version3(8, 8, 3); // metadata said to run far past the data
    Put32(metadata, 48, 0xFFFFFF00u);
    metadata.insert(metadata.end(), data.begin(), data.end());
    EXPECT_FALSE(ImageUtils::DecodePVR(metadata.data(), uint32_t(metadata.size()), 8, 8, out.data()));

    Bytes odd = Version3(12, 8, 3); // not a power of two: the block layout is undefined
    odd.insert(odd.end(), 256, 0);
    EXPECT_FALSE(ImageUtils::DecodePVR(odd.data(), uint32_t(odd.size()), 12, 8, out.data()));

    Bytes other = Version3(8, 8, 6); // not PVRTC
    other.insert(other.end(), 256, 0);
    EXPECT_FALSE(ImageUtils::DecodePVR(other.data(), uint32_t(other.size()), 8, 8, out.data()));
    EXPECT_EQ(out, Bytes(8 * 8 * 4, 0xEE));

    // Without its work block nothing is decoded, and the call says so.
    Bytes rgb = Version3(8, 8, 2);
    rgb.insert(rgb.end(), data.begin(), data.end());
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(ImageUtils::DecodePVR(rgb.data(), uint32_t(rgb.size()), 8, 8, out.data()));
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(ImageUtils::DecodePVR(rgb.data(), uint32_t(rgb.size()), 8, 8, out.data()));
}

TEST(ImageUtilsETC1, DifferentialBlockClampsEachChannel)
{
    // Base red 31 (255), green and blue 0, table 7 for both halves.
    Bytes block(8);
    PutBig32(block, 0, 31u << 27 | 7u << 5 | 7u << 2 | 2u);
    // Pixel (0,0) +small, (1,0) -small, (2,0) +large, (3,0) -large.
    PutBig32(block, 4, 1u << 20 | 1u << 8 | 1u << 28 | 1u << 12);
    uint8_t rgb[16 * 3];
    ImageUtils::DecodeETC1(4, 4, block.data(), rgb);
    EXPECT_EQ(Bytes(rgb, rgb + 12), (Bytes{255, 47, 47, 208, 0, 0, 255, 183, 183, 72, 0, 0}));

    uint8_t rgba[16 * 4];
    EXPECT_EQ(ImageUtils::DecompressETC1(block.data(), 4, 4, rgba), 8u);
    EXPECT_EQ(Bytes(rgba, rgba + 8), (Bytes{255, 47, 47, 255, 208, 0, 0, 255}));
}

TEST(ImageUtilsETC1, IndividualBlockWithFlippedHalves)
{
    // Red over green halves (flip: top two rows, bottom two rows), table 0, all +2.
    Bytes block(8);
    PutBig32(block, 0, 0xFu << 28 | 0xFu << 16 | 1u);
    PutBig32(block, 4, 0);
    uint8_t rgb[16 * 3];
    ImageUtils::DecodeETC1(4, 4, block.data(), rgb);
    EXPECT_EQ(Bytes(rgb + 3 * 3, rgb + 4 * 3), (Bytes{255, 2, 2}));     // (3, 0)
    EXPECT_EQ(Bytes(rgb + 8 * 3, rgb + 9 * 3), (Bytes{2, 255, 2}));     // (0, 2)

    // 6 x 6 from 2 x 2 blocks: 36 pixels written, nothing past them.
    Bytes blocks;
    for (int i = 0; i < 4; ++i) blocks.insert(blocks.end(), block.begin(), block.end());
    Bytes out(36 * 4 + 8, 0xEE);
    EXPECT_EQ(ImageUtils::DecompressETC1(blocks.data(), 6, 6, out.data()), 18u);
    EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xEE));
    EXPECT_EQ(Bytes(out.begin() + (2 * 6 + 5) * 4, out.begin() + (2 * 6 + 5) * 4 + 4), (Bytes{2, 255, 2, 255}));
    EXPECT_EQ(Bytes(out.begin() + (5 * 6 + 5) * 4, out.begin() + (5 * 6 + 5) * 4 + 4), (Bytes{255, 2, 2, 255}));
}

// The size reported is width x height / 2 with each side taken as at least 4, whether or not
// the sides are multiples of 4.
TEST(ImageUtilsETC1, ReportedSize)
{
    const struct
    {
        uint32_t width, height, expected;
    } cases[] = {
        {4, 4, 8}, {8, 8, 32}, {6, 6, 18}, {1, 1, 8}, {2, 9, 18}, {5, 3, 10}, {7, 5, 17}, {12, 4, 24},
    };
    for (const auto& c : cases)
    {
        Bytes blocks(((c.width + 3) / 4) * ((c.height + 3) / 4) * 8, 0);
        Bytes out(size_t(c.width) * c.height * 4);
        EXPECT_EQ(ImageUtils::DecompressETC1(blocks.data(), c.width, c.height, out.data()), c.expected)
            << c.width << " x " << c.height;
    }
}

TEST(ImageUtilsPVR, FileInfo)
{
    TempDir    dir;
    LogCapture log;
    Bytes      file = Version3(32, 16, 3, 0, true);
    dir.WriteFile("a.pvr", std::string(file.begin(), file.end()));
    uint32_t w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(ImageUtils::GetPVRFileInfo(dir.File("a.pvr").c_str(), &w, &h, &bpp));
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 16u);
    EXPECT_EQ(bpp, 4u);
    dir.WriteFile("short.pvr", std::string(file.begin(), file.begin() + 51));
    EXPECT_FALSE(ImageUtils::GetPVRFileInfo(dir.File("short.pvr").c_str(), &w, &h, &bpp));
    dir.WriteFile("empty.pvr", "");
    EXPECT_FALSE(ImageUtils::GetPVRFileInfo(dir.File("empty.pvr").c_str(), &w, &h, &bpp));
    EXPECT_TRUE(log.Contains("Null size image file : '" + dir.File("empty.pvr") + "'"));
}
