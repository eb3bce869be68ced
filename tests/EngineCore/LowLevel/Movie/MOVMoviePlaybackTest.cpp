#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <ogg/ogg.h>
#include <theora/theora.h>
#include <string>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"
#include "support/GFXTestObjects.h"
#include "support/KernelDeviceFixture.h"
#include "support/OggTheoraWriter.h"
#include "support/OggVorbisWriter.h"

namespace
{
// One pixel converted from a 2 x 2 picture of one luma and one chroma pair.
std::vector<uint8_t> Convert(uint8_t y, uint8_t cb, uint8_t cr, uint8_t format, uint32_t bpp, bool keyed = false,
                             uint32_t key = 0, uint8_t fill = 0x77)
{
    const uint8_t  luma[4] = {y, y, y, y};
    MOVMovie::Planes p     = {luma, &cb, &cr, 2, 1, 2, 2, 1, 1};
    std::vector<uint8_t> pixels(2 * 2 * bpp, fill);
    EXPECT_TRUE(MOVMovie::ConvertPlanes(p, pixels.data(), 2, 2, format, bpp, keyed, key));
    return std::vector<uint8_t>(pixels.begin(), pixels.begin() + bpp);
}
}

TEST(MOVMovieConversion, ColourEquationsAndByteOrders)
{
    // Y 128, Cb 128, Cr 255: rOff 178, gOff 90, bOff 0, so R 255 (from 306), G 38, B 128.
    EXPECT_EQ(Convert(128, 128, 255, 3, 4), (std::vector<uint8_t>{255, 38, 128, 0x77}));
    // Y 0 with Cr 0: rOff -180, R 0.
    EXPECT_EQ(Convert(0, 128, 0, 3, 4)[0], 0);
    struct Case
    {
        uint8_t              format;
        uint32_t             bpp;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {1, 3, {255, 38, 128}},       {2, 3, {128, 38, 255}},       {3, 4, {255, 38, 128, 0x77}},
        {4, 4, {255, 38, 128, 0x77}}, {5, 4, {128, 38, 255, 0x77}}, {6, 4, {128, 38, 255, 0x77}},
        {7, 4, {0x77, 255, 38, 128}}, {8, 4, {0x77, 255, 38, 128}}, {9, 4, {0x77, 128, 38, 255}},
        {10, 4, {0x77, 128, 38, 255}}, {20, 4, {255, 38, 128, 0x77}}, {20, 3, {255, 38, 128}},
    };
    for (const Case& c : cases) EXPECT_EQ(Convert(128, 128, 255, c.format, c.bpp), c.bytes) << int(c.format);
}

TEST(MOVMovieConversion, RowsAreFlippedAndChromaIsSharedByPairs)
{
    // 4 x 4 luma: row r holds 10 x r + column; chroma 2 x 2, neutral except Cr of pair (1, 1).
    uint8_t luma[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) luma[r * 4 + c] = uint8_t(100 + 10 * r + c);
    const uint8_t    cb[4] = {128, 128, 128, 128};
    const uint8_t    cr[4] = {128, 128, 128, 100};
    MOVMovie::Planes p     = {luma, cb, cr, 4, 2, 4, 4, 2, 2};
    // A wider texture: only the frame's columns and rows are written.
    std::vector<uint8_t> pixels(8 * 8 * 4, 0xEE);
    ASSERT_TRUE(MOVMovie::ConvertPlanes(p, pixels.data(), 8, 8, 3, 4, false, 0));
    auto at = [&](int x, int y) { return &pixels[(y * 8 + x) * 4]; };
    // Output row 0 is source row 3 (the bottom one).
    EXPECT_EQ(at(0, 0)[1], 130);
    EXPECT_EQ(at(1, 0)[1], 131);
    EXPECT_EQ(at(0, 3)[1], 100);
    // Source rows 2 and 3 (output rows 1 and 0) share chroma row 1, columns 2 and 3 pair 1.
    EXPECT_EQ(at(2, 0)[0], 132 - 40);
    EXPECT_EQ(at(3, 1)[0], 123 - 40);
    EXPECT_EQ(at(3, 2)[0], 113);
    EXPECT_EQ(at(4, 0)[0], 0xEE);
    EXPECT_EQ(at(0, 4)[0], 0xEE);
    EXPECT_EQ(at(0, 0)[3], 0xEE); // alpha left alone
}

