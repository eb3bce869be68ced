#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Timer.h"

struct sockaddr_in;

class Game;
class GamePlayer;
class NetworkManager;
class SNDStream;

// One end of a DVBIN link: its host, the packets waiting for its socket and the received
// records waiting for the frame thread. The sending side appends under the send mutex, as
// the socket worker drains the queues under the same mutex.
class DVBINConnection
{
public:
    // Control kinds of the protocol.
    enum : uint32_t
    {
        kKindJoin = 1, kKindLeave = 2, kKindHello = 4, kKindSceneKey = 16, kKindNoScene = 32, kKindDiffusionList = 64,
        kKindPing = 256, kKindPingAnswer = 512, kKindRefusal = 1024, kKindUserIdRequest = 4096, kKindFurtherUserIdRequest = 16384
    };
    // Role bits.
    enum : uint8_t { kRoleKeepAlive = 1, kRoleGroupMember = 2, kRoleStreamLink = 4 };
    static constexpr uint32_t kHeaderSize = 17;
    static constexpr uint16_t kNoPort = 0xFFFF;
    // The largest body a peer may announce for each packet type; a header announcing more
    // breaks the connection. A message record's 16-bit size allows 65,537 body bytes.
    static constexpr uint32_t kMaxControlBody = (1u << 20) - kHeaderSize;
    static constexpr uint32_t kMaxMessageBody = 65537;
    static constexpr uint32_t kMaxStreamBody = 256u * 1024u;
    // Bytes read and not yet sorted: reserved at construction, doubled when a read fills them,
    // never beyond twice that (a whole packet of the largest kind always fits).
    static constexpr uint32_t kReceiveReserve = 1u << 20;
    static constexpr uint32_t kMaxReceived = 2u << 20;
    // What may wait for one peer's socket, both queues together. Past it the oldest voice is
    // dropped; a peer whose other packets alone pass it does not read and is given up.
    static constexpr uint32_t kMaxQueued = 4u << 20;
    // User identifiers a hosting player grants one connection: a player has a few users, and
    // every identifier granted stays in the manager's tables while the connection lives.
    static constexpr uint32_t kMaxGrantedUserIds = 256;
    // Transport kinds: 1 TCP sockets; 2 to 4 placeholders that do nothing and answer 0.
    static constexpr uint32_t kTransportSockets = 1;
    // The host text that names this machine; every connection starts with it.
    static const char* const kLocalHost;

    DVBINConnection();
    ~DVBINConnection();
    DVBINConnection(const DVBINConnection&) = delete;
    DVBINConnection& operator=(const DVBINConnection&) = delete;

