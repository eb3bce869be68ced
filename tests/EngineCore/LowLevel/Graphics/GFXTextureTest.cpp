/*
 * Creates textures on a Mesa device and compares what they report with what the device holds. The
 * tests set device capabilities first, then create an image, and check format, level count, state
 * bits and graphic memory; where content matters they read the pixels back as RGBA or look at the
 * copy kept in memory. Capabilities belong to the fixture's device and are consulted during
 * creation, so a test has to change them before the call that should notice them. A refused
 * creation is expected to leave a pixel format of 0.
 */
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/GFXTestObjects.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"

typedef std::vector<uint8_t> Bytes;

namespace
{
// Textures are given up through Release and not with delete. Owning them this way also covers a
// failing ASSERT, which returns from the test early and would otherwise skip the release.
struct TextureDeleter
{
    void operator()(GFXTexture* t) const { t->Release(); }
};
typedef std::unique_ptr<GFXTexture, TextureDeleter> TexturePtr;

TexturePtr NewTexture() { return TexturePtr(GFXTexture::CreateResource()); }

// Distinct bytes for every pixel.
Bytes Pattern(uint32_t count, uint32_t bytesPerPixel, uint8_t seed = 1)
{
    Bytes p(size_t(count) * bytesPerPixel);
    // The value wraps at 256, and because 7 is odd, 256 bytes in a row are all different. With
    // seed 1 the first RGBA pixel is 1, 8, 15, 22, so swapped channels or shifted rows show up in
    // a comparison.
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(seed + i * 7);
    return p;
}

class GFXTextureTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use the device
    // without checking it again.
    void SetUp() override
    {
        mesa.reset(new MesaDevice());
        ASSERT_TRUE(mesa->IsValid());
    }
    GFXDeviceCaps& Caps() { return mesa->Device().GetCapsForUpdate(); }
    // Capability positions count from 1 while the array counts from 0: position 1 is flags[0].
    // Position 0 must not be passed, as the subtraction would wrap around.
    void SetCap(uint32_t position, bool on) { Caps().flags[position - 1] = on ? 1 : 0; }

    // Destroyed with the fixture, after the locals of the test body. Textures declared in a test
    // are therefore released while their device still exists.
    std::unique_ptr<MesaDevice> mesa;
};
}

// A plain TEST without the fixture, so no device is set up here.
TEST(GFXTextureNoDevice, CreateImageNeedsAnInitialisedDevice)
{
    LogCapture log;
    TexturePtr texture = NewTexture();
    // One RGBA pixel with exactly its 4 bytes: the arguments are valid, which leaves the absent
    // device as the reason for the refusal.
    const uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_FALSE(texture->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 1, 1, 1, pixel, 4, 0, 0));
    // Must be an ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries().back().text, "Graphic device not initialized");
    EXPECT_EQ(log.Entries().back().channel, 0u);
    EXPECT_EQ(texture->GetPixelFormat(), 0);
}

TEST_F(GFXTextureTest, LevelCountsAndPowerOfTwoState)
{
    struct Case
    {
        uint16_t width, height;
        bool     pixels, mipmaps;
        uint8_t  levels, state;
    };
    // The full chain is expected only when there are pixels, mipmap support and power of two
    // sides. 256 x 64 halves its longer side eight times down to 1, which makes 9 levels; 300 x
    // 200 stays at 1 level and carries the state bit.
    const Case cases[] = {
        {1, 1, true, true, 1, 0},       {256, 64, true, true, 9, 0}, {256, 64, false, true, 1, 0},
        {256, 64, true, false, 1, 0},   {300, 200, true, true, 1, GFXTexture::kStateNotPowerOfTwo},
    };
    for (const Case& c : cases)
    {
        // Set in every round, since the flag stays on the device: the fourth case turns mipmaps
        // off and the fifth needs them on again.
        SetCap(GFXDevice::kCapMipmaps, c.mipmaps);
        // Twice level 0 is enough for any chain. 256 x 64 has 16384 pixels in level 0 and 21847 in
        // all nine levels, against 32768 supplied.
        const Bytes pixels = Pattern(uint32_t(c.width) * c.height * 2, 4);
        TexturePtr  texture = NewTexture();
        // The level argument of 0 leaves the number of levels to the texture. In the case without
        // pixels the byte count is still non-zero, so the null pointer alone has to decide.
        ASSERT_TRUE(texture->CreateImage(GFXTexture::kFormatRGBA, 0, 0, c.width, c.height, 1,
                                         c.pixels ? pixels.data() : nullptr, uint32_t(pixels.size()), 0, 0))
            << c.width << "x" << c.height;
        EXPECT_EQ(texture->GetMipCount(), c.levels) << c.width << "x" << c.height << " pixels " << c.pixels;
        EXPECT_EQ(texture->GetState(), c.state);
        EXPECT_NE(texture->GetDeviceImage(), 0u);
    }
}

