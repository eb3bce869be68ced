// What scene.sectorize costs on scenes of 1,000 and 10,000 box shapes spread over a square,
// at the default depth: one Lua call per iteration, which rebuilds the tree and places every
// object. No anchor: the times go in the closing note.
#include "ScenePackageBench.h"
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"

namespace
{
// A scene of that many shapes, made once per size.
ScenePackageBench::World& Get(int shapes)
{
    static ScenePackageBench::World world = [] {
        ScenePackageBench::World w = ScenePackageBench::Start("Sectors");
        if (!w.game->GetScriptHost()->RunString("function sectorize(s) scene.sectorize(s) return 1 end")) std::abort();
        return w;
    }();
    static GFXMesh* mesh  = nullptr;
    static int      built = 0;
    Kernel&         kernel = Kernel::GetInstance();
    if (!mesh)
    {
        mesh = static_cast<GFXMesh*>(kernel.GetResourceFactory()->CreateTemporaryResource(kResourceTypeMesh));
        if (!mesh || !GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(2, 2, 2), Vector3(0, 0, 0))) std::abort();
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
    }
    if (built != shapes)
    {
        world.scene->RemoveAllObjects();
        const int side = int(std::sqrt(double(shapes)) + 0.5);
        for (int i = 0; i < shapes; ++i)
        {
            Object* o = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeShape, 0);
            if (!o || !o->GetShapeAttributes()->SetMesh(mesh)) std::abort();
            o->GetTransform().SetTranslation(Vector3(float(i % side) * 10, float(i % 7), float(i / side) * 10), Transform::kGlobalSpace);
            o->UpdateGlobalTransform(true);
            if (!world.scene->AddObject(o)) std::abort();
            o->Release();
        }
        built = shapes;
    }
    return world;
}

void Sectorize(benchmark::State& state)
{
    ScenePackageBench::World& world = Get(int(state.range(0)));
    lua_State*                L     = world.lua;
    AIScriptHost*             host  = world.game->GetScriptHost();
    for (auto _ : state)
    {
        lua_getglobal(L, "sectorize");
        lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleScene, world.scene, false))));
        if (lua_pcall(L, 1, 1, 0) != 0) std::abort();
        lua_pop(L, 1);
        host->ResetHandles();
    }
    // A tree of one sector placed nothing worth timing.
    if (world.scene->GetSectorManager()->GetSectorCount() < 2) state.SkipWithError("no tree was built");
    state.counters["sectors"] = double(world.scene->GetSectorManager()->GetSectorCount());
}
} // namespace

BENCHMARK(Sectorize)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