TEST(MOVMovieConversion, ColourKey)
{
    // Key red 0, green 255, blue 0, tolerance 10. Y, Cb, Cr chosen to give the colours listed.
    struct Case
    {
        uint32_t key;
        uint32_t bpp;
        bool     keyed;
        uint8_t  y, cb, cr;
        uint8_t  alpha;
    } cases[] = {
        {0x00FF000A, 4, true, 250, 128, 128, 255}, // (250, 250, 250): outside
        {0xFAFAFA00, 4, true, 250, 128, 128, 0},   // tolerance 0: exact match keyed
        {0xFBFAFA00, 4, true, 250, 128, 128, 255}, // one off
        {0xF0F0F00A, 4, true, 250, 128, 128, 0},   // inside 10
        {0xF0F0F00A, 4, false, 250, 128, 128, 0x77}, // key off: alpha untouched
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> px = Convert(c.y, c.cb, c.cr, 3, c.bpp, c.keyed, c.key);
        EXPECT_EQ(px[3], c.alpha) << std::hex << c.key;
    }
    // (8, 250, 3) and (11, 250, 3) against red 0 green 255 blue 0 tolerance 10: written
    // directly through the RGB equations' inverse is not exact, so the rule is checked on
    // pixels whose colour comes out as listed.
    const uint8_t luma[4] = {250, 250, 250, 250};
    for (uint8_t cb = 0; cb < 255; ++cb)
        for (uint8_t cr = 0; cr < 255; ++cr)
        {
            MOVMovie::Planes     p = {luma, &cb, &cr, 2, 1, 2, 2, 1, 1};
            std::vector<uint8_t> px(16, 0x77);
            MOVMovie::ConvertPlanes(p, px.data(), 2, 2, 3, 4, true, 0x00FF000A);
            const bool inside = px[0] <= 10 && px[1] >= 245 && px[2] <= 10;
            ASSERT_EQ(px[3], inside ? 0 : 255) << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
        }
    // No key with 3 bytes per pixel.
    EXPECT_EQ(Convert(250, 128, 128, 1, 3, true, 0xFAFAFA00).size(), 3u);
}

TEST(MOVMovieConversion, TheDeviceFormatGivesTheSameBytesAsTheOtherLayouts)
{
    // Format 3 (R, G, B, A) has a row of its own; format 7 (A, R, G, B) goes through the layout
    // every other format uses. Both must give the same colours and alphas for every chroma pair
    // at several lumas, with the key on and off, and past the row's blocks and chroma width.
    auto compare = [](const MOVMovie::Planes& p, uint32_t width, uint32_t height, bool keyed, uint32_t key) {
        std::vector<uint8_t> rgba(size_t(width) * height * 4, 0x5A), argb(rgba.size(), 0x5A);
        ASSERT_TRUE(MOVMovie::ConvertPlanes(p, rgba.data(), width, height, 3, 4, keyed, key));
        ASSERT_TRUE(MOVMovie::ConvertPlanes(p, argb.data(), width, height, 7, 4, keyed, key));
        for (size_t i = 0; i < rgba.size(); i += 4)
            ASSERT_TRUE(rgba[i] == argb[i + 1] && rgba[i + 1] == argb[i + 2] && rgba[i + 2] == argb[i + 3] && rgba[i + 3] == argb[i])
                << "pixel " << i / 4 << " keyed " << keyed;
    };
    // 512 x 512 luma of one value over 256 x 256 chroma pairs holding every (Cb, Cr).
    std::vector<uint8_t> luma(512 * 512), cb(256 * 256), cr(256 * 256);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) cb[r * 256 + c] = uint8_t(c), cr[r * 256 + c] = uint8_t(r);
    for (int y : {0, 1, 64, 128, 200, 255})
    {
        std::fill(luma.begin(), luma.end(), uint8_t(y));
        const MOVMovie::Planes p = {luma.data(), cb.data(), cr.data(), 512, 256, 512, 512, 256, 256};
        compare(p, 512, 512, false, 0);
        compare(p, 512, 512, true, 0x30C0500C);
    }
    // Random planes 702 wide (351 pairs, more than one block of the row) with a chroma plane
    // only 300 pairs wide, bottom-up strides, into a wider and shorter texture.
    std::vector<uint8_t> y2(702 * 9), u2(300 * 5), v2(300 * 5);
    uint32_t             seed = 7;
    for (std::vector<uint8_t>* plane : {&y2, &u2, &v2})
        for (uint8_t& b : *plane) seed = seed * 1664525u + 1013904223u, b = uint8_t(seed >> 24);
    const MOVMovie::Planes p = {y2.data() + 702 * 8, u2.data() + 300 * 4, v2.data() + 300 * 4, -702, -300, 702, 9, 300, 5};
    compare(p, 1024, 8, false, 0);
    compare(p, 1024, 8, true, 0x80808040);
}

