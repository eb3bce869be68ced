#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Core/TriangleKDTree.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "support/TempDir.h"

namespace
{
// Scenes whose sets are computed with 4 samples per axis (27 lines a pair), so that a whole
// computation stays well under a second.
class SceneSectorPVSTest : public KernelObjectsTest
{
protected:
    void TearDown() override
    {
        scene.Clear();
        scene.DestroyTerrain();
        for (Object* o : loose) Factory().DestroyObject(o);
        for (GFXMesh* m : meshes) m->Release();
        KernelObjectsTest::TearDown();
    }
    SceneSectorManager& Sectors() { return *scene.GetSectorManager(); }

    // A mesh of one subset holding the points (and the indices, when given).
    GFXMesh* Mesh(const std::vector<Vector3>& points, const std::vector<uint16_t>& indices = {})
    {
        ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
        const std::string name = "Meshes/occluder" + std::to_string(meshes.size());
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String(name.c_str())));
        meshes.push_back(mesh);
        GFXVertexBuffer* vertices = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(1, 0, uint32_t(points.size()), vertices));
        for (size_t i = 0; i < points.size(); ++i)
            std::memcpy(const_cast<uint8_t*>(vertices->GetData()) + vertices->GetStride() * i, &points[i], 12);
        GFXMeshSubset* subset = mesh->AddSubset();
        subset->SetVertexBuffer(vertices);
        vertices->Release();
        if (!indices.empty())
        {
            GFXIndexBuffer* list = nullptr;
            EXPECT_TRUE(GFXIndexBuffer::Create(2, 0, 0, uint32_t(indices.size()), list));
            EXPECT_TRUE(list->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, 0));
            std::memcpy(list->GetLockedData(), indices.data(), indices.size() * 2);
            list->Unlock();
            subset->SetIndexBuffer(list);
            list->Release();
        }
        subset->UpdateBoundingBox();
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        return mesh;
    }
    // A visible shape in the scene drawing the mesh (none: a unit cube without mesh) at `at`.
    Object* Shape(GFXMesh* mesh, const Vector3& at, bool staticOccluder = true)
    {
        Object* o = Factory().CreateObject(ObjectAttributes::kTypeShape, 0);
        o->SetStateFlag(Object::kStateVisible, true);
        if (mesh)
        {
            EXPECT_TRUE(o->GetShapeAttributes()->SetMesh(mesh));
            if (staticOccluder) o->GetShapeAttributes()->GetMeshInstance()->SetDisplayFlags(GFXMeshInstance::kDisplayStaticOccluder);
        }
        o->GetTransform().SetTranslation(at, Transform::kParentSpace);
        o->UpdateGlobalTransform(true);
        EXPECT_TRUE(scene.AddObject(o));
        o->Release();
        o->ComputeBoundingVolumes();
        return o;
    }
    // A triangle far larger than the space standing across x = `x`: a wall of no thickness,
    // whose box is flat too.
    Object* Wall(float x, bool staticOccluder = true)
    {
        return Shape(Mesh({Vector3(0, -100, -100), Vector3(0, -100, 300), Vector3(0, 300, -100)}), Vector3(x, 0, 0), staticOccluder);
    }
    // Two rooms: the space from x -128 to 128 (y and z -16 to 16) cut into eight leaves 32
    // wide, and a wall across x = 8, inside the leaf from 0 to 32.
    Object* Rooms(float halfWidth = 128.0f)
    {
        Sectors().SetBounds(BoundingBox(Vector3(-halfWidth, -16, -16), Vector3(halfWidth, 16, 16)));
        Sectors().SetMinSectorSize(Vector3(32, 32, 32));
        Sectors().SetPVSSampleCount(4);
        Shape(nullptr, Vector3(-127.5f, 0, 0));
        Shape(nullptr, Vector3(127.5f, 0, 0));
        return Wall(8.0f);
    }
    std::vector<uint32_t> Leaves()
    {
        std::vector<uint32_t> leaves;
        for (uint32_t i = 0; i < Sectors().GetSectorCount(); ++i)
            if (Sectors().GetSector(i)->upperChild < 0) leaves.push_back(i);
        return leaves;
    }
    int32_t LeafAt(float x) { return Sectors().GetSectorAtPoint(Vector3(x, 1, 1)); }
    bool    Sees(uint32_t from, uint32_t to) { return Sectors().GetSector(from)->pvs.GetBit(to); }
    bool    AnySet()
    {
        for (uint32_t i = 0; i < Sectors().GetSectorCount(); ++i)
            if (Sectors().GetSector(i)->pvs.IsPresent()) return true;
        return false;
    }
    // Every pair of leaves: `hidden` gives 1 for a pair that must not see each other, 0 for one
    // that must, -1 for one left unchecked; each leaf sees itself.
    template <typename Hidden>
    void ExpectLeafSets(Hidden hidden)
    {
        for (uint32_t a : Leaves())
        {
            ASSERT_TRUE(Sectors().GetSector(a)->pvs.IsPresent()) << a;
            EXPECT_EQ(Sectors().GetSector(a)->pvs.GetByteCount(), (Sectors().GetSectorCount() + 7) / 8);
            for (uint32_t b : Leaves())
            {
                const BoundingBox &x = Sectors().GetSector(a)->box, &y = Sectors().GetSector(b)->box;
                const int          h = a == b ? 0 : hidden(x, y);
                if (h >= 0)
                {
                    EXPECT_EQ(Sees(a, b), h == 0)
                        << "from x " << x.min.x << ".." << x.max.x << " to x " << y.min.x << ".." << y.max.x;
                }
            }
        }
    }

    Scene                 scene;
    std::vector<GFXMesh*> meshes;
    std::vector<Object*>  loose;
};

