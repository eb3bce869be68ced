#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Queue.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

struct PlatformEvent;
struct PlatformWindow;

// A queued pointer event. A move carries the turned position, a wheel event its two values;
// a button event's position is zero.
struct InputEvent
{
    enum : uint8_t
    {
        kKindMove       = 0,
        kKindButtonDown = 1,
        kKindButtonUp   = 2,
        kKindWheel      = 3,
    };
    uint8_t kind;
    uint8_t button;
    float   x;
    float   y;
};

// A queued key event: the character (0 for a key without one), the engine's key code
// (the scripts' kKey... constants) and 1 for a press, 0 for a release.
struct KeyEvent
{
    uint16_t character;
    uint8_t  keyCode;
    uint8_t  down;
};

// One finger of the multi-touch state; state is non-zero while the finger is down.
struct TouchPoint
{
    uint8_t state;
    uint8_t extra;
    float   x;
    float   y;
};

// The input device: pointer (a mouse driven by the first touch), its buttons and wheel,
// eight touch points, the keys and their events, a virtual mouse driven by scripts, the
// joypad queries (only the accelerometer answers here) and the application's signals of
// the frame. Owned by the kernel; ProcessEvents runs the platform's event pump once per
// frame. Positions run from -1 to 1 on both axes, y upwards, turned by the screen rotation.
// Frame thread only.
class INPDevice
{
public:
    static constexpr uint32_t kRingSize     = 64;
    static constexpr uint32_t kTouchCount   = 8;
    static constexpr uint32_t kButtonCount  = 8;
    static constexpr uint32_t kKeyCount     = 256;
    static constexpr uint32_t kMaxJoypads   = 8;
    static constexpr uint8_t  kJoypadTypeNone  = 0;
    static constexpr uint8_t  kJoypadTypePhone = 3;
    // The platform's 40 Hz setting of the accelerometer.
    static constexpr int kAccelerometerFrequency = 25;

    INPDevice();
    ~INPDevice();
    INPDevice(const INPDevice&) = delete;
    INPDevice& operator=(const INPDevice&) = delete;

    // ---- platform and client side ----
    // Clears the wheel, runs the platform pump, applies queued pointer events up to and
    // including the first button change, and forgets which keys changed this frame.
    void ProcessEvents();
    void PushPointerMove(const Vector2& position);
    void PushButton(uint8_t button, bool down);
    void PushWheel(float x, float y);
    // False for a null record or a full ring.
    bool PushKeyEvent(const KeyEvent* event);
    // Identifiers 0 to 7; others are refused.
    void SetTouch(uint32_t identifier, uint8_t extra, uint8_t state, const Vector2& position);
    void SetScreenRotation(int16_t degrees) { m_screenRotation = degrees; }
    int16_t GetScreenRotation() const { return m_screenRotation; }
    int16_t GetStartOrientation() const { return m_startOrientation; }
    void SetApplicationActive(bool active) { m_applicationActive = active; }
    void EnableKeyboard();
    void DisableKeyboard();
    void EnableMouse();
    void DisableMouse();
    void EnableJoypad() { m_joypadEnabled = true; }
    void DisableJoypad() { m_joypadEnabled = false; }
    void EnableMultiTouch(bool on) { m_multiTouchEnabled = on; }
    // Nothing to do on this platform: positions are normalised to the whole screen.
    void SetViewport(float x, float y, float width, float height);
    void SetMaxJoypads(uint32_t count) { m_maxJoypads = uint8_t(count < kMaxJoypads ? count : kMaxJoypads); }
    uint8_t GetMaxJoypads() const { return m_maxJoypads; }
    void SetHomeButtonMenuAllowed(bool allowed) { m_homeButtonMenuAllowed = allowed; }
    bool IsHomeButtonMenuAllowed() const { return m_homeButtonMenuAllowed; }

    // ---- the platform's event pump ----
    void PumpPlatformEvents();
    // Reads the start orientation ("ORIENTATION", degrees) once; always true.
    bool ReadStartOrientation();
    // Takes the screen size from "WIDTH" and "HEIGHT", or from the window's display, and
    // remembers the window as the application's.
    void ReadScreenSize(PlatformWindow* window);
    void EnableJoypadMotionSensors(uint32_t joypad, bool on);