namespace
{
class MOVMoviePlaybackTest : public KernelDeviceFixture
{
protected:
    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        kernel.GetFileManager()->SetAutoStart(false);
        player = &kernel.GetMOVMovieManager()->GetPlayer();
        player->SetAutoStart(false);
    }
    MOVMovie* Load(const OggTheoraMovie& clip)
    {
        std::vector<uint8_t> bytes = WriteOggTheora(clip);
        dir.WriteFile("Resources/Movies/m.ogg", std::string(bytes.begin(), bytes.end()));
        MOVMovie* movie = MOVMovie::CreateResource();
        movie->SetName(String("m"));
        EXPECT_TRUE(movie->Load());
        return movie;
    }
    MOVPlayerThread* player = nullptr;
};
}

TEST_F(MOVMoviePlaybackTest, TheFirstPictureShowsBottomRowFirst)
{
    OggTheoraMovie clip;
    clip.width   = 64;
    clip.height  = 64;
    clip.frames  = 3;
    clip.picture = [](uint32_t, uint32_t, uint32_t y) { return y < 32 ? 0xFF0000u : 0x0000FFu; };
    MOVMovie* movie = Load(clip);
    EXPECT_EQ(movie->GetFrame(), nullptr); // plays; no picture yet, so no texture
    ASSERT_TRUE(player->StepMovies(0.05f));
    EXPECT_TRUE(movie->IsConverted());
    GFXTexture* texture = movie->GetFrame();
    EXPECT_FALSE(movie->IsConverted());
    std::vector<uint8_t> rgba = ReadTextureRGBA(texture);
    ASSERT_EQ(rgba.size(), 64u * 64u * 4u);
    // Row 0 is the picture's bottom: blue; the last row red (within the codec's loss).
    EXPECT_LT(rgba[0], 40);
    EXPECT_GT(rgba[2], 200);
    const size_t top = 63 * 64 * 4;
    EXPECT_GT(rgba[top], 200);
    EXPECT_LT(rgba[top + 2], 40);
    movie->Release();
}

TEST_F(MOVMoviePlaybackTest, LateFramesAreSkippedAndTheEndPausesTheMovie)
{
    OggTheoraMovie clip;
    clip.width  = 32;
    clip.height = 32;
    clip.frames = 50;
    MOVMovie* movie = Load(clip);
    EXPECT_EQ(movie->GetFrame(), nullptr);
    ASSERT_TRUE(player->StepMovies(0.01f));
    EXPECT_DOUBLE_EQ(movie->GetVideoTime(), double(0.04f));
    // The last frame ends within an interval of the clock: the next one is decoded at once,
    // and then nothing while it is more than an interval ahead.
    ASSERT_TRUE(player->StepMovies(0.0f));
    EXPECT_DOUBLE_EQ(movie->GetVideoTime(), double(float(2) * 0.04f));
    ASSERT_TRUE(player->StepMovies(0.0f));
    EXPECT_DOUBLE_EQ(movie->GetVideoTime(), double(float(2) * 0.04f));
    // A jump to 1.0 s: frames up to 24 are decoded, the ones before it late.
    ASSERT_TRUE(player->StepMovies(0.99f));
    EXPECT_FLOAT_EQ(movie->GetClock(), 1.0f);
    EXPECT_NEAR(movie->GetVideoTime(), 1.0, 1e-6);
    if (movie->GetPostProcessingMax() > 0) { EXPECT_EQ(movie->GetPostProcessingIncrement(), -1); }

    for (int i = 0; i < 200 && movie->IsPlaying(); ++i)
    {
        player->StepMovies(0.04f);
        movie->GetFrame();
    }
    EXPECT_FALSE(movie->IsPlaying());
    EXPECT_FLOAT_EQ(movie->GetPlaybackProgress(), 1.0f);
    // The last page's frames were played: the cursor is the end of frame 49.
    EXPECT_FLOAT_EQ(movie->GetPlaybackCursor(), 2.0f);
    // Playing again pauses at once; Stop then Play starts over.
    movie->Play();
    player->StepMovies(0.04f);
    EXPECT_FALSE(movie->IsPlaying());
    movie->Stop();
    movie->GetFrame();
    movie->Play();
    movie->GetFrame();
    player->StepMovies(0.01f);
    EXPECT_TRUE(movie->IsPlaying());
    EXPECT_DOUBLE_EQ(movie->GetVideoTime(), double(0.04f));
    movie->Release();
}

