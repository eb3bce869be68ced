// Loads arbitrary bytes as a height-map file through the resource factory (header included),
// samples the map over and beyond [0, 1] and saves it; the saved map read again must be the
// same. Nothing may read outside the data, and the heights may take no more memory than the
// file's bytes can fill.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"
#include "FuzzKernel.h"

namespace
{
bool Finite(float f) { return std::fabs(f) < 1e30f; }

// Every sample of a map whose heights are all moderate lies within their range.
void Sample(const TerrainHeightMap& map)
{
    float lowest = 0.0f, highest = 0.0f;
    map.GetHeightRange(lowest, highest);
    bool moderate = true;
    for (float h : map.GetHeights()) moderate = moderate && Finite(h);
    const bool  grid     = map.GetWidth() && map.GetDepth() && map.GetHeights().GetCount() >= uint32_t(map.GetWidth()) * map.GetDepth();
    const float points[] = {-1.0f, 0.0f, 0.125f, 0.5f, 0.999f, 1.0f, 3.0f, NAN};
    for (float u : points)
        for (float v : points)
        {
            const float h = map.SampleHeight(u, v);
            if (!grid && h != 1.0f) std::abort();
            const float slack = 1e-3f * (std::fabs(lowest) + std::fabs(highest) + 1.0f);
            if (grid && moderate && (h < lowest - slack || h > highest + slack)) std::abort();
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = FuzzKernel::Start();
    if (!started) return 0;
    FuzzFolder::WriteFile("Resources/HeightMaps/f.hmp", data, size);

    ResourceFactory*  factory = Kernel::GetInstance().GetResourceFactory();
    const uint32_t    before  = Memory::GetUsedBytes();
    TerrainHeightMap* map     = static_cast<TerrainHeightMap*>(factory->GetResource(kResourceTypeHeightMap, String("f")));
    if (!map) return 0;
    // Four file bytes per height, reserved at once: nothing may grow beyond that.
    if (uint64_t(map->GetHeights().GetCount()) * 4 > size) std::abort();
    if (uint64_t(Memory::GetUsedBytes()) - before > 8192 + 2 * uint64_t(size)) std::abort();
    Sample(*map);

    const uint16_t width = map->GetWidth(), depth = map->GetDepth(), third = map->GetThirdValue();
    const uint8_t  first = map->GetFirstByte(), second = map->GetSecondByte();
    const uint32_t count = map->GetHeights().GetCount();
    if (map->Save())
    {
        if (!map->Reload()) std::abort();
        if (map->GetWidth() != width || map->GetDepth() != depth || map->GetThirdValue() != third || map->GetFirstByte() != first ||
            map->GetSecondByte() != second || map->GetHeights().GetCount() != count)
            std::abort();
        Sample(*map);
    }
    map->Release();
    if (factory->FindResource(kResourceTypeHeightMap, String("f"))) std::abort();
    return 0;
}
