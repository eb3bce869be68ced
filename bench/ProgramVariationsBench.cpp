// The program variation estimate of a list of 49,000 twenty-character names (the engine case)
// against the same count of 21-character names (the anchor), whose containment questions the
// name index answers in one probe: the ratio stays near 1 when names of every length cost the
// same. The _Engine/1000 and _Engine/49000 sizes show the cost per name staying flat as the
// list grows. Names carry no light counts, so each adds only its own 21-character variation.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

namespace
{
// Keys with their low eight bits clear: no light count in either stage's fields.
std::string List(int count, bool twentyOne)
{
    std::string list;
    char        name[32];
    for (int i = 0; i < count; ++i)
    {
        // Fifteen digits read as the high word and a seven-digit low word.
        if (twentyOne) std::snprintf(name, sizeof(name), "G00000000%08x.vps", unsigned(i) << 8);
        else std::snprintf(name, sizeof(name), "G00000000%07x.vps", unsigned(i) << 8);
        if (i) list += ' ';
        list += name;
    }
    return list;
}

void Run(benchmark::State& state, bool twentyOne)
{
    const std::string list = List(int(state.range(0)), twentyOne);
    for (auto _ : state)
    {
        String out = GFXDevice::EstimateProgramVariations(list.c_str(), uint32_t(list.size()));
        benchmark::DoNotOptimize(out.GetLength());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void ProgramVariations_Engine(benchmark::State& state) { Run(state, false); }
void ProgramVariations_Anchor(benchmark::State& state) { Run(state, true); }
} // namespace

BENCHMARK(ProgramVariations_Engine)->Arg(1000)->Arg(49000)->Unit(benchmark::kMillisecond);
BENCHMARK(ProgramVariations_Anchor)->Arg(49000)->Unit(benchmark::kMillisecond);
