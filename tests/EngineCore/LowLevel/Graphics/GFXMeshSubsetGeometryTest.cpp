#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/LogCapture.h"

namespace
{
typedef GFXMeshSubset S;
typedef GFXVertexBuffer VB;

struct V
{
    Vector3 p;
    Vector3 n;
    Vector2 uv;
};

uint8_t* Component(VB* buffer, uint32_t vertex, uint32_t component)
{
    return const_cast<uint8_t*>(buffer->GetData()) + size_t(vertex) * buffer->GetStride() + buffer->GetComponentOffset(component);
}

// A vertex buffer of the format holding each vertex's components that the format has.
VB* Vertices(uint8_t format, const std::vector<V>& vertices)
{
    VB* buffer = nullptr;
    EXPECT_TRUE(VB::Create(format, 0, uint32_t(vertices.size()), buffer));
    for (uint32_t i = 0; i < vertices.size(); ++i)
    {
        if (buffer->HasComponent(VB::kComponentPosition)) std::memcpy(Component(buffer, i, VB::kComponentPosition), &vertices[i].p, 12);
        if (buffer->HasComponent(VB::kComponentNormal)) std::memcpy(Component(buffer, i, VB::kComponentNormal), &vertices[i].n, 12);
        if (buffer->HasComponent(VB::kComponentTexCoord0)) std::memcpy(Component(buffer, i, VB::kComponentTexCoord0), &vertices[i].uv, 8);
    }
    return buffer;
}

GFXIndexBuffer* Indices(const std::vector<uint32_t>& values, uint8_t size = 2)
{
    GFXIndexBuffer* buffer = nullptr;
    EXPECT_TRUE(GFXIndexBuffer::Create(size, 0, 0, uint32_t(values.size()), buffer));
    uint8_t* data = const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer->GetData()));
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (size == 2) { const uint16_t v = uint16_t(values[i]); std::memcpy(data + 2 * i, &v, 2); }
        else std::memcpy(data + 4 * i, &values[i], 4);
    }
    return buffer;
}

std::vector<uint32_t> Values(const GFXIndexBuffer* buffer)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; buffer && buffer->GetData() && i < buffer->GetIndexCount(); ++i)
    {
        if (buffer->GetIndexSize() == 2) out.push_back(static_cast<const uint16_t*>(buffer->GetData())[i]);
        else out.push_back(static_cast<const uint32_t*>(buffer->GetData())[i]);
    }
    return out;
}

Vector3 Get3(VB* buffer, uint32_t vertex, uint32_t component)
{
    Vector3 v;
    std::memcpy(&v, Component(buffer, vertex, component), 12);
    return v;
}
Vector2 GetUV(VB* buffer, uint32_t vertex)
{
    Vector2 v;
    std::memcpy(&v, Component(buffer, vertex, VB::kComponentTexCoord0), 8);
    return v;
}
void ExpectNear(const Vector3& a, const Vector3& b, const std::string& what, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// Gives the subset the buffers and drops the creation references.
void Fill(S& subset, VB* vertices, GFXIndexBuffer* indices = nullptr)
{
    subset.SetVertexBuffer(vertices);
    vertices->Release();
    if (indices)
    {
        subset.SetIndexBuffer(indices);
        indices->Release();
    }
}

// The triangles an index list draws, as the positions of their corners rounded to 1e-3,
// sorted: what welding and reordering must leave unchanged.
std::vector<std::string> Triangles(VB* vertices, const std::vector<uint32_t>& indices)
{
    std::vector<std::string> out;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        std::string triangle;
        for (size_t k = 0; k < 3; ++k)
        {
            const Vector3 p = Get3(vertices, indices[t + k], VB::kComponentPosition);
            char text[64];
            std::snprintf(text, sizeof(text), "(%.3f %.3f %.3f)", p.x + 0.0f, p.y + 0.0f, p.z + 0.0f);
            triangle += text;
        }
        out.push_back(triangle);
    }
    std::sort(out.begin(), out.end());
    return out;
}

const Vector3 kUp(0, 0, 1);

// A unit cube of 8 corners and 12 triangles wound outwards, texture coordinates all 0.
std::vector<V> CubeCorners()
{
    std::vector<V> corners;
    for (int i = 0; i < 8; ++i) corners.push_back(V{Vector3(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)), kUp, Vector2(0, 0)});
    return corners;
}
const std::vector<uint32_t> kCubeIndices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                            2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};

// The 24 vertices of the cube, four per face, each carrying its face normal.
std::vector<V> CubeFaces()
{
    std::vector<V> out;
    const std::vector<V> corners = CubeCorners();
    for (size_t t = 0; t < kCubeIndices.size(); t += 6)
    {
        const Vector3 a = corners[kCubeIndices[t]].p, b = corners[kCubeIndices[t + 1]].p, c = corners[kCubeIndices[t + 2]].p;
        const Vector3 n = Vector3::Cross(b - a, c - b).GetNormalized();
        for (uint32_t k : {kCubeIndices[t], kCubeIndices[t + 1], kCubeIndices[t + 2], kCubeIndices[t + 5]})
            out.push_back(V{corners[k].p, n, Vector2(0, 0)});
    }
    return out;
}

// A flat grid of side x side vertices in z = 0, two triangles per cell, indexed.
void Grid(S& subset, uint32_t side)
{
    std::vector<V> vertices;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) vertices.push_back(V{Vector3(float(x), float(y), 0), kUp, Vector2(0, 0)});
    std::vector<uint32_t> indices;
    for (uint32_t y = 0; y + 1 < side; ++y)
        for (uint32_t x = 0; x + 1 < side; ++x)
        {
            const uint32_t a = y * side + x;
            for (uint32_t i : {a, a + 1, a + side + 1, a, a + side + 1, a + side}) indices.push_back(i);
        }
    Fill(subset, Vertices(1, vertices), Indices(indices));
    subset.UpdateBoundingBox();
}
}

