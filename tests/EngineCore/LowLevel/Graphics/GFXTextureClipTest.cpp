/*
 * Checks texture clips, which pick a frame by time and are stored as a list of texture names with
 * a duration, and the small file of a texture cube. The tests write tiny textures to a temporary
 * data folder, obtain them through the resource factory and add them to a clip. Saved clips are
 * loaded again into new objects, while old and damaged files are written byte by byte. Textures
 * must be on disk before they are requested, and each test releases the resources it obtained.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureCube.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"
#include "support/KernelDeviceFixture.h"

namespace
{
class GFXTextureClipTest : public KernelDeviceFixture
{
protected:
    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        // A fatal failure in the base SetUp() only returns from that function, so it must be
        // checked here before going on.
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(dir.Path() + "/Resources/Textures");
        std::filesystem::create_directories(dir.Path() + "/Resources/TextureClips");
        std::filesystem::create_directories(dir.Path() + "/Resources/TextureCubes");
    }
    void WriteTexture(const std::string& name)
    {
        // Two by two pixels of three channels make the 12 bytes; the tests use the textures by
        // name and never look at the colours.
        const uint8_t pixels[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        ASSERT_TRUE(ImageUtils::WriteTGA((dir.Path() + "/Resources/Textures/" + name + ".tga").c_str(), 2, 2, 3, pixels,
                                         false, false));
    }
    // The new clip is not filled from a file here: a test adds frames itself or calls Load(). The
    // caller releases it.
    GFXTextureClip* NewClip(const char* name)
    {
        return static_cast<GFXTextureClip*>(factory->NewResource(kResourceTypeTextureClip, String(name)));
    }
    // Fetches the texture by name from the files written earlier; the caller owns a reference and
    // must release it.
    GFXTexture* Texture(const char* name)
    {
        return static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, String(name)));
    }
};
}

TEST_F(GFXTextureClipTest, FrameAtTimeLoopsOverTheDuration)
{
    for (const char* name : {"f0", "f1", "f2", "f3"}) WriteTexture(name);
    GFXTextureClip* clip = NewClip("anim");
    ASSERT_NE(clip, nullptr);
    // Without frames there is nothing to choose, so the result is null.
    EXPECT_EQ(clip->GetFrameAtTime(0.0f), nullptr);
    std::vector<GFXTexture*> frames;
    for (const char* name : {"f0", "f1", "f2", "f3"})
    {
        frames.push_back(Texture(name));
        ASSERT_NE(frames.back(), nullptr);
        ASSERT_TRUE(clip->AddFrame(frames.back()));
    }
    clip->SetDuration(2.0f);
    struct Case { float time; int frame; };
    // Four frames over 2 seconds last 0.5 each: 1.99 / 0.5 = 3.98 gives frame 3, 2.0 wraps to
    // frame 0, and -0.5 wraps to 1.5, which is frame 3. Times that are not finite fall back to
    // frame 0.
    for (const Case& c : {Case{0.0f, 0}, Case{0.49f, 0}, Case{0.5f, 1}, Case{1.99f, 3}, Case{2.0f, 0}, Case{-0.5f, 3},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0}, Case{INFINITY, 0}})
        EXPECT_EQ(clip->GetFrameAtTime(c.time), frames[c.frame]) << c.time;
    // A zero, tiny or NaN duration gives no usable frame length, so the first frame is expected
    // whatever the time.
    for (float duration : {0.0f, 1e-7f, std::numeric_limits<float>::quiet_NaN()})
    {
        clip->SetDuration(duration);
        for (float time : {0.0f, 0.7f, 5.0f, -3.0f}) EXPECT_EQ(clip->GetFrameAtTime(time), frames[0]) << duration;
    }
    clip->Release();
    for (GFXTexture* t : frames) t->Release();
}

TEST_F(GFXTextureClipTest, FileRoundTripsAndMissingFramesAreSkipped)
{
    for (const char* name : {"a", "b", "c"}) WriteTexture(name);
    GFXTextureClip* clip = NewClip("walk");
    for (const char* name : {"a", "b", "c"})
    {
        GFXTexture* t = Texture(name);
        clip->AddFrame(t);
        // The test gives up its reference at once, yet the clip's frames must stay usable for
        // Save() and GetDependencies() below.
        t->Release();
    }
    clip->SetDuration(3.5f);
    ASSERT_TRUE(clip->Save());

    // Dependencies: (1, name) once per texture, appended to what the list holds.
    ResourceRefList list;
    // Since "b" is already listed, only "a" and "c" are appended, in frame order, giving b, a, c.
    list.AddUnique(1, String("b"));
    EXPECT_TRUE(clip->GetDependencies(kResourceTypeTexture, list, false));
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_TRUE(list[1].name == "a");
    EXPECT_TRUE(list[2].name == "c");
    // The result tells whether something was added: a second pass finds every name present, and
    // asking for another type adds nothing.
    EXPECT_FALSE(clip->GetDependencies(kResourceTypeTexture, list, false));
    EXPECT_FALSE(clip->GetDependencies(kResourceTypeTextureClip, list, false));
    list.Free();
    EXPECT_EQ(list.GetCount(), 0u);
    clip->Release();

    GFXTextureClip* loaded = NewClip("walk");
    ASSERT_TRUE(loaded->Load());
    ASSERT_EQ(loaded->GetFrameCount(), 3u);
    EXPECT_TRUE(loaded->GetFrame(2)->GetName() == "c");
    EXPECT_FLOAT_EQ(loaded->GetDuration(), 3.5f);
    // Reload empties the list first.
    ASSERT_TRUE(loaded->Reload());
    // If the old frames were kept, the count would be 6.
    EXPECT_EQ(loaded->GetFrameCount(), 3u);
    loaded->Release();

    // A missing texture is skipped with its warning.
    std::filesystem::remove(dir.Path() + "/Resources/Textures/b.tga");
    LogCapture log;
    GFXTextureClip* partial = NewClip("walk");
    ASSERT_TRUE(partial->Load());
    EXPECT_EQ(partial->GetFrameCount(), 2u);
    bool warned = false;
    // Other messages may be logged too, so one entry with this exact text on channel 3 is enough.
    for (const auto& e : log.Entries()) warned |= e.text == "Could not load texture" && e.channel == 3;
    EXPECT_TRUE(warned);
    partial->Release();
}

TEST_F(GFXTextureClipTest, OlderAndDamagedFiles)
{
    WriteTexture("a");
    // Version 1: no duration, which stays 1.0.
    const std::string path = dir.Path() + "/Resources/TextureClips/old.txc";
    // The explicit length is needed because the literal contains zero bytes. The 17 bytes are the
    // tag 7, version 1, frame count 4, name length 4 and the letter "a".
    std::string bytes("\x03\0\0\0NcP\x01\x01\0\0\0\x01\0\0\0a", 17);
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    GFXTextureClip* clip = NewClip("old");
    ASSERT_TRUE(clip->Load());
    EXPECT_EQ(clip->GetFrameCount(), 1u);
    EXPECT_FLOAT_EQ(clip->GetDuration(), 1.0f);
    clip->Release();

    // A frame count far beyond the bytes and a name cut short: the names that are there load.
    std::string damaged("\x03\0\0\0NcP\x02\xFF\xFF\xFF\xFF\x01\0\0\0a\x09\0\0\0ab", 22);
    {
        FILE* f = std::fopen((dir.Path() + "/Resources/TextureClips/bad.txc").c_str(), "wb");
        std::fwrite(damaged.data(), 1, damaged.size(), f);
        std::fclose(f);
    }
    GFXTextureClip* bad = NewClip("bad");
    ASSERT_TRUE(bad->Load());
    EXPECT_EQ(bad->GetFrameCount(), 1u);
    // The data ends before any duration, so the clip keeps its initial 1.0.
    EXPECT_FLOAT_EQ(bad->GetDuration(), 1.0f);
    bad->Release();
}

TEST_F(GFXTextureClipTest, CubeFileIsItsHeader)
{
    GFXTextureCube* cube = static_cast<GFXTextureCube*>(factory->NewResource(kResourceTypeTextureCube, String("sky")));
    ASSERT_NE(cube, nullptr);
    ASSERT_TRUE(cube->Save());
    const std::string saved = dir.ReadFile("Resources/TextureCubes/sky.tcm");
    ASSERT_EQ(saved.size(), 8u); // the tag's length, its three letters and the version
    EXPECT_EQ(saved.substr(0, 5), std::string("\x03\0\0\0N", 5));
    // Byte 7 follows the 4 length bytes and 3 letters, so it is the version.
    EXPECT_EQ(saved[7], 1);
    EXPECT_TRUE(cube->Load());
    cube->Release();
    // Creating the object works without a file; only Load() reports that it is missing, and the
    // object must still be released.
    GFXTextureCube* missing = static_cast<GFXTextureCube*>(factory->NewResource(kResourceTypeTextureCube, String("none")));
    EXPECT_FALSE(missing->Load());
    missing->Release();
}
