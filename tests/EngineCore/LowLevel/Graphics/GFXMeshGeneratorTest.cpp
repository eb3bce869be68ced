#include <gtest/gtest.h>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/LogCapture.h"

namespace
{
typedef GFXVertexBuffer VB;
GFXMeshGenerator& G() { return GFXMeshGenerator::GetInstance(); }

struct Vert
{
    Vector3  p, n;
    float    u = 0, v = 0;
    uint32_t colour = 0;
};

Vert VertexAt(const VB* buffer, uint32_t k)
{
    Vert out;
    const uint8_t* data = buffer->GetData() + size_t(k) * buffer->GetStride();
    auto get = [&](uint32_t component, void* target, size_t bytes) {
        if (buffer->HasComponent(component)) std::memcpy(target, data + buffer->GetComponentOffset(component), bytes);
    };
    out.p = out.n = Vector3::Zero();
    get(VB::kComponentPosition, &out.p, 12);
    get(VB::kComponentNormal, &out.n, 12);
    float uv[2] = {0, 0};
    get(VB::kComponentTexCoord0, uv, 8);
    out.u = uv[0], out.v = uv[1];
    get(VB::kComponentColor, &out.colour, 4);
    return out;
}

// The stored vertices, in buffer order.
std::vector<Vert> Vertices(const GFXMeshSubset* subset)
{
    std::vector<Vert> out;
    const VB* buffer = subset->GetVertexBuffer();
    for (uint32_t k = 0; buffer && k < buffer->GetVertexCount(); ++k) out.push_back(VertexAt(buffer, k));
    return out;
}

// The vertices as drawn: through the index list when there is one. Welding keeps the index
// count, so for a welded builder this has as many entries as the builder wrote vertices; the
// first triangle stays first, the others may be reordered for the vertex cache.
std::vector<Vert> Corners(const GFXMeshSubset* subset)
{
    const GFXIndexBuffer* indices = subset->GetIndexBuffer();
    if (!indices) return Vertices(subset);
    std::vector<Vert> out;
    for (uint32_t i = 0; i < indices->GetIndexCount(); ++i)
    {
        uint32_t index = 0;
        std::memcpy(&index, static_cast<const uint8_t*>(indices->GetData()) + size_t(i) * indices->GetIndexSize(),
                    indices->GetIndexSize());
        out.push_back(VertexAt(subset->GetVertexBuffer(), index));
    }
    return out;
}

::testing::AssertionResult Near(const Vector3& actual, const Vector3& expected, float epsilon = 1e-5f)
{
    if (std::fabs(actual.x - expected.x) <= epsilon && std::fabs(actual.y - expected.y) <= epsilon &&
        std::fabs(actual.z - expected.z) <= epsilon)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

::testing::AssertionResult UV(const Vert& vertex, float u, float v)
{
    if (std::fabs(vertex.u - u) <= 1e-5f && std::fabs(vertex.v - v) <= 1e-5f) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "uv (" << vertex.u << ", " << vertex.v << ") instead of (" << u << ", " << v
                                         << ")";
}

// The drawn corners at the position.
std::vector<Vert> At(const std::vector<Vert>& corners, const Vector3& position)
{
    std::vector<Vert> out;
    for (const Vert& v : corners)
        if (Near(v.p, position, 1e-5f)) out.push_back(v);
    return out;
}

struct MeshHolder
{
    GFXMesh* mesh = nullptr;
    MeshHolder() { EXPECT_TRUE(GFXMesh::Create(mesh)); }
    ~MeshHolder() { mesh->Release(); }
};

// A box vertex of the tables: three signs, then u and v ("+-+10" is (+, -, +) at (1, 0)).
// The drawn triangles must be the table's, each with its corners in the table's order.
void ExpectBoxCorners(const std::vector<Vert>& corners, const std::vector<std::string>& table, const Vector3& half,
                      const std::string& what)
{
    ASSERT_EQ(corners.size(), table.size()) << what;
    auto key = [&](const Vert& v) {
        std::string k = std::string(v.p.x > 0 ? "+" : "-") + (v.p.y > 0 ? "+" : "-") + (v.p.z > 0 ? "+" : "-");
        k += char('0' + int(std::lround(v.u))), k += char('0' + int(std::lround(v.v)));
        EXPECT_TRUE(Near(Vector3(std::fabs(v.p.x), std::fabs(v.p.y), std::fabs(v.p.z)), half)) << what;
        return k;
    };
    std::multiset<std::string> drawn, expected;
    for (size_t c = 0; c + 2 < table.size(); c += 3)
    {
        drawn.insert(key(corners[c]) + " " + key(corners[c + 1]) + " " + key(corners[c + 2]));
        // A triangle may start at any of its corners after reordering; take its smallest rotation.
        const std::string a = table[c], b = table[c + 1], d = table[c + 2];
        expected.insert(std::min({a + " " + b + " " + d, b + " " + d + " " + a, d + " " + a + " " + b}));
    }
    std::multiset<std::string> rotated;
    for (const std::string& t : drawn)
    {
        const std::string a = t.substr(0, 5), b = t.substr(6, 5), d = t.substr(12, 5);
        rotated.insert(std::min({a + " " + b + " " + d, b + " " + d + " " + a, d + " " + a + " " + b}));
    }
    EXPECT_EQ(rotated, expected) << what;
}

// Every triangle's face normal points away from the centre, and its vertices carry it.
void ExpectOutwardFlat(const std::vector<Vert>& corners, const Vector3& centre, const std::string& what)
{
    for (size_t c = 0; c + 2 < corners.size(); c += 3)
    {
        const Vector3 n = Vector3::Cross(corners[c + 1].p - corners[c].p, corners[c + 2].p - corners[c].p).GetNormalized();
        const Vector3 middle = (corners[c].p + corners[c + 1].p + corners[c + 2].p) * (1.0f / 3.0f);
        EXPECT_GT(Vector3::Dot(n, middle - centre), 0.0f) << what << " triangle " << c / 3;
        for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(Near(corners[c + k].n, n, 1e-4f)) << what << " triangle " << c / 3;
    }
}
}

TEST(GFXMeshGenerator, BoxesFollowTheirTablesAndFaceOutward)
{
    GFXMeshSubset box;
    ASSERT_TRUE(G().BuildBox(&box, Vector3(1, 1, 1), Vector3::Zero()));
    EXPECT_EQ(box.GetPrimitiveType(), GFXMeshSubset::kPrimitiveTriangleList);
    EXPECT_EQ(box.GetVertexBuffer()->GetFormat(), 1);
    const std::vector<Vert> corners = Corners(&box);
    ExpectBoxCorners(corners,
                     {"+++10", "++-11", "-+-01", "-+-01", "-++00", "+++10",  // +y
                      "+-+11", "---00", "+--10", "---00", "+-+11", "--+01",  // -y
                      "-++11", "-+-01", "---00", "---00", "--+10", "-++11",  // -x
                      "+++01", "+--10", "++-11", "+--10", "+++01", "+-+00",  // +x
                      "+++11", "--+00", "+-+10", "--+00", "+++11", "-++01",  // +z
                      "++-01", "+--00", "---10", "---10", "-+-11", "++-01"}, // -z
                     Vector3(0.5f, 0.5f, 0.5f), "box");
    ExpectOutwardFlat(corners, Vector3::Zero(), "box");
    EXPECT_TRUE(Near(corners[0].p, Vector3(0.5f, 0.5f, 0.5f)));
    EXPECT_TRUE(UV(corners[0], 1, 0));
    // Welding merged the two copies of each face's shared corners.
    EXPECT_EQ(box.GetVertexBuffer()->GetVertexCount(), 24u);

    // Away from the origin the centre moves every vertex.
    GFXMeshSubset moved;
    ASSERT_TRUE(G().BuildBox(&moved, Vector3(2, 4, 6), Vector3(10, 20, 30)));
    EXPECT_TRUE(Near(Corners(&moved)[0].p, Vector3(11, 22, 33)));
    EXPECT_EQ(At(Corners(&moved), Vector3(9, 18, 27)).size(), 6u) << "corner --- is in six triangles";

    MeshHolder held;
    ASSERT_TRUE(G().BuildBoxFaces(held.mesh, Vector3(2, 2, 2)));
    ASSERT_EQ(held.mesh->GetSubsetCount(), 6u);
    const std::vector<std::vector<std::string>> faces = {
        {"++-11", "-+-01", "---00", "---00", "+--10", "++-11"}, // -z
        {"+++11", "++-01", "+--00", "+--00", "+-+10", "+++11"}, // +x
        {"+++01", "+-+00", "--+10", "--+10", "-++11", "+++01"}, // +z
        {"-++01", "--+00", "---10", "---10", "-+-11", "-++01"}, // -x
        {"+++11", "-++01", "-+-00", "-+-00", "++-10", "+++11"}, // +y
        {"+-+10", "+--11", "---01", "---01", "--+00", "+-+10"}, // -y
    };
    for (uint32_t f = 0; f < 6; ++f)
    {
        const std::vector<Vert> face = Corners(held.mesh->GetSubset(f));
        ExpectBoxCorners(face, faces[f], Vector3(1, 1, 1), "face " + std::to_string(f));
        // The sky box is seen from inside: every face is wound towards the centre.
        for (size_t c = 0; c + 2 < face.size(); c += 3)
        {
            const Vector3 n = Vector3::Cross(face[c + 1].p - face[c].p, face[c + 2].p - face[c].p);
            EXPECT_LT(Vector3::Dot(n, face[c].p + face[c + 1].p + face[c + 2].p), 0.0f) << "face " << f;
        }
    }
}

TEST(GFXMeshGenerator, EveryBuilderWritesItsCountFormatAndPrimitive)
{
    struct Case
    {
        const char*                                 name;
        std::function<bool(GFXMeshSubset*, GFXMesh*)> build;
        uint8_t                                     format;
        uint32_t                                    primitive;
        std::vector<uint32_t>                       counts; // per new subset, or the one given
    };
    const uint32_t kList = GFXMeshSubset::kPrimitiveTriangleList;
    const Vector3  y(0, 1, 0), z(0, 0, 1), o = Vector3::Zero();
    const std::vector<Case> cases = {
        {"axes", [](GFXMeshSubset* s, GFXMesh*) { return G().BuildAxes(s); }, 20, GFXMeshSubset::kPrimitiveLineList, {6}},
        {"diagonal", [](GFXMeshSubset* s, GFXMesh*) { return G().BuildDiagonalLine(s); }, 20, GFXMeshSubset::kPrimitiveLineList, {2}},
        {"box corners", [&](GFXMeshSubset* s, GFXMesh*) { return G().BuildBoxCorners(s, Vector3(1, 2, 3), o); }, 1,
         GFXMeshSubset::kPrimitiveLineList, {48}},
        {"circle", [](GFXMeshSubset* s, GFXMesh*) { return G().BuildCircle(s, 2); }, 5, GFXMeshSubset::kPrimitiveLineStrip, {33}},
        {"box", [&](GFXMeshSubset* s, GFXMesh*) { return G().BuildBox(s, Vector3(1, 1, 1), o); }, 1, kList, {36}},
        {"face box", [&](GFXMeshSubset*, GFXMesh* m) { return G().BuildBoxFaces(m, Vector3(2, 2, 2)); }, 1, kList, {6, 6, 6, 6, 6, 6}},
        {"built-in model", [](GFXMeshSubset*, GFXMesh* m) { return G().BuildEmbeddedModel(m); }, 1, kList, {1110}},
        {"warped grid", [](GFXMeshSubset*, GFXMesh* m) { return G().BuildWavyGrid(m); }, 1, kList, {1536}},
        {"disc", [](GFXMeshSubset* s, GFXMesh*) { return G().BuildDisc(s, 1); }, 1, kList, {96}},
        {"sphere of 4", [&](GFXMeshSubset* s, GFXMesh*) { return G().BuildSphere(s, o, 1, 4); }, 1, kList, {96}},
        // Only the low 8 bits of a count are used.
        {"sphere of 259", [&](GFXMeshSubset* s, GFXMesh*) { return G().BuildSphere(s, o, 1, 259); }, 1, kList, {54}},
        {"torus 3 x 5", [](GFXMeshSubset* s, GFXMesh*) { return G().BuildTorus(s, 2, 0.5f, 3, 5); }, 1, kList, {90}},
        {"cylinder, both caps", [&](GFXMeshSubset* s, GFXMesh*) { return G().BuildCylinder(s, 1, 2, z, o, 4, 2, true, true); }, 1, kList, {72}},
        {"cylinder, end cap", [&](GFXMeshSubset* s, GFXMesh*) { return G().BuildCylinder(s, 1, 2, z, o, 4, 2, false, true); }, 1, kList, {60}},
        {"cone, no cap", [&](GFXMeshSubset* s, GFXMesh*) { return G().BuildCone(s, 1, 2, -y, o, 4, 1, false); }, 1, kList, {12}},
        {"cone 5 x 3, cap", [&](GFXMeshSubset* s, GFXMesh*) { return G().BuildCone(s, 1, 2, y, o, 5, 3, true); }, 1, kList, {90}},
        {"quad grid 2 x 1", [&](GFXMeshSubset* s, GFXMesh*) { return G().BuildQuadGrid(s, o, Vector3(1, 0, 0), y, 2, 1, 1); }, 1, kList, {24}},
        {"quad grid 2.5 x 1", [&](GFXMeshSubset* s, GFXMesh*) { return G().BuildQuadGrid(s, o, Vector3(1, 0, 0), y, 2.5f, 1, 1); }, 1, kList, {36}},
        {"unit quad", [](GFXMeshSubset*, GFXMesh* m) { return G().BuildUnitQuad(m); }, 1, kList, {12}},
        {"height field 3 x 3 in chunks of 2", [](GFXMeshSubset*, GFXMesh* m) {
             static const uint8_t heights[9] = {};
             return G().BuildHeightField(m, Vector3(1, 1, 1), 3, 3, heights, 2);
         }, 1, kList, {24, 12, 12, 6}},
    };
    for (const Case& c : cases)
    {
        MeshHolder    held;
        GFXMeshSubset given;
        ASSERT_TRUE(c.build(&given, held.mesh)) << c.name;
        std::vector<GFXMeshSubset*> filled;
        for (uint32_t k = 0; k < held.mesh->GetSubsetCount(); ++k) filled.push_back(held.mesh->GetSubset(k));
        if (filled.empty()) filled.push_back(&given);
        ASSERT_EQ(filled.size(), c.counts.size()) << c.name;
        for (size_t k = 0; k < filled.size(); ++k)
        {
            ASSERT_NE(filled[k]->GetVertexBuffer(), nullptr) << c.name;
            EXPECT_EQ(filled[k]->GetVertexBuffer()->GetFormat(), c.format) << c.name;
            EXPECT_EQ(filled[k]->GetPrimitiveType(), c.primitive) << c.name;
            // Lines are neither indexed nor welded; triangles are both.
            EXPECT_EQ(filled[k]->GetIndexBuffer() != nullptr, c.primitive == kList) << c.name;
            EXPECT_EQ(Corners(filled[k]).size(), c.counts[k]) << c.name << " subset " << k;
        }
    }
}

TEST(GFXMeshGenerator, LinesDiscAndCircle)
{
    GFXMeshSubset axes, line, corners, disc, circle;
    ASSERT_TRUE(G().BuildAxes(&axes));
    const std::vector<Vector3> axisEnds = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (size_t k = 0; k < axisEnds.size(); ++k) EXPECT_TRUE(Near(Vertices(&axes)[k].p, axisEnds[k])) << k;
    ASSERT_TRUE(G().BuildDiagonalLine(&line));
    EXPECT_TRUE(Near(Vertices(&line)[1].p, Vector3(1, 1, 1)));

    // Corner +++ of a box of size (4, 8, 12) around (1, 1, 1), then its three inward lines.
    ASSERT_TRUE(G().BuildBoxCorners(&corners, Vector3(4, 8, 12), Vector3(1, 1, 1)));
    const std::vector<Vert> c = Vertices(&corners);
    const std::vector<Vector3> firstCorner = {{3, 5, 7}, {2, 5, 7}, {3, 5, 7}, {3, 3, 7}, {3, 5, 7}, {3, 5, 4}};
    for (size_t k = 0; k < firstCorner.size(); ++k) EXPECT_TRUE(Near(c[k].p, firstCorner[k])) << k;
    // The last corner is ---; every vertex has the normal (0, 1, 0).
    EXPECT_TRUE(Near(c[42].p, Vector3(-1, -3, -5)));
    EXPECT_TRUE(Near(c[47].p, Vector3(-1, -3, -2)));
    for (const Vert& v : c) EXPECT_TRUE(Near(v.n, Vector3(0, 1, 0)));

    // The disc's accumulated angle closes its last triangle onto its first rim point, so
    // welding leaves the centre and 32 rim points.
    ASSERT_TRUE(G().BuildDisc(&disc, 3));
    const std::vector<Vert> d = Corners(&disc);
    EXPECT_TRUE(Near(d[0].p, Vector3::Zero()));
    EXPECT_TRUE(Near(d[1].p, Vector3(3, 0, 0)));
    EXPECT_EQ(At(d, Vector3(3, 0, 0)).size(), 2u);
    EXPECT_EQ(disc.GetVertexBuffer()->GetVertexCount(), 33u);
    for (const Vert& v : d) EXPECT_TRUE(Near(v.n, Vector3(0, 0, 1))) << "disc faces +z";

    ASSERT_TRUE(G().BuildCircle(&circle, 2));
    const std::vector<Vert> ring = Vertices(&circle);
    EXPECT_EQ(ring.front().p, Vector3(2, 0, 0));
    EXPECT_EQ(ring.back().p, Vector3(2, 0, 0));
    EXPECT_TRUE(Near(ring[8].p, Vector3(0, 2, 0)));
    for (const Vert& v : ring) EXPECT_EQ(v.colour, 0xFF000000u);
}

TEST(GFXMeshGenerator, SpheresTorusCylindersAndCones)
{
    const Vector3 centre(1, 2, 3);
    GFXMeshSubset sphere;
    ASSERT_TRUE(G().BuildSphere(&sphere, centre, 2, 4));
    const std::vector<Vert> s = Corners(&sphere);
    EXPECT_TRUE(Near(s[0].p, centre + Vector3(0, 2, 0)));
    EXPECT_TRUE(UV(s[0], 0, 0));
    // The last band ends at the other pole, at v = 1.
    const std::vector<Vert> pole = At(s, centre + Vector3(0, -2, 0));
    ASSERT_FALSE(pole.empty());
    for (const Vert& v : pole) EXPECT_NEAR(v.v, 1.0f, 1e-6f);
    EXPECT_TRUE(Near(At(s, centre + Vector3(2, 0, 0)).front().n, Vector3(1, 0, 0), 1e-4f)) << "on the equator";
    for (const Vert& v : s) EXPECT_NEAR((v.p - centre).GetLength(), 2.0f, 1e-5f);

    GFXMeshSubset torus;
    ASSERT_TRUE(G().BuildTorus(&torus, 3, 1, 6, 4));
    const std::vector<Vert> t = Corners(&torus);
    EXPECT_TRUE(Near(t[0].p, Vector3(4, 0, 0)));
    EXPECT_TRUE(UV(t[0], 0, 1));
    EXPECT_TRUE(Near(t[1].p, Vector3(3, 0, 1))) << "the tube's next step";
    for (const Vert& v : t)
    {
        const float ring = std::sqrt(v.p.x * v.p.x + v.p.y * v.p.y) - 3;
        EXPECT_NEAR(ring * ring + v.p.z * v.p.z, 1.0f, 1e-4f);
    }

    const Vector3 base(5, 0, 0);
    GFXMeshSubset cylinder;
    ASSERT_TRUE(G().BuildCylinder(&cylinder, 2, 4, Vector3(0, 0, 1), base, 4, 2, true, true));
    const std::vector<Vert> c = Corners(&cylinder);
    EXPECT_TRUE(Near(c[0].p, base + Vector3(2, 0, 0)));
    EXPECT_TRUE(Near(c[1].p, base + Vector3(0, 2, 0)));
    EXPECT_TRUE(Near(c[2].p, base + Vector3(0, 2, 2))) << "the first stack ends half way";
    // Each segment's caps meet at the base and at the far end, facing away from the body.
    const std::vector<Vert> start = At(c, base), end = At(c, base + Vector3(0, 0, 4));
    ASSERT_EQ(start.size(), 4u);
    ASSERT_EQ(end.size(), 4u);
    EXPECT_TRUE(UV(start[0], 0.5f, 0.5f));
    EXPECT_TRUE(Near(start[0].n, Vector3(0, 0, -1)));
    EXPECT_TRUE(Near(end[0].n, Vector3(0, 0, 1)));

    GFXMeshSubset cone;
    ASSERT_TRUE(G().BuildCone(&cone, 2, 3, Vector3(0, -1, 0), base, 4, 1, false));
    const std::vector<Vert> k = Corners(&cone);
    EXPECT_TRUE(Near(k[0].p, base + Vector3(2, 0, 0)));
    EXPECT_TRUE(Near(k[1].p, base + Vector3(0, 0, 2)));
    EXPECT_TRUE(Near(k[2].p, base + Vector3(0, -3, 0)));
    EXPECT_TRUE(UV(k[2], 1, 1));

    // A direction off the coordinate axes keeps the radius.
    GFXMeshSubset tilted;
    const Vector3 axis = Vector3(1, 1, 1).GetNormalized();
    ASSERT_TRUE(G().BuildCylinder(&tilted, 2, 1, Vector3(3, 3, 3), Vector3::Zero(), 8, 1, false, false));
    for (const Vert& v : Corners(&tilted))
        EXPECT_NEAR((v.p - axis * Vector3::Dot(v.p, axis)).GetLength(), 2.0f, 1e-5f);
}

TEST(GFXMeshGenerator, PostProcessingSmoothsWhereTheBuilderAsks)
{
    // The sphere averages coincident normals after its face normals: every vertex normal is
    // the radial direction, where flat shading would be off by half a band.
    GFXMeshSubset sphere;
    ASSERT_TRUE(G().BuildSphere(&sphere, Vector3::Zero(), 1, 8));
    for (const Vert& v : Vertices(&sphere)) EXPECT_GT(Vector3::Dot(v.n, v.p.GetNormalized()), 0.99f);

    // The cone smooths across neighbouring faces within 45 degrees, so the two copies of each
    // base ring point (same position and u) weld into one: 16 points and the seam's second u.
    GFXMeshSubset cone;
    ASSERT_TRUE(G().BuildCone(&cone, 1, 1, Vector3(0, 1, 0), Vector3::Zero(), 16, 1, false));
    uint32_t ringVertices = 0;
    for (const Vert& v : Vertices(&cone))
        if (std::fabs(v.p.y) < 1e-6f) ++ringVertices;
    EXPECT_EQ(ringVertices, 17u);
}

TEST(GFXMeshGenerator, AngleLoopsTakeExactlyTheirCount)
{
    // Every segment count from 1 to 255 fills its buffer exactly: a loop one step short would
    // leave vertices at the origin, one step long is refused.
    for (uint32_t n = 1; n <= 255; ++n)
    {
        GFXMeshSubset cylinder;
        ASSERT_TRUE(G().BuildCylinder(&cylinder, 1, 1, Vector3(0, 0, 1), Vector3::Zero(), n, 1, false, false)) << n;
        const std::vector<Vert> c = Corners(&cylinder);
        ASSERT_EQ(c.size(), 6 * n) << n;
        for (const Vert& v : c) ASSERT_NEAR(v.p.x * v.p.x + v.p.y * v.p.y, 1.0f, 1e-4f) << n;
    }
}

TEST(GFXMeshGenerator, QuadGridsAndTheWarpedGrid)
{
    // 2.5 wide: two whole columns and one of 0.5, centred on (0, 0, 5) in the x-z plane.
    GFXMeshSubset grid;
    ASSERT_TRUE(G().BuildQuadGrid(&grid, Vector3(0, 0, 5), Vector3(2, 0, 0), Vector3(0, 0, 7), 2.5f, 1, 1));
    const std::vector<Vert> g = Corners(&grid);
    std::set<float> xs;
    for (size_t k = 0; k < g.size(); ++k)
    {
        if (k % 3 == 1)
        {
            EXPECT_TRUE(UV(g[k], 0.5f, 0.5f)) << "the cell centre is every triangle's second corner";
            continue;
        }
        xs.insert(std::round(g[k].p.x * 100) / 100);
        EXPECT_NEAR(std::fabs(g[k].p.z - 5), 0.5f, 1e-6f);
    }
    EXPECT_EQ(xs, (std::set<float>{-1.25f, -0.25f, 0.75f, 1.25f}));
    const std::vector<Vert> narrow = At(g, Vector3(1.0f, 0, 5));
    EXPECT_EQ(narrow.size(), 4u) << "the narrow column's centre";
    EXPECT_TRUE(UV(narrow[0], 0.5f, 0.5f));
    // First triangle of the first cell: (x1 y0, C, x0 y0).
    EXPECT_TRUE(Near(g[0].p, Vector3(-0.25f, 0, 4.5f)));
    EXPECT_TRUE(UV(g[0], 1, 0));
    EXPECT_TRUE(Near(g[2].p, Vector3(-1.25f, 0, 4.5f)));

    MeshHolder held;
    ASSERT_TRUE(G().BuildWavyGrid(held.mesh));
    const std::vector<Vert> w = Corners(held.mesh->GetSubset(0));
    const float x1 = -7.0f + std::sin(6.2831855f * -7.0f / 16.0f), x0 = -8.0f + std::sin(6.2831855f * -8.0f / 16.0f);
    EXPECT_TRUE(Near(w[0].p, Vector3(x1, x1, 0)));
    EXPECT_TRUE(UV(w[0], 1.0f / 16, 1 - 1.0f / 16));
    EXPECT_TRUE(Near(w[2].p, Vector3(x0, x0, 0)));
    EXPECT_TRUE(UV(w[2], 0, 1));
}

TEST(GFXMeshGenerator, BuiltInModel)
{
    MeshHolder held;
    ASSERT_TRUE(G().BuildEmbeddedModel(held.mesh));
    const std::vector<Vert> m = Corners(held.mesh->GetSubset(0));
    ASSERT_EQ(m.size(), 1110u);
    // Triangle 0 uses normal 0, (1, 0, 0), at every corner; position 0 is in the table.
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(Near(m[k].n, Vector3(1, 0, 0)));
    const Vector3 first = Vector3(0.0743722f, -0.249303f, -0.153763f) * 2 + Vector3(0, 0.3f, 0);
    bool found = false;
    for (const Vert& v : m)
    {
        found |= Near(v.p, first, 1e-6f);
        // The table lies within x +-0.13, y +-0.29, z +-0.5 before the builder's scale and raise.
        EXPECT_LE(std::fabs(v.p.x), 0.26f + 1e-6f);
        EXPECT_LE(std::fabs(v.p.y - 0.3f), 0.58f + 1e-6f);
        EXPECT_LE(std::fabs(v.p.z), 1.0f + 1e-6f);
        EXPECT_NEAR(v.n.GetLength(), 1.0f, 1e-5f);
        EXPECT_TRUE(UV(v, 0, 0));
    }
    EXPECT_TRUE(found);
    // The model is closed and wound outward: its signed volume is positive.
    float volume = 0;
    for (size_t c = 0; c < m.size(); c += 3) volume += Vector3::Dot(m[c].p, Vector3::Cross(m[c + 1].p, m[c + 2].p)) / 6;
    EXPECT_GT(volume, 0.0f);
}

namespace
{
std::vector<std::pair<int32_t, uint32_t>> g_progress; // (number, position) at each change
uint32_t                                  g_polls = 0;
void OnChange() { g_progress.emplace_back(G().GetNumber(), G().GetPosition()); }
void OnPoll(uintptr_t userData) { g_polls += userData == 77 ? 1 : 1000; }
}

TEST(GFXMeshGenerator, HeightFieldChunksCornersAndProgress)
{
    // Heights of 3 x 3 samples, row by row along z.
    const uint8_t heights[9] = {0, 4, 8, 12, 16, 20, 24, 28, 32};
    g_progress.clear();
    g_polls = 0;
    G().SetCallbacks(OnChange, OnPoll, 77);
    MeshHolder held;
    ASSERT_TRUE(G().BuildHeightField(held.mesh, Vector3(2, 0.5f, 3), 3, 3, heights, 2));
    G().SetCallbacks(nullptr, nullptr, 0);

    ASSERT_EQ(held.mesh->GetSubsetCount(), 4u);
    // Chunk 0 holds cells (0, 0), (0, 1), (1, 0), (1, 1), going along z first; its first cell's
    // corner (0, 0) is the mean of four clamped samples of sample (0, 0), and corner (1, 1)
    // the mean of samples 0, 4, 12 and 16.
    const std::vector<Vert> chunk = Corners(held.mesh->GetSubset(0));
    EXPECT_TRUE(Near(chunk[0].p, Vector3(2 * -1.5f, 0, 3 * -1.5f)));
    EXPECT_TRUE(Near(chunk[1].p, Vector3(2 * -0.5f, 0.5f * 8, 3 * -0.5f)));
    EXPECT_TRUE(UV(chunk[1], 0.5f, 0.5f));
    // Corner (0, 1): samples (0, 0) twice and (0, 1) twice; in the chunk at u = 1/2, v = 0.
    const std::vector<Vert> side = At(chunk, Vector3(2 * -1.5f, 0.5f * 6, 3 * -0.5f));
    ASSERT_FALSE(side.empty());
    EXPECT_TRUE(UV(side[0], 0.5f, 0));
    // The last chunk is the single cell (2, 2); its far corner clamps to sample (2, 2).
    EXPECT_TRUE(Near(Corners(held.mesh->GetSubset(3))[1].p, Vector3(2 * 1.5f, 0.5f * 32, 3 * 1.5f)));
    EXPECT_TRUE(Near(held.mesh->GetBoundingBox().max, Vector3(3, 16, 4.5f)));

    // Nine cell advances, then the five steps; every change was followed by a poll.
    ASSERT_EQ(g_progress.size(), 14u);
    for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(g_progress[k].second, k + 1);
    for (int32_t s = 0; s < 5; ++s) EXPECT_EQ(g_progress[9 + s].first, s);
    EXPECT_EQ(G().GetTotal(), 9u);
    EXPECT_EQ(g_polls, 14u);
}

TEST(GFXMeshGenerator, RefusedArgumentsAddNothing)
{
    LogCapture log;
    const Vector3 o = Vector3::Zero(), x(1, 0, 0), y(0, 1, 0);
    const float   inf = INFINITY, nan = NAN;
    const std::vector<std::pair<const char*, std::function<bool(GFXMeshSubset*)>>> refused = {
        {"sphere of 256", [&](GFXMeshSubset* s) { return G().BuildSphere(s, o, 1, 256); }},
        {"sphere of 0", [&](GFXMeshSubset* s) { return G().BuildSphere(s, o, 1, 0); }},
        {"torus of 512 tube steps", [](GFXMeshSubset* s) { return G().BuildTorus(s, 2, 1, 3, 512); }},
        {"cylinder of 0 stacks", [&](GFXMeshSubset* s) { return G().BuildCylinder(s, 1, 1, y, o, 4, 0, true, true); }},
        {"cone of 256 segments", [&](GFXMeshSubset* s) { return G().BuildCone(s, 1, 1, y, o, 256, 1, true); }},
        {"grid cell 0", [&](GFXMeshSubset* s) { return G().BuildQuadGrid(s, o, x, y, 2, 1, 0); }},
        {"grid width -1", [&](GFXMeshSubset* s) { return G().BuildQuadGrid(s, o, x, y, -1, 1, 1); }},
        {"grid height NaN", [&](GFXMeshSubset* s) { return G().BuildQuadGrid(s, o, x, y, 1, nan, 1); }},
        {"grid width infinite", [&](GFXMeshSubset* s) { return G().BuildQuadGrid(s, o, x, y, inf, 1, 1); }},
        // 1e9 columns of 12 vertices of 32 bytes: far past 32 bits of bytes.
        {"grid of 1e9 cells", [&](GFXMeshSubset* s) { return G().BuildQuadGrid(s, o, x, y, 1e6f, 1e-3f, 1); }},
        {"null subset", [](GFXMeshSubset*) { return G().BuildBox(nullptr, Vector3(1, 1, 1), Vector3::Zero()); }},
    };
    for (const auto& c : refused)
    {
        GFXMeshSubset subset;
        EXPECT_FALSE(c.second(&subset)) << c.first;
        EXPECT_EQ(subset.GetVertexBuffer(), nullptr) << c.first;
        EXPECT_EQ(subset.GetIndexBuffer(), nullptr) << c.first;
    }
    EXPECT_TRUE(log.ContainsSubstring("do not fit in one vertex buffer"));

    // A subset that already has geometry keeps it.
    GFXMeshSubset kept;
    ASSERT_TRUE(G().BuildBox(&kept, Vector3(1, 1, 1), o));
    const GFXVertexBuffer* before = kept.GetVertexBuffer();
    EXPECT_FALSE(G().BuildSphere(&kept, o, 1, 256));
    EXPECT_EQ(kept.GetVertexBuffer(), before);
    EXPECT_EQ(Corners(&kept).size(), 36u);

    // The height field refuses missing input and chunks too large for a buffer before adding
    // a subset.
    MeshHolder held;
    static const uint8_t heights[4] = {};
    EXPECT_FALSE(G().BuildHeightField(held.mesh, Vector3(1, 1, 1), 0, 2, heights, 1));
    EXPECT_FALSE(G().BuildHeightField(held.mesh, Vector3(1, 1, 1), 2, 2, nullptr, 1));
    EXPECT_FALSE(G().BuildHeightField(held.mesh, Vector3(1, 1, 1), 2, 2, heights, 0));
    EXPECT_FALSE(G().BuildHeightField(held.mesh, Vector3(1, 1, 1), 100000, 100000, heights, 100000));
    EXPECT_EQ(held.mesh->GetSubsetCount(), 0u);
    EXPECT_FALSE(G().BuildBoxFaces(nullptr, Vector3(1, 1, 1)));
}
