/*
 * Lets tests steer the platform layer from one place. The list of forced failures lives here:
 * FailNext fills it, and platform functions consume it through ShouldFail. Injected events are
 * built from a zeroed record, given the domain of their source and posted to the queue GetEvent
 * reads, so they take the same path as real ones. Most other methods forward to the class that
 * holds the state, and Reset puts those classes back one by one.
 */
#include "Platform/PlatformTest.h"
#include "Platform/PlatformAccelerometer.h"
#include "Platform/PlatformLocale.h"
#include "Platform/PlatformMediaRenderer.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformNetwork.h"
#include "Platform/PlatformSystemNames.h"
#include "Platform/PlatformVirtualKeyboard.h"
#include "Platform/PlatformWindowSystem.h"
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{
// One FailNext order. count is the number of failures still owed; the entry goes when it reaches
// 0.
struct PendingFailure
{
    PlatformCall call;
    int          property;
    uint32_t     count;
};

std::mutex                  g_lock;
std::vector<PendingFailure> g_failures;
std::atomic<bool>           g_stencilFirst{false};

PlatformEvent MakeEvent(int domain, int code)
{
    // Zeroing gives the fields an event does not use a defined value: no window, no media error,
    // empty text.
    PlatformEvent e = {};
    e.domain = domain;
    e.code   = code;
    return e;
}

PlatformEvent MakeScreenEvent(int type)
{
    // Screen events are told apart by screenType, so the code stays 0.
    PlatformEvent e = MakeEvent(PlatformWindowSystem::GetDomain(), 0);
    e.screenType = type;
    return e;
}
}

void PlatformTest::Reset()
{
    {
        // The lock ends with this block, so no other class is called while it is held. A call from
        // there back to ShouldFail would otherwise deadlock.
        std::lock_guard<std::mutex> lock(g_lock);
        g_failures.clear();
    }
    g_stencilFirst = false;
    PlatformServices::Clear();
    PlatformServices::ResetFrameCount();
    PlatformWindowSystem::SetDisplaySize(1024, 600);
    PlatformNavigator::Reset();
    PlatformVirtualKeyboard::Reset();
    PlatformLocale::ResetToEnvironment();
    PlatformAccelerometer::Set(false, 0.0, 0.0, 0.0);
    PlatformMediaRenderer::Reset();
    PlatformSystemNames::ResetToMachine();
    PlatformNetwork::ResetToMachine();
}

const std::vector<std::string>& PlatformTest::GetMediaRendererCalls() { return PlatformMediaRenderer::GetCalls(); }
void PlatformTest::ClearMediaRendererCalls() { PlatformMediaRenderer::ClearCalls(); }
void PlatformTest::SetMediaPlayTime(double seconds) { PlatformMediaRenderer::SetPlayTime(seconds); }

void PlatformTest::FailNext(PlatformCall call, int property, uint32_t count)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // Orders are appended and not merged, so two for the same call add up. count must be at least
    // 1, because ShouldFail lowers it before comparing it with 0.
    g_failures.push_back({call, property, count});
}

// Uses the oldest matching order. After FailNext(call, 5, 2), a query for property 5 fails, one
// for 7 passes, and the next for 5 fails and removes the order. A query that names no property
// matches only orders made with kAnyProperty.
bool PlatformTest::ShouldFail(PlatformCall call, int property)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (size_t i = 0; i < g_failures.size(); ++i)
    {
        PendingFailure& f = g_failures[i];
        if (f.call != call || (f.property != kAnyProperty && f.property != property)) continue;
        // Erasing invalidates f and shifts the later entries, which is harmless because the method
        // returns at once.
        if (--f.count == 0) g_failures.erase(g_failures.begin() + long(i));
        return true;
    }
    return false;
}

void PlatformTest::SetDisplaySize(int width, int height) { PlatformWindowSystem::SetDisplaySize(width, height); }
void PlatformTest::SetStencilConfigsFirst(bool on) { g_stencilFirst = on; }
bool PlatformTest::AreStencilConfigsFirst() { return g_stencilFirst; }

// The caller's type goes unchanged into screenType, so it must be one of the window system's event
// types.
void PlatformTest::InjectTouch(int type, int touchId, int x, int y)
{
    PlatformEvent e = MakeScreenEvent(type);
    e.touchId     = touchId;
    e.position[0] = x;
    e.position[1] = y;
    PlatformServices::Post(e);
}

