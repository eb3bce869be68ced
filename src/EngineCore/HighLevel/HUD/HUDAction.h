#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/HUD/HUDActionVariable.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"

class HUDElement;
class HUDTree;
class MOVMovie;
struct Vector2;
struct HUDTimer;

// A compiled list of HUD commands owned by one tree (its tag lives in the tree). Callers hand
// it up to four arguments before the tree starts it; while it runs it cannot be started again.
//
// Command bytes: a type byte, the arguments, then 0xFF. Each argument is a tag and its payload,
// little-endian: 1 u8 boolean, 2 s8, 3 u8, 4 s16, 5 u16, 6 s32, 7 u32, 8 f32, 9 string (u32
// length counting the zero, then the bytes; length 0 for none), 10 object (a pointer-sized
// address, then the u32 creation serial of a component, action or timer, 0 for anything else),
// 11 u8 runtime value. Tags 2-7 are only ever read. The bytes stay in memory: the serial makes
// a member destroyed after the command was built, or a new one at its address, name nothing.
//
// The interpreter runs straight from the bytes: one frame runs every command that acts at once
// until one has to wait (a sleep, an interpolation, a call waiting for its action); a waiting
// command rewinds to its first byte and reads its arguments again next frame. Frame thread only.
class HUDAction
{
public:
    typedef HUDActionVariable CallArgument;
    enum : uint8_t
    {
        kArgumentNone    = HUDActionVariable::kTypeNone,
        kArgumentBoolean = HUDActionVariable::kTypeBoolean,
        kArgumentNumber  = HUDActionVariable::kTypeNumber,
        kArgumentString  = HUDActionVariable::kTypeString,
        kArgumentObject  = HUDActionVariable::kTypeObject,
    };
    static constexpr uint32_t kMaxCallArguments = 4;
    static constexpr uint32_t kRegisterCount    = 4;

    // Argument tags of the command bytes.
    enum : uint8_t
    {
        kTagBoolean = 1, kTagInt8 = 2, kTagUInt8 = 3, kTagInt16 = 4, kTagUInt16 = 5, kTagInt32 = 6, kTagUInt32 = 7,
        kTagNumber = 8, kTagString = 9, kTagObject = 10, kTagRuntime = 11, kEndOfCommand = 0xFF,
    };
    // Kinds of PushArgument.
    enum : uint32_t { kPushBoolean = 1, kPushNumber = 2, kPushString = 3, kPushObject = 4 };

