#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "ObjectTestSupport.h"

namespace
{
const uint32_t kRuntimeTargetID = Object::kRuntimeIDFlag | 1;

// A vertex of format 1 (position, normal, first texture coordinates).
struct Vertex
{
    Vector3 p;
    Vector3 n;
    float   u, v;
};

class ObjectCombineTest : public KernelObjectsTest
{
public: // the refusal table's cases build with the fixture's helpers
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        resources = Kernel::GetInstance().GetResourceFactory();
    }
    void TearDown() override
    {
        for (Object* o : owned) o->Release();
        owned.clear();
        for (Resource* r : held) r->Release();
        held.clear();
        Memory::FailNextAllocations(0);
        for (uint32_t i = 0; i < ObjectAttributes::kKindCount; ++i) Object::SetAttributeCreatorForTesting(1u << i, nullptr, 0);
        KernelObjectsTest::TearDown();
    }

    Object* Own(Object* o)
    {
        owned.push_back(o);
        return o;
    }
    // A temporary mesh of one triangle-list subset per call of AddTriangles.
    GFXMesh* NewMesh()
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(resources->CreateTemporaryResource(kResourceTypeMesh));
        held.push_back(mesh);
        return mesh;
    }
    static GFXMeshSubset* AddSubset(GFXMesh* mesh, const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices,
                                    uint8_t indexSize = 2)
    {
        GFXVertexBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(1, 0, uint32_t(vertices.size()), buffer));
        EXPECT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
        uint8_t* data = static_cast<uint8_t*>(buffer->GetLockPointer());
        for (size_t i = 0; i < vertices.size(); ++i)
        {
            uint8_t* at = data + i * buffer->GetStride();
            GFXVertexBuffer::WriteVector(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition), vertices[i].p);
            GFXVertexBuffer::WriteVector(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentNormal), vertices[i].n);
            const float uv[2] = {vertices[i].u, vertices[i].v};
            std::memcpy(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), uv, sizeof(uv));
        }
        buffer->Unlock();
        GFXMeshSubset* subset = mesh->AddSubset();
        subset->SetVertexBuffer(buffer);
        buffer->Release();
        if (!indices.empty())
        {
            GFXIndexBuffer* list = nullptr;
            EXPECT_TRUE(GFXIndexBuffer::Create(indexSize, 0, 0, uint32_t(indices.size()), list));
            EXPECT_TRUE(list->Lock(GFXIndexBuffer::kLockModeWrite, 0, 0, 0));
            for (size_t i = 0; i < indices.size(); ++i)
            {
                if (indexSize == 2)
                {
                    const uint16_t v = uint16_t(indices[i]);
                    std::memcpy(static_cast<uint8_t*>(list->GetLockedData()) + 2 * i, &v, 2);
                }
                else
                {
                    std::memcpy(static_cast<uint8_t*>(list->GetLockedData()) + 4 * i, &indices[i], 4);
                }
            }
            list->Unlock();
            subset->SetIndexBuffer(list);
            list->Release();
        }
        subset->UpdateBoundingBox();
        mesh->UpdateBoundingVolumes();
        return subset;
    }
    static std::vector<Vertex> Triangle()
    {
        return {{Vector3(0, 0, 0), Vector3(0, 0, 1), 0.0f, 0.0f},
                {Vector3(1, 0, 0), Vector3(0, 0, 1), 1.0f, 0.0f},
                {Vector3(0, 1, 0), Vector3(0, 0, 1), 0.0f, 1.0f}};
    }
    GFXMesh* TriangleMesh(bool indexed)
    {
        GFXMesh* mesh = NewMesh();
        AddSubset(mesh, Triangle(), indexed ? std::vector<uint32_t>{0, 1, 2} : std::vector<uint32_t>{});
        return mesh;
    }
    GFXMaterial* Material(const char* name)
    {
        GFXMaterial* material = static_cast<GFXMaterial*>(resources->NewResource(kResourceTypeMaterial, String(name)));
        held.push_back(material);
        return material;
    }
    Object* Group()
    {
        return Own(Factory().CreateObject(ObjectAttributes::kTypeGroup, 0));
    }
    Object* Child(Object* group, GFXMesh* mesh, const Vector3& at, uint32_t extraKinds = 0)
    {
        Object* child = Factory().CreateObject(ObjectAttributes::kTypeShape | extraKinds, 0);
        if (mesh)
        {
            EXPECT_TRUE(child->GetShapeAttributes()->SetMesh(mesh));
        }
        child->GetTransform().SetTranslation(at, Transform::kParentSpace);
        EXPECT_TRUE(group->GetGroupAttributes()->AddChild(child, false, -1));
        child->Release(); // the parent link holds it
        return child;
    }
    Object* Target(uint32_t id = kRuntimeTargetID)
    {
        Object* target = Own(Factory().CreateObject(0, 0));
        target->SetID(id);
        return target;
    }
    static GFXMeshInstance* InstanceOf(Object* o)
    {
        return o->GetShapeAttributes() ? o->GetShapeAttributes()->GetMeshInstance() : nullptr;
    }
    static std::vector<Vertex> ReadVertices(GFXVertexBuffer* buffer)
    {
        std::vector<Vertex> out(buffer->GetVertexCount());
        const uint8_t* data = buffer->GetData();
        for (size_t i = 0; i < out.size(); ++i)
        {
            const uint8_t* at = data + i * buffer->GetStride();
            out[i].p = GFXVertexBuffer::ReadVector(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition));
            out[i].n = GFXVertexBuffer::ReadVector(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentNormal));
            float uv[2];
            std::memcpy(uv, at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), sizeof(uv));
            out[i].u = uv[0];
            out[i].v = uv[1];
        }
        return out;
    }
    static std::vector<uint32_t> ReadIndices(GFXIndexBuffer* buffer)
    {
        std::vector<uint32_t> out(buffer->GetIndexCount());
        const uint8_t* data = static_cast<const uint8_t*>(buffer->GetData());
        for (size_t i = 0; i < out.size(); ++i)
        {
            if (buffer->GetIndexSize() == 2)
            {
                uint16_t v;
                std::memcpy(&v, data + 2 * i, 2);
                out[i] = v;
            }
            else
            {
                std::memcpy(&out[i], data + 4 * i, 4);
            }
        }
        return out;
    }
    static void ExpectNear(const Vector3& a, const Vector3& b, const std::string& what)
    {
        EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
        EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
        EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
    }

    ResourceFactory*       resources = nullptr;
    std::vector<Object*>   owned;
    std::vector<Resource*> held;
};

