// The HUD's input pass: the snapshot of the input device, the keyboard focus, keys and text
// entry on the focus, and the pointer's hover, presses, drags and releases on the components.
// Actions triggered while routing are queued and started at the end, in trigger order.
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/UTF8.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

namespace
{
// Turns the state of the input device into component changes and actions, once per call of
// UpdateFromInput. The device is first read into m_input, where pressed and released are
// differences against the previous snapshot, so reading must come before routing and happen once a
// frame. RouteInput then sends keys to the focus and the pointer to the component found by
// PickComponent, handing presses, drags and releases to Press, Drag and Release. Those three share
// m_pressed, the pressed part and m_dragOrigin, and append to the one queue m_workActions. Focus
// events follow after the queue has been run.
constexpr float    kTiny            = 1e-6f;

// The component event slots (eventHandlers[type - 1]).
enum : uint32_t
{
    kEventTypeKeyUp = 1,
    kEventTypeKeyDown,
    kEventTypeKeyRight,
    kEventTypeKeyLeft,
    kEventTypeMouseEnter,
    kEventTypeMouseLeave,
    kEventTypeGainFocus,
    kEventTypeLooseFocus,
};

// Key codes of the input package.
enum : uint8_t
{
    kKeyLShift    = 28,
    kKeyRShift    = 29,
    kKeyUp        = 30,
    kKeyDown      = 31,
    kKeyRight     = 32,
    kKeyLeft      = 33,
    kKeyReturn    = 35,
    kKeySpace     = 36,
    kKeyHome      = 39,
    kKeyEnd       = 40,
    kKeyDelete    = 42,
    kKey0         = 56,
    kKeyBackspace = 76,
};

// Cursor shapes.
enum : uint8_t
{
    kCursorShapeDefault      = 0,
    kCursorShapeHandPointing = 2,
    kCursorShapeIBeam        = 7,
};

// A null component gives a null handler, which Enqueue drops, so callers can pass a missing
// component without testing it. The slot types start at 1, hence the shift by one.
HUDAction* Handler(const HUDElement* c, uint32_t type) { return c ? c->eventHandlers[type - 1] : nullptr; }

bool IsSet(const uint32_t* bits, uint32_t code) { return HUDInputSnapshot::TestBit(bits, code); }

// The byte a key inserts by the text-entry table, 0 when it inserts none.
uint8_t TypedByte(uint8_t code, bool shift)
{
    static const uint8_t kSymbols77[] = {44, 33, 58, 59, 60, 61, 62, 63, 64, 91, 93, 123, 125, 40, 41, 95, 46, 35, 47,
                                         92, 36, 128, 38, 45, 43, 42, 39, 96, 34, 124, 232, 233, 224, 231, 249}; // codes 77-111
    // Shift matters for letters alone: code 2 gives 99, or 67 with shift.
    if (code <= 25) return uint8_t((shift ? 65 : 97) + code);
    // Two runs of ten codes share the digits 0 to 9: codes 58 and 68 both give 50, the character
    // 2.
    if (code >= kKey0 && code <= 75) return uint8_t(48 + (code - kKey0) % 10);
    if (code == kKeySpace) return 32;
    if (code >= 77 && code <= 111) return kSymbols77[code - 77];
    if (code == 114) return 37;
    return 0;
}

// The editing keys of the table; false for a key that edits nothing.
bool ApplyEditingKey(HUDElement* edit, uint8_t code)
{
    // A true result means the key is used up, and callers then skip the insertion for it.
    switch (code)
    {
    case kKeyBackspace: edit->EraseEditCharacter(); return true;
    case kKeyDelete: edit->DeleteEditCharacter(); return true;
    case kKeyLeft: edit->MoveEditCursorLeft(); return true;
    case kKeyRight: edit->MoveEditCursorRight(); return true;
    case kKeyHome: edit->SetEditCursorPosition(0, false); return true;
    case kKeyEnd: edit->SetEditCursorPosition(uint16_t(edit->text.GetLength()), false); return true;
    default: return false;
    }
}

// Selects the keys whose text is taken from the event's own character. The editing keys and the
// space key fall outside these ranges and are handled separately by the caller.
bool InsertsCharacterInUTF8(uint8_t code) { return code <= 25 || code == 41 || (code >= 44 && code <= 75) || (code >= 77 && code <= 111) || code >= 114; }

// The pick ray through a point of the screen (-1..1, clamped) for a camera: from the near plane,
// 100 units long, turned by the screen rotation first.
void MakeRay(Object* camera, Vector2 p, float* ray)
{
    ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    // Without a camera or its attributes the ray keeps its former contents.
    if (!attributes) return;
    const float x = p.x < -1.0f ? -1.0f : (p.x > 1.0f ? 1.0f : p.x);
    const float y = p.y < -1.0f ? -1.0f : (p.y > 1.0f ? 1.0f : p.y);
    GFXDevice*    device = Kernel::GetInstance().GetGFXDevice();
    const int16_t turn   = device ? device->GetViewportRotation() : 0;
    Vector2       q(x, y);
    // The point is turned before it is unprojected: at 90 the point (1, 0) becomes (0, -1), and at
    // -90 it becomes (0, 1).
    if (turn == 90) q = Vector2(y, -x);
    else if (turn == 180) q = Vector2(-x, -y);
    else if (turn == -90) q = Vector2(-y, x);
    const float   nearDistance = attributes->GetMinViewDistance();
    const Vector3 P            = attributes->GetInverseViewProjection().ProjectPoint(Vector3(q.x, q.y, -nearDistance));
    const Vector3 C            = camera->GetTranslationInSpace(Transform::kGlobalSpace);
    Vector3       d(P.x - C.x, P.y - C.y, P.z - C.z);
    const float   squared = d.x * d.x + d.y * d.y + d.z * d.z;
    // A length below about 0.00001 cannot be normalised reliably. The direction then becomes zero,
    // and both ends of the ray fall on the camera position.
    if (squared > 1e-10f)
    {
        const float length = std::sqrt(squared);
        d                  = Vector3(d.x / length, d.y / length, d.z / length);
    }
    else
        d = Vector3(0.0f, 0.0f, 0.0f);
    const Vector3 start(C.x + nearDistance * d.x, C.y + nearDistance * d.y, C.z + nearDistance * d.z);
    // The six floats are the start point followed by the end point.
    ray[0] = start.x, ray[1] = start.y, ray[2] = start.z;
    ray[3] = start.x + 100.0f * d.x, ray[4] = start.y + 100.0f * d.y, ray[5] = start.z + 100.0f * d.z;
}
} // namespace

