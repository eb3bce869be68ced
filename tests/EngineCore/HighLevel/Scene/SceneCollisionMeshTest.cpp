#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>
#include <ode/ode.h>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/DYNCollisionMesh.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkGeometry.h"
#include "EngineCore/HighLevel/Terrain/TerrainSectionWriter.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdaterThread.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/LogCapture.h"

namespace
{
typedef ObjectAttributes OA;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

Quaternion AboutY(float degrees)
{
    const float h = degrees * 3.14159265f / 360.0f;
    return Quaternion(0.0f, std::sin(h), 0.0f, std::cos(h));
}
Quaternion AboutZ(float degrees)
{
    const float h = degrees * 3.14159265f / 360.0f;
    return Quaternion(0.0f, 0.0f, std::sin(h), std::cos(h));
}

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance, const char* what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// A started kernel, a scene made after it, and meshes built in code.
class SceneCollisionTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        resources = Kernel::GetInstance().GetResourceFactory();
        scene.reset(new Scene());
    }
    void TearDown() override
    {
        scene.reset();
        for (Resource* r : owned) r->Release();
        KernelObjectsTest::TearDown();
    }
    SceneDynamicsManager& Manager() { return *scene->GetDynamicsManager(); }

    GFXMesh* Mesh(const char* name)
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(resources->NewResource(kResourceTypeMesh, String(name)));
        owned.push_back(mesh);
        return mesh;
    }
    // A subset of the vertices (format 1), indexed when indices are given.
    GFXMeshSubset* Subset(GFXMesh* mesh, const std::vector<Vector3>& vertices, const std::vector<uint32_t>& indices = {},
                          uint32_t primitive = GFXMeshSubset::kPrimitiveTriangleList, uint8_t indexSize = 4)
    {
        GFXVertexBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(1, 0, uint32_t(vertices.size()), buffer));
        for (size_t i = 0; i < vertices.size(); ++i)
            GFXVertexBuffer::WriteVector(const_cast<uint8_t*>(buffer->GetData()) + 32 * i, vertices[i]);
        GFXMeshSubset* subset = mesh->AddSubset();
        subset->SetPrimitiveType(primitive);
        subset->SetVertexBuffer(buffer);
        buffer->Release();
        if (!indices.empty())
        {
            GFXIndexBuffer* ib = nullptr;
            EXPECT_TRUE(GFXIndexBuffer::Create(indexSize, 0, 0, uint32_t(indices.size()), ib));
            uint8_t* data = static_cast<uint8_t*>(const_cast<void*>(ib->GetData()));
            for (size_t i = 0; i < indices.size(); ++i)
            {
                if (indexSize == 2)
                {
                    const uint16_t v = uint16_t(indices[i]);
                    std::memcpy(data + 2 * i, &v, 2);
                }
                else std::memcpy(data + 4 * i, &indices[i], 4);
            }
            subset->SetIndexBuffer(ib);
            ib->Release();
        }
        subset->UpdateBoundingBox();
        return subset;
    }
    // A square plate of half size h in the plane y = 0 (two triangles, indexed).
    GFXMeshSubset* Plate(GFXMesh* mesh, float h)
    {
        return Subset(mesh, {Vector3(-h, 0, -h), Vector3(-h, 0, h), Vector3(h, 0, h), Vector3(h, 0, -h)}, {0, 1, 2, 0, 2, 3});
    }
    GFXMesh* PlateMesh(const char* name, float h)
    {
        GFXMesh* mesh = Mesh(name);
        Plate(mesh, h);
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        return mesh;
    }
    GFXMaterial* Material(const char* name, uint8_t surface)
    {
        GFXMaterial* m = static_cast<GFXMaterial*>(resources->NewResource(kResourceTypeMaterial, String(name)));
        m->SetExtraByte(surface);
        owned.push_back(m);
        return m;
    }
    // A shape and collider with the mesh at the position; in the scene unless asked otherwise.
    // The scene holds the only reference.
    Object* Collider(GFXMesh* mesh, const Vector3& at, bool enter = true)
    {
        Object* o = Factory().CreateObject(OA::kTypeShape | OA::kTypeCollider, 0);
        EXPECT_TRUE(o && o->GetShapeAttributes()->SetMesh(mesh));
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        o->UpdateGlobalTransform(true);
        if (enter)
        {
            EXPECT_TRUE(scene->AddObject(o));
            o->Release();
        }
        return o;
    }
    static ObjectColliderAttributes& C(Object* o) { return *o->GetColliderAttributes(); }
    const DYNCollisionMesh* Record(Object* o, uint32_t i) { return Manager().FindColliderMesh(C(o).GetGeometryIDAt(i)); }

    // A falling, colliding sphere of radius 0.5.
    DYNController* Sphere(const Vector3& at)
    {
        Object* o = Factory().CreateObject(0, 0);
        EXPECT_TRUE(o && o->CreateDynamicsController());
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        DYNController* c = o->GetDYNController();
        c->CreateSphereBody(0.5f);
        c->EnableDynamics(true);
        c->EnableCollisions(true);
        return c;
    }
    void Seconds(float seconds)
    {
        for (int i = 0; i < int(seconds * 60.0f); ++i) Manager().Update(1.0f / 60.0f);
    }
    static float Height(const DYNController* c) { return float(dBodyGetPosition(c->GetBody())[1]); }

    // The ray rests between queries.
    void ExpectRayAtRest()
    {
        dVector3 start, direction;
        dGeomRayGet(Manager().GetPickingRay(), start, direction);
        EXPECT_EQ(dGeomRayGetLength(Manager().GetPickingRay()), 0.0);
        EXPECT_EQ(start[0], 0.0);
        EXPECT_EQ(start[1], 0.0);
        EXPECT_EQ(start[2], 0.0);
        EXPECT_EQ(direction[0], 0.0);
        EXPECT_EQ(direction[1], 0.0);
        EXPECT_EQ(direction[2], 1.0);
    }

    ResourceFactory*       resources = nullptr;
    std::unique_ptr<Scene> scene;
    std::vector<Resource*> owned;
};

