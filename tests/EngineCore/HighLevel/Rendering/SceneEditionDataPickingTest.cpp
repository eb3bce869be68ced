#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "../Terrain/TerrainRecordBytes.h"
#include "../Terrain/TerrainSectionWriter.h"
#include "EditionTestMeshes.h"
#include "SceneEditionFixture.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"
#include "EngineCore/HighLevel/Terrain/TerrainVisibleNode.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleAttractorField.h"
#include "EngineCore/HighLevel/Rendering/SceneEditionData.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationNode.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cstring>
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Transform.h"

namespace
{
typedef ObjectAttributes OA;

using namespace SceneEditionChecks;

// A scene with an active camera at (0, 0, 10) looking down -Z with a 60-degree view.
class SceneEditionDataPickingTest : public SceneEditionFixture
{
protected:
    void SetUp() override
    {
        SceneEditionFixture::SetUp();
        AddCamera(60.0f);
    }
    std::vector<uint32_t> Ids(int32_t kind) const
    {
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < edition->GetSelectedCount(kind); ++i) ids.push_back(edition->GetSelectedItem(kind, i).a);
        return ids;
    }
};

TEST_F(SceneEditionDataPickingTest, RectangleSelectionByTool)
{
    // On the view axis everything projects to (0, 0); "aside" is far off to the right.
    Object* dummy     = Add(0, Vector3(0, 0, 0));
    Object* light     = Add(OA::kTypeLight, Vector3(0, 0, 0));
    Object* shape     = Add(OA::kTypeShape, Vector3(0, 0, 0));
    Object* projector = Add(OA::kTypeProjector, Vector3(0, 0, 0));
    Object* aside     = Add(OA::kTypeLight, Vector3(50, 0, 0));
    Object* behind    = Add(OA::kTypeLight, Vector3(0, 0, 20));
    (void)aside;
    (void)behind;
    SceneNavigationMesh* mesh = scene.GetNavigationMesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(mesh->AddNode(Vector3(0, 0, 0)));
    ASSERT_TRUE(mesh->AddNode(Vector3(50, 0, 0)));
    ASSERT_TRUE(mesh->AddNode(Vector3(0, 0.1f, 1)));
    ASSERT_TRUE(scene.CreateTerrain());
    Terrain* terrain = scene.GetTerrain();
    int32_t  index   = -1;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(terrain->AddChunk(index));
    terrain->SetChunkBox(0, BoundingBox(Vector3(40, -1, -1), Vector3(42, 1, 1)));
    terrain->SetChunkBox(1, BoundingBox(Vector3(-1, -1, -1), Vector3(1, 1, 1)));
    ASSERT_TRUE(terrain->AddVegetationLayer(index));
    ASSERT_TRUE(terrain->AddChunkToVegetationLayer(0, 0));
    for (float x : {30.0f, 0.0f})
        ASSERT_TRUE(terrain->AddVegetationInstance(0, 0, Vector3(x, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), 1, 0));

    struct Case
    {
        int32_t               tool;
        int32_t               kind;
        std::vector<uint32_t> ids;
    };
    const std::vector<Case> cases = {
        {0, 0, {dummy->GetID(), light->GetID(), shape->GetID(), projector->GetID()}},
        {3, 4, {light->GetID()}},
        {5, 16, {shape->GetID()}},
        {15, 512, {projector->GetID()}},
        {1, 1, {}}, // only the active camera, never taken
        {10, -5, {0, 2}},
        {12, -3, {1}},
        {13, -2, {0}},
        {8, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("tool " + std::to_string(c.tool));
        SceneEditionData& e = *edition;
        e.SetTool(c.tool);
        e.SetRectCornerA(0.2f, -0.2f).SetRectCornerB(-0.2f, 0.2f);
        e.ToggleInRectangle();
        EXPECT_EQ(Ids(c.kind), c.ids);
        if (c.kind == -2 && !c.ids.empty()) { EXPECT_EQ(e.GetSelectedItem(-2, 0).c, 1u) << "the item at x = 0"; }
        if (c.tool == 10)
        {
            EXPECT_EQ(mesh->GetNode(0)->selection & 1, 1) << "the node's own flag flips with it";
            EXPECT_EQ(mesh->GetNode(1)->selection & 1, 0);
        }
        e.ToggleInRectangle();
        EXPECT_EQ(Ids(c.kind), std::vector<uint32_t>{}) << "toggled back";
        if (c.tool == 10) { EXPECT_EQ(mesh->GetNode(0)->selection & 1, 0); }
        e.SetInRectangle(true);
        EXPECT_EQ(Ids(c.kind), c.ids) << "set";
        e.SetInRectangle(false);
        EXPECT_EQ(Ids(c.kind), std::vector<uint32_t>{}) << "cleared";
    }
}
TEST_F(SceneEditionDataPickingTest, RectangleEdgesLockedLayersAndNoCamera)
{
    Object* dummy = Add(0, Vector3(0, 0, 0));
    ASSERT_TRUE(scene.GetNavigationMesh()->AddNode(Vector3(0, 0, 0)));
    SceneEditionData& e = *edition;

    // A point on the rectangle's edge is not inside it.
    e.SetRectCornerA(0.0f, -0.2f).SetRectCornerB(0.2f, 0.2f);
    e.ToggleInRectangle();
    EXPECT_EQ(e.GetSelectedObjectCount(), 0u);

    // With the current layer locked objects stay out, navigation nodes do not.
    e.SetRectCornerA(-0.2f, -0.2f);
    ASSERT_TRUE(e.SetLayerLocked(e.GetCurrentLayer(), true));
    e.SetInRectangle(true);
    EXPECT_EQ(e.GetSelectedObjectCount(), 0u);
    e.SetTool(SceneEditionData::kToolNavNodes);
    e.SetInRectangle(true);
    EXPECT_EQ(e.GetSelectedNavigationNodeCount(), 1u);
    EXPECT_EQ(scene.GetNavigationMesh()->GetNode(0)->selection & 1, 1);
    ASSERT_TRUE(e.SetLayerLocked(e.GetCurrentLayer(), false));

    // An object that fails the display filter is passed over; without an active camera
    // nothing happens.
    e.SetTool(SceneEditionData::kToolAll);
    dummy->SetStateFlag(Object::kStateVisible, false);
    e.ToggleInRectangle();
    EXPECT_EQ(e.GetSelectedObjectCount(), 0u);
    dummy->SetStateFlag(Object::kStateVisible, true);
    scene.SetActiveCamera(nullptr);
    e.ToggleInRectangle();
    EXPECT_EQ(e.GetSelectedObjectCount(), 0u);
    scene.SetActiveCamera(camera);
    e.ToggleInRectangle();
    EXPECT_EQ(Ids(0), std::vector<uint32_t>{dummy->GetID()});
}

TEST_F(SceneEditionDataPickingTest, HoverPickAlongTheRay)
{
    // One candidate at a time at (0, 0, 0); rays come down -Z from the camera at (0, 0, 10).
    // A light gives each candidate a bounding sphere that the ray meets, so that the pick's
    // own test decides; the tool keeps the light's test out where it is not wanted.
    SceneEditionData& e = *edition;
    struct Case
    {
        const char* what;
        uint32_t    kinds;
        int32_t     tool;
        float       rayX;   // where the ray crosses the object's plane
        bool        hit;
        float       radius; // of the sphere the ray meets first
    };
    const std::vector<Case> cases = {
        {"group sphere 0.1", OA::kTypeGroup | OA::kTypeLight, 2, 0.05f, true, 0.1f},
        {"group sphere missed", OA::kTypeGroup | OA::kTypeLight, 2, 0.15f, false, 0},
        {"the light's 0.2 under tool 3", OA::kTypeGroup | OA::kTypeLight, 3, 0.15f, true, 0.2f},
        {"tool 0: the nearer of both", OA::kTypeGroup | OA::kTypeLight, 0, 0.0f, true, 0.2f},
        {"tool 1 passes both by", OA::kTypeGroup | OA::kTypeLight, 1, 0.0f, false, 0},
        {"camera sphere 0.5", OA::kTypeCamera | OA::kTypeLight, 1, 0.3f, true, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Object* o = Add(c.kinds, Vector3(0, 0, 0));
        o->GetLightAttributes()->SetType(1);
        e.SetTool(c.tool);
        e.SetRay(Ray(Vector3(c.rayX, 0, 10), Vector3(c.rayX, 0, -10)));
        e.UpdateHover();
        EXPECT_EQ(e.GetHoveredObject(), c.hit ? o : nullptr);
        if (c.hit) ExpectNear(*e.GetHoverPointAddress(), Vector3(c.rayX, 0, std::sqrt(c.radius * c.radius - c.rayX * c.rayX)), "hover point");
        scene.RemoveObject(o, true);
    }

    // Sensors under tool 6: a sphere sensor of radius 0.3, then a box sensor of half size 0.4
    // moved to x = 2 (the segment goes into the object's space).
    {
        Object*                 o      = Add(OA::kTypeSensor | OA::kTypeLight, Vector3(0, 0, 0));
        ObjectSensorAttributes* sensor = o->GetSensorAttributes();
        uint32_t                k      = 0;
        ASSERT_TRUE(sensor->AddShape(k));
        sensor->SetShapeTypeAt(0, ObjectSensorAttributes::kShapeTypeSphere);
        sensor->SetSphereAt(0, Vector3(0, 0, 0), 0.3f);
        e.SetTool(SceneEditionData::kToolSensors);
        e.SetRay(Ray(Vector3(0, 0, 10), Vector3(0, 0, -10)));
        e.UpdateHover();
        EXPECT_EQ(e.GetHoveredObject(), o);
        ExpectNear(*e.GetHoverPointAddress(), Vector3(0, 0, 0.3f), "sphere sensor");
        sensor->SetShapeTypeAt(0, ObjectSensorAttributes::kShapeTypeBox);
        sensor->SetBoxAt(0, Vector3(1.6f, -0.4f, -0.4f), Vector3(2.4f, 0.4f, 0.4f));
        o->UpdateGlobalTransform(true); // the candidates come by their bounding spheres
        e.UpdateHover();
        EXPECT_EQ(e.GetHoveredObject(), nullptr) << "the box lies at x = 2";
        e.SetRay(Ray(Vector3(2, 0, 10), Vector3(2, 0, -10)));
        e.UpdateHover();
        EXPECT_EQ(e.GetHoveredObject(), o);
        ExpectNear(*e.GetHoverPointAddress(), Vector3(2, 0, 0.4f), "box sensor");
        scene.RemoveObject(o, true);
    }

    // A hit at squared distance 0.0025 or less does not count.
    Object* group = Add(OA::kTypeGroup | OA::kTypeLight, Vector3(0, 0, 0));
    group->GetLightAttributes()->SetType(1);
    e.SetTool(2);
    e.SetRay(Ray(Vector3(0, 0, 0.14f), Vector3(0, 0, -10)));
    e.UpdateHover();
    EXPECT_EQ(e.GetHoveredObject(), nullptr);
    e.SetRay(Ray(Vector3(0, 0, 0.16f), Vector3(0, 0, -10)));
    e.UpdateHover();
    EXPECT_EQ(e.GetHoveredObject(), group);
    // Locked layer: nothing.
    ASSERT_TRUE(e.SetLayerLocked(e.GetCurrentLayer(), true));
    e.UpdateHover();
    EXPECT_EQ(e.GetHoveredObject(), nullptr);
    ASSERT_TRUE(e.SetLayerLocked(e.GetCurrentLayer(), false));
    scene.RemoveObject(group, true);

    // Without a hit: the ground inside the grid, else 20 units along the ray.
    e.SetGridCellCount(10).SetGridCellSize(1.0f);
    // The ray meets y = 0 sqrt(8) from its start: that far from the camera along it.
    e.SetRay(Ray(Vector3(0, 2, 10), Vector3(0, -2, 6)));
    e.UpdateHover();
    EXPECT_EQ(e.GetHoveredObject(), nullptr);
    ExpectNear(*e.GetHoverPointAddress(), Vector3(0, 0, 8), "the ground inside the grid");
    const Ray far(Vector3(0, 2, 10), Vector3(0, 1.9f, -10));
    e.SetRay(far);
    e.UpdateHover();
    Vector3 ahead = far.GetDirection();
    ahead *= 20.0f / ahead.GetLength();
    ExpectNear(*e.GetHoverPointAddress(), Vector3(0, 0, 10) + ahead, "the ground outside the grid: 20 units ahead");
    e.SetRay(Ray(Vector3(0, 1, 10), Vector3(0, 21, 10)));
    e.UpdateHover();
    ExpectNear(*e.GetHoverPointAddress(), Vector3(0, 20, 10), "looking up: 20 units ahead of the camera");
    e.SetRay(Ray(Vector3(0, 1, 10), Vector3(20, 0, 10)));
    scene.SetActiveCamera(nullptr);
    e.UpdateHover();
    ExpectNear(*e.GetHoverPointAddress(), Vector3(0, 20, 10), "without a camera the point stays");
    scene.SetActiveCamera(camera);
}

TEST_F(SceneEditionDataPickingTest, ItemGeometryByKind)
{
    SceneEditionData& e = *edition;
    ASSERT_TRUE(scene.GetNavigationMesh()->AddNode(Vector3(1, 2, 3)));
    ASSERT_TRUE(scene.CreateTerrain());
    Terrain* terrain = scene.GetTerrain();
    int32_t  index   = -1;
    ASSERT_TRUE(terrain->AddChunk(index));
    terrain->SetChunkBox(0, BoundingBox(Vector3(0, 0, 0), Vector3(4, 2, 6)));
    ASSERT_TRUE(terrain->AddVegetationLayer(index));
    ASSERT_TRUE(terrain->AddChunkToVegetationLayer(0, 0));
    ASSERT_TRUE(terrain->AddVegetationInstance(0, 0, Vector3(5, 6, 7), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), 1, 0));

    // A sensor object at (10, 0, 0) with a sphere and a box sensor, and an attractor field.
    Object*                 owner  = Add(OA::kTypeSensor | OA::kTypeSfx, Vector3(10, 0, 0));
    ObjectSensorAttributes* sensor = owner->GetSensorAttributes();
    uint32_t                s      = 0;
    ASSERT_TRUE(sensor->AddShape(s));
    sensor->SetShapeTypeAt(0, ObjectSensorAttributes::kShapeTypeSphere);
    sensor->SetSphereAt(0, Vector3(0, 1, 0), 2.0f);
    ASSERT_TRUE(sensor->AddShape(s));
    sensor->SetShapeTypeAt(1, ObjectSensorAttributes::kShapeTypeBox);
    sensor->SetBoxAt(1, Vector3(-1, -2, -3), Vector3(1, 2, 3));
    ObjectSfxAttributes* sfx = owner->GetSfxAttributes();
    ASSERT_EQ(sfx->AddParticleAttractorField(0), 0u);
    sfx->GetParticleAttractorFieldAt(0)->SetLocalPoint(0, Vector3(0, 0, 1));
    sfx->GetParticleAttractorFieldAt(0)->SetLocalPoint(1, Vector3(0, 0, 7));
    owner->UpdateGlobalTransform(true);
    const uint32_t id = owner->GetID();

    struct Case
    {
        const char*   what;
        SelectionItem item;
        Vector3       position;
        Vector3       boxMin, boxMax;
        float         radius;
    };
    const std::vector<Case> cases = {
        {"navigation node", {-5, 0, 0, 0}, {1, 2, 3}, {0.5f, 1.5f, 2.5f}, {1.5f, 2.5f, 3.5f}, 1},
        {"terrain chunk", {-3, 0, 0, 0}, {2, 1, 3}, {1.5f, 0.5f, 2.5f}, {2.5f, 1.5f, 3.5f}, 1},
        {"placed item", {-2, 0, 0, 0}, {5, 6, 7}, {4.5f, 5.5f, 6.5f}, {5.5f, 6.5f, 7.5f}, 1},
        {"sphere sensor", {32, id, 0, 0}, {10, 1, 0}, {8, -1, -2}, {12, 3, 2}, 2},
        {"box sensor", {32, id, 1, 0}, {10, 0, 0}, {9, -2, -3}, {11, 2, 3}, std::sqrt(14.0f)},
        {"attractor field", {8, id, 1, 0}, {10, 0, 1}, {7, -3, -2}, {13, 3, 4}, 3},
        // Elements that do not exist give zeros.
        {"node past the count", {-5, 1, 0, 0}, {}, {}, {}, 0},
        {"chunk past the count", {-3, 1, 0, 0}, {}, {}, {}, 0},
        {"item past the count", {-2, 0, 0, 1}, {}, {}, {}, 0},
        {"sensor past the count", {32, id, 2, 0}, {}, {}, {}, 0},
        {"emitter past the count", {8, id, 0, 0}, {}, {}, {}, 0},
        {"object that does not exist", {0, 999999, 0, 0}, {}, {}, {}, 0},
        {"triangle without a mesh", {-1, id, 0, 0}, {}, {}, {}, 0},
        {"joint without a mesh", {-4, id, 0, 0}, {}, {}, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ExpectNear(e.GetItemPosition(c.item), c.position, "position");
        const BoundingBox box = e.GetItemBox(c.item);
        ExpectNear(box.min, c.boxMin, "box min");
        ExpectNear(box.max, c.boxMax, "box max");
        const BoundingSphere sphere = e.GetItemSphere(c.item);
        ExpectNear(sphere.center, c.position, "sphere centre");
        EXPECT_NEAR(sphere.radius, c.radius, 1e-4f);
    }

    // A whole object: its global position, world box and world sphere.
    Object* dummy = Add(OA::kTypeLight, Vector3(3, 4, 5));
    for (int32_t kind : {0, 4})
    {
        const SelectionItem item{kind, dummy->GetID(), 0, 0};
        ExpectNear(e.GetItemPosition(item), Vector3(3, 4, 5), "object position");
        ExpectNear(e.GetItemBox(item).min, dummy->GetBoundingBox().min, "object box");
        ExpectNear(e.GetItemBox(item).max, dummy->GetBoundingBox().max, "object box");
        ExpectNear(e.GetItemSphere(item).center, dummy->GetBoundingSphere().center, "object sphere");
        EXPECT_EQ(e.GetItemSphere(item).radius, dummy->GetBoundingSphere().radius);
    }
}

TEST_F(SceneEditionDataPickingTest, EmitterGeometryByShape)
{
    // Each emitter sits at (1, 0, 0) on an sfx object at (10, 0, 0), turned a quarter turn
    // about Y, with size 3.
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    Object*          owner   = Add(OA::kTypeSfx, Vector3(10, 0, 0));
    struct Case
    {
        uint8_t shape;
        Vector3 half;
        float   radius;
    };
    const std::vector<Case> cases = {
        {GFXParticleSystem::kShapeSphere, {3, 3, 3}, 3},
        {GFXParticleSystem::kShapeLine, {3, 0.5f, 0.5f}, 3},    // (1, 1, 6) turned: (6, 1, 1)
        {GFXParticleSystem::kShapeDisc, {3, 0.5f, 3}, 3},       // (6, 1, 6) turned
        {GFXParticleSystem::kShapeRing, {3, 0.5f, 3}, 3},
        {GFXParticleSystem::kShapeCone, {0.5f, 0.5f, 0.5f}, 1},
        {GFXParticleSystem::kShapePoint, {0.5f, 0.5f, 0.5f}, 1},
    };
    Quaternion turn;
    turn.SetFromAxisAngle(Vector3(0, 1, 0), 1.5707963f);
    for (uint32_t i = 0; i < cases.size(); ++i)
    {
        GFXParticleSystem* system = static_cast<GFXParticleSystem*>(factory->CreateTemporaryResource(kResourceTypeParticle));
        ASSERT_NE(system, nullptr);
        system->SetShape(cases[i].shape);
        system->SetShapeParameter(1, 3.0f);
        GFXParticleSystemInstance* emitter = owner->GetSfxAttributes()->AddParticleEmitter(system);
        system->Release();
        ASSERT_NE(emitter, nullptr);
        emitter->translation = Vector3(1, 0, 0);
        emitter->rotation    = turn;
    }
    SceneEditionData& e = *edition;
    for (uint32_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE("shape " + std::to_string(cases[i].shape));
        const SelectionItem item{8, owner->GetID(), 0, i};
        ExpectNear(e.GetItemPosition(item), Vector3(11, 0, 0), "position");
        ExpectNear(e.GetItemBox(item).min, Vector3(11, 0, 0) - cases[i].half, "box min");
        ExpectNear(e.GetItemBox(item).max, Vector3(11, 0, 0) + cases[i].half, "box max");
        EXPECT_NEAR(e.GetItemSphere(item).radius, cases[i].radius, 1e-5f);
    }

    // A line emitter turned a third about (1, 1, 1): its line runs where its own matrix turns
    // the Z axis (the way it turns the particles it emits), and its box is long that way.
    GFXParticleSystem* line = static_cast<GFXParticleSystem*>(factory->CreateTemporaryResource(kResourceTypeParticle));
    ASSERT_NE(line, nullptr);
    line->SetShape(GFXParticleSystem::kShapeLine);
    line->SetShapeParameter(1, 3.0f);
    GFXParticleSystemInstance* turned = owner->GetSfxAttributes()->AddParticleEmitter(line);
    line->Release();
    ASSERT_NE(turned, nullptr);
    turned->rotation.SetFromAxisAngle(Vector3(1, 1, 1), 2.0943951f);
    Matrix44 matrix;
    matrix.SetTranslationRotation(Vector3::Zero(), turned->rotation);
    const Vector3 along = matrix.TransformVector(Vector3(0, 0, 1));
    const Vector3 across(std::fabs(along.x) < 0.5f ? 0.5f : 3.0f, std::fabs(along.y) < 0.5f ? 0.5f : 3.0f, std::fabs(along.z) < 0.5f ? 0.5f : 3.0f);
    ASSERT_NEAR(std::fabs(along.x) + std::fabs(along.y) + std::fabs(along.z), 1.0f, 1e-4f) << "the line lies along a world axis";
    const SelectionItem item{8, owner->GetID(), 0, uint32_t(cases.size())};
    const BoundingBox   box = edition->GetItemBox(item);
    ExpectNear((box.max - box.min) * 0.5f, across, "half extents of the turned line");
}

TEST_F(SceneEditionDataPickingTest, TriangleItemsTakeTheirFirstCorner)
{
    // Subset 0 has six vertices at x = 0 .. 5 and no indices; subset 1 the same vertices
    // through the indices 5 4 3 2 1 9 (the last past the vertices).
    GFXMesh* mesh = static_cast<GFXMesh*>(Kernel::GetInstance().GetResourceFactory()->NewResource(kResourceTypeMesh, String("tri")));
    ASSERT_NE(mesh, nullptr);
    for (int s = 0; s < 2; ++s)
    {
        GFXVertexBuffer* vertices = nullptr;
        ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 6, vertices));
        for (int i = 0; i < 6; ++i)
            GFXVertexBuffer::WriteVector(const_cast<uint8_t*>(vertices->GetData()) + vertices->GetStride() * i, Vector3(float(i), 1, 0));
        GFXMeshSubset* subset = mesh->AddSubset();
        subset->SetVertexBuffer(vertices);
        vertices->Release();
        if (s == 1)
        {
            GFXIndexBuffer* indices = nullptr;
            ASSERT_TRUE(GFXIndexBuffer::Create(2, 0, 0, 6, indices));
            const uint16_t order[6] = {5, 4, 3, 2, 1, 9};
            std::memcpy(const_cast<void*>(indices->GetData()), order, sizeof(order));
            subset->SetIndexBuffer(indices);
            indices->Release();
        }
    }
    Object* shape = Add(OA::kTypeShape, Vector3(10, 0, 0));
    ASSERT_TRUE(shape->GetShapeAttributes()->SetMesh(mesh));
    mesh->Release();
    const uint32_t id = shape->GetID();
    SceneEditionData& e = *edition;

    ExpectNear(e.GetItemPosition({-1, id, 0, 1}), Vector3(13, 1, 0), "vertex 3 of subset 0");
    ExpectNear(e.GetItemPosition({-1, id, 1, 1}), Vector3(12, 1, 0), "index 3 of subset 1 names vertex 2");
    ExpectNear(e.GetItemBox({-1, id, 1, 0}).min, Vector3(14.5f, 0.5f, -0.5f), "box of vertex 5");
    EXPECT_EQ(e.GetItemSphere({-1, id, 0, 0}).radius, 1.0f);
    // Past the vertices, the indices or the subsets: an element that does not exist.
    for (const SelectionItem& item : {SelectionItem{-1, id, 0, 2}, SelectionItem{-1, id, 1, 2}, SelectionItem{-1, id, 2, 0},
                                      SelectionItem{-1, id, 0, 0x60000000u}})
    {
        ExpectNear(e.GetItemPosition(item), Vector3::Zero(), "missing");
        EXPECT_EQ(e.GetItemSphere(item).radius, 0.0f);
    }
    // Index 9 past the six vertices.
    GFXIndexBuffer* indices = mesh->GetSubset(1)->GetIndexBuffer();
    const uint16_t  wide[3] = {9, 0, 0};
    std::memcpy(const_cast<void*>(indices->GetData()), wide, sizeof(wide));
    ExpectNear(e.GetItemPosition({-1, id, 1, 0}), Vector3::Zero(), "index past the vertices");
}