// Every way a group or one of its children cannot be merged: false, the target untouched and
// no mesh made.
TEST_F(ObjectCombineTest, RefusalsChangeNothing)
{
    struct Case
    {
        const char*                                              name;
        std::function<void(ObjectCombineTest&, Object*, Object*)> spoil; // group, target
        bool                                                     temporary;
        const char*                                              meshName;
    };
    auto firstChild = [](Object* group) { return group->GetGroupAttributes()->GetChildAt(0); };
    auto firstInstance = [&](Object* group) { return InstanceOf(firstChild(group)); };
    const Case cases[] = {
        {"temporary mesh for a target without a runtime identifier", [](ObjectCombineTest&, Object*, Object* t) { t->SetID(7); }, true, ""},
        {"named mesh with an empty name", [](ObjectCombineTest&, Object*, Object*) {}, false, ""},
        {"group with another kind besides the group",
         [](ObjectCombineTest&, Object* g, Object*) { g->CreateAttributes(ObjectAttributes::kTypeShape, false); }, true, ""},
        {"group without children",
         [](ObjectCombineTest&, Object* g, Object*) { g->GetGroupAttributes()->RemoveAllChildren(false); }, true, ""},
        {"child without shape",
         [](ObjectCombineTest& f, Object* g, Object*) { f.Child(g, nullptr, Vector3(0, 0, 0))->DestroyAttributes(ObjectAttributes::kTypeShape, false); },
         true, ""},
        {"child with a camera", [&](ObjectCombineTest&, Object* g, Object*) { firstChild(g)->CreateAttributes(ObjectAttributes::kTypeCamera, false); }, true, ""},
        {"child with a group", [&](ObjectCombineTest&, Object* g, Object*) { firstChild(g)->CreateAttributes(ObjectAttributes::kTypeGroup, false); }, true, ""},
        {"child with a light", [&](ObjectCombineTest&, Object* g, Object*) { firstChild(g)->CreateAttributes(ObjectAttributes::kTypeLight, false); }, true, ""},
        {"child with an sfx", [&](ObjectCombineTest&, Object* g, Object*) { firstChild(g)->CreateAttributes(ObjectAttributes::kTypeSfx, false); }, true, ""},
        {"child with a reflector", [&](ObjectCombineTest&, Object* g, Object*) { firstChild(g)->CreateAttributes(ObjectAttributes::kTypeReflector, false); }, true, ""},
        {"child with a projector", [&](ObjectCombineTest&, Object* g, Object*) { firstChild(g)->CreateAttributes(ObjectAttributes::kTypeProjector, false); }, true, ""},
        {"child with a controller", [&](ObjectCombineTest&, Object* g, Object*) { ASSERT_TRUE(firstChild(g)->CreateNavigationController()); }, true, ""},
        {"child with a skinned mesh",
         [&](ObjectCombineTest& f, Object* g, Object*) {
             GFXMesh* mesh = f.TriangleMesh(true);
             mesh->SetFlags(GFXMesh::kFlagSkinned);
             f.Child(g, mesh, Vector3(0, 0, 0));
         },
         true, ""},
        {"child with curves", [&](ObjectCombineTest&, Object* g, Object*) { ASSERT_NE(firstChild(g)->GetShapeAttributes()->AddCurve(), nullptr); }, true, ""},
        {"child with a lightmap",
         [&](ObjectCombineTest& f, Object* g, Object*) {
             GFXTexture* map = static_cast<GFXTexture*>(f.resources->CreateTemporaryResource(kResourceTypeTexture));
             firstInstance(g)->SetLightmap(map);
             map->Release();
         },
         true, ""},
        {"child overriding a colour", [&](ObjectCombineTest&, Object* g, Object*) { firstInstance(g)->OverrideDiffuse(0, 0xFF0000FF); }, true, ""},
        {"child overriding a map",
         [&](ObjectCombineTest& f, Object* g, Object*) {
             GFXTexture* map = static_cast<GFXTexture*>(f.resources->CreateTemporaryResource(kResourceTypeTexture));
             firstInstance(g)->OverrideEffectMap0Texture(0, map);
             map->Release();
         },
         true, ""},
        {"child overriding a value above 1e-6", [&](ObjectCombineTest&, Object* g, Object*) { firstInstance(g)->OverrideEffectIntensity(0, 0.5f, 0.5f); }, true, ""},
        {"child turning the map coordinates", [&](ObjectCombineTest&, Object* g, Object*) { firstInstance(g)->SetSubsetEffectMap0AdditionalUVRotation(0, 0.5f, 0.5f, 1.0f); }, true, ""},
        {"some but not all children with colliders",
         [&](ObjectCombineTest& f, Object* g, Object*) { f.Child(g, f.TriangleMesh(true), Vector3(1, 0, 0), ObjectAttributes::kTypeCollider); },
         true, ""},
    };
    for (const Case& c : cases)
    {
        Object* group = Group();
        Child(group, TriangleMesh(true), Vector3(0, 0, 0));
        Object* target = Target();
        c.spoil(*this, group, target);
        const uint32_t unnamed = resources->CountUnnamed(), named = resources->CountNamed();
        EXPECT_FALSE(group->CombineGroupShapes(target, String(c.meshName), c.temporary)) << c.name;
        EXPECT_EQ(target->GetKindFlags(), 0u) << c.name;
        EXPECT_EQ(resources->CountUnnamed(), unnamed) << c.name;
        EXPECT_EQ(resources->CountNamed(), named) << c.name;
    }
}

