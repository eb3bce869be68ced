// Path search on a built 200 x 200 navigation grid crossed by walls of disabled nodes with
// gaps, and a few claimed nodes: 200 paths between fixed pairs of enabled nodes through
// SceneNavigationMesh::FindPath (_Engine), against a plain A* of this file over the same
// links with the same rules (10 and 14 per step, the same remaining estimate, disabled and
// claimed nodes skipped, stopping when the target is opened) and the same open-list order, on
// flat arrays of its own, its state in local variables (_Anchor). Both give the same paths:
// checked before the run.
// bench/ratios.py pairs them by time; bench/instructions.py counts their instructions.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
constexpr int kSide = 200, kPaths = 200;

// The plain A*, written as one would: the mesh's links and flags copied once into flat arrays,
// and the search in one function whose arrays, heap and counts are local variables (no member
// reached through the object on the way). The open list is a binary heap of node indices with
// each node's position in it, taking equal costs in the same order as the engine's, so that
// both walk the same nodes and give the same paths.
class Anchor
{
public:
    explicit Anchor(const SceneNavigationMesh& mesh)
    {
        const uint32_t n = mesh.GetNodeCount();
        links.resize(size_t(n) * 8);
        x.resize(n); z.resize(n); blocked.resize(n); inUse.resize(n);
        f.resize(n); g.resize(n); h.resize(n); parent.resize(n); at.resize(n); state.resize(n, 0);
        heap.resize(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const SceneNavigationNode* node = mesh.GetNode(int32_t(i));
            for (int k = 0; k < 8; ++k) links[size_t(i) * 8 + k] = node->neighbours[k];
            x[i] = node->position.x;
            z[i] = node->position.z;
            blocked[i] = node->IsDisabled();
            inUse[i]   = node->IsInUse();
        }
    }

    // Appends the path, target first; false when the target cannot be reached.
    bool Search(int32_t start, int32_t target, std::vector<int32_t>& path)
    {
        if (start == target) return true;
        const int32_t* const link = links.data();
        const float* const   px = x.data();
        const float* const   pz = z.data();
        const uint8_t* const off = blocked.data();
        const uint8_t* const held = inUse.data();
        float* const         F = f.data();
        float* const         G = g.data();
        float* const         H = h.data();
        int32_t* const       from = parent.data();
        uint32_t* const      where = at.data();
        uint32_t* const      mark = state.data();
        int32_t* const       open = heap.data();
        const int32_t        count = int32_t(x.size());
        const float          tx = px[target], tz = pz[target];
        generation += 2;
        const uint32_t opened = generation, closed = generation + 1;
        uint32_t       size = 0;

        // The heap's first entry has only position 1 below it; entry i has 2i and 2i + 1.
        auto put = [&](int32_t n, uint32_t i) { open[i] = n; where[n] = i; };
        auto up = [&](int32_t n, uint32_t i, bool passEqual) {
            while (i != 0)
            {
                const int32_t above = open[i / 2];
                if (passEqual ? F[n] > F[above] : !(F[n] < F[above])) break;
                put(above, i);
                i /= 2;
            }
            put(n, i);
        };
        auto pop = [&]() {
            const int32_t first = open[0], n = open[--size];
            if (size == 0) return first;
            uint32_t i = 0;
            for (;;)
            {
                const uint32_t a = 2 * i, b = a + 1;
                uint32_t       c;
                if (b < size)
                {
                    const float fa = a == i ? F[n] : F[open[a]];
                    c = F[n] < fa ? i : a;
                    if (F[open[b]] <= (c == i ? F[n] : fa)) c = b;
                }
                else if (a < size)
                    c = (a != i && F[open[a]] <= F[n]) ? a : i;
                else
                    break;
                if (c == i) break;
                put(open[c], i);
                i = c;
            }
            put(n, i);
            return first;
        };

        G[start] = H[start] = F[start] = 0.0f;
        from[start] = -1;
        mark[start] = opened;
        up(start, size++, true);
        while (mark[target] != opened)
        {
            if (size == 0) return false;
            const int32_t q = pop();
            mark[q] = closed;
            for (int k = 0; k < 8; ++k)
            {
                const int32_t m = link[size_t(q) * 8 + k];
                if (m < 0 || m >= count || mark[m] == closed || off[m] || (held[m] && m != target)) continue;
                const float cost = G[q] + (k < 4 ? 10.0f : 14.0f);
                if (mark[m] == opened)
                {
                    if (cost < G[m])
                    {
                        G[m] = cost;
                        F[m] = cost + H[m];
                        from[m] = q;
                        up(m, where[m], false);
                    }
                }
                else
                {
                    G[m] = cost;
                    H[m] = 10.0f * (std::fabs(px[m] - tx) + std::fabs(pz[m] - tz));
                    F[m] = cost + H[m];
                    from[m] = q;
                    mark[m] = opened;
                    up(m, size++, true);
                }
            }
        }
        for (int32_t n = target; n >= 0; n = from[n]) path.push_back(n);
        return true;
    }

private:
    std::vector<int32_t>  links;
    std::vector<float>    x, z, f, g, h;
    std::vector<uint8_t>  blocked, inUse;
    std::vector<int32_t>  parent;
    std::vector<uint32_t> at, state;
    std::vector<int32_t>  heap;
    uint32_t              generation = 0;
};