TEST_F(SceneEditionDataPickingTest, GlobalPositionThroughParents)
{
    Transform parent, child;
    child.SetTranslation(Vector3(1, 2, 3), Transform::kParentSpace);
    EXPECT_EQ(SceneEditionData::GetGlobalPosition(child), Vector3(1, 2, 3)) << "no parent: its own translation";
    parent.SetTranslation(Vector3(10, 0, 0), Transform::kParentSpace);
    child.SetParent(&parent, false);
    EXPECT_TRUE(child.TestFlag(Transform::kGlobalDirty));
    ExpectNear(SceneEditionData::GetGlobalPosition(child), Vector3(11, 2, 3), "stale: through the parent");
    parent.Update();
    child.Update();
    ASSERT_FALSE(child.TestFlag(Transform::kGlobalDirty));
    ExpectNear(SceneEditionData::GetGlobalPosition(child), Vector3(11, 2, 3), "the cached matrix");
    // The cached matrix's w divides its translation, unless it is about 0. No operation of the
    // transform makes such a w: it is written into the cached matrix here.
    Matrix44& cached = const_cast<Matrix44&>(child.GetGlobalMatrix());
    cached.m[15]     = 2.0f;
    ExpectNear(SceneEditionData::GetGlobalPosition(child), Vector3(5.5f, 1, 1.5f), "divided by w");
    cached.m[15] = 5e-7f;
    ExpectNear(SceneEditionData::GetGlobalPosition(child), Vector3(11, 2, 3), "w about 0: undivided");
    cached.m[15] = -5e-7f;
    ExpectNear(SceneEditionData::GetGlobalPosition(child), Vector3(11, 2, 3), "a negative w about 0 too");
    cached.m[15] = 1.0f;
    child.SetParent(nullptr, false);
}

