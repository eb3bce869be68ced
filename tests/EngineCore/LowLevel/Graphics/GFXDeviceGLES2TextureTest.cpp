/*
 * Runs the texture, framebuffer and read-back functions of the GLES2 back end on a Mesa device and
 * checks return values, names and the GL calls they issue. The tests that need a device build
 * their own MesaDevice and assert that it is valid before use, so no GL state carries over by way
 * of the fixture. GLES2Recorder captures calls with their arguments and is cleared between steps,
 * so that a count or match belongs to the step just run. LogCapture does the same for messages on
 * the failure paths. Names are passed by reference, and the tests rely on zero meaning that no
 * object exists.
 */
#include <gtest/gtest.h>
#include <vector>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Platform/PlatformTest.h"
#include "support/GLES2Recorder.h"
#include "support/GFXTestObjects.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"

namespace
{
typedef GFXDeviceGLES2 B;

// Picks arguments 3 and 4, which are width and height in glTexImage2D, after target, level and
// internal format. The pairs keep call order, so a comparison also checks that the levels go up
// from the largest to the smallest.
std::vector<std::pair<double, double>> LevelSizes(const GLES2Recorder& gl, const char* call)
{
    std::vector<std::pair<double, double>> sizes;
    for (const auto& c : gl.CallsNamed(call)) sizes.push_back({c.args[3], c.args[4]});
    return sizes;
}

}