// What the progress callbacks saw: the step text at every poll.
std::vector<std::string> g_steps;
uint32_t                 g_changes = 0;
int                      g_cancelAt = -1;
void OnChange() { ++g_changes; }
void OnPoll(uintptr_t data)
{
    SceneSectorManager* manager = reinterpret_cast<SceneSectorManager*>(data);
    const std::string   text    = manager->GetStatusText().Chars() ? manager->GetStatusText().Chars() : "";
    if (!text.empty() && (g_steps.empty() || g_steps.back() != text)) g_steps.push_back(text);
    if (g_cancelAt >= 0 && text == "Sector " + std::to_string(g_cancelAt) + " of 15")
    {
        std::thread other([manager] { manager->Cancel(); });
        other.join();
    }
}
}

TEST_F(SceneSectorPVSTest, AWallHidesTheRoomsBehindItAndInteriorBitsJoinTheirHalves)
{
    Rooms();
    g_steps.clear();
    g_changes = 0;
    g_cancelAt = -1;
    Sectors().SetCallbacks(&OnChange, &OnPoll, reinterpret_cast<uintptr_t>(&Sectors()));
    ASSERT_TRUE(Sectors().ComputePVS());
    ASSERT_EQ(Sectors().GetSectorCount(), 15u);
    ASSERT_EQ(Leaves().size(), 8u);
    EXPECT_TRUE(Sectors().GetFlags() & SceneSectorManager::kFlagPVSValid);
    EXPECT_EQ(Sectors().GetOccluderTree(), nullptr) << "the occluder tree lives only inside the computation";

    // Left of the wall (x up to 0) and from 32 on, the wall lies between the boxes; the leaf
    // holding it sees and is seen by everything, and the leaves on either side of x = 0 are
    // near enough to see each other without a line.
    ExpectLeafSets([](const BoundingBox& a, const BoundingBox& b) {
        return int((a.max.x <= 0 && b.min.x >= 32) || (b.max.x <= 0 && a.min.x >= 32));
    });
    EXPECT_FLOAT_EQ(Sectors().GetPVSCullingRatio(), 24.0f / 56.0f);

    // Interior sectors: x 64..128 holds only hidden leaves, x 0..64 also the leaf with the wall.
    const uint32_t far = uint32_t(LeafAt(-120));
    const int32_t  rightHalf = Sectors().GetSector(0)->upperChild;
    const int32_t  outer = Sectors().GetSector(uint32_t(rightHalf))->upperChild; // 64..128
    const int32_t  inner = Sectors().GetSector(uint32_t(rightHalf))->lowerChild; // 0..64
    ASSERT_EQ(Sectors().GetSector(uint32_t(outer))->box.min.x, 64.0f);
    EXPECT_FALSE(Sees(far, uint32_t(outer)));
    EXPECT_TRUE(Sees(far, uint32_t(inner)));
    EXPECT_TRUE(Sees(far, uint32_t(rightHalf)));
    EXPECT_TRUE(Sees(far, 0));
    for (uint32_t i = 0; i < Sectors().GetSectorCount(); ++i)
        if (Sectors().GetSector(i)->upperChild >= 0) { EXPECT_FALSE(Sectors().GetSector(i)->pvs.IsPresent()) << i; }

    // The progress: a step per sector, then "Complete" with the position at the count.
    std::vector<std::string> expected;
    for (int i = 0; i < 15; ++i) expected.push_back("Sector " + std::to_string(i) + " of 15");
    expected.push_back("Complete");
    EXPECT_EQ(g_steps, expected);
    EXPECT_EQ(Sectors().GetTotal(), 15u);
    EXPECT_EQ(Sectors().GetPosition(), 15u);
    EXPECT_EQ(g_changes, 1u + 15u * 2u + 2u) << "the total, each sector's position and text, the end";

    // The sets survive the scene file's section.
    File file;
    TempDir dir;
    ASSERT_TRUE(file.OpenForWrite(dir.File("pvs.bin").c_str(), true, 4096));
    ASSERT_TRUE(Sectors().Save(file));
    file.SetPosition(0);
    SceneSectorManager loaded;
    ASSERT_TRUE(loaded.Load(file, 42));
    file.GetBuffer().Empty(false);
    for (uint32_t a : Leaves())
        for (uint32_t b = 0; b < 15; ++b) EXPECT_EQ(loaded.GetSector(a)->pvs.GetBit(b), Sees(a, b)) << a << " " << b;
    Sectors().SetCallbacks(nullptr, nullptr, 0);
}

