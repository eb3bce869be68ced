// The HUD tree creating, looking up by tag and destroying tagged components, against a sorted
// std::vector of (tag, pointer) doing the same inserts, lookups and removals.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include "EngineCore/HighLevel/HUD/HUDTree.h"

namespace
{
// Both benchmarks make the same tag list before timing starts, then each iteration runs three
// passes over it in list order: create, find, remove. An iteration starts with empty containers
// and removes all it made, so none builds on the one before. The array of pointers carries the
// elements from the first pass to the last.
const int kCount = 10000;

// 7919 shares no factor with 10000, so the products modulo kCount give every number once, out of
// order: c00000, c07919, c05838. The anchor removes by tag alone and so needs them distinct.
std::vector<std::string> Tags()
{
    std::vector<std::string> tags;
    for (int i = 0; i < kCount; ++i)
    {
        char text[32];
        std::snprintf(text, sizeof text, "c%05d", (i * 7919) % kCount);
        tags.push_back(text);
    }
    return tags;
}

void BM_HUDTags_Engine(benchmark::State& state)
{
    const std::vector<std::string> tags = Tags();
    std::vector<HUDElement*>       made(kCount);
    for (auto _ : state)
    {
        HUDTree tree;
        for (int i = 0; i < kCount; ++i) made[i] = tree.NewComponent(HUDElement::kKindPicture, tags[i].c_str());
        for (int i = 0; i < kCount; ++i) benchmark::DoNotOptimize(tree.FindComponent(tags[i].c_str()));
        for (int i = 0; i < kCount; ++i) tree.DestroyComponent(made[i]);
    }
}

void BM_HUDTags_Anchor(benchmark::State& state)
{
    const std::vector<std::string> tags = Tags();
    std::vector<HUDElement*>       made(kCount);
    for (auto _ : state)
    {
        std::vector<std::pair<std::string, HUDElement*>> table;
        std::vector<HUDElement*>                         registry;
        for (int i = 0; i < kCount; ++i)
        {
            HUDElement* e = new HUDElement(HUDElement::kKindPicture);
            made[i]       = e;
            table.insert(std::lower_bound(table.begin(), table.end(), std::make_pair(tags[i], e)), std::make_pair(tags[i], e));
            // A second vector, sorted by address, lets the last pass find the element by binary
            // search too.
            registry.insert(std::lower_bound(registry.begin(), registry.end(), e), e);
        }
        for (int i = 0; i < kCount; ++i)
        {
            // Every tag was inserted above, so the result is dereferenced without a test for the
            // end.
            auto it = std::lower_bound(table.begin(), table.end(), tags[i], [](const std::pair<std::string, HUDElement*>& p, const std::string& t) { return p.first < t; });
            benchmark::DoNotOptimize(it->second);
        }
        for (int i = 0; i < kCount; ++i)
        {
            auto it = std::lower_bound(table.begin(), table.end(), tags[i], [](const std::pair<std::string, HUDElement*>& p, const std::string& t) { return p.first < t; });
            table.erase(it);
            // The pointer leaves both vectors before its element is deleted.
            registry.erase(std::lower_bound(registry.begin(), registry.end(), made[i]));
            delete made[i];
        }
    }
}
} // namespace

BENCHMARK(BM_HUDTags_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HUDTags_Anchor)->Unit(benchmark::kMillisecond);