TEST(GFXDeviceGLES2Texture, LevelsFollowTheSizeAndFormat)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GLES2Recorder gl(true);

    // Twice the size of level 0 is enough for the whole chain: nine levels hold 43691 pixels, or
    // 174764 bytes at four bytes each, and the buffer has 262144.
    std::vector<uint8_t> rgba(256 * 128 * 4 * 2, 0x40);
    uint32_t name = 0;
    // Nine is the full chain for a longer side of 256, since 256 halves eight times to reach 1.
    // The height gets to 1 one level earlier and stays there, which gives 2x1 and then 1x1.
    ASSERT_TRUE(B::CreateTexture(&device, name, 3, 256, 128, 9, rgba.data(), uint32_t(rgba.size()), 3));
    EXPECT_EQ(LevelSizes(gl, "TexImage2D"),
              (std::vector<std::pair<double, double>>{{256, 128}, {128, 64}, {64, 32}, {32, 16}, {16, 8}, {8, 4},
                                                      {4, 2}, {2, 1}, {1, 1}}));
    // A mipmap filter needs the complete chain down to 1x1; with a level missing, the texture
    // would be incomplete and could not be sampled properly.
    EXPECT_TRUE(gl.Has("TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST}));
    EXPECT_TRUE(gl.Has("TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE}));
    // Creation enters the name in the device's live list, and the destroy call below sets the
    // caller's variable back to 0.
    EXPECT_EQ(device.GetLiveTextures().Find(name) != Array<uint32_t>::kInvalidIndex, true);
    B::DestroyTexture(&device, name);
    EXPECT_EQ(name, 0u);

    // A side that is not a power of two gets one level and nearest filtering.
    gl.Clear();
    // Four levels are requested and the buffer has data for them, so the single upload comes from
    // the size rule and not from short data. Core OpenGL ES 2.0 treats such a texture as
    // incomplete under a mipmap filter, which is why the filter changes along with the level
    // count.
    ASSERT_TRUE(B::CreateTexture(&device, name, 3, 100, 100, 4, rgba.data(), uint32_t(rgba.size()), 3));
    EXPECT_EQ(LevelSizes(gl, "TexImage2D").size(), 1u);
    EXPECT_TRUE(gl.Has("TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST}));
    B::DestroyTexture(&device, name);

    // DXT1 at 8x8: 32 bytes, then 8 for each of 4x4, 2x2 and 1x1.
    gl.Clear();
    // The 56 bytes fit the four levels exactly: 8x8 is four blocks of 8 bytes, and 2x2 and 1x1
    // still take a whole block. A level size computed too large would run past the end and make
    // the creation fail.
    std::vector<uint8_t> dxt(56, 0);
    ASSERT_TRUE(B::CreateTexture(&device, name, 11, 8, 8, 4, dxt.data(), uint32_t(dxt.size()), 11));
    std::vector<double> bytes;
    // Argument 6 of glCompressedTexImage2D is the byte size of the level, which the library checks
    // against the format and dimensions.
    for (const auto& c : gl.CallsNamed("CompressedTexImage2D")) bytes.push_back(c.args[6]);
    EXPECT_EQ(bytes, (std::vector<double>{32, 8, 8, 8}));
    B::DestroyTexture(&device, name);
}

// LevelSize works from format and dimensions alone, so no device is needed here. A result of 0
// stands for a format it has no size for, as with 2 and 31.
TEST(GFXDeviceGLES2Texture, LevelSizesOfCompressedFormats)
{
    struct Case { uint8_t format; uint32_t width, height, bytes; };
    // Block formats round each side up: format 13 at 5x5 takes 2x2 blocks of 16 bytes, 64 in all.
    // Format 19 at 4x4 still costs 32 bytes, the smallest size of a PVRTC level. Uncompressed rows
    // have no padding, so format 1 at 3x3 is 3 * 3 * 3 = 27.
    const Case cases[] = {{19, 4, 4, 32}, {18, 16, 16, 64}, {21, 64, 64, 2048}, {23, 8, 4, 16}, {13, 5, 5, 64},
                          {1, 3, 3, 27},  {22, 4, 4, 32},   {16, 4, 4, 32},     {2, 4, 4, 0},   {31, 4, 4, 0}};
    for (const Case& c : cases) EXPECT_EQ(B::LevelSize(c.format, c.width, c.height), c.bytes) << int(c.format);
}

TEST(GFXDeviceGLES2Texture, RefusedCreationsLeaveNoName)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    LogCapture log;
    std::vector<uint8_t> pixels(64 * 64 * 4, 0);
    // Starting from 7 makes the check for 0 meaningful: a refused creation must clear the name,
    // not just leave it alone.
    uint32_t name = 7;
    // The data format 5 differs from the texture format 3, and the size and pointer are otherwise
    // good, so the mismatch alone causes the refusal.
    EXPECT_FALSE(B::CreateTexture(&device, name, 3, 64, 64, 1, pixels.data(), uint32_t(pixels.size()), 5));
    EXPECT_EQ(name, 0u);
    // Null data with size 0 is accepted for a valid size, as a later test shows, so the zero width
    // is what gets refused here.
    EXPECT_FALSE(B::CreateTexture(&device, name, 3, 0, 64, 1, nullptr, 0, 3));
    EXPECT_FALSE(B::CreateTexture(&device, name, 2, 64, 64, 1, pixels.data(), uint32_t(pixels.size()), 2));
    const uint32_t tooLarge = device.GetCaps().maxTextureSize * 2;
    EXPECT_FALSE(B::CreateTexture(&device, name, 3, uint16_t(tooLarge), 1, 1, nullptr, 0, 3));

    // Level data that would run past what the caller handed over is refused, not read.
    EXPECT_FALSE(B::CreateTexture(&device, name, 3, 64, 64, 2, pixels.data(), uint32_t(pixels.size()), 3));
    EXPECT_TRUE(log.ContainsSubstring("Texture data too short for level 1"));
    // Format 1 takes three bytes per pixel, so level 0 needs 12288 bytes against the 100 given.
    EXPECT_FALSE(B::CreateTexture(&device, name, 1, 64, 64, 1, pixels.data(), 100, 1));

    // Compressed formats the driver lacks fail with a line instead of a false success.
    ASSERT_FALSE(device.HasCapability(GFXDevice::kCapCompressionPVRTC));
    EXPECT_FALSE(B::CreateTexture(&device, name, 19, 64, 64, 1, pixels.data(), uint32_t(pixels.size()), 19));
    EXPECT_TRUE(log.Contains("Texture format 19 is not supported by the graphic device"));
    // The refused creations above must not have added entries to the live list.
    EXPECT_EQ(device.GetLiveTextures().GetCount(), 1u); // the built-in texture only
}

TEST(GFXDeviceGLES2Texture, ErrorsAfterAnUploadAreReported)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    LogCapture log;
    // ETC1 is offered by Mesa and created from its blocks.
    std::vector<uint8_t> etc(8, 0);
    uint32_t name = 0;
    ASSERT_TRUE(device.HasCapability(GFXDevice::kCapCompressionETC1));
    ASSERT_TRUE(B::CreateTexture(&device, name, 23, 4, 4, 1, etc.data(), uint32_t(etc.size()), 23));
    B::DestroyTexture(&device, name);

    // Writing 8-bit RGBA into a 5-6-5 image is an error of the library: reported, not success.
    std::vector<uint8_t> rgb(4 * 4 * 2, 0);
    // Format 22 stores two bytes per pixel, hence the 32-byte buffer, while the update below
    // supplies four bytes per pixel.
    ASSERT_TRUE(B::CreateTexture(&device, name, 22, 4, 4, 1, rgb.data(), uint32_t(rgb.size()), 22));
    std::vector<uint8_t> update(4 * 4 * 4, 0);
    EXPECT_FALSE(B::UpdateTexture(&device, name, -1, 0, 0, 4, 4, update.data(), 3));
    EXPECT_TRUE(log.ContainsSubstring("Could not update texture"));
    EXPECT_FALSE(B::UpdateTexture(&device, name, 0, 0, 0, 4, 4, update.data(), 22)); // format not updatable
    // Name 0 is refused even though the rectangle, data and format would suit a real texture.
    EXPECT_FALSE(B::UpdateTexture(&device, 0, 0, 0, 0, 4, 4, update.data(), 3));
    B::DestroyTexture(&device, name);

    uint32_t rgba = 0;
    // Creating with null data allocates storage without filling it. The update then writes a 2x2
    // rectangle at offset (1, 1) with a matching format, the case that must succeed after the
    // failures above.
    ASSERT_TRUE(B::CreateTexture(&device, rgba, 3, 4, 4, 1, nullptr, 0, 3));
    EXPECT_TRUE(B::UpdateTexture(&device, rgba, 0, 1, 1, 2, 2, update.data(), 3));
    B::DestroyTexture(&device, rgba);
}

TEST(GFXDeviceGLES2Texture, FramebufferRulesAndBindings)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXTexture* color = CreateRenderTexture(64, 64);
    GFXTexture* depth = CreateDepthBuffer(64, 64);
    ASSERT_NE(color->GetDeviceImage(), 0u);
    ASSERT_NE(depth->GetDeviceImage(), 0u);
    // Only the depth buffer counts as a render buffer; the colour target is a texture and is
    // tracked elsewhere.
    EXPECT_EQ(device.GetLiveRenderBuffers().GetCount(), 1u);

    // The non-zero start value shows that a failed CreateRTT clears its output.
    uint32_t rtt = 9;
    EXPECT_FALSE(device.CreateRTT(nullptr, depth, 0, rtt)); // a depth render buffer alone
    EXPECT_EQ(rtt, 0u);
    EXPECT_FALSE(device.CreateRTT(color, nullptr, 0, rtt));  // colour without depth
    EXPECT_FALSE(device.CreateRTT(nullptr, nullptr, 0, rtt));
    // The third argument, 5, is a value of the caller's that is stored with the target and
    // returned by GetRTTBinding once it is bound.
    ASSERT_TRUE(device.CreateRTT(color, depth, 5, rtt));
    EXPECT_NE(rtt, 0u);
    uint32_t offscreen = 0;
    EXPECT_FALSE(device.CreateOffscreenTarget(depth, color, 0, offscreen)); // colour must be a render texture
    ASSERT_TRUE(device.CreateOffscreenTarget(color, depth, 0, offscreen));

    GLES2Recorder gl;
    ASSERT_TRUE(device.BeginRTT(rtt));
    EXPECT_EQ(device.GetRTTBinding().value, 5u);
    EXPECT_EQ(device.GetRTTBinding().color, color);
    // Cleared so that the count of 0 below covers just the refused call: the check must come
    // before any framebuffer is bound, or the current render-to-texture would be lost.
    gl.Clear();
    EXPECT_FALSE(device.BeginOffscreenTarget(offscreen)); // not while a render-to-texture is current
    EXPECT_EQ(gl.Count("BindFramebuffer"), 0);
    EXPECT_TRUE(device.EndRTT());
    // Ending the pass binds framebuffer 0 again, so later drawing goes to the default surface.
    EXPECT_TRUE(gl.Has("BindFramebuffer", {GL_FRAMEBUFFER, 0}));
    EXPECT_TRUE(device.BeginOffscreenTarget(offscreen));
    EXPECT_TRUE(device.EndOffscreenTarget());
    EXPECT_FALSE(device.BeginRTT(offscreen)); // a name of the other table
    EXPECT_FALSE(device.BeginRTT(0));

    // The framebuffers go before the textures attached to them, and both calls zero the variable
    // passed in.
    device.DestroyRTT(rtt);
    device.DestroyOffscreenTarget(offscreen);
    EXPECT_EQ(rtt, 0u);
    EXPECT_EQ(offscreen, 0u);
    EXPECT_FALSE(device.BeginRTT(rtt));
    color->Release();
    depth->Release();
    EXPECT_EQ(device.GetLiveRenderBuffers().GetCount(), 0u);
}

// Unlike the depth render buffer refused in the previous test, a depth texture can be the sole
// attachment, because its contents can be sampled afterwards.
TEST(GFXDeviceGLES2Texture, DepthTextureAloneMakesARenderToTexture)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    // Depth textures are an extension in OpenGL ES 2.0. The skip returns before the texture is
    // created, so there is nothing to release.
    if (!device.HasCapability(GFXDevice::kCapDepthTextures)) GTEST_SKIP() << "no depth textures";
    GFXTexture* depth = GFXTexture::CreateResource();
    ASSERT_TRUE(depth->CreateImage(GFXTexture::kFormatDepth16, GFXTexture::kUsageRenderTexture, 0, 64, 64, 1, nullptr,
                                   0, 0, 0));
    uint32_t rtt = 0;
    EXPECT_TRUE(device.CreateRTT(nullptr, depth, 0, rtt));
    device.DestroyRTT(rtt);
    depth->Release();
}

TEST(GFXDeviceGLES2Texture, FramebufferStatusMessages)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GLES2Recorder gl;
    LogCapture log;
    // The last entry is no known status and takes the fallback text, with the value printed as
    // eight hexadecimal digits. The log is not cleared between cases, so the texts must differ for
    // each one to prove its own case.
    const struct { GLenum status; const char* text; } cases[] = {
        {0x8CD6, "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"}, {0x8CD7, "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"},
        {0x8CD9, "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS"}, {0x8CDB, "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER"},
        {0x8CDD, "GL_FRAMEBUFFER_UNSUPPORTED"},           {0x1234, "GL_FRAMEBUFFER_UNKNOWN_ERROR(0x00001234)"}};
    for (const auto& c : cases)
    {
        gl.SetFramebufferStatus(c.status);
        EXPECT_FALSE(B::CheckFramebufferStatus(&mesa.Device()));
        EXPECT_TRUE(log.Contains(c.text)) << c.text;
    }
    gl.SetFramebufferStatus(GL_FRAMEBUFFER_COMPLETE);
    EXPECT_TRUE(B::CheckFramebufferStatus(&mesa.Device()));
}