TEST_F(SceneSectorPVSTest, WithoutOccludersOrEnoughSectorsNoSetsAreMade)
{
    struct Case
    {
        const char* what;
        float       halfWidth;
        int         wall; // 0 none, 1 a static occluder, 2 one that is not static, 3 hidden, 4 below a hidden parent
        bool        result;
    };
    const Case cases[] = {
        {"seven sectors", 64.0f, 1, false},
        {"no static occluder", 128.0f, 2, true},
        {"no shape with a mesh", 128.0f, 0, true},
        {"the occluder hidden", 128.0f, 3, true},
        {"the occluder's parent hidden", 128.0f, 4, true},
    };
    for (const Case& c : cases)
    {
        scene.Clear();
        Sectors().SetBounds(BoundingBox(Vector3(-c.halfWidth, -16, -16), Vector3(c.halfWidth, 16, 16)));
        Sectors().SetMinSectorSize(Vector3(32, 32, 32));
        Sectors().SetPVSSampleCount(4);
        Shape(nullptr, Vector3(-127.5f, 0, 0));
        Shape(nullptr, Vector3(127.5f, 0, 0));
        Object* parent = nullptr;
        if (c.wall)
        {
            Object* wall = Wall(8.0f, c.wall != 2);
            if (c.wall == 3) wall->SetStateFlag(Object::kStateVisible, false);
            if (c.wall == 4)
            {
                parent = Factory().CreateObject(0, 0);
                wall->SetParent(parent, true);
            }
        }
        Sectors().SetStatusText(String(""));
        EXPECT_EQ(Sectors().ComputePVS(), c.result) << c.what;
        EXPECT_FALSE(AnySet()) << c.what;
        EXPECT_FALSE(Sectors().GetFlags() & SceneSectorManager::kFlagPVSValid) << c.what;
        EXPECT_EQ(Sectors().GetSectorCount(), c.halfWidth > 100 ? 15u : 7u) << c.what;
        if (c.result)
        {
            EXPECT_STREQ(Sectors().GetStatusText().Chars(), "Complete") << c.what;
            EXPECT_EQ(Sectors().GetPosition(), 15u) << c.what;
        }
        if (parent)
        {
            for (uint32_t i = 0; i < scene.GetObjectCount(); ++i)
                if (scene.GetObjectAt(i)->GetParent() == parent) scene.GetObjectAt(i)->SetParent(nullptr, true);
            Factory().DestroyObject(parent);
        }
    }
}

