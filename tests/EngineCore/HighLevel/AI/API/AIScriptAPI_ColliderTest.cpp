/*
 * Drives the script package "collider" through its Lua and native forms and checks the effect on
 * the physics world. Most tests pass Steps a list of calls with expected results, then look past
 * the script layer: they count collider meshes, probe the scene with HitAt or read ODE's enabled
 * bit. Both passes of a test share one scene, so the native pass works at x = 10 and the Lua pass
 * at x = 0. What the first pass leaves behind therefore cannot be hit by the second. The later
 * tests cover an AI handler using the package and calls that must not allocate.
 */
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Scene/DYNCollisionMesh.h"
#include "CollisionSceneFixture.h"
#include "PackageSteps.h"

using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

namespace
{
typedef VekX::AIVariable Value;

const Results kNone;
const Results kTrue = {Result::Boolean(true)}, kFalse = {Result::Boolean(false)};

class ColliderPackageTest : public CollisionSceneFixture
{
protected:
    void Steps(const std::string& what, const std::vector<PackageStep>& steps, bool native)
    {
        RunPackageSteps(*host, "collider", what, steps, native);
    }
    // Counts the meshes of the whole scene, so tests that use it compare against a count taken
    // beforehand, not against a fixed number.
    uint32_t Meshes() const { return scene->GetDynamicsManager()->GetColliderMeshCount(); }
    // Whether each collision mesh of the object takes part in collisions.
    std::vector<bool> GeomStates(Object* o)
    {
        std::vector<bool>         states;
        ObjectColliderAttributes* c = o->GetColliderAttributes();
        // An object without a collider gives a null pointer here; the loop then ends at once and
        // the result is an empty vector.
        for (uint32_t i = 0; c && i < c->GetGeometryIDCount(); ++i)
            states.push_back(dGeomIsEnabled(scene->GetDynamicsManager()->FindColliderMesh(c->GetGeometryIDAt(i))->GetGeom()) != 0);
        return states;
    }
};

TEST_F(ColliderPackageTest, CreatingAndDestroyingThroughBothAdapters)
{
    for (bool native : {false, true})
    {
        // A box shape in the scene: its meshes come at once, one per triangle subset.
        const float x = native ? 10.0f : 0.0f;
        // Made without any attribute, so the probe below misses the box although it is already in
        // the scene.
        Object*        shape = Box(Vector3(x, 0, 0), 0, scene);
        // Taken anew in each pass: the box added as "outside" in the Lua pass still has its mesh
        // when the native pass starts.
        const uint32_t before = Meshes();
        EXPECT_EQ(HitAt(scene, x), nullptr);
        Steps("a shape in the scene",
              {{"create", {O(shape)}, kTrue},
               {"isAlwaysDisabled", {O(shape)}, kFalse},
               {"isDisabledWhenObjectInactive", {O(shape)}, kFalse}},
              native);
        EXPECT_EQ(Meshes(), before + 1);
        EXPECT_TRUE(shape->HasKind(ObjectAttributes::kTypeCollider));
        EXPECT_EQ(HitAt(scene, x), shape);
        const uint32_t id = shape->GetColliderAttributes()->GetGeometryIDAt(0);
        // A second create answers false and must keep the existing mesh: the same count alone
        // would not rule out a rebuild, so the geometry ID is compared too.
        Steps("again", {{"create", {O(shape)}, kFalse}}, native);
        EXPECT_EQ(Meshes(), before + 1);
        EXPECT_EQ(shape->GetColliderAttributes()->GetGeometryIDAt(0), id) << "nothing built again";

        // A dummy object: a collider without a mesh, never hit.
        Object* dummy = Place(kernel.GetObjectFactory()->CreateObject(0, 0), Vector3(x, 0, 5), scene);
        // Creation succeeds although there is nothing to build a mesh from: the kind is set while
        // the count stays at before + 1, the box's own mesh.
        Steps("a dummy", {{"create", {O(dummy)}, kTrue}}, native);
        EXPECT_TRUE(dummy->HasKind(ObjectAttributes::kTypeCollider));
        EXPECT_EQ(Meshes(), before + 1);
        EXPECT_EQ(HitAt(scene, x, 5), nullptr);

        // A shape outside every scene: its meshes come when it enters one.
        Object* outside = Box(Vector3(x, 0, 10));
        Steps("outside", {{"create", {O(outside)}, kTrue}}, native);
        EXPECT_EQ(Meshes(), before + 1);
        ASSERT_TRUE(scene->AddObject(outside));
        // Gives up the test's own reference; the pointer stays usable below only because the scene
        // holds the object.
        outside->Release();
        // One mesh for the first box and one for this one; the dummy still adds none.
        EXPECT_EQ(Meshes(), before + 2);
        EXPECT_EQ(HitAt(scene, x, 10), outside);

        // Destroying takes the meshes away; on an object without a collider nothing happens,
        // and the setters and readers find nothing there.
        Steps("destroy", {{"destroy", {O(shape)}, kNone}}, native);
        EXPECT_FALSE(shape->HasKind(ObjectAttributes::kTypeCollider));
        EXPECT_EQ(Meshes(), before + 1);
        EXPECT_EQ(HitAt(scene, x), nullptr);
        // The last three calls pass a zero handle, a scene and an unknown handle: each has to
        // answer false instead of failing, and the setters must not create a collider as a side
        // effect.
        Steps("without a collider",
              {{"destroy", {O(shape)}, kNone},
               {"setAlwaysDisabled", {O(shape), Arg::Bool(true)}, kNone},
               {"setDisabledWhenObjectInactive", {O(shape), Arg::Bool(true)}, kNone},
               {"isAlwaysDisabled", {O(shape)}, kFalse},
               {"isDisabledWhenObjectInactive", {O(shape)}, kFalse},
               {"create", {Arg::RawHandle(0)}, kFalse},
               {"create", {S(scene)}, kFalse},
               {"isAlwaysDisabled", {Arg::RawHandle(9999)}, kFalse}},
              native);
        EXPECT_FALSE(shape->HasKind(ObjectAttributes::kTypeCollider));
        EXPECT_EQ(Meshes(), before + 1);
    }
}

TEST_F(ColliderPackageTest, TheSwitchesThroughBothAdapters)
{
    for (bool native : {false, true})
    {
        const float x = native ? 10.0f : 0.0f;
        Object*     o = Box(Vector3(x, 0, 0), ObjectAttributes::kTypeCollider, scene);
        ASSERT_EQ(HitAt(scene, x), o);
        Steps("always", {{"setAlwaysDisabled", {O(o), Arg::Bool(true)}, kNone}, {"isAlwaysDisabled", {O(o)}, kTrue}}, native);
        EXPECT_EQ(HitAt(scene, x), nullptr);
        Steps("not always", {{"setAlwaysDisabled", {O(o), Arg::Bool(false)}, kNone}}, native);
        EXPECT_EQ(HitAt(scene, x), o);

        // Disabled while inactive: an inactive object is missed, an active one hit, and
        // clearing the flag switches it on whatever the activity.
        Steps("when inactive",
              {{"setDisabledWhenObjectInactive", {O(o), Arg::Bool(true)}, kNone},
               {"isDisabledWhenObjectInactive", {O(o)}, kTrue}},
              native);
        EXPECT_EQ(HitAt(scene, x), o);
        // The new activity shows in the flags only after the scene update that follows, so the
        // update has to stay between this call and the probe.
        ASSERT_EQ(Run("object", "forceInactive", {O(o), Arg::Bool(true), Arg::Bool(false)}, native), kNone);
        scene->Update(0.02f, -1);
        ASSERT_EQ(o->GetActivityFlags() & Object::kActivityActive, 0u);
        EXPECT_EQ(HitAt(scene, x), nullptr);
        Steps("not when inactive", {{"setDisabledWhenObjectInactive", {O(o), Arg::Bool(false)}, kNone}}, native);
        EXPECT_EQ(HitAt(scene, x), o);
        // Makes the object active again before the next part, which starts from an enabled mesh
        // with both flags clear.
        ASSERT_EQ(Run("object", "forceInactive", {O(o), Arg::Bool(false), Arg::Bool(false)}, native), kNone);
        scene->Update(0.02f, -1);

        // A flag set to the value it has switches no mesh: meshes switched behind the
        // collider's back stay as they are.
        ASSERT_EQ(GeomStates(o), std::vector<bool>{true});
        // Taking the ODE geom itself lets the test flip the enabled bit without the collider
        // noticing, which makes a needless switch by a setter visible.
        const dGeomID geom = scene->GetDynamicsManager()->FindColliderMesh(o->GetColliderAttributes()->GetGeometryIDAt(0))->GetGeom();
        dGeomDisable(geom);
        Steps("same values, off", {{"setAlwaysDisabled", {O(o), Arg::Bool(false)}, kNone}, {"setDisabledWhenObjectInactive", {O(o), Arg::Bool(false)}, kNone}}, native);
        EXPECT_EQ(GeomStates(o), std::vector<bool>{false});
        dGeomEnable(geom);
        // Here the flag really changes from false to true, so the mesh enabled by hand one line
        // earlier is switched off.
        Steps("always again", {{"setAlwaysDisabled", {O(o), Arg::Bool(true)}, kNone}}, native);
        EXPECT_EQ(GeomStates(o), std::vector<bool>{false});
        dGeomEnable(geom);
        // The flag is already true, so the mesh enabled by hand stays enabled; a setter that
        // applied its value every time would leave false here.
        Steps("same values, on", {{"setAlwaysDisabled", {O(o), Arg::Bool(true)}, kNone}}, native);
        EXPECT_EQ(GeomStates(o), std::vector<bool>{true});

        // A flag set outside every scene is kept and applied when the meshes are built.
        Object* outside = Box(Vector3(x, 0, 10), ObjectAttributes::kTypeCollider);
        Steps("outside", {{"setAlwaysDisabled", {O(outside), Arg::Bool(true)}, kNone}, {"isAlwaysDisabled", {O(outside)}, kTrue}}, native);
        ASSERT_TRUE(scene->AddObject(outside));
        outside->Release();
        // Proves that the mesh was built; without this, the missed probe below could also mean
        // that there was no mesh at all.
        ASSERT_EQ(outside->GetColliderAttributes()->GetGeometryIDCount(), 1u);
        EXPECT_EQ(HitAt(scene, x, 10), nullptr);
    }
}

TEST_F(ColliderPackageTest, AnAIModelDropsABallThroughItsFloor)
{
    // The handler reaches its own object through this.getObject(), so the same script would work
    // on whichever object carries the model.
    const std::string onDrop = "function Floor.onDrop() collider.setAlwaysDisabled(this.getObject(), true) end";
    Object* floor = Box(Vector3(0, 0, 0), ObjectAttributes::kTypeCollider, scene);
    Attach(floor, Model("Floor", {{"onDrop", onDrop}}));
    Object* ball = nullptr;
    Ball(scene, Vector3(0, 1.2f, 0), &ball);
    // Sixty steps of 1/60 make one second, in which the ball drops from 1.2 and settles with its
    // centre near 1.0.
    for (int frame = 0; frame < 60; ++frame) scene->Update(1.0f / 60, -1);
    const float resting = ball->GetTransform().GetGlobalTranslation().y;
    ASSERT_NEAR(resting, 1.0f, 0.05f) << "the ball lies on the floor's top";
    SendEvent(floor, "Floor", "onDrop");
    ASSERT_TRUE(floor->GetColliderAttributes()->IsAlwaysDisabled());
    for (int frame = 0; frame < 30; ++frame) scene->Update(1.0f / 60, -1);
    EXPECT_LT(ball->GetTransform().GetGlobalTranslation().y, 0.5f) << "below the floor's top";
}

TEST_F(ColliderPackageTest, ReadersAndUnchangingSettersAllocateNothing)
{
    Object* o = Box(Vector3(0, 0, 0), ObjectAttributes::kTypeCollider, scene);
    // The same handle serves both sides: Lua reads it as the global h, the native calls get it in
    // in[0].
    const uint32_t h = GlobalHandle("h", AIScriptHost::kHandleObject, o);
    // Both flags are clear already: the setters change nothing.
    ScriptCallRunner::LuaChunk chunk(host->GetLuaState(), "collider.setAlwaysDisabled(h, false) collider.setDisabledWhenObjectInactive(h, false)\n"
                                          "if collider.isAlwaysDisabled(h) or collider.isDisabledWhenObjectInactive(h) then return nil end\n"
                                          "return 1");
    ASSERT_TRUE(chunk.Loaded());
    // Runs the chunk once before the watch begins, so anything a first call sets up is not counted
    // against the loop.
    ASSERT_TRUE(chunk.CallGivesNumber());
    const NativeAPIFunction functions[] = {FindNative("collider", "isAlwaysDisabled"), FindNative("collider", "isDisabledWhenObjectInactive"),
                                           FindNative("collider", "setAlwaysDisabled"), FindNative("collider", "setDisabledWhenObjectInactive")};
    // Number of results each function returns, in the order of the array above: one for each
    // reader, none for each setter.
    const int results[] = {1, 1, 0, 0};
    for (NativeAPIFunction f : functions) ASSERT_NE(f, nullptr);
    Value in[2], out[2];
    in[0].SetHandle(h);
    in[1].SetBoolean(false);
    ScriptCallRunner::NoAllocationWatch watch;
    // Outcomes are only summed inside the loop and checked after the watch, so no assertion runs
    // in the watched stretch.
    int good = 0;
    for (int i = 0; i < 10000; ++i)
    {
        good += chunk.CallGivesNumber() ? 1 : 0;
        // All four get both arguments; the readers need only the handle and must accept the extra
        // boolean.
        for (int k = 0; k < 4; ++k) good += functions[k](2, in, out) == results[k] ? 1 : 0;
    }
    watch.Check();
    // Each round adds one for the chunk and four for the native functions, so 10000 rounds give
    // 50000.
    EXPECT_EQ(good, 10000 * 5);
}
} // namespace
