// Smoothing vertex normals within an angle (GFXMeshSubset::SmoothNormalsByAngle) on a flat grid
// whose every point carries four vertices with normals 20 degrees apart, at 20,000 and 80,000
// vertices: four times the vertices should take less than five times the time (the
// candidates are found by position). AllPairs is the comparison of every pair of vertices that
// the engine used before, at 20,000 vertices only (it grows with the square of the count).
// CPU time per smoothing; the normals are put back between runs, outside the timing.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
constexpr uint8_t kFormat = 1; // position, normal, one texture coordinate
constexpr float   kAngle  = 0.5f;

// Buffers register with the kernel.
void InitKernel()
{
    static const bool ready = [] {
        Log::SetEnabled(false);
        return Kernel::GetInstance().Init(1);
    }();
    if (!ready) std::abort();
}

// Four vertices per grid point, their normals tilted around the vertical.
GFXVertexBuffer* Grid(uint32_t vertices)
{
    InitKernel();
    GFXVertexBuffer* buffer = nullptr;
    if (!GFXVertexBuffer::Create(kFormat, 0, vertices, buffer)) return buffer;
    const uint32_t points = vertices / 4, side = uint32_t(std::ceil(std::sqrt(double(points))));
    uint8_t*       data   = const_cast<uint8_t*>(buffer->GetData());
    for (uint32_t v = 0; v < vertices; ++v)
    {
        const uint32_t point = v / 4;
        const float    tilt  = 0.35f * float(v % 4);
        const float    p[3]  = {float(point % side), float(point / side), 0.0f};
        const float    n[3]  = {std::sin(tilt), 0.0f, std::cos(tilt)};
        std::memcpy(data + v * buffer->GetStride(), p, sizeof p);
        std::memcpy(data + v * buffer->GetStride() + 12, n, sizeof n);
    }
    return buffer;
}

void SmoothByAngle(benchmark::State& state)
{
    GFXMeshSubset    subset;
    GFXVertexBuffer* buffer = Grid(uint32_t(state.range(0)));
    subset.SetVertexBuffer(buffer);
    const std::vector<uint8_t> original(buffer->GetData(), buffer->GetData() + size_t(buffer->GetStride()) * buffer->GetVertexCount());
    for (auto _ : state)
    {
        subset.SmoothNormalsByAngle(kAngle);
        state.PauseTiming();
        std::memcpy(const_cast<uint8_t*>(buffer->GetData()), original.data(), original.size());
        state.ResumeTiming();
    }
    buffer->Release();
}

void AllPairs(benchmark::State& state)
{
    GFXVertexBuffer* buffer = Grid(uint32_t(state.range(0)));
    const uint32_t   count  = buffer->GetVertexCount();
    std::vector<Vector3> points(count), normals(count), out(count);
    for (uint32_t v = 0; v < count; ++v)
    {
        std::memcpy(&points[v], buffer->GetData() + v * buffer->GetStride(), 12);
        std::memcpy(&normals[v], buffer->GetData() + v * buffer->GetStride() + 12, 12);
    }
    const float limit = std::cos(kAngle);
    for (auto _ : state)
    {
        for (uint32_t j = 0; j < count; ++j)
        {
            Vector3 sum = Vector3::Zero();
            for (uint32_t l = 0; l < count; ++l)
                if (std::fabs(points[l].x - points[j].x) < 1e-5f && std::fabs(points[l].y - points[j].y) < 1e-5f &&
                    std::fabs(points[l].z - points[j].z) < 1e-5f && Vector3::Dot(normals[j], normals[l]) >= limit)
                    sum += normals[l];
            out[j] = sum.GetNormalized();
        }
        benchmark::DoNotOptimize(out.data());
    }
    buffer->Release();
}
} // namespace

BENCHMARK(SmoothByAngle)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(AllPairs)->Arg(20000)->Unit(benchmark::kMillisecond);
