// Voice received in stream packets: relayed to the speaker's listeners while hosting, played
// into the connection's voice stream with gains for where the speaker stands.
#include "ClientCore/Network/DVBIN/DVBINConnection.h"
#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

namespace
{
// The IPv4 address of a socket's peer; false when there is none.
bool PeerAddress(int32_t socket, uint32_t& address)
{
    if (socket < 0) return false;
    sockaddr_in peer = {};
    socklen_t length = sizeof(peer);
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) return false;
    address = peer.sin_addr.s_addr;
    return true;
}

Object* VoiceListener(Game* game)
{
    GamePlayer* local = game ? game->GetPlayer(game->GetDefaultUserID()) : nullptr;
    if (!local) return nullptr;
    if (local->GetLocalSoundSourceObject()) return local->GetLocalSoundSourceObject();
    if (local->GetActiveCamera()) return local->GetActiveCamera();
    return local->GetMainCamera();
}
} // namespace

void DVBINConnection::ComputeVoiceGains(const GamePlayer* speaker, Game* game, int32_t& left, int32_t& right)
{
    left = right = SNDStream::kUnityGain;
    Object* source = speaker ? speaker->GetLocalSoundSourceObject() : nullptr;
    Object* listener = source ? VoiceListener(game) : nullptr;
    if (!source || !listener) return;
    const Vector3 p = source->GetTransform().GetGlobalTranslation();
    const Vector3 q = listener->GetTransform().GetGlobalTranslation();
    const Vector3 x = listener->GetTransform().GetGlobalXAxis();
    const float reference = speaker->GetLocalSoundSourceReferenceDistance();
    const float rolloff = speaker->GetLocalSoundSourceRolloffFactor();
    const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    const float d = std::sqrt(d2);
    const float used = d <= reference ? reference : (d < 1000.0f ? d : 1000.0f);
    const float g = reference / (reference + (used - reference) * rolloff);
    float s = 0.0f;
    if (d2 > 1e-10f) s = (dx * x.x + dy * x.y + dz * x.z) / d;
    const float pan = std::fabs(s) * s;
    float l = (1.0f - pan) * g;
    l = l < 0.2f ? 0.2f : (l > 1.0f ? 1.0f : l);
    left = int32_t(l * 65536.0f);
    const float r = (1.0f + pan) * g;
    right = r <= 0.2f ? 13107 : (r < 1.0f ? int32_t(r * 65536.0f) : SNDStream::kUnityGain);
}

bool DVBINConnection::AcceptsSpeaker(uint32_t speaker, Game* game)
{
    if (m_isOutgoing) return true; // the server this player chose relays its other players
    // An accepted connection speaks only for a remote user whose messages come from the same
    // peer address: a client's stream link has no control packet that could bind it.
    const GamePlayer* player = game ? game->GetPlayer(speaker) : nullptr;
    if (player && player->IsLocal()) return false;
    DVBINConnectionManager* manager = m_owner->GetDVBINConnectionManager();
    DVBINConnection* messages = manager->GetUserConnection(speaker);
    if (!messages) return false;
    if (messages == this) return true;
    uint32_t mine = 0, theirs = 0;
    return PeerAddress(m_socket, mine) && PeerAddress(messages->GetSocket(), theirs) && mine == theirs;
}

void DVBINConnection::PlayVoice(const uint8_t* data, uint32_t length, uint8_t channels, uint16_t rate, int32_t left, int32_t right)
{
    if (!m_voiceStream)
    {
        m_voiceStream = VEK_NEW(SNDStream, kMemoryTagNetwork);
        if (!m_voiceStream) return;
    }
    SNDStream& stream = *m_voiceStream;
    if (stream.GetOutputRate() == rate && stream.GetOutputChannels() == channels)
    {
        // The bytes already played leave first, so that a long talk holds only what waits; a
        // peer sending faster than it plays loses its oldest bytes, not the engine's memory.
        stream.LockInput();
        stream.SetGains(left, right);
        stream.AppendReceivedInput(data, length);
        stream.UnlockInput();
        return;
    }
    // A new format: the stream is taken off the device, set up again and registered anew;
    // what waits in the old format is dropped, never played in the new one.
    SNDDevice* device = Kernel::GetInstance().GetSNDDevice();
    if (stream.GetOutputRate() != 0 && device) device->UnregisterStream(&stream);
    stream.SetRoles(SNDStream::kRoleDecode | SNDStream::kRoleMixed);
    stream.SetChannels(channels);
    stream.SetRate(rate);
    stream.LockInput();
    stream.GetInput().SetSize(0);
    stream.SetInputPosition(0);
    // The decoder starts over: its first look restarts its clock at the new bytes.
    stream.SetInputSeen(0);
    stream.SetLag(0.0f);
    stream.SetLastInterval(0.0f);
    stream.AppendReceivedInput(data, length);
    stream.UnlockInput();
    if (device) device->RegisterStream(&stream);
}

