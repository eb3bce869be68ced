/*
 * Keeps the connections of a client or hosting player and the tables that bind users to
 * connections and groups, and starts and stops the worker thread that serves their sockets. The
 * frame thread calls Update, which turns accepted sockets into connections, lets them process what
 * the worker received, and deletes closed ones. Connecting, resetting and destruction stop the
 * worker first, then delete connections and rebuild or drop the two server links. The connection
 * list and user tables are shared with the worker under the list mutex, while players reach it as
 * a snapshot of records. The last methods write message and voice packets around the common
 * header.
 */
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include <cstdio>
#include <unistd.h>

namespace
{
// Writes the low byte first whatever the machine's byte order, matching DVBINConnection::ReadU32:
// 0x01020304 goes out as 04 03 02 01.
void AppendU32(Buffer& b, uint32_t v)
{
    const uint8_t bytes[4] = { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
    b.Append(4, bytes);
}
} // namespace

// The one group name AddUserToGroup accepts. CreateServer also uses it as the name of the hosted
// session and hashes it into the session key.
const char* const DVBINConnectionManager::kDefaultGroup = "Default";

DVBINConnectionManager::DVBINConnectionManager()
    : m_messageLink(nullptr), m_streamLink(nullptr), m_owner(nullptr), m_stopRequested(0), m_hosting(0), m_searchPort(-1),
      m_searchHost(0), m_listener(nullptr), m_sleepMs(0), m_clearStatusOnExit(1), m_transport(DVBINConnection::kTransportSockets),
      m_lastPongTime(-1.0f), m_disconnectRequested(0), m_networkState(0), m_searchFinished(0), m_foundPort(-1), m_probeWriter(nullptr)
{
    SetName("");
    SetPriority(0.0f);
    // Recursive: the worker serves the connections under it, and what they do (sorting,
    // relaying) consults the user table under it too.
    m_listMutex.InitRecursive();
    m_acceptMutex.Init();
    m_clockMutex.Init();
    m_searchMutex.Init();
    // Recursive: a packet written for every player looks its player up again.
    m_usersMutex.InitRecursive();
    m_groupScratch.Reserve(1024);
}

DVBINConnectionManager::~DVBINConnectionManager()
{
    // The worker must be gone before anything is freed, since it reads the listener, the
    // connections and the tables.
    StopWorker();
    DestroyListener();
    DestroyConnections();
    CloseAcceptedSockets();
    m_connections.RemoveAll(true);
    m_userConnections.Empty(true);
    m_userDirectConnections.Empty(true);
    m_groups.Empty(true);
    m_userGroups.Empty(true);
    if (m_probeWriter) VEK_DELETE(m_probeWriter);
    m_probeWriter = nullptr;
    // The mutexes go last: the teardown above still locks the list and accept mutexes.
    m_acceptMutex.Destroy();
    m_clockMutex.Destroy();
    m_searchMutex.Destroy();
    m_usersMutex.Destroy();
    m_listMutex.Destroy();
}

ClientGameSession* DVBINConnectionManager::GetSession() const
{
    return m_owner ? m_owner->GetSession() : nullptr;
}

// The list owns the new connection; null means that allocation or adding to the list failed. No
// user is bound to it yet, so it counts towards the cap Update enforces until SetUserConnection
// gives it one.
DVBINConnection* DVBINConnectionManager::AddIncomingConnection(int32_t socket)
{
    DVBINConnection* connection = VEK_NEW(DVBINConnection, kMemoryTagNetwork);
    if (!connection) return nullptr;
    connection->SetOwner(m_owner);
    connection->SetSocket(socket);
    connection->SetOutgoing(false);
    MutexLock lock(m_listMutex);
    if (m_connections.Add(connection) == Array<DVBINConnection*, kMemoryTagNetwork>::kInvalidIndex)
    {
        VEK_DELETE(connection);
        return nullptr;
    }
    return connection;
}

// Takes the connection out of the tables, the list and the link pointers but does not delete it;
// that is left to the caller. Its users are forgotten first, while the connection can still be
// found. Once it has left the list under the mutex, the worker cannot reach it and the caller may
// delete it.
void DVBINConnectionManager::RemoveConnection(DVBINConnection* connection)
{
    if (!connection) return;
    ForgetConnectionUsers(connection);
    MutexLock lock(m_listMutex);
    while (m_connections.RemoveValue(connection)) {}
    if (m_messageLink == connection) m_messageLink = nullptr;
    if (m_streamLink == connection) m_streamLink = nullptr;
}

// Unbinds the users of one connection from both tables, telling the group and the session about
// those in the first. The lock is held while other methods that take it again are called, which
// works because the list mutex is recursive.
void DVBINConnectionManager::ForgetConnectionUsers(DVBINConnection* connection)
{
    if (!connection) return;
    MutexLock lock(m_listMutex);
    for (uint32_t i = 0; i < m_userConnections.GetCount();)
    {
        if (m_userConnections.GetValueAt(i) != connection)
        {
            ++i;
            continue;
        }
        const uint32_t user = m_userConnections.GetKeyAt(i);
        // The leave packet has to precede the group removal below: SendToGroup finds its receivers
        // through the group the user is still in.
        if (m_hosting) SendToGroup(DVBINConnection::kKindLeave, user, 0);
        // The session still finds the connection: a local user is told it is leaving.
        if (ClientGameSession* session = GetSession()) session->RemoveUser(user);
        // A copy of the name is needed, since RemoveUserFromGroup erases the table entry holding
        // it and afterwards still uses the name to drop an emptied group.
        const String group = GetUserGroup(user);
        if (!group.IsEmpty()) RemoveUserFromGroup(group, user);
        if (i < m_userConnections.GetCount() && m_userConnections.GetValueAt(i) == connection) m_userConnections.RemoveAt(i);
    }
    for (uint32_t i = 0; i < m_userDirectConnections.GetCount();)
    {
        if (m_userDirectConnections.GetValueAt(i) == connection)
            m_userDirectConnections.RemoveAt(i);
        else
            ++i;
    }
}

// Replaces the message and stream links with fresh ones that have no host yet. Without an owner
// both stay null, and a link that cannot be allocated or listed stays null too, so users of the
// pointers must check them.
void DVBINConnectionManager::CreateServerLinks()
{
    DVBINConnection* links[2] = { m_messageLink, m_streamLink };
    for (DVBINConnection* link : links)
    {
        if (!link) continue;
        {
            // The old link leaves the list under the mutex before it is deleted, so a worker
            // walking the list cannot meet a freed pointer.
            MutexLock lock(m_listMutex);
            while (m_connections.RemoveValue(link)) {}
        }
        VEK_DELETE(link);
    }
    m_messageLink = m_streamLink = nullptr;
    if (!m_owner) return;
    // Role 3 is kRoleKeepAlive plus kRoleGroupMember, for the message link; role 4 is
    // kRoleStreamLink, for the voice link.
    const uint8_t roles[2] = { 3, 4 };
    DVBINConnection** targets[2] = { &m_messageLink, &m_streamLink };
    for (uint32_t i = 0; i < 2; ++i)
    {
        DVBINConnection* link = VEK_NEW(DVBINConnection, kMemoryTagNetwork);
        if (!link) continue;
        link->SetOwner(m_owner);
        link->SetRole(roles[i]);
        MutexLock lock(m_listMutex);
        if (m_connections.Add(link) == Array<DVBINConnection*, kMemoryTagNetwork>::kInvalidIndex)
        {
            VEK_DELETE(link);
            continue;
        }
        *targets[i] = link;
    }
}

// A closed connection is answered as null although its entry stays in the table until the
// connection is removed. HasUser still reports such a user, so its identifier is not handed out
// again meanwhile.
DVBINConnection* DVBINConnectionManager::GetUserConnection(uint32_t userId) const
{
    DVBINConnection* const* entry = m_userConnections.Get(userId);
    return entry && *entry && !(*entry)->IsClosed() ? *entry : nullptr;
}

DVBINConnection* DVBINConnectionManager::GetUserDirectConnection(uint32_t userId) const
{
    DVBINConnection* const* entry = m_userDirectConnections.Get(userId);
    return entry && *entry && !(*entry)->IsClosed() ? *entry : nullptr;
}

bool DVBINConnectionManager::HasUser(uint32_t userId) const
{
    uint32_t index;
    return m_userConnections.Find(userId, index);
}

// Binds or rebinds a user: Set replaces an existing entry, and Add makes one when there was none.
// A null connection is stored as well; the identifier then counts as taken while GetUserConnection
// answers null.
bool DVBINConnectionManager::SetUserConnection(uint32_t userId, DVBINConnection* connection)
{
    MutexLock lock(m_listMutex);
    if (connection) connection->SetRole(3);
    if (m_userConnections.Set(userId, connection)) return true;
    return m_userConnections.Add(userId, connection);
}

bool DVBINConnectionManager::SetUserDirectConnection(uint32_t userId, DVBINConnection* connection)
{
    MutexLock lock(m_listMutex);
    // Role 7 sets the three role bits together, so a direct connection serves as message link and
    // stream link at once.
    if (connection) connection->SetRole(7);
    if (m_userDirectConnections.Set(userId, connection)) return true;
    return m_userDirectConnections.Add(userId, connection);
}

// Removes the user from both connection tables. Group membership stays and has to be ended through
// RemoveUserFromGroup.
void DVBINConnectionManager::ForgetUser(uint32_t userId)
{
    MutexLock lock(m_listMutex);
    m_userConnections.Remove(userId);
    m_userDirectConnections.Remove(userId);
}

// ---- groups ----

bool DVBINConnectionManager::AddUserToGroup(const String& name, uint32_t userId)
{
    // Any name but the default group is refused, so m_groups holds at most one group. A repeated
    // add keeps a single membership and still answers true.
    if (name != kDefaultGroup) return false;
    UserList* members = m_groups.Get(name);
    if (!members && m_groups.AddEmpty(name)) members = m_groups.Get(name);
    if (!members) return false;
    if (members->Find(userId) == UserList::kInvalidIndex) members->Add(userId);
    if (!m_userGroups.Set(userId, name)) m_userGroups.Add(userId, name);
    return true;
}

// Erases the user's group record even if the user was not among the members. The group itself goes
// with its last member, and the next AddUserToGroup creates it again.
bool DVBINConnectionManager::RemoveUserFromGroup(const String& name, uint32_t userId)
{
    UserList* members = name == kDefaultGroup ? m_groups.Get(name) : nullptr;
    if (!members) return false;
    const uint32_t index = members->Find(userId);
    if (index != UserList::kInvalidIndex) members->RemoveAt(index);
    m_userGroups.Remove(userId);
    if (members->IsEmpty()) m_groups.Remove(name);
    return true;
}

// An unknown group answers false and leaves out as it was, so a caller reusing a list must empty
// it beforehand, as SendToNamedGroup does.
bool DVBINConnectionManager::GetGroupUsers(const String& name, UserList& out) const
{
    const UserList* members = m_groups.Get(name);
    if (!members) return false;
    out.RemoveAll(false);
    for (uint32_t user : *members) out.Add(user);
    return true;
}

String DVBINConnectionManager::GetUserGroup(uint32_t userId) const
{
    const String* name = m_userGroups.Get(userId);
    return name ? *name : String();
}

String DVBINConnectionManager::GetGroupNameAt(uint32_t index) const
{
    return index < m_groups.GetCount() ? m_groups.GetKeyAt(index) : String();
}

uint32_t DVBINConnectionManager::GetGroupUserCount(const String& name) const
{
    const UserList* members = m_groups.Get(name);
    return members ? members->GetCount() : 0;
}

// Sends a control packet, written as the server, to the group's members whose connection is open,
// incoming and has a keep-alive or group-member role. The subject userId receives it too if it is
// a member. The members are copied to the scratch list before sending, so the loop does not walk
// the group table itself.
void DVBINConnectionManager::SendToNamedGroup(const String& name, uint32_t kind, uint32_t userId, uint32_t value)
{
    m_groupScratch.RemoveAll(false);
    if (name.IsEmpty() || !GetGroupUsers(name, m_groupScratch)) return;
    for (uint32_t member : m_groupScratch)
    {
        DVBINConnection* const* entry = m_userConnections.Get(member);
        DVBINConnection* connection = entry ? *entry : nullptr;
        if (connection && !connection->IsClosed() && !connection->IsOutgoing() && (connection->GetRole() & 3))
            connection->SendMessage(kind, int32_t(userId), value, true);
    }
}

void DVBINConnectionManager::SendToGroup(uint32_t kind, uint32_t userId, uint32_t value)
{
    // Nobody for -1 or a user without a group: the members of an earlier call are not reused.
    SendToNamedGroup(userId == 0xFFFFFFFFu ? String() : GetUserGroup(userId), kind, userId, value);
}

// Draws identifiers from the session until one is neither in the connection table nor a player of
// the game: with 5 and 6 in use and 5 drawn first, 7 is the answer if the session counts up by
// one. Nothing is bound here, so the caller must register the result. Without a session the answer
// is 0.
uint32_t DVBINConnectionManager::TakeFreeUserID()
{
    ClientGameSession* session = GetSession();
    if (!session) return 0;
    Game* game = session->GetGame();
    uint32_t id = session->TakeNextUserID();
    while (HasUser(id) || (game && game->GetPlayer(id))) id = session->TakeNextUserID();
    return id;
}

// Reads the addressee of a record: two size bytes, one target kind, then a little-endian target,
// seven bytes in all. Target bytes 2A 00 00 00 mean 42. Just the output matching the kind is
// written; for another kind or a short record both keep the caller's values.
bool DVBINConnectionManager::PeekMessageTarget(const Buffer& message, uint32_t position, uint32_t& toUser, uint32_t& toScene)
{
    // The position is compared first so that the subtraction cannot wrap below zero.
    if (position > message.GetSize() || message.GetSize() - position < 7) return false;
    const uint8_t* record = message.GetData() + position;
    const uint32_t target = uint32_t(record[3]) | uint32_t(record[4]) << 8 | uint32_t(record[5]) << 16 | uint32_t(record[6]) << 24;
    if (record[2] == ClientGameSession::kTargetUser)
    {
        toUser = target;
        return true;
    }
    if (record[2] == ClientGameSession::kTargetBroadcast)
    {
        toScene = target;
        return true;
    }
    return false;
}

// Compares the raw entry, so a closed connection still counts as bound, unlike in
// GetUserConnection.
bool DVBINConnectionManager::IsUserBoundTo(uint32_t userId, const DVBINConnection* connection)
{
    MutexLock lock(m_listMutex);
    DVBINConnection* const* entry = m_userConnections.Get(userId);
    return entry && *entry == connection;
}

// Answers the n-th user of a connection in table order, counting from 0, or -1 when it has fewer.
// The && lowers n on matching entries alone: for entries A, B, A and n = 1, the third entry's user
// is returned for A.
int32_t DVBINConnectionManager::GetConnectionUser(const DVBINConnection* connection, uint32_t n) const
{
    for (uint32_t i = 0; i < m_userConnections.GetCount(); ++i)
        if (m_userConnections.GetValueAt(i) == connection && n-- == 0) return int32_t(m_userConnections.GetKeyAt(i));
    return -1;
}

// Copies the players' identifiers, scenes and locality for the worker, which must not read the
// game while the frame changes it. Call it from the frame thread; without a game the snapshot
// becomes empty.
void DVBINConnectionManager::RefreshUserRecords()
{
    ClientGameSession* session = GetSession();
    Game* game = session ? session->GetGame() : nullptr;
    MutexLock lock(m_usersMutex);
    m_userRecords.RemoveAll(false);
    if (!game) return;
    for (uint32_t i = 0; i < game->GetUsers().GetCount(); ++i)
    {
        const GamePlayer* player = game->GetUsers()[i];
        if (player) m_userRecords.Add(UserRecord{ player->GetUserID(), player->GetSceneID(), player->IsLocal() });
    }
}

// Off the worker thread the game is asked directly and the answer is current. The worker searches
// the snapshot instead, so its answer can lag behind the game until the next RefreshUserRecords.
bool DVBINConnectionManager::FindUserRecord(uint32_t userId, UserRecord& out)
{
    if (!IsWorkerThread())
    {
        ClientGameSession* session = GetSession();
        const GamePlayer* player = session && session->GetGame() ? session->GetGame()->GetPlayer(userId) : nullptr;
        if (!player) return false;
        out = UserRecord{ userId, player->GetSceneID(), player->IsLocal() };
        return true;
    }
    MutexLock lock(m_usersMutex);
    for (const UserRecord& record : m_userRecords)
        if (record.id == userId)
        {
            out = record;
            return true;
        }
    return false;
}

// One frame's work, on the frame thread. While no stop is requested it serves the connections;
// otherwise it checks whether an ended worker left something to reset.
void DVBINConnectionManager::Update()
{
    if (m_clearStatusPending.exchange(0)) ClearCurrentServerStatus();
    RefreshUserRecords();
    ApplySearchResult();
    if (!m_stopRequested)
    {
        // Sockets the worker accepted become connections; a busy list waits for the next frame.
        if (m_acceptedCount.load() != 0 && m_acceptMutex.TryLock())
        {
            // The list mutex is taken here while the accept mutex is held. Code that holds the
            // list mutex and then waits for the accept mutex could deadlock with this loop.
            for (int32_t socket : m_acceptedSockets)
            {
                // Past the cap of connections no user is bound to yet, a new peer is refused.
                DVBINConnection* connection = CountUnboundAccepted() < kMaxUnboundAccepted ? AddIncomingConnection(socket) : nullptr;
                if (!connection) close(socket);
            }
            m_acceptedSockets.RemoveAll(false);
            m_acceptedCount = 0;
            m_acceptMutex.Unlock();
        }
        // Room for every user a group can hold, so that sending to a group never allocates.
        const uint32_t room = m_groupScratch.GetCount() + m_userConnections.GetCount();
        // Reserve is passed the extra room, not the total: with 4 entries in the scratch list and
        // 10 bound users, room is 14 and the argument is 10.
        if (m_groupScratch.GetCapacity() < room) m_groupScratch.Reserve(room - m_groupScratch.GetCount());
        for (uint32_t i = 0; i < m_connections.GetCount();)
        {
            DVBINConnection* connection = m_connections[i];
            if (!connection)
            {
                ++i;
                continue;
            }
            // A removed connection leaves its slot to the next one, so the index is not advanced
            // after the deletion.
            if (connection->IsClosed())
            {
                RemoveConnection(connection);
                VEK_DELETE(connection);
                continue;
            }
            // Control goes first because it can add, renumber or remove the users that this
            // frame's messages and voice refer to.
            if (connection->TakeControl()) connection->ProcessControl();
            if (connection->TakeMessages()) connection->DeliverMessages();
            if (connection->TakeStreams()) connection->ProcessStreams();
            ++i;
        }
        // Processing may have renumbered or added local users.
        RefreshUserRecords();
        // A requested disconnect waits until the loop is over, because ConnectToServer deletes the
        // connections the loop walks. The empty host and kNoPort make it a plain disconnect that
        // leaves the worker stopped.
        if (m_disconnectRequested)
        {
            m_disconnectRequested = 0;
            ConnectToServer(String(), DVBINConnection::kNoPort);
        }
        return;
    }
    m_disconnectRequested = 0;
    // The worker ended by itself: with users registered, or with a link it gave up (which no
    // user may be bound to yet), everything goes and fresh links wait for the next connect.
    if (!m_userConnections.IsEmpty() || HasClosedConnection()) Reset();
}

bool DVBINConnectionManager::HasClosedConnection()
{
    MutexLock lock(m_listMutex);
    for (DVBINConnection* c : m_connections)
        if (c && c->IsClosed()) return true;
    return false;
}

// Takes the first entry again and again, as RemoveConnection shortens the list. The two links are
// members of the same list, so their pointers must be cleared with it. Callers stop the worker
// beforehand.
void DVBINConnectionManager::DestroyConnections()
{
    while (m_connections.GetCount() != 0)
    {
        DVBINConnection* connection = m_connections[0];
        if (!connection)
        {
            m_connections.RemoveAt(0);
            continue;
        }
        RemoveConnection(connection);
        VEK_DELETE(connection);
    }
    m_messageLink = m_streamLink = nullptr;
}

// The current server and session are recorded twice, in the network configuration and in the
// kernel's session. Both are zeroed together so that they agree; either may be absent.
void DVBINConnectionManager::ClearCurrentServerStatus()
{
    if (m_owner && m_owner->GetNetworkConfig())
    {
        NetworkConfig* config = m_owner->GetNetworkConfig();
        config->SetCurrentServerKey(0);
        config->SetServerStatus(0);
        config->SetCurrentSessionKey(0);
        config->SetSessionStatus(0);
    }
    if (NetworkSession* k = Kernel::GetInstance().GetNetworkSession())
    {
        k->SetCurrentServer(0);
        k->SetCurrentServerStatus(0);
        k->SetCurrentSession(0);
        k->SetCurrentSessionStatus(0);
    }
}

void DVBINConnectionManager::Reset()
{
    // Read before StopWorker, which would make the answer false. A worker that had already ended
    // is therefore not restarted.
    const bool ran = IsRunning();
    StopWorker();
    DestroyListener();
    // Cleared before the connections go, so ForgetConnectionUsers sends no leave packets to the
    // group during a reset.
    m_hosting = 0;
    ClearCurrentServerStatus();
    DestroyConnections();
    {
        MutexLock lock(m_listMutex);
        m_userConnections.Empty(true);
        m_userDirectConnections.Empty(true);
    }
    CloseAcceptedSockets();
    CreateServerLinks();
    if (ran) StartWorker();
}

// Stopping the worker first makes Reset see it as not running, so everything is rebuilt but the
// worker stays stopped.
void DVBINConnectionManager::Stop()
{
    StopWorker();
    Reset();
}

// Drops the present connections and aims fresh links at host:port; the worker opens their sockets
// later, so returning does not mean being connected. An empty host or kNoPort disconnects and also
// ends hosting.
void DVBINConnectionManager::ConnectToServer(const String& host, uint16_t port)
{
    // A change of server keeps the current-server status: the stopping worker leaves it.
    m_clearStatusOnExit = 0;
    StopWorker();
    // Restored only after StopWorker has returned, when the ending worker can no longer read it.
    m_clearStatusOnExit = 1;
    DestroyConnections();
    {
        MutexLock lock(m_listMutex);
        m_connections.RemoveAll(true);
        m_userConnections.Empty(true);
        m_userDirectConnections.Empty(true);
    }
    // The user tables are empty by now, so no entry can point at the links this call deletes.
    CreateServerLinks();
    if (m_messageLink) m_messageLink->SetHost(host, port);
    if (m_streamLink) m_streamLink->SetHost(host, port);
    if (host.IsEmpty() || port == DVBINConnection::kNoPort)
    {
        m_hosting = 0;
        DestroyListener();
        ClearCurrentServerStatus();
        return; // stays stopped
    }
    StartWorker();
}

void DVBINConnectionManager::SearchServers(uint16_t port)
{
    // 0xFFFF is the 16-bit -1: no search.
    const int32_t searchPort = port == 0xFFFF ? -1 : int32_t(port);
    // The worker's probe reads the network state the frame has set (pending for a search).
    if (m_owner && m_owner->GetNetworkConfig()) m_networkState = m_owner->GetNetworkConfig()->GetNetworkState();
    // Port and flag are set before the worker may be started, so a new worker finds the search
    // from its first pass.
    m_searchPort = searchPort;
    m_searchHost = 1;
    if (m_transport != DVBINConnection::kTransportSockets) return;
    // Port 0 forces a restart: the running worker is waited for here, and since 0 is not -1,
    // StartWorker below launches a new one.
    if (port == 0)
    {
        StopWorker();
        m_stopRequested = 0;
    }
    if (searchPort != -1) StartWorker();
}

// Opens the listener, publishes the session and lets the default user join it as a client would.
// Port 0 and kNoPort end hosting instead. An existing listener object is disconnected and reused.
void DVBINConnectionManager::CreateServer(uint16_t port)
{
    if (port == 0 || port == DVBINConnection::kNoPort)
    {
        if (port == 0 && m_transport == DVBINConnection::kTransportSockets)
        {
            StopWorker();
            // Cleared although the worker stays stopped: Update then goes on serving the
            // connections instead of entering its reset branch.
            m_stopRequested = 0;
        }
        StopHosting();
        return;
    }
    if (m_listener)
        m_listener->Disconnect();
    else
    {
        m_listener = VEK_NEW(DVBINConnection, kMemoryTagNetwork);
        if (!m_listener) return;
        m_listener->SetOwner(m_owner);
        m_listener->SetTransport(uint32_t(m_transport));
        m_listener->SetOutgoing(false);
    }
    if (!m_listener->Listen(port)) return;
    if (m_owner)
    {
        m_hosting = 1;
        // The longest text is \":65535\", seven bytes with its terminator, so 16 are enough.
        char portText[16];
        std::snprintf(portText, sizeof(portText), ":%u", unsigned(port));
        const String name = String::Concat(m_listener->GetHost(), String(portText));
        // The key is the checksum of the \"host:port\" text, so hosting again under the same host
        // and port finds the existing record instead of adding another.
        const uint32_t serverKey = CRC32::ComputeString(name.Chars(), 0);
        const uint32_t sessionKey = CRC32::ComputeString(kDefaultGroup, 0);
        if (NetworkConfig* config = m_owner->GetNetworkConfig())
        {
            ServerRecord* record = config->GetServerTable().Get(serverKey);
            if (!record && config->GetServerTable().AddEmpty(serverKey)) record = config->GetServerTable().Get(serverKey);
            if (record)
            {
                record->key = serverKey;
                record->name = name;
                record->sessionText = kDefaultGroup;
                SessionInfo* session = record->sessions.Get(sessionKey);
                if (!session && record->sessions.AddEmpty(sessionKey)) session = record->sessions.Get(sessionKey);
                if (session) session->name = kDefaultGroup;
            }
            config->SetServerStatus(NetworkConfig::kStatusConnected);
            config->SetSessionStatus(NetworkConfig::kStatusPending);
            config->SetCurrentServerKey(serverKey);
            config->SetCurrentSessionKey(sessionKey);
        }
        // The same server, session and states are mirrored in the kernel's session, under the same
        // two keys.
        if (NetworkSession* k = Kernel::GetInstance().GetNetworkSession())
        {
            ServerEntry* entry = k->GetServerTable().Get(serverKey);
            if (!entry && k->GetServerTable().AddEmpty(serverKey)) entry = k->GetServerTable().Get(serverKey);
            if (entry)
            {
                entry->name = name;
                SessionInfo* session = entry->sessions.Get(sessionKey);
                if (!session && entry->sessions.AddEmpty(sessionKey)) session = entry->sessions.Get(sessionKey);
                if (session) session->name = kDefaultGroup;
            }
            k->SetCurrentServerStatus(NetworkConfig::kStatusConnected);
            k->SetCurrentSessionStatus(NetworkConfig::kStatusPending);
            k->SetCurrentServer(serverKey);
            k->SetCurrentSession(sessionKey);
        }
        if (!m_messageLink) CreateServerLinks();
        for (DVBINConnection* link : { m_messageLink, m_streamLink })
            if (link)
            {
                // A hosting player is its own server, so both protocol versions are set directly
                // instead of being learned from a peer.
                link->SetClientVersion(2);
                link->SetServerVersion(2);
            }
        ClientGameSession* session = GetSession();
        Game* game = session ? session->GetGame() : nullptr;
        // The default user asks for an identifier in the client role (asServer is false), just as
        // a joining player does. Without such a player nothing is sent.
        if (m_messageLink && game && game->GetPlayer(game->GetDefaultUserID()))
            m_messageLink->SendMessage(DVBINConnection::kKindUserIdRequest, int32_t(game->GetDefaultUserID()), 0, false);
    }
    StartWorker();
}

// Closes the listening socket but keeps the listener object for the next CreateServer. The worker
// and the connections already accepted go on.
void DVBINConnectionManager::StopHosting()
{
    m_hosting = 0;
    if (m_listener) m_listener->Disconnect();
    if (m_owner) ClearCurrentServerStatus();
}

// Raises the stop flag and blocks, looking every 10 ms, until the worker has ended. The worker
// must not call this itself, as it would wait for its own end.
void DVBINConnectionManager::StopWorker()
{
    m_stopRequested = 1;
    while (IsRunning()) usleep(10000);
}

// Leaves a running worker alone unless a stop was requested. The flag is lowered before Start, or
// the new worker would find a stop request at once.
void DVBINConnectionManager::StartWorker()
{
    if (!m_stopRequested && IsRunning()) return;
    m_stopRequested = 0;
    // A clear still pending from an earlier run would make the next Update wipe the status of the
    // new connection.
    m_clearStatusPending = 0;
    RefreshUserRecords();
    // If the thread cannot start, the flag goes up again, so Update treats the worker as ended.
    if (!Start()) m_stopRequested = 1;
}

void DVBINConnectionManager::DestroyListener()
{
    if (!m_listener) return;
    VEK_DELETE(m_listener);
    m_listener = nullptr;
}

// Closes the sockets that were accepted but not yet made into connections. The count is reset
// under the same mutex, since Update uses it to decide whether to look at the list.
void DVBINConnectionManager::CloseAcceptedSockets()
{
    MutexLock lock(m_acceptMutex);
    for (int32_t socket : m_acceptedSockets) close(socket);
    m_acceptedSockets.RemoveAll(false);
    m_acceptedCount = 0;
}

// Counts listed connections that are not outgoing and have no bound user. Update asks again for
// each accepted socket, so those it has just added count towards the cap.
uint32_t DVBINConnectionManager::CountUnboundAccepted()
{
    uint32_t n = 0;
    MutexLock lock(m_listMutex);
    for (DVBINConnection* c : m_connections)
        if (c && !c->IsOutgoing() && GetConnectionUser(c, 0) == -1) ++n;
    return n;
}

// Appends the record at position as one packet, or merely steps over it when out is null. False
// means a truncated record, or a broadcast that was written; in both cases position stays.
bool DVBINConnectionManager::WriteMessagePacket(const Buffer& message, uint32_t& position, uint32_t senderId, uint32_t secondField,
                                                Buffer* out) const
{
    const uint32_t size = message.GetSize();
    if (position > size || size - position < 3) return false;
    const uint8_t* record = message.GetData() + position;
    const uint32_t recordSize = uint32_t(record[0]) | uint32_t(record[1]) << 8;
    // The size field does not count its own two bytes, so a record of size 10 takes 12. The sum is
    // 32-bit and cannot overflow from a 16-bit size.
    if (recordSize + 2 > size - position) return false;
    const uint8_t kind = record[2];
    const bool toUser = kind == ClientGameSession::kTargetUser;
    if (!out)
    {
        position += recordSize + 2;
        return true;
    }
    const String tag = GetTag();
    out->Append(tag.GetLength() < 4 ? tag.GetLength() : 4, tag.Chars());
    const uint8_t type = toUser ? 'M' : 'B';
    out->Append(1, &type);
    // The length covers the record with its size field. With a four-byte tag the header is 4 + 1 +
    // 3 * 4 = 17 bytes, kHeaderSize, so a record of size 10 makes a packet of 29.
    AppendU32(*out, recordSize + 2);
    AppendU32(*out, senderId);
    AppendU32(*out, secondField);
    out->Append(recordSize + 2, record);
    // A broadcast keeps its position so that the same record can be written for another receiver;
    // a call with a null out then steps over it.
    if (!toUser) return false;
    position += recordSize + 2;
    return true;
}

// Replaces out with one voice packet: the header, the voice size, the format word and the voice
// bytes. A null voice answers true and leaves out untouched. The scratch buffer is a member, so
// calls must not overlap.
bool DVBINConnectionManager::WriteStreamPacket(const Buffer* voice, uint32_t userId, uint32_t secondField, uint32_t format, Buffer& out)
{
    if (!voice) return true;
    // The voice may be out itself: copy it aside first.
    m_streamScratch.Assign(*voice);
    out.SetSize(0);
    const String tag = GetTag();
    out.Append(tag.GetLength() < 4 ? tag.GetLength() : 4, tag.Chars());
    const uint8_t type = 'N';
    out.Append(1, &type);
    // The 8 extra bytes are the size and format words at the start of the body: 160 voice bytes
    // give a length of 168.
    AppendU32(out, m_streamScratch.GetSize() + 8);
    AppendU32(out, userId);
    AppendU32(out, secondField);
    AppendU32(out, m_streamScratch.GetSize());
    AppendU32(out, format);
    out.Append(m_streamScratch.GetSize(), m_streamScratch.GetData());
    return true;
}

// Matches the session against the configured debug game, by an identifier derived from the name or
// else by the game's own name. An empty configured name matches nothing.
bool DVBINConnectionManager::IsRemoteDebugGame(const ClientGameSession* session) const
{
    if (!session || !m_owner || m_owner->GetRemoteDebugGameName().IsEmpty()) return false;
    const String& name = m_owner->GetRemoteDebugGameName();
    const uint32_t identifier = CRC32::Compute(name.GetLength(), name.Chars(), 0) ^ ClientGameSession::kGameIdentifierConstant;
    if (session->GetGameIdentifier() == identifier) return true;
    return session->GetGame() && session->GetGame()->GetName() == name;
}