TEST_F(SceneEditionDataPickingTest, SelectionBounds)
{
    SceneEditionData& e = *edition;
    BoundingBox       box;
    BoundingSphere    sphere;
    EXPECT_FALSE(e.GetSelectionBox(box));
    EXPECT_FALSE(e.GetSelectionSphere(sphere));

    ASSERT_TRUE(scene.GetNavigationMesh()->AddNode(Vector3(0, 0, 0)));
    ASSERT_TRUE(scene.GetNavigationMesh()->AddNode(Vector3(4, 0, 0)));
    e.Select({-5, 0, 0, 0}, true);
    e.Select({-5, 1, 0, 0}, true);
    ASSERT_TRUE(e.GetSelectionBox(box));
    ExpectNear(box.min, Vector3(-0.5f, -0.5f, -0.5f), "box min");
    ExpectNear(box.max, Vector3(4.5f, 0.5f, 0.5f), "box max");
    ASSERT_TRUE(e.GetSelectionSphere(sphere));
    ExpectNear(sphere.center, Vector3(2, 0, 0), "sphere centre");
    EXPECT_NEAR(sphere.radius, 3.0f, 1e-5f);

    // A light is in lists 0 and 4: its box widens the box once per list.
    Object* light = Add(OA::kTypeLight, Vector3(8, 0, 0));
    e.Select({0, light->GetID(), 0, 0}, true);
    ASSERT_EQ(e.GetSelectedCount(4), 1u);
    ASSERT_TRUE(e.GetSelectionBox(box));
    EXPECT_EQ(box.max.x, std::fmax(4.5f, light->GetBoundingBox().max.x));
    // A node at (0, 0, 0) and the light's two items: the node's sphere (radius 1), then the
    // light's unit-box sphere twice, the second changing nothing.
    e.Select({-5, 1, 0, 0}, false);
    ASSERT_EQ(light->GetBoundingSphere().center.x, 8.0f);
    const float r = light->GetBoundingSphere().radius;
    ASSERT_TRUE(e.GetSelectionSphere(sphere));
    EXPECT_NEAR(sphere.center.x, (-1 + 8 + r) / 2, 1e-4f);
    EXPECT_NEAR(sphere.radius, (8 + r + 1) / 2, 1e-4f);
    e.Select({-5, 0, 0, 0}, true);
    e.Select({-5, 0, 0, 0}, false);
    e.Select({-5, 1, 0, 0}, false);
    // Alone, the light's two items start the sphere at its own position.
    ASSERT_TRUE(e.GetSelectionSphere(sphere));
    ExpectNear(sphere.center, light->GetBoundingSphere().center, "one object");
    EXPECT_NEAR(sphere.radius, light->GetBoundingSphere().radius, 1e-5f);
}
// The hover pick of the kinds whose tests are geometric: a shape's mesh, a type-2 light's
// capsule, a capsule sensor, the screen-sized spheres of dummies and sfx objects, and a
// projector's frustum edges. One candidate at a time; rays as the host sets them.
TEST_F(SceneEditionDataPickingTest, HoverPickOfShapesLightsSensorsMarkersAndProjectors)
{
    SceneEditionData& e = *edition;
    auto hover = [&](const Vector3& start, const Vector3& end) {
        e.SetRay(Ray(start, end));
        e.UpdateHover();
        return e.GetHoveredObject();
    };
    auto down = [&](float x, float z) { return hover(Vector3(x, 10, z), Vector3(x, -10, z)); };
    auto ahead = [&](float x, float y) { return hover(Vector3(x, y, 10), Vector3(x, y, -10)); };
    // Where a ray from (x, 10, z) straight down meets the middle of a capsule at m.
    auto downToMiddle = [](float x, float z, const Vector3& m) {
        const float d = std::sqrt((x - m.x) * (x - m.x) + (10 - m.y) * (10 - m.y) + (z - m.z) * (z - m.z));
        return Vector3(x, 10 - d, z);
    };

    // A shape's mesh, under the tools that pick shapes: the hit's subset and triangle, and the
    // mesh instance's entry of that subset (subset 0 has one, subset 1 none).
    {
        SCOPED_TRACE("shape");
        GFXMesh* mesh  = EditionTestMeshes::EditedMesh();
        Object*  shape = Add(OA::kTypeShape, Vector3(0, 0, 0));
        ASSERT_TRUE(shape->GetShapeAttributes()->SetMesh(mesh));
        mesh->Release();
        shape->UpdateGlobalTransform(true);
        GFXMeshInstance* instance = shape->GetShapeAttributes()->GetMeshInstance();
        ASSERT_NE(instance->ReserveSubsetOverride(0), nullptr);
        for (int32_t tool : {0, 5, 10, 12, 13, 14})
        {
            SCOPED_TRACE("tool " + std::to_string(tool));
            e.SetTool(tool);
            EXPECT_EQ(ahead(2.25f, 0.25f), shape);
            ExpectNear(*e.GetHoverPointAddress(), Vector3(2.25f, 0.25f, 0), "on the triangle");
            EXPECT_EQ(e.GetHoveredSubsetIndex(), 0);
            EXPECT_EQ(e.GetHoveredTriangle(), 2);
            EXPECT_EQ(e.GetHoveredSubset(), instance->FindSubsetOverride(0));
            EXPECT_EQ(ahead(0.75f, 3.75f), shape);
            EXPECT_EQ(e.GetHoveredSubsetIndex(), 1);
            EXPECT_EQ(e.GetHoveredTriangle(), 1);
            EXPECT_EQ(e.GetHoveredSubset(), nullptr) << "no entry for subset 1";
        }
        e.SetTool(SceneEditionData::kToolLights);
        EXPECT_EQ(ahead(2.25f, 0.25f), nullptr) << "tool 3 passes shapes by";
        EXPECT_EQ(e.GetHoveredSubsetIndex(), -1);
        EXPECT_EQ(e.GetHoveredSubset(), nullptr);
        e.SetTool(SceneEditionData::kToolAll);
        EXPECT_EQ(ahead(3.75f, 0.75f), nullptr) << "between the triangles";
        scene.RemoveObject(shape, true);
    }

    // A type-2 light: a capsule of radius 0.2 from its position back along its Z axis; the
    // distance compared is the one to the capsule's middle. (Candidates come by their bounding
    // spheres, here of radius 0.87 about the position: the rays stay within them.)
    {
        SCOPED_TRACE("type-2 light");
        Object* light = Add(OA::kTypeLight, Vector3(0, 0, 0));
        light->GetLightAttributes()->SetType(2);
        e.SetTool(SceneEditionData::kToolLights);
        EXPECT_EQ(down(0, -0.6f), light);
        ExpectNear(*e.GetHoverPointAddress(), downToMiddle(0, -0.6f, Vector3(0, 0, -0.5f)), "to the capsule's middle");
        EXPECT_EQ(down(0.25f, -0.5f), nullptr) << "beside it";
        EXPECT_EQ(down(0, 0.15f), nullptr) << "in front of the position, where a type-1 sphere would be";
        light->GetLightAttributes()->SetType(1);
        EXPECT_EQ(down(0, 0.15f), light);
        EXPECT_EQ(down(0, -0.6f), nullptr);
        // Turned a quarter about Y, its Z axis lies along -X: the capsule runs to (1, 0, 0).
        light->GetLightAttributes()->SetType(2);
        Quaternion turn;
        turn.SetFromAxisAngle(Vector3(0, 1, 0), 1.5707963f);
        light->GetTransform().SetRotation(turn, Transform::kGlobalSpace);
        light->UpdateGlobalTransform(true);
        ASSERT_NEAR(light->GetTransform().GetGlobalZAxis().x, -1.0f, 1e-5f);
        EXPECT_EQ(down(0.6f, 0), light);
        EXPECT_EQ(down(0, -0.6f), nullptr);
        scene.RemoveObject(light, true);
    }

    // A capsule sensor: through the owner along its Z axis, as long as its Z scale, its X
    // scale the radius.
    {
        SCOPED_TRACE("capsule sensor");
        Object* owner = Add(OA::kTypeSensor | OA::kTypeLight, Vector3(0, 0, 0));
        owner->GetTransform().SetScale(Vector3(0.3f, 1, 1.2f));
        owner->UpdateGlobalTransform(true);
        ObjectSensorAttributes* sensor = owner->GetSensorAttributes();
        uint32_t                k      = 0;
        ASSERT_TRUE(sensor->AddShape(k));
        sensor->SetShapeTypeAt(0, ObjectSensorAttributes::kShapeTypeCapsule);
        e.SetTool(SceneEditionData::kToolSensors);
        EXPECT_EQ(down(0.25f, 0.5f), owner);
        ExpectNear(*e.GetHoverPointAddress(), downToMiddle(0.25f, 0.5f, Vector3(0, 0, 0)), "to the capsule's middle");
        EXPECT_EQ(down(0.35f, 0.5f), nullptr) << "beyond the radius";
        EXPECT_EQ(down(0, 0.7f), nullptr) << "beyond the end";
        scene.RemoveObject(owner, true);
    }

    // A box sensor of a turned owner: the segment goes into the owner's space, so the box is
    // met where the owner's transform puts it.
    {
        SCOPED_TRACE("box sensor, turned");
        Object* owner = Add(OA::kTypeSensor | OA::kTypeLight, Vector3(0, 0, 0));
        Quaternion turn;
        turn.SetFromAxisAngle(Vector3(0, 1, 0), 1.5707963f);
        owner->GetTransform().SetRotation(turn, Transform::kGlobalSpace);
        ObjectSensorAttributes* sensor = owner->GetSensorAttributes();
        uint32_t                k      = 0;
        ASSERT_TRUE(sensor->AddShape(k));
        sensor->SetShapeTypeAt(0, ObjectSensorAttributes::kShapeTypeBox);
        sensor->SetBoxAt(0, Vector3(0.2f, -0.1f, -0.1f), Vector3(0.6f, 0.1f, 0.1f));
        owner->UpdateGlobalTransform(true);
        Vector3 centre(0.4f, 0, 0);
        owner->GetTransform().LocalToGlobal(centre, true, true, true, true);
        ASSERT_NEAR(std::fabs(centre.z), 0.4f, 1e-5f) << "the box lies across the view";
        e.SetTool(SceneEditionData::kToolSensors);
        EXPECT_EQ(down(centre.x, centre.z), owner);
        ExpectNear(*e.GetHoverPointAddress(), Vector3(centre.x, 0.1f, centre.z), "on the box's top");
        // The box is 0.2 wide across the turn: a ray 0.15 aside (still within the owner's
        // bounding sphere around the box) misses it.
        EXPECT_EQ(down(centre.x + 0.15f, centre.z), nullptr);
        scene.RemoveObject(owner, true);
    }

    // Markers sized for the screen: a dummy's sphere of radius 0.015 x the distance to the
    // camera x the view-size factor, an sfx object's of 0.025 x the distance.
    {
        SCOPED_TRACE("dummy");
        Object*     dummy = Add(0, Vector3(0, 0, 0));
        const float r     = 0.015f * 10.0f * 2.0f * std::tan(camera->GetCameraAttributes()->GetFieldOfView());
        ASSERT_GT(dummy->GetBoundingSphere().radius, r + 0.05f) << "the candidate's own sphere is the larger";
        e.SetTool(SceneEditionData::kToolAll);
        EXPECT_EQ(ahead(r - 0.02f, 0), dummy);
        ExpectNear(*e.GetHoverPointAddress(), Vector3(r - 0.02f, 0, std::sqrt(r * r - (r - 0.02f) * (r - 0.02f))), "on the sphere");
        EXPECT_EQ(ahead(r + 0.02f, 0), nullptr);
        e.SetTool(SceneEditionData::kToolGroups);
        EXPECT_EQ(ahead(0, 0), nullptr) << "only tool 0 picks dummies";
        scene.RemoveObject(dummy, true);
    }
    {
        SCOPED_TRACE("sfx");
        Object* sfx = Add(OA::kTypeSfx, Vector3(0, 0, 0));
        e.SetTool(SceneEditionData::kToolSfx);
        EXPECT_EQ(ahead(0.2f, 0), sfx);
        ExpectNear(*e.GetHoverPointAddress(), Vector3(0.2f, 0, std::sqrt(0.25f * 0.25f - 0.04f)), "radius 0.25");
        EXPECT_EQ(ahead(0.3f, 0), nullptr);
        scene.RemoveObject(sfx, true);
    }

    // A projector's frustum edges: a ray down through the far end meets the top far edge first
    // (its middle lies straight ahead); one down through the middle depth meets no edge.
    {
        SCOPED_TRACE("projector");
        Object* projector = Add(OA::kTypeProjector, Vector3(0, 0, 0));
        projector->GetProjectorAttributes()->UpdateProjection();
        projector->UpdateGlobalTransform(true);
        BoundingBox frustum;
        ASSERT_TRUE(projector->GetProjectorAttributes()->GetBoundingBox(frustum));
        const float farZ = std::fabs(frustum.min.z) > std::fabs(frustum.max.z) ? frustum.min.z : frustum.max.z;
        ASSERT_GT(std::fabs(farZ), 1.0f);
        ASSERT_GT(frustum.max.y, 0.5f);
        e.SetTool(SceneEditionData::kToolProjectors);
        EXPECT_EQ(hover(Vector3(0, frustum.max.y + 10, farZ), Vector3(0, frustum.min.y - 10, farZ)), projector);
        ExpectNear(*e.GetHoverPointAddress(), Vector3(0, frustum.max.y, farZ), "the top far edge's middle", 1e-3f);
        EXPECT_EQ(hover(Vector3(0, frustum.max.y + 10, farZ / 2), Vector3(0, frustum.min.y - 10, farZ / 2)), nullptr);
        e.SetTool(SceneEditionData::kToolAll);
        EXPECT_EQ(hover(Vector3(0.05f, frustum.max.y + 10, farZ), Vector3(0.05f, frustum.min.y - 10, farZ)), projector);
        scene.RemoveObject(projector, true);
    }
}

