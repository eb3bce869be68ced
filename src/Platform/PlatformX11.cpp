/*
 * Keeps a single X connection, a table from X window to its owner and colormap, and turns pending
 * X input into events posted through PlatformServices. The first GetDisplay call opens the
 * connection; when that gives null, the window calls answer 0 or return without doing anything.
 * CreateWindow fills the table, Pump reads it to attach the owning window to an input event, and
 * DestroyWindow takes the record out again. These three hold the same lock while they work.
 */
#include "Platform/PlatformX11.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindowSystem.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>

namespace
{
// Kept per window because X gives neither back later: the owner goes into each event of the
// window, and the colormap must be freed separately, as destroying a window does not free it.
struct NativeWindow
{
    PlatformWindow* owner;
    Colormap        colormap;
};

std::once_flag                        g_openOnce;
Display*                              g_display = nullptr;
// Stays 0 without a display. Pump compares it with the first data word of client messages to
// recognise a close request.
Atom                                  g_deleteWindow = 0;
// Recursive, so a thread already inside CreateWindow, DestroyWindow or Pump can enter another of
// them without deadlocking on itself.
std::recursive_mutex                  g_lock;
std::map<Window, NativeWindow>        g_windows;

void Open()
{
    // An unset or empty DISPLAY leaves g_display null. Open runs once, so setting the variable
    // after that has no effect.
    const char* name = std::getenv("DISPLAY");
    if (!name || !name[0]) return;
    g_display = XOpenDisplay(nullptr);
    if (g_display) g_deleteWindow = XInternAtom(g_display, "WM_DELETE_WINDOW", False);
}

PlatformEvent MakeScreenEvent(int type, Window window)
{
    PlatformEvent e = {};
    e.domain     = PlatformWindowSystem::GetDomain();
    e.screenType = type;
    // An event of a window missing from the table is still made, with a null window.
    auto found   = g_windows.find(window);
    e.window     = found != g_windows.end() ? static_cast<void*>(found->second.owner) : nullptr;
    return e;
}

void PostTouch(int type, Window window, int x, int y)
{
    PlatformEvent e = MakeScreenEvent(type, window);
    e.touchId     = 0;
    e.position[0] = x;
    e.position[1] = y;
    PlatformServices::Post(e);
}

void PostKey(XKeyEvent& key, bool down)
{
    char   text[8];
    KeySym keysym = NoSymbol;
    // The lookup applies modifiers such as Shift to the symbol; the text it writes is not used.
    XLookupString(&key, text, sizeof(text), &keysym, nullptr);
    PlatformEvent e = MakeScreenEvent(PlatformWindowSystem::kEventKeyboard, key.window);
    e.keySymbol     = PlatformX11::KeySymbolFromX11(keysym);
    // Pressing 'a' gives symbol 0x61 and flags 0x01 | 0x40 = 0x41, releasing it 0x40. A key that
    // maps to 0 is posted without the symbol-valid flag.
    e.keyFlags      = (down ? PlatformWindowSystem::kKeyFlagDown : 0) |
                 (e.keySymbol ? PlatformWindowSystem::kKeyFlagSymbolValid : 0);
    PlatformServices::Post(e);
}
}

void* PlatformX11::GetDisplay()
{
    std::call_once(g_openOnce, &Open);
    return g_display;
}

unsigned long PlatformX11::GetDefaultVisual()
{
    Display* display = static_cast<Display*>(GetDisplay());
    return display ? XVisualIDFromVisual(DefaultVisual(display, DefaultScreen(display))) : 0;
}

