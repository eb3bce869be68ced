#include <gtest/gtest.h>
#include <vector>
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformVirtualKeyboard.h"
#include "support/GLContext.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/GLAvailability.h"

namespace
{
// A game that counts what the frame asks of it.
class CountingGame : public Game
{
public:
    VEK_REFCOUNTED_RELEASE(CountingGame)

    void Pause() override { ++pauses, Game::Pause(); }
    void Resume() override { ++resumes, Game::Resume(); }
    void Stop() override { ++stops, Game::Stop(); }
    uint32_t Update() override { return ++updates, updateResult ? 1u : 0u; }
    void RegulateFrameTime() override { ++regulations, Game::RegulateFrameTime(); }
    void NotifyPlugins(uint32_t event) override { events.push_back(event); }

    int pauses = 0, resumes = 0, stops = 0, updates = 0, regulations = 0;
    bool updateResult = true;
    std::vector<uint32_t> events;
};

// The kernel with its graphics device on Mesa (1024 x 600) and the device's window target as
// the main render target.
class KernelFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTest::Reset();
        env.Unset("WIDTH").Unset("HEIGHT").Unset("ORIENTATION").Unset(PlatformServices::kFrameLimitVariable);
        ASSERT_TRUE(k.Init(1));
    }
    void TearDown() override
    {
        k.SetDisplayFilterHook(nullptr, nullptr);
        k.Shutdown();
        PlatformTest::Reset();
    }

    bool StartDevice()
    {
        GFXDevice* device = k.GetGFXDevice();
        device->Init(0, 0, 1024, 600, 0, 0, 0, 0, 0, 0, 0, 0);
        GLContext::PinDriverLibraries();
        if (!device->IsInitialized()) return false;
        k.SetMainRenderTarget(device->GetDefaultRenderTarget());
        return true;
    }

    CountingGame* AddGame()
    {
        CountingGame* game = VEK_NEW(CountingGame, kMemoryTagNone);
        k.GetGameFactory()->AddGame(game); // the factory releases it at the shut-down
        game->Start();
        // The tests lay out the users themselves: the local user of the start goes, and so does
        // the start's plug-in event.
        game->DestroyAllPlayers();
        game->events.clear();
        return game;
    }

    GamePlayer* AddUser(Game* game, float x, float y, float w, float h, uint8_t display = 0)
    {
        GamePlayer* user = game->CreatePlayer(Game::kAnyUserID, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
        const float rect[4] = {x, y, w, h};
        user->SetViewport(rect);
        user->SetDisplay(display);
        return user;
    }

    uint32_t Presented() const { return PlatformTest::GetPresentedFrameCount(); }
    GFXDevice* Device() const { return k.GetGFXDevice(); }

    Kernel&   k = Kernel::GetInstance();
    ScopedEnv env;
};

#define REQUIRE_DEVICE() \
    VEK_REQUIRE_GL(StartDevice())
}

TEST_F(KernelFrameTest, WithoutGamesAFrameDrawsAndPresentsNothing)
{
    REQUIRE_DEVICE();
    uint32_t before = Presented();
    EXPECT_TRUE(k.Frame());
    EXPECT_TRUE(k.Frame());
    EXPECT_EQ(Presented(), before);
    EXPECT_EQ(k.GetCurrentGame(), nullptr);
    // Without a game the render draws the default scene and presents.
    k.Render(false);
    EXPECT_EQ(Presented(), before + 1);
    EXPECT_NE(k.GetRenderer(), nullptr);
}

TEST_F(KernelFrameTest, AfterAStopRequestEveryFrameStopsTheGames)
{
    REQUIRE_DEVICE();
    CountingGame* a = AddGame();
    CountingGame* b = AddGame();
    EXPECT_FALSE(Kernel::GetInstance().IsStopRequested());
    k.RequestStop();
    uint32_t before = Presented();
    for (int frame = 1; frame <= 3; ++frame)
    {
        EXPECT_FALSE(k.Frame());
        EXPECT_EQ(a->stops, frame);
        EXPECT_EQ(b->stops, frame);
    }
    // A stop while the kernel stops keeps the game's state for the shut-down.
    EXPECT_TRUE(a->IsRunning());
    EXPECT_EQ(a->updates, 0);
    EXPECT_EQ(Presented(), before);
    EXPECT_EQ(k.GetCurrentGame(), nullptr);
}

