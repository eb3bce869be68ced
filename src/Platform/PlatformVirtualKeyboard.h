#pragma once

// The on-screen keyboard: its events (to which the engine subscribes and which it drops) and
// the requests to show and hide it.
class PlatformVirtualKeyboard
{
public:
    enum : int
    {
        kCodeVisible = 1,
        kCodeHidden  = 2,
    };
    static int GetDomain();
    static int RequestEvents(int flags);
    static void Show();
    static void Hide();

    // Stand-in side: whether the keyboard is shown and how many show or hide requests came.
    static bool AreEventsRequested();
    static bool IsShown();
    static int  GetRequestCount();
    static void Reset();
};
