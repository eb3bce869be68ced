/*
 * Checks the quadtree laid over a terrain's chunks: how the default tree is built from the chunk
 * boxes, how a tree survives saving and loading, and which textures and models a terrain reports
 * as referenced. Nodes refer to their parent, children and chunk by index, with -1 for none, so a
 * loaded tree has to be checked before it can be walked. A section that fails this check is
 * dropped and the default tree is built in its place, which the tests detect through the captured
 * log.
 */
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainSectionWriter.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/LogCapture.h"

namespace
{
// Starts the kernel anew for every test and shuts it down afterwards. Terrains are locals of the
// test bodies, so they are destroyed before TearDown runs; a terrain kept as a fixture member
// would outlive the kernel.
class TerrainChunkTreeTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance().Init(1)); }
    void TearDown() override { Kernel::GetInstance().Shutdown(); }

    // columns x rows chunks of 32 units, chunk index = column + columns x row, with texture
    // names "a<i>", "b<i>", "c<i>".
    static void Grid(Terrain& t, uint32_t columns, uint32_t rows)
    {
        for (uint32_t i = 0; i < columns * rows; ++i)
        {
            int32_t index = -1;
            ASSERT_TRUE(t.AddChunk(index));
            TerrainChunk& c = *t.GetChunk(uint32_t(index));
            // The chunk number gives its place: with 4 columns, chunk 6 is column 2 of row 1, so
            // its box starts at x = 64, z = 32.
            const float   x = 32.0f * float(i % columns), z = 32.0f * float(i / columns);
            c.SetBox(BoundingBox(Vector3(x, -2, z), Vector3(x + 32, 2, z + 32)));
            c.SetTexture0Name(String(("a" + std::to_string(i)).c_str()));
            c.SetTexture1Name(String(("b" + std::to_string(i)).c_str()));
            c.SetTexture2Name(String(("c" + std::to_string(i)).c_str()));
        }
        // Runs after all the boxes are set. The terrain is never told its columns and rows, so
        // boxes and bounds are all that the tree builder has to find the layout.
        t.ComputeBounds();
    }
    // The chunks of the leaves below a node.
    static std::set<int32_t> LeafChunks(const TerrainChunkTree& tree, uint32_t node)
    {
        std::set<int32_t>           chunks;
        const TerrainChunkTreeNode* n = tree.GetNode(node);
        // Recursion ends at leaves. An interior node is taken to have four valid children, so this
        // must only be called on a tree that was built or accepted. Being a set, the result hides
        // a chunk that occurs in two leaves.
        if (n->IsLeaf()) return {n->chunk};
        for (int32_t child : n->children)
            for (int32_t c : LeafChunks(tree, uint32_t(child))) chunks.insert(c);
        return chunks;
    }
    // Both ranges are half open, and columns is the width of the whole grid, not of the block.
    // Range(8, 4, 8, 0, 1) gives chunks 4 to 7.
    static std::set<int32_t> Range(uint32_t columns, uint32_t c0, uint32_t c1, uint32_t r0, uint32_t r1)
    {
        std::set<int32_t> s;
        for (uint32_t r = r0; r < r1; ++r)
            for (uint32_t c = c0; c < c1; ++c) s.insert(int32_t(c + columns * r));
        return s;
    }

    TerrainRecordBytes io;
};

