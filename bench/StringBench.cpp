// Strings through the string manager's pools against std::string, keyed-table lookups against
// std::map and a sorted std::vector, and the pool's take and give at different fill levels.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Pool.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace
{
const char* const kWords[] = {"scene", "object", "camera", "light", "terrain", "sound", "hud", "model"};

// ---- building: a path from pieces, appended piece by piece ----

void BM_BuildPath_String(benchmark::State& state)
{
    for (auto _ : state)
    {
        String s("Resources/");
        for (int i = 0; i < 8; ++i)
        {
            s.AppendCString(kWords[i]);
            s.AppendChar('/');
        }
        s.AppendCString("file.tga");
        benchmark::DoNotOptimize(s.GetData());
    }
}
BENCHMARK(BM_BuildPath_String);

void BM_BuildPath_StdString(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string s("Resources/");
        for (int i = 0; i < 8; ++i)
        {
            s += kWords[i];
            s += '/';
        }
        s += "file.tga";
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_BuildPath_StdString);

// ---- short names: construct, copy, compare, release ----

void BM_ShortNames_String(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (const char* w : kWords)
        {
            String a(w);
            String b(a);
            benchmark::DoNotOptimize(a == b);
        }
    }
}
BENCHMARK(BM_ShortNames_String);

void BM_ShortNames_StdString(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (const char* w : kWords)
        {
            std::string a(w);
            std::string b(a);
            benchmark::DoNotOptimize(a == b);
        }
    }
}
BENCHMARK(BM_ShortNames_StdString);

// ---- formatting ----

void BM_Format_String(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
    {
        String s;
        s.Format("%s_%d.%s", "object", i++, "msh");
        String n = String::FromInteger(i);
        benchmark::DoNotOptimize(s.GetData());
        benchmark::DoNotOptimize(n.GetData());
    }
}
BENCHMARK(BM_Format_String);

void BM_Format_StdString(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
    {
        char buffer[2048];
        std::snprintf(buffer, sizeof(buffer), "%s_%d.%s", "object", i++, "msh");
        std::string s(buffer);
        std::string n = std::to_string(i);
        benchmark::DoNotOptimize(s.data());
        benchmark::DoNotOptimize(n.data());
    }
}
BENCHMARK(BM_Format_StdString);

// ---- lookups: n keys, every lookup hits ----

std::vector<uint32_t> MakeKeys(size_t n)
{
    std::mt19937 random(11);
    std::vector<uint32_t> keys;
    while (keys.size() < n) keys.push_back(random());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

void BM_Lookup32_HashTable(benchmark::State& state)
{
    std::vector<uint32_t> keys = MakeKeys(size_t(state.range(0)));
    HashTable<uint32_t, uint32_t> t;
    for (uint32_t k : keys) t.Add(k, k);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(t.Get(keys[i]));
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_Lookup32_HashTable)->Arg(64)->Arg(4096)->Arg(65536);

void BM_Lookup32_StdMap(benchmark::State& state)
{
    std::vector<uint32_t> keys = MakeKeys(size_t(state.range(0)));
    std::map<uint32_t, uint32_t> t;
    for (uint32_t k : keys) t.emplace(k, k);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(t.find(keys[i]));
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_Lookup32_StdMap)->Arg(64)->Arg(4096)->Arg(65536);

void BM_Lookup32_SortedVector(benchmark::State& state)
{
    std::vector<uint32_t> keys = MakeKeys(size_t(state.range(0)));
    std::vector<std::pair<uint32_t, uint32_t>> t;
    for (uint32_t k : keys) t.emplace_back(k, k);
    std::sort(t.begin(), t.end());
    size_t i = 0;
    for (auto _ : state)
    {
        auto it = std::lower_bound(t.begin(), t.end(), std::make_pair(keys[i], 0u));
        benchmark::DoNotOptimize(it);
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_Lookup32_SortedVector)->Arg(64)->Arg(4096)->Arg(65536);

std::vector<std::string> MakeNames(size_t n)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i)
        names.push_back(std::string("Resources/") + kWords[i % 8] + "/" + std::to_string(i * 2654435761u % 1000003));
    return names;
}

void BM_LookupName_HashTable(benchmark::State& state)
{
    std::vector<std::string> names = MakeNames(size_t(state.range(0)));
    HashTable<String, uint32_t> t;
    std::vector<String> queries;
    for (size_t i = 0; i < names.size(); ++i)
    {
        t.Add(String(names[i].c_str()), uint32_t(i));
        queries.push_back(String(names[i].c_str()));
    }
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(t.Get(queries[i]));
        if (++i == queries.size()) i = 0;
    }
}
BENCHMARK(BM_LookupName_HashTable)->Arg(64)->Arg(4096);

void BM_LookupName_StdMap(benchmark::State& state)
{
    std::vector<std::string> names = MakeNames(size_t(state.range(0)));
    std::map<std::string, uint32_t> t;
    for (size_t i = 0; i < names.size(); ++i) t.emplace(names[i], uint32_t(i));
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(t.find(names[i]));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_LookupName_StdMap)->Arg(64)->Arg(4096);

void BM_LookupName_SortedVector(benchmark::State& state)
{
    std::vector<std::string> names = MakeNames(size_t(state.range(0)));
    std::vector<std::pair<std::string, uint32_t>> t;
    for (size_t i = 0; i < names.size(); ++i) t.emplace_back(names[i], uint32_t(i));
    std::sort(t.begin(), t.end());
    size_t i = 0;
    for (auto _ : state)
    {
        auto it = std::lower_bound(t.begin(), t.end(), names[i],
                                   [](const std::pair<std::string, uint32_t>& e, const std::string& k) { return e.first < k; });
        benchmark::DoNotOptimize(it);
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_LookupName_SortedVector)->Arg(64)->Arg(4096);

// ---- the pool: one take and one give with the page filled to a fraction ----

struct Slot64
{
    unsigned char bytes[64];
};

void BM_PoolTakeGive(benchmark::State& state)
{
    Pool<Slot64, 4096> pool(kMemoryTagStrings, "bench", 1);
    std::vector<Slot64*> held;
    for (int64_t i = 0; i < state.range(0); ++i) held.push_back(pool.Take());
    for (auto _ : state)
    {
        Slot64* p = pool.Take();
        benchmark::DoNotOptimize(p);
        pool.Give(p);
    }
    for (Slot64* p : held) pool.Give(p);
}
BENCHMARK(BM_PoolTakeGive)->Arg(0)->Arg(1024)->Arg(4000);
}
