#pragma once
#include <cstdint>

// The window system: a context per application, its windows, the window group, the window
// buffers, the display and the screen events (touch, keyboard, window creation). Every call
// answers 0 on success and -1 on failure. Windows are X11 windows when an X display can be
// opened, otherwise records whose surface EGL makes off-screen (see PlatformEGL).
struct PlatformScreenContext;
struct PlatformWindow;
struct PlatformDisplay;
struct PlatformScreenEvent;

class PlatformWindowSystem
{
public:
    // Property numbers of windows, displays and screen events.
    enum : int
    {
        kPropertyBufferSize = 5,  // window: two ints, width and height of its buffers
        kPropertyDisplay    = 11, // window: the display it is shown on (pointer)
        kPropertyFormat     = 14, // window: pixel format
        kPropertyKeyFlags   = 25, // event: key flags
        kPropertyKeySymbol  = 28, // event: key symbol
        kPropertyRotation   = 38, // window: rotation in degrees
        kPropertySize       = 40, // display: two ints, width and height in pixels
        kPropertyPosition   = 41, // event: two ints, pixel position
        kPropertyType       = 47, // event: event type
        kPropertyUsage      = 48, // window: usage flags
        kPropertyWindow     = 52, // event: the window it concerns (pointer)
        kPropertyZOrder     = 54, // window: stacking order
        kPropertyTouchId    = 73, // event: touch identifier
        kPropertyIdleMode   = 80, // window: kIdleModeNormal or kIdleModeKeepAwake
    };

    // Idle modes of a window: whether the screen may dim while it is shown.
    enum : int
    {
        kIdleModeNormal    = 0,
        kIdleModeKeepAwake = 1,
    };

    // Screen event types.
    enum : int
    {
        kEventCreate   = 1,
        kEventKeyboard = 7,
        kEventTouch    = 100,
        kEventMove     = 101,
        kEventRelease  = 102,
    };

    // Key flags of a keyboard event.
    enum : int
    {
        kKeyFlagDown        = 0x01,
        kKeyFlagRepeat      = 0x02,
        kKeyFlagSymbolValid = 0x40,
    };

    // Window pixel formats and usage the engine asks for.
    enum : int
    {
        kFormatRGBX8888  = 9,
        kUsageOpenGLES2  = 160,
    };

    static int CreateContext(PlatformScreenContext** context, int type);
    static int RequestEvents(PlatformScreenContext* context);
    static int StopEvents(PlatformScreenContext* context);
    static int DestroyContext(PlatformScreenContext* context);

    static int CreateWindow(PlatformWindow** window, PlatformScreenContext* context);
    static int DestroyWindow(PlatformWindow* window);
    static int CreateWindowGroup(PlatformWindow* window, const char* name);
    static int CreateWindowBuffers(PlatformWindow* window, int count);
    static int SetWindowPropertyInt(PlatformWindow* window, int property, const int* values);
    static int GetWindowPropertyInt(PlatformWindow* window, int property, int* values);
    static int GetWindowPropertyPointer(PlatformWindow* window, int property, void** value);

    static int GetDisplayPropertyInt(PlatformDisplay* display, int property, int* values);

    // The event domain of screen events and the reading of one.
    static int                  GetDomain();
    static PlatformScreenEvent* EventGetScreenEvent(struct PlatformEvent* event);
    static int GetEventPropertyInt(PlatformScreenEvent* event, int property, int* values);
    static int GetEventPropertyPointer(PlatformScreenEvent* event, int property, void** value);

    // Stand-in side: the group name and buffer count a window was given, its X11 window
    // (0 when off-screen) and whether windows are shown on an X display at all.
    static const char*   GetWindowGroup(PlatformWindow* window);
    static int           GetWindowBufferCount(PlatformWindow* window);
    static unsigned long GetNativeWindow(PlatformWindow* window);
    static bool          UsesX11();
    // Makes the X11 window use this visual (re-creating it when it has another one), so that
    // an EGL configuration's surface can be put on it. Nothing happens off-screen.
    static int  MatchNativeVisual(PlatformWindow* window, unsigned long visualId);
    static void SetDisplaySize(int width, int height);
    static int  GetLiveWindowCount();
    static int  GetLiveContextCount();
    // Turns pending X11 events into events of the loop (touch, keys, window close).
    static void PumpNativeEvents();
};
