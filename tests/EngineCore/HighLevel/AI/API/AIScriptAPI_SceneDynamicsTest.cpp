/*
 * Exercises the scene script entries that combine a group of boxes into one runtime object and
 * that read and set a scene's dynamics. Calls go through the Lua binding, the native binding or
 * both, and the results are compared with the engine's own state: the runtime table, the merged
 * mesh and the physics world. The fixture builds groups in a second scene, takes a snapshot of
 * them before a call and compares it afterwards, so a combination that altered its source shows
 * up. Further tests fail allocations one after another, watch that repeated calls allocate
 * nothing, and let bodies fall to see that the settings reach the simulation.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <memory>
#include <ode/ode.h>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"
#include "CollisionSceneFixture.h"
#include "PackageSteps.h"

using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

namespace
{
typedef VekX::AIVariable Value;
typedef ObjectAttributes OA;

const Results kNone;
const uint32_t kBoxShape = OA::kTypeShape;

Result  N(double v) { return Result::Number(v); }
Results V(double x, double y, double z) { return {N(x), N(y), N(z)}; }

// Asks the ODE world itself and not the manager, because the two can differ: after a scene is
// cleared the world is back at its default. The components are narrowed to float so that they
// compare exactly with a Vector3.
Vector3 WorldGravity(const Scene& s)
{
    dVector3 g;
    dWorldGetGravity(s.GetDynamicsManager()->GetWorld(), g);
    return Vector3(float(g[0]), float(g[1]), float(g[2]));
}

// What combining must leave as it was: the group's children, their mesh instances and meshes,
// and the reference counts of the children and of the box mesh.
struct GroupState
{
    // Addresses kept for identity alone. Three entries are pushed per child in child order, so a
    // swapped, replaced or rebuilt part makes the lists differ.
    std::vector<const void*> parts;
    // The box mesh's count comes first, then the group's, then one per child. A reference leaked
    // or dropped by a combination changes one of them.
    std::vector<uint32_t>    counts;
    bool operator==(const GroupState& o) const { return parts == o.parts && counts == o.counts; }
};

// Adds to the collision fixture what the combining tests share: building a turned and scaled
// group, taking its snapshot, and turning a script result back into an object pointer.
class SceneDynamicsPackageTest : public CollisionSceneFixture
{
protected:
    // A group at that global position, turned a quarter about Y and scaled 2, with one child
    // a kind mask: a box shape when the mask has the shape kind, else a plain object of those
    // kinds; the children stand side by side along the group's X axis.
    Object* Group(const Vector3& at, const std::vector<uint32_t>& children, Scene* into)
    {
        Object* group = kernel.GetObjectFactory()->CreateObject(OA::kTypeGroup, 0);
        Quaternion turn;
        // The turn and the scale are there so that a combination which ignored the group's
        // transform would put the boxes in visibly wrong places.
        turn.SetFromAxisAngle(Vector3(0, 1, 0), 3.14159265f / 2);
        group->GetTransform().SetRotation(turn, Transform::kParentSpace);
        group->GetTransform().SetScale(Vector3(2, 2, 2));
        for (size_t i = 0; i < children.size(); ++i)
        {
            Object* child = kernel.GetObjectFactory()->CreateObject(children[i], 0);
            if (children[i] & OA::kTypeShape)
            {
                EXPECT_TRUE(child->GetShapeAttributes()->SetMesh(box));
            }
            // Child i stands at x = 2i - 1 in the group's space: -1, 1, 3 and so on. The boxes
            // reach 0.5 to either side, so neighbours leave a gap of 1 and never touch.
            child->GetTransform().SetTranslation(Vector3(2.0f * float(i) - 1.0f, 0, 0), Transform::kParentSpace);
            EXPECT_TRUE(group->GetGroupAttributes()->AddChild(child, false, -1));
            // Gives up the reference that creation returned. From here on the child lives by the
            // group's hold on it, and the counts in a snapshot start from that state.
            child->Release();
        }
        return Place(group, at, into);
    }
    // Also accepts an object that is no group: the snapshot then holds just the two counts, since
    // the group attributes are asked for only after the kind test. A child without a shape or mesh
    // still adds its three parts, two of them null, so the positions in the list stay comparable.
    GroupState StateOf(Object* group)
    {
        GroupState state;
        state.counts.push_back(box->GetRefCount());
        state.counts.push_back(group->GetRefCount());
        if (ObjectGroupAttributes* g = group->HasKind(OA::kTypeGroup) ? group->GetGroupAttributes() : nullptr)
            for (uint32_t i = 0; i < g->GetChildCount(); ++i)
            {
                Object*          child    = g->GetChildAt(i);
                GFXMeshInstance* instance = child->GetShapeAttributes() ? child->GetShapeAttributes()->GetMeshInstance() : nullptr;
                state.parts.push_back(child);
                state.parts.push_back(instance);
                state.parts.push_back(instance ? instance->GetMesh() : nullptr);
                state.counts.push_back(child->GetRefCount());
            }
        return state;
    }
    // Null unless the call gave exactly one result and that is a handle of the object kind. A nil
    // result therefore becomes null, which callers assert on before they use the pointer.
    static Object* ObjectOf(const Results& r)
    {
        return r.size() == 1 && r[0].type == Result::kHandle && r[0].kind == AIScriptHost::kHandleObject
                   ? static_cast<Object*>(r[0].target)
                   : nullptr;
    }
    float Height(Object* o) { return o->GetTransform().GetGlobalTranslation().y; }
};

// Runs three kinds of group through both bindings and checks what a successful combination
// promises: one new runtime object with the next identifier, registered in the game and in the
// target scene, hidden, placed like the group, and carrying a single merged subset.
TEST_F(SceneDynamicsPackageTest, CombiningAGroupIntoARuntimeObject)
{
    struct Case
    {
        const char*           what;
        std::vector<uint32_t> children;
        bool                  sensor; // on the first child
        bool                  collider;
    };
    const Case cases[] = {
        {"two boxes with colliders", {kBoxShape | OA::kTypeCollider, kBoxShape | OA::kTypeCollider}, false, true},
        {"two boxes without colliders", {kBoxShape, kBoxShape}, false, false},
        {"a box with a sensor", {kBoxShape | OA::kTypeSensor, kBoxShape}, true, false},
    };
    // Raised by 20 before use, so the six groups stand at x = 40, 60, up to 140. Combined objects
    // of earlier rounds stay in the scene, and the distance keeps their colliders away from the
    // point a later round probes.
    float x = 20;
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            const std::string what = std::string(c.what) + (native ? " (native)" : " (Lua)");
            // The group lies in the other scene: the combined object goes into this one.
            Object* group = Group(Vector3(x += 20, 1, 0), c.children, other);
            if (c.sensor)
            {
                uint32_t index;
                // The child was created with the sensor kind in its mask, which is what gives it
                // sensor attributes to add a shape to. The index is an output this test has no use
                // for.
                ASSERT_TRUE(group->GetGroupAttributes()->GetChildAt(0)->GetSensorAttributes()->AddShape(index));
            }
            // Taken after the sensor shape was added, so that the setup does not count as a change
            // made by the call.
            const GroupState before   = StateOf(group);
            // Read before the call: the identifier the game would hand out next is the one the
            // combined object must get, and the counter must then have moved by exactly one.
            const uint32_t   expected = game->GetNextRuntimeID();
            const uint32_t   table    = game->GetRuntimeObjects().GetCount();
            Object* target = ObjectOf(Run("scene", "combineRuntimeObjectsGroup", {S(scene), O(group)}, native));
            ASSERT_NE(target, nullptr) << what;
            EXPECT_EQ(target->GetID(), expected) << what;
            EXPECT_EQ(game->GetNextRuntimeID(), expected + 1) << what;
            EXPECT_EQ(game->GetRuntimeObjects().GetCount(), table + 1) << what;
            EXPECT_EQ(scene->GetObjectByID(expected), target) << what;
            EXPECT_FALSE(target->TestStateFlag(Object::kStateVisible)) << what;
            const Transform& t = target->GetTransform();
            const Transform& g = group->GetTransform();
            // Compared without a tolerance, so the target has to take over the group's local
            // transform as it is and not recompute it.
            EXPECT_TRUE(t.GetTranslation() == g.GetTranslation() && t.GetRotation() == g.GetRotation() && t.GetScale() == g.GetScale())
                << what;
            // One unnamed temporary mesh that holds both boxes.
            GFXMeshInstance* instance = target->GetShapeAttributes() ? target->GetShapeAttributes()->GetMeshInstance() : nullptr;
            ASSERT_TRUE(instance && instance->GetMesh()) << what;
            GFXMesh* mesh = instance->GetMesh();
            EXPECT_STREQ(mesh->GetName().Chars(), ResourceFactory::kTemporaryName) << what;
            ASSERT_EQ(mesh->GetSubsetCount(), 1u) << what;
            EXPECT_EQ(mesh->GetSubset(0)->GetVertexBuffer()->GetVertexCount(), 2 * kBoxVertexCount) << what;
            EXPECT_EQ(mesh->GetSubset(0)->GetIndexBuffer()->GetIndexCount(), 2 * kBoxIndexCount) << what;
            EXPECT_EQ(target->HasKind(OA::kTypeCollider), c.collider) << what;
            EXPECT_EQ(target->HasKind(OA::kTypeSensor), c.sensor) << what;
            if (c.sensor)
            {
                EXPECT_EQ(target->GetSensorAttributes()->GetShapeCount(), 1u) << what;
            }
            // The second box's middle, where the group's placement puts it.
            Vector3 second(1, 0, 0);
            // The middle of the second box in local space. The scale makes it 2 units long and the
            // quarter turn lays it along the world's Z axis, so the x stays that of the group. The
            // first box lies on the other side of the group's origin, so a collider built from
            // that one alone would be missed here.
            target->GetTransform().LocalToGlobal(second, true, true, true, true);
            // Without colliders on the children the probe has to find nothing, which shows that
            // combining does not add a collider of its own accord.
            EXPECT_EQ(HitAt(scene, second.x, second.z), c.collider ? target : nullptr) << what;
            EXPECT_TRUE(StateOf(group) == before) << what;
            EXPECT_EQ(group->GetGroupAttributes()->GetChildCount(), c.children.size()) << what;
        }
}

// Merging a group costs in proportion to its boxes: the merged subset's buffers are made once,
// its bounding box worked out once, and the result is the one of merging box after box.
TEST_F(SceneDynamicsPackageTest, CombiningAGroupCostsInProportionToItsBoxes)
{
    // The counts differ by 2048 / 256 = 8. Work in proportion to the boxes grows by about that
    // factor, while copying the merged buffers again for each added box would grow by about 64.
    const uint32_t sizes[2] = {256, 2048};
    Object*        groups[2];
    Object*        combined[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) groups[k] = Group(Vector3(float(k) * 100, 1, 0), std::vector<uint32_t>(sizes[k], kBoxShape), other);
    // Builds the callable to be timed for one size. The inner lambda must copy k, since it
    // outlives the outer call whose parameter k is. Its result is left in combined[k], where the
    // checks below pick it up.
    auto combine = [&](int k) {
        return [&, k] { combined[k] = ObjectOf(Run("scene", "combineRuntimeObjectsGroup", {S(scene), O(groups[k])}, false)); };
    };
    EXPECT_TRUE(CostRatio::Within("scene.combineRuntimeObjectsGroup, 2,048 boxes against 256", combine(0), combine(1), 8.0));
    for (int k = 0; k < 2; ++k)
    {
        const uint32_t n = sizes[k];
        ASSERT_NE(combined[k], nullptr) << n;
        GFXMesh* mesh = combined[k]->GetShapeAttributes()->GetMeshInstance()->GetMesh();
        ASSERT_EQ(mesh->GetSubsetCount(), 1u) << n;
        GFXMeshSubset* subset = mesh->GetSubset(0);
        ASSERT_EQ(subset->GetVertexBuffer()->GetVertexCount(), n * kBoxVertexCount) << n;
        ASSERT_EQ(subset->GetIndexBuffer()->GetIndexCount(), n * kBoxIndexCount) << n;
        // Box i stands at x = 2i - 1 in the group's space; its indices follow its vertices.
        auto expectNear = [n](const Vector3& got, const Vector3& want, const char* what) {
            EXPECT_LT((got - want).GetLength(), 1e-3f) << n << " " << what << " (" << got.x << ", " << got.y << ", " << got.z << ")";
        };
        const BoundingBox& bounds = subset->GetBoundingBox();
        // The first box has its middle at -1 and reaches 0.5 further, hence -1.5. For the far end
        // with 256 boxes, the last one stands at 2 * 255 - 1 = 509 and ends at 509.5, which is 2 *
        // 256 - 2.5.
        expectNear(bounds.min, Vector3(-1.5f, -0.5f, -0.5f), "bounds' minimum");
        expectNear(bounds.max, Vector3(2.0f * float(n) - 2.5f, 0.5f, 0.5f), "bounds' maximum");
        // Indices are read as 16-bit values, so the larger merge works only while 2048 *
        // kBoxVertexCount does not exceed 65536, that is with at most 32 vertices a box. Keep that
        // in mind before raising the sizes.
        const uint16_t* indices = static_cast<const uint16_t*>(subset->GetIndexBuffer()->GetData());
        for (uint32_t b : {0u, n / 2, n - 1})
            for (uint32_t i = 0; i < kBoxIndexCount; ++i)
            {
                const uint32_t index = indices[b * kBoxIndexCount + i];
                // Samples the first, the middle and the last box. The indices of box b must have
                // been shifted by b * kBoxVertexCount; unshifted ones would all point into the
                // first box and fall below this bound.
                ASSERT_GE(index, b * kBoxVertexCount) << n << " box " << b;
                ASSERT_LT(index, (b + 1) * kBoxVertexCount) << n << " box " << b;
            }
        // Steps over n * kBoxVertexCount - 1 whole vertices and then to the position inside the
        // last one. The expected corner is the box's maximum one, so this also depends on the
        // order of the vertices in the box mesh.
        const uint8_t* last = subset->GetVertexBuffer()->GetData() + size_t(n * kBoxVertexCount - 1) * subset->GetVertexBuffer()->GetStride() +
                              subset->GetVertexBuffer()->GetComponentOffset(GFXVertexBuffer::kComponentPosition);
        expectNear(GFXVertexBuffer::ReadVector(last), Vector3(2.0f * float(n) - 2.5f, 0.5f, 0.5f), "last vertex");
    }
}

// Goes through requests that have to be turned down, in both bindings, and checks that nothing
// remains of the attempt: a nil result, an unchanged runtime table, no new object in the scene and
// an untouched source.
TEST_F(SceneDynamicsPackageTest, RefusedCombinationsLeaveNoRuntimeObject)
{
    struct Case
    {
        const char*           what;
        std::vector<uint32_t> children; // empty: no child at all
        bool                  plain;    // a box that is no group
        // Replaces the handle concerned by the raw value 0, while the group itself is still built
        // so that its snapshot can be compared.
        bool                  badScene, badGroup;
    };
    const Case cases[] = {
        {"an object that is not a group", {}, true, false, false},
        {"a group without children", {}, false, false, false},
        {"a group with a light", {kBoxShape, OA::kTypeLight}, false, false, false},
        {"a group with a camera", {OA::kTypeCamera, kBoxShape}, false, false, false},
        {"only one of two children with a collider", {kBoxShape | OA::kTypeCollider, kBoxShape}, false, false, false},
        {"an invalid scene handle", {kBoxShape, kBoxShape}, false, true, false},
        {"an invalid group handle", {kBoxShape, kBoxShape}, false, false, true},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            const std::string what  = std::string(c.what) + (native ? " (native)" : " (Lua)");
            Object*           group = c.plain ? Box(Vector3(0, 0, 0), 0, other) : Group(Vector3(0, 0, 0), c.children, other);
            const GroupState  before  = StateOf(group);
            const uint32_t    next    = game->GetNextRuntimeID();
            const uint32_t    table   = game->GetRuntimeObjects().GetCount();
            const uint32_t    objects = scene->GetObjectCount();
            const Results     r = Run("scene", "combineRuntimeObjectsGroup",
                                      {c.badScene ? Arg::RawHandle(0) : S(scene), c.badGroup ? Arg::RawHandle(0) : O(group)}, native);
            EXPECT_EQ(r, Results{Result::Nil()}) << what << ": " << ScriptCallRunner::Show(r);
            // In the five cases with valid handles the identifier counter moves by one although
            // the table does not grow: the target is made first and taken away again when the
            // children turn out unsuitable.
            EXPECT_EQ(game->GetRuntimeObjects().GetCount(), table) << what;
            EXPECT_EQ(scene->GetObjectCount(), objects) << what;
            // One identifier was used when the target was made; none for a handle naming nothing.
            EXPECT_EQ(game->GetNextRuntimeID(), next + (c.badScene || c.badGroup ? 0 : 1)) << what;
            EXPECT_TRUE(StateOf(group) == before) << what;
        }
}

// The target is added to a scene that never held an object, so adding it must grow the scene's
// table. A failure at each allocation of the call in turn: nil with the game's runtime table
// as it was, or the combined object in the scene; the group is never touched. (The boxes have
// no colliders: the physics library takes a failed allocation for a fatal one.)
TEST_F(SceneDynamicsPackageTest, NoAllocationFailureLeavesARuntimeObjectOutsideEveryScene)
{
    // One group serves the whole sweep and its snapshot is taken once, so a reference lost in an
    // early round would still be noticed in the later ones.
    Object*                 group   = Group(Vector3(0, 0, 0), {kBoxShape, kBoxShape}, other);
    const GroupState        before  = StateOf(group);
    // Fetched as a plain function and called directly, so that no Lua call stands between arming
    // the failure and the code under test.
    const NativeAPIFunction combine = FindNative("scene", "combineRuntimeObjectsGroup");
    ASSERT_NE(combine, nullptr);
    bool     whole = false;
    uint32_t refusals = 0, refusalsAfterTheTarget = 0;
    // With skip = 0 the first allocation fails, with 1 the second, and so on. If a complete call
    // needs three blocks, rounds 0, 1 and 2 fail inside it and round 3 leaves the failure for the
    // probe, which ends the sweep. The bound of 5000 only stops a sweep that never gets there.
    for (uint32_t skip = 0; skip < 5000 && !whole; ++skip)
    {
        std::unique_ptr<Scene> fresh(new Scene());
        // Handles from the previous round refer to a scene that has been destroyed since. Both
        // registrations come before the failure is armed, so they use up none of the skipped
        // allocations.
        host->ResetHandles();
        Value                  in[2], out[1];
        in[0].SetHandle(host->RegisterHandle(AIScriptHost::kHandleScene, fresh.get(), false));
        in[1].SetHandle(host->RegisterHandle(AIScriptHost::kHandleObject, group, false));
        const uint32_t next  = game->GetNextRuntimeID();
        const uint32_t table = game->GetRuntimeObjects().GetCount();
        Memory::FailNextAllocations(1, skip);
        ASSERT_EQ(combine(2, in, out), 1);
        // The failure still armed: the call asked for no more than skip blocks.
        void* probe = Memory::Alloc(16, kMemoryTagNone, __FILE__, __LINE__);
        // Disarms the failure before the lookups and expectations below, so that they run with a
        // working allocator. It has to follow the probe, which needs the failure still armed to
        // detect it.
        Memory::FailNextAllocations(0);
        whole = probe == nullptr;
        if (probe) Memory::Free(probe, 16);
        Object* target = out[0].GetTag() == Value::kTagHandle
                             ? static_cast<Object*>(host->GetHandleTarget(out[0].GetHandle(), AIScriptHost::kHandleObject))
                             : nullptr;
        // A failed allocation does not have to mean a refusal, but an object that is returned must
        // be in the scene. It is destroyed while that scene still exists, and the table comparison
        // below then holds for both outcomes.
        if (target)
        {
            EXPECT_EQ(target->GetScene(), fresh.get()) << skip;
            EXPECT_TRUE(game->DestroyRuntimeObject(target->GetID(), false, true)) << skip;
        }
        else
        {
            ++refusals;
            // The counter has moved, so the target had already been made when the allocation
            // failed. These are the rounds in which the call must undo its own work.
            if (game->GetNextRuntimeID() == next + 1) ++refusalsAfterTheTarget;
            EXPECT_EQ(out[0].GetTag(), Value::kTagNil) << skip;
            EXPECT_EQ(fresh->GetObjectCount(), 0u) << skip;
        }
        EXPECT_EQ(game->GetRuntimeObjects().GetCount(), table) << skip;
        EXPECT_TRUE(StateOf(group) == before) << skip;
    }
    EXPECT_TRUE(whole) << "the sweep never reached a call without a failure";
    // Guards the sweep itself: without at least one failure after the target was made, the cleanup
    // would never have been put to the test.
    EXPECT_GT(refusalsAfterTheTarget, 0u);
    EXPECT_GE(refusals, refusalsAfterTheTarget);
}

// Plays one long list of calls against a scene of its own per binding. The steps depend on each
// other, because later reads expect what the last valid write left behind.
TEST_F(SceneDynamicsPackageTest, DynamicsSettingsThroughBothAdapters)
{
    const double step = SceneDynamicsManager::kDefaultTimeStep;
    for (bool native : {false, true})
    {
        std::unique_ptr<Scene> s(new Scene());
        const Arg              h = S(s.get());
        std::vector<PackageStep> steps = {
            {"getDynamicsTimeStep", {h}, {N(step)}},
            {"getDynamicsIterationsPerStep", {h}, {N(10)}},
            {"getDynamicsGravity", {h}, V(0, -9.81f, 0)},
        };
        // Iterations: unsigned, then kept in 1..100.
        const std::pair<double, double> rows[] = {{0, 1}, {500, 100}, {-3, 1}, {2.7, 2}, {7, 7}};
        for (const auto& row : rows)
        {
            // Reading back gives the second number of the row: 500 is cut to 100, 2.7 loses its
            // fraction, and -3 ends at 1. A negative count that wrapped to a huge unsigned one
            // would end at 100 instead.
            steps.push_back({"setDynamicsIterationsPerStep", {h, row.first}, kNone});
            steps.push_back({"getDynamicsIterationsPerStep", {h}, {N(row.second)}});
        }
        // Steps are stored as given.
        for (double value : {0.0, double(NAN), -1.0, 0.02})
        {
            // The order of the values matters: 0.02 comes last and is what the valid scene must
            // still hold after the calls with bad handles.
            steps.push_back({"setDynamicsTimeStep", {h, value}, kNone});
            steps.push_back({"getDynamicsTimeStep", {h}, {N(value)}});
        }
        steps.push_back({"setDynamicsGravity", {h, 0, -1, 0}, kNone});
        steps.push_back({"getDynamicsGravity", {h}, V(0, -1, 0)});
        // Invalid handles: the defaults, 0, 0, 0, and the setters change nothing.
        for (const Arg& bad : {Arg::RawHandle(0), Arg::RawHandle(9999), Arg::Handle(AIScriptHost::kHandleObject, s.get())})
        {
            // The three handles are the value 0, a number that was not registered here, and one of
            // the object kind whose target is this very scene. The last shows that the kind is
            // checked and not just the target.
            steps.push_back({"getDynamicsTimeStep", {bad}, {N(step)}});
            steps.push_back({"getDynamicsIterationsPerStep", {bad}, {N(10)}});
            steps.push_back({"getDynamicsGravity", {bad}, V(0, 0, 0)});
            steps.push_back({"setDynamicsTimeStep", {bad, 5}, kNone});
            steps.push_back({"setDynamicsIterationsPerStep", {bad, 50}, kNone});
            steps.push_back({"setDynamicsGravity", {bad, 1, 2, 3}, kNone});
        }
        // The last valid writes again: 0.02, the 7 of the final row and the gravity set before the
        // bad handles. The 5, 50 and (1, 2, 3) sent with those must not have arrived.
        steps.push_back({"getDynamicsTimeStep", {h}, {N(0.02)}});
        steps.push_back({"getDynamicsIterationsPerStep", {h}, {N(7)}});
        steps.push_back({"getDynamicsGravity", {h}, V(0, -1, 0)});
        RunPackageSteps(*host, "scene", "settings", steps, native);

        // A gravity that is not finite is refused with the manager's line.
        {
            LogCapture log;
            EXPECT_EQ(Run("scene", "setDynamicsGravity", {h, 0, NAN, 0}, native), kNone);
            EXPECT_TRUE(log.ContainsSubstring("refused: not finite"));
            // Both places are checked, the vector the manager stores and the one ODE uses, since a
            // refusal that came too late could have altered one of them.
            EXPECT_EQ(s->GetDynamicsManager()->GetGravity(), Vector3(0, -1, 0));
            EXPECT_EQ(WorldGravity(*s), Vector3(0, -1, 0));
        }
        // The clearing gives the world the default again; the stored vector then reaches it.
        s->Clear();
        ASSERT_EQ(WorldGravity(*s), Vector3(0, -9.81f, 0));
        // Hands over the same vector as before the clearing. A setter that returned early because
        // the value equals the last one given would leave the world at -9.81.
        EXPECT_EQ(Run("scene", "setDynamicsGravity", {h, 0, -1, 0}, native), kNone);
        EXPECT_EQ(WorldGravity(*s), Vector3(0, -1, 0));
    }
}

// Looks at the movement of bodies and not at stored numbers: a setting that is kept but never
// passed to the simulation would go unnoticed by the test above.
TEST_F(SceneDynamicsPackageTest, TheSettingsDriveTheBodies)
{
    for (bool native : {false, true})
    {
        // A step of 0 or NaN stops a falling body.
        for (double stop : {0.0, double(NAN)})
        {
            std::unique_ptr<Scene> s(new Scene());
            Object*                o = nullptr;
            Ball(s.get(), Vector3(0, 10, 0), &o);
            // Ten frames get the ball moving first, which the next assertion confirms. Otherwise a
            // ball that never fell would pass as one that was stopped.
            for (int frame = 0; frame < 10; ++frame) s->Update(1.0f / 60, -1);
            ASSERT_LT(Height(o), 10.0f);
            ASSERT_EQ(Run("scene", "setDynamicsTimeStep", {S(s.get()), stop}, native), kNone);
            const float height = Height(o);
            for (int frame = 0; frame < 60; ++frame) s->Update(1.0f / 60, -1);
            // Compared exactly, because with no valid step the body must not move at all, although
            // it already has a downward speed.
            EXPECT_EQ(Height(o), height) << stop;
            s->Clear();
        }

        // A gravity of (0, -1, 0) makes a body fall 1/9.81 as far over one second of frames.
        std::unique_ptr<Scene> earth(new Scene()), light(new Scene());
        ASSERT_EQ(Run("scene", "setDynamicsGravity", {S(light.get()), 0, -1, 0}, native), kNone);
        Object *a = nullptr, *b = nullptr;
        Ball(earth.get(), Vector3(0, 100, 0), &a);
        Ball(light.get(), Vector3(0, 100, 0), &b);
        for (int frame = 0; frame < 60; ++frame)
        {
            earth->Update(1.0f / 60, -1);
            light->Update(1.0f / 60, -1);
        }
        // Both balls run through the same 60 frames, so inaccuracies of the stepping affect them
        // alike and largely cancel out in the ratio. Free fall covers g / 2 in one second, about
        // 4.9 units against 0.5, and 2 percent of the ratio is allowed.
        const float ratio = (100 - Height(b)) / (100 - Height(a));
        EXPECT_NEAR(ratio, 1 / 9.81f, 0.02f / 9.81f);
        earth->Clear();
        light->Clear();
    }
}

TEST_F(SceneDynamicsPackageTest, AnAIModelTurnsItsScenesGravityUp)
{
    const std::string onInit = "function Lifter.onInit()\n"
                               "  scene.setDynamicsGravity(object.getScene(this.getObject()), 0, 2, 0)\n"
                               "end";
    Box(Vector3(0, 0, 0), OA::kTypeCollider, scene); // the floor
    // An object without any kinds is enough to carry the model, and its scene is what the handler
    // looks up.
    Object* lifter = Place(kernel.GetObjectFactory()->CreateObject(0, 0), Vector3(5, 0, 0), scene);
    Attach(lifter, Model("Lifter", {{"onInit", onInit}}));
    Object* ball = nullptr;
    Ball(scene, Vector3(0, 3, 0), &ball);
    scene->Update(1.0f / 60, -1);
    EXPECT_EQ(scene->GetDynamicsManager()->GetGravity(), Vector3(0, 2, 0)) << "onInit ran";
    // Taken after the update in which the handler ran, so the comparison below covers the 59
    // frames under the new gravity. The ball must end above this height and above its starting
    // height of 3.
    const float first = Height(ball);
    for (int frame = 0; frame < 59; ++frame) scene->Update(1.0f / 60, -1);
    EXPECT_GT(Height(ball), first);
    EXPECT_GT(Height(ball), 3.0f);
}

TEST_F(SceneDynamicsPackageTest, ReadersAndUnchangingSettersAllocateNothing)
{
    const uint32_t h = GlobalHandle("h", AIScriptHost::kHandleScene, scene);
    // The stored values again: nothing changes.
    ScriptCallRunner::LuaChunk chunk(host->GetLuaState(), "scene.setDynamicsGravity(h, 0, -9.81, 0) scene.setDynamicsIterationsPerStep(h, 10)\n"
                                          "scene.setDynamicsTimeStep(h, scene.getDynamicsTimeStep(h))\n"
                                          "local x, y, z = scene.getDynamicsGravity(h)\n"
                                          "return y + scene.getDynamicsIterationsPerStep(h)");
    ASSERT_TRUE(chunk.Loaded());
    // One run before the watch begins, so that anything set up on a first call is over by then.
    ASSERT_TRUE(chunk.CallGivesNumber());
    const char* const entries[] = {"getDynamicsTimeStep", "getDynamicsIterationsPerStep", "getDynamicsGravity",
                                   "setDynamicsGravity", "setDynamicsIterationsPerStep", "setDynamicsTimeStep"};
    // Runs parallel to entries, as do results and inputs: position k is the same function in the
    // four lists. A new entry needs an addition to each of them and to the counts of 6 and 7.
    const int         argc[]    = {1, 1, 1, 4, 2, 2};
    const int         results[] = {1, 1, 3, 0, 0, 0};
    NativeAPIFunction functions[6];
    for (int k = 0; k < 6; ++k) ASSERT_NE(functions[k] = FindNative("scene", entries[k]), nullptr) << entries[k];
    Value gravity[4], iterations[2], stepIn[2], out[3];
    gravity[0].SetHandle(h);
    gravity[1].SetNumber(0);
    gravity[2].SetNumber(-9.81f);
    gravity[3].SetNumber(0);
    iterations[0].SetHandle(h);
    iterations[1].SetNumber(10);
    stepIn[0].SetHandle(h);
    stepIn[1].SetNumber(SceneDynamicsManager::kDefaultTimeStep);
    // The three getters borrow the gravity array. With an argument count of 1 they are given
    // nothing but its first element, the scene handle.
    const Value* inputs[] = {gravity, gravity, gravity, gravity, iterations, stepIn};
    ScriptCallRunner::NoAllocationWatch watch;
    int good = 0;
    for (int i = 0; i < 10000; ++i)
    {
        good += chunk.CallGivesNumber() ? 1 : 0;
        // A native entry reports how many values it wrote, so comparing that count is a cheap
        // success test that needs no allocation of its own.
        for (int k = 0; k < 6; ++k) good += functions[k](argc[k], inputs[k], out) == results[k] ? 1 : 0;
    }
    watch.Check();
    // Seven successes per round: one for the Lua chunk and one for each of the six native
    // functions.
    EXPECT_EQ(good, 10000 * 7);
}
} // namespace
