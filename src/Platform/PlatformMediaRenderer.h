#pragma once
#include <string>
#include <vector>

struct PlatformEvent;
struct PlatformMediaConnection;
struct PlatformMediaContext;
struct PlatformMediaEventRequest;

// The platform's media renderer, which plays movies in a window of the application's window
// group: connections, contexts with their outputs and input, playback, and the contexts' state
// events (changes of state, with an error record when an error caused them, and warnings)
// delivered through the event loop.
//
// This machine has no such renderer: the stand-in hands out handles and identifiers, attaches
// only inputs that name a readable file, shows no picture and plays no sound. It keeps only
// the state events the engine waits for: a context that plays and whose events are requested
// reports the playing state at the next pump of the event loop, and the stopped state at a
// later pump, once its play time (0 unless a test sets one) has elapsed at a speed other than
// 0. Frame thread only.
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
    static constexpr int kNormalSpeed = 1000;

    // Null on failure. A null or empty name connects to the default renderer.
    static PlatformMediaConnection* Connect(const char* name);
    static int                      Disconnect(PlatformMediaConnection* connection);
    static PlatformMediaContext*    CreateContext(PlatformMediaConnection* connection, const char* name, unsigned flags, unsigned mode);
    static int                      DestroyContext(PlatformMediaContext* context);
    // An output identifier (0 and up, counted per context), or -1.
    static int AttachOutput(PlatformMediaContext* context, const char* url, const char* type);
    static int DetachOutput(PlatformMediaContext* context, int output);
    // 0, or -1 unless url (with or without "file://") names a readable file.
    static int AttachInput(PlatformMediaContext* context, const char* url, const char* type);
    static int Play(PlatformMediaContext* context);
    static int Stop(PlatformMediaContext* context);
    // 0 holds the playback, 1000 is normal speed.
    static int SetSpeed(PlatformMediaContext* context, int speed);
    // The services library's side: state events of the context of that name reach the event
    // loop while requested.
    static PlatformMediaEventRequest* RequestEvents(const char* contextName, int flags, void* userData);
    static int                        StopEvents(PlatformMediaEventRequest* request);

    static int         GetDomain();
    static int         EventGetState(const PlatformEvent* event);
    // Null without an error; otherwise a record whose first word is the error code.
    static const int*  EventGetError(const PlatformEvent* event);
    static const char* EventGetWarning(const PlatformEvent* event);

    // ---- the stand-in's side ----
    // Called by the event loop at the start of each pump: posts the state events that are due.
    static void OnPump();
    // Tests: every call above, in order, with its arguments ("Play(VekOverlayMovie)").
    static const std::vector<std::string>& GetCalls();
    static void ClearCalls();
    // Tests: how long (seconds of normal speed) a context plays before it stops by itself.
    static void SetPlayTime(double seconds);
    // Tests: live connections and contexts, and whether the context of that name plays.
    static int  GetLiveConnectionCount();
    static int  GetLiveContextCount();
    static bool IsPlaying(const char* contextName);
    // Back to nothing created, nothing recorded, play time 0.
    static void Reset();
};