TEST_F(KernelFrameTest, RunningGameIsUpdatedDrawnAndRegulated)
{
    REQUIRE_DEVICE();
    CountingGame* game = AddGame();
    AddUser(game, 0, 0, 1, 1);
    uint32_t before = Presented();
    EXPECT_TRUE(k.Frame());
    EXPECT_EQ(game->updates, 1);
    EXPECT_EQ(game->regulations, 1);
    EXPECT_EQ(Presented(), before + 1);
    std::vector<uint32_t> events = {Game::kPluginEventBeforeRender, Game::kPluginEventAfterRender};
    EXPECT_EQ(game->events, events);
    EXPECT_EQ(k.GetCurrentGame(), nullptr);

    // A failed update still draws, but the frame reports it.
    game->updateResult = false;
    EXPECT_FALSE(k.Frame());
    EXPECT_EQ(Presented(), before + 2);

    // A stopped game is neither updated nor drawn.
    game->Stop();
    EXPECT_TRUE(k.Frame());
    EXPECT_EQ(game->updates, 2);
    EXPECT_EQ(Presented(), before + 2);
}

TEST_F(KernelFrameTest, BackgroundPausesDrawsOnceAndResumesOnTheFirstActiveFrame)
{
    REQUIRE_DEVICE();
    CountingGame* game = AddGame();
    uint32_t before = Presented();
    PlatformTest::InjectWindowState(PlatformNavigator::kWindowThumbnail);
    EXPECT_TRUE(k.Frame());
    EXPECT_EQ(game->pauses, 1);
    EXPECT_TRUE(game->IsPaused());
    EXPECT_EQ(game->updates, 0);
    EXPECT_EQ(Presented(), before + 1); // drawn once more

    // In the background the pump waits for an event; any event lets the frame go on.
    PlatformTest::InjectVirtualKeyboardEvent(PlatformVirtualKeyboard::kCodeHidden);
    EXPECT_TRUE(k.Frame());
    EXPECT_EQ(game->pauses, 1);
    EXPECT_EQ(game->updates, 0);
    EXPECT_EQ(Presented(), before + 1);

    PlatformTest::InjectWindowState(PlatformNavigator::kWindowFullScreen);
    EXPECT_TRUE(k.Frame());
    EXPECT_EQ(game->resumes, 1);
    EXPECT_EQ(game->updates, 1);
    EXPECT_EQ(Presented(), before + 2);
}

TEST_F(KernelFrameTest, PlatformExitStopsTheGames)
{
    REQUIRE_DEVICE();
    CountingGame* game = AddGame();
    PlatformTest::InjectExit();
    EXPECT_TRUE(k.Frame());
    EXPECT_EQ(game->stops, 1);
    EXPECT_EQ(game->updates, 0);
    EXPECT_TRUE(k.Frame());
    EXPECT_EQ(game->stops, 1); // asked only in the frame of the exit request
}

TEST_F(KernelFrameTest, ViewportRotationTurnsTheUserViewport)
{
    REQUIRE_DEVICE();
    struct { uint32_t rotation; float v[4]; uint16_t expected[4]; } cases[] = {
        {0, {0, 0, 0.5f, 1}, {0, 0, 512, 600}},
        {1, {0, 0, 0.5f, 1}, {0, 0, 1024, 300}},
        {2, {0, 0, 0.5f, 1}, {512, 0, 512, 600}},
        {3, {0, 0, 0.25f, 0.5f}, {0, 450, 512, 150}},
    };
    CountingGame* game = AddGame();
    GamePlayer*   user = AddUser(game, 0, 0, 1, 1);
    for (auto c : cases)
    {
        game->SetOption(Game::kOptionViewportRotation, c.rotation);
        user->SetViewport(c.v);
        k.Frame();
        EXPECT_EQ(Device()->GetViewportX(), c.expected[0]) << c.rotation;
        EXPECT_EQ(Device()->GetViewportY(), c.expected[1]) << c.rotation;
        EXPECT_EQ(Device()->GetViewportWidth(), c.expected[2]) << c.rotation;
        EXPECT_EQ(Device()->GetViewportHeight(), c.expected[3]) << c.rotation;
        // The target's own viewport comes back after the users.
        const float* restored = k.GetMainRenderTarget()->m_viewport;
        EXPECT_EQ(restored[2], 1.0f);
        EXPECT_EQ(restored[3], 1.0f);
    }
}