// ---- building ----

TEST_F(SceneCollisionTest, BuildingOneRecordPerTriangleSubset)
{
    const Vector3 tri[3] = {Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0)};
    {
        // The collider bit without the shape bit gives nothing.
        Object* o = Factory().CreateObject(OA::kTypeCollider, 0);
        ASSERT_TRUE(scene->AddObject(o));
        o->Release();
        EXPECT_EQ(C(o).GetGeometryIDCount(), 0u);
        EXPECT_EQ(Manager().GetColliderMeshCount(), 0u);
    }
    {
        GFXMesh* mesh = Mesh("Meshes/three");
        for (int i = 0; i < 3; ++i) Subset(mesh, {tri[0], tri[1], tri[2]});
        Object* o = Collider(mesh, Vector3(0, 0, 0), false);
        const uint32_t refs = o->GetRefCount();
        ASSERT_TRUE(scene->AddObject(o));
        ASSERT_EQ(C(o).GetGeometryIDCount(), 3u);
        for (uint32_t i = 0; i < 3; ++i)
        {
            ASSERT_NE(Record(o, i), nullptr);
            EXPECT_EQ(Record(o, i)->GetKey(), i);
            EXPECT_EQ(Record(o, i)->GetObject(), o);
            EXPECT_EQ(dGeomGetData(Record(o, i)->GetGeom()), o);
        }
        EXPECT_EQ(o->GetRefCount(), refs + 1 + 3); // the scene's link and one per record
        scene->RemoveObject(o, false);
        EXPECT_EQ(o->GetRefCount(), refs);
        EXPECT_EQ(Manager().GetColliderMeshCount(), 0u);
        o->Release();
    }
    {
        // A line list between two triangle subsets: the others keep their subset indices.
        GFXMesh* mesh = Mesh("Meshes/lines");
        Subset(mesh, {tri[0], tri[1], tri[2]});
        Subset(mesh, {tri[0], tri[1]}, {}, GFXMeshSubset::kPrimitiveLineList);
        Subset(mesh, {tri[0], tri[1], tri[2]});
        LogCapture log;
        Object* o = Collider(mesh, Vector3(0, 0, 0));
        ASSERT_EQ(C(o).GetGeometryIDCount(), 2u);
        EXPECT_EQ(Record(o, 0)->GetKey(), 0u);
        EXPECT_EQ(Record(o, 1)->GetKey(), 2u);
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].level, 'W');
        EXPECT_EQ(log.Entries()[0].channel, 1u);
        EXPECT_EQ(log.Entries()[0].text, "Cannot build collision mesh from non triangle mesh primitives");
    }
    {
        // A triangle of area 0 is dropped with one warning, unless the subset keeps them.
        GFXMesh* mesh = Mesh("Meshes/flat");
        const std::vector<Vector3> v = {tri[0], tri[1], tri[2], tri[0], tri[0], tri[2]};
        Subset(mesh, v);
        Subset(mesh, v)->SetFlags(GFXMeshSubset::kFlagNoDegenerate);
        LogCapture log;
        Object* o = Collider(mesh, Vector3(0, 0, 0));
        ASSERT_EQ(C(o).GetGeometryIDCount(), 2u);
        EXPECT_EQ(Record(o, 0)->GetIndices().GetCount(), 3u);
        EXPECT_EQ(Record(o, 1)->GetIndices().GetCount(), 6u);
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].channel, 0u);
        EXPECT_EQ(log.Entries()[0].text, "1 null area polygon(s) detected in collision mesh 'Meshes/flat' : ignored.");
    }
    {
        // Without an index buffer the vertices are taken in order; with one, 16-bit indices are
        // read; a vertex buffer that cannot be locked gives no record and no message.
        GFXMesh* mesh = Mesh("Meshes/orders");
        Subset(mesh, {tri[0], tri[1], tri[2], tri[2], tri[1], Vector3(1, 0, 1)});
        Subset(mesh, {tri[0], tri[1], tri[2], Vector3(1, 0, 1)}, {0, 1, 2, 2, 1, 3}, GFXMeshSubset::kPrimitiveTriangleList, 2);
        Subset(mesh, {tri[0], tri[1], tri[2]})->GetVertexBuffer()->FreeData();
        LogCapture log;
        Object* o = Collider(mesh, Vector3(0, 0, 0));
        ASSERT_EQ(C(o).GetGeometryIDCount(), 2u);
        const DYNCollisionMesh::IndexArray& plain = Record(o, 0)->GetIndices();
        ASSERT_EQ(plain.GetCount(), 6u);
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(plain[i], i);
        const DYNCollisionMesh::IndexArray& read = Record(o, 1)->GetIndices();
        ASSERT_EQ(read.GetCount(), 6u);
        EXPECT_EQ(read[5], 3u);
        EXPECT_EQ(Record(o, 1)->GetVertices().GetCount(), 4u);
        EXPECT_TRUE(log.Entries().empty());
    }
    {
        // Indices from a file are checked before the library reads vertices by them: a triangle
        // naming a missing vertex and a trailing partial triangle go; nothing usable, no record.
        GFXMesh* mesh = Mesh("Meshes/broken");
        Subset(mesh, {tri[0], tri[1], tri[2], Vector3(1, 0, 1)}, {0, 1, 2, 2, 1, 4, 2, 1, 3, 0});
        Subset(mesh, {tri[0], tri[1], tri[2]}, {0, 1, 7});
        Object* o = Collider(mesh, Vector3(0, 0, 0));
        ASSERT_EQ(C(o).GetGeometryIDCount(), 1u);
        const DYNCollisionMesh::IndexArray& kept = Record(o, 0)->GetIndices();
        ASSERT_EQ(kept.GetCount(), 6u);
        EXPECT_EQ(kept[3], 2u);
        EXPECT_EQ(kept[5], 3u);
    }
}