namespace
{
// libtheora's own decode of every frame of an image, frame k at post-processing level
// levels[k], each converted as the movie converts its pictures (RGBA, opaque) into width x
// height pixels.
std::vector<std::vector<uint8_t>> DecodeWithLibrary(const std::vector<uint8_t>& image, const std::vector<int>& levels,
                                                    uint32_t width, uint32_t height)
{
    std::vector<std::vector<uint8_t>> frames;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    std::memcpy(ogg_sync_buffer(&sync, long(image.size())), image.data(), image.size());
    ogg_sync_wrote(&sync, long(image.size()));
    ogg_stream_state stream;
    theora_info      info;
    theora_comment   comment;
    theora_state     state;
    theora_info_init(&info);
    theora_comment_init(&comment);
    bool       opened  = false;
    int        headers = 0;
    ogg_page   page;
    ogg_packet packet;
    while (ogg_sync_pageout(&sync, &page) == 1)
    {
        if (!opened && ogg_page_bos(&page)) opened = ogg_stream_init(&stream, ogg_page_serialno(&page)) == 0;
        if (!opened || ogg_stream_pagein(&stream, &page) != 0) continue;
        while (ogg_stream_packetout(&stream, &packet) == 1)
        {
            if (headers < 3)
            {
                if (theora_decode_header(&info, &comment, &packet) < 0) break;
                if (++headers == 3) theora_decode_init(&state, &info);
                continue;
            }
            int level = frames.size() < levels.size() ? levels[frames.size()] : 0;
            theora_control(&state, TH_DECCTL_SET_PPLEVEL, &level, sizeof(level));
            yuv_buffer yuv;
            if (theora_decode_packetin(&state, &packet) != 0 || theora_decode_YUVout(&state, &yuv) != 0) continue;
            const MOVMovie::Planes planes = {yuv.y, yuv.u, yuv.v, yuv.y_stride, yuv.uv_stride,
                                             uint32_t(yuv.y_width), uint32_t(yuv.y_height), uint32_t(yuv.uv_width), uint32_t(yuv.uv_height)};
            std::vector<uint8_t> pixels(size_t(width) * height * 4, 0xFF);
            MOVMovie::ConvertPlanes(planes, pixels.data(), width, height, GFXTexture::kFormatRGBA, 4, false, 0);
            frames.push_back(pixels);
        }
    }
    if (headers == 3) theora_clear(&state);
    if (opened) ogg_stream_clear(&stream);
    theora_comment_clear(&comment);
    theora_info_clear(&info);
    ogg_sync_clear(&sync);
    return frames;
}
}

TEST_F(MOVMoviePlaybackTest, EveryPictureOfALongKeyFrameIntervalIsShownAsTheLibraryDecodesIt)
{
    // A key frame every 128 frames: all but two pictures are built on the ones before.
    OggTheoraMovie clip;
    clip.width            = 32;
    clip.height           = 32;
    clip.frames           = 160;
    clip.keyFrameInterval = 128;
    clip.picture          = [](uint32_t f, uint32_t x, uint32_t y) {
        return ((x + f) & 15) < 8 ? 0xE03010u + ((y * 4) & 0xFF) : 0x1040C0u + (((x + y + f) * 3) & 0xFF) * 0x100u;
    };
    const std::vector<uint8_t> image = WriteOggTheora(clip);
    MOVMovie* movie = Load(clip);
    EXPECT_EQ(movie->GetFrame(), nullptr);
    // One frame interval a step: each step shows the next picture, at the post-processing
    // level the movie chose for it.
    std::vector<std::vector<uint8_t>> shown;
    std::vector<int>                  levels;
    for (uint32_t k = 0; k < clip.frames; ++k)
    {
        ASSERT_TRUE(player->StepMovies(0.04f));
        levels.push_back(movie->GetPostProcessingLevel());
        GFXTexture* texture = movie->GetFrame();
        ASSERT_NE(texture, nullptr) << "frame " << k;
        shown.push_back(ReadTextureRGBA(texture));
    }
    movie->Release();
    const std::vector<std::vector<uint8_t>> reference = DecodeWithLibrary(image, levels, 32, 32);
    ASSERT_EQ(reference.size(), clip.frames);
    std::vector<uint32_t> wrong;
    for (uint32_t k = 0; k < clip.frames; ++k)
        if (shown[k] != reference[k]) wrong.push_back(k);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pictures differ, the first " << wrong[0];
}

