/*
 * Tests the decoding of DXT1, DXT3 and DXT5 blocks and the reading of DDS and DDZ headers, from
 * memory and from files. The inputs are built byte by byte: ColorBlock packs one 8-byte colour
 * block and DDSHeader a 128-byte file header, to which a test appends pixel data or nothing. The
 * block tests call the decoders directly with a target format number, while the DDS tests go
 * through the header first. Guard bytes and untouched buffers show that a decoder writes no more
 * than it should.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <string>
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

typedef std::vector<uint8_t> Bytes;

namespace
{
// Writes the low byte first by shifting, so the test data is little-endian whatever the host's
// byte order.
void Put16(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(Bytes& b, size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i)); }

// A colour block: c0, c1 and the 2-bit index of each of the 16 pixels.
Bytes ColorBlock(uint16_t c0, uint16_t c1, const int (&indices)[16])
{
    Bytes b(8, 0);
    Put16(b, 0, c0);
    Put16(b, 2, c1);
    uint32_t bits = 0;
    // Pixel i takes bits 2i and 2i + 1, so the indices 0, 1, 2, 3 followed by zeros give 0xE4. An
    // index must stay within 0 to 3 or it runs into its neighbour's bits.
    for (int i = 0; i < 16; ++i) bits |= uint32_t(indices[i]) << (2 * i);
    Put32(b, 4, bits);
    return b;
}

// The other twelve entries are zero and select c0; the tests using this look only at the first
// row.
const int kFirstFour[16] = {0, 1, 2, 3};

// "DDS " and the header with the given pixel format flags, code and bit count.
Bytes DDSHeader(uint32_t width, uint32_t height, uint32_t flags, const char* fourCC, uint32_t bits, uint32_t mips = 0)
{
    // Four bytes of magic and a 124-byte header. Fields that are not set below stay zero.
    Bytes b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    Put32(b, 4, 124);
    // Height is stored before width, the opposite of this function's parameter order.
    Put32(b, 12, height);
    Put32(b, 16, width);
    Put32(b, 28, mips);
    Put32(b, 76, 32);
    Put32(b, 80, flags);
    // Copies exactly four characters without a terminator. With a null code the field stays zero.
    if (fourCC) std::memcpy(&b[84], fourCC, 4);
    Put32(b, 88, bits);
    return b;
}
}

TEST(ImageUtilsDXT, ColorBlockRules)
{
    // c0 = c1 in DXT1: colour 2 is their mean (the same red), colour 3 black.
    Bytes   equal = ColorBlock(0xF800, 0xF800, kFirstFour);
    uint8_t out[16 * 3];
    ASSERT_TRUE(ImageUtils::DecodeDXT1(4, 4, equal.data(), out, 1));
    // Red 31 becomes 248, not 255: the 5-bit value is shifted up by three and its low bits stay
    // zero. The 12 bytes compared are the first four pixels.
    EXPECT_EQ(Bytes(out, out + 12), (Bytes{248, 0, 0, 248, 0, 0, 248, 0, 0, 0, 0, 0}));

    // c0 > c1: thirds, rounded.
    Bytes thirds = ColorBlock(0xFFFF, 0x0000, kFirstFour);
    ASSERT_TRUE(ImageUtils::DecodeDXT1(4, 4, thirds.data(), out, 1));
    // White decodes to 248, 252, 248. Index 2 is two thirds of it, 165.3 to 165 and 168 exactly;
    // index 3 is one third, 82.7 to 83 and 84.
    EXPECT_EQ(Bytes(out, out + 12), (Bytes{248, 252, 248, 0, 0, 0, 165, 168, 165, 83, 84, 83}));

    // The same colours with c0 <= c1 in a DXT3 block still use thirds.
    Bytes dxt3(8, 0xFF); // all alpha 15
    Bytes colour = ColorBlock(0x0000, 0xFFFF, kFirstFour);
    // The eight alpha bytes come first in a DXT3 block and the colour block follows them.
    dxt3.insert(dxt3.end(), colour.begin(), colour.end());
    uint8_t rgba[16 * 4];
    ASSERT_TRUE(ImageUtils::DecodeDXT3(4, 4, dxt3.data(), rgba, 3));
    // Pixels 2 and 3: with c0 black and c1 white, index 2 is one third white and index 3 two
    // thirds. DXT1 would read this order of colours as the mean and black.
    EXPECT_EQ(Bytes(rgba + 8, rgba + 16), (Bytes{83, 84, 83, 255, 165, 168, 165, 255}));
}

TEST(ImageUtilsDXT, AlphaOfDXT3AndDXT5)
{
    // DXT3: one 4-bit value per pixel, lowest first, times 17.
    Bytes dxt3(16, 0);
    dxt3[0] = 0x21; // pixel 0: 1, pixel 1: 2
    dxt3[7] = 0xF0; // pixel 15: 15
    uint8_t out[16 * 4];
    ASSERT_TRUE(ImageUtils::DecodeDXT3(4, 4, dxt3.data(), out, 3));
    EXPECT_EQ(out[3], 17);
    EXPECT_EQ(out[7], 34);
    EXPECT_EQ(out[15 * 4 + 3], 255);

    // DXT5 with a0 = a1: six interpolated values, then 0 and 255.
    Bytes dxt5(16, 0);
    dxt5[0] = 100;
    dxt5[1] = 100;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(i) << (3 * i); // pixel i takes index i
    // The sixteen 3-bit indices fill 48 bits from byte 2 on and cross byte borders: pixel 2 has
    // bits 6 to 8, so it lies in two bytes. Pixels 8 to 15 keep index 0.
    for (int i = 0; i < 6; ++i) dxt5[2 + i] = uint8_t(bits >> (8 * i));
    ASSERT_TRUE(ImageUtils::DecodeDXT5(4, 4, dxt5.data(), out, 3));
    const uint8_t sixRule[8] = {100, 100, 100, 100, 100, 100, 0, 255};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i * 4 + 3], sixRule[i]) << i;

    // a0 > a1: eight values in sevenths.
    dxt5[0] = 255;
    dxt5[1] = 0;
    ASSERT_TRUE(ImageUtils::DecodeDXT5(4, 4, dxt5.data(), out, 3));
    // Index 2 is six sevenths of 255, 218.6 rounded to 219, and each later index is one seventh
    // less, down to 36.4 rounded to 36.
    const uint8_t eightRule[8] = {255, 0, 219, 182, 146, 109, 73, 36};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i * 4 + 3], eightRule[i]) << i;
}

TEST(ImageUtilsDXT, PartialBlocksAndOutputOrders)
{
    // 6 x 6 from 2 x 2 blocks: exactly 36 pixels are written.
    Bytes blocks;
    // The blocks run left to right, then down: red and green on top, blue and white below.
    for (uint16_t c : {0xF800, 0x07E0, 0x001F, 0xFFFF})
    {
        const int zero[16] = {};
        // Equal end colours and index 0 throughout make the whole block one colour.
        Bytes     b        = ColorBlock(c, c, zero);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    // The 16 bytes of 0xEE after the 36 pixels reveal a write past the end, such as one from the
    // cut-off parts of the edge blocks.
    Bytes out(36 * 3 + 16, 0xEE);
    ASSERT_TRUE(ImageUtils::DecodeDXT1(6, 6, blocks.data(), out.data(), 1));
    EXPECT_EQ(Bytes(out.begin() + 36 * 3, out.end()), Bytes(16, 0xEE));
    EXPECT_EQ(Bytes(&out[(0 * 6 + 5) * 3], &out[(0 * 6 + 5) * 3 + 3]), (Bytes{0, 252, 0}));  // block (1, 0)
    EXPECT_EQ(Bytes(&out[(5 * 6 + 0) * 3], &out[(5 * 6 + 0) * 3 + 3]), (Bytes{0, 0, 248}));  // block (0, 1)
    EXPECT_EQ(Bytes(&out[(5 * 6 + 5) * 3], &out[(5 * 6 + 5) * 3 + 3]), (Bytes{248, 252, 248}));

    // Byte orders of the target formats.
    uint8_t abgr[16 * 4];
    // A 4 x 4 image reads only the first block, the red one. Its single non-zero colour byte shows
    // where each format puts red.
    ASSERT_TRUE(ImageUtils::DecodeDXT1(4, 4, blocks.data(), abgr, 9));
    EXPECT_EQ(Bytes(abgr, abgr + 4), (Bytes{255, 0, 0, 248}));
    uint8_t bgr[16 * 3];
    ASSERT_TRUE(ImageUtils::DecodeDXT1(4, 4, blocks.data(), bgr, 2));
    EXPECT_EQ(Bytes(bgr, bgr + 3), (Bytes{0, 0, 248}));

    EXPECT_FALSE(ImageUtils::DecodeDXT1(4, 4, blocks.data(), bgr, 0));
    EXPECT_FALSE(ImageUtils::DecodeDXT5(4, 4, blocks.data(), bgr, 11));
    // An image without rows succeeds: there is nothing to decode, which is not an error.
    EXPECT_TRUE(ImageUtils::DecodeDXT3(4, 0, blocks.data(), bgr, 3));
}

TEST(ImageUtilsDDS, HeaderCodes)
{
    struct Case { uint32_t flags; const char* fourCC; uint32_t bits; bool ok; PixelFormat code; uint32_t bpp; };
    // Flag 0x40 marks plain RGB, 0x01 an alpha channel and 0x04 a four-character code. Plain
    // pixels need 24 bits without alpha or 32 with it. With 0x44 the RGB flag wins over the code,
    // and a code without its flag is ignored. The last column is bytes per pixel after decoding,
    // so DXT1 gives 3.
    const Case cases[] = {
        {0x40, nullptr, 24, true, 1, 3},   {0x41, nullptr, 32, true, 7, 4},  {0x41, nullptr, 24, false, 0, 0},
        {0x40, nullptr, 32, false, 0, 0},  {0x04, "DXT1", 0, true, 11, 3},   {0x04, "DXT3", 0, true, 12, 4},
        {0x05, "DXT5", 0, true, 13, 4},    {0x04, "DXT2", 0, false, 0, 0},   {0x44, "DXT1", 24, true, 1, 3},
        {0x00, "DXT1", 0, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        Bytes       h = DDSHeader(64, 32, c.flags, c.fourCC, c.bits);
        uint32_t    w = 0, ht = 0, bpp = 0, mips = 0;
        PixelFormat code = 0;
        ASSERT_EQ(ImageUtils::GetDDSInfo(h.data(), uint32_t(h.size()), &w, &ht, &bpp, &code, &mips), c.ok)
            << c.flags << " " << (c.fourCC ? c.fourCC : "-") << " " << c.bits;
        if (!c.ok) continue;
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(bpp, c.bpp);
        EXPECT_EQ(w, 64u);
        EXPECT_EQ(ht, 32u);
        // The header says 0 levels here, which is reported as 1, the image itself.
        EXPECT_EQ(mips, 1u);
    }
    Bytes    h = DDSHeader(4, 4, 0x04, "DXT1", 0, 5);
    uint32_t mips = 0;
    // Each output pointer may be null when the caller does not want that value.
    ASSERT_TRUE(ImageUtils::GetDDSInfo(h.data(), 128, nullptr, nullptr, nullptr, nullptr, &mips));
    EXPECT_EQ(mips, 5u);
    EXPECT_FALSE(ImageUtils::GetDDSInfo(h.data(), 127, nullptr, nullptr, nullptr));
    h[3] = 'Z';
    EXPECT_FALSE(ImageUtils::GetDDSInfo(h.data(), 128, nullptr, nullptr, nullptr));
}

TEST(ImageUtilsDDS, DecodesTheTopLevel)
{
    // 24-bit: stored blue-green-red.
    Bytes rgb = DDSHeader(2, 1, 0x40, nullptr, 24);
    rgb.insert(rgb.end(), {1, 2, 3, 4, 5, 6});
    uint8_t out[8];
    ASSERT_TRUE(ImageUtils::DecodeDDS(rgb.data(), uint32_t(rgb.size()), 2, 1, out));
    // Red and blue change places in each pixel, so 1, 2, 3 comes out as 3, 2, 1.
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{3, 2, 1, 6, 5, 4}));

    Bytes argb = DDSHeader(1, 1, 0x41, nullptr, 32);
    argb.insert(argb.end(), {1, 2, 3, 4});
    ASSERT_TRUE(ImageUtils::DecodeDDS(argb.data(), uint32_t(argb.size()), 1, 1, out));
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{3, 2, 1, 4}));

    Bytes dxt5 = DDSHeader(4, 4, 0x04, "DXT5", 0);
    Bytes block(16, 0);
    block[0] = 77;
    block[1] = 77;
    // The colour half starts at byte 8, after the alpha half. All indices are zero, so each pixel
    // is the first colour with alpha 77.
    Put16(block, 8, 0x001F);
    Put16(block, 10, 0x001F);
    dxt5.insert(dxt5.end(), block.begin(), block.end());
    uint8_t rgba[16 * 4];
    ASSERT_TRUE(ImageUtils::DecodeDDS(dxt5.data(), uint32_t(dxt5.size()), 4, 4, rgba));
    EXPECT_EQ(Bytes(rgba, rgba + 4), (Bytes{0, 0, 248, 77}));
}

TEST(ImageUtilsDDS, RefusesDataShorterThanTheImage)
{
    uint8_t out[64 * 4] = {};
    Bytes   rgb         = DDSHeader(2, 2, 0x40, nullptr, 24);
    // Four pixels of three bytes need 12 bytes after the header; one is missing.
    rgb.resize(128 + 11);
    EXPECT_FALSE(ImageUtils::DecodeDDS(rgb.data(), uint32_t(rgb.size()), 2, 2, out));
    Bytes none = DDSHeader(4, 4, 0x04, "DXT1", 0);
    EXPECT_FALSE(ImageUtils::DecodeDDS(none.data(), uint32_t(none.size()), 4, 4, out));
    Bytes dxt1 = DDSHeader(8, 4, 0x04, "DXT1", 0);
    dxt1.resize(128 + 15); // one block and a bit of the second
    EXPECT_FALSE(ImageUtils::DecodeDDS(dxt1.data(), uint32_t(dxt1.size()), 8, 4, out));
    Bytes dxt3 = DDSHeader(4, 4, 0x04, "DXT3", 0);
    dxt3.resize(128 + 8);
    EXPECT_FALSE(ImageUtils::DecodeDDS(dxt3.data(), uint32_t(dxt3.size()), 4, 4, out));
    // Sizes whose pixel count overflows are refused before any arithmetic wraps.
    Bytes huge = DDSHeader(0x10000, 0x10000, 0x40, nullptr, 24);
    huge.resize(1024);
    // The pixel count is 2^32, which wraps to 0 in 32 bits, and a size of 0 would pass a check
    // against the 1024 bytes present.
    EXPECT_FALSE(ImageUtils::DecodeDDS(huge.data(), uint32_t(huge.size()), 0x10000, 0x10000, out));
    // None of the refused calls may have written a pixel before noticing the shortage.
    EXPECT_EQ(Bytes(out, out + sizeof(out)), Bytes(sizeof(out), 0));
}

TEST(ImageUtilsDDS, FileInfoOfDDSAndDDZ)
{
    TempDir    dir;
    LogCapture log;
    Bytes      dds = DDSHeader(64, 32, 0x04, "DXT5", 0);
    dir.WriteFile("a.dds", std::string(dds.begin(), dds.end()));
    uint32_t w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(ImageUtils::GetDDSFileInfo(dir.File("a.dds").c_str(), &w, &h, &bpp));
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 32u);
    EXPECT_EQ(bpp, 4u);

    // A DDZ file: "DDZ ", then the header's size, flags, height and width.
    Bytes ddz = dds;
    ddz[2]    = 'Z';
    // Twenty bytes are the least that hold the width, which occupies bytes 16 to 19.
    ddz.resize(20);
    dir.WriteFile("a.ddz", std::string(ddz.begin(), ddz.end()));
    // Cleared because the DDS read above left the same values, which would hide a call that sets
    // nothing.
    w = h = 0;
    ASSERT_TRUE(ImageUtils::GetDDZFileInfo(dir.File("a.ddz").c_str(), &w, &h));
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 32u);

    // A plain DDS under a DDZ name is refused with a warning.
    std::string plain = dir.File("a.dds");
    EXPECT_FALSE(ImageUtils::GetDDZFileInfo(plain.c_str(), &w, &h));
    EXPECT_TRUE(log.Contains("The file \"" + plain + "\" doesn't appear to be a valid .ddz file !"));

    // Ends just before the height field at byte 12.
    dir.WriteFile("short.ddz", std::string(ddz.begin(), ddz.begin() + 12));
    EXPECT_FALSE(ImageUtils::GetDDZFileInfo(dir.File("short.ddz").c_str(), &w, &h));
    dir.WriteFile("empty.dds", "");
    EXPECT_FALSE(ImageUtils::GetDDSFileInfo(dir.File("empty.dds").c_str(), &w, &h, &bpp));
    EXPECT_FALSE(ImageUtils::GetDDZFileInfo(dir.File("empty.dds").c_str(), &w, &h));
    EXPECT_TRUE(log.Contains("Null size image file : '" + dir.File("empty.dds") + "'"));
}
