/*
 * Exercises a scene's queries and bulk operations on small, hand-placed worlds whose results can
 * be worked out on paper. Objects go in through the fixture's Add helpers, a collect, pick,
 * filter, model-building or copy call runs on the scene, and the outcome is compared by
 * identifier, name or pointer. The fixture shares one scene and a list of held resources between
 * its helpers, and empties the scene before it releases those resources. A derived fixture adds a
 * temporary data folder, so that scenes can also be saved, loaded again and compared with their
 * source.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainRecordBytes.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/LogCapture.h"
#include "support/ScopedDataPath.h"
#include "support/TempDir.h"

namespace
{
class SceneQueriesTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        // The base setup runs first, so the kernel is asked for its resource factory only after
        // the base has done its part.
        KernelObjectsTest::SetUp();
        resources = Kernel::GetInstance().GetResourceFactory();
    }
    void TearDown() override
    {
        // Order matters here: objects leave the scene first, then the fixture gives up its own
        // references to the meshes and textures they used, and the base teardown comes last. The
        // scene is a member, so its destructor runs only after this method has returned; clearing
        // it here keeps objects from outliving the base teardown.
        scene.Clear();
        for (Resource* r : held) r->Release();
        held.clear();
        // Cancels an allocation failure that is still armed, for instance when a failed assertion
        // left a test early, so that the base teardown does not run into it.
        Memory::FailNextAllocations(0);
        KernelObjectsTest::TearDown();
    }
    // A dummy's box is the unit cube around its position: its sphere has radius sqrt(3) / 2.
    Object* Add(uint32_t kinds, const Vector3& at, Scene& into)
    {
        // The creator's reference is dropped once the scene has the object, so the returned
        // pointer is borrowed and stays usable only while the scene or another owner keeps the
        // object. In a fresh scene the objects get identifiers 1, 2, 3 in the order of these
        // calls, and the expected lists below depend on that.
        Object* o = Factory().CreateObject(kinds, 0);
        o->GetTransform().SetTranslation(at, Transform::kParentSpace);
        EXPECT_TRUE(into.AddObject(o));
        o->Release();
        return o;
    }
    Object* Add(uint32_t kinds, const Vector3& at) { return Add(kinds, at, scene); }
    // A triangle facing both ways in the plane z = 0 around the origin.
    GFXMesh* Plate()
    {
        GFXMesh*         mesh   = static_cast<GFXMesh*>(resources->CreateTemporaryResource(kResourceTypeMesh));
        GFXVertexBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(1, 0, 6, buffer));
        // Six vertices without indices make two triangles over the same corners. Seen from +z the
        // first runs counter-clockwise and the second clockwise, so a segment from either side
        // meets a front face.
        const Vector3 p[6] = {Vector3(-1, -1, 0), Vector3(1, -1, 0), Vector3(0, 1, 0),
                              Vector3(-1, -1, 0), Vector3(0, 1, 0), Vector3(1, -1, 0)};
        // The lock pointer is valid between Lock and Unlock only. Vertices are stepped by the
        // buffer's own stride, not by the size of a Vector3, because the vertex format decides how
        // far apart they lie.
        EXPECT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
        for (int i = 0; i < 6; ++i)
            GFXVertexBuffer::WriteVector(static_cast<uint8_t*>(buffer->GetLockPointer()) + i * buffer->GetStride(), p[i]);
        buffer->Unlock();
        GFXMeshSubset* subset = mesh->AddSubset();
        // The subset keeps the buffer alive after the local reference is released. The bounding
        // volumes are computed last since they depend on the vertices; without them the queries
        // would have no proper bounds for the plate.
        subset->SetVertexBuffer(buffer);
        buffer->Release();
        mesh->UpdateBoundingVolumes();
        held.push_back(mesh);
        return mesh;
    }
    Object* AddPlate(const Vector3& at)
    {
        // The object is placed before it has a mesh, so its global transform is refreshed once
        // more after the mesh is set and before a query looks at it.
        Object* o = Add(ObjectAttributes::kTypeShape, at);
        EXPECT_TRUE(o->GetShapeAttributes()->SetMesh(Plate()));
        o->UpdateGlobalTransform(true);
        return o;
    }
    GFXTexture* Texture(const char* name)
    {
        GFXTexture* t = static_cast<GFXTexture*>(resources->NewResource(kResourceTypeTexture, String(name)));
        // The fixture keeps the creator's reference until teardown, so callers may pass the
        // texture on without releasing it.
        held.push_back(t);
        return t;
    }
    static std::vector<uint32_t> IDs(const Array<Object*>& list)
    {
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < list.GetCount(); ++i) ids.push_back(list[i]->GetID());
        return ids;
    }
    static std::vector<std::string> Names(const ResourceRefList& list)
    {
        std::vector<std::string> names;
        // An empty name becomes "" without asking for its characters, because a std::string must
        // not be built from a null pointer.
        for (uint32_t i = 0; i < list.GetCount(); ++i) names.push_back(list.GetAt(i).name.IsEmpty() ? "" : list.GetAt(i).name.Chars());
        return names;
    }
    // A sphere at the distance from the origin whose radius plus r is exactly the distance.
    static BoundingSphere Touching(float distance, float r)
    {
        // The subtraction rounds, so q + r may miss the distance by a float step. The first loop
        // lowers q until the sum is no longer too large, the second raises it until the sum is no
        // longer too small, and they end on equality. With distance 5 and r about 0.866, q is
        // about 4.134; both 4.134 and 5 lie in the range 4 to 8, where floats have the same
        // spacing, so the sum can reach 5 exactly. Needs r between 0 and the distance.
        float q = distance - r;
        while (q + r > distance) q = std::nextafter(q, 0.0f);
        while (q + r < distance) q = std::nextafter(q, distance);
        return BoundingSphere(Vector3(distance, 0, 0), q);
    }

    Scene                  scene;
    ResourceFactory*       resources = nullptr;
    // Resources of which the fixture owns one reference each, given back in TearDown.
    std::vector<Resource*> held;
};

// The four object queries over kind masks, each in ascending identifier order. Colliders
// give no box of their own, so every object here has the unit box of a dummy.
TEST_F(SceneQueriesTest, ObjectQueriesByKindMask)
{
    Object* light  = Add(ObjectAttributes::kTypeCollider, Vector3(0, 0, 0));
    Object* dummy  = Add(0, Vector3(5, 0, 0));
    Add(ObjectAttributes::kTypeSensor | ObjectAttributes::kTypeCollider, Vector3(0, 0, 20)); // object 3
    Object* runtime = Factory().CreateObject(ObjectAttributes::kTypeCollider, 0);
    // The identifier is set before the object enters the scene. Its low part is the same 3 as the
    // sensor's, but the flag makes it a different and larger number, so it comes last in ascending
    // order. It is never moved, so it shares the origin with object 1, and the two turn up
    // together in the sphere results.
    runtime->SetID(Object::kRuntimeIDFlag | 3);
    ASSERT_TRUE(scene.AddObject(runtime));
    runtime->Release();
    const float r = light->GetBoundingSphere().radius;

    struct Case
    {
        const char*           name;
        uint32_t              mask;
        std::vector<uint32_t> all, inSphere;
    };
    const uint32_t rt = runtime->GetID();
    // A non-zero mask selects objects that have at least one of its kinds: object 3 is both sensor
    // and collider, so the collider mask alone finds it. Mask 0 selects objects without a kind,
    // here just the dummy, and the all-kinds mask takes in the dummy as well.
    const Case cases[] = {
        {"every object", Scene::kAllKindsMask, {1, 2, 3, rt}, {1, rt}},
        {"colliders", ObjectAttributes::kTypeCollider, {1, 3, rt}, {1, rt}},
        {"no kind", 0, {2}, {}},
        {"colliders or sensors", ObjectAttributes::kTypeCollider | ObjectAttributes::kTypeSensor, {1, 3, rt}, {1, rt}},
        {"cameras", ObjectAttributes::kTypeCamera, {}, {}},
    };
    for (const Case& c : cases)
    {
        Array<Object*> all, near, inSphere;
        all.Add(dummy); // the caller's entries stay in front
        // The return value tells whether this call added something, not whether the list has
        // entries: for cameras it is false although the caller's dummy is in the list. Entries are
        // not checked against the list either, so with every object selected the dummy appears
        // twice, as 2, 1, 2, 3 and then the runtime object.
        EXPECT_EQ(scene.CollectObjects(c.mask, all), !c.all.empty()) << c.name;
        std::vector<uint32_t> expected{dummy->GetID()};
        expected.insert(expected.end(), c.all.begin(), c.all.end());
        EXPECT_EQ(IDs(all), expected) << c.name;
        // The query radius 1 plus an object's 0.866 reaches to 1.866, which takes in the two
        // objects at the origin but not the dummy at distance 5 or object 3 at distance 20.
        EXPECT_EQ(scene.CollectObjectsInSphere(c.mask, BoundingSphere(Vector3(0, 0, 0), 1.0f), inSphere), !c.inSphere.empty()) << c.name;
        EXPECT_EQ(IDs(inSphere), c.inSphere) << c.name;
        // The object's own sphere: the object itself matches when the mask selects it.
        scene.CollectObjectsNearObject(c.mask, light, near);
        EXPECT_EQ(IDs(near), c.inSphere) << c.name;
    }

    // Spheres that just touch do not overlap; a hair more and they do.
    Array<Object*> list;
    const BoundingSphere touching = Touching(5.0f, r);
    EXPECT_FALSE(scene.CollectObjectsInSphere(ObjectAttributes::kTypeCollider, touching, list));
    // Floats near 4.13 are about 4.8e-7 apart, so one step plus 1e-6 enlarges the radius by
    // roughly three steps. That is enough for the rounded sum of the radii to exceed 5.
    const BoundingSphere overlapping(touching.center, std::nextafter(touching.radius, 10.0f) + 1e-6f);
    EXPECT_TRUE(scene.CollectObjectsInSphere(ObjectAttributes::kTypeCollider, overlapping, list));
    EXPECT_EQ(IDs(list), (std::vector<uint32_t>{1, rt}));

    // Segments: one through the sensor's sphere, one ending just short of it.
    list.RemoveAll(false);
    // The second argument of a Ray is its end point, not a direction. This one runs from z = 10 to
    // z = 30 and passes the sensor at 20, while the objects at the origin end at z = 0.866, well
    // before its start.
    EXPECT_TRUE(scene.CollectObjectsOnSegment(Scene::kAllKindsMask, Ray(Vector3(0, 0, 10), Vector3(0, 0, 30)), list));
    EXPECT_EQ(IDs(list), (std::vector<uint32_t>{3}));
    list.RemoveAll(false);
    // The sensor's sphere begins at z = 20 - 0.866 = 19.134 and the segment stops at 19.124. An
    // infinite line would hit, so this shows that the end point counts.
    EXPECT_FALSE(scene.CollectObjectsOnSegment(Scene::kAllKindsMask, Ray(Vector3(0, 0, 10), Vector3(0, 0, 20 - r - 0.01f)), list));
    EXPECT_TRUE(list.IsEmpty());

    // A box-shaped frustum around x in [-1, 6]: the light and the dummy, not the far sensor.
    Frustum box;
    // Plane normals point inwards, and a point is inside when n . c + w is not negative: -x + 6
    // gives x <= 6, and x + 1 gives x >= -1. The sensor at z = 20 yields -20 + 10 = -10 for the
    // fifth plane, far below -0.866, so its whole sphere is outside.
    box.planes[0] = Plane(-1, 0, 0, 6);
    box.planes[1] = Plane(1, 0, 0, 1);
    box.planes[2] = Plane(0, 1, 0, 10);
    box.planes[3] = Plane(0, -1, 0, 10);
    box.planes[4] = Plane(0, 0, -1, 10);
    box.planes[5] = Plane(0, 0, 1, 10);
    list.RemoveAll(false);
    EXPECT_TRUE(scene.CollectObjectsInFrustum(Scene::kAllKindsMask, box, list));
    EXPECT_EQ(IDs(list), (std::vector<uint32_t>{1, 2, rt}));
    list.RemoveAll(false);
    EXPECT_TRUE(scene.CollectObjectsInFrustum(ObjectAttributes::kTypeCamera, box, list)); // true with none
    EXPECT_TRUE(list.IsEmpty());
    // A sphere exactly on the outside of a plane (n . c + w = -r) is outside.
    box.planes[1] = Plane(1, 0, 0, -r);
    list.RemoveAll(false);
    scene.CollectObjectsInFrustum(ObjectAttributes::kTypeCollider, box, list);
    // Both colliders at the origin give exactly -r for the moved plane, and the third is already
    // cut off in z, so nothing is left. The query must therefore treat equality as outside.
    EXPECT_EQ(IDs(list), (std::vector<uint32_t>{}));
}

TEST_F(SceneQueriesTest, PickShapeOnSegment)
{
    // The farther plate is added first and so has the lower identifier. A pick that returned the
    // first hit in object order instead of the nearest one would fail the first case.
    Object* far  = AddPlate(Vector3(0, 0, -3));
    Object* near = AddPlate(Vector3(0, 0, 2));
    Add(0, Vector3(0, 0, 0)); // on the segment, but no shape
    (void)far;
    struct Case
    {
        const char* name;
        Ray         segment;
        bool        hit;
        Object*     object;
        Vector3     point;
    };
    // The point (0.9, 0.9) lies within the plate's bounds but outside its triangle, whose half
    // width at y = 0.9 is only 0.05, so the bounds test passes and the triangle test has to reject
    // it. The tiny segment is about 8e-6 long and still has to count as a hit, reported at its
    // start.
    const Case cases[] = {
        {"the nearer of two", Ray(Vector3(0, 0, 10), Vector3(0, 0, -10)), true, near, Vector3(0, 0, 2)},
        {"from the other side", Ray(Vector3(0, 0, -10), Vector3(0, 0, 10)), true, far, Vector3(0, 0, -3)},
        {"candidates without a hit", Ray(Vector3(0.9f, 0.9f, 10), Vector3(0.9f, 0.9f, -10)), false, nullptr, Vector3()},
        {"no candidate", Ray(Vector3(50, 0, 10), Vector3(50, 0, -10)), false, nullptr, Vector3()},
        {"a tiny segment through a plate gives its start", Ray(Vector3(0, 0, 2.000004f), Vector3(0, 0, 1.999996f)), true, near,
         Vector3(0, 0, 2.000004f)},
    };
    for (const Case& c : cases)
    {
        Object* picked = nullptr;
        // Preset to values that no hit below produces, so a pick that left them untouched would be
        // noticed.
        Vector3 point(-1, -1, -1), normal(-1, -1, -1);
        EXPECT_EQ(scene.PickShapeOnSegment(Scene::kAllKindsMask, c.segment, picked, &point, &normal), c.hit) << c.name;
        EXPECT_EQ(picked, c.object) << c.name;
        if (!c.hit) continue;
        EXPECT_NEAR(point.x, c.point.x, 1e-5f) << c.name;
        EXPECT_NEAR(point.y, c.point.y, 1e-5f) << c.name;
        EXPECT_NEAR(point.z, c.point.z, 1e-5f) << c.name;
        // The plates stand in planes of constant z, so this is not the direction their triangles
        // face. Their vertices were given positions only, and the pick then reports a normal with
        // y = 1, whichever side the segment comes from.
        EXPECT_EQ(normal.y, 1.0f) << c.name;
    }
    // Point and normal are optional; the kind mask selects the candidates.
    Object* picked = nullptr;
    EXPECT_TRUE(scene.PickShapeOnSegment(Scene::kAllKindsMask, cases[0].segment, picked, nullptr, nullptr));
    EXPECT_FALSE(scene.PickShapeOnSegment(ObjectAttributes::kTypeLight, cases[0].segment, picked, nullptr, nullptr));
}

// Once the lists have grown, the object queries and picking allocate nothing.
TEST_F(SceneQueriesTest, QueriesAllocateNothingOnceListsHaveGrown)
{
    // Gives 30 plates, 90 colliders and 180 dummies, spread up to z = 29.9. Plates whose index is
    // a multiple of 70 stand at x = 0, so the pick along the z axis from 40 downwards has several
    // to choose from, the nearest being number 280 at z = 28.
    for (int i = 0; i < 300; ++i)
    {
        if (i % 10 == 0) AddPlate(Vector3(float(i % 7), 0, float(i) * 0.1f));
        else Add(i % 3 ? 0u : uint32_t(ObjectAttributes::kTypeCollider), Vector3(float(i % 7), float(i % 5), float(i) * 0.1f));
    }
    Frustum box;
    box.planes[0] = Plane(-1, 0, 0, 100);
    box.planes[1] = Plane(1, 0, 0, 100);
    box.planes[2] = Plane(0, 1, 0, 100);
    box.planes[3] = Plane(0, -1, 0, 100);
    box.planes[4] = Plane(0, 0, -1, 100);
    box.planes[5] = Plane(0, 0, 1, 100);
    Array<Object*> list;
    Object*        probe = scene.GetObjectAt(10);
    // One list serves all the queries, and RemoveAll(false) has to keep its storage: if it gave
    // the memory back, the next query would have to allocate again. The result of the pick is
    // returned so that the caller can tell that the run reached a real hit.
    auto run = [&]() {
        for (uint32_t mask : {Scene::kAllKindsMask, uint32_t(ObjectAttributes::kTypeCollider), 0u})
        {
            list.RemoveAll(false);
            scene.CollectObjects(mask, list);
            list.RemoveAll(false);
            scene.CollectObjectsInSphere(mask, BoundingSphere(Vector3(3, 0, 10), 8.0f), list);
            list.RemoveAll(false);
            scene.CollectObjectsNearObject(mask, probe, list);
            list.RemoveAll(false);
            scene.CollectObjectsOnSegment(mask, Ray(Vector3(0, 0, -5), Vector3(0, 0, 40)), list);
            list.RemoveAll(false);
            scene.CollectObjectsInFrustum(mask, box, list);
        }
        Object* picked = nullptr;
        Vector3 point, normal;
        return scene.PickShapeOnSegment(Scene::kAllKindsMask, Ray(Vector3(0, 0, 40), Vector3(0, 0, -5)), picked, &point, &normal);
    };
    ASSERT_TRUE(run()); // the lists grow to their largest size
    // Works as a tripwire: the next allocation through Memory uses up the single failure. It is
    // armed only after the warm-up run, which is allowed to grow the lists. Had a query allocated
    // during the repeats, the block requested afterwards would be a real one, even if that query
    // had coped with the failure.
    Memory::FailNextAllocations(1);
    for (int repeat = 0; repeat < 5; ++repeat) EXPECT_TRUE(run());
    // The failure set up above is still pending: nothing allocated in between.
    void* block = Memory::Alloc(16, kMemoryTagMisc, __FILE__, __LINE__);
    // Disarmed before the result is judged, so that nothing later meets the failure. If the block
    // turns out to be real, it is freed with the size it was requested with.
    Memory::FailNextAllocations(0);
    EXPECT_EQ(block, nullptr);
    if (block) Memory::Free(block, 16);
}

// Name and prefix filters over the collected references, in collection order: the background
// texture, then the sky box faces left, right, bottom, top, front and back, then the extra.
TEST_F(SceneQueriesTest, ReferenceAndModelFilters)
{
    // The scene has no objects at this point, so the names come from its own settings alone. The
    // faces left unset add no entries, which is why the full list below has four names.
    scene.SetBackgroundTexture(Texture("Textures/grass"));
    scene.SetSkyBoxFaceTexture(Scene::kSkyBoxFaceLeft, Texture("Textures/sand"));
    scene.SetSkyBoxFaceTexture(Scene::kSkyBoxFaceRight, Texture("Textures/RockA"));
    scene.SetSkyBoxFaceTexture(Scene::kSkyBoxFaceBottom, Texture("Textures/ROCKB"));

    struct Case
    {
        const char*              name;
        bool                     prefix;
        const char*              text;
        bool                     caseSensitive;
        bool                     result;
        std::vector<std::string> kept;
    };
    const std::vector<std::string> everything{"Textures/grass", "Textures/sand", "Textures/RockA", "Textures/ROCKB"};
    // A true result means that references were collected and filtered, not that one matched: the
    // prefix "Rock" returns true and keeps nothing, since the names begin with "Textures/". Empty
    // text returns false and leaves the collected list unfiltered.
    const Case cases[] = {
        {"contains, any case: the first two go", false, "rock", false, true, {"Textures/RockA", "Textures/ROCKB"}},
        {"contains, case-sensitive", false, "Rock", true, true, {"Textures/RockA"}},
        {"equal to the whole name", false, "textures/sand", false, true, {"Textures/sand"}},
        {"prefix, any case", true, "TEXTURES/R", false, true, {"Textures/RockA", "Textures/ROCKB"}},
        {"prefix that is only contained", true, "Rock", false, true, {}},
        {"empty text", true, "", false, false, everything},
    };
    for (const Case& c : cases)
    {
        ResourceRefList list;
        const bool result = c.prefix ? scene.FindReferencedResourcesByPrefix(Scene::kAllKindsMask, kResourceTypeTexture, String(c.text), list, c.caseSensitive)
                                     : scene.FindReferencedResourcesByName(Scene::kAllKindsMask, kResourceTypeTexture, String(c.text), list, c.caseSensitive);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(Names(list), c.kept) << c.name;
        list.Free();
    }
    // A collection that adds nothing: false.
    ResourceRefList none;
    EXPECT_FALSE(scene.FindReferencedResourcesByName(Scene::kAllKindsMask, kResourceTypeSound, String("rock"), none, false));
    EXPECT_TRUE(none.IsEmpty());

    // Models: each once, in identifier order; filtered alike, an unnamed one kept.
    ObjectModelFactory* models  = Kernel::GetInstance().GetObjectModelFactory();
    ObjectModel*        tree    = models->NewModel(0);
    ObjectModel*        rock    = models->NewModel(0);
    ObjectModel*        unnamed = models->NewModel(0);
    tree->SetName(String("Models/Tree"));
    rock->SetName(String("Models/Rock"));
    // The rock goes to the object with the lowest identifier although the tree was created first,
    // so the expected order shows that objects decide it, not the creation of the models. The
    // third object repeats the rock to show that it is listed once.
    Add(0, Vector3())->SetModel(rock);
    Add(0, Vector3())->SetModel(tree);
    Add(0, Vector3())->SetModel(rock);
    Add(0, Vector3())->SetModel(unnamed);
    Array<ObjectModel*> list;
    EXPECT_TRUE(scene.CollectReferencedModels(Scene::kAllKindsMask, list, false));
    EXPECT_EQ(std::vector<ObjectModel*>(&list[0], &list[0] + list.GetCount()), (std::vector<ObjectModel*>{rock, tree, unnamed}));
    list.RemoveAll(false);
    // The last argument leaves out the objects' models. There is no terrain here to supply others,
    // so nothing is added and the result is false.
    EXPECT_FALSE(scene.CollectReferencedModels(Scene::kAllKindsMask, list, true));
    EXPECT_TRUE(scene.FindReferencedModelsByName(Scene::kAllKindsMask, String("tree"), list, false));
    EXPECT_EQ(std::vector<ObjectModel*>(&list[0], &list[0] + list.GetCount()), (std::vector<ObjectModel*>{tree, unnamed}));
    list.RemoveAll(false);
    EXPECT_TRUE(scene.FindReferencedModelsByPrefix(Scene::kAllKindsMask, String("Models/R"), list, true));
    EXPECT_EQ(std::vector<ObjectModel*>(&list[0], &list[0] + list.GetCount()), (std::vector<ObjectModel*>{rock, unnamed}));
    list.RemoveAll(false);
    // As with the resource filters, empty text returns false but still leaves all the collected
    // models in the list.
    EXPECT_FALSE(scene.FindReferencedModelsByPrefix(Scene::kAllKindsMask, String(""), list, true));
    EXPECT_EQ(list.GetCount(), 3u);
    // The objects let go of their models first; the test then gives back the references it got
    // from NewModel.
    scene.Clear();
    tree->Release();
    rock->Release();
    unnamed->Release();
}

TEST_F(SceneQueriesTest, TerrainVegetationModelsFollowTheObjectsModels)
{
    ObjectModelFactory* models = Kernel::GetInstance().GetObjectModelFactory();
    ObjectModel*        tree   = models->NewModel(0);
    ObjectModel*        rock   = models->NewModel(0);
    ObjectModel*        bush   = models->NewModel(0);
    // The names must be set before the vegetation layers are read, because a layer's record holds
    // just a name and the layer looks its model up by it.
    tree->SetName(String("Models/Tree"));
    rock->SetName(String("Models/Rock"));
    bush->SetName(String("Models/Bush"));
    Array<ObjectModel*> list;
    EXPECT_FALSE(scene.CollectReferencedModels(Scene::kAllKindsMask, list, false)) << "no object, no terrain";

    Add(0, Vector3())->SetModel(rock);
    Add(0, Vector3())->SetModel(tree);
    // Vegetation layers (version 39 records): a billboard layer, then model layers naming
    // the bush, the tree (an object's model too) and the bush again.
    ASSERT_TRUE(scene.CreateTerrain());
    Terrain*           terrain = scene.GetTerrain();
    TerrainRecordBytes io;
    // Builds one layer record and lets a new layer read it as version 39. The order, widths and
    // number of fields have to match what Read takes for that version, or later fields such as the
    // name would come from the wrong bytes. A failed assertion in here leaves only the lambda, not
    // the test.
    auto vegetation = [&](uint8_t kind, const char* name) {
        std::string r = U8(kind) + U8(0) + U32(0);
        for (int i = 0; i < 19; ++i) r += F32(1.0f);
        int32_t index = -1;
        ASSERT_TRUE(terrain->AddVegetationLayer(index));
        terrain->GetVegetationLayer(uint32_t(index))->Read(io.Reading(r + Str(name) + U16(0) + Str("")), 39);
    };
    {
        LogCapture log; // the billboard's texture does not exist
        vegetation(TerrainVegetationLayer::kKindBillboards, "Textures/grass");
    }
    vegetation(TerrainVegetationLayer::kKindModels, "Models/Bush");
    vegetation(TerrainVegetationLayer::kKindModels, "Models/Tree");
    vegetation(TerrainVegetationLayer::kKindModels, "Models/Bush");
    // Index 1, because the billboard layer took index 0. The pointer comparison shows that the
    // layer found the existing bush by its name and did not make a second model.
    ASSERT_EQ(terrain->GetVegetationLayer(1)->GetObjectModel(), bush);

    // Needs at least one entry, since it takes the address of list[0]; it is used only where the
    // call before it should have filled the list.
    auto listed = [&]() { return std::vector<ObjectModel*>(&list[0], &list[0] + list.GetCount()); };
    // Objects' models first, in identifier order, then the terrain's; each model once.
    EXPECT_TRUE(scene.CollectReferencedModels(Scene::kAllKindsMask, list, false));
    EXPECT_EQ(listed(), (std::vector<ObjectModel*>{rock, tree, bush}));
    // Unlike the object queries, this one compares with what the list already holds, so a second
    // call adds nothing and returns false.
    EXPECT_FALSE(scene.CollectReferencedModels(Scene::kAllKindsMask, list, false)) << "all listed already";
    EXPECT_EQ(list.GetCount(), 3u);
    list.RemoveAll(false);
    // Objects skipped: the terrain's alone, in layer order.
    EXPECT_TRUE(scene.CollectReferencedModels(Scene::kAllKindsMask, list, true));
    EXPECT_EQ(listed(), (std::vector<ObjectModel*>{bush, tree}));
    list.RemoveAll(false);
    // The model filters see the terrain's models too.
    EXPECT_TRUE(scene.FindReferencedModelsByPrefix(Scene::kAllKindsMask, String("models/b"), list, false));
    EXPECT_EQ(listed(), (std::vector<ObjectModel*>{bush}));
    list.RemoveAll(false);

    scene.Clear();
    tree->Release();
    rock->Release();
    bush->Release();
}

TEST_F(SceneQueriesTest, CreateModelFromObjects)
{
    LogCapture log;
    Object* temporary = Add(0, Vector3());
    temporary->SetStateFlag(Object::kStateTemporary, true);
    Object* runtime = Factory().CreateObject(0, 0);
    runtime->SetID(Object::kRuntimeIDFlag | 9);
    ASSERT_TRUE(scene.AddObject(runtime));
    runtime->Release();
    // The scene holds two objects, but neither the temporary nor the runtime one counts, so the
    // set to build from is empty.
    EXPECT_EQ(scene.CreateModelFromObjects(), nullptr);
    EXPECT_TRUE(log.Contains("Cannot create an empty object model"));

    // One object: its new model, with one more reference for the caller.
    Object*      one   = Add(ObjectAttributes::kTypeLight, Vector3(1, 2, 3));
    ObjectModel* model = scene.CreateModelFromObjects();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(one->GetModel(), model);
    // One reference belongs to the object and one to the caller, who has to release it.
    EXPECT_EQ(model->GetRefCount(), 2u);
    // Emptied so that the next check can find only a message from the second call.
    log.Clear();
    EXPECT_EQ(scene.CreateModelFromObjects(), nullptr);
    EXPECT_TRUE(log.Contains("Cannot create an object model for an object that already have one"));
    model->Release();

    // Two or more, leaving out kept objects and children: a group model takes them out of
    // the scene, keeping their world placement.
    Object* kept = Add(0, Vector3());
    // A kept object is neither taken into the model nor removed from the scene, as the checks on
    // its scene show below.
    kept->SetStateFlag(Object::kStateKept, true);
    Object* group = Add(ObjectAttributes::kTypeGroup, Vector3(0, 0, 0));
    Object* child = Factory().CreateObject(0, 0);
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(child, false, -1));
    child->Release();
    Object* second = Add(0, Vector3(4, 5, 6));
    model          = scene.CreateModelFromObjects();
    ASSERT_NE(model, nullptr);
    ObjectGroupAttributes* root = model->GetDefaultObject()->GetGroupAttributes();
    ASSERT_NE(root, nullptr);
    // Seven objects are in the scene: the temporary, runtime and kept ones are left out, and the
    // child comes along under its group instead of as an entry of its own. The first object
    // already has a model, which is refused when it stands alone but not when it is one of
    // several.
    ASSERT_EQ(root->GetChildCount(), 3u); // one, group, second
    EXPECT_EQ(root->GetChildAt(0), one);
    EXPECT_EQ(root->GetChildAt(1), group);
    EXPECT_EQ(root->GetChildAt(2), second);
    // These pointers are read before the model is released, because the objects have left the
    // scene and now live under the model.
    EXPECT_EQ(one->GetScene(), nullptr);
    EXPECT_EQ(child->GetScene(), nullptr);
    EXPECT_EQ(second->GetTransform().GetGlobalTranslation().z, 6.0f);
    EXPECT_EQ(kept->GetScene(), &scene);
    EXPECT_EQ(temporary->GetScene(), &scene);
    model->Release();
}

TEST_F(SceneQueriesTest, NamesRuntimeRemovalAndBoundingSphere)
{
    // An empty name gets a default. Otherwise one trailing number in brackets is cut off together
    // with the space before it: "Rock (1) (2)" loses just the last one, and "Rock(3)" stays whole
    // because it has no space.
    const std::pair<const char*, const char*> names[] = {
        {"", "New Object"}, {"Rock (3)", "Rock"}, {"Rock (1) (2)", "Rock (1)"}, {"Rock", "Rock"}, {"Rock(3)", "Rock(3)"}};
    for (const auto& n : names) EXPECT_STREQ(Scene::MakeObjectName(String(n.first)).Chars(), n.second) << n.first;

    // Runtime removal: parentless temporary or runtime objects go with their descendants.
    Object* saved     = Add(0, Vector3());
    Object* temporary = Add(ObjectAttributes::kTypeGroup, Vector3());
    temporary->SetStateFlag(Object::kStateTemporary, true);
    // The child gets neither the temporary flag nor a runtime identifier, so it can only disappear
    // along with its parent. Of the four objects just the saved one remains.
    Object* child = Factory().CreateObject(0, 0);
    ASSERT_TRUE(temporary->GetGroupAttributes()->AddChild(child, false, -1));
    child->Release();
    Object* runtime = Factory().CreateObject(0, 0);
    runtime->SetID(Object::kRuntimeIDFlag | 4);
    ASSERT_TRUE(scene.AddObject(runtime));
    runtime->Release();
    ASSERT_EQ(scene.GetObjectCount(), 4u);
    EXPECT_TRUE(scene.RemoveRuntimeObjects());
    ASSERT_EQ(scene.GetObjectCount(), 1u);
    EXPECT_EQ(scene.GetObjectAt(0), saved);
    scene.Clear();

    // Bounding spheres: none, one, two, and the camera left out of mean and merge.
    EXPECT_EQ(scene.ComputeObjectsBoundingSphere(Scene::kAllKindsMask, false).radius, 0.0f);
    Object* a = Add(0, Vector3(-2, 0, 0));
    const BoundingSphere own = scene.ComputeObjectsBoundingSphere(Scene::kAllKindsMask, false);
    EXPECT_FLOAT_EQ(own.center.x, -2.0f);
    EXPECT_FLOAT_EQ(own.radius, a->GetBoundingSphere().radius);
    Object* b = Add(0, Vector3(2, 0, 0));
    const float r = b->GetBoundingSphere().radius;
    BoundingSphere both = scene.ComputeObjectsBoundingSphere(Scene::kAllKindsMask, false);
    EXPECT_NEAR(both.center.x, 0.0f, 1e-6f);
    // The centres average to x = 0, each lies 2 away, and the object's own radius r is added,
    // giving about 2.866.
    EXPECT_FLOAT_EQ(both.radius, 2.0f + r);
    Object* camera = Add(ObjectAttributes::kTypeCamera, Vector3(100, 0, 0));
    scene.SetActiveCamera(camera);
    both = scene.ComputeObjectsBoundingSphere(Scene::kAllKindsMask, true);
    EXPECT_NEAR(both.center.x, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(both.radius, 2.0f + r);
    // With the camera included, the sphere has to reach from x = -2 to x = 100, which takes a
    // radius of at least 51.
    EXPECT_GT(scene.ComputeObjectsBoundingSphere(Scene::kAllKindsMask, false).radius, 50.0f);
    // Transforms are refreshed first: a moved object counts at its new place.
    b->GetTransform().SetTranslation(Vector3(4, 0, 0), Transform::kParentSpace);
    // The centres are now -2 and 4, so their mean is 1 and the farther reach is 3 + r. The radius
    // r measured before the move still holds, as moving does not change an object's size.
    both = scene.ComputeObjectsBoundingSphere(Scene::kAllKindsMask, true);
    EXPECT_NEAR(both.center.x, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(both.radius, 3.0f + r);
}

// Adds a temporary data folder to the query fixture, so that scenes fetched by name can be written
// to and read from files under Scenes.
class SceneCopyTest : public SceneQueriesTest
{
protected:
    void SetUp() override
    {
        SceneQueriesTest::SetUp();
        data.reset(new ScopedDataPath(dir.Path() + "/"));
        // Puts a file under Scenes so that the folder is there before the first scene is saved
        // into it.
        dir.WriteFile("Scenes/.keep", "");
    }
    void TearDown() override
    {
        // The data path is given up first, in the reverse order of SetUp. The folder itself is
        // removed later, with the fixture's members.
        data.reset();
        SceneQueriesTest::TearDown();
    }
    Scene* Named(const char* name) { return Kernel::GetInstance().GetSceneFactory()->GetScene(String(name)); }

    // Declared before data, so it is destroyed after it, and the data path never outlasts the
    // folder it points to.
    TempDir                         dir;
    std::unique_ptr<ScopedDataPath> data;
};

// A copy of a loaded scene, saved, reads back with the source's objects, identifiers, tags
// and settings; a copy onto itself keeps everything.
TEST_F(SceneCopyTest, CopiesSurviveSavingAndLoading)
{
    Scene* built = Named("Built");
    Object* camera = Add(ObjectAttributes::kTypeCamera, Vector3(0, 1, 0), *built);
    Object* group  = Add(ObjectAttributes::kTypeGroup, Vector3(3, 0, 0), *built);
    Object* child  = Factory().CreateObject(ObjectAttributes::kTypeLight, 0);
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(child, false, -1));
    child->Release();
    Add(0, Vector3(), *built);
    // Tags are set by identifier, so the objects must be in the scene first. The lamp is a child
    // of the group, which makes the copy resolve a tag below the top level too.
    ASSERT_TRUE(built->SetObjectTag(String("camera"), camera->GetID()));
    ASSERT_TRUE(built->SetObjectTag(String("lamp"), child->GetID()));
    built->SetActiveCamera(camera);
    built->SetBloomIntensity(2.0f);
    built->SetFogDensity(0.25f);
    built->SetAmbientColor(0x10203040u);
    built->SetQualityValue(Scene::kQualityA, 0.5f);
    built->SetQualityValue(Scene::kPotentiallyOccludedObjectMaxSize, 5.0f);
    ASSERT_TRUE(built->Save());
    Scene* source = Named("Source");
    // The saved file is duplicated under a second name, so the source is a separate scene filled
    // purely by loading and not the one built in memory.
    dir.WriteFile("Scenes/Source.scn", dir.ReadFile("Scenes/Built.scn"));
    ASSERT_TRUE(source->Load());
    built->Release();

    Scene* copy = Named("Copy");
    // This object is not in the source; the equal counts below show that CopyFrom removed it.
    Add(0, Vector3(), *copy); // cleared first
    ASSERT_TRUE(copy->CopyFrom(*source));
    ASSERT_EQ(copy->GetObjectCount(), source->GetObjectCount());
    for (uint32_t i = 0; i < source->GetObjectCount(); ++i)
    {
        // Equal identifiers but different pointers: the copy has objects of its own and shares
        // none with the source.
        EXPECT_EQ(copy->GetObjectAt(i)->GetID(), source->GetObjectAt(i)->GetID());
        EXPECT_NE(copy->GetObjectAt(i), source->GetObjectAt(i));
    }
    // The counter is carried over as well, so new objects in the copy continue from the same
    // number as in the source.
    EXPECT_EQ(copy->GetNextObjectID(), source->GetNextObjectID());
    ASSERT_NE(copy->GetActiveCamera(), nullptr);
    EXPECT_EQ(copy->GetActiveCamera()->GetID(), source->GetActiveCamera()->GetID());
    EXPECT_EQ(copy->GetObjectByTag(String("lamp"))->GetID(), source->GetObjectByTag(String("lamp"))->GetID());
    // The tag must lead to the copy's own lamp; a tag carried over as a plain pointer would still
    // lead into the source.
    EXPECT_EQ(copy->GetObjectByTag(String("lamp"))->GetScene(), copy);
    EXPECT_EQ(copy->GetQualityValue(Scene::kPotentiallyOccludedObjectMaxSize), 9999.0f); // not copied
    EXPECT_EQ(copy->GetQualityValue(Scene::kQualityA), 0.5f);

    ASSERT_TRUE(copy->Save());
    Scene* again = Named("Again");
    dir.WriteFile("Scenes/Again.scn", dir.ReadFile("Scenes/Copy.scn"));
    ASSERT_TRUE(again->Load());
    ASSERT_EQ(again->GetObjectCount(), source->GetObjectCount());
    for (uint32_t i = 0; i < source->GetObjectCount(); ++i)
    {
        EXPECT_EQ(again->GetObjectAt(i)->GetID(), source->GetObjectAt(i)->GetID());
        EXPECT_EQ(again->GetObjectAt(i)->GetKindFlags(), source->GetObjectAt(i)->GetKindFlags());
    }
    ASSERT_EQ(again->GetTagCount(), source->GetTagCount());
    // Compared by position, so the order of the tags has to survive the copy, the save and the
    // load, not just their contents.
    for (uint32_t i = 0; i < source->GetTagCount(); ++i)
    {
        EXPECT_EQ(again->GetTagAt(i), source->GetTagAt(i));
        EXPECT_EQ(again->GetTaggedObjectAt(i)->GetID(), source->GetTaggedObjectAt(i)->GetID());
    }
    EXPECT_EQ(again->GetActiveCamera()->GetID(), source->GetActiveCamera()->GetID());
    EXPECT_EQ(again->GetBloomIntensity(), 2.0f);
    EXPECT_EQ(again->GetFogDensity(), 0.25f);
    EXPECT_EQ(again->GetAmbientColor(), 0x10203040u);
    EXPECT_EQ(again->GetQualityValue(Scene::kQualityA), 0.5f);

    // Onto itself: nothing lost.
    const uint32_t count = source->GetObjectCount();
    // CopyFrom empties its target first, so a scene copied onto itself would lose its objects if
    // the two being the same were not taken into account.
    EXPECT_TRUE(source->CopyFrom(*source));
    EXPECT_EQ(source->GetObjectCount(), count);
    EXPECT_NE(source->GetObjectByTag(String("lamp")), nullptr);
    again->Release();
    copy->Release();
    source->Release();
}

// Baked vertex colours are the copy's own buffers, equal to the source's; the terrain
// follows the source's (made when it has one, gone when it has none).
TEST_F(SceneCopyTest, ShapeCopiesOwnTheirVertexColoursAndTheTerrainFollows)
{
    ASSERT_TRUE(scene.CreateTerrain());
    Object*          shape  = AddPlate(Vector3());
    GFXVertexBuffer* colors = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(GFXMeshInstance::kColorFormat, 0, 6, colors));
    // Fills the six vertices with one recognisable byte, so the later comparison shows that the
    // contents were copied and not merely a buffer of the same size made.
    std::memset(const_cast<uint8_t*>(colors->GetData()), 0x5A, 6 * colors->GetStride());
    ASSERT_TRUE(shape->GetShapeAttributes()->GetMeshInstance()->SetSubsetVertexColorBuffer(0, colors));
    // The buffer is still read further down; the source shape's mesh instance keeps it alive after
    // this reference is gone.
    colors->Release();
    Scene copy;
    ASSERT_TRUE(copy.CopyFrom(scene));
    Object* copied = copy.GetObjectByID(shape->GetID());
    ASSERT_NE(copied, nullptr);
    GFXVertexBuffer* own = copied->GetShapeAttributes()->GetMeshInstance()->GetSubsetVertexColorBuffer(0);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, colors);
    EXPECT_EQ(std::memcmp(own->GetData(), colors->GetData(), 6 * colors->GetStride()), 0);
    EXPECT_NE(copy.GetTerrain(), nullptr);
    // Each scene has its own terrain: the copy is given a new one and does not point to the
    // source's.
    EXPECT_NE(copy.GetTerrain(), scene.GetTerrain());
    Scene bare;
    // The bare scene has neither objects nor terrain, so copying from it has to take away what the
    // first copy brought in.
    ASSERT_TRUE(copy.CopyFrom(bare));
    EXPECT_EQ(copy.GetTerrain(), nullptr);
    EXPECT_EQ(copy.GetObjectCount(), 0u);
    copy.Clear();
}
} // namespace
