// Terrain heights from Lua, as games read them per object per frame: a loop of 10,000
// scene.getTerrainHeight calls over a terrain of 4 x 4 chunks of 17 x 17 samples (_Engine),
// against the same loop calling a Lua C function that reads the same three arguments and
// calls Terrain::GetHeight directly (_Anchor). bench/ratios.py pairs them.
#include "ScenePackageBench.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"

namespace
{
constexpr uint32_t kSide = 4;

// The anchor: the terrain query with the binding's reading and nothing else.
int AnchorHeight(lua_State* lua)
{
    const Terrain* terrain = static_cast<const Terrain*>(lua_touserdata(lua, lua_upvalueindex(1)));
    float          height  = 0.0f;
    if (!lua_touserdata(lua, 1) || !terrain->GetHeight(float(lua_tonumber(lua, 2)), float(lua_tonumber(lua, 3)), height))
        lua_pushnil(lua);
    else lua_pushnumber(lua, height);
    return 1;
}

const char* const kLoop = R"(
function heightLoop(height, s)
  local found = 0
  for i = 0, 9999 do
    local h = height(s, (i % 127) + 0.5, (i % 61) * 2 + 0.25)
    if h then found = found + 1 end
  end
  return found
end
)";

ScenePackageBench::World& Get()
{
    static ScenePackageBench::World world = [] {
        ScenePackageBench::World w = ScenePackageBench::Start("Ground");
        if (!w.scene->CreateTerrain()) std::abort();
        Terrain* t = w.scene->GetTerrain();
        for (uint32_t c = 0; c < kSide * kSide; ++c)
        {
            int32_t index = -1;
            if (!t->AddChunk(index)) std::abort();
            TerrainChunk& chunk = *t->GetChunk(uint32_t(index));
            const float   x = 32.0f * float(c % kSide), z = 32.0f * float(c / kSide);
            chunk.SetBox(BoundingBox(Vector3(x, 0, z), Vector3(x + 32, 1, z + 32)));
            chunk.GetObject()->GetTransform().SetTranslation(Vector3(x + 16, 0, z + 16), Transform::kGlobalSpace);
            chunk.GetObject()->UpdateGlobalTransform(true);
            if (!chunk.GetGeometry().SetSize(17)) std::abort();
        }
        t->BuildDefaultTree();
        lua_pushlightuserdata(w.lua, t);
        lua_pushcclosure(w.lua, &AnchorHeight, 1);
        lua_setglobal(w.lua, "anchorHeight");
        if (!w.game->GetScriptHost()->RunString(kLoop)) std::abort();
        return w;
    }();
    return world;
}

// Every point lies on the terrain.
void GetTerrainHeight_Engine(benchmark::State& state)
{
    ScenePackageBench::Run(state, Get(), "heightLoop", true, "getTerrainHeight", "anchorHeight", 10000);
}
void GetTerrainHeight_Anchor(benchmark::State& state)
{
    ScenePackageBench::Run(state, Get(), "heightLoop", false, "getTerrainHeight", "anchorHeight", 10000);
}
} // namespace

BENCHMARK(GetTerrainHeight_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetTerrainHeight_Anchor)->Unit(benchmark::kMicrosecond);