    void            SetOwner(NetworkManager* owner) { m_owner = owner; }
    NetworkManager* GetOwner() const { return m_owner; }
    const String&   GetHost() const { return m_host; }
    uint16_t        GetPort() const { return m_port; }
    int32_t         GetSocket() const { return m_socket; }
    bool IsOutgoing() const { return m_isOutgoing != 0; }
    void SetOutgoing(bool outgoing) { m_isOutgoing = outgoing ? 1 : 0; }
    uint8_t GetRole() const { return m_role; }
    void    SetRole(uint8_t role) { m_role = role; }
    uint8_t GetClientVersion() const { return m_clientVersion; }
    void    SetClientVersion(uint8_t version) { m_clientVersion = version; }
    uint8_t GetServerVersion() const { return m_serverVersion; }
    void    SetServerVersion(uint8_t version) { m_serverVersion = version; }
    // Open: it has a socket (or an endpoint). Closed: given up or unreachable.
    bool IsOpen() const { return m_socket >= 0 || m_endpointName.GetLength() > 1; }
    bool IsClosed() const { return m_closing != 0 || m_unreachable != 0; }
    void SetClosing(bool closing) { m_closing = closing ? 1 : 0; }
    // Not aimed at this machine.
    bool IsRemote() const { return m_port != kNoPort && m_host != kLocalHost; }
    bool IsBroken() const { return m_broken != 0; }
    bool IsUnreachable() const { return m_unreachable != 0; }
    void     SetSocket(int32_t socket) { m_socket = socket; }
    void     SetTransport(uint32_t transport) { m_transport = transport; }
    uint32_t GetTransport() const { return m_transport; }
    const char* GetEndpointName() const { return m_endpointName.IsEmpty() ? "" : m_endpointName.Chars(); }
    uint32_t GetMissedCount() const { return m_missedCount; }
    void     SetMissedCount(uint32_t count) { m_missedCount = count; }
    bool     IsPingSent() const { return m_pingSent != 0; }
    void     SetUnreachable(bool unreachable) { m_unreachable = unreachable ? 1 : 0; }
    void     RestartRetryTimer()
    {
        MutexLock lock(m_timerMutex);
        m_retryTimer.Reset();
    }
    // Seconds since the retry timer restarted.
    float    ReadRetryTimer()
    {
        MutexLock lock(m_timerMutex);
        m_retryTimer.Update();
        return m_retryTimer.GetElapsed();
    }
    // Bytes moved: the silence starts again.
    void     RestartActivityTimer()
    {
        MutexLock lock(m_timerMutex);
        m_activityTimer.Reset();
    }
    // Whether stream packets wait for the socket.
    bool     HasStreamData()
    {
        MutexLock lock(m_sendMutex);
        return m_streamQueue.GetSize() != 0;
    }
    void     SetPingSent(bool sent) { m_pingSent = sent ? 1 : 0; }
    const Buffer& GetReceived() const { return m_received; }
    bool     IsFillingSetA() const { return m_fillSetA.load() != 0; }
    // What the worker sorted into receive set A or B, of each kind (tests and diagnostics).
    const Buffer& GetSetMessages(bool setA) const { return setA ? m_messagesA : m_messagesB; }
    const Buffer& GetSetControl(bool setA) const { return setA ? m_controlA : m_controlB; }
    const Buffer& GetSetStreams(bool setA) const { return setA ? m_streamsA : m_streamsB; }
    // Which receive set the worker sorts into (the frame thread's field).
    void     SetFillingSetA(bool setA) { m_fillSetA = setA ? 1 : 0; }
    Mutex&   GetSetMutex(bool setA) { return setA ? m_mutexA : m_mutexB; }
    // The worker's sort of received bytes into the set it fills, under that set's mutex; the
    // bytes consumed.
    uint32_t SortIntoFillingSet(Buffer& received);

    // Logs the change and points the connection elsewhere (disconnecting when host or port
    // differ); clears unreachable and the missed keep-alives either way.
    void SetHost(const String& host, uint16_t port);
    // An open outgoing connection first tells the server that every player of the game leaves;
    // the manager forgets the users bound to it; then the socket is closed.
    void Disconnect();

    // ---- transport operations (kind 1: sockets) ----
    // Opens the socket to host:port, directly or through the SOCKS proxy; asks the host
    // through the connection-failed callback when neither works.
    bool    Connect();
    // A new socket in place of the old one.
    bool    Reconnect();
    // Makes this connection the listening socket of a hosted session.
    bool    Listen(uint16_t port);
    // One send of the buffer's bytes: the count sent, 0 for an empty buffer, -1 on failure.
    int32_t Send(const Buffer& buffer);
    // Appends what the socket holds: the count read, 0 when nothing came, -1 when broken.
    int32_t Receive(Buffer& buffer);
    void    CloseSocket();
    int32_t GetLastError() const;

    // ---- the worker's side ----
    // Connects when needed, reads once and sorts what came into the receive set being filled.
    bool PumpReceive();
    // Connects when needed and sends the queues (skipped while the frame thread holds them).
    bool PumpSend();
    // Whether the pumps moved a byte since the last call (worker only): a pass that moved
    // none is quiet, and the worker's pause grows.
    bool TakeMoved()
    {
        const bool moved = m_moved;
        m_moved = false;
        return moved;
    }
    // Whether longer than the network time-out passed since bytes last moved.
    bool HasTimedOut();
    void ResetTimers();
    // Sorts whole packets from the front of received into the targets: control packets whole,
    // stream packets whole, message records addressed to the players they reach; relays what
    // the hosted session passes on. Answers the bytes consumed (whole packets and the bytes
    // skipped before them); an incomplete packet stays. received's record targets may be
    // rewritten. A header announcing more than its type allows breaks the connection.
    uint32_t SortIncoming(Buffer& received, Buffer* messages, Buffer* control, Buffer* streams);