struct World
{
    SceneNavigationMesh                        mesh;
    std::vector<std::pair<int32_t, int32_t>>   pairs;
    SceneNavigationMesh::IndexArray            enginePath;
    std::vector<int32_t>                       anchorPath;
    Anchor*                                    anchor = nullptr;
};

World& Get()
{
    static World* world = [] {
        World* w = new World;
        Log::SetMessageHook([](uint32_t, const char*, int) {});
        for (int i = 0; i < kSide; ++i)
            for (int j = 0; j < kSide; ++j)
                if (!w->mesh.AddNode(Vector3(float(i), 0.0f, float(j)))) std::abort();
        w->mesh.Build();
        Log::SetMessageHook(nullptr);
        // Walls across the grid every 25 nodes, alternately along x and z, each with two gaps.
        for (int k = 1; k < 8; ++k)
        {
            const float c = float(k * 25), g1 = float((k * 37) % 150 + 10), g2 = g1 + 40.0f;
            const Vector3 lo = k % 2 ? Vector3(c, -1, 0) : Vector3(0, -1, c);
            const Vector3 hi = k % 2 ? Vector3(c, 1, kSide) : Vector3(kSide, 1, c);
            w->mesh.EnableNodesInBox(BoundingBox(lo, hi), false);
            const Vector3 gap1 = k % 2 ? Vector3(c, 0, g1) : Vector3(g1, 0, c);
            const Vector3 gap2 = k % 2 ? Vector3(c, 0, g2) : Vector3(g2, 0, c);
            const Vector3 half(1.1f, 1.0f, 1.1f);  // three nodes of the wall
            w->mesh.EnableNodesInBox(BoundingBox(gap1 - half, gap1 + half), true);
            w->mesh.EnableNodesInBox(BoundingBox(gap2 - half, gap2 + half), true);
        }
        std::mt19937 random(186);
        std::uniform_int_distribution<int32_t> pick(0, int32_t(w->mesh.GetNodeCount()) - 1);
        for (int i = 0; i < 40; ++i) w->mesh.GetNode(pick(random))->flags |= SceneNavigationNode::kFlagInUse;
        auto pickOpen = [&] {
            for (;;)
            {
                const int32_t n = pick(random);
                if (!w->mesh.GetNode(n)->IsDisabled() && !w->mesh.GetNode(n)->IsInUse()) return n;
            }
        };
        w->anchor = new Anchor(w->mesh);
        while (w->pairs.size() < size_t(kPaths))
        {
            const int32_t a = pickOpen(), b = pickOpen();
            w->enginePath.RemoveAll(false);
            w->anchorPath.clear();
            const bool found = w->mesh.FindPath(a, b, w->enginePath);
            if (found != w->anchor->Search(a, b, w->anchorPath)) std::abort();
            if (!found) continue;
            if (w->anchorPath != std::vector<int32_t>(w->enginePath.begin(), w->enginePath.end())) std::abort();
            w->pairs.emplace_back(a, b);
        }
        return w;
    }();
    return *world;
}

// One call searches all the paths (the unit bench/instructions.py counts).
__attribute__((noinline)) size_t EngineSearches(World& w)
{
    size_t steps = 0;
    for (const auto& p : w.pairs)
    {
        w.enginePath.RemoveAll(false);
        w.mesh.FindPath(p.first, p.second, w.enginePath);
        steps += w.enginePath.GetCount();
    }
    return steps;
}

__attribute__((noinline)) size_t AnchorSearches(World& w)
{
    size_t steps = 0;
    for (const auto& p : w.pairs)
    {
        w.anchorPath.clear();
        w.anchor->Search(p.first, p.second, w.anchorPath);
        steps += w.anchorPath.size();
    }
    return steps;
}

void FindPath_Engine(benchmark::State& state)
{
    World& w = Get();
    for (auto _ : state) benchmark::DoNotOptimize(EngineSearches(w));
}
void FindPath_Anchor(benchmark::State& state)
{
    World& w = Get();
    for (auto _ : state) benchmark::DoNotOptimize(AnchorSearches(w));
}
} // namespace

BENCHMARK(FindPath_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(FindPath_Anchor)->Unit(benchmark::kMillisecond);