TEST_F(KernelFrameTest, ZeroViewportIsSkippedAndTheDisplayFilterEndsTheDrawing)
{
    REQUIRE_DEVICE();
    CountingGame* game   = AddGame();
    GamePlayer*   empty  = AddUser(game, 0, 0, 0, 1);
    GamePlayer*   shown  = AddUser(game, 0, 0, 0.5f, 1);
    GamePlayer*   other  = AddUser(game, 0.5f, 0, 0.5f, 1, 1);
    GamePlayer*   third  = AddUser(game, 0, 0, 1, 1, 2);
    GamePlayer*   hidden = AddUser(game, 0, 0, 1, 1);
    hidden->SetFlags(0); // rendering off

    // Without a filter only display 0 is drawn.
    k.Frame();
    EXPECT_EQ(empty->GetHUDTree()->GetViewport()[2], 0.0f);
    EXPECT_EQ(shown->GetHUDTree()->GetViewport()[2], 0.5f);
    EXPECT_FLOAT_EQ(shown->GetHUDTree()->GetAspectRatio(), 512.0f / 600.0f);
    EXPECT_EQ(other->GetHUDTree()->GetViewport()[2], 0.0f);
    EXPECT_EQ(hidden->GetHUDTree()->GetViewport()[2], 0.0f);

    // A filter answering false for display 1 ends the drawing before display 2.
    std::vector<int> asked;
    k.SetDisplayFilterHook([](uint8_t display, void* u) {
        static_cast<std::vector<int>*>(u)->push_back(display);
        return display != 1;
    }, &asked);
    k.Frame();
    std::vector<int> expected = {0, 0, 1};
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(third->GetHUDTree()->GetViewport()[2], 0.0f);
}

TEST_F(KernelFrameTest, ViewingCamerasOfASharedScene)
{
    REQUIRE_DEVICE();
    CountingGame* game = AddGame();
    Scene         scene;
    Object*       c1 = k.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
    Object*       c2 = k.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
    Object*       c3 = k.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
    GamePlayer*   first  = AddUser(game, 0, 0, 0.5f, 1);
    GamePlayer*   second = AddUser(game, 0.5f, 0, 0.5f, 1);
    first->SetScene(&scene);
    first->SetMainCamera(c3);
    first->SetActiveCamera(c1);
    second->SetScene(&scene);
    second->SetMainCamera(c2);
    k.Frame();
    // The last drawn user's camera first, then the other viewers in list order.
    ASSERT_EQ(scene.GetViewingCameras().GetCount(), 2u);
    EXPECT_EQ(scene.GetViewingCameras()[0], c2);
    EXPECT_EQ(scene.GetViewingCameras()[1], c1);
    EXPECT_EQ(scene.GetActiveCamera(), c2);
    EXPECT_EQ(k.GetRenderer()->GetScene(), &scene);
    // The user's main camera and the scene's active camera hold one reference each.
    EXPECT_EQ(c2->GetRefCount(), 3u);
    first->SetScene(nullptr);
    second->SetScene(nullptr);
    for (GamePlayer* user : {first, second})
    {
        user->SetMainCamera(nullptr);
        user->SetActiveCamera(nullptr);
    }
    scene.SetActiveCamera(nullptr);
    for (Object* camera : {c1, c2, c3}) camera->Release();
}

TEST_F(KernelFrameTest, PresentationRules)
{
    REQUIRE_DEVICE();
    CountingGame* game = AddGame();
    GamePlayer*   user = AddUser(game, 0, 0, 0.5f, 1);
    uint32_t      before = Presented();

    // Rendering switched off: nothing drawn, the frame still presented.
    game->SetOption(Game::kOptionRenderingEnabled, 0);
    k.Frame();
    EXPECT_EQ(Presented(), before + 1);
    EXPECT_TRUE(game->events.empty());
    EXPECT_EQ(user->GetHUDTree()->GetViewport()[2], 0.0f);

    // An overlay movie: no users, no presentation, the frame time still regulated.
    game->SetOption(Game::kOptionRenderingEnabled, 1);
    game->SetOverlayMovieName(String("intro"));
    k.Frame();
    EXPECT_EQ(Presented(), before + 1);
    EXPECT_EQ(game->regulations, 2);
    EXPECT_TRUE(game->events.empty());

    // Without the movie the users are drawn again.
    game->SetOverlayMovieName(String());
    k.Frame();
    EXPECT_EQ(Presented(), before + 2);
    EXPECT_EQ(user->GetHUDTree()->GetViewport()[2], 0.5f);

    // Presenting first comes to the same count.
    k.SetCurrentGame(game);
    k.Render(true);
    k.SetCurrentGame(nullptr);
    EXPECT_EQ(Presented(), before + 3);
    EXPECT_EQ(game->regulations, 4);
}

