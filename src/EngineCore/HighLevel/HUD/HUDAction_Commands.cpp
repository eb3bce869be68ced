// The commands of the HUD action interpreter: one function per command type, reached through
// one table. A command reads its arguments in order and its end byte, then acts; a row left
// null runs as an unknown type (its arguments are skipped to its end byte).
#include <cstring>
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"

namespace
{
// HUD percentages, degrees and milliseconds into the HUD's units.
constexpr float kPercentToSize  = 0.02f;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kMillisecondsToSeconds = 0.001f;

float PercentToPosition(float p) { return p * kPercentToSize - 1.0f; }
} // namespace

const HUDAction::Command* HUDAction::GetCommandTable()
{
    static const struct Table
    {
        Command rows[256];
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
            // The component, text, colour, focus, modal, movie, register, sound and event
            // commands have no row yet.
        }
    } table;
    return table.rows;
}

// --- Time and control --------------------------------------------------------------------------

HUDAction::Step HUDAction::CommandSleep()
{
    const float duration = ReadNumber() * kMillisecondsToSeconds;
    ReadEndByte();
    float b;
    if (IsWaitOver(duration, b)) return kStepNext;
    m_elapsed = b;
    return kStepWait;
}

HUDAction::Step HUDAction::CommandRestart()
{
    ReadEndByte();
    return kStepRestart;
}

HUDAction::Step HUDAction::CommandStartTimer()
{
    HUDTimer* timer = ReadTimer();
    ReadEndByte();
    if (timer) timer->Start();
    return kStepNext;
}

HUDAction::Step HUDAction::CommandPauseTimer()
{
    HUDTimer* timer = ReadTimer();
    ReadEndByte();
    if (timer) timer->Pause();
    return kStepNext;
}

HUDAction::Step HUDAction::CommandStopTimer()
{
    HUDTimer* timer = ReadTimer();
    ReadEndByte();
    if (timer) timer->Stop();
    return kStepNext;
}

HUDAction::Step HUDAction::CommandStopAction()
{
    HUDAction* action = ReadAction();
    ReadEndByte();
    // Inside the action pass: the stop takes effect when the pass reaches the action or ends.
    if (action && m_tree) m_tree->StopAction(action, true);
    return kStepNext;
}

HUDAction::Step HUDAction::CommandFinishAction()
{
    HUDAction* action = ReadAction();
    ReadEndByte();
    if (action && m_tree) m_tree->FinishAction(action, true);
    return kStepNext;
}

void HUDAction::StoreCallArguments(HUDAction* target)
{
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
            SkipArgument();
            if (v) v->Set(kArgumentNone, 0, nullptr);
            break;
        }
        if (v) ++target->m_callArgumentCount;
    }
}

HUDAction::Step HUDAction::CommandCallAction()
{
    HUDAction* action = ReadAction();
    const bool wait   = ReadBoolean();
    if (!m_waitingForCall)
    {
        if (action)
            StoreCallArguments(action);
        else
        {
            uint8_t kind;
            while (NextListArgument(kind)) SkipArgument();
        }
        // A running action goes on with its new arguments; an idle one starts.
        if (m_tree) m_tree->CallAction(action);
        m_waitingForCall = wait ? 1 : 0;
        if (!wait) return kStepNext;
    }
    else
    {
        uint8_t kind;
        while (NextListArgument(kind)) SkipArgument();
    }
    // Running to the end, nothing would advance the called action: the call does not wait.
    if (wait && action && action->IsRunning() && !m_toEnd) return kStepWait;
    m_waitingForCall = 0;
    return kStepNext;
}

// --- Interpolations ------------------------------------------------------------------------------

bool HUDAction::StepInterpolation(float* values, const float* targets, uint32_t count, bool atTarget, uint32_t curve, float duration)
{
    float b = 0.0f;
    if (atTarget || IsWaitOver(duration, b))
    {
        m_elapsed = 0.0f;
        return true;
    }
    const float f = ComputeInterpolationFactor(curve, m_elapsed, b, duration);
    for (uint32_t i = 0; i < count; ++i) values[i] += f * (targets[i] - values[i]);
    m_elapsed = b;
    return false;
}

HUDAction::Step HUDAction::CommandInterpolatePosition()
{
    HUDElement*    c        = ReadComponent();
    const float    x        = PercentToPosition(ReadNumber());
    const float    y        = PercentToPosition(ReadNumber());
    const uint32_t curve    = ToUnsigned(ReadNumber()) & 0xFF;
    const float    duration = ReadNumber() * kMillisecondsToSeconds;
    ReadEndByte();
    if (!c)
    {
        m_elapsed = 0.0f;
        return kStepNext;
    }
    float       values[2]  = {c->position.x, c->position.y};
    const float targets[2] = {x, y};
    if (StepInterpolation(values, targets, 2, values[0] == x && values[1] == y, curve, duration))
    {
        c->position = Vector2(x, y);
        return kStepNext;
    }
    c->position = Vector2(values[0], values[1]);
    return kStepWait;
}

