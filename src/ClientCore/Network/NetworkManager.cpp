/*
 * Runs the client's networking between the kernel's NetworkSession, which the scripts see, and two
 * connection managers, HTTP and DVBIN. Init creates the managers and hooks the kernel's network
 * calls; Update then drives the managers and SyncServers, which carries servers, sessions and
 * statuses between NetworkConfig and the kernel. The configuration is an XML document, received as
 * the answer to a login or handed in directly, and ParseNetworkEnvironment turns it into server
 * and service records. Shutdown takes the hooks back before it deletes what they use.
 */
#include "ClientCore/Network/NetworkManager.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/EnvironmentXML.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "Platform/PlatformNetwork.h"

namespace
{
const uint32_t kLogChannelEnvironment = 102;
const uint32_t kLogChannelConfiguration = 115;

NetworkSession* KernelSession(Kernel* kernel)
{
    return kernel ? kernel->GetNetworkSession() : nullptr;
}

// The text after the base's scheme and host: cut before the first '/' from index 10 on.
String SchemeAndHost(const String& base)
{
    const uint32_t slash = base.GetLength() > 10 ? base.Find("/", 10) : String::kNotFound;
    return slash == String::kNotFound ? base : String::Left(base, slash);
}

bool IsLocalAddress(const char* address)
{
    return address && String(address).Compare(String("LOCAL"), false) == 0;
}

// Whether two URLs reach one server: the same host (in any case) at the same port.
bool IsSameHostAndPort(const String& a, const String& b)
{
    String   hostA, hostB;
    uint16_t portA = 0, portB = 0;
    bool     httpsA = false, httpsB = false;
    NetworkManager::GetURLHostAndPort(a, hostA, portA, httpsA);
    NetworkManager::GetURLHostAndPort(b, hostB, portB, httpsB);
    return portA == portB && hostA.Compare(hostB, false) == 0;
}

// A game server of the configuration's list, as the document gives it.
struct ListedServer
{
    String address;
    String name;
    String session;
};
typedef Array<ListedServer, kMemoryTagNetwork> ListedServers;

// Enters the listed servers into the server table, with the result of entering them one at a
// time in the document's order: a server named again takes the later address and session text,
// and its session table gains each session listed for it (a server already in the table keeps
// its other sessions). The list is sorted once by key: one at a time, a list in descending key
// order moves the whole table for each server.
void AddListedServers(NetworkConfig::ServerTable& table, const ListedServers& listed)
{
    const uint32_t count = listed.GetCount();
    Array<uint32_t> keys, order;
    keys.Reserve(count);
    // Reserve is judged by the capacity it leaves. With too little memory the whole list is
    // dropped here, before the table is touched.
    if (keys.GetCapacity() < count) return;
    // The key comes from the server's name, not its address, so a known name listed with a new
    // address updates its record instead of adding a second one.
    for (const ListedServer& server : listed) keys.Add(CRC32::ComputeString(server.name.Chars(), 0));
    if (!HashTableSearch<uint32_t>::SortedOrder(keys.GetItems(), count, order)) return;
    Array<uint32_t, kMemoryTagNetwork>     newKeys;
    Array<ServerRecord, kMemoryTagNetwork> newRecords;
    NetworkConfig::KeyList                 sessionKeys;
    NetworkConfig::SessionList             sessions;
    for (uint32_t first = 0, last = 0; first < count; first = last + 1)
    {
        const uint32_t key = keys[order[first]];
        // For names A, B, A, where A has the lower key, the order is 0, 2, 1. The first run covers
        // entries 0 and 2 and takes its texts from entry 2; the second is entry 1 alone.
        last = first;
        while (last + 1 < count && keys[order[last + 1]] == key) ++last;
        ServerRecord* record = table.Get(key);
        if (!record)
        {
            const uint32_t at = newRecords.AddEmpty(true);
            if (at == Array<ServerRecord, kMemoryTagNetwork>::kInvalidIndex) continue;
            // Keys and records are paired by index for AddAll, so a record whose key could not be
            // stored is taken out again.
            if (newKeys.Add(key) == Array<uint32_t, kMemoryTagNetwork>::kInvalidIndex)
            {
                newRecords.RemoveAt(at);
                continue;
            }
            // This pointer is good for the current run only: the next AddEmpty may move the array.
            record = &newRecords[at];
        }
        // Equal keys keep the document's order: the last one listed gives the record's texts.
        const ListedServer& latest = listed[order[last]];
        NetworkManager::SplitHostAndPort(latest.address, record->host, record->port);
        record->sessionText.Assign(latest.session);
        record->name.Assign(latest.name);
        record->key = key;
        for (uint32_t i = first; i <= last; ++i)
        {
            const String&  session = listed[order[i]].session;
            const uint32_t sessionKey = CRC32::ComputeString(session.Chars(), 0);
            // Key 0 stands for no session in the rest of the code, so a session text with that key
            // is not entered.
            if (sessionKey == 0 || sessionKeys.Add(sessionKey) == NetworkConfig::KeyList::kInvalidIndex) continue;
            const uint32_t at = sessions.AddEmpty(true);
            if (at == NetworkConfig::SessionList::kInvalidIndex)
                sessionKeys.RemoveAt(sessionKeys.GetCount() - 1);
            else
                sessions[at].name.Assign(session);
        }
        // The document gives no user counts, so a session already in the table keeps its own. The
        // call also empties both lists, which makes them ready for the next server.
        NetworkConfig::AddSessions(record->sessions, sessionKeys, sessions, false);
    }
    table.AddAll(newKeys, newRecords);
}
} // namespace

