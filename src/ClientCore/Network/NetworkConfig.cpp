#include "ClientCore/Network/NetworkConfig.h"
#include "EngineCore/LowLevel/Core/CRC32.h"

NetworkConfig::NetworkConfig()
    : m_environmentServerKey(0), m_authenticationServerKey(0), m_dataServerKey(0), m_networkState(0), m_currentServerKey(0),
      m_serverStatus(0), m_currentSessionKey(0), m_sessionStatus(0)
{
}

NetworkConfig::~NetworkConfig()
{
    m_servers.Empty(true);
    m_services.Empty(true);
}

ServerRecord* NetworkConfig::GetServiceRecord(uint32_t key)
{
    if (key == 0) return nullptr;
    ServerRecord* record = m_services.Get(key);
    if (record && record->key != 0) return record;
    if (!record)
    {
        if (!m_services.AddEmpty(key)) return nullptr;
        record = m_services.Get(key);
        if (!record) return nullptr;
    }
    record->key = key;
    return record;
}

const ServerRecord* NetworkConfig::FindServiceWithAddress(uint32_t key) const
{
    if (key == 0) return nullptr;
    const ServerRecord* record = m_services.Get(key);
    return record && !record->host.IsEmpty() ? record : nullptr;
}

void NetworkConfig::SetEnvironmentServer(const String& url, const String& sessionText)
{
    m_environmentServerKey = CRC32::ComputeString(url.GetText(), 0);
    if (m_dataServerKey == 0) m_dataServerKey = m_environmentServerKey;
    if (ServerRecord* record = GetCurrentServer())
    {
        record->host.Assign(url);
        record->sessionText.Assign(sessionText);
    }
}

void NetworkConfig::SetDataServer(const String& url, const String& sessionText)
{
    m_dataServerKey = CRC32::ComputeString(url.GetText(), 0);
    if (ServerRecord* record = GetDataServer())
    {
        record->host.Assign(url);
        record->sessionText.Assign(sessionText);
    }
}

void NetworkConfig::Reset()
{
    m_networkState = 0;
    m_serverStatus = 0;
    m_sessionStatus = 0;
    m_currentServerKey = 0;
    m_currentSessionKey = 0;
    m_environmentServerKey = 0;
    m_dataServerKey = 0;
    m_services.Empty(true);
    m_servers.Empty(true);
}
