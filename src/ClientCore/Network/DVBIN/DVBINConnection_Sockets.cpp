// The socket side of a DVBIN connection: resolving, connecting directly or through a SOCKS 4
// proxy, listening, the send and receive pumps of the worker and the receive sets the frame
// thread takes from.
#include "ClientCore/Network/DVBIN/DVBINConnection.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"

namespace
{
// Four dotted decimal numbers and nothing after them, from the first character.
bool IsDottedQuad(const char* text)
{
    for (int part = 0; part < 4; ++part)
    {
        if (*text < '0' || *text > '9') return false;
        while (*text >= '0' && *text <= '9') ++text;
        if (part < 3 && *text++ != '.') return false;
    }
    return *text == 0;
}

// Must run before connect: on Linux the send time-out also bounds a blocking connect. The receive
// time-out of one microsecond makes a recv with nothing to read give up with EAGAIN almost at
// once, and the linger lets close wait up to timeoutSeconds for unsent bytes.
void SetSocketOptions(int socket, int32_t timeoutSeconds)
{
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    timeval send = { timeoutSeconds, 0 };
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
    timeval receive = { 0, 1 };
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive));
    linger lingering = { 1, timeoutSeconds };
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &lingering, sizeof(lingering));
}

// Reads errno, so nothing may run between connect and this test. EINPROGRESS counts as success,
// which means the descriptor handed on may still be connecting.
bool ConnectSucceeded(int result) { return result == 0 || errno == EINPROGRESS || errno == EISCONN; }

// Accepts a negative descriptor, which Reconnect relies on when there was no old socket.
void CloseDescriptor(int socket)
{
    if (socket < 0) return;
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

// These index the pointer arrays in TakeKind, so their order must match the order messages,
// control, streams there.
constexpr uint32_t kKindMessages = 0, kKindControl = 1, kKindStreams = 2;
} // namespace

// ---- addresses and the SOCKS 4 proxy ----

bool DVBINConnection::Resolve(const String& host, uint16_t port, sockaddr_in& address)
{
    // Port 0 is refused even though the lookup itself needs no port. On failure the address may be
    // partly filled, so callers use it only after true.
    if (host.IsEmpty() || port == 0) return false;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (IsDottedQuad(host.Chars()))
    {
        const in_addr_t value = inet_addr(host.Chars());
        // INADDR_NONE marks text inet_addr rejects; it falls through to getaddrinfo instead of
        // failing here.
        if (value != INADDR_NONE)
        {
            address.sin_addr.s_addr = value;
            return true;
        }
    }
    addrinfo hints = {};
    // Restricting the lookup to IPv4 is what makes the cast of ai_addr to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.Chars(), nullptr, &hints, &list) != 0 || !list) return false;
    // Only the IP address of the first result is copied; the port set above stays, since the
    // lookup was given no service.
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return true;
}

void DVBINConnection::BuildSocks4Request(const String& host, uint16_t port, Buffer& out)
{
    in_addr_t destination = inet_addr(host.Chars());
    if (destination == INADDR_NONE)
    {
        sockaddr_in resolved;
        // Resolve refuses port 0, so a dummy 1 stands in; only the resolved IP address is used.
        if (Resolve(host, port ? port : 1, resolved)) destination = resolved.sin_addr.s_addr;
    }
    // Version 4, command 1 (connect), then the port with its high byte first: 8080 is 0x1F90 and
    // goes out as 0x1F, 0x90.
    const uint8_t head[4] = { 0x04, 0x01, uint8_t(port >> 8), uint8_t(port) };
    out.Append(4, head);
    if (destination != 0)
        out.Append(4, &destination); // network order as stored
    else
        out.Append(host.GetLength() + 1, host.Chars()); // the name with its zero
    const uint8_t noUser = 0;
    out.Append(1, &noUser);
}

