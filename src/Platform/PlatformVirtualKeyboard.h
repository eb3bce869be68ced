#pragma once

// The on-screen keyboard. The engine only subscribes to its events and drops them.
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

    // Stand-in side.
    static bool AreEventsRequested();
    static void Reset();
};
