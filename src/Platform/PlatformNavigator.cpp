#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace
{
constexpr int     kNavigatorDomain = 2;
std::atomic<bool> g_eventsRequested{false};
std::atomic<bool> g_rotationLocked{false};
std::mutex        g_invokeMutex;
std::string       g_lastInvokedURL;
}

int PlatformNavigator::Invoke(const char* url, char** error)
{
    if (error) *error = nullptr;
    if (!url || !*url) return -1;
    {
        std::lock_guard<std::mutex> lock(g_invokeMutex);
        g_lastInvokedURL = url;
    }
    if (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0) return -1;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return 0;
    // The location is one argument of the opener: it is never read by a shell.
    char*  argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url), nullptr};
    pid_t  child  = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0) return -1;
    // The opener hands the page to the browser and ends; it is reaped aside so the frame
    // never waits for it.
    std::thread([child]() { waitpid(child, nullptr, 0); }).detach();
    return 0;
}

const char* PlatformNavigator::GetLastInvokedURL()
{
    std::lock_guard<std::mutex> lock(g_invokeMutex);
    return g_lastInvokedURL.c_str();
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
    std::lock_guard<std::mutex> lock(g_invokeMutex);
    g_lastInvokedURL.clear();
}