// Sends the whole request, then collects the reply within one overall time limit. It blocks the
// calling thread meanwhile. The socket stays the caller's: on false it is not closed here, and
// Connect closes it.
bool DVBINConnection::RunSocks4Handshake(int32_t socket, const String& host, uint16_t port, int32_t timeoutSeconds, NetworkManager* owner)
{
    if (socket < 0) return false;
    Buffer request;
    BuildSocks4Request(host, port, request);
    uint32_t sent = 0;
    while (sent < request.GetSize())
    {
        const ssize_t n = send(socket, request.GetData() + sent, request.GetSize() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += uint32_t(n);
    }
    // Exactly the 8 bytes of the reply: what follows is the server's and stays in the socket.
    uint8_t reply[8];
    uint32_t got = 0;
    Timer waited;
    // A zero or negative time-out still leaves the proxy one second to answer.
    const float limit = float(timeoutSeconds > 0 ? timeoutSeconds : 1);
    while (got < sizeof(reply))
    {
        waited.Update();
        // The time left is worked out anew each turn, so a proxy sending one byte at a time cannot
        // stretch the wait beyond the limit.
        const float left = limit - waited.GetElapsed();
        if (left <= 0.0f) return false;
        pollfd ready = { socket, POLLIN, 0 };
        // Adding 1 rounds up to a whole millisecond: with 0.0004 s left, poll gets 1 rather than 0
        // and does not spin.
        const int r = poll(&ready, 1, int(left * 1000.0f) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        const ssize_t n = recv(socket, reply + got, sizeof(reply) - got, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return false; // closed or failed before a whole reply
        got += uint32_t(n);
    }
    // The second reply byte is the result code, and in SOCKS 4 the value 90 means the request was
    // granted.
    if (reply[1] == 90) return true;
    if (owner) owner->SetPendingWarning("Proxy NetworkRequest Denied");
    return false;
}

// ---- transport operations ----

int32_t DVBINConnection::NetworkTimeout() const
{
    return m_owner ? int32_t(m_owner->GetSocketTimeout()) : int32_t(NetworkManager::kDefaultSocketTimeout);
}

// Returns a descriptor the caller then owns, or -1 with nothing left open.
int32_t DVBINConnection::OpenSocketTo(const sockaddr_in& address) const
{
    const int s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s < 0) return -1;
    SetSocketOptions(s, NetworkTimeout());
    if (ConnectSucceeded(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)))) return s;
    close(s);
    return -1;
}

// Tries the host directly, then through the SOCKS proxy if one is configured. Name lookup, connect
// and handshake all block the caller. m_socket is set only once a route is ready, so a failed
// attempt never leaves a half-negotiated descriptor in it.
bool DVBINConnection::Connect()
{
    if (m_transport != kTransportSockets) return false;
    if (m_host.IsEmpty() || m_port == 0)
    {
        // Nowhere to go: given up without asking the host.
        m_unreachable = 1;
        return false;
    }
    sockaddr_in address;
    int32_t s = Resolve(m_host, m_port, address) ? OpenSocketTo(address) : -1;
    if (s < 0)
    {
        CloseSocket();
        const String proxyHost = m_owner ? m_owner->GetSocksProxyHost() : String();
        const int32_t proxyPort = m_owner ? m_owner->GetSocksProxyPort() : 0;
        sockaddr_in proxy;
        // The range check comes before the cast: a port of 70000 would otherwise wrap to 4464.
        if (proxyHost.GetLength() > 1 && proxyPort > 0 && proxyPort <= 0xFFFF && Resolve(proxyHost, uint16_t(proxyPort), proxy))
        {
            s = OpenSocketTo(proxy);
            if (s >= 0 && !RunSocks4Handshake(s, m_host, m_port, NetworkTimeout(), m_owner))
            {
                CloseDescriptor(s);
                s = -1;
            }
        }
    }
    if (s >= 0)
    {
        m_socket = s;
        m_unreachable = 0;
        m_broken = 0;
        return true;
    }
    m_socket = -1;
    // The callback decides whether to go on: an answer of 0 marks the peer unreachable, anything
    // else leaves it open to another try. Without an owner the answer is 1, so trying continues.
    const uint32_t answer = m_owner ? m_owner->CallConnectionFailedCallback(uint32_t(-1)) : 1;
    m_unreachable = answer == 0 ? 1 : 0;
    return false;
}