TEST_F(GFXTextureTest, DeviceLimitsRefuseSizes)
{
    LogCapture log;
    TexturePtr texture = NewTexture();
    // A side of 0 is not a power of two: without any support it is refused with the warning.
    SetCap(GFXDevice::kCapNonPowerOfTwoTextures, false);
    EXPECT_FALSE(texture->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 0, 64, 1, nullptr, 0, 0, 0));
    EXPECT_TRUE(log.Contains("Graphic device does not support non power of two textures"));
    EXPECT_EQ(log.Entries().back().channel, 0u);
    // Both sides are non-zero here, so this is the ordinary case of the same rule.
    EXPECT_FALSE(texture->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 300, 200, 1, nullptr, 0, 0, 0));

    // Limited support: up to its own size, silently refused above it.
    log.Clear();
    // 200 x 100 breaks the limit with one side and is refused; 100 x 60 stays below it with both
    // and is accepted, marked by its state bit.
    Caps().limitedNonPowerOfTwoSize = 128;
    EXPECT_FALSE(texture->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 200, 100, 1, nullptr, 0, 0, 0));
    EXPECT_TRUE(texture->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 100, 60, 1, nullptr, 0, 0, 0));
    EXPECT_EQ(texture->GetState(), GFXTexture::kStateNotPowerOfTwo);
    // Drops the accepted 100 x 60 image, so the next refusal starts from an empty texture.
    texture->Unload();

    // Above the largest texture size: refused without a message.
    Caps().maxTextureSize = 256;
    // 512 and 16 are both powers of two, which leaves the limit of 256 as the only reason to
    // refuse.
    EXPECT_FALSE(texture->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 512, 16, 1, nullptr, 0, 0, 0));
    // Covers everything since the log was cleared, the refusal of 200 x 100 included.
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(texture->GetPixelFormat(), 0);
    EXPECT_EQ(texture->GetWidth(), 0);

    // Two slices or more make a volume image, which this device does not have.
    const Bytes pixels = Pattern(16 * 16 * 2, 4);
    EXPECT_FALSE(texture->CreateImage(GFXTexture::kFormatRGBA, 0, 1, 16, 16, 2, pixels.data(), uint32_t(pixels.size()), 0, 0));
    // The volume bit is set although the creation failed, so the state alone does not tell whether
    // a texture has an image; the device image and the pixel format do.
    EXPECT_EQ(texture->GetState() & GFXTexture::kStateVolume, GFXTexture::kStateVolume);
    EXPECT_EQ(texture->GetDeviceImage(), 0u);
    EXPECT_EQ(texture->GetPixelFormat(), 0);
}

TEST_F(GFXTextureTest, PixelsGoToThePreferredFormats)
{
    if (!mesa->Device().HasCapability(GFXDevice::kCapBGRA8888)) GTEST_SKIP() << "no BGRA uploads";
    // A device that prefers B, G, R, A gets RGBA pixels converted.
    Caps().preferredRGBAFormat = GFXTexture::kFormatBGRA;
    const Bytes pixels = Pattern(4 * 4, 4);
    TexturePtr  texture = NewTexture();
    ASSERT_TRUE(texture->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 4, 4, 1, pixels.data(), uint32_t(pixels.size()), 1, 0));
    EXPECT_EQ(texture->GetPixelFormat(), GFXTexture::kFormatBGRA);
    // The read returns R, G, B, A whatever the stored order. The first pixel 1, 8, 15, 22 is
    // stored as 15, 8, 1, 22 and must come back as it was given; without the conversion red and
    // blue would be exchanged.
    EXPECT_EQ(ReadTextureRGBA(texture.get()), pixels);
}