// What the target gets: a shape holding the new mesh (held by the instance only), a sensor
// when a child has one, a collider when all children have one.
TEST_F(ObjectCombineTest, TargetGetsShapeSensorAndCollider)
{
    struct Case
    {
        const char* name;
        bool        temporary;
        bool        sensor;
        uint32_t    colliders; // of two children
        const char* meshName;
    };
    const Case cases[] = {{"temporary, no sensor, no colliders", true, false, 0, "Meshes/unused"},
                          {"named, a sensor, colliders on both", false, true, 2, "Meshes/combined"}};
    for (const Case& c : cases)
    {
        Object* group = Group();
        Object* a = Child(group, TriangleMesh(true), Vector3(1, 0, 0), c.colliders == 2 ? ObjectAttributes::kTypeCollider : 0u);
        Child(group, TriangleMesh(true), Vector3(0, 2, 0), c.colliders == 2 ? ObjectAttributes::kTypeCollider : 0u);
        if (c.sensor)
        {
            a->CreateAttributes(ObjectAttributes::kTypeSensor, false);
            ObjectSensorAttributes* sensor = a->GetSensorAttributes();
            uint32_t sphere, box;
            ASSERT_TRUE(sensor->AddShape(sphere));
            sensor->SetSphereAt(sphere, Vector3(0, 0, 0), 0.5f);
            ASSERT_TRUE(sensor->AddShape(box));
            sensor->SetShapeTypeAt(box, ObjectSensorAttributes::kShapeTypeBox);
            sensor->SetBoxAt(box, Vector3(-1, -1, -1), Vector3(1, 1, 1));
        }
        Object* target = Target();
        ASSERT_TRUE(group->CombineGroupShapes(target, String(c.meshName), c.temporary)) << c.name;
        GFXMeshInstance* instance = InstanceOf(target);
        ASSERT_NE(instance, nullptr) << c.name;
        GFXMesh* mesh = instance->GetMesh();
        ASSERT_NE(mesh, nullptr) << c.name;
        EXPECT_EQ(mesh->GetRefCount(), 1u) << c.name << ": the operation's own reference went";
        if (c.temporary) EXPECT_STREQ(mesh->GetName().Chars(), ResourceFactory::kTemporaryName) << c.name;
        else EXPECT_EQ(resources->FindResource(kResourceTypeMesh, String(c.meshName)), mesh) << c.name;
        EXPECT_EQ(mesh->GetSubsetCount(), 1u) << c.name;
        ExpectNear(mesh->GetBoundingBox().min, Vector3(0, 0, 0), c.name);
        ExpectNear(mesh->GetBoundingBox().max, Vector3(2, 3, 0), c.name);
        EXPECT_EQ(target->HasKind(ObjectAttributes::kTypeCollider), c.colliders == 2) << c.name;
        EXPECT_EQ(target->GetSensorAttributes() != nullptr, c.sensor) << c.name;
        if (c.sensor)
        {
            // The sphere's centre and the box's minimum corner follow the child's placement.
            ObjectSensorAttributes* sensor = target->GetSensorAttributes();
            ASSERT_EQ(sensor->GetShapeCount(), 2u);
            ExpectNear(sensor->GetShapeAt(0).a, Vector3(1, 0, 0), "sphere centre");
            ExpectNear(sensor->GetShapeAt(1).a, Vector3(0, -1, -1), "box minimum");
            ExpectNear(sensor->GetShapeAt(1).b, Vector3(1, 1, 1), "box maximum");
        }
    }
}

