/*
 * Keeps the contexts, windows and display of a small window system, backed by X11 where a display
 * is available. A caller creates a context, then a window in it, sets its properties and asks for
 * buffers; that last step creates the native window. Handles are plain pointers, looked up in the
 * lists of live objects before use, so a destroyed one yields an error. g_lock guards this state,
 * while the event getters read the loop's current event without it.
 */
#include "Platform/PlatformWindowSystem.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformX11.h"
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

struct PlatformDisplay
{
    int size[2];
};

struct PlatformScreenContext
{
    int  type;
    bool eventsRequested;
};

// Owned by g_windows from CreateWindow until DestroyWindow. The context pointer cannot dangle,
// because DestroyContext destroys its windows before itself.
struct PlatformWindow
{
    PlatformScreenContext* context;
    int           format;
    int           usage;
    int           rotation;
    int           zOrder;
    int           idleMode;
    int           bufferSize[2];
    int           bufferCount;
    std::string   group;
    // 0 while there is no native window: before buffers are created, without X11, or after
    // DestroyNative.
    unsigned long nativeWindow;
    // The visual the native window was made with, which MatchNativeVisual compares with the one
    // asked for.
    unsigned long nativeVisual;
};

// Refers to the event loop's own event and does not copy it, so it is good only as long as that
// event is.
struct PlatformScreenEvent
{
    PlatformEvent* event;
};

namespace
{
constexpr int kDefaultDisplayWidth  = 1024;
constexpr int kDefaultDisplayHeight = 600;
constexpr int kScreenDomain         = 1;

// Recursive because DestroyContext calls DestroyWindow while holding it.
std::recursive_mutex                 g_lock;
PlatformDisplay                      g_display = {{kDefaultDisplayWidth, kDefaultDisplayHeight}};
std::vector<PlatformWindow*>         g_windows;
std::vector<PlatformScreenContext*>  g_contexts;
// One instance serves all callers: each EventGetScreenEvent points it at another event, which
// changes what an earlier handle reads.
PlatformScreenEvent                  g_screenEvent;

// Compares addresses without reading through the pointer, so it can be asked about a window that
// is already deleted.
bool IsLiveWindow(PlatformWindow* window)
{
    return window && std::find(g_windows.begin(), g_windows.end(), window) != g_windows.end();
}

bool IsLiveContext(PlatformScreenContext* context)
{
    return context && std::find(g_contexts.begin(), g_contexts.end(), context) != g_contexts.end();
}

void DestroyNative(PlatformWindow* window)
{
    if (window->nativeWindow) PlatformX11::DestroyWindow(window->nativeWindow);
    window->nativeWindow = 0;
}
}

// The result is set to null before anything that can fail, so after -1 the caller holds no stale
// handle.
int PlatformWindowSystem::CreateContext(PlatformScreenContext** context, int type)
{
    if (!context) return -1;
    *context = nullptr;
    if (PlatformTest::ShouldFail(kPlatformCallScreenCreateContext)) return -1;
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    PlatformScreenContext* c = new PlatformScreenContext{type, false};
    g_contexts.push_back(c);
    *context = c;
    return 0;
}

int PlatformWindowSystem::RequestEvents(PlatformScreenContext* context)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // The live check stands first, so a call that fails anyway does not use up a forced failure.
    if (!IsLiveContext(context) || PlatformTest::ShouldFail(kPlatformCallScreenRequestEvents)) return -1;
    context->eventsRequested = true;
    return 0;
}

int PlatformWindowSystem::StopEvents(PlatformScreenContext* context)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!IsLiveContext(context)) return -1;
    context->eventsRequested = false;
    return 0;
}

// Windows are visited from the end because DestroyWindow erases from the same list. With windows
// A, B and C, erasing B at index 1 moves C there, and C has already been visited; a forward walk
// would skip it.
int PlatformWindowSystem::DestroyContext(PlatformScreenContext* context)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!IsLiveContext(context)) return -1;
    // Like the window system, the context takes its remaining windows with it.
    for (size_t i = g_windows.size(); i-- > 0;)
        if (g_windows[i]->context == context) DestroyWindow(g_windows[i]);
    g_contexts.erase(std::find(g_contexts.begin(), g_contexts.end(), context));
    delete context;
    return 0;
}

int PlatformWindowSystem::CreateWindow(PlatformWindow** window, PlatformScreenContext* context)
{
    if (!window) return -1;
    *window = nullptr;
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!IsLiveContext(context) || PlatformTest::ShouldFail(kPlatformCallScreenCreateWindow)) return -1;
    // The parentheses zero the number fields, so a new window has no native window and a buffer
    // count of 0.
    PlatformWindow* w = new PlatformWindow();
    w->context       = context;
    // Takes the display's size at this moment; a later SetDisplaySize leaves existing windows as
    // they are.
    w->bufferSize[0] = g_display.size[0];
    w->bufferSize[1] = g_display.size[1];
    g_windows.push_back(w);
    *window = w;
    return 0;
}