TEST_F(SceneCollisionTest, EnteringRebuildingLeavingAndDestroyingKeepTheReferencesRight)
{
    GFXMesh* mesh = PlateMesh("Meshes/plate", 1.0f);
    Object*  o    = Collider(mesh, Vector3(0, 0, 0), false);
    const uint32_t alone = o->GetRefCount();
    EXPECT_EQ(C(o).GetGeometryIDCount(), 0u); // no scene, no mesh
    ASSERT_TRUE(scene->AddObject(o));
    ASSERT_EQ(C(o).GetGeometryIDCount(), 1u);
    const uint32_t first = C(o).GetGeometryIDAt(0);
    EXPECT_EQ(first, 1u);
    const uint32_t inScene = o->GetRefCount();

    // A rebuild removes first: a new identifier, the old one gone.
    Manager().RebuildObjectColliders(o);
    ASSERT_EQ(C(o).GetGeometryIDCount(), 1u);
    EXPECT_EQ(C(o).GetGeometryIDAt(0), 2u);
    EXPECT_EQ(Manager().FindColliderMesh(first), nullptr);
    EXPECT_EQ(Manager().GetColliderMeshCount(), 1u);
    EXPECT_EQ(o->GetRefCount(), inScene);
    // Building again also removes first.
    Manager().BuildCollisionMesh(o);
    EXPECT_EQ(Manager().GetColliderMeshCount(), 1u);
    EXPECT_EQ(o->GetRefCount(), inScene);

    // Destroying the attribute removes its meshes.
    o->DestroyAttributes(OA::kTypeCollider, false);
    EXPECT_EQ(Manager().GetColliderMeshCount(), 0u);
    EXPECT_EQ(o->GetRefCount(), inScene - 1);
    // Attaching one to an object in a scene builds.
    o->CreateAttributes(OA::kTypeCollider, false);
    ASSERT_EQ(C(o).GetGeometryIDCount(), 1u);
    EXPECT_EQ(C(o).GetGeometryIDAt(0), 4u); // never reused
    // Leaving the scene removes them.
    scene->RemoveObject(o, false);
    EXPECT_EQ(Manager().GetColliderMeshCount(), 0u);
    EXPECT_EQ(C(o).GetGeometryIDCount(), 0u);
    EXPECT_EQ(o->GetRefCount(), alone);
    o->Release();
}

// ---- placement ----

TEST_F(SceneCollisionTest, VerticesCarryScaleAndShearAndTheGeomFollowsTheObject)
{
    GFXMesh* mesh = PlateMesh("Meshes/plate", 1.0f);
    Object*  o    = Collider(mesh, Vector3(10, 0, 0), false);
    o->GetTransform().SetScale(Vector3(2, 1, 3));
    o->GetTransform().SetRotation(AboutY(90), Transform::kGlobalSpace);
    o->UpdateGlobalTransform(true);
    ASSERT_TRUE(scene->AddObject(o));
    o->Release();
    // Scale only: the plate spans x in [-2, 2] and z in [-3, 3] before the rotation.
    const DYNCollisionMesh::VertexArray& v = Record(o, 0)->GetVertices();
    ExpectNear(v[2], Vector3(2, 0, 3), 1e-5f, "scaled corner");

    Object* hit = nullptr;
    Vector3 point, normal;
    float   distance = 0;
    uint8_t surface  = 0;
    // Turned 90 degrees about Y and placed at x = 10: the plate covers x in 10 +/- 3, z in +/- 2.
    EXPECT_TRUE(Manager().GetFirstHitCollider(Ray(Vector3(12.9f, 5, 0), Vector3(12.9f, -5, 0)), hit, point, normal, distance, surface));
    EXPECT_FALSE(Manager().GetFirstHitCollider(Ray(Vector3(10, 5, 2.1f), Vector3(10, -5, 2.1f)), hit, point, normal, distance, surface));

    // Moving it moves the geom; scaling it afterwards changes nothing.
    o->GetTransform().SetTranslation(Vector3(0, 4, 0), Transform::kGlobalSpace);
    o->GetTransform().SetScale(Vector3(10, 10, 10));
    o->UpdateGlobalTransform(false);
    ASSERT_TRUE(Manager().GetFirstHitCollider(Ray(Vector3(2.9f, 10, 0), Vector3(2.9f, -10, 0)), hit, point, normal, distance, surface));
    EXPECT_EQ(hit, o);
    EXPECT_NEAR(point.y, 4.0f, 1e-4f);
    EXPECT_FALSE(Manager().GetFirstHitCollider(Ray(Vector3(5, 10, 0), Vector3(5, -10, 0)), hit, point, normal, distance, surface));
    EXPECT_FALSE(Manager().GetFirstHitCollider(Ray(Vector3(10, 5, 0), Vector3(10, -5, 0)), hit, point, normal, distance, surface));

    // A placement that is not finite leaves the geom where it was.
    const dReal* before = dGeomGetPosition(Record(o, 0)->GetGeom());
    const double y      = before[1];
    o->GetTransform().SetTranslation(Vector3(kNaN, 0, 0), Transform::kGlobalSpace);
    o->UpdateGlobalTransform(false);
    EXPECT_EQ(dGeomGetPosition(Record(o, 0)->GetGeom())[1], y);
}