// Vertices carried into the group, texture-coordinate overrides baked in, indices offset by
// the subset's earlier vertices, and subsets split by material, colours and room.
TEST_F(ObjectCombineTest, GeometryIsMergedIntoSubsets)
{
    GFXMaterial* stone = Material("Materials/stone");
    GFXMaterial* wood  = Material("Materials/wood");
    Object*      group = Group();
    group->GetTransform().SetTranslation(Vector3(100, 0, 0), Transform::kParentSpace); // the group's own place drops out
    Object* a = Child(group, TriangleMesh(true), Vector3(1, 0, 0));
    Object* b = Child(group, TriangleMesh(true), Vector3(0, 0, 5));
    Object* c = Child(group, TriangleMesh(true), Vector3(0, 0, 0));
    Object* d = Child(group, TriangleMesh(true), Vector3(0, 0, 0));
    InstanceOf(a)->SetSubsetMaterial(0, stone);
    InstanceOf(b)->SetSubsetMaterial(0, stone);
    ASSERT_TRUE(InstanceOf(b)->SetSubsetEffectMap0AdditionalUVOffset(0, 0.5f, 0.25f));
    ASSERT_TRUE(InstanceOf(b)->SetSubsetEffectMap0AdditionalUVScale(0, 2.0f, 2.0f));
    InstanceOf(c)->SetSubsetMaterial(0, wood);
    InstanceOf(d)->SetSubsetMaterial(0, stone);
    GFXVertexBuffer* colors = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXMeshInstance::kColorFormat, 0, 3, colors));
    std::memset(const_cast<uint8_t*>(colors->GetData()), 0xAB, 3 * colors->GetStride());
    ASSERT_TRUE(InstanceOf(d)->SetSubsetVertexColorBuffer(0, colors));
    colors->Release();

    Object* target = Target();
    ASSERT_TRUE(group->CombineGroupShapes(target, String(), true));
    GFXMeshInstance* instance = InstanceOf(target);
    GFXMesh*         mesh     = instance->GetMesh();
    // stone (a, b), wood (c), stone with colours (d).
    ASSERT_EQ(mesh->GetSubsetCount(), 3u);
    EXPECT_EQ(instance->GetSubsetMaterial(0), stone);
    EXPECT_EQ(instance->GetSubsetMaterial(1), wood);
    EXPECT_EQ(instance->GetSubsetMaterial(2), stone);
    EXPECT_EQ(instance->GetSubsetVertexColorBuffer(0), nullptr);
    ASSERT_NE(instance->GetSubsetVertexColorBuffer(2), nullptr);
    EXPECT_EQ(instance->GetSubsetVertexColorBuffer(2)->GetData()[0], 0xAB);

    const std::vector<Vertex> merged = ReadVertices(mesh->GetSubset(0)->GetVertexBuffer());
    ASSERT_EQ(merged.size(), 6u);
    ExpectNear(merged[1].p, Vector3(2, 0, 0), "a's second corner");
    ExpectNear(merged[5].p, Vector3(0, 1, 5), "b's third corner");
    EXPECT_FLOAT_EQ(merged[1].u, 1.0f); // a has no override
    EXPECT_FLOAT_EQ(merged[4].u, 0.5f + 1.0f * 2.0f);
    EXPECT_FLOAT_EQ(merged[5].v, 0.25f + 1.0f * 2.0f);
    const std::vector<uint32_t> indices = ReadIndices(mesh->GetSubset(0)->GetIndexBuffer());
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(mesh->GetSubset(0)->GetIndexBuffer()->GetIndexSize(), 2u);
}