TEST_F(GFXTextureTest, DXTIsDecodedOnlyWithoutCompressionSupport)
{
    // One DXT1 block: colour 0 pure red, colour 1 pure blue, every index 0 but the last
    // pixel's (index 1). Five bits widen to eight by a shift (31 gives 248).
    const Bytes dxt1 = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x40};
    // Asks for the copy in memory that GetPixelCopy returns below.
    Caps().keepsTextureCopies = 1;
    {
        TexturePtr texture = NewTexture();
        ASSERT_TRUE(texture->CreateImage(GFXTexture::kFormatDXT1, 0, 0, 4, 4, 1, dxt1.data(), 8, 1, 0));
        EXPECT_EQ(texture->GetPixelFormat(), GFXTexture::kFormatDXT1);
        ASSERT_NE(texture->GetPixelCopy(), nullptr);
        EXPECT_EQ(Bytes(texture->GetPixelCopy(), texture->GetPixelCopy() + 8), dxt1); // passed unchanged
    }
    // The same block is loaded again with only this flag changed, so the different format comes
    // from the missing support.
    SetCap(GFXDevice::kCapCompressionS3TC, false);
    TexturePtr texture = NewTexture();
    ASSERT_TRUE(texture->CreateImage(GFXTexture::kFormatDXT1, 0, 0, 4, 4, 1, dxt1.data(), 8, 1, 0));
    EXPECT_EQ(texture->GetPixelFormat(), GFXTexture::kFormatRGB);
    const Bytes read = ReadTextureRGBA(texture.get());
    ASSERT_EQ(read.size(), 64u);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 4), (Bytes{248, 0, 0, 255}));
    EXPECT_EQ(Bytes(read.end() - 4, read.end()), (Bytes{0, 0, 248, 255}));

    // DXT5 becomes the preferred RGBA format, its levels rebuilt from level 0.
    const Bytes dxt5(16 * 3, 0);
    TexturePtr five = NewTexture();
    ASSERT_TRUE(five->CreateImage(GFXTexture::kFormatDXT5, 0, 0, 8, 4, 1, dxt5.data(), uint32_t(dxt5.size()), 0, 0));
    EXPECT_EQ(five->GetPixelFormat(), GFXTexture::kFormatRGBA);
    EXPECT_EQ(five->GetMipCount(), 4);
    // Blocks shorter than level 0 are refused, and the texture stays empty.
    TexturePtr shortBlocks = NewTexture();
    // 8 x 8 pixels need four blocks of 8 bytes, and only one is given. Compression support is
    // still off, so this goes through the decoder.
    EXPECT_FALSE(shortBlocks->CreateImage(GFXTexture::kFormatDXT1, 0, 0, 8, 8, 1, dxt1.data(), 8, 1, 0));
    EXPECT_EQ(shortBlocks->GetPixelFormat(), 0);
}

TEST_F(GFXTextureTest, LevelsAreRebuiltFromLevelZero)
{
    Caps().keepsTextureCopies = 1;
    // Level 0 of 4 x 2 RGB pixels followed by levels of the file's own that must be ignored.
    Bytes pixels = {0,  0,  0,  40, 40, 40, 100, 0, 0, 100, 0, 0,   //
                    80, 80, 80, 120, 120, 120, 0, 100, 0, 0, 100, 0};
    // Nine filler bytes, the size of a 2 x 1 and a 1 x 1 level. If the supplied levels were used,
    // 0xAB would appear in the results below.
    pixels.resize(pixels.size() + 2 * 3 + 3, 0xAB);
    TexturePtr texture = NewTexture();
    ASSERT_TRUE(texture->CreateImage(GFXTexture::kFormatRGB, 0, 0, 4, 2, 1, pixels.data(), uint32_t(pixels.size()), 0, 0));
    ASSERT_EQ(texture->GetMipCount(), 3);
    ASSERT_EQ(texture->GetGraphicMemorySize(), uint32_t(24 + 6 + 3));
    const uint8_t* copy = texture->GetPixelCopy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Bytes(copy, copy + 24), Bytes(pixels.begin(), pixels.begin() + 24));
    // Each pixel is the average of a 2 x 2 square. The left one is (0 + 40 + 80 + 120) / 4 = 60;
    // the right one mixes two pixels of red 100 with two of green 100 and gives 50, 50, 0.
    EXPECT_EQ(Bytes(copy + 24, copy + 30), (Bytes{60, 60, 60, 50, 50, 0}));
    // The last level averages the two pixels before it: (60 + 50) / 2 = 55 twice, and (60 + 0) / 2
    // = 30.
    EXPECT_EQ(Bytes(copy + 30, copy + 33), (Bytes{55, 55, 30}));
    // The device received the rebuilt chain.
    const Bytes level1 = ReadTextureRGBA(texture.get(), 1);
    EXPECT_EQ(level1, (Bytes{60, 60, 60, 255, 50, 50, 0, 255}));

    // A format the device refuses leaves the texture empty.
    EXPECT_FALSE(texture->CreateImage(2, 0, 0, 4, 2, 1, pixels.data(), uint32_t(pixels.size()), 1, 0));
    EXPECT_EQ(texture->GetPixelFormat(), 0);
    EXPECT_EQ(texture->GetMipCount(), 0);
}