HUDAction::Step HUDAction::CommandInterpolateSize()
{
    HUDElement*    c        = ReadComponent();
    const float    w        = ReadNumber() * kPercentToSize;
    const float    h        = ReadNumber() * kPercentToSize;
    const uint32_t curve    = ToUnsigned(ReadNumber()) & 0xFF;
    const float    duration = ReadNumber() * kMillisecondsToSeconds;
    ReadEndByte();
    if (!c)
    {
        m_elapsed = 0.0f;
        return kStepNext;
    }
    float       values[2]  = {c->size.x, c->size.y};
    const float targets[2] = {w, h};
    if (StepInterpolation(values, targets, 2, values[0] == w && values[1] == h, curve, duration))
    {
        c->SetSize(w, h);
        return kStepNext;
    }
    c->SetSize(values[0], values[1]);
    return kStepWait;
}

HUDAction::Step HUDAction::CommandInterpolateWidth()
{
    HUDElement*    c        = ReadComponent();
    const float    w        = ReadNumber() * kPercentToSize;
    const uint32_t curve    = ToUnsigned(ReadNumber()) & 0xFF;
    const float    duration = ReadNumber() * kMillisecondsToSeconds;
    ReadEndByte();
    if (!c)
    {
        m_elapsed = 0.0f;
        return kStepNext;
    }
    float value = c->size.x;
    if (StepInterpolation(&value, &w, 1, value == w, curve, duration))
    {
        c->SetSize(w, c->size.y);
        return kStepNext;
    }
    c->SetSize(value, c->size.y);
    return kStepWait;
}

HUDAction::Step HUDAction::CommandInterpolateHeight()
{
    HUDElement*    c        = ReadComponent();
    const float    h        = ReadNumber() * kPercentToSize;
    const uint32_t curve    = ToUnsigned(ReadNumber()) & 0xFF;
    const float    duration = ReadNumber() * kMillisecondsToSeconds;
    ReadEndByte();
    if (!c)
    {
        m_elapsed = 0.0f;
        return kStepNext;
    }
    float value = c->size.y;
    if (StepInterpolation(&value, &h, 1, value == h, curve, duration))
    {
        c->SetSize(c->size.x, h);
        return kStepNext;
    }
    c->SetSize(c->size.x, value);
    return kStepWait;
}

HUDAction::Step HUDAction::CommandInterpolateRotation()
{
    HUDElement*    c        = ReadComponent();
    const float    angle    = ReadNumber() * kDegreesToRadians;
    const uint32_t curve    = ToUnsigned(ReadNumber()) & 0xFF;
    const float    duration = ReadNumber() * kMillisecondsToSeconds;
    ReadEndByte();
    if (!c)
    {
        m_elapsed = 0.0f;
        return kStepNext;
    }
    float value = c->rotation;
    if (StepInterpolation(&value, &angle, 1, value == angle, curve, duration))
    {
        c->SetRotation(angle);
        return kStepNext;
    }
    c->SetRotation(value);
    return kStepWait;
}

HUDAction::Step HUDAction::InterpolateByte(bool opacity)
{
    HUDElement*    c        = ReadComponent();
    const uint8_t  target   = uint8_t(ToUnsigned(ReadNumber()));
    const uint32_t curve    = ToUnsigned(ReadNumber()) & 0xFF;
    const float    duration = ReadNumber() * kMillisecondsToSeconds;
    ReadEndByte();
    if (!c)
    {
        m_elapsed = 0.0f;
        return kStepNext;
    }
    const uint8_t current = opacity ? c->opacity : c->progressValue;
    float         value   = float(current);
    const float   goal    = float(target);
    uint8_t       result  = target;
    const bool    over    = StepInterpolation(&value, &goal, 1, current == target, curve, duration);
    if (!over) result = uint8_t(ToUnsigned(value));
    if (opacity)
        c->SetOpacity(result);
    else
        c->progressValue = result;
    return over ? kStepNext : kStepWait;
}

HUDAction::Step HUDAction::CommandInterpolateOpacity() { return InterpolateByte(true); }
HUDAction::Step HUDAction::CommandInterpolateProgressValue() { return InterpolateByte(false); }

HUDAction::Step HUDAction::InterpolateColor(uint32_t HUDElement::*field)
{
    HUDElement* c      = ReadComponent();
    uint32_t    target = 0;
    for (int shift = 24; shift >= 0; shift -= 8) target |= (ToUnsigned(ReadNumber()) & 0xFF) << shift;
    const uint32_t curve    = ToUnsigned(ReadNumber()) & 0xFF;
    const float    duration = ReadNumber() * kMillisecondsToSeconds;
    ReadEndByte();
    if (!c)
    {
        m_elapsed = 0.0f;
        return kStepNext;
    }
    const uint32_t current = c->*field;
    float          values[4], targets[4];
    for (int i = 0; i < 4; ++i)
    {
        values[i]  = float((current >> (24 - 8 * i)) & 0xFF);
        targets[i] = float((target >> (24 - 8 * i)) & 0xFF);
    }
    if (StepInterpolation(values, targets, 4, current == target, curve, duration))
    {
        c->*field = target;
        return kStepNext;
    }
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= (ToUnsigned(values[i]) & 0xFF) << (24 - 8 * i);
    c->*field = word;
    return kStepWait;
}

HUDAction::Step HUDAction::CommandInterpolateBackgroundColor() { return InterpolateColor(&HUDElement::backgroundColor); }
HUDAction::Step HUDAction::CommandInterpolateForegroundColor() { return InterpolateColor(&HUDElement::foregroundColor); }
HUDAction::Step HUDAction::CommandInterpolateBorderColor() { return InterpolateColor(&HUDElement::borderColor); }
