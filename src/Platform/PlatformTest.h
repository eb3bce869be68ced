#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PlatformWindow;

// Every call of the platform layer that a test can make fail. Engine code never names them.
enum PlatformCall
{
    kPlatformCallScreenCreateContext,
    kPlatformCallScreenRequestEvents,
    kPlatformCallScreenCreateWindow,
    kPlatformCallScreenSetWindowProperty,
    kPlatformCallScreenGetWindowProperty,
    kPlatformCallScreenCreateWindowGroup,
    kPlatformCallScreenGetDisplayProperty,
    kPlatformCallScreenCreateWindowBuffers,
    kPlatformCallScreenGetEventProperty,
    kPlatformCallNavigatorRequestEvents,
    kPlatformCallNavigatorRotationLock,
    kPlatformCallVirtualKeyboardRequestEvents,
    kPlatformCallGetEvent,
    kPlatformCallLocaleGet,
    kPlatformCallUname,
    kPlatformCallAccelerometerReadForces,
    kPlatformCallEglGetDisplay,
    kPlatformCallEglInitialize,
    kPlatformCallEglBindAPI,
    kPlatformCallEglGetConfigs,
    kPlatformCallEglCreateContext,
    kPlatformCallEglCreateWindowSurface,
    kPlatformCallEglMakeCurrent,
    kPlatformCallEglSwapBuffers,
    kPlatformCallMediaPlay,
    kPlatformCallMediaConnect,
    kPlatformCallMediaCreateContext,
    kPlatformCallMediaAttachOutput,
    kPlatformCallMediaAttachInput,
    kPlatformCallMediaSetSpeed,
    kPlatformCallMediaRequestEvents,
    kPlatformCallCount
};

// The test interface of the platform layer: injected events, forced failures and the
// settings a test needs to reach every path of the engine's platform code.
class PlatformTest
{
public:
    static constexpr int kAnyProperty = -1;

    // Back to the start state: no queued events, no pending failures, the default display
    // (1024 x 600), EGL configurations in their own order, no accelerometer reading, the
    // machine's own system names.
    static void Reset();

    // The next `count` calls of `call` fail; for the property calls only those naming
    // `property` (or any property with kAnyProperty).
    static void FailNext(PlatformCall call, int property = kAnyProperty, uint32_t count = 1);

    static void SetDisplaySize(int width, int height);
    // EGL lists configurations without stencil first; this puts those with stencil bits first
    // (keeping the order within each group) so the stencil paths can be reached.
    static void SetStencilConfigsFirst(bool on);

    // Events, queued behind those already pending. Positions are window pixels.
    static void InjectTouch(int type, int touchId, int x, int y);
    static void InjectKey(int flags, int symbol);
    static void InjectWindowCreated(PlatformWindow* window);
    static void InjectExit();
    static void InjectWindowState(int state);
    static void InjectVirtualKeyboardEvent(int code);
    static void InjectLocaleChange(const char* language, const char* country);
    static void InjectMediaState(int state, int errorCode); // errorCode 0: no error record
    static void InjectMediaWarning(const char* text);
    // The media renderer's calls so far, in order, with their arguments ("Play(name)"), and
    // how long a context plays (seconds at normal speed) before it stops by itself (0 after
    // Reset: it stops at the pump after the one that reported it playing).
    static const std::vector<std::string>& GetMediaRendererCalls();
    static void ClearMediaRendererCalls();
    static void SetMediaPlayTime(double seconds);
    static void SetAccelerometer(bool supported, double x, double y, double z);
    // The operating system's name, the node name and the release uname reports.
    static void SetSystemNames(const char* system, const char* node, const char* release);
    // The system's SOCKS proxy setting: answered false is a system without one.
    static void SetSocksProxy(bool answered, const char* host, int port);
    // The host's name (null: it cannot be read) and the IPv4 addresses, dotted, it resolves to
    // (null: it does not resolve).
    static void SetHostAddresses(const char* hostName, const char* const* addresses, uint32_t count);
    // The IPv4 address, dotted, of the machine's first interface (null: none has one).
    static void SetFirstInterfaceAddress(const char* dotted);

    // What the layer saw.
    static int  GetLiveWindowCount();
    static int  GetLiveContextCount();
    static int  GetPendingEventCount();
    static bool IsRotationLocked();
    static bool AreNavigatorEventsRequested();
    static bool AreVirtualKeyboardEventsRequested();
    static int  GetAccelerometerFrequency();
    static uint32_t GetPresentedFrameCount();

    // Used by the layer itself: true when a forced failure of this call is due (and uses it).
    static bool ShouldFail(PlatformCall call, int property = kAnyProperty);
    static bool AreStencilConfigsFirst();
};
