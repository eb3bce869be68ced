// The tree's AI input events: the frame's input snapshot turned into messages for the AI
// models of the user that owns the tree, either every event to every model that handles it or,
// once the tree holds bindings, only the bound events to the bound destination's model.
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"

namespace
{
// These names serve twice: as the key for the handler lookup in a model and as the first argument
// of the message. A changed spelling would stop the matching handlers from being found.
const char kOnMouseMove[]                  = "onMouseMove";
const char kOnMouseButtonDown[]            = "onMouseButtonDown";
const char kOnMouseButtonUp[]              = "onMouseButtonUp";
const char kOnMouseWheel[]                 = "onMouseWheel";
const char kOnKeyboardKeyDown[]            = "onKeyboardKeyDown";
const char kOnKeyboardKeyUp[]              = "onKeyboardKeyUp";
const char kOnJoypadStickMove[]            = "onJoypadStickMove";
const char kOnJoypadMove[]                 = "onJoypadMove";
const char kOnJoypadButtonDown[]           = "onJoypadButtonDown";
const char kOnJoypadButtonUp[]             = "onJoypadButtonUp";
const char kOnJoypadButtonPressureChange[] = "onJoypadButtonPressureChange";
const char kOnJoypadIRMove[]               = "onJoypadIRMove";
const char kOnJoypadIRPointerMove[]        = "onJoypadIRPointerMove";
const char kOnTouchSequenceBegin[]         = "onTouchSequenceBegin";
const char kOnTouchSequenceChange[]        = "onTouchSequenceChange";
const char kOnTouchSequenceEnd[]           = "onTouchSequenceEnd";

// Pointer buttons that raise events; 5-7 never do.
constexpr uint32_t kReportedButtons = 5;
// Each point is sent as three numbers, so a touch change event carries 15.
constexpr uint32_t kTouchPointsSent = 5;
// A pressure difference below this is not reported, which keeps tiny float differences from
// raising events.
constexpr float    kPressureEpsilon = 0.000001f;

// The instance's model handles the event, with a handler that is not a custom event's.
bool Handles(AIInstance* instance, const char* name, uint32_t length)
{
    uint32_t index = 0;
    // The order matters: the instance and its model are tested for null before the lookup, and
    // index is used below only once FindHandler has succeeded.
    if (!instance || !instance->GetModel() || !instance->FindHandler(name, length, index)) return false;
    return (instance->GetModel()->GetHandlers().GetValueAt(index).flags & AIModelHandler::kCustomEvent) == 0;
}

// SendMessage is given no arguments of its own, so callers push them here directly before sending.
// They check Handles first, so that nothing is pushed for a message that will not follow.
void PushArguments(MessageManager& messages, const char* name, const float* arguments, uint32_t count)
{
    messages.PushStringArgument(name);
    for (uint32_t i = 0; i < count; ++i) messages.PushNumberArgument(arguments[i]);
}

// A ray (origin, end) as its origin and unit direction; a ray without length has none.
void RayArguments(const float* ray, float* out)
{
    const float dx = ray[3] - ray[0], dy = ray[4] - ray[1], dz = ray[5] - ray[2];
    const float squared = dx * dx + dy * dy + dz * dz;
    // The limit applies to the squared length, so a ray of about 0.00001 or shorter gets a zero
    // direction instead of a division by almost nothing. For example, a ray from (0,0,0) to
    // (0,0,4) has squared 16 and scale 0.25, giving the direction (0,0,1).
    const float scale   = squared > 1e-10f ? 1.0f / std::sqrt(squared) : 0.0f;
    out[0] = ray[0];
    out[1] = ray[1];
    out[2] = ray[2];
    out[3] = dx * scale;
    out[4] = dy * scale;
    out[5] = dz * scale;
}

// The events of one binding's type whose arguments the snapshot gives: the name and numbers
// of the event to send, or false when the binding has nothing to send this frame.
struct Event
{
    // Stays null until an event is filled in; the bound path reads null as nothing to send.
    const char* name  = nullptr;
    // Not initialised: only the first count entries hold values. The longest event stored here is
    // the mouse move with 10.
    float       numbers[16];
    uint32_t    count = 0;
};


// Fills ten numbers: cursor position, movement since the previous cursor, then the pointer ray's
// origin and direction. It does not test whether the cursor moved; the callers do that first.
void MouseMoveEvent(const HUDTree& tree, Event& e)
{
    const HUDInputSnapshot& in     = tree.GetInput();
    const Vector2           cursor = tree.GetCursorPosition();
    e.name                         = kOnMouseMove;
    e.numbers[0]                   = cursor.x;
    e.numbers[1]                   = cursor.y;
    e.numbers[2]                   = cursor.x - in.previousCursor.x;
    e.numbers[3]                   = cursor.y - in.previousCursor.y;
    RayArguments(in.pointerRay, e.numbers + 4);
    e.count = 10;
}

// Fills nine numbers: the button, the cursor position and the six ray numbers. The caller has
// already established that the button changed.
void MouseButtonEvent(const HUDTree& tree, Event& e, bool down, uint32_t button)
{
    e.name       = down ? kOnMouseButtonDown : kOnMouseButtonUp;
    e.numbers[0] = float(button);
    e.numbers[1] = tree.GetCursorPosition().x;
    e.numbers[2] = tree.GetCursorPosition().y;
    RayArguments(tree.GetInput().pointerRay, e.numbers + 3);
    e.count = 9;
}
} // namespace

