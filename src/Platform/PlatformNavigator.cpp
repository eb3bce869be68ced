#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"
#include <atomic>

namespace
{
constexpr int     kNavigatorDomain = 2;
std::atomic<bool> g_eventsRequested{false};
std::atomic<bool> g_rotationLocked{false};
}

int PlatformNavigator::GetDomain() { return kNavigatorDomain; }

int PlatformNavigator::RequestEvents(int flags)
{
    if (PlatformTest::ShouldFail(kPlatformCallNavigatorRequestEvents)) return -1;
    g_eventsRequested = true;
    // From now on the application hears the shell's exit request, which on this machine is
    // also what an interrupt or termination signal means.
    PlatformServices::InstallExitSignals();
    return 0;
}

int PlatformNavigator::RotationLock(bool locked)
{
    if (PlatformTest::ShouldFail(kPlatformCallNavigatorRotationLock)) return -1;
    g_rotationLocked = locked;
    return 0;
}

int PlatformNavigator::EventGetWindowState(const PlatformEvent* event)
{
    return event ? event->windowState : kWindowFullScreen;
}

bool PlatformNavigator::AreEventsRequested() { return g_eventsRequested; }
bool PlatformNavigator::IsRotationLocked() { return g_rotationLocked; }
void PlatformNavigator::Reset()
{
    g_eventsRequested = false;
    g_rotationLocked  = false;
}
