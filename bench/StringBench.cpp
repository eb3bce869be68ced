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
// Cases index this list with % 8 written out by hand, so it must keep at least eight entries, or
// the loops read past its end.
const char* const kWords[] = {"scene", "object", "camera", "light", "terrain", "sound", "hud", "model"};

// ---- string building and formatting, with 200,000 other strings alive ----
//
// Each case is named <case>_Engine (String through the string manager's pools) and
// <case>_Anchor (std::string doing the same); bench/ratios.py pairs them. Both sides keep
// 200,000 strings of mixed lengths alive, as a running game does, so that the pools are full
// of live blocks while the cases run.

const int kLiveStrings = 200000;

// Holds the same texts twice, once per string type, so both sides of a pair run beside equally
// many live strings. One object serves the whole process; see KeepStringsAlive.
struct LiveStrings
{
    std::vector<String>      engine;
    std::vector<std::string> anchor;
    LiveStrings()
    {
        // A fixed seed gives the same sequence of lengths on each run, which keeps results
        // comparable between runs.
        std::mt19937 random(5);
        engine.reserve(kLiveStrings);
        anchor.reserve(kLiveStrings);
        for (int i = 0; i < kLiveStrings; ++i)
        {
            // Lengths run from 4 to 63 characters: random() % 60 gives 0 to 59. The text is one
            // repeated letter chosen by index, so i = 27 gives a run of 'b'.
            std::string text(size_t(4 + random() % 60), char('a' + i % 26));
            engine.push_back(String(text.c_str()));
            anchor.push_back(text);
        }
        // Every other one released, so that free slots are scattered among used ones.
        for (int i = 0; i < kLiveStrings; i += 2)
        {
            engine[size_t(i)].Empty();
            anchor[size_t(i)].clear();
            // clear() alone keeps a std::string's capacity. shrink_to_fit asks for the heap block
            // to be released, so that the anchor side gets scattered free blocks too.
            anchor[size_t(i)].shrink_to_fit();
        }
    }
};

void KeepStringsAlive()
{
    // A function static is built on the first call and reused afterwards. Each string case calls
    // this ahead of its timing loop, so the cost of building 400,000 strings stays out of the
    // measured time.
    static LiveStrings live;
    benchmark::DoNotOptimize(&live);
}

// Names of 8 to 19 characters, as objects, resources and variables are named.
const char* const kNames[] = {"scenery1", "camera_main", "LightSource", "terrain_block_07", "ambient_sound",
                              "hud_component_19", "player_model", "DefaultMaterial", "particle_fire",
                              "environment_var"};
// Must not exceed the number of entries in kNames: the path, format and concat cases use it as
// loop bound or modulus when indexing that array.
const int kNameCount = 10;

// One iteration builds and destroys ten paths, so the reported time is for ten strings, not one.
// For n = 8 the word index wraps to 0 and the result is
// "Resources/Models/scene/particle_fire.msh".
void BM_StrPath_Engine(benchmark::State& state)
{
    KeepStringsAlive();
    for (auto _ : state)
    {
        for (int n = 0; n < kNameCount; ++n)
        {
            String s("Resources/Models/");
            s.AppendCString(kWords[n % 8]);
            s.AppendChar('/');
            s.AppendCString(kNames[n]);
            s.AppendCString(".msh");
            // Handing the data pointer to DoNotOptimize keeps the compiler from dropping a string
            // that nothing else reads.
            benchmark::DoNotOptimize(s.GetData());
        }
    }
}

void BM_StrPath_Anchor(benchmark::State& state)
{
    KeepStringsAlive();
    for (auto _ : state)
    {
        for (int n = 0; n < kNameCount; ++n)
        {
            std::string s("Resources/Models/");
            s += kWords[n % 8];
            s += '/';
            s += kNames[n];
            s += ".msh";
            benchmark::DoNotOptimize(s.data());
        }
    }
}

// Times a construction from a C string, a copy and a comparison for each name. Both operands hold
// equal text, so no comparison can stop early at a differing character.
void BM_StrNames_Engine(benchmark::State& state)
{
    KeepStringsAlive();
    for (auto _ : state)
    {
        for (const char* w : kNames)
        {
            String a(w);
            String b(a);
            benchmark::DoNotOptimize(a == b);
        }
    }
}

void BM_StrNames_Anchor(benchmark::State& state)
{
    KeepStringsAlive();
    for (auto _ : state)
    {
        for (const char* w : kNames)
        {
            std::string a(w);
            std::string b(a);
            benchmark::DoNotOptimize(a == b);
        }
    }
}

void BM_StrFormat_Engine(benchmark::State& state)
{
    KeepStringsAlive();
    int i = 0;
    for (auto _ : state)
    {
        String s;
        // The growing counter changes both the name and the number, so successive iterations
        // format different text: i = 12 gives "LightSource_12.msh".
        s.Format("%s_%d.%s", kNames[i % kNameCount], i, "msh");
        ++i;
        benchmark::DoNotOptimize(s.GetData());
    }
}

