#include "Platform/PlatformMediaRenderer.h"
#include "Platform/PlatformServices.h"

namespace
{
constexpr int kMediaRendererDomain = 5;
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