TEST_F(SceneCollisionTest, TurnedLShapeIsHitWhereTheTransformPlacesItsTriangles)
{
    // An L of two plates in y = 0: a long arm along +X and a short one along +Z.
    GFXMesh* mesh = Mesh("Meshes/L");
    Subset(mesh, {Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(4, 0, 1), Vector3(4, 0, 0)}, {0, 1, 2, 0, 2, 3});
    Subset(mesh, {Vector3(0, 0, 1), Vector3(0, 0, 3), Vector3(1, 0, 3), Vector3(1, 0, 1)}, {0, 1, 2, 0, 2, 3});
    Object* o = Collider(mesh, Vector3(5, 1, -2), false);
    o->GetTransform().SetRotation(AboutY(90), Transform::kGlobalSpace);
    o->UpdateGlobalTransform(true);
    ASSERT_TRUE(scene->AddObject(o));
    o->Release();
    struct Probe
    {
        Vector3 local;
        bool    on;
    };
    const Probe probes[] = {{Vector3(3.5f, 0, 0.5f), true}, {Vector3(0.5f, 0, 2.5f), true},
                            {Vector3(3.5f, 0, 2.5f), false}, {Vector3(2.0f, 0, 2.0f), false}};
    for (const Probe& probe : probes)
    {
        Vector3 at = probe.local;
        o->GetTransform().LocalToGlobal(at, true, true, true, true);
        Object* hit = nullptr;
        Vector3 point, normal;
        float   distance = 0;
        uint8_t surface  = 0;
        const bool found = Manager().GetFirstHitCollider(Ray(at + Vector3(0, 2, 0), at - Vector3(0, 2, 0)), hit, point,
                                                         normal, distance, surface);
        EXPECT_EQ(found, probe.on) << "local " << probe.local.x << ", " << probe.local.z;
        if (found) ExpectNear(point, at, 1e-4f, "hit point");
    }
}

// ---- terrain ----

TEST_F(SceneCollisionTest, TerrainChunkMeshFromItsHeightGrid)
{
    TerrainChunkGeometry grid;
    ASSERT_TRUE(grid.SetSize(3));
    // Sample i + j x N lies at z index i and x index j.
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) grid.SetHeight(i, j, float(10 * j + i));
    const Vector3 at(100, 2, 50);
    ASSERT_TRUE(Manager().BuildTerrainChunkMesh(7, at, BoundingBox(Vector3(-5, 0, -5), Vector3(5, 1, 5)), grid));
    const DYNCollisionMesh* mesh = Manager().FindTerrainMesh(7);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetKey(), 7u);
    EXPECT_EQ(mesh->GetObject(), nullptr);
    EXPECT_EQ(dGeomGetData(mesh->GetGeom()), nullptr);
    ASSERT_EQ(mesh->GetVertices().GetCount(), 9u);
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t k = 0; k < 3; ++k)
        {
            // Row r along z, column k along x, the height of sample k x N + r.
            const Vector3 expected(-5.0f + 5.0f * float(k), float(10 * k + r), -5.0f + 5.0f * float(r));
            EXPECT_EQ(mesh->GetVertices()[r * 3 + k], expected) << "row " << r << " column " << k;
        }
    EXPECT_EQ(mesh->GetIndices().GetCount(), 24u); // 8 triangles
    const uint32_t first[6] = {0, 4, 1, 4, 0, 3};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(mesh->GetIndices()[i], first[i]);
    const dReal* p = dGeomGetPosition(mesh->GetGeom());
    EXPECT_EQ(Vector3(float(p[0]), float(p[1]), float(p[2])), at);

    // The terrain query reports the chunk and surface 0.
    uint32_t chunk = 0;
    Vector3  point, normal;
    float    distance = 0;
    uint8_t  surface  = 9;
    ASSERT_TRUE(Manager().GetFirstHitTerrainChunk(Ray(Vector3(101, 100, 52), Vector3(101, -100, 52)), chunk, point,
                                                  normal, distance, surface));
    EXPECT_EQ(chunk, 7u);
    EXPECT_EQ(surface, 0u);
    // Local (1, 2) lies in the triangle of the grid points (k, r) = (1, 1), (1, 2), (2, 2),
    // whose heights 11, 12 and 22 give 13.4 there.
    EXPECT_NEAR(point.y, 2.0f + 13.4f, 1e-3f);
    ExpectRayAtRest();

    // A box 11 wide still gives cells of 5; rebuilding replaces the chunk's mesh.
    ASSERT_TRUE(Manager().BuildTerrainChunkMesh(7, at, BoundingBox(Vector3(-5.5f, 0, -5.5f), Vector3(5.5f, 1, 5.5f)), grid));
    EXPECT_EQ(Manager().GetTerrainMeshCount(), 1u);
    EXPECT_EQ(Manager().FindTerrainMesh(7)->GetVertices()[8], Vector3(5, 22, 5));
    // An even N: start = -cell x ((N - 1) / 2) on integers, coordinates truncated.
    TerrainChunkGeometry even;
    ASSERT_TRUE(even.SetSize(4));
    ASSERT_TRUE(Manager().BuildTerrainChunkMesh(8, at, BoundingBox(Vector3(0, 0, 0), Vector3(10, 1, 10)), even));
    EXPECT_EQ(Manager().FindTerrainMesh(8)->GetVertices()[0], Vector3(-3, 0, -3));
    EXPECT_EQ(Manager().FindTerrainMesh(8)->GetVertices()[15], Vector3(6, 0, 6));
    EXPECT_EQ(Manager().FindTerrainMesh(8)->GetIndices().GetCount(), 54u);

    // Below two samples a side, or a box that is not finite: no mesh.
    TerrainChunkGeometry one;
    ASSERT_TRUE(one.SetSize(1));
    EXPECT_FALSE(Manager().BuildTerrainChunkMesh(9, at, BoundingBox(Vector3(0, 0, 0), Vector3(10, 1, 10)), one));
    EXPECT_FALSE(Manager().BuildTerrainChunkMesh(9, at, BoundingBox(Vector3(0, 0, 0), Vector3(10, 1, 10)), TerrainChunkGeometry()));
    EXPECT_FALSE(Manager().BuildTerrainChunkMesh(9, at, BoundingBox(Vector3(kNaN, 0, 0), Vector3(10, 1, 10)), grid));
    EXPECT_FALSE(Manager().BuildTerrainChunkMesh(9, at, BoundingBox(Vector3(-3e38f, 0, 0), Vector3(3e38f, 1, 10)), grid));
    EXPECT_EQ(Manager().FindTerrainMesh(9), nullptr);

    // The scene's clear removes them all.
    scene->Clear();
    EXPECT_EQ(Manager().GetTerrainMeshCount(), 0u);
}