// A subset that would pass 65534 vertices continues in a new one of the same material; a
// child of more than 65534 vertices starts its own subset with 32-bit indices.
TEST_F(ObjectCombineTest, SubsetsSplitAtTheVertexLimit)
{
    auto bigMesh = [&](uint32_t count) {
        std::vector<Vertex>   vertices(count, Vertex{Vector3(0, 0, 0), Vector3(0, 1, 0), 0, 0});
        std::vector<uint32_t> indices{0, 1, 2, count - 3, count - 2, count - 1};
        GFXMesh* mesh = NewMesh();
        AddSubset(mesh, vertices, indices, count > 0xFFFF ? 4 : 2);
        return mesh;
    };
    Object* group = Group();
    Child(group, bigMesh(40000), Vector3(0, 0, 0));
    Child(group, bigMesh(30000), Vector3(0, 0, 0));
    Child(group, bigMesh(70000), Vector3(0, 0, 0));
    Child(group, bigMesh(20000), Vector3(0, 0, 0));
    Object* target = Target();
    ASSERT_TRUE(group->CombineGroupShapes(target, String(), true));
    GFXMesh* mesh = InstanceOf(target)->GetMesh();
    ASSERT_EQ(mesh->GetSubsetCount(), 3u);
    EXPECT_EQ(mesh->GetSubset(0)->GetVertexBuffer()->GetVertexCount(), 60000u); // 40000 + 20000
    EXPECT_EQ(mesh->GetSubset(1)->GetVertexBuffer()->GetVertexCount(), 30000u);
    EXPECT_EQ(mesh->GetSubset(2)->GetVertexBuffer()->GetVertexCount(), 70000u);
    EXPECT_EQ(mesh->GetSubset(0)->GetIndexBuffer()->GetIndexSize(), 2u);
    EXPECT_EQ(mesh->GetSubset(2)->GetIndexBuffer()->GetIndexSize(), 4u);
    EXPECT_EQ(ReadIndices(mesh->GetSubset(0)->GetIndexBuffer())[9], 40000u + 19997u);
    EXPECT_EQ(ReadIndices(mesh->GetSubset(2)->GetIndexBuffer())[5], 69999u);
}