    enum : uint8_t
    {
        kCommandTypeSetViewMode                          = 1,
        kCommandTypeCallAction                           = 2,
        kCommandTypeSendEventToObject                    = 3,
        kCommandTypeSetVisible                           = 4,
        kCommandTypeSetActive                            = 5,
        kCommandTypeSetFocus                             = 6,
        kCommandTypeSetPosition                          = 7,
        kCommandTypeSetSize                              = 8,
        kCommandTypeSetOpacity                           = 9,
        kCommandTypeInterpolatePosition                  = 10,
        kCommandTypeInterpolateSize                      = 11,
        kCommandTypeInterpolateOpacity                   = 12,
        kCommandTypeSleep                                = 13,
        kCommandTypeSetCursorVisible                     = 14,
        kCommandTypeStartTimer                           = 15,
        kCommandTypePauseTimer                           = 16,
        kCommandTypeStopTimer                            = 17,
        kCommandTypeSetCursorPosition                    = 18,
        kCommandTypePlayMovie                            = 19,
        kCommandTypePauseMovie                           = 20,
        kCommandTypeStopMovie                            = 21,
        kCommandTypeInterpolateProgressValue             = 22,
        kCommandTypeSendEventToUser                      = 23,
        kCommandTypeStopAction                           = 24,
        kCommandTypePlaySound                            = 25,
        kCommandTypeSetBackgroundColor                   = 26,
        kCommandTypeSetForegroundColor                   = 27,
        kCommandTypeSetBorderColor                       = 28,
        kCommandTypeSetLabelText                         = 29,
        kCommandTypeSetBackgroundImage                   = 30,
        kCommandTypeInterpolateBackgroundColor           = 31,
        kCommandTypeInterpolateForegroundColor           = 32,
        kCommandTypeInterpolateBorderColor               = 33,
        kCommandTypeSetButtonText                        = 34,
        kCommandTypeSetEditText                          = 35,
        kCommandTypeEnterModalMode                       = 36,
        kCommandTypeLeaveModalMode                       = 37,
        kCommandTypeSetCheckText                         = 38,
        kCommandTypeSetCheckState                        = 39,
        kCommandTypeMatchScreenSpaceCenter               = 40,
        kCommandTypeMatchScreenSpaceBottomLeftCorner     = 41,
        kCommandTypeMatchScreenSpaceTopLeftCorner        = 42,
        kCommandTypeMatchScreenSpaceBottomRightCorner    = 43,
        kCommandTypeMatchScreenSpaceTopRightCorner       = 44,
        kCommandTypeInterpolateWidth                     = 45,
        kCommandTypeInterpolateHeight                    = 46,
        kCommandTypeSetWidth                             = 47,
        kCommandTypeSetHeight                            = 48,
        kCommandTypeMatchScreenSpaceWidth                = 49,
        kCommandTypeMatchScreenSpaceHeight               = 50,
        kCommandTypeCopyEditTextToRegister               = 51,
        kCommandTypeCopyTagToRegister                    = 52,
        kCommandTypeCopyCheckStateToRegister             = 53,
        kCommandTypeCopyListItemTextToRegister           = 54,
        kCommandTypeCopyListLastSelectedItemToRegister   = 55,
        kCommandTypeCopyProgressValueToRegister          = 56,
        kCommandTypeCopySliderValueToRegister            = 57,
        kCommandTypeSetRotation                          = 58,
        kCommandTypeInterpolateRotation                  = 59,
        kCommandTypeSetBackgroundImageUVOffset           = 60,
        kCommandTypeSetBackgroundImageUVScale            = 61,
        kCommandTypeStopSound                            = 62,
        kCommandTypePauseSound                           = 63,
        kCommandTypeResumeSound                          = 64,
        kCommandTypePlaySoundLoop                        = 65,
        kCommandTypeRotate                               = 66,
        kCommandTypeRestart                              = 67,
        kCommandTypeFinishAction                         = 68,
    };

    enum : uint8_t
    {
        kRuntimeValueLastClickedZoneObject     = 1,
        kRuntimeValueLastClickedZoneID         = 2,
        kRuntimeValueLastClickedScreenPointX   = 3,
        kRuntimeValueLastClickedScreenPointY   = 4,
        kRuntimeValueCurrentUserMainObject     = 5,
        kRuntimeValueCurrentUserMainCamera     = 6,
        kRuntimeValueCallArgument0             = 7,
        kRuntimeValueCallArgument3             = 10,
        kRuntimeValueCurrentCursorScreenPointX = 11,
        kRuntimeValueCurrentCursorScreenPointY = 12,
        kRuntimeValueCurrentUser               = 13,
        kRuntimeValueRegister0                 = 14,
        kRuntimeValueRegister3                 = 17,
    };

    enum : uint8_t
    {
        kInterpolatorTypeLinear  = 1,
        kInterpolatorTypePower2  = 2,
        kInterpolatorTypePower3  = 3,
        kInterpolatorTypePower4  = 4,
        kInterpolatorTypeRoot2   = 5,
        kInterpolatorTypeRoot3   = 6,
        kInterpolatorTypeRoot4   = 7,
        kInterpolatorTypeSpring1 = 8,
        kInterpolatorTypeSpring6 = 13,
    };

    // The time step of RunToEnd, and how many waiting steps it takes at most: an action that
    // restarts, waits on a call or sleeps for ever would otherwise never let it return.
    static constexpr float    kRunToEndStep     = 9999.0f;
    static constexpr uint32_t kMaxRunToEndSteps = 65536;