TEST_F(SceneCollisionTest, SceneStartBuildsOneMeshPerTerrainChunkOnlyWithTheCollisionFlag)
{
    // A 3 x 2 grid of 20-unit chunks loaded from a section; chunk i is flat at height 2 + i.
    // Chunk i spans x in [20 (i % 3), +20] and z in [20 (i / 3), +20]; its object stands at
    // the box's centre, so a mesh at the right place covers exactly the chunk's box.
    auto section = [](uint32_t flags) {
        TestSection s;
        s.box[3] = 60.0f;
        s.box[5] = 40.0f;
        s.columns = 3;
        s.rows    = 2;
        s.flags   = flags;
        for (int i = 0; i < 6; ++i)
        {
            TestChunk c{};
            c.x0   = 20.0f * float(i % 3);
            c.z0   = 20.0f * float(i / 3);
            c.size = 20.0f;
            c.grid = GridRecord(3, [i](int, int) { return 2.0f + float(i); });
            s.chunks.push_back(c);
        }
        return SectionBody(s);
    };
    struct Case
    {
        const char* what;
        uint32_t    flags;
        uint32_t    meshes;
    };
    const Case cases[] = {
        {"collision flag", Terrain::kFlagCollision, 6},
        {"collision among others", Terrain::kFlagCollision | Terrain::kFlagCastsShadows, 6},
        {"other flags only", Terrain::kFlagCastsShadows | Terrain::kFlagBorderNormalsOnly, 0},
        {"no flag", 0, 0},
    };
    TerrainRecordBytes io;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(scene->CreateTerrain());
        Terrain* terrain = scene->GetTerrain();
        ASSERT_TRUE(terrain->Load(io.Reading(section(c.flags))));
        ASSERT_EQ(terrain->GetChunkCount(), 6u);
        ASSERT_EQ(terrain->GetFlags(), c.flags);
        EXPECT_EQ(Manager().GetTerrainMeshCount(), 0u) << "loading builds nothing";

        scene->Start();
        EXPECT_EQ(Manager().GetTerrainMeshCount(), c.meshes);
        for (uint32_t i = 0; i < 6; ++i)
        {
            EXPECT_EQ(Manager().FindTerrainMesh(i) != nullptr, c.meshes != 0) << "chunk " << i;
            // The chunk objects are shapes and colliders but stay out of the object table:
            // they get no collider meshes of their own.
            Object* chunk = terrain->GetChunkObject(i);
            ASSERT_NE(chunk, nullptr);
            EXPECT_EQ(chunk->GetScene(), nullptr);
            if (ObjectColliderAttributes* collider = chunk->GetColliderAttributes())
            {
                EXPECT_EQ(collider->GetGeometryIDCount(), 0u);
            }
        }
        EXPECT_EQ(Manager().GetColliderMeshCount(), 0u);

        // Each chunk is hit at its own height where its box lies, edges and centre alike.
        const Vector3 probes[] = {Vector3(10, 0, 10), Vector3(45, 0, 5), Vector3(55, 0, 35), Vector3(21, 0, 39)};
        for (const Vector3& at : probes)
        {
            const uint32_t expected = uint32_t(at.x / 20.0f) + 3u * uint32_t(at.z / 20.0f);
            uint32_t       chunk    = 99;
            Vector3        point, normal;
            float          distance = 0;
            uint8_t        surface  = 9;
            const bool     hit = Manager().GetFirstHitTerrainChunk(Ray(Vector3(at.x, 50, at.z), Vector3(at.x, -50, at.z)),
                                                                   chunk, point, normal, distance, surface);
            ASSERT_EQ(hit, c.meshes != 0) << at.x << ", " << at.z;
            if (!hit) continue;
            EXPECT_EQ(chunk, expected) << at.x << ", " << at.z;
            EXPECT_NEAR(point.y, 2.0f + float(expected), 1e-3f);
            EXPECT_NEAR(point.x, at.x, 1e-3f);
            EXPECT_NEAR(point.z, at.z, 1e-3f);
            EXPECT_NEAR(std::fabs(normal.y), 1.0f, 1e-3f);
            EXPECT_NEAR(distance, 48.0f - float(expected), 1e-3f);
            EXPECT_EQ(surface, 0u);
        }
        ExpectRayAtRest();

        // A second start rebuilds, it does not add; a clear removes them all.
        scene->Start();
        EXPECT_EQ(Manager().GetTerrainMeshCount(), c.meshes);
        scene->Clear();
        EXPECT_EQ(scene->GetTerrain(), nullptr);
        EXPECT_EQ(Manager().GetTerrainMeshCount(), 0u);
        uint32_t chunk = 0;
        Vector3  point, normal;
        float    distance = 0;
        uint8_t  surface  = 0;
        EXPECT_FALSE(Manager().GetFirstHitTerrainChunk(Ray(Vector3(10, 50, 10), Vector3(10, -50, 10)), chunk, point,
                                                       normal, distance, surface));
    }
}

