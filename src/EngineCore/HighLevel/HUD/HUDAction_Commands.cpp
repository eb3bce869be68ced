// The commands of the HUD action interpreter: one function per command type, reached through
// one table. A command reads its arguments in order and its end byte (one ReadByte, the value
// not looked at), then acts; a row left null runs as an unknown type (its arguments are
// skipped to its end byte).
#include <cstring>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace
{
// HUD percentages, degrees and milliseconds into the HUD's units.
constexpr float kPercentToSize  = 0.02f;
// Pi divided by 180: a command argument of 180 becomes about 3.14159 radians, the unit in which
// the rotation commands store and add angles.
constexpr float kDegreesToRadians = 0.017453292f;
// Command durations are written in milliseconds, while elapsed time is counted in seconds: an
// argument of 250 becomes 0.25.
constexpr float kMillisecondsToSeconds = 0.001f;

// Maps 0 to 100 percent onto -1 to 1: 0 gives -1, 50 gives 0 and 100 gives 1. The full span is 2
// units, which is why sizes use the same 0.02 factor but without the -1 shift. Values outside 0 to
// 100 are not clamped and land outside that span.
float PercentToPosition(float p) { return p * kPercentToSize - 1.0f; }

const char kCouldNotSendMessage[] = "Could not send message to ai : \"%s\"";
// Message target kinds of the event commands.
constexpr uint8_t kObjectTarget = MessageManager::kObjectEvent;
constexpr uint8_t kUserTarget   = MessageManager::kUserEvent;

// Compares addresses only, so the pointer may be stale or name something that is not an object. A
// null scene holds nothing, which lets callers pass on a scene they have not tested.
bool InScene(const Scene* scene, const void* pointer)
{
    if (!scene) return false;
    for (uint32_t i = 0; i < scene->GetObjectCount(); ++i)
        if (scene->GetObjectAt(i) == pointer) return true;
    return false;
}

// The object at that address when it is one of the game's live objects (a runtime object, an
// object of a scene the game or a user holds, or a user's main object or camera); null
// otherwise. Only addresses are compared: a pointer that names nothing is never read.
Object* FindLiveObject(const Game& game, const void* pointer)
{
    // Null is refused first, since an empty slot such as a user without a camera would otherwise
    // compare equal to it.
    if (!pointer) return nullptr;
    const HashTable<uint32_t, Object*>& runtime = game.GetRuntimeObjects();
    for (uint32_t i = 0; i < runtime.GetCount(); ++i)
        if (runtime.GetValueAt(i) == pointer) return runtime.GetValueAt(i);
    const HashTable<uint32_t, Game::SceneReference>& scenes = game.GetSceneReferences();
    // A match proves that the address is one of the scene's objects, and only then is the bare
    // pointer cast to Object. The const_cast is needed because the scene is reached through a
    // const Game, while callers need an object they can send messages to.
    for (uint32_t i = 0; i < scenes.GetCount(); ++i)
        if (InScene(scenes.GetValueAt(i).scene, pointer)) return const_cast<Object*>(static_cast<const Object*>(pointer));
    for (GamePlayer* user : game.GetUsers())
    {
        // The user list can hold empty entries; they are stepped over before their main object,
        // camera and scene are asked for.
        if (!user) continue;
        if (user->GetMainObject() == pointer) return user->GetMainObject();
        if (user->GetMainCamera() == pointer) return user->GetMainCamera();
        if (InScene(user->GetScene(), pointer)) return const_cast<Object*>(static_cast<const Object*>(pointer));
    }
    return nullptr;
}

// The counterpart of FindLiveObject for users: the address is compared with the game's current
// user list and is not read. Empty entries need no test here, because the pointer is already known
// not to be null.
GamePlayer* FindLiveUser(const Game& game, const void* pointer)
{
    if (!pointer) return nullptr;
    for (GamePlayer* user : game.GetUsers())
        if (user == pointer) return user;
    return nullptr;
}
} // namespace

