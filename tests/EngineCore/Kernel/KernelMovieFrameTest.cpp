#include <GLES2/gl2.h>
#include <vector>
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "support/StillMovie.h"
#include "Platform/PlatformTest.h"
#include "support/GLContext.h"
#include "support/ScopedEnv.h"
#include "support/GLAvailability.h"

namespace
{

// A game whose overlay movie is the one the test hands it.
class MovieGame : public Game
{
public:
    VEK_REFCOUNTED_RELEASE(MovieGame)
    MOVMovie* GetOverlayMovie() const override { return movie; }
    MOVMovie* movie = nullptr;
};

std::vector<int> Pixel(int x, int y)
{
    glFinish();
    uint8_t p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
}
}

// While the game shows a movie it decodes itself, the kernel's render draws the movie's
// picture over the whole main target instead of the users' views; a movie the platform's
// player shows (no movie resource) leaves the target to it.
TEST(KernelMovieFrameTest, TheGamesOwnOverlayMovieIsDrawnInsteadOfTheUsers)
{
    ScopedEnv env;
    env.Unset("WIDTH").Unset("HEIGHT").Unset("ORIENTATION");
    PlatformTest::Reset();
    PlatformTest::SetDisplaySize(64, 36);
    Kernel& k = Kernel::GetInstance();
    ASSERT_TRUE(k.Init(1));
    GFXDevice* device = k.GetGFXDevice();
    device->Init(0, 0, 64, 36, 0, 0, 0, 0, 0, 0, 0, 0);
    GLContext::PinDriverLibraries();
    const bool opened = device->IsInitialized();
    if (!opened) k.Shutdown();
    VEK_REQUIRE_GL(opened);
    k.SetMainRenderTarget(device->GetDefaultRenderTarget());

    MovieGame* game = VEK_NEW(MovieGame, kMemoryTagNone);
    ASSERT_TRUE(k.GetGameFactory()->AddGame(game)); // the factory releases it at the shut-down
    game->Start();
    game->SetOverlayMovieName(String("Intro"));

    GFXTexture*          red = GFXTexture::CreateResource();
    std::vector<uint8_t> texels(8 * 6 * 4);
    for (size_t i = 0; i < texels.size(); i += 4) texels[i] = 255, texels[i + 3] = 255;
    ASSERT_TRUE(red->Create(8, 6, 1, GFXTexture::kUsageStatic, 0, 0, texels.data(), uint32_t(texels.size()),
                            GFXTexture::kFormatRGBA, 1));
    StillMovie movie(red, 8, 6);

    for (bool own : {false, true})
    {
        game->movie = own ? &movie : nullptr;
        glViewport(0, 0, 64, 36);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        k.SetCurrentGame(game);
        k.Render(false);
        k.SetCurrentGame(nullptr);
        if (!own)
        {
            EXPECT_EQ(Pixel(32, 18), (std::vector<int>{255, 255, 255, 255}));
            continue;
        }
        EXPECT_EQ(movie.frameRequests, 1);
        // A 4:3 picture on the 16:9 target, black bars left and right.
        EXPECT_EQ(Pixel(4, 18), (std::vector<int>{0, 0, 0, 255}));
        EXPECT_EQ(Pixel(60, 18), (std::vector<int>{0, 0, 0, 255}));
        const std::vector<int> centre = Pixel(32, 18);
        EXPECT_GE(centre[0], 250);
        EXPECT_EQ(centre[1], 0);
        EXPECT_EQ(centre[2], 0);
    }
    game->movie = nullptr;
    game->SetOverlayMovieName(String(""));
    red->Release();
    k.Shutdown();
    PlatformTest::Reset();
}