TEST(GFXMeshSubsetGeometry, StripsAndFormatsWithoutTheComponentsAreRefusedUnchanged)
{
    const std::vector<V> quad = {{{0, 0, 0}, {9, 9, 9}, {0, 0}}, {{1, 0, 0}, {9, 9, 9}, {1, 0}}, {{0, 1, 0}, {9, 9, 9}, {0, 1}},
                                 {{1, 1, 0}, {9, 9, 9}, {1, 1}}};
    S strip;
    strip.SetPrimitiveType(S::kPrimitiveTriangleStrip);
    Fill(strip, Vertices(1, quad), Indices({0, 1, 2, 3}));
    const std::vector<uint8_t> before(strip.GetVertexBuffer()->GetData(), strip.GetVertexBuffer()->GetData() + 4 * 32);
    Array<Vector3, kMemoryTagMeshes> normals;
    EXPECT_FALSE(strip.ComputeTangents());
    EXPECT_FALSE(strip.ComputeFaceNormals());
    EXPECT_FALSE(strip.ComputeSmoothNormals(normals));
    EXPECT_FALSE(strip.ComputePlanarTexCoords(1.0f));
    strip.ExpandIndexedVertices();
    EXPECT_EQ(strip.GetFlags() & (S::kFlagTangents | S::kFlagIndexed), S::kFlagIndexed);
    EXPECT_NE(strip.GetIndexBuffer(), nullptr);
    EXPECT_EQ(strip.GetVertexBuffer()->GetVertexCount(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(strip.GetVertexBuffer()->GetData(), strip.GetVertexBuffer()->GetData() + 4 * 32), before);

    // Position and colour only: no normal to write, no texture coordinates to follow.
    S coloured;
    Fill(coloured, Vertices(5, quad));
    EXPECT_FALSE(coloured.ComputeTangents());
    EXPECT_FALSE(coloured.ComputeFaceNormals());
    EXPECT_FALSE(coloured.ApplySmoothNormals());
    EXPECT_FALSE(coloured.AverageCoincidentNormals());
    EXPECT_EQ(coloured.GetTangentBuffer(), nullptr);

    // Without vertices there is nothing to do, and that is a success.
    S empty;
    EXPECT_TRUE(empty.ComputeTangents());
    EXPECT_TRUE(empty.ComputeFaceNormals());
    EXPECT_TRUE(empty.ComputeSmoothNormals(normals));
    EXPECT_EQ(normals.GetCount(), 0u);
    EXPECT_FALSE(empty.ComputePlanarTexCoords(1.0f));
}

TEST(GFXMeshSubsetGeometry, SmoothAndFlatNormals)
{
    // A flat quad of two triangles with wrong normals: every vertex gets the face normal.
    S quad;
    Fill(quad, Vertices(1, {{{0, 0, 0}, {1, 0, 0}, {}}, {{1, 0, 0}, {0, 1, 0}, {}}, {{1, 1, 0}, {1, 0, 0}, {}}, {{0, 1, 0}, {0, 0, -1}, {}},
                            {{5, 5, 5}, {0, 1, 0}, {}}}),
         Indices({0, 1, 2, 0, 2, 3, 0, 1, 4000}));
    ASSERT_TRUE(quad.ApplySmoothNormals());
    for (uint32_t k = 0; k < 4; ++k) ExpectNear(Get3(quad.GetVertexBuffer(), k, VB::kComponentNormal), kUp, "quad vertex " + std::to_string(k));
    // No kept triangle uses vertex 4 (the third triangle names a missing vertex): it keeps its normal.
    ExpectNear(Get3(quad.GetVertexBuffer(), 4, VB::kComponentNormal), Vector3(0, 1, 0), "unused vertex");

    // Cube corners: smooth normals point along the diagonal; flat ones along the face.
    S smooth;
    Fill(smooth, Vertices(1, CubeCorners()), Indices(kCubeIndices));
    ASSERT_TRUE(smooth.ApplySmoothNormals());
    const float d = 1.0f / std::sqrt(3.0f);
    ExpectNear(Get3(smooth.GetVertexBuffer(), 7, VB::kComponentNormal), Vector3(d, d, d), "smooth corner 7");
    ExpectNear(Get3(smooth.GetVertexBuffer(), 0, VB::kComponentNormal), Vector3(-d, -d, -d), "smooth corner 0");

    // 24 vertices carrying face normals 90 degrees apart: 45 degrees keeps them, 120 merges them.
    S faces;
    Fill(faces, Vertices(1, CubeFaces()));
    ASSERT_TRUE(faces.SmoothNormalsByAngle(0.785f));
    const std::vector<V> expected = CubeFaces();
    for (uint32_t k = 0; k < 24; ++k) ExpectNear(Get3(faces.GetVertexBuffer(), k, VB::kComponentNormal), expected[k].n, "45 degrees, vertex " + std::to_string(k));
    ASSERT_TRUE(faces.SmoothNormalsByAngle(2.1f));
    for (uint32_t k = 0; k < 24; ++k)
    {
        const Vector3 p = expected[k].p;
        ExpectNear(Get3(faces.GetVertexBuffer(), k, VB::kComponentNormal), Vector3(p.x * 2 - 1, p.y * 2 - 1, p.z * 2 - 1) * d,
                   "120 degrees, vertex " + std::to_string(k));
    }
    EXPECT_TRUE(faces.SmoothNormalsByAngle(0.0f)); // no angle: nothing changes

    // Flat normals of the indexed 8-corner cube: expanded, shaded, indexed and welded to 24.
    S flat;
    Fill(flat, Vertices(1, CubeCorners()), Indices(kCubeIndices));
    ASSERT_TRUE(flat.ComputeFaceNormals());
    ASSERT_NE(flat.GetIndexBuffer(), nullptr);
    EXPECT_EQ(flat.GetFlags() & S::kFlagIndexed, S::kFlagIndexed);
    EXPECT_EQ(flat.GetIndexBuffer()->GetIndexCount(), 36u);
    ASSERT_EQ(flat.GetVertexBuffer()->GetVertexCount(), 24u);
    const std::vector<uint32_t> indices = Values(flat.GetIndexBuffer());
    EXPECT_EQ(Triangles(flat.GetVertexBuffer(), indices), Triangles(smooth.GetVertexBuffer(), kCubeIndices));
    for (size_t t = 0; t < indices.size(); t += 3)
    {
        VB*           v = flat.GetVertexBuffer();
        const Vector3 p0 = Get3(v, indices[t], 0), p1 = Get3(v, indices[t + 1], 0), p2 = Get3(v, indices[t + 2], 0);
        const Vector3 n  = Vector3::Cross(p1 - p0, p2 - p1).GetNormalized();
        for (uint32_t k = 0; k < 3; ++k) ExpectNear(Get3(v, indices[t + k], VB::kComponentNormal), n, "flat triangle " + std::to_string(t / 3));
    }

    // A degenerate face gets the zero normal.
    S degenerate;
    Fill(degenerate, Vertices(1, {{{0, 0, 0}, kUp, {}}, {{1, 0, 0}, kUp, {}}, {{2, 0, 0}, kUp, {}}}));
    ASSERT_TRUE(degenerate.ComputeFaceNormals());
    for (uint32_t k = 0; k < 3; ++k) EXPECT_TRUE(Get3(degenerate.GetVertexBuffer(), k, VB::kComponentNormal).IsZero()) << k;
}

TEST(GFXMeshSubsetGeometry, CoincidentNormalsAverage)
{
    S subset;
    Fill(subset, Vertices(1, {{{1, 1, 1}, {1, 0, 0}, {}}, {{7, 7, 7}, {0, 0, 3}, {}}, {{1, 1, 1.00005f}, {0, 1, 0}, {}},
                              {{1, 1, 1.0002f}, {0, 0, 1}, {}}}));
    ASSERT_TRUE(subset.AverageCoincidentNormals());
    const float h = 1.0f / std::sqrt(2.0f);
    VB* v = subset.GetVertexBuffer();
    ExpectNear(Get3(v, 0, VB::kComponentNormal), Vector3(h, h, 0), "first of a pair");
    ExpectNear(Get3(v, 2, VB::kComponentNormal), Vector3(h, h, 0), "second of a pair");
    ExpectNear(Get3(v, 1, VB::kComponentNormal), kUp, "alone, renormalised");
    ExpectNear(Get3(v, 3, VB::kComponentNormal), kUp, "2e-4 away from the pair");
}

TEST(GFXMeshSubsetGeometry, TangentsFollowTheTextureMapping)
{
    // Two triangles sharing vertex 0. The second maps almost no texture area (|det| = 1e-7):
    // counted, its 1/det would swamp vertex 0's tangent with its own direction (along y).
    // Vertices 4 and 5 mirror v, so their handedness is -1.
    S subset;
    Fill(subset,
         Vertices(1, {{{0, 0, 0}, kUp, {0, 0}}, {{1, 0, 0}, kUp, {1, 0}}, {{0, 1, 0}, kUp, {0, 1}}, {{0, 2, 0}, kUp, {0.0000001f, 1}},
                      {{3, 0, 0}, kUp, {0, 0}}, {{4, 0, 0}, kUp, {1, 0}}, {{3, 1, 0}, kUp, {0, -1}}}),
         Indices({0, 1, 2, 0, 3, 2, 4, 5, 6, 0, 1, 99}));
    ASSERT_TRUE(subset.ComputeTangents());
    EXPECT_EQ(subset.GetFlags() & S::kFlagTangents, S::kFlagTangents);
    VB* tangents = subset.GetTangentBuffer();
    ASSERT_NE(tangents, nullptr);
    EXPECT_EQ(tangents->GetFormat(), 4);
    ASSERT_EQ(tangents->GetVertexCount(), 7u);
    auto tangent = [&](uint32_t k) {
        float t[4];
        std::memcpy(t, tangents->GetData() + 16 * k, 16);
        return std::vector<float>(t, t + 4);
    };
    const std::vector<float> plus = {1, 0, 0, 1}, minus = {1, 0, 0, -1};
    for (uint32_t k : {0u, 1u, 2u}) EXPECT_EQ(tangent(k), plus) << k;
    for (uint32_t k : {4u, 5u, 6u}) EXPECT_EQ(tangent(k), minus) << k;
    // Vertex 3 belongs only to the degenerate mapping: no direction, handedness +1.
    EXPECT_EQ(tangent(3), std::vector<float>({0, 0, 0, 1}));

    // A failed computation leaves no tangents and the flag clear.
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(subset.ComputeTangents());
    Memory::FailNextAllocations(0);
    EXPECT_EQ(subset.GetTangentBuffer(), nullptr);
    EXPECT_EQ(subset.GetFlags() & S::kFlagTangents, 0u);

    struct Case
    {
        const char* name;
        Vector2     t1, t2;
        Vector3     expected;
    } cases[] = {
        {"u along x", {1, 0}, {0, 1}, {1, 0, 0}},
        {"u along y", {0, 1}, {1, 0}, {0, 1, 0}},
        {"u against x", {-1, 0}, {0, 1}, {-1, 0, 0}},
        {"scaled mapping", {0.001f, 0}, {0, 0.001f}, {1, 0, 0}},
        {"no mapping", {0, 0}, {0, 0}, {0, 0, 0}},
        {"a line of texture", {1, 1}, {2, 2}, {0, 0, 0}},
    };
    for (const Case& c : cases)
        ExpectNear(S::ComputeTriangleTangent(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector2(0, 0), c.t1, c.t2), c.expected,
                   c.name);
}

TEST(GFXMeshSubsetGeometry, MorphBetweenTwoSubsets)
{
    S base, target, morphed;
    Fill(base, Vertices(1, {{{0, 0, 0}, {1, 0, 0}, {}}, {{1, 1, 1}, {1, 0, 0}, {}}}));
    Fill(target, Vertices(1, {{{2, 0, 0}, {0, 1, 0}, {}}, {{1, 1, 1}, {0, 1, 0}, {}}, {{9, 9, 9}, {}, {}}}));
    Fill(morphed, Vertices(1, {{{5, 5, 5}, {}, {}}, {{5, 5, 5}, {}, {}}, {{6, 6, 6}, {0, 0, 1}, {}}}));
    VB* v = morphed.GetVertexBuffer();

    // At most 0.5 toward the target; a target on the base stays there.
    ASSERT_TRUE(morphed.Morph(&base, &target, 0.0f, true, false, false, 0.5f));
    ExpectNear(Get3(v, 0, 0), Vector3(0.5f, 0, 0), "moved by the distance");
    ExpectNear(Get3(v, 1, 0), Vector3(1, 1, 1), "target on the base");
    ExpectNear(Get3(v, 2, 0), Vector3(6, 6, 6), "past the base's vertex count");

    ASSERT_TRUE(morphed.Morph(&base, &target, 1.7f, true, false, false, 0.0f));
    ExpectNear(Get3(v, 0, 0), Vector3(2, 0, 0), "a factor above 1 acts as 1");

    ASSERT_TRUE(morphed.Morph(&base, &target, 0.5f, false, true, false, 0.0f));
    ExpectNear(Get3(v, 0, VB::kComponentNormal), Vector3(0.5f, 0.5f, 0), "normals are not renormalised");
    ExpectNear(Get3(v, 2, VB::kComponentNormal), kUp, "normal past the base's vertex count");
    ExpectNear(Get3(v, 0, 0), Vector3(2, 0, 0), "positions not selected");

    // Tangents blend all four components, handedness included.
    auto setTangents = [](S& s, std::vector<float> value) {
        VB* t = nullptr;
        ASSERT_TRUE(VB::Create(4, 0, s.GetVertexBuffer()->GetVertexCount(), t));
        for (uint32_t k = 0; k < t->GetVertexCount(); ++k) std::memcpy(const_cast<uint8_t*>(t->GetData()) + 16 * k, value.data(), 16);
        s.SetTangentBuffer(t);
        t->Release();
    };
    setTangents(base, {1, 0, 0, 1});
    setTangents(target, {0, 1, 0, -1});
    setTangents(morphed, {7, 7, 7, 7});
    ASSERT_TRUE(morphed.Morph(&base, &target, 0.5f, false, false, true, 0.0f));
    float t[4];
    std::memcpy(t, morphed.GetTangentBuffer()->GetData(), 16);
    EXPECT_EQ(std::vector<float>(t, t + 4), std::vector<float>({0.5f, 0.5f, 0, 0}));

    // The base may be the subset itself.
    ASSERT_TRUE(morphed.Morph(&morphed, &target, 1.0f, true, false, false, 0.0f));
    ExpectNear(Get3(v, 2, 0), Vector3(9, 9, 9), "morphed onto the target from itself");

    S noVertices;
    EXPECT_FALSE(morphed.Morph(nullptr, &target, 1.0f, true, true, true, 0.0f));
    EXPECT_FALSE(morphed.Morph(&base, &noVertices, 1.0f, true, true, true, 0.0f));
    EXPECT_FALSE(noVertices.Morph(&base, &target, 1.0f, true, true, true, 0.0f));
}

TEST(GFXMeshSubsetGeometry, WeldingMergesEqualVerticesAndKeepsWhatIndicesDraw)
{
    // A quad whose shared corners are duplicated, 3 exactly and 4 with the case's differences,
    // plus a vertex that no index uses.
    struct Case
    {
        const char*           name;
        uint8_t               format;
        Vector3               positionShift;
        Vector2               texCoordShift;
        std::vector<uint32_t> indices;
        uint32_t              vertices; // after welding
    } cases[] = {
        {"5e-5 in position and 5e-4 in texture coordinates merge", 1, {5e-5f, 0, 0}, {5e-4f, 0}, {0, 1, 2, 3, 4, 5}, 4},
        {"2e-4 in position does not", 1, {0, 2e-4f, 0}, {0, 0}, {0, 1, 2, 3, 4, 5}, 5},
        {"2e-3 in texture coordinates does not", 1, {0, 0, 0}, {0, 2e-3f}, {0, 1, 2, 3, 4, 5}, 5},
        {"as many indices as vertices, in another order", 1, {0, 0, 0}, {0, 0}, {2, 1, 0, 5, 4, 3}, 4},
        {"skinned format", 2, {0, 0, 0}, {0, 0}, {0, 1, 2, 3, 4, 5}, 4},
        {"two texture coordinate sets", 9, {0, 0, 0}, {0, 0}, {0, 1, 2, 3, 4, 5}, 4},
        {"a format outside the equality table never welds", 20, {0, 0, 0}, {0, 0}, {0, 1, 2, 3, 4, 5}, 6},
        {"32-bit indices", 1, {0, 0, 0}, {0, 0}, {0, 1, 2, 3, 4, 5}, 4},
    };
    for (const Case& c : cases)
    {
        const Vector3 dp = c.positionShift;
        const Vector2 duv(c.texCoordShift.x, c.texCoordShift.y);
        const std::vector<V> vertices = {
            {{0, 0, 0}, kUp, {0, 0}}, {{1, 0, 0}, kUp, {1, 0}}, {{1, 1, 0}, kUp, {1, 1}},
            {{0, 0, 0}, kUp, {0, 0}}, {{1 + dp.x, 1 + dp.y, dp.z}, kUp, {1 + duv.x, 1 + duv.y}}, {{0, 1, 0}, kUp, {0, 1}},
            {{8, 8, 8}, kUp, {0, 0}}};
        S subset;
        Fill(subset, Vertices(c.format, vertices), Indices(c.indices, std::string(c.name) == "32-bit indices" ? 4 : 2));
        GFXVertexBuffer* tangents = nullptr;
        ASSERT_TRUE(VB::Create(4, 0, 7, tangents));
        subset.SetTangentBuffer(tangents);
        tangents->Release();
        // Triangles drawn before, taken from a copy of the vertices.
        VB* original = nullptr;
        ASSERT_TRUE(VB::Create(c.format, 0, 7, original));
        original->CopyVertices(subset.GetVertexBuffer(), 0, 0, 7, nullptr);

        ASSERT_TRUE(subset.WeldVertices()) << c.name;
        EXPECT_EQ(subset.GetVertexBuffer()->GetVertexCount(), c.vertices) << c.name;
        EXPECT_EQ(subset.GetIndexBuffer()->GetIndexCount(), 6u) << c.name;
        EXPECT_EQ(subset.GetIndexBuffer()->GetIndexSize(), 2) << c.name; // 32-bit indices that fit are narrowed
        EXPECT_EQ(Triangles(subset.GetVertexBuffer(), Values(subset.GetIndexBuffer())), Triangles(original, c.indices)) << c.name;
        EXPECT_EQ(subset.GetTangentBuffer(), nullptr) << c.name;
        EXPECT_EQ(subset.GetFlags() & S::kFlagTangents, 0u) << c.name;
        original->Release();
    }

    // Vertices equal but for their colour stay apart; equal ones merge.
    VB* coloured = nullptr;
    ASSERT_TRUE(VB::Create(5, 0, 3, coloured));
    const uint32_t colours[3] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0001FFu};
    for (uint32_t k = 0; k < 3; ++k) std::memcpy(Component(coloured, k, VB::kComponentColor), &colours[k], 4);
    EXPECT_TRUE(S::AreVerticesEqual(coloured, 0, 1));
    EXPECT_FALSE(S::AreVerticesEqual(coloured, 0, 2));
    EXPECT_FALSE(S::AreVerticesEqual(coloured, 0, 3)); // past the end
    coloured->Release();

    S unindexed, tooFew;
    Fill(unindexed, Vertices(1, {{}, {}, {}}));
    EXPECT_FALSE(unindexed.WeldVertices());
    Fill(tooFew, Vertices(1, {{}, {}, {}}), Indices({0, 1}));
    EXPECT_TRUE(tooFew.WeldVertices());
    EXPECT_EQ(tooFew.GetVertexBuffer()->GetVertexCount(), 3u);
}

