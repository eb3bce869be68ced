#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP server for tests on 127.0.0.1 (or another loopback address) at a free port. Each accepted connection reads
// the request (up to its blank line and its Content-Length body), then plays the next script
// queued with Expect: bytes written in the chosen pieces, pauses, an early close, or silence
// until the server stops. A connection without a script is closed at once.
class HTTPTestServer
{
public:
    struct Step
    {
        enum Kind { kSend, kPause, kClose, kHold } kind;
        std::string bytes;
        int         milliseconds = 0;
    };
    typedef std::vector<Step> Script;

    static Step Send(const std::string& bytes) { return Step{ Step::kSend, bytes, 0 }; }
    static Step Pause(int milliseconds) { return Step{ Step::kPause, std::string(), milliseconds }; }
    static Step Close() { return Step{ Step::kClose, std::string(), 0 }; }
    // Stays connected and silent until the server stops.
    static Step Hold() { return Step{ Step::kHold, std::string(), 0 }; }
    // "HTTP/1.0 " + status + CRLF, the fields each followed by CRLF, CRLF, body.
    static std::string Response(const std::string& status, const std::vector<std::string>& fields, const std::string& body);
    // Whole response in one write, then close.
    static Script Answer(const std::string& status, const std::vector<std::string>& fields, const std::string& body);

    HTTPTestServer();
    ~HTTPTestServer();
    HTTPTestServer(const HTTPTestServer&) = delete;
    HTTPTestServer& operator=(const HTTPTestServer&) = delete;

    // address: a dotted IPv4 address of the loopback network (127.0.0.0/8).
    bool        Start(const std::string& address = "127.0.0.1");
    void        Stop();
    uint16_t    GetPort() const { return m_port; }
    std::string URL(const std::string& path) const;
    // The script of the next connection not yet given one.
    void Expect(const Script& script);
    // The requests read so far, one per connection, in the order they were read.
    std::vector<std::string> Requests();
    // Waits until count requests were read; false after the time.
    bool WaitForRequests(size_t count, int milliseconds);
    int  Connections() const { return m_connections.load(); }

private:
    void Accept();
    void Serve(int socket, const Script& script);

    int                      m_listener;
    uint16_t                 m_port;
    std::string              m_address = "127.0.0.1";
    std::atomic<bool>        m_stopping;
    std::atomic<int>         m_connections;
    std::thread              m_acceptor;
    std::vector<std::thread> m_workers;
    std::mutex               m_mutex;
    std::condition_variable  m_changed;
    std::deque<Script>       m_scripts;
    std::vector<std::string> m_requests;
};
