#pragma once

struct PlatformEvent;

// The navigator: the system shell that shows the application, asks it to exit and tells it
// how its window is shown.
class PlatformNavigator
{
public:
    enum : int
    {
        kCodeExit        = 2,
        kCodeWindowState = 3,
    };
    enum : int
    {
        kWindowFullScreen = 0,
        kWindowThumbnail  = 1,
        kWindowInvisible  = 2,
    };

    static int GetDomain();
    static int RequestEvents(int flags);
    static int RotationLock(bool locked);
    static int EventGetWindowState(const PlatformEvent* event);

    // Stand-in side.
    static bool AreEventsRequested();
    static bool IsRotationLocked();
    static void Reset();
};