// Returns 256 rows indexed by command type, so a type held in one byte cannot index past the end.
// To add a command, write its function and give it a row here; without the row its type is treated
// as unknown and its arguments are skipped.
const HUDAction::Command* HUDAction::GetCommandTable()
{
    // A function-local static: the table is filled once, on the first call, and shared by the
    // actions from then on. The language guards that first construction when several threads
    // arrive together.
    static const struct Table
    {
        Command rows[256];
        // The empty initializer sets the rows to null before the body fills in the known ones.
        // Without it the unused rows would not be sure to read as unknown types.
        Table() : rows()
        {
            rows[kCommandTypeCallAction]                 = &HUDAction::CommandCallAction;
            rows[kCommandTypeInterpolatePosition]        = &HUDAction::CommandInterpolatePosition;
            rows[kCommandTypeInterpolateSize]            = &HUDAction::CommandInterpolateSize;
            rows[kCommandTypeInterpolateOpacity]         = &HUDAction::CommandInterpolateOpacity;
            rows[kCommandTypeSleep]                      = &HUDAction::CommandSleep;
            rows[kCommandTypeStartTimer]                 = &HUDAction::CommandStartTimer;
            rows[kCommandTypePauseTimer]                 = &HUDAction::CommandPauseTimer;
            rows[kCommandTypeStopTimer]                  = &HUDAction::CommandStopTimer;
            rows[kCommandTypeInterpolateProgressValue]   = &HUDAction::CommandInterpolateProgressValue;
            rows[kCommandTypeStopAction]                 = &HUDAction::CommandStopAction;
            rows[kCommandTypeInterpolateBackgroundColor] = &HUDAction::CommandInterpolateBackgroundColor;
            rows[kCommandTypeInterpolateForegroundColor] = &HUDAction::CommandInterpolateForegroundColor;
            rows[kCommandTypeInterpolateBorderColor]     = &HUDAction::CommandInterpolateBorderColor;
            rows[kCommandTypeInterpolateWidth]           = &HUDAction::CommandInterpolateWidth;
            rows[kCommandTypeInterpolateHeight]          = &HUDAction::CommandInterpolateHeight;
            rows[kCommandTypeInterpolateRotation]        = &HUDAction::CommandInterpolateRotation;
            rows[kCommandTypeRestart]                    = &HUDAction::CommandRestart;
            rows[kCommandTypeFinishAction]               = &HUDAction::CommandFinishAction;
            rows[kCommandTypeSendEventToObject]          = &HUDAction::CommandSendEventToObject;
            rows[kCommandTypeSetVisible]                 = &HUDAction::CommandSetVisible;
            rows[kCommandTypeSetActive]                  = &HUDAction::CommandSetActive;
            rows[kCommandTypeSetFocus]                   = &HUDAction::CommandSetFocus;
            rows[kCommandTypeSetPosition]                = &HUDAction::CommandSetPosition;
            rows[kCommandTypeSetSize]                    = &HUDAction::CommandSetSize;
            rows[kCommandTypeSetOpacity]                 = &HUDAction::CommandSetOpacity;
            rows[kCommandTypeSetCursorVisible]           = &HUDAction::CommandSetCursorVisible;
            rows[kCommandTypeSetCursorPosition]          = &HUDAction::CommandSetCursorPosition;
            rows[kCommandTypePlayMovie]                  = &HUDAction::CommandPlayMovie;
            rows[kCommandTypePauseMovie]                 = &HUDAction::CommandPauseMovie;
            rows[kCommandTypeStopMovie]                  = &HUDAction::CommandStopMovie;
            rows[kCommandTypeSendEventToUser]            = &HUDAction::CommandSendEventToUser;
            rows[kCommandTypeSetBackgroundColor]         = &HUDAction::CommandSetBackgroundColor;
            rows[kCommandTypeSetForegroundColor]         = &HUDAction::CommandSetForegroundColor;
            rows[kCommandTypeSetBorderColor]             = &HUDAction::CommandSetBorderColor;
            rows[kCommandTypeSetLabelText]               = &HUDAction::CommandSetLabelText;
            rows[kCommandTypeSetBackgroundImage]         = &HUDAction::CommandSetBackgroundImage;
            rows[kCommandTypeSetButtonText]              = &HUDAction::CommandSetButtonText;
            rows[kCommandTypeSetEditText]                = &HUDAction::CommandSetEditText;
            rows[kCommandTypeEnterModalMode]             = &HUDAction::CommandEnterModalMode;
            rows[kCommandTypeLeaveModalMode]             = &HUDAction::CommandLeaveModalMode;
            rows[kCommandTypeSetCheckText]               = &HUDAction::CommandSetCheckText;
            rows[kCommandTypeSetCheckState]              = &HUDAction::CommandSetCheckState;
            rows[kCommandTypeMatchScreenSpaceCenter]            = &HUDAction::CommandMatchScreenSpaceCenter;
            rows[kCommandTypeMatchScreenSpaceBottomLeftCorner]  = &HUDAction::CommandMatchScreenSpaceBottomLeftCorner;
            rows[kCommandTypeMatchScreenSpaceTopLeftCorner]     = &HUDAction::CommandMatchScreenSpaceTopLeftCorner;
            rows[kCommandTypeMatchScreenSpaceBottomRightCorner] = &HUDAction::CommandMatchScreenSpaceBottomRightCorner;
            rows[kCommandTypeMatchScreenSpaceTopRightCorner]    = &HUDAction::CommandMatchScreenSpaceTopRightCorner;
            rows[kCommandTypeSetWidth]                   = &HUDAction::CommandSetWidth;
            rows[kCommandTypeSetHeight]                  = &HUDAction::CommandSetHeight;
            rows[kCommandTypeMatchScreenSpaceWidth]      = &HUDAction::CommandMatchScreenSpaceWidth;
            rows[kCommandTypeMatchScreenSpaceHeight]     = &HUDAction::CommandMatchScreenSpaceHeight;
            rows[kCommandTypeCopyEditTextToRegister]     = &HUDAction::CommandCopyEditTextToRegister;
            rows[kCommandTypeCopyTagToRegister]          = &HUDAction::CommandCopyTagToRegister;
            rows[kCommandTypeCopyCheckStateToRegister]   = &HUDAction::CommandCopyCheckStateToRegister;
            rows[kCommandTypeCopyListItemTextToRegister] = &HUDAction::CommandCopyListItemTextToRegister;
            rows[kCommandTypeCopyListLastSelectedItemToRegister] = &HUDAction::CommandCopyListLastSelectedItemToRegister;
            rows[kCommandTypeCopyProgressValueToRegister] = &HUDAction::CommandCopyProgressValueToRegister;
            rows[kCommandTypeCopySliderValueToRegister]  = &HUDAction::CommandCopySliderValueToRegister;
            rows[kCommandTypeSetRotation]                = &HUDAction::CommandSetRotation;
            rows[kCommandTypeSetBackgroundImageUVOffset] = &HUDAction::CommandSetBackgroundImageUVOffset;
            rows[kCommandTypeSetBackgroundImageUVScale]  = &HUDAction::CommandSetBackgroundImageUVScale;
            rows[kCommandTypeRotate]                     = &HUDAction::CommandRotate;
            rows[kCommandTypePlaySound]                  = &HUDAction::CommandPlaySound;
            rows[kCommandTypeStopSound]                  = &HUDAction::CommandStopSound;
            rows[kCommandTypePauseSound]                 = &HUDAction::CommandPauseSound;
            rows[kCommandTypeResumeSound]                = &HUDAction::CommandResumeSound;
            rows[kCommandTypePlaySoundLoop]              = &HUDAction::CommandPlaySoundLoop;
        }
    } table;
    return table.rows;
}

