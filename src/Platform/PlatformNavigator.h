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
    // Asks the shell to show a web page: an http or https location opens in the desktop's
    // browser when a display exists; other locations are refused (-1). No shell parses it.
    static int Invoke(const char* url, char** error);

    // Stand-in side.
    static bool AreEventsRequested();
    static bool IsRotationLocked();
    // The location last handed to Invoke (also when no browser could be started).
    static const char* GetLastInvokedURL();
    static void Reset();
};