// The ground between two leaves hides them from each other; elsewhere lines pass above it.
TEST_F(SceneSectorPVSTest, AHillOfTerrainHidesWhatLiesBehindIt)
{
    // Eight chunks of 32 along x, flat at 0 but for a hill of height 20 from x 112 to 144,
    // sloping down to 0 at x 96 and 160.
    ASSERT_TRUE(scene.CreateTerrain());
    Terrain& t = *scene.GetTerrain();
    for (uint32_t i = 0; i < 8; ++i)
    {
        int32_t index = -1;
        ASSERT_TRUE(t.AddChunk(index));
        TerrainChunk& chunk = *t.GetChunk(uint32_t(index));
        chunk.SetBox(BoundingBox(Vector3(32.0f * float(i), -1, 0), Vector3(32.0f * float(i + 1), 21, 32)));
        TerrainChunkGeometry& grid = chunk.GetGeometry();
        ASSERT_TRUE(grid.SetSize(3));
        grid.Fill(0.0f, Vector3(0, 1, 0));
        for (uint32_t row = 0; row < 3; ++row)
            for (uint32_t column = 0; column < 3; ++column)
                if ((i == 3 && column > 0) || (i == 4 && column < 2)) grid.SetHeight(row, column, 20.0f);
    }
    t.BuildDefaultTree();
    struct Ground
    {
        float x, height;
    };
    for (const Ground& g : {Ground{96, 0}, Ground{104, 10}, Ground{128, 20}, Ground{144, 20}, Ground{160, 0}})
    {
        float h = -1;
        ASSERT_TRUE(t.GetHeight(g.x, 16, h)) << g.x;
        ASSERT_FLOAT_EQ(h, g.height) << g.x;
    }
    // Leaves 32 wide along x, whole in y (-3.2 .. 23.2) and z; a small occluder inside the
    // first leaf, where no line between two boxes passes.
    Sectors().SetMinSectorSize(Vector3(32, 16, 32));
    Sectors().SetPVSSampleCount(4);
    Shape(Mesh({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)}), Vector3(10, 5, 10));

    ASSERT_TRUE(Sectors().ComputePVS());
    ASSERT_EQ(Sectors().GetSectorCount(), 15u);
    ASSERT_EQ(Leaves().size(), 8u);
    // The lines run between heights 3.4 and 16.6: over flat ground they pass, over the hill
    // they meet it. The two leaves on the hill are left out: whether a line into them meets
    // the slope depends on the drawn target.
    ExpectLeafSets([](const BoundingBox& a, const BoundingBox& b) {
        if (a.max.x > 96 && a.min.x < 160) return -1;
        if (b.max.x > 96 && b.min.x < 160) return -1;
        return int((a.max.x <= 96) != (b.max.x <= 96));
    });
}

