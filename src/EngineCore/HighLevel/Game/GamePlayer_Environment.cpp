// A user's environment as a whole: the engine keeps the variables, the program that embeds it
// stores them through the game's host callbacks, synchronously or through the platform's
// persistent-storage service.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/LowLevel/Core/StorageManager.h"

namespace
{
// A storage result of 0 says nothing; what it means then depends on the outcome.
int32_t ResultOr(int32_t fallback)
{
    // Read once and returned unchanged when it is not 0: with fallback -1, a stored 0 gives -1 and
    // a stored 7 gives 7.
    const int32_t result = StorageManager::GetLastResult();
    return result ? result : fallback;
}
}

// Stores the value through PutEnvironmentVariable, then looks the name up again, so the pointer
// returned is the one the lookup finds for this name and not the caller's value. Null means the
// put was refused.
AIVariable* GamePlayer::LoadEnvironmentFromXML(const String& name, const AIVariable& value)
{
    if (!PutEnvironmentVariable(name, value, kEnvironmentStatusReady)) return nullptr;
    return FindEnvironmentVariable(name);
}

void GamePlayer::UnsetEnvironmentVariable(const String& name)
{
    uint32_t index;
    if (m_environment.Find(name, index)) RemoveEnvironmentVariableAt(index);
}

bool GamePlayer::SaveEnvironment() { return RequestEnvironment(EnvironmentRequest::kSave); }

bool GamePlayer::LoadEnvironment(const String& name)
{
    // The name goes in first because RequestEnvironment takes it from m_environmentName. It stays
    // changed even when the request is then refused.
    SetEnvironmentName(name);
    return RequestEnvironment(EnvironmentRequest::kLoad);
}

bool GamePlayer::DeleteEnvironment(const String& name)
{
    SetEnvironmentName(name);
    return RequestEnvironment(EnvironmentRequest::kDelete);
}

// Common path of save, load and delete. False without a game, a hook or a free storage manager
// leaves the result and status fields as they were. After a hook has run, the result field is 0
// while the operation is pending and non-zero once its outcome is known.
bool GamePlayer::RequestEnvironment(EnvironmentRequest request)
{
    if (!m_game) return false;
    bool     hooked;
    int32_t* result;
    uint32_t pendingStatus;
    switch (request)
    {
    case EnvironmentRequest::kSave:
        hooked        = m_game->HasEnvironmentSaveHook();
        result        = &m_environmentSaveResult;
        pendingStatus = kEnvironmentSavePending;
        break;
    case EnvironmentRequest::kLoad:
        hooked        = m_game->HasEnvironmentLoadHook();
        result        = &m_environmentLoadResult;
        pendingStatus = kEnvironmentLoadPending;
        break;
    default:
        hooked        = m_game->HasEnvironmentDeleteHook();
        result        = &m_environmentDeleteResult;
        pendingStatus = kEnvironmentDeletePending;
        break;
    }
    // The storage manager is asked without naming a user, so one pending operation blocks all
    // three kinds of request, whoever started it.
    if (!hooked || StorageManager::GetPendingOperation()) return false;
    // Comes before the hook, because the pending state and last result read further down are taken
    // as that hook's outcome.
    StorageManager::BeginOperation();
    // A local copy: the hook receives this player and could change m_environmentName while the
    // name is still in use.
    const String name(m_environmentName);
    bool accepted;
    switch (request)
    {
    case EnvironmentRequest::kSave: accepted = m_game->SaveEnvironment(this, name); break;
    case EnvironmentRequest::kLoad: accepted = m_game->LoadEnvironment(this, name); break;
    default: accepted = m_game->DeleteEnvironment(this, name); break;
    }
    if (!accepted)
    {
        m_environmentRequestStatus = kEnvironmentIdle;
        *result                    = ResultOr(-1);
        return false;
    }
    // Still pending after an accepted hook means the outcome comes later; UpdateEnvironmentStatus
    // uses the status set here to pick the result field it fills in.
    if (StorageManager::GetPendingOperation())
    {
        m_environmentRequestStatus = pendingStatus;
        *result                    = 0;
    }
    else
    {
        m_environmentRequestStatus = kEnvironmentIdle;
        // A save's storage result says nothing more than that it went through.
        *result = request == EnvironmentRequest::kSave ? 1 : ResultOr(1);
    }
    return true;
}

uint32_t GamePlayer::SaveEnvironmentVariable(const String& variableName)
{
    return m_game ? uint32_t(m_game->SaveEnvironmentVariable(this, m_environmentName, variableName)) : 0;
}

uint32_t GamePlayer::LoadEnvironmentVariable(const String& variableName)
{
    return m_game ? uint32_t(m_game->LoadEnvironmentVariable(this, m_environmentName, variableName)) : 0;
}

// Ends a pending request once storage has finished, and does nothing when idle, so it can be
// called repeatedly.
void GamePlayer::UpdateEnvironmentStatus()
{
    int32_t* result;
    switch (m_environmentRequestStatus)
    {
    case kEnvironmentSavePending: result = &m_environmentSaveResult; break;
    case kEnvironmentLoadPending: result = &m_environmentLoadResult; break;
    case kEnvironmentDeletePending: result = &m_environmentDeleteResult; break;
    default: return;
    }
    if (StorageManager::GetPendingOperation()) return;
    // A storage result of 0 becomes -1 here, whereas a load or delete finished inside the hook
    // turns it into 1.
    m_environmentRequestStatus = kEnvironmentIdle;
    *result                    = ResultOr(-1);
}