// ---- queries ----

TEST_F(SceneCollisionTest, SegmentQueries)
{
    // Far (built first, surface 3) at y = 0, near (surface 7) at y = 2, twin at y = 2 built last.
    Object* far  = Collider(PlateMesh("Meshes/far", 2.0f), Vector3(0, 0, 0));
    Object* near = Collider(PlateMesh("Meshes/near", 2.0f), Vector3(0, 2, 0));
    far->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, Material("Materials/far", 3));
    near->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, Material("Materials/near", 7));

    struct Output
    {
        Object* object   = reinterpret_cast<Object*>(0x1);
        Vector3 point    = Vector3(-1, -1, -1);
        Vector3 normal   = Vector3(-1, -1, -1);
        float   distance = -1;
        uint8_t surface  = 99;
    };
    struct Case
    {
        const char* what;
        Ray         segment;
        bool        found;
        Object*     object;
        float       distance; // -1: not written
        uint8_t     surface;  // 99: not written
    };
    const Case cases[] = {
        {"nearer of two", Ray(Vector3(1, 5, 1), Vector3(1, -5, 1)), true, near, 3, 7},
        {"passes beside the near one", Ray(Vector3(6, 5, 0), Vector3(0, -1, 0)), true, far, 5 * std::sqrt(2.0f), 3},
        {"ends exactly on the near plate", Ray(Vector3(1, 5, 1), Vector3(1, 2, 1)), false, nullptr, 3, 99},
        {"ends just past it", Ray(Vector3(1, 5, 1), Vector3(1, 1.999f, 1)), true, near, 3, 7},
        {"miss", Ray(Vector3(9, 5, 9), Vector3(9, -5, 9)), false, nullptr, 10, 99},
        {"too short", Ray(Vector3(1, 2.0000005f, 1), Vector3(1, 2, 1)), false, nullptr, -1, 99},
        {"not finite", Ray(Vector3(1, kNaN, 1), Vector3(1, -5, 1)), false, nullptr, -1, 99},
    };
    for (const Case& c : cases)
    {
        Output out;
        const bool found = Manager().GetFirstHitCollider(c.segment, out.object, out.point, out.normal, out.distance, out.surface);
        EXPECT_EQ(found, c.found) << c.what;
        if (c.found)
        {
            EXPECT_EQ(out.object, c.object) << c.what;
            EXPECT_NEAR(out.distance, c.distance, 1e-4f) << c.what;
            Vector3 d = c.segment.end - c.segment.start;
            ExpectNear(out.point, c.segment.start + d * (c.distance / d.GetLength()), 1e-4f, c.what);
            EXPECT_NEAR(std::fabs(out.normal.y), 1.0f, 1e-5f) << c.what;
        }
        else
        {
            EXPECT_EQ(out.object, reinterpret_cast<Object*>(0x1)) << c.what;
            EXPECT_EQ(out.point, Vector3(-1, -1, -1)) << c.what;
            if (c.distance < 0) EXPECT_EQ(out.distance, -1.0f) << c.what;
            else EXPECT_NEAR(out.distance, c.distance, 1e-5f) << c.what;
        }
        EXPECT_EQ(out.surface, c.surface) << c.what;
        ExpectRayAtRest();
    }

    Output out;
    // Two hits at one distance: the one built first.
    Object* twin = Collider(PlateMesh("Meshes/twin", 2.0f), Vector3(0, 2, 0));
    ASSERT_TRUE(Manager().GetFirstHitCollider(Ray(Vector3(1, 5, 1), Vector3(1, -5, 1)), out.object, out.point, out.normal, out.distance, out.surface));
    EXPECT_EQ(out.object, near);
    // Without a material the surface is 0.
    C(near).SetCollisionEnabled(false);
    ASSERT_TRUE(Manager().GetFirstHitCollider(Ray(Vector3(1, 5, 1), Vector3(1, -5, 1)), out.object, out.point, out.normal, out.distance, out.surface));
    EXPECT_EQ(out.object, twin);
    EXPECT_EQ(out.surface, 0u);
    // A collider whose bit is clear is never reported, even with its geoms switched on.
    C(twin).SetCollisionEnabled(false);
    Manager().SetColliderMeshEnabled(C(near).GetGeometryIDAt(0), true);
    ASSERT_TRUE(Manager().GetFirstHitCollider(Ray(Vector3(1, 5, 1), Vector3(1, -5, 1)), out.object, out.point, out.normal, out.distance, out.surface));
    EXPECT_EQ(out.object, far);
    C(near).SetCollisionEnabled(true);

    // The surface-filtered query is not hidden by a nearer collider of another surface.
    ASSERT_TRUE(Manager().GetFirstHitColliderWithID(Ray(Vector3(1, 5, 1), Vector3(1, -5, 1)), out.object, out.point, out.normal, out.distance, 3));
    EXPECT_EQ(out.object, far);
    EXPECT_NEAR(out.distance, 5.0f, 1e-4f);
    out.distance = -1;
    EXPECT_FALSE(Manager().GetFirstHitColliderWithID(Ray(Vector3(1, 5, 1), Vector3(1, -5, 1)), out.object, out.point, out.normal, out.distance, 9));
    EXPECT_EQ(out.distance, 10.0f);
    ExpectRayAtRest();

    // Nothing to test: nothing written.
    uint32_t chunk = 77;
    out.distance   = -1;
    EXPECT_FALSE(Manager().GetFirstHitTerrainChunk(Ray(Vector3(1, 5, 1), Vector3(1, -5, 1)), chunk, out.point, out.normal, out.distance, out.surface));
    EXPECT_EQ(chunk, 77u);
    EXPECT_EQ(out.distance, -1.0f);
}

