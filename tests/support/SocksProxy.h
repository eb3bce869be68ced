#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

// A SOCKS 4 proxy for tests: Debian's danted on 127.0.0.1 at a free port, with a configuration
// that passes connects only to 127.0.0.0/8 and blocks every other destination, so the proxy
// never reaches beyond this machine. Stopped when destroyed.
class SocksProxy
{
public:
    SocksProxy();
    ~SocksProxy();
    SocksProxy(const SocksProxy&) = delete;
    SocksProxy& operator=(const SocksProxy&) = delete;

    // Starts the proxy and waits until it accepts; false (with the reason) when it cannot.
    bool        Start(std::string& error);
    uint16_t    GetPort() const { return m_port; }

private:
    std::string m_folder;
    pid_t       m_pid;
    uint16_t    m_port;
};
