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

    // Full-screen playback of a movie file. The stand-in shows nothing: playback lasts until it
    // is stopped or the test interface ends it, which posts the stopped state as the real
    // renderer would. Play refuses an empty path (or a forced failure) and stops what played.
    static bool        Play(const char* path);
    static void        Stop();
    static void        SetPaused(bool paused);
    // kStatePlaying while a movie plays (paused or not), else kStateStopped or kStateIdle.
    static int         GetState();
    static bool        IsPaused();
    // The path of the movie that plays or played last.
    static const char* GetPath();
    // Back to idle with nothing played.
    static void        Reset();

    static int         GetDomain();
    static int         EventGetState(const PlatformEvent* event);
    // Null without an error; otherwise a record whose first word is the error code.
    static const int*  EventGetError(const PlatformEvent* event);
    static const char* EventGetWarning(const PlatformEvent* event);
};
