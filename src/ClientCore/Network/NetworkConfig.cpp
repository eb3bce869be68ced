/*
 * Keeps two record tables, one for game servers and one for HTTP service hosts, with the keys and
 * statuses that say which are in use. A service setter makes its key from the URL's CRC-32, then
 * finds or creates the record under that key. Key 0 means that no service is chosen, so both
 * lookups refuse it. AddSessions uses none of this state: it merges a received list into the table
 * its caller passes.
 */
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
    if (record && !record->name.IsEmpty())
    {
        // A host whose name has this address's CRC-32: its cookies are not the service's
        // credential, nor is the credential ever to be sent to that host.
        record->name.Empty();
        record->host.Empty();
        record->sessionText.Empty();
        // A zero key carries the record past the return below, so it is reused in place and gets
        // its key again.
        record->key = 0;
    }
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
    // A record with a name holds a host's cookies. This const lookup treats it as absent, where
    // GetServiceRecord would take it over.
    return record && record->name.IsEmpty() && !record->host.IsEmpty() ? record : nullptr;
}

void NetworkConfig::SetEnvironmentServer(const String& url, const String& sessionText)
{
    m_environmentServerKey = CRC32::ComputeString(url.Chars(), 0);
    // After a first URL with key A the data key is A too; a second URL with key B leaves it at A.
    if (m_dataServerKey == 0) m_dataServerKey = m_environmentServerKey;
    if (ServerRecord* record = GetCurrentServer())
    {
        record->host.Assign(url);
        record->sessionText.Assign(sessionText);
    }
}

void NetworkConfig::SetDataServer(const String& url, const String& sessionText)
{
    m_dataServerKey = CRC32::ComputeString(url.Chars(), 0);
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
    // The authentication key outlives its record: the next GetAuthenticationServer adds an empty
    // one under it.
    m_services.Empty(true);
    m_servers.Empty(true);
}

void NetworkConfig::AddSessions(SessionTable& table, KeyList& keys, SessionList& sessions, bool userCounts)
{
    const uint32_t given = keys.GetCount() < sessions.GetCount() ? keys.GetCount() : sessions.GetCount();
    Array<uint32_t> order;
    KeyList         newKeys;
    SessionList     newSessions;
    if (HashTableSearch<uint32_t>::SortedOrder(keys.GetItems(), given, order))
    {
        newKeys.Reserve(given);
        newSessions.Reserve(given);
    }
    // With the room checked here, the adds in the loop need no test and keys stay paired with
    // sessions.
    if (order.GetCount() == given && newKeys.GetCapacity() >= given && newSessions.GetCapacity() >= given)
    {
        // Equal keys stay in the order given: the last of each run is the entry that stands.
        for (uint32_t first = 0, last = 0; first < given; first = last + 1)
        {
            const uint32_t key = keys[order[first]];
            // Keys 7, 3, 7 give the order 1, 0, 2: key 3 is a run of one, and key 7 takes
            // sessions[2].
            last = first;
            while (last + 1 < given && keys[order[last + 1]] == key) ++last;
            const SessionInfo& latest = sessions[order[last]];
            SessionInfo*       target = table.Get(key);
            if (!target)
            {
                newKeys.Add(key);
                target = &newSessions[newSessions.AddEmpty(true)];
            }
            target->name.Assign(latest.name);
            if (userCounts) target->userCount = latest.userCount;
        }
        // New sessions wait until here, so the table does not grow while a pointer from Get is in
        // use.
        table.AddAll(newKeys, newSessions);
    }
    keys.RemoveAll(true);
    sessions.RemoveAll(true);
}
