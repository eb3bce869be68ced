// A Lua loop of 100,000 dynamics.addForce (h, 0, 1, 0, 0) on an object with a body
// (_Engine), against the same loop calling a minimal C function that reads the light
// userdata and the four numbers as the engine's entries read them (_Anchor): the binding's
// own cost, the handle lookup, the controller and the space rule included. bench/ratios.py
// pairs them.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <cstdint>
#include <cstdlib>
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "ScriptBenchGame.h"

namespace
{
// What the anchor's calls added up, so that the compiler keeps the reads.
float    g_anchorSum[3];
uint32_t g_anchorSpace;

// The light userdata stands for the handle; the numbers are read as the entries read them.
int AnchorAddForce(lua_State* lua)
{
    if (!lua_touserdata(lua, 1)) return 0;
    g_anchorSum[0] += float(lua_tonumber(lua, 2));
    g_anchorSum[1] += float(lua_tonumber(lua, 3));
    g_anchorSum[2] += float(lua_tonumber(lua, 4));
    g_anchorSpace = uint32_t(lua_tonumber(lua, 5));
    return 0;
}

const char* const kLoops = R"(
local addForce = dynamics.addForce
function engineLoop(h)
  for i = 1, 100000 do addForce(h, 0, 1, 0, 0) end
end
function anchorLoop(h)
  for i = 1, 100000 do anchorAddForce(h, 0, 1, 0, 0) end
end
)";

struct World
{
    Game*          game   = nullptr;
    lua_State*     lua    = nullptr;
    DYNController* pushed = nullptr;
};

World& Get()
{
    static World world = [] {
        World w;
        w.game             = StartScriptBenchGame("vek-dynamics-bench", "dynamics");
        AIScriptHost* host = w.game->GetScriptHost();
        Kernel&       kernel = Kernel::GetInstance();
        if (!w.game->AddSceneReference(String("Bench"), 0)) std::abort();
        Scene*  scene  = w.game->GetScene(CRC32::ComputeString("Bench", 0));
        Object* object = kernel.GetObjectFactory()->CreateObject(0, 0);
        if (!scene || !object || !scene->AddObject(object) || !object->CreateDynamicsController()) std::abort();
        object->Release();
        w.pushed = object->GetDYNController();
        w.pushed->CreateSphereBody(0.5f);
        w.lua = host->GetLuaState();
        lua_register(w.lua, "anchorAddForce", &AnchorAddForce);
        if (!host->RunString(kLoops)) std::abort();
        // Made outside any AI call, the handle stays valid for the run.
        lua_pushlightuserdata(w.lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleObject, object, false))));
        lua_setglobal(w.lua, "h");
        return w;
    }();
    return world;
}

void Run(benchmark::State& state, const char* loop)
{
    World&     world = Get();
    lua_State* L     = world.lua;
    for (auto _ : state)
    {
        lua_getglobal(L, loop);
        lua_getglobal(L, "h");
        if (lua_pcall(L, 1, 0, 0) != 0) std::abort();
    }
}

void AddForce_Engine(benchmark::State& state)
{
    Run(state, "engineLoop");
    // A loop on a handle that named nothing would have added no force at all.
    if (!(Get().pushed->GetForce().y > 0.0f)) state.SkipWithError("the loop did not reach the body");
}
void AddForce_Anchor(benchmark::State& state)
{
    Run(state, "anchorLoop");
    if (!(g_anchorSum[1] > 0.0f) || g_anchorSpace != 0) state.SkipWithError("the loop read nothing");
}
} // namespace

BENCHMARK(AddForce_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(AddForce_Anchor)->Unit(benchmark::kMicrosecond);
