/*
 * Records requests to the on-screen keyboard in atomics that tests read back; showing or hiding it
 * posts no event from here.
 */
#include "Platform/PlatformVirtualKeyboard.h"
#include "Platform/PlatformTest.h"
#include <atomic>

namespace
{
// Must differ from the other domains, such as the screen's 1, because readers tell events apart by
// it.
constexpr int     kVirtualKeyboardDomain = 3;
std::atomic<bool> g_eventsRequested{false};
std::atomic<bool> g_shown{false};
std::atomic<int>  g_requests{0};
}

int PlatformVirtualKeyboard::GetDomain() { return kVirtualKeyboardDomain; }

int PlatformVirtualKeyboard::RequestEvents(int flags)
{
    if (PlatformTest::ShouldFail(kPlatformCallVirtualKeyboardRequestEvents)) return -1;
    g_eventsRequested = true;
    return 0;
}

void PlatformVirtualKeyboard::Show()
{
    // Counts requests, not changes: Show, Show, Hide gives 3.
    ++g_requests;
    g_shown = true;
}

void PlatformVirtualKeyboard::Hide()
{
    ++g_requests;
    g_shown = false;
}

bool PlatformVirtualKeyboard::AreEventsRequested() { return g_eventsRequested; }
bool PlatformVirtualKeyboard::IsShown() { return g_shown; }
int  PlatformVirtualKeyboard::GetRequestCount() { return g_requests; }

void PlatformVirtualKeyboard::Reset()
{
    g_eventsRequested = false;
    g_shown           = false;
    g_requests        = 0;
}
