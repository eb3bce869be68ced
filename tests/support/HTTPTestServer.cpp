/*
 * Serves scripted answers from background threads. One acceptor thread takes connections and gives
 * each the front script of the queue and a worker thread of its own, which reads the request,
 * records it and plays the script. m_mutex guards the scripts and the requests, while the atomic
 * m_stopping ends the loops of both kinds of thread. A script is taken when its connection is
 * accepted, so Expect has to come before the client connects.
 */
#include "HTTPTestServer.h"
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Sleeps in slices so that a stopping server is not held up.
void Sleep(int milliseconds, const std::atomic<bool>& stopping)
{
    for (int slept = 0; slept < milliseconds && !stopping.load(); slept += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The end of a request's header: the client ends header lines with "\r\n" or "\n".
size_t HeaderEnd(const std::string& text)
{
    // The earlier blank line wins, since a body may hold another. In "GET / HTTP/1.0\r\n\r\n" the
    // first pattern is found at 15, so the header ends at 18, the length of the text.
    const size_t a = text.find("\n\r\n"), b = text.find("\n\n");
    if (a == std::string::npos && b == std::string::npos) return std::string::npos;
    if (a != std::string::npos && (b == std::string::npos || a < b)) return a + 3;
    return b + 2;
}

size_t ContentLength(const std::string& header)
{
    std::string lower(header);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("content-length:");
    // Lowering the case keeps every position, so an index found in lower is valid in header. The
    // 15 skips "content-length:", and strtoul passes over the spaces after it. Without the field
    // the body counts as empty.
    return at == std::string::npos ? 0 : size_t(std::strtoul(header.c_str() + at + 15, nullptr, 10));
}
} // namespace

std::string HTTPTestServer::Response(const std::string& status, const std::vector<std::string>& fields, const std::string& body)
{
    std::string text = "HTTP/1.0 " + status + "\r\n";
    for (const std::string& field : fields) text += field + "\r\n";
    return text + "\r\n" + body;
}

HTTPTestServer::Script HTTPTestServer::Answer(const std::string& status, const std::vector<std::string>& fields, const std::string& body)
{
    return { Send(Response(status, fields, body)), Close() };
}

HTTPTestServer::HTTPTestServer() : m_listener(-1), m_port(0), m_stopping(false), m_connections(0) {}

HTTPTestServer::~HTTPTestServer() { Stop(); }

bool HTTPTestServer::Start(const std::string& address)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    // Tests stay on this machine: only the loopback network is served.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127) return false;
    m_address = address;
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    if (m_listener < 0) return false;
    const int on = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    socklen_t n = sizeof(a);
    // The port in a is still 0, which lets bind choose a free one; getsockname then writes the
    // chosen port back into a.
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(m_listener, 16) != 0
        || getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    {
        close(m_listener);
        m_listener = -1;
        return false;
    }
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
    return true;
}

void HTTPTestServer::Stop()
{
    m_stopping = true;
    // The acceptor is joined first because it alone adds to m_workers; after that the vector can
    // be walked without a lock. The listener is closed last, as the acceptor polls it until it
    // ends. A second call finds nothing to join and m_listener at -1.
    if (m_acceptor.joinable()) m_acceptor.join();
    for (std::thread& worker : m_workers)
        if (worker.joinable()) worker.join();
    m_workers.clear();
    if (m_listener >= 0) close(m_listener);
    m_listener = -1;
}

std::string HTTPTestServer::URL(const std::string& path) const
{
    return "http://" + m_address + ":" + std::to_string(m_port) + path;
}

void HTTPTestServer::Expect(const Script& script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.push_back(script);
}

std::vector<std::string> HTTPTestServer::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool HTTPTestServer::WaitForRequests(size_t count, int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before waiting, so requests that are already recorded return true at
    // once.
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_requests.size() >= count; });
}

void HTTPTestServer::Accept()
{
    while (!m_stopping.load())
    {
        pollfd ready = { m_listener, POLLIN, 0 };
        // The 10 ms limit brings the loop back to test m_stopping even when no client connects.
        if (poll(&ready, 1, 10) <= 0) continue;
        const int s = accept(m_listener, nullptr, nullptr);
        if (s < 0) continue;
        ++m_connections;
        // Scripts go to connections in the order they were accepted.
        Script script;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_scripts.empty())
            {
                script = m_scripts.front();
                m_scripts.pop_front();
            }
        }
        // The socket and script are captured by value, since both locals end with this pass of the
        // loop. An empty script still has its request read and recorded before the close.
        m_workers.emplace_back([this, s, script] { Serve(s, script); });
    }
}

void HTTPTestServer::Serve(int s, const Script& script)
{
    // The request: its header, then as many body bytes as it declares.
    std::string request;
    // The largest size_t stands for a length not yet known, which keeps the loop reading until the
    // header's end is found.
    size_t      wanted = std::string::npos;
    while (!m_stopping.load() && request.size() < wanted)
    {
        pollfd ready = { s, POLLIN, 0 };
        if (poll(&ready, 1, 10) <= 0) continue;
        char      bytes[4096];
        const ssize_t n = recv(s, bytes, sizeof(bytes), 0);
        // The client closed its side or the read failed; whatever arrived so far is still recorded
        // as the request.
        if (n <= 0) break;
        request.append(bytes, size_t(n));
        const size_t end = HeaderEnd(request);
        // A header of 40 bytes that declares a length of 5 makes wanted 45, counting body bytes
        // already received with the header.
        if (end != std::string::npos) wanted = end + ContentLength(request.substr(0, end));
    }
    {
        // Recording comes before the script is played, so a client that has received scripted
        // bytes can rely on its request being listed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    m_changed.notify_all();
    for (const Step& step : script)
    {
        if (m_stopping.load()) break;
        if (step.kind == Step::kSend)
            send(s, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
        else if (step.kind == Step::kPause)
            Sleep(step.milliseconds, m_stopping);
        else if (step.kind == Step::kHold)
            Sleep(60 * 1000, m_stopping);
        else
            break;
    }
    shutdown(s, SHUT_RDWR);
    close(s);
}
