#pragma once
// Sockets on 127.0.0.1 for the network tests: a free port, and a listener at one.
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The loopback address at a port.
inline sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A listening socket on 127.0.0.1 at a free port; closed when it goes.
struct LoopbackListener
{
    int      fd = -1;
    uint16_t port = 0;
    explicit LoopbackListener(int backlog = 8)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = LoopbackAddress(0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(fd, backlog);
        socklen_t n = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~LoopbackListener() { Close(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    void Close()
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // The next connection within ms milliseconds, or -1.
    int Accept(int ms = 2000) const
    {
        pollfd p = { fd, POLLIN, 0 };
        return poll(&p, 1, ms) == 1 ? accept(fd, nullptr, nullptr) : -1;
    }
};

// A port nothing listens on (it was free a moment ago).
inline uint16_t FreeLoopbackPort()
{
    LoopbackListener l(1);
    return l.port;
}

// A port nothing listens on at any loopback address (it was free a moment ago): the DVBIN
// search probes 127.0.0.x at one port.
inline uint16_t FreeAnyPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}
