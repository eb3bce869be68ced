#pragma once

struct PlatformWindow;

// The X11 side of the window system: one connection opened on first use when DISPLAY names
// a display that answers; windows of the requested size; their input turned into events.
class PlatformX11
{
public:
    static void*         GetDisplay(); // Display*, or null when there is none
    static unsigned long CreateWindow(int width, int height, unsigned long visualId, PlatformWindow* owner);
    static void          DestroyWindow(unsigned long window);
    static unsigned long GetDefaultVisual();
    // Posts the events of the pending X11 events: button 1 and pointer motion as touch 0,
    // keys as keyboard events, a window close as the navigator's exit request.
    static void Pump();
    // The window system's key symbol of an X11 key symbol: printable Latin-1 symbols are
    // their character; function keys 0xFFxx become 0xF0xx; anything else 0.
    static int KeySymbolFromX11(unsigned long keysym);
};