// Offers one event to each AI instance of the owning user and returns true if at least one model
// was sent it. False covers a missing game, user, name or controller as well as the case where no
// model handles the event. The arguments may be null when count is 0, as for the touch begin and
// end events.
bool HUDTree::SendInputEventToUser(const char* name, const float* arguments, uint32_t count)
{
    Game* game = Kernel::GetInstance().GetCurrentGame();
    if (!game || !m_ownerUser || !name) return false;
    AIController* controller = m_ownerUser->GetAIController();
    if (!controller) return false;
    MessageManager& messages = game->GetMessageManager();
    const uint32_t  length   = uint32_t(std::strlen(name));
    bool            sent     = false;
    for (uint32_t i = 0; i < controller->GetInstanceCount(); ++i)
    {
        AIInstance* instance = controller->GetInstanceAt(i);
        if (!Handles(instance, name, length)) continue;
        // The arguments are pushed again for each model, after the handler check, so a skipped
        // model leaves none behind for the next message.
        PushArguments(messages, name, arguments, count);
        messages.SendMessage(m_ownerUser, instance->GetModel()->GetName(), MessageManager::kUserEvent);
        sent = true;
    }
    return sent;
}

// The choice is made on every call, so the first binding added silences all default events from
// the next call on. That includes wheel, touch, motion, infrared and pressure events, which the
// bound path cannot send.
void HUDTree::SendInputEvents()
{
    if (m_eventBindings.IsEmpty())
        SendDefaultInputEvents();
    else
        SendBoundInputEvents();
}

