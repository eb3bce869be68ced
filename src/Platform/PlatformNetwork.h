#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The network facts the system gives: its SOCKS proxy setting, the host's name and the IPv4
// addresses that name resolves to. Tests replace the answers, so no test reads this machine's
// own names or interfaces.
class PlatformNetwork
{
public:
    // The system's SOCKS proxy; false when the system has no proxy setting (as on this
    // platform, unless a test answers one).
    static bool GetSocksProxy(std::string& host, int32_t& port);
    // The host's name; false when it cannot be read.
    static bool GetHostName(std::string& name);
    // The IPv4 addresses of a name in the order the resolver gives them, each in host byte
    // order; false when the name does not resolve.
    static bool ResolveIPv4(const std::string& name, std::vector<uint32_t>& addresses);
    // The IPv4 address of the first interface that has one, in host byte order; false when
    // there is none or the interfaces cannot be read.
    static bool GetFirstInterfaceIPv4(uint32_t& address);

    // Stand-in side.
    static void SetSocksProxy(bool answered, const char* host, int32_t port);
    // hostName null: the name cannot be read. addresses null: the name does not resolve.
    static void SetHostAddresses(const char* hostName, const char* const* addresses, uint32_t count);
    // dotted null: no interface has an IPv4 address.
    static void SetFirstInterfaceAddress(const char* dotted);
    static void ResetToMachine();
};
