// Control packets acted on by the frame thread: protocol versions, user IDs, joining and
// leaving the group, scene keys, diffusion lists, pings and refusals, in the server role (a
// hosting player's 'S' and 'T' packets) or the client role.
#include "ClientCore/Network/DVBIN/DVBINConnection.h"
#include <cstring>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"

namespace
{
// Reads inside one packet's body: a size or count that would pass its end fails the read,
// and the packet is skipped whole.
struct BodyReader
{
    const uint8_t* bytes;
    uint32_t       at, end;

    uint32_t Left() const { return end - at; }
    bool U8(uint8_t& v)
    {
        if (Left() < 1) return false;
        v = bytes[at++];
        return true;
    }
    bool U32(uint32_t& v)
    {
        if (Left() < 4) return false;
        v = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
        at += 4;
        return true;
    }
    bool Skip(uint32_t n)
    {
        if (Left() < n) return false;
        at += n;
        return true;
    }
    // A name of size bytes (its zero included).
    bool Name(uint32_t size, String& name)
    {
        if (Left() < size) return false;
        const uint32_t length = size && bytes[at + size - 1] == 0 ? size - 1 : size;
        name.Empty();
        name.AppendBytes(length, bytes + at);
        at += size;
        return true;
    }
};

// A diffusion list for a remote player: a count that would pass the body skips it.
void ReadDiffusionList(GamePlayer* remote, BodyReader& body)
{
    uint32_t count = 0;
    if (!remote || !remote->IsRemote() || !body.Skip(4) || !body.U32(count) || count > body.Left() / 4) return;
    // The whole list is read, then set at once: adding the identifiers one at a time would
    // search the list for each.
    Array<uint32_t> ids;
    ids.Reserve(count);
    for (uint32_t i = 0, id = 0; i < count && body.U32(id); ++i) ids.Add(id);
    remote->SetDiffusionList(ids.GetItems(), ids.GetCount());
}

// Refused, or dropped by the server: the statuses go at once, the links at the end of the
// manager's update.
void DropServer(NetworkConfig* config, DVBINConnectionManager& manager)
{
    if (config)
    {
        config->SetServerStatus(0);
        config->SetSessionStatus(0);
    }
    manager.RequestDisconnect();
}

// The first body byte of a version-2 user ID packet names the sender's version.
void NegotiateUserIdVersions(bool serverRole, uint8_t type, uint8_t& clientVersion, uint8_t& serverVersion, BodyReader& body)
{
    uint8_t first = 0;
    if (serverRole)
    {
        if (serverVersion == 0)
        {
            clientVersion = 2;
            serverVersion = type == 'T' && body.U8(first) ? first : 1;
        }
        else if (serverVersion >= 2)
            body.Skip(1);
        return;
    }
    if (clientVersion == 0)
    {
        clientVersion = type == 'Y' && body.U8(first) ? first : 1;
        serverVersion = 2;
    }
    else if (clientVersion >= 2)
        body.Skip(1);
}

// The connection keeps its versions in atomics: each is read once and written once.
void NegotiateUserIdVersions(bool serverRole, uint8_t type, DVBINConnection& connection, BodyReader& body)
{
    uint8_t clientVersion = connection.GetClientVersion(), serverVersion = connection.GetServerVersion();
    NegotiateUserIdVersions(serverRole, type, clientVersion, serverVersion, body);
    connection.SetClientVersion(clientVersion);
    connection.SetServerVersion(serverVersion);
}

// Takes the user out of its group; the group it was in (empty for none).
String LeaveGroup(DVBINConnectionManager& manager, uint32_t user)
{
    const String group = manager.GetUserGroup(user);
    if (!group.IsEmpty()) manager.RemoveUserFromGroup(group, user);
    return group;
}
} // namespace

