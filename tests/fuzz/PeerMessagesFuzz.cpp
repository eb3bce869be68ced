// Message records as a peer sends them (size, kind, target, model name, tagged arguments):
// each is checked within its own bytes; those accepted reach the game's message queue and
// are delivered to the local user. Nothing may read outside a record, and nothing a peer
// sends may be queued for anyone but this player's own users.
#include <cstdint>
#include "ClientCore/Engine/ClientGameSession.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"

namespace
{
struct World
{
    Game*              game = nullptr;
    ClientGameSession* session = nullptr;
};

World& Get()
{
    static World world = [] {
        FuzzFolder::Get();
        World w;
        Kernel::GetInstance().Init(1);
        Log::SetEnabled(false);
        Kernel::GetInstance().SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
        w.game = VEK_NEW(Game, kMemoryTagNone);
        w.game->SetDefaultUserID(1);
        w.session = new ClientGameSession;
        w.session->AttachGame(w.game, String(""));
        w.session->AddRemoteUser(9, 0);
        return w;
    }();
    return world;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16) return 0;
    World& w = Get();
    Buffer records;
    if (size) records.Append(uint32_t(size), data);
    const uint32_t accepted = w.session->AcceptPeerMessages(records);
    const uint32_t delivered = w.game->GetMessageManager().Flush();
    if (delivered > accepted) __builtin_trap(); // only accepted records may arrive
    return 0;
}