int PlatformWindowSystem::DestroyWindow(PlatformWindow* window)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!IsLiveWindow(window)) return -1;
    // Must come before the delete, since the native handle is read from the window.
    DestroyNative(window);
    g_windows.erase(std::find(g_windows.begin(), g_windows.end(), window));
    delete window;
    return 0;
}

int PlatformWindowSystem::CreateWindowGroup(PlatformWindow* window, const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!IsLiveWindow(window) || !name || !name[0] || PlatformTest::ShouldFail(kPlatformCallScreenCreateWindowGroup))
        return -1;
    window->group = name;
    return 0;
}

int PlatformWindowSystem::CreateWindowBuffers(PlatformWindow* window, int count)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!IsLiveWindow(window) || count < 1 || PlatformTest::ShouldFail(kPlatformCallScreenCreateWindowBuffers))
        return -1;
    // The size can be unusable even though the setter refuses such values: it starts as the
    // display's, which SetDisplaySize takes unchecked.
    if (window->bufferSize[0] <= 0 || window->bufferSize[1] <= 0) return -1;
    window->bufferCount = count;
    // Without X11 the call succeeds with the count alone. A repeated call updates the count and
    // keeps the native window it already has.
    if (PlatformX11::GetDisplay() && !window->nativeWindow)
    {
        window->nativeVisual = PlatformX11::GetDefaultVisual();
        window->nativeWindow =
            PlatformX11::CreateWindow(window->bufferSize[0], window->bufferSize[1], window->nativeVisual, window);
        if (!window->nativeWindow) return -1;
    }
    return 0;
}

// values must hold one int, or two for the buffer size. The property is passed on to ShouldFail,
// so a test can make just one property fail. A refused value leaves the window unchanged.
int PlatformWindowSystem::SetWindowPropertyInt(PlatformWindow* window, int property, const int* values)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!IsLiveWindow(window) || !values || PlatformTest::ShouldFail(kPlatformCallScreenSetWindowProperty, property))
        return -1;
    switch (property)
    {
    case kPropertyFormat:   window->format = values[0]; return 0;
    case kPropertyUsage:    window->usage = values[0]; return 0;
    // Multiples of 90 are stored as given, not reduced to one turn: 450 and -90 pass, 45 is
    // refused.
    case kPropertyRotation:
        // The window system turns by quarter turns only.
        if (values[0] % 90 != 0) return -1;
        window->rotation = values[0];
        return 0;
    case kPropertyZOrder:   window->zOrder = values[0]; return 0;
    case kPropertyIdleMode:
        // Normal (0: the screen may dim) or keep awake (1).
        if (values[0] != kIdleModeNormal && values[0] != kIdleModeKeepAwake) return -1;
        window->idleMode = values[0];
        return 0;
    case kPropertyBufferSize:
        if (values[0] <= 0 || values[1] <= 0) return -1;
        // Only stored here; it takes effect when a native window is next created.
        window->bufferSize[0] = values[0];
        window->bufferSize[1] = values[1];
        return 0;
    default: return -1;
    }
}

// Writes two ints for the buffer size and one for the other properties, so the caller's array must
// have room. On -1 nothing is written.
int PlatformWindowSystem::GetWindowPropertyInt(PlatformWindow* window, int property, int* values)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!IsLiveWindow(window) || !values || PlatformTest::ShouldFail(kPlatformCallScreenGetWindowProperty, property))
        return -1;
    switch (property)
    {
    case kPropertyFormat:   values[0] = window->format; return 0;
    case kPropertyUsage:    values[0] = window->usage; return 0;
    case kPropertyRotation: values[0] = window->rotation; return 0;
    case kPropertyZOrder:   values[0] = window->zOrder; return 0;
    case kPropertyIdleMode: values[0] = window->idleMode; return 0;
    case kPropertyBufferSize:
        values[0] = window->bufferSize[0];
        values[1] = window->bufferSize[1];
        return 0;
    default: return -1;
    }
}

// Answers the display property alone. There is one display, so each live window gives the same
// pointer, which the caller passes to GetDisplayPropertyInt. Its forced failures are those of the
// int getter as well.
int PlatformWindowSystem::GetWindowPropertyPointer(PlatformWindow* window, int property, void** value)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!IsLiveWindow(window) || !value || PlatformTest::ShouldFail(kPlatformCallScreenGetWindowProperty, property))
        return -1;
    if (property != kPropertyDisplay) return -1;
    *value = &g_display;
    return 0;
}

