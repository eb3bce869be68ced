/*
 * Checks how GFXMeshSubsetTree sorts a subset's triangles into a binary tree of boxes and then
 * gathers the ones a frustum can see. Helpers turn plain lists into vertex and index buffers, and
 * read a built tree back as one run of indices per node. Many meshes here are flat triangles
 * standing at chosen x values, so vertex v belongs to triangle v / 3 and the expected splits can
 * be worked out from x alone. CollectVisibleIndices copies runs that Build has laid out, so a
 * build comes before it; that test also brings up a Mesa device for its dynamic destination
 * buffer.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubsetTree.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GLES2Recorder.h"
#include "support/MesaDevice.h"

namespace
{
typedef std::array<float, 3> P;
typedef std::array<uint16_t, 3> Tri;

// Format 20 (position, texture coordinates): only positions matter to the tree.
GFXVertexBuffer* Vertices(const std::vector<P>& points)
{
    // The caller owns the returned buffer and must release it. An empty list returns before the
    // lock, as there is nothing to write.
    GFXVertexBuffer* buffer = nullptr;
    EXPECT_TRUE(GFXVertexBuffer::Create(20, 0, uint32_t(points.size()), buffer));
    if (points.empty() || !buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0)) return buffer;
    uint8_t* out = static_cast<uint8_t*>(buffer->GetLockPointer());
    // Each vertex takes 20 bytes, of which the first 12 are the position. The other 8 are left
    // unwritten.
    for (size_t i = 0; i < points.size(); ++i) std::memcpy(out + 20 * i, points[i].data(), 12);
    buffer->Unlock();
    return buffer;
}

GFXIndexBuffer* Indices(uint8_t size, const std::vector<uint32_t>& values)
{
    // size is the width of one index in bytes, 2 or 4. The caller releases the buffer.
    GFXIndexBuffer* buffer = nullptr;
    EXPECT_TRUE(GFXIndexBuffer::Create(size, 0, 0, uint32_t(values.size()), buffer));
    if (values.empty() || !buffer->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, 0)) return buffer;
    uint8_t* out = static_cast<uint8_t*>(buffer->GetLockedData());
    for (size_t i = 0; i < values.size(); ++i)
    {
        // Used for 2-byte buffers only, where a value above 65535 would lose its upper half. Large
        // values therefore need size 4.
        const uint16_t narrow = uint16_t(values[i]);
        if (size == 2) std::memcpy(out + 2 * i, &narrow, 2);
        else std::memcpy(out + 4 * i, &values[i], 4);
    }
    buffer->Unlock();
    return buffer;
}

// Triangle k is flat at x = xs[k]: (x, 0, 0), (x, 1, 0), (x, 0, 1), vertices 3k .. 3k + 2.
std::vector<P> FlatTriangles(const std::vector<float>& xs)
{
    // Vertices are never shared between triangles, which lets the tests map an index back: with xs
    // = {0, 1, 2}, vertex 5 is in triangle 5 / 3 = 1, at x = 1.
    std::vector<P> points;
    for (float x : xs)
    {
        points.push_back({x, 0, 0});
        points.push_back({x, 1, 0});
        points.push_back({x, 0, 1});
    }
    return points;
}

std::vector<uint16_t> NodeRun(const GFXMeshSubsetTree& tree, int32_t node)
{
    // firstIndex and indexCount count single indices, not triangles, so a run of 48 is 16
    // triangles. The run is copied out and can be compared without touching the tree.
    const GFXMeshSubsetTreeNode& n = tree.GetNodes()[uint32_t(node)];
    const uint16_t* first = tree.GetIndices().GetItems() + n.firstIndex;
    return std::vector<uint16_t>(first, first + n.indexCount);
}

void PreOrder(const GFXMeshSubsetTree& tree, int32_t node, std::vector<uint16_t>& out)
{
    // A missing child is -1, which ends the recursion. The node's own run comes first, then
    // childA's whole branch, then childB's; the collecting test expects exactly this order.
    if (node < 0) return;
    const std::vector<uint16_t> run = NodeRun(tree, node);
    out.insert(out.end(), run.begin(), run.end());
    PreOrder(tree, tree.GetNodes()[uint32_t(node)].childA, out);
    PreOrder(tree, tree.GetNodes()[uint32_t(node)].childB, out);
}

// A frustum that is exactly the box [lo, hi].
Frustum BoxFrustum(const P& lo, const P& hi)
{
    Frustum f;
    // The normals point into the box, so a point inside gives zero or more for every plane. With
    // hi[0] = 20 this plane gives 5 at x = 15, 0 at x = 20 and -5 at x = 25.
    f.planes[0] = Plane(-1, 0, 0, hi[0]);
    f.planes[1] = Plane(1, 0, 0, -lo[0]);
    f.planes[2] = Plane(0, 1, 0, -lo[1]);
    f.planes[3] = Plane(0, -1, 0, hi[1]);
    f.planes[4] = Plane(0, 0, -1, hi[2]);
    f.planes[5] = Plane(0, 0, 1, -lo[2]);
    return f;
}

std::vector<uint16_t> Collected(GFXIndexBuffer* destination)
{
    // The draw count, not the buffer's capacity, says how much of the data belongs to the last
    // walk. The data is read as 16-bit, so the destination must have 2-byte indices.
    const uint16_t* data = static_cast<const uint16_t*>(destination->GetData());
    return std::vector<uint16_t>(data, data + destination->GetDrawCount());
}
}

TEST(GFXMeshSubsetTree, SmallSubsetsAreOneLeafAndBadInputsGiveNoTree)
{
    std::vector<float> xs;
    // 16 triangles, or 48 indices, are the most a leaf takes, so this is the largest subset that
    // needs no split.
    for (int k = 0; k < 16; ++k) xs.push_back(float(k));
    GFXVertexBuffer* vertices = Vertices(FlatTriangles(xs));
    GFXMeshSubsetTree tree;
    ASSERT_TRUE(tree.Build(vertices, nullptr, GFXMeshSubsetTree::kDefaultBudget));
    ASSERT_EQ(tree.GetNodes().GetCount(), 1u);
    EXPECT_EQ(tree.GetNodes()[0].childA, -1);
    EXPECT_EQ(tree.GetNodes()[0].childB, -1);
    EXPECT_EQ(tree.GetNodes()[0].parent, -1);
    std::vector<uint16_t> expected;
    for (uint16_t i = 0; i < 48; ++i) expected.push_back(i); // 0 .. n-1 without an index buffer
    EXPECT_EQ(NodeRun(tree, 0), expected);
    EXPECT_EQ(tree.GetNodes()[0].boxMin.x, 0.0f);
    EXPECT_EQ(tree.GetNodes()[0].boxMax.x, 15.0f);
    EXPECT_EQ(tree.GetDepth(), 1u);

    // Refused inputs leave the tree empty.
    GFXIndexBuffer* none = Indices(2, {});
    // An index buffer without entries is refused, and the node left by the successful build above
    // must be gone afterwards.
    EXPECT_FALSE(tree.Build(vertices, none, 32));
    EXPECT_EQ(tree.GetNodes().GetCount(), 0u);
    EXPECT_FALSE(tree.Build(nullptr, nullptr, 32));
    none->Release();
    vertices->Release();

    // Two triangles with every corner at the origin are refused as well.
    GFXVertexBuffer* origin = Vertices(std::vector<P>(6, P{0, 0, 0}));
    EXPECT_FALSE(tree.Build(origin, nullptr, 32));
    EXPECT_EQ(tree.GetNodes().GetCount(), 0u);
    EXPECT_EQ(tree.GetIndices().GetCount(), 0u);
    origin->Release();

    // The vertex count is the only difference between the rounds: 65535 vertices, which make 21845
    // whole triangles, are taken, and one more is refused.
    for (uint32_t count : {65535u, 65536u})
    {
        std::vector<P> points(count, P{1, 2, 3});
        // One vertex apart from the rest gives the box a size, from (1, 2, 3) to (4, 5, 6).
        points[7] = P{4, 5, 6};
        GFXVertexBuffer* many = Vertices(points);
        EXPECT_EQ(tree.Build(many, nullptr, 32), count == 65535u) << count;
        many->Release();
    }
}

TEST(GFXMeshSubsetTree, IndicesAreNarrowedAndBadTrianglesSkipped)
{
    GFXVertexBuffer* vertices = Vertices(FlatTriangles({0, 1, 2}));
    GFXMeshSubsetTree tree;
    // 32-bit indices: the second triangle names vertex 0x10001, which would be 1 once cut,
    // and the trailing entries are no whole triangle.
    GFXIndexBuffer* wide = Indices(4, {8, 7, 6, 0x10001, 1, 2, 5, 4, 3, 0, 1});
    // The 11 entries make three triangles and two left over. The first and third survive with
    // their corner order unchanged, which keeps their winding.
    ASSERT_TRUE(tree.Build(vertices, wide, 32));
    EXPECT_EQ(NodeRun(tree, 0), (std::vector<uint16_t>{8, 7, 6, 5, 4, 3}));
    wide->Release();
    // Nine vertices allow indices 0 to 8, so 9 is the first one out of range. Its whole triangle
    // is dropped, not just the one index.
    GFXIndexBuffer* narrow = Indices(2, {0, 1, 2, 9, 1, 2, 3, 4, 5});
    ASSERT_TRUE(tree.Build(vertices, narrow, 32));
    EXPECT_EQ(NodeRun(tree, 0), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    narrow->Release();
    vertices->Release();
}

TEST(GFXMeshSubsetTree, LongestAxis)
{
    // Axes are numbered from 1: x is 1, y is 2, z is 3. On a tie the later axis wins, so {2, 2, 1}
    // gives 2 and {1, 1, 1} gives 3.
    struct Case { P size; uint8_t axis; } cases[] = {
        {{3, 2, 1}, 1}, {{2, 2, 1}, 2}, {{2, 1, 2}, 3}, {{1, 1, 1}, 3}, {{1, 2, 2}, 3},
        {{1, 3, 2}, 2}, {{2, 1, 3}, 3}, {{-5, 1, 1}, 1}, // an inverted box counts by its length
    };
    for (const Case& c : cases)
    {
        GFXMeshSubsetTreeNode node{};
        node.boxMin = Vector3(10, 10, 10);
        // Starting at 10 makes sure the sizes are compared and not the corners themselves. The
        // size -5 puts boxMax.x at 5, below boxMin.x.
        node.boxMax = Vector3(10 + c.size[0], 10 + c.size[1], 10 + c.size[2]);
        EXPECT_EQ(GFXMeshSubsetTree::GetLongestAxis(node), c.axis) << c.size[0] << " " << c.size[1] << " " << c.size[2];
    }
}

TEST(GFXMeshSubsetTree, SplitsSendPlaneTrianglesAboveAndKeepCrossingOnesAtTheNode)
{
    // 8 triangles on each side of x = 0, one lying in the plane x = 0 and one crossing it:
    // the mean of x is 0, so the split plane is x = 0.
    std::vector<float> xs;
    // The two rows mirror each other, -10 to -9.125 and 10 to 9.125. Steps of 0.125 are exact in a
    // float, so the rows cancel without a rounding error and splitValue can be compared for
    // equality.
    for (int k = 0; k < 8; ++k) xs.push_back(-10.0f + 0.125f * k);
    for (int k = 0; k < 8; ++k) xs.push_back(10.0f - 0.125f * k);
    xs.push_back(0.0f);
    std::vector<P> points = FlatTriangles(xs);
    points.push_back({-1, 0, 0});
    points.push_back({1, 1, 0});
    points.push_back({1, 0, 1});
    GFXVertexBuffer* vertices = Vertices(points);
    GFXMeshSubsetTree tree;
    ASSERT_TRUE(tree.Build(vertices, nullptr, 32));
    // 8 + 8 + 1 + 1 = 18 triangles are over the leaf limit of 16, which forces one split: the root
    // and two children.
    ASSERT_EQ(tree.GetNodes().GetCount(), 3u);
    const GFXMeshSubsetTreeNode& root = tree.GetNodes()[0];
    EXPECT_EQ(root.splitAxis, 1);
    EXPECT_EQ(root.splitValue, 0.0f);
    EXPECT_EQ(NodeRun(tree, 0), (std::vector<uint16_t>{51, 52, 53})); // the crossing triangle
    std::vector<uint16_t> above = NodeRun(tree, root.childA);
    // 27 indices are the 8 triangles on the positive side and the one in the plane, whose vertices
    // are 48 to 50. The other side has 8 triangles, so 24.
    EXPECT_EQ(above.size(), 27u);
    EXPECT_NE(std::find(above.begin(), above.end(), 48), above.end()); // the plane triangle
    EXPECT_EQ(NodeRun(tree, root.childB).size(), 24u);
    // Children take the halves of the root's box.
    EXPECT_EQ(tree.GetNodes()[uint32_t(root.childA)].boxMin.x, 0.0f);
    // The halves are not shrunk to fit their triangles: childB's box ends at 0, although its
    // nearest triangle stands at -9.125.
    EXPECT_EQ(tree.GetNodes()[uint32_t(root.childA)].boxMax.x, 10.0f);
    EXPECT_EQ(tree.GetNodes()[uint32_t(root.childB)].boxMax.x, 0.0f);
    EXPECT_EQ(tree.GetNodes()[uint32_t(root.childB)].parent, 0);
    EXPECT_EQ(tree.GetDepth(), 1u);
    vertices->Release();
}

TEST(GFXMeshSubsetTree, DepthBudgetAndDeepTrees)
{
    std::vector<float> xs;
    // 37 and 300 share no factor, so each x from 0 to 299 comes up exactly once: 0, 37, 74 and so
    // on, wrapping to 33 at k = 9.
    for (int k = 0; k < 300; ++k) xs.push_back(float((k * 37) % 300)); // spread, out of order
    GFXVertexBuffer* vertices = Vertices(FlatTriangles(xs));
    GFXMeshSubsetTree tree;

    // A budget of 1: one split, and both children are leaves however large.
    ASSERT_TRUE(tree.Build(vertices, nullptr, 1));
    ASSERT_EQ(tree.GetNodes().GetCount(), 3u);
    for (int32_t child : {tree.GetNodes()[0].childA, tree.GetNodes()[0].childB})
    {
        ASSERT_GE(child, 0);
        EXPECT_EQ(tree.GetNodes()[uint32_t(child)].childA, -1);
        EXPECT_EQ(tree.GetNodes()[uint32_t(child)].childB, -1);
        // The split falls between x = 149 and x = 150, leaving 150 triangles on each side. That is
        // far over the leaf limit, so it is the budget that stops the splitting here.
        EXPECT_GT(tree.GetNodes()[uint32_t(child)].indexCount, 48);
    }
    EXPECT_EQ(tree.GetDepth(), 1u);

    ASSERT_TRUE(tree.Build(vertices, nullptr, 32));
    // Every triangle is in exactly one run, inside that node's box; leaves hold at most 16.
    std::vector<Tri> seen;
    uint32_t deepest = 0;
    for (uint32_t n = 0; n < tree.GetNodes().GetCount(); ++n)
    {
        const GFXMeshSubsetTreeNode& node = tree.GetNodes()[n];
        const std::vector<uint16_t> run = NodeRun(tree, int32_t(n));
        ASSERT_EQ(run.size() % 3, 0u);
        for (size_t i = 0; i < run.size(); i += 3) seen.push_back({run[i], run[i + 1], run[i + 2]});
        for (uint16_t v : run)
        {
            // All three vertices of a flat triangle share one x, so v / 3 finds it. Equality is
            // allowed because a triangle may lie on the face of its node's box.
            const float x = xs[v / 3];
            EXPECT_GE(x, node.boxMin.x);
            EXPECT_LE(x, node.boxMax.x);
        }
        if (node.childA < 0 && node.childB < 0) { EXPECT_LE(node.indexCount, 48); }
        else
        {
            uint32_t level = 1; // the depth counts the levels at which splits were made
            // A split root counts as level 1. A split node two links below it passes its parent
            // and the root, and so counts as level 3.
            for (int32_t p = node.parent; p >= 0; p = tree.GetNodes()[uint32_t(p)].parent) ++level;
            deepest = std::max(deepest, level);
        }
    }
    // Runs follow the tree and not the vertex order, so both lists are brought into one order
    // first. Comparing them whole then finds a lost triangle as well as a doubled one.
    std::sort(seen.begin(), seen.end());
    std::vector<Tri> all;
    for (uint16_t k = 0; k < 300; ++k) all.push_back({uint16_t(3 * k), uint16_t(3 * k + 1), uint16_t(3 * k + 2)});
    EXPECT_EQ(seen, all);
    // Halving 300 passes through about 150, 75, 38 and 19 triangles before a leaf can hold them.
    EXPECT_GT(deepest, 2u);
    EXPECT_EQ(tree.GetDepth(), deepest);
    vertices->Release();
}

TEST(GFXMeshSubsetTree, CollectVisibleIndicesWalksVisibleNodesInPreOrder)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    std::vector<float> xs;
    for (int k = 0; k < 100; ++k) xs.push_back(float(k));
    GFXVertexBuffer* vertices = Vertices(FlatTriangles(xs));
    GFXMeshSubsetTree tree;
    ASSERT_TRUE(tree.Build(vertices, nullptr, 32));
    ASSERT_GT(tree.GetNodes().GetCount(), 3u);
    // The culled subset's buffer is dynamic; Mesa's device gives such buffers when told it may.
    const_cast<GFXDeviceCaps&>(mesa.Device().GetCaps()).flags[GFXDevice::kCapDynamicIndexBuffers - 1] = 1;
    GFXIndexBuffer* destination = nullptr;
    // 300 indices are room for all 100 triangles. The 1 asks for a dynamic buffer, where the other
    // tests' buffers pass 0.
    ASSERT_TRUE(GFXIndexBuffer::Create(2, 1, 0, 300, destination));
    ASSERT_NE(destination->GetDeviceBuffer(), 0u);

    const Frustum everything = BoxFrustum({-1, -1, -1}, {200, 2, 2});
    GLES2Recorder gl;
    // The recorder above is made after the buffer, so the upload it finds comes from this walk:
    // 300 indices of 2 bytes are 600 bytes.
    ASSERT_TRUE(tree.CollectVisibleIndices(destination, everything, nullptr));
    std::vector<uint16_t> expected;
    PreOrder(tree, 0, expected);
    EXPECT_EQ(destination->GetDrawCount(), tree.GetIndices().GetCount());
    EXPECT_EQ(Collected(destination), expected);
    EXPECT_TRUE(gl.Has("BufferSubData", {GL_ELEMENT_ARRAY_BUFFER, 0, 600})); // unlocked, so uploaded

    const Frustum elsewhere = BoxFrustum({500, -1, -1}, {700, 2, 2});
    // Seeing nothing is still a success; the result is a draw count of 0, which replaces the 300
    // of the walk before.
    ASSERT_TRUE(tree.CollectVisibleIndices(destination, elsewhere, nullptr));
    EXPECT_EQ(destination->GetDrawCount(), 0u);

    // The matrix moves the frustum before the walk: moved by -600 in x it covers x <= 100.
    Matrix44 move = Matrix44::Identity();
    // Element 12 is the translation in x. The box from 500 to 700 becomes -100 to 100, which
    // covers every triangle from 0 to 99.
    move[12] = -600.0f;
    ASSERT_TRUE(tree.CollectVisibleIndices(destination, elsewhere, &move));
    EXPECT_EQ(Collected(destination), expected);

    // Only part of the subset: every collected triangle belongs to a node whose box is seen.
    const Frustum left = BoxFrustum({-1, -1, -1}, {20, 2, 2});
    ASSERT_TRUE(tree.CollectVisibleIndices(destination, left, nullptr));
    EXPECT_GT(destination->GetDrawCount(), 0u);
    EXPECT_LT(destination->GetDrawCount(), 300u);
    // Nodes are taken whole, so triangles beyond the frustum's edge at 20 may come along. The
    // limit is 50 because the first split lies between 49 and 50 and the upper half's box is never
    // reached.
    for (uint16_t v : Collected(destination)) EXPECT_LE(xs[v / 3], 50.0f) << v;

    // The draw count stops at the destination's size; other index sizes are refused.
    GFXIndexBuffer* small = nullptr;
    // Ten is no multiple of three: the copy stops inside the fourth triangle, and the test expects
    // the first ten indices in pre-order.
    ASSERT_TRUE(GFXIndexBuffer::Create(2, 1, 0, 10, small));
    ASSERT_TRUE(tree.CollectVisibleIndices(small, everything, nullptr));
    EXPECT_EQ(small->GetDrawCount(), 10u);
    EXPECT_EQ(Collected(small), std::vector<uint16_t>(expected.begin(), expected.begin() + 10));
    GFXIndexBuffer* wide = nullptr;
    ASSERT_TRUE(GFXIndexBuffer::Create(4, 1, 0, 300, wide));
    EXPECT_FALSE(tree.CollectVisibleIndices(wide, everything, nullptr));
    EXPECT_FALSE(tree.CollectVisibleIndices(nullptr, everything, nullptr));
    small->Release();
    wide->Release();
    destination->Release();
    vertices->Release();
}
