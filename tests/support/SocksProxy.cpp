/*
 * Runs the proxy daemon as a child process with a configuration written into its own temporary
 * folder. Start picks a port, writes the file, forks, then polls until a connection succeeds or
 * the child ends. m_pid and m_folder record what there is to undo, so the destructor cleans up
 * after a failed Start too.
 */
#include "SocksProxy.h"
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
const char* const kDaemon = "/usr/sbin/danted";

// Binding to port 0 lets the system choose; getsockname then tells which port it was.
uint16_t FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

bool Accepts(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(s);
    return ok;
}
} // namespace

SocksProxy::SocksProxy() : m_pid(-1), m_port(0) {}

SocksProxy::~SocksProxy()
{
    if (m_pid > 0)
    {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Waiting reaps the child, so it is gone before its folder is removed.
        waitpid(m_pid, &status, 0);
    }
    if (!m_folder.empty()) std::system(("rm -rf '" + m_folder + "'").c_str());
}

bool SocksProxy::Start(std::string& error)
{
    if (access(kDaemon, X_OK) != 0)
    {
        error = std::string(kDaemon) + " is missing (package dante-server)";
        return false;
    }
    char folder[] = "/tmp/vek-socks-XXXXXX";
    if (!mkdtemp(folder))
    {
        error = "no temporary folder";
        return false;
    }
    m_folder = folder;
    m_port = FreePort();
    const std::string config = m_folder + "/danted.conf";
    {
        std::ofstream out(config);
        out << "logoutput: " << m_folder << "/danted.log\n"
            << "internal: 127.0.0.1 port = " << m_port << "\n"
            << "external: 127.0.0.1\n"
            << "clientmethod: none\nsocksmethod: none\n"
            << "user.unprivileged: nobody\n"
            << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
            << "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n"
            << "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
    }
    const std::string pidFile = m_folder + "/danted.pid";
    m_pid = fork();
    if (m_pid == 0)
    {
        execl(kDaemon, kDaemon, "-f", config.c_str(), "-p", pidFile.c_str(), "-N", "1", static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and buffered output copied
        // from the parent.
        _exit(127);
    }
    if (m_pid < 0)
    {
        error = "cannot start the proxy";
        return false;
    }
    // Up to 300 tries with 10 ms pauses, about 3 s.
    for (int i = 0; i < 300; ++i)
    {
        if (Accepts(m_port)) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            // The child is already reaped, so its id must not be signalled later.
            m_pid = -1;
            error = "the proxy ended at start (see its configuration)";
            return false;
        }
        usleep(10000);
    }
    error = "the proxy does not accept";
    return false;
}
