/*
 * Draws a small known picture into the window's framebuffer, has the game save it as a screenshot,
 * and checks what comes out at the other end. Start brings up the kernel, the graphics device and
 * a game with one player, then registers two hooks. OnScreenshot copies the encoded picture into
 * shot, while OnCacheWrite puts texture files on disk and notes their names in store. The last
 * flag of SaveViewportToTexture that is a bool picks between these two routes. The tests decode
 * the bytes again and compare sizes and corner pixels, so encoding, resizing, rotation and texture
 * reload are checked by their results.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Platform/PlatformTest.h"
#include "support/GLContext.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/GLAvailability.h"

namespace
{
typedef std::vector<uint8_t> Bytes;

const uint32_t kLocalUser = 7;

// Holds the last picture handed over; a later call overwrites it, while calls keeps counting until
// a test resets it. answer is what the hook returns, so a test can play a host that refuses the
// picture.
struct Shot
{
    uint32_t    first = 0;
    std::string name;
    Bytes       bytes;
    int         calls  = 0;
    bool        answer = true;
};

// Copies the name and bytes out instead of keeping references, because the tests look at them
// after the call has returned. The return value reaches the caller: with answer false,
// SaveViewportToTexture gives false although this hook ran and counted the call.
bool OnScreenshot(uint32_t first, const String& name, const Buffer& bytes, void* user)
{
    Shot* s  = static_cast<Shot*>(user);
    s->first = first;
    s->name  = name.Chars();
    s->bytes.assign(bytes.GetData(), bytes.GetData() + bytes.GetSize());
    ++s->calls;
    return s->answer;
}

// A store for the cache that writes each file under the data folder by its cache name.
struct Store
{
    std::string              root;
    std::vector<std::string> names;
};

// Joins root and name directly, so root has to end in a slash. The name is noted before the file
// is opened, which means names lists attempted writes, in order.
bool OnCacheWrite(const String& name, const Buffer& bytes, void* user)
{
    Store* s = static_cast<Store*>(user);
    s->names.push_back(name.Chars());
    const std::filesystem::path path = s->root + name.Chars();
    // fopen creates a file but not its folders, and cache names such as
    // Resources/Textures/Shot.jpg contain some.
    std::filesystem::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(bytes.GetData(), 1, bytes.GetSize(), f);
    std::fclose(f);
    return true;
}

// The kernel's device on Mesa with its window target as the main render target, and a game
// whose local user is kLocalUser. The picture is red at the bottom-left pixel, green at the
// bottom-right one and blue elsewhere.
class GameScreenshotTest : public ::testing::Test
{
protected:
    // The game goes first, while the kernel is still up. The kernel is a singleton that outlives
    // the fixture, so its write hook must be cleared before store is destroyed. game is still null
    // when Start gave up early.
    void TearDown() override
    {
        if (game) game->Release();
        k.SetCacheWriteContentHook(nullptr, nullptr);
        k.SetMainRenderTarget(nullptr);
        k.Shutdown();
        PlatformTest::Reset();
    }

    // Returns false when the kernel or the device does not come up, leaving game null. The
    // environment has to be set before the device is initialised, since the window takes its size
    // from there.
    bool Start(int width, int height)
    {
        PlatformTest::Reset();
        // The window takes the size asked in the environment, portrait or not.
        const std::string w = std::to_string(width), h = std::to_string(height);
        env.Set("WIDTH", w.c_str()).Set("HEIGHT", h.c_str()).Unset("ORIENTATION");
        if (!k.Init(1)) return false;
        k.SetDataPath(String((dir.Path() + "/").c_str()));
        GFXDevice* device = k.GetGFXDevice();
        device->Init(0, 0, uint16_t(width), uint16_t(height), 0, 0, 0, 0, 0, 0, 0, 0);
        GLContext::PinDriverLibraries();
        if (!device->IsInitialized()) return false;
        k.SetMainRenderTarget(device->GetDefaultRenderTarget());
        this->width = width, this->height = height;
        // Only the first call clears to blue; clearing again in the second would wipe out the red
        // pixel.
        Paint(0, 0, 1.0f, 0.0f, 0.0f, true);
        Paint(width - 1, 0, 0.0f, 1.0f, 0.0f, false);

        game = VEK_NEW(Game, kMemoryTagNone);
        game->CreatePlayer(kLocalUser, 0, 0);
        game->SetDefaultUserID(kLocalUser);
        game->SetScreenshotHook(&OnScreenshot, &shot);
        // The same folder as the data path, so a texture file written through the hook is found
        // when the texture is loaded again.
        store.root = dir.Path() + "/";
        k.SetCacheWriteContentHook(&OnCacheWrite, &store);
        return true;
    }

    // Clears the whole picture blue first (when asked), then one pixel in a colour.
    void Paint(int x, int y, float r, float g, float b, bool clearFirst)
    {
        g_gles2.BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (clearFirst)
        {
            // A scissor box left enabled would confine the blue clear to its own area.
            g_gles2.Disable(GL_SCISSOR_TEST);
            g_gles2.ClearColor(0.0f, 0.0f, 1.0f, 1.0f);
            g_gles2.Clear(GL_COLOR_BUFFER_BIT);
        }
        g_gles2.Enable(GL_SCISSOR_TEST);
        g_gles2.Scissor(x, y, 1, 1);
        g_gles2.ClearColor(r, g, b, 1.0f);
        g_gles2.Clear(GL_COLOR_BUFFER_BIT);
        g_gles2.Disable(GL_SCISSOR_TEST);
    }

    // The RGBA pixels of the TGA the host received, rows as stored (the bottom row first).
    Bytes DecodeShotTGA(uint32_t& w, uint32_t& h)
    {
        uint32_t bpp = 0;
        EXPECT_TRUE(ImageUtils::GetTGAInfo(shot.bytes.data(), uint32_t(shot.bytes.size()), &w, &h, &bpp));
        EXPECT_EQ(bpp, 4u);
        Bytes pixels(size_t(w) * h * 4);
        EXPECT_TRUE(ImageUtils::DecodeTGA(shot.bytes.data(), uint32_t(shot.bytes.size()), w, h, pixels.data()));
        return pixels;
    }

    // Takes the four bytes of one pixel from tightly packed rows. In a picture 8 wide, pixel (3,
    // 2) starts at byte (2 * 8 + 3) * 4 = 76.
    static Bytes PixelOf(const Bytes& pixels, uint32_t w, uint32_t x, uint32_t y)
    {
        const size_t at = (size_t(y) * w + x) * 4;
        return Bytes(pixels.begin() + at, pixels.begin() + at + 4);
    }

    // Drives the deferred loads from this thread until CompleteDeferredLoad returns 0. The limit
    // of 20000 rounds, each sleeping at least a millisecond, lets a load that never ends show up
    // as a failed check instead of a hang.
    void WaitForDecode()
    {
        for (int i = 0; i < 20000 && k.GetResourceFactory()->CompleteDeferredLoad() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    Kernel&   k = Kernel::GetInstance();
    ScopedEnv env;
    TempDir   dir;
    // Stays null until Start has the device running; TearDown relies on that.
    Game*     game = nullptr;
    Shot      shot;
    Store     store;
    int       width = 0, height = 0;
};

// Four channels in RGBA order. The painted components are just 0.0 and 1.0, which become exactly 0
// and 255, so lossless formats can be compared for equality.
const Bytes kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

// Expands inside the test body, where the fixture's protected Start can be called.
#define REQUIRE_DEVICE(w, h) \
    VEK_REQUIRE_GL(Start(w, h))
}

TEST_F(GameScreenshotTest, HostReceivesTheEncodedPictureByExtension)
{
    REQUIRE_DEVICE(8, 4);
    // TGA: the read-back exactly, bottom row first.
    ASSERT_TRUE(game->SaveViewportToTexture(String("shot.tga"), false, 0, 0));
    EXPECT_EQ(shot.first, kLocalUser);
    EXPECT_EQ(shot.name, "shot.tga");
    uint32_t w = 0, h = 0;
    Bytes pixels = DecodeShotTGA(w, h);
    ASSERT_EQ(w, 8u);
    ASSERT_EQ(h, 4u);
    EXPECT_EQ(PixelOf(pixels, w, 0, 0), kRed);
    EXPECT_EQ(PixelOf(pixels, w, 7, 0), kGreen);
    EXPECT_EQ(PixelOf(pixels, w, 3, 2), kBlue);

    // ".JPG" is a JPEG, even of a picture whose pixels take fewer bytes than its headers.
    ASSERT_TRUE(game->SaveViewportToTexture(String("Shot.JPG"), false, 0, 0));
    EXPECT_EQ(shot.name, "Shot.JPG");
    ASSERT_TRUE(ImageUtils::GetJPGInfo(shot.bytes.data(), uint32_t(shot.bytes.size()), &w, &h));
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 4u);
    // Three bytes per pixel here, as the JPEG has no alpha.
    Bytes rgb(8 * 4 * 3);
    ASSERT_TRUE(ImageUtils::DecodeJPG(shot.bytes.data(), uint32_t(shot.bytes.size()), 8, 4, rgb.data()));
    // Pixel 4 of row 2 starts at byte 3 * (2 * 8 + 4) = 60, so 62 is its blue and 60 its red. JPEG
    // is lossy, hence limits instead of exact values.
    EXPECT_GT(rgb[3 * (2 * 8 + 4) + 2], 200); // blue in the middle
    EXPECT_LT(rgb[3 * (2 * 8 + 4) + 0], 60);

    // BMP: four-byte pixels stored blue first, rows from the bottom up.
    ASSERT_TRUE(game->SaveViewportToTexture(String("shot.bmp"), false, 0, 0));
    // 54 bytes of headers plus 8 * 4 pixels of 4 bytes make 182. Byte 28 of a BMP holds the bits
    // per pixel, here 32.
    ASSERT_EQ(shot.bytes.size(), 54u + 8 * 4 * 4);
    EXPECT_EQ(shot.bytes[0], 'B');
    EXPECT_EQ(shot.bytes[28], 32);
    // The first stored pixel is the red one at the bottom left: blue 0, green 0, red 255, alpha
    // 255. The green one is the eighth of that row, 28 bytes further on.
    EXPECT_EQ(Bytes(shot.bytes.begin() + 54, shot.bytes.begin() + 58), (Bytes{0, 0, 255, 255}));
    EXPECT_EQ(Bytes(shot.bytes.begin() + 54 + 7 * 4, shot.bytes.begin() + 54 + 8 * 4), (Bytes{0, 255, 0, 255}));

    // Without a three-letter extension, or with another one, the host gets nothing; neither
    // does it when the game has no local user.
    shot.calls = 0;
    EXPECT_FALSE(game->SaveViewportToTexture(String("shot.jpeg"), false, 0, 0));
    EXPECT_FALSE(game->SaveViewportToTexture(String("shot"), false, 0, 0));
    EXPECT_FALSE(game->SaveViewportToTexture(String("shot.png"), false, 0, 0));
    EXPECT_EQ(shot.calls, 0);
    // The host refuses this picture, so the call fails but is still counted. User 99 has no
    // player, so the next attempt never reaches the hook and the count stays at 1.
    shot.answer = false;
    EXPECT_FALSE(game->SaveViewportToTexture(String("shot.tga"), false, 0, 0));
    game->SetDefaultUserID(99);
    EXPECT_FALSE(game->SaveViewportToTexture(String("shot.tga"), false, 0, 0));
    EXPECT_EQ(shot.calls, 1);

    // Without the screenshot hook neither variant works; nor without a main render target.
    game->SetDefaultUserID(kLocalUser);
    shot.answer = true;
    game->SetScreenshotHook(nullptr, nullptr);
    EXPECT_FALSE(game->SaveViewportToTexture(String("shot.tga"), false, 0, 0));
    // The texture variant needs the screenshot hook too, although its file goes to the cache: with
    // the hook gone, the store sees no write.
    EXPECT_FALSE(game->SaveViewportToTexture(String("shot.tga"), true, 0, 0));
    EXPECT_TRUE(store.names.empty());
    game->SetScreenshotHook(&OnScreenshot, &shot);
    k.SetMainRenderTarget(nullptr);
    EXPECT_FALSE(game->SaveViewportToTexture(String("shot.tga"), false, 0, 0));
}

TEST_F(GameScreenshotTest, RequestedSizeResizesOnlyWhenBothSidesDiffer)
{
    REQUIRE_DEVICE(8, 4);
    struct Case
    {
        uint16_t w, h;
        uint32_t expectedW, expectedH;
    };
    // The picture is 8 x 4. A request of 8 x 2 shares the width, 4 x 4 shares the height and 0 x 2
    // has a zero side, so all three keep 8 x 4. 4 x 2 and 16 x 8 differ on both sides and are
    // followed, smaller or larger.
    const Case cases[] = {{0, 0, 8, 4}, {8, 2, 8, 4}, {4, 4, 8, 4}, {0, 2, 8, 4}, {4, 2, 4, 2}, {16, 8, 16, 8}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(game->SaveViewportToTexture(String("shot.tga"), false, c.w, c.h)) << c.w << "x" << c.h;
        uint32_t w = 0, h = 0;
        const Bytes pixels = DecodeShotTGA(w, h);
        EXPECT_EQ(w, c.expectedW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.expectedH) << c.w << "x" << c.h;
    }
}

TEST_F(GameScreenshotTest, RotatedDisplaysAreTurnedUpright)
{
    REQUIRE_DEVICE(600, 1024);
    struct Case
    {
        int16_t  rotation;
        uint32_t w, h;
        // Where the two marked pixels should end up in the saved picture, counted from its bottom
        // row.
        uint32_t redX, redY, greenX, greenY;
    };
    // Red is read back at (0, 0) and green at (599, 0).
    const Case cases[] = {
        {0, 600, 1024, 0, 0, 599, 0},
        {90, 1024, 600, 1023, 0, 1023, 599},
        {-90, 1024, 600, 0, 599, 0, 0},
        {180, 600, 1024, 599, 1023, 0, 1023},
    };
    // The framebuffer is painted once; only the device's rotation setting changes between rounds.
    // At 90 a pixel (x, y) moves to (1023 - y, x), so green at (599, 0) lands on (1023, 599). At
    // -90 it moves to (y, 599 - x), which puts green at (0, 0).
    for (const Case& c : cases)
    {
        k.GetGFXDevice()->SetViewportRotation(c.rotation);
        ASSERT_TRUE(game->SaveViewportToTexture(String("shot.tga"), false, 0, 0)) << c.rotation;
        uint32_t w = 0, h = 0;
        const Bytes pixels = DecodeShotTGA(w, h);
        ASSERT_EQ(w, c.w) << c.rotation;
        ASSERT_EQ(h, c.h) << c.rotation;
        EXPECT_EQ(PixelOf(pixels, w, c.redX, c.redY), kRed) << c.rotation;
        EXPECT_EQ(PixelOf(pixels, w, c.greenX, c.greenY), kGreen) << c.rotation;
    }
    k.GetGFXDevice()->SetViewportRotation(0);
}

TEST_F(GameScreenshotTest, TextureFilesGoThroughTheCacheAndReloadTheTexture)
{
    REQUIRE_DEVICE(8, 4);
    // A loaded texture "Shot" from a 2 x 2 JPEG; the screenshot replaces its file.
    Bytes    small(4096);
    // Goes in as the room in the buffer and comes back as the encoded size, which then cuts the
    // file to length.
    uint32_t length = uint32_t(small.size());
    const Bytes grey(2 * 2 * 3, 128);
    ASSERT_TRUE(ImageUtils::EncodeJPG(2, 2, 3, grey.data(), small.data(), &length, 90));
    std::filesystem::create_directories(dir.Path() + "/Resources/Textures");
    dir.WriteFile("Resources/Textures/Shot.jpg", std::string(small.begin(), small.begin() + length));
    // The reference is held across the screenshot and released below, so the later size checks
    // look at the same texture object.
    GFXTexture* texture = static_cast<GFXTexture*>(k.GetResourceFactory()->GetResource(kResourceTypeTexture, String("Shot")));
    ASSERT_NE(texture, nullptr);
    WaitForDecode();
    // A width of 2 shows that the small JPEG was really loaded, so the 8 seen later must come from
    // the screenshot.
    ASSERT_EQ(texture->GetWidth(), 2);

    ASSERT_TRUE(game->SaveViewportToTexture(String("Shot.jpg"), true, 0, 0));
    EXPECT_EQ(store.names, std::vector<std::string>{"Resources/Textures/Shot.jpg"});
    EXPECT_EQ(shot.calls, 0);
    // The reload is deferred like the first load, so the new size is checked only after it
    // completes.
    WaitForDecode();
    EXPECT_EQ(texture->GetWidth(), 8);
    EXPECT_EQ(texture->GetHeight(), 4);
    texture->Release();

    // Without a three-letter extension the texture variant writes a TGA after the name.
    store.names.clear();
    ASSERT_TRUE(game->SaveViewportToTexture(String("Shot.jpeg"), true, 0, 0));
    ASSERT_TRUE(game->SaveViewportToTexture(String("plain"), true, 0, 0));
    EXPECT_EQ(store.names, (std::vector<std::string>{"Resources/Textures/Shot.jpeg.tga", "Resources/Textures/plain.tga"}));
    // A three-letter extension is taken as a format request and not extended with .tga; png is
    // refused, and nothing more is written.
    EXPECT_FALSE(game->SaveViewportToTexture(String("plain.png"), true, 0, 0));
    EXPECT_EQ(store.names.size(), 2u);
}
