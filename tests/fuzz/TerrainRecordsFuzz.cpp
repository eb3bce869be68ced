// Reads arbitrary bytes as a terrain chunk grid, a layer mask and each of the three layer
// records, at a version taken from the first byte; samples what was read and writes it back.
// What was written must read and write again to the same bytes (curves as Catmull-Rom).
// Nothing may read outside the data or take more memory than the bytes justify.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include "EngineCore/HighLevel/Terrain/TerrainChunkGeometry.h"
#include "EngineCore/HighLevel/Terrain/TerrainCurveLayer.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayerMask.h"
#include "EngineCore/HighLevel/Terrain/TerrainMaterialLayer.h"
#include "EngineCore/HighLevel/Terrain/TerrainVegetationLayer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "FuzzFolder.h"
#include "FuzzMemoryFiles.h"

namespace
{
using FuzzMemoryFiles::Holding;

template <typename R>
std::string Written(R& record)
{
    File& file = Holding(1, nullptr, 0);
    record.Write(file);
    return std::string(reinterpret_cast<const char*>(file.GetConstBuffer().GetData()), file.GetConstBuffer().GetSize());
}

// Reads, writes, reads the written bytes and writes them again: the same bytes.
// Writers write the newest layout, so what they wrote is read back at the newest version.
constexpr uint8_t kNewestVersion = 39;

template <typename R, typename ReadFn>
void RoundTrip(const uint8_t* data, size_t size, uint8_t version, ReadFn read)
{
    {
        // A first reading takes whatever the engine sets up lazily (string pools, logs), so
        // that the check below sees only what the record holds.
        R warm;
        read(warm, Holding(0, data, size), version);
    }
    File&          file   = Holding(0, data, size);
    const uint32_t before = Memory::GetUsedBytes();
    R              record;
    read(record, file, version);
    if (int64_t(Memory::GetUsedBytes()) - int64_t(before) > 4096 + 64 * int64_t(size)) std::abort();
    const std::string written = Written(record);
    R                 again;
    read(again, Holding(0, written.data(), written.size()), kNewestVersion);
    if (Written(again) != written) std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Log::SetEnabled(false);
        // Strings read from a file take their first pool pages on first use: taken here, so
        // that the memory checks below see only what the records hold.
        for (uint32_t length = 1; length < 300; ++length)
        {
            uint8_t bytes[4 + 300] = {};
            std::memcpy(bytes, &length, 4);
            String warm;
            Holding(0, bytes, 4 + length).ReadString(warm);
        }
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const uint8_t version = data[0];
    ++data;
    --size;

    {
        {
            TerrainChunkGeometry warm;
            warm.Read(Holding(0, data, size));
        }
        TerrainChunkGeometry grid;
        File&                file   = Holding(0, data, size);
        const uint32_t       before = Memory::GetUsedBytes();
        grid.Read(file);
        if (int64_t(Memory::GetUsedBytes()) - int64_t(before) > 4096 + 64 * int64_t(size)) std::abort();
        for (float s : {-1.0f, 0.0f, 0.3f, 1.0f, 2.0f})
        {
            (void)grid.GetHeight(s, 1.0f - s);
            (void)grid.GetNormal(1.0f - s, s);
        }
        grid.ComputeNormals(true);
        const std::string written = Written(grid);
        TerrainChunkGeometry again;
        again.Read(Holding(0, written.data(), written.size()));
        if (again.GetSize() != grid.GetSize()) std::abort();
        const std::string second = Written(again);
        TerrainChunkGeometry third;
        third.Read(Holding(0, second.data(), second.size()));
        if (Written(third) != second) std::abort();
    }
    {
        TerrainLayerMask mask;
        mask.Read(Holding(0, data, size));
        for (float u : {-1.0f, 0.0f, 0.5f, 1.0f, 3.0f})
        {
            const float w = mask.Sample(u, 1.0f - u);
            if (!(w >= 0.0f && w <= 1.0f)) std::abort();
        }
        RoundTrip<TerrainLayerMask>(data, size, version, [](TerrainLayerMask& r, File& f, uint8_t) { r.Read(f); });
    }
    RoundTrip<TerrainVegetationLayer>(data, size, version, [](TerrainVegetationLayer& r, File& f, uint8_t v) { r.Read(f, v); });
    RoundTrip<TerrainMaterialLayer>(data, size, version, [](TerrainMaterialLayer& r, File& f, uint8_t v) { r.Read(f, v); });
    RoundTrip<TerrainCurveLayer>(data, size, version, [](TerrainCurveLayer& r, File& f, uint8_t v) { r.Read(f, v); });
    return 0;
}