// A mirrored child keeps its faces turned outwards; a scaled one keeps unit normals.
TEST_F(ObjectCombineTest, MirroredAndScaledChildren)
{
    for (bool indexed : {true, false})
    {
        Object* group  = Group();
        Object* mirror = Child(group, TriangleMesh(indexed), Vector3(0, 0, 0));
        mirror->GetTransform().SetScale(Vector3(-1, 1, 1));
        Object* target = Target();
        ASSERT_TRUE(group->CombineGroupShapes(target, String(), true));
        GFXMeshSubset*            subset   = InstanceOf(target)->GetMesh()->GetSubset(0);
        const std::vector<Vertex> vertices = ReadVertices(subset->GetVertexBuffer());
        Vector3 p[3];
        if (indexed)
        {
            const std::vector<uint32_t> indices = ReadIndices(subset->GetIndexBuffer());
            EXPECT_EQ(indices, (std::vector<uint32_t>{2, 1, 0}));
            for (int i = 0; i < 3; ++i) p[i] = vertices[indices[i]].p;
        }
        else
        {
            ExpectNear(vertices[0].p, Vector3(0, 1, 0), "the third corner comes first");
            for (int i = 0; i < 3; ++i) p[i] = vertices[i].p;
        }
        // Counter-clockwise corners face along their cross product: still towards +z, as
        // the unmirrored triangle did.
        const Vector3 facing = Vector3::Cross(p[1] - p[0], p[2] - p[0]);
        EXPECT_GT(facing.z, 0.0f) << (indexed ? "indexed" : "plain");
    }

    Object* group  = Group();
    Object* scaled = Child(group, TriangleMesh(true), Vector3(0, 0, 0));
    scaled->GetTransform().SetScale(Vector3(2, 2, 2));
    Object* target = Target();
    ASSERT_TRUE(group->CombineGroupShapes(target, String(), true));
    const std::vector<Vertex> vertices = ReadVertices(InstanceOf(target)->GetMesh()->GetSubset(0)->GetVertexBuffer());
    for (const Vertex& v : vertices) EXPECT_NEAR(v.n.GetLength(), 1.0f, 1e-5f);
    ExpectNear(vertices[1].p, Vector3(2, 0, 0), "scaled corner");
}

// The target takes the group's local placement; the geometry lies where it would for a group
// whose parent sits at the origin.
TEST_F(ObjectCombineTest, TargetTakesTheGroupsLocalPlacement)
{
    Object* parent = Group();
    parent->GetTransform().SetTranslation(Vector3(50, 0, 0), Transform::kParentSpace);
    Object* group = Group();
    ASSERT_TRUE(parent->GetGroupAttributes()->AddChild(group, false, -1));
    const Quaternion turn(0.0f, 0.70710677f, 0.0f, 0.70710677f);
    group->GetTransform().SetTranslation(Vector3(1, 2, 3), Transform::kParentSpace);
    group->GetTransform().SetRotation(turn, Transform::kParentSpace);
    group->GetTransform().SetScale(Vector3(2, 2, 2));
    Object* child = Child(group, TriangleMesh(true), Vector3(1, 0, 0));
    parent->UpdateGlobalTransform(true);
    const Vector3 before = child->GetTransform().GetGlobalTranslation();

    Object* target = Target();
    ASSERT_TRUE(group->CombineGroupShapes(target, String(), true));
    Transform& placed = target->GetTransform();
    ExpectNear(placed.GetTranslation(), Vector3(1, 2, 3), "translation");
    EXPECT_NEAR(placed.GetRotation().y, turn.y, 1e-5f);
    EXPECT_NEAR(placed.GetRotation().w, turn.w, 1e-5f);
    ExpectNear(placed.GetScale(), Vector3(2, 2, 2), "scale");
    // The child's first corner in the group's space is (1, 0, 0); placed by the target it
    // lands where the child was, less the parent's offset.
    Vector3 corner = ReadVertices(InstanceOf(target)->GetMesh()->GetSubset(0)->GetVertexBuffer())[0].p;
    ExpectNear(corner, Vector3(1, 0, 0), "corner in the group's space");
    placed.LocalToGlobal(corner, true, true, true, true);
    ExpectNear(corner, before - Vector3(50, 0, 0), "corner placed by the target");
}

