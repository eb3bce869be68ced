/*
 * Renders a small terrain for one camera at a time and checks which chunks and vegetation
 * instances end up in the lists, in what order and with which matrix and fade. Build makes the
 * chunks and one billboard layer, Plant adds instances at world positions, Camera makes the
 * viewer, and Render fills the visible chunks and the layer's render list. Chunks are chosen by
 * frustum and sector, instances by distance and, in chunks that cross the frustum's edge, by their
 * own position. Instance order comes from a sort that a chunk repeats only after the camera has
 * moved enough.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainRecordBytes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "../Scene/SectorTreeBytes.h"

namespace
{
// Side of a square chunk in world units; the planted positions and the expected distances in the
// tests build on it.
constexpr float kChunk = 32.0f;

class TerrainRenderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance().Init(1)); }
    void TearDown() override
    {
        // The cameras come from the kernel's object factory, so they are given back before the
        // kernel shuts down.
        for (Object* c : cameras) c->Release();
        cameras.clear();
        Kernel::GetInstance().Shutdown();
    }

    // A 2 x 2 terrain of flat chunks (x, z from 0 to 64), each chunk object at its chunk's
    // centre, with one billboard layer (2 wide, 3 high, view distance 1000) over every chunk.
    static void Build(Terrain& t)
    {
        for (uint32_t c = 0; c < 4; ++c)
        {
            int32_t index = -1;
            ASSERT_TRUE(t.AddChunk(index));
            TerrainChunk& chunk = *t.GetChunk(uint32_t(index));
            // The remainder picks the column and the quotient the row: chunk 1 starts at (32, 0),
            // chunk 2 at (0, 32), chunk 3 at (32, 32).
            const float   x = kChunk * float(c % 2), z = kChunk * float(c / 2);
            chunk.SetBox(BoundingBox(Vector3(x, 0, z), Vector3(x + kChunk, 1, z + kChunk)));
            chunk.GetObject()->GetTransform().SetTranslation(Vector3(x + 16, 0, z + 16), Transform::kGlobalSpace);
            chunk.GetObject()->UpdateGlobalTransform(true);
            ASSERT_TRUE(chunk.GetGeometry().SetSize(2));
        }
        // The tree is built once the four chunks and their boxes are in place.
        t.BuildDefaultTree();
        int32_t layer = -1;
        ASSERT_TRUE(t.AddVegetationLayer(layer));
        TerrainVegetationLayer& v = *t.GetVegetationLayer(0);
        v.kind                    = TerrainVegetationLayer::kKindBillboards;
        v.billboardWidth          = 2.0f;
        v.billboardHeight         = 3.0f;
        v.viewDistance            = 1000.0f;
        for (uint32_t c = 0; c < 4; ++c) ASSERT_TRUE(t.AddChunkToVegetationLayer(c, 0));
    }
    // An instance of layer 0 on a chunk at the world position w, its axes the unit axes, its
    // scale byte `alpha` and colour 0x102030xx.
    static TerrainVegetationInstance& Plant(Terrain& t, uint32_t chunk, const Vector3& w, uint8_t alpha = 255)
    {
        TerrainChunk& c = *t.GetChunk(chunk);
        // Instances are stored relative to the chunk object, so the world position is turned into
        // an offset: (16, 0, 16) on chunk 0 becomes (0, 0, 0).
        const Vector3 q = c.GetObject()->GetTransform().GetGlobalTranslation();
        EXPECT_TRUE(t.AddVegetationInstance(chunk, 0, w - q, Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), 1.0f, 0x102030FFu));
        auto& instances = c.GetVegetation().Get(0)->instances;
        // The new instance is the last in the array. Use the reference before planting or
        // rendering again, since the array may grow and rendering may sort it.
        TerrainVegetationInstance& i = instances[instances.GetCount() - 1];
        // The low byte of the stored colour is the instance's scale, 255 meaning full size; in the
        // render list the same byte holds the fade.
        i.color = 0x10203000u | alpha;
        return i;
    }
    // A camera at `at` looking along -z with a 60-degree view.
    Object* Camera(const Vector3& at)
    {
        Object* c = Kernel::GetInstance().GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
        c->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        c->UpdateGlobalTransform(true);
        c->GetCameraAttributes()->SetFieldOfViewDegrees(60.0f);
        // The projection is updated after the field of view is set, so that the frustum belongs to
        // the new angle.
        c->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        cameras.push_back(c);
        return c;
    }
    static Array<Object*> List(Object* camera)
    {
        Array<Object*> list;
        list.Add(camera);
        return list;
    }
    static std::vector<Vector3> Positions(Terrain& t)
    {
        std::vector<Vector3> p;
        // Elements 12 to 14 of the matrix are the translation; the order is that of the render
        // list.
        for (const auto& e : t.GetVegetationLayer(0)->GetRenderList()) p.push_back(Vector3(e.matrix[12], e.matrix[13], e.matrix[14]));
        return p;
    }

    // One reference for each camera made, given back in TearDown.
    std::vector<Object*> cameras;
};

TEST_F(TerrainRenderTest, NothingWithoutCamerasAndNoListsWithoutLayers)
{
    Terrain t;
    Build(t);
    Object* camera = Camera(Vector3(32, 10, 150));
    Plant(t, 0, Vector3(16, 0, 16));
    // An empty camera list ends Render before it touches the tree, the lists or the status, which
    // stays 0.
    t.Render(Array<Object*>());
    EXPECT_TRUE(t.GetChunkTree().GetVisibleNodes().IsEmpty()) << "not even the tree update";
    EXPECT_TRUE(t.GetVegetationLayer(0)->GetRenderList().IsEmpty());
    EXPECT_FLOAT_EQ(t.GetStatus(), 0.0f);

    Terrain bare;
    Build(bare);
    bare.RemoveAllVegetationLayers();
    // A recognisable entry for chunk 3, put in by hand: without layers Render updates the tree and
    // sets the status to 1 but neither clears nor fills this list.
    Terrain::VisibleChunk previous = {1.0f, 2, 3};
    bare.GetVisibleChunks().Add(previous);
    bare.Render(List(camera));
    EXPECT_FALSE(bare.GetChunkTree().GetVisibleNodes().IsEmpty()) << "the tree was updated";
    EXPECT_FLOAT_EQ(bare.GetStatus(), 1.0f);
    ASSERT_EQ(bare.GetVisibleChunks().GetCount(), 1u) << "the chunk list keeps its previous content";
    EXPECT_EQ(bare.GetVisibleChunks()[0].chunk, 3u);
}

TEST_F(TerrainRenderTest, FadeMatrixAndReach)
{
    Terrain t;
    Build(t);
    TerrainVegetationLayer& layer  = *t.GetVegetationLayer(0);
    Object*                 camera = Camera(Vector3(32, 10, 150));
    const Frustum&          f      = camera->GetCameraAttributes()->GetFrustum();
    // With the chunks wholly inside the view, no instance is dropped at a frustum plane, so
    // distance alone decides below.
    for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(f.ClassifyBox(t.GetChunk(c)->GetBox()), Frustum::kInside) << c;

    // Distances from the camera along -z, on chunk 2; D = 100.
    layer.viewDistance = 100.0f;
    struct Case
    {
        float    distance;
        bool     listed;
        uint32_t fade;
    };
    // The fade is 255 x (2 - 2 x d² / D²), held at 255 and cut to a whole number. At 70.7 the
    // bracket is 1.0003, so the fade is full; from there it falls to 0 at D.
    const Case cases[] = {
        {70.7f, true, 255}, // within D / sqrt(2)
        {90.0f, true, 96},  // 255 x (2 - 2 x 0.81) = 96.9
        {99.0f, true, 10},  // 255 x (2 - 2 x 0.9801) = 10.2
        {101.0f, false, 0},
    };
    // The instances stand at the camera's height straight ahead, so the distance is the difference
    // in z alone. The scale byte of 200 makes it visible that the listed colour carries the fade
    // instead.
    for (const Case& c : cases) Plant(t, 2, Vector3(32, 10, 150 - c.distance), 200);
    t.Render(List(camera));
    const auto& list = layer.GetRenderList();
    ASSERT_EQ(list.GetCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        // Farthest first.
        const Case& c = cases[2 - i];
        SCOPED_TRACE(c.distance);
        EXPECT_FLOAT_EQ(list[i].matrix[14], 150.0f - c.distance);
        EXPECT_EQ(list[i].color, 0x10203000u | c.fade);
        // Rows: the axis bytes (127) x scale (200 / 255 / 127) x width, height, width.
        const float s = 200.0f / 255.0f / 127.0f * 127.0f;
        const float expected[16] = {2 * s, 0, 0, 0, 0, 3 * s, 0, 0, 0, 0, 2 * s, 0, 32, 10, 150.0f - c.distance, 1};
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(list[i].matrix[k], expected[k], 1e-5f) << k;
    }

    // Other orientation bytes and a scale byte of 0.
    t.ClearChunkVegetation(2, 0);
    TerrainVegetationInstance& odd = Plant(t, 2, Vector3(30, 0, 100), 255);
    // Unequal bytes show that each goes to its own row and column: the -127 at index 5 lands in
    // row 1, column 2 as 3 / 127 x -127 = -3.
    const int8_t bytes[9] = {127, -64, 1, 0, 100, -127, 5, 6, 7};
    for (int k = 0; k < 9; ++k) odd.orientation[k] = bytes[k];
    Plant(t, 2, Vector3(31, 0, 100), 0);
    t.Render(List(camera));
    ASSERT_EQ(list.GetCount(), 2u);
    const float scale[3] = {2.0f / 127.0f, 3.0f / 127.0f, 2.0f / 127.0f};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
        {
            // The two entries are told apart by their x, so this check does not depend on their
            // order.
            const uint32_t at = list[0].matrix[12] == 30.0f ? 0 : 1;
            EXPECT_NEAR(list[at].matrix[row * 4 + col], scale[row] * float(bytes[row * 3 + col]), 1e-5f);
            // A scale byte of 0 does not remove the instance: it stays listed with three zero
            // rows.
            EXPECT_EQ(list[1 - at].matrix[row * 4 + col], 0.0f) << "scale 0";
        }

    // View distance 0: nothing unless the camera stands within half the chunk's diagonal of
    // its position, and then only instances exactly at the camera.
    layer.viewDistance = 0.0f;
    t.ClearChunkVegetation(2, 0);
    Plant(t, 2, Vector3(16, 0, 48));
    Plant(t, 2, Vector3(17, 0, 48));
    t.Render(List(camera));
    EXPECT_TRUE(list.IsEmpty());
    // This camera stands exactly at the position of chunk 2. The instance at x 16 has distance 0
    // and is drawn at full fade, while the one a single unit away is already out of reach.
    Object* atChunk = Camera(Vector3(16, 0, 48));
    t.Render(List(atChunk));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list[0].matrix[12], 16.0f);
    EXPECT_EQ(list[0].color & 0xFFu, 255u);
}

TEST_F(TerrainRenderTest, ChunksFarthestFirstAndFrustumMargins)
{
    Terrain t;
    Build(t);
    TerrainVegetationLayer& layer  = *t.GetVegetationLayer(0);
    Object*                 camera = Camera(Vector3(40, 10, 150));
    // Two instances on every chunk, at the chunk's near and far edges.
    for (uint32_t c = 0; c < 4; ++c)
    {
        const Vector3 q = t.GetChunk(c)->GetObject()->GetTransform().GetGlobalTranslation();
        // The camera looks from larger z, so +10 is the near instance. It is planted first, which
        // means that the sort has to swap the two.
        Plant(t, c, q + Vector3(0, 0, 10));
        Plant(t, c, q + Vector3(0, 0, -10));
    }
    t.Render(List(camera));
    const auto& v = t.GetVisibleChunks();
    ASSERT_EQ(v.GetCount(), 4u);
    for (uint32_t i = 1; i < 4; ++i) EXPECT_GE(v[i - 1].distance, v[i].distance);
    for (const Terrain::VisibleChunk& e : v) EXPECT_EQ(e.inside, 2u);
    // Farthest chunk (0: nearest the origin), its far instance first; chunk by chunk.
    std::vector<Vector3> expected;
    // Sorting works on two levels: chunks by distance, then the instances within each chunk. The
    // list is not sorted across chunks, so the expected order is built chunk by chunk.
    for (const Terrain::VisibleChunk& e : v)
    {
        const Vector3 q = t.GetChunk(e.chunk)->GetObject()->GetTransform().GetGlobalTranslation();
        expected.push_back(q + Vector3(0, 0, -10));
        expected.push_back(q + Vector3(0, 0, 10));
    }
    const std::vector<Vector3> got = Positions(t);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_FLOAT_EQ(got[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(got[i].z, expected[i].z) << i;
    }

    // A narrow view from the right: some chunk crosses a side plane. Its instances beyond the
    // margin (2 x sqrt(2² + 3²)) outside a plane are dropped; a wholly inside chunk keeps even
    // an instance far outside the view.
    Object* side = Camera(Vector3(60, 10, 100));
    side->GetCameraAttributes()->SetFieldOfViewDegrees(20.0f);
    side->GetCameraAttributes()->UpdateProjection(1.0f, 0);
    const Frustum& f = side->GetCameraAttributes()->GetFrustum();
    int32_t crossing = -1, inside = -1;
    for (uint32_t c = 0; c < 4; ++c)
    {
        // Takes the first chunk that crosses a plane and the first wholly inside; the second may
        // be missing, and its checks are then skipped.
        const int k = f.ClassifyBox(t.GetChunk(c)->GetBox());
        if (k == Frustum::kIntersecting && crossing < 0) crossing = int32_t(c);
        if (k == Frustum::kInside && inside < 0) inside = int32_t(c);
    }
    ASSERT_GE(crossing, 0);
    // 2 x sqrt(4 + 9) = 7.21 for the layer's width of 2 and height of 3. It has to follow the size
    // given in Build.
    const float margin = 2.0f * std::sqrt(4.0f + 9.0f);
    for (uint32_t c = 0; c < 4; ++c) t.ClearChunkVegetation(c, 0);
    // Find a plane that cuts the crossing chunk and place points against it.
    const Vector3 q = t.GetChunk(uint32_t(crossing))->GetObject()->GetTransform().GetGlobalTranslation();
    int plane = -1;
    for (int k = 0; k < Frustum::kPlaneCount && plane < 0; ++k)
    {
        const Plane& p = f.planes[k];
        // A point in view has a value of 0 or more for each plane, so a negative value means that
        // the chunk's position lies outside this one.
        if (p.a * q.x + p.b * q.y + p.c * q.z + p.d < 0.0f) plane = k;
    }
    if (plane < 0) plane = Frustum::kLeft;
    const Plane&  p  = f.planes[plane];
    const Vector3 n(p.a, p.b, p.c);
    auto at = [&](float value) {
        // The point near q whose plane value is `value`.
        const float now = Vector3::Dot(n, q) + p.d;
        // A step of t along n changes the plane value by t times the squared length of n, hence
        // the division, which also holds when n is not of length 1.
        return q + n * ((value - now) / n.GetSquaredLength());
    };
    // Plane values of about -7.71 and -6.71, half a unit to either side of the margin.
    const Vector3 dropped = at(-margin - 0.5f), kept = at(-margin + 0.5f);
    Plant(t, uint32_t(crossing), dropped);
    Plant(t, uint32_t(crossing), kept);
    // Far to the left of the view but well within the layer's view distance of 1000, so only a
    // frustum test on the instance could drop it.
    if (inside >= 0) Plant(t, uint32_t(inside), Vector3(-300, 0, 40));
    t.Render(List(side));
    bool sawKept = false, sawDropped = false, sawFar = false;
    for (const Vector3& w : Positions(t))
    {
        // A squared distance below 0.0001 means within 0.01 units, which allows for rounding in
        // the positions.
        sawKept    = sawKept || (w - kept).GetSquaredLength() < 1e-4f;
        sawDropped = sawDropped || (w - dropped).GetSquaredLength() < 1e-4f;
        sawFar     = sawFar || w.x == -300.0f;
    }
    EXPECT_TRUE(sawKept) << "within the margin";
    EXPECT_FALSE(sawDropped) << "beyond the margin";
    if (inside >= 0) { EXPECT_TRUE(sawFar) << "no instance test in a chunk wholly inside"; }

    // A layer of models without a model to draw is skipped.
    layer.kind = TerrainVegetationLayer::kKindModels;
    t.Render(List(camera));
    EXPECT_TRUE(layer.GetRenderList().IsEmpty());
}

TEST_F(TerrainRenderTest, SectorVisibility)
{
    Scene   scene;
    TerrainRecordBytes io;
    // Sector 6 sees nothing of sector 4, sector 5 sees it, sector 7 has no set.
    ASSERT_TRUE(scene.GetSectorManager()->Load(io.Reading(SectorTreeBytes::Section({{6, {6}}, {5, {4, 5}}})), 42));
    Terrain t;
    Build(t);
    t.SetScene(&scene);
    // One chunk for each situation: sector 6 does not see sector 4, sector 5 does, sector 7 has no
    // set, and -1 is no sector at all.
    const int32_t sectors[4] = {6, 5, 7, -1};
    for (uint32_t c = 0; c < 4; ++c)
    {
        t.GetChunk(c)->GetObject()->SetSectorIndex(sectors[c]);
        Plant(t, c, t.GetChunk(c)->GetObject()->GetTransform().GetGlobalTranslation());
    }
    struct Case
    {
        const char*           name;
        Vector3               camera;
        std::vector<uint32_t> chunks;
    };
    // From sector 4 only chunk 0 is hidden: a chunk without a visibility set or without a sector
    // stays visible. A camera outside the sectors sees all four.
    const Case cases[] = {
        {"camera in sector 4", Vector3(32, 10, 95), {1, 2, 3}},
        {"camera outside every sector", Vector3(32, 10, 150), {0, 1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Object* camera = Camera(c.camera);
        // Makes sure that the first camera really is in sector 4 and the second in none, as the
        // expected chunks rest on that.
        ASSERT_EQ(scene.GetSectorManager()->GetSectorAtPoint(c.camera), c.camera.z < 100 ? 4 : -1);
        t.Render(List(camera));
        std::vector<uint32_t> chunks;
        for (const Terrain::VisibleChunk& e : t.GetVisibleChunks()) chunks.push_back(e.chunk);
        // The visible chunks come ordered by distance, so their numbers are sorted before the
        // comparison.
        std::sort(chunks.begin(), chunks.end());
        EXPECT_EQ(chunks, c.chunks);
        EXPECT_EQ(t.GetVegetationLayer(0)->GetRenderList().GetCount(), c.chunks.size());
    }
    t.SetScene(nullptr);
}

TEST_F(TerrainRenderTest, ASteadyViewAllocatesNothing)
{
    Terrain t;
    Build(t);
    Object* camera = Camera(Vector3(40, 10, 150));
    for (uint32_t c = 0; c < 4; ++c)
        for (int k = 0; k < 5; ++k) Plant(t, c, Vector3(kChunk * float(c % 2) + 3.0f * float(k), 0, kChunk * float(c / 2) + 5));
    // Built once up front, so that the test's own list adds nothing to the count.
    const Array<Object*> list = List(camera);
    // The first renders let the lists grow to the size they need; the count is taken after that.
    t.Render(list);
    t.Render(list);
    const uint32_t blocks = Memory::GetAllocationCount();
    for (int frame = 0; frame < 3; ++frame) t.Render(list);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(t.GetVegetationLayer(0)->GetRenderList().GetCount(), 20u);
}

// The camera's moves that make a chunk re-sort its instances.
TEST_F(TerrainRenderTest, VegetationOrder)
{
    Terrain t;
    Build(t);
    // Chunk 0: position (16, 0, 16), horizontal diagonal squared 2048.
    TerrainChunk&           chunk = *t.GetChunk(0);
    TerrainChunkVegetation& entry = chunk.GetVegetation().GetValueAt(0);
    Plant(t, 0, Vector3(16, 0, 16));
    Plant(t, 0, Vector3(30, 0, 30));
    Plant(t, 0, Vector3(2, 0, 2));
    struct Case
    {
        const char* name;
        Vector3     last, camera;
        bool        resorts;
    };
    // The chunk's diagonal is sqrt(2048) = 45.3. At (10, 0, 10) the camera is near, 8.5 from the
    // chunk, and a horizontal move of 0.02 is enough. At (116, 0, 16) it is far, 100 away: moving
    // 30 sideways turns the view by atan(0.3) = 16.7 degrees and keeps the order, 60 turns it by
    // 31 degrees, and 100 straight back goes past the diagonal.
    const Case cases[] = {
        {"camera exactly at the origin", Vector3(5, 0, 5), Vector3(0, 0, 0), true},
        {"near, moved 0.005 on each axis", Vector3(10, 0, 10), Vector3(10.005f, 0, 10.005f), false},
        {"near, moved only vertically", Vector3(10, 0, 10), Vector3(10, 50, 10), false},
        {"near, moved 0.02", Vector3(10, 0, 10), Vector3(10.02f, 0, 10), true},
        {"far, turned 17 degrees", Vector3(116, 0, 16), Vector3(116, 0, 46), false},
        {"far, turned 31 degrees", Vector3(116, 0, 16), Vector3(116, 0, 76), true},
        {"far, moved along the same line beyond the diagonal", Vector3(116, 0, 16), Vector3(216, 0, 16), true},
        // A new entry was last sorted at the origin.
        {"new entry, camera near the origin", Vector3(0, 0, 0), Vector3(0.005f, 0, 0), false},
        {"new entry, camera far away", Vector3(0, 0, 0), Vector3(116, 0, 16), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Scramble the order, so that a re-sort shows.
        auto& instances = entry.instances;
        // The two swaps move the entries round by one place: a, b, c becomes b, c, a.
        std::swap(instances[0], instances[2]);
        std::swap(instances[0], instances[1]);
        std::vector<float> before;
        for (const auto& i : instances) before.push_back(i.position[0]);
        // Setting the last sort point by hand stands in for an earlier sort at that place, so the
        // cases do not depend on each other's camera.
        entry.lastSortPoint = c.last;
        chunk.SortVegetationInstances(c.camera, 0);
        std::vector<float> after;
        for (const auto& i : instances) after.push_back(i.position[0]);
        if (c.resorts)
        {
            EXPECT_EQ(entry.lastSortPoint.x, c.camera.x);
            EXPECT_EQ(entry.lastSortPoint.z, c.camera.z);
            // Farthest first, by the distance that the sort stored in each instance.
            for (uint32_t i = 1; i < instances.GetCount(); ++i) EXPECT_GE(instances[i - 1].sortDistance, instances[i].sortDistance);
        }
        else
        {
            // A skipped sort leaves the old point, so many small moves add up until together they
            // cause a sort.
            EXPECT_EQ(entry.lastSortPoint.x, c.last.x);
            EXPECT_EQ(after, before);
        }
    }
    // Every call at the origin re-sorts again.
    std::swap(entry.instances[0], entry.instances[2]);
    chunk.SortVegetationInstances(Vector3(0, 0, 0), 0);
    EXPECT_GE(entry.instances[0].sortDistance, entry.instances[1].sortDistance);
    EXPECT_GE(entry.instances[1].sortDistance, entry.instances[2].sortDistance);
}
} // namespace
