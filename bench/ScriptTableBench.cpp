// A Lua loop of 100,000 reads and writes of a table of 1,000 numbers: table.getAt and
// table.setAt on an engine table (_Engine), against the same loop calling two minimal C
// functions that read the light userdata and the index as the engine's do and answer
// lua_rawgeti / lua_rawseti on a Lua table (_Anchor): the same binding overhead without the
// engine's handle table and script values. bench/ratios.py pairs them.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <cstdlib>
#include "ScriptBenchGame.h"

namespace
{
constexpr int kElements = 1000;

// The light userdata stands for a handle as the engine's entries receive it; the index is
// read as they read it. Answers from the Lua table in the first upvalue.
int AnchorGetAt(lua_State* lua)
{
    if (!lua_touserdata(lua, 1)) return 0;
    const double index = lua_tonumber(lua, 2);
    lua_rawgeti(lua, lua_upvalueindex(1), int(index) + 1);
    return 1;
}

int AnchorFirst(lua_State* lua)
{
    lua_rawgeti(lua, lua_upvalueindex(1), 1);
    return 1;
}

int AnchorSetAt(lua_State* lua)
{
    if (!lua_touserdata(lua, 1)) return 0;
    const double index = lua_tonumber(lua, 2);
    lua_pushvalue(lua, 3);
    lua_rawseti(lua, lua_upvalueindex(1), int(index) + 1);
    return 0;
}

// Both loops read and write whole numbers, as most script indices and counters are.
const char* const kLoops = R"(
local getAt, setAt = table.getAt, table.setAt
local anchorGetAt, anchorSetAt = anchor.getAt, anchor.setAt
function engineLoop(t)
  for i = 1, 100000 do
    local k = i % 1000
    local v = getAt(t, k)
    setAt(t, k, i)
  end
end
function anchorLoop(t)
  for i = 1, 100000 do
    local k = i % 1000
    local v = anchorGetAt(t, k)
    anchorSetAt(t, k, i)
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
        w.game             = StartScriptBenchGame("table");
        AIScriptHost* host = w.game->GetScriptHost();
        w.lua = host->GetLuaState();
        lua_State* L = w.lua;
        // The anchor's Lua table of 1,000 numbers, shared by its two functions.
        lua_newtable(L);
        lua_createtable(L, kElements, 0);
        for (int i = 1; i <= kElements; ++i)
        {
            lua_pushnumber(L, i);
            lua_rawseti(L, -2, i);
        }
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, &AnchorFirst, 1);
        lua_setglobal(L, "anchorFirst");
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, &AnchorGetAt, 1);
        lua_setfield(L, -3, "getAt");
        lua_pushcclosure(L, &AnchorSetAt, 1);
        lua_setfield(L, -2, "setAt");
        lua_setglobal(L, "anchor");
        if (!host->RunString(kLoops)) std::abort();
        // The engine table: made outside any AI call, its handle stays valid for the run.
        if (!host->RunString("engineTable = table.newInstance() for i = 1, 1000 do table.add(engineTable, i) end "
                             "anchorHandle = engineTable"))
            std::abort();
        return w;
    }();
    return world;
}

// check: Lua code that raises an error unless the loop left the table as it should.
void Run(benchmark::State& state, const char* loop, const char* table, const char* check)
{
    World&     world = Get();
    lua_State* L     = world.lua;
    for (auto _ : state)
    {
        lua_getglobal(L, loop);
        lua_getglobal(L, table);
        if (lua_pcall(L, 1, 0, 0) != 0) std::abort();
    }
    // A loop on a handle that named nothing would have timed no reads and writes at all.
    if (!world.game->GetScriptHost()->RunString(check)) state.SkipWithError("the loop did not reach the table");
}

void GetAndSetAt_Engine(benchmark::State& state)
{
    Run(state, "engineLoop", "engineTable",
        "if table.getSize(engineTable) ~= 1000 or table.getAt(engineTable, 0) ~= 100000 then error('lost') end");
}
void GetAndSetAt_Anchor(benchmark::State& state)
{
    Run(state, "anchorLoop", "anchorHandle", "if anchorFirst() ~= 100000 then error('lost') end");
}
} // namespace

BENCHMARK(GetAndSetAt_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetAndSetAt_Anchor)->Unit(benchmark::kMicrosecond);