    // An object argument: the address and, for a component, action or timer, its serial.
    struct ObjectRef
    {
        const void* pointer = nullptr;
        uint32_t    serial  = 0;
    };

    // What a command tells the run loop.
    enum Step : uint8_t { kStepNext, kStepWait, kStepRestart };
    typedef Step (HUDAction::*Command)();

    HUDAction();
    ~HUDAction();
    HUDAction(const HUDAction&) = delete;
    HUDAction& operator=(const HUDAction&) = delete;

    HUDTree* GetTree() const { return m_tree; }
    void     SetTree(HUDTree* tree) { m_tree = tree; }
    // Given by the tree at creation; never 0 for a member.
    uint32_t GetSerial() const { return m_serial; }
    void     SetSerial(uint32_t serial) { m_serial = serial; }

    // Running means being in the tree's running list.
    bool IsRunning() const;
    // Rewinds the action before the tree starts it; call arguments and registers stay.
    void Reset();

    // Building. BeginCommand appends the type and opens the command; pushes outside an open
    // command append nothing, log and return false; EndCommand appends 0xFF and closes it.
    // PushArgument's value is a boolean, a number's float bits, a character pointer or an
    // object's address by kind; another kind appends nothing.
    bool BeginCommand(uint8_t type);
    bool PushArgument(uint32_t kind, uintptr_t value);
    bool PushRuntimeArgument(uint8_t index);
    bool EndCommand();
    bool PushBooleanArgument(bool value) { return PushArgument(kPushBoolean, value ? 1 : 0); }
    bool PushNumberArgument(float value);
    bool PushStringArgument(const char* text) { return PushArgument(kPushString, reinterpret_cast<uintptr_t>(text)); }
    bool PushObjectArgument(const void* object) { return PushArgument(kPushObject, reinterpret_cast<uintptr_t>(object)); }
    bool IsBuilding() const { return m_building != 0; }

    // Runs the action for one frame of dt seconds; finished tells the caller to take it out of
    // the running list. Always true.
    bool Run(float dt, bool& finished);
    // Clears the pause and runs until the end in steps of kRunToEndStep: every interpolation
    // reaches its target, a restart ends the action and a call does not wait. Asked from inside
    // the action's own run, that run goes on to the end instead.
    void RunToEnd();
    void SetPaused(bool paused) { m_paused = paused ? 1 : 0; }

    // The share of the remaining distance that an interpolation covers from a to b seconds of a
    // d-second span on the given curve.
    static float ComputeInterpolationFactor(uint32_t curve, float a, float b, float d);
    // A number as an unsigned integer: truncated toward zero and taken modulo 2^32; NaN and
    // numbers beyond the 64-bit range give 0.
    static uint32_t ToUnsigned(float value);

    // The values a caller hands over before starting the action. Each Add fills the next of
    // the four slots; false when they are full or memory runs out.
    void ClearCallArguments();
    bool AddCallArgument(bool value);
    bool AddCallArgument(float value);
    bool AddCallArgument(const String& value);
    uint32_t            GetCallArgumentCount() const { return m_callArgumentCount; }
    const CallArgument& GetCallArgument(uint32_t index) const { return m_callArguments[index]; }
    const HUDActionVariable& GetRegister(uint32_t index) const { return m_registers[index]; }
    // Registers 0-3; others are ignored.
    void SetRegisterString(uint8_t index, const char* text);
    void SetRegisterNumber(uint8_t index, float value);
    void SetRegisterBoolean(uint8_t index, bool value);

    Buffer&  GetCommands() { return m_commands; }
    uint32_t GetReadCursor() const { return m_readCursor; }
    void     SetReadCursor(uint32_t position) { m_readCursor = position; }
    float    GetElapsed() const { return m_elapsed; }
    bool     IsPaused() const { return m_paused != 0; }
    bool     IsWaitingForCall() const { return m_waitingForCall != 0; }
    // True while the action's own run is under way.
    bool     IsInRun() const { return m_inRun != 0; }
    // The tree's finish pass in which the action was last finished (0: never).
    uint32_t GetFinishPass() const { return m_finishPass; }
    void     SetFinishPass(uint32_t pass) { m_finishPass = pass; }