// --- The frame ----------------------------------------------------------------------------------

void HUDTree::UpdateFromInput(bool overlayMoviePlaying)
{
    Kernel& kernel = Kernel::GetInstance();
    if (kernel.IsStopRequested()) return;
    INPDevice* device = kernel.GetINPDevice();
    // Leaving here keeps the whole snapshot, the focus and the frame counter as they were.
    if (!device || !device->IsOrientationKnown())
    {
        Log::Warning(kLogChannelDebug, "HUDTree::UpdateFromInput ( ) : input device not initialized");
        return;
    }
    ++m_inputFrames;

    // The focus stays only while it and each of its containers can be seen and used.
    if (m_focus)
    {
        // The registry is asked before the flags are read, and the short circuit keeps an
        // unregistered focus from being dereferenced.
        bool keep = !overlayMoviePlaying && IsComponentRegistered(m_focus) && (m_focus->flags & HUDElement::kFlagFocusable);
        // The walk starts at the focus itself and ends above the outermost container. A size rules
        // a component out only when both dimensions are zero.
        for (const HUDElement* c = m_focus; keep && c; c = c->container)
            keep = (c->flags & HUDElement::kFlagActive) && (c->flags & HUDElement::kFlagVisible) && !(c->size.x == 0.0f && c->size.y == 0.0f) &&
                   c->opacity != 0;
        if (!keep) SetFocus(nullptr);
    }
    // Reset before routing, which changes the shape only while the pointer is on; otherwise the
    // default stays.
    m_cursorShape = kCursorShapeDefault;
    ReadInputState(device);
    RouteInput(overlayMoviePlaying);
    m_input.pointerInside = device->IsPointerInside() ? 1 : 0;

    // The focus change of this frame, reported once.
    if (m_focus != m_lastFocus)
    {
        // The component that lost the focus may have been destroyed since, so it is looked up
        // before its handler is read.
        if (m_lastFocus && IsComponentRegistered(m_lastFocus)) CallAction(Handler(m_lastFocus, kEventTypeLooseFocus));
        if (m_focus) CallAction(Handler(m_focus, kEventTypeGainFocus));
        m_lastFocus = m_focus;
    }
    SendInputEvents();
}

// --- The snapshot -------------------------------------------------------------------------------

