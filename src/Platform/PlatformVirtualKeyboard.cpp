#include "Platform/PlatformVirtualKeyboard.h"
#include "Platform/PlatformTest.h"
#include <atomic>

namespace
{
constexpr int     kVirtualKeyboardDomain = 3;
std::atomic<bool> g_eventsRequested{false};
}

int PlatformVirtualKeyboard::GetDomain() { return kVirtualKeyboardDomain; }

int PlatformVirtualKeyboard::RequestEvents(int flags)
{
    if (PlatformTest::ShouldFail(kPlatformCallVirtualKeyboardRequestEvents)) return -1;
    g_eventsRequested = true;
    return 0;
}

bool PlatformVirtualKeyboard::AreEventsRequested() { return g_eventsRequested; }
void PlatformVirtualKeyboard::Reset() { g_eventsRequested = false; }