TEST_F(TerrainChunkTreeTest, RootBlocksFollowTheLongerAxis)
{
    struct Case
    {
        uint32_t                       columns, rows;
        std::vector<std::set<int32_t>> roots;
        uint32_t                       nodes;
    };
    // The shorter axis sets the side of a square block, and the longer one is cut into as many
    // whole blocks as fit. A 4 x 4 block takes 1 + 4 + 16 = 21 nodes, so two of them take 42; 6 x
    // 4 has room for one block only.
    const Case cases[] = {
        {4, 8, {Range(4, 0, 4, 0, 4), Range(4, 0, 4, 4, 8)}, 42},
        {8, 4, {Range(8, 0, 4, 0, 4), Range(8, 4, 8, 0, 4)}, 42},
        {6, 4, {Range(6, 0, 4, 0, 4)}, 21}, // columns 4 and 5 get no node
        {1, 1, {{0}}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
        Terrain    t;
        LogCapture log;
        Grid(t, c.columns, c.rows);
        t.BuildDefaultTree();
        const TerrainChunkTree& tree = t.GetChunkTree();
        ASSERT_EQ(tree.GetRoots().GetCount(), c.roots.size());
        for (size_t r = 0; r < c.roots.size(); ++r) EXPECT_EQ(LeafChunks(tree, tree.GetRoots()[uint32_t(r)]), c.roots[r]);
        EXPECT_EQ(tree.GetNodeCount(), c.nodes);
        // A 4 x 4 block halves twice, 4 to 2 to 1, which makes three levels; a single chunk is
        // root and leaf at once.
        const int depth = c.nodes == 1 ? 1 : 3;
        EXPECT_EQ(tree.GetDepth(), depth);
        EXPECT_TRUE(log.Contains("Terrain quadtree built : " + std::to_string(c.nodes) + " nodes (total depth : " + std::to_string(depth) + ")"));
    }
}

TEST_F(TerrainChunkTreeTest, LeavesHoldTheirChunksAndInteriorNodesStandAtTheirCentre)
{
    Terrain t;
    Grid(t, 3, 3);
    t.BuildDefaultTree();
    const TerrainChunkTree& tree = t.GetChunkTree();
    // Counts the leaves of each chunk. The counts expected at the end fit a side of 3 cut into 1
    // and 2: chunk 0 is a leaf at once, the 2 x 1 and 1 x 2 quarters still split into four leaves
    // and so hold chunks 1, 2 and 3, 6 twice, and the 2 x 2 quarter holds 4, 5, 7 and 8 once.
    std::vector<int>        leaves(9, 0);
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        const TerrainChunkTreeNode& n = *tree.GetNode(i);
        EXPECT_EQ(n.flags, uint32_t(TerrainChunkTreeNode::kFlagGeometryOutOfDate));
        ASSERT_NE(n.object, nullptr);
        if (n.IsLeaf())
        {
            ASSERT_GE(n.chunk, 0);
            ++leaves[uint32_t(n.chunk)];
            const TerrainChunk& chunk = *t.GetChunk(uint32_t(n.chunk));
            // A leaf shares the object of its chunk and holds a reference to it, which the
            // reference counts at the end of the test rely on.
            EXPECT_EQ(n.object, chunk.GetObject());
            EXPECT_EQ(n.box.max.x, chunk.GetBox().max.x);
            EXPECT_STREQ(n.textureNames[0].Chars(), chunk.GetTextureName(0).Chars());
            EXPECT_STREQ(n.textureNames[1].Chars(), chunk.GetTextureName(1).Chars());
            // Grid did give the chunk a third name, but building the tree copies only the first
            // two into the leaf. Loading a tree fills in all three.
            EXPECT_TRUE(n.textureNames[2].IsEmpty());
            EXPECT_EQ(n.level, 0);
        }
        else
        {
            EXPECT_EQ(n.chunk, -1);
            EXPECT_EQ(n.object->GetKindFlags(), uint32_t(ObjectAttributes::kTypeShape));
            // An interior node has no chunk and so gets an object of its own, placed at the middle
            // of its box in x and z but at height 0. For the root, 96 units wide, that is (48, 0,
            // 48).
            const Vector3 p = n.object->GetTransform().GetGlobalTranslation();
            EXPECT_EQ(p, Vector3((n.box.min.x + n.box.max.x) / 2, 0, (n.box.min.z + n.box.max.z) / 2));
            for (int32_t child : n.children) EXPECT_EQ(tree.GetNode(uint32_t(child))->parent, int32_t(i));
        }
    }
    // A block side that is not a power of two gives some chunks a second leaf.
    EXPECT_EQ(leaves, (std::vector<int>{1, 2, 2, 2, 1, 1, 2, 1, 1}));
    EXPECT_EQ(t.GetChunkObject(1)->GetRefCount(), 3u) << "the chunk's reference and one per leaf";
    // Chunk 4 has a single leaf, so the count is 1 + 1.
    EXPECT_EQ(t.GetChunkObject(4)->GetRefCount(), 2u);
    EXPECT_EQ(tree.GetNode(0)->box.max.x, 96.0f);
    EXPECT_EQ(tree.GetNode(0)->box.max.z, 96.0f);
}