// A chain of vertices each equal to the next within tolerance (x = 0, 8e-5, 1.6e-4): the second
// joins the first, the third is kept, and compacting it onto the second's slot must move its
// own values there although the slot holds a vertex equal to it within tolerance.
TEST(GFXMeshSubsetGeometry, WeldingKeepsEachKeptVertexsOwnValues)
{
    const std::vector<V> vertices = {{{0, 0, 0}, kUp, {0, 0}},       {{8e-5f, 0, 0}, kUp, {4e-4f, 0}}, {{1.6e-4f, 0, 0}, kUp, {8e-4f, 0}},
                                     {{0, 1, 0}, kUp, {0, 1}},       {{1, 0, 0}, kUp, {1, 0}}};
    S subset;
    Fill(subset, Vertices(1, vertices), Indices({0, 3, 4, 1, 4, 3, 2, 3, 4}));
    ASSERT_TRUE(subset.WeldVertices());
    VB* welded = subset.GetVertexBuffer();
    ASSERT_EQ(welded->GetVertexCount(), 4u);
    // Each index names a vertex whose values are exactly those of the vertex it was renamed to.
    const uint32_t              keptAs[5] = {0, 0, 2, 3, 4};
    const std::vector<uint32_t> before    = {0, 3, 4, 1, 4, 3, 2, 3, 4};
    std::vector<std::string>    expected, seen;
    const auto text = [](const Vector3& p, const Vector2& uv) {
        char out[128];
        std::snprintf(out, sizeof(out), "(%.9g %.9g %.9g) (%.9g %.9g)", p.x, p.y, p.z, uv.x, uv.y);
        return std::string(out);
    };
    for (uint32_t index : before) expected.push_back(text(vertices[keptAs[index]].p, vertices[keptAs[index]].uv));
    for (uint32_t index : Values(subset.GetIndexBuffer())) seen.push_back(text(Get3(welded, index, VB::kComponentPosition), GetUV(welded, index)));
    // Triangle lists may come back reordered: compared as sorted lists of corners.
    std::sort(expected.begin(), expected.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
}

TEST(GFXMeshSubsetGeometry, WeldingRenumbersLevelsOfDetail)
{
    // Base triangles use vertices 0-5 (3 duplicates 0, 4 duplicates 2); the LOD also uses
    // vertex 6, which nothing else names, and shares the base buffer in a second entry.
    const std::vector<V> vertices = {{{0, 0, 0}, kUp, {}}, {{1, 0, 0}, kUp, {}}, {{1, 1, 0}, kUp, {}}, {{0, 0, 0}, kUp, {}},
                                     {{1, 1, 0}, kUp, {}}, {{0, 1, 0}, kUp, {}}, {{4, 4, 0}, kUp, {}}, {{5, 5, 5}, kUp, {}}};
    const std::vector<uint32_t> base = {0, 1, 2, 3, 4, 5}, lod = {3, 1, 6, 4000, 0, 1};
    S subset;
    Fill(subset, Vertices(1, vertices), Indices(base));
    GFXIndexBuffer* coarse = Indices(lod);
    subset.AddLODIndexBuffer(coarse, 0.5f);
    subset.AddLODIndexBuffer(subset.GetIndexBuffer(), 0.2f);
    VB* original = nullptr;
    ASSERT_TRUE(VB::Create(1, 0, 8, original));
    original->CopyVertices(subset.GetVertexBuffer(), 0, 0, 8, nullptr);

    ASSERT_TRUE(subset.WeldVertices());
    EXPECT_EQ(subset.GetVertexBuffer()->GetVertexCount(), 5u); // 4 of the quad and the LOD's own
    ASSERT_EQ(subset.GetLODCount(), 2u);
    const std::vector<uint32_t> after = Values(coarse);
    ASSERT_EQ(after.size(), 6u);
    for (uint32_t p : {0u, 1u, 2u, 4u, 5u})
        ExpectNear(Get3(subset.GetVertexBuffer(), after[p], 0), Get3(original, lod[p], 0), "LOD index " + std::to_string(p));
    EXPECT_EQ(after[3], 4000u); // names no vertex, left as it was
    EXPECT_EQ(Triangles(subset.GetVertexBuffer(), Values(subset.GetIndexBuffer())), Triangles(original, base));
    original->Release();
    coarse->Release();
}

TEST(GFXMeshSubsetGeometry, ExpansionGivesOneVertexPerIndex)
{
    // Format 6 (position, colour, texture coordinates): whole vertices are copied.
    VB* vertices = Vertices(6, {{{0, 0, 0}, {}, {0.5f, 0}}, {{1, 0, 0}, {}, {1, 0}}, {{1, 1, 0}, {}, {1, 1}}, {{0, 1, 0}, {}, {0, 1}}});
    for (uint32_t k = 0; k < 4; ++k)
    {
        const uint32_t colour = 0x10203000u + k;
        std::memcpy(Component(vertices, k, VB::kComponentColor), &colour, 4);
    }
    S subset;
    Fill(subset, vertices, Indices({0, 1, 2, 0, 2, 3, 1, 2, 7}));
    GFXIndexBuffer* lod = Indices({0, 1, 2});
    subset.AddLODIndexBuffer(lod, 0.5f);
    lod->Release();
    VB* tangents = nullptr;
    ASSERT_TRUE(VB::Create(4, 0, 4, tangents));
    subset.SetTangentBuffer(tangents);
    tangents->Release();

    subset.ExpandIndexedVertices();
    EXPECT_EQ(subset.GetIndexBuffer(), nullptr);
    EXPECT_EQ(subset.GetLODCount(), 0u);
    EXPECT_EQ(subset.GetTangentBuffer(), nullptr);
    EXPECT_EQ(subset.GetFlags() & (S::kFlagIndexed | S::kFlagLODs | S::kFlagTangents), 0u);
    VB* expanded = subset.GetVertexBuffer();
    ASSERT_NE(expanded, vertices);
    EXPECT_EQ(expanded->GetFormat(), 6);
    EXPECT_EQ(expanded->GetRefCount(), 1u);
    ASSERT_EQ(expanded->GetVertexCount(), 6u); // the triangle naming vertex 7 is left out
    const uint32_t from[6] = {0, 1, 2, 0, 2, 3};
    for (uint32_t i = 0; i < 6; ++i)
    {
        uint32_t colour;
        std::memcpy(&colour, Component(expanded, i, VB::kComponentColor), 4);
        EXPECT_EQ(colour, 0x10203000u + from[i]) << i;
        EXPECT_EQ(GetUV(expanded, i).x, from[i] == 0 ? 0.5f : (from[i] == 3 ? 0.0f : 1.0f)) << i;
    }
    subset.ExpandIndexedVertices(); // no index buffer left: nothing happens
    EXPECT_EQ(subset.GetVertexBuffer(), expanded);
}

TEST(GFXMeshSubsetGeometry, PlanarTextureCoordinatesFollowTheSummedNormal)
{
    struct Case
    {
        const char* name;
        Vector3     normal;
        Vector2     expected; // of the vertex at (1, 2, 3), scale 2
    } cases[] = {
        {"facing x", {-1, 0.5f, 0.5f}, {4, 6}},
        {"facing y", {0.2f, 1, 0.5f}, {2, 6}},
        {"facing z", {0, 0.5f, -1}, {2, 4}},
        {"x only ties with y: (x, z)", {1, 1, 0.5f}, {2, 6}},
    };
    for (const Case& c : cases)
    {
        S subset;
        Fill(subset, Vertices(1, {{{1, 2, 3}, c.normal, {}}, {{0, 0, 0}, c.normal, {}}, {{5, 5, 5}, c.normal, {}}}));
        ASSERT_TRUE(subset.ComputePlanarTexCoords(2.0f)) << c.name;
        const Vector2 uv = GetUV(subset.GetVertexBuffer(), 0);
        EXPECT_EQ(uv, c.expected) << c.name << ": " << uv.x << ", " << uv.y;
    }

    // An indexed quad is expanded to six vertices, mapped, then indexed and welded back to four.
    S quad;
    Fill(quad, Vertices(1, {{{0, 0, 0}, kUp, {}}, {{1, 0, 0}, kUp, {}}, {{1, 1, 0}, kUp, {}}, {{0, 1, 0}, kUp, {}}}), Indices({0, 1, 2, 0, 2, 3}));
    ASSERT_TRUE(quad.ComputePlanarTexCoords(0.5f));
    ASSERT_NE(quad.GetIndexBuffer(), nullptr);
    EXPECT_EQ(quad.GetIndexBuffer()->GetIndexCount(), 6u);
    ASSERT_EQ(quad.GetVertexBuffer()->GetVertexCount(), 4u);
    for (uint32_t k = 0; k < 4; ++k)
    {
        const Vector3 p = Get3(quad.GetVertexBuffer(), k, 0);
        EXPECT_EQ(GetUV(quad.GetVertexBuffer(), k), Vector2(p.x * 0.5f, p.y * 0.5f)) << k;
    }
}

TEST(GFXMeshSubsetGeometry, LevelsOfDetailCollapseSharedEdges)
{
    // 3 x 3 vertices: only the centre is off the border, so one collapse of a centre edge
    // removes its two triangles and leaves no candidate.
    {
        LogCapture log;
        S grid;
        Grid(grid, 3);
        EXPECT_EQ(grid.GenerateLOD(0.25f, 0.5f), 0u);
        ASSERT_EQ(grid.GetLODCount(), 1u);
        EXPECT_EQ(grid.GetFlags() & S::kFlagLODs, S::kFlagLODs);
        EXPECT_EQ(grid.GetLOD(0).switchValue, 0.25f);
        GFXIndexBuffer* lod = grid.GetLOD(0).buffer;
        EXPECT_EQ(lod->GetIndexSize(), 2); // written with 4 bytes, narrowed by the optimisation
        const std::vector<uint32_t> indices = Values(lod);
        ASSERT_EQ(indices.size(), 18u);
        EXPECT_EQ(std::count(indices.begin(), indices.end(), 4u), 0); // the centre went
        // ...into a nearest neighbour (1, 3, 5 or 7, one unit away), not a diagonal corner:
        // that vertex took the centre's triangles and is now used five times.
        uint32_t took = 9;
        for (uint32_t k = 0; k < 9; ++k)
            if (std::count(indices.begin(), indices.end(), k) == 5) took = k;
        EXPECT_TRUE(took == 1 || took == 3 || took == 5 || took == 7) << took;
        for (size_t t = 0; t < indices.size(); t += 3)
            EXPECT_TRUE(indices[t] != indices[t + 1] && indices[t + 1] != indices[t + 2] && indices[t] != indices[t + 2]) << t;
        EXPECT_EQ(grid.GetIndexBuffer()->GetIndexCount(), 24u); // the base is untouched
        EXPECT_EQ(grid.GetVertexBuffer()->GetVertexCount(), 9u);
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].channel, 0u);
        EXPECT_EQ(log.Entries()[0].text, "2 faces removed ( 75% left )");
    }
    // 5 x 5 vertices, 32 triangles, keeping 90%: collapsing stops once 3 triangles are gone,
    // which takes two collapses of two triangles each.
    {
        LogCapture log;
        S grid;
        Grid(grid, 5);
        EXPECT_GT(grid.GenerateLOD(0.5f, 0.9f), 0u);
        ASSERT_EQ(grid.GetLODCount(), 1u);
        EXPECT_EQ(grid.GetLOD(0).buffer->GetIndexCount(), 84u);
        EXPECT_TRUE(log.Contains("4 faces removed ( 87% left )"));
    }
    // Without an index buffer the vertices are indexed and welded first.
    {
        S soup;
        std::vector<V> corners;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                for (Vector3 p : {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(1, 1, 0), Vector3(0, 0, 0), Vector3(1, 1, 0), Vector3(0, 1, 0)})
                    corners.push_back(V{Vector3(p.x + float(x), p.y + float(y), 0), kUp, Vector2(0, 0)});
        Fill(soup, Vertices(1, corners));
        soup.UpdateBoundingBox();
        EXPECT_EQ(soup.GenerateLOD(0.5f, 0.5f), 0u);
        EXPECT_EQ(soup.GetVertexBuffer()->GetVertexCount(), 9u);
        ASSERT_EQ(soup.GetLODCount(), 1u);
        EXPECT_EQ(soup.GetLOD(0).buffer->GetIndexCount(), 18u);
    }
    S none;
    EXPECT_EQ(none.GenerateLOD(0.5f, 0.5f), 0u);
    EXPECT_EQ(none.GetLODCount(), 0u);
}

