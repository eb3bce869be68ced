// Loads arbitrary bytes as a game file, in every version: the header, the blocks and the
// sections (names, scenes, references, the default environment's script values, options,
// plug-ins, entries). Nothing may read outside the data, reserve more than the bytes justify
// or loop without end. A game that loads is written back, inside the fuzz process's folder.
#include <cstdint>
#include <string>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"
#include "FuzzKernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = FuzzKernel::Start();
    if (!started) return 0;
    FuzzFolder::WriteFile("Games/Fuzz.gam", data, size);
    // Not through the factory: each input gets a new game, never one listed from before.
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    if (!game) return 0;
    game->SetName(String("Fuzz"));
    if (game->Load()) game->Save();
    game->Release();
    return 0;
}