// Opens the new socket while the old one still exists, then closes the old. Either way the old
// descriptor is gone afterwards: on failure it is put back only so that CloseSocket can close it
// and leave m_socket at -1.
bool DVBINConnection::Reconnect()
{
    if (m_transport != kTransportSockets) return false;
    const int32_t old = m_socket;
    m_socket = -1; // Connect must not close or reuse it
    if (!Connect() || m_socket == old)
    {
        m_socket = old;
        CloseSocket();
        return false;
    }
    CloseDescriptor(old);
    return true;
}

bool DVBINConnection::Listen(uint16_t port)
{
    if (m_transport != kTransportSockets) return false;
    m_port = port;
    if (port == 0)
    {
        Log::Warning(kLogChannelNetwork, "Cannot create listener  : invalid port.");
        return false;
    }
    const int s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s < 0)
    {
        Log::WarningF(kLogChannelNetwork, "Cannot create listener (error code : %d).", errno);
        return false;
    }
    // Lets the port be bound again while connections of an earlier listener still linger in
    // TIME_WAIT.
    const int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
    {
        Log::WarningF(kLogChannelNetwork, "Cannot setup listener (error code : %d).", errno);
        close(s);
        return false;
    }
    SetSocketOptions(s, NetworkTimeout());
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        // Logged before close, which could overwrite errno.
        Log::WarningF(kLogChannelNetwork, "Cannot bind listener (error code : %d).", errno);
        close(s);
        return false;
    }
    if (listen(s, 1024) != 0)
    {
        Log::WarningF(kLogChannelNetwork, "Cannot create listener (error code : %d).", errno);
        close(s);
        return false;
    }
    // The previous socket is given up only now that the new one is listening; each failure above
    // leaves it in place.
    CloseSocket();
    m_socket = s;
    m_host = NetworkManager::GetLocalAddress();
    Log::MessageF(kLogChannelNetwork, "Server created on port %d (hostname: %s).", int(port), m_host.Chars());
    return true;
}