    // Argument readers: each reads one tag and its whole payload whatever kind is asked for.
    // A string that is none is null; past the end of the bytes the first byte is read.
    float       ReadNumber();
    bool        ReadBoolean();
    const char* ReadString();
    ObjectRef   ReadObject();
    // Object arguments that must be members of the tree: null when none, not a member, or a
    // member made after the command named another at the same address.
    HUDElement* ReadComponent();
    HUDAction*  ReadAction();
    HUDTimer*   ReadTimer();
    // Argument lists: the kind of the next argument (kArgument...), read without consuming it;
    // false at the list's end, whose 0xFF is consumed (the command's end byte), or at the end
    // of the bytes.
    bool NextListArgument(uint8_t& kind);
    // Reads the argument of a list by its kind; kArgumentNone consumes it whole.
    void SkipArgument();
    // The rest of an argument whose tag was read.
    void SkipPayload(uint8_t tag);

private:
    bool     AddCallArgument(uint8_t type, uint32_t size, const void* bytes);
    bool     Append(uint32_t count, const void* bytes);
    bool     CanPush();
    uint8_t  ReadByte();
    uint8_t  PeekByte(uint32_t offset) const;
    uint16_t ReadUInt16();
    uint32_t ReadUInt32();
    // The variable that a runtime value names (call arguments 7-10, registers 14-17), or null.
    const HUDActionVariable* GetRuntimeVariable(uint8_t index) const;
    float       ReadRuntimeNumber(uint8_t index) const;
    bool        ReadRuntimeBoolean(uint8_t index) const;
    const char* ReadRuntimeString(uint8_t index) const;
    ObjectRef   ReadRuntimeObject(uint8_t index) const;
    // The serial of the tree member at that address, 0 when there is none.
    uint32_t FindMemberSerial(const void* pointer) const;

    // Waiting: true when the span is over (elapsed back at 0); otherwise the frame's end of
    // step b, the step's start a being `m_elapsed`.
    bool IsWaitOver(float duration, float& b);