// The terrain, against the visible nodes its chunk tree left: a hit nearer than every object
// names the chunk at the hit point and no object; a nearer object wins.
TEST_F(SceneEditionDataPickingTest, HoverPickOfTheTerrain)
{
    SceneEditionData& e = *edition;
    ASSERT_TRUE(scene.CreateTerrain());
    Terrain* terrain = scene.GetTerrain();
    // Four 32-unit chunks, index column + 2 x row; the tree's leaves 1 to 4 hold chunks 0, 2,
    // 1 and 3.
    TestSection section;
    for (int i = 0; i < 4; ++i)
    {
        TestChunk c{};
        c.x0       = 32.0f * float(i % 2);
        c.z0       = 32.0f * float(i / 2);
        c.size     = 32.0f;
        c.grid     = GridRecord(3, [](int, int) { return 0.0f; });
        c.names[0] = "c" + std::to_string(i);
        section.chunks.push_back(c);
    }
    TestTreeNode              root{-1, -1, 0x02, {"r0", "r1", "r2"}, {1, 2, 3, 4}, {0, -1, 0, 64, 1, 64}};
    std::vector<TestTreeNode> nodes = {root};
    for (int32_t c : {0, 2, 1, 3}) nodes.push_back(TestTreeNode{0, c, 0x02, {}, {-1, -1, -1, -1}, {}});
    section.tree = TreeBody({0}, nodes, 39);
    TerrainRecordBytes io;
    ASSERT_TRUE(terrain->Load(io.Reading(SectionBody(section))));
    GFXMesh* floor = EditionTestMeshes::Floor(64);
    terrain->SetChunkMesh(3, floor);
    floor->Release();
    TerrainVisibleNode entry{};
    entry.node = 4;
    terrain->GetChunkTree().GetVisibleNodes().Add(entry);
    uint32_t chunk = 99;
    ASSERT_TRUE(terrain->FindChunkAtPoint(Vector3(40, 0, 40), false, chunk));
    ASSERT_EQ(chunk, 3u);

    e.SetRay(Ray(Vector3(40, 10, 40), Vector3(40, -10, 40)));
    e.UpdateHover();
    EXPECT_EQ(e.GetHoveredObject(), nullptr);
    EXPECT_EQ(e.GetHoveredTerrainChunk(), 3);
    ExpectNear(*e.GetHoverPointAddress(), Vector3(40, 0, 40), "on the floor");

    // An object under the ground changes nothing; one above it is hovered instead.
    Object* below = Add(OA::kTypeGroup | OA::kTypeLight, Vector3(40, -5, 40));
    below->GetLightAttributes()->SetType(1);
    e.UpdateHover();
    EXPECT_EQ(e.GetHoveredObject(), nullptr);
    EXPECT_EQ(e.GetHoveredTerrainChunk(), 3);
    Object* above = Add(OA::kTypeGroup | OA::kTypeLight, Vector3(40, 5, 40));
    above->GetLightAttributes()->SetType(1);
    e.UpdateHover();
    EXPECT_EQ(e.GetHoveredObject(), above);
    EXPECT_EQ(e.GetHoveredTerrainChunk(), -1);
    ExpectNear(*e.GetHoverPointAddress(), Vector3(40, 5.2f, 40), "on the light's sphere");
    terrain->GetChunkTree().GetVisibleNodes().RemoveAll(false);
}

