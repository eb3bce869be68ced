// The bytes as the body of a terrain section: loaded into a new terrain of a scene, queried
// at points across its box and saved; what was saved must load to the same chunks and nodes.
// Nothing may read outside the data, loop, or take more memory than the bytes justify.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"
#include "FuzzMemoryFiles.h"

namespace
{
using FuzzMemoryFiles::Holding;

std::string Saved(Terrain& terrain)
{
    File& file = Holding(1, nullptr, 0);
    terrain.Save(file);
    return std::string(reinterpret_cast<const char*>(file.GetConstBuffer().GetData()), file.GetConstBuffer().GetSize());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scene* scene = [] {
        FuzzFolder::Get();
        Log::SetEnabled(false);
        if (!Kernel::GetInstance().Init(1)) std::abort();
        return VEK_NEW(Scene, kMemoryTagNone);
    }();
    if (size > (1u << 16)) return 0;

    {
        // A first load takes what the engine sets up lazily (object pool pages, string pools,
        // logs), so that the check below sees only what the terrain holds.
        Terrain warm;
        warm.SetScene(scene);
        warm.Load(Holding(0, data, size));
    }
    const uint32_t before = Memory::GetUsedBytes();
    std::string    first;
    {
        Terrain terrain;
        terrain.SetScene(scene);
        terrain.Load(Holding(0, data, size));
        // Chunks, layers and nodes each take bytes of the section: nothing grows beyond them.
        if (int64_t(Memory::GetUsedBytes()) - int64_t(before) > 65536 + 2048 * int64_t(size)) std::abort();
        if (terrain.GetChunkCount() > size / 59 + 1) std::abort();

        const Vector3 lo = terrain.GetBoxMin(), hi = terrain.GetBoxMax();
        for (int i = 0; i <= 8; ++i)
        {
            const float f = float(i) / 8.0f;
            const float x = lo.x + (hi.x - lo.x) * f, z = hi.z - (hi.z - lo.z) * f;
            float       h = 0.0f;
            Vector3     n;
            terrain.GetHeightAndNormal(x, z, h, n);
            terrain.GetNormal(z, x, n);
            (void)terrain.GetChunkTree().GetHeightAt(x, z, false);
            (void)terrain.GetChunkTree().GetNormalAt(x, z, false);
        }
        first = Saved(terrain);
    }
    Terrain again;
    again.SetScene(scene);
    again.Load(Holding(0, first.data(), first.size()));
    const std::string second = Saved(again);
    Terrain           third;
    third.SetScene(scene);
    third.Load(Holding(0, second.data(), second.size()));
    if (third.GetChunkCount() != again.GetChunkCount() || third.GetChunkTree().GetNodeCount() != again.GetChunkTree().GetNodeCount() ||
        third.GetVegetationLayerCount() != again.GetVegetationLayerCount())
        std::abort();
    return 0;
}