TEST(GFXMeshSubsetGeometry, MeshWideOperations)
{
    GFXMesh* mesh = nullptr;
    ASSERT_TRUE(GFXMesh::Create(mesh));
    // Subset 0: a strip, which the normal and mapping operations refuse. Subset 1: an
    // indexed quad with wrong normals. Subset 2: no vertex buffer at all.
    GFXMeshSubset* strip = mesh->AddSubset();
    strip->SetPrimitiveType(S::kPrimitiveTriangleStrip);
    Fill(*strip, Vertices(1, {{{0, 0, 0}, {1, 0, 0}, {}}, {{1, 0, 0}, {1, 0, 0}, {}}, {{0, 1, 0}, {1, 0, 0}, {}}}));
    GFXMeshSubset* quad = mesh->AddSubset();
    Fill(*quad, Vertices(1, {{{0, 0, 0}, {1, 0, 0}, {}}, {{1, 0, 0}, {1, 0, 0}, {}}, {{1, 1, 0}, {1, 0, 0}, {}}, {{0, 1, 0}, {1, 0, 0}, {}}}),
         Indices({0, 1, 2, 0, 2, 3}));
    mesh->AddSubset();

    EXPECT_FALSE(mesh->ApplySmoothNormals());
    for (uint32_t k = 0; k < 4; ++k) ExpectNear(Get3(quad->GetVertexBuffer(), k, VB::kComponentNormal), kUp, "smoothed after a failure");
    EXPECT_FALSE(mesh->ComputePlanarTexCoords(1.0f));
    for (uint32_t k = 0; k < quad->GetVertexBuffer()->GetVertexCount(); ++k)
    {
        const Vector3 p = Get3(quad->GetVertexBuffer(), k, 0);
        EXPECT_EQ(GetUV(quad->GetVertexBuffer(), k), Vector2(p.x, p.y)) << "mapped after a failure, vertex " << k;
    }
    EXPECT_FALSE(mesh->ComputeFaceNormals());
    mesh->RemoveSubset(0);
    EXPECT_TRUE(mesh->ComputeFaceNormals());
    EXPECT_TRUE(mesh->AverageCoincidentNormals());
    EXPECT_TRUE(mesh->ReservedSubsetOperation0(1.0f) && mesh->ReservedSubsetOperation1(2.0f) && mesh->ReservedSubsetOperation2(3.0f));
    mesh->RemoveSubset(0);
    mesh->RemoveSubset(0);

    // Optimisation: skin weights sorted with their joints, an index buffer made, duplicates
    // welded, unused joints dropped.
    GFXMeshSubset* skinned = mesh->AddSubset();
    VB* vertices = Vertices(2, {{{0, 0, 0}, kUp, {}}, {{1, 0, 0}, kUp, {}}, {{1, 1, 0}, kUp, {}}, {{0, 0, 0}, kUp, {}}, {{1, 1, 0}, kUp, {}},
                                {{0, 1, 0}, kUp, {}}});
    const uint8_t weights[4] = {10, 200, 0, 45}, joints[4] = {0, 1, 2, 3};
    for (uint32_t k = 0; k < 6; ++k)
    {
        std::memcpy(Component(vertices, k, VB::kComponentWeights), weights, 4);
        std::memcpy(Component(vertices, k, VB::kComponentIndices), joints, 4);
    }
    Fill(*skinned, vertices);
    for (uint32_t key : {100u, 101u, 102u, 103u}) skinned->AddJoint(key);
    mesh->AddSubset(); // no vertex buffer: passed over
    EXPECT_TRUE(mesh->OptimizeSubsets());
    ASSERT_NE(skinned->GetIndexBuffer(), nullptr);
    EXPECT_EQ(skinned->GetIndexBuffer()->GetIndexCount(), 6u);
    ASSERT_EQ(skinned->GetVertexBuffer()->GetVertexCount(), 4u);
    // Joint 102 had only zero weights: it goes and the indices above it move down.
    ASSERT_EQ(skinned->GetJointCount(), 3u);
    EXPECT_EQ(skinned->GetJoint(2).jointKey, 103u);
    uint8_t w[4], j[4];
    std::memcpy(w, Component(skinned->GetVertexBuffer(), 3, VB::kComponentWeights), 4);
    std::memcpy(j, Component(skinned->GetVertexBuffer(), 3, VB::kComponentIndices), 4);
    EXPECT_EQ(std::vector<uint8_t>(w, w + 4), std::vector<uint8_t>({200, 45, 10, 0}));
    EXPECT_EQ(std::vector<uint8_t>(j, j + 4), std::vector<uint8_t>({1, 2, 0, 1}));
    mesh->Release();
}

