/*
 * Checks how script calls change an object's transform: switching inheritance options, binding to
 * a joint of the parent's skeleton, and the two deprecated interpolation calls. The fixture starts
 * the kernel and a game, builds the small hierarchy P, A, G, and hands the script host calls
 * through Run, either by Lua or by the native function table. Tests then compare the returned
 * values with what the C++ objects hold: flags, keys, stored translations and the joints' follower
 * lists. MakeObjects must run before a test touches P, A, G or joints, and Refresh must run before
 * a step whose dirty flags are checked. The last test takes the same binding through an AI model,
 * a scene update and a transform refresh.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "support/AIScriptKit.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

namespace
{
using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

const char* Adapter(bool native) { return native ? "native" : "Lua"; }

// A kernel with a current game whose host has the object package open; a skinned shape P
// (also a group) with the joints "Hand" and "Foot", its child A (a group too) and A's child G.
class ObjectTransformOptionsTest : public ::testing::Test
{
protected:
    // The data path ends in a slash and points into the temporary directory, so what a test saves
    // lands there. The host belongs to the game, so it is fetched only once the game exists.
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("object")));
    }
    void TearDown() override
    {
        // Objects go first because DropObjects also resets the handles of the host, which must
        // still exist then. The kernel lets go of the game before the fixture releases it.
        DropObjects();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }

    // Returns a mesh with a reference that the caller must release. Joints are added before the
    // bind poses are computed, and the skinned flag is added to the flags the mesh already has.
    // The local reference to the skeleton is dropped once the mesh has it.
    static GFXMesh* SkinnedMesh(std::initializer_list<const char*> jointNames)
    {
        ResourceFactory* resources = Kernel::GetInstance().GetResourceFactory();
        GFXMesh*     mesh     = static_cast<GFXMesh*>(resources->NewResource(kResourceTypeMesh, String("Meshes/body")));
        GFXSkeleton* skeleton = static_cast<GFXSkeleton*>(resources->NewResource(kResourceTypeSkeleton, String("Skeletons/body")));
        EXPECT_TRUE(mesh && skeleton);
        if (!mesh || !skeleton) return nullptr;
        for (const char* name : jointNames) EXPECT_TRUE(skeleton->AddJoint(String(name))) << name;
        skeleton->ComputeBindPoses();
        mesh->SetSkeleton(skeleton);
        mesh->SetFlags(mesh->GetFlags() | GFXMesh::kFlagSkinned);
        skeleton->Release();
        return mesh;
    }

    // The id is a fixed base plus the number of live objects, so P, A and G get 0x80000400,
    // 0x80000401 and 0x80000402 and a fourth object gets 0x80000403. Ids repeat after DropObjects
    // empties the list, so old objects must be gone before new ones are made.
    Object* Make(uint32_t kinds)
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(kinds, 0x80000400u + uint32_t(made.size()));
        EXPECT_NE(o, nullptr);
        if (o) made.push_back(o);
        return o;
    }
    // A failed ASSERT leaves only this helper; the calling test records the failure and carries
    // on.
    static void Adopt(Object* parent, Object* child) { ASSERT_TRUE(parent->GetGroupAttributes()->AddChild(child, false, -1)); }

    // P at (10, 0, 0); A at (1, 0, 0) under it, turned and scaled; G under A.
    void MakeObjects()
    {
        // Starting from an empty list lets a test call this once per adapter and get default
        // options, no bindings and fresh handles each time.
        DropObjects();
        P = Make(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeGroup);
        A = Make(ObjectAttributes::kTypeGroup);
        G = Make(0);
        ASSERT_TRUE(P && A && G);
        GFXMesh* mesh = SkinnedMesh({"Hand", "Foot"});
        ASSERT_TRUE(P->GetShapeAttributes()->SetMesh(mesh));
        mesh->Release();
        // Borrowed from P's mesh instance, so it has to be fetched again whenever P is given
        // another mesh.
        joints = P->GetShapeAttributes()->GetMeshInstance()->GetSkeletonInstance();
        ASSERT_NE(joints, nullptr);
        Adopt(P, A);
        Adopt(A, G);
        P->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kParentSpace);
        A->GetTransform().SetTranslation(Vector3(1, 0, 0), Transform::kParentSpace);
        Quaternion q;
        // The angle is -30 degrees in radians. Rotation and a scale of 2 on A make it visible if
        // an option change were to rewrite the stored values.
        q.SetFromEulerAngles(0.0f, -0.5235988f, 0.0f);
        A->GetTransform().SetRotation(q, Transform::kParentSpace);
        A->GetTransform().SetScale(Vector3(2, 2, 2));
        Refresh();
    }
    // Used between passes and at teardown; an empty list is fine. P, A and G keep their old
    // addresses afterwards and must not be used until MakeObjects runs again.
    void DropObjects()
    {
        // Children leave their groups first, so no object outlives a list that names it.
        for (Object* o : made)
            if (Object* parent = o->GetParent()) parent->GetGroupAttributes()->RemoveChild(o);
        // Releases in reverse order of creation, so G goes before A and A before P.
        for (auto it = made.rbegin(); it != made.rend(); ++it) (*it)->Release();
        made.clear();
        joints = nullptr;
        host->ResetHandles();
    }
    // Transforms up to date and bounds not flagged.
    void Refresh()
    {
        // Walks in creation order, which puts P before A and A before G. Clearing the flags here
        // is what lets a test attribute a raised flag to the one call that follows.
        for (Object* o : made)
        {
            o->GetTransform().Update();
            o->SetActivityFlag(Object::kActivityBoundsOutOfDate, false);
        }
    }
    static bool Dirty(const Object* o) { return o->GetTransform().TestFlag(Transform::kGlobalDirty); }
    static bool BoundsFlagged(const Object* o) { return (o->GetActivityFlags() & Object::kActivityBoundsOutOfDate) != 0; }

    // A null object is allowed and gives a handle argument that names nothing.
    Arg H(Object* o) { return Arg::Handle(AIScriptHost::kHandleObject, o); }
    // The same entry name and arguments go to either adapter, so one expectation covers both;
    // native picks the function table instead of Lua.
    Results Run(const char* entry, std::vector<Arg> args, bool native)
    {
        return ScriptCallRunner::Run(*host, "object", ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    // The three numbers of a getter, within float tolerance.
    ::testing::AssertionResult Near(const Results& got, const Vector3& wanted)
    {
        // The count is checked first because the loop below indexes three results.
        if (got.size() != 3) return ::testing::AssertionFailure() << "got " << ScriptCallRunner::Show(got);
        for (int i = 0; i < 3; ++i)
            if (got[size_t(i)].type != Result::kNumber || std::fabs(got[size_t(i)].number - double((&wanted.x)[i])) > 2e-4)
                return ::testing::AssertionFailure() << "got " << ScriptCallRunner::Show(got);
        return ::testing::AssertionSuccess();
    }

    // Computes the pose with the joint at that position relative to the mesh.
    void Pose(const char* joint, const Vector3& position)
    {
        // Joints are looked up by the key computed from their name, not by the name itself. An
        // unknown name stops here, before the index is used.
        const uint8_t index = joints->GetSkeleton()->FindJoint(GFXSkeleton::ComputeJointKey(String(joint)));
        ASSERT_NE(index, GFXSkeleton::kNoJoint);
        // The joint state may be written only between BeginUpdate and EndUpdate, and SetDirty has
        // to come before the end so the change counts. Tests read a follower's translation
        // straight after this, with no further update call.
        joints->BeginUpdate(GFXSkeletonInstance::kModeWrite);
        joints->GetJointState(index).localPosition = position;
        joints->SetDirty();
        joints->EndUpdate();
    }
    const GFXSkeletonJointState& State(const char* joint) const
    {
        // There is no check for an unknown name here, so the joint must exist in the current
        // skeleton.
        return joints->GetJointState(joints->GetSkeleton()->FindJoint(GFXSkeleton::ComputeJointKey(String(joint))));
    }
    bool Follows(const char* joint, Object* o) const
    {
        // Followers are stored as transform addresses, so the search compares identity rather than
        // values.
        return State(joint).attachedTransforms.Find(&o->GetTransform()) != Array<Transform*>::kInvalidIndex;
    }
    // The flag is kept apart from the follower list; the tests check both because they must change
    // together.
    bool HasFollowers(const char* joint) const { return (State(joint).flags & GFXSkeletonJointState::kFlagHasAttachedTransforms) != 0; }

    Kernel&              kernel = Kernel::GetInstance();
    TempDir              dir;
    Game*                game   = nullptr;
    AIScriptHost*        host   = nullptr;
    // Holds one reference for each object that Make created; P, A and G below are plain pointers
    // into this list.
    std::vector<Object*> made;
    Object*              P = nullptr;
    Object*              A = nullptr;
    Object*              G = nullptr;
    GFXSkeletonInstance* joints = nullptr;
};

// Runs the whole table once per adapter on fresh objects. Since each row depends on the row before
// it, inserting or removing a row means working out the later masks again.
TEST_F(ObjectTransformOptionsTest, TheOptionChainThroughBothAdapters)
{
    // Options as a mask of bits 0 to 4 (the transform's flags 0x10000 to 0x100000); each step
    // starts from the state the step before left.
    struct Step
    {
        double   option;
        bool     enable;
        bool     wanted;
        // The bits expected after the step; a refused step repeats the mask of the previous row.
        uint32_t after;
    };
    // Turning scale on needs translation and rotation on, and turning rotation on needs
    // translation on. Rotation cannot go off while scale is on. Translation cannot go off from
    // 0x1F, but it can from 0x1B, where scale is off and rotation is still on, giving 0x1A.
    // Setting an option to the state it already has succeeds.
    const Step steps[] = {
        // from all five on
        {0, false, false, 0x1F}, // rotation and scale are inherited
        {1, false, false, 0x1F}, // scale is inherited
        {2, false, true, 0x1B},
        {0, false, true, 0x1A}, // rotation stays inherited
        {2, true, false, 0x1A}, // translation is not inherited
        {1, false, true, 0x18},
        {1, true, false, 0x18},
        {2, true, false, 0x18},
        {0, true, true, 0x19},
        {0, true, true, 0x19}, // already on: still true
        {2, true, false, 0x19}, // rotation is not inherited
        {1, true, true, 0x1B},
        {2, true, true, 0x1F},
        {2, false, true, 0x1B},
        {1, false, true, 0x19},
        {0, false, true, 0x18},
        // the last two switch freely
        {3, false, true, 0x10},
        {3, false, true, 0x10},
        {4, false, true, 0x00},
        {3, true, true, 0x08},
        {4, true, true, 0x18},
        {3, false, true, 0x10},
        {4, false, true, 0x00},
        // from every option off
        {1, true, false, 0x00},
        {0, true, true, 0x01},
        {1, true, true, 0x03},
        {2, true, true, 0x07},
        // unknown options and -1, which reads as 0
        {5, true, false, 0x07},
        {5, false, false, 0x07},
        {-1, false, false, 0x07},
        {2, false, true, 0x03},
        {-1, false, true, 0x02},
        {-1, true, true, 0x03},
    };
    for (bool native : {false, true})
    {
        // The table ends at 0x03 but starts from 0x1F, so the second adapter needs new objects.
        MakeObjects();
        const Transform& t = A->GetTransform();
        // Taken as copies before the first step, so that later values can be compared with the
        // originals.
        const Vector3    translation = t.GetTranslation(), scale = t.GetScale();
        const Quaternion rotation    = t.GetRotation();
        // Space 0 is global: P's 10 plus A's 1 gives 11.
        EXPECT_TRUE(Near(Run("getTranslation", {H(A), 0}, native), Vector3(11, 0, 0))) << Adapter(native);
        for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
        {
            const Step& s = steps[i];
            SCOPED_TRACE(std::string(Adapter(native)) + " step " + std::to_string(i));
            Refresh();
            EXPECT_EQ(Run("setTransformOption", {H(A), s.option, Arg::Bool(s.enable)}, native), Results{Result::Boolean(s.wanted)});
            // Shifting by 16 turns the table's bits into flag positions, for example 0x1B into
            // 0x1B0000. Masking with all inheritance bits leaves the dirty flag out of the
            // comparison.
            EXPECT_EQ(t.GetFlags() & Transform::kAllInheritance, s.after << 16);
            // Option 5 lies beyond the mask, so the shifted value is 0 and the getter is expected
            // to answer false.
            for (int option = 0; option <= 5; ++option)
                EXPECT_EQ(Run("getTransformOption", {H(A), option}, native), Results{Result::Boolean(((s.after >> option) & 1) != 0)})
                    << "option " << option;
            // A true result marks the transform and its subtree for a global update; refused or
            // not, the bounds of the object, its ancestors and group descendants are flagged.
            EXPECT_EQ(Dirty(A), s.wanted);
            EXPECT_EQ(Dirty(G), s.wanted);
            // The global update spreads downwards only, so the parent stays clean, whereas the
            // bounds flag also travels up to P.
            EXPECT_FALSE(Dirty(P));
            for (const Object* o : {P, A, G}) EXPECT_TRUE(BoundsFlagged(o));
            // The stored numbers are never converted: the global position jumps.
            EXPECT_EQ(t.GetTranslation(), translation);
            EXPECT_EQ(t.GetScale(), scale);
            // (each refresh normalises the rotation again, which may move its last bit)
            EXPECT_NEAR(std::fabs(Quaternion::Dot(t.GetRotation(), rotation)), 1.0f, 1e-6f);
            // With translation inherited the global x is 10 + 1 = 11; without it the stored 1 is
            // itself the global value.
            EXPECT_TRUE(Near(Run("getTranslation", {H(A), 0}, native), Vector3((s.after & 1) ? 11.0f : 1.0f, 0, 0)));
        }

        // A handle that names nothing: false, and nothing flagged.
        Refresh();
        // Option 0 of A is on at this point, so a false answer from the getter comes from the
        // handle and not from A's state.
        for (Arg bad : {Arg::RawHandle(0), Arg::RawHandle(9999), Arg::Handle(AIScriptHost::kHandleObject, nullptr)})
        {
            EXPECT_EQ(Run("setTransformOption", {bad, 2, Arg::Bool(false)}, native), Results{Result::Boolean(false)});
            EXPECT_EQ(Run("getTransformOption", {bad, 0}, native), Results{Result::Boolean(false)});
        }
        EXPECT_FALSE(BoundsFlagged(A));
        DropObjects();
    }
}

// Follows one child through binding, failed rebinding, a change of joint, unbinding and
// re-parenting. The steps share A, so each relies on the binding left by the one before.
TEST_F(ObjectTransformOptionsTest, BindingToAJointOfTheParentSkeletonThroughBothAdapters)
{
    const Results yes{Result::Boolean(true)}, no{Result::Boolean(false)};
    for (bool native : {false, true})
    {
        SCOPED_TRACE(Adapter(native));
        MakeObjects();
        // An object remembers its joint by this key, which is why the checks below compare keys
        // and not joint indices.
        const uint32_t hand = GFXSkeleton::ComputeJointKey(String("Hand"));
        const uint32_t foot = GFXSkeleton::ComputeJointKey(String("Foot"));

        // The joint overwrites a translation the script made before.
        Run("setTranslation", {H(A), 5, 5, 5, 1}, native);
        EXPECT_EQ(Run("bindTransformToParentSkeletonJoint", {H(A), "Hand"}, native), yes);
        EXPECT_EQ(A->GetParentJointKey(), hand);
        EXPECT_TRUE(A->TestStateFlag(Object::kStateBoundToParentJoint));
        EXPECT_TRUE(Follows("Hand", A));
        // Writing the pose is what replaces the (5, 5, 5) set by the script; the parent-space
        // translation becomes the joint's (0, 2, 0).
        Pose("Hand", Vector3(0, 2, 0));
        EXPECT_TRUE(Near(Run("getTranslation", {H(A), 1}, native), Vector3(0, 2, 0)));

        // Names the skeleton lacks keep the binding: the CRC-32 is case sensitive.
        for (Arg name : {Arg("hand"), Arg("Arm"), Arg(""), Arg::Nil(), Arg(7)})
        {
            // A failed lookup must come before any detaching, or A would lose Hand here.
            EXPECT_EQ(Run("bindTransformToParentSkeletonJoint", {H(A), name}, native), no) << name.text;
            EXPECT_EQ(A->GetParentJointKey(), hand);
            EXPECT_TRUE(Follows("Hand", A));
        }

        // A second joint takes the transform from the first.
        EXPECT_EQ(Run("bindTransformToParentSkeletonJoint", {H(A), "Foot"}, native), yes);
        EXPECT_EQ(A->GetParentJointKey(), foot);
        // Both the list and the flag must be cleared on the old joint, otherwise Hand and Foot
        // would compete for the same transform.
        EXPECT_TRUE(State("Hand").attachedTransforms.IsEmpty());
        EXPECT_FALSE(HasFollowers("Hand"));
        EXPECT_TRUE(Follows("Foot", A));
        EXPECT_TRUE(HasFollowers("Foot"));

        // Unbound, a later pose leaves the object where the script puts it.
        EXPECT_EQ(Run("unbindTransformFromParentSkeletonJoint", {H(A)}, native), Results{});
        EXPECT_EQ(A->GetParentJointKey(), Object::kNoJoint);
        EXPECT_FALSE(A->TestStateFlag(Object::kStateBoundToParentJoint));
        EXPECT_FALSE(HasFollowers("Foot"));
        Run("setTranslation", {H(A), 7, 0, 0, 1}, native);
        // Both joints are moved, so a leftover link to either the latest or the earlier one would
        // show up in the translation.
        Pose("Foot", Vector3(0, 3, 0));
        Pose("Hand", Vector3(0, 4, 0));
        EXPECT_TRUE(Near(Run("getTranslation", {H(A), 1}, native), Vector3(7, 0, 0)));

        // Re-parenting a bound child unbinds it.
        Object* Q = Make(ObjectAttributes::kTypeGroup);
        // Bound again first, since the unbinding above would otherwise make the next checks pass
        // without any effect from setParent.
        EXPECT_EQ(Run("bindTransformToParentSkeletonJoint", {H(A), "Hand"}, native), yes);
        Run("setParent", {H(A), H(Q), Arg::Bool(false)}, native);
        ASSERT_EQ(A->GetParent(), Q);
        EXPECT_EQ(A->GetParentJointKey(), Object::kNoJoint);
        EXPECT_FALSE(HasFollowers("Hand"));

        // Parents that offer no skeleton: false, and the binding in place stays.
        Object* plain = Make(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeGroup);
        // This shape has had a null mesh set explicitly, while bare never had SetMesh called; the
        // two cases are tested separately.
        ASSERT_TRUE(plain->GetShapeAttributes()->SetMesh(nullptr));
        Object* bare = Make(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeGroup); // no mesh instance at all
        Object* o    = Make(0);
        // Covers a group without a shape, the two shapes without a skeleton and no parent at all.
        // The cast gives the null the same type as the other entries, which the braced list needs.
        for (Object* parent : {Q, plain, bare, static_cast<Object*>(nullptr)})
        {
            if (parent) Adopt(parent, o);
            // Called directly, this stores the key without needing a skeleton. The arbitrary value
            // serves as a marker that the refused script call must leave alone.
            o->BindToParentSkeletonJoint(0x1234u);
            EXPECT_EQ(Run("bindTransformToParentSkeletonJoint", {H(o), "Hand"}, native), no);
            EXPECT_EQ(o->GetParentJointKey(), 0x1234u);
            // Clears the marker before o leaves its parent, so the next parent starts with an
            // unbound, unparented child.
            o->BindToParentSkeletonJoint(Object::kNoJoint);
            if (parent) { ASSERT_TRUE(parent->GetGroupAttributes()->RemoveChild(o)); }
        }

        // Handles that name nothing: false, or nothing done.
        for (Arg bad : {Arg::RawHandle(0), Arg::RawHandle(9999)})
        {
            EXPECT_EQ(Run("bindTransformToParentSkeletonJoint", {bad, "Hand"}, native), no);
            EXPECT_EQ(Run("unbindTransformFromParentSkeletonJoint", {bad}, native), Results{});
        }
        DropObjects();
    }
}

// The skeleton numbers its joints with bytes: 255 joints at most, the last one bindable.
TEST_F(ObjectTransformOptionsTest, TheLastOfTwoHundredFiftyFiveJointsCanBeBound)
{
    // Supplies the hierarchy; P's two-joint mesh is replaced below by one with 255 joints.
    MakeObjects();
    std::vector<std::string> names;
    for (int i = 0; i < 255; ++i) names.push_back("J" + std::to_string(i));
    ResourceFactory* resources = kernel.GetResourceFactory();
    GFXMesh*         mesh      = static_cast<GFXMesh*>(resources->NewResource(kResourceTypeMesh, String("Meshes/many")));
    GFXSkeleton*     skeleton  = static_cast<GFXSkeleton*>(resources->NewResource(kResourceTypeSkeleton, String("Skeletons/many")));
    ASSERT_TRUE(mesh && skeleton);
    for (const std::string& name : names) ASSERT_TRUE(skeleton->AddJoint(String(name.c_str())));
    // J0 to J254 already fill indices 0 to 254, so one more joint has to be refused.
    EXPECT_FALSE(skeleton->AddJoint(String("J255")));
    skeleton->ComputeBindPoses();
    mesh->SetSkeleton(skeleton);
    mesh->SetFlags(mesh->GetFlags() | GFXMesh::kFlagSkinned);
    ASSERT_TRUE(P->GetShapeAttributes()->SetMesh(mesh));
    mesh->Release();
    // The pointer that MakeObjects stored belongs to the earlier mesh, so it is replaced before
    // Pose or Follows uses it.
    joints = P->GetShapeAttributes()->GetMeshInstance()->GetSkeletonInstance();
    ASSERT_EQ(joints->GetJointCount(), 255u);

    // The name at index 254 is searched for instead of assuming J254, so the test doesn't depend
    // on how the skeleton orders its joints.
    std::string last;
    for (const std::string& name : names)
        if (skeleton->FindJoint(GFXSkeleton::ComputeJointKey(String(name.c_str()))) == 254) last = name;
    // Kept until now because the search above used it; from here on the joints are reached through
    // the skeleton instance.
    skeleton->Release();
    ASSERT_FALSE(last.empty());
    for (bool native : {false, true})
    {
        EXPECT_EQ(Run("bindTransformToParentSkeletonJoint", {H(A), last}, native), Results{Result::Boolean(true)});
        EXPECT_TRUE(Follows(last.c_str(), A));
        Pose(last.c_str(), Vector3(0, 6, 0));
        EXPECT_EQ(A->GetTransform().GetTranslation(), Vector3(0, 6, 0));
        // The refused name leaves the binding to the last joint in place, so the unbind that
        // follows still has something to remove.
        EXPECT_EQ(Run("bindTransformToParentSkeletonJoint", {H(A), "J255"}, native), Results{Result::Boolean(false)});
        // The objects are not rebuilt between adapters here, so this unbind is what gives the
        // second pass an unbound A.
        Run("unbindTransformFromParentSkeletonJoint", {H(A)}, native);
        EXPECT_FALSE(HasFollowers(last.c_str()));
    }
}

TEST_F(ObjectTransformOptionsTest, TheDeprecatedInterpolationsAreLuaOnlyAndIgnoreThePlacement)
{
    // Neither name may appear in the native table, which is why the calls in this test pass false
    // and run through Lua.
    EXPECT_EQ(FindNative("object", "interpolateTranslation"), nullptr);
    EXPECT_EQ(FindNative("object", "interpolateRotation"), nullptr);
    MakeObjects();
    const double nan = std::nan("");
    struct Case
    {
        // The space argument that follows the start point. Values such as 99 and -7 give the same
        // result as each other, so it has no influence.
        double  ignored, factor;
        Vector3 wanted;
    };
    // The factor is limited to 0 to 1 and NaN counts as 0. From (0, 0, 0) to (8, 4, 0), a factor
    // of 0.25 gives (2, 1, 0), 2 gives the end point and -1 gives the start.
    const Case cases[] = {
        {99, 0.25, Vector3(2, 1, 0)}, {-7, 0.25, Vector3(2, 1, 0)}, {0, 2, Vector3(8, 4, 0)},
        {0, nan, Vector3(0, 0, 0)},   {0, -1, Vector3(0, 0, 0)},    {0, 1, Vector3(8, 4, 0)},
    };
    for (const Case& c : cases)
    {
        // Moves A far from both end points, so a result that blended from the current placement
        // would stand out.
        Run("setTranslation", {H(A), 50, 50, 50, 1}, false);
        Refresh();
        Run("interpolateTranslation", {H(A), 0, 0, 0, c.ignored, 8, 4, 0, 1, c.factor}, false);
        EXPECT_TRUE(Near(Run("getTranslation", {H(A), 1}, false), c.wanted)) << c.ignored << " " << c.factor;
        EXPECT_TRUE(Dirty(A) && Dirty(G));
        for (const Object* o : {P, A, G}) EXPECT_TRUE(BoundsFlagged(o));
    }
    // The space is read: a global position under P at (10, 0, 0).
    Run("interpolateTranslation", {H(A), 10, 0, 0, 0, 20, 0, 0, 0, 0.5}, false);
    // Half way between global x 10 and 20 is 15, and taking off P's 10 leaves 5 in parent space.
    EXPECT_TRUE(Near(Run("getTranslation", {H(A), 1}, false), Vector3(5, 0, 0)));

    struct Turn
    {
        double  factor;
        Vector3 wanted;
    };
    // Factors 3 and NaN are treated as 1 and 0. The vector in the 0.5 row is a filler, because the
    // loop compares that case with a quaternion instead.
    const Turn turns[] = {{1, Vector3(0, 90, 0)}, {0, Vector3(10, 20, 30)}, {0.5, Vector3(0, 0, 0)}, {3, Vector3(0, 90, 0)}, {nan, Vector3(10, 20, 30)}};
    for (const Turn& turn : turns)
    {
        Run("setRotation", {H(A), 45, 45, 45, 1}, false);
        Refresh();
        Run("interpolateRotation", {H(A), 10, 20, 30, 5, 0, 90, 0, 1, turn.factor}, false);
        if (turn.factor == 0.5)
        {
            // Half way from (10, 20, 30) to (0, 90, 0): the blend of the two stored rotations.
            Quaternion s, e;
            // Script angles are in degrees and are stored with the opposite sign, hence the minus
            // and the factor of pi / 180.
            s.SetFromEulerAngles(-10 * 0.017453292f, -20 * 0.017453292f, -30 * 0.017453292f);
            e.SetFromEulerAngles(0.0f, -90 * 0.017453292f, 0.0f);
            const Quaternion half = Quaternion::Slerp(s, e, 0.5f);
            const Quaternion& r   = A->GetTransform().GetRotation();
            // The absolute value is used because a quaternion and its negation describe the same
            // rotation; a dot product of 1 means they match.
            EXPECT_NEAR(std::fabs(r.x * half.x + r.y * half.y + r.z * half.z + r.w * half.w), 1.0f, 1e-5f);
        }
        else EXPECT_TRUE(Near(Run("getRotation", {H(A), 1}, false), turn.wanted)) << turn.factor;
        EXPECT_TRUE(Dirty(A) && Dirty(G));
        for (const Object* o : {P, A, G}) EXPECT_TRUE(BoundsFlagged(o));
    }

    // A handle that names nothing: nothing happens, and no script error.
    Refresh();
    Run("interpolateTranslation", {Arg::RawHandle(0), 0, 0, 0, 0, 8, 4, 0, 1, 1}, false);
    Run("interpolateRotation", {Arg::RawHandle(0), 0, 0, 0, 0, 0, 90, 0, 1, 1}, false);
    EXPECT_FALSE(BoundsFlagged(A));
}

// An AI model on a child of a skinned shape binds it to a joint when it starts; once the pose
// moves the joint, the frame's refresh before drawing places the child at the joint.
TEST_F(ObjectTransformOptionsTest, AModelBindsItsObjectAndTheDrawnFrameShowsItAtTheJoint)
{
    // The folder must exist before the model is built and saved under the data path.
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    // The script first moves the object to (4, 4, 4), so a missing joint update would leave a
    // visibly different position. The result of the bind goes into a global that the test can
    // read.
    const std::string onInit =
        "function Rider.onInit()\n"
        "  object.setTranslation(this.getObject(), 4, 4, 4, object.kParentSpace)\n"
        "  bBound = object.bindTransformToParentSkeletonJoint(this.getObject(), \"Hand\")\n"
        "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Rider", {}, {}, {}, {{"onInit", onInit}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());

    MakeObjects();
    ASSERT_TRUE(A->CreateAIController());
    ASSERT_NE(A->GetAIController()->AddInstance(model), nullptr);
    Scene scene;
    // Only P is added; A, which carries the controller, comes along as its child.
    ASSERT_TRUE(scene.AddObject(P));
    // This update runs onInit, so the binding exists only from here on and the pose must be
    // changed afterwards.
    scene.Update(0.016f, 1);
    lua_State* lua = host->GetLuaState();
    // Pushes one value on the Lua stack, which the pop below takes off again to leave the stack as
    // it was.
    lua_getglobal(lua, "bBound");
    EXPECT_TRUE(lua_toboolean(lua, -1));
    lua_pop(lua, 1);
    ASSERT_TRUE(Follows("Hand", A));

    Pose("Hand", Vector3(0, 2, 0));
    scene.RefreshTransforms();
    const Matrix44& m = A->GetTransform().GetGlobalMatrix();
    // Guards the divisions below, which bring the translation in elements 12 to 14 to a weight of
    // 1.
    ASSERT_GT(std::fabs(m[15]), 1e-6f);
    // P's 10 plus the joint's 0 gives x = 10, and the joint's 2 gives y = 2. The script's own
    // translation would have given 14 and 4.
    EXPECT_NEAR(m[12] / m[15], 10.0f, 1e-4f);
    EXPECT_NEAR(m[13] / m[15], 2.0f, 1e-4f);
    EXPECT_NEAR(m[14] / m[15], 0.0f, 1e-4f);
    EXPECT_FALSE(Dirty(A));

    // The scene gives up P before the objects are released, and the model goes last because A's
    // controller holds an instance of it.
    scene.Clear();
    DropObjects();
    model->Release();
}
} // namespace
