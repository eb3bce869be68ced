#include "EngineCore/Kernel/NetworkSession.h"

NetworkSession::NetworkSession()
    : m_status(0), m_currentServer(0), m_currentServerStatus(0), m_currentPingDelay(0.0f), m_averagePingDelay(0.0f),
      m_currentSession(0), m_currentSessionStatus(0)
{
}

NetworkSession::~NetworkSession() { m_environmentURL.Empty(); }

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