void BM_StrFormat_Anchor(benchmark::State& state)
{
    KeepStringsAlive();
    int i = 0;
    for (auto _ : state)
    {
        // What a program without a formatting string type writes: snprintf into a buffer.
        char buffer[2048];
        std::snprintf(buffer, sizeof(buffer), "%s_%d.%s", kNames[i % kNameCount], i, "msh");
        ++i;
        std::string s(buffer);
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_StrConcat_Engine(benchmark::State& state)
{
    KeepStringsAlive();
    std::vector<String> names;
    // The operands are made before the timing loop, leaving the joining and the result's lifetime
    // to be measured.
    for (const char* n : kNames) names.push_back(String(n));
    for (auto _ : state)
    {
        for (int n = 0; n < kNameCount; ++n)
        {
            // The partner is three places further on and wraps at the end: n = 8 pairs with 11 %
            // 10 = 1, giving "particle_firecamera_main".
            String s = String::Concat(names[size_t(n)], names[size_t((n + 3) % kNameCount)]);
            benchmark::DoNotOptimize(s.GetData());
        }
    }
}

void BM_StrConcat_Anchor(benchmark::State& state)
{
    KeepStringsAlive();
    std::vector<std::string> names(std::begin(kNames), std::end(kNames));
    for (auto _ : state)
    {
        for (int n = 0; n < kNameCount; ++n)
        {
            std::string s = names[size_t(n)] + names[size_t((n + 3) % kNameCount)];
            benchmark::DoNotOptimize(s.data());
        }
    }
}

// 100 appends of pieces of 7 characters: a line of 700 characters built piece by piece.
const char* const kPieces[] = {"scene_", "object", "camera", "light_", "ground", "sound_", "hudbar", "models"};

void BM_StrAppend100_Engine(benchmark::State& state)
{
    KeepStringsAlive();
    for (auto _ : state)
    {
        // The string starts empty in each iteration and no space is reserved, so the cost of
        // growing it is part of the result. The anchor does the same.
        String s;
        for (int i = 0; i < 100; ++i)
        {
            s.AppendCString(kPieces[i % 8]);
            s.AppendChar(' ');
        }
        benchmark::DoNotOptimize(s.GetData());
    }
}

void BM_StrAppend100_Anchor(benchmark::State& state)
{
    KeepStringsAlive();
    for (auto _ : state)
    {
        std::string s;
        for (int i = 0; i < 100; ++i)
        {
            s += kPieces[i % 8];
            s += ' ';
        }
        benchmark::DoNotOptimize(s.data());
    }
}

BENCHMARK(BM_StrPath_Engine);
BENCHMARK(BM_StrPath_Anchor);
BENCHMARK(BM_StrNames_Engine);
BENCHMARK(BM_StrNames_Anchor);
BENCHMARK(BM_StrFormat_Engine);
BENCHMARK(BM_StrFormat_Anchor);
BENCHMARK(BM_StrConcat_Engine);
BENCHMARK(BM_StrConcat_Anchor);
BENCHMARK(BM_StrAppend100_Engine);
BENCHMARK(BM_StrAppend100_Anchor);

// ---- lookups: n keys, every lookup hits ----

std::vector<uint32_t> MakeKeys(size_t n)
{
    // The fixed seed makes the three containers receive identical keys in identical order for a
    // given n.
    std::mt19937 random(11);
    std::vector<uint32_t> keys;
    while (keys.size() < n) keys.push_back(random());
    std::sort(keys.begin(), keys.end());
    // Duplicates are removed after the filling loop and not replaced, so the result can be shorter
    // than n. Callers therefore wrap at keys.size(), not at the benchmark argument.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Sorting was needed for unique; shuffling again keeps insertions and lookups from running in
    // ascending key order.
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
        // Wrapping with a comparison keeps a division out of the timed loop. It relies on at least
        // one key, which the registered sizes provide.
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
    // The keys arrive shuffled, and lower_bound needs sorted data.
    std::sort(t.begin(), t.end());
    size_t i = 0;
    for (auto _ : state)
    {
        // Pairs compare by key first and then by value. Zero is the smallest value, so the search
        // lands on the wanted entry: looking for (7, 0) stops at the stored (7, 7).
        auto it = std::lower_bound(t.begin(), t.end(), std::make_pair(keys[i], 0u));
        benchmark::DoNotOptimize(it);
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_Lookup32_SortedVector)->Arg(64)->Arg(4096)->Arg(65536);

// The multiplication scatters the trailing numbers so that names do not come in counting order: i
// = 0 gives "Resources/scene/0" and i = 1 gives "Resources/object/427799". At the sizes used here
// no two names are equal.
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
        // Queries are String objects built ahead of the loop, so converting from std::string is
        // not charged to the lookup.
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
        // The comparator looks at the name alone, so no pair, and no copy of the query string, has
        // to be made for each search.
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

// The argument is the number of slots held during the whole measurement. Each iteration returns
// the slot it took, so the fill level is the same at the start of every iteration.
void BM_PoolTakeGive(benchmark::State& state)
{
    // The largest registered fill, 4000, stays below the 4096 given here, leaving room for the
    // slot taken in the loop.
    Pool<Slot64, 4096> pool(kMemoryTagStrings, "bench", 1);
    std::vector<Slot64*> held;
    for (int64_t i = 0; i < state.range(0); ++i) held.push_back(pool.Take());
    for (auto _ : state)
    {
        Slot64* p = pool.Take();
        benchmark::DoNotOptimize(p);
        pool.Give(p);
    }
    // The held slots go back before the pool is destroyed at the end of the function.
    for (Slot64* p : held) pool.Give(p);
}
BENCHMARK(BM_PoolTakeGive)->Arg(0)->Arg(1024)->Arg(4000);
}