int PlatformWindowSystem::GetDisplayPropertyInt(PlatformDisplay* display, int property, int* values)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // The address of g_display is the one valid handle, so a null or foreign pointer is refused
    // without being read.
    if (display != &g_display || !values || PlatformTest::ShouldFail(kPlatformCallScreenGetDisplayProperty, property))
        return -1;
    if (property != kPropertySize) return -1;
    values[0] = display->size[0];
    values[1] = display->size[1];
    return 0;
}

int PlatformWindowSystem::GetDomain() { return kScreenDomain; }

PlatformScreenEvent* PlatformWindowSystem::EventGetScreenEvent(PlatformEvent* event)
{
    // Events of other domains have no screen payload and give null, which the property getters
    // below turn into -1.
    if (!event || event->domain != kScreenDomain) return nullptr;
    g_screenEvent.event = event;
    return &g_screenEvent;
}

// The event's type is not checked: asking a key event for its touch id succeeds with whatever that
// field holds. A caller should read kPropertyType first.
int PlatformWindowSystem::GetEventPropertyInt(PlatformScreenEvent* screenEvent, int property, int* values)
{
    if (!screenEvent || !screenEvent->event || !values ||
        PlatformTest::ShouldFail(kPlatformCallScreenGetEventProperty, property))
        return -1;
    const PlatformEvent& e = *screenEvent->event;
    switch (property)
    {
    case kPropertyType:      values[0] = e.screenType; return 0;
    case kPropertyPosition:  values[0] = e.position[0]; values[1] = e.position[1]; return 0;
    case kPropertyTouchId:   values[0] = e.touchId; return 0;
    case kPropertyKeyFlags:  values[0] = e.keyFlags; return 0;
    case kPropertyKeySymbol: values[0] = e.keySymbol; return 0;
    default: return -1;
    }
}

int PlatformWindowSystem::GetEventPropertyPointer(PlatformScreenEvent* screenEvent, int property, void** value)
{
    if (!screenEvent || !screenEvent->event || !value ||
        PlatformTest::ShouldFail(kPlatformCallScreenGetEventProperty, property))
        return -1;
    if (property != kPropertyWindow) return -1;
    *value = screenEvent->event->window;
    return 0;
}

// The text belongs to the window: the pointer ends with the window and may end when
// CreateWindowGroup renames it. Null means the window is not live, while a live one without a
// group gives an empty string.
const char* PlatformWindowSystem::GetWindowGroup(PlatformWindow* window)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return IsLiveWindow(window) ? window->group.c_str() : nullptr;
}

int PlatformWindowSystem::GetWindowBufferCount(PlatformWindow* window)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return IsLiveWindow(window) ? window->bufferCount : 0;
}

// 0 stands both for a window that is not live and for one without a native window.
unsigned long PlatformWindowSystem::GetNativeWindow(PlatformWindow* window)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return IsLiveWindow(window) ? window->nativeWindow : 0;
}

bool PlatformWindowSystem::UsesX11() { return PlatformX11::GetDisplay() != nullptr; }

// An X11 window keeps the visual it was created with, so another visual needs a new window. If the
// window has visual 33, asking for 33 or 0 changes nothing, while 40 replaces it. An id read
// earlier through GetNativeWindow is then out of date and must be fetched again.
int PlatformWindowSystem::MatchNativeVisual(PlatformWindow* window, unsigned long visualId)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!IsLiveWindow(window)) return -1;
    if (!window->nativeWindow || visualId == 0 || visualId == window->nativeVisual) return 0;
    DestroyNative(window);
    window->nativeVisual = visualId;
    window->nativeWindow = PlatformX11::CreateWindow(window->bufferSize[0], window->bufferSize[1], visualId, window);
    // After a failure nativeWindow is 0, so a later CreateWindowBuffers tries to create one again,
    // with the default visual.
    return window->nativeWindow ? 0 : -1;
}

void PlatformWindowSystem::SetDisplaySize(int width, int height)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    g_display.size[0] = width;
    g_display.size[1] = height;
}

int PlatformWindowSystem::GetLiveWindowCount()
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return int(g_windows.size());
}

int PlatformWindowSystem::GetLiveContextCount()
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return int(g_contexts.size());
}

void PlatformWindowSystem::PumpNativeEvents()
{
    // GetEvent comes here on each round of its wait, so without X11 this has to return at once.
    if (PlatformX11::GetDisplay()) PlatformX11::Pump();
}
