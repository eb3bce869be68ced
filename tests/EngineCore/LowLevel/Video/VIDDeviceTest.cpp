/*
 * Drives a VIDDevice through opening, counting users, capturing frames and converting pixel
 * formats. A ScriptedVideoCapture on the stack stands in for a camera and records the opens,
 * closes and frames asked of it, while TestClock moves time by hand so frame timing is exact.
 * Captured frames go either to a pixel map passed to StartCaptureToPixelMap and filled by Update,
 * or to a texture fetched with GetCaptureTexture. A capture stays open while it has a user or a
 * target. The converter tests call static functions on small byte arrays and need neither camera
 * nor clock.
 */
#include <cstring>
#include <vector>
#include <gtest/gtest.h>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"
#include "support/GFXTestObjects.h"
#include "support/KernelDeviceFixture.h"
#include "support/ScriptedVideoCapture.h"
#include "support/TestClock.h"


// This platform has no camera: nothing opens and every answer is the empty one.
TEST(VIDDeviceTest, WithoutCameraEverythingAnswersEmpty)
{
    VIDDevice video;
    const uint8_t* names = video.GetDeviceNames();
    EXPECT_EQ(names[0], 0);
    // Entries start after one leading byte and are 8 bytes apart, so the last one checked is at
    // index 1 + 8 * 255 = 2041. The table must hold all 256 entries even with no device.
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(names[1 + 8 * i], 0) << i;
    // Non-zero starting values show that the failing call writes zeros instead of leaving its
    // outputs alone.
    uint16_t w = 7, h = 7;
    EXPECT_FALSE(video.GetCaptureSize(w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(video.OpenCapture());
    EXPECT_FALSE(video.AddUser());
    EXPECT_EQ(video.GetUserCount(), 0u);
    EXPECT_FALSE(video.StartCaptureToPixelMap(nullptr));
    EXPECT_EQ(video.GetCaptureTexture(), nullptr);
    video.Update();
    EXPECT_EQ(video.GetCapturedFrameCount(), 0u);
    // Releasing with no users must leave the unsigned count at 0 and not wrap it round.
    video.ReleaseUser();
    EXPECT_EQ(video.GetUserCount(), 0u);
    // A rate of 0 is raised to 1, which keeps a frame interval of 1/rate finite.
    video.SetCaptureRate(0);
    EXPECT_EQ(video.GetFramesPerSecond(), 1);
    EXPECT_TRUE(video.GetCaptureHorizontalFlip());

    // These values, like the rate of 1 left from above, differ from the defaults, so the checks
    // after Reset prove that each was restored.
    video.SetCaptureWidth(640);
    video.SetCaptureHeight(480);
    video.SetActiveCaptureDevice(3);
    video.Reset();
    EXPECT_EQ(video.GetWidth(), 320);
    EXPECT_EQ(video.GetHeight(), 240);
    EXPECT_EQ(video.GetFramesPerSecond(), 15);
    EXPECT_EQ(video.GetActiveCaptureDevice(), 0);
    EXPECT_TRUE(video.Shutdown());
}

TEST(VIDDeviceTest, ScriptedCaptureCountsUsersAndClosesWithTheLast)
{
    // Declared before the device, so it is destroyed after it and outlives any capture the device
    // still holds open.
    ScriptedVideoCapture camera(320, 240);
    VIDDevice            video;
    // Device index and rate are set before the first AddUser because that call opens the capture
    // with them.
    video.SetActiveCaptureDevice(2);
    video.SetCaptureRate(30);
    ASSERT_TRUE(video.AddUser());
    EXPECT_EQ(camera.openedDevice, 2);
    EXPECT_EQ(camera.requestedRate, 30);
    EXPECT_TRUE(video.AddUser());
    // The second user shares the open capture; the camera is not opened again.
    EXPECT_EQ(camera.opens, 1);
    EXPECT_EQ(video.GetUserCount(), 2u);
    video.SetActiveCaptureDevice(5); // ignored while capturing
    EXPECT_EQ(video.GetActiveCaptureDevice(), 2);
    uint16_t w = 0, h = 0;
    EXPECT_TRUE(video.GetCaptureSize(w, h));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    video.ReleaseUser();
    EXPECT_TRUE(video.IsCapturing());
    video.ReleaseUser();
    EXPECT_FALSE(video.IsCapturing());
    EXPECT_EQ(camera.closes, 1);
    video.ReleaseUser();
    EXPECT_EQ(video.GetUserCount(), 0u);
}

TEST(VIDDeviceTest, FailedOpenLeavesNoUser)
{
    ScriptedVideoCapture camera(320, 240);
    camera.opensSucceed = false;
    VIDDevice video;
    EXPECT_FALSE(video.AddUser());
    EXPECT_EQ(video.GetUserCount(), 0u);
    EXPECT_FALSE(video.IsCapturing());
}

class VIDDeviceCaptureTest : public KernelDeviceFixture
{
protected:
    TestClock clock;
    // Returns a map whose single reference belongs to the caller, who must Release it. Fatal
    // ASSERT macros need a function returning void, so this uses EXPECT and each caller checks for
    // null itself.
    GFXPixelMap* MakePixelMap(uint16_t w, uint16_t h)
    {
        GFXPixelMap* map = GFXPixelMap::CreateResource();
        EXPECT_NE(map, nullptr);
        if (map) { EXPECT_TRUE(map->Create(w, h)); }
        return map;
    }
};

TEST_F(VIDDeviceCaptureTest, PixelMapTargetIsWrittenAtTheRate)
{
    ScriptedVideoCapture camera(320, 240);
    GFXPixelMap*         map = MakePixelMap(320, 240);
    ASSERT_NE(map, nullptr);
    {
        // The inner block destroys the device before the map's last reference is released.
        VIDDevice video;
        // No AddUser came first: starting a capture to a target opens the device itself and takes
        // a second reference on the map.
        ASSERT_TRUE(video.StartCaptureToPixelMap(map));
        EXPECT_EQ(map->GetRefCount(), 2u);
        EXPECT_EQ(video.GetStagingBufferSize(), 320u * 240u * 4u);

        // The clock counts microseconds: at the default 15 frames a second the interval is 66666,
        // and the extra 1000 puts Update just past it.
        TestClock::Advance(1000000 / 15 + 1000);
        video.Update(); // the timer started with the device: a frame is due
        const uint32_t first = video.GetCapturedFrameCount();
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(map->GetPixelBuffer()[0], 10);
        // Third byte of the last pixel, index 307198, so the whole frame must have been copied and
        // not just its start.
        EXPECT_EQ(map->GetPixelBuffer()[(320 * 240 - 1) * 4 + 2], 30);
        EXPECT_FALSE(map->IsLocked());
        // Reading the texture back shows that Update also uploaded the pixels, beyond filling the
        // map's own buffer.
        const std::vector<uint8_t> uploaded = ReadTextureRGBA(map->GetTexture());
        ASSERT_EQ(uploaded.size(), 320u * 240u * 4u);
        EXPECT_EQ(uploaded[0], 10);
        EXPECT_EQ(uploaded[1], 20);
        EXPECT_EQ(uploaded[uploaded.size() - 2], 30);

        TestClock::Advance(20000); // less than 1/15 s
        video.Update();
        EXPECT_EQ(video.GetCapturedFrameCount(), first);
        // Together with the 20000 before it this makes 70000 microseconds since the last frame,
        // past the 66666 needed.
        TestClock::Advance(50000);
        video.Update();
        EXPECT_EQ(video.GetCapturedFrameCount(), first + 1);

        video.StopCapture();
        EXPECT_EQ(map->GetRefCount(), 1u);
        EXPECT_EQ(video.GetStagingBufferSize(), 0u);
        EXPECT_FALSE(video.IsCapturing()); // no users: the capture closed
        EXPECT_EQ(camera.closes, 1);
    }
    map->Release();
}

TEST_F(VIDDeviceCaptureTest, SmallerPixelMapIsNeverWritten)
{
    ScriptedVideoCapture camera(320, 240);
    GFXPixelMap*         map = MakePixelMap(160, 120);
    ASSERT_NE(map, nullptr);
    {
        VIDDevice video;
        ASSERT_TRUE(video.StartCaptureToPixelMap(map));
        // A full second covers many intervals, so the zero counts come from the map's size and not
        // from timing.
        TestClock::Advance(1000000);
        video.Update();
        EXPECT_EQ(video.GetCapturedFrameCount(), 0u);
        EXPECT_EQ(camera.frames, 0);
        video.Reset(); // the target goes with the game
        EXPECT_EQ(map->GetRefCount(), 1u);
    }
    map->Release();
}

TEST_F(VIDDeviceCaptureTest, CaptureTextureIsTheNextPowerOfTwoAbove)
{
    struct Case
    {
        uint16_t w, h, tw, th;
    };
    // Each side goes to the power of two strictly above it: 320 gives 512 and 240 gives 256, but
    // 256 also moves up to 512, and 1 becomes 2.
    for (Case c : {Case{320, 240, 512, 256}, Case{256, 200, 512, 256}, Case{1, 1, 2, 2}})
    {
        ScriptedVideoCapture camera(c.w, c.h);
        VIDDevice            video;
        EXPECT_EQ(video.GetCaptureTexture(), nullptr); // no user yet
        ASSERT_TRUE(video.AddUser());
        GFXTexture* texture = video.GetCaptureTexture();
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetWidth(), c.tw);
        EXPECT_EQ(texture->GetHeight(), c.th);
        // The first request fetches a frame at once, with no clock advance or Update.
        EXPECT_EQ(camera.frames, 1);
        // The frame's region holds the frame, the rest stays opaque black.
        const std::vector<uint8_t> pixels = ReadTextureRGBA(texture);
        ASSERT_EQ(pixels.size(), size_t(c.tw) * c.th * 4);
        EXPECT_EQ(pixels[0], 10);
        EXPECT_EQ(pixels[2], 30);
        // The bottom right pixel lies outside the frame in all three cases, since both texture
        // sides are larger than the frame's.
        const size_t last = pixels.size() - 4;
        EXPECT_EQ(pixels[last], 0);
        EXPECT_EQ(pixels[last + 3], 255);
        EXPECT_EQ(video.GetCaptureTexture(), texture); // kept while large enough
        // CloseCapture drops the remaining user too, so no ReleaseUser is needed to balance
        // AddUser.
        video.CloseCapture();
        EXPECT_EQ(video.GetUserCount(), 0u);
        EXPECT_FALSE(video.IsCapturing());
        EXPECT_EQ(video.GetCaptureTexture(), nullptr);
    }
}

TEST_F(VIDDeviceCaptureTest, LastUserWithoutTargetClosesButTargetKeepsCaptureOpen)
{
    ScriptedVideoCapture camera(320, 240);
    GFXPixelMap*         map = MakePixelMap(320, 240);
    ASSERT_NE(map, nullptr);
    {
        VIDDevice video;
        ASSERT_TRUE(video.AddUser());
        ASSERT_TRUE(video.StartCaptureToPixelMap(map));
        video.ReleaseUser();
        EXPECT_TRUE(video.IsCapturing()); // the target still needs it
        video.StopCapture();
        EXPECT_FALSE(video.IsCapturing());
        EXPECT_EQ(map->GetRefCount(), 1u);
    }
    map->Release();
}

// ----- frame converters -----

TEST(VIDDeviceConvertTest, YUV422VideoRange)
{
    struct Case
    {
        uint8_t y, cb, cr, r, g, b;
    };
    // With neutral chroma of 128 just luma matters. 16 is black, and 235 gives 219 * 1.164 =
    // 254.9, cut to 254. Luma 255 would overshoot and 0 would go negative, so both are clamped.
    for (Case c : {Case{16, 128, 128, 0, 0, 0}, Case{235, 128, 128, 254, 254, 254}, Case{255, 128, 128, 255, 255, 255},
                   Case{0, 128, 128, 0, 0, 0}})
    {
        // Four bytes carry two pixels: each has its own luma, and both share one Cb and one Cr.
        const uint8_t src[4] = {c.y, c.cb, c.y, c.cr};
        uint8_t       dst[8];
        std::memset(dst, 0xAA, sizeof(dst));
        VIDDevice::ConvertYUV422(src, 4, dst, false, false, 2);
        EXPECT_EQ(dst[0], c.r) << int(c.y);
        EXPECT_EQ(dst[1], c.g) << int(c.y);
        EXPECT_EQ(dst[2], c.b) << int(c.y);
        EXPECT_EQ(dst[3], 0xAA); // alpha untouched
        EXPECT_EQ(dst[4], c.r);
    }
}

TEST(VIDDeviceConvertTest, YUV422BackwardsGivesSecondLumaFirst)
{
    const uint8_t src[4] = {16, 128, 255, 128};
    uint8_t       dst[8] = {};
    // The source is a single row, so the vertical flip changes nothing and both calls must give
    // the same result.
    VIDDevice::ConvertYUV422(src, 4, dst, true, true, 2);
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[4], 0);
    VIDDevice::ConvertYUV422(src, 4, dst, true, false, 2); // the horizontal flip alone reads the row backwards
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[4], 0);
}