void HUDTree::ReadInputState(INPDevice* device)
{
    if (!device) return;
    HUDInputSnapshot& in = m_input;

    // Keys: the states of all 256 codes, then the three sets in one pass of words.
    in.keyboardOn = device->IsKeyboardStateEnabled() ? 1 : 0;
    // While the keyboard is off the key sets keep their last contents, which is why routing tests
    // keyboardOn before using them.
    if (in.keyboardOn)
    {
        // Events belong to one frame: the old ones are dropped, then the device's queue is drained
        // completely.
        in.keyEvents.RemoveAll(false);
        if (device->IsKeyboardEnabled())
            while (const KeyEvent* e = device->PopKeyEvent()) in.keyEvents.Add(*e);
        uint32_t now[HUDInputSnapshot::kKeyWords];
        device->GetKeyStates(now);
        for (uint32_t w = 0; w < HUDInputSnapshot::kKeyWords; ++w)
        {
            // Both differences need the old keysDown, so it is replaced last. With 0110 held
            // before and 0011 now, pressed is 0001 and released is 0100.
            in.keysPressed[w]  = now[w] & ~in.keysDown[w];
            in.keysReleased[w] = in.keysDown[w] & ~now[w];
            in.keysDown[w]     = now[w];
        }
    }

    // Pointer. Its one-frame flags are cleared while it is off, so they never repeat.
    in.pointerOn = (device->IsMouseEnabled() || device->IsVirtualMouseEnabled()) ? 1 : 0;
    if (in.pointerOn)
    {
        in.previousCursor = m_cursor;
        const Vector2 p  = device->GetPointerPosition();
        // A viewport without width or height gets a factor of 0, which puts the cursor at -1 on
        // that axis instead of dividing by zero.
        const float   iw = std::fabs(m_viewport[2]) < kTiny ? 0.0f : 1.0f / m_viewport[2];
        const float   ih = std::fabs(m_viewport[3]) < kTiny ? 0.0f : 1.0f / m_viewport[3];
        // Goes from the screen's -1..1 to 0..1, then into the viewport and back to -1..1. With a
        // viewport starting at 0.25 and 0.5 wide, p.x 0 gives 0 and p.x 0.5 gives 1; positions
        // outside the viewport exceed that range.
        m_cursor         = Vector2((p.x * 0.5f + 0.5f - m_viewport[0]) * iw * 2.0f - 1.0f, (p.y * 0.5f + 0.5f - m_viewport[1]) * ih * 2.0f - 1.0f);
        // A cursor placed by the program does not count as moved by the user. The mark covers one
        // reading and is cleared right after.
        in.cursorMoved   = (m_cursor.x != in.previousCursor.x || m_cursor.y != in.previousCursor.y) && !m_cursorSetByProgram;
        m_cursorSetByProgram = 0;
        in.wheel             = device->IsWheelDown() ? -1 : (device->IsWheelUp() ? 1 : 0);
        const bool inside    = device->IsPointerInside();
        for (uint8_t b = 0; b < HUDInputSnapshot::kButtonCount; ++b)
        {
            const uint8_t bit    = uint8_t(1u << b);
            const bool    before = (in.buttonsDown & bit) != 0;
            // A button that goes down outside the screen does not count.
            const bool down = device->IsButtonDown(b) && (before || inside);
            if (down)
            {
                if (!before)
                {
                    in.buttonsPressed |= bit;
                    // Kept for the whole press; DragListScroll measures its movement from this
                    // point.
                    in.buttonPressPoints[b] = m_cursor;
                }
                else
                    in.buttonsPressed &= uint8_t(~bit);
                in.buttonsDown |= bit;
                in.buttonsReleased &= uint8_t(~bit);
            }
            else
            {
                in.buttonsPressed &= uint8_t(~bit);
                // Released lasts one frame: the down bit is cleared below, so the next pass finds
                // the button already up.
                if (before) in.buttonsReleased |= bit;
                else in.buttonsReleased &= uint8_t(~bit);
                in.buttonsDown &= uint8_t(~bit);
            }
        }
        if (m_ownerUser)
            if (Object* camera = m_ownerUser->GetViewCamera()) MakeRay(camera, m_cursor, in.pointerRay);
    }
    else
    {
        // The held buttons are left alone here. One let go while the pointer was off is therefore
        // reported as released in the first frame the pointer is on again.
        in.cursorMoved = 0;
        in.buttonsPressed = in.buttonsReleased = 0;
        in.wheel = 0;
    }

    // Joypads.
    in.joypadsOn = device->IsJoypadEnabled() ? 1 : 0;
    for (uint32_t j = 0; j < HUDInputSnapshot::kJoypadCount; ++j)
    {
        HUDJoypadSnapshot& pad = in.joypads[j];
        if (!in.joypadsOn)
        {
            // Only the change flags are cleared for a joypad that is off; its last axis values
            // remain readable.
            std::memset(pad.stickChanged, 0, sizeof(pad.stickChanged));
            std::memset(pad.motionChanged, 0, sizeof(pad.motionChanged));
            pad.irDotsChanged = pad.irPointerChanged = 0;
            continue;
        }
        for (uint32_t s = 0; s < HUDJoypadSnapshot::kStickCount; ++s)
        {
            pad.previousSticks[s] = pad.sticks[s];
            pad.sticks[s]         = device->GetJoypadStickAxes(j, s);
            pad.stickChanged[s]   = pad.sticks[s].x != pad.previousSticks[s].x || pad.sticks[s].y != pad.previousSticks[s].y;
        }
        for (uint32_t m = 0; m < HUDJoypadSnapshot::kMotionCount; ++m)
        {
            pad.previousMotion[m] = pad.motion[m];
            pad.motion[m]         = device->GetJoypadMotionSensorAxes(j, m);
            pad.motionChanged[m]  = pad.motion[m].x != pad.previousMotion[m].x || pad.motion[m].y != pad.previousMotion[m].y ||
                                   pad.motion[m].z != pad.previousMotion[m].z;
        }
        pad.previousIRPointer = pad.irPointer;
        pad.irPointer         = device->GetJoypadIRPointer(j);
        pad.irPointerChanged  = pad.irPointer.x != pad.previousIRPointer.x || pad.irPointer.y != pad.previousIRPointer.y;
        for (uint32_t d = 0; d < HUDJoypadSnapshot::kIRDotCount; ++d)
        {
            pad.previousIRDots[d] = pad.irDots[d];
            pad.irDots[d]         = device->GetJoypadIRPoint(j, d);
        }
        pad.irDotsChanged   = std::memcmp(pad.irDots, pad.previousIRDots, sizeof(pad.irDots)) != 0;
        // The old mask must be saved before it is zeroed, since the loop below rebuilds it one bit
        // per button.
        pad.previousButtons = pad.buttons;
        pad.buttons         = 0;
        for (uint32_t b = 0; b < HUDJoypadSnapshot::kButtonCount; ++b)
        {
            pad.previousPressures[b] = pad.pressures[b];
            pad.pressures[b]         = device->GetJoypadButtonPressure(j, b);
            if (device->IsJoypadButtonDown(j, b)) pad.buttons |= 1u << b;
        }
        // The ray is rebuilt only when the pointer moved, so a camera moving on its own does not
        // refresh it.
        if (pad.irPointerChanged && m_ownerUser)
            if (Object* camera = m_ownerUser->GetViewCamera()) MakeRay(camera, pad.irPointer, pad.irRay);
    }

    // Touches.
    if (device->IsMultiTouchEnabled())
    {
        for (uint32_t i = 0; i < HUDInputSnapshot::kTouchCount; ++i)
            if (const TouchPoint* t = device->GetTouch(i)) std::memcpy(&in.touches[i], t, sizeof(TouchPoint));
        // Began and ended describe the whole hand: they mark the change from no touch to some and
        // back. Going from one finger to two sets neither, only touchChanged.
        uint32_t before = 0, now = 0;
        for (uint32_t i = 0; i < HUDInputSnapshot::kTouchCount; ++i)
        {
            before += in.previousTouches[i].state != 0;
            now += in.touches[i].state != 0;
        }
        in.touchBegan   = before == 0 && now > 0;
        in.touchEnded   = now == 0 && before > 0;
        // Field by field: the bytes a touch point pads between its fields are not its own.
        in.touchChanged = 0;
        for (uint32_t i = 0; i < HUDInputSnapshot::kTouchCount; ++i)
        {
            const TouchPoint &t = in.touches[i], &p = in.previousTouches[i];
            if (t.state != p.state || t.extra != p.extra || std::memcmp(&t.x, &p.x, sizeof t.x) != 0 || std::memcmp(&t.y, &p.y, sizeof t.y) != 0)
                in.touchChanged = 1;
        }
        // Saved last, because the counts and the comparison above still need the touches of the
        // previous frame.
        std::memcpy(in.previousTouches, in.touches, sizeof(in.touches));
    }
    else
        in.touchBegan = in.touchChanged = in.touchEnded = 0;
}

