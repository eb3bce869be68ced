/*
 * Checks the pixel operations of ImageUtils and its BMP and PPM code against small images whose
 * results can be worked out by hand. Conversion, resampling, flipping, rotating, 565 packing and
 * blending are called directly on byte arrays. For bitmaps, MakeBMP builds a file independently of
 * the encoder, so that decoder and encoder are each compared with known bytes and then with each
 * other. Refused calls are checked for leaving their target alone, and where memory is made to run
 * out the setting is cleared again before the test ends.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/TempDir.h"

typedef std::vector<uint8_t> Bytes;

TEST(ImageUtilsConvert, RoundTripsBetweenAllowedOrders)
{
    const Bytes pixels4 = {10, 20, 30, 40, 50, 60, 70, 80};
    const Bytes pixels3 = {10, 20, 30, 50, 60, 70};
    struct Case { PixelFormat a, b; };
    const Case cases[] = {{1, 2}, {1, 3}, {1, 7}, {1, 9}, {2, 3}, {2, 8}, {2, 10}, {3, 4}, {3, 7},
                          {3, 9}, {3, 5}, {7, 9}, {8, 10}, {7, 3}, {10, 4}};
    for (const Case& c : cases)
    {
        // Formats 1 and 2 have three bytes a pixel and those from 3 up have four, so the number
        // alone picks the source array.
        bool       wide = c.a >= 3;
        const Bytes& src = wide ? pixels4 : pixels3;
        // The middle buffer has room for two pixels of four bytes, the larger of the two sizes,
        // whatever the target format is.
        Bytes      middle(8, 0xEE), back(src.size(), 0xEE);
        ASSERT_TRUE(ImageUtils::ConvertPixels(2, 1, src.data(), c.a, middle.data(), c.b)) << c.a << "->" << c.b;
        PixelFormat b = c.b;
        // Formats 4 to 6 are accepted only as targets, so for pairs such as 3 to 5 the test ends
        // with the first conversion being accepted.
        if (b >= 4 && b <= 6) continue; // never a source
        ASSERT_TRUE(ImageUtils::ConvertPixels(2, 1, middle.data(), b, back.data(), c.a)) << c.b << "->" << c.a;
        EXPECT_EQ(back, src) << c.a << "->" << c.b << "->" << c.a;
    }
}

TEST(ImageUtilsConvert, MovesBytesAsEachOrderPlacesThem)
{
    const uint8_t rgb[3] = {1, 2, 3};      // red 1, green 2, blue 3
    const uint8_t argb[4] = {9, 1, 2, 3};  // alpha 9
    const uint8_t abgr[4] = {9, 3, 2, 1};
    struct Case { const uint8_t* src; PixelFormat from, to; Bytes expected; };
    // The rows pin down the byte orders: 1 is red-green-blue, 2 its reverse, 3 and 4 put alpha
    // last, 6 is blue-green-red-alpha, 7 and 8 are alpha-red-green-blue, 9 and 10
    // alpha-blue-green-red. A source without alpha gets 255, and a three-byte target drops alpha.
    const Case cases[] = {
        {rgb, 1, 2, {3, 2, 1}},        {rgb, 1, 3, {1, 2, 3, 255}},    {rgb, 1, 6, {3, 2, 1, 255}},
        {rgb, 1, 8, {255, 1, 2, 3}},   {rgb, 1, 9, {255, 3, 2, 1}},    {argb, 7, 1, {1, 2, 3}},
        {argb, 8, 2, {3, 2, 1}},       {argb, 7, 4, {1, 2, 3, 9}},     {argb, 7, 10, {9, 3, 2, 1}},
        {abgr, 9, 1, {1, 2, 3}},       {abgr, 10, 2, {3, 2, 1}},       {abgr, 9, 3, {1, 2, 3, 9}},
        {abgr, 9, 7, {9, 1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        Bytes out(c.expected.size());
        ASSERT_TRUE(ImageUtils::ConvertPixels(1, 1, c.src, c.from, out.data(), c.to)) << c.from << "->" << c.to;
        EXPECT_EQ(out, c.expected) << c.from << "->" << c.to;
    }
}

TEST(ImageUtilsConvert, RefusedConversionsWriteNothing)
{
    const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case { PixelFormat from, to; };
    // Four groups: 4 to 6 as a source, numbers outside 1 to 10 as a source, alpha-first sources
    // into 5 or 6, and numbers outside the range as a target.
    const Case cases[] = {{4, 1}, {5, 3}, {6, 1}, {0, 1}, {11, 1}, {7, 5}, {8, 6}, {9, 5}, {10, 6}, {1, 0}, {3, 11}};
    for (const Case& c : cases)
    {
        Bytes out(8, 0xEE);
        EXPECT_FALSE(ImageUtils::ConvertPixels(2, 1, src, c.from, out.data(), c.to)) << c.from << "->" << c.to;
        EXPECT_EQ(out, Bytes(8, 0xEE));
    }
    uint8_t out[8];
    // A width of zero counts as a failure, not as an empty success.
    EXPECT_FALSE(ImageUtils::ConvertPixels(0, 1, src, 1, out, 2));
    EXPECT_FALSE(ImageUtils::ConvertPixels(1, 1, nullptr, 1, out, 2));
}

TEST(ImageUtilsConvert, InPlaceGrowthMatchesSeparateBuffer)
{
    Bytes source;
    // Multiples of 7 stay distinct modulo 256 over these 45 bytes, so a pixel read from the wrong
    // place cannot match by chance.
    for (int i = 0; i < 5 * 3 * 3; ++i) source.push_back(uint8_t(i * 7));
    Bytes separate(5 * 3 * 4);
    ASSERT_TRUE(ImageUtils::ConvertPixels(5, 3, source.data(), 1, separate.data(), 3));
    Bytes inPlace = source;
    // The buffer must already have the grown size, 60 bytes, with the 45 source bytes at its
    // front.
    inPlace.resize(5 * 3 * 4);
    // Growing in place has to work from the last pixel back. Going forward, the alpha of pixel 0
    // would land on byte 3, the red of pixel 1, before that was read.
    ASSERT_TRUE(ImageUtils::ConvertPixels(5, 3, inPlace.data(), 1, inPlace.data(), 3));
    EXPECT_EQ(inPlace, separate);
    // and shrinking back in place
    ASSERT_TRUE(ImageUtils::ConvertPixels(5, 3, inPlace.data(), 3, inPlace.data(), 2));
    Bytes bgr(5 * 3 * 3);
    ASSERT_TRUE(ImageUtils::ConvertPixels(5, 3, source.data(), 1, bgr.data(), 2));
    // Only the first 45 bytes count; the 15 behind them are left over from the four-byte form.
    EXPECT_TRUE(std::equal(bgr.begin(), bgr.end(), inPlace.begin()));
}

TEST(ImageUtilsResample, HalvesByAveragingBlocks)
{
    const uint8_t src[16] = {0, 4, 8, 12, 
                             4, 8, 12, 16,
                             100, 100, 0, 0,
                             200, 200, 1, 3};
    uint8_t out[4];
    // The last argument is the source row length in pixels, and 0 means the same as the width.
    ImageUtils::Resample(4, 4, 1, src, 2, 2, out, 0);
    EXPECT_EQ(out[0], (0 + 4 + 4 + 8) / 4);
    EXPECT_EQ(out[1], (8 + 12 + 12 + 16) / 4);
    // The block adds up to 600, so the sum needs more than eight bits before it is divided by 4.
    EXPECT_EQ(out[2], 150);
    EXPECT_EQ(out[3], 1);
}

TEST(ImageUtilsResample, OtherFactorsTakeFourEqualWeights)
{
    const uint8_t src[9] = {0, 4, 8, 16, 32, 64, 100, 120, 200};
    uint8_t out[4];
    ImageUtils::Resample(3, 3, 1, src, 2, 2, out, 0);
    // Source column and row 1 are used by both neighbours, because each output pixel reads a 2 x 2
    // block even though the step is 1.5. The results are 13, 27, 67 and 104.
    EXPECT_EQ(out[0], (0 + 4 + 16 + 32) / 4);     // columns 0 and 1, rows 0 and 1
    EXPECT_EQ(out[1], (4 + 8 + 32 + 64) / 4);     // columns 1 and 2
    EXPECT_EQ(out[2], (16 + 32 + 100 + 120) / 4); // rows 1 and 2
    EXPECT_EQ(out[3], (32 + 64 + 120 + 200) / 4);

    // Enlarging repeats the edge: the last column reads source column 1 twice.
    const uint8_t row[2] = {10, 20};
    uint8_t wide[4];
    ImageUtils::Resample(2, 1, 1, row, 4, 1, wide, 0);
    // Output columns 0 and 1 read source columns 0 and 1, giving 15, while 2 and 3 would need a
    // source column 2 and read column 1 twice instead, giving 20. The single row is repeated in
    // the same way.
    EXPECT_EQ(Bytes(wide, wide + 4), (Bytes{15, 15, 20, 20}));

    // A source row length above the width skips the extra pixels.
    const uint8_t strided[6] = {10, 20, 99, 30, 40, 99};
    uint8_t one[1];
    ImageUtils::Resample(2, 2, 1, strided, 1, 1, one, 3);
    // (10 + 20 + 30 + 40) / 4. With a row length of 2 the 99 would be read as the start of the
    // second row and the result would be 39.
    EXPECT_EQ(one[0], 25);
}

TEST(ImageUtilsFlip, MirrorsRowsOrPixels)
{
    Bytes img = {1, 1, 2, 2, 3, 3,
                 4, 4, 5, 5, 6, 6}; // 3 x 2, two bytes per pixel
    Bytes v = img;
    // The last argument picks the direction: true exchanges whole rows, false reverses the pixels
    // within each row. The bytes of a pixel move together.
    ASSERT_TRUE(ImageUtils::Flip(3, 2, 2, v.data(), true));
    EXPECT_EQ(v, (Bytes{4, 4, 5, 5, 6, 6, 1, 1, 2, 2, 3, 3}));
    Bytes h = img;
    ASSERT_TRUE(ImageUtils::Flip(3, 2, 2, h.data(), false));
    EXPECT_EQ(h, (Bytes{3, 3, 2, 2, 1, 1, 6, 6, 5, 5, 4, 4}));

    Bytes row = {1, 2, 3};
    // Nothing can move with a single row, or with a single column below, yet the call still
    // reports success.
    ASSERT_TRUE(ImageUtils::Flip(3, 1, 1, row.data(), true));
    EXPECT_EQ(row, (Bytes{1, 2, 3}));
    Bytes column = {1, 2, 3};
    ASSERT_TRUE(ImageUtils::Flip(1, 3, 1, column.data(), false));
    EXPECT_EQ(column, (Bytes{1, 2, 3}));

    Memory::FailNextAllocations(1);
    EXPECT_FALSE(ImageUtils::Flip(3, 2, 2, img.data(), true));
    Memory::FailNextAllocations(0);
    // A failed flip must leave the image as it was; had the rows been exchanged, a 4 would stand
    // here.
    EXPECT_EQ(img[0], 1);
}

TEST(ImageUtilsRotate, QuarterTurnsBothWays)
{
    const Bytes img = {'a', 'b', 'c',
                       'd', 'e', 'f'}; // 3 wide, 2 high
    Bytes one = img;
    ImageUtils::Rotate90(3, 2, 1, one.data(), true);
    // The result is 2 wide and 3 high, so width and height change places for the caller: cf, be,
    // ad. With true, the last source column becomes the first row; with false, the first column
    // read upwards does, giving da, eb, fc.
    EXPECT_EQ(one, (Bytes{'c', 'f', 'b', 'e', 'a', 'd'}));
    Bytes other = img;
    ImageUtils::Rotate90(3, 2, 1, other.data(), false);
    EXPECT_EQ(other, (Bytes{'d', 'a', 'e', 'b', 'f', 'c'}));

    Bytes kept = img;
    Memory::FailNextAllocations(1);
    ImageUtils::Rotate90(3, 2, 1, kept.data(), true);
    Memory::FailNextAllocations(0);
    // Without memory for the turn the pixels stay as they were, so the caller still has a 3 x 2
    // image.
    EXPECT_EQ(kept, img);
}

TEST(ImageUtils565, PacksAndUnpacksWithStep)
{
    const uint8_t src[8] = {255, 255, 255, 0, 8, 4, 8, 0};
    uint16_t      values[2];
    // The third argument is the step between pixels in bytes; with 4, the fourth byte is passed
    // over.
    EXPECT_TRUE(ImageUtils::PackRGB565(2, 1, 4, src, values));
    EXPECT_EQ(values[0], 0xFFFF);
    // 8 >> 3, 4 >> 2 and 8 >> 3 are each 1, placed at bits 11, 5 and 0: 0x0800 + 0x0020 + 0x0001.
    EXPECT_EQ(values[1], 0x0821);
    uint8_t out[8] = {};
    EXPECT_TRUE(ImageUtils::UnpackRGB565(2, 1, 4, values, out));
    // Unpacking shifts back without filling the low bits, so 255 returns as 0xF8 from five bits
    // and 0xFC from six. Values that are multiples of 8 and 4, as in the second pixel, survive
    // unchanged.
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0xF8, 0xFC, 0xF8, 0, 8, 4, 8, 0}));
}

TEST(ImageUtilsBlend, CompositesByAlpha)
{
    // Half-transparent red-ish over an opaque target: weights 128 : 127, alpha stays 255.
    uint8_t src[4] = {200, 100, 0, 128};
    uint8_t dst[4] = {0, 50, 250, 255};
    ImageUtils::BlendImage(1, 1, 3, src, 0, 0, 1, 1, 3, dst);
    // Each channel is (source * 128 + target * 127) / 255, rounded down: 25600 / 255 = 100, 19150
    // / 255 = 75 and 31750 / 255 = 124.
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{100, 75, 124, 255}));

    // A transparent target takes the source; an invisible source changes nothing; pixels
    // outside the target are skipped.
    uint8_t empty[4] = {1, 2, 3, 0};
    ImageUtils::BlendImage(1, 1, 3, src, 0, 0, 1, 1, 3, empty);
    EXPECT_EQ(Bytes(empty, empty + 4), (Bytes{200, 100, 0, 128}));
    uint8_t invisible[4] = {9, 9, 9, 0};
    uint8_t kept[4]      = {1, 2, 3, 4};
    ImageUtils::BlendImage(1, 1, 3, invisible, 0, 0, 1, 1, 3, kept);
    EXPECT_EQ(Bytes(kept, kept + 4), (Bytes{1, 2, 3, 4}));

    // A blue-green-red source placed at (1, 0) of a 2 x 1 blue-green-red-alpha target.
    uint8_t bgr[6]    = {10, 20, 30, 40, 50, 60};
    uint8_t target[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    ImageUtils::BlendImage(2, 1, 2, bgr, 1, 0, 2, 1, 5, target);
    // The source is two pixels wide, so its second pixel would fall on column 2 and is dropped.
    // The first has no alpha of its own and is written as opaque.
    EXPECT_EQ(Bytes(target, target + 8), (Bytes{0, 0, 0, 0, 10, 20, 30, 255}));

    // Unknown formats are left alone.
    uint8_t untouched[4] = {1, 2, 3, 4};
    ImageUtils::BlendImage(1, 1, 3, src, 0, 0, 1, 1, 7, untouched);
    EXPECT_EQ(Bytes(untouched, untouched + 4), (Bytes{1, 2, 3, 4}));
}

TEST(ImageUtilsColorCube, SpansTheRange)
{
    uint8_t cube[8 * 3];
    EXPECT_TRUE(ImageUtils::MakeColorCube(2, cube));
    // Red varies fastest, then green, then blue, so an entry's index is r + 2g + 4b: 5 is red and
    // blue, 6 is green and blue.
    EXPECT_EQ(Bytes(cube + 5 * 3, cube + 6 * 3), (Bytes{255, 0, 255})); // r 1, g 0, b 1
    EXPECT_EQ(Bytes(cube + 6 * 3, cube + 7 * 3), (Bytes{0, 255, 255}));
    uint8_t single[3] = {9, 9, 9};
    // With one step a side there is no range to divide, as 255 / (size - 1) would divide by zero;
    // the single entry is black.
    EXPECT_TRUE(ImageUtils::MakeColorCube(1, single));
    EXPECT_EQ(Bytes(single, single + 3), (Bytes{0, 0, 0}));
}

namespace
{
// A 24-bit uncompressed bitmap as the file stores it: bottom row first, blue-green-red,
// rows padded to 4 bytes.
Bytes MakeBMP(uint32_t width, uint32_t height, const Bytes& bgrRows, uint32_t compression = 0, uint32_t imageSize = 0)
{
    // A 14-byte file header and a 40-byte information header, which is why the pixels start at 54
    // and the header size is 40.
    Bytes b(54, 0);
    // Stores the value lowest byte first, as bitmap headers require, whatever the byte order of
    // the machine.
    auto  put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i)); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(54 + bgrRows.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    b[26] = 1;
    b[28] = 24;
    put32(30, compression);
    // May be left at 0 for uncompressed images; tests pass a value to match the encoder's output
    // or to contradict the data.
    put32(34, imageSize);
    b.insert(b.end(), bgrRows.begin(), bgrRows.end());
    return b;
}
}

TEST(ImageUtilsBMP, DecodesPaddedRowsTopFirst)
{
    // 1 x 2: each row 3 bytes of pixel and one of padding; the file's bottom row first.
    Bytes file = MakeBMP(1, 2, {1, 2, 3, 0, 4, 5, 6, 0});
    uint8_t out[6];
    ASSERT_TRUE(ImageUtils::DecodeBMP(file.data(), uint32_t(file.size()), 1, 2, out));
    // The padding byte is dropped and the rows change places, but the channels stay in the file's
    // blue-green-red order.
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{4, 5, 6, 1, 2, 3}));
}

TEST(ImageUtilsBMP, RefusesWhatItCannotRead)
{
    Bytes   good = MakeBMP(1, 2, {1, 2, 3, 0, 4, 5, 6, 0});
    uint8_t out[6] = {};
    EXPECT_FALSE(ImageUtils::DecodeBMP(good.data(), uint32_t(good.size()), 2, 2, out)); // other size
    EXPECT_FALSE(ImageUtils::DecodeBMP(good.data(), 53, 1, 2, out));                    // no header
    // The missing byte is only padding of the last row, yet padded rows must be complete.
    EXPECT_FALSE(ImageUtils::DecodeBMP(good.data(), uint32_t(good.size()) - 1, 1, 2, out)); // rows cut short
    Bytes compressed = MakeBMP(1, 2, {1, 2, 3, 0, 4, 5, 6, 0}, 1);
    EXPECT_FALSE(ImageUtils::DecodeBMP(compressed.data(), uint32_t(compressed.size()), 1, 2, out));
    Bytes lying = MakeBMP(1, 2, {1, 2, 3, 0}, 0, 8); // says 8 bytes of pixels, holds 4
    EXPECT_FALSE(ImageUtils::DecodeBMP(lying.data(), uint32_t(lying.size()), 1, 2, out));
    // One check for all the calls above: none of them wrote to the target.
    EXPECT_EQ(Bytes(out, out + 6), Bytes(6, 0));
}

TEST(ImageUtilsBMP, EncodesIntoABufferWithPaddedRows)
{
    // 3 x 2 of three bytes: rows of 9 bytes padded to 12, 54 + 24 bytes in all.
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    Buffer      out;
    ASSERT_TRUE(ImageUtils::EncodeBMP(3, 2, 3, rgb.data(), true, out));
    // The fifth argument of EncodeBMP asks for the channel swap. Source rows are stored in the
    // order given, so the first one becomes the bottom row.
    const Bytes expected = MakeBMP(3, 2, {3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0, 13, 12, 11, 16, 15, 14, 19, 18, 17, 0, 0, 0}, 0, 24);
    ASSERT_EQ(out.GetSize(), 78u);
    EXPECT_EQ(Bytes(out.GetData(), out.GetData() + out.GetSize()), expected);
    uint8_t decoded[18];
    ASSERT_TRUE(ImageUtils::DecodeBMP(out.GetData(), out.GetSize(), 3, 2, decoded));
    // The decoder starts with the top row, which is the second in the file, so its first six bytes
    // come from offset 54 + 12.
    EXPECT_EQ(Bytes(decoded, decoded + 6), Bytes(expected.begin() + 54 + 12, expected.begin() + 54 + 18)); // top row first

    // Four-byte pixels are 32 bits and need no padding; kept in order when asked; appended
    // behind what the buffer holds.
    const Bytes bgra = {1, 2, 3, 4, 5, 6, 7, 8};
    Buffer      four;
    ASSERT_TRUE(four.Append(2, "ab"));
    ASSERT_TRUE(ImageUtils::EncodeBMP(2, 1, 4, bgra.data(), false, four));
    ASSERT_EQ(four.GetSize(), 2u + 54 + 8);
    EXPECT_EQ(four.GetData()[2 + 28], 32);
    // The file size field counts the bitmap alone, 54 + 8 = 62, and not the two bytes already in
    // the buffer.
    EXPECT_EQ(four.GetData()[2 + 2], 62);
    EXPECT_EQ(Bytes(four.GetData() + 56, four.GetData() + 64), bgra);
    EXPECT_FALSE(ImageUtils::EncodeBMP(2, 1, 2, bgra.data(), false, four));
    EXPECT_FALSE(ImageUtils::EncodeBMP(0, 1, 4, bgra.data(), false, four));
}

TEST(ImageUtilsPPM, WritesHeaderAndPixels)
{
    TempDir     dir;
    std::string path = dir.File("a.ppm");
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(ImageUtils::WritePPM(path.c_str(), 2, 1, px));
    // 11 bytes of text header, then the six pixel bytes unchanged.
    EXPECT_EQ(dir.ReadFile("a.ppm"), std::string("P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06", 17));
    EXPECT_FALSE(ImageUtils::WritePPM((dir.Path() + "/missing/a.ppm").c_str(), 2, 1, px));
}

TEST(ImageUtilsSizes, ImageSizeOverflowIsZero)
{
    EXPECT_EQ(ImageUtils::GetImageSize(640, 480, 3), 640u * 480 * 3);
    // The product is 2^32, just too large for 32 bits, and the next one is 2^34. Zero is the
    // failure value, so a caller must test for it before allocating.
    EXPECT_EQ(ImageUtils::GetImageSize(65536, 65536, 1), 0u);
    EXPECT_EQ(ImageUtils::GetImageSize(0x80000000u, 2, 4), 0u);
    EXPECT_TRUE(ImageUtils::IsPowerOfTwo(1));
    EXPECT_TRUE(ImageUtils::IsPowerOfTwo(1024));
    // Zero needs its own test, since the usual n & (n - 1) check alone would accept it.
    EXPECT_FALSE(ImageUtils::IsPowerOfTwo(0));
    EXPECT_FALSE(ImageUtils::IsPowerOfTwo(96));
}

TEST(ImageUtilsBMP, WritesPaddedRowsAndReadsBack)
{
    TempDir dir;
    // Width 1: rows of 3 pixel bytes and one of padding; 54 + 4 x height bytes in all.
    const uint8_t column[6] = {1, 2, 3, 4, 5, 6}; // red-green-blue, bottom row first
    ASSERT_TRUE(ImageUtils::WriteBMP(dir.File("a.bmp").c_str(), 1, 2, 3, column));
    std::string file = dir.ReadFile("a.bmp");
    ASSERT_EQ(file.size(), 54u + 4 * 2);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(uint8_t(file[2]), 62);
    EXPECT_EQ(uint8_t(file[10]), 54);
    EXPECT_EQ(uint8_t(file[28]), 24);
    EXPECT_EQ(uint8_t(file[34]), 8); // image size
    // The length is given because the padding bytes are zeros, and a plain literal would end at
    // the first of them.
    EXPECT_EQ(file.substr(54), std::string("\x03\x02\x01\x00\x06\x05\x04\x00", 8));

    // Read back: blue-green-red, top row first.
    uint8_t out[6];
    ASSERT_TRUE(ImageUtils::DecodeBMP(file.data(), uint32_t(file.size()), 1, 2, out));
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{6, 5, 4, 3, 2, 1}));

    // A step of 4 skips the fourth byte of each source pixel.
    const uint8_t rgba[8] = {1, 2, 3, 99, 4, 5, 6, 99};
    ASSERT_TRUE(ImageUtils::WriteBMP(dir.File("b.bmp").c_str(), 2, 1, 4, rgba));
    // Two pixels take 6 bytes and are padded to 8. Three bytes a pixel are stored even with a step
    // of 4, unlike EncodeBMP, which writes 32-bit pixels then.
    EXPECT_EQ(dir.ReadFile("b.bmp").substr(54), std::string("\x03\x02\x01\x06\x05\x04\x00\x00", 8));
    EXPECT_FALSE(ImageUtils::WriteBMP((dir.Path() + "/missing/c.bmp").c_str(), 2, 1, 4, rgba));
}