void DVBINConnection::ProcessControl()
{
    ClientGameSession* session = m_owner ? m_owner->GetSession() : nullptr;
    DVBINConnectionManager* manager = m_owner ? m_owner->GetDVBINConnectionManager() : nullptr;
    if (!session || !manager) return;
    {
        // Taken out under the lock: answers on a hosting player's own link land in controlIn
        // while this runs, and wait for the next frame.
        MutexLock frame(m_frameMutex);
        m_controlWork.SetSize(0);
        m_controlWork.Append(m_controlIn.GetSize(), m_controlIn.GetData());
        m_controlIn.SetSize(0);
    }
    char tag[4] = { 'D', 'M', 'S', '3' };
    if (manager->GetTag().GetLength() >= 4) std::memcpy(tag, manager->GetTag().Chars(), 4);
    uint32_t position = m_controlRead < m_controlWork.GetSize() ? m_controlRead : m_controlWork.GetSize();
    while (m_controlWork.GetSize() - position > 4)
    {
        const int32_t at = FindPacket(m_controlWork, position, tag);
        if (at < 0) break;
        const uint8_t* header = m_controlWork.GetData() + at;
        const uint8_t type = header[4];
        const uint32_t length = ReadU32(header + 5);
        const uint32_t user = ReadU32(header + 9);
        const uint32_t kind = ReadU32(header + 13);
        if (length > m_controlWork.GetSize() - uint32_t(at) - kHeaderSize) break; // not whole: waits
        RestartActivityTimer();
        const uint32_t next = uint32_t(at) + kHeaderSize + length;
        if (type == 'S' || type == 'T' || type == 'Y')
        {
            const bool serverRole = manager->IsHosting() && (type == 'S' || type == 'T');
            if (serverRole)
                ActAsServer(type, kind, user, header + kHeaderSize, length);
            else
                ActAsClient(type, kind, user, header + kHeaderSize, length);
        }
        position = next;
    }
    MutexLock frame(m_frameMutex);
    if (position >= m_controlWork.GetSize())
        m_controlRead = 0; // everything consumed: only what arrived meanwhile stays
    else
    {
        // The rest stays in front of what arrived meanwhile and is passed over by the next scan.
        const uint32_t rest = m_controlWork.GetSize() - position;
        m_controlWork.RemoveHead(position);
        m_controlWork.Append(m_controlIn.GetSize(), m_controlIn.GetData());
        m_controlIn.SetSize(0);
        m_controlIn.Append(m_controlWork.GetSize(), m_controlWork.GetData());
        m_controlRead = rest;
    }
    m_controlWork.SetSize(0);
}

void DVBINConnection::ActAsServer(uint8_t type, uint32_t kind, uint32_t user, const uint8_t* bytes, uint32_t length)
{
    ClientGameSession* session = m_owner->GetSession();
    DVBINConnectionManager* manager = m_owner->GetDVBINConnectionManager();
    Game* game = session->GetGame();
    BodyReader body = { bytes, 0, length };
    // A peer the listener accepted acts only for the users bound to its connection; this
    // player's own links (a host's loop back to itself) act for anyone.
    const bool ownUser = m_isOutgoing || manager->IsUserBoundTo(user, this);
    const GamePlayer* player = game ? game->GetPlayer(user) : nullptr;
    // A peer of another game is refused (a game under remote debugging accepts any).
    auto sameGame = [&]() {
        uint32_t identifier = 0;
        if (!body.U32(identifier)) return false;
        if (identifier == session->GetGameIdentifier() || manager->IsRemoteDebugGame(session)) return true;
        SendMessage(kKindRefusal, int32_t(user), 0, true);
        return false;
    };
    switch (kind)
    {
    case kKindJoin:
    {
        uint32_t identifier = 0, size = 0;
        String name;
        if (!ownUser || !body.U32(identifier) || !body.U32(size) || !body.Name(size, name)) return;
        const String current = manager->GetUserGroup(user);
        if (!current.IsEmpty())
        {
            manager->SendToGroup(kKindLeave, user, 0xFFFFFFFFu);
            SendMessage(kKindLeave, int32_t(user), 0, true);
        }
        if (!manager->AddUserToGroup(name, user))
        {
            SendMessage(kKindLeave, int32_t(user), 0, true);
            return;
        }
        if (!m_isOutgoing)
        {
            session->AddRemoteUser(user, 0);
            manager->SetUserConnection(user, this);
        }
        manager->SendToGroup(kKindJoin, user, 0xFFFFFFFFu);
        SendMessage(kKindJoin, int32_t(user), 0, true);
        SendMessage(kKindSceneKey, int32_t(user), 0, true);
        DVBINConnectionManager::UserList members;
        manager->GetGroupUsers(name, members);
        for (uint32_t member : members)
        {
            if (member == user) continue;
            SendMessage(kKindJoin, int32_t(member), 0, true);
            SendMessage(kKindSceneKey, int32_t(member), 0, true);
        }
        return;
    }
    case kKindLeave:
    {
        if (!ownUser) return;
        const String group = LeaveGroup(*manager, user);
        if (user == 0xFFFFFFFFu || !player || player->IsRemote()) session->RemoveUser(user);
        // The members of the group it left learn it.
        manager->SendToNamedGroup(group, kKindLeave, user, 0xFFFFFFFFu);
        return;
    }
    case kKindHello:
    {
        if (m_serverVersion == 0)
        {
            m_clientVersion = 2;
            m_serverVersion = type == 'T' ? 2 : 1;
        }
        if (!sameGame()) return;
        uint32_t answered = user;
        // A version-1 client learns its ID from this answer: always one nobody has.
        if (user < 5 && m_serverVersion < 2 && !GrantUserId(answered)) return;
        SendMessage(kKindHello, int32_t(answered), 0, true);
        return;
    }
    case kKindSceneKey:
    case kKindNoScene:
    {
        uint32_t key = 0;
        if (!ownUser || (kind == kKindSceneKey && !body.U32(key))) return;
        if (player && player->IsLocal())
        {
            manager->SendToGroup(kind, user, 0xFFFFFFFFu);
            return;
        }
        session->AddRemoteUser(user, key);
        manager->SetUserConnection(user, this);
        manager->SendToGroup(kind, user, 0xFFFFFFFFu);
        return;
    }
    case kKindDiffusionList:
        if (ownUser) ReadDiffusionList(game ? game->GetPlayer(user) : nullptr, body);
        return;
    case kKindPing:
        ResetTimers();
        SendMessage(kKindPingAnswer, int32_t(user), 0, true);
        return;
    case kKindPingAnswer:
        m_missedCount = 0;
        ResetTimers();
        return;
    case kKindRefusal:
        // Only the server this player connected to refuses it.
        if (m_isOutgoing && player && player->IsLocal()) DropServer(m_owner->GetNetworkConfig(), *manager);
        return;
    case kKindUserIdRequest:
    case kKindFurtherUserIdRequest:
    {
        NegotiateUserIdVersions(true, type, *this, body);
        if (!sameGame()) return;
        uint32_t assigned = 0;
        if (!GrantUserId(assigned)) return;
        SendMessage(kind, int32_t(assigned), user, true);
        return;
    }
    default: return;
    }
}