// Rows of three-byte pixels are packed without padding: every level, and a rectangle written
// later, reaches the device as the texture holds it, also where a row's length is not a
// multiple of four bytes (the 2 x 2 level, the 3-pixel-wide rectangle).
TEST_F(GFXTextureTest, ThreeBytePixelRowsReachTheDeviceUnpadded)
{
    Caps().keepsTextureCopies = 1;
    const Bytes pixels = Pattern(8 * 8, 3);
    TexturePtr  texture = NewTexture();
    ASSERT_TRUE(texture->CreateImage(GFXTexture::kFormatRGB, 0, 0, 8, 8, 1, pixels.data(), uint32_t(pixels.size()), 0, 0));
    ASSERT_EQ(texture->GetMipCount(), 4);
    const uint8_t* copy = texture->GetPixelCopy();
    ASSERT_NE(copy, nullptr);
    // Drops every fourth byte, the alpha that the read adds, so the result lines up with
    // three-byte pixels.
    auto rgb = [](const Bytes& rgba) {
        Bytes out;
        for (size_t i = 0; i + 3 < rgba.size(); i += 4) out.insert(out.end(), rgba.begin() + i, rgba.begin() + i + 3);
        return out;
    };
    // Levels lie one after another in the copy: 192, 48, 12 and 3 bytes, at offsets 0, 192, 240
    // and 252. A row of the 2 x 2 level is 6 bytes long, which an upload with four-byte row
    // alignment would read as 8.
    size_t offset = 0;
    for (int level = 0, side = 8; level < 4; ++level, side /= 2)
    {
        const size_t size = size_t(side) * side * 3;
        EXPECT_EQ(rgb(ReadTextureRGBA(texture.get(), level)), Bytes(copy + offset, copy + offset + size)) << "level " << level;
        offset += size;
    }

    const Bytes patch = Pattern(3 * 2, 3, 200);
    // Writes 3 x 2 pixels at (2, 5) of level 0. Its first pixel lands at byte (5 * 8 + 2) * 3 =
    // 126, and each row is 9 bytes long.
    ASSERT_TRUE(texture->UpdatePixels(patch.data(), 2, 5, 3, 2, 1));
    Bytes want(pixels);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) want[((5 + y) * 8 + 2 + x) * 3 + c] = patch[(y * 3 + x) * 3 + c];
    EXPECT_EQ(rgb(ReadTextureRGBA(texture.get(), 0)), want);
}