TEST(GFXDeviceGLES2Texture, ReadPixelsIsClippedToTheSurface)
{
    // The display size is set before the device is made, as the default surface takes its size
    // from it. At a height of 600, the row 700 used below would lie outside the surface.
    PlatformTest::SetDisplaySize(1024, 768);
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXRenderTarget* target = device.GetDefaultRenderTarget();
    GFXPixelBuffer* pixels = nullptr;
    ASSERT_TRUE(GFXPixelBuffer::Create(100 * 100, GFXPixelBuffer::kFormatRGBA, pixels));
    GLES2Recorder gl;
    EXPECT_TRUE(device.ReadPixels(target, pixels, 1000, 700, 100, 100));
    // The 100x100 request is cut at the surface edge: 1024 - 1000 = 24 columns and 768 - 700 = 68
    // rows.
    EXPECT_TRUE(gl.Has("ReadPixels", {1000, 700, 24, 68, GL_RGBA, GL_UNSIGNED_BYTE}));
    // A pack alignment of 1 keeps rows tightly packed; the GL default of 4 would pad RGB rows
    // whose byte length is not a multiple of four.
    EXPECT_TRUE(gl.Has("PixelStorei", {GL_PACK_ALIGNMENT, 1}));
    EXPECT_FALSE(device.ReadPixels(target, nullptr, 0, 0, 1, 1));

    // A buffer too small for the rectangle is refused instead of overrun.
    GFXPixelBuffer* small = nullptr;
    // Create takes a pixel count, so this buffer holds 10 pixels against the 10000 requested
    // below.
    ASSERT_TRUE(GFXPixelBuffer::Create(10, GFXPixelBuffer::kFormatRGB, small));
    gl.Clear();
    EXPECT_FALSE(device.ReadPixels(target, small, 0, 0, 100, 100));
    EXPECT_EQ(gl.Count("ReadPixels"), 0);
    // The refused read must leave the render target binding as it was.
    EXPECT_EQ(device.GetCurrentRenderTarget(), target);
    small->Release();
    pixels->Release();
}