namespace
{
// What smoothing within an angle gives when every pair of vertices is compared: each vertex
// sums, in vertex order, the normals of the vertices at its position (each coordinate within
// 1e-5) that lie within the angle of its own.
std::vector<Vector3> SmoothedByEveryPair(VB* buffer, float angle)
{
    const uint32_t       count = buffer->GetVertexCount();
    const float          limit = std::cos(angle);
    std::vector<Vector3> out(count);
    for (uint32_t j = 0; j < count; ++j)
    {
        const Vector3 pj = Get3(buffer, j, VB::kComponentPosition), nj = Get3(buffer, j, VB::kComponentNormal);
        Vector3       sum = Vector3::Zero();
        for (uint32_t l = 0; l < count; ++l)
        {
            const Vector3 pl = Get3(buffer, l, VB::kComponentPosition), nl = Get3(buffer, l, VB::kComponentNormal);
            if (std::fabs(pl.x - pj.x) < 1e-5f && std::fabs(pl.y - pj.y) < 1e-5f && std::fabs(pl.z - pj.z) < 1e-5f &&
                Vector3::Dot(nj, nl) >= limit)
                sum += nl;
        }
        out[j] = sum.GetNormalized();
    }
    return out;
}
}

// The angle smoothing finds its candidates by position and gives, bit for bit, what comparing
// every pair gives: on the cube's faces and on a random mesh whose vertices share a few
// positions, with normals in every direction, a position off by less than 1e-5 and one off by
// more.
TEST(GFXMeshSubsetGeometry, SmoothingWithinAnAngleMatchesComparingEveryPair)
{
    std::vector<V> random;
    uint32_t       seed = 12345;
    auto           next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    const Vector3 positions[4] = {Vector3(0, 0, 0), Vector3(1, 2, 3), Vector3(1, 2, 3.000005f), Vector3(1, 2, 3.0001f)};
    for (int i = 0; i < 600; ++i)
    {
        const Vector3 p = i % 3 == 0 ? positions[i % 4] : Vector3(next() * 4, next() * 4, std::floor(next() * 3));
        random.push_back(V{p, Vector3(next() - 0.5f, next() - 0.5f, next() - 0.5f).GetNormalized(), Vector2(0, 0)});
    }
    const std::vector<std::pair<std::vector<V>, float>> cases = {
        {CubeFaces(), 2.1f}, {CubeFaces(), 0.785f}, {random, 1.2f}, {random, 0.3f}, {random, 3.1f}};
    for (size_t c = 0; c < cases.size(); ++c)
    {
        S subset;
        Fill(subset, Vertices(1, cases[c].first));
        const std::vector<Vector3> want = SmoothedByEveryPair(subset.GetVertexBuffer(), cases[c].second);
        ASSERT_TRUE(subset.SmoothNormalsByAngle(cases[c].second));
        for (uint32_t k = 0; k < want.size(); ++k)
        {
            const Vector3 got = Get3(subset.GetVertexBuffer(), k, VB::kComponentNormal);
            ASSERT_TRUE(got.x == want[k].x && got.y == want[k].y && got.z == want[k].z)
                << "case " << c << " vertex " << k << ": " << got.x << " " << got.y << " " << got.z << " against " << want[k].x
                << " " << want[k].y << " " << want[k].z;
        }
    }
}