TEST_F(TerrainChunkTreeTest, WrittenTreeReadsBackAsItWas)
{
    Terrain t;
    // Two columns and four rows give two 2 x 2 blocks, hence two roots and 2 x 5 = 10 nodes.
    Grid(t, 2, 4);
    t.BuildDefaultTree();
    TerrainChunkTree& tree = t.GetChunkTree();
    tree.GetNode(0)->textureNames[2].Assign(String("third"));
    // These flags are set by hand so that the load has something to change: the failure bits must
    // go, the preloading bit must stay, and the out of date bit must appear even on node 2, where
    // it was cleared.
    tree.GetNode(1)->flags = TerrainChunkTreeNode::kFlagsTextureFailed | TerrainChunkTreeNode::kFlagTexture0Preloading;
    tree.GetNode(2)->flags = 0;
    t.Save(io.Writing());
    const std::string bytes = io.Written();

    Terrain back;
    back.Load(io.Reading(bytes));
    const TerrainChunkTree& read = back.GetChunkTree();
    ASSERT_EQ(read.GetNodeCount(), tree.GetNodeCount());
    ASSERT_EQ(read.GetRoots().GetCount(), 2u);
    EXPECT_EQ(read.GetDepth(), tree.GetDepth());
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        const TerrainChunkTreeNode &a = *tree.GetNode(i), &b = *read.GetNode(i);
        EXPECT_EQ(b.parent, a.parent) << i;
        EXPECT_EQ(b.chunk, a.chunk) << i;
        for (int c = 0; c < 4; ++c) EXPECT_EQ(b.children[c], a.children[c]) << i;
        EXPECT_EQ(b.box.min.x, a.box.min.x) << i;
        EXPECT_EQ(b.box.max.z, a.box.max.z) << i;
        EXPECT_EQ(b.level, a.level) << i;
        // The names of interior nodes must come back unchanged. For a leaf the third name is
        // compared with the chunk instead, because the built leaf a has none.
        if (!a.IsLeaf())
            for (int k = 0; k < 3; ++k) EXPECT_STREQ(b.textureNames[k].Chars(), a.textureNames[k].Chars()) << i;
        else
            EXPECT_STREQ(b.textureNames[2].Chars(), t.GetChunk(uint32_t(a.chunk))->GetTextureName(2).Chars()) << "a leaf reads all three";
        ASSERT_NE(b.object, nullptr);
    }
    EXPECT_STREQ(read.GetNode(0)->textureNames[2].Chars(), "third");
    // Flags come back out of date and without the failure bits.
    EXPECT_EQ(read.GetNode(1)->flags, 0x22u);
    // Node 2 was saved with no flags, so 0x02 is the bit that loading adds. The 0x20 left over in
    // node 1 is its preloading bit.
    EXPECT_EQ(read.GetNode(2)->flags, 0x02u);
    back.Save(io.Writing());
    const std::string second = io.Written();
    Terrain           again;
    again.Load(io.Reading(second));
    again.Save(io.Writing());
    // The comparison is with the second save and not with the first, because the first load
    // changes node flags. From then on, loading and saving must not alter a byte.
    EXPECT_EQ(io.Written(), second);
}