NetworkManager::NetworkManager()
    : m_kernel(nullptr), m_http(nullptr), m_dvbin(nullptr), m_session(nullptr), m_connectionFailedCallback(nullptr),
      m_connectionFailedUserData(nullptr), m_clientMode(0), m_config(nullptr), m_sourcePage(DVBINConnection::kLocalHost),
      m_socksProxyPort(kDefaultSocksPort), m_socketTimeout(kDefaultSocketTimeout), m_stopping(0), m_configurationFailed(0)
{
    m_warningMutex.Init();
    // The configuration exists from construction until Shutdown, not from Init, so it can be
    // filled before the connection managers are made.
    m_config = VEK_NEW(NetworkConfig, kMemoryTagNetwork);
}

NetworkManager::~NetworkManager()
{
    // Shutdown locks the warning mutex, so the mutex has to be destroyed after it. A Shutdown
    // called earlier by the owner does no harm here, as each pointer is null by then.
    Shutdown();
    m_warningMutex.Destroy();
}

bool NetworkManager::Init(Kernel* kernel, ClientGameSession* session)
{
    m_kernel = kernel;
    m_session = session;
    // A second Init keeps the connection managers it finds and only makes those that are absent,
    // while the kernel and session pointers are replaced each time.
    if (!m_http)
    {
        m_http = VEK_NEW(HTTPConnectionManager, kMemoryTagNetwork);
        if (m_http) m_http->SetNetworkManager(this);
    }
    if (!m_dvbin)
    {
        m_dvbin = VEK_NEW(DVBINConnectionManager, kMemoryTagNetwork);
        if (m_dvbin)
        {
            m_dvbin->SetOwner(this);
            // Without a kernel the tag is the one for run mode 0. Owner and tag are set before the
            // links are created.
            m_dvbin->SetTag(kernel && kernel->GetRunMode() != 0 ? "DMN3" : "DMS3");
            m_dvbin->CreateServerLinks();
        }
    }
    String   proxyHost;
    uint32_t proxyPort = 0;
    // There are three outcomes: no answer from the system leaves the proxy members as they are, an
    // answer with an empty host turns the proxy port to -1, and a named host is stored with its
    // port.
    if (SystemInfo::GetSocksProxy(proxyHost, proxyPort))
    {
        if (proxyHost.IsEmpty())
        {
            m_socksProxyHost.Empty();
            m_socksProxyPort = -1;
        }
        else
        {
            Log::MessageF(kLogChannelNone, "Socks Proxy Host : %s ", proxyHost.Chars());
            Log::MessageF(kLogChannelNone, "Socks Proxy Port : %i ", int(proxyPort));
            m_socksProxyHost.Assign(proxyHost);
            m_socksProxyPort = int32_t(proxyPort);
        }
    }
    if (kernel)
    {
        // The hooks are static functions, so this manager travels with them as user data and is
        // cast back in each. The kernel therefore holds a pointer to it until Shutdown clears the
        // hooks.
        kernel->SetOpenURLHook(&OnOpenURL, this);
        kernel->SetCreateServerHook(&OnCreateServer, this);
        kernel->SetSearchServersHook(&OnSearchServers, this);
        kernel->SetAuthenticateHook(&OnAuthenticate, this);
        kernel->SetDisconnectHook(&OnDisconnect, this);
    }
    return true;
}

void NetworkManager::Update()
{
    // The connection managers run before SyncServers, so what they change in the configuration
    // during this call reaches the scripts in the same call.
    if (m_dvbin) m_dvbin->Update();
    if (m_http) m_http->Update();
    if (m_kernel && m_kernel->IsInitialized()) SyncServers();
    // The warning is taken under its lock (a worker may be writing a new one), logged outside.
    String warning;
    {
        MutexLock lock(m_warningMutex);
        // Without a warning the method ends here, and the server and session statuses stay as they
        // are.
        if (m_pendingWarning.IsEmpty()) return;
        warning.Assign(m_pendingWarning);
        m_pendingWarning.Empty();
    }
    Log::Warning(kLogChannelNetwork, warning.Chars());
    if (m_config)
    {
        // A warning also ends the current server and session status. The kernel learns of it in
        // the next SyncServers, which copies both when no request is waiting.
        m_config->SetServerStatus(0);
        m_config->SetSessionStatus(0);
    }
}