    // ---- the frame's side ----
    // Move what the worker sorted into messagesIn, controlIn or streamsIn; whether that
    // buffer now holds bytes. A receive set the worker holds is left for the next frame.
    bool TakeMessages();
    bool TakeControl();
    bool TakeStreams();

    // A little-endian word of a packet's header or body.
    static uint32_t ReadU32(const uint8_t* p)
    {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // The bytes of the packet that starts at a queue's position, at most what the queue holds.
    static uint32_t PacketLengthAt(const Buffer& queue, uint32_t at);
    // The start of the next packet at or after start: the session's own tag first, then the
    // two tags of the protocol. -1 when none is left or the one found has no whole header yet.
    static int32_t FindPacket(const Buffer& bytes, uint32_t start, const char* tag);

    // The IPv4 address of host:port: four dotted numbers as they stand, anything else looked
    // up. False for an empty host, port 0 or a name that does not resolve.
    static bool Resolve(const String& host, uint16_t port, sockaddr_in& address);
    // The SOCKS 4 connect request for host:port: the address when the host resolves, else the
    // name in the request (4a); an empty user name.
    static void BuildSocks4Request(const String& host, uint16_t port, Buffer& out);
    // Runs the SOCKS 4 handshake for host:port on a socket connected to the proxy. The reply
    // is read as its 8 bytes within timeoutSeconds; a refusal (any code but 90) leaves
    // "Proxy NetworkRequest Denied" as the owner's pending warning.
    static bool RunSocks4Handshake(int32_t socket, const String& host, uint16_t port, int32_t timeoutSeconds, NetworkManager* owner);

    // ---- sending ----
    // Builds the control packets of a kind about a user (-1: every local user) and queues
    // them. Always 1.
    uint32_t SendMessage(uint32_t kind, int32_t userId, uint32_t value, bool asServer);
    // A ping to the peer (user -1), as a client sends it; the pong answers it.
    uint32_t SendPing() { return SendMessage(kKindPing, -1, 0, false); }
    // Appends the control packets of a kind to out; true when it appended anything.
    bool WritePacket(uint32_t kind, int32_t userId, uint32_t value, Buffer& out, bool asServer);
    // One message packet, one stream packet, one forwarded broadcast for this connection's peer.
    void QueueMessage(uint32_t length, const void* bytes);
    void QueueStream(uint32_t length, const void* bytes);
    void QueueForward(uint32_t length, const void* bytes);
    // Moves the packets waiting for the socket into out (emptied first).
    void TakeSendQueue(Buffer& out);
    void TakeStreamQueue(Buffer& out);
    // Bytes waiting for the socket in both queues.
    uint32_t GetQueuedSize();

    // ---- receiving ----
    // Message records received for this process's users, waiting for the frame thread.
    Buffer& GetMessagesIn() { return m_messagesIn; }
    Buffer& GetControlIn() { return m_controlIn; }
    Buffer& GetStreamsIn() { return m_streamsIn; }
    // Plays the voice in the stream packets taken into streamsIn (relaying it to the speaker's
    // listeners while hosting); the last speaker's voice comes through this connection after.
    void ProcessStreams();
    // The 16.16 left and right gains of a speaker's voice for the game's local listener.
    static void ComputeVoiceGains(const GamePlayer* speaker, Game* game, int32_t& left, int32_t& right);
    // Created by the first voice played; lives as long as the connection.
    SNDStream* GetVoiceStream() const { return m_voiceStream; }
    // The rates a stream packet may announce.
    static constexpr uint32_t kMinVoiceRate = 1000;
    static constexpr uint32_t kMaxVoiceRate = 48000;
    // Hands the received message records to the session's game; true when any was accepted.
    bool DeliverMessages();
    // Acts on the control packets taken into controlIn: protocol versions, users, groups,
    // pings and refusals, as server (a hosting player's 'S' and 'T' packets) or as client.
    // Bytes after the last whole packet stay and are passed over by the next scan.
    void ProcessControl();
    // The read position of controlIn's scan.
    uint32_t GetControlReadPosition() const { return m_controlRead; }

private:
    bool WriteOnePacket(uint32_t kind, uint32_t userId, uint32_t value, Buffer& out, bool server);
    // Appends whole packets to a queue within kMaxQueued (send mutex held): voice that finds
    // no room is dropped; other packets that find none close the connection. False when
    // nothing was appended.
    bool AppendToSendQueue(uint32_t length, const void* bytes);
    bool AppendToStreamQueue(uint32_t length, const void* bytes);
    // Drops the oldest whole voice packets until length more bytes fit; whether they fit.
    bool MakeRoom(uint32_t length);
    // One send of a queue's bytes; rest follows the packet the socket is inside.
    int32_t SendQueued(Buffer& queue, uint32_t& rest);
    bool SendsLocally() const;
    int32_t NetworkTimeout() const;
    int32_t OpenSocketTo(const sockaddr_in& address) const;
    bool TakeKind(uint32_t kind);
    // A 'B' or 'C' packet's record, one copy addressed to each player it reaches.
    void CopyRecordToPlayers(uint8_t* packet, uint32_t bodyLength, bool sceneFilter, uint32_t sceneKey, Buffer* messages);
    void RelayToMembers(const uint8_t* packet, uint32_t length);
    void ActAsServer(uint8_t type, uint32_t kind, uint32_t user, const uint8_t* body, uint32_t length);
    void ActAsClient(uint8_t type, uint32_t kind, uint32_t user, const uint8_t* body, uint32_t length);
    // A free user identifier bound to this connection; false past kMaxGrantedUserIds.
    bool GrantUserId(uint32_t& assigned);
    bool AcceptsSpeaker(uint32_t speaker, Game* game);
    void PlayVoice(const uint8_t* data, uint32_t length, uint8_t channels, uint16_t rate, int32_t left, int32_t right);

    // Flags, versions, the socket and the miss count are read by one thread while the other
    // writes them (the worker's keep-alive, the frame's processing).
    std::atomic<uint8_t> m_pingSent;
    uint8_t         m_isOutgoing;
    std::atomic<uint8_t> m_role;
    std::atomic<uint8_t> m_clientVersion;
    std::atomic<uint8_t> m_serverVersion;
    Buffer          m_received;
    // Both timers are restarted by either thread: under m_timerMutex.
    Timer           m_activityTimer;
    Timer           m_retryTimer;
    Mutex           m_timerMutex;
    std::atomic<uint32_t> m_missedCount;
    Buffer          m_messagesIn;
    Buffer          m_controlIn;
    Buffer          m_streamsIn;
    Buffer          m_packet;
    // Guards m_packet: SendMessage runs on the frame thread and on the worker.
    Mutex           m_packetMutex;
    // Guards the three frame-side buffers while the worker's sorter appends to them (a hosting
    // player's own outgoing links receive without a socket).
    Mutex           m_frameMutex;
    Buffer          m_messagesA, m_messagesB;
    Mutex           m_mutexA, m_mutexB;
    Buffer          m_controlA, m_controlB;
    std::atomic<uint8_t> m_fillSetA;
    Buffer          m_streamsA, m_streamsB;
    Buffer          m_sendQueue;
    Mutex           m_sendMutex;
    Buffer          m_streamQueue;
    // Bytes at the head of each queue that end a packet already begun on the socket: they go
    // before anything else, so that packets never interleave.
    uint32_t        m_sendHeadRest = 0;
    uint32_t        m_streamHeadRest = 0;
    Buffer          m_deliverScratch;
    Buffer          m_body;
    // Control packets taken out of controlIn for processing, and the scan's read position.
    Buffer          m_controlWork;
    uint32_t        m_controlRead = 0;
    NetworkManager* m_owner;
    String          m_host;
    uint16_t        m_port;
    uint32_t        m_transport;
    String          m_endpointName;
    std::atomic<int32_t> m_socket;
    uint8_t         m_broken;
    std::atomic<uint8_t> m_closing;
    std::atomic<uint8_t> m_unreachable;
    SNDStream*      m_voiceStream = nullptr;
    uint32_t        m_grantedUserIds = 0;
    bool            m_moved = false;
};