unsigned long PlatformX11::CreateWindow(int width, int height, unsigned long visualId, PlatformWindow* owner)
{
    Display* display = static_cast<Display*>(GetDisplay());
    if (!display || width <= 0 || height <= 0) return 0;
    std::lock_guard<std::recursive_mutex> lock(g_lock);

    XVisualInfo templ = {};
    templ.visualid    = visualId;
    int          count = 0;
    // The visual id alone is not enough to create a window: its visual, depth and screen come from
    // this lookup. An unknown id ends in 0.
    XVisualInfo* info  = XGetVisualInfo(display, VisualIDMask, &templ, &count);
    if (!info || count < 1)
    {
        if (info) XFree(info);
        return 0;
    }
    Window   root     = RootWindow(display, info->screen);
    Colormap colormap = XCreateColormap(display, root, info->visual, AllocNone);

    XSetWindowAttributes attributes = {};
    // A window whose visual or depth differs from the root's needs its own colormap and border
    // pixel; inheriting them would end in a BadMatch error.
    attributes.colormap     = colormap;
    attributes.border_pixel = 0;
    attributes.event_mask   = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            KeyReleaseMask | StructureNotifyMask;
    Window window = XCreateWindow(display, root, 0, 0, unsigned(width), unsigned(height), 0, info->depth, InputOutput,
                                  info->visual, CWColormap | CWBorderPixel | CWEventMask, &attributes);
    XFree(info);
    if (!window)
    {
        XFreeColormap(display, colormap);
        return 0;
    }
    // Asks the window manager to send a message on close instead of cutting the connection.
    XSetWMProtocols(display, window, &g_deleteWindow, 1);
    XStoreName(display, window, "VekClient");
    XMapWindow(display, window);
    XFlush(display);
    g_windows[window] = {owner, colormap};
    // Frames presented before the window is shown are lost: wait (a little) until it is.
    XEvent mapped;
    // Waits at most 200 * 5 ms = 1 s and returns the window either way. The check takes just this
    // window's MapNotify out of the queue, so input arriving meanwhile remains for Pump.
    for (int tries = 0; tries < 200; ++tries)
    {
        if (XCheckTypedWindowEvent(display, window, MapNotify, &mapped)) break;
        usleep(5000);
    }
    return window;
}

void PlatformX11::DestroyWindow(unsigned long window)
{
    Display* display = static_cast<Display*>(GetDisplay());
    if (!display || !window) return;
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    auto found = g_windows.find(window);
    XDestroyWindow(display, window);
    if (found != g_windows.end())
    {
        XFreeColormap(display, found->second.colormap);
        g_windows.erase(found);
    }
    XFlush(display);
}

void PlatformX11::Pump()
{
    Display* display = static_cast<Display*>(GetDisplay());
    if (!display) return;
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // Reading while something is pending keeps XNextEvent from blocking the caller.
    while (XPending(display))
    {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type)
        {
        case ClientMessage:
            if (Atom(event.xclient.data.l[0]) == g_deleteWindow)
            {
                PlatformEvent e = {};
                e.domain = PlatformNavigator::GetDomain();
                e.code   = PlatformNavigator::kCodeExit;
                PlatformServices::Post(e);
            }
            break;
        case ButtonPress:
            // Other buttons, among them the wheel's 4 and 5, post nothing.
            if (event.xbutton.button == Button1)
                PostTouch(PlatformWindowSystem::kEventTouch, event.xbutton.window, event.xbutton.x, event.xbutton.y);
            break;
        case ButtonRelease:
            if (event.xbutton.button == Button1)
                PostTouch(PlatformWindowSystem::kEventRelease, event.xbutton.window, event.xbutton.x, event.xbutton.y);
            break;
        case MotionNotify:
            // Motion without button 1 held is dropped, so hovering makes no move events.
            if (event.xmotion.state & Button1Mask)
                PostTouch(PlatformWindowSystem::kEventMove, event.xmotion.window, event.xmotion.x, event.xmotion.y);
            break;
        case KeyPress: PostKey(event.xkey, true); break;
        case KeyRelease: PostKey(event.xkey, false); break;
        default: break;
        }
    }
}

int PlatformX11::KeySymbolFromX11(unsigned long keysym)
{
    // For example 0x61 stays 0x61, 0xFF0D becomes 0xF00D, and 0x100 falls through both ranges to
    // 0.
    if (keysym >= 0x20 && keysym <= 0xFF) return int(keysym);
    if (keysym >= 0xFF00 && keysym <= 0xFFFF) return int(0xF000 | (keysym & 0xFF));
    return 0;
}