TEST_F(GFXTextureTest, EntryPointsByUsage)
{
    TexturePtr texture = NewTexture();
    // The three ordinary entry points refuse the render buffer usage; CreateRenderTexture16
    // accepts it further down.
    EXPECT_FALSE(texture->Create(8, 8, 1, GFXTexture::kUsageRenderBuffer, 0, 0, nullptr, 0, 3, 1));
    EXPECT_FALSE(texture->CreateRGB(8, 8, 1, GFXTexture::kUsageRenderBuffer, 0, 0, nullptr, 0, 1, 1));
    EXPECT_FALSE(texture->CreateRGB16(8, 8, 1, GFXTexture::kUsageRenderBuffer, 0, 0, nullptr, 0, 22, 1));

    // Ordinary textures without pixels start white, in each entry's format.
    ASSERT_TRUE(texture->CreateRGB(4, 4, 1, GFXTexture::kUsageStatic, 0, 0, nullptr, 0, 1, 0));
    EXPECT_EQ(texture->GetPixelFormat(), GFXTexture::kFormatRGB);
    EXPECT_EQ(ReadTextureRGBA(texture.get()), Bytes(64, 0xFF));
    ASSERT_TRUE(texture->CreateRGB16(4, 4, 1, GFXTexture::kUsageDynamic, 0, 0, nullptr, 0, 1, 0));
    EXPECT_EQ(texture->GetPixelFormat(), GFXTexture::kFormatRGB565);

    // Render textures: a depth texture with usage 2, a render buffer with usage 3.
    if (mesa->Device().HasCapability(GFXDevice::kCapDepthTextures))
    {
        GLES2Recorder gl(true);
        TexturePtr depth = NewTexture();
        ASSERT_TRUE(depth->CreateRenderTexture(64, 64, 1, GFXTexture::kUsageRenderTexture, 0, 0));
        EXPECT_EQ(depth->GetPixelFormat(), GFXTexture::kFormatDepth24);
        EXPECT_NE(depth->GetDeviceImage(), 0u);
        // The size is asserted first because the next line indexes the list. Argument 2 of
        // glTexImage2D is the internal format, after target and level.
        ASSERT_EQ(gl.CallsNamed("TexImage2D").size(), 1u);
        EXPECT_EQ(gl.CallsNamed("TexImage2D")[0].args[2], double(GL_DEPTH_COMPONENT));
    }
    TexturePtr buffer = NewTexture();
    ASSERT_TRUE(buffer->CreateRenderTexture16(64, 64, 1, GFXTexture::kUsageRenderBuffer, 0, 0));
    EXPECT_EQ(buffer->GetPixelFormat(), GFXTexture::kFormatDepth16);
    EXPECT_EQ(buffer->GetUsage(), GFXTexture::kUsageRenderBuffer);
}

TEST_F(GFXTextureTest, UpdatePixelsWritesARectangleOrWholeLevels)
{
    TexturePtr empty = NewTexture();
    const Bytes pixels = Pattern(8 * 8 * 2, 4);
    // Width and height of 0 mean whole levels, but a texture without an image has none to write.
    EXPECT_FALSE(empty->UpdatePixels(pixels.data(), 0, 0, 0, 0, 1));
    const Bytes dxt1(8, 0);
    TexturePtr compressed = NewTexture();
    ASSERT_TRUE(compressed->CreateImage(GFXTexture::kFormatDXT1, 0, 0, 4, 4, 1, dxt1.data(), 8, 1, 0));
    EXPECT_FALSE(compressed->UpdatePixels(dxt1.data(), 0, 0, 0, 0, 1));

    TexturePtr texture = NewTexture();
    // Created without pixels, so it starts white; the expected image below is therefore filled
    // with 0xFF before the rectangle is placed in it.
    ASSERT_TRUE(texture->Create(4, 4, 1, GFXTexture::kUsageStatic, 0, 0, nullptr, 0, 3, 1));
    // One rectangle of level 0: 2 x 2 pixels at (1, 2).
    const Bytes rect = Pattern(4, 4, 9);
    ASSERT_TRUE(texture->UpdatePixels(rect.data(), 1, 2, 2, 2, 1));
    Bytes expected(64, 0xFF);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 4; ++c) expected[((2 + y) * 4 + 1 + x) * 4 + c] = rect[(y * 2 + x) * 4 + c];
    EXPECT_EQ(ReadTextureRGBA(texture.get()), expected);
    // Starting at 3, two pixels would end at 5 in an image 4 wide. The rectangle is refused, not
    // clipped.
    EXPECT_FALSE(texture->UpdatePixels(rect.data(), 3, 3, 2, 2, 1)); // leaves the image

    // Whole levels: every level of an 8 x 8 chain from one block.
    TexturePtr chain = NewTexture();
    ASSERT_TRUE(chain->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 8, 8, 1, pixels.data(), uint32_t(pixels.size()), 0, 0));
    ASSERT_EQ(chain->GetMipCount(), 4);
    // All four levels in one block: 64 + 16 + 4 + 1 pixels, 340 bytes. Level 0 takes bytes 0 to
    // 255 and level 1 bytes 256 to 319.
    const Bytes levels = Pattern(64 + 16 + 4 + 1, 4, 3);
    // A last argument of 0 means every level, as opposed to the single level written above.
    ASSERT_TRUE(chain->UpdatePixels(levels.data(), 0, 0, 0, 0, 0));
    EXPECT_EQ(ReadTextureRGBA(chain.get(), 0), Bytes(levels.begin(), levels.begin() + 256));
    const Bytes level1 = ReadTextureRGBA(chain.get(), 1);
    EXPECT_EQ(level1, Bytes(levels.begin() + 256, levels.begin() + 320));
    EXPECT_FALSE(chain->UpdatePixels(levels.data(), 1, 0, 4, 4, 2)); // whole levels only
}