TEST_F(MOVMoviePlaybackTest, APassSkipsABusyMovieAndGivesItNoTimeLater)
{
    OggTheoraMovie clip;
    clip.width  = 32;
    clip.height = 32;
    clip.frames = 10;
    MOVMovie* movie = Load(clip);
    movie->GetFrame();
    player->StepMovies(0.01f);
    ASSERT_TRUE(movie->TryLockDecoder());
    player->StepMovies(0.5f);
    movie->UnlockDecoder();
    EXPECT_FLOAT_EQ(movie->GetClock(), 0.01f);
    player->StepMovies(0.01f);
    EXPECT_FLOAT_EQ(movie->GetClock(), 0.02f);
    // Paused: not stepped.
    movie->Pause();
    player->StepMovies(0.01f);
    EXPECT_FLOAT_EQ(movie->GetClock(), 0.02f);
    movie->Release();
    EXPECT_FALSE(player->StepMovies(0.01f)); // empty list
}

TEST_F(MOVMoviePlaybackTest, TheRealThreadPlaysRegisteredMovies)
{
    player->SetAutoStart(true);
    OggTheoraMovie clip;
    clip.width  = 32;
    clip.height = 32;
    clip.frames = 10;
    for (int round = 0; round < 3; ++round)
    {
        MOVMovie* movie = Load(clip);
        movie->GetFrame();
        for (int i = 0; i < 2000 && movie->GetClock() <= 0.0f; ++i) usleep(1000);
        EXPECT_GT(movie->GetClock(), 0.0f) << round;
        movie->Release();
        // The thread ends by itself over the empty list.
        for (int i = 0; i < 2000 && player->IsRunning(); ++i) usleep(1000);
    }
}

TEST_F(MOVMoviePlaybackTest, AMovieOfOneColourPerSecondShowsTheSecondAfterOneSecond)
{
    OggTheoraMovie clip;
    clip.width   = 32;
    clip.height  = 32;
    clip.frames  = 50;
    clip.picture = [](uint32_t f, uint32_t, uint32_t) { return f < 25 ? 0xFF0000u : 0x00FF00u; };
    MOVMovie* movie = Load(clip);
    movie->GetFrame();
    player->StepMovies(0.05f);
    std::vector<uint8_t> rgba = ReadTextureRGBA(movie->GetFrame());
    EXPECT_GT(rgba[0], 200);
    EXPECT_LT(rgba[1], 60);
    player->StepMovies(1.0f);
    ASSERT_GT(movie->GetClock(), 1.0f);
    rgba = ReadTextureRGBA(movie->GetFrame());
    EXPECT_LT(rgba[0], 60);
    EXPECT_GT(rgba[1], 200);
    movie->Release();
}

