// Ray casts from Lua over a scene of 200 box colliders (a 20 x 10 grid): a loop of 10,000
// scene.getFirstHitCollider calls straight down onto the boxes in turn (_Engine), against the
// same loop calling a Lua C function that reads the same eight arguments, makes the same
// segment, calls SceneDynamicsManager::GetFirstHitCollider and pushes the object, distance and
// surface (_Anchor): the difference is what the binding adds (argument reading, handle
// resolution, result handles). bench/ratios.py pairs them.
#include "ScenePackageBench.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"

namespace
{
constexpr int kColumns = 20, kRows = 10;

// The anchor: the engine query with the binding's arithmetic and nothing else.
int AnchorCast(lua_State* lua)
{
    Scene* scene = static_cast<Scene*>(lua_touserdata(lua, lua_upvalueindex(1)));
    if (!lua_touserdata(lua, 1)) return 0;
    const Vector3 origin(float(lua_tonumber(lua, 2)), float(lua_tonumber(lua, 3)), float(lua_tonumber(lua, 4)));
    const Vector3 unit = Vector3(float(lua_tonumber(lua, 5)), float(lua_tonumber(lua, 6)), float(lua_tonumber(lua, 7))).GetNormalized();
    const float   length = float(lua_tonumber(lua, 8));
    Object*       object = nullptr;
    Vector3       point, normal;
    float         distance = 0.0f;
    uint8_t       surface  = 0;
    if (!scene->GetDynamicsManager()->GetFirstHitCollider(Ray(origin, origin + unit * length), object, point, normal, distance,
                                                          surface))
    {
        lua_pushnil(lua);
        lua_pushnumber(lua, 0);
        lua_pushnumber(lua, 0);
        return 3;
    }
    lua_pushlightuserdata(lua, object);
    lua_pushnumber(lua, distance);
    lua_pushnumber(lua, surface);
    return 3;
}

const char* const kLoop = R"(
function castLoop(cast, s)
  local hits = 0
  for i = 0, 9999 do
    local k = i % 200
    local o, d = cast(s, (k % 20) * 3, 10, (k - k % 20) / 20 * 3, 0, -1, 0, 20)
    if o then hits = hits + 1 end
  end
  return hits
end
)";

ScenePackageBench::World& Get()
{
    static ScenePackageBench::World world = [] {
        ScenePackageBench::World w      = ScenePackageBench::Start("Rays");
        Kernel&                  kernel = Kernel::GetInstance();
        GFXMesh* mesh = static_cast<GFXMesh*>(kernel.GetResourceFactory()->CreateTemporaryResource(kResourceTypeMesh));
        if (!mesh || !GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(2, 2, 2), Vector3(0, 0, 0))) std::abort();
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        for (int i = 0; i < kColumns * kRows; ++i)
        {
            Object* o = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeCollider, 0);
            if (!o || !o->GetShapeAttributes()->SetMesh(mesh)) std::abort();
            o->GetTransform().SetTranslation(Vector3(float(i % kColumns) * 3, 0, float(i / kColumns) * 3), Transform::kGlobalSpace);
            o->UpdateGlobalTransform(true);
            if (!w.scene->AddObject(o)) std::abort();
            o->Release();
        }
        if (w.scene->GetDynamicsManager()->GetColliderMeshCount() != uint32_t(kColumns * kRows)) std::abort();
        lua_pushlightuserdata(w.lua, w.scene);
        lua_pushcclosure(w.lua, &AnchorCast, 1);
        lua_setglobal(w.lua, "anchorCast");
        if (!w.game->GetScriptHost()->RunString(kLoop)) std::abort();
        return w;
    }();
    return world;
}

// Every ray is aimed at a box.
void GetFirstHitCollider_Engine(benchmark::State& state)
{
    ScenePackageBench::Run(state, Get(), "castLoop", true, "getFirstHitCollider", "anchorCast", 10000);
}
void GetFirstHitCollider_Anchor(benchmark::State& state)
{
    ScenePackageBench::Run(state, Get(), "castLoop", false, "getFirstHitCollider", "anchorCast", 10000);
}
} // namespace

BENCHMARK(GetFirstHitCollider_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetFirstHitCollider_Anchor)->Unit(benchmark::kMicrosecond);
