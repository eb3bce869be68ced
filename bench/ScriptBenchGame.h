#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"

// What the script benchmarks run in: a started kernel with the log off on a fresh folder
// under /tmp (its name starting with prefix), and a current game whose script host has the
// package open. Aborts when any of it cannot be had.
inline Game* StartScriptBenchGame(const char* prefix, const char* package)
{
    std::string folder = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(&folder[0])) std::abort();
    Kernel& kernel = Kernel::GetInstance();
    if (!kernel.Init(1)) std::abort();
    Log::SetEnabled(false);
    kernel.SetDataPath(String((folder + "/").c_str()));
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    kernel.SetCurrentGame(game);
    for (uint32_t i = 0; i < ScriptPackage::GetConstructedCount(); ++i)
        if (std::strcmp(ScriptPackage::GetConstructedAt(i)->GetName(), package) == 0)
            game->GetScriptHost()->OpenPackage(ScriptPackage::GetConstructedAt(i));
    return game;
}