TEST_F(SceneCollisionTest, IntersectCollidersReportsTheFirstMeshInIdentifierOrder)
{
    // The first collider is tilted (its normal leans towards -X), the second lies flat above it.
    Object* tilted = Collider(PlateMesh("Meshes/tilted", 3.0f), Vector3(0, 0, 0), false);
    tilted->GetTransform().SetRotation(AboutZ(30), Transform::kGlobalSpace);
    tilted->UpdateGlobalTransform(true);
    ASSERT_TRUE(scene->AddObject(tilted));
    tilted->Release();
    Collider(PlateMesh("Meshes/flat", 3.0f), Vector3(0, 2, 0));

    SceneDynamicsManager& m = Manager();
    Vector3 normal(9, 9, 9);
    m.GetMutex().Lock();
    ASSERT_TRUE(m.IntersectColliders(Vector3(0, 5, 0), Vector3(0, -1, 0), 10, normal));
    EXPECT_NEAR(std::fabs(normal.x), 0.5f, 1e-4f);
    EXPECT_NEAR(std::fabs(normal.y), 0.8660254f, 1e-4f);
    ExpectRayAtRest();
    // Too short to reach either; a direction or length that is not finite tests nothing.
    normal = Vector3(9, 9, 9);
    EXPECT_FALSE(m.IntersectColliders(Vector3(0, 5, 0), Vector3(0, -1, 0), 2.5f, normal));
    EXPECT_FALSE(m.IntersectColliders(Vector3(0, 5, 0), Vector3(0, kNaN, 0), 10, normal));
    EXPECT_FALSE(m.IntersectColliders(Vector3(0, 5, 0), Vector3(0, -1, 0), kNaN, normal));
    EXPECT_EQ(normal, Vector3(9, 9, 9));
    ExpectRayAtRest();
    // With the tilted one off, the flat one answers.
    m.GetMutex().Unlock();
    C(tilted).SetCollisionEnabled(false);
    m.GetMutex().Lock();
    ASSERT_TRUE(m.IntersectColliders(Vector3(0, 5, 0), Vector3(0, -1, 0), 10, normal));
    EXPECT_NEAR(std::fabs(normal.y), 1.0f, 1e-5f);
    m.GetMutex().Unlock();
}

// ---- physics ----

TEST_F(SceneCollisionTest, BodiesRestOnColliderAndTerrainMeshesAndFallThroughASwitchedOffCollider)
{
    Object*        ground = Collider(PlateMesh("Meshes/ground", 5.0f), Vector3(0, 0, 0));
    DYNController* onCollider = Sphere(Vector3(0, 3, 0));
    TerrainChunkGeometry grid;
    ASSERT_TRUE(grid.SetSize(3));
    ASSERT_TRUE(Manager().BuildTerrainChunkMesh(0, Vector3(20, -1, 0), BoundingBox(Vector3(-5, 0, -5), Vector3(5, 1, 5)), grid));
    DYNController* onTerrain = Sphere(Vector3(21, 3, 1));
    Seconds(2.0f);
    EXPECT_NEAR(Height(onCollider), 0.5f, 0.05f);
    EXPECT_NEAR(Height(onTerrain), -0.5f, 0.05f);
    EXPECT_GT(onCollider->GetLastContactCount() + onCollider->GetStepContactCount(), 0u);

    // Off: the sphere falls through.
    C(ground).SetCollisionEnabled(false);
    DYNController* through = Sphere(Vector3(2, 3, 2));
    Seconds(1.5f);
    EXPECT_LT(Height(through), -2.0f);
}

// A collider or a terrain chunk placed far beyond the physics' bound, with a body falling onto
// it there: both stand at the bound, the static mesh is placed there with a warning, and the
// second of frames lives.
TEST_F(SceneCollisionTest, StaticMeshesPlacedFarAwayStandAtThePhysicsBound)
{
    for (bool terrain : {false, true})
    {
        SCOPED_TRACE(terrain ? "terrain chunk" : "collider");
        LogCapture log;
        dGeomID    geom = nullptr;
        Object*    far  = nullptr;
        if (terrain)
        {
            TerrainChunkGeometry grid;
            ASSERT_TRUE(grid.SetSize(3));
            ASSERT_TRUE(Manager().BuildTerrainChunkMesh(3, Vector3(1e10f, 0, 0), BoundingBox(Vector3(-5, 0, -5), Vector3(5, 1, 5)), grid));
            geom = Manager().FindTerrainMesh(3)->GetGeom();
        }
        else
        {
            far  = Collider(PlateMesh("Meshes/far", 5.0f), Vector3(1e10f, 0, 0));
            geom = Record(far, 0)->GetGeom();
        }
        DYNController* c = Sphere(Vector3(1e10f, 3, 0));
        Seconds(1.0f);
        EXPECT_EQ(dGeomGetPosition(geom)[0], dReal(DYNController::kMaximumPosition));
        EXPECT_TRUE(log.ContainsSubstring("placed within the physics' bound"));
        ASSERT_NE(c->GetBody(), nullptr);
        EXPECT_NEAR(dBodyGetPosition(c->GetBody())[0], DYNController::kMaximumPosition, 0.01);
        EXPECT_NEAR(Height(c), 0.5f, 0.05f) << "it rests on the mesh there";
        if (terrain) Manager().RemoveTerrainChunkCollision(3);
        else scene->RemoveObject(far, true);
        scene->RemoveObject(c->GetOwner(), true);
    }
}

