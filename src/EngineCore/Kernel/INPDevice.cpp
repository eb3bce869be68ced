/*
 * Turns raw pointer, wheel and key input into the state the engine reads each frame. The Push
 * methods queue events in two rings, and ProcessEvents runs the platform pump and then applies the
 * pointer ring to the position, buttons and wheel. Keys take another path: their state changes
 * only as a reader takes events out with PopKeyEvent, which ProcessEvents re-arms once per frame.
 * Touches skip the rings and are written straight into their slots. While the virtual mouse is on,
 * its own position and buttons replace the real ones in the queries.
 */
#include "EngineCore/Kernel/INPDevice.h"
#include <cstring>

INPDevice::INPDevice()
    : m_initialized(false), m_exitRequested(false), m_mediaStopped(false), m_mediaStarted(false),
      m_mouseEnabled(false), m_keyboardStatesEnabled(false), m_keyboardEventsEnabled(false), m_joypadEnabled(false),
      m_multiTouchEnabled(false), m_virtualMouseEnabled(false), m_pointerInside(false), m_applicationActive(true),
      m_wheelEnabled(false), m_wheelUp(false), m_wheelDown(false), m_maxJoypads(kMaxJoypads), m_touches{},
      m_vibrationAvailable{}, m_vibrationMagnitude{}, m_vibrationChanged{}, m_keyStates{}, m_keysChanged{},
      m_currentKeyEvent{}, m_screenRotation(0), m_startOrientation(0), m_pointer(0.0f, 0.0f),
      m_virtualMouse(0.0f, 0.0f), m_buttons(0), m_virtualButtons(0), m_pointerEvents(kRingSize),
      m_keyEvents(kRingSize), m_homeButtonMenuAllowed(false)
{
    ReadStartOrientation();
}

INPDevice::~INPDevice() { m_initialized = false; }

Vector2 INPDevice::Rotate(const Vector2& p, int32_t degrees)
{
    // Quarter turns run counter-clockwise with y upwards: 90 takes (1, 0) to (0, 1). Angles beyond
    // one turn are listed because callers may pass the sum of two rotations, such as 270 + 180 =
    // 450, which acts as 90.
    switch (degrees)
    {
    case 90: case 450: case -270:  return Vector2(-p.y, p.x);
    case 180: case 540: case -180: return Vector2(-p.x, -p.y);
    case 270: case -90: case -450: return Vector2(p.y, -p.x);
    default:                       return p;
    }
}

void INPDevice::PushPointerMove(const Vector2& position)
{
    // Checked first so that a dropped move leaves the inside flag alone as well.
    if (m_pointerEvents.IsFull()) return;
    Vector2 turned  = Rotate(position, m_screenRotation);
    // The flag changes at once, while the position itself waits in the ring for ProcessEvents.
    m_pointerInside = turned.x >= -1.0f && turned.x <= 1.0f && turned.y >= -1.0f && turned.y <= 1.0f;
    m_pointerEvents.Push(InputEvent{InputEvent::kKindMove, 0, turned.x, turned.y});
}

void INPDevice::PushButton(uint8_t button, bool down)
{
    m_pointerEvents.Push(InputEvent{down ? InputEvent::kKindButtonDown : InputEvent::kKindButtonUp, button, 0.0f, 0.0f});
}

void INPDevice::PushWheel(float x, float y) { m_pointerEvents.Push(InputEvent{InputEvent::kKindWheel, 0, x, y}); }

bool INPDevice::PushKeyEvent(const KeyEvent* event) { return event && m_keyEvents.Push(*event); }

void INPDevice::SetTouch(uint32_t identifier, uint8_t extra, uint8_t state, const Vector2& position)
{
    if (identifier >= kTouchCount) return;
    Vector2 turned = Rotate(position, m_screenRotation);
    m_touches[identifier] = TouchPoint{state, extra, turned.x, turned.y};
}

void INPDevice::EnableKeyboard()
{
    // The state flag gates IsKeyDown and GetKeyStates, the event flag PopKeyEvent. Since popping
    // is what updates the states, they stand still while events are off.
    m_keyboardStatesEnabled = true;
    m_keyboardEventsEnabled = true;
}

void INPDevice::DisableKeyboard()
{
    m_keyboardStatesEnabled = false;
    m_keyboardEventsEnabled = false;
}

void INPDevice::EnableMouse()
{
    m_mouseEnabled = true;
    m_wheelEnabled = true;
}

