// Runtime batching's copy: 550 non-indexed subsets of 32 plain vertices (position, normal, one
// texture coordinate) appended through Renderer::AppendToBatch under a turned and moved world
// matrix, the batch reset whenever it has no room left (10 batches), against a plain loop that
// transforms the same vertices by the same matrix into a preallocated array (positions as
// points, normals as vectors, coordinates copied). CPU time per 550 subsets; the cases are
// named <case>_Engine and <case>_Anchor so that bench/ratios.py pairs them.
//
// Run with EGL_PLATFORM=surfaceless (set here when it is not set).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "BenchKernel.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
constexpr uint32_t kSubsets        = 550;
constexpr uint32_t kVertices       = 32;
constexpr uint8_t  kPlainFormat    = 1; // position, normal, one texture coordinate
const float        kNoOffset[2]    = {0.0f, 0.0f};
const float        kNoScale[2]     = {1.0f, 1.0f};

struct Plain
{
    float position[3];
    float normal[3];
    float uv[2];
};

struct World
{
    GFXDevice                 device;
    std::unique_ptr<Renderer> renderer;
    GFXVertexBuffer*          subset = nullptr;
    Matrix44                  world;
    std::vector<Plain>        source; // the subset's vertices, for the anchor
};

World& Get()
{
    static World* world = [] {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        StartBenchKernel();
        World* w = new World;
        if (!w->device.Init(0, 0, 64, 64, 0, 0, 0, 0, 0, 0, 0, 0)) std::abort();
        w->renderer.reset(new Renderer(&w->device));
        w->renderer->SetRuntimeBatching(1);

        if (!GFXVertexBuffer::Create(kPlainFormat, 0, kVertices, w->subset)) std::abort();
        if (w->subset->GetStride() != sizeof(Plain)) std::abort();
        for (uint32_t i = 0; i < kVertices; ++i)
        {
            const float t = float(i);
            w->source.push_back(Plain{{t, 1.0f + 0.5f * t, -2.0f}, {0.0f, 0.6f, 0.8f}, {t / kVertices, 0.5f}});
        }
        if (!w->subset->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0)) std::abort();
        std::memcpy(w->subset->GetLockPointer(), w->source.data(), sizeof(Plain) * kVertices);
        w->subset->Unlock();

        Quaternion turn;
        turn.SetFromAxisAngle(Vector3(0.0f, 1.0f, 0.0f), 30.0f);
        w->world.SetTranslationRotation(Vector3(3.0f, -1.0f, 5.0f), turn);
        Matrix44 inverse;
        if (!inverse.SetInverse(w->world)) std::abort();
        w->device.SetWorldMatrix(w->world, &inverse);
        return w;
    }();
    return *world;
}

void Append_Engine(benchmark::State& state)
{
    World&    w        = Get();
    Renderer& renderer = *w.renderer;
    uint32_t  batches  = 0;
    for (auto _ : state)
    {
        batches = 0;
        for (uint32_t i = 0; i < kSubsets; ++i)
        {
            bool appended = false;
            const bool room = renderer.AppendToBatch(w.subset, nullptr, nullptr, kNoOffset, kNoScale, &appended);
            if (!appended) state.SkipWithError("a subset was not appended");
            if (!room)
            {
                renderer.ResetBatch();
                ++batches;
            }
        }
        // The pass's open flag is not the batch's: a batch holding subsets has a current buffer.
        if (renderer.GetCurrentBatchVertexBuffer())
        {
            renderer.ResetBatch();
            ++batches;
        }
        benchmark::ClobberMemory();
    }
    state.counters["batches"] = batches;
}

void Append_Anchor(benchmark::State& state)
{
    World&             w = Get();
    std::vector<Plain> out(size_t(kSubsets) * kVertices);
    for (auto _ : state)
    {
        Plain* to = out.data();
        for (uint32_t i = 0; i < kSubsets; ++i)
        {
            for (const Plain& v : w.source)
            {
                const Vector3 p = w.world.TransformPoint(Vector3(v.position[0], v.position[1], v.position[2]));
                const Vector3 n = w.world.TransformVector(Vector3(v.normal[0], v.normal[1], v.normal[2]));
                *to++           = Plain{{p.x, p.y, p.z}, {n.x, n.y, n.z}, {v.uv[0], v.uv[1]}};
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(Append_Engine);
BENCHMARK(Append_Anchor);
} // namespace
