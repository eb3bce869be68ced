// Reads arbitrary bytes as a material file (.mat) through the material's own load, with a
// texture, a texture clip and a movie registered under the names "t", "c" and "m", and checks
// after each load that a slot holds a map exactly when one of its kind bits is set.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"

namespace
{
// Maps that loads can find, kept for the whole run.
Resource* g_maps[3] = {};

void CheckSlots(const GFXMaterial* m)
{
    typedef GFXMaterial M;
    const uint32_t bits[M::kSlotCount][2] = {
        {M::kFlagEffectMap0Texture | M::kFlagEffectMap0TextureClip | M::kFlagEffectMap0RenderMap | M::kFlagEffectMap0Movie,
         M::kFlagExtEffectMap0PixelMap},
        {M::kFlagEffectMap1Texture | M::kFlagEffectMap1TextureClip | M::kFlagEffectMap1RenderMap,
         M::kFlagExtEffectMap1Movie | M::kFlagExtEffectMap1PixelMap},
        {M::kFlagNormalMapTexture | M::kFlagNormalMapTextureClip, 0},
        {M::kFlagSpecularMapTexture | M::kFlagSpecularMapTextureClip, 0}};
    for (uint32_t s = 0; s < M::kSlotCount; ++s)
    {
        const int set = __builtin_popcount(m->GetFlags() & bits[s][0]) + __builtin_popcount(m->GetFlagsExt() & bits[s][1]);
        if (set > 1 || (set == 1) != (m->GetMapResource(M::Slot(s)) != nullptr)) std::abort();
    }
    if (((m->GetFlags() & M::kFlagEffectMap0Params) != 0) != (m->GetEffectMap0Params() != nullptr)) std::abort();
    if (((m->GetFlags() & M::kFlagEffectMap1Params) != 0) != (m->GetEffectMap1Params() != nullptr)) std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string root = [] {
        Log::SetEnabled(false);
        const std::string dir = "/tmp/vek_material_fuzz_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/Resources").c_str(), 0700);
        mkdir((dir + "/Resources/Materials").c_str(), 0700);
        Kernel& kernel = Kernel::GetInstance();
        kernel.Init(1);
        kernel.SetDataPath(String((dir + "/").c_str()));
        if (ResourceFactory* factory = kernel.GetResourceFactory())
        {
            g_maps[0] = factory->NewResource(kResourceTypeTexture, String("t"));
            g_maps[1] = factory->NewResource(kResourceTypeTextureClip, String("c"));
            g_maps[2] = factory->NewResource(kResourceTypeMovie, String("m"));
        }
        return dir;
    }();
    FILE* f = std::fopen((root + "/Resources/Materials/mat.mat").c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    GFXMaterial* material = GFXMaterial::Create();
    if (!material) return 0;
    material->SetName(String("mat"));
    if (material->Load())
    {
        CheckSlots(material);
        material->GetEffectMap0(0.5f);
        material->GetNormalMap();
        if (material->Reload()) CheckSlots(material);
    }
    material->Release();
    return 0;
}