TEST_F(TerrainChunkTreeTest, InconsistentSectionsAreDroppedForTheDefaultTree)
{
    // The four chunks of a 2 x 2 grid, then a tree section body.
    auto load = [this](const std::string& tree, Terrain& t) {
        // The chunks are the same for every case, so whether a section is accepted depends on its
        // tree body alone.
        TestSection s;
        for (int i = 0; i < 4; ++i)
            s.chunks.push_back(TestChunk{0, 32.0f * float(i % 2), 32.0f * float(i / 2), 32, std::string(), {}, {}});
        s.tree = tree;
        t.Load(io.Reading(SectionBody(s)));
    };
    auto leaf     = [](int32_t parent, int32_t chunk) { return TestTreeNode{parent, chunk, 2, {}, {-1, -1, -1, -1}, {}}; };
    // The list must hold four children, since c[0] to c[3] are read without a check.
    auto interior = [](int32_t parent, std::vector<int32_t> c) {
        return TestTreeNode{parent, -1, 2, {"x", "y", "z"}, {c[0], c[1], c[2], c[3]}, {0, 0, 0, 64, 0, 64}};
    };
    // A chain of k interior nodes, each with three leaves and the next node; the deepest has
    // four leaves: k + 1 levels.
    auto chain = [&](int k) {
        std::vector<TestTreeNode> nodes;
        for (int i = 0; i < k; ++i)
        {
            // The k interior nodes come first, then three leaves for each, so the leaves of node i
            // start at k + 3i. For k = 2 the nodes 0 and 1 are interior, leaves 2 to 4 belong to
            // node 0 and 5 to 7 to node 1, and the extra leaf is 8.
            const int32_t base = k + 3 * i;
            nodes.push_back(interior(i - 1, {i + 1 < k ? i + 1 : base + 3 * k, base, base + 1, base + 2}));
        }
        // The same chunks 0 to 2 recur under every interior node. That is allowed, as several
        // leaves may share a chunk; it is nodes that may be reached only once.
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < 3; ++j) nodes.push_back(leaf(i, j));
        nodes.push_back(leaf(k - 1, 3));
        // The deepest node's first child is the last leaf.
        nodes[size_t(k - 1)].children[0] = int32_t(nodes.size() - 1);
        return TreeBody({0}, nodes, 39);
    };
    // Five nodes, the same number as in the default tree of a 2 x 2 grid, so the node count cannot
    // tell whether this tree was kept.
    const std::vector<TestTreeNode> good = {interior(-1, {1, 2, 3, 4}), leaf(0, 0), leaf(0, 2), leaf(0, 1), leaf(0, 3)};
    struct Case
    {
        const char* what;
        std::string tree;
        bool        kept;
    };
    // Each copy of the good tree gets one change that breaks one link.
    std::vector<TestTreeNode> badChild = good, twice = good, wrongParent = good, badChunk = good, stray = good;
    // Valid node indices end at 4.
    badChild[0].children[3]  = 7;
    // The children become 1, 1, 3, 4, so node 1 is reached twice.
    twice[0].children[1]     = 1;
    // Node 0 still lists node 2 as its child, while node 2 now names node 1 as its parent.
    wrongParent[2].parent    = 1;
    // The four chunks are numbered 0 to 3, so 4 is the first index out of range.
    badChunk[4].chunk        = 4;
    // This adds node 5, which has no parent and is not in the list of roots either.
    stray.push_back(leaf(-1, 0));
    const Case cases[] = {
        {"a proper tree", TreeBody({0}, good, 39), true},
        {"32 levels", chain(31), true},
        {"33 levels", chain(32), false},
        {"a root beyond the nodes", TreeBody({5}, good, 39), false},
        {"a child beyond the nodes", TreeBody({0}, badChild, 39), false},
        {"a node reached twice", TreeBody({0}, twice, 39), false},
        {"a child that names another parent", TreeBody({0}, wrongParent, 39), false},
        {"a leaf beyond the chunks", TreeBody({0}, badChunk, 39), false},
        {"a node no root reaches", TreeBody({0}, stray, 39), false},
        {"a node count beyond the section", TreeBody({0}, good, 39).substr(0, 30), false},
        {"two roots sharing a node", TreeBody({0, 0}, good, 39), false},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        Terrain    t;
        load(c.tree, t);
        // The warning and the build message must appear together or not at all: a dropped section
        // always leads to the default tree, and a kept one must not trigger a rebuild.
        const bool warned = log.Contains("Terrain quadtree section is inconsistent: the default tree is built");
        EXPECT_EQ(warned, !c.kept) << c.what;
        EXPECT_EQ(log.ContainsSubstring("Terrain quadtree built : 5 nodes"), !c.kept) << c.what;
        // Kept trees can have any size, so the figures of the default tree, 1 + 4 nodes on 2
        // levels, apply only to dropped ones.
        if (c.kept) continue;
        EXPECT_EQ(t.GetChunkTree().GetNodeCount(), 5u) << c.what;
        EXPECT_EQ(t.GetChunkTree().GetDepth(), 2) << c.what;
    }
    // 32 levels are the most a section may have. The depth shows that the chain itself was loaded,
    // as the default tree would have 2.
    Terrain deep;
    load(chain(31), deep);
    EXPECT_EQ(deep.GetChunkTree().GetDepth(), 32);
}