TEST(VIDDeviceConvertTest, RGB565)
{
    struct Case
    {
        uint16_t word;
        uint8_t  r, g, b;
    };
    // Channels are widened by shifting alone: a full 5-bit value gives 31 * 8 = 248 and a full
    // 6-bit one 63 * 4 = 252, never 255.
    for (Case c : {Case{0xF800, 248, 0, 0}, Case{0x07E0, 0, 252, 0}, Case{0x001F, 0, 0, 248}})
    {
        // The low byte comes first whatever the host's byte order, so 0xF800 is stored as 0x00,
        // 0xF8.
        const uint8_t src[2] = {uint8_t(c.word & 0xFF), uint8_t(c.word >> 8)};
        uint8_t       rgb[3] = {}, rgba[4] = {1, 1, 1, 77};
        VIDDevice::ConvertRGB565ToRGB(src, 2, rgb, false, false, 1);
        VIDDevice::ConvertRGB565ToRGBA(src, 2, rgba, false, false, 1);
        EXPECT_EQ(rgb[0], c.r);
        EXPECT_EQ(rgb[1], c.g);
        EXPECT_EQ(rgb[2], c.b);
        EXPECT_EQ(0, std::memcmp(rgb, rgba, 3));
        EXPECT_EQ(rgba[3], 77);
    }
}