// A shape or sensor that cannot be made after the mesh: false and the mesh released.
TEST_F(ObjectCombineTest, FailuresAfterTheMeshReleaseIt)
{
    for (uint32_t kind : {uint32_t(ObjectAttributes::kTypeShape), uint32_t(ObjectAttributes::kTypeSensor)})
    {
        Object* group = Group();
        Object* child = Child(group, TriangleMesh(true), Vector3(0, 0, 0));
        child->CreateAttributes(ObjectAttributes::kTypeSensor, false);
        Object* target = Target();
        const uint32_t unnamed = resources->CountUnnamed();
        Object::SetAttributeCreatorForTesting(kind, []() -> ObjectAttributes* { return nullptr; }, 0);
        EXPECT_FALSE(group->CombineGroupShapes(target, String(), true)) << kind;
        Object::SetAttributeCreatorForTesting(kind, nullptr, 0);
        EXPECT_EQ(resources->CountUnnamed(), unnamed) << kind;
    }
}

// A failure at each allocation of the merge in turn (the mesh instance, a new subset, each
// grown buffer, the colour list): either false with the mesh released, or a target whose
// subsets are whole: every index names an appended vertex and colours match vertices.
TEST_F(ObjectCombineTest, EveryAllocationFailureLeavesConsistentSubsets)
{
    bool         sawPartialMerge = false, sawRefusal = false, sawWhole = false;
    GFXMaterial* stone           = Material("Materials/stone");
    for (uint32_t skip = 0; skip < 200 && !sawWhole; ++skip)
    {
        Object* group = Group();
        for (int i = 0; i < 3; ++i)
        {
            Object* child = Child(group, TriangleMesh(true), Vector3(float(i), 0, 0));
            InstanceOf(child)->SetSubsetMaterial(0, stone);
            if (i == 2)
            {
                GFXVertexBuffer* colors = nullptr;
                ASSERT_TRUE(GFXVertexBuffer::Create(GFXMeshInstance::kColorFormat, 0, 3, colors));
                InstanceOf(child)->SetSubsetVertexColorBuffer(0, colors);
                colors->Release();
            }
        }
        Object*        target  = Target();
        const uint32_t unnamed = resources->CountUnnamed();
        Memory::FailNextAllocations(1, skip);
        const bool combined = group->CombineGroupShapes(target, String(), true);
        Memory::FailNextAllocations(0);
        if (!combined)
        {
            sawRefusal = true;
            EXPECT_EQ(resources->CountUnnamed(), unnamed) << "skip " << skip;
            continue;
        }
        GFXMeshInstance* instance = InstanceOf(target);
        GFXMesh*         mesh     = instance->GetMesh();
        uint32_t         total    = 0;
        for (uint32_t s = 0; s < mesh->GetSubsetCount(); ++s)
        {
            GFXMeshSubset* subset = mesh->GetSubset(s);
            ASSERT_NE(subset->GetVertexBuffer(), nullptr) << "skip " << skip;
            const uint32_t vertices = subset->GetVertexBuffer()->GetVertexCount();
            total += vertices;
            ASSERT_NE(subset->GetIndexBuffer(), nullptr) << "skip " << skip;
            EXPECT_EQ(subset->GetIndexBuffer()->GetIndexCount(), vertices) << "skip " << skip;
            for (uint32_t index : ReadIndices(subset->GetIndexBuffer())) EXPECT_LT(index, vertices) << "skip " << skip;
            if (GFXVertexBuffer* colors = instance->GetSubsetVertexColorBuffer(s))
            {
                EXPECT_EQ(colors->GetVertexCount(), vertices) << "skip " << skip;
            }
        }
        if (total < 9) sawPartialMerge = true;
        else sawWhole = true;
    }
    EXPECT_TRUE(sawRefusal);
    EXPECT_TRUE(sawPartialMerge);
    EXPECT_TRUE(sawWhole) << "the sweep never reached a run without a failure";
}
} // namespace
