#include "Platform/PlatformMediaRenderer.h"
#include <string>
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"

namespace
{
constexpr int kMediaRendererDomain = 5;
// Playback runs on the frame thread only.
int         g_state  = PlatformMediaRenderer::kStateIdle;
bool        g_paused = false;
std::string g_path;
}

bool PlatformMediaRenderer::Play(const char* path)
{
    Stop();
    if (!path || !*path || PlatformTest::ShouldFail(kPlatformCallMediaPlay)) return false;
    g_path.assign(path);
    g_state  = kStatePlaying;
    g_paused = false;
    return true;
}

void PlatformMediaRenderer::Stop()
{
    if (g_state == kStatePlaying) g_state = kStateStopped;
    g_paused = false;
}

void PlatformMediaRenderer::SetPaused(bool paused)
{
    if (g_state == kStatePlaying) g_paused = paused;
}

int PlatformMediaRenderer::GetState() { return g_state; }

bool PlatformMediaRenderer::IsPaused() { return g_paused; }

const char* PlatformMediaRenderer::GetPath() { return g_path.c_str(); }

void PlatformMediaRenderer::Reset()
{
    g_state  = kStateIdle;
    g_paused = false;
    g_path.clear();
}

int PlatformMediaRenderer::GetDomain() { return kMediaRendererDomain; }

int PlatformMediaRenderer::EventGetState(const PlatformEvent* event)
{
    return event ? event->mediaState : kStateDestroyed;
}

const int* PlatformMediaRenderer::EventGetError(const PlatformEvent* event)
{
    return event && event->hasMediaError ? event->mediaError : nullptr;
}

const char* PlatformMediaRenderer::EventGetWarning(const PlatformEvent* event)
{
    return event && event->code == kCodeWarning ? event->text : nullptr;
}