void NetworkManager::SetPendingWarning(const char* text)
{
    MutexLock lock(m_warningMutex);
    // There is room for one warning: a newer text replaces one that Update has not logged yet.
    m_pendingWarning = text;
}

void NetworkManager::Shutdown()
{
    m_stopping = 1;
    // Once, while the manager still runs: a second Shutdown (the destructor's) finds no
    // managers and leaves the kernel's hooks to whoever set them since.
    if (m_kernel && (m_http || m_dvbin))
    {
        // The hooks go first because each carries a pointer to this object and reaches the
        // managers deleted below.
        m_kernel->SetOpenURLHook(nullptr, nullptr);
        m_kernel->SetCreateServerHook(nullptr, nullptr);
        m_kernel->SetSearchServersHook(nullptr, nullptr);
        m_kernel->SetAuthenticateHook(nullptr, nullptr);
        m_kernel->SetDisconnectHook(nullptr, nullptr);
    }
    // The connection managers are deleted before the configuration and the session link are let
    // go, since OnNetworkEnvironmentReceived, the callback handed to the HTTP manager, reads both.
    if (m_http) VEK_DELETE(m_http);
    m_http = nullptr;
    if (m_dvbin) VEK_DELETE(m_dvbin);
    m_dvbin = nullptr;
    if (m_config) VEK_DELETE(m_config);
    m_config = nullptr;
    // The session was passed to Init and is not deleted here; only its pointer back to this
    // manager is cleared.
    if (m_session) m_session->SetNetworkManager(nullptr);
    m_session = nullptr;
    {
        MutexLock lock(m_warningMutex);
        m_pendingWarning.Empty();
    }
    m_socksProxyHost.Empty();
    m_sourcePage.Empty();
}