// --- Time and control --------------------------------------------------------------------------

HUDAction::Step HUDAction::CommandSleep()
{
    // A waiting command is run again from its own start on a later pass, so the duration is read
    // afresh each time and only the elapsed time has to be kept between passes.
    const float duration = ReadNumber() * kMillisecondsToSeconds;
    ReadByte();
    float b;
    // When the wait is not over, b holds the time reached so far. It is saved in m_elapsed so that
    // the next pass goes on from there instead of starting the sleep again.
    if (IsWaitOver(duration, b)) return kStepNext;
    m_elapsed = b;
    return kStepWait;
}

HUDAction::Step HUDAction::CommandRestart()
{
    // The end byte is consumed even though the action is about to restart, which keeps to the rule
    // that a command reads itself completely before it acts.
    ReadByte();
    return kStepRestart;
}

// Shared body of the three timer commands; the HUDTimer method to call comes in as a member
// pointer. The timer and the end byte are read before the null test, so a missing timer does
// nothing but still leaves the read position at the next command.
HUDAction::Step HUDAction::TimerCommand(void (HUDTimer::*apply)())
{
    HUDTimer* timer = ReadTimer();
    ReadByte();
    if (timer) (timer->*apply)();
    return kStepNext;
}

HUDAction::Step HUDAction::CommandStartTimer() { return TimerCommand(&HUDTimer::Start); }

HUDAction::Step HUDAction::CommandPauseTimer() { return TimerCommand(&HUDTimer::Pause); }

HUDAction::Step HUDAction::CommandStopTimer() { return TimerCommand(&HUDTimer::Stop); }

