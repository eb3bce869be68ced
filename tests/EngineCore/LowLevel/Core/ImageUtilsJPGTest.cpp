/*
 * Tests JPEG encoding, decoding and header reading, and the thread class that decodes in the
 * background. MakePicture and Encode supply most of the inputs, and the JPEG library is called
 * directly where the engine's own functions cannot make or inspect the data. Pixel rows are bottom
 * first in memory, while a JPEG stores the top row first, so encoder and decoder both flip. JPEG
 * loses detail, so pixels are compared with the source by tolerance, but exactly between two
 * decodes of the same data. Several tests compare the Memory counters before and after to find
 * leaks.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/JPGDecompressorThread.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

extern "C"
{
#include <jpeglib.h>
}

typedef std::vector<uint8_t> Bytes;

namespace
{
// Smooth colours: bottom rows red, top rows blue, green across.
Bytes MakePicture(uint32_t width, uint32_t height)
{
    Bytes p(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            uint8_t* px = &p[(size_t(y) * width + x) * 3];
            // Dividing by height - 1 and width - 1 makes the ramps reach exactly 0 and 255 at the
            // edges. Both sides must therefore be at least 2.
            px[0]       = uint8_t(255 - 255 * y / (height - 1));
            px[1]       = uint8_t(255 * x / (width - 1));
            px[2]       = uint8_t(255 * y / (height - 1));
        }
    return p;
}

Bytes Encode(uint32_t width, uint32_t height, const Bytes& pixels, uint8_t quality = 90)
{
    // The extra 4096 bytes leave room for the JPEG headers and tables, which can make a tiny
    // picture larger than its raw pixels.
    Bytes    out(size_t(width) * height * 3 + 4096);
    // Goes in as the capacity of the buffer and comes back as the number of bytes written.
    uint32_t length = uint32_t(out.size());
    EXPECT_TRUE(ImageUtils::EncodeJPG(width, height, 3, pixels.data(), out.data(), &length, quality));
    out.resize(length);
    return out;
}

double MeanDifference(const Bytes& a, const Bytes& b)
{
    double sum = 0;
    // The casts to int keep the difference signed. The second buffer must be at least as long as
    // the first, which must not be empty.
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// A one-channel JPEG, made with the library directly: our encoder only writes colour.
Bytes MakeGreyJPEG(uint32_t width, uint32_t height)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr       errors;
    // The error handler has to be in place before the compressor is created, since creating it can
    // already report an error.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out  = nullptr;
    unsigned long  size = 0;
    // Given a null buffer, the library allocates one with malloc and enlarges it as needed. It
    // belongs to the caller, and destroying the compressor does not release it.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width      = width;
    cinfo.image_height     = height;
    cinfo.input_components = 1;
    cinfo.in_color_space   = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that must be set before this call.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(width, 128);
    while (cinfo.next_scanline < height)
    {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // Flushes the remaining data and sets the final pointer and size, so the copy below has to
    // come after it.
    jpeg_finish_compress(&cinfo);
    Bytes result(out, out + size);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return result;
}
}

TEST(ImageUtilsJPG, DecodesDirectlyOrThroughTheResampler)
{
    // The first size is already a power of two on both sides and is decoded directly; 640 x 480
    // becomes 1024 x 512 and goes through the resampler.
    for (auto size : {std::make_pair(512u, 256u), std::make_pair(640u, 480u)})
    {
        Bytes    picture = MakePicture(size.first, size.second);
        Bytes    file    = Encode(size.first, size.second, picture);
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(ImageUtils::GetJPGInfo(file.data(), uint32_t(file.size()), &w, &h));
        EXPECT_EQ(w, size.first);
        EXPECT_EQ(h, size.second);

        // At its own size the picture comes back close to what was encoded, in the same
        // row order (bottom row first).
        Bytes same(picture.size());
        ASSERT_TRUE(ImageUtils::DecodeJPG(file.data(), uint32_t(file.size()), w, h, same.data()));
        EXPECT_LT(MeanDifference(same, picture), 3.0);

        // As a texture: rounded up to powers of two and resampled.
        uint32_t tw = 1, th = 1;
        while (tw < w) tw <<= 1;
        while (th < h) th <<= 1;
        Bytes texture(size_t(tw) * th * 3);
        ASSERT_TRUE(ImageUtils::DecodeJPG(file.data(), uint32_t(file.size()), tw, th, texture.data()));
        Bytes expected = same;
        if (tw != w || th != h)
        {
            expected.resize(texture.size());
            // Repeats by hand what the decoder should do inside: decode at the original size, then
            // resample. That is why the results must match byte for byte.
            ImageUtils::Resample(w, h, 3, same.data(), tw, th, expected.data(), 0);
        }
        EXPECT_EQ(texture, expected) << tw << "x" << th;
    }
}

TEST(ImageUtilsJPG, EncoderReadsTheLastRowFirst)
{
    // Bottom half black, top half white: the file's first scanline is white.
    Bytes picture(16 * 16 * 3, 0);
    // Rows 8 to 15 are the upper half of the picture, because row 0 is the bottom.
    std::fill(picture.begin() + 8 * 16 * 3, picture.end(), 255);
    Bytes file = Encode(16, 16, picture);

    jpeg_decompress_struct cinfo;
    jpeg_error_mgr         errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    Bytes    first(16 * 3);
    JSAMPROW row = first.data();
    jpeg_read_scanlines(&cinfo, &row, 1);
    // Only one of the 16 scanlines was read. Finishing normally would be an error at this point,
    // and the standard error handler ends the process.
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    EXPECT_GT(first[0], 240);
}

TEST(ImageUtilsJPG, GreyImagesAreRefusedWithTheirSize)
{
    Bytes    grey = MakeGreyJPEG(24, 8);
    uint32_t w = 0, h = 0;
    // The size is filled in although the call fails, so a caller can still report it.
    EXPECT_FALSE(ImageUtils::GetJPGInfo(grey.data(), uint32_t(grey.size()), &w, &h));
    EXPECT_EQ(w, 24u);
    EXPECT_EQ(h, 8u);
    Bytes out(24 * 8 * 3, 0xEE);
    EXPECT_FALSE(ImageUtils::DecodeJPG(grey.data(), uint32_t(grey.size()), 24, 8, out.data()));
    // The refusal comes before the first pixel is written.
    EXPECT_EQ(out, Bytes(24 * 8 * 3, 0xEE));
}

TEST(ImageUtilsJPG, EncoderStopsAtTheCapacity)
{
    const uint8_t pixel[3] = {10, 200, 30};
    uint8_t       small[4];
    // Four bytes cannot hold even the headers, so the encoder has to fail instead of writing past
    // the end.
    uint32_t      length = sizeof(small);
    EXPECT_FALSE(ImageUtils::EncodeJPG(1, 1, 3, pixel, small, &length, 90));

    Bytes big(1024);
    // Set again because the failed call above was handed the same variable.
    length = uint32_t(big.size());
    ASSERT_TRUE(ImageUtils::EncodeJPG(1, 1, 3, pixel, big.data(), &length, 90));
    ASSERT_GT(length, 4u);
    EXPECT_LT(length, 1024u);
    // A complete stream starts with the marker FF D8 and ends with FF D9, which also proves that
    // the returned length is exact.
    EXPECT_EQ(big[0], 0xFF);
    EXPECT_EQ(big[1], 0xD8);
    EXPECT_EQ(big[length - 2], 0xFF);
    EXPECT_EQ(big[length - 1], 0xD9);

    EXPECT_FALSE(ImageUtils::EncodeJPG(1, 1, 4, pixel, big.data(), &length, 90));
    EXPECT_FALSE(ImageUtils::EncodeJPG(1, 1, 3, nullptr, big.data(), &length, 90));
}

TEST(ImageUtilsJPG, BrokenDataFailsAndFreesEverything)
{
    Bytes    file  = Encode(32, 32, MakePicture(32, 32));
    // Taken after encoding, so that only the failing calls below can change the counters.
    uint32_t bytes = Memory::GetUsedBytes(), blocks = Memory::GetAllocationCount();
    Bytes    out(64 * 64 * 3);
    // Begins with a valid start marker, so the failure comes from parsing what follows and not
    // from the first two bytes.
    const uint8_t junk[8] = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3, 4};
    EXPECT_FALSE(ImageUtils::DecodeJPG(junk, sizeof(junk), 32, 32, out.data()));
    EXPECT_FALSE(ImageUtils::GetJPGInfo(junk, sizeof(junk), nullptr, nullptr));
    // Cut anywhere, the decoder stays inside the data (the sanitizers watch) and every
    // library block goes back.
    for (uint32_t size = 1; size < file.size(); size += 37) ImageUtils::DecodeJPG(file.data(), size, 64, 64, out.data());
    // The loop above ignores the results, since it is about memory only; a cut after 100 bytes
    // must be reported as a failure.
    EXPECT_FALSE(ImageUtils::DecodeJPG(file.data(), 100, 32, 32, out.data()));
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
}

TEST(ImageUtilsJPG, LibraryMemoryComesFromTheEngine)
{
    Bytes file = Encode(8, 8, MakePicture(8, 8));
    // The library's first allocation fails: the header cannot be read.
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(ImageUtils::GetJPGInfo(file.data(), uint32_t(file.size()), nullptr, nullptr));
    // Clears the request so that no leftover failure can hit the next call.
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(ImageUtils::GetJPGInfo(file.data(), uint32_t(file.size()), nullptr, nullptr));
}

TEST(ImageUtilsJPG, WritesFilesWithSwappedChannels)
{
    TempDir     dir;
    std::string path = dir.File("a.jpg");
    Bytes       picture(8 * 8 * 3);
    for (size_t i = 0; i < picture.size(); i += 3) picture[i] = 250, picture[i + 1] = 0, picture[i + 2] = 5;
    // The last argument exchanges red and blue before encoding. The source pixel 250, 0, 5
    // therefore decodes to about 5, 0, 250.
    ASSERT_TRUE(ImageUtils::WriteJPG(path.c_str(), 8, 8, 3, picture.data(), 90, true));
    std::string file = dir.ReadFile("a.jpg");
    Bytes       out(8 * 8 * 3);
    ASSERT_TRUE(ImageUtils::DecodeJPG(file.data(), uint32_t(file.size()), 8, 8, out.data()));
    EXPECT_LT(out[0], 20);
    EXPECT_GT(out[2], 230);

    // A single pixel compresses to more bytes than it has: the file is written all the same.
    const uint8_t pixel[3] = {1, 2, 3};
    EXPECT_TRUE(ImageUtils::WriteJPG(dir.File("b.jpg").c_str(), 1, 1, 3, pixel, 90, false));
    EXPECT_FALSE(ImageUtils::WriteJPG(dir.File("c.jpg").c_str(), 1, 1, 1, pixel, 90, false));
    // The directory does not exist, so the file cannot be created.
    EXPECT_FALSE(ImageUtils::WriteJPG((dir.Path() + "/missing/d.jpg").c_str(), 1, 1, 3, pixel, 90, false));
}

TEST(JPGDecompressorThread, DecodesOnItsOwnThread)
{
    Bytes picture = MakePicture(64, 48);
    Bytes file    = Encode(64, 48, picture);
    Bytes direct(64 * 64 * 3);
    // The reference for the thread: 48 rows are resampled to 64, so both results have also gone
    // through the resampler.
    ASSERT_TRUE(ImageUtils::DecodeJPG(file.data(), uint32_t(file.size()), 64, 64, direct.data()));

    uint32_t bytes = Memory::GetUsedBytes();
    {
        JPGDecompressorThread thread;
        EXPECT_STREQ(thread.GetName(), "JPGDecompressorThread");
        EXPECT_EQ(thread.GetProcessorHint(), 4);
        // The compressed data and the target are both allocated by the thread object, and both
        // have to be ready before Start. The caller fills the data and does not free either
        // buffer.
        uint8_t* data = thread.AllocateData(uint32_t(file.size()));
        ASSERT_NE(data, nullptr);
        std::copy(file.begin(), file.end(), data);
        ASSERT_NE(thread.AllocateTarget(64, 64), nullptr);
        ASSERT_TRUE(thread.Start());
        // Polls up to 5000 times with a sleep of at least 1 ms, so a hanging decode fails the test
        // instead of blocking it for good.
        for (int i = 0; i < 5000 && thread.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(thread.IsRunning());
        // The result is 0 after a successful decode and 1 after a failed one, as the broken stream
        // below shows.
        EXPECT_EQ(thread.GetResult(), 0);
        EXPECT_EQ(Bytes(thread.GetTarget(), thread.GetTarget() + direct.size()), direct);

        // Started again and destroyed at once: the destructor waits for the run.
        ASSERT_TRUE(thread.Start());
    }
    // Leaving the scope destroyed the thread object, which must have given back both buffers even
    // though it was started twice.
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);

    JPGDecompressorThread broken;
    uint8_t*              data = broken.AllocateData(4);
    ASSERT_NE(data, nullptr);
    // A start marker followed directly by an end marker: well formed so far, but without any
    // image.
    data[0] = 0xFF, data[1] = 0xD8, data[2] = 0xFF, data[3] = 0xD9;
    ASSERT_NE(broken.AllocateTarget(2, 2), nullptr);
    ASSERT_TRUE(broken.Start());
    for (int i = 0; i < 5000 && broken.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(broken.GetResult(), 1);
}

TEST(ImageUtilsJPG, FileInfo)
{
    TempDir    dir;
    LogCapture log;
    Bytes      file = Encode(24, 16, MakePicture(24, 16));
    dir.WriteFile("a.jpg", std::string(file.begin(), file.end()));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(ImageUtils::GetJPGFileInfo(dir.File("a.jpg").c_str(), &w, &h));
    EXPECT_EQ(w, 24u);
    EXPECT_EQ(h, 16u);
    dir.WriteFile("empty.jpg", "");
    EXPECT_FALSE(ImageUtils::GetJPGFileInfo(dir.File("empty.jpg").c_str(), &w, &h));
    EXPECT_TRUE(log.Contains("Null size image file : '" + dir.File("empty.jpg") + "'"));
    // A file that does not exist is a plain failure, like an empty one.
    EXPECT_FALSE(ImageUtils::GetJPGFileInfo(dir.File("none.jpg").c_str(), &w, &h));
}