void PlatformTest::InjectKey(int flags, int symbol)
{
    PlatformEvent e = MakeScreenEvent(PlatformWindowSystem::kEventKeyboard);
    e.keyFlags  = flags;
    e.keySymbol = symbol;
    PlatformServices::Post(e);
}

void PlatformTest::InjectWindowCreated(PlatformWindow* window)
{
    PlatformEvent e = MakeScreenEvent(PlatformWindowSystem::kEventCreate);
    e.window = window;
    PlatformServices::Post(e);
}

// Posts the same domain and code as a termination signal or the frame limit does.
void PlatformTest::InjectExit()
{
    PlatformServices::Post(MakeEvent(PlatformNavigator::GetDomain(), PlatformNavigator::kCodeExit));
}

void PlatformTest::InjectWindowState(int state)
{
    PlatformEvent e = MakeEvent(PlatformNavigator::GetDomain(), PlatformNavigator::kCodeWindowState);
    e.windowState = state;
    PlatformServices::Post(e);
}

void PlatformTest::InjectVirtualKeyboardEvent(int code)
{
    PlatformServices::Post(MakeEvent(PlatformVirtualKeyboard::GetDomain(), code));
}

// The locale is changed before the event is queued, so a handler that reads it on the event finds
// the new values.
void PlatformTest::InjectLocaleChange(const char* language, const char* country)
{
    PlatformLocale::Set(language, country);
    PlatformServices::Post(MakeEvent(PlatformLocale::GetDomain(), PlatformLocale::kCodeInfoChanged));
}

void PlatformTest::InjectMediaState(int state, int errorCode)
{
    PlatformEvent e = MakeEvent(PlatformMediaRenderer::GetDomain(), PlatformMediaRenderer::kCodeStateChange);
    e.mediaState = state;
    if (errorCode != 0)
    {
        // The flag tells an error record from none. Only its first word is filled; the second
        // stays 0.
        e.hasMediaError = true;
        e.mediaError[0] = errorCode;
    }
    PlatformServices::Post(e);
}

void PlatformTest::InjectMediaWarning(const char* text)
{
    PlatformEvent e = MakeEvent(PlatformMediaRenderer::GetDomain(), PlatformMediaRenderer::kCodeWarning);
    if (text)
    {
        // strncpy writes no terminator when the text fills the space, hence the explicit one. Of a
        // 300-character text 255 are kept. A null text still posts the warning, with empty text.
        std::strncpy(e.text, text, sizeof(e.text) - 1);
        e.text[sizeof(e.text) - 1] = 0;
    }
    PlatformServices::Post(e);
}

void PlatformTest::SetAccelerometer(bool supported, double x, double y, double z)
{
    PlatformAccelerometer::Set(supported, x, y, z);
}

void PlatformTest::SetSystemNames(const char* system, const char* node, const char* release)
{
    PlatformSystemNames::Set(system, node, release);
}

void PlatformTest::SetSocksProxy(bool answered, const char* host, int port) { PlatformNetwork::SetSocksProxy(answered, host, port); }

void PlatformTest::SetHostAddresses(const char* hostName, const char* const* addresses, uint32_t count)
{
    PlatformNetwork::SetHostAddresses(hostName, addresses, count);
}

void PlatformTest::SetFirstInterfaceAddress(const char* dotted) { PlatformNetwork::SetFirstInterfaceAddress(dotted); }

int  PlatformTest::GetLiveWindowCount() { return PlatformWindowSystem::GetLiveWindowCount(); }
int  PlatformTest::GetLiveContextCount() { return PlatformWindowSystem::GetLiveContextCount(); }
// Counts queued events alone: a signal or X11 input that GetEvent has not collected yet is not
// included.
int  PlatformTest::GetPendingEventCount() { return PlatformServices::GetPendingCount(); }
bool PlatformTest::IsRotationLocked() { return PlatformNavigator::IsRotationLocked(); }
bool PlatformTest::AreNavigatorEventsRequested() { return PlatformNavigator::AreEventsRequested(); }
bool PlatformTest::AreVirtualKeyboardEventsRequested() { return PlatformVirtualKeyboard::AreEventsRequested(); }
int  PlatformTest::GetAccelerometerFrequency() { return PlatformAccelerometer::GetUpdateFrequency(); }
uint32_t PlatformTest::GetPresentedFrameCount() { return PlatformServices::GetPresentedFrameCount(); }
