#pragma once

struct PlatformEvent;

// Events of the media renderer that plays movies and music: state changes (with an error
// record when the change was caused by an error) and warnings.
class PlatformMediaRenderer
{
public:
    enum : int
    {
        kCodeStateChange = 1,
        kCodeWarning     = 2,
    };
    enum : int
    {
        kStateDestroyed = 0,
        kStateIdle      = 1,
        kStateStopped   = 2,
        kStatePlaying   = 3,
    };

    static int         GetDomain();
    static int         EventGetState(const PlatformEvent* event);
    // Null without an error; otherwise a record whose first word is the error code.
    static const int*  EventGetError(const PlatformEvent* event);
    static const char* EventGetWarning(const PlatformEvent* event);
};