TEST(VIDDeviceConvertTest, RGB24ExchangesFirstAndThird)
{
    const uint8_t src[3] = {1, 2, 3};
    uint8_t       rgb[3] = {}, rgba[4] = {0, 0, 0, 9};
    VIDDevice::ConvertRGB24ToRGB(src, 3, rgb, false, false, 1);
    VIDDevice::ConvertRGB24ToRGBA(src, 3, rgba, false, false, 1);
    EXPECT_EQ(rgb[0], 3);
    EXPECT_EQ(rgb[1], 2);
    EXPECT_EQ(rgb[2], 1);
    EXPECT_EQ(rgba[0], 3);
    EXPECT_EQ(rgba[2], 1);
    EXPECT_EQ(rgba[3], 9);
}

// A 2 x 2 source of pixels 0 1 / 2 3 (blue byte = index), read under each flip.
TEST(VIDDeviceConvertTest, FlipsOnTwoByTwo)
{
    struct Case
    {
        bool    h, v;
        uint8_t order[4];
    };
    const uint8_t src[12] = {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3}; // RGB24, the index in byte 2
    for (Case c : {Case{true, true, {3, 2, 1, 0}}, Case{true, false, {1, 0, 3, 2}}, Case{false, true, {2, 3, 0, 1}},
                   Case{false, false, {0, 1, 2, 3}}})
    {
        uint8_t dst[12] = {};
        VIDDevice::ConvertRGB24ToRGB(src, 12, dst, c.h, c.v, 2);
        // The converter swaps first and third bytes, so the index from source byte 2 arrives in
        // byte 0 of each output pixel.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[i * 3], c.order[i]) << c.h << c.v << i;
    }
}

