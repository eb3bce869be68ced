// The game's default environment: named script values that the game file carries and the
// local user starts with.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"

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

void Game::CopyEnvironmentTo(GamePlayer* user)
{
    if (!user) return;
    user->ClearEnvironment();
    // Both tables keep their names sorted, so the copies come out in the same order.
    for (uint32_t i = 0; i < m_environment.GetCount(); ++i)
        user->LoadEnvironmentFromXML(m_environment.GetKeyAt(i), m_environment.GetValueAt(i));
}

const String& Game::GetEnvironmentURL() const
{
    const NetworkSession* session = Kernel::GetInstance().GetNetworkSession();
    return session ? session->GetEnvironmentURL() : kNoName;
}

bool Game::SetEnvironmentURL(const String& url)
{
    if (NetworkSession* session = Kernel::GetInstance().GetNetworkSession()) session->SetEnvironmentURL(url);
    return true;
}
