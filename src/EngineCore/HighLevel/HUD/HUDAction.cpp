#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include <cstring>

void HUDAction::ClearCallArguments()
{
    for (uint32_t i = 0; i < kMaxCallArguments; ++i) m_callArguments[i].kind = kArgumentNone;
    m_callArgumentCount = 0;
}

HUDAction::CallArgument* HUDAction::NextSlot(uint8_t kind)
{
    if (m_callArgumentCount >= kMaxCallArguments) return nullptr;
    CallArgument* slot = &m_callArguments[m_callArgumentCount++];
    slot->kind = kind;
    slot->value.SetSize(0);
    return slot;
}

bool HUDAction::PushBooleanArgument(bool value)
{
    CallArgument* slot = NextSlot(kArgumentBoolean);
    uint8_t b = value ? 1 : 0;
    return slot && slot->value.Append(1, &b);
}

bool HUDAction::PushNumberArgument(float value)
{
    CallArgument* slot = NextSlot(kArgumentNumber);
    return slot && slot->value.Append(4, &value);
}

bool HUDAction::PushStringArgument(const String& value)
{
    CallArgument* slot = NextSlot(kArgumentString);
    return slot && slot->value.Append(value.GetLength() + 1, value.GetText());
}