    // ---- queries ----
    bool IsOrientationKnown() const { return m_initialized; }
    bool IsApplicationActive() const { return m_applicationActive; }
    bool IsExitRequested() const { return m_exitRequested; }
    bool HasMediaStopped() const { return m_mediaStopped; }
    bool HasMediaStarted() const { return m_mediaStarted; }
    bool IsMouseEnabled() const { return m_mouseEnabled; }
    bool IsKeyboardStateEnabled() const { return m_keyboardStatesEnabled; }
    bool IsKeyboardEnabled() const { return m_keyboardEventsEnabled; }
    bool IsJoypadEnabled() const { return m_joypadEnabled; }
    bool IsMultiTouchEnabled() const { return m_multiTouchEnabled; }
    bool IsVirtualMouseEnabled() const { return m_virtualMouseEnabled; }
    Vector2 GetPointerPosition() const;
    bool    IsPointerInside() const { return m_virtualMouseEnabled || m_pointerInside; }
    bool    IsButtonDown(uint8_t button) const;
    bool    IsWheelUp() const { return m_wheelEnabled && m_wheelUp; }
    bool    IsWheelDown() const { return m_wheelEnabled && m_wheelDown; }
    bool    IsKeyDown(uint8_t keyCode) const;
    // IsKeyDown of every code at once, 32 codes a word (code c is bit c % 32 of word c / 32).
    void    GetKeyStates(uint32_t words[kKeyCount / 32]) const;
    // The next key event, or null; at most one event per key code and frame is handed out,
    // and a record waiting on its key holds back those behind it.
    const KeyEvent* PopKeyEvent();
    // Null for an index of 8 or more.
    const TouchPoint* GetTouch(uint32_t index) const { return index < kTouchCount ? &m_touches[index] : nullptr; }
    // Moves the pointer (the HUD does); ignored while the mouse is disabled.
    void SetPointerPosition(const Vector2& position);
    uint32_t GetPendingPointerEventCount() const { return m_pointerEvents.GetCount(); }
    uint32_t GetPendingKeyEventCount() const { return m_keyEvents.GetCount(); }

    // ---- the script package input ----
    void EnableVirtualMouse() { m_virtualMouseEnabled = true; }
    void DisableVirtualMouse() { m_virtualMouseEnabled = false; }
    void SetVirtualMousePosition(const Vector2& position) { m_virtualMouse = position; }
    void SetVirtualMouseButton(uint8_t button, bool down);
    void    ScanDevices() {}
    uint8_t GetJoypadType(uint32_t joypad) const { return joypad == 0 ? kJoypadTypePhone : kJoypadTypeNone; }
    float   GetJoypadBatteryLevel(uint32_t) const { return 1.0f; }
    bool    IsJoypadExtensionAttached(uint32_t) const { return false; }
    void    EnableJoypadIRMotionSensors(uint32_t, bool) {}
    // No joypad of this platform can vibrate.
    bool    SetJoypadVibrationMagnitude(uint32_t joypad, float magnitude);
    bool    IsJoypadButtonDown(uint32_t, uint32_t) const { return false; }
    float   GetJoypadButtonPressure(uint32_t, uint32_t) const { return 0.0f; }
    Vector2 GetJoypadStickAxes(uint32_t, uint32_t) const { return Vector2(0.0f, 0.0f); }
    Vector3 GetJoypadMotionSensorAxes(uint32_t joypad, uint32_t sensor) const;
    Vector3 GetJoypadIRPoint(uint32_t, uint32_t) const { return Vector3(0.0f, 0.0f, -1.0f); }
    Vector2 GetJoypadIRPointer(uint32_t) const { return Vector2(0.0f, 0.0f); }

    // ---- state shared with the platform layer for the whole run ----
    static Vector3         GetAccelerometerVector();
    static bool            IsAccelerometerOn();
    static uint16_t        GetScreenWidth();
    static uint16_t        GetScreenHeight();
    static PlatformWindow* GetApplicationWindow();
    // Forgets the window and the screen size and puts the accelerometer back to its start
    // state (the client does when it drops its window).
    static void            ResetSharedState();

    // A position turned by a rotation in degrees (quarter turns; other angles leave it).
    static Vector2 Rotate(const Vector2& position, int32_t degrees);

private:
    void HandleScreenEvent(PlatformEvent* event);
    void HandleNavigatorEvent(PlatformEvent* event);
    void HandleMediaRendererEvent(PlatformEvent* event);
    void ReadAccelerometer();

    bool m_initialized;
    bool m_exitRequested;
    bool m_mediaStopped;
    bool m_mediaStarted;
    bool m_mouseEnabled;
    bool m_keyboardStatesEnabled;
    bool m_keyboardEventsEnabled;
    bool m_joypadEnabled;
    bool m_multiTouchEnabled;
    bool m_virtualMouseEnabled;
    bool m_pointerInside;
    bool m_applicationActive;
    bool m_wheelEnabled;
    bool m_wheelUp;
    bool m_wheelDown;
    uint8_t    m_maxJoypads;
    TouchPoint m_touches[kTouchCount];
    bool       m_vibrationAvailable[kMaxJoypads];
    float      m_vibrationMagnitude[kMaxJoypads];
    bool       m_vibrationChanged[kMaxJoypads];
    uint32_t   m_keyStates[kKeyCount / 32];
    uint32_t   m_keysChanged[kKeyCount / 32];
    KeyEvent   m_currentKeyEvent;
    int16_t    m_screenRotation;
    int16_t    m_startOrientation;
    Vector2    m_pointer;
    Vector2    m_virtualMouse;
    uint8_t    m_buttons;
    uint8_t    m_virtualButtons;
    Queue<InputEvent> m_pointerEvents;
    Queue<KeyEvent>   m_keyEvents;
    bool       m_homeButtonMenuAllowed;
};
