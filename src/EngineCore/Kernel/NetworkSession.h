#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/String.h"

// One session of a game server: its name and how many users it holds.
struct SessionInfo
{
    String   name;
    uint32_t userCount = 0;
};

// A server as the scripts know it: its name and its sessions, keyed by the CRC-32 of their
// names.
struct ServerEntry
{
    String name;
    HashTable<uint32_t, SessionInfo, kMemoryTagNetwork> sessions;
};

// The kernel's view of the network: statuses of the connection, the current server and
// session, ping delays and the game's environment URL. The network manager keeps it up to
// date; the script packages read it. Created empty, every number zero.
class NetworkSession
{
public:
    // The servers the scripts know, keyed by the CRC-32 of their names.
    typedef HashTable<uint32_t, ServerEntry, kMemoryTagNetwork> ServerEntryTable;

    NetworkSession();
    ~NetworkSession();
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;

    int32_t       GetStatus() const { return m_status; }
    uint32_t      GetCurrentServer() const { return m_currentServer; }
    uint32_t      GetCurrentServerStatus() const { return m_currentServerStatus; }
    float         GetCurrentPingDelay() const { return m_currentPingDelay; }
    float         GetAveragePingDelay() const { return m_averagePingDelay; }
    uint32_t      GetCurrentSession() const { return m_currentSession; }
    uint32_t      GetCurrentSessionStatus() const { return m_currentSessionStatus; }
    const String& GetEnvironmentURL() const { return m_environmentURL; }
    // 0 none, 1 pending, 2 authenticated, 3 search finished.
    void          SetStatus(int32_t status) { m_status = status; }

    // Written by the network manager as it keeps this table in step with the network layer.
    void SetCurrentServer(uint32_t key) { m_currentServer = key; }
    void SetCurrentServerStatus(uint32_t status) { m_currentServerStatus = status; }
    void SetCurrentSession(uint32_t key) { m_currentSession = key; }
    void SetCurrentSessionStatus(uint32_t status) { m_currentSessionStatus = status; }
    void SetPingDelays(float current, float average)
    {
        m_currentPingDelay = current;
        m_averagePingDelay = average;
    }
    void SetEnvironmentURL(const String& url) { m_environmentURL.Assign(url); }
    // Every status, key and delay back to 0; the environment URL and the servers stay.
    void ResetStatuses();

    ServerEntryTable&       GetServerTable() { return m_servers; }
    const ServerEntryTable& GetServerTable() const { return m_servers; }
    // The name of the current session of the current server; null when either is unknown.
    const String* GetCurrentSessionName() const;
    // True the first time it is asked in this table's life, false after: a script warning that
    // could come every frame is said once a run of the kernel (the player runs one a process).
    bool TakeFirstNoRecipientWarning()
    {
        const bool first = !m_noRecipientWarned;
        m_noRecipientWarned = true;
        return first;
    }

private:
    ServerEntryTable m_servers;
    int32_t  m_status;
    uint32_t m_currentServer;
    uint32_t m_currentServerStatus;
    float    m_currentPingDelay;
    float    m_averagePingDelay;
    uint32_t m_currentSession;
    uint32_t m_currentSessionStatus;
    String   m_environmentURL;
    bool     m_noRecipientWarned = false;
};
