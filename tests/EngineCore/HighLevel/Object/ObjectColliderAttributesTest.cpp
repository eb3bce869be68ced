/*
 * Checks when a collider's geometries take part in collision, and how its flags are copied, saved
 * and loaded. Geometries exist only while the owner is in a scene: entering it, or attaching a
 * collider there, builds one per mesh subset and then applies the flags. Bit 1 of the flags keeps
 * them off always, bit 0 while the owner is inactive, and a separate state bit records whether
 * they are on. Most tests put plates into the fixture's scene, change a flag or the activity, and
 * look at the result twice: in the enabled state of each geometry and through a ray query to the
 * dynamics manager.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/DYNCollisionMesh.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "ObjectTestSupport.h"
#include "RecordBytes.h"
#include "support/ScopedDataPath.h"

namespace
{
typedef ObjectAttributes         OA;
typedef ObjectColliderAttributes Collider;

// Colliders in a real scene, with a plate mesh of two subsets so that each collider has two
// geometries; hits are asked of the scene's dynamics manager.
class ObjectColliderAttributesTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        // The data path is redirected before any scene or mesh is asked for by name, so that files
        // named relative to it land in the temporary directory.
        data.reset(new ScopedDataPath(dir.Path() + "/"));
        // Writing a file into it makes the Scenes folder exist before a test saves a scene there.
        dir.WriteFile("Scenes/.keep", "");
        scene = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Level"));
        ResourceFactory* resources = Kernel::GetInstance().GetResourceFactory();
        mesh = static_cast<GFXMesh*>(resources->NewResource(kResourceTypeMesh, String("Meshes/plate")));
        // The centres -1 and 1 give quads over x from -2 to 0 and from 0 to 2, with z from -1 to
        // 1. One plate is thus 4 wide, and plates placed 10 apart do not touch.
        for (float x : {-1.0f, 1.0f}) // two unit plates side by side in y = 0
        {
            GFXVertexBuffer* buffer = nullptr;
            ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 4, buffer));
            const Vector3 p[4] = {Vector3(x - 1, 0, -1), Vector3(x - 1, 0, 1), Vector3(x + 1, 0, 1), Vector3(x + 1, 0, -1)};
            // Vertices lie 32 bytes apart with the position at the start of each; the buffer hands
            // out const data, hence the cast.
            for (int i = 0; i < 4; ++i) GFXVertexBuffer::WriteVector(const_cast<uint8_t*>(buffer->GetData()) + 32 * i, p[i]);
            GFXIndexBuffer* ib = nullptr;
            ASSERT_TRUE(GFXIndexBuffer::Create(4, 0, 0, 6, ib));
            // Two triangles that share the diagonal from corner 0 to corner 2, as 32-bit indices.
            const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
            std::memcpy(const_cast<void*>(ib->GetData()), indices, sizeof(indices));
            GFXMeshSubset* subset = mesh->AddSubset();
            subset->SetVertexBuffer(buffer);
            subset->SetIndexBuffer(ib);
            subset->UpdateBoundingBox();
            // The local references are given up here; from now on the subset's own references keep
            // the buffers alive.
            buffer->Release();
            ib->Release();
        }
        // This combines the subsets' boxes, so it has to come after both have been updated in the
        // loop.
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
    }
    // The scene and mesh go while the data path and the base fixture are still in place; the base
    // is torn down last.
    void TearDown() override
    {
        scene->Release();
        mesh->Release();
        data.reset();
        KernelObjectsTest::TearDown();
    }
    SceneDynamicsManager& Manager() { return *scene->GetDynamicsManager(); }

    // A shape and collider with the plate at (x, 0, 0), active, in the scene unless asked
    // otherwise (then the caller holds the reference).
    Object* Plate(float x, bool enter = true, uint32_t flags = 0)
    {
        Object* o = Factory().CreateObject(OA::kTypeShape | OA::kTypeCollider, 0);
        EXPECT_TRUE(o->GetShapeAttributes()->SetMesh(mesh));
        o->GetTransform().SetTranslation(Vector3(x, 0, 0), Transform::kGlobalSpace);
        // The position is made global before the object enters the scene, so the geometries are
        // built where the ray queries look for them.
        o->UpdateGlobalTransform(true);
        o->SetActivityFlag(Object::kActivityActive, true);
        // The flags are set before the object enters a scene, where there is no geometry to switch
        // yet; they take effect when entering builds the geometries.
        if (flags & Collider::kFlagDisabledWhenObjectInactive) C(o).SetDisabledWhenObjectInactive(true);
        if (flags & Collider::kFlagAlwaysDisabled) C(o).SetAlwaysDisabled(true);
        if (enter)
        {
            EXPECT_TRUE(scene->AddObject(o));
            // After this the scene alone keeps the object alive, so the returned pointer is
            // borrowed and must not be released by the caller.
            o->Release();
        }
        return o;
    }
    static Collider& C(Object* o) { return *o->GetColliderAttributes(); }
    // Whether a vertical segment at x meets a collider, and which.
    Object* HitAt(float x, Scene* in = nullptr)
    {
        Object* hit = nullptr;
        Vector3 point, normal;
        float   distance = 0;
        uint8_t surface  = 0;
        SceneDynamicsManager& m = *(in ? in : scene)->GetDynamicsManager();
        // The segment runs straight down through y = 0 at z = 0.5. Callers add 0.5 to a plate's x,
        // which keeps the ray off the seam between the subsets and off the diagonal between the
        // triangles. hit is used only when the query reports one.
        return m.GetFirstHitCollider(Ray(Vector3(x, 5, 0.5f), Vector3(x, -5, 0.5f)), hit, point, normal, distance, surface)
                   ? hit
                   : nullptr;
    }
    // Whether every geometry of the collider takes part in the space's collision pass.
    bool GeomsOn(Object* o)
    {
        // With no geometries the loop does not run and the answer is true, so tests check the
        // count where that matters. Each ID must still be known to the fixture's scene, since the
        // lookup result is dereferenced.
        for (uint32_t i = 0; i < C(o).GetGeometryIDCount(); ++i)
            if (!dGeomIsEnabled(Manager().FindColliderMesh(C(o).GetGeometryIDAt(i))->GetGeom())) return false;
        return true;
    }
    // This is not the opposite of GeomsOn: if one geometry is on and the other off, both return
    // false, so a half-finished switch fails either check.
    bool GeomsOff(Object* o)
    {
        for (uint32_t i = 0; i < C(o).GetGeometryIDCount(); ++i)
            if (dGeomIsEnabled(Manager().FindColliderMesh(C(o).GetGeometryIDAt(i))->GetGeom())) return false;
        return true;
    }

    TempDir                         dir;
    // Held by pointer so that the redirection can begin in SetUp and end in TearDown before the
    // base fixture goes.
    std::unique_ptr<ScopedDataPath> data;
    Scene*                          scene = nullptr;
    GFXMesh*                        mesh  = nullptr;
};

TEST_F(ObjectColliderAttributesTest, DefaultsAndTheBox)
{
    Object* o = Factory().CreateObject(OA::kTypeCollider, 0);
    Collider& c = C(o);
    EXPECT_EQ(c.GetFlags(), 0u);
    // The state bit starts at 1, meaning on, although there is no geometry yet.
    EXPECT_EQ(c.GetState(), 1u);
    EXPECT_EQ(c.GetGeometryIDCount(), 0u);
    EXPECT_FALSE(c.IsAlwaysDisabled());
    EXPECT_FALSE(c.IsDisabledWhenObjectInactive());
    // The box starts with other values, so the zeros below prove that the call wrote to it.
    BoundingBox box(Vector3(1, 2, 3), Vector3(4, 5, 6));
    EXPECT_TRUE(c.GetBoundingBox(box));
    EXPECT_EQ(box.min, Vector3(0, 0, 0));
    EXPECT_EQ(box.max, Vector3(0, 0, 0));
    // The readers read bits 1 and 0 of the flags.
    c.SetAlwaysDisabled(true);
    EXPECT_EQ(c.GetFlags(), 2u);
    EXPECT_TRUE(c.IsAlwaysDisabled());
    c.SetDisabledWhenObjectInactive(true);
    EXPECT_EQ(c.GetFlags(), 3u);
    EXPECT_TRUE(c.IsDisabledWhenObjectInactive());
    o->Release();
}

TEST_F(ObjectColliderAttributesTest, SetCollisionEnabledSwitchesOnlyInAScene)
{
    // Without an owner nothing happens.
    Collider alone;
    alone.SetCollisionEnabled(false);
    EXPECT_EQ(alone.GetState(), 1u);

    // An owner in no scene keeps its state bit, whatever the setters ask; its flags change.
    Object* outside = Plate(3, false);
    C(outside).SetCollisionEnabled(false);
    // Flags and state are separate: both flags are stored and would keep the geometries off, yet
    // the state bit stays 1 because there is nothing to switch.
    C(outside).SetAlwaysDisabled(true);
    C(outside).SetDisabledWhenObjectInactive(true);
    EXPECT_EQ(C(outside).GetState(), 1u);
    EXPECT_EQ(C(outside).GetFlags(), 3u);
    outside->Release();

    Object* o = Plate(0);
    // Two subsets give two geometries; without this check GeomsOn would also pass on an empty
    // collider.
    ASSERT_EQ(C(o).GetGeometryIDCount(), 2u);
    EXPECT_TRUE(GeomsOn(o));
    // Already on: nothing.
    C(o).SetCollisionEnabled(true);
    EXPECT_EQ(C(o).GetState(), 1u);
    // Off: every geometry in order, then the bit; no query hits it.
    C(o).SetCollisionEnabled(false);
    EXPECT_TRUE(GeomsOff(o));
    EXPECT_EQ(C(o).GetState(), 0u);
    EXPECT_EQ(HitAt(0.5f), nullptr);
    C(o).SetCollisionEnabled(true);
    EXPECT_TRUE(GeomsOn(o));
    EXPECT_EQ(HitAt(0.5f), o);
}

TEST_F(ObjectColliderAttributesTest, TheTwoFlagSwitches)
{
    // Each row starts from a collider in the scene with the given flags and activity, applies
    // one setter and looks at the flags and the geometries.
    enum Setter { kAlways, kWhenInactive };
    // flags and active describe the start, flagsAfter and onAfter the expected end. One rule
    // covers all rows: the geometries are on unless bit 1 is set, or bit 0 is set and the owner is
    // inactive. Clearing bit 1 from 3 on an inactive owner leaves 1, so they stay off.
    struct Case
    {
        const char* what;
        uint32_t    flags;
        bool        active;
        Setter      setter;
        bool        value;
        uint32_t    flagsAfter;
        bool        onAfter;
    };
    const Case cases[] = {
        {"always: set", 0, true, kAlways, true, 2, false},
        {"always: already set", 2, true, kAlways, true, 2, false},
        {"always: clear, plain", 2, true, kAlways, false, 0, true},
        {"always: clear, follows an inactive owner", 3, false, kAlways, false, 1, false},
        {"always: clear, follows an active owner", 3, true, kAlways, false, 1, true},
        {"inactive: set on an inactive owner", 0, false, kWhenInactive, true, 1, false},
        {"inactive: set on an active owner", 0, true, kWhenInactive, true, 1, true},
        {"inactive: set under always", 2, true, kWhenInactive, true, 3, false},
        {"inactive: clear on an inactive owner", 1, false, kWhenInactive, false, 0, true},
        {"inactive: clear under always", 3, true, kWhenInactive, false, 2, false},
        {"inactive: already clear", 0, false, kWhenInactive, false, 0, true},
    };
    for (const Case& c : cases)
    {
        Object* o = Plate(0, false, c.flags);
        // Plate makes its object active, so the row's activity is set afterwards, but before
        // AddObject, which applies the flags to the new geometries.
        o->SetActivityFlag(Object::kActivityActive, c.active);
        ASSERT_TRUE(scene->AddObject(o));
        ASSERT_EQ(C(o).GetGeometryIDCount(), 2u) << c.what;
        if (c.setter == kAlways) C(o).SetAlwaysDisabled(c.value);
        else C(o).SetDisabledWhenObjectInactive(c.value);
        EXPECT_EQ(C(o).GetFlags(), c.flagsAfter) << c.what;
        EXPECT_EQ(C(o).IsCollisionEnabled(), c.onAfter) << c.what;
        EXPECT_TRUE(c.onAfter ? GeomsOn(o) : GeomsOff(o)) << c.what;
        EXPECT_EQ(HitAt(0.5f), c.onAfter ? o : nullptr) << c.what;
        // Each row has to leave the scene empty: a plate left at x = 0 would be hit by the next
        // row's ray. The reference released next is the caller's, as Plate did not enter the
        // object itself.
        scene->RemoveObject(o, false);
        o->Release();
    }
    // Clearing always-disabled without an owner changes the flag only.
    Collider alone;
    alone.SetAlwaysDisabled(true);
    alone.SetAlwaysDisabled(false);
    EXPECT_EQ(alone.GetFlags(), 0u);
    EXPECT_EQ(alone.GetState(), 1u);
}

TEST_F(ObjectColliderAttributesTest, ActivityChangesSwitchOnlyWithDisabledWhenInactive)
{
    Object* follows = Plate(0, true, Collider::kFlagDisabledWhenObjectInactive);
    Object* plain   = Plate(10);
    EXPECT_TRUE(GeomsOn(follows));
    for (Object* o : {follows, plain})
    {
        // The flag changes before the event goes out, so anything that reacts to the event and
        // asks for the activity sees the new value.
        o->SetActivityFlag(Object::kActivityActive, false);
        o->SendDeactivateEvent();
    }
    EXPECT_TRUE(GeomsOff(follows));
    EXPECT_EQ(HitAt(0.5f), nullptr);
    EXPECT_TRUE(GeomsOn(plain));
    EXPECT_EQ(HitAt(10.5f), plain);
    for (Object* o : {follows, plain})
    {
        o->SetActivityFlag(Object::kActivityActive, true);
        o->SendActivateEvent();
    }
    EXPECT_TRUE(GeomsOn(follows));
    EXPECT_EQ(HitAt(0.5f), follows);
    // Reactivation leaves them off while always-disabled is set.
    C(follows).SetAlwaysDisabled(true);
    // The owner's active flag stays set here; only the events are sent, so it is the
    // always-disabled bit that keeps the geometries off.
    follows->SendDeactivateEvent();
    follows->SendActivateEvent();
    EXPECT_TRUE(GeomsOff(follows));
    EXPECT_EQ(HitAt(0.5f), nullptr);
}

TEST_F(ObjectColliderAttributesTest, CopyFromAppliesBitZeroThenBitOne)
{
    // The source is in no scene and has no geometries; only its flags, 3, are copied, and the
    // target applies them to its own geometries.
    Object* source = Plate(0, false, Collider::kFlagDisabledWhenObjectInactive | Collider::kFlagAlwaysDisabled);
    Object* target = Plate(0);
    ASSERT_TRUE(C(target).CopyFrom(*source));
    EXPECT_EQ(C(target).GetFlags(), 3u);
    EXPECT_TRUE(GeomsOff(target));
    EXPECT_EQ(HitAt(0.5f), nullptr);
    // A source without collider changes nothing.
    Object* none = Factory().CreateObject(0, 0);
    // The call still succeeds when there is no collider to copy from, and the target's flags stay
    // at 3.
    ASSERT_TRUE(C(target).CopyFrom(*none));
    EXPECT_EQ(C(target).GetFlags(), 3u);
    // Copying flags 0 back clears them: bit 0 follows nothing (bit 1 still set), then bit 1
    // switches the geometries on.
    Object* plain = Plate(0, false);
    ASSERT_TRUE(C(target).CopyFrom(*plain));
    EXPECT_EQ(C(target).GetFlags(), 0u);
    EXPECT_TRUE(GeomsOn(target));
    none->Release();
    plain->Release();
    source->Release();
}

TEST_F(ObjectColliderAttributesTest, RebuildAndFlagsAfterEveryBuild)
{
    Object* o = Plate(0);
    const uint32_t first = C(o).GetGeometryIDAt(0);
    // A rebuild throws the old geometries away and makes new ones with higher IDs, so an ID kept
    // from before no longer finds anything. The manager's total of 2 rather than 4 shows that the
    // old pair is gone.
    C(o).RebuildCollision();
    ASSERT_EQ(C(o).GetGeometryIDCount(), 2u);
    EXPECT_GT(C(o).GetGeometryIDAt(0), first);
    EXPECT_EQ(Manager().FindColliderMesh(first), nullptr);
    EXPECT_EQ(Manager().GetColliderMeshCount(), 2u);

    // New geometries are switched on; the collider applies its flags after each build.
    C(o).SetAlwaysDisabled(true);
    C(o).RebuildCollision();
    EXPECT_TRUE(GeomsOff(o));
    EXPECT_EQ(C(o).GetState(), 0u);
    EXPECT_EQ(HitAt(0.5f), nullptr);
    // The same on entering a scene, for an inactive owner with disabled-when-inactive.
    Object* inactive = Plate(10, false, Collider::kFlagDisabledWhenObjectInactive);
    inactive->SetActivityFlag(Object::kActivityActive, false);
    ASSERT_TRUE(scene->AddObject(inactive));
    EXPECT_TRUE(GeomsOff(inactive));
    EXPECT_EQ(HitAt(10.5f), nullptr);
    Object* active = Plate(20, true, Collider::kFlagDisabledWhenObjectInactive);
    EXPECT_EQ(HitAt(20.5f), active);
    // A collider attached while its object is in the scene.
    Object* later = Factory().CreateObject(OA::kTypeShape, 0);
    ASSERT_TRUE(later->GetShapeAttributes()->SetMesh(mesh));
    later->GetTransform().SetTranslation(Vector3(30, 0, 0), Transform::kGlobalSpace);
    later->UpdateGlobalTransform(true);
    ASSERT_TRUE(scene->AddObject(later));
    // Attaching the collider builds its geometries at once, because the object is already in a
    // scene; the mesh and position had to be set before this.
    later->CreateAttributes(OA::kTypeCollider, false);
    EXPECT_EQ(C(later).GetGeometryIDCount(), 2u);
    EXPECT_EQ(HitAt(30.5f), later);

    // In no scene a rebuild does nothing.
    scene->RemoveObject(inactive, false);
    // Leaving the scene had already removed the geometries, and a rebuild without a scene adds
    // none, so the count is 0.
    C(inactive).RebuildCollision();
    EXPECT_EQ(C(inactive).GetGeometryIDCount(), 0u);
    inactive->Release();
    // The object is still in the scene, so this gives up only the reference from the factory.
    later->Release();
}

TEST_F(ObjectColliderAttributesTest, RecordBlockByVersion)
{
    struct Case
    {
        uint8_t     version;
        std::string block;
        uint32_t    flags;
    };
    // From version 43 on the whole word is kept, including bits that no setter here uses, as
    // 0xF0000002 shows.
    const Case cases[] = {
        {42, Bytes().U32(3), 0},      // the word is not there yet: skipped
        {43, Bytes().U32(3), 3},      // stored as it is
        {Object::kRecordVersion, Bytes().U32(0xF0000002u), 0xF0000002u},
        {52, Bytes().U32(2).U32(9), 2}, // bytes past the word are skipped
        {52, std::string(), 0},        // an empty block reads nothing
    };
    for (const Case& c : cases)
    {
        Object* o = Plate(0);
        const uint32_t geometries = C(o).GetGeometryIDCount();
        File file;
        // A marker word follows the section. Reading it back intact proves that Load leaves the
        // file at the section's end, whether the block is too old, too long or empty.
        ASSERT_TRUE(OpenBytes(file, dir, "block.bin", Bytes().Section(c.block).U32(0xABCDEF01u)));
        ASSERT_TRUE(C(o).Load(file, c.version));
        EXPECT_EQ(C(o).GetFlags(), c.flags) << int(c.version);
        // Starting from 0 means that a failed read cannot pass for the marker.
        uint32_t next = 0;
        file.ReadUInt32(next);
        EXPECT_EQ(next, 0xABCDEF01u) << int(c.version);
        // Reading switches no geometry.
        EXPECT_TRUE(GeomsOn(o)) << int(c.version);
        EXPECT_EQ(C(o).GetGeometryIDCount(), geometries);
        scene->RemoveObject(o, false);
    }
    // The writer always writes the word; a round trip at the current version keeps it.
    Object* o = Plate(0, false, Collider::kFlagAlwaysDisabled);
    {
        File file;
        ASSERT_TRUE(file.OpenForWrite(dir.File("saved.bin").c_str()));
        ASSERT_TRUE(C(o).Save(file));
        ASSERT_TRUE(file.Close());
    }
    // The block is the section's length followed by the word 2, the always-disabled bit.
    EXPECT_EQ(dir.ReadFile("saved.bin"), std::string(Bytes().Section(Bytes().U32(2))));
    const std::string record = SavedRecord(*o, dir);
    // The object starts without attributes, so the collider found below was created from the
    // record.
    Object* loaded = Factory().CreateObject(0, 0);
    ASSERT_TRUE(LoadRecord(*loaded, dir, record));
    ASSERT_NE(loaded->GetColliderAttributes(), nullptr);
    EXPECT_EQ(C(loaded).GetFlags(), 2u);
    loaded->Release();
    o->Release();
}

TEST_F(ObjectColliderAttributesTest, ASceneSavedWithADisabledColliderLoadsWithNoHit)
{
    // Both plates belong to the scene, so their pointers need not be kept.
    Plate(0, true, Collider::kFlagAlwaysDisabled);
    Plate(10);
    ASSERT_TRUE(scene->Save());
    Scene* again = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Again"));
    // The saved file is copied under a second name, so it loads into a separate scene while the
    // one it came from still exists.
    dir.WriteFile("Scenes/Again.scn", dir.ReadFile("Scenes/Level.scn"));
    ASSERT_TRUE(again->Load());
    ASSERT_EQ(again->GetObjectCount(), 2u);
    // The flag comes back with the record and is applied once the loaded scene has built its
    // geometries, so the ray passes through the first plate.
    EXPECT_EQ(HitAt(0.5f, again), nullptr);
    Object* plain = HitAt(10.5f, again);
    ASSERT_NE(plain, nullptr);
    // The original scene has a plate at the same place; this confirms that the hit belongs to the
    // loaded one.
    EXPECT_EQ(plain->GetScene(), again);
    again->Release();
}
}
