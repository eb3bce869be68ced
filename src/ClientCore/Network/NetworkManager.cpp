#include "ClientCore/Network/NetworkManager.h"
#include <cstring>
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

// The kernel's open-URL hook: a page a script asks for goes to the host's URL handler
// through the HTTP manager (which names the target "_self" when none is given).
void OpenURLForKernel(const String& url, const String& target, void* userData)
{
    HTTPConnectionManager* http = static_cast<NetworkManager*>(userData)->GetHTTPConnectionManager();
    if (!url.IsEmpty() && http) http->OpenURL(url, target);
}
} // namespace

NetworkManager::NetworkManager()
    : m_kernel(nullptr), m_http(nullptr), m_dvbin(nullptr), m_session(nullptr), m_connectionFailedHook(nullptr),
      m_connectionFailedUserData(nullptr), m_clientMode(0), m_config(nullptr), m_sourcePage(DVBINConnection::kLocalHost),
      m_socksProxyPort(kDefaultSocksPort), m_socketTimeout(kDefaultSocketTimeout), m_stopping(0)
{
    m_config = VEK_NEW(NetworkConfig, kMemoryTagNetwork);
}

NetworkManager::~NetworkManager()
{
    Shutdown();
}

bool NetworkManager::Init(Kernel* kernel, ClientGameSession* session)
{
    m_kernel = kernel;
    m_session = session;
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
            m_dvbin->SetTag(kernel && kernel->GetRunMode() != 0 ? "DMN3" : "DMS3");
            m_dvbin->CreateServerLinks();
        }
    }
    if (kernel) kernel->SetOpenURLHook(&OpenURLForKernel, this);
    // This platform reports no SOCKS proxy: the proxy host stays empty.
    return true;
}

void NetworkManager::Update()
{
    if (m_dvbin) m_dvbin->Update();
    if (m_kernel && m_kernel->IsInitialized()) SyncServers();
    if (!m_pendingWarning.IsEmpty())
    {
        Log::Warning(kLogChannelNetwork, m_pendingWarning.GetText());
        m_pendingWarning.Empty();
        if (m_config)
        {
            m_config->SetServerStatus(0);
            m_config->SetSessionStatus(0);
        }
    }
}

void NetworkManager::Shutdown()
{
    m_stopping = 1;
    // Once, while the manager still runs: a second Shutdown (the destructor's) finds no HTTP
    // manager and leaves the kernel's hook to whoever set it since.
    if (m_kernel && m_http) m_kernel->SetOpenURLHook(nullptr, nullptr);
    if (m_http) VEK_DELETE(m_http);
    m_http = nullptr;
    if (m_dvbin) VEK_DELETE(m_dvbin);
    m_dvbin = nullptr;
    if (m_config) VEK_DELETE(m_config);
    m_config = nullptr;
    if (m_session) m_session->SetNetworkManager(nullptr);
    m_session = nullptr;
    m_pendingWarning.Empty();
    m_socksProxyHost.Empty();
    m_sourcePage.Empty();
}

void NetworkManager::SyncServers()
{
    NetworkSession* k = KernelSession(m_kernel);
    if (!k || !m_config) return;
    k->SetStatus(m_config->GetNetworkState());

    // The environment URL the scripts see selects the environment server.
    const uint32_t urlKey = CRC32::ComputeString(k->GetEnvironmentURL().GetText(), 0);
    if (urlKey != m_config->GetEnvironmentServerKey())
    {
        m_config->SetEnvironmentServerKey(urlKey);
        if (m_config->GetDataServerKey() == 0) m_config->SetDataServerKey(urlKey);
        ServerRecord* record = m_config->GetCurrentServer();
        if (record && record->host != k->GetEnvironmentURL())
        {
            record->host.Assign(k->GetEnvironmentURL());
            record->sessionText.Empty();
        }
    }
    if (m_config->GetServerStatus() == NetworkConfig::kStatusConnected && m_config->GetCurrentServerKey() != 0)
        if (const ServerRecord* record = m_config->GetServerTable().Get(m_config->GetCurrentServerKey()))
            k->SetPingDelays(record->currentPingDelay, record->averagePingDelay);
    // Requests of the scripts (status 1) wait for the connecting side; otherwise the kernel
    // shows the network layer's statuses.
    if (k->GetCurrentServerStatus() != NetworkConfig::kStatusPending) k->SetCurrentServerStatus(uint32_t(m_config->GetServerStatus()));
    if (k->GetCurrentSessionStatus() != NetworkConfig::kStatusPending) k->SetCurrentSessionStatus(uint32_t(m_config->GetSessionStatus()));
}

void NetworkManager::ResetConfiguration(uint32_t keepRunning)
{
    m_stopping = 1;
    if (m_config)
    {
        m_config->Reset();
        if (NetworkSession* k = KernelSession(m_kernel))
        {
            k->ResetStatuses();
            // The environment server came with the configuration: it goes with it.
            k->SetEnvironmentURL(String());
        }
        SyncServers();
    }
    if (m_http) m_http->CancelAll(keepRunning != 0);
    if (m_dvbin) m_dvbin->Reset();
    m_stopping = keepRunning ? 0 : 1;
}

void NetworkManager::SetEnvironmentServer(const String& url, const String& sessionText)
{
    if (m_config) m_config->SetEnvironmentServer(url, sessionText);
    if (NetworkSession* k = KernelSession(m_kernel)) k->SetEnvironmentURL(url);
}

void NetworkManager::SetConnectionFailedHook(ConnectionFailedHook hook, void* userData)
{
    m_connectionFailedHook = hook;
    m_connectionFailedUserData = hook ? userData : nullptr;
}