void HUDTree::SendDefaultInputEvents()
{
    // SendInputEventToUser repeats these tests, but checking here avoids building events that
    // nobody could receive.
    if (!Kernel::GetInstance().GetCurrentGame() || !m_ownerUser) return;
    const HUDInputSnapshot& in = m_input;
    // One buffer is reused for the mouse events; the helpers overwrite name, numbers and count
    // before each send.
    Event                   e;

    if (in.cursorMoved)
    {
        MouseMoveEvent(*this, e);
        SendInputEventToUser(e.name, e.numbers, e.count);
    }
    for (uint32_t b = 0; b < kReportedButtons; ++b)
    {
        // The shift binds tighter than the mask, so this tests bit b: a value of binary 101
        // reports buttons 0 and 2. If a button was both pressed and released in the frame, down is
        // sent before up.
        if (in.buttonsPressed >> b & 1u)
        {
            MouseButtonEvent(*this, e, true, b);
            SendInputEventToUser(e.name, e.numbers, e.count);
        }
        if (in.buttonsReleased >> b & 1u)
        {
            MouseButtonEvent(*this, e, false, b);
            SendInputEventToUser(e.name, e.numbers, e.count);
        }
    }
    if (in.wheel != 0)
    {
        // Only the direction is sent, once per frame: a wheel value of -3 gives a single event
        // with -1.
        const float step = in.wheel > 0 ? 1.0f : -1.0f;
        SendInputEventToUser(kOnMouseWheel, &step, 1);
    }

    for (uint32_t j = 0; j < HUDInputSnapshot::kJoypadCount; ++j)
    {
        const HUDJoypadSnapshot& pad = in.joypads[j];
        const float              jf  = float(j);
        for (uint32_t s = 0; s < HUDJoypadSnapshot::kStickCount; ++s)
            if (pad.stickChanged[s])
            {
                const float a[4] = {jf, float(s), pad.sticks[s].x, pad.sticks[s].y};
                SendInputEventToUser(kOnJoypadStickMove, a, 4);
            }
        for (uint32_t v = 0; v < HUDJoypadSnapshot::kMotionCount; ++v)
            if (pad.motionChanged[v])
            {
                const float a[5] = {jf, float(v), pad.motion[v].x, pad.motion[v].y, pad.motion[v].z};
                SendInputEventToUser(kOnJoypadMove, a, 5);
            }
        if (pad.irDotsChanged)
        {
            // Pad index, a constant zero, then x, y and z for each dot. The 14 entries have room
            // for four dots (2 + 3 * 4), so the array and the count sent must grow if kIRDotCount
            // does.
            float a[14] = {jf, 0.0f};
            for (uint32_t d = 0; d < HUDJoypadSnapshot::kIRDotCount; ++d)
            {
                a[2 + 3 * d] = pad.irDots[d].x;
                a[3 + 3 * d] = pad.irDots[d].y;
                a[4 + 3 * d] = pad.irDots[d].z;
            }
            SendInputEventToUser(kOnJoypadIRMove, a, 14);
        }
        if (pad.irPointerChanged)
        {
            // Pad index, a constant zero, position and movement fill the first six entries; the
            // ray fills the other six.
            float a[12] = {jf, 0.0f, pad.irPointer.x, pad.irPointer.y, pad.irPointer.x - pad.previousIRPointer.x,
                           pad.irPointer.y - pad.previousIRPointer.y};
            RayArguments(pad.irRay, a + 6);
            SendInputEventToUser(kOnJoypadIRPointerMove, a, 12);
        }
        // Most frames change no button of any pad: a pad whose buttons and pressures are as
        // they were is passed over at once.
        const bool buttonsChanged = pad.buttons != pad.previousButtons ||
                                    std::memcmp(pad.pressures, pad.previousPressures, sizeof(pad.pressures)) != 0;
        // With buttonsChanged false the loop body never runs.
        for (uint32_t k = 0; buttonsChanged && k < HUDJoypadSnapshot::kButtonCount; ++k)
        {
            const bool  now = (pad.buttons >> k & 1u) != 0, before = (pad.previousButtons >> k & 1u) != 0;
            // The button events send only the first two numbers; the pressure goes out with the
            // pressure event alone.
            const float a[3] = {jf, float(k), pad.pressures[k]};
            // Down and up come from comparing the two masks. With previous binary 0011 and current
            // 0110, button 0 goes up, button 2 goes down, and button 1, held in both, sends
            // neither.
            if (now && !before) SendInputEventToUser(kOnJoypadButtonDown, a, 2);
            if (before && !now) SendInputEventToUser(kOnJoypadButtonUp, a, 2);
            // The byte comparison above lets through any difference at all, so the threshold is
            // applied here for each button.
            if (std::fabs(pad.pressures[k] - pad.previousPressures[k]) >= kPressureEpsilon)
                SendInputEventToUser(kOnJoypadButtonPressureChange, a, 3);
        }
    }

    INPDevice* device = Kernel::GetInstance().GetINPDevice();
    if (device && device->IsKeyboardEnabled())
    {
        // The list keeps the order of the key events and can hold the same key more than once,
        // which the bit sets used otherwise cannot express.
        for (const KeyEvent& key : in.keyEvents)
        {
            const float code = float(key.keyCode);
            SendInputEventToUser(key.down ? kOnKeyboardKeyDown : kOnKeyboardKeyUp, &code, 1);
        }
    }
    else
    {
        for (uint32_t code = 0; code < HUDInputSnapshot::kKeyCount; ++code)
        {
            // Most frames change no key: a word without bits is passed over at once.
            if (!in.keysPressed[code >> 5] && !in.keysReleased[code >> 5])
            {
                // Jumps to the last code of the word, and the loop's increment then enters the
                // next one: 32 becomes 63, then 64.
                code |= 31;
                continue;
            }
            const float f = float(code);
            if (HUDInputSnapshot::TestBit(in.keysPressed, code)) SendInputEventToUser(kOnKeyboardKeyDown, &f, 1);
            if (HUDInputSnapshot::TestBit(in.keysReleased, code)) SendInputEventToUser(kOnKeyboardKeyUp, &f, 1);
        }
    }

    // State, x and y for each point, in point order. All points are sent whichever of them
    // changed.
    float touches[3 * kTouchPointsSent];
    for (uint32_t t = 0; t < kTouchPointsSent; ++t)
    {
        touches[3 * t]     = float(in.touches[t].state);
        touches[3 * t + 1] = in.touches[t].x;
        touches[3 * t + 2] = in.touches[t].y;
    }
    if (in.touchEnded)
    {
        // The change goes out before the end so that models get the final points while the
        // sequence is still open. At a beginning the order is reversed: begin first, then the
        // points.
        SendInputEventToUser(kOnTouchSequenceChange, touches, 3 * kTouchPointsSent);
        SendInputEventToUser(kOnTouchSequenceEnd, nullptr, 0);
    }
    else if (in.touchBegan)
    {
        SendInputEventToUser(kOnTouchSequenceBegin, nullptr, 0);
        SendInputEventToUser(kOnTouchSequenceChange, touches, 3 * kTouchPointsSent);
    }
    else if (in.touchChanged)
        SendInputEventToUser(kOnTouchSequenceChange, touches, 3 * kTouchPointsSent);
}

