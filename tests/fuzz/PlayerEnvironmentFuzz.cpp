// A variable environment element ("VE") applied to a game's players, then written back: the
// written text must parse and give the same number of variables.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "ClientCore/Network/EnvironmentXML.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
uint32_t CountValues(const GamePlayer& player)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < player.GetEnvironment().GetCount(); ++i) n += !player.GetEnvironment().GetValueAt(i).IsNil();
    return n;
}

Game* GetGame()
{
    static Game* game = [] {
        Kernel::GetInstance().Init(1);
        Log::SetEnabled(false);
        Game* g = VEK_NEW(Game, kMemoryTagNone);
        g->CreatePlayer(1, 0, 0);
        g->CreatePlayer(3, 0, 0);
        return g;
    }();
    return game;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16) return 0;
    Game* game = GetGame();
    const std::string text(reinterpret_cast<const char*>(data), size);
    XMLObject document;
    if (!document.CreateFromString(text.c_str())) return 0;
    for (uint32_t id : { 1u, 3u }) game->GetPlayer(id)->ClearEnvironment();
    if (!EnvironmentXML::LoadPlayerEnvironment(document.GetRootElement(), game)) return 0;
    for (uint32_t id : { 1u, 3u })
    {
        GamePlayer* player = game->GetPlayer(id);
        if (player->GetEnvironmentVariableCount() == 0) continue;
        Buffer out;
        EnvironmentXML::WriteEnvironment(int32_t(id), player->GetEnvironment(), player->GetEnvironmentName(), out);
        const std::string written(reinterpret_cast<const char*>(out.GetData()), out.GetSize());
        XMLObject again;
        if (!again.CreateFromString(written.c_str())) std::abort(); // a written environment always reads back
        // Nil values are written but not read (a nil variable has no type to read).
        const uint32_t count = CountValues(*player);
        player->ClearEnvironment();
        if (!EnvironmentXML::LoadPlayerEnvironment(again.GetRootElement(), game) || CountValues(*player) != count) std::abort();
    }
    return 0;
}