// --- Routing --------------------------------------------------------------------------------------

namespace
{
// The queue keeps the trigger order; a null entry is never queued.
void Enqueue(Array<HUDAction*, kMemoryTagHUD>& queue, HUDAction* action)
{
    if (action) queue.Add(action);
}

// The slider rule: the value under a point of the slider's own space.
bool ApplySliderRule(HUDElement* slider, Vector2 local, float dragOrigin, float thickness)
{
    const bool  vertical = slider->progressType == 2 || slider->progressType == 3;
    // Brings the point from -1..1 to 0..1 along the slider's axis, the space in which the thumb's
    // limits are given.
    const float p        = 0.5f + 0.5f * (vertical ? local.y : local.x) + dragOrigin;
    const Vector2 lo = slider->GetSliderThumbMin(thickness), hi = slider->GetSliderThumbMax(thickness);
    const float t   = vertical ? hi.y - lo.y : hi.x - lo.x;
    const float min = float(slider->sliderRange[0]), max = float(slider->sliderRange[1]);
    const float r   = max - min;
    // An empty range, or a thumb as long as the slider, leaves the value as it is.
    if (r == 0.0f || !(std::fabs(1.0f - t) >= 0.000001f)) return false;
    // The centre of the thumb can travel only 1 - t, from t / 2 to 1 - t / 2, so that distance is
    // stretched over the full range.
    const float k = 1.0f / (1.0f - t);
    const bool  reversed = slider->progressType == 1 || slider->progressType == 3;
    // For a range of 0 to 100 and a thumb of 0.2, p 0.3 gives 0.2 * 100 * 1.25 = 25, or 75 when
    // reversed; p 0.1 gives 0, the end of the range.
    const float v        = reversed ? max - (p - t / 2.0f) * r * k : min + (p - t / 2.0f) * r * k;
    // Tested before the conversion to an integer, which is undefined for infinity and NaN.
    if (!std::isfinite(v)) return false;
    float rounded = Math::Round(v);
    // The range may run downwards, so its ends are sorted before clamping. Points beyond the
    // thumb's travel end up on the nearest limit.
    const float lo_ = min < max ? min : max, hi_ = min < max ? max : min;
    if (rounded < lo_) rounded = lo_;
    if (rounded > hi_) rounded = hi_;
    const int16_t value = int16_t(rounded);
    // True is returned only for a real change, which keeps callers from queuing the slider's
    // action on frames where the value stands still.
    if (value == slider->sliderValue) return false;
    slider->sliderValue = value;
    return true;
}
} // namespace