TEST(VIDDeviceConvertTest, PartialPixelsBeyondLengthAreNotRead)
{
    const uint8_t src[5] = {1, 2, 3, 4, 5}; // one whole RGB24 pixel and two stray bytes
    uint8_t       dst[6] = {0, 0, 0, 0xEE, 0xEE, 0xEE};
    // Five bytes hold 5 / 3 = 1 whole pixel. The 0xEE bytes would change if the two left over
    // produced a second one.
    VIDDevice::ConvertRGB24ToRGB(src, 5, dst, false, false, 1);
    EXPECT_EQ(dst[0], 3);
    EXPECT_EQ(dst[3], 0xEE);
}

TEST_F(VIDDeviceCaptureTest, StagingBufferFailureReleasesTheTarget)
{
    ScriptedVideoCapture camera(320, 240);
    GFXPixelMap*         map = MakePixelMap(320, 240);
    ASSERT_NE(map, nullptr);
    {
        VIDDevice video;
        // Opening first keeps the injected failure for what StartCaptureToPixelMap allocates, not
        // for the opening.
        ASSERT_TRUE(video.OpenCapture());
        Memory::FailNextAllocations(1);
        EXPECT_FALSE(video.StartCaptureToPixelMap(map));
        // Clears any failure still pending so that it cannot hit a later allocation.
        Memory::FailNextAllocations(0);
        EXPECT_EQ(video.GetTargetPixelMap(), nullptr);
        EXPECT_EQ(map->GetRefCount(), 1u);
        EXPECT_EQ(video.GetStagingBufferSize(), 0u);
    }
    map->Release();
}