uint32_t NetworkManager::CallConnectionFailedCallback(uint32_t code)
{
    return m_connectionFailedHook ? m_connectionFailedHook(m_connectionFailedUserData, code) : 1;
}

// ---- URLs ----

void NetworkManager::SetSourcePage(const String& url)
{
    if (!m_http || !m_http->GetSourcePage().IsEmpty()) return;
    if (url.Find("http://", 0, String::kNotFound, false) == String::kNotFound) return;
    const uint32_t slash = url.FindLast("/");
    const String page = slash == String::kNotFound ? url : String::Left(url, slash + 1);
    m_http->SetSourcePage(page);
    m_sourcePage.Assign(page);
    Log::MessageF(kLogChannelNone, "change Source Page to %s ", page.GetText());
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

// ---- the network configuration reader ----

int32_t NetworkManager::OnNetworkEnvironmentReceived(const uint8_t* data, int32_t count, int32_t, bool complete, const char*, uintptr_t,
                                                     uintptr_t userData)
{
    NetworkManager* self = reinterpret_cast<NetworkManager*>(userData);
    if (!self || !self->m_session || count == -2)
    {
        if (self && self->m_config && self->m_config->GetNetworkState() == NetworkConfig::kStatusPending) self->m_config->SetNetworkState(0);
        return -2;
    }
    if (!complete || count == 0) return -16;
    if (!data || count < 0) return 0;
    return self->ParseNetworkEnvironment(data, uint32_t(count));
}

bool NetworkManager::ReadNetworkEnvironment(const uint8_t* data, uint32_t count)
{
    if (!m_session) return false;
    return ParseNetworkEnvironment(data, count) == 0;
}

int32_t NetworkManager::ParseNetworkEnvironment(const uint8_t* data, uint32_t count)
{
    ClientGameSession& session = *m_session;
    String text;
    text.AppendBytes(count, data);
    text.DecodeURL();
    Log::Message(kLogChannelEnvironment, "Network Environement");
    Log::Message(kLogChannelEnvironment, text.GetText());

    if (!session.IsEmpty()) session.Empty();
    if (!session.CreateFromString(text.GetText()))
    {
        session.Empty();
        Log::WarningF(kLogChannelEnvironment, "incomplete XML : %s", session.GetParseErrorMessage().GetText());
        session.ResetParseError();
        return int32_t(count);
    }
    // Whatever this document holds, it is configuration, not the answer of one user's request.
    session.SetEnvironmentAnswerUser(ClientGameSession::kNoUser);
    XMLNode* root = session.GetRootElement();
    if (!root) return 0;
    NetworkConfig& config = *m_config;
    Game* game = session.GetGame();

    XMLNode* network = root->GetFirstChild("N");
    if (!network) network = root->GetFirstChild("Network");
    for (uint32_t i = 0; network && i < network->GetChildCount(); ++i)
    {
        const XMLNode* child = network->GetChildAt(i);
        const String& kind = child->GetName();
        const char* address = EnvironmentXML::GetAttribute(child, "u", "url");
        const char* session1 = EnvironmentXML::GetAttribute(child, "s", "session");
        const char* sessionText = session1 ? session1 : EnvironmentXML::GetAttribute(child, "ids", nullptr);
        const String sessionValue(sessionText ? sessionText : "");
        if (kind == "VS" || kind == "VekServer" || kind == "S")
        {
            if (!address) continue;
            const char* name = EnvironmentXML::GetAttribute(child, "n", "name");
            const String serverName(name ? name : "");
            const uint32_t key = CRC32::ComputeString(serverName.GetText(), 0);
            ServerRecord* record = config.GetServerTable().Get(key);
            if (!record && config.GetServerTable().AddEmpty(key)) record = config.GetServerTable().Get(key);
            if (!record) continue;
            SplitHostAndPort(String(address), record->host, record->port);
            record->sessionText = sessionValue;
            record->name = serverName;
            record->key = key;
            const uint32_t sessionKey = CRC32::ComputeString(sessionValue.GetText(), 0);
            if (sessionKey != 0)
            {
                SessionInfo* info = record->sessions.Get(sessionKey);
                if (!info && record->sessions.AddEmpty(sessionKey)) info = record->sessions.Get(sessionKey);
                if (info) info->name = sessionValue;
            }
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
                game->SetOption(Game::kOptionDistantEnvironmentSendMethod, method && String(method).Compare(String("POST"), false) == 0 ? 1 : 0);
            }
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
            if (IsLocalAddress(address))
                config.SetDataServerKey(0);
            else
                config.SetDataServer(String(address), sessionValue);
        }
    }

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
        const bool invalid = String(id).Compare(String("INVALID"), false) == 0 || !String(id).ToUnsigned(&value) || value == 0xFFFFFFFFu;
        if (invalid)
        {
            if (config.GetNetworkState() == NetworkConfig::kStatusPending) config.SetNetworkState(0);
            continue;
        }
        if (config.GetNetworkState() == NetworkConfig::kStatusPending
            || (config.GetNetworkState() == 0 && (config.GetServerTable().GetCount() != 0 || config.GetServiceTable().GetCount() != 0)))
            config.SetNetworkState(NetworkConfig::kStatusAuthenticated);
        if (game)
        {
            Log::MessageF(kLogChannelEnvironment, "Local User : %i", int(value));
            session.ChangeUserID(game->GetDefaultUserID(), value);
        }
    }
    if (config.GetNetworkState() == NetworkConfig::kStatusPending) config.SetNetworkState(NetworkConfig::kStatusAuthenticated);
    return 0;
}