TEST_F(MOVMoviePlaybackTest, UploadsWaitForTheFrameIntervalAndAWaitingPictureIsNotOverwritten)
{
    OggTheoraMovie clip;
    clip.width   = 32;
    clip.height  = 32;
    clip.frames  = 20;
    clip.picture = [](uint32_t f, uint32_t, uint32_t) { return f == 0 ? 0xFF0000u : 0x0000FFu; };
    MOVMovie* movie = Load(clip);
    movie->GetFrame();
    auto red  = [&] { return movie->GetPixels()[0] > 200 && movie->GetPixels()[2] < 60; };
    auto blue = [&] { return movie->GetPixels()[0] < 60 && movie->GetPixels()[2] > 200; };
    auto shownRed = [&] { return ReadTextureRGBA(movie->GetTexture())[0] > 200; };

    player->StepMovies(0.05f); // frame 0, converted
    ASSERT_TRUE(movie->IsConverted());
    EXPECT_TRUE(red());
    player->StepMovies(0.0f); // frame 1 decoded while frame 0 waits: not converted
    EXPECT_DOUBLE_EQ(movie->GetVideoTime(), double(2 * 0.04f));
    EXPECT_TRUE(red());
    movie->GetFrame(); // uploaded at 0.05
    EXPECT_FALSE(movie->IsConverted());
    EXPECT_TRUE(shownRed());

    player->StepMovies(0.0f); // frame 2, converted
    ASSERT_TRUE(movie->IsConverted());
    EXPECT_TRUE(blue());
    // Less than an interval since the last upload: however many fetches, nothing goes up.
    for (int i = 0; i < 5; ++i) movie->GetFrame();
    EXPECT_TRUE(movie->IsConverted());
    EXPECT_TRUE(shownRed());
    player->StepMovies(0.05f);
    movie->GetFrame();
    EXPECT_FALSE(movie->IsConverted());
    EXPECT_FALSE(shownRed());
    movie->Release();
}

TEST_F(MOVMoviePlaybackTest, PostProcessingFallsAfterALateFrameAndRisesAfterAnEarlyOne)
{
    OggTheoraMovie clip;
    clip.width  = 32;
    clip.height = 32;
    clip.frames = 50;
    MOVMovie* movie = Load(clip);
    const int32_t max = movie->GetPostProcessingMax();
    ASSERT_GT(max, 1);
    EXPECT_EQ(movie->GetPostProcessingLevel(), max);
    movie->GetFrame();
    player->StepMovies(0.01f);
    player->StepMovies(0.99f); // late frames up to 24
    EXPECT_EQ(movie->GetPostProcessingIncrement(), -1);
    EXPECT_EQ(movie->GetPostProcessingLevel(), max);
    // The level moves at the start of the next decoding step; frame 25 ends a whole frame
    // after the clock, so the increment turns to +1 ...
    player->StepMovies(0.0f);
    EXPECT_EQ(movie->GetPostProcessingLevel(), max - 1);
    EXPECT_EQ(movie->GetPostProcessingIncrement(), 1);
    // ... and to 0 once the level is back at the maximum.
    player->StepMovies(0.0f);
    EXPECT_EQ(movie->GetPostProcessingLevel(), max);
    EXPECT_EQ(movie->GetPostProcessingIncrement(), 0);
    // A step that does not decode (the last frame more than an interval ahead) leaves it.
    player->StepMovies(0.0f);
    EXPECT_EQ(movie->GetPostProcessingLevel(), max);
    movie->Release();
}

TEST_F(MOVMoviePlaybackTest, RepeatedFramesKeepTheirTimes)
{
    OggTheoraMovie clip;
    clip.width   = 32;
    clip.height  = 32;
    clip.frames  = 5;
    clip.repeats = 2; // 15 frame times
    MOVMovie* movie = Load(clip);
    movie->GetFrame();
    for (int k = 1; k <= 15; ++k)
    {
        player->StepMovies(0.04f);
        EXPECT_NEAR(movie->GetVideoTime(), 0.04 * k, 1e-5) << k;
    }
    for (int i = 0; i < 5 && movie->IsPlaying(); ++i) player->StepMovies(0.04f);
    EXPECT_FALSE(movie->IsPlaying());
    EXPECT_NEAR(movie->GetPlaybackCursor(), 0.6f, 1e-5f);
    movie->Release();
}