// Brings the configuration and the kernel's NetworkSession into step, in both directions. The
// tables are matched first, because the later steps look up the current server in them, and the
// scripts' requests for a server or a session come last. A request is a pending status on the
// kernel's side together with a key that differs from the configuration's.
void NetworkManager::SyncServers()
{
    NetworkSession* k = KernelSession(m_kernel);
    if (!k || !m_config) return;
    NetworkConfig&                    c = *m_config;
    NetworkSession::ServerEntryTable& scriptServers = k->GetServerTable();
    NetworkConfig::ServerTable&       servers = c.GetServerTable();

    k->SetStatus(c.GetNetworkState());

    // Servers the scripts named (network.setCurrentServer) become records of the configuration;
    // a name that is no address of a known server is taken as "host:port".
    if (scriptServers.GetCount() > servers.GetCount())
    {
        bool added = false;
        for (uint32_t i = 0; i < scriptServers.GetCount(); ++i)
        {
            const uint32_t key = scriptServers.GetKeyAt(i);
            // A server already in the configuration is passed over, so its address and sessions
            // are not disturbed. A new one is kept under the scripts' own key, which lets the same
            // key find it in both tables.
            if (servers.Get(key) || !servers.AddEmpty(key)) continue;
            ServerRecord* record = servers.Get(key);
            if (!record) continue;
            record->key = key;
            record->name.Assign(scriptServers.GetValueAt(i).name);
            // An empty address, or one that merely repeats the name, means that no real address is
            // known yet, so the name itself is split into host and port.
            if (record->host.IsEmpty() || record->host == record->name)
            {
                Log::MessageF(kLogChannelNone, "----- BuildHostName %s - %s", record->name.Chars(), record->host.Chars());
                SplitHostAndPort(record->name, record->host, record->port);
            }
            added = true;
        }
        if (added)
        {
            // With the kernel's status pending, the server request further down can be taken up in
            // this same pass if the scripts' current server differs from the configuration's.
            k->SetCurrentServerStatus(NetworkConfig::kStatusPending);
            c.SetServerStatus(NetworkConfig::kStatusPending);
        }
    }
    // Servers the network layer knows (configuration, search) become visible to the scripts,
    // entered at once (a long list would move the scripts' table for each one entered alone).
    if (servers.GetCount() > scriptServers.GetCount())
    {
        Array<uint32_t, kMemoryTagNetwork>    keys;
        Array<ServerEntry, kMemoryTagNetwork> entries;
        for (uint32_t i = 0; i < servers.GetCount(); ++i)
        {
            const uint32_t key = servers.GetKeyAt(i);
            // Just the name is entered for the scripts; the sessions follow further down once the
            // server is connected. A key whose entry cannot be added is removed again, because
            // AddAll pairs the two arrays by index.
            if (scriptServers.Get(key) || keys.Add(key) == Array<uint32_t, kMemoryTagNetwork>::kInvalidIndex) continue;
            const uint32_t at = entries.AddEmpty(true);
            if (at == Array<ServerEntry, kMemoryTagNetwork>::kInvalidIndex)
                keys.RemoveAt(keys.GetCount() - 1);
            else
                entries[at].name.Assign(servers.GetValueAt(i).name);
        }
        scriptServers.AddAll(keys, entries);
    }

    // The environment URL the scripts see selects the environment server.
    const uint32_t urlKey = CRC32::ComputeString(k->GetEnvironmentURL().Chars(), 0);
    // The URLs are compared by CRC-32, so an unchanged URL costs no more than this test.
    if (urlKey != c.GetEnvironmentServerKey())
    {
        c.SetEnvironmentServerKey(urlKey);
        if (c.GetDataServerKey() == 0) c.SetDataServerKey(urlKey);
        // GetCurrentServer looks up the environment server, not the game server under
        // GetCurrentServerKey, so the new environment key must be set before this call.
        ServerRecord* record = c.GetCurrentServer();
        // A record that already holds this URL, such as one shared with the data server, keeps its
        // session text. A record that gets a new address loses the text that went with the old
        // one.
        if (record && record->host != k->GetEnvironmentURL())
        {
            record->host.Assign(k->GetEnvironmentURL());
            record->sessionText.Empty();
        }
    }

    // The sessions of the connected server reach the scripts; the one they chose stays even
    // while the server does not list it yet.
    if (c.GetServerStatus() == NetworkConfig::kStatusConnected && c.GetSessionStatus() != NetworkConfig::kStatusConnected)
    {
        ServerRecord* record = servers.Get(c.GetCurrentServerKey());
        ServerEntry*  entry = scriptServers.Get(c.GetCurrentServerKey());
        if (record && entry)
        {
            // The chosen session, when only the scripts' list has it, joins the server's.
            const uint32_t     chosen = k->GetCurrentSession();
            const SessionInfo* kept = !record->sessions.Get(chosen) ? entry->sessions.Get(chosen) : nullptr;
            // Without this step the Copy below would drop the chosen session from the scripts'
            // list. It has to come before the count is taken, so that the comparison includes it.
            if (kept) record->sessions.Add(chosen, *kept);
            // Then the scripts' list is the server's: its values in place while the two list the
            // same sessions, else a copy in one pass (stale sessions removed one at a time would
            // move the rest of the table for each).
            NetworkConfig::SessionTable& listed = entry->sessions;
            const uint32_t               count = record->sessions.GetCount();
            // Equal counts and equal key arrays mean that index i is the same session in both
            // tables, which the loop that updates in place relies on. The comparison is skipped at
            // count 0, when there may be no storage to read.
            const bool same = listed.GetCount() == count &&
                              (count == 0 || std::memcmp(listed.GetKeys().GetItems(), record->sessions.GetKeys().GetItems(),
                                                         count * sizeof(uint32_t)) == 0);
            if (!same)
                listed.Copy(record->sessions);
            else
                for (uint32_t i = 0; i < count; ++i)
                {
                    const SessionInfo& from = record->sessions.GetValueAt(i);
                    SessionInfo&       to = listed.GetValueAt(i);
                    if (to.name != from.name) to.name.Assign(from.name);
                    to.userCount = from.userCount;
                }
        }
    }

    if (c.GetServerStatus() == NetworkConfig::kStatusConnected && c.GetCurrentServerKey() != 0)
        if (const ServerRecord* record = servers.Get(c.GetCurrentServerKey()))
            k->SetPingDelays(record->currentPingDelay, record->averagePingDelay);

    // A server the scripts asked for (status 1 with another key) is connected to, or, when
    // unknown or none, the links are let go.
    const uint32_t serverKey = k->GetCurrentServer();
    // Pending alone is no request, since that status is also copied back while a connection is
    // being made. If the scripts choose key 7 while the configuration has 5, the configuration
    // takes 7; in the next pass the keys are equal and the connection is not started again.
    if (k->GetCurrentServerStatus() == NetworkConfig::kStatusPending && serverKey != c.GetCurrentServerKey())
    {
        c.SetCurrentServerKey(serverKey);
        const ServerRecord* record = serverKey ? servers.Get(serverKey) : nullptr;
        if (record)
        {
            c.SetServerStatus(NetworkConfig::kStatusPending);
            k->SetCurrentServerStatus(NetworkConfig::kStatusPending);
            // The host is copied, so the text passed on does not depend on the record while
            // ConnectToServer runs.
            const String host(record->host);
            if (m_dvbin) m_dvbin->ConnectToServer(host, uint16_t(record->port));
        }
        else
        {
            // Both keys return to 0 along with both statuses. The keys then agree, so the refused
            // request is not found again in the next pass.
            k->SetCurrentServer(0);
            c.SetCurrentServerKey(0);
            k->SetCurrentServerStatus(0);
            c.SetServerStatus(0);
            if (m_dvbin) m_dvbin->ConnectToServer(String(), DVBINConnection::kNoPort);
        }
    }
    else
        k->SetCurrentServerStatus(uint32_t(c.GetServerStatus()));

    // A session the scripts asked for is joined (or, key 0, left) once the server is connected.
    const uint32_t sessionKey = k->GetCurrentSession();
    if (k->GetCurrentSessionStatus() == NetworkConfig::kStatusPending && sessionKey != c.GetCurrentSessionKey())
    {
        // The request waits for the connection. Returning before the key is stored leaves the two
        // keys different, so a later pass finds the request again.
        if (c.GetServerStatus() != NetworkConfig::kStatusConnected) return;
        c.SetCurrentSessionKey(sessionKey);
        const int32_t status = sessionKey ? NetworkConfig::kStatusPending : 0;
        c.SetSessionStatus(status);
        k->SetCurrentSessionStatus(uint32_t(status));
        DVBINConnection* link = m_dvbin ? m_dvbin->GetMessageLink() : nullptr;
        // The message is told only whether to join or leave, so the session key is stored in the
        // configuration before it is sent. A leave is complete at once with status 0, while a join
        // stays pending.
        if (link) link->SendMessage(sessionKey ? DVBINConnection::kKindJoin : DVBINConnection::kKindLeave, -1, 0, false);
    }
    else
        k->SetCurrentSessionStatus(uint32_t(c.GetSessionStatus()));
}

