/*
 * Checks pixel buffers on their own, then as the destination of a read-back from a rendered scene.
 * The first test measures storage through the global memory counter, then tries lock ranges and
 * creations that must be refused. The second clears a Mesa-backed device to a known colour and
 * compares the bytes read back for each format. Buffers are released by hand, also after a failed
 * Create, before their pointer is used again.
 */
#include <gtest/gtest.h>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"

TEST(GFXPixelBuffer, StorageFollowsTheFormatAndLocksPointIntoIt)
{
    struct Case { uint32_t format, pixels, bytes; } cases[] = {{1, 100, 300}, {2, 100, 400}, {3, 100, 300}, {4, 100, 400}};
    for (const Case& c : cases)
    {
        // The storage is what a buffer of c.pixels takes beyond an empty one.
        GFXPixelBuffer* empty = nullptr;
        uint32_t before = Memory::GetUsedBytes();
        ASSERT_TRUE(GFXPixelBuffer::Create(0, c.format, empty));
        const uint32_t objectBytes = Memory::GetUsedBytes() - before;
        GFXPixelBuffer* buffer = nullptr;
        // Taken again while the empty buffer is still alive, so the difference holds only the
        // second buffer: its object plus, for format 1, 100 * 3 = 300 bytes.
        before = Memory::GetUsedBytes();
        ASSERT_TRUE(GFXPixelBuffer::Create(c.pixels, c.format, buffer));
        EXPECT_EQ(Memory::GetUsedBytes() - before - objectBytes, c.bytes) << "format " << c.format;
        EXPECT_EQ(buffer->GetBytesPerPixel() * buffer->GetPixelCount(), c.bytes) << "format " << c.format;
        buffer->Release();
        empty->Release();
    }

    GFXPixelBuffer* buffer = nullptr;
    ASSERT_TRUE(GFXPixelBuffer::Create(100, GFXPixelBuffer::kFormatRGBA, buffer));
    // The lock starts at pixel 10, which at four bytes a pixel is byte 40 of the storage.
    ASSERT_TRUE(buffer->Lock(1, 10, 0));
    EXPECT_EQ(buffer->GetLockedPixels(), buffer->GetPixels() + 40);
    buffer->Unlock();
    EXPECT_EQ(buffer->GetLockedPixels(), nullptr);
    // 90 + 10 ends exactly at the buffer's 100 pixels, the last range that fits.
    EXPECT_TRUE(buffer->Lock(2, 90, 10));
    EXPECT_FALSE(buffer->Lock(2, 90, 11)); // past the end
    EXPECT_FALSE(buffer->Lock(2, 101, 0));
    buffer->Release();

    LogCapture log;
    ASSERT_TRUE(GFXPixelBuffer::Create(0, GFXPixelBuffer::kFormatRGB, buffer));
    EXPECT_EQ(buffer->GetPixels(), nullptr);
    EXPECT_FALSE(buffer->Lock(1, 0, 0));
    ASSERT_TRUE(log.Contains("Locking an empty pixel buffer"));
    EXPECT_EQ(log.Entries().back().channel, 1u);
    buffer->Release();

    // Create returns false here yet still hands back an object without pixels, which the caller
    // has to release.
    EXPECT_FALSE(GFXPixelBuffer::Create(10, 5, buffer));
    EXPECT_TRUE(log.Contains("Unknown pixel buffer pixel format"));
    EXPECT_EQ(buffer->GetPixels(), nullptr);
    buffer->Release();
    // 0x60000000 * 3 is 0x120000000; cut to 32 bits it would pass for a plausible 0x20000000
    // bytes.
    EXPECT_FALSE(GFXPixelBuffer::Create(0x60000000u, GFXPixelBuffer::kFormatRGB, buffer)); // past 32 bits
    EXPECT_EQ(buffer->GetPixels(), nullptr);
    buffer->Release();
}

TEST(GFXPixelBuffer, ReadBackGivesTheClearColourInTheFormatsOrder)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    // Red is the top byte and alpha the lowest, so this is 0x33, 0x66, 0xCC, 0x99.
    device.SetClearColor(0x3366CC99u);
    ASSERT_TRUE(device.BeginScene(true, true, false));
    GFXRenderTarget* target = device.GetCurrentRenderTarget();
    struct Case { uint32_t format; std::vector<uint8_t> pixel; } cases[] = {
        {GFXPixelBuffer::kFormatRGB, {0x33, 0x66, 0xCC}},
        {GFXPixelBuffer::kFormatRGBA, {0x33, 0x66, 0xCC, 0x99}},
        {GFXPixelBuffer::kFormatBGRA, {0xCC, 0x66, 0x33, 0x99}},
    };
    for (const Case& c : cases)
    {
        GFXPixelBuffer* buffer = nullptr;
        ASSERT_TRUE(GFXPixelBuffer::Create(4 * 2, c.format, buffer));
        ASSERT_TRUE(device.ReadPixels(target, buffer, 10, 20, 4, 2)) << "format " << c.format;
        const uint32_t bpp = buffer->GetBytesPerPixel();
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(std::vector<uint8_t>(buffer->GetPixels() + i * bpp, buffer->GetPixels() + (i + 1) * bpp), c.pixel)
                << "format " << c.format << " pixel " << i;
        buffer->Release();
    }
    // Three bytes without a read-back layout: refused, nothing read.
    GFXPixelBuffer* buffer = nullptr;
    ASSERT_TRUE(GFXPixelBuffer::Create(8, GFXPixelBuffer::kFormatRGBNoReadBack, buffer));
    // Created after the loop, so the count covers the refused read alone.
    GLES2Recorder gl;
    EXPECT_FALSE(device.ReadPixels(target, buffer, 10, 20, 4, 2));
    EXPECT_EQ(gl.Count("ReadPixels"), 0);
    buffer->Release();
    device.EndScene();
}
