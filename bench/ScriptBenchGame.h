// The world of a script package benchmark: the kernel started on a folder of its own with the
// log off, and a current game whose script host has the package open. Aborts when any of it
// cannot be had: a benchmark must not time a world that is not there.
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

// The folder is a fresh one under /tmp whose name starts with prefix.
inline Game* StartScriptBenchGame(const char* prefix, const char* package)
{
    std::string folder = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(&folder[0])) std::abort();
    Kernel& kernel = Kernel::GetInstance();
    if (!kernel.Init(1)) std::abort();
    Log::SetEnabled(false);
    kernel.SetDataPath(String((folder + "/").c_str()));
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    if (!game) std::abort();
    kernel.SetCurrentGame(game);
    bool opened = false;
    for (uint32_t i = 0; i < ScriptPackage::GetConstructedCount(); ++i)
        if (std::strcmp(ScriptPackage::GetConstructedAt(i)->GetName(), package) == 0)
            opened = game->GetScriptHost()->OpenPackage(ScriptPackage::GetConstructedAt(i));
    if (!opened) std::abort();
    return game;
}