    // The command table: a null row runs as an unknown type, its arguments skipped to its end.
    static const Command* GetCommandTable();
    Step RunUnknownCommand();
    Step CommandCallAction();
    // The end every interpolated float property of a component shares (one or two values):
    // the curve and duration read; nothing without a component; the values read, stepped
    // toward their targets and applied.
    Step InterpolateComponent(HUDElement* c, const float* targets, uint32_t count, void (*read)(const HUDElement&, float*),
                              void (*apply)(HUDElement&, const float*));
    Step CommandInterpolatePosition();
    Step CommandInterpolateSize();
    Step CommandInterpolateOpacity();
    Step CommandSleep();
    Step CommandStartTimer();
    Step CommandPauseTimer();
    Step CommandStopTimer();
    Step CommandInterpolateProgressValue();
    Step CommandStopAction();
    Step CommandInterpolateBackgroundColor();
    Step CommandInterpolateForegroundColor();
    Step CommandInterpolateBorderColor();
    Step CommandInterpolateWidth();
    Step CommandInterpolateHeight();
    Step CommandInterpolateRotation();
    Step CommandRestart();
    Step CommandFinishAction();
    // Components, focus, modal mode and the cursor.
    Step CommandSetVisible();
    Step CommandSetActive();
    Step CommandSetFocus();
    Step CommandSetPosition();
    Step CommandSetSize();
    Step CommandSetWidth();
    Step CommandSetHeight();
    Step CommandSetOpacity();
    Step CommandSetRotation();
    Step CommandRotate();
    Step CommandSetBackgroundImageUVOffset();
    Step CommandSetBackgroundImageUVScale();
    Step CommandSetBackgroundColor();
    Step CommandSetForegroundColor();
    Step CommandSetBorderColor();
    Step CommandSetBackgroundImage();
    Step CommandSetCursorVisible();
    Step CommandSetCursorPosition();
    Step CommandEnterModalMode();
    Step CommandLeaveModalMode();
    Step CommandMatchScreenSpaceCenter();
    Step CommandMatchScreenSpaceBottomLeftCorner();
    Step CommandMatchScreenSpaceTopLeftCorner();
    Step CommandMatchScreenSpaceBottomRightCorner();
    Step CommandMatchScreenSpaceTopRightCorner();
    Step CommandMatchScreenSpaceWidth();
    Step CommandMatchScreenSpaceHeight();
    // Texts and check state.
    Step CommandSetLabelText();
    Step CommandSetButtonText();
    Step CommandSetCheckText();
    Step CommandSetEditText();
    Step CommandSetCheckState();
    // Sounds of the tree's bank.
    Step CommandPlaySound();
    Step CommandPlaySoundLoop();
    Step CommandStopSound();
    Step CommandPauseSound();
    Step CommandResumeSound();
    // Movies.
    Step CommandPlayMovie();
    Step CommandPauseMovie();
    Step CommandStopMovie();
    // Registers.
    Step CommandCopyEditTextToRegister();
    Step CommandCopyTagToRegister();
    Step CommandCopyCheckStateToRegister();
    Step CommandCopyListItemTextToRegister();
    Step CommandCopyListLastSelectedItemToRegister();
    Step CommandCopyProgressValueToRegister();
    Step CommandCopySliderValueToRegister();
    // AI events.
    Step CommandSendEventToObject();
    Step CommandSendEventToUser();
    // Shared readers of the commands above.
    Step SetColor(uint32_t HUDElement::*field);
    Step SetTextOfKind(uint8_t kind);
    Step MatchComponent(void (HUDElement::*match)(const HUDElement*));
    Step TimerCommand(void (HUDTimer::*apply)());
    Step ActionCommand(void (HUDTree::*apply)(HUDAction*, bool));
    Step SoundCommand(void (HUDTree::*apply)(uint32_t));
    Step PlaySoundCommand(bool loop);
    Step SetFlagCommand(void (HUDElement::*apply)(bool));
    Step RotationCommand(bool relative);
    // Sets the width (true) or the height, keeping the other side.
    Step SideCommand(bool width);
    Step SetVectorCommand(Vector2 HUDElement::*field);
    Step ModalCommand(bool (HUDTree::*apply)(HUDElement*));
    Step MovieCommand(void (*apply)(MOVMovie&));
    // The curve and duration every interpolated command ends with, then its end byte.
    void ReadInterpolationTiming(uint32_t& curve, float& duration);
    // Reads the component and the register number; the register (0-3) or kRegisterCount.
    HUDElement* ReadRegisterCommand(uint8_t& reg, uint8_t kind);
    Step SendEvent(bool toUser);
    // The shared step of the interpolated commands: true when the command is over (the caller
    // then sets the target exactly); otherwise the values have moved by the frame's share and
    // the command waits.
    bool StepInterpolation(float* values, const float* targets, uint32_t count, bool atTarget, uint32_t curve, float duration);
    // The interpolated byte and colour commands.
    Step InterpolateByte(bool opacity);
    Step InterpolateColor(uint32_t HUDElement::*field);
    // Stores the argument list into the called action's call arguments.
    void StoreCallArguments(HUDAction* target);
    void SetVariableObject(HUDActionVariable& variable, const ObjectRef& object);

    Buffer            m_commands;
    uint32_t          m_readCursor;
    HUDActionVariable m_callArguments[kMaxCallArguments];
    HUDActionVariable m_registers[kRegisterCount];
    float             m_elapsed;
    uint8_t           m_waitingForCall;
    uint8_t           m_building;
    uint8_t           m_paused;
    uint8_t           m_callArgumentCount;
    HUDTree*          m_tree;
    uint32_t          m_serial;
    // The run under way: its time step, whether it goes to the end, how many waits that took.
    float             m_stepTime;
    uint8_t           m_inRun;
    uint32_t          m_finishPass = 0;
    uint8_t           m_toEnd;
    uint32_t          m_toEndSteps;
};