// Shared body of the stop and finish commands, which differ only in the HUDTree method applied.
// The command goes straight on afterwards: it does not wait for the other action to stop or
// finish.
HUDAction::Step HUDAction::ActionCommand(void (HUDTree::*apply)(HUDAction*, bool))
{
    HUDAction* action = ReadAction();
    ReadByte();
    // Inside the action pass: the stop or finish takes effect when the pass reaches the
    // action or ends.
    if (action && m_tree) (m_tree->*apply)(action, true);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandStopAction() { return ActionCommand(&HUDTree::StopAction); }

HUDAction::Step HUDAction::CommandFinishAction() { return ActionCommand(&HUDTree::FinishAction); }

// Moves the argument list at the current read position into the target's call arguments. The list
// is read until NextListArgument returns false, and no ReadByte follows, so leaving the loop early
// would strand the reader inside the command.
void HUDAction::StoreCallArguments(HUDAction* target)
{
    // Old arguments are wiped first, in every slot, so a call with two arguments does not leave
    // the third and fourth of an earlier call behind.
    target->m_callArgumentCount = 0;
    for (uint32_t i = 0; i < kMaxCallArguments; ++i) target->m_callArguments[i].Set(kArgumentNone, 0, nullptr);
    uint8_t kind;
    while (NextListArgument(kind))
    {
        // Arguments after the fourth are read and dropped.
        HUDActionVariable* v = target->m_callArgumentCount < kMaxCallArguments ? &target->m_callArguments[target->m_callArgumentCount] : nullptr;
        switch (kind)
        {
        case kArgumentBoolean:
        {
            // Booleans are normalised to a byte of exactly 0 or 1, the form in which
            // HUDActionVariable holds them. The value is read even when there is no slot left,
            // because reading is what moves past it.
            const uint8_t b = ReadBoolean() ? 1 : 0;
            if (v) v->Set(kArgumentBoolean, 1, &b);
            break;
        }
        case kArgumentNumber:
        {
            const float n = ReadNumber();
            if (v) v->Set(kArgumentNumber, 4, &n);
            break;
        }
        case kArgumentString:
        {
            const char* text = ReadString();
            if (!text) text = "";
            // The size counts the closing zero, so the stored bytes can be used as a C string:
            // "OK" is stored as 3 bytes. A null string is stored as an empty one, a single zero
            // byte.
            if (v) v->Set(kArgumentString, uint32_t(std::strlen(text)) + 1, text);
            break;
        }
        case kArgumentObject:
        {
            const ObjectRef object = ReadObject();
            if (v) SetVariableObject(*v, object);
            break;
        }
        default:
            // An argument of another kind is passed over but still takes a slot, as none. The
            // arguments after it therefore keep their positions: in a list of number, unknown,
            // string, the string is still the third.
            SkipArgument();
            if (v) v->Set(kArgumentNone, 0, nullptr);
            break;
        }
        if (v) ++target->m_callArgumentCount;
    }
}

// Runs once for a call that does not wait, and once per pass for one that does. m_waitingForCall
// tells the first run, which hands over the arguments and makes the call, from the later ones,
// which only check whether the called action still runs. Each run has to consume the whole
// argument list, or the next command would be read from the middle of this one.
HUDAction::Step HUDAction::CommandCallAction()
{
    // The action and the wait flag are read again on every pass, as a waiting command keeps
    // nothing but its flag. The target is therefore looked up anew and can turn out null on a
    // later pass, which ends the wait.
    HUDAction* action = ReadAction();
    const bool wait   = ReadBoolean();
    if (!m_waitingForCall)
    {
        // Arguments are stored before CallAction, so they are in place when the action starts.
        // With no action to receive them they are skipped instead, which moves the reader just as
        // far.
        if (action)
            StoreCallArguments(action);
        else
        {
            uint8_t kind;
            while (NextListArgument(kind)) SkipArgument();
        }
        // A running action goes on with its new arguments; an idle one starts.
        if (m_tree) m_tree->CallAction(action);
        // Set before the running test below, so that if the command does wait, its next pass does
        // not make the call a second time.
        m_waitingForCall = wait ? 1 : 0;
        if (!wait) return kStepNext;
    }
    else
    {
        // The arguments were handed over on the first pass. Storing them again here would
        // overwrite the called action's arguments while it is running.
        uint8_t kind;
        while (NextListArgument(kind)) SkipArgument();
    }
    // Running to the end, nothing would advance the called action: the call does not wait.
    if (wait && action && action->IsRunning() && !m_toEnd) return kStepWait;
    // Cleared once the wait ends, or was not needed, so that the next call command of this action
    // starts as a first run.
    m_waitingForCall = 0;
    return kStepNext;
}

// --- Interpolations ------------------------------------------------------------------------------

bool HUDAction::StepInterpolation(float* values, const float* targets, uint32_t count, bool atTarget, uint32_t curve, float duration)
{
    float b = 0.0f;
    // Values already at the target end the command at once, without waiting out the duration. The
    // elapsed time is reset in either case, so the next timed command starts from zero.
    if (atTarget || IsWaitOver(duration, b))
    {
        m_elapsed = 0.0f;
        return true;
    }
    // The factor is computed from both the previous and the new elapsed time, so m_elapsed may
    // only be updated after this call.
    const float f = ComputeInterpolationFactor(curve, m_elapsed, b, duration);
    // The factor applies to the distance still left, not to the whole way, because callers pass in
    // the component's present value and no start value is kept. With a factor of 0.25, a value of
    // 100 heading for 200 becomes 125; the same factor on the next pass would give 143.75. A value
    // changed from outside in the meantime is simply continued from.
    for (uint32_t i = 0; i < count; ++i) values[i] += f * (targets[i] - values[i]);
    m_elapsed = b;
    return false;
}

// Reads the tail shared by the interpolation commands: curve, duration and the end byte. Callers
// must have read their own targets before and must not read the end byte again. The curve number
// is cut to its low byte.
void HUDAction::ReadInterpolationTiming(uint32_t& curve, float& duration)
{
    curve    = ToUnsigned(ReadNumber()) & 0xFF;
    duration = ReadNumber() * kMillisecondsToSeconds;
    ReadByte();
}

// Common body for interpolations of one or two floats. The caller reads the component and targets,
// this reads the rest; read fetches the present values from the component and apply writes them
// back. Both are plain function pointers, so the lambdas passed in cannot capture anything.
HUDAction::Step HUDAction::InterpolateComponent(HUDElement* c, const float* targets, uint32_t count, void (*read)(const HUDElement&, float*),
                                                void (*apply)(HUDElement&, const float*))
{
    uint32_t curve;
    float    duration;
    ReadInterpolationTiming(curve, duration);
    if (!c)
    {
        // With no component there is nothing to wait for. The elapsed time is cleared because the
        // component may have gone while this command was waiting, and the next timed command would
        // inherit the time already spent.
        m_elapsed = 0.0f;
        return kStepNext;
    }
    // Room for two values, so count must not exceed 2. Colours have four channels and go through
    // InterpolateColor instead.
    float values[2] = {0.0f, 0.0f};
    read(*c, values);
    bool atTarget = true;
    for (uint32_t i = 0; i < count; ++i) atTarget = atTarget && values[i] == targets[i];
    if (StepInterpolation(values, targets, count, atTarget, curve, duration))
    {
        // The targets are written rather than the last computed values, so the component ends
        // exactly on them, with no rounding remainder.
        apply(*c, targets);
        return kStepNext;
    }
    apply(*c, values);
    return kStepWait;
}

HUDAction::Step HUDAction::CommandInterpolatePosition()
{
    HUDElement* c          = ReadComponent();
    // Elements of a braced list are evaluated from left to right, so x is read before y. As
    // arguments of an ordinary function call the two reads would have no fixed order.
    const float targets[2] = {PercentToPosition(ReadNumber()), PercentToPosition(ReadNumber())};
    return InterpolateComponent(c, targets, 2, [](const HUDElement& e, float* v) { v[0] = e.position.x, v[1] = e.position.y; },
                                [](HUDElement& e, const float* v) { e.position = Vector2(v[0], v[1]); });
}

// Sizes are scaled without the -1 shift that positions get: 50 percent becomes 1, half of the 2
// units that the screen percentages span.
HUDAction::Step HUDAction::CommandInterpolateSize()
{
    HUDElement* c          = ReadComponent();
    const float targets[2] = {ReadNumber() * kPercentToSize, ReadNumber() * kPercentToSize};
    return InterpolateComponent(c, targets, 2, [](const HUDElement& e, float* v) { v[0] = e.size.x, v[1] = e.size.y; },
                                [](HUDElement& e, const float* v) { e.SetSize(v[0], v[1]); });
}

// The height handed to SetSize is the component's present one, fetched on each pass. Another
// action may therefore change the height while the width is moving, and neither undoes the other.
HUDAction::Step HUDAction::CommandInterpolateWidth()
{
    HUDElement* c = ReadComponent();
    const float w = ReadNumber() * kPercentToSize;
    return InterpolateComponent(c, &w, 1, [](const HUDElement& e, float* v) { v[0] = e.size.x; },
                                [](HUDElement& e, const float* v) { e.SetSize(v[0], e.size.y); });
}

HUDAction::Step HUDAction::CommandInterpolateHeight()
{
    HUDElement* c = ReadComponent();
    const float h = ReadNumber() * kPercentToSize;
    return InterpolateComponent(c, &h, 1, [](const HUDElement& e, float* v) { v[0] = e.size.y; },
                                [](HUDElement& e, const float* v) { e.SetSize(e.size.x, v[0]); });
}

// Angles are blended as plain numbers, with no search for the shorter way round: from 350 to 10
// degrees the component turns back through 340 degrees, not forward through 20.
HUDAction::Step HUDAction::CommandInterpolateRotation()
{
    HUDElement* c     = ReadComponent();
    const float angle = ReadNumber() * kDegreesToRadians;
    return InterpolateComponent(c, &angle, 1, [](const HUDElement& e, float* v) { v[0] = e.rotation; },
                                [](HUDElement& e, const float* v) { e.SetRotation(v[0]); });
}

// Interpolates one of the two byte fields, opacity or progress value. It has its own body because
// the blend needs floats while the component stores whole bytes; the comparison with the target is
// made on the bytes.
HUDAction::Step HUDAction::InterpolateByte(bool opacity)
{
    HUDElement*   c      = ReadComponent();
    const uint8_t target = uint8_t(ToUnsigned(ReadNumber()));
    uint32_t      curve;
    float         duration;
    ReadInterpolationTiming(curve, duration);
    if (!c)
    {
        m_elapsed = 0.0f;
        return kStepNext;
    }
    const uint8_t current = opacity ? c->opacity : c->progressValue;
    // Each pass starts from the stored byte. A fraction that the byte could not hold is not
    // carried over to the next pass, so a change of less than one step leaves the field as it was.
    float         value   = float(current);
    const float   goal    = float(target);
    uint8_t       result  = target;
    const bool    over    = StepInterpolation(&value, &goal, 1, current == target, curve, duration);
    // The result already holds the target, so the blended value replaces it only while the
    // interpolation is still under way.
    if (!over) result = uint8_t(ToUnsigned(value));
    // Opacity goes through its setter, while the progress value is written straight into the
    // field. Either is written on the last pass too, before the command moves on.
    if (opacity)
        c->SetOpacity(result);
    else
        c->progressValue = result;
    return over ? kStepNext : kStepWait;
}

HUDAction::Step HUDAction::CommandInterpolateOpacity() { return InterpolateByte(true); }
HUDAction::Step HUDAction::CommandInterpolateProgressValue() { return InterpolateByte(false); }

// Interpolates the colour word that the member pointer selects. The word is split into four
// channels, each is blended on its own, and they are packed again; blending the whole word as one
// number would let a change in one channel spill into its neighbours.
HUDAction::Step HUDAction::InterpolateColor(uint32_t HUDElement::*field)
{
    HUDElement* c      = ReadComponent();
    uint32_t    target = 0;
    // Four numbers build the word from the top byte down: 255, 128, 0, 64 give 0xFF800040. The
    // mask keeps a larger number from reaching into the channels above its own.
    for (int shift = 24; shift >= 0; shift -= 8) target |= (ToUnsigned(ReadNumber()) & 0xFF) << shift;
    uint32_t curve;
    float    duration;
    ReadInterpolationTiming(curve, duration);
    if (!c)
    {
        m_elapsed = 0.0f;
        return kStepNext;
    }
    const uint32_t current = c->*field;
    float          values[4], targets[4];
    for (int i = 0; i < 4; ++i)
    {
        // Channel 0 is the top byte, with a shift of 24, and channel 3 the lowest, with a shift of
        // 0. The same formula packs the word again below, so the two must stay in step.
        values[i]  = float((current >> (24 - 8 * i)) & 0xFF);
        targets[i] = float((target >> (24 - 8 * i)) & 0xFF);
    }
    if (StepInterpolation(values, targets, 4, current == target, curve, duration))
    {
        c->*field = target;
        return kStepNext;
    }
    // The word is rebuilt from zero with whole-number channels. As with the byte fields, the next
    // pass starts from these stored channels and not from the floats.
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= (ToUnsigned(values[i]) & 0xFF) << (24 - 8 * i);
    c->*field = word;
    return kStepWait;
}

HUDAction::Step HUDAction::CommandInterpolateBackgroundColor() { return InterpolateColor(&HUDElement::backgroundColor); }
HUDAction::Step HUDAction::CommandInterpolateForegroundColor() { return InterpolateColor(&HUDElement::foregroundColor); }
HUDAction::Step HUDAction::CommandInterpolateBorderColor() { return InterpolateColor(&HUDElement::borderColor); }

// --- Components -----------------------------------------------------------------------------------

HUDAction::Step HUDAction::SetFlagCommand(void (HUDElement::*apply)(bool))
{
    HUDElement* c = ReadComponent();
    const bool  b = ReadBoolean();
    ReadByte();
    if (c) (c->*apply)(b);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSetVisible() { return SetFlagCommand(&HUDElement::SetVisible); }
HUDAction::Step HUDAction::CommandSetActive() { return SetFlagCommand(&HUDElement::SetActive); }

HUDAction::Step HUDAction::CommandSetFocus()
{
    HUDElement* c = ReadComponent();
    ReadByte();
    // None, or a component that is not a member, clears the focus.
    if (m_tree) m_tree->SetFocus(c);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSetPosition()
{
    HUDElement* c = ReadComponent();
    // The two coordinates are read in separate statements to fix their order. Arguments of 50 and
    // 100 give the position (0, 1).
    const float x = PercentToPosition(ReadNumber());
    const float y = PercentToPosition(ReadNumber());
    ReadByte();
    if (c) c->position = Vector2(x, y);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSetSize()
{
    HUDElement* c = ReadComponent();
    const float w = ReadNumber() * kPercentToSize;
    const float h = ReadNumber() * kPercentToSize;
    ReadByte();
    if (c) c->SetSize(w, h);
    return kStepNext;
}

// Sets one side and passes the other back unchanged, since SetSize takes both. With a size of (1,
// 0.5), a width of 25 percent gives (0.5, 0.5).
HUDAction::Step HUDAction::SideCommand(bool width)
{
    HUDElement* c    = ReadComponent();
    const float side = ReadNumber() * kPercentToSize;
    ReadByte();
    if (c) c->SetSize(width ? side : c->size.x, width ? c->size.y : side);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSetWidth() { return SideCommand(true); }

HUDAction::Step HUDAction::CommandSetHeight() { return SideCommand(false); }

HUDAction::Step HUDAction::CommandSetOpacity()
{
    HUDElement*   c = ReadComponent();
    // The cast keeps the low 8 bits of the converted number; it does not clamp to 255.
    const uint8_t o = uint8_t(ToUnsigned(ReadNumber()));
    ReadByte();
    if (c) c->SetOpacity(o);
    return kStepNext;
}

// Sets the angle, or adds to the present one when relative. From a rotation of 0, two relative
// commands of 45 degrees end at about 1.5708 radians, while two absolute ones end at about 0.7854.
HUDAction::Step HUDAction::RotationCommand(bool relative)
{
    HUDElement* c     = ReadComponent();
    const float angle = ReadNumber() * kDegreesToRadians;
    ReadByte();
    if (c) c->SetRotation(relative ? c->rotation + angle : angle);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSetRotation() { return RotationCommand(false); }

HUDAction::Step HUDAction::CommandRotate() { return RotationCommand(true); }

// Shared body of the two image UV commands. The numbers are stored as they are read, without the
// percentage scaling that positions and sizes get, so a scale of 1 is written as 1 and not as 100.
HUDAction::Step HUDAction::SetVectorCommand(Vector2 HUDElement::*field)
{
    HUDElement* c = ReadComponent();
    const float u = ReadNumber();
    const float v = ReadNumber();
    ReadByte();
    if (c) c->*field = Vector2(u, v);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSetBackgroundImageUVOffset() { return SetVectorCommand(&HUDElement::backgroundImageUVOffset); }
HUDAction::Step HUDAction::CommandSetBackgroundImageUVScale() { return SetVectorCommand(&HUDElement::backgroundImageUVScale); }

// The immediate counterpart of InterpolateColor: same order of channels, top byte first, but the
// word is written in one go and no curve or duration is read.
HUDAction::Step HUDAction::SetColor(uint32_t HUDElement::*field)
{
    HUDElement* c     = ReadComponent();
    uint32_t    color = 0;
    for (int shift = 24; shift >= 0; shift -= 8) color |= (ToUnsigned(ReadNumber()) & 0xFF) << shift;
    ReadByte();
    if (c) c->*field = color;
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSetBackgroundColor() { return SetColor(&HUDElement::backgroundColor); }
HUDAction::Step HUDAction::CommandSetForegroundColor() { return SetColor(&HUDElement::foregroundColor); }
HUDAction::Step HUDAction::CommandSetBorderColor() { return SetColor(&HUDElement::borderColor); }

HUDAction::Step HUDAction::CommandSetBackgroundImage()
{
    HUDElement* c    = ReadComponent();
    const char* name = ReadString();
    ReadByte();
    if (!c) return kStepNext;
    // A null or empty name is the way to take the image away, and so is handled before any
    // resource is looked up.
    if (!name || !*name)
    {
        c->SetBackgroundImage(nullptr);
        return kStepNext;
    }
    // The name reaches the file system: it passes the guard every resource name passes. A
    // texture that does not load leaves the image as it was (the factory has said why).
    const String     resourceName(name);
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    if (!factory || !Resource::IsSafeName(resourceName)) return kStepNext;
    // Asking for the texture type is what the cast to GFXTexture below relies on.
    Resource* texture = factory->GetResourceFromLoadPath(kResourceTypeTexture, resourceName);
    if (!texture) return kStepNext;
    c->SetBackgroundImage(static_cast<GFXTexture*>(texture)); // takes its own reference
    // Gives up the reference that came with the lookup. The component holds its own by now, so the
    // texture lives on with it; without this release it would stay loaded after the component let
    // go.
    texture->Release();
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSetCursorVisible()
{
    const bool b = ReadBoolean();
    ReadByte();
    if (m_tree) m_tree->SetCursorVisible(b);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSetCursorPosition()
{
    // Unlike the other position commands, the numbers are HUD coordinates, not percentages:
    // actions written for this command rely on it.
    const float x = ReadNumber();
    const float y = ReadNumber();
    ReadByte();
    if (m_tree) m_tree->SetCursorPosition(Vector2(x, y));
    return kStepNext;
}

// Shared body for entering and leaving modal mode. The bool returned by the tree's method is not
// looked at: the action goes on whether or not the mode changed.
HUDAction::Step HUDAction::ModalCommand(bool (HUDTree::*apply)(HUDElement*))
{
    HUDElement* c = ReadComponent();
    ReadByte();
    if (c && m_tree) (m_tree->*apply)(c);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandEnterModalMode() { return ModalCommand(&HUDTree::EnterModalMode); }
HUDAction::Step HUDAction::CommandLeaveModalMode() { return ModalCommand(&HUDTree::LeaveModalMode); }

// The component read first is the one changed; the second serves as the model and is taken as
// const. Both must be present, otherwise nothing moves.
HUDAction::Step HUDAction::MatchComponent(void (HUDElement::*match)(const HUDElement*))
{
    HUDElement* c     = ReadComponent();
    HUDElement* other = ReadComponent();
    ReadByte();
    if (c && other) (c->*match)(other);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandMatchScreenSpaceCenter() { return MatchComponent(&HUDElement::MatchScreenSpaceCenter); }
HUDAction::Step HUDAction::CommandMatchScreenSpaceBottomLeftCorner() { return MatchComponent(&HUDElement::MatchScreenSpaceBottomLeftCorner); }
HUDAction::Step HUDAction::CommandMatchScreenSpaceTopLeftCorner() { return MatchComponent(&HUDElement::MatchScreenSpaceTopLeftCorner); }
HUDAction::Step HUDAction::CommandMatchScreenSpaceBottomRightCorner() { return MatchComponent(&HUDElement::MatchScreenSpaceBottomRightCorner); }
HUDAction::Step HUDAction::CommandMatchScreenSpaceTopRightCorner() { return MatchComponent(&HUDElement::MatchScreenSpaceTopRightCorner); }
HUDAction::Step HUDAction::CommandMatchScreenSpaceWidth() { return MatchComponent(&HUDElement::MatchScreenSpaceWidth); }
HUDAction::Step HUDAction::CommandMatchScreenSpaceHeight() { return MatchComponent(&HUDElement::MatchScreenSpaceHeight); }

// --- Texts ------------------------------------------------------------------------------------------

HUDAction::Step HUDAction::SetTextOfKind(uint8_t kind)
{
    HUDElement* c    = ReadComponent();
    const char* text = ReadString();
    ReadByte();
    if (!c || c->GetKind() != kind) return kStepNext;
    // The setter compares first and prepares the glyphs of a new text; these texts are not cut.
    c->SetPlainText(String(text ? text : ""));
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSetLabelText() { return SetTextOfKind(HUDElement::kKindLabel); }
HUDAction::Step HUDAction::CommandSetButtonText() { return SetTextOfKind(HUDElement::kKindButton); }
HUDAction::Step HUDAction::CommandSetCheckText() { return SetTextOfKind(HUDElement::kKindCheck); }

HUDAction::Step HUDAction::CommandSetEditText()
{
    // Does not share SetTextOfKind, because an edit needs SetText with its length limit and cursor
    // handling in place of SetPlainText.
    HUDElement* c    = ReadComponent();
    const char* text = ReadString();
    ReadByte();
    // No comparison first: SetText cuts to the maximum length and puts the cursor at the end.
    if (c && c->GetKind() == HUDElement::kKindEdit) c->SetText(String(text ? text : ""));
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSetCheckState()
{
    HUDElement* c = ReadComponent();
    const bool  b = ReadBoolean();
    ReadByte();
    // Only the bit: the check action belongs to the input that toggles it.
    if (c && c->GetKind() == HUDElement::kKindCheck) c->SetCheckState(b);
    return kStepNext;
}

// --- Sounds ------------------------------------------------------------------------------------

namespace
{
// Command volumes are 0-255.
const float kVolumeScale = 0.00392156886f;
}

// Shared body of the plain and the looping play command. The sound is given by number, and what
// the number refers to is left to the tree.
HUDAction::Step HUDAction::PlaySoundCommand(bool loop)
{
    const uint32_t sound  = ToUnsigned(ReadNumber());
    // A volume of 255 becomes 1 and 128 becomes about 0.5. Larger numbers are not clamped here.
    const float    volume = ReadNumber() * kVolumeScale;
    ReadByte();
    if (m_tree) m_tree->PlaySound(sound, volume, loop);
    return kStepNext;
}

// Shared body of stop, pause and resume, which need nothing but the sound's number.
HUDAction::Step HUDAction::SoundCommand(void (HUDTree::*apply)(uint32_t))
{
    const uint32_t sound = ToUnsigned(ReadNumber());
    ReadByte();
    if (m_tree) (m_tree->*apply)(sound);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandPlaySound() { return PlaySoundCommand(false); }

HUDAction::Step HUDAction::CommandPlaySoundLoop() { return PlaySoundCommand(true); }

HUDAction::Step HUDAction::CommandStopSound() { return SoundCommand(&HUDTree::StopSound); }

HUDAction::Step HUDAction::CommandPauseSound() { return SoundCommand(&HUDTree::PauseSound); }

HUDAction::Step HUDAction::CommandResumeSound() { return SoundCommand(&HUDTree::ResumeSound); }

// --- Movies ----------------------------------------------------------------------------------

HUDAction::Step HUDAction::MovieCommand(void (*apply)(MOVMovie&))
{
    HUDElement* c = ReadComponent();
    ReadByte();
    if (c && c->movie) apply(*c->movie);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandPlayMovie() { return MovieCommand([](MOVMovie& m) { m.Play(); }); }
HUDAction::Step HUDAction::CommandPauseMovie() { return MovieCommand([](MOVMovie& m) { m.Pause(); }); }
HUDAction::Step HUDAction::CommandStopMovie() { return MovieCommand([](MOVMovie& m) { m.Stop(); }); }

// --- Registers ------------------------------------------------------------------------------------
// A register number above 3 names no register: the copy stores nothing. A component that is
// not a member, or not of the kind, stores the neutral value.

HUDElement* HUDAction::ReadRegisterCommand(uint8_t& reg, uint8_t kind)
{
    HUDElement* c = ReadComponent();
    reg           = uint8_t(ToUnsigned(ReadNumber()));
    ReadByte();
    // Numbers out of range are folded into one value, kRegisterCount, which is the first that
    // names no register.
    if (reg >= kRegisterCount) reg = kRegisterCount;
    return c && (kind == HUDElement::kKindUnknown || c->GetKind() == kind) ? c : nullptr;
}

HUDAction::Step HUDAction::CommandCopyEditTextToRegister()
{
    uint8_t     reg;
    HUDElement* c = ReadRegisterCommand(reg, HUDElement::kKindEdit);
    SetRegisterString(reg, c ? c->text.Chars() : "");
    return kStepNext;
}

HUDAction::Step HUDAction::CommandCopyTagToRegister()
{
    uint8_t     reg;
    HUDElement* c   = ReadRegisterCommand(reg, HUDElement::kKindUnknown);
    // The tag belongs to the tree and not to the component, so it needs both. With either missing,
    // or with no tag set, the register receives an empty string.
    const char* tag = c && m_tree ? m_tree->GetComponentTag(c) : nullptr;
    SetRegisterString(reg, tag ? tag : "");
    return kStepNext;
}

HUDAction::Step HUDAction::CommandCopyCheckStateToRegister()
{
    uint8_t     reg;
    HUDElement* c = ReadRegisterCommand(reg, HUDElement::kKindCheck);
    // The component is tested first, so a missing check, or one of another kind, stores false just
    // like an unticked one. An action cannot tell the two apart from the register.
    SetRegisterBoolean(reg, c && (c->kindFlags & HUDElement::kKindFlagState) != 0);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandCopyListItemTextToRegister()
{
    // ReadRegisterCommand does not fit here, because the row and the column stand between the
    // component and the register number. The four arguments must be read in exactly this order.
    HUDElement*    c      = ReadComponent();
    const uint32_t row    = ToUnsigned(ReadNumber());
    const uint32_t column = ToUnsigned(ReadNumber());
    const uint8_t  reg    = uint8_t(ToUnsigned(ReadNumber()));
    ReadByte();
    const char* text = "";
    // Row and column are zero-based and checked against the list's own counts. Outside them, or
    // for a component that is not a list, the text stays empty and is still stored.
    if (c && c->GetKind() == HUDElement::kKindList && row < c->listItems.GetCount() && column < c->listColumns.GetCount())
    {
        const HUDListItem& item = c->listItems[row];
        // A cell beyond the row's texts has no text yet.
        if (column < item.texts.GetCount()) text = item.texts[column].Chars();
    }
    SetRegisterString(reg, text);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandCopyListLastSelectedItemToRegister()
{
    uint8_t     reg;
    HUDElement* c    = ReadRegisterCommand(reg, HUDElement::kKindList);
    // Stays -1 when nothing is selected or there is no list, so an action can tell that case from
    // row 0.
    int32_t     last = -1;
    if (c)
        for (uint32_t i = c->listItems.GetCount(); i-- > 0;)
            if (c->listItems[i].flags & HUDListItem::kFlagSelected)
            {
                last = int32_t(i);
                break;
            }
    SetRegisterNumber(reg, float(last));
    return kStepNext;
}

HUDAction::Step HUDAction::CommandCopyProgressValueToRegister()
{
    uint8_t     reg;
    HUDElement* c = ReadRegisterCommand(reg, HUDElement::kKindProgress);
    // Registers hold numbers as floats, so the byte is widened. A component that is not a progress
    // bar stores 0, the same as an empty bar.
    SetRegisterNumber(reg, c ? float(c->progressValue) : 0.0f);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandCopySliderValueToRegister()
{
    uint8_t     reg;
    HUDElement* c = ReadRegisterCommand(reg, HUDElement::kKindSlider);
    SetRegisterNumber(reg, c ? float(c->sliderValue) : 0.0f);
    return kStepNext;
}

// --- AI events ------------------------------------------------------------------------------------

HUDAction::Step HUDAction::SendEvent(bool toUser)
{
    const ObjectRef target    = ReadObject();
    const char*     modelName = ReadString();
    const char*     eventName = ReadString();
    Game*           game      = Kernel::GetInstance().GetCurrentGame();

    // The target and every object argument must be live in the game: the bytes hold bare
    // addresses that may outlive what they named, or a string's address in an object's place.
    Object*     object = nullptr;
    GamePlayer* user   = nullptr;
    if (game && toUser)
        user = FindLiveUser(*game, target.pointer);
    else if (game)
        object = FindLiveObject(*game, target.pointer);
    // Only one of the two can be set, depending on toUser. With no current game both stay null, so
    // the game pointer is known to be valid inside the block below.
    bool sendable = object || user;
    if (sendable)
    {
        MessageManager& messages = game->GetMessageManager();
        // The event name goes in first, ahead of the action's own arguments, so that it is the
        // first argument of the message.
        messages.PushStringArgument(eventName);
        uint8_t kind;
        // The order of the test matters: once an argument has been refused, NextListArgument is
        // not called again here, so no kind is consumed without its value. The skipping loop at
        // the end then picks up at the next argument.
        while (sendable && NextListArgument(kind))
        {
            switch (kind)
            {
            case kArgumentBoolean: messages.PushBooleanArgument(ReadBoolean()); break;
            case kArgumentNumber: messages.PushNumberArgument(ReadNumber()); break;
            case kArgumentString: messages.PushStringArgument(ReadString()); break;
            case kArgumentObject:
            {
                const ObjectRef argument = ReadObject();
                Object*         live     = FindLiveObject(*game, argument.pointer);
                // A null object is a valid argument and is pushed as null. Only an address that is
                // set but no longer names a live object calls off the message.
                if (argument.pointer && !live)
                    sendable = false;
                else
                    messages.PushObjectArgument(live);
                break;
            }
            default:
                // Kinds without a push of their own become nil, so the arguments after them keep
                // their positions in the message.
                SkipArgument();
                messages.PushNilArgument();
                break;
            }
        }
        if (sendable)
        {
            // A missing model name is sent as an empty string; the warning below prints it as nil
            // instead.
            const String model(modelName ? modelName : "");
            if (object)
                messages.SendMessage(object, model, kObjectTarget);
            else
                messages.SendMessage(user, model, kUserTarget);
            // The list has been read to its end here, since the loop above could only stop with
            // sendable still true by running out of arguments.
            return kStepNext;
        }
        // Nothing is sent: what was built must not join the next message.
        messages.DiscardArguments();
    }
    // Reached for a missing target as well as for a refused argument. The action is not stopped by
    // it: the next command runs as usual.
    Log::WarningF(kLogChannelScripting, kCouldNotSendMessage, modelName ? modelName : "nil");
    uint8_t kind;
    while (NextListArgument(kind)) SkipArgument();
    return kStepNext;
}

HUDAction::Step HUDAction::CommandSendEventToObject() { return SendEvent(false); }
HUDAction::Step HUDAction::CommandSendEventToUser() { return SendEvent(true); }
