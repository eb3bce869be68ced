#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"

HUDAction::HUDAction()
    : m_readCursor(0), m_elapsed(0.0f), m_waitingForCall(0), m_building(0), m_paused(0), m_callArgumentCount(0), m_tree(nullptr)
{
}

HUDAction::~HUDAction() {}

bool HUDAction::IsRunning() const { return m_tree && m_tree->IsActionRunning(this); }

void HUDAction::Reset()
{
    m_elapsed        = 0.0f;
    m_readCursor     = 0;
    m_waitingForCall = 0;
    m_paused         = 0;
}

void HUDAction::ClearCallArguments()
{
    for (uint32_t i = 0; i < kMaxCallArguments; ++i) m_callArguments[i].Set(kArgumentNone, 0, nullptr);
    m_callArgumentCount = 0;
}

bool HUDAction::AddCallArgument(uint8_t type, uint32_t size, const void* bytes)
{
    if (m_callArgumentCount >= kMaxCallArguments) return false;
    if (!m_callArguments[m_callArgumentCount].Set(type, size, bytes)) return false;
    ++m_callArgumentCount;
    return true;
}

bool HUDAction::AddCallArgument(bool value)
{
    uint8_t b = value ? 1 : 0;
    return AddCallArgument(kArgumentBoolean, 1, &b);
}

bool HUDAction::AddCallArgument(float value) { return AddCallArgument(kArgumentNumber, 4, &value); }

bool HUDAction::AddCallArgument(const String& value) { return AddCallArgument(kArgumentString, value.GetLength() + 1, value.GetText()); }