// Trails take the box the trail keeps, which already lies in world space; joints their stored
// position through the object transform and half their vector.
TEST_F(SceneEditionDataPickingTest, TrailAndJointItems)
{
    SceneEditionData& e       = *edition;
    ResourceFactory*  factory = Kernel::GetInstance().GetResourceFactory();
    {
        SCOPED_TRACE("trail");
        Object*          owner  = Add(OA::kTypeSfx, Vector3(10, 0, 0));
        GFXPolygonTrail* ribbon = static_cast<GFXPolygonTrail*>(factory->CreateTemporaryResource(kResourceTypeTrail));
        ASSERT_NE(ribbon, nullptr);
        GFXPolygonTrailInstance* trail = owner->GetSfxAttributes()->AddTrail(ribbon);
        ribbon->Release();
        ASSERT_NE(trail, nullptr);
        trail->anchor0 = Vector3(0, -1, 0);
        trail->anchor1 = Vector3(0, 1, 2);
        trail->Reset(); // no point: the box spans the anchors in world space
        ExpectNear(trail->GetBoundingMin(), Vector3(10, -1, 0), "the trail's own box");
        const SelectionItem item{8, owner->GetID(), 2, 0};
        ExpectNear(e.GetItemPosition(item), Vector3(10, 0, 1), "the box centre");
        ExpectNear(e.GetItemBox(item).min, Vector3(10, -1, 0), "box min");
        ExpectNear(e.GetItemBox(item).max, Vector3(10, 1, 2), "box max");
        ExpectNear(e.GetItemSphere(item).center, Vector3(10, 0, 1), "sphere centre");
        EXPECT_NEAR(e.GetItemSphere(item).radius, std::sqrt(2.0f), 1e-5f);
        ExpectNear(e.GetItemPosition({8, owner->GetID(), 2, 1}), Vector3::Zero(), "a trail past the count");
    }
    {
        SCOPED_TRACE("joint");
        GFXMesh*     mesh     = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String("Meshes/jointed")));
        GFXSkeleton* skeleton = static_cast<GFXSkeleton*>(factory->NewResource(kResourceTypeSkeleton, String("Skeletons/jointed")));
        ASSERT_TRUE(mesh && skeleton);
        ASSERT_TRUE(skeleton->AddJoint(String("a")));
        ASSERT_TRUE(skeleton->AddJoint(String("b")));
        skeleton->ComputeBindPoses();
        mesh->SetSkeleton(skeleton);
        mesh->SetFlags(mesh->GetFlags() | GFXMesh::kFlagSkinned);
        skeleton->Release();
        Object* shape = Add(OA::kTypeShape, Vector3(0, 5, 0));
        ASSERT_TRUE(shape->GetShapeAttributes()->SetMesh(mesh));
        mesh->Release();
        GFXSkeletonInstance* joints = shape->GetShapeAttributes()->GetMeshInstance()->GetSkeletonInstance();
        ASSERT_NE(joints, nullptr);
        ASSERT_EQ(joints->GetJointCount(), 2u);
        joints->GetJointState(1).position = Vector3(1, 2, 3);
        joints->GetJointState(1).scale    = Vector3(0, 3, 4);
        const SelectionItem item{-4, shape->GetID(), 0, 1};
        ExpectNear(e.GetItemPosition(item), Vector3(1, 7, 3), "through the object");
        ExpectNear(e.GetItemBox(item).min, Vector3(-1.5f, 4.5f, 0.5f), "box min");
        ExpectNear(e.GetItemBox(item).max, Vector3(3.5f, 9.5f, 5.5f), "box max");
        EXPECT_NEAR(e.GetItemSphere(item).radius, 2.5f, 1e-5f);
        ExpectNear(e.GetItemPosition({-4, shape->GetID(), 0, 2}), Vector3::Zero(), "a joint past the count");
        EXPECT_EQ(e.GetItemSphere({-4, shape->GetID(), 0, 2}).radius, 0.0f);
    }
}
} // namespace
