// Control bytes acted on by a player that hosts or joins (versions 0, 1 and 2), in a small game
// with a local and a remote player and a configured current server: no read outside the bytes.
#include <cstdint>
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/DVBIN/DVBINConnectionManager.h"
#include "ClientCore/Network/NetworkConfig.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
struct World
{
    ClientGameSession* session = nullptr;
    NetworkManager*    manager = nullptr;
    Game*              game = nullptr;
    DVBINConnection*   accepted = nullptr;
};

World& Get()
{
    static World world = [] {
        World w;
        Kernel::GetInstance().Init(1);
        Log::SetEnabled(false);
        w.game = VEK_NEW(Game, kMemoryTagNone);
        w.session = new ClientGameSession;
        w.session->AttachGame(w.game, String(""));
        w.manager = new NetworkManager;
        w.manager->Init(&Kernel::GetInstance(), w.session);
        w.session->SetNetworkManager(w.manager);
        return w;
    }();
    return world;
}

// The same small world before every input: local user 1, remote user 7 bound to an accepted
// connection, a current server with a session. Connections are kept between inputs (each
// reserves its receive buffer) unless an input made the manager let them go.
void Prepare(World& w)
{
    DVBINConnectionManager* dvbin = w.manager->GetDVBINConnectionManager();
    dvbin->SetHosting(false);
    // After an input that disconnected, the links point at a server again (a stopped manager
    // with users would reset every connection at each update).
    if (dvbin->IsStopRequested()) dvbin->ConnectToServer(String("arena.example"), 6000);
    bool listed = false;
    dvbin->ForEachConnection([&](DVBINConnection* c) { listed |= c == w.accepted; });
    if (!listed) w.accepted = dvbin->AddIncomingConnection(-1);
    DVBINConnectionManager::UserList members;
    if (dvbin->GetGroupUsers(String("Default"), members))
        for (uint32_t user : members) dvbin->RemoveUserFromGroup(String("Default"), user);
    for (uint32_t i = w.game->GetUsers().GetCount(); i-- > 0;)
    {
        const uint32_t user = w.game->GetUsers()[i]->GetUserID();
        dvbin->ForgetUser(user);
        // Players are costly to make: the two of the world stay, others go.
        if (user != 1 && user != 7) w.game->DestroyPlayer(user);
    }
    if (!w.game->GetPlayer(1)) w.game->CreatePlayer(1, 0, 0);
    w.game->SetDefaultUserID(1);
    if (GamePlayer* seven = w.game->GetPlayer(7))
    {
        if (seven->IsLocal()) w.game->DestroyPlayer(7);
        else seven->EmptyDiffusionList();
    }
    w.session->AddRemoteUser(7, 3);
    dvbin->SetUserConnection(7, w.accepted);
    for (DVBINConnection* c : { dvbin->GetMessageLink(), w.accepted })
        if (c)
        {
            c->GetControlIn().SetSize(0);
            c->ProcessControl(); // drops leftovers of the last input
            Buffer drained;
            c->TakeSendQueue(drained);
        }
    NetworkConfig& config = *w.manager->GetNetworkConfig();
    config.Reset();
    const uint32_t arena = CRC32::ComputeString("Arena", 0);
    config.GetServerTable().AddEmpty(arena);
    config.GetServerTable().Get(arena)->sessions.AddEmpty(9);
    config.SetCurrentServerKey(arena);
    config.SetCurrentSessionKey(9);
    config.SetServerStatus(2);
    config.SetSessionStatus(1);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 16)) return 0;
    World& w = Get();
    Prepare(w);
    DVBINConnectionManager* dvbin = w.manager->GetDVBINConnectionManager();
    const uint8_t mode = data[0];
    dvbin->SetHosting(mode & 1);
    DVBINConnection* on = mode & 2 ? w.accepted : dvbin->GetMessageLink();
    if (!on) return 0;
    if (mode & 8) dvbin->AddUserToGroup(String("Default"), 7);
    const uint8_t versions[3] = { 0, 1, 2 };
    on->SetClientVersion(versions[(mode >> 2) % 3]);
    on->SetServerVersion(versions[(mode >> 4) % 3]);
    on->GetControlIn().Append(uint32_t(size - 1), data + 1);
    on->ProcessControl();
    on->ProcessControl(); // the second scan passes over the leftovers
    dvbin->Update();
    return 0;
}
