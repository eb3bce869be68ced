// The game's default environment: named script values that the game file carries and the
// local user starts with.
#include "EngineCore/HighLevel/Game/Game.h"

namespace
{
const String kNoName;
}

AIVariable* Game::AddEnvironmentVariable(const String& name)
{
    if (AIVariable* v = m_environment.Get(name)) return v;
    if (!m_environment.AddEmpty(name)) return nullptr;
    SetModified();
    return m_environment.Get(name);
}

const String& Game::GetEnvironmentVariableNameAt(uint32_t index) const
{
    return index < m_environment.GetCount() ? m_environment.GetKeyAt(index) : kNoName;
}

const AIVariable* Game::GetEnvironmentVariableAt(uint32_t index) const
{
    return index < m_environment.GetCount() ? &m_environment.GetValueAt(index) : nullptr;
}
