#pragma once
// What the scene package benchmarks share: a started kernel with a current game whose Lua
// state has the scene package open, and the timed loop that hands a Lua function either a
// scene entry (_Engine) or the anchor's Lua C function (_Anchor) with a fresh scene handle,
// as a frame's outermost call would, emptying the handle table after it.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include "BenchKernel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace ScenePackageBench
{
struct World
{
    Game*      game  = nullptr;
    Scene*     scene = nullptr;
    lua_State* lua   = nullptr;
};

// The kernel on a fresh data folder, logging off, a current game with the scene package open
// and a new scene of that name.
inline World Start(const char* sceneName)
{
    World w;
    Kernel& kernel = StartBenchKernel();
    w.game = VEK_NEW(Game, kMemoryTagNone);
    kernel.SetCurrentGame(w.game);
    AIScriptHost* host = w.game->GetScriptHost();
    for (uint32_t i = 0; i < ScriptPackage::GetConstructedCount(); ++i)
        if (std::strcmp(ScriptPackage::GetConstructedAt(i)->GetName(), "scene") == 0) host->OpenPackage(ScriptPackage::GetConstructedAt(i));
    w.scene = kernel.GetSceneFactory()->NewScene(String(sceneName));
    if (!w.scene) std::abort();
    w.lua = host->GetLuaState();
    return w;
}

// Calls the global Lua function `loop` with the function to time and a new scene handle once
// per iteration; `loop` returns a count that must equal `expected`, or nothing was timed.
// The function is scene.<entry> when engine is set, else the global `anchor`.
inline void Run(benchmark::State& state, World& world, const char* loop, bool engine, const char* entry, const char* anchor,
                double expected)
{
    lua_State*    L    = world.lua;
    AIScriptHost* host = world.game->GetScriptHost();
    for (auto _ : state)
    {
        lua_getglobal(L, loop);
        if (engine)
        {
            lua_getglobal(L, "scene");
            lua_getfield(L, -1, entry);
            lua_remove(L, -2);
        }
        else lua_getglobal(L, anchor);
        lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleScene, world.scene, false))));
        if (lua_pcall(L, 2, 1, 0) != 0) std::abort();
        if (lua_tonumber(L, -1) != expected) state.SkipWithError("the loop did not reach what it was aimed at");
        lua_pop(L, 1);
        host->ResetHandles();
    }
}
} // namespace ScenePackageBench
