/*
 * Runs one process-wide overlay movie through the platform's media renderer and hands out movie
 * resources for the engine's own player thread. Starting an overlay fills a shared state record
 * step by step; stopping releases whatever that record holds and resets it, so a refused start,
 * the end of playback and the destructor share one teardown. The end of playback is noticed only
 * by polling, which reads the input device's media reports and does the teardown itself.
 */
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "Platform/PlatformMediaRenderer.h"

namespace
{
constexpr unsigned    kOverlayContextFlags = 0;
constexpr unsigned    kOverlayContextMode  = 0777;
constexpr const char* kVideoOutputFormat   = "screen:?winid=%s&wingrp=%s";
constexpr const char* kVideoOutputType     = "video";
constexpr const char* kAudioOutputUrl      = "audio:default";
constexpr const char* kAudioOutputType     = "audio";
constexpr const char* kInputType           = "track";
constexpr int         kPausedSpeed         = 0;

// The one overlay of the process.
struct OverlayState
{
    PlatformMediaContext*      context      = nullptr;
    bool                       started      = false;
    PlatformMediaEventRequest* eventRequest = nullptr;
    PlatformMediaConnection*   connection   = nullptr;
    // Output ids use -1 for "not attached", so 0 counts as a real id and is detached on teardown.
    int                        audioOutput  = -1;
    int                        videoOutput  = -1;
};
OverlayState g_overlay;
}

MOVMovieManager::MOVMovieManager() : m_overlayCaps{1, 0} {}

// The overlay is the process's, but nothing could stop it once its manager is gone.
MOVMovieManager::~MOVMovieManager() { StopOverlayMovie(); }

bool MOVMovieManager::PlayOverlayMovie(const String& path)
{
    // The context pointer is the mark of a live overlay: pause, poll and this check go by it
    // alone.
    if (g_overlay.context) return false;

    // The engine's window shows transparent black over the renderer's.
    if (GFXDevice* device = GFXDevice::GetActive())
    {
        device->SetColorWriteEnabled(true);
        device->SetClearColor(0);
        device->Clear(true, true, true, false, 0, true, true, true, true);
        device->EndFrame();
    }

    g_overlay.connection   = PlatformMediaRenderer::Connect(nullptr);
    g_overlay.context      = PlatformMediaRenderer::CreateContext(g_overlay.connection, kOverlayContextName, kOverlayContextFlags, kOverlayContextMode);
    g_overlay.eventRequest = PlatformMediaRenderer::RequestEvents(kOverlayContextName, 0, nullptr);

    // A text that fits it: two group names of 127 characters would not fit 255.
    const char* group = SystemInfo::GetWindowGroupName();
    String      url;
    // The one group name fills both fields: a group "g1" gives "screen:?winid=g1&wingrp=g1". A
    // null name becomes empty text, because %s must not be given a null pointer.
    url.Format(kVideoOutputFormat, group ? group : "", group ? group : "");
    g_overlay.videoOutput = PlatformMediaRenderer::AttachOutput(g_overlay.context, url.Chars(), kVideoOutputType);
    g_overlay.audioOutput = PlatformMediaRenderer::AttachOutput(g_overlay.context, kAudioOutputUrl, kAudioOutputType);

    // Any nonzero answer is a refusal, and Play is not tried once the input is refused. Everything
    // obtained so far is already in g_overlay, which is how the teardown finds it.
    if (PlatformMediaRenderer::AttachInput(g_overlay.context, path.Chars() ? path.Chars() : "", kInputType) != 0 ||
        PlatformMediaRenderer::Play(g_overlay.context) != 0)
    {
        StopOverlayMovie();
        return false;
    }
    return true;
}

void MOVMovieManager::StopOverlayMovie()
{
    if (g_overlay.context)
    {
        // Playback stops first, and the outputs are detached while the context they belong to
        // still exists; the connection it was created on goes last.
        PlatformMediaRenderer::Stop(g_overlay.context);
        if (g_overlay.eventRequest) PlatformMediaRenderer::StopEvents(g_overlay.eventRequest);
        if (g_overlay.audioOutput != -1) PlatformMediaRenderer::DetachOutput(g_overlay.context, g_overlay.audioOutput);
        if (g_overlay.videoOutput != -1) PlatformMediaRenderer::DetachOutput(g_overlay.context, g_overlay.videoOutput);
        PlatformMediaRenderer::DestroyContext(g_overlay.context);
    }
    else if (g_overlay.eventRequest) PlatformMediaRenderer::StopEvents(g_overlay.eventRequest);
    if (g_overlay.connection) PlatformMediaRenderer::Disconnect(g_overlay.connection);
    // Back to null pointers, -1 ids and started false: a second stop then releases nothing, and
    // the next overlay does not inherit the playing report of this one.
    g_overlay = OverlayState();
}

int32_t MOVMovieManager::PauseOverlayMovie(bool pause)
{
    if (!g_overlay.context) return 0;
    return PlatformMediaRenderer::SetSpeed(g_overlay.context, pause ? kPausedSpeed : PlatformMediaRenderer::kNormalSpeed);
}

bool MOVMovieManager::IsOverlayMoviePlaying()
{
    if (!g_overlay.context) return false;
    INPDevice* input = Kernel::GetInstance().GetINPDevice();
    if (input && input->HasMediaStarted())
    {
        // Latched until teardown. A stop report seen while this is still false leaves the overlay
        // up, and the poll answers true.
        g_overlay.started = true;
        return true;
    }
    if (g_overlay.started && input && input->HasMediaStopped()) StopOverlayMovie();
    // Null if the line above tore the overlay down. Without an input device no report can arrive,
    // so the answer stays true until someone stops the overlay.
    return g_overlay.context != nullptr;
}

MOVMovie* MOVMovieManager::GetMovieResource(const String& name)
{
    Kernel&          kernel  = Kernel::GetInstance();
    ResourceFactory* factory = kernel.GetResourceFactory();
    if (!factory) return nullptr;
    return static_cast<MOVMovie*>(factory->GetResource(kResourceTypeMovie, String::Concat(kernel.GetCurrentLoadPath(), name)));
}

MOVMovie* MOVMovieManager::CreateMovieFromFile(const String& path)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    MOVMovie*        movie   = factory ? static_cast<MOVMovie*>(factory->CreateTemporaryResource(kResourceTypeMovie)) : nullptr;
    if (!movie) return nullptr;
    if (!movie->OpenFile(path))
    {
        // The temporary movie is ours until it is returned, so a failed open must give it up here.
        movie->Release();
        return nullptr;
    }
    return movie;
}

// May block for a moment: if the player thread has decided to end, the call waits for it to finish
// before starting it again.
void MOVMovieManager::AddMovie(MOVMovie* movie) { m_player.AddMovie(movie); }

// Waits for a running pass, which holds the list mutex throughout, so no pass still uses the movie
// on return.
void MOVMovieManager::RemoveMovie(MOVMovie* movie) { m_player.RemoveMovie(movie); }
