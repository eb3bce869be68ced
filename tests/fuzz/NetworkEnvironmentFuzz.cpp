// The network environment answer (an environment server's or a configuration location's
// document), through the HTTP data handler: parsed into the session of a game with two users
// while both server tables hold entries, kept in step with the kernel's table, then applied to
// the game's users at the session's next update.
#include <cstdint>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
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
        game->CreatePlayer(1, 0, 0);
        game->CreatePlayer(3, 0, 0);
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

// Both tables hold a server with a session, the scripts ask for another one, and the
// configuration names its service hosts, as in a running multiplayer game.
void FillTables(NetworkManager& manager)
{
    manager.Reset(1);
    NetworkConfig&  config = *manager.GetNetworkConfig();
    NetworkSession& table = *Kernel::GetInstance().GetNetworkSession();
    const uint32_t  arena = CRC32::ComputeString("Arena", 0);
    config.GetServerTable().AddEmpty(arena);
    ServerRecord& record = *config.GetServerTable().Get(arena);
    record.key = arena;
    record.name = "Arena";
    record.host = "arena.example";
    record.port = 6000;
    record.sessions.AddEmpty(7);
    record.sessions.Get(7)->name = "room";
    table.GetServerTable().AddEmpty(arena);
    table.GetServerTable().Get(arena)->name = "Arena";
    const uint32_t other = CRC32::ComputeString("other:99", 0);
    table.GetServerTable().AddEmpty(other);
    table.GetServerTable().Get(other)->name = "other:99";
    config.SetEnvironmentServer(String("http://env.example/e"), String("sid"));
    config.SetAuthenticationServerKey(CRC32::ComputeString("http://auth.example/", 0));
    config.SetCurrentServerKey(arena);
    config.SetServerStatus(2);
    config.SetNetworkState(1);
    table.SetCurrentServer(arena);
    table.SetCurrentSession(7);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 18) return 0;
    World& w = Get();
    FillTables(*w.manager);
    NetworkManager::OnNetworkEnvironmentReceived(data, int32_t(size), int32_t(size), true, "", 0, reinterpret_cast<uintptr_t>(w.manager));
    w.manager->SyncServers();
    w.session->Update();
    return 0;
}
