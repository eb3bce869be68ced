// The packet sorter: whole packets found in received bytes and moved, once each, to where the
// frame thread takes them, or passed on to the other members of a hosted session.
#include "ClientCore/Network/DVBIN/DVBINConnection.h"
#include <cstring>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"

namespace
{
// The cap is picked by packet type because SortIncoming reads the length straight from the
// received header. An unlisted type gets the control cap, so a short packet of a new kind can
// still be stepped over by its length.
uint32_t MaxBody(uint8_t type)
{
    switch (type)
    {
    case 'N': return DVBINConnection::kMaxStreamBody;
    case 'M':
    case 'B':
    case 'C': return DVBINConnection::kMaxMessageBody;
    default: return DVBINConnection::kMaxControlBody;
    }
}
} // namespace

// The fallback tags are searched only when the given tag occurs nowhere from start on. A match too
// close to the end for a full header also gives -1, so callers may read every header field at the
// returned offset.
int32_t DVBINConnection::FindPacket(const Buffer& bytes, uint32_t start, const char* tag)
{
    int32_t at = bytes.Find(4, tag, start);
    if (at < 0) at = bytes.Find(4, "DMS3", start);
    if (at < 0) at = bytes.Find(4, "DMN3", start);
    if (at < 0 || bytes.GetSize() - uint32_t(at) < kHeaderSize) return -1;
    return at;
}

// Returns the offset just past the last whole packet, or 0 when there was none; removing those
// bytes is left to the caller. A null output buffer drops its kind of packet, which still counts
// as consumed. Messages receive bare bodies, while control and streams keep the header.
uint32_t DVBINConnection::SortIncoming(Buffer& received, Buffer* messages, Buffer* control, Buffer* streams)
{
    DVBINConnectionManager* manager = m_owner ? m_owner->GetDVBINConnectionManager() : nullptr;
    char tag[4] = { 'D', 'M', 'S', '3' };
    if (manager && manager->GetTag().GetLength() >= 4) std::memcpy(tag, manager->GetTag().Chars(), 4);
    const bool hosting = manager && manager->IsHosting();

    uint32_t consumed = 0;
    for (;;)
    {
        const int32_t at = FindPacket(received, consumed, tag);
        if (at < 0) break;
        uint8_t* packet = received.GetData() + at;
        const uint8_t type = packet[4];
        const uint32_t length = ReadU32(packet + 5);
        const uint32_t sender = ReadU32(packet + 9);
        const uint32_t second = ReadU32(packet + 13);
        // Tested before the wait for missing bytes, since otherwise an absurd length would leave
        // the loop waiting for data that never arrives.
        if (length > MaxBody(type))
        {
            // No peer of this protocol announces that much: the link is given up.
            m_broken = 1;
            break;
        }
        // FindPacket guarantees a full header after the match, so the subtraction cannot wrap.
        // With length 100 and 60 body bytes present, consumed stays before this packet.
        if (length > received.GetSize() - uint32_t(at) - kHeaderSize) break; // the rest comes later
        const uint32_t whole = kHeaderSize + length;
        uint8_t* body = packet + kHeaderSize;
        // On a connection the listener accepted, records act only for a user bound to it.
        const bool trusted = m_isOutgoing || (manager && manager->IsUserBoundTo(sender, this));
        switch (type)
        {
        case 'S':
        case 'T':
        case 'Y':
            m_missedCount = 0;
            ResetTimers();
            if (control) control->Append(whole, packet);
            break;
        case 'N':
            if (streams) streams->Append(whole, packet);
            break;
        case 'M':
        {
            if (!trusted) break;
            DVBINConnectionManager::UserRecord target;
            // For this type the second field names the target user. A local target gets the body
            // only; for others the host forwards the packet with its header, and without hosting
            // it is dropped.
            if (second != 0xFFFFFFFFu && manager && manager->FindUserRecord(second, target) && target.local)
            {
                if (messages) messages->Append(length, body);
            }
            else if (hosting)
            {
                if (DVBINConnection* to = manager->GetUserConnection(second)) to->QueueMessage(whole, packet);
            }
            break;
        }
        case 'B':
            if (!trusted) break;
            // Relaying comes first because CopyRecordToPlayers rewrites the target inside this
            // same packet; afterwards the members would receive the last local user's id.
            if (hosting) RelayToMembers(packet, whole);
            CopyRecordToPlayers(body, length, m_clientVersion >= 2, second, messages);
            break;
        case 'C':
            if (!trusted) break;
            if (!m_isOutgoing) RelayToMembers(packet, whole);
            CopyRecordToPlayers(body, length, false, 0, messages);
            break;
        default: break;
        }
        // Ignored and unknown packets are stepped over too, or the loop would find them again
        // forever.
        consumed = uint32_t(at) + whole;
    }
    return consumed;
}

// Appends one copy of the record per matching user, each with its own target. The size field is
// low byte first and excludes its own two bytes, so a 12-byte record must start with 10, 0. The
// caller's bytes are changed and end up holding the last user's id.
void DVBINConnection::CopyRecordToPlayers(uint8_t* record, uint32_t length, bool sceneFilter, uint32_t sceneKey, Buffer* messages)
{
    // Only a whole record has a target to rewrite: its size field covers the body exactly.
    if (!messages || length < 7 || uint32_t(record[0] | record[1] << 8) + 2 != length) return;
    DVBINConnectionManager* manager = m_owner ? m_owner->GetDVBINConnectionManager() : nullptr;
    if (!manager) return;
    manager->ForEachUserRecord([&](const DVBINConnectionManager::UserRecord& player) {
        if (sceneFilter && player.sceneId != sceneKey) return;
        const uint32_t user = player.id;
        record[2] = ClientGameSession::kTargetUser;
        record[3] = uint8_t(user);
        record[4] = uint8_t(user >> 8);
        record[5] = uint8_t(user >> 16);
        record[6] = uint8_t(user >> 24);
        messages->Append(length, record);
    });
}

// The sender is left out so that a packet does not return to where it came from.
void DVBINConnection::RelayToMembers(const uint8_t* packet, uint32_t length)
{
    DVBINConnectionManager* manager = m_owner ? m_owner->GetDVBINConnectionManager() : nullptr;
    if (!manager) return;
    manager->ForEachConnection([&](DVBINConnection* other) {
        if (other != this && !other->IsClosed() && !other->IsOutgoing() && (other->GetRole() & kRoleGroupMember))
            other->QueueForward(length, packet);
    });
}
