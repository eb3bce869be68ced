// What scene.createOcean costs the frame it is called in, for grid sizes 64, 128 and 256: one
// Lua call per iteration on a scene that already has an ocean, so each one waits for and
// removes the old ocean, then builds the spectrum, the surface mesh, the surface object and
// the first wave field. No anchor: the times go in the closing note.
#include "ScenePackageBench.h"

namespace
{
ScenePackageBench::World& Get()
{
    static ScenePackageBench::World world = [] {
        ScenePackageBench::World w = ScenePackageBench::Start("Sea");
        if (!w.game->GetScriptHost()->RunString("function create(s, n) return scene.createOcean(s, n, 1, 4) end")) std::abort();
        return w;
    }();
    return world;
}

void CreateOcean(benchmark::State& state)
{
    ScenePackageBench::World& world = Get();
    lua_State*                L     = world.lua;
    AIScriptHost*             host  = world.game->GetScriptHost();
    for (auto _ : state)
    {
        lua_getglobal(L, "create");
        lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleScene, world.scene, false))));
        lua_pushnumber(L, double(state.range(0)));
        if (lua_pcall(L, 2, 1, 0) != 0) std::abort();
        if (!lua_toboolean(L, -1)) state.SkipWithError("no ocean was made");
        lua_pop(L, 1);
        host->ResetHandles();
    }
}
} // namespace

BENCHMARK(CreateOcean)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