TEST_F(SceneSectorPVSTest, NeighboursAtOnceAndEverySampleDrawsThreeNumbers)
{
    Rooms();
    ASSERT_TRUE(Sectors().Sectorize());
    ASSERT_TRUE(Sectors().BuildOccluderTree());
    Sectors().SetPVSSampleCount(8);
    const uint32_t left = uint32_t(LeafAt(-120)), right = uint32_t(LeafAt(120));
    const uint32_t nearLeft = uint32_t(LeafAt(-10)), nearRight = uint32_t(LeafAt(40));

    // A pair that sees nothing samples all 7 x 7 x 7 lines, three draws each.
    Random::SetSeed(20261216);
    for (int i = 0; i < 3 * 343; ++i) Random::Next();
    const int32_t after = Random::GetSeed();
    Random::SetSeed(20261216);
    EXPECT_FALSE(Sectors().IsSectorVisibleFrom(left, right));
    EXPECT_EQ(Random::GetSeed(), after);
    Random::SetSeed(20261216);
    EXPECT_FALSE(Sectors().IsSectorVisibleFrom(nearLeft, nearRight)) << "the wall stands between the boxes";

    // Touching leaves, across the wall or not, see each other without a line drawn.
    Random::SetSeed(20261216);
    EXPECT_TRUE(Sectors().IsSectorVisibleFrom(uint32_t(LeafAt(-10)), uint32_t(LeafAt(10))));
    EXPECT_TRUE(Sectors().IsSectorVisibleFrom(uint32_t(LeafAt(10)), uint32_t(LeafAt(40))));
    EXPECT_EQ(Random::GetSeed(), 20261216);
    // Past the wall's leaf a line is found.
    EXPECT_TRUE(Sectors().IsSectorVisibleFrom(left, uint32_t(LeafAt(10))));
    Sectors().DestroyOccluderTree();
}

// The occluder triangles: world space, both with and without indices; a degenerate triangle
// or one naming a vertex the buffer does not hold is left out.
TEST_F(SceneSectorPVSTest, OccluderTrianglesComeFromTheStaticOccluderMeshes)
{
    Object* plain = Shape(Mesh({Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 2, 0), Vector3(5, 5, 5),
                                Vector3(6, 5, 5), Vector3(5, 6, 5)}),
                          Vector3(100, 0, 0));
    Shape(Mesh({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(2, 0, 0)},
               {0, 1, 2, 0, 1, 3, 2, 1, 9, 0, 1}), // the third names vertex 9; 2 loose indices
          Vector3(0, 0, 0));
    ASSERT_TRUE(Sectors().BuildOccluderTree());
    const TriangleKDTree& tree = *Sectors().GetOccluderTree();
    ASSERT_EQ(tree.GetTriangleCount(), 3u) << "two plain triangles and the one whole indexed triangle";
    bool moved = false;
    for (uint32_t i = 0; i < tree.GetTriangleCount(); ++i)
        moved |= tree.GetTriangle(i).v1.x == 102.0f && tree.GetTriangle(i).v2.y == 2.0f;
    EXPECT_TRUE(moved) << "corners carried to world space";

    plain->GetShapeAttributes()->GetMeshInstance()->SetDisplayFlags(0);
    ASSERT_TRUE(Sectors().BuildOccluderTree());
    EXPECT_EQ(Sectors().GetOccluderTree()->GetTriangleCount(), 1u);
    scene.Clear();
    EXPECT_FALSE(Sectors().BuildOccluderTree());
    EXPECT_EQ(Sectors().GetOccluderTree(), nullptr);
}

TEST_F(SceneSectorPVSTest, CancellingFromAnotherThreadStopsAtTheNextPair)
{
    Rooms();
    g_steps.clear();
    g_cancelAt = 5;
    Sectors().SetCallbacks(&OnChange, &OnPoll, reinterpret_cast<uintptr_t>(&Sectors()));
    EXPECT_FALSE(Sectors().ComputePVS());
    g_cancelAt = -1;
    ASSERT_GE(g_steps.size(), 2u);
    EXPECT_EQ(g_steps[g_steps.size() - 2], "Sector 5 of 15");
    EXPECT_EQ(g_steps.back(), "Cancelled");
    EXPECT_EQ(Sectors().GetSectorCount(), 15u) << "the tree is built again";
    EXPECT_FALSE(AnySet());
    EXPECT_FALSE(Sectors().GetFlags() & SceneSectorManager::kFlagPVSValid);

    // A run after the tracker is reset goes to its end.
    Sectors().Reset();
    EXPECT_TRUE(Sectors().ComputePVS());
    EXPECT_TRUE(AnySet());
    EXPECT_EQ(g_steps.back(), "Complete");
    Sectors().SetCallbacks(nullptr, nullptr, 0);
}
