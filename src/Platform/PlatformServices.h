#pragma once
#include <cstdint>

// One event of the platform's event loop: a domain (screen, navigator, virtual keyboard,
// locale, media renderer), a code and the payload of its domain. Owned by the loop; valid
// until the next GetEvent.
struct PlatformEvent
{
    int domain;
    int code;
    // Screen events.
    int   screenType;
    int   position[2];
    int   touchId;
    int   keyFlags;
    int   keySymbol;
    void* window;
    // Navigator window state, media state and media error record (first word: error code).
    int  windowState;
    int  mediaState;
    int  mediaError[2];
    bool hasMediaError;
    char text[256];
};

// The event loop of the platform services, fed by the window system (X11 input, window
// close), by SIGINT/SIGTERM, by the frame limit VEK_FRAME_LIMIT and by tests. VEK_FRAME_RATE
// holds presentation to that many frames a second (from a frame in 1,000 seconds up), as a
// display's refresh holds a windowed player: a headless player has none and would run its
// game as fast as the machine goes.
class PlatformServices
{
public:
    // Takes the next event: 0 with *event null when none arrived within the timeout
    // (milliseconds; 0 polls, -1 waits without limit), 0 with the event, or -1 on failure.
    static int GetEvent(PlatformEvent** event, int timeoutMs);
    // Brings the services up for the calling program and takes them down again; the event
    // loop works without, as tests use it, so these only count the program's sessions.
    static int  Initialize();
    static void Shutdown();
    static bool IsInitialized();
    static int EventGetDomain(const PlatformEvent* event);
    static int EventGetCode(const PlatformEvent* event);

    // Stand-in side: queues an event (copied) and wakes a waiting GetEvent.
    static void Post(const PlatformEvent& event);
    static void Clear();
    static int  GetPendingCount();
    // Turns SIGINT and SIGTERM into the navigator's exit request (done once, when the
    // navigator events are requested).
    static void InstallExitSignals();
    // Counts a frame of the player: a presented one, or one that presented nothing while the
    // player waits for a pack or a document (so that the frame limit ends a run that waits for
    // ever too). When the frame limit of the environment is reached the navigator's exit
    // request is posted once. Under VEK_FRAME_RATE it then waits for the frame's slot; a frame
    // later than a whole slot starts the count of slots again, so that the frames after a
    // stall do not rush to catch up.
    static void CountFrame();
    static uint32_t GetPresentedFrameCount();
    static void ResetFrameCount();

    static constexpr const char* kFrameLimitVariable = "VEK_FRAME_LIMIT";
    static constexpr const char* kFrameRateVariable  = "VEK_FRAME_RATE";
};