TEST_F(TerrainChunkTreeTest, ReferencedResourcesAndModels)
{
    Kernel&          kernel  = Kernel::GetInstance();
    ResourceFactory& factory = *kernel.GetResourceFactory();
    GFXTexture*      grass   = static_cast<GFXTexture*>(factory.NewResource(kResourceTypeTexture, String("grass")));
    GFXTexture*      rootMap = static_cast<GFXTexture*>(factory.NewResource(kResourceTypeTexture, String("rootMap")));
    ObjectModel*     model   = kernel.GetObjectModelFactory()->NewModel(0);
    ASSERT_TRUE(grass && rootMap && model);
    model->SetName(String("bush"));

    Terrain t;
    Grid(t, 2, 1);
    t.BuildDefaultTree(); // a 2 x 1 grid gives two 1 x 1 roots
    TerrainChunkTree& tree = t.GetChunkTree();
    ASSERT_EQ(tree.GetRoots().GetCount(), 2u);
    // The test must not release rootMap afterwards, unlike grass and model, which it releases at
    // the end.
    tree.GetNode(tree.GetRoots()[0])->textures[1] = rootMap; // the node takes this reference
    int32_t index = -1;
    ASSERT_TRUE(t.AddMaterialLayer(index));
    t.GetMaterialLayer(0)->texture0Name.Assign(String("m0"));
    // Builds a vegetation record by hand. The kind decides what the name refers to: with 0 it is
    // reported as a texture, with 1 as an object model.
    auto vegetation = [&](uint8_t kind, const char* name) {
        std::string r = U8(kind) + U8(0) + U32(0);
        for (int i = 0; i < 19; ++i) r += F32(1.0f);
        ASSERT_TRUE(t.AddVegetationLayer(index));
        t.GetVegetationLayer(uint32_t(index))->Read(io.Reading(r + Str(name) + U16(0) + Str("")), 39);
    };
    vegetation(0, "grass");
    vegetation(1, "bush");
    // The second layer with the same model checks that a model is listed once, however many layers
    // use it.
    vegetation(1, "bush");

    // The 2 x 1 grid's roots are its leaves: no node has a parent, so no node names are listed.
    struct Case
    {
        const char*           what;
        uint32_t              kind;
        bool                  modifiedOnly, leaveOut;
        std::set<std::string> names;
    };
    // Leaving out layer resources drops the material layer's m0 but keeps grass, the texture of a
    // vegetation layer. No case lists bush, since models are collected by a separate call.
    const Case cases[] = {
        {"every kind", 0x7fffffff, false, false, {"rootMap", "m0", "grass"}},
        {"textures", kResourceTypeTexture, false, false, {"rootMap", "m0", "grass"}},
        {"layer resources left out", kResourceTypeTexture, false, true, {"rootMap", "grass"}},
        {"modified only", 0x7fffffff, true, false, {}},
        {"another kind", 23, false, false, {}},
    };
    for (const Case& c : cases)
    {
        ResourceRefList list;
        const bool      added = t.CollectReferencedResources(c.kind, list, c.modifiedOnly, c.leaveOut);
        std::set<std::string> names;
        for (uint32_t i = 0; i < list.GetCount(); ++i) names.insert(list.GetAt(i).name.Chars());
        EXPECT_EQ(names, c.names) << c.what;
        // The return value tells whether anything was added to the list, so it is false when no
        // resource matches.
        EXPECT_EQ(added, !c.names.empty()) << c.what;
        list.Free();
    }
    Array<ObjectModel*> models;
    EXPECT_TRUE(t.CollectReferencedModels(0xFFFFFFFFu, models));
    ASSERT_EQ(models.GetCount(), 1u);
    EXPECT_EQ(models[0], model);
    EXPECT_FALSE(t.CollectReferencedModels(0xFFFFFFFFu, models)) << "listed already";

    // On a grid deep enough to have interior nodes, the names of non-root nodes are listed
    // unless the terrain's flag 0x80 is set.
    Terrain deep;
    Grid(deep, 2, 2);
    deep.BuildDefaultTree();
    // Node 0 is the root and has no parent, so this name must be missing from the result below.
    deep.GetChunkTree().GetNode(0)->textureNames[0].Assign(String("rootName"));
    ResourceRefList list;
    deep.CollectReferencedResources(kResourceTypeTexture, list, false, false);
    std::set<std::string> names;
    // Four leaves with two names each make eight. The names c0 to c3 do not appear because built
    // leaves have no third name.
    for (uint32_t i = 0; i < list.GetCount(); ++i) names.insert(list.GetAt(i).name.Chars());
    EXPECT_EQ(names, (std::set<std::string>{"a0", "b0", "a1", "b1", "a2", "b2", "a3", "b3"}));
    list.Free();
    // The list was freed just before, so the count of 0 below shows that the flag stops all the
    // node names from being listed.
    deep.SetFlags(Terrain::kFlagNoNodeTextureNames);
    EXPECT_FALSE(deep.CollectReferencedResources(kResourceTypeTexture, list, false, false));
    EXPECT_EQ(list.GetCount(), 0u);
    // Gives back the two references that the test still holds from NewResource and NewModel.
    grass->Release();
    model->Release();
}
} // namespace
