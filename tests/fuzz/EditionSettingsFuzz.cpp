// The bytes as a scene edition settings record, read into an instance whose scene has a few
// objects; what was read is written and read back the same.
#include <cstdint>
#include <cstdlib>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/SceneEditionData.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "FuzzFolder.h"
#include "FuzzMemoryFiles.h"

namespace
{
Scene* TheScene()
{
    static Scene* scene = [] {
        FuzzFolder::Get();
        Kernel& kernel = Kernel::GetInstance();
        if (!kernel.Init(0)) std::abort();
        Log::SetEnabled(false);
        Scene* s = VEK_NEW(Scene, kMemoryTagNone);
        // Objects 1 to 4, so that stored member IDs can name them.
        for (uint32_t kinds : {0u, 0x10u, 0x2u, 0x4u})
        {
            Object* o = kernel.GetObjectFactory()->CreateObject(kinds, 0);
            if (!o || !s->AddObject(o)) std::abort();
            o->Release();
        }
        return s;
    }();
    return scene;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Scene* scene = TheScene();
    if (size > 1 << 16) return 0;
    SceneEditionData edition;
    edition.SetScene(scene);
    File& in = FuzzMemoryFiles::Holding(0, data, size);
    if (!edition.ReadSettings(in)) return 0;
    // Every member found is an object of the scene.
    for (uint32_t i = 0; i < edition.GetLayerCount(); ++i)
        for (uint32_t k = 0; k < edition.GetLayerMemberCount(i); ++k)
            if (scene->GetObjectByID(edition.GetLayerMember(i, k)->GetID()) != edition.GetLayerMember(i, k)) std::abort();

    File& out = FuzzMemoryFiles::Holding(1, nullptr, 0);
    edition.WriteSettings(out);
    out.SetPosition(0);
    SceneEditionData again;
    again.SetScene(scene);
    // A record this class wrote reads back whole, with the same layers; colours go through the
    // reader's correction once more.
    if (!again.ReadSettings(out) || out.GetRemaining() != 0) std::abort();
    if (again.GetLayerCount() != edition.GetLayerCount() || again.GetCurrentLayer() != edition.GetCurrentLayer()) std::abort();
    for (uint32_t i = 0; i < edition.GetLayerCount(); ++i)
        if (again.GetLayerMemberCount(i) != edition.GetLayerMemberCount(i) || again.GetLayerColor(i) != SceneEditionData::NormalizeLayerColor(edition.GetLayerColor(i)))
            std::abort();
    return 0;
}