void HUDTree::RouteInput(bool overlayMoviePlaying)
{
    Array<HUDAction*, kMemoryTagHUD>& queue = m_workActions;
    queue.RemoveAll(false);
    HUDInputSnapshot& in = m_input;

    // Members destroyed since the last frame are forgotten by the tree; anything still named
    // here is checked against the registry before use.
    HUDElement** refs[] = {&m_focus, &m_lastHovered, &m_pressed, &m_hovered, &m_previousHovered};
    // Done before any of these pointers is followed below. The last reported focus is not in the
    // list, as UpdateFromInput checks it itself.
    for (HUDElement** r : refs)
        if (*r && !IsComponentRegistered(*r)) *r = nullptr;

    // Keys on the focus.
    if (in.keyboardOn && m_focus)
    {
        HUDElement* focus = m_focus;
        const uint8_t   arrows[4] = {kKeyUp, kKeyDown, kKeyRight, kKeyLeft};
        const uint32_t  types[4]  = {kEventTypeKeyUp, kEventTypeKeyDown, kEventTypeKeyRight, kEventTypeKeyLeft};
        for (int i = 0; i < 4; ++i)
            if (IsSet(in.keysPressed, arrows[i])) Enqueue(queue, Handler(focus, types[i]));
        // Return triggers the same action a button queues when the mouse is released on it.
        if (IsSet(in.keysPressed, kKeyReturn) && (focus->type == HUDElement::kKindButton || focus->type == HUDElement::kKindEdit))
            Enqueue(queue, focus->actions[1]);
        if (focus->type == HUDElement::kKindEdit)
        {
            INPDevice* device = Kernel::GetInstance().GetINPDevice();
            const bool shift  = IsSet(in.keysDown, kKeyLShift) || IsSet(in.keysDown, kKeyRShift);
            // With key events available the text follows them in their order of arrival; otherwise
            // it has to be derived from the pressed bits.
            if (device && device->IsKeyboardEnabled())
            {
                for (const KeyEvent& e : in.keyEvents)
                {
                    if (!e.down) continue;
                    if (focus->textEncoding == HUDElement::kEncodingUTF8)
                    {
                        if (InsertsCharacterInUTF8(e.keyCode))
                        {
                            // Character 0 inserts nothing.
                            uint8_t bytes[4];
                            // The encoder fills the buffer and returns the number of bytes used.
                            // Since only the buffer's address is passed beside it, the order in
                            // which the arguments are evaluated does not matter.
                            if (e.character)
                                focus->InsertEditText(reinterpret_cast<const char*>(bytes), UTF8::EncodeCodePoint(uint32_t(e.character), bytes));
                        }
                        else if (!ApplyEditingKey(focus, e.keyCode) && e.keyCode == kKeySpace)
                            focus->InsertEditCharacter(' ');
                        continue;
                    }
                    if (!ApplyEditingKey(focus, e.keyCode))
                        if (const uint8_t byte = TypedByte(e.keyCode, shift)) focus->InsertEditCharacter(byte);
                }
            }
            else
            {
                // The key-state path, in the table's order.
                static const uint8_t kOrder[] = {
                    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,
                    22,  23,  24,  25,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,
                    74,  75,  36,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
                    96,  97,  99,  100, 101, 102, 103, 104, 105, 106, 114, 107, 108, 109, 110, 111, 98,  76,  42,  33,  32,  40,  39};
                // Pressed bits carry no order of their own, so this table supplies one: inserting
                // keys first, editing keys last. A letter and backspace pressed in the same frame
                // therefore insert and then erase. A held key acts once, because only new presses
                // are looked at.
                for (uint8_t code : kOrder)
                {
                    if (!IsSet(in.keysPressed, code)) continue;
                    if (!ApplyEditingKey(focus, code))
                        if (const uint8_t byte = TypedByte(code, shift)) focus->InsertEditCharacter(byte);
                }
            }
        }
        else if (focus->type == HUDElement::kKindList && (focus->kindFlags & HUDElement::kListFlagMouseWheel))
        {
            // The wheel acts on the list that has the focus, not on the one under the pointer, and
            // only while the keyboard state is on.
            if (in.wheel > 0) focus->ScrollListUp();
            else if (in.wheel < 0) focus->ScrollListDown();
        }
    }

    if (in.pointerOn)
    {
        // Taken before m_hovered is renewed, for the leave check at the end of the pointer block.
        HUDElement* previous = m_previousHovered;
        // Both must be reset before picking, since PickComponent leaves them untouched when it
        // finds nothing or ends on a container.
        m_hoveredPart        = kPartNone;
        m_hoveredListItem    = -1;
        if (overlayMoviePlaying)
            m_hovered = nullptr;
        else
            m_hovered = PickComponent(m_cursor, m_hoveredPart, m_hoveredListItem);
        HUDElement* hovered = m_hovered;

        bool interactive = hovered && (hovered->flags & HUDElement::kFlagActive) && (hovered->flags & HUDElement::kFlagFocusable);
        // While modal components are open, only the top one and what lies inside it react. The
        // walk up the containers finds out whether the hovered component belongs to it.
        if (interactive && !m_modalStack.IsEmpty())
        {
            const HUDElement* modal = m_modalStack[m_modalStack.GetCount() - 1];
            bool              under = false;
            for (const HUDElement* c = hovered; c && !under; c = c->container) under = c == modal;
            interactive = under;
        }
        const bool down0     = (in.buttonsDown & 1u) != 0;
        const bool pressed0  = (in.buttonsPressed & 1u) != 0;
        const bool released0 = (in.buttonsReleased & 1u) != 0;

        // The cursor shape.
        if (m_forcedCursorShape == 1)
        {
            // A value of 1 in m_forcedCursorShape selects this automatic choice; other values are
            // used directly as the shape.
            auto shapeOf = [](const HUDElement* c, uint32_t part, int32_t item, bool pressing) -> uint8_t {
                if (c->type == HUDElement::kKindList || c->type == HUDElement::kKindSlider)
                {
                    if (part == kPartNone) return kCursorShapeDefault;
                    // A list area without a row shows the default shape, but not during a press,
                    // where the pointer may have been dragged off the row.
                    if (!pressing && part == kPartListItems && c->type == HUDElement::kKindList && item < 0) return kCursorShapeDefault;
                    return kCursorShapeHandPointing;
                }
                return c->type == HUDElement::kKindEdit ? kCursorShapeIBeam : kCursorShapeHandPointing;
            };
            // During a press the shape follows the pressed component and part, so it does not
            // flicker as the pointer passes over others.
            if (down0 && m_pressed) m_cursorShape = shapeOf(m_pressed, m_pressedPart, m_pressedItem, true);
            else if (!down0 && interactive) m_cursorShape = shapeOf(hovered, m_hoveredPart, m_hoveredListItem, false);
        }
        else
            m_cursorShape = m_forcedCursorShape;

        if (interactive)
        {
            // Counts the frames since the press and stops at 255, so it cannot wrap round to the
            // value 1 that arms a tap.
            if (m_pressed && m_pressFrames < 255) ++m_pressFrames;
            if (m_lastHovered != hovered)
            {
                if (down0)
                {
                    // With the button held, only the pressed component is told that the pointer
                    // came back. Others get no enter event until the button is let go over them,
                    // when Release queues it.
                    if (m_pressed == hovered) Enqueue(queue, Handler(m_pressed, kEventTypeMouseEnter));
                    else Enqueue(queue, Handler(m_lastHovered, kEventTypeMouseLeave));
                }
                else
                {
                    Enqueue(queue, Handler(m_lastHovered, kEventTypeMouseLeave));
                    Enqueue(queue, Handler(hovered, kEventTypeMouseEnter));
                }
            }
            if (pressed0)
            {
                m_pressFrames = 0;
                // Setting the focus here queues nothing; its events come from the comparison at
                // the end of UpdateFromInput.
                m_focus = m_pressed = m_lastHovered = hovered;
                // Part and item must be stored before Press, which branches on them.
                m_pressedPart = m_hoveredPart;
                m_pressedItem = m_hoveredListItem;
                Press(hovered);
            }
            else if (down0)
            {
                m_lastHovered = hovered;
                // The focus stays with the pressed component during the hold, and becomes null
                // when the press began on nothing usable.
                m_focus       = m_pressed;
                Drag(false);
            }
            else
            {
                // Button 0 is up: a release ends the press; either way the pointer now rests
                // on the hovered component, so its enter is not queued again.
                if (released0 && m_pressed) Release(hovered);
                m_lastHovered = hovered;
                m_pressFrames = 0;
                // Cleared only after Release has run, as that still reads the pressed component.
                m_pressed     = nullptr;
                m_pressedPart = 0;
                m_pressedItem = -1;
            }
        }
        else
        {
            bool held;
            if (m_lastHovered == hovered)
                held = down0;
            else
            {
                // In the end held always equals down0; the detour decides about the leave event.
                // It is left out only when the button is down and the last hovered component is
                // not the pressed one.
                held = down0 && m_pressed != m_lastHovered;
                if (!held)
                {
                    Enqueue(queue, Handler(m_lastHovered, kEventTypeMouseLeave));
                    held = down0;
                }
            }
            if (held && pressed0)
            {
                // A press on nothing usable takes the focus away and starts no drag.
                m_lastHovered = m_focus = m_pressed = nullptr;
                m_pressedPart = 0;
                m_pressedItem = -1;
                m_pressFrames = 0;
            }
            else if (held)
                Drag(true);
            else
            {
                // Letting go away from usable components drops the press without calling Release,
                // so a button does not fire its release action.
                m_lastHovered = m_pressed = nullptr;
                m_pressedPart = 0;
                m_pressedItem = -1;
                m_pressFrames = 0;
            }
            // The default actions answer for clicks that met no usable component, including those
            // on an inactive one or outside the modal component.
            if (pressed0) Enqueue(queue, m_defaultOnClickAction);
            else if (released0) Enqueue(queue, m_defaultOnClickedAction);
            // Forgetting the last component makes the next usable one count as newly entered, even
            // if it is the same.
            m_lastHovered = nullptr;
            if (previous && (previous->flags & HUDElement::kFlagActive) && !down0)
                if (HUDAction* leave = Handler(previous, kEventTypeMouseLeave))
                    if (queue.Find(leave) == Array<HUDAction*, kMemoryTagHUD>::kInvalidIndex) queue.Add(leave);
        }
        m_previousHovered = m_hovered;
    }

    // Start what the routing queued, in order; CallAction refuses one already running, so an
    // action queued twice runs once.
    for (uint32_t i = 0; i < queue.GetCount(); ++i)
        if (queue[i]) CallAction(queue[i]);
    queue.RemoveAll(false);
}