// A damaged page's granule position is a frame counter up to 2^63-1: the timing never runs
// ahead of the frames the file holds, so the movie plays them and ends where they end.
TEST_F(MOVMoviePlaybackTest, ADamagedFrameCounterEndsTheMovieWhereItsFramesEnd)
{
    OggTheoraMovie clip;
    clip.width   = 64;
    clip.height  = 64;
    clip.frames  = 50;
    // Noise, so that the frames fill several pages and one in the middle can be damaged.
    clip.picture = [](uint32_t f, uint32_t x, uint32_t y) {
        uint32_t h = (f * 73856093u) ^ (x * 19349663u) ^ (y * 83492791u);
        h ^= h >> 13;
        h *= 0x5BD1E995u;
        return h & 0xFFFFFFu;
    };
    size_t                     headers = 0;
    const std::vector<uint8_t> image   = WriteOggTheora(clip, &headers);
    for (const int64_t granule : {int64_t(1) << 62, INT64_MAX})
    {
        SCOPED_TRACE(granule);
        const std::vector<uint8_t> damaged = WithPageGranule(image, headers + (image.size() - headers) / 2, granule);
        ASSERT_NE(damaged, image);
        dir.WriteFile("Resources/Movies/m.ogg", std::string(damaged.begin(), damaged.end()));
        MOVMovie* movie = MOVMovie::CreateResource();
        movie->SetName(String("m"));
        ASSERT_TRUE(movie->Load());
        movie->GetFrame();
        for (int i = 0; i < 100 && movie->IsPlaying(); ++i)
        {
            player->StepMovies(0.04f);
            movie->GetFrame();
            EXPECT_LE(movie->GetVideoTime(), 2.0 + 1e-5) << "step " << i;
        }
        EXPECT_FALSE(movie->IsPlaying());
        EXPECT_NEAR(movie->GetPlaybackCursor(), 2.0f, 1e-5f);
        movie->Release();
    }
}

TEST_F(MOVMoviePlaybackTest, StoppedAndUnopenedMoviesAreNotStepped)
{
    OggTheoraMovie clip;
    clip.width  = 32;
    clip.height = 32;
    clip.frames = 10;
    MOVMovie* stopped = Load(clip);
    stopped->GetFrame();
    stopped->Pause();
    dir.WriteFile("clips/a.ogg", [&] { std::vector<uint8_t> b = WriteOggTheora(clip); return std::string(b.begin(), b.end()); }());
    MOVMovie* external = MOVMovie::CreateResource();
    ASSERT_TRUE(external->OpenFile(String("clips/a.ogg")));
    external->GetFrame();
    external->Stop();
    external->GetFrame(); // waits to reopen from its path: fps 0, still listed
    external->Play();     // playing again, but not reopened before its next fetch
    ASSERT_FLOAT_EQ(external->GetFps(), 0.0f);
    ASSERT_EQ(player->GetMovieCount(), 2u);
    player->StepMovies(0.5f);
    EXPECT_FLOAT_EQ(stopped->GetClock(), 0.0f);
    EXPECT_FLOAT_EQ(external->GetClock(), 0.0f);
    EXPECT_EQ(stopped->GetVideoTime(), 0.0);
    stopped->Release();
    external->Release();
}

TEST_F(MOVMoviePlaybackTest, RegistrationsRacingTheThreadsEndArePlayed)
{
    player->SetAutoStart(true);
    OggTheoraMovie clip;
    clip.width  = 16;
    clip.height = 16;
    clip.frames = 10;
    std::vector<uint8_t> bytes = WriteOggTheora(clip);
    dir.WriteFile("Resources/Movies/m.ogg", std::string(bytes.begin(), bytes.end()));
    for (int round = 0; round < 40; ++round)
    {
        MOVMovie* movie = MOVMovie::CreateResource();
        movie->SetName(String("m"));
        ASSERT_TRUE(movie->Load());
        movie->GetFrame();
        for (int i = 0; i < 2000 && movie->GetClock() <= 0.0f; ++i) usleep(500);
        EXPECT_GT(movie->GetClock(), 0.0f) << round;
        movie->Release();
        // The next registration lands at a varying point of the thread's last pass.
        usleep(useconds_t((round * 37) % 1500));
    }
}

TEST_F(MOVMoviePlaybackTest, TheManagersDestructionStopsItsThread)
{
    OggTheoraMovie clip;
    clip.width  = 16;
    clip.height = 16;
    clip.frames = 200;
    MOVMovie* movie = Load(clip);
    movie->GetFrame();
    {
        MOVMovieManager own;
        own.AddMovie(movie);
        for (int i = 0; i < 2000 && movie->GetClock() <= 0.0f; ++i) usleep(500);
        ASSERT_GT(movie->GetClock(), 0.0f);
        EXPECT_TRUE(own.GetPlayer().IsRunning());
    }
    const float clock = movie->GetClock();
    usleep(20000);
    EXPECT_EQ(movie->GetClock(), clock);
    movie->Release();
}