bool DVBINConnection::GrantUserId(uint32_t& assigned)
{
    if (m_grantedUserIds >= kMaxGrantedUserIds)
    {
        if (m_grantedUserIds == kMaxGrantedUserIds)
        {
            Log::WarningF(kLogChannelNetwork, "DVBIN connection asked for more than %u user IDs : no more granted.", kMaxGrantedUserIds);
            m_grantedUserIds = kMaxGrantedUserIds + 1;
        }
        return false;
    }
    DVBINConnectionManager* manager = m_owner->GetDVBINConnectionManager();
    assigned = manager->TakeFreeUserID();
    manager->SetUserConnection(assigned, this);
    ++m_grantedUserIds;
    return true;
}

void DVBINConnection::ActAsClient(uint8_t type, uint32_t kind, uint32_t user, const uint8_t* bytes, uint32_t length)
{
    ClientGameSession* session = m_owner->GetSession();
    DVBINConnectionManager* manager = m_owner->GetDVBINConnectionManager();
    NetworkConfig* config = m_owner->GetNetworkConfig();
    Game* game = session->GetGame();
    BodyReader body = { bytes, 0, length };
    const bool ownUser = m_isOutgoing || manager->IsUserBoundTo(user, this);
    const GamePlayer* player = game ? game->GetPlayer(user) : nullptr;
    switch (kind)
    {
    case kKindJoin:
    {
        if (!ownUser) return;
        if (config && config->GetSessionStatus() == NetworkConfig::kStatusPending && game && game->GetUsers().GetCount())
        {
            // Joined: the players of an earlier session go.
            for (uint32_t i = game->GetUsers().GetCount(); i-- > 0;)
            {
                const GamePlayer* other = i < game->GetUsers().GetCount() ? game->GetUsers()[i] : nullptr;
                if (other && other->IsRemote()) session->RemoveUser(other->GetUserID());
            }
            player = game->GetPlayer(user);
        }
        if (config) config->SetSessionStatus(NetworkConfig::kStatusConnected);
        if (player && player->IsLocal())
        {
            if (player->GetSceneID() != 0) SendMessage(kKindSceneKey, int32_t(user), 0, false);
            return;
        }
        session->AddRemoteUser(user, 0);
        manager->SetUserConnection(user, this);
        return;
    }
    case kKindLeave:
    {
        if (!ownUser) return;
        const String group = LeaveGroup(*manager, user);
        if (user == 0xFFFFFFFFu || !player || player->IsRemote())
        {
            session->RemoveUser(user);
            return;
        }
        // The server dropped one of this player's users: only that server may say so.
        if (m_isOutgoing) DropServer(config, *manager);
        return;
    }
    case kKindHello:
    {
        if (m_clientVersion == 0)
        {
            m_serverVersion = 2;
            m_clientVersion = type == 'Y' ? 2 : 1;
        }
        if (!config) return;
        ServerRecord* record = config->GetCurrentServerKey() ? config->GetServerTable().Get(config->GetCurrentServerKey()) : nullptr;
        if (record) record->sessions.Empty(true);
        if (length > 4)
        {
            uint32_t count = 0;
            if (!body.U32(count)) return;
            // The whole list is read, then entered at once (a peer's list in descending key
            // order would move the whole table for each session entered one at a time). A
            // session takes at least its size and its user count: the count reserves no more
            // than the body can hold.
            NetworkConfig::KeyList     keys;
            NetworkConfig::SessionList listed;
            const uint32_t             room = count < body.Left() / 8 ? count : body.Left() / 8;
            if (record)
            {
                keys.Reserve(room);
                listed.Reserve(room);
            }
            bool whole = true;
            for (uint32_t i = 0; i < count && whole; ++i)
            {
                uint32_t size = 0, users = 0;
                String name;
                whole = body.U32(size) && body.Name(size, name) && body.U32(users);
                if (!whole || !record) continue;
                if (keys.Add(CRC32::ComputeString(name.Chars(), 0)) == NetworkConfig::KeyList::kInvalidIndex) continue;
                const uint32_t at = listed.AddEmpty(true);
                if (at == NetworkConfig::SessionList::kInvalidIndex)
                {
                    keys.RemoveAt(keys.GetCount() - 1);
                    continue;
                }
                listed[at].name.Assign(name);
                listed[at].userCount = users;
            }
            // Sessions read before a damaged entry are kept; the rest of the packet is not acted on.
            if (record) NetworkConfig::AddSessions(record->sessions, keys, listed, true);
            if (!whole) return;
        }
        config->SetServerStatus(config->GetCurrentServerKey() ? NetworkConfig::kStatusConnected : 0);
        config->SetSessionStatus(config->GetCurrentSessionKey() ? NetworkConfig::kStatusConnected : 0);
        uint8_t mark = 0;
        uint32_t assigned = 0;
        if (body.Left() >= 5 && body.U8(mark) && mark == 'U' && body.U32(assigned) && game)
        {
            session->ChangeUserID(game->GetDefaultUserID(), assigned);
            manager->SetUserConnection(assigned, this);
        }
        return;
    }
    case kKindSceneKey:
    case kKindNoScene:
    {
        uint32_t key = 0;
        if (!ownUser || (kind == kKindSceneKey && !body.U32(key))) return;
        if (player && player->IsLocal()) return;
        session->AddRemoteUser(user, key);
        manager->SetUserConnection(user, this);
        return;
    }
    case kKindDiffusionList:
        if (ownUser) ReadDiffusionList(game ? game->GetPlayer(user) : nullptr, body);
        return;
    case kKindPing:
        ResetTimers();
        SendMessage(kKindPingAnswer, int32_t(user), 0, false);
        return;
    case kKindPingAnswer:
    {
        ServerRecord* record = config && config->GetCurrentServerKey() ? config->GetServerTable().Get(config->GetCurrentServerKey()) : nullptr;
        if (record)
        {
            const float delay = manager->ReadClock();
            manager->SetLastPongTime(delay);
            record->currentPingDelay = delay;
            record->averagePingDelay = (record->averagePingDelay + delay) * 0.5f;
        }
        m_missedCount = 0;
        ResetTimers();
        return;
    }
    case kKindRefusal:
        if (m_isOutgoing && player && player->IsLocal()) DropServer(config, *manager);
        return;
    case kKindUserIdRequest:
    case kKindFurtherUserIdRequest:
    {
        NegotiateUserIdVersions(false, type, *this, body);
        uint8_t mark = 0;
        uint32_t previous = 0, assigned = 0;
        if (length < 5 || !body.U8(mark) || mark != 'U' || !body.U32(previous) || !body.U32(assigned)) return;
        // Only the server this player connected to hands it IDs.
        if (!m_isOutgoing) return;
        session->ChangeUserID(previous, assigned);
        manager->SetUserConnection(assigned, this);
        if (kind == kKindFurtherUserIdRequest)
        {
            SendMessage(kKindJoin, int32_t(assigned), 0, false);
            SendMessage(kKindSceneKey, int32_t(assigned), 0, false);
        }
        else if (config && config->GetSessionStatus() == NetworkConfig::kStatusPending)
            SendMessage(kKindJoin, int32_t(assigned), 0, false);
        return;
    }
    default: return;
    }
}
