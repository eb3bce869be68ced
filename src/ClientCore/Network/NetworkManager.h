#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"

class ClientGameSession;
class DVBINConnectionManager;
class HTTPConnectionManager;
class Kernel;
class NetworkConfig;

// The player's one entry into networking: it owns the HTTP and DVBIN connection managers
// and the network configuration, keeps the kernel's network session table in step with them
// and resolves URLs against the page the game came from.
class NetworkManager
{
public:
    // Asked when a connection cannot be made: (user data, code) -> nonzero to keep trying.
    typedef uint32_t (*ConnectionFailedCallback)(void* userData, uint32_t code);

    static constexpr int32_t kDefaultSocksPort = 1080;
    static constexpr uint32_t kDefaultSocketTimeout = 5;
    static constexpr uint16_t kDefaultServerPort = 5354;

    NetworkManager();
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // Creates the HTTP and DVBIN managers, reads the system's SOCKS proxy and installs the
    // kernel's five networking hooks. Always true.
    bool Init(Kernel* kernel, ClientGameSession* session);
    // Once per client frame: the DVBIN update, the table sync, then a worker's pending warning.
    void Update();
    // Takes the kernel's hooks back, destroys the managers and the configuration and lets go
    // of the session.
    void Shutdown();
    // Brings the kernel's network session table and the configuration in step: the scripts'
    // servers and requests into the configuration, the network layer's servers, sessions,
    // statuses and delays back to the scripts.
    void SyncServers();
    // Empties the configuration and the kernel's tables, cancels every request and resets
    // the DVBIN manager. keepRunning 0 leaves the manager stopping.
    void Reset(uint32_t keepRunning);

    void               SetSession(ClientGameSession* session) { m_session = session; }
    ClientGameSession* GetSession() const { return m_session; }
    Kernel*            GetKernel() const { return m_kernel; }
    HTTPConnectionManager*  GetHTTPConnectionManager() { return m_http; }
    DVBINConnectionManager* GetDVBINConnectionManager() { return m_dvbin; }
    NetworkConfig*          GetNetworkConfig() { return m_config; }

    // Selects the environment server in the configuration and tells the kernel its URL.
    void SetEnvironmentServer(const String& url, const String& sessionText);

    // ---- settings the client writes ----
    // 0 embedded, 1 stand-alone, 2 options, 3 about.
    void     SetClientMode(uint32_t mode) { m_clientMode = mode; }
    uint32_t GetClientMode() const { return m_clientMode; }
    void     SetSocketTimeout(uint32_t seconds) { m_socketTimeout = seconds; }
    uint32_t GetSocketTimeout() const { return m_socketTimeout; }
    const String& GetSocksProxyHost() const { return m_socksProxyHost; }
    int32_t       GetSocksProxyPort() const { return m_socksProxyPort; }
    void SetConnectionFailedCallback(ConnectionFailedCallback hook, void* userData);
    // The callback's answer; 1 when none is set.
    uint32_t CallConnectionFailedCallback(uint32_t code);
    bool     IsStopping() const { return m_stopping != 0; }
    // A warning left by a worker (any thread), logged by the next update on the frame thread.
    void     SetPendingWarning(const char* text);
    // The name of the remote-debug game whose peers may join whatever their game; empty (the
    // default) accepts no such game.
    const String& GetRemoteDebugGameName() const { return m_remoteDebugGameName; }
    void          SetRemoteDebugGameName(const String& name) { m_remoteDebugGameName.Assign(name); }

    // ---- URLs ----
    // Keeps the first page, up to its last '/', of the first http URL it is given.
    void          SetSourcePage(const String& url);
    const String& GetSourcePage() const { return m_sourcePage; }
    // A URL without "://" resolved against base, or the source page when base is empty; a
    // leading '/' keeps only the scheme and host of the base.
    String MakeAbsoluteURL(const String& url, const String& base) const;
    // Host and port of a URL (port 443 for https, else 80, unless given); true when the URL
    // has no '/' after its host (the caller then appends one).
    static bool GetURLHostAndPort(const String& url, String& host, uint16_t& port, bool& https);
    // "host:port", the port 5354 when absent.
    static void SplitHostAndPort(const String& text, String& host, int32_t& port);
    // The host's address on a private network (the last of its addresses in 10/8, 172.16/12
    // or 192.168/16), else its name; empty when the name cannot be read or resolved.
    static String GetLocalAddress();

    // ---- the kernel's networking hooks (user data: the manager) ----
    static void OnOpenURL(const String& url, const String& target, void* userData);
    static void OnCreateServer(uint16_t port, void* userData);
    static void OnSearchServers(uint16_t port, void* userData);
    // Posts the login and password to the authentication server (url, else the one the
    // configuration names); its answer is read as a network environment.
    static void OnAuthenticate(const String& url, const String& login, const String& password, void* userData);
    static void OnDisconnect(void* userData);

    // ---- the network configuration reader ----
    // Data handler of configuration and authentication answers (user data: the manager).
    // Parses the text into the session's document and applies its network and user
    // elements. -2 refused, -16 not complete yet, 0 read, the length when not well-formed.
    static int32_t OnNetworkEnvironmentReceived(const uint8_t* data, int32_t count, int64_t expected, bool complete, const char* header,
                                                uintptr_t owner, uintptr_t userData);
    // Whether the download of the network configuration (the request without owner) failed;
    // cleared when a new download is queued.
    bool HasConfigurationFailed() const { return m_configurationFailed != 0; }
    void SetConfigurationPending() { m_configurationFailed = 0; }
    // The same on bytes at hand (a local configuration file); true when they were read.
    bool ReadNetworkEnvironment(const uint8_t* data, uint32_t count);

private:
    // A new search or login starts without servers: current keys, statuses and both tables.
    void    ForgetServers();
    int32_t ParseNetworkEnvironment(const uint8_t* data, uint32_t count);

    Kernel*                 m_kernel;
    HTTPConnectionManager*  m_http;
    DVBINConnectionManager* m_dvbin;
    ClientGameSession*      m_session;
    ConnectionFailedCallback m_connectionFailedCallback;
    void*                   m_connectionFailedUserData;
    uint32_t                m_clientMode;
    NetworkConfig*          m_config;
    String                  m_sourcePage;
    String                  m_socksProxyHost;
    int32_t                 m_socksProxyPort;
    uint32_t                m_socketTimeout;
    uint8_t                 m_stopping;
    uint8_t                 m_configurationFailed;
    Mutex                   m_warningMutex;
    String                  m_pendingWarning;
    String                  m_remoteDebugGameName;
};