void NetworkManager::Reset(uint32_t keepRunning)
{
    m_stopping = 1;
    if (m_config)
    {
        m_config->Reset();
        if (NetworkSession* k = KernelSession(m_kernel))
        {
            // The scripts' table is emptied together with the configuration's. Left full, it would
            // be the larger one, and SyncServers would enter the old servers again.
            k->GetServerTable().Empty(true);
            k->ResetStatuses();
            // The environment server came with the configuration: it goes with it.
            k->SetEnvironmentURL(String());
        }
        // This has to follow the clearing of the URL: with the old one still in place, SyncServers
        // would select the old environment server again.
        SyncServers();
    }
    if (m_http) m_http->CancelAll(keepRunning != 0);
    if (m_dvbin) m_dvbin->Reset();
    // The stopping flag is up during the whole reset and comes down only if the manager is to go
    // on running.
    m_stopping = keepRunning ? 0 : 1;
}

void NetworkManager::SetEnvironmentServer(const String& url, const String& sessionText)
{
    // Both sides are set together. If the configuration alone changed, the next SyncServers would
    // find the kernel's old URL and switch back to it.
    if (m_config) m_config->SetEnvironmentServer(url, sessionText);
    if (NetworkSession* k = KernelSession(m_kernel)) k->SetEnvironmentURL(url);
}

void NetworkManager::SetConnectionFailedCallback(ConnectionFailedCallback hook, void* userData)
{
    m_connectionFailedCallback = hook;
    m_connectionFailedUserData = hook ? userData : nullptr;
}

uint32_t NetworkManager::CallConnectionFailedCallback(uint32_t code)
{
    // With no callback set the answer is 1.
    return m_connectionFailedCallback ? m_connectionFailedCallback(m_connectionFailedUserData, code) : 1;
}

// ---- URLs ----

void NetworkManager::SetSourcePage(const String& url)
{
    // The first page accepted stands: once the HTTP manager has a source page, later calls change
    // nothing.
    if (!m_http || !m_http->GetSourcePage().IsEmpty()) return;
    if (url.Find("http://", 0, String::kNotFound, false) == String::kNotFound) return;
    const uint32_t slash = url.FindLast("/");
    const String page = slash == String::kNotFound ? url : String::Left(url, slash + 1);
    m_http->SetSourcePage(page);
    m_sourcePage.Assign(page);
    Log::MessageF(kLogChannelNone, "change Source Page to %s ", page.Chars());
}

String NetworkManager::MakeAbsoluteURL(const String& url, const String& base) const
{
    if (url.Find("://") != String::kNotFound) return url;
    const String& page = !base.IsEmpty() ? base : (m_http ? m_http->GetSourcePage() : base);
    if (page.IsEmpty()) return url;
    if (url.GetLength() > 0 && url[0] == '/') return String::Concat(SchemeAndHost(page), url);
    return String::Concat(page, url);
}

bool NetworkManager::GetURLHostAndPort(const String& url, String& host, uint16_t& port, bool& https)
{
    https = url.GetLength() >= 5 && String::Left(url, 5).Compare(String("https"), false) == 0;
    const uint32_t scheme = url.Find("://");
    const uint32_t start = scheme == String::kNotFound ? 0 : scheme + 3;
    const uint32_t slash = url.Find("/", start);
    const bool noSlash = slash == String::kNotFound;
    const String hostPart = String::Mid(url, start, noSlash ? String::kNotFound : slash - start);
    const uint32_t colon = hostPart.Find(":");
    if (colon == String::kNotFound)
    {
        host = hostPart;
        port = https ? 443 : 80;
    }
    else
    {
        host = String::Left(hostPart, colon);
        uint32_t value = 0;
        String::Mid(hostPart, colon + 1, String::kNotFound).ToUnsigned(&value);
        port = uint16_t(value);
    }
    return noSlash;
}

