// A scene lightmap section from the bytes, loaded into a scene with two lightmapped shapes on
// the Mesa device (whose largest texture is made small, so that large images are resampled),
// in the authoring run mode so that the images are kept, then saved and loaded back.
#include <cstdint>
#include <cstdlib>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "FuzzFolder.h"
#include "FuzzMemoryFiles.h"
#include "TextureFuzzDevice.h"

namespace
{
const uint32_t kLargestTexture = 32;

// A shape of a builder box with lightmap coordinates on its one subset.
Object* LightmappedShape(Scene* scene)
{
    Kernel&  kernel = Kernel::GetInstance();
    GFXMesh* mesh   = static_cast<GFXMesh*>(kernel.GetResourceFactory()->CreateTemporaryResource(kResourceTypeMesh));
    if (!mesh || !GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(1, 1, 1), Vector3(0, 0, 0)))
        std::abort();
    Object* o = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeShape, 0);
    if (!o || !scene->AddObject(o) || !o->GetShapeAttributes()->SetMesh(mesh)) std::abort();
    o->Release();
    mesh->Release();
    GFXVertexBuffer* uv = nullptr;
    if (!GFXVertexBuffer::Create(GFXMeshInstance::kLightmapUVFormat, 0, 36, uv)) std::abort();
    o->GetShapeAttributes()->GetMeshInstance()->SetSubsetLightmapUVBuffer(0, uv);
    uv->Release();
    return o;
}

Scene* TheScene()
{
    static Scene* scene = [] {
        FuzzFolder::Get();
        Kernel& kernel = Kernel::GetInstance();
        if (!kernel.Init(0)) std::abort();
        Log::SetEnabled(false);
        kernel.SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
        GFXDevice* device = TextureFuzz::Device();
        if (!device->IsInitialized()) return static_cast<Scene*>(nullptr);
        device->GetCapsForUpdate().maxTextureSize = kLargestTexture;
        Scene* s = VEK_NEW(Scene, kMemoryTagNone);
        LightmappedShape(s);
        LightmappedShape(s);
        return s;
    }();
    return scene;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Scene* scene = TheScene();
    if (!scene || size > 1 << 16) return 0;
    SceneLightmapManager* lightmaps = scene->GetLightmapManager();

    File& in = FuzzMemoryFiles::Holding(0, data, size);
    lightmaps->Load(in);
    // Only the scene's two shapes can hold a lightmap.
    if (lightmaps->GetLightmapCount() > 2) std::abort();

    File& out = FuzzMemoryFiles::Holding(1, nullptr, 0);
    lightmaps->Save(out);
    const uint32_t kept = lightmaps->GetLightmapCount();
    lightmaps->Clear();
    out.SetPosition(0);
    lightmaps->Load(out);
    // What was saved loads back whole.
    if (lightmaps->GetLightmapCount() != kept) std::abort();
    lightmaps->Clear();
    return 0;
}