// Two paths are covered: a texture of another size gets the overlapping area copied into its
// existing storage, while one that matches the surface is respecified by the copy itself.
TEST(GFXDeviceGLES2Texture, CopyToTextureCopiesTheOverlap)
{
    MesaDevice mesa; // 1024 x 600
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    GFXRenderTarget* target = device.GetDefaultRenderTarget();
    GFXTexture* square = CreateRenderTexture(512, 512);
    GLES2Recorder gl;
    EXPECT_TRUE(device.CopyToTexture(target, square));
    // The overlap is the smaller of each pair of sides: min(1024, 512) by min(600, 512). The
    // texture keeps its 512x512 storage, which glCopyTexImage2D would have replaced.
    EXPECT_TRUE(gl.Has("CopyTexSubImage2D", {GL_TEXTURE_2D, 0, 0, 0, 0, 0, 512, 512}));
    EXPECT_EQ(gl.Count("CopyTexImage2D"), 0);

    GFXTexture* full = CreateRenderTexture(1024, 600);
    gl.Clear();
    EXPECT_TRUE(device.CopyToTexture(target, full));
    EXPECT_TRUE(gl.Has("CopyTexImage2D", {GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, 1024, 600, 0}));

    GFXTexture* depth = CreateDepthBuffer(64, 64);
    // A depth buffer made this way is a render buffer, not a texture, so it cannot receive the
    // copy.
    EXPECT_FALSE(device.CopyToTexture(target, depth));
    EXPECT_FALSE(device.CopyToTexture(target, nullptr));
    square->Release();
    full->Release();
    depth->Release();
}
