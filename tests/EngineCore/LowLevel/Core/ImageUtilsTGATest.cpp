/*
 * Checks the TGA half of ImageUtils by encoding small pictures, decoding them again, and comparing
 * both the pixels and the exact file bytes. MakePicture and Encode feed the in-memory tests, and
 * the encoder's output also serves as the reference for what WriteTGA puts on disk. Malformed
 * input is made by patching or cutting an encoded file, with targets filled with 0xEE so that
 * stray writes show. The last two tests decode through TGADecompressorThread, where data and
 * target are put in place before Start and the result is read once IsRunning turns false.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/TGADecompressorThread.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

typedef std::vector<uint8_t> Bytes;

namespace
{
// A picture with runs, single pixels and both across row ends.
Bytes MakePicture(uint32_t width, uint32_t height, uint32_t bytesPerPixel)
{
    // The cast comes first so that the whole product is computed in size_t rather than in 32 bits.
    Bytes p(size_t(width) * height * bytesPerPixel);
    for (uint32_t i = 0; i < width * height; ++i)
    {
        // The factor c + 3 gives each channel its own value, so a wrong channel order shows up:
        // group 1000 yields 184, 161, 138 and 115 after the cut to eight bits.
        uint32_t group = (i % 7 < 3) ? 1000 : i; // three equal pixels, then four different
        for (uint32_t c = 0; c < bytesPerPixel; ++c) p[i * bytesPerPixel + c] = uint8_t(group * (c + 3) + c);
    }
    return p;
}

Bytes Encode(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const Bytes& pixels, bool runLength,
             bool keepOrder = false)
{
    // Six bytes a pixel exceed the worst packed case, four bytes plus one packet byte, and the
    // extra 128 cover the 18-byte header. EncodeTGA is told no capacity, so the room must be there
    // beforehand.
    Bytes    out(size_t(width) * height * 6 + 128);
    uint32_t length = 0;
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns Bytes.
    EXPECT_TRUE(ImageUtils::EncodeTGA(width, height, bytesPerPixel, pixels.data(), out.data(), &length, runLength, keepOrder));
    out.resize(length);
    return out;
}
}

TEST(ImageUtilsTGA, EncodeDecodeRoundTrips)
{
    for (uint32_t bpp : {3u, 4u})
        for (bool runLength : {false, true})
        {
            Bytes picture = MakePicture(13, 5, bpp);
            Bytes file    = Encode(13, 5, bpp, picture, runLength);
            uint32_t w = 0, h = 0, b = 0;
            ASSERT_TRUE(ImageUtils::GetTGAInfo(file.data(), uint32_t(file.size()), &w, &h, &b));
            EXPECT_EQ(w, 13u);
            EXPECT_EQ(h, 5u);
            EXPECT_EQ(b, bpp);
            // Byte 2 is the image type: 2 for raw colour, 10 for run-length colour. Byte 17, which
            // holds the alpha bit count and the row order, stays zero even for four-byte pixels.
            EXPECT_EQ(file[2], runLength ? 10 : 2);
            EXPECT_EQ(file[17], 0);
            // A raw file is header and pixels with no footer: 18 + 195 = 213 bytes at three bytes
            // a pixel, 278 at four.
            if (!runLength) { EXPECT_EQ(file.size(), 18u + 13 * 5 * bpp); }
            Bytes decoded(picture.size(), 0xEE);
            ASSERT_TRUE(ImageUtils::DecodeTGA(file.data(), uint32_t(file.size()), 13, 5, decoded.data()));
            EXPECT_EQ(decoded, picture) << "bpp " << bpp << " rle " << runLength;
        }
}

// The swap exchanges bytes 0 and 2 and leaves alpha last. The first 18 bytes are cut off before
// comparing, and the packed form has one extra byte in front, 0, which announces a literal packet
// of one pixel.
TEST(ImageUtilsTGA, StoresBlueGreenRedUnlessOrderKept)
{
    const Bytes pixel = {1, 2, 3, 4};
    Bytes swapped = Encode(1, 1, 4, pixel, false);
    EXPECT_EQ(Bytes(swapped.begin() + 18, swapped.end()), (Bytes{3, 2, 1, 4}));
    Bytes kept = Encode(1, 1, 4, pixel, false, true);
    EXPECT_EQ(Bytes(kept.begin() + 18, kept.end()), pixel);
    Bytes keptRle = Encode(1, 1, 4, pixel, true, true);
    EXPECT_EQ(Bytes(keptRle.begin() + 18, keptRle.end()), (Bytes{0, 1, 2, 3, 4}));
}

TEST(ImageUtilsTGA, RunsAreCutAt128)
{
    // 129 equal pixels: a run of 128, then a literal packet of one.
    Bytes same(129 * 3);
    for (size_t i = 0; i < same.size(); i += 3) same[i] = 1, same[i + 1] = 2, same[i + 2] = 3;
    Bytes file = Encode(129, 1, 3, same, true);
    // A packet byte holds the pixel count less one in its low seven bits, and its top bit marks a
    // run. So 0xFF means 128 copies of the one pixel that follows, and 0x00 a single literal
    // pixel.
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), (Bytes{0xFF, 3, 2, 1, 0x00, 3, 2, 1}));

    // 300 alternating pixels: literal packets of 128, 128 and 44.
    Bytes alternating(300 * 3);
    for (size_t i = 0; i < 300; ++i) alternating[i * 3] = uint8_t(i & 1);
    Bytes lit = Encode(300, 1, 3, alternating, true);
    ASSERT_EQ(lit.size(), 18u + 3 + 300 * 3);
    // A full literal packet takes 1 + 128 * 3 = 385 bytes, which puts the packet bytes at 18, 403
    // and 788. The last one holds 44 - 1 = 43.
    EXPECT_EQ(lit[18], 127);
    EXPECT_EQ(lit[18 + 1 + 128 * 3], 127);
    EXPECT_EQ(lit[18 + 2 + 256 * 3], 43);
}

TEST(ImageUtilsTGA, FindRunsMarksPackets)
{
    const uint8_t row[7] = {'A', 'A', 'B', 'C', 'C', 'C', 'D'};
    int32_t       runs[7];
    ImageUtils::FindTGARuns(7, 1, row, runs);
    // The entry at a packet's first pixel holds its length, positive for a run and negative for
    // literals, and the pixels it covers hold 0. Stepping by the absolute value goes through the
    // row: 0, 2, 3, 6, then the end at 7.
    EXPECT_EQ(std::vector<int32_t>(runs, runs + 7), (std::vector<int32_t>{2, 0, -1, 3, 0, 0, -1}));
    const uint8_t singles[5] = {'A', 'B', 'C', 'D', 'D'};
    ImageUtils::FindTGARuns(5, 1, singles, runs);
    // Neighbouring single pixels are joined into one literal packet, -3 here, rather than three of
    // -1. Only five entries are compared because the rest still hold the previous row's result.
    EXPECT_EQ(std::vector<int32_t>(runs, runs + 5), (std::vector<int32_t>{-3, 0, 0, 2, 0}));
}

TEST(ImageUtilsTGA, TopFirstFilesDecodeToTheSameRows)
{
    // Bottom row (red, green), top row (blue, white), as red-green-blue pixels.
    const Bytes picture = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    for (bool runLength : {false, true})
    {
        Bytes bottomFirst = Encode(2, 2, 3, picture, runLength);
        // The same picture stored top row first.
        Bytes flipped = picture;
        ASSERT_TRUE(ImageUtils::Flip(2, 2, 3, flipped.data(), true));
        Bytes topFirst = Encode(2, 2, 3, flipped, runLength);
        // Bit 0x20 of byte 17 declares the top row first. The encoder leaves it clear, so it is
        // set by hand on the flipped pixels; a decoder that ignored it would return the flipped
        // picture in b.
        topFirst[17] |= 0x20;
        Bytes a(12), b(12);
        ASSERT_TRUE(ImageUtils::DecodeTGA(bottomFirst.data(), uint32_t(bottomFirst.size()), 2, 2, a.data()));
        ASSERT_TRUE(ImageUtils::DecodeTGA(topFirst.data(), uint32_t(topFirst.size()), 2, 2, b.data()));
        EXPECT_EQ(a, picture);
        EXPECT_EQ(b, picture);
    }
}

TEST(ImageUtilsTGA, SkipsTheIdentificationField)
{
    Bytes file = Encode(1, 1, 3, {7, 8, 9}, false);
    // Byte 0 gives the length of the field between header and pixels, so three bytes must follow
    // at offset 18. If they were not skipped, the pixel would come out as 'z', 'y', 'x' instead of
    // 7, 8, 9.
    file[0] = 3;
    file.insert(file.begin() + 18, {'x', 'y', 'z'});
    uint8_t out[3];
    ASSERT_TRUE(ImageUtils::DecodeTGA(file.data(), uint32_t(file.size()), 1, 1, out));
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{7, 8, 9}));
}

TEST(ImageUtilsTGA, RefusesBadHeadersAndShortData)
{
    Bytes   raw = Encode(4, 4, 3, MakePicture(4, 4, 3), false);
    Bytes   rle = Encode(4, 4, 3, MakePicture(4, 4, 3), true);
    Bytes   out(4 * 4 * 4, 0xEE);
    // Width and height passed in must match the header; here 4 x 3 is asked of a 4 x 4 file. The
    // next calls give one byte less than the 18-byte header, then no data at all.
    EXPECT_FALSE(ImageUtils::DecodeTGA(raw.data(), uint32_t(raw.size()), 4, 3, out.data()));
    EXPECT_FALSE(ImageUtils::DecodeTGA(raw.data(), 17, 4, 4, out.data()));
    EXPECT_FALSE(ImageUtils::DecodeTGA(nullptr, 100, 4, 4, out.data()));
    EXPECT_FALSE(ImageUtils::GetTGAInfo(raw.data(), 17, nullptr, nullptr, nullptr));

    // Only 24 and 32 bits: a 16- or 8-bit image is not read as three bytes per pixel.
    for (uint8_t bits : {8, 16, 0})
    {
        Bytes other = raw;
        other[16]   = bits;
        EXPECT_FALSE(ImageUtils::DecodeTGA(other.data(), uint32_t(other.size()), 4, 4, out.data())) << int(bits);
    }

    // Every truncation fails before a pixel is written.
    for (const Bytes* file : {&raw, &rle})
        for (uint32_t size = 18; size < file->size(); ++size)
        {
            ASSERT_FALSE(ImageUtils::DecodeTGA(file->data(), size, 4, 4, out.data())) << size;
            // The target is not refilled between calls, so the first comparison also covers the
            // refused calls above.
            ASSERT_EQ(out, Bytes(4 * 4 * 4, 0xEE)) << size;
        }
}

TEST(ImageUtilsTGA, PacketPastTheLastPixelIsCut)
{
    // A 2 x 1 image whose only packet claims 128 pixels.
    Bytes file(18, 0);
    // The header is filled in by hand: run-length colour, 2 wide, 1 high, 24 bits. The high bytes
    // of the sizes stay zero.
    file[2]  = 10;
    file[12] = 2;
    file[14] = 1;
    file[16] = 24;
    file.insert(file.end(), {0xFF, 3, 2, 1});
    // Six bytes for the two real pixels plus four guard bytes, which would change if the run of
    // 128 were written beyond the image.
    Bytes out(6 + 4, 0xEE);
    ASSERT_TRUE(ImageUtils::DecodeTGA(file.data(), uint32_t(file.size()), 2, 1, out.data()));
    EXPECT_EQ(out, (Bytes{1, 2, 3, 1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(ImageUtilsTGA, EncoderRefusals)
{
    Bytes    pixels(16), out(256);
    // Starts at a value other than zero, so the zero expected at the end must have been stored by
    // a refused call.
    uint32_t length = 99;
    EXPECT_FALSE(ImageUtils::EncodeTGA(2, 2, 2, pixels.data(), out.data(), &length, true, false));
    EXPECT_FALSE(ImageUtils::EncodeTGA(2, 2, 3, nullptr, out.data(), &length, true, false));
    // Without its run table the encoder has no pixels to give: a header alone is a failure.
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(ImageUtils::EncodeTGA(2, 2, 3, pixels.data(), out.data(), &length, true, false));
    // Clears the forced failure so that it cannot reach a later test.
    Memory::FailNextAllocations(0);
    EXPECT_EQ(length, 0u);
}

TEST(ImageUtilsTGAFile, WritesAndReadsFiles)
{
    TempDir     dir;
    // Created before the calls under test, so that the message for the empty file is captured.
    LogCapture  log;
    Bytes       picture = MakePicture(9, 4, 4);
    std::string path    = dir.File("a.tga");
    ASSERT_TRUE(ImageUtils::WriteTGA(path.c_str(), 9, 4, 4, picture.data(), true, false));
    uint32_t w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(ImageUtils::GetTGAFileInfo(path.c_str(), &w, &h, &bpp));
    EXPECT_EQ(w, 9u);
    EXPECT_EQ(h, 4u);
    EXPECT_EQ(bpp, 4u);
    std::string file = dir.ReadFile("a.tga");
    EXPECT_EQ(Bytes(file.begin(), file.end()), Encode(9, 4, 4, picture, true)); // the same bytes as in memory
    Bytes out(picture.size());
    ASSERT_TRUE(ImageUtils::DecodeTGA(file.data(), uint32_t(file.size()), 9, 4, out.data()));
    EXPECT_EQ(out, picture);

    // One-byte pixels: grey image types, pixels as given.
    const Bytes grey = {7, 7, 7, 9};
    ASSERT_TRUE(ImageUtils::WriteTGA(dir.File("g.tga").c_str(), 2, 2, 1, grey.data(), false, false));
    std::string g = dir.ReadFile("g.tga");
    // Grey images use type 3 raw and 11 packed, with 8 bits a pixel in byte 16.
    EXPECT_EQ(g[2], 3);
    EXPECT_EQ(g[16], 8);
    EXPECT_EQ(g.substr(18), std::string("\x07\x07\x07\x09", 4));
    ASSERT_TRUE(ImageUtils::WriteTGA(dir.File("g.tga").c_str(), 2, 2, 1, grey.data(), true, false));
    g = dir.ReadFile("g.tga");
    EXPECT_EQ(g[2], 11);
    // The three 7s are neighbours in memory, but each row is two pixels wide. Row one becomes 0x81
    // and 7, a run of two; row two becomes 0x01, 7, 9, a literal packet of two.
    EXPECT_EQ(g.substr(18), std::string("\x81\x07\x01\x07\x09", 5)); // packets stay inside a row

    EXPECT_FALSE(ImageUtils::WriteTGA(dir.File("x.tga").c_str(), 2, 2, 2, grey.data(), false, false));
    EXPECT_FALSE(ImageUtils::WriteTGA((dir.Path() + "/missing/x.tga").c_str(), 2, 2, 1, grey.data(), false, false));
    Memory::FailNextAllocations(1); // no run table: no file either
    EXPECT_FALSE(ImageUtils::WriteTGA(dir.File("y.tga").c_str(), 2, 2, 1, grey.data(), true, false));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(dir.ReadFile("y.tga"), "");

    dir.WriteFile("empty.tga", "");
    EXPECT_FALSE(ImageUtils::GetTGAFileInfo(dir.File("empty.tga").c_str(), &w, &h, &bpp));
    EXPECT_TRUE(log.Contains("Null size image file : '" + dir.File("empty.tga") + "'"));
    dir.WriteFile("short.tga", std::string(10, 'x'));
    EXPECT_FALSE(ImageUtils::GetTGAFileInfo(dir.File("short.tga").c_str(), &w, &h, &bpp));
    EXPECT_FALSE(ImageUtils::GetTGAFileInfo(dir.File("none.tga").c_str(), &w, &h, &bpp));
}

TEST(ImageUtilsTGAFile, CompressesWithAndWithoutTag)
{
    TempDir     dir;
    Bytes       picture = MakePicture(20, 6, 3);
    std::string path    = dir.File("a.tga");
    // Written raw, so the type 10 found below must come from CompressTGAFile.
    ASSERT_TRUE(ImageUtils::WriteTGA(path.c_str(), 20, 6, 3, picture.data(), false, false));

    // With a tag of 1 no tag block is written, which is why GetTGAFileTag then fails.
    ASSERT_TRUE(ImageUtils::CompressTGAFile(path.c_str(), 1));
    std::string plain = dir.ReadFile("a.tga");
    EXPECT_EQ(plain[2], 10);
    uint16_t tag = 0;
    EXPECT_FALSE(ImageUtils::GetTGAFileTag(path.c_str(), &tag));

    // This second call starts from a file that is already packed. Its picture bytes must come out
    // the same as before, with only the tag block and footer added.
    ASSERT_TRUE(ImageUtils::CompressTGAFile(path.c_str(), 7));
    std::string tagged = dir.ReadFile("a.tga");
    // The 33 bytes are a 7-byte tag block that starts with "VekX" and the 26-byte TGA footer: two
    // 4-byte offsets and the 18-byte signature. The signature ends in a zero byte, hence the
    // explicit string length.
    ASSERT_EQ(tagged.size(), plain.size() + 33);
    EXPECT_EQ(tagged.substr(0, plain.size()), plain);
    EXPECT_EQ(tagged.substr(tagged.size() - 33, 4), "VekX");
    EXPECT_EQ(tagged.substr(tagged.size() - 18), std::string("TRUEVISION-XFILE.\0", 18));
    uint32_t offset = 0;
    // 22 bytes from the end is the second footer offset, which points at the tag block, so it
    // equals the length of the untagged file. memcpy avoids an unaligned read.
    std::memcpy(&offset, &tagged[tagged.size() - 22], 4);
    EXPECT_EQ(offset, plain.size());
    ASSERT_TRUE(ImageUtils::GetTGAFileTag(path.c_str(), &tag));
    EXPECT_EQ(tag, 7);

    Bytes out(picture.size());
    ASSERT_TRUE(ImageUtils::DecodeTGA(tagged.data(), uint32_t(tagged.size()), 20, 6, out.data()));
    EXPECT_EQ(out, picture);

    // A header alone, or no file, is not rewritten.
    dir.WriteFile("header.tga", tagged.substr(0, 18));
    EXPECT_FALSE(ImageUtils::CompressTGAFile(dir.File("header.tga").c_str(), 7));
    EXPECT_EQ(dir.ReadFile("header.tga"), tagged.substr(0, 18));
    EXPECT_FALSE(ImageUtils::CompressTGAFile(dir.File("none.tga").c_str(), 7));
}

TEST(TGADecompressorThread, DecodesOnItsOwnThread)
{
    Bytes picture = MakePicture(7, 3, 4);
    Bytes file    = Encode(7, 3, 4, picture, true);
    TGADecompressorThread thread;
    EXPECT_STREQ(thread.GetName(), "TGADecompressorThread");
    EXPECT_EQ(thread.GetProcessorHint(), 4);
    uint8_t* data = thread.AllocateData(uint32_t(file.size()));
    ASSERT_NE(data, nullptr);
    std::copy(file.begin(), file.end(), data);
    // A target of two bytes a pixel is refused with null, and the refusal does not stop the valid
    // request that follows.
    EXPECT_EQ(thread.AllocateTarget(7, 3, 2), nullptr);
    ASSERT_NE(thread.AllocateTarget(7, 3, 4), nullptr);
    ASSERT_TRUE(thread.Start());
    // Waits through at most 5000 sleeps of one millisecond, so a thread that hangs fails the test
    // instead of blocking it.
    for (int i = 0; i < 5000 && thread.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetResult(), 0);
    EXPECT_EQ(Bytes(thread.GetTarget(), thread.GetTarget() + picture.size()), picture);
}

TEST(TGADecompressorThread, RefusesAFileWhoseDepthIsNotTheTargets)
{
    // A 32-bit file into a 3-byte target would be written one byte a pixel past its end; a
    // 24-bit file into a 4-byte target would come out skewed. Both fail instead.
    struct Case { uint32_t fileBytes, targetBytes; };
    for (const Case& c : {Case{4, 3}, Case{3, 4}})
    {
        Bytes file = Encode(16, 16, c.fileBytes, MakePicture(16, 16, c.fileBytes), false);
        TGADecompressorThread thread;
        uint8_t* data = thread.AllocateData(uint32_t(file.size()));
        ASSERT_NE(data, nullptr);
        std::copy(file.begin(), file.end(), data);
        ASSERT_NE(thread.AllocateTarget(16, 16, c.targetBytes), nullptr);
        // Start succeeds even for a mismatched depth; the failure is reported only through
        // GetResult, 1 here against 0 for a good decode. For 4 into 3 the pixels need 1024 bytes
        // and the target has 768.
        ASSERT_TRUE(thread.Start());
        for (int i = 0; i < 5000 && thread.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(thread.IsRunning());
        EXPECT_EQ(thread.GetResult(), 1) << c.fileBytes << " into " << c.targetBytes;
    }
}