TEST_F(GFXTextureTest, MemoryIsCountedForEveryLevel)
{
    struct Case { uint8_t format; uint16_t width, height; uint8_t levels; uint32_t bytes; };
    // Block formats round each side up to whole 4 x 4 blocks, so the 2 x 2 and 1 x 1 levels of
    // DXT1 still cost 8 bytes each. For plain formats a side stops at 1: RGBA 8 x 2 goes on as 4 x
    // 1, 2 x 1 and 1 x 1, giving 64 + 16 + 8 + 4.
    const Case cases[] = {
        {GFXTexture::kFormatDXT1, 8, 8, 4, 32 + 8 + 8 + 8},
        {GFXTexture::kFormatDXT5, 8, 8, 4, 64 + 16 + 16 + 16},
        {GFXTexture::kFormatETC1, 4, 4, 3, 8 * 3},
        {GFXTexture::kFormatRGBA, 8, 2, 4, 64 + 16 + 8 + 4},
        {GFXTexture::kFormatRGB, 4, 1, 3, 12 + 6 + 3},
        {GFXTexture::kFormatRGBA4444, 4, 4, 1, 32},
    };
    for (const Case& c : cases)
    {
        const Bytes pixels(c.bytes, 0);
        // The counter is shared by the whole process, so only the difference from this value says
        // anything about the texture.
        const uint32_t before = Memory::GetGraphicBytes();
        TexturePtr texture = NewTexture();
        ASSERT_TRUE(texture->CreateImage(c.format, 0, 0, c.width, c.height, 1, pixels.data(), c.bytes, c.levels, 0))
            << int(c.format);
        EXPECT_EQ(texture->GetGraphicMemorySize(), c.bytes) << int(c.format);
        EXPECT_EQ(Memory::GetGraphicBytes() - before, c.bytes) << int(c.format);
        texture->ReleaseDeviceImage();
        EXPECT_EQ(Memory::GetGraphicBytes(), before);
    }
    // PVRTC has a minimum of 2 x 2 blocks: at two bits per pixel 8 x 8 would need 16 bytes but
    // takes 32. At 32 x 32 the four-bit format is above its minimum, 1024 / 2 = 512. ATC rounds 5
    // x 5 up to four blocks of 16 bytes.
    EXPECT_EQ(GFXTexture::GetLevelSize(GFXTexture::kFormatPVRTC2RGB, 8, 8), 32u);
    EXPECT_EQ(GFXTexture::GetLevelSize(GFXTexture::kFormatPVRTC4RGBA, 32, 32), 512u);
    EXPECT_EQ(GFXTexture::GetLevelSize(GFXTexture::kFormatATCRGBA, 5, 5), 64u);
}

TEST_F(GFXTextureTest, RestoreRecreatesAnUnnamedTextureFromItsCopy)
{
    // Has to be set before the creation: the texture has no name to load it by, so its own copy is
    // the only source for the restore.
    Caps().keepsTextureCopies = 1;
    const Bytes pixels = Pattern(4 * 4, 4, 5);
    TexturePtr texture = NewTexture();
    ASSERT_TRUE(texture->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 4, 4, 1, pixels.data(), uint32_t(pixels.size()), 1, 0));
    texture->ReleaseDeviceImage();
    EXPECT_EQ(texture->GetDeviceImage(), 0u);
    const uint32_t counted = Memory::GetGraphicBytes();
    ASSERT_TRUE(texture->RestoreDeviceImage());
    EXPECT_NE(texture->GetDeviceImage(), 0u);
    EXPECT_EQ(Memory::GetGraphicBytes(), counted);
    EXPECT_EQ(ReadTextureRGBA(texture.get()), pixels);
}