TEST_F(KernelFrameTest, StereoscopicUsersDrawBothEyes)
{
    REQUIRE_DEVICE();
    CountingGame* game = AddGame();
    AddUser(game, 0, 0, 1, 1);
    game->SetOption(Game::kOptionStereoscopic3DMode, 1);
    k.Frame();
    // The second eye of side-by-side mode is the right half.
    EXPECT_EQ(Device()->GetViewportX(), 512);
    EXPECT_EQ(Device()->GetViewportWidth(), 512);
    EXPECT_EQ(Device()->GetStereoEye(), 0);
    EXPECT_EQ(k.GetRenderer()->GetStereoMode(), 0u);
    EXPECT_EQ(k.GetMainRenderTarget()->m_viewport[2], 1.0f);
}

TEST_F(KernelFrameTest, MissingTargetOrRendererWarnsEveryFrame)
{
    CountingGame* game = AddGame();
    {
        LogCapture log;
        k.Frame();
        k.Frame();
        ASSERT_EQ(log.Entries().size(), 2u);
        EXPECT_EQ(log.Entries()[0].text, "Kernel::Render ( ) failed : main render target not set");
        EXPECT_EQ(log.Entries()[0].level, 'W');
        EXPECT_EQ(log.Entries()[0].channel, 2u);
        EXPECT_EQ(game->regulations, 0);
    }
    // A target without an initialised device gives no renderer.
    GFXRenderTarget* target = Memory::New<GFXRenderTarget>(kMemoryTagNone, __FILE__, __LINE__);
    k.SetMainRenderTarget(target);
    target->Release();
    LogCapture log;
    k.Frame();
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, "Kernel::Render ( ) failed : main renderer not set");
    EXPECT_EQ(log.Entries()[0].channel, 2u);
    EXPECT_EQ(game->updates, 3);
}

TEST_F(KernelFrameTest, NotInitialisedKernelRunsNoFrame)
{
    k.Shutdown();
    EXPECT_FALSE(k.Frame());
    LogCapture log;
    k.Render(false);
    EXPECT_TRUE(log.Entries().empty());
    ASSERT_TRUE(k.Init(1));
}

TEST_F(KernelFrameTest, QuitRequestLastsUntilTheNextRender)
{
    REQUIRE_DEVICE();
    CountingGame* game = AddGame();
    AddUser(game, 0, 0, 1, 1);
    k.SetQuitRequested(true);
    EXPECT_TRUE(k.IsQuitRequested());
    // The frame draws the updated game: its render clears the request.
    EXPECT_TRUE(k.Frame());
    EXPECT_FALSE(k.IsQuitRequested());

    // Even a render that draws nothing (no target, stop requested, kernel down) clears it.
    k.SetQuitRequested(true);
    k.SetMainRenderTarget(nullptr);
    k.Render(false);
    EXPECT_FALSE(k.IsQuitRequested());
    k.SetQuitRequested(true);
    k.RequestStop();
    k.Render(true);
    EXPECT_FALSE(k.IsQuitRequested());
    k.SetQuitRequested(true);
    k.Shutdown();
    EXPECT_FALSE(k.IsQuitRequested());
    ASSERT_TRUE(k.Init(1));
}

TEST_F(KernelFrameTest, ShutDownReleasesTheMainRenderTargetWithItsEffectBuffers)
{
    const uint32_t graphicBytes = Memory::GetGraphicBytes();
    REQUIRE_DEVICE();
    GFXRenderTarget* target = k.GetMainRenderTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetRefCount(), 3u) << "the device's current and default target, and the kernel's";
    // Every kind of buffer the post effects make: offscreen targets, blur and bloom textures.
    ASSERT_TRUE(target->ReleaseEffectBuffers(true));
    ASSERT_TRUE(target->SetOffscreenRenderingEnabled(true));
    ASSERT_NE(target->GetLowResolutionTexture(), nullptr);
    ASSERT_TRUE(target->EnsureBloomTarget());
    ASSERT_TRUE(target->EnsureMotionBlurTarget());
    const uint32_t withBuffers = Memory::GetGraphicBytes();
    EXPECT_GT(withBuffers, graphicBytes);

    k.Shutdown();
    EXPECT_EQ(k.GetMainRenderTarget(), nullptr);
    EXPECT_EQ(Memory::GetGraphicBytes(), graphicBytes) << "no texture of the target outlives it";
    ASSERT_TRUE(k.Init(1));
}