// Resolves each binding anew on every call, from destination to controller to model instance, then
// builds its event from the snapshot. A binding that fails at any step is skipped for this call
// but stays in the list, so it works again once its camera, object or model is there.
void HUDTree::SendBoundInputEvents()
{
    Game* game = Kernel::GetInstance().GetCurrentGame();
    if (!game || !m_ownerUser) return;
    MessageManager&          messages = game->GetMessageManager();
    const HUDInputSnapshot&  in       = m_input;
    // Bindings read the first joypad only, hence the constant 0 sent as pad index below.
    const HUDJoypadSnapshot& pad      = in.joypads[0];
    for (const HUDEventBinding& binding : m_eventBindings)
    {
        // Remains null for the user destination, which later decides whether the message goes to
        // an object or to the user.
        Object*       object = nullptr;
        AIController* controller = nullptr;
        switch (binding.target)
        {
        case kCurrentUserMainCamera: object = m_ownerUser->GetMainCamera(); break;
        case kCurrentUserMainObject: object = m_ownerUser->GetMainObject(); break;
        case kCurrentUser: controller = m_ownerUser->GetAIController(); break;
        // Inside the switch, continue applies to the loop and moves on to the next binding.
        default: continue;
        }
        // An object without the flag leaves the controller null, so its binding is skipped below.
        if (object && object->TestStateFlag(Object::kStateHasAIController)) controller = object->GetAIController();
        if (!controller) continue;
        AIInstance* instance = nullptr;
        for (uint32_t i = 0; i < controller->GetInstanceCount() && !instance; ++i)
        {
            AIInstance* candidate = controller->GetInstanceAt(i);
            // The first instance whose model name matches is taken; the loop condition then ends
            // the search.
            if (candidate && candidate->GetModel() && candidate->GetModel()->GetName() == binding.aiModelName) instance = candidate;
        }
        if (!instance) continue;

        // The key packs the event type in the top 8 bits and a filter, such as a key code, stick
        // or button, in the low 24. For example, 0x05000020 splits into type 5 and filter 32.
        const uint32_t type   = binding.eventKey >> 24;
        const uint32_t filter = binding.eventKey & 0xFFFFFFu;
        // Created anew for each binding, so an event from an earlier one cannot be sent again.
        Event          e;
        switch (type)
        {
        case kEventTypeOnMouseMove:
            if (in.cursorMoved) MouseMoveEvent(*this, e);
            break;
        case kEventTypeOnMouseButtonDown:
            // Mouse button bindings react to button 0 only and do not look at the filter.
            if (in.buttonsPressed & 1u) MouseButtonEvent(*this, e, true, 0);
            break;
        case kEventTypeOnMouseButtonUp:
            if (in.buttonsReleased & 1u) MouseButtonEvent(*this, e, false, 0);
            break;
        case kEventTypeOnKeyboardKeyDown:
        case kEventTypeOnKeyboardKeyUp:
            // The bit sets are used here whether or not the keyboard device is enabled, unlike in
            // the default events.
            if (HUDInputSnapshot::TestBit(type == kEventTypeOnKeyboardKeyDown ? in.keysPressed : in.keysReleased, filter))
            {
                e.name       = type == kEventTypeOnKeyboardKeyDown ? kOnKeyboardKeyDown : kOnKeyboardKeyUp;
                e.numbers[0] = float(filter);
                e.count      = 1;
            }
            break;
        case kEventTypeOnJoypadStickMove:
            // The filter is the stick index; anything above 1 is rejected before it can index the
            // arrays.
            if (filter <= 1 && pad.stickChanged[filter])
            {
                e.name       = kOnJoypadStickMove;
                e.numbers[0] = 0.0f;
                e.numbers[1] = float(filter);
                e.numbers[2] = pad.sticks[filter].x;
                e.numbers[3] = pad.sticks[filter].y;
                e.count      = 4;
            }
            break;
        case kEventTypeOnJoypadButtonDown:
        case kEventTypeOnJoypadButtonUp:
            // This bound keeps the shifts below within the button mask.
            if (filter < HUDJoypadSnapshot::kButtonCount)
            {
                const bool now = (pad.buttons >> filter & 1u) != 0, before = (pad.previousButtons >> filter & 1u) != 0;
                const bool down = type == kEventTypeOnJoypadButtonDown;
                // The event is sent only in the frame of the change, so a held button does not
                // repeat it.
                if (down ? (now && !before) : (before && !now))
                {
                    e.name       = down ? kOnJoypadButtonDown : kOnJoypadButtonUp;
                    e.numbers[0] = 0.0f;
                    e.numbers[1] = float(filter);
                    e.count      = 2;
                }
            }
            break;
        default: break; // type 3 and types above 8 send nothing
        }
        if (!e.name || !Handles(instance, e.name, uint32_t(std::strlen(e.name)))) continue;
        PushArguments(messages, e.name, e.numbers, e.count);
        // The destination must match the controller that was searched: camera and object bindings
        // address the object, user bindings the user.
        if (object)
            messages.SendMessage(object, instance->GetModel()->GetName(), MessageManager::kObjectEvent);
        else
            messages.SendMessage(m_ownerUser, instance->GetModel()->GetName(), MessageManager::kUserEvent);
    }
}

// Builds the binding from its parts and leaves the outcome to the other overload. The key must
// already be packed as type and filter. Neither it nor the destination is checked here; a
// destination that is not recognised is passed over when events are sent.
bool HUDTree::AddEventBinding(uint32_t eventKey, uint32_t destination, const String& aiModelName)
{
    HUDEventBinding binding;
    binding.eventKey = eventKey;
    binding.target   = destination;
    binding.aiModelName.Assign(aiModelName);
    return AddEventBinding(binding);
}
