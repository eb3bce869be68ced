/*
 * Checks a pixel map, an RGBA image in memory that is drawn on between Lock and Unlock and then
 * sent whole to a texture the map owns. Helpers build the bytes of a map file, fill images with a
 * known pattern and read the texture back through a framebuffer, so the copy in memory and the
 * copy on the device can be compared separately. The fixture supplies the factory, a device and a
 * temporary folder, and the tests release the maps they make. The last test drives the texture's
 * own UpdatePixels without a map.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"
#include "support/KernelDeviceFixture.h"

namespace
{
// A pixel map file: resource header (tag "NcP", version), stored word, width, height.
std::string PixelMapFile(uint32_t stored, uint16_t width, uint16_t height, uint8_t version = 1, const char* tag = "NcP")
{
    // The result is 16 bytes: 4 of tag length, 3 of tag, 1 of version, 4 of stored word and 2 each
    // of width and height. Numbers are copied in the byte order of the machine running the test.
    // The tag must have at least three characters, as exactly three are read.
    std::string bytes;
    const uint32_t tagLength = 3;
    bytes.append(reinterpret_cast<const char*>(&tagLength), 4);
    bytes.append(tag, 3);
    bytes.push_back(char(version));
    bytes.append(reinterpret_cast<const char*>(&stored), 4);
    bytes.append(reinterpret_cast<const char*>(&width), 2);
    bytes.append(reinterpret_cast<const char*>(&height), 2);
    return bytes;
}

// The RGBA bytes of a texture's level 0, row 0 first, read through a framebuffer.
std::vector<uint8_t> ReadTexture(const GFXTexture* texture)
{
    const int w = texture->GetWidth(), h = texture->GetHeight();
    // The filler 0xEE differs from transparent black, so a read that writes nothing cannot pass
    // for a cleared image.
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0xEE);
    GLuint framebuffer = 0;
    g_gles2.GenFramebuffers(1, &framebuffer);
    g_gles2.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    g_gles2.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->GetDeviceImage(), 0);
    // An incomplete framebuffer gives an empty vector, which no comparison with a real image
    // accepts.
    if (g_gles2.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
    {
        // With alignment 1 the rows follow each other without padding for any width. An alignment
        // of 8 would stretch a row of 5 pixels from 20 to 24 bytes.
        g_gles2.PixelStorei(GL_PACK_ALIGNMENT, 1);
        g_gles2.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    else
        pixels.clear();
    g_gles2.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gles2.DeleteFramebuffers(1, &framebuffer);
    return pixels;
}

// Byte i is (i * 7 + 3) modulo 256, so the first pixel is 3, 10, 17, 24. As 7 is odd, values
// repeat only after 256 bytes; in an 8x4 image, 128 bytes long, each value is unique and swapped
// rows or channels show up.
std::vector<uint8_t> Pattern(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 3);
    return pixels;
}

// Collects the copy in memory row by row from row 0, the order Pattern and ReadTexture use, so the
// three can be compared directly.
std::vector<uint8_t> MapBytes(const GFXPixelMap& map)
{
    std::vector<uint8_t> bytes;
    for (uint16_t y = 0; y < map.GetHeight(); ++y)
        for (uint16_t x = 0; x < map.GetWidth(); ++x) bytes.insert(bytes.end(), map.GetPixelBytes(x, y), map.GetPixelBytes(x, y) + 4);
    return bytes;
}

// Answers one size for the largest texture the library takes, while it lives.
class MaxTextureSizeOverride
{
public:
    // The replaced function is kept twice: in the member for the destructor and in a static for
    // Answer, which has no object to ask. Only one override may live at a time, since a second
    // would save Answer itself as the function to forward to, and Answer would then call itself.
    explicit MaxTextureSizeOverride(GLint size) : m_saved(g_gles2.GetIntegerv)
    {
        s_size  = size;
        s_saved = m_saved;
        g_gles2.GetIntegerv = &Answer;
    }
    ~MaxTextureSizeOverride() { g_gles2.GetIntegerv = m_saved; }

private:
    // Has the signature of the function it replaces. Queries for other names go on to the saved
    // function, so the rest of the device's limits stay real.
    static void Answer(GLenum name, GLint* values)
    {
        if (name == GL_MAX_TEXTURE_SIZE) *values = s_size;
        else s_saved(name, values);
    }
    static GLint s_size;
    static void (*s_saved)(GLenum, GLint*);
    void (*m_saved)(GLenum, GLint*);
};
GLint MaxTextureSizeOverride::s_size = 0;
void (*MaxTextureSizeOverride::s_saved)(GLenum, GLint*) = nullptr;

// Adds map creation and file writing to the kernel and device fixture.
class GFXPixelMapTest : public KernelDeviceFixture
{
protected:

    // A map of that size made by the factory's creation function for kind 24.
    GFXPixelMap* Make(uint16_t width, uint16_t height)
    {
        GFXPixelMap* map = static_cast<GFXPixelMap*>(factory->CreateResource(kResourceTypePixelMap));
        if (map && !map->Create(width, height))
        {
            // The caller gets only null and could not release the map, so the reference is given
            // back here. A failed creation and a failed Create look the same to the test.
            map->Release();
            return nullptr;
        }
        return map;
    }

    // Takes the bare resource name, as GetResource does: "big" becomes
    // Resources/PixelMaps/big.pmp. The folder is made first, and making it again does no harm.
    void WriteFile(const char* name, const std::string& bytes)
    {
        std::filesystem::create_directories(dir.Path() + "/Resources/PixelMaps");
        dir.WriteFile((std::string("Resources/PixelMaps/") + name + ".pmp").c_str(), bytes);
    }
};
}

// The count of unnamed resources is compared with its value before the map, not with 0. It rises
// by one for the texture and falls back on release, because the map held the texture's only
// reference.
TEST_F(GFXPixelMapTest, NewMapHoldsItsTextureAndStartsWithTheInitialModes)
{
    const uint32_t temporaryTextures = factory->CountUnnamed();
    GFXPixelMap* map = static_cast<GFXPixelMap*>(factory->CreateResource(kResourceTypePixelMap));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetKind(), 24u);
    EXPECT_TRUE(map->IsSaveable());
    ASSERT_NE(map->GetTexture(), nullptr);
    EXPECT_EQ(map->GetTexture()->GetKind(), 1u);
    EXPECT_EQ(map->GetTexture()->GetRefCount(), 1u);
    EXPECT_EQ(factory->CountUnnamed(), temporaryTextures + 1);
    EXPECT_EQ(map->GetPenMode(), GFXPixelMap::kPenModeSolid);
    EXPECT_EQ(map->GetFillMode(), GFXPixelMap::kFillModeNone);
    EXPECT_EQ(map->GetBlendMode(), GFXPixelMap::kBlendModeDecal);
    EXPECT_EQ(map->GetPenColor(), 0xFFFFFFFFu);
    EXPECT_EQ(map->GetFillColor(), 0xFFFFFFFFu);
    // Without an image nothing can be drawn.
    EXPECT_FALSE(map->Lock());

    ASSERT_TRUE(map->Create(6, 3));
    EXPECT_EQ(map->GetTexture()->GetWidth(), 6);
    EXPECT_EQ(map->GetTexture()->GetHeight(), 3);
    EXPECT_EQ(map->GetTexture()->GetPixelFormat(), GFXTexture::kFormatRGBA);
    EXPECT_EQ(map->GetState() & (GFXPixelMap::kStateExchangeRB0 | GFXPixelMap::kStateExchangeRB1), 0);
    // The ends are exclusive. A fresh image counts as dirty over its full size, so the first
    // unlock uploads it even if nothing was drawn.
    EXPECT_EQ(map->GetDirtyEndX(), 6);
    EXPECT_EQ(map->GetDirtyEndY(), 3);
    map->Release();
    // The map's texture went with it.
    EXPECT_EQ(factory->CountUnnamed(), temporaryTextures);
}

TEST_F(GFXPixelMapTest, UnlockUploadsTheWholeImageAndThePixelReadsBack)
{
    GFXPixelMap* map = Make(8, 4);
    ASSERT_NE(map, nullptr);
    // Before anything is drawn the image is transparent black, also after a size change.
    ASSERT_TRUE(map->Lock());
    map->Unlock(true);
    EXPECT_EQ(ReadTexture(map->GetTexture()), std::vector<uint8_t>(8 * 4 * 4, 0));
    // A white pixel is uploaded first so that the second Create has something to clear; otherwise
    // the zeros could be left over from the first upload.
    ASSERT_TRUE(map->Lock());
    map->SetPixel(0, 0, 0xFFFFFFFFu);
    map->Unlock(true);
    ASSERT_TRUE(map->Create(8, 4));
    ASSERT_TRUE(map->Lock());
    map->Unlock(true);
    EXPECT_EQ(ReadTexture(map->GetTexture()), std::vector<uint8_t>(8 * 4 * 4, 0));
    const std::vector<uint8_t> pattern = Pattern(8, 4);
    ASSERT_TRUE(map->Lock());
    map->SetPixels(pattern.data());
    map->Unlock(true);
    EXPECT_EQ(ReadTexture(map->GetTexture()), pattern);
    // An empty area has its minimum at the width and its end at 0. Taking the minimum and maximum
    // with the first pixel drawn then gives just that pixel: for x = 1 below, min(8, 1) = 1 and
    // max(0, 2) = 2.
    EXPECT_EQ(map->GetDirtyMinX(), 8); // emptied by the upload
    EXPECT_EQ(map->GetDirtyEndX(), 0);

    // Created after the earlier uploads, so its count starts at zero. The calls still reach the
    // library, which the read back below depends on.
    GLES2Recorder gl(true);
    ASSERT_TRUE(map->Lock());
    // Red is the top byte of the colour and alpha the lowest, so this is stored as 255, 0, 0, 128.
    map->SetPixel(1, 2, 0xFF000080u);
    EXPECT_EQ(map->GetDirtyMinX(), 1);
    EXPECT_EQ(map->GetDirtyMinY(), 2);
    EXPECT_EQ(map->GetDirtyEndX(), 2);
    EXPECT_EQ(map->GetDirtyEndY(), 3);
    map->Unlock(true);
    EXPECT_FALSE(map->IsLocked());
    // One change still sends the whole image.
    EXPECT_TRUE(gl.Has("TexSubImage2D", {GL_TEXTURE_2D, 0, 0, 0, 8, 4, GL_RGBA, GL_UNSIGNED_BYTE}));
    EXPECT_EQ(gl.Count("TexSubImage2D"), 1);

    const std::vector<uint8_t> device = ReadTexture(map->GetTexture());
    ASSERT_EQ(device.size(), pattern.size());
    // Byte offset of pixel (1, 2) in rows of 8 pixels: (16 + 1) * 4 = 68.
    const size_t at = (2 * 8 + 1) * 4;
    EXPECT_EQ(std::vector<uint8_t>(device.begin() + at, device.begin() + at + 4), (std::vector<uint8_t>{255, 0, 0, 128}));
    std::vector<uint8_t> expected = pattern;
    // These four bytes were checked above. Copying them leaves the comparison to prove that the
    // other 124 bytes kept the pattern.
    std::memcpy(&expected[at], device.data() + at, 4);
    EXPECT_EQ(device, expected);
    const uint8_t* pixel = map->GetPixelBytes(1, 2);
    ASSERT_NE(pixel, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{255, 0, 0, 128}));

    // Nothing changed since: the next unlock sends nothing; neither does one without upload.
    gl.Clear();
    ASSERT_TRUE(map->Lock());
    map->Unlock(true);
    ASSERT_TRUE(map->Lock());
    map->SetPixel(0, 0, 0x01020304u);
    map->Unlock(false);
    EXPECT_EQ(gl.Count("TexSubImage2D"), 0);
    map->Release();
}

// The map is first uploaded with a known pattern, so its dirty area is empty and a stray write
// shows in the bytes, in the dirty area or as an upload.
TEST_F(GFXPixelMapTest, DrawingWhileUnlockedOrOutsideTheImageChangesNothing)
{
    GFXPixelMap* map = Make(5, 3);
    ASSERT_NE(map, nullptr);
    const std::vector<uint8_t> pattern = Pattern(5, 3);
    ASSERT_TRUE(map->Lock());
    map->SetPixels(pattern.data());
    map->Unlock(true);
    ASSERT_EQ(MapBytes(*map), pattern);

    GLES2Recorder gl(true);
    const std::vector<uint8_t> other(5 * 3 * 4, 0x11);
    map->SetPixel(0, 0, 0x12345678u);
    map->SetPixels(other.data());
    // An unlock without a lock before it must not upload either.
    map->Unlock(true);
    EXPECT_EQ(MapBytes(*map), pattern);
    EXPECT_EQ(map->GetDirtyEndX(), 0);
    EXPECT_EQ(gl.Count("TexSubImage2D"), 0);

    struct Case { uint16_t x, y; };
    // (5, 0) has the same offset as (0, 1), 0 * 5 + 5 = 5, so checking the offset alone would
    // change the wrong pixel. 65535 is the largest coordinate, and adding 1 to it in 16 bits would
    // wrap to 0. Some pairs have just one side out of range, so x and y must each be tested.
    const Case outside[] = {{5, 0}, {0, 3}, {5, 3}, {4, 65535}, {65535, 2}, {65535, 65535}};
    ASSERT_TRUE(map->Lock());
    for (const Case& c : outside)
    {
        map->SetPixel(c.x, c.y, 0xABCDEF01u);
        EXPECT_EQ(map->GetPixelBytes(c.x, c.y), nullptr);
    }
    EXPECT_EQ(MapBytes(*map), pattern);
    EXPECT_EQ(map->GetDirtyEndX(), 0);
    EXPECT_EQ(map->GetDirtyEndY(), 0);
    map->SetPixel(4, 2, 0xABCDEF01u); // the last pixel is inside
    EXPECT_EQ(map->GetPixelBytes(4, 2)[0], 0xAB);
    map->Unlock(true);
    map->Release();
}

TEST_F(GFXPixelMapTest, SizesAboveTheDevicesLargestTextureAreCapped)
{
    MaxTextureSizeOverride limit(2048);
    // The device keeps the limit in its caps, so the override has no effect on maps until the caps
    // are read again.
    mesa->Device().ReadGLCapabilities(); // reads the limit again
    ASSERT_EQ(mesa->Device().GetCaps().maxTextureSize, 2048u);

    // The file asks for twice the limit on both sides. Loading still succeeds, with the image made
    // at the capped size.
    WriteFile("big", PixelMapFile(0x01020304u, 4096, 4096));
    GFXPixelMap* map = static_cast<GFXPixelMap*>(factory->GetResource(kResourceTypePixelMap, String("big")));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetWidth(), 2048);
    EXPECT_EQ(map->GetHeight(), 2048);
    EXPECT_EQ(map->GetStoredWord(), 0x01020304u);
    EXPECT_EQ(map->GetTexture()->GetWidth(), 2048);
    EXPECT_TRUE(map->Lock());
    map->Unlock(false);
    map->Release();

    // One side alone is capped too; the size itself is allowed.
    map = Make(2048, 3000);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetWidth(), 2048);
    EXPECT_EQ(map->GetHeight(), 2048);
    map->Release();
}

// A map file holds the stored word and the size but no pixels, so the drawn pixel must leave no
// trace in the saved bytes.
TEST_F(GFXPixelMapTest, FileRoundTripKeepsTheStoredWordAndSize)
{
    const std::string original = PixelMapFile(0xCAFEF00Du, 6, 2);
    WriteFile("sky", original);
    GFXPixelMap* map = static_cast<GFXPixelMap*>(factory->GetResource(kResourceTypePixelMap, String("sky")));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetStoredWord(), 0xCAFEF00Du);
    EXPECT_EQ(map->GetWidth(), 6);
    EXPECT_EQ(map->GetHeight(), 2);
    ASSERT_TRUE(map->Lock());
    map->SetPixel(0, 0, 0xFFFFFFFFu); // pixels are never stored
    map->Unlock(true);

    // With the file removed, the bytes compared below can only come from Save.
    std::filesystem::remove(dir.Path() + "/Resources/PixelMaps/sky.pmp");
    ASSERT_TRUE(map->Save());
    // The match includes the tag: a map loaded with NcP is written back with NcP, while the new
    // map below gets NcX.
    EXPECT_EQ(dir.ReadFile("Resources/PixelMaps/sky.pmp"), original);
    map->Release();

    // A new map saves a stored word of 0; a map whose image failed still loads, unlockable.
    GFXPixelMap* fresh = static_cast<GFXPixelMap*>(factory->NewResource(kResourceTypePixelMap, String("fresh")));
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(fresh->Create(3, 1));
    ASSERT_TRUE(fresh->Save());
    EXPECT_EQ(dir.ReadFile("Resources/PixelMaps/fresh.pmp"), PixelMapFile(0, 3, 1, 1, "NcX")); // the kernel's tag
    fresh->Release();

    LogCapture log;
    // A size of 0x0 makes no image, so Lock fails, but the stored word shows that the file was
    // still read.
    WriteFile("empty", PixelMapFile(7, 0, 0));
    map = static_cast<GFXPixelMap*>(factory->GetResource(kResourceTypePixelMap, String("empty")));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetStoredWord(), 7u);
    EXPECT_FALSE(map->Lock());
    map->Release();

    // Another tag is refused; a newer version loads after the warning.
    WriteFile("bad", PixelMapFile(0, 4, 4, 1, "XYZ"));
    EXPECT_EQ(factory->GetResource(kResourceTypePixelMap, String("bad")), nullptr);
    EXPECT_TRUE(log.ContainsSubstring("Trying to load corrupted resource file 'bad'"));
    WriteFile("newer", PixelMapFile(0, 4, 4, 2));
    map = static_cast<GFXPixelMap*>(factory->GetResource(kResourceTypePixelMap, String("newer")));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetWidth(), 4);
    EXPECT_TRUE(log.ContainsSubstring("saved in a more recent format"));
    map->Release();
}

TEST_F(GFXPixelMapTest, OutOfMemoryIsReportedByTheCreateFunction)
{
    LogCapture log;
    // Fails just the next allocation. The count is set back to 0 afterwards so that a failure not
    // used up cannot hit later code.
    Memory::FailNextAllocations(1);
    EXPECT_EQ(factory->CreateResource(kResourceTypePixelMap), nullptr);
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(log.Contains("Not enough memory to allocate pixel map."));
}

TEST_F(GFXPixelMapTest, TextureUpdatePixelsRewritesLevelZero)
{
    GFXTexture* texture = GFXTexture::CreateResource();
    ASSERT_NE(texture, nullptr);
    const std::vector<uint8_t> pattern = Pattern(4, 2);
    EXPECT_FALSE(texture->UpdatePixels(pattern.data(), 0, 0, 0, 0, 1)); // no image yet

    ASSERT_TRUE(texture->Create(4, 2, 1, GFXTexture::kUsageDynamic, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 1));
    // A width and height of 0 stand for the whole image.
    EXPECT_TRUE(texture->UpdatePixels(pattern.data(), 0, 0, 0, 0, 1));
    EXPECT_EQ(ReadTexture(texture), pattern);

    // A rectangle: tightly packed rows of its own width.
    const std::vector<uint8_t> patch(2 * 1 * 4, 0x5A);
    EXPECT_TRUE(texture->UpdatePixels(patch.data(), 1, 1, 2, 1, 1));
    std::vector<uint8_t> expected = pattern;
    // The patch covers x 1 and 2 of row 1. It starts at byte (4 + 1) * 4 = 20 and is 2 * 4 = 8
    // bytes long.
    std::memset(&expected[(1 * 4 + 1) * 4], 0x5A, 8);
    EXPECT_EQ(ReadTexture(texture), expected);

    // Rectangles leaving the image and missing pixels are refused; the image stays.
    EXPECT_FALSE(texture->UpdatePixels(patch.data(), 3, 0, 2, 1, 1));
    // Above, x 3 plus width 2 reaches 5 in a width of 4. Here row 2 is the first one past a height
    // of 2.
    EXPECT_FALSE(texture->UpdatePixels(patch.data(), 0, 2, 1, 1, 1));
    EXPECT_FALSE(texture->UpdatePixels(nullptr, 0, 0, 0, 0, 1));
    EXPECT_EQ(ReadTexture(texture), expected);
    texture->Release();

    // A compressed image is not rewritten.
    GFXTexture* etc = GFXTexture::CreateResource();
    // ETC1 packs 4x4 pixels into 8 bytes, so this image is a single block.
    const std::vector<uint8_t> blocks(8, 0);
    ASSERT_TRUE(etc->CreateImage(GFXTexture::kFormatETC1, 0, 0, 4, 4, 1, blocks.data(), 8, 1, 0));
    EXPECT_FALSE(etc->UpdatePixels(blocks.data(), 0, 0, 0, 0, 1));
    etc->Release();
}
