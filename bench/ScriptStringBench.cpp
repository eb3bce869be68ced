// string.format("%s=%d (%.2f)", "k", 42, 3.14159) called 100,000 times from a Lua loop: the
// engine's string package (_Engine) against Lua 5.1's own string.format on the same values and
// the same state (_Anchor), read once from the Lua string library the way the package reads its
// hidden entries. bench/ratios.py pairs the two.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <cstdlib>
#include <cstring>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LuaMemory.h"

namespace
{
const char* const kLoop = "local format = ...\n"
                          "local s\n"
                          "for i = 1, 100000 do s = format('%s=%d (%.2f)', 'k', 42, 3.14159) end\n"
                          "return s\n";

lua_CFunction s_luaFormat = nullptr;

int ReadLuaFormat(lua_State* lua)
{
    lua_pushcfunction(lua, &luaopen_string);
    lua_call(lua, 0, 1);
    lua_getfield(lua, -1, "format");
    s_luaFormat = lua_tocfunction(lua, -1);
    return 0;
}

const ScriptPackage* StringPackage()
{
    for (uint32_t i = 0; i < ScriptPackage::GetConstructedCount(); ++i)
        if (std::strcmp(ScriptPackage::GetConstructedAt(i)->GetName(), "string") == 0) return ScriptPackage::GetConstructedAt(i);
    return nullptr;
}

// A kernel, a current game whose script host has the string package open, and the loop
// compiled once.
struct World
{
    lua_State* lua  = nullptr;
    int        loop = LUA_NOREF;
};

World& Get()
{
    static World world = [] {
        World   w;
        Kernel& kernel = Kernel::GetInstance();
        if (!kernel.Init(1)) std::abort();
        Log::SetEnabled(false);
        Game* game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        AIScriptHost* host = game->GetScriptHost();
        if (!host->OpenPackage(StringPackage())) std::abort();
        w.lua = host->GetLuaState();
        lua_State* scratch = lua_newstate(&LuaMemory::Allocate, nullptr);
        if (!scratch || lua_cpcall(scratch, &ReadLuaFormat, nullptr) != 0 || !s_luaFormat) std::abort();
        lua_close(scratch);
        if (luaL_loadstring(w.lua, kLoop) != 0) std::abort();
        w.loop = luaL_ref(w.lua, LUA_REGISTRYINDEX);
        return w;
    }();
    return world;
}

// Runs the loop with the format function on the stack top; both must give the same text.
void RunLoop(benchmark::State& state, void (*pushFormat)(lua_State*))
{
    World& w = Get();
    for (auto _ : state)
    {
        lua_rawgeti(w.lua, LUA_REGISTRYINDEX, w.loop);
        pushFormat(w.lua);
        if (lua_pcall(w.lua, 1, 1, 0) != 0 || std::strcmp(lua_tostring(w.lua, -1), "k=42 (3.14)") != 0) std::abort();
        lua_pop(w.lua, 1);
    }
}

void PushEngineFormat(lua_State* lua)
{
    lua_getglobal(lua, "string");
    lua_getfield(lua, -1, "format");
    lua_remove(lua, -2);
}

void PushLuaFormat(lua_State* lua) { lua_pushcfunction(lua, s_luaFormat); }

void Format100k_Engine(benchmark::State& state) { RunLoop(state, &PushEngineFormat); }
void Format100k_Anchor(benchmark::State& state) { RunLoop(state, &PushLuaFormat); }
} // namespace

BENCHMARK(Format100k_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(Format100k_Anchor)->Unit(benchmark::kMillisecond);