void HUDTree::Press(HUDElement* c)
{
    Array<HUDAction*, kMemoryTagHUD>& queue = m_workActions;
    switch (c->type)
    {
    // A button has one action for going down and another, queued by Release, for being let go on
    // the same button.
    case HUDElement::kKindButton: Enqueue(queue, c->actions[0]); break;
    case HUDElement::kKindEdit:
        c->SetEditCursorPosition(c->GetEditCursorIndexAtPoint(m_cursor), c->textEncoding == HUDElement::kEncodingUTF8);
        break;
    case HUDElement::kKindList:
        if (m_pressedPart == kPartListItems)
        {
            // With finger scrolling a press may become a drag or a tap, so the selection waits for
            // Release. Without it the row is toggled at once.
            if (c->kindFlags & HUDElement::kListFlagFingerScrolling)
            {
                m_tapArmed   = 0;
                m_dragSpeed  = 0.0f;
                // The scroll position at the press is the base to which DragListScroll adds the
                // finger's movement.
                m_dragOrigin = c->listScrollPos;
                if (c->listScrollSpeed > 0.000001f) m_pressFrames = 255; // still gliding: no tap
            }
            else if (m_hoveredListItem >= 0 && c->ToggleListItemSelection(uint32_t(m_hoveredListItem)))
                Enqueue(queue, c->actions[0]);
        }
        else if (m_pressedPart == kPartListThumb)
        {
            const Vector2 lo = c->GetListScrollThumbMin(), hi = c->GetListScrollThumbMax();
            const float   a  = m_inverseAspectRatio;
            // The centre in 0..1 is (lo.y + hi.y) / 2, which doubled and less 1 gives the
            // argument: limits of 0.6 and 0.8 give 0.4.
            const float   thumbCentre = c->LocalToScreen(Vector2(0.0f, (lo.y + hi.y) - 1.0f), a).y;
            // Remembers where on the thumb it was grabbed, so that the thumb does not jump to the
            // cursor on the first drag.
            m_dragOrigin              = m_cursor.y - thumbCentre;
        }
        else if (m_pressedPart == kPartListUpArrow)
            c->ScrollListUp();
        else if (m_pressedPart == kPartListDownArrow)
            c->ScrollListDown();
        // A press anywhere on the list stops its glide. This must follow the test of the speed
        // above, which tells a stopping touch from a tap.
        c->SetListScrollSpeed(0.0f);
        break;
    case HUDElement::kKindSlider:
    {
        if (m_pressedPart == kPartSliderThumb)
        {
            m_dragOrigin = 0.0f;
            break;
        }
        // A press beside the thumb is treated as if the thumb had been caught: the value moves to
        // the point at once, and later frames continue as a drag.
        m_pressedPart = m_hoveredPart = kPartSliderThumb;
        m_pressedItem = -1;
        m_dragOrigin  = 0.0f;
        float         scale = 1.0f;
        const Vector2 local = GetLocalPoint(m_cursor, c, scale);
        if (ApplySliderRule(c, local, m_dragOrigin, SliderThickness(c, scale))) Enqueue(queue, c->actions[1]);
        break;
    }
    default: break;
    }
}

