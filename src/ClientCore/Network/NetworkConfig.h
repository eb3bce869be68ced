#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/Kernel/NetworkSession.h"

// A game server (DVBIN) or an HTTP service host (environment, authentication, data server).
struct ServerRecord
{
    uint32_t key = 0;
    String   host;
    int32_t  port = -1;
    // The session value of the server; for a host's cookie record the cookie text sent to it.
    String   sessionText;
    // In the service table: the host name of a cookie record (its key is that name's CRC-32);
    // empty for the environment, authentication and data server records, keyed by their address.
    String   name;
    HashTable<uint32_t, SessionInfo, kMemoryTagNetwork> sessions;
    float    currentPingDelay = 0.0f;
    float    averagePingDelay = 0.0f;
};

// The network layer's own view of servers, service hosts and the state of the connection.
// The kernel's NetworkSession is the scripts' view; the network manager keeps them in step.
class NetworkConfig
{
public:
    typedef HashTable<uint32_t, ServerRecord, kMemoryTagNetwork> ServerTable;
    typedef HashTable<uint32_t, SessionInfo, kMemoryTagNetwork>  SessionTable;
    typedef Array<uint32_t, kMemoryTagNetwork>                   KeyList;
    typedef Array<SessionInfo, kMemoryTagNetwork>                SessionList;

    // Enters a session list a peer sent (keys[i] with sessions[i], in the order they came) into
    // a session table at once, with the result of entering them one at a time in that order: a
    // key present or given again takes the last name given for it (and with userCounts its
    // user count; a new session's count is 0 otherwise). The list is sorted once, so its cost
    // does not depend on its order, where one at a time a list in descending order moves the
    // whole table for each entry. Both lists are emptied; what memory cannot hold is dropped.
    static void AddSessions(SessionTable& table, KeyList& keys, SessionList& sessions, bool userCounts);

    // Values of the network state and of the server and session statuses.
    enum : int32_t
    {
        kStatusNone = 0, kStatusPending = 1, kStatusAuthenticated = 2, kStatusConnected = 2, kStatusSearchFinished = 3
    };

    NetworkConfig();
    ~NetworkConfig();
    NetworkConfig(const NetworkConfig&) = delete;
    NetworkConfig& operator=(const NetworkConfig&) = delete;

    ServerTable&       GetServerTable() { return m_servers; }
    ServerTable&       GetServiceTable() { return m_services; }
    const ServerTable& GetServiceTable() const { return m_services; }

    // The service record of the environment, authentication or data server: null when its
    // key is 0; an empty record is added under the key when it has none yet. A host's cookie
    // record found there (a host name with the address's CRC-32) is emptied and becomes the
    // service's: the two never share a text.
    ServerRecord* GetCurrentServer() { return GetServiceRecord(m_environmentServerKey); }
    ServerRecord* GetAuthenticationServer() { return GetServiceRecord(m_authenticationServerKey); }
    ServerRecord* GetDataServer() { return GetServiceRecord(m_dataServerKey); }
    // The record only when it exists and has an address of at least one character.
    const ServerRecord* FindEnvironmentServer() const { return FindServiceWithAddress(m_environmentServerKey); }
    const ServerRecord* FindDataServer() const { return FindServiceWithAddress(m_dataServerKey); }

    // Selects the service at that URL as the environment (or data) server: the key becomes the
    // URL's CRC-32 and its record gets the address and the session text. The data server
    // follows the environment server while it has none of its own.
    void SetEnvironmentServer(const String& url, const String& sessionText);
    void SetDataServer(const String& url, const String& sessionText);

    uint32_t GetEnvironmentServerKey() const { return m_environmentServerKey; }
    void     SetEnvironmentServerKey(uint32_t key) { m_environmentServerKey = key; }
    uint32_t GetAuthenticationServerKey() const { return m_authenticationServerKey; }
    void     SetAuthenticationServerKey(uint32_t key) { m_authenticationServerKey = key; }
    uint32_t GetDataServerKey() const { return m_dataServerKey; }
    void     SetDataServerKey(uint32_t key) { m_dataServerKey = key; }
    int32_t  GetNetworkState() const { return m_networkState; }
    void     SetNetworkState(int32_t state) { m_networkState = state; }
    uint32_t GetCurrentServerKey() const { return m_currentServerKey; }
    void     SetCurrentServerKey(uint32_t key) { m_currentServerKey = key; }
    int32_t  GetServerStatus() const { return m_serverStatus; }
    void     SetServerStatus(int32_t status) { m_serverStatus = status; }
    uint32_t GetCurrentSessionKey() const { return m_currentSessionKey; }
    void     SetCurrentSessionKey(uint32_t key) { m_currentSessionKey = key; }
    int32_t  GetSessionStatus() const { return m_sessionStatus; }
    void     SetSessionStatus(int32_t status) { m_sessionStatus = status; }

    // Empties the server table (records, their texts and sessions).
    void ClearServers() { m_servers.Empty(true); }
    // The service records in table order (the HTTP client's walk over its host records).
    uint32_t      GetServiceRecordCount() const { return m_services.GetCount(); }
    ServerRecord& GetServiceRecordAt(uint32_t index) { return m_services.GetValueAt(index); }
    // Every state, status and key back to 0 except the authentication server's; both tables
    // emptied.
    void Reset();

private:
    ServerRecord*       GetServiceRecord(uint32_t key);
    const ServerRecord* FindServiceWithAddress(uint32_t key) const;

    ServerTable m_servers;
    ServerTable m_services;
    uint32_t    m_environmentServerKey;
    uint32_t    m_authenticationServerKey;
    uint32_t    m_dataServerKey;
    int32_t     m_networkState;
    uint32_t    m_currentServerKey;
    int32_t     m_serverStatus;
    uint32_t    m_currentSessionKey;
    int32_t     m_sessionStatus;
};
