/*
 * Checks how a terrain's chunk tree picks the nodes to draw for a set of cameras and how it
 * builds, keeps and drops their meshes. The tests share a grid builder whose heights and normals
 * encode chunk and sample, so a single vertex reveals where it was sampled. A typical run goes
 * from the grid to a switch threshold, then to Update with a camera list, and then reads back the
 * visible nodes, their out-of-date flags and the rings of kept meshes. Cameras belong to the
 * fixture, while each terrain is a local that is gone before the kernel shuts down.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainSectionWriter.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
constexpr float    kChunk   = 32.0f;
constexpr uint32_t kSamples = 9; // samples per chunk side: one every 4 units

// A chunk's sample height: chunk 3 stands 20 higher than the others, so that some skirts
// hang freely and others reach the terrain's bottom.
float SampleHeight(uint32_t chunk, uint32_t zIndex, uint32_t xIndex)
{
    // In the 2 x 2 and 4 x 4 grids chunk 3 reaches 20 + 0.375 + 4 + 2 = 26.375, the terrain's top,
    // and chunk 0 starts at 0, its bottom. The steps are powers of two, so the sums are exact
    // floats.
    return (chunk == 3 ? 20.0f : 0.0f) + float(chunk) * 0.125f + float(xIndex) * 0.5f + float(zIndex) * 0.25f;
}
// Each normal byte triple tells the sample apart: x = xIndex, z = zIndex (over 127).
Vector3 SampleNormal(uint32_t zIndex, uint32_t xIndex) { return Vector3(float(xIndex) / 127.0f, 0.5f, float(zIndex) / 127.0f); }

// Each test gets a freshly initialised kernel. Camera() hands out raw pointers that stay valid for
// the whole test, because the fixture keeps the reference and releases it in TearDown.
class TerrainChunkTreeUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance().Init(1)); }
    void TearDown() override
    {
        // The objects came from the kernel's object factory, so their references are given up
        // before Shutdown.
        for (Object* c : cameras) c->Release();
        cameras.clear();
        Kernel::GetInstance().Shutdown();
    }

    // columns x rows chunks of 32 units with kSamples x kSamples grids, each chunk object at
    // its chunk's centre, then the default tree.
    static void Grid(Terrain& t, uint32_t columns, uint32_t rows)
    {
        // Chunks are numbered row by row: in a 4 x 4 grid chunk 7 is column 3, row 1 and covers x
        // 96 to 128, z 32 to 64. A failed ASSERT in this helper leaves only the helper, not the
        // calling test.
        for (uint32_t c = 0; c < columns * rows; ++c)
        {
            int32_t index = -1;
            ASSERT_TRUE(t.AddChunk(index));
            TerrainChunk& chunk = *t.GetChunk(uint32_t(index));
            const float   x = kChunk * float(c % columns), z = kChunk * float(c / columns);
            // The height range 0 to 1 is only a start. The samples go well beyond it, and the
            // UpdateChunkHeightRange pass after this loop brings the boxes in line with them.
            chunk.SetBox(BoundingBox(Vector3(x, 0, z), Vector3(x + kChunk, 1, z + kChunk)));
            chunk.GetObject()->GetTransform().SetTranslation(Vector3(x + 16, 0, z + 16), Transform::kGlobalSpace);
            chunk.GetObject()->UpdateGlobalTransform(true);
            TerrainChunkGeometry& g = chunk.GetGeometry();
            // The grid gets its size first, since the loops below write all 9 x 9 samples by
            // index.
            ASSERT_TRUE(g.SetSize(kSamples));
            for (uint32_t i = 0; i < kSamples; ++i)
                for (uint32_t j = 0; j < kSamples; ++j)
                {
                    g.SetHeight(i, j, SampleHeight(c, i, j));
                    g.SetNormal(i, j, SampleNormal(i, j));
                }
            // The names carry the chunk number, so a test can tell from a leaf's "a5" or "b5"
            // which chunk it was filled from.
            chunk.SetTexture0Name(String(("a" + std::to_string(c)).c_str()));
            chunk.SetTexture1Name(String(("b" + std::to_string(c)).c_str()));
        }
        // The order matters: the boxes take in the sample heights before the tree is built over
        // them, because the selection works from the node boxes.
        for (uint32_t c = 0; c < columns * rows; ++c) t.UpdateChunkHeightRange(c);
        t.BuildDefaultTree();
        // Settles what the set-up left pending, so that a test which modifies a chunk later sees
        // the effect of that change alone.
        t.GetChunkTree().ApplyChunkChanges();
    }
    // A camera at `at` looking along -z with a square view.
    Object* Camera(const Vector3& at)
    {
        // The transform is updated before the projection is set, so the camera is complete when it
        // is returned. Ratio() below reads both its global position and its projection factor.
        Object* c = Kernel::GetInstance().GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
        c->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        c->UpdateGlobalTransform(true);
        c->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        // The fixture takes over the reference from CreateObject. Callers must not release the
        // camera themselves.
        cameras.push_back(c);
        return c;
    }
    static Array<Object*> List(std::initializer_list<Object*> objects)
    {
        Array<Object*> list;
        for (Object* o : objects) list.Add(o);
        return list;
    }
    // Gives the node indices in the tree's own drawing order. A test that cares only about which
    // nodes are listed has to sort the result first.
    static std::vector<int32_t> Listed(const TerrainChunkTree& tree)
    {
        std::vector<int32_t> nodes;
        for (const TerrainVisibleNode& v : tree.GetVisibleNodes()) nodes.push_back(v.node);
        return nodes;
    }
    // Collects the chunks below a node by recursion down to the leaves. Each child index is cast
    // to unsigned without a check, so this works only for trees whose interior nodes have all
    // their children, as in the 4 x 4 grid.
    static std::set<int32_t> LeafChunks(const TerrainChunkTree& tree, uint32_t node)
    {
        const TerrainChunkTreeNode* n = tree.GetNode(node);
        if (n->IsLeaf()) return {n->chunk};
        std::set<int32_t> chunks;
        for (int32_t child : n->children)
            for (int32_t c : LeafChunks(tree, uint32_t(child))) chunks.insert(c);
        return chunks;
    }
    // Follows node, object, shape attributes, instance and mesh, and gives null as soon as one
    // link is absent. A null result therefore means a bare node whichever link is lacking, and the
    // node itself may be null too.
    static GFXMesh* MeshOf(const TerrainChunkTreeNode* node)
    {
        ObjectShapeAttributes* shape    = node && node->object ? node->object->GetShapeAttributes() : nullptr;
        GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
        return instance ? instance->GetMesh() : nullptr;
    }
    // The ratio the tree compares with its threshold, worked out here from the camera.
    static float Ratio(const TerrainChunkTreeNode& n, Object* camera)
    {
        // The ratio is the box diagonal divided by the distance from camera to box centre, times
        // the projection factor. It grows with the node's size and shrinks with distance.
        const Vector3 centre = n.box.GetCenter();
        const float   d      = (camera->GetTransform().GetGlobalTranslation() - centre).GetLength();
        // A camera practically at the centre gets a reciprocal of 0 instead of a huge one, so the
        // node counts as small there, not as large.
        const float   k      = (n.box.max - n.box.min).GetLength() * (d < 1e-6f ? 0.0f : 1.0f / d) *
                        camera->GetCameraAttributes()->GetProjectionFactor();
        // Clamped to 0 to 1. A threshold of 0 is thus met by every node and one above 1 by none,
        // which the first two selection cases use.
        return std::min(std::max(k, 0.0f), 1.0f);
    }

    std::vector<Object*> cameras;
};

TEST_F(TerrainChunkTreeUpdateTest, SelectionFollowsTheThresholdAndTheCameras)
{
    Terrain t;
    Grid(t, 4, 4);
    TerrainChunkTree& tree = t.GetChunkTree();
    ASSERT_EQ(tree.GetRoots().GetCount(), 1u);
    const uint32_t root   = tree.GetRoots()[0];
    const Vector3  centre = tree.GetNode(root)->box.GetCenter();
    // The leaves are gathered in ascending index order, so the sorted list of visible nodes can be
    // compared with them directly.
    std::vector<int32_t> leaves, rootOnly = {int32_t(root)};
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
        if (tree.GetNode(i)->IsLeaf()) leaves.push_back(int32_t(i));
    Object* far    = Camera(Vector3(64, 40, 400));
    Object* inside = Camera(centre);

    struct Case
    {
        const char*          name;
        float                threshold;
        Object*              camera;
        // An empty list stands for all leaves because the leaf indices are known only once the
        // tree has been built.
        std::vector<int32_t> nodes; // empty: every leaf
    };
    const Case cases[] = {
        {"threshold 0 lists the leaves", 0.0f, far, {}},
        {"a threshold above 1 lists the root", 1.5f, far, rootOnly},
        // At its own box centre the root's ratio is 0: below any positive threshold.
        {"camera at the root's centre", 1e-4f, inside, rootOnly},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        t.SetLODSwitchThreshold(c.threshold);
        // Each Update makes the selection anew from the threshold and cameras of the moment, so
        // the cases do not depend on their order.
        tree.Update(List({c.camera}));
        std::vector<int32_t> listed = Listed(tree), expected = c.nodes.empty() ? leaves : c.nodes;
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, expected);
    }
    // The same threshold with the camera elsewhere refines the root.
    tree.Update(List({Camera(centre + Vector3(0, 30, 200))}));
    EXPECT_GT(tree.GetVisibleNodes().GetCount(), 1u);

    // A camera near one corner: every chunk is drawn exactly once; a listed node is large
    // enough for some camera (or is a root) and none of its children is.
    Object* corner = Camera(Vector3(4, 6, 4));
    for (float threshold : {0.3f, 0.6f, 0.9f})
    {
        SCOPED_TRACE(threshold);
        t.SetLODSwitchThreshold(threshold);
        // With two cameras a node counts as large if either of them sees it as large, which
        // isLarge below repeats with its two ratios.
        tree.Update(List({corner, far}));
        // A multiset keeps duplicates. A chunk drawn through two listed nodes raises the total
        // above 16, and a chunk left out lowers the number of distinct ones, so both sizes are
        // checked further down.
        std::multiset<int32_t> covered;
        for (const TerrainVisibleNode& v : tree.GetVisibleNodes())
        {
            const TerrainChunkTreeNode& n = *tree.GetNode(uint32_t(v.node));
            EXPECT_EQ(v.object, n.object);
            for (int32_t chunk : LeafChunks(tree, uint32_t(v.node))) covered.insert(chunk);
            auto isLarge = [&](const TerrainChunkTreeNode& m) { return Ratio(m, corner) >= threshold || Ratio(m, far) >= threshold; };
            const bool large = isLarge(n);
            // Small nodes are listed only beside a sibling that was refined, or as roots.
            EXPECT_TRUE(large || n.parent < 0 || isLarge(*tree.GetNode(uint32_t(n.parent)))) << "node " << v.node;
            // A large interior node may stand for its children only while each child is small for
            // both cameras. One large child is enough to replace the node by all its children,
            // which is how small nodes come to be listed beside large ones.
            if (!n.IsLeaf() && large)
            {
                for (int32_t child : n.children)
                    EXPECT_TRUE(Ratio(*tree.GetNode(uint32_t(child)), corner) < threshold &&
                                Ratio(*tree.GetNode(uint32_t(child)), far) < threshold)
                        << "node " << v.node << " child " << child;
            }
        }
        EXPECT_EQ(covered.size(), 16u);
        EXPECT_EQ(std::set<int32_t>(covered.begin(), covered.end()).size(), 16u);
        const std::vector<int32_t> listed = Listed(tree);
        // True when the list holds at least one leaf and at least one interior node. Only the
        // middle threshold is expected to give such a mix, so the other two do not assert it.
        const bool mixed = std::any_of(listed.begin(), listed.end(), [&](int32_t n) { return tree.GetNode(uint32_t(n))->IsLeaf(); }) &&
                           std::any_of(listed.begin(), listed.end(), [&](int32_t n) { return !tree.GetNode(uint32_t(n))->IsLeaf(); });
        if (threshold == 0.6f) { EXPECT_TRUE(mixed) << "leaves near the camera, coarser nodes away from it"; }
        // In view first, then nearest first.
        const auto& v = tree.GetVisibleNodes();
        for (uint32_t i = 1; i < v.GetCount(); ++i)
        {
            // inView is compared as a number: an entry in view may not come after one out of view.
            // Distances are compared only inside each of the two groups, and equal distances may
            // stand in either order.
            EXPECT_GE(v[i - 1].inView, v[i].inView) << i;
            if (v[i - 1].inView == v[i].inView) { EXPECT_LE(v[i - 1].distance, v[i].distance) << i; }
        }
        for (const TerrainVisibleNode& e : v)
        {
            EXPECT_EQ(tree.GetNode(uint32_t(e.node))->flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate, 0u)
                << "listed nodes have their meshes";
            EXPECT_NE(MeshOf(tree.GetNode(uint32_t(e.node))), nullptr);
        }
    }

    // An empty camera list, a camera without camera attributes, or no terrain change nothing.
    const std::vector<int32_t> before = Listed(tree);
    tree.Update(Array<Object*>());
    Object* plain = Kernel::GetInstance().GetObjectFactory()->CreateObject(ObjectAttributes::kTypeShape, 0);
    // Not a camera, but it goes on the same list so that TearDown releases it with the others.
    cameras.push_back(plain);
    tree.Update(List({plain}));
    EXPECT_EQ(Listed(tree), before);
    // This tree belongs to no terrain, so it has neither nodes nor a threshold to work with.
    // Update must return with the list still empty and a texture completeness of 0.
    TerrainChunkTree lone;
    lone.Update(List({far}));
    EXPECT_TRUE(lone.GetVisibleNodes().IsEmpty());
    EXPECT_FLOAT_EQ(lone.GetTextureCompleteness(), 0.0f);
}

TEST_F(TerrainChunkTreeUpdateTest, ANodeListedInPlaceOfItsChildrenReleasesTheirMeshes)
{
    Terrain t;
    Grid(t, 4, 4);
    TerrainChunkTree& tree = t.GetChunkTree();
    Object*           camera = Camera(Vector3(64, 40, 400));
    t.SetLODSwitchThreshold(0.0f);
    // One Update is enough here: the grid has 16 leaves and a frame may build 16 meshes. A larger
    // grid would leave some leaves waiting for later frames.
    tree.Update(List({camera}));
    const uint32_t root = tree.GetRoots()[0];
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
        if (tree.GetNode(i)->IsLeaf()) { ASSERT_NE(MeshOf(tree.GetNode(i)), nullptr) << i; }
    // The root is large enough for the camera, its children are not: it is listed in their
    // place. (A root that is not refined at all is listed without releasing anything.)
    const float threshold = 0.5f;
    // These two checks guard the premise, not the tree. The root spans 128 x 128 units and its
    // children 64 x 64, so a child's diagonal is about half as long and 0.5 falls between the
    // ratios. If the camera or the grid changes, they fail before the real expectations do.
    ASSERT_GE(Ratio(*tree.GetNode(root), camera), threshold);
    for (int32_t child : tree.GetNode(root)->children) ASSERT_LT(Ratio(*tree.GetNode(uint32_t(child)), camera), threshold);
    t.SetLODSwitchThreshold(threshold);
    tree.Update(List({camera}));
    ASSERT_EQ(Listed(tree), std::vector<int32_t>{int32_t(root)});
    EXPECT_NE(MeshOf(tree.GetNode(root)), nullptr);
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        if (i == root) continue;
        // The nodes below the root give up their meshes and are marked out of date, so they have
        // to be handled again when listed. The rings still hold references, which the next step
        // relies on.
        EXPECT_EQ(MeshOf(tree.GetNode(i)), nullptr) << i;
        EXPECT_NE(tree.GetNode(i)->flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate, 0u) << i;
    }
    // Coming back within the ring, the leaves take their kept meshes: nothing is built.
    std::map<uint32_t, GFXMesh*> kept;
    // The pointers are taken while the leaves are bare, so the rings are what keeps these meshes
    // alive.
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
        if (tree.GetNode(i)->IsLeaf()) kept[i] = tree.FindKeptMesh(i);
    const uint32_t ringBefore = tree.GetKeptMeshCount();
    t.SetLODSwitchThreshold(0.0f);
    tree.Update(List({camera}));
    // A newly built mesh would enter the ring, which is far from full with a tree of 21 nodes, so
    // an unchanged count means that no build took place. The pointer comparison below then shows
    // that each leaf got its own mesh back.
    EXPECT_EQ(tree.GetKeptMeshCount(), ringBefore) << "no mesh was built";
    for (const auto& k : kept)
    {
        ASSERT_NE(k.second, nullptr);
        EXPECT_EQ(MeshOf(tree.GetNode(k.first)), k.second) << k.first;
    }
    // Emptying the rings drops one reference of each kept mesh.
    GFXMesh* mesh = kept.begin()->second;
    // The leaf holds a reference besides the ring's, so the pointer can still be read after
    // ReleaseCaches.
    const uint32_t references = mesh->GetRefCount();
    tree.ReleaseCaches();
    EXPECT_EQ(tree.GetKeptMeshCount(), 0u);
    EXPECT_EQ(mesh->GetRefCount(), references - 1);
    EXPECT_EQ(tree.FindKeptMesh(kept.begin()->first), nullptr);
}

TEST_F(TerrainChunkTreeUpdateTest, NodeMeshes)
{
    Terrain t;
    Grid(t, 4, 4);
    TerrainChunkTree& tree = t.GetChunkTree();
    const uint32_t    root = tree.GetRoots()[0];
    // Child 2 of the root covers chunks 2, 3, 6, 7; its child 3 is the leaf of chunk 7.
    const uint32_t interior = uint32_t(tree.GetNode(root)->children[2]);
    // Children are numbered by row half plus twice the column half. Child 2 is the right column
    // half and the upper row half, and within it child 3 is the second column and second row:
    // chunk 7.
    const uint32_t leaf     = uint32_t(tree.GetNode(interior)->children[3]);
    ASSERT_EQ(tree.GetNode(leaf)->chunk, 7);
    const float bottom = tree.GetBox().min.y;
    ASSERT_FLOAT_EQ(bottom, 0.0f);

    struct Case
    {
        uint32_t node;
        bool     interior;
        uint32_t vertices, indices, drawn;
        float    cell;
    };
    // With 32 cells a side a node has 33 x 33 = 1089 vertices and 32 x 32 x 6 = 6144 indices. An
    // interior node adds four skirts of 33 vertices and 32 x 6 indices each, 132 and 768 in all,
    // but its drawn count stays at the grid's 6144. The cell is the node's width over 32: 64 / 32
    // = 2 and 32 / 32 = 1.
    const Case cases[] = {
        {interior, true, 33 * 33 + 132, 6 * 1024 + 768, 6144, 2.0f},
        {leaf, false, 1089, 6144, 6144, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.interior ? "interior node" : "leaf");
        TerrainChunkTreeNode& n = *tree.GetNode(c.node);
        // BuildNodeGeometry works only on a node marked out of date, so this has to hold before
        // the call.
        ASSERT_NE(n.flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate, 0u);
        EXPECT_TRUE(tree.BuildNodeGeometry(c.node));
        EXPECT_EQ(n.flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate, 0u);
        GFXMesh* mesh = MeshOf(&n);
        ASSERT_NE(mesh, nullptr);
        // The node and the ring share one mesh object; no copy is made for the ring.
        EXPECT_EQ(tree.FindKeptMesh(c.node), mesh);
        ASSERT_EQ(mesh->GetSubsetCount(), 1u);
        GFXMeshSubset*   subset   = mesh->GetSubset(0);
        GFXVertexBuffer* vertices = subset->GetVertexBuffer();
        GFXIndexBuffer*  indices  = subset->GetIndexBuffer();
        ASSERT_TRUE(vertices && indices);
        EXPECT_EQ(vertices->GetFormat(), 1u);
        EXPECT_EQ(vertices->GetVertexCount(), c.vertices);
        EXPECT_EQ(indices->GetIndexSize(), 2u);
        EXPECT_EQ(indices->GetIndexCount(), c.indices);
        // Takes the smaller of count and limit, so a limit above the index count does not matter
        // for the leaf. For the interior node the limit has to cut off the skirts, whose indices
        // come last.
        EXPECT_EQ(std::min(indices->GetIndexCount(), indices->GetDrawLimit()), c.drawn);

        // Material and instance.
        GFXMeshInstance* instance = n.object->GetShapeAttributes()->GetMeshInstance();
        EXPECT_NE(instance->GetStateFlags() & GFXMeshInstance::kStateTerrainNode, 0u);
        GFXMaterial* material = instance->GetSubsetMaterial(0);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material, tree.GetMaterial());
        const uint32_t wanted = GFXMaterial::kFlagShadowReceiver | GFXMaterial::kFlagShadowCaster | GFXMaterial::kFlagVertexColors |
                                GFXMaterial::kFlagLightmapMode;
        EXPECT_EQ(material->GetFlags() & wanted, wanted);

        // Vertices: grid point (i along x, j along z) at the nearest sample below it.
        ASSERT_TRUE(vertices->Lock(GFXVertexBuffer::kLockModeRead, 0, c.vertices, 0));
        const float*   v = static_cast<const float*>(vertices->GetLockPointer());
        const Vector3  p = n.object->GetTransform().GetGlobalTranslation();
        // The node's object stands at the node's centre and the vertices are relative to it, so
        // the grid starts 16 cells before it: at -32 for the interior node and at -16 for the
        // leaf.
        const float    start = -c.cell * 16.0f;
        auto expectVertex = [&](uint32_t at, uint32_t i, uint32_t j, bool skirt) {
            const float x = start + float(i) * c.cell, z = start + float(j) * c.cell;
            const float wx = p.x + x, wz = p.z + z;
            // Points inside the 4 x 4 grid: the chunk and sample under them.
            const uint32_t column = std::min(uint32_t(wx / kChunk), 3u), row = std::min(uint32_t(wz / kChunk), 3u);
            // Truncation picks the sample at or below the point. For the interior node i = 5 gives
            // x = -22, world 74, column 2 and (74 - 64) / 32 * 8 = 2.5, so sample 2. At world x
            // 128 the column is held at 3 and the sample becomes 8, the last one.
            const uint32_t xi = uint32_t((wx - float(column) * kChunk) / kChunk * 8.0f);
            // No clamp is needed along z: the interior node's far edge, z = 64, already belongs to
            // row 2, so its sample 0 is taken from the chunk beyond the node.
            const uint32_t zi = uint32_t((wz - float(row) * kChunk) / kChunk * 8.0f);
            float h = SampleHeight(column + 4 * row, zi, std::min(xi, 8u));
            // A skirt vertex hangs 10 units below the edge point it belongs to, but not below the
            // terrain's bottom.
            if (skirt) h = std::max(h - 10.0f, bottom);
            // A vertex is eight floats: position in 0 to 2, normal in 3 to 5, texture coordinates
            // in 6 and 7.
            const float* e = v + at * 8;
            EXPECT_FLOAT_EQ(e[0], x) << at;
            EXPECT_FLOAT_EQ(e[1], h) << at;
            EXPECT_FLOAT_EQ(e[2], z) << at;
            const Vector3 normal = SampleNormal(zi, std::min(xi, 8u));
            // Normals are stored as signed bytes, so the expected value goes through the same
            // truncation. The y part is the same for all samples and would not tell them apart, so
            // only x and z are compared.
            EXPECT_NEAR(e[3], float(int8_t(normal.x * 127.0f)) / 127.0f, 1e-6f) << at;
            EXPECT_NEAR(e[5], float(int8_t(normal.z * 127.0f)) / 127.0f, 1e-6f) << at;
            // The first texture coordinate runs along z and the second along x, each from 0 to 1
            // over the node.
            EXPECT_FLOAT_EQ(e[6], float(j) / 32.0f) << at;
            EXPECT_FLOAT_EQ(e[7], float(i) / 32.0f) << at;
        };
        // The grid is stored with x as the outer index, hence vertex i * 33 + j. The odd indices
        // fall between samples and so exercise the truncation.
        for (uint32_t i : {0u, 1u, 5u, 17u, 31u})
            for (uint32_t j : {0u, 3u, 16u, 30u}) expectVertex(i * 33 + j, i, j, false);
        if (c.interior)
        {
            // The skirts follow the grid as four strips of 33 vertices: the edges at lowest z,
            // highest z, lowest x and highest x, in that order.
            const uint32_t s0 = 33 * 33;
            for (uint32_t k : {0u, 7u, 20u, 31u})
            {
                expectVertex(s0 + k, k, 0, true);
                expectVertex(s0 + 33 + k, k, 32, true);
                expectVertex(s0 + 33 * 2 + k, 0, k, true);
                expectVertex(s0 + 33 * 3 + k, 32, k, true);
            }
            // Over the high chunk 3 the skirt hangs 10 below its edge, elsewhere it stops at
            // the terrain's bottom.
            EXPECT_GT(v[(s0 + 20) * 8 + 1], bottom + 5.0f);
            // Vertex 7 of the first strip is at world x 78, over chunk 2 at height 1.75; 10 lower
            // would be below 0, so it stops at the bottom. Vertex 20 above is at x 104, over chunk
            // 3 at 21.375, and hangs at 11.375.
            EXPECT_FLOAT_EQ(v[(s0 + 7) * 8 + 1], bottom);
        }
        vertices->Unlock();

        // Indices: the grid's first two triangles, then the skirts after the grid.
        const uint16_t* x = static_cast<const uint16_t*>(indices->GetData());
        // With z as the inner index, 0 and 1 are neighbours along z and 33 is the next one along
        // x. The first cell is split along the diagonal from 0 to 34.
        EXPECT_EQ(std::vector<uint16_t>(x, x + 6), (std::vector<uint16_t>{0, 1, 34, 34, 33, 0}));
        uint16_t top = 0;
        for (uint32_t k = 0; k < c.indices; ++k) top = std::max(top, x[k]);
        EXPECT_EQ(top, c.vertices - 1) << "every vertex is used, none beyond";
        if (c.interior)
        {
            const uint16_t s0 = 33 * 33;
            // The first skirt cell joins grid vertices 0 and 33, neighbours along x on the edge of
            // lowest z, with the strip's first two vertices below them.
            EXPECT_EQ(std::vector<uint16_t>(x + 6144, x + 6150), (std::vector<uint16_t>{0, uint16_t(s0 + 1), s0, uint16_t(s0 + 1), 0, 33}));
        }
    }
    // A node whose geometry is current is left alone.
    GFXMesh* built = MeshOf(tree.GetNode(leaf));
    tree.BuildNodeGeometry(leaf);
    EXPECT_EQ(MeshOf(tree.GetNode(leaf)), built);
}

TEST_F(TerrainChunkTreeUpdateTest, MeshResolutionIsLimitedAndAFailedMeshLeavesTheNodeBare)
{
    Terrain t;
    Grid(t, 2, 2);
    TerrainChunkTree& tree = t.GetChunkTree();
    const uint32_t    root = tree.GetRoots()[0];
    const uint32_t    leaf = uint32_t(tree.GetNode(root)->children[0]);
    struct Case
    {
        uint8_t  stored;
        uint32_t node, vertices, indices;
    };
    // One cell needs 4 vertices and 6 indices; on the root four skirts add 2 vertices and 6
    // indices each. At 253 the root has 64516 + 1016 = 65532 vertices, which 16-bit indices can
    // still reach. At 254 it would have 65025 + 1020 = 66045, too many, so 253 is the largest
    // usable value.
    const Case cases[] = {
        {0, leaf, 4, 6},                               // used as 1
        {1, root, 4 + 8, 6 + 24},
        {253, root, 254 * 254 + 4 * 254, 6 * 253 * 253 + 24 * 253},
        {255, root, 254 * 254 + 4 * 254, 6 * 253 * 253 + 24 * 253}, // used as 253: within 16 bits
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.stored));
        t.SetNodeMeshResolution(c.stored);
        // The rings are emptied and the node invalidated before each build. Otherwise a mesh of
        // the previous resolution could be kept or found again, and the counts would be those of
        // the case before.
        tree.ReleaseCaches();
        tree.InvalidateNodeGeometry(c.node);
        tree.BuildNodeGeometry(c.node);
        GFXMesh* mesh = MeshOf(tree.GetNode(c.node));
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetSubset(0)->GetVertexBuffer()->GetVertexCount(), c.vertices);
        EXPECT_EQ(mesh->GetSubset(0)->GetIndexBuffer()->GetIndexCount(), c.indices);
        EXPECT_EQ(t.GetNodeMeshResolution(), c.stored) << "the stored value is kept";
    }
    t.SetNodeMeshResolution(32);

    // The mesh cannot be created: no mesh, flag cleared, nothing kept.
    tree.ReleaseCaches();
    tree.InvalidateNodeGeometry(leaf);
    // Set right before the build, so that the build's own first allocation is the one to fail.
    Memory::FailNextAllocations(1);
    // The call still reports true and clears the flag, so a later call finds the node current and
    // leaves it alone until something invalidates it again.
    EXPECT_TRUE(tree.BuildNodeGeometry(leaf));
    EXPECT_EQ(MeshOf(tree.GetNode(leaf)), nullptr);
    EXPECT_EQ(tree.GetNode(leaf)->flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate, 0u);
    EXPECT_EQ(tree.GetKeptMeshCount(), 0u);

    // RefreshChunkNode builds or invalidates the chunk's first leaf.
    tree.RefreshChunkNode(3, true);
    const uint32_t leaf3 = uint32_t(tree.GetNode(root)->children[3]);
    ASSERT_EQ(tree.GetNode(leaf3)->chunk, 3);
    EXPECT_NE(MeshOf(tree.GetNode(leaf3)), nullptr);
    // With false the leaf loses its mesh at once and is only marked, so the mesh is built when the
    // node next needs it.
    tree.RefreshChunkNode(3, false);
    EXPECT_EQ(MeshOf(tree.GetNode(leaf3)), nullptr);
    EXPECT_NE(tree.GetNode(leaf3)->flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate, 0u);
}

TEST_F(TerrainChunkTreeUpdateTest, TheMeshRingKeepsTheLast92)
{
    Terrain t;
    Grid(t, 16, 8); // two roots of 8 x 8 chunks: 170 nodes
    TerrainChunkTree& tree = t.GetChunkTree();
    ASSERT_GT(tree.GetNodeCount(), TerrainChunkTree::kRingSize);
    // One cell per node keeps the more than 92 builds of this test small.
    t.SetNodeMeshResolution(1);
    // Building in index order makes node 0 the oldest entry of the ring and node 1 the next.
    for (uint32_t i = 0; i < TerrainChunkTree::kRingSize; ++i) tree.BuildNodeGeometry(i);
    EXPECT_EQ(tree.GetKeptMeshCount(), TerrainChunkTree::kRingSize);
    GFXMesh*       oldest     = tree.FindKeptMesh(0);
    const uint32_t references = oldest->GetRefCount();
    // One mesh more than the ring holds: the count stays the same and the oldest entry makes room.
    tree.BuildNodeGeometry(TerrainChunkTree::kRingSize);
    EXPECT_EQ(tree.GetKeptMeshCount(), TerrainChunkTree::kRingSize);
    EXPECT_EQ(tree.FindKeptMesh(0), nullptr) << "the oldest went first";
    // Only the ring's reference is dropped. Node 0 has its own, which is why the mesh can still be
    // read here.
    EXPECT_EQ(oldest->GetRefCount(), references - 1);
    EXPECT_EQ(MeshOf(tree.GetNode(0)), oldest) << "the node still holds its own";
    EXPECT_NE(tree.FindKeptMesh(1), nullptr);
    EXPECT_NE(tree.FindKeptMesh(TerrainChunkTree::kRingSize), nullptr);
}
TEST_F(TerrainChunkTreeUpdateTest, ChunkChangesReachTheNodes)
{
    Terrain t;
    Grid(t, 4, 4);
    TerrainChunkTree& tree   = t.GetChunkTree();
    Object*           camera = Camera(Vector3(64, 40, 400));
    t.SetLODSwitchThreshold(0.0f);
    tree.Update(List({camera}));
    ASSERT_GT(tree.GetKeptMeshCount(), 0u);
    // The leaf of chunk 5 and its ancestors.
    std::vector<uint32_t> path;
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
        if (tree.GetNode(i)->chunk == 5) path.push_back(i);
    // Only the leaf carries the chunk index, so exactly one node may match. The walk up the
    // parents then gives leaf, quarter and root: three nodes in a 4 x 4 grid.
    ASSERT_EQ(path.size(), 1u);
    while (tree.GetNode(path.back())->parent >= 0) path.push_back(uint32_t(tree.GetNode(path.back())->parent));
    ASSERT_EQ(path.size(), 3u);
    // At threshold 0 only the leaves were built, so the interior nodes are still marked. Clearing
    // the flag everywhere makes the count of marked nodes below show the effect of the chunk
    // change alone.
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i) tree.GetNode(i)->flags &= ~uint32_t(TerrainChunkTreeNode::kFlagGeometryOutOfDate);
    GFXMesh* before = MeshOf(tree.GetNode(path[0]));

    t.SetChunkGeometryModified(5, true);
    EXPECT_EQ(tree.GetKeptMeshCount(), 0u) << "the rings were emptied";
    EXPECT_EQ(t.GetChunk(5)->GetFlags() & TerrainChunk::kFlagsModified, 0u) << "the tree took the change over";
    for (uint32_t n : path) EXPECT_NE(tree.GetNode(n)->flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate, 0u) << n;
    uint32_t outOfDate = 0;
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
        outOfDate += (tree.GetNode(i)->flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate) != 0;
    EXPECT_EQ(outOfDate, 3u) << "no other node";
    // The threshold is still 0, so of the three marked nodes only the leaf is listed and rebuilt
    // by this Update.
    tree.Update(List({camera}));
    EXPECT_EQ(tree.GetNode(path[0])->flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate, 0u);
    EXPECT_NE(MeshOf(tree.GetNode(path[0])), nullptr);
    EXPECT_NE(MeshOf(tree.GetNode(path[0])), before) << "rebuilt when listed again";

    // A new texture-1 name: the leaf takes it; only the layer-1 failure bit is cleared, on
    // the leaf and every ancestor.
    const uint32_t failed = TerrainChunkTreeNode::kFlagsTextureFailed;
    // Sets the failure bits of all texture layers on the whole path, so that it shows which ones
    // the change clears and which it leaves.
    for (uint32_t n : path) tree.GetNode(n)->flags |= failed;
    t.GetChunk(5)->SetTexture1Name(String("fresh"));
    // Writing the name on the chunk is only half of the change. This call marks it modified and
    // makes the tree take it over, after which the chunk's modified bits are clear again.
    t.SetChunkTexture1Modified(5, true);
    EXPECT_EQ(t.GetChunk(5)->GetFlags() & TerrainChunk::kFlagsModified, 0u);
    EXPECT_STREQ(tree.GetNode(path[0])->textureNames[1].Chars(), "fresh");
    EXPECT_STREQ(tree.GetNode(path[0])->textureNames[0].Chars(), "a5");
    for (uint32_t n : path)
        EXPECT_EQ(tree.GetNode(n)->flags & failed, failed & ~uint32_t(TerrainChunkTreeNode::kFlagTexture1Failed)) << n;
}

TEST_F(TerrainChunkTreeUpdateTest, HeightRangeRaisesTheTopButNeverLowersIt)
{
    Terrain t;
    Grid(t, 2, 2);
    const float top = t.GetBoxMax().y;
    // The top is chunk 3's last sample, 26.375. Chunk 0 reaches only 6, so raising one of its
    // samples has to lift chunk, terrain and tree together.
    ASSERT_FLOAT_EQ(top, SampleHeight(3, 8, 8));
    TerrainChunkGeometry& g = t.GetChunk(0)->GetGeometry();
    g.SetHeight(2, 2, top + 50.0f);
    t.UpdateChunkHeightRange(0);
    EXPECT_FLOAT_EQ(t.GetChunk(0)->GetBox().max.y, top + 50.0f);
    // Sample (0, 0) of chunk 0 is still 0, so the lower end does not move with the upper one.
    EXPECT_FLOAT_EQ(t.GetChunk(0)->GetBox().min.y, 0.0f);
    EXPECT_FLOAT_EQ(t.GetBoxMax().y, top + 50.0f);
    EXPECT_FLOAT_EQ(t.GetChunkTree().GetBox().max.y, top + 50.0f);
    g.SetHeight(2, 2, 1.0f);
    t.UpdateChunkHeightRange(0);
    // The chunk's own box is worked out anew from its samples and falls back to 6, its last
    // sample. Only the terrain's box keeps the height once reached.
    EXPECT_LT(t.GetChunk(0)->GetBox().max.y, top);
    EXPECT_FLOAT_EQ(t.GetBoxMax().y, top + 50.0f) << "lowering a chunk does not lower the top";
}

TEST_F(TerrainChunkTreeUpdateTest, NodeMeshesAreBuiltAFewAFrameWithinTheTerrainsBudget)
{
    // 256 leaves listed at once, whose meshes of the largest resolution take about 2.8 MB
    // each: a frame builds at most 16 of them, and the meshes alive never pass 256 MB. A
    // listed node without its mesh yet is drawn with its nearest ancestor's: every listed
    // node has a mesh, and none lies below another.
    Terrain t;
    Grid(t, 16, 16);
    TerrainChunkTree& tree = t.GetChunkTree();
    t.SetNodeMeshResolution(253);
    t.SetLODSwitchThreshold(0.0f);
    const uint32_t root = tree.GetRoots()[0];
    // Gives every leaf an ancestor with a mesh from the first frame on, without which the
    // expectation that each listed node has a mesh could not hold before the leaves are built.
    tree.BuildNodeGeometry(root); // as a tree read from a file has it
    Object* camera = Camera(Vector3(256, 100, 700));
    // Collects the meshes held by nodes and by the rings. A mesh is often held by both, and the
    // set counts it once, as the tree's own byte count has to.
    auto alive = [&tree]() {
        std::set<GFXMesh*> meshes;
        for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
            for (GFXMesh* mesh : {MeshOf(tree.GetNode(i)), tree.FindKeptMesh(i)})
                if (mesh) meshes.insert(mesh);
        return meshes;
    };
    auto bytes = [](const std::set<GFXMesh*>& meshes) {
        uint64_t total = 0;
        for (GFXMesh* mesh : meshes)
        {
            const GFXMeshSubset* subset = mesh->GetSubset(0);
            // A leaf at this resolution takes 64516 x 32 + 384054 x 2 = 2832620 bytes. All 256
            // leaves would need about 725 million, so the budget, not the number of leaves, ends
            // the building.
            total += uint64_t(subset->GetVertexBuffer()->GetVertexCount()) * subset->GetVertexBuffer()->GetStride() +
                     uint64_t(subset->GetIndexBuffer()->GetIndexCount()) * subset->GetIndexBuffer()->GetIndexSize();
        }
        return total;
    };
    std::set<GFXMesh*> before = alive();
    // At 16 meshes a frame the budget is used up after about six frames, so twelve cover both the
    // filling and the frames in which little or nothing more fits.
    for (int frame = 0; frame < 12; ++frame)
    {
        SCOPED_TRACE(frame);
        tree.Update(List({camera}));
        const std::set<GFXMesh*> now = alive();
        size_t built = 0;
        // Counts the meshes that were not alive after the previous frame. The first frame is
        // compared with the state that has only the root's mesh.
        for (GFXMesh* mesh : now) built += before.count(mesh) ? 0 : 1;
        EXPECT_LE(built, size_t(TerrainChunkTree::kMaxMeshBuildsPerFrame));
        EXPECT_LE(bytes(now), TerrainChunkTree::kMaxNodeMeshBytes);
        EXPECT_EQ(tree.GetNodeMeshBytes(), bytes(now));
        std::set<int32_t> listed;
        for (const TerrainVisibleNode& v : tree.GetVisibleNodes()) listed.insert(v.node);
        for (int32_t node : listed)
        {
            EXPECT_NE(MeshOf(tree.GetNode(uint32_t(node))), nullptr) << node;
            // Walks up to the root. If a listed node had a listed ancestor, the same ground would
            // be drawn twice.
            for (int32_t a = tree.GetNode(uint32_t(node))->parent; a >= 0; a = tree.GetNode(uint32_t(a))->parent)
                EXPECT_EQ(listed.count(a), 0u) << node << " lies below " << a;
        }
        before = now;
    }
}

TEST_F(TerrainChunkTreeUpdateTest, ReadTreesHaveTheirRootMeshes)
{
    Terrain source;
    Grid(source, 4, 4);
    TerrainRecordBytes io;
    ASSERT_TRUE(source.Save(io.Writing()));
    // The written bytes are copied out before the same helper is switched to reading.
    const std::string bytes = io.Written();
    Terrain copy;
    ASSERT_TRUE(copy.Load(io.Reading(bytes)));
    const TerrainChunkTree& tree = copy.GetChunkTree();
    ASSERT_EQ(tree.GetNodeCount(), source.GetChunkTree().GetNodeCount());
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        // After loading, only roots have a mesh and are current. Every other node is bare and
        // marked, so its mesh is left to a later build.
        const bool root = tree.GetNode(i)->parent < 0;
        EXPECT_EQ(MeshOf(tree.GetNode(i)) != nullptr, root) << i;
        EXPECT_EQ((tree.GetNode(i)->flags & TerrainChunkTreeNode::kFlagGeometryOutOfDate) == 0, root) << i;
    }
}
} // namespace