void DVBINConnection::ProcessStreams()
{
    ClientGameSession* session = m_owner ? m_owner->GetSession() : nullptr;
    DVBINConnectionManager* manager = m_owner ? m_owner->GetDVBINConnectionManager() : nullptr;
    if (!session || !manager) return;
    Game* game = session->GetGame();
    char tag[4] = { 'D', 'M', 'S', '3' };
    if (manager->GetTag().GetLength() >= 4) std::memcpy(tag, manager->GetTag().Chars(), 4);
    Buffer& in = m_streamsIn;
    int64_t lastSpeaker = -1;
    uint32_t position = 0;
    while (in.GetSize() - position > 4)
    {
        const int32_t at = FindPacket(in, position, tag);
        if (at < 0) break;
        const uint8_t* header = in.GetData() + at;
        const uint32_t length = ReadU32(header + 5);
        const uint32_t speaker = ReadU32(header + 9);
        if (length > in.GetSize() - uint32_t(at) - kHeaderSize) break; // not whole: waits
        position = uint32_t(at) + kHeaderSize + length;
        if (header[4] != 'N' || length < 8) continue;
        // Checked before use: the data fills the body, the rate and channels are a voice's.
        const uint8_t* body = header + kHeaderSize;
        const uint32_t dataLength = ReadU32(body);
        const uint32_t format = ReadU32(body + 4);
        const uint32_t rate = format & 0xFFFF, channels = (format >> 16) & 0xFF;
        if (dataLength != length - 8 || rate < kMinVoiceRate || rate > kMaxVoiceRate || channels < 1 || channels > 2 || (format >> 24) != 0)
            continue;
        if (!AcceptsSpeaker(speaker, game)) continue;
        GamePlayer* player = game ? game->GetPlayer(speaker) : nullptr;
        lastSpeaker = speaker;
        if (manager->IsHosting())
        {
            // The host passes the voice on to the speaker's listeners; it plays it only when
            // one of them is its own.
            if (!player || player->GetDiffusionList().IsEmpty()) continue;
            bool local = false;
            for (uint32_t listener : player->GetDiffusionList())
            {
                const GamePlayer* target = game->GetPlayer(listener);
                if (target && target->IsLocal())
                {
                    local = true;
                    continue;
                }
                DVBINConnection* to = manager->GetUserDirectConnection(listener);
                if (!to) to = manager->GetUserConnection(listener);
                if (to && to != this) to->QueueStream(kHeaderSize + length, header);
            }
            if (!local) continue;
        }
        if (!player || dataLength == 0) continue;
        int32_t left, right;
        ComputeVoiceGains(player, game, left, right);
        PlayVoice(body + 8, dataLength, uint8_t(channels), uint16_t(rate), left, right);
    }
    // What was processed leaves; a packet not yet whole stays for the next frame.
    if (position >= in.GetSize())
        in.SetSize(0);
    else
        in.RemoveHead(position);
    if (lastSpeaker != -1)
    {
        // A connection that also carries users' messages keeps its role: as a stream link it
        // would lose its keep-alive and the group's broadcasts.
        const uint8_t role = m_role;
        manager->SetUserDirectConnection(uint32_t(lastSpeaker), this);
        m_role = manager->GetConnectionUser(this, 0) == -1 ? uint8_t(kRoleStreamLink) : role;
    }
}
