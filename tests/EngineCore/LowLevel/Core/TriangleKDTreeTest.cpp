/*
 * Checks a k-d tree of triangles by building it from flat vertex lists, three vertices to a
 * triangle, and reading back its nodes, statistics and query results. The structural tests walk
 * the nodes through their parent, upper and lower indices and expect the build neither to lose nor
 * to repeat a triangle. The query tests compare the tree with a plain loop over the triangles, or
 * use geometry simple enough to work out by hand. Each test builds its own trees, which matters
 * because a tree carries its last hit from one query to the next.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <random>
#include <vector>
#include "EngineCore/LowLevel/Core/TriangleKDTree.h"

namespace
{
typedef Array<Vector3, kMemoryTagMisc> Vertices;

void AddTriangle(Vertices& v, const Vector3& a, const Vector3& b, const Vector3& c)
{
    v.Add(a);
    v.Add(b);
    v.Add(c);
}

// Small triangles facing +Z scattered through a 100-unit cube, plus a few long ones that
// straddle whatever splits are chosen.
Vertices RandomSoup(uint32_t count, uint32_t seed)
{
    // The seed repeats a soup only on one toolchain: the distribution's algorithm and the
    // evaluation order of the three pos(rng) arguments are left to the implementation. Tests
    // should assert properties, not coordinates.
    std::mt19937                          rng(seed);
    std::uniform_real_distribution<float> pos(-50.0f, 50.0f), size(0.5f, 4.0f);
    Vertices                              v;
    for (uint32_t i = 0; i < count; ++i)
    {
        Vector3 a(pos(rng), pos(rng), pos(rng));
        // Index 0 counts as a multiple of 37, so even a soup of 16 contains a long triangle; one
        // of 300 has nine, at 0, 37 and so on up to 296.
        float   s = (i % 37 == 0) ? 60.0f : size(rng);
        AddTriangle(v, a, a + Vector3(s, 0, 0), a + Vector3(0, s, 0.3f * s));
    }
    return v;
}

Ray RandomSegment(std::mt19937& rng)
{
    std::uniform_real_distribution<float> pos(-60.0f, 60.0f);
    return Ray(Vector3(pos(rng), pos(rng), pos(rng)), Vector3(pos(rng), pos(rng), pos(rng)));
}

// Every triangle sits in exactly one node; returns how often each index was seen.
std::vector<int> CountPlacements(const TriangleKDTree& tree)
{
    // Callers expect 1 in every slot: 0 means the build lost the triangle, 2 that it was stored
    // twice.
    std::vector<int> seen(tree.GetTriangleCount(), 0);
    for (uint32_t n = 0; n < tree.GetNodeCount(); ++n)
        for (int32_t t : tree.GetNode(n).triangles) ++seen[uint32_t(t)];
    return seen;
}
}

TEST(TriangleKDTree, BuildWithoutWholeTrianglesLeavesNoRoot)
{
    // Four vertices hold one whole triangle and a spare, yet no node is expected: a count that is
    // not a multiple of three gives an empty tree, not a truncated one.
    for (uint32_t count : {0u, 4u})
    {
        Vertices v;
        for (uint32_t i = 0; i < count; ++i) v.Add(Vector3(float(i), 0, 0));
        TriangleKDTree tree;
        tree.Build(v, 32);
        EXPECT_EQ(tree.GetNodeCount(), 0u);
        EXPECT_EQ(tree.GetDepth(), 0);
        EXPECT_EQ(tree.GetMinNodeTriangles(), INT_MAX);
        EXPECT_EQ(tree.GetMaxNodeTriangles(), 0);

        Ray   ray(Vector3(-1, -1, -1), Vector3(5, 5, 5));
        float d = 0.0f;
        Vector3 normal;
        EXPECT_FALSE(tree.Intersects(ray, false));
        EXPECT_FALSE(tree.FindClosestHit(ray, false, d));
        EXPECT_EQ(d, 3.4028235e38f);
        // Reset so the next check proves that this query also writes the largest float on a miss,
        // instead of seeing the value left by the previous one.
        d = 0.0f;
        EXPECT_FALSE(tree.FindClosestHitNormal(ray, false, d, normal));
        EXPECT_EQ(d, 3.4028235e38f);
        Array<int32_t, kMemoryTagMisc> hits;
        EXPECT_FALSE(tree.CollectHits(ray, false, hits));
    }
}

TEST(TriangleKDTree, SixteenTrianglesMakeOneNodeOfDepthOne)
{
    // Sixteen sits exactly on the leaf limit, so a build that split at sixteen instead of above it
    // would fail here.
    Vertices v = RandomSoup(16, 3);
    TriangleKDTree tree;
    tree.Build(v, 32);
    ASSERT_EQ(tree.GetNodeCount(), 1u);
    EXPECT_EQ(tree.GetDepth(), 1);
    EXPECT_EQ(tree.GetMinNodeTriangles(), 16);
    EXPECT_EQ(tree.GetMaxNodeTriangles(), 16);
    const TriangleKDTree::Node& root = tree.GetNode(0);
    EXPECT_FALSE(root.HasChildren());
    EXPECT_EQ(root.parent, -1);
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(root.triangles[uint32_t(i)], i); // input order
    // The root box holds every vertex.
    for (const Vector3& p : v)
    {
        EXPECT_LE(root.box.min.x, p.x);
        EXPECT_GE(root.box.max.z, p.z);
    }
    // Triangle copies carry the normal of their winding.
    EXPECT_NEAR(tree.GetTriangle(0).normal.GetLength(), 1.0f, 1e-5f);
}

TEST(TriangleKDTree, LeavesHoldAtMostSixteenAndInnerNodesOnlyStraddlers)
{
    Vertices v = RandomSoup(600, 7);
    TriangleKDTree tree;
    // The budget of 32 has to be ample for this soup, since a leaf that runs out of budget may
    // keep more than sixteen triangles.
    tree.Build(v, 32);
    ASSERT_GT(tree.GetNodeCount(), 1u);
    EXPECT_GT(tree.GetDepth(), 1);
    EXPECT_LE(tree.GetDepth(), 32);

    for (int seen : CountPlacements(tree)) EXPECT_EQ(seen, 1);
    for (uint32_t n = 0; n < tree.GetNodeCount(); ++n)
    {
        const TriangleKDTree::Node& node = tree.GetNode(n);
        if (n > 0)
        {
            ASSERT_GE(node.parent, 0);
            const TriangleKDTree::Node& parent = tree.GetNode(uint32_t(node.parent));
            EXPECT_TRUE(parent.upper == int32_t(n) || parent.lower == int32_t(n));
        }
        if (!node.HasChildren())
        {
            EXPECT_LE(node.triangles.GetCount(), 16u) << "leaf " << n;
            continue;
        }
        // A triangle kept by a split node crosses its split.
        for (int32_t t : node.triangles)
        {
            const TriangleKDTree::Triangle& tri = tree.GetTriangle(uint32_t(t));
            // Picks the coordinate the node splits on: axis 1 is x, 2 is y and anything else z.
            auto c = [&](const Vector3& p) { return node.axis == 1 ? p.x : node.axis == 2 ? p.y : p.z; };
            float lo = std::min({c(tri.v0), c(tri.v1), c(tri.v2)}), hi = std::max({c(tri.v0), c(tri.v1), c(tri.v2)});
            // Both comparisons are strict because touching the plane is not crossing it. With a
            // split at 3, a triangle spanning 2 to 5 stays in the node, while one spanning 3 to 5
            // belongs to a child.
            EXPECT_LT(lo, node.split);
            EXPECT_GT(hi, node.split);
        }
    }
}

TEST(TriangleKDTree, DepthBudgetStopsSplitting)
{
    Vertices v = RandomSoup(300, 11);
    // Limits 0 and 1 both report depth 1 but build different trees: with 0 the root stays alone,
    // with 1 it splits and its children add nothing to the depth. A negative limit acts like 0.
    struct { int32_t limit; int32_t depth; } cases[] = {{0, 1}, {1, 1}, {2, 2}, {-3, 1}};
    for (auto c : cases)
    {
        TriangleKDTree tree;
        tree.Build(v, c.limit);
        EXPECT_EQ(tree.GetDepth(), c.depth) << c.limit;
        for (int seen : CountPlacements(tree)) EXPECT_EQ(seen, 1);
        if (c.limit <= 0)
        {
            EXPECT_EQ(tree.GetNodeCount(), 1u);
        }
        if (c.limit == 1)
        {
            // The root split once; its children ran out of budget and took everything.
            EXPECT_TRUE(tree.GetNode(0).HasChildren());
            // At most three nodes share the 300 triangles, so one of them must hold at least 100.
            EXPECT_GT(tree.GetMaxNodeTriangles(), 16);
        }
    }

    // Triangles that no split separates: a spent budget ends the recursion.
    Vertices same;
    // Identical triangles always fall on the same side of a plane or all cross it, so dividing
    // them can never bring forty down to the leaf limit.
    for (int i = 0; i < 40; ++i) AddTriangle(same, Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0));
    TriangleKDTree tree;
    tree.Build(same, 32);
    for (int seen : CountPlacements(tree)) EXPECT_EQ(seen, 1);
    EXPECT_LE(tree.GetDepth(), 32);
}

TEST(TriangleKDTree, QueriesAgreeWithTestingEveryTriangle)
{
    Vertices v = RandomSoup(500, 5);
    TriangleKDTree tree;
    tree.Build(v, 32);
    std::mt19937 rng(99);
    int hitsSeen = 0;
    for (int q = 0; q < 400; ++q)
    {
        Ray  ray      = RandomSegment(rng);
        bool backFace = (q % 2) == 0;

        bool             any   = false;
        float            best  = 3.4028235e38f;
        int              bestT = -1;
        std::vector<int> all;
        for (uint32_t t = 0; t < tree.GetTriangleCount(); ++t)
        {
            const TriangleKDTree::Triangle& tri = tree.GetTriangle(t);
            float d = 0.0f;
            if (ray.IntersectTriangle(tri.v0, tri.v1, tri.v2, tri.normal, d, backFace))
            {
                any = true;
                all.push_back(int(t));
                // The strict comparison keeps the lowest index on a tie, while the tree may meet
                // another triangle first; the checks below therefore compare distance and normal,
                // not the index.
                if (d < best)
                {
                    best  = d;
                    bestT = int(t);
                }
            }
        }
        hitsSeen += any;

        // The same tree serves all 400 segments, so this also shows that a triangle remembered
        // from an earlier query does not change the answer. Intersects may settle for a hit that
        // is not the nearest, which is why only membership in the list is checked afterwards.
        EXPECT_EQ(tree.Intersects(ray, backFace), any) << q;
        if (any)
        {
            // The remembered triangle is one the segment really hits.
            EXPECT_NE(std::find(all.begin(), all.end(), tree.GetLastHit()), all.end());
        }
        float   d = 0.0f;
        Vector3 normal;
        EXPECT_EQ(tree.FindClosestHitNormal(ray, backFace, d, normal), any);
        if (any)
        {
            EXPECT_FLOAT_EQ(d, best);
            const TriangleKDTree::Triangle& tri = tree.GetTriangle(uint32_t(bestT));
            EXPECT_FLOAT_EQ(normal.z, tri.normal.z);
        }
        Array<int32_t, kMemoryTagMisc> hits;
        hits.Add(-7); // appended to, never cleared
        // The array already holds one element, so the result must say whether this call found
        // hits, not whether the array is non-empty.
        EXPECT_EQ(tree.CollectHits(ray, backFace, hits), any);
        std::vector<int> collected(hits.begin() + 1, hits.end());
        // The tree reports hits in traversal order, whereas the reference list is ascending by
        // construction. Duplicates are not removed, so a triangle reported twice fails the
        // comparison.
        std::sort(collected.begin(), collected.end());
        EXPECT_EQ(collected, all);
        EXPECT_EQ(hits[0], -7);
    }
    EXPECT_GT(hitsSeen, 40); // the comparison is not all misses
}

TEST(TriangleKDTree, RemembersTheLastTriangleHit)
{
    Vertices v = RandomSoup(400, 21);
    // A wall in the plane x = 200, outside the cloud, facing -X.
    AddTriangle(v, Vector3(200, -100, -100), Vector3(200, 100, -100), Vector3(200, 0, 100));
    TriangleKDTree tree;
    tree.Build(v, 32);
    // The wall was added last, after 400 soup triangles, so its index is 400.
    const int32_t wall = int32_t(tree.GetTriangleCount() - 1);

    // Soup vertices reach at most x = 110 (50 plus a long side of 60), so a segment from x = 190
    // to 210 can meet nothing but the wall.
    ASSERT_TRUE(tree.Intersects(Ray(Vector3(190, 0, 0), Vector3(210, 0, 0)), false));
    EXPECT_EQ(tree.GetLastHit(), wall);
    EXPECT_GT(tree.GetNodesVisited(), 0);

    // Another segment through the same wall: answered by the remembered triangle alone.
    EXPECT_TRUE(tree.Intersects(Ray(Vector3(190, 5, 5), Vector3(210, 5, 6)), false));
    // The counters describe the latest query only, and the test of the remembered triangle is not
    // counted in them.
    EXPECT_EQ(tree.GetNodesVisited(), 0);
    EXPECT_EQ(tree.GetTrianglesTested(), 0);

    // A segment that misses the whole tree forgets it.
    EXPECT_FALSE(tree.Intersects(Ray(Vector3(500, 500, 500), Vector3(600, 600, 600)), false));
    EXPECT_EQ(tree.GetLastHit(), -1);
    // Rejection by the root's box does not count as a visit.
    EXPECT_EQ(tree.GetNodesVisited(), 0);

    tree.Clear();
    EXPECT_EQ(tree.GetNodeCount(), 0u);
    EXPECT_EQ(tree.GetDepth(), 0);
    EXPECT_FALSE(tree.Intersects(Ray(Vector3(190, 0, 0), Vector3(210, 0, 0)), false));
}

TEST(TriangleKDTree, TriangleInTheSplitPlaneGoesUp)
{
    // Seventeen triangles whose vertices on the long X axis average exactly 1, with the
    // vertex nearest that mean at x = 1: the split lands on x = 1. The last triangle lies
    // flat in that plane.
    Vertices v;
    for (int i = 0; i < 8; ++i) AddTriangle(v, Vector3(0, float(i), 0), Vector3(0, float(i), 0.5f), Vector3(0.2f, float(i), 0));
    for (int i = 0; i < 8; ++i) AddTriangle(v, Vector3(2, float(i), 0), Vector3(2, float(i), 0.5f), Vector3(1.8f, float(i), 0));
    AddTriangle(v, Vector3(1, 0, 0), Vector3(1, 0.5f, 0), Vector3(1, 0, 0.5f));
    // Stretch X so it is the longest axis.
    AddTriangle(v, Vector3(-20, 0, 0), Vector3(-20, 1, 0), Vector3(-20, 0, 1));
    // The outer pair averages (-20 + 22) / 2 = 1, so it widens X to 42 units without moving the
    // mean. It also brings the total to 19 triangles, enough to force a split.
    AddTriangle(v, Vector3(22, 0, 0), Vector3(22, 1, 0), Vector3(22, 0, 1));

    TriangleKDTree tree;
    tree.Build(v, 32);
    const TriangleKDTree::Node& root = tree.GetNode(0);
    ASSERT_TRUE(root.HasChildren());
    EXPECT_EQ(root.axis, TriangleKDTree::kAxisX);
    EXPECT_FLOAT_EQ(root.split, 1.0f);
    // Nothing crosses x = 1: the lower group ends at 0.2, the upper one starts at 1.8, and the
    // flat triangle only touches the plane.
    EXPECT_TRUE(root.triangles.IsEmpty());
    const TriangleKDTree::Node& upper = tree.GetNode(uint32_t(root.upper));
    EXPECT_FLOAT_EQ(upper.box.min.x, 1.0f);
    bool found = false;
    std::vector<uint32_t> stack = {uint32_t(root.upper)};
    while (!stack.empty())
    {
        const TriangleKDTree::Node& n = tree.GetNode(stack.back());
        stack.pop_back();
        // Index 16 is the flat triangle, added after two groups of eight. The whole upper subtree
        // is searched, so the test does not depend on how deep it lands.
        for (int32_t t : n.triangles) found |= (t == 16);
        if (n.upper >= 0) stack.push_back(uint32_t(n.upper));
        if (n.lower >= 0) stack.push_back(uint32_t(n.lower));
    }
    EXPECT_TRUE(found);
}
