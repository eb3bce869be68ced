// The kernel's frame: the engine clock, the services that move along every frame, the games'
// running state, and the drawing of the current game into the main render target.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/LocationService.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace
{
// Viewports narrower or lower than this are not drawn.
constexpr float kSmallestViewport = 1e-6f;

float FloatFromBits(uint32_t bits)
{
    float value;
    static_assert(sizeof(value) == sizeof(bits), "option words hold 32-bit floats");
    __builtin_memcpy(&value, &bits, sizeof(value));
    return value;
}

// The target's viewport for a user's viewport under the game's viewport rotation; false for
// a rotation code that leaves the target's viewport as it is.
bool RotateViewport(uint32_t rotation, const float* v, float* out)
{
    float x = v[0], y = v[1], w = v[2], h = v[3];
    switch (rotation)
    {
    case 0: out[0] = x; out[1] = y; out[2] = w; out[3] = h; return true;
    case 1: out[0] = 1.0f - y - h; out[1] = x; out[2] = h; out[3] = w; return true;
    case 2: out[0] = 1.0f - x - w; out[1] = 1.0f - y - h; out[2] = w; out[3] = h; return true;
    case 3: out[0] = y; out[1] = 1.0f - x - w; out[2] = h; out[3] = w; return true;
    default: return false;
    }
}
}

bool Kernel::Frame()
{
    if (!m_initialized) return false;
    if (m_stopRequested)
    {
        // Every frame after a stop request stops the games again until the shut-down.
        SetCurrentGame(nullptr);
        if (m_gameFactory) m_gameFactory->StopAll();
        return false;
    }
    if (m_frameTimer) m_frameTimer->Update();
    if (m_fileManager) m_fileManager->Update();
    if (m_locationService) m_locationService->Update();
    // While the application is in the background this waits for the platform's next event.
    if (m_inpDevice) m_inpDevice->ProcessEvents();

    bool result = true;
    if (!m_gameFactory) return result;
    // Games may be added or removed while one is updated: the count is read again each time.
    for (uint32_t i = 0; i < m_gameFactory->GetGames().GetCount(); ++i)
    {
        Game* game = m_gameFactory->GetGames()[i];
        if (!game) continue;
        game->AddRef();
        bool active         = !m_inpDevice || m_inpDevice->IsApplicationActive();
        bool pausedNow      = false;
        if (!active && game->IsRunning() && !game->IsPaused())
        {
            game->Pause();
            pausedNow = true;
        }
        else if (active && game->IsPaused())
            game->Resume();
        if (m_inpDevice && m_inpDevice->IsExitRequested()) game->Stop();

        bool draw = pausedNow;
        if (game->IsRunning() && !game->IsPaused())
        {
            if (!game->Update()) result = false;
            draw = true;
        }
        if (draw)
        {
            // A game that went to the background in this frame is drawn once more.
            SetCurrentGame(game);
            Render(false);
            SetCurrentGame(nullptr);
        }
        game->Release();
    }
    return result;
}