void NetworkManager::SplitHostAndPort(const String& text, String& host, int32_t& port)
{
    // The text is a plain address without a scheme, so the first ':' ends the host: "host:9000"
    // gives "host" and 9000, and "host" alone gets kDefaultServerPort.
    const uint32_t colon = text.Find(":");
    if (colon == String::kNotFound)
    {
        host = text;
        port = kDefaultServerPort;
        return;
    }
    host = String::Left(text, colon);
    int32_t value = 0;
    String::Mid(text, colon + 1, String::kNotFound).ToInteger(&value);
    port = value;
}

String NetworkManager::GetLocalAddress()
{
    std::string name;
    std::vector<uint32_t> addresses;
    if (!PlatformNetwork::GetHostName(name) || !PlatformNetwork::ResolveIPv4(name, addresses)) return String();
    // The host name is the answer when no private address is found. Of several private addresses,
    // the last in the list is returned.
    String result(name.c_str());
    for (uint32_t address : addresses)
    {
        if (address == 0xFFFFFFFFu) continue;
        const bool isPrivate = (address >> 24) == 10 || (address >> 20) == ((172u << 4) | 1u) || (address >> 16) == ((192u << 8) | 168u);
        if (!isPrivate) continue;
        char text[16];
        std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 255, (address >> 8) & 255, address & 255);
        result = text;
    }
    return result;
}

// ---- the kernel's networking hooks ----

void NetworkManager::ForgetServers()
{
    // Callers must have checked m_config. The keys go with the records they name, and the kernel's
    // table is emptied too, since SyncServers would otherwise enter its servers again. The service
    // records stay, so OnAuthenticate still finds the authentication server afterwards.
    m_config->SetCurrentServerKey(0);
    m_config->SetCurrentSessionKey(0);
    m_config->SetServerStatus(0);
    m_config->SetSessionStatus(0);
    m_config->ClearServers();
    if (NetworkSession* k = KernelSession(m_kernel)) k->GetServerTable().Empty(true);
}

void NetworkManager::OnOpenURL(const String& url, const String& target, void* userData)
{
    HTTPConnectionManager* http = userData ? static_cast<NetworkManager*>(userData)->m_http : nullptr;
    if (http) http->OpenURL(url, target);
}

void NetworkManager::OnCreateServer(uint16_t port, void* userData)
{
    DVBINConnectionManager* dvbin = userData ? static_cast<NetworkManager*>(userData)->m_dvbin : nullptr;
    if (dvbin) dvbin->CreateServer(port);
}

void NetworkManager::OnSearchServers(uint16_t port, void* userData)
{
    NetworkManager* self = static_cast<NetworkManager*>(userData);
    if (!self || !self->m_dvbin || !self->m_config) return;
    NetworkConfig& c = *self->m_config;
    self->ForgetServers();
    NetworkSession* k = KernelSession(self->m_kernel);
    c.SetNetworkState(NetworkConfig::kStatusPending);
    // The kernel's status is set here as well, so the scripts see the search as pending at once
    // and not only after the next SyncServers.
    if (k) k->SetStatus(NetworkConfig::kStatusPending);
    self->m_dvbin->SearchServers(port);
}

void NetworkManager::OnAuthenticate(const String& url, const String& login, const String& password, void* userData)
{
    NetworkManager* self = static_cast<NetworkManager*>(userData);
    if (!self || !self->m_http || !self->m_config) return;
    NetworkConfig& c = *self->m_config;
    self->ForgetServers();

    String target;
    // An empty URL means the authentication server already known. If that has no address, no
    // request is made and the network state stays as it was.
    if (url.IsEmpty())
    {
        const ServerRecord* record = c.GetAuthenticationServer();
        if (!record || record->host.IsEmpty()) return;
        target.Assign(record->host);
    }
    else
    {
        target.Assign(url);
        // The first URL used for a login becomes the authentication server. While one is set,
        // another URL serves its own request without replacing it.
        if (c.GetAuthenticationServerKey() == 0)
        {
            c.SetAuthenticationServerKey(CRC32::ComputeString(url.Chars(), 0));
            if (ServerRecord* record = c.GetAuthenticationServer()) record->host.Assign(url);
        }
    }
    // The answer settles this state: OnNetworkEnvironmentReceived puts it back to 0 on failure,
    // and ParseNetworkEnvironment raises it to authenticated or, for an invalid user, puts it back
    // to 0.
    c.SetNetworkState(NetworkConfig::kStatusPending);
    // The form body takes encoded text: a password holding '&' or '=' stays one field.
    String encodedLogin(login), encodedPassword(password);
    encodedLogin.EncodeURL();
    encodedPassword.EncodeURL();
    // The fields are handed over before the request is created, as CreatePostRequest is given no
    // body of its own.
    self->m_http->AddPostField(String("LOGIN"), encodedLogin);
    self->m_http->AddPostField(String("PWD"), encodedPassword);
    // The record's session text is a credential of its own server: a login to another host
    // carries none (that host's own cookies go instead, as for any request).
    const ServerRecord* record = c.GetAuthenticationServer();
    String cookies;
    if (record && IsSameHostAndPort(target, record->host)) cookies.Assign(record->sessionText);
    // The manager is passed as owner as well as user data. The owner is thus not 0, and a failed
    // login is not recorded as a failed configuration download.
    self->m_http->CreatePostRequest(target, cookies, &OnNetworkEnvironmentReceived, reinterpret_cast<uintptr_t>(self),
                                    reinterpret_cast<uintptr_t>(self));
}

