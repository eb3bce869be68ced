/*
 * Checks how a skeleton instance turns joint inputs, such as local position and rotation, custom
 * offsets and overrides, into a model-space pose, skin matrices, bounds, attached transforms and
 * clone updates. Make builds a small skeleton by joint name, and SetSkeleton binds an instance to
 * it and computes the rest pose. After that a change takes effect through a bracket: BeginUpdate
 * in write mode, edits to the joint states, SetDirty, then EndUpdate, which does the computing.
 * Expected values come from the skeleton's bind pose and from RotateRef, not from the matrices
 * being tested.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <initializer_list>
#include <string>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"

namespace
{
// Parents are given by name, so a recipe can name a joint listed later, one that does not exist,
// or itself. The tests for stray joints and parent loops depend on that.
struct JointRecipe
{
    const char* name;
    const char* parent; // null: a root
    Vector3     position;
    Quaternion  rotation;
};

Quaternion AxisAngle(const Vector3& axis, float degrees)
{
    Quaternion q;
    q.SetFromAxisAngle(axis, degrees * 3.14159265f / 180.0f);
    return q;
}

// q^-1 (v, 0) q through the Hamilton product, independent of the matrix path the pose uses.
Vector3 RotateRef(const Vector3& v, const Quaternion& q)
{
    // The conjugate equals the inverse for unit quaternions only. In this order a product p * q
    // turns by p first and then by q, which is why a child's rotation is expected as local *
    // parent.
    const Quaternion r = q.GetConjugate() * Quaternion(v.x, v.y, v.z, 0.0f) * q;
    return Vector3(r.x, r.y, r.z);
}

void ExpectNear(const Vector3& a, const Vector3& b, const char* what, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// Compares component by component, so q and -q count as different although they are the same
// rotation. The tests therefore also pin down the sign.
void ExpectNear(const Quaternion& a, const Quaternion& b, const char* what, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
    EXPECT_NEAR(a.w, b.w, tolerance) << what;
}

class GFXSkeletonInstanceTest : public ::testing::Test
{
protected:
    // The kernel runs for one test at a time. Instances and transforms are locals of the test body
    // or deleted there, so they are gone before TearDown shuts the kernel down.
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance().Init(1)); }
    void TearDown() override { Kernel::GetInstance().Shutdown(); }

    // Works in two passes: the joints are all added first, then looked up by name and filled in,
    // so nothing depends on the index a joint ends up with. The caller owns the returned skeleton
    // and must release it.
    GFXSkeleton* Make(std::initializer_list<JointRecipe> joints)
    {
        GFXSkeleton* skeleton = nullptr;
        EXPECT_TRUE(GFXSkeleton::Create(skeleton));
        for (const JointRecipe& j : joints) EXPECT_TRUE(skeleton->AddJoint(String(j.name)));
        for (const JointRecipe& j : joints)
        {
            GFXSkeletonJoint& joint = skeleton->GetJointAt(Index(skeleton, j.name));
            joint.position          = j.position;
            joint.rotation          = j.rotation;
            // The parent is stored as a key and not checked against the skeleton. Binding an
            // instance is what resolves it to an index or to none.
            joint.parentKey         = j.parent ? GFXSkeleton::ComputeJointKey(String(j.parent)) : GFXSkeleton::kNoParent;
        }
        // Runs last, because a joint's bind pose builds on its parent's and so needs the local
        // poses and parent keys to be filled in.
        skeleton->ComputeBindPoses();
        return skeleton;
    }
    static uint8_t Index(const GFXSkeleton* skeleton, const char* name)
    {
        return skeleton->FindJoint(GFXSkeleton::ComputeJointKey(String(name)));
    }
    // Looks the name up in the instance's own skeleton, so the same name also works for a clone
    // bound to a different one. The reference stays good across updates and resets, and tests hold
    // on to it.
    static GFXSkeletonJointState& State(GFXSkeletonInstance& instance, const char* name)
    {
        return instance.GetJointState(Index(instance.GetSkeleton(), name));
    }

    // root -> child -> grandchild, plus a joint whose parent is not in the skeleton.
    GFXSkeleton* Chain()
    {
        return Make({{"root", nullptr, Vector3(0, 1, 0), AxisAngle(Vector3(0, 1, 0), 90)},
                     {"child", "root", Vector3(0, 2, 1), AxisAngle(Vector3(1, 0, 0), 30)},
                     {"grandchild", "child", Vector3(1, 0, 0), Quaternion::Identity()},
                     {"stray", "nowhere", Vector3(5, 0, 0), Quaternion::Identity()}});
    }
};

TEST_F(GFXSkeletonInstanceTest, BindsJointsToParentsAndRestsAtIdentitySkinMatrices)
{
    GFXSkeleton* skeleton = Chain();
    GFXSkeletonInstance instance;
    instance.SetSkeleton(skeleton);
    ASSERT_EQ(instance.GetJointCount(), 4u);
    // A joint index is one byte, and 255 stands for no parent.
    EXPECT_EQ(State(instance, "root").parentIndex, 255);
    EXPECT_EQ(State(instance, "child").parentIndex, Index(skeleton, "root"));
    EXPECT_EQ(State(instance, "grandchild").parentIndex, Index(skeleton, "child"));
    EXPECT_EQ(State(instance, "stray").parentIndex, 255) << "a parent key the skeleton lacks makes a root";
    // At rest the pose equals the bind pose, so the skin matrix must be the identity even for
    // turned joints. Elements 0, 5, 10 and 15, where e % 5 is 0, form the diagonal.
    for (uint32_t i = 0; i < instance.GetJointCount(); ++i)
        for (int e = 0; e < 16; ++e)
            EXPECT_NEAR(instance.GetJointState(i).skinMatrix[e], (e % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << "joint " << i << " element " << e;
    // The model-space rest pose: the grandchild sits one unit along the child's turned X axis.
    ExpectNear(State(instance, "grandchild").position, skeleton->GetJointAt(Index(skeleton, "grandchild")).bindPosition, "grandchild");
    skeleton->Release();
}

TEST_F(GFXSkeletonInstanceTest, ParentLoopsBecomeRoots)
{
    // a and b name each other; c hangs below the loop.
    GFXSkeleton* skeleton = Make({{"a", "b", Vector3(1, 0, 0), Quaternion::Identity()},
                                  {"b", "a", Vector3(0, 1, 0), Quaternion::Identity()},
                                  {"c", "b", Vector3(0, 0, 1), Quaternion::Identity()},
                                  {"self", "self", Vector3(0, 0, 2), Quaternion::Identity()}});
    GFXSkeletonInstance instance;
    instance.SetSkeleton(skeleton); // would not return with the loop kept
    // Which of the two links is cut is left open; one joint must become a root and the other keep
    // its parent. The joint c hangs off the loop without being part of it, so its link must
    // survive.
    const uint8_t a = State(instance, "a").parentIndex, b = State(instance, "b").parentIndex;
    EXPECT_TRUE((a == 255) != (b == 255)) << "exactly one link of the loop is cut";
    EXPECT_EQ(State(instance, "self").parentIndex, 255);
    EXPECT_EQ(State(instance, "c").parentIndex, Index(skeleton, "b"));
    skeleton->Release();
}

TEST_F(GFXSkeletonInstanceTest, ResetPoseRestoresInputsAndKeepsFlagsAndAttachments)
{
    GFXSkeleton* skeleton = Chain();
    GFXSkeletonInstance instance;
    instance.SetSkeleton(skeleton);
    Transform bound;
    GFXSkeletonJointState& child = State(instance, "child");
    ASSERT_TRUE(instance.AttachTransform(Index(skeleton, "child"), &bound));
    child.flags |= GFXSkeletonJointState::kFlagInheritsParentUniformScale;
    // Each input below gets a value that differs from its rest value, so that an input the reset
    // forgot would show.
    instance.BeginUpdate(GFXSkeletonInstance::kModeWrite);
    child.localPosition             = Vector3(9, 9, 9);
    child.customScale               = Vector3(3, 3, 3);
    child.customTranslation         = Vector3(1, 1, 1);
    child.customRotation            = AxisAngle(Vector3(0, 0, 1), 10);
    child.translationOverrideFactor = 0.5f;
    child.rotationOverrideFactor    = 0.5f;
    child.rotationOverride          = AxisAngle(Vector3(0, 0, 1), 40);
    instance.SetDirty();
    instance.EndUpdate();

    // Computes the pose as well, with no bracket around it: the model-space position is back at
    // the bind position and the instance is idle afterwards.
    instance.ResetPose();
    const GFXSkeletonJoint& rest = skeleton->GetJointAt(Index(skeleton, "child"));
    ExpectNear(child.localPosition, rest.position, "local position");
    ExpectNear(child.customScale, Vector3(1, 1, 1), "custom scale");
    ExpectNear(child.customTranslation, Vector3(0, 0, 0), "custom translation");
    EXPECT_EQ(child.customRotation, Quaternion::Identity());
    EXPECT_EQ(child.translationOverrideFactor, 0.0f);
    EXPECT_EQ(child.rotationOverrideFactor, 0.0f);
    EXPECT_EQ(child.rotationOverride, Quaternion::Identity());
    ExpectNear(child.position, rest.bindPosition, "pose recomputed at rest");
    // 0xC covers both bits: 4 was set by hand above, and 8 came from attaching the transform.
    EXPECT_EQ(child.flags & 0xC, 0xCu) << "flags 4 and 8 kept";
    EXPECT_EQ(child.attachedTransforms.GetCount(), 1u);
    EXPECT_EQ(instance.GetMode(), GFXSkeletonInstance::kModeIdle);
    skeleton->Release();
}

TEST_F(GFXSkeletonInstanceTest, OnlyADirtyWritingBracketComputes)
{
    GFXSkeleton* skeleton = Chain();
    // Clones are declared first so that the instances listing them go first.
    GFXSkeletonInstance clone, instance;
    clone.SetSkeleton(skeleton);
    instance.SetSkeleton(skeleton);
    ASSERT_TRUE(instance.AddClone(&clone));
    GFXSkeletonJointState& root = State(instance, "root");
    // These are copies, while root is a reference into the instance, so they keep the old values
    // to compare with.
    const Vector3 before = root.position, boundsMax = instance.GetBoundsMax();

    // Writes outside a bracket, even flagged, are not computed by a reading bracket.
    root.localPosition = Vector3(7, 7, 7);
    // Set once before the bracket and once inside it: neither makes a reading bracket compute.
    instance.SetDirty();
    instance.BeginUpdate(GFXSkeletonInstance::kModeRead);
    instance.SetDirty();
    instance.EndUpdate();
    ExpectNear(root.position, before, "read bracket");

    // A writing bracket that never sets the dirty flag leaves pose, bounds and clones.
    instance.BeginUpdate(GFXSkeletonInstance::kModeWrite);
    // The value is stored even though nothing computes it yet, and the next bracket picks it up.
    root.localPosition = Vector3(8, 8, 8);
    instance.EndUpdate();
    ExpectNear(root.position, before, "clean write bracket");
    ExpectNear(instance.GetBoundsMax(), boundsMax, "bounds");
    ExpectNear(State(clone, "root").localPosition, skeleton->GetJointAt(Index(skeleton, "root")).position, "clone");

    // Writes nothing itself. Setting the dirty flag is enough to compute from the inputs as they
    // stand, here the (8, 8, 8) left by the bracket before. A root has no parent, so its position
    // equals its local one.
    instance.BeginUpdate(GFXSkeletonInstance::kModeWrite);
    instance.SetDirty();
    instance.EndUpdate();
    ExpectNear(root.position, Vector3(8, 8, 8), "dirty write bracket");
    EXPECT_FALSE(instance.IsDirty());
    skeleton->Release();
}

TEST_F(GFXSkeletonInstanceTest, PoseRules)
{
    GFXSkeleton* skeleton = Chain();
    GFXSkeletonInstance instance;
    instance.SetSkeleton(skeleton);
    GFXSkeletonJointState& root  = State(instance, "root");
    GFXSkeletonJointState& child = State(instance, "child");
    GFXSkeletonJointState& grand = State(instance, "grandchild");
    // Starts from the rest pose so that one case does not leak into the next. ResetPose keeps the
    // flags, which the parent scale cases below rely on.
    auto compute = [&](auto&& edit) {
        instance.ResetPose();
        instance.BeginUpdate(GFXSkeletonInstance::kModeWrite);
        edit();
        instance.SetDirty();
        instance.EndUpdate();
    };

    // A full rotation override on the root carries child and grandchild with it.
    const Quaternion target = AxisAngle(Vector3(0, 0, 1), 70);
    // A factor of 1 replaces the joint's own rotation entirely, so the 90 degree turn from the
    // recipe must not show in the result.
    compute([&] { root.rotationOverrideFactor = 1.0f; root.rotationOverride = target; });
    ExpectNear(root.rotation, target, "root");
    ExpectNear(child.rotation, child.localRotation * target, "child follows");
    // A child sits at its parent's position plus its local position turned by the parent's
    // rotation. The grandchild repeats the rule one level down, with the child as parent.
    ExpectNear(child.position, root.position + RotateRef(child.localPosition, target), "child position");
    ExpectNear(grand.rotation, grand.localRotation * child.rotation, "grandchild follows");
    ExpectNear(grand.position, child.position + RotateRef(grand.localPosition, child.rotation), "grandchild position");

    // A target on the far side blends towards its negation: halfway from the identity to a
    // 60 degree turn is 30 degrees, w positive.
    GFXSkeleton* flat = Make({{"j", nullptr, Vector3(0, 0, 0), Quaternion::Identity()}});
    GFXSkeletonInstance single;
    single.SetSkeleton(flat);
    GFXSkeletonJointState& j = single.GetJointState(0);
    // The joint's own rotation is the identity, so this blends from (0, 0, 0, 1) towards t. For t
    // = (0, 0, 0, 3) the dot product d is 3 and 1 - d is -2, which takes the linear branch:
    // halfway between w = 1 and w = 3 is 2.
    auto blend = [&](const Quaternion& t, float f) {
        single.ResetPose();
        single.BeginUpdate(GFXSkeletonInstance::kModeWrite);
        j.rotationOverride       = t;
        j.rotationOverrideFactor = f;
        single.SetDirty();
        single.EndUpdate();
        return j.rotation;
    };
    ExpectNear(blend(-AxisAngle(Vector3(0, 1, 0), 60), 0.5f), AxisAngle(Vector3(0, 1, 0), 30), "negated target");
    // Within 1 - d <= 1e-6 the blend is linear and keeps the length it gets.
    ExpectNear(blend(Quaternion(0, 0, 0, 3), 0.5f), Quaternion(0, 0, 0, 2), "linear, not normalised");
    flat->Release();

    // A custom translation moves a child along its own turned axes and a root not at all.
    compute([&] { root.customTranslation = Vector3(4, 0, 0); });
    ExpectNear(root.position, skeleton->GetJointAt(Index(skeleton, "root")).position, "root custom translation");
    // The child is at its rest position here, because the root's custom translation had no effect.
    // It is copied before the next call moves the joint.
    const Vector3 childRest = child.position;
    compute([&] { child.customTranslation = Vector3(0, 0, 1); });
    ExpectNear(child.position, childRest + RotateRef(Vector3(0, 0, 1), child.rotation), "child custom translation");

    // Flag 4 takes a uniform parent scale only.
    child.flags |= GFXSkeletonJointState::kFlagInheritsParentUniformScale;
    // The flag was set outside compute and survives its reset. A parent scale of (2, 2, 2) reaches
    // the child, while (2, 2, 1) is not uniform and is ignored as a whole, leaving the child at 1.
    compute([&] { root.customScale = Vector3(2, 2, 2); });
    ExpectNear(child.scale, Vector3(2, 2, 2), "uniform parent scale");
    compute([&] { root.customScale = Vector3(2, 2, 1); });
    ExpectNear(child.scale, Vector3(1, 1, 1), "non-uniform parent scale");
    skeleton->Release();
}

TEST_F(GFXSkeletonInstanceTest, SkinMatrixTakesBindVerticesToThePose)
{
    GFXSkeleton* skeleton = Chain();
    GFXSkeletonInstance instance;
    instance.SetSkeleton(skeleton);
    GFXSkeletonJointState& child = State(instance, "child");
    instance.BeginUpdate(GFXSkeletonInstance::kModeWrite);
    child.localRotation = AxisAngle(Vector3(0, 1, 1), 50);
    // Three different factors, so that scaling after the rotation instead of before it would give
    // another result.
    child.customScale   = Vector3(1, 2, 3);
    State(instance, "root").localPosition = Vector3(3, -1, 2);
    instance.SetDirty();
    instance.EndUpdate();

    const GFXSkeletonJoint& rest = skeleton->GetJointAt(Index(skeleton, "child"));
    const Vector3 v(0.5f, -2.0f, 4.0f);
    const Vector3 d = v - rest.bindPosition;
    // The path of a vertex worked out step by step: take it relative to the bind position, scale
    // it, turn it by the skin rotation, then move it to the posed joint. The skin matrix must do
    // the same in one go.
    const Vector3 expected =
        RotateRef(Vector3(d.x * child.skinScale.x, d.y * child.skinScale.y, d.z * child.skinScale.z), child.skinRotation) + child.position;
    ExpectNear(child.skinMatrix.TransformPoint(v), expected, "skinned vertex", 1e-4f);
    ExpectNear(child.skinOffset, child.position - rest.bindPosition, "skin offset");
    ExpectNear(child.skinScale, Vector3(1, 2, 3), "skin scale");
    skeleton->Release();
}

TEST_F(GFXSkeletonInstanceTest, AttachedTransformsAndBounds)
{
    GFXSkeleton* skeleton = Chain();
    GFXSkeletonInstance instance;
    instance.SetSkeleton(skeleton);
    Transform bound;
    ASSERT_TRUE(instance.AttachTransform(Index(skeleton, "grandchild"), &bound));
    GFXSkeletonJointState& grand = State(instance, "grandchild");
    instance.BeginUpdate(GFXSkeletonInstance::kModeWrite);
    grand.customScale = Vector3(2, 3, 4);
    instance.SetDirty();
    instance.EndUpdate();
    ExpectNear(bound.GetTranslation(), grand.position, "translation");
    ExpectNear(bound.GetRotation(), grand.rotation, "rotation");
    ExpectNear(bound.GetScale(), Vector3(2, 3, 4), "scale");
    EXPECT_TRUE(bound.TestFlag(Transform::kHasScale));

    // The box is rebuilt here from the joint positions alone, starting from joint 0 so that no
    // made-up limits are needed. Joint scale plays no part in it.
    Vector3 lo = instance.GetJointState(0).position, hi = lo;
    for (uint32_t i = 0; i < instance.GetJointCount(); ++i)
    {
        const Vector3& p = instance.GetJointState(i).position;
        lo = Vector3(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
        hi = Vector3(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
    }
    ExpectNear(instance.GetBoundsMin(), lo, "bounds min");
    ExpectNear(instance.GetBoundsMax(), hi, "bounds max");
    instance.DetachTransform(Index(skeleton, "grandchild"), &bound);
    // It was the one transform on the joint, so detaching it must also clear the flag.
    EXPECT_EQ(grand.flags & GFXSkeletonJointState::kFlagHasAttachedTransforms, 0u);

    // Rebinding to a skeleton of no joints leaves the box at the origin.
    GFXSkeleton* empty = Make({});
    instance.SetSkeleton(empty);
    ExpectNear(instance.GetBoundsMin(), Vector3(0, 0, 0), "empty min");
    ExpectNear(instance.GetBoundsMax(), Vector3(0, 0, 0), "empty max");
    empty->Release();
    skeleton->Release();
}

TEST_F(GFXSkeletonInstanceTest, ClonesOfTheSameSkeletonCopyTheComputedPose)
{
    GFXSkeleton* skeleton = Chain();
    // Locals are destroyed in reverse order, so the master goes first, then its clone, then the
    // clone's clone: whoever lists an instance goes before it.
    GFXSkeletonInstance second, clone, master;
    master.SetSkeleton(skeleton);
    clone.SetSkeleton(skeleton);
    second.SetSkeleton(skeleton);
    ASSERT_TRUE(master.AddClone(&clone));
    ASSERT_TRUE(clone.AddClone(&second));
    const Vector3 cloneBounds = clone.GetBoundsMax();

    master.BeginUpdate(GFXSkeletonInstance::kModeWrite);
    State(master, "root").localPosition = Vector3(10, 20, 30);
    master.SetDirty();
    master.EndUpdate();
    // The matrices are compared exactly, without a tolerance, because a clone of the same skeleton
    // receives the master's finished numbers instead of computing its own.
    for (uint32_t i = 0; i < master.GetJointCount(); ++i)
    {
        ExpectNear(clone.GetJointState(i).position, master.GetJointState(i).position, "position");
        for (int e = 0; e < 16; ++e) EXPECT_EQ(clone.GetJointState(i).skinMatrix[e], master.GetJointState(i).skinMatrix[e]);
    }
    ExpectNear(clone.GetBoundsMax(), cloneBounds, "a copied clone is not computed");
    // The update goes one level down only. The second instance still has the root's rest position
    // (0, 1, 0), although it is listed by the clone.
    ExpectNear(State(second, "root").localPosition, Vector3(0, 1, 0), "nor are its own clones updated");
    skeleton->Release();
}

TEST_F(GFXSkeletonInstanceTest, ClonesOfAnotherSkeletonAreComputedAndKeepTheirOwnJoints)
{
    GFXSkeleton* skeleton = Chain();
    // Shares "root" and "child", lacks the others and has its own "tail".
    GFXSkeleton* other = Make({{"root", nullptr, Vector3(0, 0, 0), Quaternion::Identity()},
                               {"child", "root", Vector3(0, 1, 0), Quaternion::Identity()},
                               {"tail", "child", Vector3(0, 0, 3), Quaternion::Identity()}});
    GFXSkeletonInstance clone, master;
    master.SetSkeleton(skeleton);
    clone.SetSkeleton(other);
    ASSERT_TRUE(master.AddClone(&clone));
    master.BeginUpdate(GFXSkeletonInstance::kModeWrite);
    State(master, "root").localPosition = Vector3(10, 0, 0);
    master.SetDirty();
    master.EndUpdate();

    // Inputs are matched by joint and not by index, since the two skeletons differ. The clone's
    // child starts at (0, 1, 0) and must take the master's (0, 2, 1).
    GFXSkeletonJointState& root = State(clone, "root");
    ExpectNear(root.localPosition, Vector3(10, 0, 0), "copied input");
    ExpectNear(root.position, Vector3(10, 0, 0), "computed with the clone's own skeleton");
    ExpectNear(State(clone, "child").localPosition, State(master, "child").localPosition, "child input");
    ExpectNear(State(clone, "tail").localPosition, Vector3(0, 0, 3), "joint the master lacks keeps its value");
    // The root now lies at x = 10, so a box that was really recomputed reaches at least that far.
    EXPECT_GE(clone.GetBoundsMax().x, 10.0f) << "bounds recomputed";
    other->Release();
    skeleton->Release();
}

TEST_F(GFXSkeletonInstanceTest, CloneListRefusesDuplicatesAndCycles)
{
    // Made with new so that the test can pick the order of destruction and watch the reference
    // counts after each step.
    GFXSkeletonInstance* a = new GFXSkeletonInstance();
    GFXSkeletonInstance* b = new GFXSkeletonInstance();
    GFXSkeletonInstance* c = new GFXSkeletonInstance();
    EXPECT_FALSE(a->AddClone(a));
    EXPECT_TRUE(a->AddClone(b));
    EXPECT_FALSE(a->AddClone(b));
    EXPECT_EQ(a->GetCloneCount(), 1u);
    // One reference from creation and one held by a's clone list; the refused second AddClone must
    // not add a third.
    EXPECT_EQ(b->GetRefCount(), 2u) << "no second reference";
    EXPECT_TRUE(b->AddClone(c));
    EXPECT_FALSE(c->AddClone(a)) << "a follows nothing, but c already follows a through b";
    EXPECT_FALSE(b->AddClone(a));
    // Allowed although c is already reached through b. Two paths to the same clone are not a
    // cycle, since neither leads back to a.
    EXPECT_TRUE(a->AddClone(c));

    EXPECT_TRUE(a->RemoveClone(b));
    EXPECT_EQ(b->GetRefCount(), 1u);
    ASSERT_EQ(a->GetCloneCount(), 1u);
    EXPECT_EQ(a->GetClone(0), c) << "the others keep their order";
    EXPECT_FALSE(a->RemoveClone(b));
    // One reference from creation, one from b's list and one from a's. Deleting a and then b gives
    // back one each, which leaves c at 1 before its own delete.
    EXPECT_EQ(c->GetRefCount(), 3u);
    delete a; // releases c
    EXPECT_EQ(c->GetRefCount(), 2u);
    delete b;
    EXPECT_EQ(c->GetRefCount(), 1u);
    delete c;
}
} // namespace
