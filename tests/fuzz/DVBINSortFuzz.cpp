// Received DVBIN bytes through the packet sorter of a small hosted or joined game (one local
// and one remote player): no read outside the bytes, never more consumed than given.
#include <cstdint>
#include <cstdlib>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
// The game, session, manager and connections are built on the first input and reused by later
// ones. Each run takes its settings from the first byte, passes the remaining bytes to the sorter,
// and then empties the queues and buffers listed at the end, because the world outlives the input.
struct World
{
    ClientGameSession* session = nullptr;
    NetworkManager*    manager = nullptr;
    DVBINConnection*   accepted = nullptr;
    DVBINConnection*   member = nullptr;
};

World& Get()
{
    static World world = [] {
        World w;
        Kernel::GetInstance().Init(1);
        Log::SetEnabled(false);
        Game* game = VEK_NEW(Game, kMemoryTagNone);
        game->CreatePlayer(1, 0, 0);
        game->CreatePlayer(7, 0, 0)->SetFlags(GamePlayer::kFlagRemote);
        game->SetDefaultUserID(1);
        w.session = new ClientGameSession;
        w.session->AttachGame(game, String(""));
        w.manager = new NetworkManager;
        w.manager->Init(&Kernel::GetInstance(), w.session);
        w.session->SetNetworkManager(w.manager);
        DVBINConnectionManager* dvbin = w.manager->GetDVBINConnectionManager();
        w.accepted = dvbin->AddIncomingConnection(-1);
        w.member = dvbin->AddIncomingConnection(-1);
        w.member->SetRole(DVBINConnection::kRoleGroupMember);
        dvbin->SetUserConnection(7, w.accepted);
        return w;
    }();
    return world;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20)) return 0;
    World& w = Get();
    DVBINConnectionManager* dvbin = w.manager->GetDVBINConnectionManager();
    // Bit 0 selects hosting, bit 1 the accepted connection over the message link, and bit 2 client
    // version 2 over 1. For example, 5 hosts and sorts on the message link with version 2.
    const uint8_t mode = data[0];
    dvbin->SetHosting(mode & 1);
    DVBINConnection* on = mode & 2 ? w.accepted : dvbin->GetMessageLink();
    on->SetClientVersion(mode & 4 ? 2 : 1);
    Buffer received, messages, control, streams;
    // A one-byte input leaves nothing to append, so the sorter also meets an empty buffer.
    received.Append(uint32_t(size - 1), data + 1);
    const uint32_t consumed = on->SortIncoming(received, &messages, &control, &streams);
    // The count is unsigned, so one that wrapped below zero fails here too.
    if (consumed > received.GetSize()) std::abort();
    // Anything left queued would pile up across inputs and make a failure depend on earlier ones.
    Buffer drained;
    w.member->TakeSendQueue(drained);
    w.accepted->TakeSendQueue(drained);
    on->GetMessagesIn().SetSize(0);
    on->GetControlIn().SetSize(0);
    on->GetStreamsIn().SetSize(0);
    return 0;
}