void INPDevice::DisableMouse()
{
    m_mouseEnabled = false;
    m_wheelEnabled = false;
}

void INPDevice::SetViewport(float, float, float, float) {}

void INPDevice::ProcessEvents()
{
    m_wheelUp   = false;
    m_wheelDown = false;
    PumpPlatformEvents();

    // At most one button change per frame: a press and a release queued in one pump reach
    // the HUD in two frames, and the moves behind a change wait with it.
    while (!m_pointerEvents.IsEmpty())
    {
        InputEvent event = m_pointerEvents.Front();
        m_pointerEvents.Pop();
        if (event.kind == InputEvent::kKindMove)
        {
            m_pointer = Vector2(event.x, event.y);
            continue;
        }
        if (event.kind == InputEvent::kKindWheel)
        {
            if (event.y > 0.0f) m_wheelUp = true;
            if (event.y < 0.0f) m_wheelDown = true;
            continue;
        }
        // A button number out of range changes nothing but still ends this frame's loop.
        if (event.button < kButtonCount)
        {
            if (event.kind == InputEvent::kKindButtonDown) m_buttons |= uint8_t(1u << event.button);
            else if (event.kind == InputEvent::kKindButtonUp) m_buttons &= uint8_t(~(1u << event.button));
        }
        break;
    }
    // Lets every key code hand out one event again; without this a key would report a single
    // change and then block the ring.
    std::memset(m_keysChanged, 0, sizeof(m_keysChanged));
}

Vector2 INPDevice::GetPointerPosition() const { return m_virtualMouseEnabled ? m_virtualMouse : m_pointer; }

bool INPDevice::IsButtonDown(uint8_t button) const
{
    if (button >= kButtonCount) return false;
    uint8_t buttons = m_virtualMouseEnabled ? m_virtualButtons : m_buttons;
    return (buttons >> button) & 1u;
}

bool INPDevice::IsKeyDown(uint8_t keyCode) const
{
    // Key code 35 is bit 3 of word 1: 35 >> 5 = 1 and 35 & 31 = 3.
    return m_keyboardStatesEnabled && ((m_keyStates[keyCode >> 5] >> (keyCode & 31)) & 1u);
}

void INPDevice::GetKeyStates(uint32_t words[kKeyCount / 32]) const
{
    for (uint32_t w = 0; w < kKeyCount / 32; ++w) words[w] = m_keyboardStatesEnabled ? m_keyStates[w] : 0u;
}

const KeyEvent* INPDevice::PopKeyEvent()
{
    if (!m_keyboardEventsEnabled || m_keyEvents.IsEmpty()) return nullptr;
    const KeyEvent* front = m_keyEvents.At(0);
    uint32_t        word  = front->keyCode >> 5;
    uint32_t        bit   = 1u << (front->keyCode & 31);
    // A press and a release of one key queued together come out in two frames, so a reader of the
    // states sees the key down in between.
    if (m_keysChanged[word] & bit) return nullptr;
    if (front->down) m_keyStates[word] |= bit;
    else             m_keyStates[word] &= ~bit;
    m_keysChanged[word] |= bit;
    // Copied out before the pop, so the caller's pointer stays good until the next successful call
    // overwrites it.
    m_currentKeyEvent = *front;
    m_keyEvents.Pop();
    return &m_currentKeyEvent;
}

void INPDevice::SetPointerPosition(const Vector2& position)
{
    if (m_mouseEnabled) m_pointer = position;
}

void INPDevice::SetVirtualMouseButton(uint8_t button, bool down)
{
    if (button >= kButtonCount) return;
    if (down) m_virtualButtons |= uint8_t(1u << button);
    else      m_virtualButtons &= uint8_t(~(1u << button));
}

bool INPDevice::SetJoypadVibrationMagnitude(uint32_t joypad, float magnitude)
{
    if (joypad >= kMaxJoypads || !m_vibrationAvailable[joypad]) return false;
    if (m_vibrationMagnitude[joypad] != magnitude) m_vibrationChanged[joypad] = true;
    m_vibrationMagnitude[joypad] = magnitude;
    return true;
}

Vector3 INPDevice::GetJoypadMotionSensorAxes(uint32_t joypad, uint32_t sensor) const
{
    return joypad == 0 && sensor == 0 ? GetAccelerometerVector() : Vector3(0.0f, 0.0f, 1.0f);
}
