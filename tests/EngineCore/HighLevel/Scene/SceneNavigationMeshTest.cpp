/*
 * Checks SceneNavigationMesh through its public calls: building from loose nodes, path search,
 * nearest-node queries, storage in versioned sections, and editing from shape meshes. The hooks
 * installed by the two fixtures append log text to vectors at namespace scope, which tests read to
 * learn whether a build or a warning took place. Build sorts the nodes and may drop some, so an
 * index is only good until the next build, and tests look nodes up by position after it. Tests of
 * stored sections write the bytes by hand, so that old versions and damaged tables can be loaded
 * as well as what Save produces.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include "../Object/ObjectTestSupport.h"
#include "../Object/RecordBytes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "support/CostRatio.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"

namespace
{
typedef SceneNavigationMesh::IndexArray Path;

std::vector<std::string> g_messages;
std::vector<std::string> g_warnings;
std::vector<size_t>      g_idleAfter;  // message count at each idle call

// The channel number goes in front of the text, so an expected entry such as "1:Navigation mesh
// updated ..." checks both.
void OnMessage(uint32_t channel, const char* text, int) { g_messages.push_back(std::to_string(channel) + ":" + text); }
void OnWarning(uint32_t, const char* text, int) { g_warnings.push_back(text); }
// Stores how many messages had arrived rather than a plain count of calls, so a test can tell
// where between the messages an idle call fell.
void OnIdle(Kernel&) { g_idleAfter.push_back(g_messages.size()); }

class SceneNavigationMeshTest : public ::testing::Test
{
protected:
    // The vectors and the hooks outlive a single test, so the vectors are emptied before the hooks
    // start filling them again.
    void SetUp() override
    {
        g_messages.clear();
        g_warnings.clear();
        g_idleAfter.clear();
        Log::SetMessageHook(&OnMessage);
        Log::SetWarningHook(&OnWarning);
        Kernel::GetInstance().SetIdleHook(&OnIdle);
    }
    void TearDown() override
    {
        Log::SetMessageHook(nullptr);
        Log::SetWarningHook(nullptr);
        Kernel::GetInstance().SetIdleHook(nullptr);
    }

    // A flat w x h grid of nodes at x = 0 .. w - 1, z = 0 .. h - 1, built.
    static void Grid(SceneNavigationMesh& mesh, int w, int h)
    {
        // Nodes go in by x, then z, which is also the order Build sorts them into, so node (x, z)
        // ends up at index x * h + z: on a 7 x 7 grid (3, 3) is 24. A failed ASSERT leaves only
        // this helper, and the calling test goes on.
        for (int x = 0; x < w; ++x)
            for (int z = 0; z < h; ++z) ASSERT_TRUE(mesh.AddNode(Vector3(float(x), 0.0f, float(z))));
        mesh.Build();
    }
    // Compares floats exactly, which works because the grids use whole coordinates. Height is
    // ignored, so of two stacked nodes the one with the lower index is returned. Callers hand the
    // result straight to GetNode, so ask only for positions that are in the mesh.
    static int32_t At(const SceneNavigationMesh& mesh, float x, float z)
    {
        for (uint32_t i = 0; i < mesh.GetNodeCount(); ++i)
            if (mesh.GetNode(int32_t(i))->position.x == x && mesh.GetNode(int32_t(i))->position.z == z) return int32_t(i);
        return -1;
    }
    // The lists are copied into vectors because gtest can compare and print those.
    static std::vector<int32_t> Indices(const Path& path) { return std::vector<int32_t>(path.begin(), path.end()); }
    static std::vector<int32_t> Indices(const SceneNavigationMesh::IndexArray* list)
    {
        return std::vector<int32_t>(list->begin(), list->end());
    }

    // The file is closed before it is read back, so that the bytes returned are the complete
    // section.
    std::string Saved(SceneNavigationMesh& mesh)
    {
        File file;
        EXPECT_TRUE(file.OpenForWrite(dir.File("nav.bin").c_str()));
        EXPECT_TRUE(mesh.Save(file));
        EXPECT_TRUE(file.Close());
        return dir.ReadFile("nav.bin");
    }
    // Load is expected to return true even for the damaged sections; damage shows in the node
    // count and in g_warnings instead.
    void Load(SceneNavigationMesh& mesh, const std::string& bytes)
    {
        File file;
        ASSERT_TRUE(OpenBytes(file, dir, "in.bin", bytes));
        EXPECT_TRUE(mesh.Load(file));
    }
    // The counts are asserted before the loops, since a shorter b would otherwise be indexed past
    // its end. The selection mark of a node is not compared.
    static void ExpectEqual(const SceneNavigationMesh& a, const SceneNavigationMesh& b)
    {
        EXPECT_EQ(a.GetNodeSpacing(), b.GetNodeSpacing());
        ASSERT_EQ(a.GetNodeCount(), b.GetNodeCount());
        for (int32_t i = 0; i < int32_t(a.GetNodeCount()); ++i)
        {
            const SceneNavigationNode &p = *a.GetNode(i), &q = *b.GetNode(i);
            EXPECT_EQ(p.flags, q.flags) << i;
            EXPECT_EQ(p.cluster, q.cluster) << i;
            EXPECT_TRUE(p.position == q.position) << i;
            for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(p.neighbours[k], q.neighbours[k]) << i << " slot " << k;
        }
        ASSERT_EQ(a.GetColumnCount(), b.GetColumnCount());
        for (uint32_t c = 0; c < a.GetColumnCount(); ++c)
        {
            EXPECT_EQ(a.GetColumn(c).x, b.GetColumn(c).x);
            EXPECT_EQ(a.GetColumn(c).first, b.GetColumn(c).first);
            EXPECT_EQ(a.GetColumn(c).count, b.GetColumn(c).count);
        }
        ASSERT_EQ(a.GetClusterCount(), b.GetClusterCount());
        for (uint32_t c = 0; c < a.GetClusterCount(); ++c) EXPECT_EQ(Indices(&a.GetCluster(c)), Indices(&b.GetCluster(c)));
    }

    TempDir dir;
};

// A node record as a section of the given version stores it.
void Node(Bytes& b, uint8_t version, uint16_t flags, Vector3 p, const int32_t links[8], int32_t cluster)
{
    // A record takes 2 + 12 + 16 = 30 bytes up to version 3, 46 with the four diagonal links of
    // version 4, and 50 with the cluster of version 6.
    b.U16(flags).F32(p.x).F32(p.y).F32(p.z);
    // An empty link, -1, is stored as 0xFFFFFFFF.
    for (int k = 0; k < 4; ++k) b.U32(uint32_t(links[k]));
    if (version >= 4)
        for (int k = 4; k < 8; ++k) b.U32(uint32_t(links[k]));
    if (version >= 6) b.U32(uint32_t(cluster));
}

TEST_F(SceneNavigationMeshTest, BuildMergesLinksAndMarksBorders)
{
    struct Case
    {
        const char* name;
        std::vector<Vector3> nodes;
        size_t expectedCount;
        // node at (x, z, y), its slot, the position of the linked node (or none)
        Vector3 from;
        // The cases below fix the meaning of the slots: 0 is z-, 1 is z+, 2 is x+, 3 is x-, 4 is
        // x+ z-, 5 is x+ z+, 6 is x- z- and 7 is x- z+. Other tests rely on these numbers.
        int slot;
        bool linked;
        Vector3 to;
    };
    // The height cases sit on both sides of a limit: nodes of one cell merge at 1.5 apart but not
    // at 1.7, and neighbours link at a height difference of 0.99 but not at 1.0.
    const Case cases[] = {
        {"1.5 apart in one cell: lower dropped", {{0, 0, 0}, {0, 1.5f, 0}}, 1, {0, 1.5f, 0}, 0, false, {}},
        {"1.7 apart in one cell: both stay", {{0, 0, 0}, {0, 1.7f, 0}}, 2, {0, 1.7f, 0}, 0, false, {}},
        {"0.99 above: linked", {{0, 0, 0}, {1, 0.99f, 0}}, 2, {0, 0, 0}, 2, true, {1, 0.99f, 0}},
        {"1.0 above: not linked", {{0, 0, 0}, {1, 1.0f, 0}}, 2, {0, 0, 0}, 2, false, {}},
        {"0.99 below on z: linked", {{0, 0, 0}, {0, -0.99f, 1}}, 2, {0, 0, 0}, 1, true, {0, -0.99f, 1}},
        {"x+, z- diagonal", {{0, 0, 0}, {1, 0, -1}}, 2, {0, 0, 0}, 4, true, {1, 0, -1}},
        {"x+, z+ diagonal", {{0, 0, 0}, {1, 0, 1}}, 2, {0, 0, 0}, 5, true, {1, 0, 1}},
        {"x-, z- diagonal", {{0, 0, 0}, {-1, 0, -1}}, 2, {0, 0, 0}, 6, true, {-1, 0, -1}},
        {"x-, z+ diagonal", {{0, 0, 0}, {-1, 0, 1}}, 2, {0, 0, 0}, 7, true, {-1, 0, 1}},
        {"x- axis", {{0, 0, 0}, {-1, 0, 0}}, 2, {0, 0, 0}, 3, true, {-1, 0, 0}},
        {"z- axis", {{0, 0, 0}, {0, 0, -1}}, 2, {0, 0, 0}, 0, true, {0, 0, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SceneNavigationMesh mesh;
        for (const Vector3& p : c.nodes) mesh.AddNode(p);
        mesh.Build();
        ASSERT_EQ(mesh.GetNodeCount(), c.expectedCount);
        // The start node has to be searched for, because sorting can move it: in the "x- axis"
        // case the node at -1 comes first and the origin becomes index 1.
        int32_t from = -1;
        for (uint32_t i = 0; i < mesh.GetNodeCount(); ++i)
            if (mesh.GetNode(int32_t(i))->position == c.from) from = int32_t(i);
        ASSERT_NE(from, -1);
        const int32_t link = mesh.GetNode(from)->neighbours[c.slot];
        if (c.linked)
        {
            ASSERT_NE(link, -1);
            EXPECT_TRUE(mesh.GetNode(link)->position == c.to);
            // With two nodes there can be only one link, so a neighbour entered in a second slot
            // fails here.
            for (int k = 0; k < 8; ++k)
            {
                if (k == c.slot) continue;
                EXPECT_EQ(mesh.GetNode(from)->neighbours[k], -1) << k;
            }
        }
        else
        {
            for (int k = 0; k < 8; ++k) EXPECT_EQ(mesh.GetNode(from)->neighbours[k], -1) << k;
        }
    }

    // A plus shape: the centre has its four axis neighbours and no diagonal one.
    SceneNavigationMesh plus;
    // The centre lacks its diagonal neighbours and is still no border node, so missing axis
    // neighbours decide. The tip at (0, 1) lacks three of them: z+, x+ and x-.
    for (Vector3 p : {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(-1, 0, 0), Vector3(0, 0, 1), Vector3(0, 0, -1)}) plus.AddNode(p);
    plus.Build();
    const int32_t centre = At(plus, 0, 0);
    EXPECT_EQ(plus.GetNode(centre)->flags & SceneNavigationNode::kFlagBorder, 0);
    EXPECT_NE(plus.GetNode(At(plus, 0, 1))->flags & SceneNavigationNode::kFlagBorder, 0);
    for (int k = 4; k < 8; ++k) EXPECT_EQ(plus.GetNode(centre)->neighbours[k], -1);
}

TEST_F(SceneNavigationMeshTest, BuildSortsCoversColumnsAndFloodsClustersDepthFirst)
{
    SceneNavigationMesh mesh;
    // Added out of order; a lone node at x = 5 is a cluster of its own.
    for (Vector3 p : {Vector3(1, 0, 1), Vector3(5, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), Vector3(0, 0, 0)}) mesh.AddNode(p);
    mesh.Build();
    ASSERT_EQ(mesh.GetNodeCount(), 5u);
    // Sorted by x first and by z within equal x.
    const float order[5][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {5, 0}};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(mesh.GetNode(i)->position.x, order[i][0]) << i;
        EXPECT_EQ(mesh.GetNode(i)->position.z, order[i][1]) << i;
    }
    ASSERT_EQ(mesh.GetColumnCount(), 3u);
    // The running sum shows that the columns cover the node array without gap or overlap: they
    // start at 0, 2 and 4 and hold 2, 2 and 1 nodes.
    int32_t next = 0;
    for (uint32_t c = 0; c < 3; ++c)
    {
        EXPECT_EQ(mesh.GetColumn(c).first, next);
        next += mesh.GetColumn(c).count;
    }
    EXPECT_EQ(next, 5);
    EXPECT_EQ(mesh.GetColumn(2).x, 5.0f);
    // The order of the entries matters below as well as their number: a breadth-first flood from 0
    // would take its slots 1, 2 and 5 in turn and give 0, 1, 2, 3.
    ASSERT_EQ(mesh.GetClusterCount(), 2u);
    // From 0: slot 1 reaches 1, whose slot 2 reaches 3 before 0's later slots reach 2.
    EXPECT_EQ(Indices(&mesh.GetCluster(0)), (std::vector<int32_t>{0, 1, 3, 2}));
    EXPECT_EQ(Indices(&mesh.GetCluster(1)), (std::vector<int32_t>{4}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mesh.GetNode(i)->cluster, 0);
    EXPECT_EQ(mesh.GetNode(4)->cluster, 1);
}

TEST_F(SceneNavigationMeshTest, BuildLogsEachStageWithAnIdleCallAndSizesTheMesh)
{
    SceneNavigationMesh mesh;
    // Six nodes are few enough for the printed time of each stage to stay at 0s, which the
    // expected text depends on.
    Grid(mesh, 3, 2);
    const std::vector<std::string> expected = {
        "1:Navigation mesh : sorting nodes...",        "1:Navigation mesh : sorted nodes in 0s",
        "1:Navigation mesh : cleaning nodes...",       "1:Navigation mesh : cleaned nodes in 0s",
        "1:Navigation mesh : connecting nodes...",     "1:Navigation mesh : connected nodes in 0s",
        "1:Navigation mesh : finding border nodes...", "1:Navigation mesh : found border nodes in 0s",
        "1:Navigation mesh : building lookup table...", "1:Navigation mesh : built lookup table in 0s",
        "1:Navigation mesh : building clusters table...", "1:Navigation mesh : built clusters table in 0s",
        "1:Navigation mesh : checking integrity...",   "1:Navigation mesh : checked integrity in 0s",
        "1:Navigation mesh updated : 6 nodes (0Ko+0Ko)"};
    EXPECT_EQ(g_messages, expected);
    std::vector<size_t> idle;
    // Idle call i must have seen exactly i messages, which gives 1, 2, ... 15: one idle call after
    // each message, the closing one included.
    for (size_t i = 1; i <= expected.size(); ++i) idle.push_back(i);
    EXPECT_EQ(g_idleAfter, idle);
    // Six nodes of 72 bytes and three columns of 12 make 468 bytes, which is why the message above
    // reports 0Ko for both parts. The entries of the cluster lists are not counted.
    EXPECT_EQ(mesh.GetMemorySize(), 6u * 72u + 3u * 12u);

    SceneNavigationMesh empty;
    g_messages.clear();
    // Building without nodes counts as success, and the closing message is still logged.
    EXPECT_TRUE(empty.Build());
    EXPECT_EQ(g_messages.back(), "1:Navigation mesh updated : 0 nodes (0Ko+0Ko)");
    EXPECT_EQ(empty.GetColumnCount(), 0u);
    EXPECT_EQ(empty.GetClusterCount(), 0u);
    EXPECT_EQ(empty.GetMemorySize(), 0u);
}

// A depth-first flood can go as deep as the number of nodes. One that called itself for each node
// could nest 90000 calls here and exhaust the stack.
TEST_F(SceneNavigationMeshTest, LargeConnectedGridFloodsIntoOneCluster)
{
    SceneNavigationMesh mesh;
    // This test reads no messages, so the hook set by SetUp is taken out again.
    Log::SetMessageHook(nullptr);
    Grid(mesh, 300, 300);
    ASSERT_EQ(mesh.GetNodeCount(), 90000u);
    ASSERT_EQ(mesh.GetClusterCount(), 1u);
    EXPECT_EQ(mesh.GetCluster(0).GetCount(), 90000u);
    EXPECT_EQ(mesh.GetCluster(0)[0], 0);
    EXPECT_EQ(mesh.GetCluster(0)[1], 1);  // slot 1 first: up the column
}

TEST_F(SceneNavigationMeshTest, FindPathCases)
{
    SceneNavigationMesh mesh;
    Grid(mesh, 7, 7);
    const int32_t a = At(mesh, 0, 0), b = At(mesh, 3, 3);

    Path path;
    // The entry 99 shows that FindPath appends to the list it is given and does not empty it. With
    // start and target equal it returns true and adds nothing.
    path.Add(99);
    EXPECT_TRUE(mesh.FindPath(a, a, path));
    EXPECT_EQ(Indices(path), std::vector<int32_t>{99});

    path.RemoveAll();
    ASSERT_TRUE(mesh.FindPath(a, b, path));
    // The path runs backwards, from the target to the start, with both ends in it. Here it is
    // three diagonal steps, as indices 24, 16, 8, 0.
    EXPECT_EQ(Indices(path), (std::vector<int32_t>{b, At(mesh, 2, 2), At(mesh, 1, 1), a}));

    // Indices that are not nodes.
    path.RemoveAll();
    EXPECT_FALSE(mesh.FindPath(-1, b, path));
    // The 49 nodes have indices 0 to 48, so 49 is the first one beyond the end.
    EXPECT_FALSE(mesh.FindPath(a, 49, path));
    EXPECT_TRUE(path.IsEmpty());

    // A disabled target: false, nothing appended.
    mesh.GetNode(b)->flags |= SceneNavigationNode::kFlagDisabled;
    EXPECT_FALSE(mesh.FindPath(a, b, path));
    EXPECT_TRUE(path.IsEmpty());
    // A plain zero loses nothing here, because (3, 3) lies inside the grid and has no border flag
    // to keep.
    mesh.GetNode(b)->flags = 0;

    // An in-use target is reached; in-use nodes on the way are avoided.
    mesh.GetNode(b)->flags |= SceneNavigationNode::kFlagInUse;
    // (1, 1) is on the route found above, so marking it forces the search to choose another one.
    mesh.GetNode(At(mesh, 1, 1))->flags |= SceneNavigationNode::kFlagInUse;
    ASSERT_TRUE(mesh.FindPath(a, b, path));
    EXPECT_EQ(path[0], b);
    EXPECT_EQ(path[path.GetCount() - 1], a);
    for (int32_t n : path) EXPECT_NE(n, At(mesh, 1, 1));
    mesh.GetNode(b)->flags = 0;
    mesh.GetNode(At(mesh, 1, 1))->flags = 0;

    // A wall of disabled nodes at x = 3, z = 0 .. 5: the path goes round through (3, 6).
    for (int z = 0; z <= 5; ++z) mesh.GetNode(At(mesh, 3, float(z)))->flags |= SceneNavigationNode::kFlagDisabled;
    path.RemoveAll();
    // Since x = 3 is closed from z = 0 to 5 and a step moves at most one column, (3, 6) is the
    // only way across.
    ASSERT_TRUE(mesh.FindPath(a, At(mesh, 6, 0), path));
    bool round = false;
    for (int32_t n : path)
    {
        EXPECT_FALSE(mesh.GetNode(n)->IsDisabled());
        if (n == At(mesh, 3, 6)) round = true;
    }
    EXPECT_TRUE(round);
    // Each step goes to a linked node.
    for (uint32_t i = 0; i + 1 < path.GetCount(); ++i)
    {
        bool linked = false;
        // This looks for the link from path[i] to path[i + 1], which is against the direction of
        // travel. It works because links in a built grid go both ways.
        for (int32_t n : mesh.GetNode(path[i])->neighbours) linked = linked || n == path[i + 1];
        EXPECT_TRUE(linked) << i;
    }
}

// Paths on a 20 x 20 grid with two walls, a disabled block and a claimed node, written as the
// neighbour slot of each step from the start. Many routes tie on cost here, so the expected
// paths also pin down which of equal estimates the open list gives first.
TEST_F(SceneNavigationMeshTest, PathsRoundWallsKeepTheirRoutesAndTieBreaks)
{
    SceneNavigationMesh mesh;
    Grid(mesh, 20, 20);
    // Flags are set after the build, so the links stay in place and the search itself has to skip
    // the disabled nodes.
    auto disable = [&](int x, int z) { mesh.GetNode(At(mesh, float(x), float(z)))->flags |= SceneNavigationNode::kFlagDisabled; };
    // The wall at x = 6 is open only from z = 15 up and the one at x = 13 only below z = 5, so a
    // route across the whole grid must climb, come down and often climb again.
    for (int z = 0; z <= 14; ++z) disable(6, z);
    for (int z = 5; z <= 19; ++z) disable(13, z);
    // A block of three by three around (10, 9), away from both walls, so that it can be passed on
    // either side.
    for (int x = 9; x <= 11; ++x)
        for (int z = 8; z <= 10; ++z) disable(x, z);
    mesh.GetNode(At(mesh, 3, 16))->flags |= SceneNavigationNode::kFlagInUse;

    struct Case { int x0, z0, x1, z1; const char* slots; };
    // To read one: "042251" from (8, 9) goes to (8, 8), (9, 7), (10, 7), (11, 7), (12, 8) and (12,
    // 9), passing the block on its low z side. A change in the order of equal candidates can alter
    // these strings while the paths stay equally short.
    const Case cases[] = {
        {0, 0, 19, 19, "555551111111115244444000004555555111111111"},
        {0, 0, 19, 0, "555551111111115444424000004444422"},
        {19, 19, 0, 0, "666660000000006377777111117666666000000000"},
        {2, 10, 17, 10, "55515444424000004555511"},
        {10, 0, 10, 19, "1111117711551111111"},
        {0, 19, 19, 2, "442442444424000004442222"},
        {8, 9, 12, 9, "042251"},
        {5, 5, 7, 5, "11111111154000000000"},
        {0, 16, 6, 16, "225422"},   // round the claimed node at (3, 16)
        {18, 12, 3, 3, "66660006377777111117666000000000"},
    };
    Path path;
    for (const Case& c : cases)
    {
        const int32_t start = At(mesh, float(c.x0), float(c.z0)), target = At(mesh, float(c.x1), float(c.z1));
        // One list serves all the cases, and since FindPath appends it has to be emptied before
        // each search.
        path.RemoveAll(false);
        ASSERT_TRUE(mesh.FindPath(start, target, path)) << c.x0 << "," << c.z0 << " -> " << c.x1 << "," << c.z1;
        // Both ends are checked first, so that the string of slots describes a complete route and
        // not a part of one.
        ASSERT_EQ(path[0], target);
        ASSERT_EQ(path[path.GetCount() - 1], start);
        std::string slots;
        // The start is the last entry, so the list is walked from its end, and step i leads from
        // path[i] to path[i - 1].
        for (uint32_t i = path.GetCount() - 1; i > 0; --i)
        {
            const SceneNavigationNode* from = mesh.GetNode(path[i]);
            int slot = -1;
            for (int k = 0; k < 8; ++k)
                if (from->neighbours[k] == path[i - 1]) slot = k;
            // Without this check a slot of -1 would be added to the string as the character just
            // before '0'.
            ASSERT_GE(slot, 0) << "step " << i << " is not a link";
            slots += char('0' + slot);
        }
        EXPECT_EQ(slots, c.slots) << c.x0 << "," << c.z0 << " -> " << c.x1 << "," << c.z1;
    }
}

TEST_F(SceneNavigationMeshTest, StampResetKeepsPathsAndRepeatedSearchesAllocateNothing)
{
    SceneNavigationMesh mesh;
    Grid(mesh, 7, 7);
    const int32_t a = At(mesh, 0, 0), b = At(mesh, 6, 4);
    Path first;
    ASSERT_TRUE(mesh.FindPath(a, b, first));
    Path path;
    // Room for 64 entries covers any path here, as a path over 49 nodes cannot be longer than 49.
    // The list therefore need not grow while the watch is on.
    path.Reserve(64);
    // A search with this list runs before the watch begins, so whatever a first use has to set up
    // is already in place.
    ASSERT_TRUE(mesh.FindPath(a, b, path));
    {
        ScriptCallRunner::NoAllocationWatch watch;
        for (int i = 0; i < 300; ++i)  // crosses the reset of the stamps twice
        {
            // Emptied with false, which keeps the reserved storage for the next search.
            path.RemoveAll(false);
            mesh.FindPath(a, b, path);
            if (Indices(path) != Indices(first)) ADD_FAILURE() << "search " << i;
        }
        watch.Check();
    }
    EXPECT_EQ(Indices(path), Indices(first));
}

TEST_F(SceneNavigationMeshTest, NodeQueries)
{
    SceneNavigationMesh mesh;
    // Columns at x = 0 and x = 2; in x = 2 a stack of two nodes at z = 0.
    for (Vector3 p : {Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(0, 0, 2), Vector3(2, 0, 0), Vector3(2, 5, 0), Vector3(2, 0, 1)}) mesh.AddNode(p);
    mesh.Build();
    ASSERT_EQ(mesh.GetColumnCount(), 2u);
    struct Case { Vector3 point; Vector3 expected; };
    // Read each point as a choice by x, then by z, then by height. For (0.9, 0, 1.2), x = 0 is 0.9
    // away and x = 2 is 1.1, then z = 1 is nearest. For (2, 4, 0) the upper node is 1 away and the
    // lower one 4. A tie in x goes to the greater value but a tie in z to the lower one.
    const Case cases[] = {
        {{0.9f, 0, 1.2f}, {0, 0, 1}},   // nearer column x = 0, nearer z
        {{1.0f, 0, 1.0f}, {2, 0, 1}},   // equally far: the greater x
        {{9.0f, 0, 1.0f}, {2, 0, 1}},   // beyond the last column
        {{-3.0f, 0, 9.0f}, {0, 0, 2}},  // before the first, beyond the last z
        {{0, 0, 1.5f}, {0, 0, 1}},      // a z tie takes the lower
        {{2, 4, 0}, {2, 5, 0}},         // stacked: the one nearer in height
        {{2, 1, 0}, {2, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const int32_t n = mesh.GetNodeAtPoint(c.point);
        ASSERT_NE(n, -1);
        EXPECT_TRUE(mesh.GetNode(n)->position == c.expected) << c.point.x << "," << c.point.y << "," << c.point.z;
    }

    // Under a disabled node the nearest enabled node anywhere, even in another cluster.
    mesh.GetNode(At(mesh, 0, 2))->flags |= SceneNavigationNode::kFlagDisabled;
    // GetNodeAtPoint still returns disabled nodes, while FindNearestNode passes over them; the
    // checks below use both.
    const int32_t under = mesh.FindNearestNode(Vector3(0.2f, 0, 2.0f));
    EXPECT_TRUE(mesh.GetNode(under)->position == Vector3(0, 0, 1));
    mesh.GetNode(At(mesh, 0, 1))->flags |= SceneNavigationNode::kFlagDisabled;
    mesh.GetNode(At(mesh, 0, 0))->flags |= SceneNavigationNode::kFlagDisabled;
    // With the column at x = 0 disabled, (2, 0, 1) is about 2.06 away and (2, 0, 0) about 2.69, so
    // the first one wins.
    const int32_t other = mesh.FindNearestNode(Vector3(0.2f, 0, 2.0f));
    EXPECT_TRUE(mesh.GetNode(other)->position == Vector3(2, 0, 1));
    EXPECT_NE(mesh.GetNode(other)->cluster, mesh.GetNode(At(mesh, 0, 2))->cluster);

    // Cluster searches.
    EXPECT_EQ(mesh.FindNearestNodeInCluster(Vector3(0.2f, 0, 2.0f), -1), other);
    // The cluster count is the first number that is no cluster. Such numbers give -1, whereas -1
    // as the cluster, just above, searches the whole mesh.
    EXPECT_EQ(mesh.FindNearestNodeInCluster(Vector3(0, 0, 0), int32_t(mesh.GetClusterCount())), -1);
    EXPECT_EQ(mesh.FindNearestNodeInCluster(Vector3(0, 0, 0), 99), -1);
    EXPECT_EQ(mesh.FindNearestNodeInCluster(Vector3(0, 0, 0), mesh.GetNode(At(mesh, 0, 0))->cluster), -1);  // all disabled
    EXPECT_EQ(mesh.FindNearestNodeInCluster(Vector3(3, 0, 3), mesh.GetNode(At(mesh, 2, 1))->cluster), At(mesh, 2, 1));

    // EnableNodesInBox includes the bounds.
    mesh.EnableNodesInBox(BoundingBox(Vector3(0, 0, 0), Vector3(0, 0, 1)), true);
    EXPECT_FALSE(mesh.GetNode(At(mesh, 0, 0))->IsDisabled());
    EXPECT_FALSE(mesh.GetNode(At(mesh, 0, 1))->IsDisabled());
    EXPECT_TRUE(mesh.GetNode(At(mesh, 0, 2))->IsDisabled());
    // The box reaches from height 0 to 5 and so takes both nodes of the stack. They are looked up
    // with GetNodeAtPoint below, because At ignores height and would find only one of them.
    mesh.EnableNodesInBox(BoundingBox(Vector3(2, 0, 0), Vector3(2, 5, 0)), false);
    EXPECT_TRUE(mesh.GetNode(mesh.GetNodeAtPoint(Vector3(2, 5, 0)))->IsDisabled());
    EXPECT_TRUE(mesh.GetNode(mesh.GetNodeAtPoint(Vector3(2, 0, 0)))->IsDisabled());
    EXPECT_FALSE(mesh.GetNode(At(mesh, 2, 1))->IsDisabled());

    // Empty mesh.
    SceneNavigationMesh empty;
    Vector3 out(7, 7, 7);
    // This mesh has neither nodes nor tables, so the queries have to notice that before indexing
    // anything.
    EXPECT_EQ(empty.GetNodeAtPoint(Vector3(0, 0, 0)), -1);
    EXPECT_EQ(empty.FindNearestNode(Vector3(0, 0, 0)), -1);
    EXPECT_EQ(empty.GetRandomNode(), -1);
    EXPECT_EQ(empty.GetRandomNodeInCluster(0), -1);
    EXPECT_FALSE(empty.ProjectPoint(Vector3(0, 0, 0), out));
}

TEST_F(SceneNavigationMeshTest, RandomNodesProjectionAndNormal)
{
    SceneNavigationMesh one;
    one.AddNode(Vector3(1, 2, 3));
    one.Build();
    // With a single node the draw has one possible result, so twenty rounds would show an index
    // that strays past the end.
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(one.GetRandomNode(), 0);
        EXPECT_EQ(one.GetRandomNodeInCluster(0), 0);
    }
    EXPECT_EQ(one.GetRandomNodeInCluster(1), -1);

    SceneNavigationMesh mesh;
    Grid(mesh, 3, 3);
    // The flat grid is one cluster of nine nodes, so the bounds hold whichever node is drawn.
    for (int i = 0; i < 200; ++i)
    {
        const int32_t n = mesh.GetRandomNodeInCluster(0);
        ASSERT_GE(n, 0);
        ASSERT_LT(n, 9);
    }
    Vector3 out;
    // From (1, 1) the point is offset by 0.3 in x and 0.1 in z. It is 0.1 from the x+ link and
    // about 0.14 from the diagonal to (2, 2), so the x+ link gives the answer. The height of 2
    // does not carry over to the result.
    ASSERT_TRUE(mesh.ProjectPoint(Vector3(1.3f, 2.0f, 1.1f), out));
    // The nearest node is (1, 0, 1); the nearest point on its links lies on the x+ link.
    EXPECT_NEAR(out.x, 1.3f, 1e-5f);
    EXPECT_NEAR(out.y, 0.0f, 1e-5f);
    EXPECT_NEAR(out.z, 1.0f, 1e-5f);

    const Vector3 normal = mesh.ComputeNodeNormal(At(mesh, 1, 1));
    EXPECT_TRUE(normal == Vector3(0, 1, 0));
    // The corner has only three links, z+, x+ and the diagonal between them, and its normal must
    // still point straight up.
    const Vector3 corner = mesh.ComputeNodeNormal(At(mesh, 0, 0));
    EXPECT_TRUE(corner == Vector3(0, 1, 0));
}

TEST_F(SceneNavigationMeshTest, EditingSelectionAndSpacing)
{
    SceneNavigationMesh mesh;
    Grid(mesh, 3, 1);
    // The middle node of a row of three. Once it is gone, x = 0 and x = 2 are two spacings apart
    // and no longer link.
    mesh.GetNode(At(mesh, 1, 0))->selection = 1;
    EXPECT_TRUE(mesh.RemoveSelectedNodes());
    ASSERT_EQ(mesh.GetNodeCount(), 2u);
    EXPECT_EQ(mesh.GetClusterCount(), 2u);  // rebuilt: the gap splits the row

    // As a float this is slightly more than 1, yet it counts as the same spacing and the nodes
    // stay. A real change, as in the next call, empties the mesh and its tables, since the nodes
    // no longer fit the new grid.
    mesh.SetNodeSpacing(1.0f + 1e-7f);
    EXPECT_EQ(mesh.GetNodeCount(), 2u);
    mesh.SetNodeSpacing(2.0f);
    EXPECT_EQ(mesh.GetNodeCount(), 0u);
    EXPECT_EQ(mesh.GetColumnCount(), 0u);
    EXPECT_EQ(mesh.GetClusterCount(), 0u);
    EXPECT_EQ(mesh.GetNodeSpacing(), 2.0f);
}

TEST_F(SceneNavigationMeshTest, SectionVersions)
{
    const int32_t none[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // g_warnings is not emptied between the rounds, so the single warning expected for version 6
    // also shows that the older versions gave none. Version 5 is covered by the timing test below.
    for (uint8_t version : {1, 2, 3, 4, 6})
    {
        SCOPED_TRACE(int(version));
        // Two diagonal neighbours and one axis neighbour, stored unlinked.
        Bytes b;
        b.U8(version);
        // Versions 1 and 2 store no spacing, so those meshes must use the value they start with.
        // The links expected below show that it fits nodes 1 apart.
        if (version >= 3) b.F32(1.0f);
        b.U32(3);
        Node(b, version, 0x301, Vector3(0, 0, 0), none, 0);
        Node(b, version, 0x300, Vector3(1, 0, 1), none, 0);
        // The nodes are stored unsorted. The rebuild puts (0, 0, 1) at index 1 and (1, 0, 1) at
        // index 2, which are the numbers expected in slots 1 and 5 of node 0.
        Node(b, version, 0x001, Vector3(0, 0, 1), none, 0);
        // A column count of zero, and from version 6 on a cluster count of zero too. Only version
        // 6 is expected to complain about it.
        if (version >= 2) b.U32(0);
        if (version >= 6) b.U32(0);
        SceneNavigationMesh mesh;
        Load(mesh, b);
        ASSERT_EQ(mesh.GetNodeCount(), 3u);
        if (version < 6)
        {
            // Rebuilt with eight links.
            EXPECT_EQ(mesh.GetNode(0)->neighbours[5], 2);
            EXPECT_EQ(mesh.GetNode(0)->neighbours[1], 1);
            EXPECT_EQ(mesh.GetClusterCount(), 1u);
            EXPECT_EQ(mesh.GetColumnCount(), 2u);
        }
        else
        {
            // Not consistent (no column, no cluster): rebuilt with a warning.
            EXPECT_EQ(g_warnings.size(), 1u);
            EXPECT_EQ(mesh.GetClusterCount(), 1u);
        }
        // The first two nodes were stored with bits of 0x300 set; these must not survive loading
        // in any version.
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(mesh.GetNode(int32_t(i))->flags & 0x300, 0);
    }
}

TEST_F(SceneNavigationMeshTest, SectionsLoadInTimeProportionalToTheirBytes)
{
    // Version-5 sections, which are built at load, of n nodes and of n / 8: the time may
    // grow with the bytes, never with their square, however the nodes lie.
    const int32_t none[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    struct Case
    {
        const char* name;
        uint32_t    n;
        Vector3 (*place)(uint32_t k);
        uint32_t kept;     // nodes left after the build, of n
        int32_t  linksOf1; // slot 1 (z + spacing) of the second node
    };
    // Each layout crowds the nodes in a different way: along one column, in a stack at one x and
    // z, and at a single point. The floors are 2.0 apart, too far to merge, so they all stay,
    // whereas the equal nodes shrink to one.
    const Case cases[] = {
        {"one long column", 40000, [](uint32_t k) { return Vector3(0, 0, float(k)); }, 40000, 2},
        {"one tall stack of floors", 40000, [](uint32_t k) { return Vector3(0, 2.0f * float(k), 0); }, 40000, -1},
        {"one cell of equal nodes", 20000, [](uint32_t) { return Vector3(3, 1, 2); }, 1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto section = [&](uint32_t n) {
            Bytes b;
            b.U8(5).F32(1.0f).U32(n);
            for (uint32_t k = 0; k < n; ++k) Node(b, 5, 0, c.place(k), none, 0);
            // The column table is left empty, as its content has no bearing on a section that is
            // built at load.
            b.U32(0);
            return std::string(b);
        };
        const std::string small = section(c.n / 8), large = section(c.n);
        SceneNavigationMesh smallMesh, largeMesh;
        // The large section has 8 times the nodes of the small one, such as 40000 against 5000.
        // Linear work therefore costs about 8 times as much and quadratic work about 64 times.
        EXPECT_TRUE(CostRatio::Within(c.name, [&] { Load(smallMesh, small); }, [&] { Load(largeMesh, large); }, 8.0));
        ASSERT_EQ(largeMesh.GetNodeCount(), c.kept);
        // The layout of equal nodes keeps a single node, so there is no node 1 to look at in that
        // case.
        if (c.kept > 2) { EXPECT_EQ(largeMesh.GetNode(1)->neighbours[1], c.linksOf1); }
        // Node 0 has the lowest z in each layout, so nothing can lie on its z- side.
        EXPECT_EQ(largeMesh.GetNode(0)->neighbours[0], -1);
    }
}

TEST_F(SceneNavigationMeshTest, CountsEndWithTheSection)
{
    // A section announcing a thousand nodes holds one; the file goes on with the bytes of a
    // thousand more, which belong to what follows the section.
    const int32_t none[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    Bytes body;
    body.U8(6).F32(1.0f).U32(1000);
    Node(body, 6, 0, Vector3(0, 0, 0), none, 0);
    Bytes file;
    // The section is written as its length followed by its bytes, here 1 + 4 + 4 + 50 = 59, and
    // BeginReadSection takes its limit from that length.
    file.U32(uint32_t(std::string(body).size())).Append(body);
    // These are well-formed records at different places, so a Load that read past the end of the
    // section would show up as additional nodes.
    for (int k = 0; k < 1000; ++k) Node(file, 6, 0, Vector3(float(k), 0, 0), none, 0);
    File in;
    ASSERT_TRUE(OpenBytes(in, dir, "in.bin", file));
    ASSERT_TRUE(in.BeginReadSection());
    SceneNavigationMesh mesh;
    EXPECT_TRUE(mesh.Load(in));
    EXPECT_TRUE(in.EndReadSection());
    EXPECT_EQ(mesh.GetNodeCount(), 1u);
}

TEST_F(SceneNavigationMeshTest, Version6SectionLoadsAsStoredAndRoundTrips)
{
    SceneNavigationMesh mesh;
    Grid(mesh, 3, 2);
    // Nodes added after a build have no links or tables until the next Build. This one is far from
    // the grid and gives the file a fourth column and a second cluster.
    mesh.AddNode(Vector3(10, 0, 0));
    mesh.Build();
    // Stored flags as they are: in-use and disabled bits come back cleared, borders kept.
    mesh.GetNode(0)->flags |= 0x300;
    const std::string bytes = Saved(mesh);
    // Cleared again after saving, so that the source matches what a load is expected to give back.
    // The cast is needed because ~ turns the constant into an int.
    mesh.GetNode(0)->flags &= uint16_t(~0x300);
    // Version, spacing and node count; seven records of 50 bytes; the column count and four
    // columns of 12; the cluster count and two clusters, each a count with its entries, six and
    // one. Together 451 bytes.
    ASSERT_EQ(bytes.size(), 1u + 4 + 4 + 7 * 50 + 4 + 4 * 12 + 4 + (4 + 6 * 4) + (4 + 4));

    SceneNavigationMesh loaded;
    // The builds above have logged messages. They are dropped here so that an empty list after
    // loading means that nothing was rebuilt.
    g_messages.clear();
    Load(loaded, bytes);
    EXPECT_TRUE(g_messages.empty());  // no rebuild
    EXPECT_TRUE(g_warnings.empty());
    ExpectEqual(mesh, loaded);
    EXPECT_NE(loaded.GetNode(0)->flags & SceneNavigationNode::kFlagBorder, 0);

    SceneNavigationMesh copy;
    // The copy begins with a node of its own, which CopyFrom has to replace and not add to.
    copy.AddNode(Vector3(4, 4, 4));
    EXPECT_TRUE(copy.CopyFrom(mesh));
    ExpectEqual(mesh, copy);
    Path path;
    EXPECT_TRUE(copy.FindPath(0, At(copy, 2, 1), path));
    // From (0, 0) to (2, 1) takes one diagonal and one straight step, hence three nodes.
    EXPECT_EQ(path.GetCount(), 3u);
}

// A copy does not take the search marks of its source for its own: its first search, which
// uses the same stamps as the source's first one, finds the same path.
TEST_F(SceneNavigationMeshTest, CopySearchesAfreshAfterTheSourceSearched)
{
    SceneNavigationMesh source;
    Grid(source, 7, 7);
    const int32_t a = At(source, 0, 0), b = At(source, 5, 2);
    Path expected;
    ASSERT_TRUE(source.FindPath(a, b, expected));
    SceneNavigationMesh copy;
    // The copy has to be taken after the source has searched, because only then does the source
    // hold marks that could be carried over.
    ASSERT_TRUE(copy.CopyFrom(source));
    Path path;
    ASSERT_TRUE(copy.FindPath(a, b, path));
    EXPECT_EQ(Indices(path), Indices(expected));
}

TEST_F(SceneNavigationMeshTest, DamagedSectionsAreBoundedAndRebuilt)
{
    const int32_t none[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // 5000 is beyond the nodes and -7 is neither an index nor the empty link. The 1 in slot 2 is a
    // usable index and leads from node 0 to node 1, which the search at the end needs.
    const int32_t wild[8] = {5000, -7, 1, -1, -1, -1, -1, -1};
    struct Case
    {
        const char* name;
        std::string bytes;
        uint32_t    nodes;
        bool        warned;
    };
    // The common start of the damaged sections: two nodes next to each other in one column. Each
    // case appends the tables: the column count, then x, first node and node count for each
    // column, then the cluster count, then for each cluster its length and its entries.
    auto twoNodes = [&](const int32_t* links0) {
        Bytes b;
        b.U8(6).F32(1.0f).U32(2);
        Node(b, 6, 0, Vector3(0, 0, 0), links0, 0);
        Node(b, 6, 0, Vector3(0, 0, 1), none, 0);
        return b;
    };
    std::vector<Case> cases;
    // Counts far beyond the bytes.
    cases.push_back({"node count", Bytes().U8(6).F32(1.0f).U32(0xFFFFFFFFu).Get(), 0, false});
    {
        Bytes b = twoNodes(none);
        b.U32(0x7FFFFFFF);
        cases.push_back({"column count", b, 2, true});
    }
    {
        Bytes b = twoNodes(none);
        // The single column is sound, so only the cluster count is out of proportion to the bytes
        // that follow.
        b.U32(1).F32(0).U32(0).U32(2).U32(0x40000000).U32(2);
        cases.push_back({"cluster count", b, 2, true});
    }
    {
        Bytes b = twoNodes(none);
        b.U32(1).F32(0).U32(0).U32(2).U32(1).U32(0xFFFFFFF0u);
        cases.push_back({"cluster entry count", b, 2, true});
    }
    {
        Bytes b = twoNodes(none);
        // The entries are 0 and 7, while the only nodes are 0 and 1.
        b.U32(1).F32(0).U32(0).U32(2).U32(1).U32(2).U32(0).U32(7);
        cases.push_back({"entry beyond the nodes", b, 2, true});
    }
    {
        Bytes b = twoNodes(none);
        // Two clusters of one entry each, both naming node 0. The entries add up to the number of
        // nodes although node 1 is in no cluster, so comparing totals is not enough to notice it.
        b.U32(1).F32(0).U32(0).U32(2).U32(2).U32(1).U32(0).U32(1).U32(0);
        cases.push_back({"a node listed twice", b, 2, true});
    }
    {
        Bytes b = twoNodes(none);
        b.U32(1).F32(0).U32(0).U32(1).U32(1).U32(2).U32(0).U32(1);
        cases.push_back({"columns short of the nodes", b, 2, true});
    }
    {
        Bytes b = twoNodes(none);
        // Both columns start at node 0 and hold one node. The counts add up to 2, yet node 1 is
        // covered by no column.
        b.U32(2).F32(0).U32(0).U32(1).F32(0).U32(0).U32(1).U32(1).U32(2).U32(0).U32(1);
        cases.push_back({"overlapping columns", b, 2, true});
    }
    {
        Bytes b = twoNodes(wild);
        // The tables fit the nodes here, and links out of range are expected to be dealt with
        // without a warning.
        b.U32(1).F32(0).U32(0).U32(2).U32(1).U32(2).U32(0).U32(1);
        cases.push_back({"wild links, tables sound", b, 2, false});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Emptied for each case, as the check below asks whether this one section gave a warning.
        g_warnings.clear();
        SceneNavigationMesh mesh;
        Load(mesh, c.bytes);
        ASSERT_EQ(mesh.GetNodeCount(), c.nodes);
        EXPECT_EQ(!g_warnings.empty(), c.warned);
        // Whatever was stored, a link must be empty or name an existing node, because searches use
        // it as an index.
        for (uint32_t i = 0; i < mesh.GetNodeCount(); ++i)
            for (int32_t n : mesh.GetNode(int32_t(i))->neighbours) EXPECT_TRUE(n == -1 || (n >= 0 && n < int32_t(c.nodes)));
        if (c.nodes == 2)
        {
            // Sound again: both nodes in one cluster, queries and searches work.
            EXPECT_EQ(mesh.GetClusterCount(), 1u);
            Path path;
            EXPECT_TRUE(mesh.FindPath(0, 1, path));
            EXPECT_EQ(mesh.GetNodeAtPoint(Vector3(0, 0, 1)), 1);
        }
    }
}
}  // namespace

namespace
{
// Editing probes real shape meshes: a started kernel makes the objects and meshes.
class SceneNavigationMeshEditTest : public KernelObjectsTest
{
protected:
    // The base comes first because it starts the kernel. Emptying the messages after that keeps
    // anything logged during the start out of what Built sees.
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        g_messages.clear();
        Log::SetMessageHook(&OnMessage);
        // Probing adds random jitter to the grid points, and a fixed seed makes the runs
        // repeatable.
        Random::SetGaussianSeed(20261215);
    }
    // The order matters: the objects go while the kernel still runs, then the fixture gives up its
    // own reference to the mesh they share, and the base shuts down last. The box is null in tests
    // that made no shape.
    void TearDown() override
    {
        Log::SetMessageHook(nullptr);
        for (Object* o : objects) Factory().DestroyObject(o);
        if (box) box->Release();
        KernelObjectsTest::TearDown();
    }

    // The box (-1.5, 0, -1.5)-(1.5, 2, 1.5) as twelve triangles facing outwards (segments only
    // hit the front side of a triangle).
    GFXMesh* BoxMesh()
    {
        // Built on first use and then shared by the shapes of a test. The reference from
        // NewResource is held until TearDown.
        if (box) return box;
        ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
        box = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String("Meshes/navbox")));
        const Vector3 lo(-1.5f, 0.0f, -1.5f), hi(1.5f, 2.0f, 1.5f);
        std::vector<Vector3> points;
        // Six faces of two triangles each give 36 points, stored without an index list.
        for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side)
            {
                Vector3 corner[4];
                for (int c = 0; c < 4; ++c)
                {
                    // For c = 0 to 3 this gives (0, 0), (1, 0), (1, 1) and (0, 1), so the corners
                    // go round the face in order.
                    const float u = (c == 1 || c == 2) ? 1.0f : 0.0f, v = (c >= 2) ? 1.0f : 0.0f;
                    float p[3];
                    // The face lies at 0 or 1 along its own axis, and u and v run along the next
                    // two axes, wrapping round from z to x.
                    p[axis]           = side ? 1.0f : 0.0f;
                    p[(axis + 1) % 3] = u;
                    p[(axis + 2) % 3] = v;
                    // Stretches the unit cube to the box: with p[1] = 1 the height becomes 0 + 1 *
                    // 2 = 2.
                    corner[c] = Vector3(lo.x + p[0] * (hi.x - lo.x), lo.y + p[1] * (hi.y - lo.y), lo.z + p[2] * (hi.z - lo.z));
                }
                float out[3] = {0, 0, 0};
                out[axis] = side ? 1.0f : -1.0f;
                const Vector3 outward(out[0], out[1], out[2]);
                const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
                for (const auto& t : tris)
                {
                    Vector3 a = corner[t[0]], b = corner[t[1]], c = corner[t[2]];
                    // The corners turn so that the normal points up the axis. That suits side 1;
                    // for side 0 the product with outward is negative, and swapping two corners
                    // turns the triangle round.
                    if (Vector3::Dot(Vector3::Cross(b - a, c - b), outward) < 0.0f) std::swap(b, c);
                    points.push_back(a);
                    points.push_back(b);
                    points.push_back(c);
                }
            }
        GFXVertexBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(1, 0, uint32_t(points.size()), buffer));
        // Positions go to the start of each vertex, 12 bytes for three floats, and the stride
        // skips whatever else a vertex holds.
        for (size_t i = 0; i < points.size(); ++i)
            std::memcpy(const_cast<uint8_t*>(buffer->GetData()) + buffer->GetStride() * i, &points[i], 12);
        GFXMeshSubset* subset = box->AddSubset();
        subset->SetVertexBuffer(buffer);
        // The subset box is worked out from the vertices, so they have to be filled in by now, and
        // the volumes of the mesh are worked out from the subset boxes after that.
        subset->UpdateBoundingBox();
        // Gives up the reference received from Create; from here on the subset keeps the buffer
        // alive.
        buffer->Release();
        box->UpdateBoundingVolumesFromSubsetBoxes();
        return box;
    }
    // A shape object holding the box, moved by offset, its world box computed.
    Object* BoxShape(const Vector3& offset)
    {
        Object* o = Factory().CreateObject(ObjectAttributes::kTypeShape, 0);
        // Entered in the list at once, so that TearDown destroys the object even when a later
        // check fails.
        objects.push_back(o);
        EXPECT_TRUE(o->GetShapeAttributes()->SetMesh(BoxMesh()));
        o->GetTransform().SetTranslation(offset, Transform::kParentSpace);
        // Called after the mesh and the translation are set, because the world box depends on
        // both.
        o->ComputeBoundingVolumes();
        return o;
    }
    // An object without a shape, for the calls that have to refuse or skip it.
    Object* Plain()
    {
        Object* o = Factory().CreateObject(0, 0);
        objects.push_back(o);
        return o;
    }
    // Looks for the message that closes a build, so it also tells when a call built the mesh by
    // itself.
    static bool Built()
    {
        for (const std::string& m : g_messages)
            if (m.find("Navigation mesh updated") != std::string::npos) return true;
        return false;
    }

    GFXMesh*             box = nullptr;
    std::vector<Object*> objects;
};

TEST_F(SceneNavigationMeshEditTest, AddNodesFromObjectsProbesTheGridOfEachShape)
{
    // At the origin the box spans -1.5 .. 1.5: grid points -1, 0, 1 on x and z, top at 2.
    // Moved to x = 10 and up by 1 it spans 8.5 .. 11.5: the range starts one spacing below
    // (7 .. 11), the probes at 7 and 8 all miss (the jitter stays within 0.1), top at 3.
    Array<Object*> list;
    // An object without a shape must be passed over without failing the call, as long as the list
    // has shapes as well.
    list.Add(Plain());
    list.Add(BoxShape(Vector3(0, 0, 0)));
    list.Add(BoxShape(Vector3(10, 1, 0)));
    SceneNavigationMesh mesh;
    ASSERT_TRUE(mesh.AddNodesFromObjects(list));

    std::set<std::pair<int, int>> cells, expected;
    for (int x : {-1, 0, 1, 9, 10, 11})
        for (int z : {-1, 0, 1}) expected.insert({x, z});
    // Two patches of three by three. With the comparison of the sets below, this count also rules
    // out two nodes in one cell.
    ASSERT_EQ(mesh.GetNodeCount(), 18u);
    for (int32_t i = 0; i < 18; ++i)
    {
        const Vector3& p = mesh.GetNode(i)->position;
        // The grid point itself, not the jittered probe.
        EXPECT_EQ(p.x, std::round(p.x)) << i;
        EXPECT_EQ(p.z, std::round(p.z)) << i;
        // The height comes from the hit on the box and so has a tolerance, unlike x and z, which
        // are checked exactly. The limit of 5 separates the two patches.
        EXPECT_NEAR(p.y, p.x > 5.0f ? 3.0f : 2.0f, 1e-4f) << i;
        cells.insert({int(p.x), int(p.z)});
    }
    EXPECT_EQ(cells, expected);
    // Built: two separate patches, the middle of each linked all round.
    EXPECT_EQ(mesh.GetClusterCount(), 2u);
    int32_t middle = -1;
    for (int32_t i = 0; i < 18; ++i)
        if (mesh.GetNode(i)->position.x == 0.0f && mesh.GetNode(i)->position.z == 0.0f) middle = i;
    ASSERT_NE(middle, -1);
    for (int32_t k : mesh.GetNode(middle)->neighbours) EXPECT_NE(k, -1);
    // 18 nodes of 72 bytes are 1296 bytes, shown as 1Ko, while the six columns take 72 bytes and
    // show as 0Ko.
    EXPECT_EQ(g_messages.back(), "1:Navigation mesh updated : 18 nodes (1Ko+0Ko)");

    // One object at half the spacing: five grid points a side.
    SceneNavigationMesh fine;
    // The spacing has to be set before nodes are added, since changing it empties the mesh.
    fine.SetNodeSpacing(0.5f);
    ASSERT_TRUE(fine.AddNodesFromObject(list[1]));
    // The points are -1, -0.5, 0, 0.5 and 1 on both axes. Those at 1.5, on the very edge of the
    // box, give no node, as the first and last positions below confirm.
    EXPECT_EQ(fine.GetNodeCount(), 25u);
    EXPECT_EQ(fine.GetColumnCount(), 5u);
    EXPECT_EQ(fine.GetNode(0)->position.x, -1.0f);
    EXPECT_EQ(fine.GetNode(24)->position.x, 1.0f);
}

TEST_F(SceneNavigationMeshEditTest, EditingWithoutAShapeChangesNothing)
{
    SceneNavigationMesh mesh;
    // One node is added but not built, so the mesh has no columns, and a refused call that rebuilt
    // it anyway would be caught by the last check.
    ASSERT_TRUE(mesh.AddNode(Vector3(0, 0, 0)));
    Array<Object*> list;
    EXPECT_FALSE(mesh.AddNodesFromObjects(list)) << "empty list";
    list.Add(Plain());
    // A null entry in the list has to be tolerated in the same way as an object without a shape.
    list.Add(nullptr);
    EXPECT_FALSE(mesh.AddNodesFromObjects(list)) << "no shape in the list";
    EXPECT_FALSE(mesh.AddNodesFromObject(list[0]));
    EXPECT_FALSE(mesh.RemoveNodesOnObject(list[0]));
    EXPECT_FALSE(mesh.RemoveNodesOnObject(nullptr));
    // One check covers all the refused calls above, since the messages are not emptied between
    // them.
    EXPECT_FALSE(Built());
    ASSERT_EQ(mesh.GetNodeCount(), 1u);
    EXPECT_EQ(mesh.GetColumnCount(), 0u) << "not built";
}

TEST_F(SceneNavigationMeshEditTest, RemoveNodesOnObjectTakesTheNodesUnderItsMesh)
{
    // A 5 x 5 floor from -2 to 2 under the box (-1.5 .. 1.5): the inner 3 x 3 nodes go, the
    // ring stays as one cluster.
    SceneNavigationMesh mesh;
    // Build is not called here; RemoveNodesOnObject has to do that itself, which the cluster and
    // column counts at the end depend on.
    for (int x = -2; x <= 2; ++x)
        for (int z = -2; z <= 2; ++z) ASSERT_TRUE(mesh.AddNode(Vector3(float(x), 0.0f, float(z))));
    ASSERT_TRUE(mesh.RemoveNodesOnObject(BoxShape(Vector3(0, 0, 0))));
    ASSERT_EQ(mesh.GetNodeCount(), 16u);
    for (int32_t i = 0; i < 16; ++i)
    {
        const Vector3& p = mesh.GetNode(i)->position;
        // The 16 nodes left of the 25 must lie on the outer ring, where x or z is 2 or -2.
        EXPECT_TRUE(std::fabs(p.x) == 2.0f || std::fabs(p.z) == 2.0f) << p.x << ", " << p.z;
    }
    EXPECT_TRUE(Built());
    EXPECT_EQ(mesh.GetClusterCount(), 1u);
    // The columns at x = -1, 0 and 1 survive with only their two end nodes, so there are still
    // five.
    EXPECT_EQ(mesh.GetColumnCount(), 5u);
}
}
