#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"

class NetworkManager;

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
    // The host text that names this machine; every connection starts with it.
    static const char* const kLocalHost;

    DVBINConnection();
    ~DVBINConnection();
    DVBINConnection(const DVBINConnection&) = delete;
    DVBINConnection& operator=(const DVBINConnection&) = delete;

    void            SetOwner(NetworkManager* owner) { m_owner = owner; }
    NetworkManager* GetOwner() const { return m_owner; }
    void            SetHost(const String& host, uint16_t port);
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
    // Closes the socket; the connection stays for reuse.
    void Disconnect();

    // ---- sending ----
    // Builds the control packets of a kind about a user (-1: every local user) and queues
    // them. Always 1.
    uint32_t SendMessage(uint32_t kind, int32_t userId, uint32_t value, bool asServer);
    // Appends the control packets of a kind to out; true when it appended anything.
    bool WritePacket(uint32_t kind, int32_t userId, uint32_t value, Buffer& out, bool asServer);
    // One message packet, one stream packet, one forwarded broadcast for this connection's peer.
    void QueueMessage(uint32_t length, const void* bytes);
    void QueueStream(uint32_t length, const void* bytes);
    void QueueForward(uint32_t length, const void* bytes);
    // Moves the packets waiting for the socket into out (emptied first).
    void TakeSendQueue(Buffer& out);
    void TakeStreamQueue(Buffer& out);

    // ---- receiving ----
    // Message records received for this process's users, waiting for the frame thread.
    Buffer& GetMessagesIn() { return m_messagesIn; }
    Buffer& GetControlIn() { return m_controlIn; }
    Buffer& GetStreamsIn() { return m_streamsIn; }
    // Hands the received message records to the session's game; true when any was accepted.
    bool DeliverMessages();

private:
    bool WriteOnePacket(uint32_t kind, uint32_t userId, uint32_t value, Buffer& out, bool server);
    bool SendsLocally() const;

    uint8_t         m_isOutgoing;
    uint8_t         m_role;
    uint8_t         m_clientVersion;
    uint8_t         m_serverVersion;
    Buffer          m_messagesIn;
    Buffer          m_controlIn;
    Buffer          m_streamsIn;
    Buffer          m_packet;
    Buffer          m_sendQueue;
    Mutex           m_sendMutex;
    Buffer          m_streamQueue;
    NetworkManager* m_owner;
    String          m_host;
    uint16_t        m_port;
    String          m_endpointName;
    int32_t         m_socket;
    uint8_t         m_broken;
    uint8_t         m_closing;
    uint8_t         m_unreachable;
};