TEST_F(SceneCollisionTest, APickingRayLeftLongTouchesNoBody)
{
    DYNController* c = Sphere(Vector3(0, 3, 0));
    EXPECT_EQ(dGeomGetSpace(Manager().GetPickingRay()), nullptr);
    // A query on another thread could leave the ray like this while the world steps.
    dGeomRaySet(Manager().GetPickingRay(), -10, 1, 0, 1, 0, 0);
    dGeomRaySetLength(Manager().GetPickingRay(), 20);
    Seconds(1.0f);
    EXPECT_LT(Height(c), -1.0f);
    EXPECT_EQ(c->GetLastContactCount(), 0u);
    Manager().Reset(); // a fresh ray, at rest
    ExpectRayAtRest();
}

// ---- threads ----

TEST_F(SceneCollisionTest, TheUpdaterThreadTestsCollidersWhileTheFrameThreadChangesThem)
{
    GFXParticleSystemUpdaterThread* updater = Kernel::GetInstance().GetGFXParticleSystemUpdaterThread();
    ASSERT_NE(updater, nullptr);
    GFXParticleSystem* system = nullptr;
    ASSERT_TRUE(GFXParticleSystem::Create(system));
    system->SetMaxParticleCount(10);
    system->SetInitialBurst(1.0f);
    system->SetEmissionRate(0.0f);
    system->SetInitialSpeed(1.0f);
    system->SetInitialSpeedRandomness(0.0f);
    system->SetLifeTime(1.0f);
    system->SetLifeTimeRandomness(0.0f);
    system->SetShape(GFXParticleSystem::kShapeLine);
    system->SetFlag(GFXParticleSystem::kFlagColliderCollisions, true);
    system->SetFlag(GFXParticleSystem::kFlagDieOnCollision, true);
    Random::SetSeed(5);

    // Where the particles are after their burst, and where one step of 0.1 s takes them.
    auto burst = [&] {
        std::unique_ptr<GFXParticleSystemInstance> e(new GFXParticleSystemInstance());
        e->SetParticleSystem(system);
        e->Update(0.0f, nullptr);
        e->Update(0.1f, nullptr);
        EXPECT_EQ(e->GetLiveCount(), 10);
        return e;
    };
    float front = 1e9f, speed = 0.0f;
    {
        std::unique_ptr<GFXParticleSystemInstance> e = burst();
        for (uint32_t i = 0; i < e->GetLiveCount(); ++i)
        {
            front = std::fmin(front, e->GetParticles()[i].position.z);
            speed = std::fmax(speed, -e->GetParticles()[i].velocity.z);
        }
    }
    ASSERT_GT(speed, 1.0f); // along -Z
    // Two walls across the path (plates turned into the plane z = const), placed so that no
    // path runs along a triangle edge: the frame thread rebuilds the first while the second is
    // on and switches the second while the first stands, so every particle pass meets at
    // least one of them.
    const Quaternion upright(std::sin(0.7853982f), 0.0f, 0.0f, std::cos(0.7853982f)); // 90 degrees about X
    auto wall = [&](const char* name, float z) {
        Object* o = Collider(PlateMesh(name, 50.0f), Vector3(0.35f, 0.15f, z), false);
        o->GetTransform().SetRotation(upright, Transform::kGlobalSpace);
        o->UpdateGlobalTransform(true);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        return o;
    };
    const float step = 0.1f;
    Object* first  = wall("Meshes/wall1", front - 0.25f * speed * step);
    Object* second = wall("Meshes/wall2", front - 0.5f * speed * step);
    Collider(PlateMesh("Meshes/floor", 5.0f), Vector3(0, -20, 0));
    DYNController* ball = Sphere(Vector3(0, -17, 0));

    for (int round = 0; round < 60; ++round)
    {
        std::unique_ptr<GFXParticleSystemInstance> e = burst();
        ASSERT_TRUE(e->BeginHandOff());
        ASSERT_TRUE(updater->AddJob(e.get(), step, scene.get()));
        for (int i = 0; i < 3; ++i)
        {
            Manager().Update(1.0f / 60.0f);
            Manager().RebuildObjectColliders(first);
            first->GetTransform().SetTranslation(Vector3(0.35f + 0.1f * float(i), 0.15f, first->GetTransform().GetTranslation().z),
                                                 Transform::kGlobalSpace);
            first->UpdateGlobalTransform(false);
            C(second).SetCollisionEnabled(false);
            Object* hit = nullptr;
            Vector3 point, normal;
            float   distance = 0;
            uint8_t surface  = 0;
            EXPECT_TRUE(Manager().GetFirstHitCollider(Ray(Vector3(0.3f, 0.7f, 5), Vector3(0.3f, 0.7f, -5)), hit, point, normal,
                                                      distance, surface));
            EXPECT_EQ(hit, first);
            C(second).SetCollisionEnabled(true);
        }
        updater->WaitUntilIdle();
        e->Update(0.0f, nullptr);
        EXPECT_EQ(e->GetLiveCount(), 0) << "round " << round;
    }
    EXPECT_NEAR(Height(ball), -19.5f, 0.1f);
    system->Release();
}
}
