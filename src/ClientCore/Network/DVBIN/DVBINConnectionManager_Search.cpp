// The local-network server search: one host of the local subnet probed per pass of the worker,
// and the hand-over of what it found to the frame thread.
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Platform/PlatformNetwork.h"

namespace
{
// The last host number probed; 127 is never probed.
constexpr int32_t  kLastSearchHost = 246;
constexpr int32_t  kSkippedSearchHost = 127;
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

void SetTimeouts(int socket, int32_t sendSeconds, int32_t receiveSeconds, int32_t receiveMicroseconds)
{
    timeval send = { sendSeconds, 0 };
    timeval receive = { receiveSeconds, receiveMicroseconds };
    linger lingering = { 1, 1 };
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive));
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &lingering, sizeof(lingering));
}

void CloseProbe(int socket)
{
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

// Waits up to a second for the socket to become readable (and writable, when asked).
bool WaitReady(int socket, bool writable)
{
    if (socket >= FD_SETSIZE) return false;
    fd_set reads, writes;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_SET(socket, &reads);
    if (writable) FD_SET(socket, &writes);
    timeval wait = { 1, 0 };
    return select(socket + 1, &reads, writable ? &writes : nullptr, nullptr, &wait) > 0;
}

// The private and loopback ranges the search may walk (host order).
bool IsSearchable(uint32_t address)
{
    return (address >> 24) == 10 || (address >> 24) == 127 || (address & 0xFFF00000u) == 0xAC100000u || (address & 0xFFFF0000u) == 0xC0A80000u;
}
} // namespace

uint32_t DVBINConnectionManager::GetFirstIPv4Address()
{
    uint32_t address = 0;
    if (!PlatformNetwork::GetFirstInterfaceIPv4(address)) return kNoAddress;
    return htonl(address);
}

void DVBINConnectionManager::ProbeNextHost()
{
    // 1. A network state that left "pending" ends the search quietly.
    if (m_networkState.load() != NetworkConfig::kStatusPending)
    {
        m_searchHost = 1;
        m_searchPort = -1;
        return;
    }
    // 2. No search, or every host tried.
    const int32_t port = m_searchPort.load();
    if (port == -1)
    {
        FinishSearch(nullptr, -1);
        return;
    }
    if (m_searchHost.load() > kLastSearchHost)
    {
        m_searchPort = -1;
        FinishSearch(nullptr, -1);
        return;
    }
    // 3. The subnet of the first interface; with none (all ones, or 0) the loopback one. An
    // address outside the private ranges probes nothing.
    const uint32_t local = ntohl(GetFirstIPv4Address());
    const bool none = local == ntohl(kNoAddress) || local == 0;
    if (none || IsSearchable(local))
    {
        const uint32_t base = none ? 0x7F000000u : (local & 0xFFFFFF00u);
        // 4. Host 127 is never probed.
        if (m_searchHost.load() == kSkippedSearchHost) m_searchHost = kSkippedSearchHost + 1;
        const uint32_t candidate = base + uint32_t(m_searchHost.load());
        if (ProbeHost(candidate, uint16_t(port)))
        {
            // 8. The first server that answers ends the search.
            in_addr address;
            address.s_addr = htonl(candidate);
            char dotted[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &address, dotted, sizeof(dotted));
            m_searchPort = -1;
            FinishSearch(dotted, port);
        }
    }
    // 9.
    ++m_searchHost;
}

bool DVBINConnectionManager::ProbeHost(uint32_t address, uint16_t port)
{
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(address);
    target.sin_port = htons(port);

    // 5. Presence: a non-blocking connect, given a second to get anywhere.
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) return false;
    int on = 1;
    ioctl(socket, FIONBIO, &on);
    SetTimeouts(socket, 1, 1, 0);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0 || errno == EISCONN)
        CloseProbe(socket);
    else if (errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN || errno == EALREADY)
    {
        const bool ready = WaitReady(socket, true);
        CloseProbe(socket);
        if (!ready) return false;
    }
    else
    {
        close(socket);
        return false;
    }

    // 6. The probe itself, on a blocking socket.
    socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) return false;
    const int32_t timeout = int32_t(m_owner ? m_owner->GetSocketTimeout() : NetworkManager::kDefaultSocketTimeout);
    SetTimeouts(socket, timeout, 0, 1);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0)
    {
        CloseProbe(socket);
        return false;
    }
    // 7. A ping for every local player; a server answers with at least one byte. It answers
    // at its next frame, so the first byte is given a second to come.
    if (!m_probeWriter && m_owner)
    {
        m_probeWriter = VEK_NEW(DVBINConnection, kMemoryTagNetwork);
        if (m_probeWriter) m_probeWriter->SetOwner(m_owner);
    }
    Buffer pings;
    bool answered = false;
    if (m_probeWriter && m_probeWriter->WritePacket(DVBINConnection::kKindPing, -1, 0, pings, false) &&
        send(socket, pings.GetData(), pings.GetSize(), MSG_NOSIGNAL) > 0 && WaitReady(socket, false))
        answered = recv(socket, pings.GetData(), pings.GetSize(), 0) > 0;
    CloseProbe(socket);
    return answered;
}

void DVBINConnectionManager::FinishSearch(const char* foundHost, int32_t port)
{
    {
        MutexLock lock(m_searchMutex);
        m_foundHost = foundHost ? foundHost : "";
        m_foundPort = port;
    }
    m_searchFinished = 1;
}

void DVBINConnectionManager::ApplySearchResult()
{
    NetworkConfig* config = m_owner ? m_owner->GetNetworkConfig() : nullptr;
    if (m_searchFinished.exchange(0))
    {
        String host;
        int32_t port;
        {
            MutexLock lock(m_searchMutex);
            host.Assign(m_foundHost);
            port = m_foundPort;
            m_foundHost.Empty();
        }
        if (config && !host.IsEmpty())
        {
            // The server is named and reached by its dotted address, and offers "Default".
            const uint32_t key = CRC32::ComputeString(host.Chars(), 0);
            ServerRecord* record = config->GetServerTable().Get(key);
            if (!record && config->GetServerTable().AddEmpty(key)) record = config->GetServerTable().Get(key);
            if (record)
            {
                record->key = key;
                record->host = host;
                record->port = port;
                record->sessionText = kDefaultGroup;
                record->name = host;
            }
        }
        if (config) config->SetNetworkState(NetworkConfig::kStatusSearchFinished);
    }
    if (config) m_networkState = config->GetNetworkState();
}
