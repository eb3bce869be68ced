/*
 * Holds the connection's state as plain numbers beside a table of servers and their sessions. The
 * current server and session are kept as keys, not pointers, so each use looks them up again.
 */
#include "EngineCore/Kernel/NetworkSession.h"

NetworkSession::NetworkSession()
    : m_status(0), m_currentServer(0), m_currentServerStatus(0), m_currentPingDelay(0.0f), m_averagePingDelay(0.0f),
      m_currentSession(0), m_currentSessionStatus(0)
{
}

NetworkSession::~NetworkSession()
{
    m_servers.Empty(true);
    m_environmentURL.Empty();
}

const String* NetworkSession::GetCurrentSessionName() const
{
    // A stale or zero key just finds no entry and gives null.
    const ServerEntry* server = m_servers.Get(m_currentServer);
    const SessionInfo* session = server ? server->sessions.Get(m_currentSession) : nullptr;
    return session ? &session->name : nullptr;
}

void NetworkSession::ResetStatuses()
{
    m_status = 0;
    m_currentServer = 0;
    m_currentServerStatus = 0;
    m_currentPingDelay = 0.0f;
    m_averagePingDelay = 0.0f;
    m_currentSession = 0;
    m_currentSessionStatus = 0;
}