// Gives the same ratio GetComponentPartAtPoint uses to test the thumb, so hit area and value rule
// agree. A root slider 0.8 wide and 0.1 high leaves a scale of 0.125; with an inverse aspect of
// 0.5625 the result is about 0.07.
float HUDTree::SliderThickness(const HUDElement* c, float scaleInside) const
{
    // The scale GetLocalPoint leaves is the parent chain's factor times h / w' of the slider.
    return scaleInside * m_inverseAspectRatio;
}

// With thumbsOnly set, as when the pointer is off usable components, scroll and slider thumbs keep
// following it while finger scrolling pauses.
void HUDTree::Drag(bool thumbsOnly)
{
    HUDElement* c = m_pressed;
    if (!c) return;
    Array<HUDAction*, kMemoryTagHUD>& queue = m_workActions;
    if (c->type == HUDElement::kKindList)
    {
        if (m_pressedPart == kPartListItems && !thumbsOnly && (c->kindFlags & HUDElement::kListFlagFingerScrolling))
        {
            // Runs before the tap test, which reads the drag speed it updates.
            DragListScroll();
            if (!(c->kindFlags & HUDElement::kListFlagSelectionDisabled))
            {
                // Steady means no drag speed, a scroll target within 0.01 of where the press
                // began, and a cursor that moved less than 0.01 since the last frame.
                const bool steady = std::fabs(m_dragSpeed) < 0.000001f && std::fabs(m_dragOrigin - c->listScrollTarget) < 0.01f &&
                                    std::fabs(m_cursor.y - m_input.previousCursor.y) < 0.01f;
                const bool onItem = m_pressedItem >= 0 && m_hoveredListItem == m_pressedItem;
                if (!m_tapArmed)
                {
                    // A tap can be armed only in the first frame after the press, and a later
                    // movement on the same row disarms it. A press that stopped a glide starts at
                    // 255 and never gets here.
                    if (m_pressFrames == 1 && steady && onItem) m_tapArmed = 1;
                }
                else if (m_pressFrames > 1 && !steady && onItem)
                    m_tapArmed = 0;
            }
        }
        else if (m_pressedPart == kPartListThumb)
        {
            const float   a  = m_inverseAspectRatio;
            const Vector2 t0 = c->GetListScrollTrackMin(), t1 = c->GetListScrollTrackMax();
            const Vector2 h0 = c->GetListScrollThumbMin(), h1 = c->GetListScrollThumbMax();
            // Unit points (0..1) to the screen through the list's own -1..1 space.
            auto          screenY = [&](float v) { return c->LocalToScreen(Vector2(0.0f, v * 2.0f - 1.0f), a).y; };
            const float   trackTop = screenY(t1.y), trackBottom = screenY(t0.y);
            const float   h        = screenY(h1.y) - screenY(h0.y);
            // These are the limits for the thumb's centre, half a thumb inside each end of the
            // track.
            const float   top = trackTop - h / 2.0f, bottom = trackBottom + h / 2.0f;
            const float   span  = top - bottom;
            const float   range = c->GetListVerticalScrollRange();
            // The cursor less the grab offset is the wanted thumb centre, measured down from the
            // top. With a track from 0.8 to -0.8 and a thumb of 0.4, the limits are 0.6 and -0.6,
            // so a centre of 0 scrolls half the range. A thumb filling the track gives 0.
            c->SetListVerticalScroll(std::fabs(span) < 0.000001f ? 0.0f : range * (top - m_cursor.y + m_dragOrigin) / span);
        }
    }
    else if (c->type == HUDElement::kKindSlider && m_pressedPart == kPartSliderThumb)
    {
        float         scale = 1.0f;
        const Vector2 local = GetLocalPoint(m_cursor, c, scale);
        if (ApplySliderRule(c, local, m_dragOrigin, SliderThickness(c, scale))) Enqueue(queue, c->actions[1]);
    }
}