// Returns the number of bytes the socket took, which may be less than the buffer holds. -1 covers
// both a full socket and a failure; only m_broken tells them apart. The buffer is left untouched,
// so SendQueued removes what went out.
int32_t DVBINConnection::Send(const Buffer& buffer)
{
    if (m_transport != kTransportSockets) return 0;
    if (buffer.GetSize() == 0) return 0;
    if (m_socket < 0)
    {
        m_broken = 1;
        return -1;
    }
    // Never waits: a peer that does not read must not hold the worker (and the frame thread
    // queueing behind the send lock) for the socket's time-out.
    const ssize_t n = send(m_socket, buffer.GetData(), buffer.GetSize(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return int32_t(n);
    // A full send buffer is a normal state and the bytes wait for a later pass; other errors mark
    // the link as broken.
    if (errno != EAGAIN && errno != EWOULDBLOCK) m_broken = 1;
    return -1;
}

// Appends what the socket holds to the buffer with a single recv. 0 means nothing was read, -1
// that the connection is broken.
int32_t DVBINConnection::Receive(Buffer& buffer)
{
    if (m_transport != kTransportSockets) return 0;
    if (m_socket < 0)
    {
        m_broken = 1;
        return -1;
    }
    int waiting = 0;
    // A failed query counts as nothing waiting. A peer that closed its end also shows 0 bytes, so
    // the closing is not reported from here.
    if (ioctl(m_socket, FIONREAD, &waiting) != 0) waiting = 0;
    if (waiting <= 0) return 0;
    if (buffer.GetSize() == buffer.GetCapacity())
    {
        // A full buffer at its cap holds nothing the sorter can use: the peer is sending
        // something that is no protocol.
        if (buffer.GetCapacity() >= kMaxReceived || !buffer.Reserve(buffer.GetCapacity() ? buffer.GetCapacity() * 2 : kReceiveReserve))
        {
            m_broken = 1;
            return -1;
        }
    }
    const uint32_t size = buffer.GetSize();
    const uint32_t space = buffer.GetCapacity() - size;
    // Reads straight into the spare capacity behind the current size; SetSize then makes those
    // bytes part of the buffer.
    const ssize_t n = recv(m_socket, buffer.GetData() + size, space, 0);
    if (n > 0)
    {
        buffer.SetSize(size + uint32_t(n));
        if (buffer.GetSize() == buffer.GetCapacity() && buffer.GetCapacity() < kMaxReceived) buffer.Reserve(buffer.GetCapacity() * 2);
        return int32_t(n);
    }
    if (n == 0) return 0;
    if (errno == ETIMEDOUT || errno == EAGAIN || errno == EWOULDBLOCK)
    {
        m_broken = 0;
        return 0;
    }
    return m_broken ? -1 : 0;
}

void DVBINConnection::CloseSocket()
{
    if (m_transport != kTransportSockets || m_socket < 0) return;
    CloseDescriptor(m_socket);
    m_socket = -1;
}

// errno belongs to the calling thread, so this is meaningful only right after a failed call on the
// same thread.
int32_t DVBINConnection::GetLastError() const { return m_transport == kTransportSockets ? errno : 0; }

// ---- the worker's pumps ----

uint32_t DVBINConnection::SortIntoFillingSet(Buffer& received)
{
    // The flag is read before the lock. If the frame thread turns the sets in between, this batch
    // still goes into the old set, which TakeKind empties before it turns again, so the order of
    // arrival holds.
    const bool setA = m_fillSetA.load() != 0;
    MutexLock lock(setA ? m_mutexA : m_mutexB);
    return SortIncoming(received, setA ? &m_messagesA : &m_messagesB, setA ? &m_controlA : &m_controlB, setA ? &m_streamsA : &m_streamsB);
}

bool DVBINConnection::PumpReceive()
{
    if (m_transport != kTransportSockets) return false;
    if (!IsOpen() && (!Connect() || !IsOpen())) return false;
    const int32_t read = Receive(m_received);
    // Picked up by the worker through TakeMoved to drop its pause to zero.
    if (read > 0) m_moved = true;
    if (m_broken) return false;
    // Runs even when nothing new was read. Bytes the sorter does not consume, such as an
    // unfinished packet, stay at the front of m_received for the next pass.
    const uint32_t consumed = SortIntoFillingSet(m_received);
    if (consumed)
    {
        ResetTimers();
        if (consumed >= m_received.GetSize())
            m_received.SetSize(0);
        else
            m_received.RemoveHead(consumed);
    }
    // Part of a packet already counts as activity, so a large packet arriving slowly does not time
    // the link out.
    if (!m_broken && read > 0) ResetTimers();
    return true;
}

bool DVBINConnection::PumpSend()
{
    if (m_transport != kTransportSockets) return false;
    if (!IsOpen() && (!Connect() || !IsOpen())) return false;
    int32_t streamSent = 0;
    // If another thread holds the queues, sending is left to a later pass rather than making the
    // worker wait.
    if (m_sendMutex.TryLock())
    {
        // A packet begun on the socket is finished before the other queue's bytes follow it.
        if (m_streamHeadRest == 0) SendQueued(m_sendQueue, m_sendHeadRest);
        // Also checked after the first queue was sent: if that stopped inside a packet, stream
        // bytes now would land in the middle of it.
        if (m_sendHeadRest == 0) streamSent = SendQueued(m_streamQueue, m_streamHeadRest);
        m_sendMutex.Unlock();
    }
    // Only stream bytes restart the timers here; bytes from m_sendQueue do not.
    if (!m_broken && streamSent > 0) ResetTimers();
    return !m_broken;
}

// Call with m_sendMutex held. rest is how many bytes at the front of the queue belong to a packet
// already begun on the socket, and 0 means the queue starts at a packet boundary.
int32_t DVBINConnection::SendQueued(Buffer& queue, uint32_t& rest)
{
    const int32_t sent = Send(queue);
    if (sent <= 0) return sent;
    m_moved = true;
    // Whole packets passed, then the part of the one the socket is now inside.
    uint32_t at = rest;
    while (at < uint32_t(sent)) at += PacketLengthAt(queue, at);
    // With rest 0, packets of 100 and 50 bytes and 120 sent, the loop stops at 150 and rest
    // becomes 30. If the next send takes 10, the loop does not run and rest is 20. The loop must
    // come before the sent bytes are removed, as it reads packet lengths from them.
    rest = at - uint32_t(sent);
    if (uint32_t(sent) >= queue.GetSize())
        queue.SetSize(0);
    else
        queue.RemoveHead(uint32_t(sent));
    return sent;
}

bool DVBINConnection::HasTimedOut()
{
    // The timers need their own lock because the worker and the frame thread both reset them.
    MutexLock lock(m_timerMutex);
    m_activityTimer.Update();
    return m_activityTimer.GetElapsed() > float(NetworkTimeout());
}

void DVBINConnection::ResetTimers()
{
    {
        MutexLock lock(m_timerMutex);
        m_activityTimer.Reset();
        m_retryTimer.Reset();
    }
    // Also forgets the ping in flight, so the keep-alive starts over with a new one. A caller that
    // marks a ping as sent must therefore do so after this call.
    m_pingSent = 0;
}

// ---- the receive sets ----

bool DVBINConnection::TakeKind(uint32_t kind)
{
    // The worker sorts into one set while the frame thread empties the other, and the roles turn
    // only when the emptied set holds none of the three kinds. One kind left untaken therefore
    // blocks the turn for the others too. Set locks are only tried, so the frame thread never
    // waits for the worker's sorting; what it misses comes with a later call.
    Buffer* a[3] = { &m_messagesA, &m_controlA, &m_streamsA };
    Buffer* b[3] = { &m_messagesB, &m_controlB, &m_streamsB };
    Buffer* frame[3] = { &m_messagesIn, &m_controlIn, &m_streamsIn };
    auto holds = [](Buffer* const* set) { return set[0]->GetSize() || set[1]->GetSize() || set[2]->GetSize(); };
    auto move = [&](Buffer& from) {
        if (!from.GetSize()) return;
        MutexLock lock(m_frameMutex);
        frame[kind]->Append(from.GetSize(), from.GetData());
        from.SetSize(0);
    };
    if (!m_fillSetA.load())
    {
        // The worker fills B: drain A; once A is empty, turn the worker to A and take from B.
        if (m_mutexA.TryLock())
        {
            const bool aHolds = holds(a);
            if (a[kind]->GetSize())
                move(*a[kind]);
            else if (!aHolds && m_mutexB.TryLock())
            {
                // With both sets empty there is no turn, and the worker keeps filling B.
                if (holds(b))
                {
                    m_fillSetA = 1;
                    move(*b[kind]);
                }
                m_mutexB.Unlock();
            }
            m_mutexA.Unlock();
        }
    }
    else if (m_mutexB.TryLock())
    {
        // The worker fills A: drain B; once B is empty, turn the worker to B.
        if (holds(b))
            move(*b[kind]);
        else if (m_mutexA.TryLock())
        {
            // Unlike the other direction, this only turns the sets; what A holds is taken from the
            // next call on.
            if (holds(a)) m_fillSetA = 0;
            m_mutexA.Unlock();
        }
        m_mutexB.Unlock();
    }
    MutexLock lock(m_frameMutex);
    // True also when nothing moved now but earlier bytes remain, such as an unfinished packet
    // ProcessControl left in m_controlIn.
    return frame[kind]->GetSize() != 0;
}

bool DVBINConnection::TakeMessages() { return TakeKind(kKindMessages); }
bool DVBINConnection::TakeControl() { return TakeKind(kKindControl); }
bool DVBINConnection::TakeStreams() { return TakeKind(kKindStreams); }
