// The network environment answer (an environment server's or a configuration location's
// document): parsed into the session, then applied to the game's users at its next update.
#include <cstdint>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"

namespace
{
struct World
{
    ClientGameSession* session = nullptr;
    NetworkManager*    manager = nullptr;
};

World& Get()
{
    static World world = [] {
        FuzzFolder::Get();
        World w;
        Kernel::GetInstance().Init(1);
        Log::SetEnabled(false);
        Kernel::GetInstance().SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
        Game* game = VEK_NEW(Game, kMemoryTagNone);
        game->SetDefaultUserID(1);
        w.session = new ClientGameSession;
        w.session->AttachGame(game, String(""));
        w.manager = new NetworkManager;
        w.manager->Init(&Kernel::GetInstance(), w.session);
        w.session->SetNetworkManager(w.manager);
        return w;
    }();
    return world;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 18) return 0;
    World& w = Get();
    w.manager->ReadNetworkEnvironment(data, uint32_t(size));
    w.session->Update();
    return 0;
}