void NetworkManager::OnDisconnect(void* userData)
{
    NetworkManager* self = static_cast<NetworkManager*>(userData);
    if (!self || !self->m_dvbin || !self->m_config) return;
    self->m_dvbin->ConnectToServer(String(), DVBINConnection::kNoPort);
    self->m_dvbin->SearchServers(0xFFFF);
    NetworkConfig& c = *self->m_config;
    c.SetNetworkState(0);
    c.SetServerStatus(0);
    c.SetSessionStatus(0);
    c.SetCurrentServerKey(0);
    c.SetEnvironmentServerKey(0);
    c.SetDataServerKey(0);
    // This goes further than ForgetServers: the service records and the environment and data
    // server keys are dropped too. The authentication key stays, though its record is emptied out
    // with the table.
    c.GetServiceTable().Empty(true);
    c.ClearServers();
    if (NetworkSession* k = KernelSession(self->m_kernel))
    {
        k->GetServerTable().Empty(true);
        // The kernel's current server and URL are cleared before SyncServers runs, which would
        // otherwise take the old URL as a new choice of environment server.
        k->SetCurrentServer(0);
        k->SetEnvironmentURL(String());
    }
    self->SyncServers();
}

// ---- the network configuration reader ----

int32_t NetworkManager::OnNetworkEnvironmentReceived(const uint8_t* data, int32_t count, int64_t, bool complete, const char*, uintptr_t owner,
                                                     uintptr_t userData)
{
    NetworkManager* self = reinterpret_cast<NetworkManager*>(userData);
    if (!self || !self->m_session || count == -2)
    {
        // The configuration download has no owner: the client stops waiting for it.
        if (self && owner == 0 && count == -2) self->m_configurationFailed = 1;
        // A pending state would never be settled once the request has failed, so it falls back to
        // 0. A state already settled is left alone.
        if (self && self->m_config && self->m_config->GetNetworkState() == NetworkConfig::kStatusPending) self->m_config->SetNetworkState(0);
        return -2;
    }
    // Nothing is parsed before the whole document is there, because each call of
    // ParseNetworkEnvironment clears the session and builds its tree anew.
    if (!complete || count == 0) return -16;
    if (!data || count < 0) return 0;
    return self->ParseNetworkEnvironment(data, uint32_t(count));
}

bool NetworkManager::ReadNetworkEnvironment(const uint8_t* data, uint32_t count)
{
    // ParseNetworkEnvironment uses m_session without a test, so both of its callers check it
    // beforehand.
    if (!m_session) return false;
    return ParseNetworkEnvironment(data, count) == 0;
}