void HUDTree::Release(HUDElement* hovered)
{
    HUDElement* c = m_pressed;
    Array<HUDAction*, kMemoryTagHUD>& queue = m_workActions;
    // Letting go over another component cancels the click, and the component now under the pointer
    // gets the enter event withheld during the hold.
    if (hovered != c)
    {
        Enqueue(queue, Handler(hovered, kEventTypeMouseEnter));
        return;
    }
    switch (c->type)
    {
    case HUDElement::kKindButton: Enqueue(queue, c->actions[1]); break;
    case HUDElement::kKindCheck:
    {
        // The new state is the opposite of the stored flag; checking queues the first action and
        // unchecking the second.
        const bool checked = !(c->kindFlags & HUDElement::kKindFlagState);
        c->SetCheckState(checked);
        Enqueue(queue, checked ? c->actions[0] : c->actions[1]);
        break;
    }
    case HUDElement::kKindList:
        if ((c->kindFlags & HUDElement::kListFlagFingerScrolling) && m_hoveredPart == kPartListItems)
        {
            // Takes in the movement of the last frame, so the speed handed to the list below is
            // current.
            DragListScroll();
            if (m_tapArmed)
            {
                // A tap toggles the row, and the action is queued only when the toggle reports
                // success. Anything else was a drag, whose speed the list carries on with.
                if (m_hoveredListItem >= 0 && c->ToggleListItemSelection(uint32_t(m_hoveredListItem))) Enqueue(queue, c->actions[0]);
            }
            else
                c->SetListScrollSpeed(m_dragSpeed);
        }
        break;
    default: break;
    }
}

void HUDTree::DragListScroll()
{
    HUDElement* list = m_pressed;
    if (!list || list->type != HUDElement::kKindList) return;
    const float range = list->GetListVerticalScrollRange();
    // A list without anything to scroll returns here and leaves the drag speed as it is; the
    // negated test also catches NaN.
    if (!(range > 0.000001f)) return;
    const float   a  = m_inverseAspectRatio;
    const float   h  = list->LocalToScreen(Vector2(1.0f, 1.0f), a).y - list->LocalToScreen(Vector2(-1.0f, -1.0f), a).y;
    // The movement since the press, as a fraction of the list's height on the screen.
    const float   dy = std::fabs(h) < 0.000001f ? 0.0f : (m_cursor.y - m_input.buttonPressPoints[0].y) / h;
    const float   content = float(list->listItems.GetCount()) * list->listItemsHeight - 1.0f;
    // Dividing by the part of the content that does not fit makes the rows follow the finger: 30
    // rows of 0.1 overflow by 2 list heights, so a movement of 0.5 scrolls a quarter of the range.
    const float   target  = m_dragOrigin + (std::fabs(content) < kTiny ? 0.0f : range * dy / content);
    // The step from the list's present target is this frame's speed, so it is taken before the new
    // target is set.
    float         s       = target - list->listScrollTarget;
    const bool    same    = (s > 0.0f && m_dragSpeed > 0.0f) || (s < 0.0f && m_dragSpeed < 0.0f) || (s == 0.0f && m_dragSpeed == 0.0f);
    // Steps in the same direction are averaged to smooth the speed: 0.04 followed by 0.02 gives
    // 0.03. A change of direction takes the new step unaveraged.
    if (same) s = (s + m_dragSpeed) * 0.5f;
    // Tiny steps count as standing still, so a trembling finger can still tap and leaves no slow
    // glide behind.
    m_dragSpeed = std::fabs(s) < 0.002f ? 0.0f : s;
    list->SetListVerticalScroll(target);
}
