/*
 * Runs the skeleton joint functions of the "shape" script package through the Lua and the native
 * adapter and checks both against the same expected values. A fixture builds a shape with a
 * two-joint skeleton. Calls go in through Run, and effects are read back either through the script
 * getters or directly from the joint states of the skeleton instance. That instance keeps its
 * state between calls, so tests reset the pose before each adapter's pass, and plant a marker or
 * clear the bounds flags just before the call whose side effects they check. The last test draws a
 * skinned bar bent by an AI model's script and samples pixels of the picture.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "support/AIScriptKit.h"
#include "AIScriptAPI_ShapeFixture.h"

namespace
{
// A skinned shape at (10, 0, 0) under an unrotated parent at the origin, whose skeleton
// "Skeletons/Body" has a root "Hips" at (0, 1, 0) and a child "Spine" one unit above it.
class ShapeJoints : public ShapePackageTest
{
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp returns from that function alone, so the check below
        // is needed to stop before the scene helpers and the host are used.
        ShapePackageTest::SetUp();
        if (HasFatalFailure()) return;
        // Each position is relative to the parent joint, so Spine rests at (0, 1, 0) + (0, 1, 0) =
        // (0, 2, 0) in the shape's space, and at (10, 2, 0) globally once the shape has moved.
        body   = Skeleton("Skeletons/Body", {{"Hips", "", Vector3(0, 1, 0)}, {"Spine", "Hips", Vector3(0, 1, 0)}});
        parent = Add(ObjectAttributes::kTypeGroup, Vector3(0, 0, 0));
        shape  = SkinnedBox(body);
        shape->SetParent(parent, false);
        // Replaces the (0, 0, -5) that SkinnedBox gives the shape. With the parent unrotated at
        // the origin, the shape is at (10, 0, 0) both in parent space and globally.
        shape->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kParentSpace);
        shape->UpdateGlobalTransform(true);
        skeleton = InstanceOf(shape)->GetSkeletonInstance();
        ASSERT_NE(skeleton, nullptr);
        // The rest pose computed.
        skeleton->ResetPose();
    }
    // Gives the live state, so tests can read fields that no getter returns and can write over
    // them. The index is looked up in body but used on the shape's instance, which works because
    // the instance is of that same skeleton.
    GFXSkeletonJointState& State(const char* name)
    {
        return skeleton->GetJointState(body->FindJoint(GFXSkeleton::ComputeJointKey(String(name))));
    }
    // Whether the pose was rebuilt since Mark: a rebuild writes the computed values again.
    void Mark() { State("Hips").position = Vector3(-99, -99, -99); }
    // The exact comparison works because -99 has an exact float value and no test moves Hips
    // there. Until something rebuilds the pose, Hips keeps the false position, so reset or edit
    // the pose before checking joint positions again.
    bool Rebuilt() { return State("Hips").position.x != -99.0f; }
    // Clears the dirty flags of the bounds, so that the next write shows whether it set them.
    void CleanBounds()
    {
        // Both objects are cleared because an edit of the joints has to flag the parent's bounds
        // as well as the shape's own.
        for (Object* o : {parent, shape}) o->SetActivityFlag(Object::kActivityBoundsOutOfDate, false);
    }
    static bool Dirty(const Object* o) { return (o->GetActivityFlags() & Object::kActivityBoundsOutOfDate) != 0; }
    // Not the opposite of BoundsClean: if just one of the two objects is flagged, both functions
    // return false and either expectation fails.
    bool BoundsDirty() { return Dirty(shape) && Dirty(parent); }
    bool BoundsClean() { return !Dirty(shape) && !Dirty(parent); }

    // The count and the types must match before values are compared, so three nils never pass for
    // three zeros. The tolerance takes up the float rounding of the pose and angle arithmetic.
    static bool Close(const Results& got, const std::vector<double>& want, double tolerance = 1e-4)
    {
        if (got.size() != want.size()) return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i].type != Result::kNumber || std::fabs(got[i].number - want[i]) > tolerance) return false;
        return true;
    }

    // The base fixture keeps body in its skeletons list and releases it in TearDown after clearing
    // the scene, so none of these pointers is released here.
    GFXSkeleton*         body     = nullptr;
    Object*              parent   = nullptr;
    Object*              shape    = nullptr;
    GFXSkeletonInstance* skeleton = nullptr;
};
// What the getters of three values return when there is nothing to read. Comparing with the whole
// list also checks that three results come back rather than none.
const ScriptCallRunner::Results kThreeNils = {ScriptCallRunner::Result::Nil(), ScriptCallRunner::Result::Nil(),
                                              ScriptCallRunner::Result::Nil()};
} // namespace

TEST_F(ShapeJoints, NamesAndCounts)
{
    // A box without a skeleton is a valid argument: it gives an empty name and a count of 0, not
    // nil.
    Object* plain = Box(Vector3(0, 0, -5), 1.0f);
    for (bool native : {false, true})
    {
        EXPECT_EQ(Run("getSkeletonName", {O(shape)}, native), Ss("Skeletons/Body")) << How(native);
        EXPECT_EQ(Run("getSkeletonName", {O(plain)}, native), Ss("")) << How(native);
        EXPECT_EQ(Run("getSkeletonJointCount", {O(shape)}, native), Ns({2})) << How(native);
        EXPECT_EQ(Run("getSkeletonJointCount", {O(plain)}, native), Ns({0})) << How(native);
        // Key order; the index's low byte, read only below the count.
        const std::string first = body->GetJointAt(0).name.Chars(), second = body->GetJointAt(1).name.Chars();
        EXPECT_EQ(Run("getSkeletonJointNameAt", {O(shape), 0}, native), Ss(first));
        EXPECT_EQ(Run("getSkeletonJointNameAt", {O(shape), 1}, native), Ss(second));
        // 256 is 0x100, whose low byte is 0, so it reads the first joint. -1 also acts as 0; if it
        // wrapped to 255 it would give the empty string, as in the next loop.
        for (double index : {256.0, -1.0})
            EXPECT_EQ(Run("getSkeletonJointNameAt", {O(shape), index}, native), Ss(first)) << How(native) << index;
        // 511 is 0x1FF, whose low byte is 255. Neither 2 nor 255 is below the joint count of 2, so
        // the name is empty.
        for (double index : {2.0, 255.0, 511.0})
            EXPECT_EQ(Run("getSkeletonJointNameAt", {O(shape), index}, native), Ss("")) << How(native) << index;
        EXPECT_EQ(Run("getSkeletonJointParentJointName", {O(shape), "Spine"}, native), Ss("Hips"));
        // A root and an unknown joint both give the empty string, so a script can't tell them
        // apart by this call.
        EXPECT_EQ(Run("getSkeletonJointParentJointName", {O(shape), "Hips"}, native), Ss(""));
        EXPECT_EQ(Run("getSkeletonJointParentJointName", {O(shape), "Tail"}, native), Ss(""));
        EXPECT_EQ(Run("getSkeletonJointParentJointName", {O(shape), "spine"}, native), Ss("")) << "case counts";
    }
}

TEST_F(ShapeJoints, ReadsInEverySpace)
{
    Object* plain = Box(Vector3(0, 0, -5), 1.0f);
    for (bool native : {false, true})
    {
        // Space 2 is the shape's own space, so the shape's offset of 10 along x does not appear.
        EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(shape), "Spine", 2}, native), {0, 2, 0})) << How(native);
        // Fractions are cut off and negative numbers count as 0, so these three values all mean
        // global space.
        for (double space : {0.0, 0.9, -1.0})
            EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(shape), "Spine", space}, native), {10, 2, 0}))
                << How(native) << space << ": " << ScriptCallRunner::Show(Run("getSkeletonJointTranslation", {O(shape), "Spine", space}, native));
        // Parent and global space give equal numbers in this setup; the check shows that 1 is not
        // taken for the local space, which would give (0, 2, 0).
        EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(shape), "Spine", 1}, native), {10, 2, 0})) << "the parent is at the origin";
        EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(shape), "Spine", 7}, native), {0, 2, 0})) << "7 is local";
        // Nothing is rotated here, so the joint's axes are the unit axes in global and in local
        // space alike.
        EXPECT_TRUE(Close(Run("getSkeletonJointXAxis", {O(shape), "Spine", 0}, native), {1, 0, 0}));
        EXPECT_TRUE(Close(Run("getSkeletonJointYAxis", {O(shape), "Spine", 0}, native), {0, 1, 0}));
        EXPECT_TRUE(Close(Run("getSkeletonJointZAxis", {O(shape), "Spine", 2}, native), {0, 0, 1}));
        EXPECT_TRUE(Close(Run("getSkeletonJointRotation", {O(shape), "Hips", 0}, native), {0, 0, 0}));
        // An unknown joint, a shape without a skeleton and a zero handle have the same outcome in
        // all five getters.
        for (const char* get : {"getSkeletonJointTranslation", "getSkeletonJointRotation", "getSkeletonJointXAxis",
                                "getSkeletonJointYAxis", "getSkeletonJointZAxis"})
        {
            EXPECT_EQ(Run(get, {O(shape), "Tail", 2}, native), kThreeNils) << How(native) << get;
            EXPECT_EQ(Run(get, {O(plain), "Hips", 2}, native), kThreeNils) << How(native) << get;
            EXPECT_EQ(Run(get, {Arg::RawHandle(0), "Hips", 2}, native), kThreeNils) << How(native) << get;
        }
    }
}

TEST_F(ShapeJoints, OverridesBlendIntoThePoseOnce)
{
    for (bool native : {false, true})
    {
        // The Lua pass leaves overrides behind. Without the reset, its half-blended translation of
        // Hips would shift the positions expected in the native pass.
        skeleton->ResetPose();
        // A turn of Hips, read back in local space; its child turns with it.
        Run("overrideSkeletonJointRotation", {O(shape), "Hips", 0, 90, 0, 2, 1}, native);
        EXPECT_TRUE(Close(Run("getSkeletonJointRotation", {O(shape), "Hips", 2}, native), {0, 90, 0})) << How(native);
        Run("overrideSkeletonJointRotation", {O(shape), "Hips", 0, 0, 90, 2, 1}, native);
        // Spine sits one unit above Hips, so a quarter turn about z carries it to one unit beside
        // Hips: (0, 1, 0) + (±1, 0, 0) = (±1, 1, 0). The absolute value below leaves the direction
        // of the turn open.
        const Results spine = Run("getSkeletonJointTranslation", {O(shape), "Spine", 2}, native);
        ASSERT_EQ(spine.size(), 3u);
        EXPECT_NEAR(std::fabs(spine[0].number), 1.0, 1e-4) << How(native) << "Spine turned about Hips";
        EXPECT_NEAR(spine[1].number, 1.0, 1e-4) << How(native);
        // Factors: 2 stored as 1, -0.5 and NaN as 0 (no effect).
        Run("overrideSkeletonJointRotation", {O(shape), "Hips", 0, 0, 90, 2, 2}, native);
        EXPECT_EQ(State("Hips").rotationOverrideFactor, 1.0f);
        Run("overrideSkeletonJointRotation", {O(shape), "Hips", 0, 0, 90, 2, -0.5}, native);
        EXPECT_EQ(State("Hips").rotationOverrideFactor, 0.0f);
        // With factor 0 the override drops out of the blend although the call still passes 90
        // degrees, so Spine is back at its rest position.
        EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(shape), "Spine", 2}, native), {0, 2, 0})) << How(native);

        // A translation target in global space, halfway.
        Run("overrideSkeletonJointTranslation", {O(shape), "Hips", 0, 3, 0, 0, 0.5}, native);
        // The global target (0, 3, 0) is (-10, 3, 0) seen from the shape at x = 10. Halfway from
        // the rest position (0, 1, 0) to it is (-5, 2, 0).
        EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(shape), "Hips", 2}, native), {-5, 2, 0}))
            << How(native) << ScriptCallRunner::Show(Run("getSkeletonJointTranslation", {O(shape), "Hips", 2}, native));
        // The state keeps the full target and the factor apart from the blended result. Blending
        // starts from the rest position, so repeating a call does not creep closer to the target.
        EXPECT_EQ(State("Hips").translationOverride, Vector3(-10, 3, 0)) << "the target in object space";

        // The same values again: no rebuild, but the bounds are flagged.
        CleanBounds();
        // Placed after the first override, so that the rebuild made by that call is not counted.
        Mark();
        Run("overrideSkeletonJointTranslation", {O(shape), "Hips", 0, 3, 0, 0, 0.5}, native);
        EXPECT_FALSE(Rebuilt()) << How(native);
        EXPECT_TRUE(BoundsDirty()) << How(native);
        // Also repairs the Hips position, which still holds the marker because nothing was
        // rebuilt.
        skeleton->ResetPose();

        // A quaternion of no length is stored as it is; w takes the other sign.
        Run("overrideSkeletonJointRotationQuaternion", {O(shape), "Spine", 0, 0, 0, 0, 2, 1}, native);
        EXPECT_EQ(State("Spine").rotationOverride.GetSquaredLength(), 0.0f);
        Run("overrideSkeletonJointRotationQuaternion", {O(shape), "Spine", 0, 0, 0, 2, 2, 1}, native);
        // (0, 0, 0, 2) has length 2 and normalises to (0, 0, 0, 1), which is stored with w = -1.
        // With x, y and z at zero this is still no rotation.
        EXPECT_EQ(State("Spine").rotationOverride.w, -1.0f) << "normalised, w negated";
        // An unknown joint or no skeleton: nothing.
        CleanBounds();
        Run("overrideSkeletonJointTranslation", {O(shape), "Tail", 0, 3, 0, 0, 1}, native);
        // A failed joint lookup leaves the bounds alone, unlike the repeated override above, which
        // flags them even though nothing changed.
        EXPECT_TRUE(BoundsClean());
    }
}

TEST_F(ShapeJoints, ScalesInheritanceAndTheHiddenWriters)
{
    for (bool native : {false, true})
    {
        skeleton->ResetPose();
        Run("setSkeletonJointInheritsParentUniformScale", {O(shape), "Spine", Arg::Bool(true)}, native);
        EXPECT_TRUE(State("Spine").flags & GFXSkeletonJointState::kFlagInheritsParentUniformScale);
        Run("setSkeletonJointCustomScale", {O(shape), "Hips", 2, 2, 2}, native);
        // The flag set above makes Spine multiply its own scale of 1 by the parent's uniform 2.
        EXPECT_EQ(State("Spine").scale, Vector3(2, 2, 2)) << How(native) << "twice its own";
        Run("setSkeletonJointCustomScale", {O(shape), "Hips", 2, 2, 3}, native);
        // 2, 2, 3 has no single factor to hand down, so Spine falls back to its own scale although
        // the flag is still set.
        EXPECT_EQ(State("Spine").scale, Vector3(1, 1, 1)) << How(native) << "a parent of uneven scale gives nothing";
        // The flag already held: no edit, no bounds.
        CleanBounds();
        Mark();
        Run("setSkeletonJointInheritsParentUniformScale", {O(shape), "Spine", Arg::Bool(true)}, native);
        EXPECT_FALSE(Rebuilt());
        EXPECT_TRUE(BoundsClean()) << How(native);
        // Changing the flag rebuilds the pose even here, where Hips is scaled unevenly and Spine's
        // scale is 1 either way: the test for an edit is the flag's value, not its effect.
        Run("setSkeletonJointInheritsParentUniformScale", {O(shape), "Spine", Arg::Bool(false)}, native);
        EXPECT_TRUE(Rebuilt());
        EXPECT_TRUE(BoundsDirty());
        EXPECT_FALSE(State("Spine").flags & GFXSkeletonJointState::kFlagInheritsParentUniformScale);
    }
    // The hidden writers, Lua only.
    for (const char* entry : {"setSkeletonJointTranslation", "setSkeletonJointRotation", "setSkeletonJointUniformScale", "setSkeletonJointScale"})
        EXPECT_EQ(FindNative("shape", entry), nullptr) << entry;
    // These entries have no native function, so the calls that use them pass false for native.
    skeleton->ResetPose();
    Run("setSkeletonJointUniformScale", {O(shape), "Hips", 3}, false);
    // The uniform writer fills the same customScale field as the writer with three factors.
    EXPECT_EQ(State("Hips").customScale, Vector3(3, 3, 3));
    Run("setSkeletonJointScale", {O(shape), "Hips", 1, 2, 3}, false);
    EXPECT_EQ(State("Hips").customScale, Vector3(1, 2, 3));
    // Sets the scale back to 1 so that the translation checks below see nothing but the
    // translation.
    Run("setSkeletonJointScale", {O(shape), "Hips", 1, 1, 1}, false);
    Run("setSkeletonJointTranslation", {O(shape), "Spine", 1, 0, 0}, false);
    // Spine is unrotated, so one unit along its own x axis turns the rest position (0, 2, 0) into
    // (1, 2, 0).
    EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(shape), "Spine", 2}, false), {1, 2, 0})) << "in its own frame";
    Run("setSkeletonJointTranslation", {O(shape), "Hips", 1, 0, 0}, false);
    EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(shape), "Hips", 2}, false), {0, 1, 0})) << "a root ignores it";
    Mark();
    Run("setSkeletonJointRotation", {O(shape), "Hips", 0, 90, 0}, false);
    EXPECT_FALSE(Rebuilt()) << "the additional rotation rebuilds nothing";
    // A turn of 90 degrees about y has a quaternion y of sin(45°), about 0.71 in size. The
    // absolute value leaves its sign open.
    EXPECT_GT(std::fabs(State("Hips").customRotation.y), 0.5f);

    // Starting the scene resets the pose, the custom values and the overrides; flags stay.
    Run("setSkeletonJointInheritsParentUniformScale", {O(shape), "Spine", Arg::Bool(true)}, false);
    Run("overrideSkeletonJointTranslation", {O(shape), "Spine", 0, 3, 0, 2, 1}, false);
    // By now Spine has a custom translation and an override and Hips has a custom rotation, so the
    // checks below see real values being cleared.
    shape->GetShapeAttributes()->OnSceneStart();
    EXPECT_EQ(State("Spine").customTranslation, Vector3(0, 0, 0));
    EXPECT_EQ(State("Hips").customRotation.w, Quaternion::Identity().w);
    EXPECT_EQ(State("Spine").translationOverrideFactor, 0.0f);
    EXPECT_EQ(State("Hips").customScale, Vector3(1, 1, 1));
    EXPECT_TRUE(State("Spine").flags & GFXSkeletonJointState::kFlagInheritsParentUniformScale);
    // Read through the native adapter although Lua made the edits: both work on the same skeleton
    // instance.
    EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(shape), "Spine", 2}, true), {0, 2, 0}));
}

TEST_F(ShapeJoints, CloneModifiers)
{
    for (bool native : {false, true})
    {
        skeleton->ResetPose();
        // A clone of the same skeleton takes the master's computed joints.
        Object* same = SkinnedBox(body);
        // The first argument is the clone and the second the master. The link is kept by the
        // master's instance, which is why the count is read from skeleton.
        Run("addSkeletonCloneModifier", {O(same), O(shape)}, native);
        Run("addSkeletonCloneModifier", {O(same), O(shape)}, native);
        EXPECT_EQ(skeleton->GetCloneCount(), 1u) << How(native) << "once";
        Run("overrideSkeletonJointTranslation", {O(shape), "Spine", 0, 5, 0, 2, 1}, native);
        // The clone stands elsewhere in the scene, but its joint matches the master's in local
        // space. Editing the master is enough; the clone needs no call of its own.
        EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(same), "Spine", 2}, native), {0, 5, 0})) << How(native);

        // A clone of another skeleton follows the joints both share.
        GFXSkeleton* other = Skeleton(native ? "Skeletons/OtherN" : "Skeletons/OtherL",
                                      {{"Hips", "", Vector3(0, 1, 0)}, {"Tail", "Hips", Vector3(0, -1, 0)}});
        Object* tailed = SkinnedBox(other);
        Run("addSkeletonCloneModifier", {O(tailed), O(shape)}, native);
        Run("overrideSkeletonJointTranslation", {O(shape), "Hips", 0, 4, 0, 2, 1}, native);
        EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(tailed), "Hips", 2}, native), {0, 4, 0})) << How(native);
        // The master has no Tail, so this joint keeps its own offset from Hips: (0, 4, 0) + (0,
        // -1, 0) = (0, 3, 0).
        EXPECT_TRUE(Close(Run("getSkeletonJointTranslation", {O(tailed), "Tail", 2}, native), {0, 3, 0})) << How(native);

        // The reverse link would close a cycle: refused, and a rebuild of either returns.
        Run("addSkeletonCloneModifier", {O(shape), O(tailed)}, native);
        // In the reverse link tailed would be the master, so a link that was accepted would show
        // up in its count.
        EXPECT_EQ(InstanceOf(tailed)->GetSkeletonInstance()->GetCloneCount(), 0u) << How(native);
        // These two calls have no expectation; returning is the result. In a cycle, each rebuild
        // would set off the other without end.
        Run("overrideSkeletonJointTranslation", {O(tailed), "Hips", 0, 2, 0, 2, 1}, native);
        Run("overrideSkeletonJointTranslation", {O(shape), "Hips", 0, 1, 0, 2, 1}, native);
        // Not both skinned shapes: nothing.
        Object* plain = Box(Vector3(0, 0, -5), 1.0f);
        Run("addSkeletonCloneModifier", {O(plain), O(shape)}, native);
        Run("addSkeletonCloneModifier", {O(shape), O(plain)}, native);
        // The two clones are same and tailed; the calls with a plain box on either side added
        // none.
        EXPECT_EQ(skeleton->GetCloneCount(), 2u) << How(native);
        // Without this, the native pass would start with two clones and its first count of 1 would
        // fail.
        skeleton->ReleaseClones();
    }
}

TEST_F(ShapeJoints, RepeatedOverridesRebuildNothingAndReadersAllocateNothing)
{
    // One handle registered up front serves the Lua global, the raw argument and the native calls.
    const uint32_t h = host->RegisterHandle(AIScriptHost::kHandleObject, shape, false);
    SetGlobalHandle("hShape", h);
    // Stores the values that the 2,000 calls below repeat. They must stay identical in all three
    // places; each of them is exact as a float, so Lua's doubles and the native floats compare
    // equal.
    Run("overrideSkeletonJointRotation", {Arg::RawHandle(h), "Spine", 10, 20, 30, 2, 0.5}, false);
    Mark();
    ScriptCallRunner::LuaChunk repeat(host->GetLuaState(), R"(
        for i = 1, 1000 do shape.overrideSkeletonJointRotation(hShape, 'Spine', 10, 20, 30, 2, 0.5) end
        return 0)");
    EXPECT_TRUE(repeat.CallGivesNumber());
    const NativeAPIFunction overrideRotation = FindNative("shape", "overrideSkeletonJointRotation");
    // Holds the handle, the joint name, three angles, the space and the factor. The getter at the
    // end reuses the first three slots.
    VekX::AIVariable in[7], out[3];
    in[0].SetHandle(h);
    in[1].SetString("Spine");
    const float values[] = {10, 20, 30, 2, 0.5f};
    for (int i = 0; i < 5; ++i) in[2 + i].SetNumber(values[i]);
    for (int i = 0; i < 1000; ++i) overrideRotation(7, in, out);
    EXPECT_FALSE(Rebuilt()) << "1,000 identical overrides through each adapter rebuilt nothing";

    ScriptCallRunner::LuaChunk read(host->GetLuaState(), R"(
        local n = 0
        for i = 1, 10000 do local x, y, z = shape.getSkeletonJointTranslation(hShape, 'Spine', 0); n = n + y end
        return n)");
    // A first run outside the watch, so that whatever Lua allocates once is not counted against
    // the repeated reads.
    ASSERT_TRUE(read.CallGivesNumber());
    {
        // The block ends this watch before the native lookup and argument setup, so that the
        // second watch covers the native calls alone.
        ScriptCallRunner::NoAllocationWatch watch;
        EXPECT_TRUE(read.CallGivesNumber());
        watch.Check();
    }
    const NativeAPIFunction get = FindNative("shape", "getSkeletonJointTranslation");
    // This slot held the first angle, 10. The getter takes the space as its third argument, so it
    // must become 0; handle and joint name stay as they were.
    in[2].SetNumber(0);
    ScriptCallRunner::NoAllocationWatch watch;
    for (int i = 0; i < 10000; ++i) get(3, in, out);
    watch.Check();
}

namespace
{
// A skinned bar 2 units high and 0.6 wide at (0, 0, -4): its lower half follows the root
// "Hips", its upper half "Spine", both joints at the bar's middle.
class ShapeJointsPicture : public ShapePackageTest
{
protected:
    Object* Bar()
    {
        // Both joints sit at y = 0, where the two halves meet, so turning Spine swings the upper
        // half about the bar's middle.
        GFXSkeleton*     rig    = Skeleton("Skeletons/Bar", {{"Hips", "", Vector3(0, 0, 0)}, {"Spine", "Hips", Vector3(0, 0, 0)}});
        GFXMesh*         mesh   = Mesh();
        GFXMeshSubset*   subset = mesh->AddSubset();
        GFXVertexBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(2, 0, 12, buffer));
        uint8_t* data = const_cast<uint8_t*>(buffer->GetData());
        // Two quads of two triangles: the lower half (joint 0), then the upper half (joint 1).
        const float corners[6][2] = {{-0.3f, 0}, {0.3f, 0}, {0.3f, 1}, {-0.3f, 0}, {0.3f, 1}, {-0.3f, 1}};
        for (uint32_t v = 0; v < 12; ++v)
        {
            // Vertices 0 to 5 form the lower half and have 1 taken off their y, so it runs from -1
            // to 0; vertices 6 to 11 form the upper half from 0 to 1. Vertex 2 becomes (0.3, 0)
            // and vertex 8 stays (0.3, 1).
            const bool  upper = v >= 6;
            const float p[3]  = {corners[v % 6][0], upper ? corners[v % 6][1] : corners[v % 6][1] - 1.0f, 0.0f};
            const float n[3]  = {0, 0, 1};
            uint8_t*    at    = data + size_t(v) * buffer->GetStride();
            std::memcpy(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition), p, 12);
            std::memcpy(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentNormal), n, 12);
            // The whole weight, 255 of 255, goes to the first influence, so each half follows one
            // joint rigidly and the other three entries have no effect.
            const uint8_t weights[4] = {255, 0, 0, 0}, indices[4] = {uint8_t(upper ? 1 : 0), 0, 0, 0};
            std::memcpy(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentWeights), weights, 4);
            std::memcpy(at + buffer->GetComponentOffset(GFXVertexBuffer::kComponentIndices), indices, 4);
        }
        buffer->LimitInfluences(4); // counts the influences the device reads
        subset->SetVertexBuffer(buffer);
        // Gives up the reference obtained from Create; the subset goes on using the buffer.
        buffer->Release();
        subset->UpdateBoundingBox();
        subset->SetFlags(subset->GetFlags() | GFXMeshSubset::kFlagSkinned);
        // The order matters: the vertices refer to joints as 0 and 1, so Hips has to be added
        // first and Spine second.
        EXPECT_TRUE(subset->AddJointByName(String("Hips")));
        EXPECT_TRUE(subset->AddJointByName(String("Spine")));
        mesh->SetSkeleton(rig);
        GFXMaterial* white = Material(0xFFFFFFFF);
        white->SetTwoSided(true);
        return Shape(Vector3(0, 0, -4), mesh, white);
    }
    // Whether the bar covers the window pixel at the offset (in world units at the bar's depth)
    // from its middle.
    bool Covers(float dx, float dy)
    {
        // Projects the point and divides by w, then maps -1..1 to 0..kSize, so 0 falls on the
        // middle pixel. The tests call View first, so that the picture shows the current pose.
        const Vector4 clip = camera->GetCameraAttributes()->GetViewProjection().TransformVector4(Vector4(dx, dy, -4.0f, 1.0f));
        const std::vector<int> p =
            Pixel(int((clip.x / clip.w * 0.5f + 0.5f) * float(kSize)), int((clip.y / clip.w * 0.5f + 0.5f) * float(kSize)));
        return p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
};
} // namespace

TEST_F(ShapeJointsPicture, AModelTurnsTheUpperHalfOfTheBar)
{
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    const std::string onEnterFrame = "function Bend.onEnterFrame()\n"
                                     "  shape.overrideSkeletonJointRotation(this.getObject(), 'Spine', 0, 0, 90, 2, 1)\n"
                                     "end";
    // Passes the same target with factor 0, so the blend alone brings the bar back upright.
    const std::string onRelax = "function Bend.onRelax()\n"
                                "  shape.overrideSkeletonJointRotation(this.getObject(), 'Spine', 0, 0, 90, 2, 0)\n"
                                "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Bend", {}, {}, {}, {{"onEnterFrame", onEnterFrame}, {"onRelax", onRelax}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());
    Object* bar = Bar();
    InstanceOf(bar)->GetSkeletonInstance()->ResetPose();
    ASSERT_EQ(View(), 1u);
    ASSERT_TRUE(Covers(0, 0.6f) && Covers(0, -0.6f)) << "the bar stands upright";
    // 0.6 is beyond the bar's half-width of 0.3, so both side points are empty now. That gives the
    // check after the bend its meaning.
    EXPECT_FALSE(Covers(0.6f, 0.1f) || Covers(-0.6f, 0.1f));

    ASSERT_TRUE(bar->CreateAIController());
    AIInstance* instance = bar->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    scene->Update(0.016f, 0); // the instance starts
    ASSERT_TRUE(bar->GetAIController()->Update()); // and enters its first frame
    GFXSkeletonInstance* pose  = InstanceOf(bar)->GetSkeletonInstance();
    const uint8_t        spine = pose->GetSkeleton()->FindJoint(GFXSkeleton::ComputeJointKey(String("Spine")));
    // Checked before drawing, to tell a script that did not run from a pose that was not drawn.
    EXPECT_EQ(pose->GetJointState(spine).rotationOverrideFactor, 1.0f) << "onEnterFrame ran";
    ASSERT_EQ(View(), 1u);
    EXPECT_FALSE(Covers(0, 0.6f)) << "the upper half turned away";
    EXPECT_TRUE(Covers(0, -0.6f)) << "the lower half stays";
    // After the quarter turn the upper half spans one unit to one side and y from -0.3 to 0.3, so
    // exactly one of the two points is covered. Which one is left open.
    EXPECT_TRUE(Covers(0.6f, 0.1f) != Covers(-0.6f, 0.1f)) << "the upper half lies to one side";
    // Called directly, with no controller update afterwards: another onEnterFrame would set the
    // factor back to 1.
    ASSERT_TRUE(instance->CallHandler("onRelax", 0, nullptr));
    ASSERT_EQ(View(), 1u);
    EXPECT_TRUE(Covers(0, 0.6f)) << "factor 0 shows the bind pose again";
    // The bar's controller has an instance of the model, so the scene is cleared before the test
    // gives up its own reference.
    scene->Clear();
    model->Release();
}