// Returns 0 once the XML could be read, even if it has no root element, and the byte count if it
// could not; ReadNetworkEnvironment turns this into true or false. Records are entered as the
// elements are read, except the game servers, which are collected first.
int32_t NetworkManager::ParseNetworkEnvironment(const uint8_t* data, uint32_t count)
{
    ClientGameSession& session = *m_session;
    String text;
    text.AppendBytes(count, data);
    // Decoding comes before parsing, so that an encoded '<' reaches the XML reader as markup.
    text.DecodeURL();
    // Only its size: the document carries the session texts the servers take as credentials.
    Log::Message(kLogChannelEnvironment, "Network Environement");
    Log::MessageF(kLogChannelEnvironment, "%u bytes", count);

    if (!session.IsEmpty()) session.Clear();
    if (!session.CreateFromString(text.Chars()))
    {
        // A document that broke off halfway leaves no partial tree in the session, and no record
        // has been changed at this point.
        session.Clear();
        Log::WarningF(kLogChannelEnvironment, "incomplete XML : %s", session.GetParseErrorMessage().Chars());
        session.ResetParseError();
        return int32_t(count);
    }
    // Whatever this document holds, it is configuration, not the answer of one user's request.
    session.SetEnvironmentAnswerUser(ClientGameSession::kNoUser);
    XMLNode* root = session.GetRootElement();
    if (!root) return 0;
    NetworkConfig& config = *m_config;
    Game* game = session.GetGame();

    // Elements and attributes have a short and a long name. The short one is looked for first, and
    // the long one only when it is absent.
    XMLNode* network = root->GetFirstChild("N");
    if (!network) network = root->GetFirstChild("Network");
    ListedServers listedServers;
    for (uint32_t i = 0; network && i < network->GetChildCount(); ++i)
    {
        const XMLNode* child = network->GetChildAt(i);
        const String& kind = child->GetName();
        const char* address = EnvironmentXML::GetAttribute(child, "u", "url");
        const char* session1 = EnvironmentXML::GetAttribute(child, "s", "session");
        // The "ids" attribute counts only when neither session attribute is present. With none of
        // the three the text is empty, and the address is still accepted.
        const char* sessionText = session1 ? session1 : EnvironmentXML::GetAttribute(child, "ids", nullptr);
        const String sessionValue(sessionText ? sessionText : "");
        if (kind == "VS" || kind == "VekServer" || kind == "S")
        {
            if (!address) continue;
            const char* name = EnvironmentXML::GetAttribute(child, "n", "name");
            const uint32_t at = listedServers.AddEmpty(true);
            if (at == ListedServers::kInvalidIndex) continue;
            listedServers[at].address = address;
            listedServers[at].name = name ? name : "";
            listedServers[at].session.Assign(sessionValue);
        }
        else if (kind == "ES" || kind == "EnvServer" || kind == "I")
        {
            if (!address)
            {
                Log::Warning(kLogChannelConfiguration, "Malformed network configuration (Environnement Server address missing).");
                continue;
            }
            if (game)
            {
                const char* method = EnvironmentXML::GetAttribute(child, "m", "method");
                // The option is written for each environment server with an address. Anything but
                // "POST", including no method at all, sets it to 0, so a choice from an earlier
                // document does not linger.
                game->SetOption(Game::kOptionDistantEnvironmentSendMethod, method && String(method).Compare(String("POST"), false) == 0 ? 1 : 0);
            }
            // "LOCAL" clears the key, which means no environment server. Another address goes
            // through the manager's own method, so that the kernel's URL changes with it.
            if (IsLocalAddress(address))
                config.SetEnvironmentServerKey(0);
            else
                SetEnvironmentServer(String(address), sessionValue);
        }
        else if (kind == "AS" || kind == "AuthServer")
        {
            if (!address)
            {
                Log::Warning(kLogChannelConfiguration, "Malformed network configuration (Authenticate Server address missing).");
                continue;
            }
            // Unlike a login URL, an address from the document replaces an authentication server
            // already set. The key comes first, because the lookup on the next line uses it.
            config.SetAuthenticationServerKey(CRC32::ComputeString(address, 0));
            if (ServerRecord* record = config.GetAuthenticationServer())
            {
                record->host = address;
                record->sessionText = sessionValue;
            }
        }
        else if (kind == "DS" || kind == "DataServer")
        {
            if (!address)
            {
                Log::Warning(kLogChannelConfiguration, "Malformed network configuration (Data Server address missing).");
                continue;
            }
            // A data server address wins on either side of the environment server: listed before
            // it, its key is no longer 0 and is left alone; listed after it, it replaces the key
            // that followed the environment server.
            if (IsLocalAddress(address))
                config.SetDataServerKey(0);
            else
                config.SetDataServer(String(address), sessionValue);
        }
    }

    // The servers are entered before the users are read, because the step for a user with network
    // state 0 asks whether the server table has entries.
    AddListedServers(config.GetServerTable(), listedServers);

    XMLNode* users = root->GetFirstChild("U");
    if (!users) users = root->GetFirstChild("Users");
    for (uint32_t i = 0; users && i < users->GetChildCount(); ++i)
    {
        const XMLNode* child = users->GetChildAt(i);
        if (child->GetName() != "L" && child->GetName() != "Local") continue;
        const char* id = EnvironmentXML::GetAttribute(child, "idu", "userId");
        if (!id)
        {
            Log::Warning(kLogChannelConfiguration, "Malformed network configuration (User id missing).");
            continue;
        }
        uint32_t value = 0;
        // The id "42" is valid; "INVALID" in any case, text that is no number and 4294967295 are
        // not. An invalid id ends a pending login with state 0, and the user's id is not changed.
        const bool invalid = String(id).Compare(String("INVALID"), false) == 0 || !String(id).ToUnsigned(&value) || value == 0xFFFFFFFFu;
        if (invalid)
        {
            if (config.GetNetworkState() == NetworkConfig::kStatusPending) config.SetNetworkState(0);
            continue;
        }
        // A valid user completes a pending login. From state 0 it needs a configuration with at
        // least one server or service record: a document with just a user leaves the state at 0.
        if (config.GetNetworkState() == NetworkConfig::kStatusPending
            || (config.GetNetworkState() == 0 && (config.GetServerTable().GetCount() != 0 || config.GetServiceTable().GetCount() != 0)))
            config.SetNetworkState(NetworkConfig::kStatusAuthenticated);
        if (game)
        {
            Log::MessageF(kLogChannelEnvironment, "Local User : %i", int(value));
            // The user who has the game's default id gets the one from the document. Without a
            // game this is skipped, but the network state has still been set.
            session.ChangeUserID(game->GetDefaultUserID(), value);
        }
    }
    // Still pending here means that no user entry settled the login, for instance because the
    // document lists none, and it then counts as authenticated. After an invalid id the state is
    // 0, so this line does not raise it.
    if (config.GetNetworkState() == NetworkConfig::kStatusPending) config.SetNetworkState(NetworkConfig::kStatusAuthenticated);
    return 0;
}
