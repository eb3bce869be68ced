#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "../Object/ObjectTestSupport.h"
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
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Transform.h"

namespace
{
typedef ObjectAttributes OA;

std::string Show(const Vector3& v) { return "(" + std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + ")"; }

void ExpectNear(const Vector3& got, const Vector3& want, const std::string& what)
{
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what << " " << Show(got);
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what << " " << Show(got);
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what << " " << Show(got);
}

// A scene with an active camera at (0, 0, 10) looking down -Z with a 60-degree view.
class SceneEditionDataPickingTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        edition.reset(new SceneEditionData());
        edition->SetScene(&scene);
        camera = Add(OA::kTypeCamera, Vector3(0, 0, 10));
        camera->GetCameraAttributes()->SetFieldOfViewDegrees(60.0f);
        camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        scene.SetActiveCamera(camera);
    }
    void TearDown() override
    {
        edition.reset();
        scene.Clear();
        KernelObjectsTest::TearDown();
    }
    Object* Add(uint32_t kinds, const Vector3& at)
    {
        Object* o = Factory().CreateObject(kinds, 0);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        o->UpdateGlobalTransform(true);
        o->SetStateFlag(Object::kStateVisible, true);
        EXPECT_TRUE(scene.AddObject(o));
        o->Release();
        return o;
    }
    std::vector<uint32_t> Ids(int32_t kind) const
    {
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < edition->GetSelectedCount(kind); ++i) ids.push_back(edition->GetSelectedItem(kind, i).a);
        return ids;
    }

    Scene                             scene;
    std::unique_ptr<SceneEditionData> edition;
    Object*                           camera = nullptr;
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
} // namespace
