// A Lua loop of 100,000 hud.setComponentPosition and hud.getComponentPosition on one component
// of the local user's HUD (_Engine), against the same loop calling two minimal C functions that
// read a light userdata and two numbers as the engine's setter does, and read a light userdata
// and push two numbers as its getter does (_Anchor): the same binding overhead without the
// engine's handle table and component. bench/ratios.py pairs them.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <cstdlib>
#include "ScriptBenchGame.h"

namespace
{
// The anchor keeps the last position in its upvalues' place: two numbers of a C array.
float g_anchor[2] = {0.0f, 0.0f};

int AnchorSet(lua_State* lua)
{
    if (!lua_touserdata(lua, 1)) return 0;
    g_anchor[0] = float(lua_tonumber(lua, 2)) * 0.02f - 1.0f;
    g_anchor[1] = float(lua_tonumber(lua, 3)) * 0.02f - 1.0f;
    return 0;
}

int AnchorGet(lua_State* lua)
{
    if (!lua_touserdata(lua, 1)) return 0;
    lua_pushnumber(lua, 50.0f + 50.0f * g_anchor[0]);
    lua_pushnumber(lua, 50.0f + 50.0f * g_anchor[1]);
    return 2;
}

const char* const kLoops = R"(
local set, get = hud.setComponentPosition, hud.getComponentPosition
local anchorSet, anchorGet = anchor.set, anchor.get
function engineLoop(c)
  for i = 1, 100000 do
    set(c, i % 100, 20)
    local x, y = get(c)
  end
end
function anchorLoop(c)
  for i = 1, 100000 do
    anchorSet(c, i % 100, 20)
    local x, y = anchorGet(c)
  end
end
)";

struct World
{
    Game*      game = nullptr;
    lua_State* lua  = nullptr;
};

World& Get()
{
    static World world = [] {
        World w;
        w.game = StartScriptBenchGame("vek-hud-bench", "hud");
        w.game->CreatePlayer(7, 0, 0);
        w.game->SetDefaultUserID(7);
        AIScriptHost* host = w.game->GetScriptHost();
        w.lua = host->GetLuaState();
        lua_newtable(w.lua);
        lua_pushcfunction(w.lua, &AnchorSet);
        lua_setfield(w.lua, -2, "set");
        lua_pushcfunction(w.lua, &AnchorGet);
        lua_setfield(w.lua, -2, "get");
        lua_setglobal(w.lua, "anchor");
        if (!host->RunString(kLoops)) std::abort();
        // Made outside any AI call, the component's handle stays valid for the run; the
        // anchor's light userdata is the same handle.
        if (!host->RunString("component = hud.newComponent(nil, hud.kComponentTypeContainer) anchorHandle = component")) std::abort();
        return w;
    }();
    return world;
}

// check: Lua code that raises an error unless the loop left its last position.
void Run(benchmark::State& state, const char* loop, const char* check)
{
    World&     world = Get();
    lua_State* L     = world.lua;
    for (auto _ : state)
    {
        lua_getglobal(L, loop);
        lua_getglobal(L, "component");
        if (lua_pcall(L, 1, 0, 0) != 0) std::abort();
    }
    // A loop on a handle that named nothing would have timed no placement at all.
    if (!world.game->GetScriptHost()->RunString(check)) state.SkipWithError("the loop did not reach the component");
}

void SetAndGetPosition_Engine(benchmark::State& state)
{
    Run(state, "engineLoop", "local x, y = hud.getComponentPosition(component) if x > 0.01 or x < -0.01 or y < 19.99 or y > 20.01 then error('lost') end");
}
void SetAndGetPosition_Anchor(benchmark::State& state)
{
    Run(state, "anchorLoop", "local x, y = anchor.get(anchorHandle) if x > 0.01 or x < -0.01 or y < 19.99 or y > 20.01 then error('lost') end");
}
} // namespace

BENCHMARK(SetAndGetPosition_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(SetAndGetPosition_Anchor)->Unit(benchmark::kMicrosecond);