void Kernel::Render(bool presentFirst)
{
    m_quitRequested = false;
    if (!m_initialized || m_stopRequested) return;
    if (!m_mainRenderTarget)
    {
        Log::Warning(kLogChannelRendering, "Kernel::Render ( ) failed : main render target not set");
        return;
    }
    Renderer* renderer = GetRenderer();
    if (!renderer)
    {
        Log::Warning(kLogChannelRendering, "Kernel::Render ( ) failed : main renderer not set");
        return;
    }
    if (!m_gfxDevice || !m_gfxDevice->IsInitialized()) return;

    if (m_resourceFactory)
    {
        // One decoded texture or sound per frame spreads their cost over frames.
        m_resourceFactory->CompleteDeferredLoad();
        m_resourceFactory->CompleteDeferredLoads2();
    }

    GFXRenderTarget* previous = m_gfxDevice->GetCurrentRenderTarget();
    if (previous) previous->AddRef();
    m_gfxDevice->SetCurrentRenderTarget(m_mainRenderTarget);

    Game* game = m_currentGame;
    if (!game)
    {
        if (presentFirst) m_gfxDevice->EndFrame();
        renderer->Render(m_defaultScene, true);
        if (!presentFirst) m_gfxDevice->EndFrame();
    }
    else
    {
        game->AddRef();
        uint32_t options[Game::kOptionCount];
        for (uint32_t i = 0; i < Game::kOptionCount; ++i) options[i] = game->GetOption(i);
        bool moviePlays = !game->GetOverlayMovieName().IsEmpty();
        if (presentFirst)
        {
            if (!moviePlays) m_gfxDevice->EndFrame();
            game->RegulateFrameTime();
        }
        // An overlay movie replaces the users' views. A movie the engine decodes itself is
        // drawn here over the whole target; the platform's player draws its own.
        if (moviePlays)
        {
            if (MOVMovie* movie = game->GetOverlayMovie()) renderer->DrawMovieFrame(movie);
        }
        else if (options[Game::kOptionRenderingEnabled] != 0)
        {
            RenderUsers(game, options);
        }
        if (!presentFirst)
        {
            if (!moviePlays) m_gfxDevice->EndFrame();
            game->RegulateFrameTime();
        }
        game->Release();
    }

    m_gfxDevice->SetCurrentRenderTarget(previous);
    if (previous) previous->Release();
}

void Kernel::RenderUsers(Game* game, const uint32_t* options)
{
    Renderer*        renderer = m_renderer;
    GFXRenderTarget* target   = m_mainRenderTarget;
    uint32_t         stereo   = options[Game::kOptionStereoscopic3DMode];
    float separation  = FloatFromBits(options[Game::kOptionStereoscopic3DSeparation]);
    float convergence = FloatFromBits(options[Game::kOptionStereoscopic3DConvergence]);

    game->NotifyPlugins(Game::kPluginEventBeforeRender);
    float saved[4];
    for (int i = 0; i < 4; ++i) saved[i] = target->m_viewport[i];

    const Array<GamePlayer*>& users = game->GetRenderList();
    if (users.IsEmpty())
    {
        if (stereo) renderer->RenderStereo(nullptr, separation, convergence, stereo, true);
        else renderer->Render(nullptr, true);
    }
    DisplayFilterHook filter     = GetHook<DisplayFilterHook>(kHookDisplayFilter);
    void*             filterData = GetHookUserData(kHookDisplayFilter);
    for (uint32_t u = 0; u < users.GetCount(); ++u)
    {
        GamePlayer* user = users[u];
        if (!user->IsRenderingEnabled()) continue;
        // The render list is sorted by display: the first user refused ends the drawing.
        if (filter ? !filter(user->GetDisplay(), filterData) : user->GetDisplay() != 0) break;
        const float* viewport = user->GetViewport();
        if (viewport[2] < kSmallestViewport || viewport[3] < kSmallestViewport) continue;
        RotateViewport(options[Game::kOptionViewportRotation], viewport, target->m_viewport);

        user->PrepareRender();
        if (HUDTree* tree = user->GetHUDTree())
        {
            tree->SetViewport(viewport);
            if (HUDRenderer* hud = renderer->GetHUDRenderer()) hud->AddTree(tree);
        }

        Scene* scene = user->GetScene();
        if (scene)
        {
            scene->SetActiveCamera(user->GetViewCamera());
            Array<Object*>& cameras = scene->GetViewingCameras();
            cameras.RemoveAll(false);
            if (Object* camera = user->GetViewCamera()) cameras.Add(camera);
            for (uint32_t o = 0; o < users.GetCount(); ++o)
            {
                GamePlayer* other = users[o];
                if (other == user || other->GetScene() != scene || !other->IsRenderingEnabled()) continue;
                if (Object* camera = other->GetViewCamera()) cameras.Add(camera);
            }
        }
        bool clear = user->GetClearMode() == 0;
        if (stereo) renderer->RenderStereo(scene, separation, convergence, stereo, clear);
        else renderer->Render(scene, clear);
    }
    // The antialiasing pass of option 35 has no effect on this platform.
    for (int i = 0; i < 4; ++i) target->m_viewport[i] = saved[i];
    game->NotifyPlugins(Game::kPluginEventAfterRender);
}
