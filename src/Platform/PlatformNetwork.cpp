/*
 * Answers questions about the proxy, host name, host addresses and first network interface, either
 * from values a test has set or from the operating system. Each group has its own "set" flag, so
 * one can be replaced while the others still come from the machine; the proxy has no system source
 * and fails until set. One mutex guards the injected values, and it is released before any system
 * call so that a slow name lookup does not block other threads. IPv4 addresses are handed out in
 * host byte order.
 */
#include "Platform/PlatformNetwork.h"
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
std::mutex g_lock;

bool        g_proxySet = false;
bool        g_proxyAnswered = false;
std::string g_proxyHost;
int32_t     g_proxyPort = 0;

bool                  g_hostSet = false;
// Reading the name and resolving it can fail separately: a test may give a readable name that does
// not resolve.
bool                  g_hostReadable = false;
bool                  g_hostResolves = false;
std::string           g_hostName;
std::vector<uint32_t> g_hostAddresses;

bool     g_interfaceSet = false;
bool     g_interfaceHasAddress = false;
uint32_t g_interfaceAddress = 0;
}

bool PlatformNetwork::GetSocksProxy(std::string& host, int32_t& port)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // On failure host and port keep the caller's values.
    if (!g_proxySet || !g_proxyAnswered) return false; // the system keeps no proxy setting
    host = g_proxyHost;
    port = g_proxyPort;
    return true;
}

bool PlatformNetwork::GetHostName(std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_hostSet)
        {
            if (!g_hostReadable) return false;
            name = g_hostName;
            return true;
        }
    }
    char text[256];
    if (gethostname(text, sizeof(text)) != 0) return false;
    // gethostname need not write a final zero when the name is cut short, so the last byte is
    // forced to zero.
    text[sizeof(text) - 1] = 0;
    name = text;
    return true;
}

bool PlatformNetwork::ResolveIPv4(const std::string& name, std::vector<uint32_t>& addresses)
{
    addresses.clear();
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_hostSet)
        {
            // Only the name the test gave resolves, to the addresses it gave.
            if (!g_hostResolves || name != g_hostName) return false;
            // May be empty: a non-null array with count 0 still resolves, to no addresses.
            addresses = g_hostAddresses;
            return true;
        }
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo can list the same address once for each type, which would
    // put duplicates in the result.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next)
        if (entry->ai_family == AF_INET && entry->ai_addr)
            addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr));
    freeaddrinfo(list);
    return true;
}

bool PlatformNetwork::GetFirstInterfaceIPv4(uint32_t& address)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_interfaceSet)
        {
            // With no injected address this writes 0 and returns false, whereas a failed search of
            // the machine leaves address unchanged.
            address = g_interfaceAddress;
            return g_interfaceHasAddress;
        }
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next)
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
        {
            address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
            found = true;
        }
    freeifaddrs(list);
    return found;
}

void PlatformNetwork::SetFirstInterfaceAddress(const char* dotted)
{
    std::lock_guard<std::mutex> lock(g_lock);
    in_addr address;
    g_interfaceSet = true;
    g_interfaceHasAddress = dotted && inet_pton(AF_INET, dotted, &address) == 1;
    g_interfaceAddress = g_interfaceHasAddress ? ntohl(address.s_addr) : 0;
}

void PlatformNetwork::SetSocksProxy(bool answered, const char* host, int32_t port)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_proxySet = true;
    g_proxyAnswered = answered;
    g_proxyHost = host ? host : "";
    g_proxyPort = port;
}

void PlatformNetwork::SetHostAddresses(const char* hostName, const char* const* addresses, uint32_t count)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_hostSet = true;
    g_hostReadable = hostName != nullptr;
    g_hostName = hostName ? hostName : "";
    // A null array makes every lookup fail, unlike an empty one.
    g_hostResolves = addresses != nullptr;
    g_hostAddresses.clear();
    for (uint32_t i = 0; addresses && i < count; ++i)
    {
        in_addr address;
        // Null or malformed entries are dropped, so fewer than count addresses may be stored.
        if (addresses[i] && inet_pton(AF_INET, addresses[i], &address) == 1) g_hostAddresses.push_back(ntohl(address.s_addr));
    }
}

void PlatformNetwork::ResetToMachine()
{
    std::lock_guard<std::mutex> lock(g_lock);
    // Clearing the "set" flags is what restores the machine's answers; values left behind, such as
    // the host name, are not read until a setter overwrites them.
    g_proxySet = false;
    g_proxyAnswered = false;
    g_proxyHost.clear();
    g_hostSet = false;
    g_hostAddresses.clear();
    g_interfaceSet = false;
}
