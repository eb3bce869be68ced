/*
 * Builds, queues and delivers the packets of one network link, in the client or the server role.
 * SendMessage lets WritePacket compose packets in m_packet, then appends them to the send queue
 * or, on a host's own outgoing link, sorts them straight into the incoming buffers. Messages and
 * voice packets wait in separate queues under one common size limit, and DeliverMessages hands
 * received messages to the game session. m_packetMutex guards the packet being built and is taken
 * before m_sendMutex, which guards the queues, or m_frameMutex, which guards the incoming buffers.
 */
#include "ClientCore/Network/DVBIN/DVBINConnection.h"
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

const char* const DVBINConnection::kLocalHost = "localhost";

namespace
{
// Writes the least significant byte first whatever the processor's own order: 0x01020304 goes out
// as 04 03 02 01.
void AppendU32(Buffer& b, uint32_t v)
{
    const uint8_t bytes[4] = { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
    b.Append(4, bytes);
}
void AppendU8(Buffer& b, uint8_t v) { b.Append(1, &v); }
} // namespace

DVBINConnection::DVBINConnection()
    : m_pingSent(0), m_isOutgoing(1), m_role(0), m_clientVersion(0), m_serverVersion(0), m_missedCount(0), m_fillSetA(1),
      m_owner(nullptr), m_host(kLocalHost), m_port(kNoPort), m_transport(kTransportSockets), m_socket(-1), m_broken(0), m_closing(0),
      m_unreachable(0)
{
    m_sendMutex.Init();
    m_packetMutex.Init();
    m_timerMutex.Init();
    m_frameMutex.Init();
    m_mutexA.Init();
    m_mutexB.Init();
    m_received.Reserve(kReceiveReserve);
}

DVBINConnection::~DVBINConnection()
{
    // Has to come first, since it locks mutexes that are destroyed further down.
    Disconnect();
    if (m_voiceStream)
    {
        // Unregistered before it is deleted, so that the device is not left with a pointer to a
        // deleted stream.
        if (SNDDevice* device = Kernel::GetInstance().GetSNDDevice()) device->UnregisterStream(m_voiceStream);
        VEK_DELETE(m_voiceStream);
        m_voiceStream = nullptr;
    }
    m_mutexB.Destroy();
    m_mutexA.Destroy();
    m_frameMutex.Destroy();
    m_packetMutex.Destroy();
    m_sendMutex.Destroy();
    m_timerMutex.Destroy();
}

void DVBINConnection::SetHost(const String& host, uint16_t port)
{
    Log::MessageF(kLogChannelNone, "Connected ( %s ) :SetHost %s:%i->%s:%i", IsOpen() ? "true" : "false", m_host.Chars(), int(m_port),
                  host.Chars(), int(port));
    // An unchanged address keeps the open connection, and only the retry state below starts
    // afresh. For a new one, Disconnect runs while m_host and m_port still name the old peer.
    if (m_host != host || m_port != port)
    {
        Disconnect();
        m_host.Assign(host);
        m_port = port;
    }
    m_missedCount = 0;
    m_unreachable = 0;
    RestartRetryTimer();
}

// Takes leave of the peer if there is a game and an open connection, then closes the socket.
// Without either of them only the socket is closed, and a transport other than sockets is left
// alone.
void DVBINConnection::Disconnect()
{
    if (m_transport != kTransportSockets) return;
    ClientGameSession* session = m_owner ? m_owner->GetSession() : nullptr;
    Game* game = session ? session->GetGame() : nullptr;
    DVBINConnectionManager* manager = m_owner ? m_owner->GetDVBINConnectionManager() : nullptr;
    if (game && IsOpen())
    {
        if (m_isOutgoing)
        {
            // The server learns at once that every player of this game leaves.
            MutexLock packetLock(m_packetMutex);
            m_packet.SetSize(0);
            for (uint32_t i = 0; i < game->GetUsers().GetCount(); ++i)
                if (const GamePlayer* player = game->GetUsers()[i]) WritePacket(kKindLeave, int32_t(player->GetUserID()), 0, m_packet, false);
            // Taken while m_packetMutex is still held, the same order as in SendMessage. Taking
            // the two in the opposite order elsewhere could deadlock.
            MutexLock lock(m_sendMutex);
            AppendToSendQueue(m_packet.GetSize(), m_packet.GetData());
            m_packet.SetSize(0);
        }
        // The users are forgotten; the connection itself stays the manager's (a link is reused).
        if (manager) manager->ForgetConnectionUsers(this);
        MutexLock lock(m_sendMutex);
        // One attempt only: the queue is emptied right after it, whatever the socket took.
        Send(m_sendQueue);
        m_sendQueue.SetSize(0);
        m_sendHeadRest = 0;
    }
    CloseSocket();
}

// True on the outgoing link of a process that is itself the host. Its packets then skip the socket
// and go into the incoming buffers.
bool DVBINConnection::SendsLocally() const
{
    DVBINConnectionManager* manager = m_owner ? m_owner->GetDVBINConnectionManager() : nullptr;
    return m_isOutgoing && manager && manager->IsHosting();
}

// Appends one packet to out, or returns false before touching out, so a refused kind leaves no
// partial packet behind. The caller must hold m_packetMutex, because m_body is shared, and must
// have checked the owner, its manager and its session, as WritePacket does.
bool DVBINConnection::WriteOnePacket(uint32_t kind, uint32_t userId, uint32_t value, Buffer& out, bool server)
{
    DVBINConnectionManager* manager = m_owner->GetDVBINConnectionManager();
    ClientGameSession* session = m_owner->GetSession();
    const uint8_t version = server ? m_serverVersion : m_clientVersion;
    // Version 0, the value before the peer's version is known, is treated like version 1 here and
    // gives S. From version 2 on the letter tells the writer's role: Y for a server, T for a
    // client.
    uint8_t type = version <= 1 ? 'S' : (server ? 'Y' : 'T');
    const bool userIdKind = kind == kKindUserIdRequest || kind == kKindFurtherUserIdRequest;
    if (userIdKind)
    {
        // Only version 2 knows these kinds; a version not yet known does not stop them.
        if (version == 1) return false;
        type = server ? 'Y' : 'T';
    }

    // The body is built first: the header carries its length. A scratch of the connection's
    // own (under the packet lock of the callers) keeps steady sending free of allocations.
    Buffer& body = m_body;
    body.SetSize(0);
    uint32_t userField = userId;
    bool groupListFollows = false;
    switch (kind)
    {
    case kKindJoin:
    {
        // The group joined is the session the scripts chose on the current server.
        Kernel*              kernel = m_owner->GetKernel();
        const NetworkSession* table = kernel ? kernel->GetNetworkSession() : nullptr;
        const String*        name = table ? table->GetCurrentSessionName() : nullptr;
        if (!name || name->IsEmpty()) return false;
        AppendU32(body, session->GetGameIdentifier());
        // The length counts the closing zero: the name Lobby is written as 6, five letters and a
        // 0.
        AppendU32(body, name->GetLength() + 1);
        body.Append(name->GetLength(), name->Chars());
        AppendU8(body, 0);
        // The group list is a second packet that reuses m_body, so it can only be written once
        // this one is in out. It is of kind kKindHello, which does not set this flag, so the
        // recursion ends after one level.
        groupListFollows = server;
        break;
    }
    case kKindLeave:
        groupListFollows = server;
        break;
    case kKindNoScene:
    case kKindPingAnswer:
        break;
    case kKindPing:
        // The answer's round trip is measured from here.
        manager->RestartClock();
        break;
    case kKindRefusal:
        break; // the header alone: its user field names the refused user
    case kKindHello:
        if (!server)
        {
            AppendU32(body, session->GetGameIdentifier());
            break;
        }
        // The group list, and for a version-1 client the user ID it is to take.
        AppendU32(body, manager->GetGroupCount());
        for (uint32_t i = 0; i < manager->GetGroupCount(); ++i)
        {
            const String name = manager->GetGroupNameAt(i);
            AppendU32(body, name.GetLength() + 1);
            body.Append(name.GetLength(), name.Chars());
            AppendU8(body, 0);
            AppendU32(body, manager->GetGroupUserCount(name));
        }
        if (m_serverVersion < 2)
        {
            AppendU8(body, 'U');
            AppendU32(body, userId);
        }
        break;
    case kKindSceneKey:
    {
        DVBINConnectionManager::UserRecord player;
        if (!manager->FindUserRecord(userId, player)) return false;
        AppendU32(body, player.sceneId);
        break;
    }
    case kKindDiffusionList:
    {
        // Only the frame thread, which owns the players, announces their lists.
        if (DVBINConnectionManager::IsWorkerThread()) return false;
        Game* game = session->GetGame();
        GamePlayer* player = game ? game->GetPlayer(userId) : nullptr;
        if (!player) return false;
        const Array<uint32_t, kMemoryTagNetwork>& list = player->GetDiffusionList();
        AppendU32(body, 0);
        AppendU32(body, list.GetCount());
        for (uint32_t i = 0; i < list.GetCount(); ++i) AppendU32(body, list[i]);
        break;
    }
    case kKindUserIdRequest:
    case kKindFurtherUserIdRequest:
        AppendU8(body, 2);
        if (server)
        {
            AppendU8(body, 'U');
            AppendU32(body, value);
            AppendU32(body, userId);
            // The first request carries value in the header's user field, while a further request
            // keeps userId there. The body has the same layout for both.
            if (kind == kKindUserIdRequest) userField = value;
        }
        else
            AppendU32(body, session->GetGameIdentifier());
        break;
    default:
        return false;
    }
    const String tag = manager->GetTag();
    // At most four bytes of the tag are written. With a full tag the type is at offset 4, the body
    // length at 5, the user field at 9, the kind at 13 and the body at 17. PacketLengthAt relies
    // on the length being at offset 5.
    out.Append(tag.GetLength() < 4 ? tag.GetLength() : 4, tag.Chars());
    AppendU8(out, type);
    AppendU32(out, body.GetSize());
    AppendU32(out, userField);
    AppendU32(out, kind);
    out.Append(body.GetSize(), body.GetData());
    // A server's join and leave carry the group list after them.
    if (groupListFollows) WriteOnePacket(kKindHello, userId, value, out, true);
    return true;
}

// The result tells whether out grew, so with several users one written packet is enough for true.
// A request for the server role is honoured only on an incoming link or while hosting; otherwise
// the packet is written as a client's.
bool DVBINConnection::WritePacket(uint32_t kind, int32_t userId, uint32_t value, Buffer& out, bool asServer)
{
    if (!m_owner || !m_owner->GetDVBINConnectionManager() || !m_owner->GetSession()) return false;
    DVBINConnectionManager* manager = m_owner->GetDVBINConnectionManager();
    const bool server = asServer && (!m_isOutgoing || manager->IsHosting());
    const uint32_t before = out.GetSize();
    if (userId == -1 && !asServer)
    {
        // Here -1 stands for all local users: two local records put two packets one after the
        // other into out.
        manager->ForEachUserRecord([&](const DVBINConnectionManager::UserRecord& player) {
            if (player.local) WriteOnePacket(kind, player.id, value, out, server);
        });
        return out.GetSize() != before;
    }
    if (userId == -1)
    {
        // Only the server role writes for the default user, which the worker never does.
        Game* game = DVBINConnectionManager::IsWorkerThread() ? nullptr : m_owner->GetSession()->GetGame();
        userId = game ? int32_t(game->GetDefaultUserID()) : 0;
    }
    WriteOnePacket(kind, uint32_t(userId), value, out, server);
    return out.GetSize() != before;
}

uint32_t DVBINConnection::SendMessage(uint32_t kind, int32_t userId, uint32_t value, bool asServer)
{
    MutexLock packetLock(m_packetMutex);
    m_packet.SetSize(0);
    if (!WritePacket(kind, userId, value, m_packet, asServer)) return 1;
    if (SendsLocally())
    {
        // A host's own link reaches its own process: its packets are received at once.
        MutexLock frame(m_frameMutex);
        SortIncoming(m_packet, &m_messagesIn, &m_controlIn, &m_streamsIn);
    }
    else
    {
        MutexLock lock(m_sendMutex);
        AppendToSendQueue(m_packet.GetSize(), m_packet.GetData());
    }
    m_packet.SetSize(0);
    return 1;
}

// Gives the length of the packet starting at this offset, cut to what the queue holds, so a caller
// stepping by it cannot pass the end. The offset must not exceed the queue's size, or the
// subtraction wraps. The sum is made in 64 bits because a length field near the 32-bit maximum
// would otherwise wrap to a small number.
uint32_t DVBINConnection::PacketLengthAt(const Buffer& queue, uint32_t at)
{
    const uint32_t left = queue.GetSize() - at;
    if (left < kHeaderSize) return left;
    const uint64_t whole = uint64_t(kHeaderSize) + ReadU32(queue.GetData() + at + 5);
    return whole < left ? uint32_t(whole) : left;
}

// Tells whether length more bytes fit, dropping old voice packets if needed; m_sendMutex must be
// held. With a limit of 1000, 600 message bytes, three voice packets of 100 and a length of 250,
// two voice packets go and 950 bytes result. Voice packets may be dropped even when the answer is
// false.
bool DVBINConnection::MakeRoom(uint32_t length)
{
    const uint64_t limit = kMaxQueued;
    uint64_t queued = uint64_t(m_sendQueue.GetSize()) + m_streamQueue.GetSize();
    if (queued + length <= limit) return true;
    // The oldest whole voice packets go, in one move; the end of a packet the socket is
    // inside stays.
    const uint32_t from = m_streamHeadRest;
    uint32_t to = from;
    while (to < m_streamQueue.GetSize() && queued + length > limit)
    {
        const uint32_t packet = PacketLengthAt(m_streamQueue, to);
        to += packet;
        queued -= packet;
    }
    if (to != from) m_streamQueue.ShiftTail(from, to);
    return queued + length <= limit;
}

bool DVBINConnection::AppendToSendQueue(uint32_t length, const void* bytes)
{
    if (IsClosed()) return false;
    if (!MakeRoom(length))
    {
        // Nothing is read on the other side: what waits goes with the connection.
        Log::WarningF(kLogChannelNetwork, "DVBIN connection closed : %u bytes waiting for a peer that does not read.",
                      m_sendQueue.GetSize() + m_streamQueue.GetSize() + length);
        m_sendQueue.Empty(true);
        m_streamQueue.Empty(true);
        // These count the bytes left of a packet the socket is inside. With both queues empty they
        // must be 0, or MakeRoom would start beyond the end of the voice queue.
        m_sendHeadRest = m_streamHeadRest = 0;
        // This only marks the connection; the socket is not closed here.
        m_closing = 1;
        return false;
    }
    return m_sendQueue.Append(length, bytes);
}

// Unlike a message, a voice packet that does not fit is simply lost and the connection goes on.
// The caller holds m_sendMutex.
bool DVBINConnection::AppendToStreamQueue(uint32_t length, const void* bytes)
{
    if (IsClosed() || !MakeRoom(length)) return false;
    return m_streamQueue.Append(length, bytes);
}

uint32_t DVBINConnection::GetQueuedSize()
{
    MutexLock lock(m_sendMutex);
    return m_sendQueue.GetSize() + m_streamQueue.GetSize();
}

void DVBINConnection::QueueMessage(uint32_t length, const void* bytes)
{
    if (SendsLocally())
    {
        MutexLock frame(m_frameMutex);
        // Incoming messages are kept without their header, so a packet that is only a header adds
        // nothing.
        if (length > kHeaderSize) m_messagesIn.Append(length - kHeaderSize, static_cast<const uint8_t*>(bytes) + kHeaderSize);
        return;
    }
    MutexLock lock(m_sendMutex);
    AppendToSendQueue(length, bytes);
}

void DVBINConnection::QueueStream(uint32_t length, const void* bytes)
{
    if (SendsLocally())
    {
        MutexLock frame(m_frameMutex);
        // Voice packets keep their header here, unlike the messages in QueueMessage.
        m_streamsIn.Append(length, bytes);
        return;
    }
    MutexLock lock(m_sendMutex);
    AppendToStreamQueue(length, bytes);
}

void DVBINConnection::QueueForward(uint32_t length, const void* bytes)
{
    if (SendsLocally())
    {
        MutexLock frame(m_frameMutex);
        if (length > kHeaderSize) m_messagesIn.Append(length - kHeaderSize, static_cast<const uint8_t*>(bytes) + kHeaderSize);
        return;
    }
    MutexLock lock(m_sendMutex);
    if (!AppendToSendQueue(length, bytes)) return;
    // The packet just appended is the last length bytes of the queue. Patching it there leaves the
    // caller's bytes as they were.
    const uint32_t start = m_sendQueue.GetSize() - length;
    if (m_serverVersion < 2 && length >= kHeaderSize)
    {
        // A version-1 peer reads the second field as its own user ID.
        DVBINConnectionManager* manager = m_owner ? m_owner->GetDVBINConnectionManager() : nullptr;
        const uint32_t user = uint32_t(manager ? manager->GetConnectionUser(this, 0) : -1);
        const uint8_t bytes4[4] = { uint8_t(user), uint8_t(user >> 8), uint8_t(user >> 16), uint8_t(user >> 24) };
        // Offset 13 is what follows the tag (4 bytes), type (1), length (4) and first field (4).
        // The length test above keeps the write inside this packet.
        m_sendQueue.WriteAt(4, bytes4, start + 13);
    }
}

// Copying and emptying happen under one lock, so a message queued by another thread lands either
// in out or in the emptied queue. The head rest is reset because the packet it counted has left
// the queue.
void DVBINConnection::TakeSendQueue(Buffer& out)
{
    MutexLock lock(m_sendMutex);
    out.Assign(m_sendQueue);
    m_sendQueue.SetSize(0);
    m_sendHeadRest = 0;
}

void DVBINConnection::TakeStreamQueue(Buffer& out)
{
    MutexLock lock(m_sendMutex);
    out.Assign(m_streamQueue);
    m_streamQueue.SetSize(0);
    m_streamHeadRest = 0;
}

// Returns true when the session accepted something. Without a session or a game the waiting
// messages are discarded, not kept for later.
bool DVBINConnection::DeliverMessages()
{
    ClientGameSession* session = m_owner ? m_owner->GetSession() : nullptr;
    {
        // Taken out under the lock, handled outside it: handling may send on this connection.
        MutexLock frame(m_frameMutex);
        if (!session || !session->GetGame() || m_messagesIn.GetSize() == 0)
        {
            m_messagesIn.SetSize(0);
            return false;
        }
        // The scratch is still read after the lock is released, so two threads must not run this
        // method at once. Messages that arrive during the handling collect in m_messagesIn and
        // wait for the next call.
        m_deliverScratch.SetSize(0);
        m_deliverScratch.Append(m_messagesIn.GetSize(), m_messagesIn.GetData());
        m_messagesIn.SetSize(0);
    }
    const uint32_t accepted = session->AcceptPeerMessages(m_deliverScratch);
    m_deliverScratch.SetSize(0);
    return accepted != 0;
}
