/*
 * The tests drive a DYNController from its setters, through the ODE library, to the placement of
 * its object. A setter stores its value and raises a bit in the pending word; a frame that steps
 * creates the body where needed, pushes the pending bits to it in PreStep, reads the result back
 * in PostStep and finally interpolates the object. The plain TESTs look at stored values and
 * raised bits without a world, calling FinishFrame first to empty the word. The DynamicsTest ones
 * run frames through a stepper that turns elapsed time into whole sub-steps, or call CreateBody,
 * PreStep and PostStep directly to look at one stage. Records pass through SavedBlock and
 * LoadBlock, which use a file in a temporary directory, so that tests can also patch the bytes
 * between saving and loading.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include "DynamicsTestSupport.h"
#include "../Object/RecordBytes.h"
#include "support/LogCapture.h"

namespace
{
// The largest finite float, which the controller takes as the mark for an infinite mass and
// answers by turning kinematic. It is not the IEEE infinity: a mass of numeric_limits infinity
// takes another path and reaches the library as the minimum mass.
constexpr float kInfinite = 3.4028235e38f;
// Frame times in these tests are given as multiples of this one step, so that the number of
// sub-steps and the time left in the accumulator can be worked out by hand.
constexpr float kStep     = DynamicsStepper::kStep;
// NaN compares unequal even to itself, so the tests that feed it in check what came out on the
// library's side instead of comparing with the value given.
constexpr float kNaN      = std::numeric_limits<float>::quiet_NaN();

// The record block a controller writes, as bytes.
std::string SavedBlock(DYNController& c, const TempDir& dir)
{
    // An empty string stands for a file that could not be opened or closed. The bytes are read
    // back only after Close has succeeded, so a block that comes back is one whose writing was
    // finished.
    File file;
    if (!file.OpenForWrite(dir.File("block.bin").c_str())) return std::string();
    c.Save(file);
    if (!file.Close()) return std::string();
    return dir.ReadFile("block.bin");
}

// Reads the bytes as a record block of the version; false when Load says so. Out: whether the
// whole block was passed.
bool LoadBlock(DYNController& c, const TempDir& dir, const std::string& bytes, uint8_t version, bool* passed = nullptr)
{
    // The block is the only content of the file, which is what lets the end-of-file test below
    // tell whether Load consumed exactly the whole block.
    dir.WriteFile("in.bin", bytes);
    File file;
    // On this path the caller's passed flag keeps its earlier value. Tests that reuse one flag for
    // several loads therefore assert the return value first.
    if (!file.OpenForRead(dir.File("in.bin").c_str())) return false;
    const bool ok = c.Load(file, version);
    // Taken whether or not Load succeeded, and before the file goes out of scope.
    if (passed) *passed = file.IsAtEnd();
    return ok;
}
}

// ---- defaults, description and setters: no world needed ----

TEST(DYNControllerTest, DefaultsAreThePartsTable)
{
    DYNController c;
    // All bits but 25 and 26 are raised in a new controller. Reset, CopyFrom and Load raise those
    // two as well and give 0xFFFFFFFF.
    EXPECT_EQ(c.GetPending(), 0xF9FFFFFFu);
    // 0x28 is 0x08 for rotations plus 0x20 for gravity. Dynamics (0x02) and collisions (0x04) are
    // therefore off until they are enabled.
    EXPECT_EQ(c.GetSettings(), 0x28);
    EXPECT_EQ(c.GetBodyType(), 0);
    // Category and mask both start with bit 0 alone, so the bit tests further down expect that 1
    // inside their results, for example 1 | 1 << 3 = 9.
    EXPECT_EQ(c.GetCollisionCategoryBits(), 1);
    EXPECT_EQ(c.GetCollisionMaskBits(), 1);
    EXPECT_FLOAT_EQ(c.GetAutoIdleLinearThreshold(), 0.01f);
    EXPECT_FLOAT_EQ(c.GetAutoIdleAngularThreshold(), 0.01f);
    EXPECT_FLOAT_EQ(c.GetAutoIdleTime(), 0.1f);
    EXPECT_EQ(c.GetMass(), 75.0f);
    EXPECT_EQ(c.GetFriction(), 1.0f);
    EXPECT_EQ(c.GetSoftness(), 1e-5f);
    EXPECT_EQ(c.GetBounce(), 0.0f);
    EXPECT_EQ(c.GetLinearDamping(), Vector3(0.01f, 0.01f, 0.01f));
    EXPECT_EQ(c.GetAngularDamping(), Vector3(0.01f, 0.01f, 0.01f));
    EXPECT_EQ(c.GetDimensions(), Vector3(1, 1, 1));
    EXPECT_EQ(c.GetLinearSpeedLimit(), 9999.0f);
    EXPECT_EQ(c.GetAngularSpeedLimit(), 999.0f);
    EXPECT_EQ(c.GetGuardBoxMinimum(), Vector3(-9999, -9999, -9999));
    EXPECT_EQ(c.GetGuardBoxMaximum(), Vector3(9999, 9999, 9999));
    EXPECT_EQ(c.GetInterpolatedRotation(), Quaternion::Identity());
    EXPECT_EQ(c.GetBody(), nullptr);
    EXPECT_EQ(c.GetJointCount(), 0u);
}

// Each row makes two description calls on a new controller and looks only at what the second one
// raised. A repeated description must not raise the bit, because raising it means the body is
// built again.
TEST(DYNControllerTest, BodyDescriptionRaisesTheCreationBitOnlyForARealChange)
{
    const uint32_t create = DYNController::kPendingCreateBody;
    struct Case
    {
        // The first call sets the scene and the second is the one under test. The type is the one
        // expected after both calls: 1 sphere, 2 box, 3 capsule, 4 composite.
        const char*                         name;
        std::function<void(DYNController&)> first, second;
        bool                                raisedBySecond;
        uint8_t                             type;
    };
    // The comparison uses the arguments as passed, while the stored dimensions are absolute
    // values. A radius of -1 is stored as 1, so a second -1 differs from it and raises the bit
    // again, whereas 1 after 1 does not.
    const Case cases[] = {
        {"sphere twice", [](DYNController& c) { c.CreateSphereBody(1); }, [](DYNController& c) { c.CreateSphereBody(1); }, false, 1},
        {"sphere, other radius", [](DYNController& c) { c.CreateSphereBody(1); }, [](DYNController& c) { c.CreateSphereBody(2); }, true, 1},
        // Compared as given against the stored absolute value: always rebuilt.
        {"negative radius twice", [](DYNController& c) { c.CreateSphereBody(-1); }, [](DYNController& c) { c.CreateSphereBody(-1); }, true, 1},
        {"box twice", [](DYNController& c) { c.CreateBoxBody(Vector3(1, 2, 3)); }, [](DYNController& c) { c.CreateBoxBody(Vector3(1, 2, 3)); }, false, 2},
        {"negative box twice", [](DYNController& c) { c.CreateBoxBody(Vector3(1, -2, 3)); }, [](DYNController& c) { c.CreateBoxBody(Vector3(1, -2, 3)); }, true, 2},
        {"capsule twice", [](DYNController& c) { c.CreateCapsuleBody(1, 2, 1); }, [](DYNController& c) { c.CreateCapsuleBody(1, 2, 1); }, false, 3},
        {"capsule, other axis", [](DYNController& c) { c.CreateCapsuleBody(1, 2, 1); }, [](DYNController& c) { c.CreateCapsuleBody(1, 2, 2); }, true, 3},
        {"composite", [](DYNController& c) { c.CreateSphereBody(1); }, [](DYNController& c) { c.CreateCompositeBody(); }, false, 4},
        {"composite finalized without parts", [](DYNController& c) { c.CreateCompositeBody(); },
         [](DYNController& c) { EXPECT_FALSE(c.FinalizeCompositeBody()); }, false, 4},
        {"composite finalized with a part", [](DYNController& c) { c.CreateCompositeBody(); },
         [](DYNController& c) {
             // Finalizing needs at least one part. The row before this one finalizes an empty
             // composite and gets false without the creation bit.
             EXPECT_TRUE(c.AddCompositeBodyBoxGeometry(Vector3(1, 1, 1), Vector3::Zero()));
             EXPECT_TRUE(c.FinalizeCompositeBody());
         },
         true, 4},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        DYNController c;
        // A new controller has nearly every bit raised, so a bit seen after a call would prove
        // nothing until the word has been emptied.
        c.FinishFrame(0.0f); // nothing pending
        k.first(c);
        // Kept before the word is emptied again, so that the bits of the first call can be checked
        // separately from those of the second.
        const uint32_t afterFirst = c.GetPending();
        c.FinishFrame(0.0f);
        k.second(c);
        EXPECT_EQ((c.GetPending() & create) != 0, k.raisedBySecond);
        EXPECT_EQ(c.GetBodyType(), k.type);
        // Rows that end as a composite are left out, since two of them begin with
        // CreateCompositeBody, which raises nothing until the parts are finalized.
        if (k.type != 4) { EXPECT_EQ(afterFirst & create, create); }
    }

    DYNController c;
    // Negative sizes are stored as their absolute value. A capsule keeps its radius, length and
    // axis in x, y and z of the dimensions, so (-0.5, -2, 2) is held as (0.5, 2, 2).
    c.CreateSphereBody(-2.5f);
    EXPECT_EQ(c.GetDimensions().x, 2.5f);
    c.CreateCapsuleBody(-0.5f, -2.0f, 2);
    EXPECT_EQ(c.GetDimensions(), Vector3(0.5f, 2.0f, 2.0f));
    // The controller describes a capsule at this point; parts are accepted only after
    // CreateCompositeBody.
    EXPECT_FALSE(c.AddCompositeBodySphereGeometry(1, Vector3::Zero())) << "not composite";
    // Drops the bits of the sphere and capsule calls, so that the zero expected next speaks of
    // CreateCompositeBody alone.
    c.FinishFrame(0.0f);
    c.CreateCompositeBody();
    EXPECT_EQ(c.GetPending(), 0u) << "a composite body waits for its parts";
    EXPECT_TRUE(c.AddCompositeBodySphereGeometry(-1.5f, Vector3(1, 2, 3)));
    EXPECT_TRUE(c.AddCompositeBodyCapsuleGeometry(-1, -3, 0, Vector3::Zero()));
    ASSERT_EQ(c.GetCompositePartCount(), 2u);
    // Parts keep the order in which they were added and use the same type numbers and dimension
    // layout as whole bodies. The capsule given as (-1, -3, axis 0) is therefore held as (1, 3,
    // 0).
    EXPECT_EQ(c.GetCompositePartAt(0).type, 1);
    EXPECT_EQ(c.GetCompositePartAt(0).dimensions.x, 1.5f);
    EXPECT_EQ(c.GetCompositePartAt(0).offset, Vector3(1, 2, 3));
    EXPECT_EQ(c.GetCompositePartAt(1).dimensions, Vector3(1, 3, 0));
    c.CreateSphereBody(1);
    EXPECT_EQ(c.GetCompositePartCount(), 0u) << "a new shape clears the parts";
}

// Each row applies one setter to a controller with an empty pending word, then checks the stored
// value and the complete word. Because the word is compared for equality, a setter that raises a
// bit too many fails as surely as one that raises too few.
TEST(DYNControllerTest, SettersStoreTheirValueAndRaiseTheirBits)
{
    // The stored check is a predicate instead of a value because the rows read fields of different
    // types, and some read two of them at once.
    struct Case
    {
        const char*                                name;
        std::function<void(DYNController&)>        set;
        std::function<bool(const DYNController&)>  stored;
        uint32_t                                   pending;
    };
    // Negative mass, friction, bounce, damping components and linear speed limit become 0, while
    // the auto-idle threshold keeps its -1. The gravity switch raises its bit even when nothing
    // changes, but kinematic raises one only on a change. Category and mask share bit 0x1000000.
    // The offset, forces and impulses raise no bit at all.
    const Case cases[] = {
        {"mass -3", [](DYNController& c) { c.SetMass(-3); }, [](const DYNController& c) { return c.GetMass() == 0; }, 0x1},
        {"mass 5", [](DYNController& c) { c.SetMass(5); }, [](const DYNController& c) { return c.GetMass() == 5; }, 0x1},
        {"infinite mass", [](DYNController& c) { c.SetMass(kInfinite); },
         [](const DYNController& c) { return c.GetMass() == 75 && c.TestSetting(DYNController::kSettingKinematic); }, 0x400000},
        {"friction -1", [](DYNController& c) { c.SetFriction(-1); }, [](const DYNController& c) { return c.GetFriction() == 0; }, 0x2},
        {"softness 0.5", [](DYNController& c) { c.SetSoftness(0.5f); }, [](const DYNController& c) { return c.GetSoftness() == 0.5f; }, 0x4},
        {"bounce -2", [](DYNController& c) { c.SetBounce(-2); }, [](const DYNController& c) { return c.GetBounce() == 0; }, 0x8},
        {"bounce threshold 3", [](DYNController& c) { c.SetBounceThreshold(3); }, [](const DYNController& c) { return c.GetBounceThreshold() == 3; }, 0x10},
        {"linear damping one value", [](DYNController& c) { c.SetLinearDamping(0.3f); },
         [](const DYNController& c) { return c.GetLinearDamping() == Vector3(0.3f, 0.3f, 0.3f); }, 0x20},
        {"angular damping per axis", [](DYNController& c) { c.SetAngularDamping(Vector3(1, -1, 2)); },
         [](const DYNController& c) { return c.GetAngularDamping() == Vector3(1, 0, 2); }, 0x40},
        {"linear speed limit -1", [](DYNController& c) { c.SetLinearSpeedLimit(-1); }, [](const DYNController& c) { return c.GetLinearSpeedLimit() == 0; }, 0x80},
        {"angular speed limit 4", [](DYNController& c) { c.SetAngularSpeedLimit(4); }, [](const DYNController& c) { return c.GetAngularSpeedLimit() == 4; }, 0x200},
        {"auto-idle linear -1 as given", [](DYNController& c) { c.SetAutoIdleLinearThreshold(-1); },
         [](const DYNController& c) { return c.GetAutoIdleLinearThreshold() == -1; }, 0x40000},
        {"auto-idle angular", [](DYNController& c) { c.SetAutoIdleAngularThreshold(2); }, [](const DYNController& c) { return c.GetAutoIdleAngularThreshold() == 2; }, 0x80000},
        {"auto-idle time", [](DYNController& c) { c.SetAutoIdleTime(3); }, [](const DYNController& c) { return c.GetAutoIdleTime() == 3; }, 0x100000},
        {"guard box", [](DYNController& c) { c.SetGuardBox(Vector3(-1, -2, -3), Vector3(1, 2, 3)); },
         [](const DYNController& c) { return c.GetGuardBoxMinimum() == Vector3(-1, -2, -3) && c.GetGuardBoxMaximum() == Vector3(1, 2, 3); }, 0x800},
        {"offset", [](DYNController& c) { c.SetOffset(Vector3(1, 2, 3)); }, [](const DYNController& c) { return c.GetOffset() == Vector3(1, 2, 3); }, 0},
        {"dynamics", [](DYNController& c) { c.EnableDynamics(true); }, [](const DYNController& c) { return c.TestSetting(0x2); }, 0x1000},
        {"collisions", [](DYNController& c) { c.EnableCollisions(true); }, [](const DYNController& c) { return c.TestSetting(0x4); }, 0x2000},
        {"rotations off", [](DYNController& c) { c.EnableRotations(false); }, [](const DYNController& c) { return !c.TestSetting(0x8); }, 0x4000},
        {"guard box on", [](DYNController& c) { c.EnableGuardBox(true); }, [](const DYNController& c) { return c.TestSetting(0x10); }, 0x8000},
        {"gravity off", [](DYNController& c) { c.EnableGravity(false); }, [](const DYNController& c) { return !c.TestSetting(0x20); }, 0x10000},
        {"auto-idle", [](DYNController& c) { c.EnableAutoIdle(true); }, [](const DYNController& c) { return c.TestSetting(0x40); }, 0x20000},
        {"idle", [](DYNController& c) { c.SetIdle(true); }, [](const DYNController& c) { return c.TestSetting(0x80); }, 0x200000},
        {"switch to what it was still raises", [](DYNController& c) { c.EnableGravity(true); }, [](const DYNController& c) { return c.TestSetting(0x20); }, 0x10000},
        {"kinematic on", [](DYNController& c) { c.SetKinematic(true); }, [](const DYNController& c) { return c.TestSetting(0x100); }, 0x400000},
        {"kinematic off while off", [](DYNController& c) { c.SetKinematic(false); }, [](const DYNController& c) { return !c.TestSetting(0x100); }, 0},
        {"category bit 3", [](DYNController& c) { c.SetCollisionCategoryBit(3, true); }, [](const DYNController& c) { return c.GetCollisionCategoryBits() == 9; }, 0x1000000},
        {"mask bit 0 cleared", [](DYNController& c) { c.SetCollisionMaskBit(0, false); }, [](const DYNController& c) { return c.GetCollisionMaskBits() == 0; }, 0x1000000},
        {"bit 16 refused", [](DYNController& c) { EXPECT_FALSE(c.SetCollisionCategoryBit(16, true)); }, [](const DYNController& c) { return c.GetCollisionCategoryBits() == 1; }, 0},
        {"forces accumulate", [](DYNController& c) { c.AddForce(Vector3(1, 2, 3), 0); c.AddForce(Vector3(1, 0, 0), 0); c.AddTorque(Vector3(0, 1, 0), 0); },
         [](const DYNController& c) { return c.GetForce() == Vector3(2, 2, 3) && c.GetTorque() == Vector3(0, 1, 0); }, 0},
        {"impulses accumulate", [](DYNController& c) { c.AddLinearImpulse(Vector3(1, 0, 0), 0); c.AddLinearImpulse(Vector3(1, 0, 0), 0); c.AddAngularImpulse(Vector3(0, 0, 2), 0); },
         [](const DYNController& c) { return c.GetLinearImpulse() == Vector3(2, 0, 0) && c.GetAngularImpulse() == Vector3(0, 0, 2); }, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        DYNController c;
        // Without this the bits a new controller starts with would hide those of the setter.
        c.FinishFrame(0.0f);
        k.set(c);
        EXPECT_TRUE(k.stored(c));
        EXPECT_EQ(c.GetPending(), k.pending);
    }

    // The infinite mass turns kinematic on once, and is nothing to a body already so; a
    // finite mass then turns it off.
    DYNController c;
    // The sequence needs its order: the first call turns kinematic on, FinishFrame drops that bit,
    // and the second call then finds the setting already on and leaves the word at 0.
    c.SetMass(kInfinite);
    c.FinishFrame(0.0f);
    c.SetMass(kInfinite);
    EXPECT_EQ(c.GetPending(), 0u) << "already kinematic";
    c.SetMass(4);
    EXPECT_FALSE(c.TestSetting(DYNController::kSettingKinematic));
    // 0x400001 is the mass bit 0x1 together with the kinematic bit 0x400000, because a finite mass
    // given to a kinematic controller changes both.
    EXPECT_EQ(c.GetPending(), 0x400001u);
    EXPECT_EQ(c.GetMass(), 4.0f);
    // Category bit 3 set, then cleared.
    c.SetCollisionCategoryBit(3, true);
    // Setting bit 3 gives 1 | 8 = 9. Clearing it must take away the 8 alone and leave the default
    // bit 0 in place.
    c.SetCollisionCategoryBit(3, false);
    EXPECT_EQ(c.GetCollisionCategoryBits(), 1);
}

// ---- with the library: a kernel, a world and a stepper ----

TEST_F(DynamicsTest, VelocitiesAndForcesAreStoredInGlobalSpace)
{
    // The setters take the space their vector is given in and store the global form, so the
    // object's rotation at the time of the call is what counts.
    Object*        o = nullptr;
    DYNController* c = Make(Vector3(1, 0, 0), &o);
    Quaternion     q;
    // 1.5707964 is half of pi, a quarter turn. It takes local X completely onto the global Y axis,
    // so a vector stored without being turned could not pass by accident.
    q.SetFromAxisAngle(Vector3(0, 0, 1), 1.5707964f);
    o->GetTransform().SetRotation(q, Transform::kGlobalSpace);
    // The expected vector comes from the transform itself. The test thus does not depend on the
    // sense of the turn, and only demands below that the result lies along Y, in one direction or
    // the other.
    Vector3 expected(1, 0, 0);
    o->GetTransform().LocalToGlobal(expected, false, true, false, false);
    ASSERT_GT(std::fabs(expected.y), 0.99f) << "the turn moves local X onto global Y";

    c->SetLinearVelocity(Vector3(1, 0, 0), Transform::kLocalSpace);
    EXPECT_VEC_NEAR(c->GetLinearVelocity(), expected, 1e-6f);
    // A vector already in global space is stored unchanged, which allows an exact comparison here
    // where the turned ones need a tolerance.
    c->SetAngularVelocity(Vector3(1, 0, 0), Transform::kGlobalSpace);
    EXPECT_EQ(c->GetAngularVelocity(), Vector3(1, 0, 0));
    c->AddForce(Vector3(2, 0, 0), Transform::kLocalSpace);
    EXPECT_VEC_NEAR(c->GetForce(), expected * 2.0f, 1e-6f);
}

TEST_F(DynamicsTest, PendingWordAfterLoadResetCopyAndFrames)
{
    // Follows the pending word through a frame with a step, a frame without one, and the three
    // operations that raise it in full: Reset, CopyFrom and Load.
    DYNController* c = Sphere(Vector3(0, 5, 0));
    EXPECT_TRUE(stepper->Frame(kStep));
    EXPECT_EQ(c->GetPending(), 0u) << "a stepping frame consumes everything";
    c->SetFriction(2);
    // A quarter of a step is too little for a sub-step, so Frame returns false. The friction bit
    // has to survive, since nothing has handed it to the body yet.
    EXPECT_FALSE(stepper->Frame(kStep / 4));
    EXPECT_EQ(c->GetPending(), uint32_t(DYNController::kPendingFriction)) << "a frame without a step keeps it";

    c->Reset();
    EXPECT_EQ(c->GetPending(), 0xFFFFFFFFu);
    DYNController copy;
    // Empties the word of the copy first, so that the full word found afterwards can only come
    // from CopyFrom.
    copy.FinishFrame(0);
    copy.CopyFrom(*c);
    EXPECT_EQ(copy.GetPending(), 0xFFFFFFFFu);
    TempDir dir;
    const std::string block = SavedBlock(*c, dir);
    DYNController loaded;
    ASSERT_TRUE(LoadBlock(loaded, dir, block, 52));
    EXPECT_EQ(loaded.GetPending(), 0xFFFFFFFFu);
}

TEST_F(DynamicsTest, BodyCreation)
{
    // Type 0: the bit goes, no body.
    DYNController* none = Make();
    // With no shape there is nothing to build, so CreateBody returns false. It still consumes the
    // bit, and a controller without a description does not ask for a body again at each step.
    EXPECT_FALSE(none->CreateBody(stepper->world, stepper->space));
    EXPECT_EQ(none->GetPending() & DYNController::kPendingCreateBody, 0u);
    EXPECT_EQ(none->GetBody(), nullptr);

    // Without the bit nothing happens.
    DYNController* idle = Make();
    idle->CreateSphereBody(1);
    // FinishFrame drops the creation bit but leaves the sphere description, which shows that
    // CreateBody goes by the bit and not by the type.
    idle->FinishFrame(0);
    EXPECT_FALSE(idle->CreateBody(stepper->world, stepper->space));
    EXPECT_EQ(idle->GetBody(), nullptr);

    // A stored infinite mass (only a record stores it): kinematic, built from mass 1.
    TempDir        dir;
    // SetMass answers the infinite mass by switching to kinematic and keeps the old number. To get
    // the value itself into the mass field, the test patches a saved block.
    DYNController* kinematic = Make();
    kinematic->CreateSphereBody(1);
    std::string block = SavedBlock(*kinematic, dir);
    const float infinite = kInfinite;
    // The mass starts at byte 43: size word 4, type 1, dimensions 12, offset 12, then 14 more
    // bytes. This holds for a block without composite parts, because parts would move everything
    // behind them.
    block.replace(4 + 1 + 12 + 12 + 12 + 2, 4, std::string(reinterpret_cast<const char*>(&infinite), 4));
    ASSERT_TRUE(LoadBlock(*kinematic, dir, block, 52));
    ASSERT_EQ(kinematic->GetMass(), kInfinite);
    ASSERT_TRUE(kinematic->CreateBody(stepper->world, stepper->space));
    // The largest float would be of no use as a mass in the library, so the body is built from 1
    // and the kinematic mode is what makes it immovable.
    EXPECT_TRUE(dBodyIsKinematic(kinematic->GetBody()));
    EXPECT_NEAR(BodyMass(kinematic->GetBody()), 1.0f, 1e-6f);

    // Capsules lie along Z in the library: along Y turned about X, along X about Y.
    const float s = std::sqrt(0.5f);
    // The quaternion has its w first, as ODE orders it, unlike the engine's Quaternion with its w
    // last.
    struct CapsuleCase { uint8_t axis; dReal w, x, y, z; };
    // The square root of one half is both the cosine and the sine of 45 degrees, the half angle of
    // a quarter turn. Axis 1 therefore expects (s, s, 0, 0) about X, axis 0 expects (s, 0, s, 0)
    // about Y, and axis 2 no turn.
    const CapsuleCase capsules[] = {{1, s, s, 0, 0}, {0, s, 0, s, 0}, {2, 1, 0, 0, 0}};
    for (const CapsuleCase& k : capsules)
    {
        SCOPED_TRACE(int(k.axis));
        DYNController* c = Make();
        c->CreateCapsuleBody(0.5f, 2.0f, k.axis);
        ASSERT_TRUE(c->CreateBody(stepper->world, stepper->space));
        dGeomID geom = dBodyGetFirstGeom(c->GetBody());
        ASSERT_NE(geom, nullptr);
        dReal radius, length;
        // The length ODE reports is that of the cylinder between the caps, so it is compared
        // directly with the 2.0 given to CreateCapsuleBody.
        dGeomCapsuleGetParams(geom, &radius, &length);
        EXPECT_DOUBLE_EQ(radius, 0.5);
        EXPECT_DOUBLE_EQ(length, 2.0);
        dQuaternion q;
        // The turn belongs to the geometry's offset from the body and not to the body, whose own
        // rotation stays free to follow the object.
        dGeomGetOffsetQuaternion(geom, q);
        EXPECT_NEAR(q[0], k.w, 1e-6);
        EXPECT_NEAR(q[1], k.x, 1e-6);
        EXPECT_NEAR(q[2], k.y, 1e-6);
        EXPECT_NEAR(q[3], k.z, 1e-6);
    }

    // A composite of two unit spheres at -1 and 1 on X: centred at the origin.
    Object*        co        = nullptr;
    DYNController* composite = Make(Vector3(0, 3, 0), &co);
    // CreateBody needs these steps in order: the composite is opened, its parts are added, and
    // FinalizeCompositeBody raises the creation bit.
    composite->CreateCompositeBody();
    composite->AddCompositeBodySphereGeometry(1, Vector3(-1, 0, 0));
    composite->AddCompositeBodySphereGeometry(1, Vector3(1, 0, 0));
    // The filter bits are set before creation and no PreStep runs in between, so the geometries
    // checked below must have received them from CreateBody.
    composite->SetCollisionCategoryBit(4, true);
    composite->SetCollisionMaskBit(2, true);
    ASSERT_TRUE(composite->FinalizeCompositeBody());
    ASSERT_TRUE(composite->CreateBody(stepper->world, stepper->space));
    // Two equal spheres at -1 and 1 balance at (-1 + 1) / 2 = 0. With the centre at the origin,
    // the geometry offsets read below are the part offsets themselves.
    EXPECT_VEC_NEAR(composite->GetCompositeCentre(), Vector3::Zero(), 1e-6f);
    // The default mass of 75 is that of the whole body, not of each part.
    EXPECT_NEAR(BodyMass(composite->GetBody()), 75.0f, 1e-3f);
    // The body points back to the controller, while each geometry points to the object. Code that
    // reads either pointer in a callback has to keep the two apart.
    EXPECT_EQ(dBodyGetData(composite->GetBody()), composite);
    std::vector<float> offsets;
    for (dGeomID g = dBodyGetFirstGeom(composite->GetBody()); g; g = dBodyGetNextGeom(g))
    {
        const dReal* p = dGeomGetOffsetPosition(g);
        offsets.push_back(float(p[0]));
        EXPECT_EQ(p[1], 0);
        // Category 0x11 is the default bit 0 plus bit 4, and mask 0x5 is bit 0 plus bit 2. Every
        // part must carry them, since the library filters by geometry and not by body.
        EXPECT_EQ(dGeomGetCategoryBits(g), 0x11u);
        EXPECT_EQ(dGeomGetCollideBits(g), 0x5u);
        EXPECT_EQ(dGeomGetData(g), co);
    }
    // Sorted because the order in which the library lists a body's geometries is not part of what
    // is tested.
    std::sort(offsets.begin(), offsets.end());
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_FLOAT_EQ(offsets[0], -1.0f);
    EXPECT_FLOAT_EQ(offsets[1], 1.0f);
    EXPECT_VEC_NEAR(BodyPosition(composite->GetBody()), Vector3(0, 3, 0), 1e-6f);

    // Its parts sit in a space of their own, which the world's space holds in their place and
    // which goes with the body.
    const dSpaceID parts = composite->GetPartSpace();
    ASSERT_NE(parts, nullptr);
    // In ODE a space is itself a geometry, which is why the handle can be cast and asked for the
    // space that encloses it.
    EXPECT_EQ(dGeomGetSpace(reinterpret_cast<dGeomID>(parts)), stepper->space);
    EXPECT_EQ(dSpaceGetNumGeoms(parts), 2);
    for (dGeomID g = dBodyGetFirstGeom(composite->GetBody()); g; g = dBodyGetNextGeom(g)) EXPECT_EQ(dGeomGetSpace(g), parts);
    EXPECT_EQ(kinematic->GetPartSpace(), nullptr) << "a single shape has none";
    // The world's space counts the part space as one entry, however many parts it holds.
    // Destroying the body must therefore lower this count by one, not by two.
    const int inWorld = dSpaceGetNumGeoms(stepper->space);
    composite->DestroyBody(false, false);
    EXPECT_EQ(composite->GetPartSpace(), nullptr);
    EXPECT_EQ(dSpaceGetNumGeoms(stepper->space), inWorld - 1);
}

TEST_F(DynamicsTest, NewBodyStartsWhereTheObjectIsWithItsOffset)
{
    // Turned a quarter about Z and scaled by 2: the offset turns with the object, unscaled.
    Object*        o = nullptr;
    // The position, rotation, scale and offset all differ from their defaults, so that leaving out
    // or wrongly applying one of them moves the body visibly.
    DYNController* c = Sphere(Vector3(1, 2, 3), &o);
    Quaternion     q;
    q.SetFromAxisAngle(Vector3(0, 0, 1), 1.5707964f);
    o->GetTransform().SetRotation(q, Transform::kGlobalSpace);
    o->GetTransform().SetScale(Vector3(2, 2, 2));
    c->SetOffset(Vector3(1, 0, 0));
    ASSERT_TRUE(c->CreateBody(stepper->world, stepper->space));
    // The offset of length 1 is turned onto the Y axis and keeps its length. Had the scale of 2
    // been applied too, the body would stand 2 away from the object instead of 1.
    Vector3 turned(1, 0, 0);
    o->GetTransform().LocalToGlobal(turned, false, true, false, false);
    EXPECT_VEC_NEAR(BodyPosition(c->GetBody()), Vector3(1, 2, 3) + turned, 1e-5f);
    const dReal* bq = dBodyGetQuaternion(c->GetBody());
    // ODE puts w first, and here it is the negative of the engine's w while z is equal. (-w, x, y,
    // z) is the same orientation as (w, -x, -y, -z), the inverse: the two sides turn in opposite
    // senses for the same numbers, and the conversion makes up for it.
    EXPECT_NEAR(bq[0], -q.w, 1e-6);
    EXPECT_NEAR(bq[3], q.z, 1e-6);

    // At the origin, where the states written last also stand, the offset still counts.
    DYNController* atOrigin = Sphere();
    atOrigin->SetOffset(Vector3(0, 1, 0));
    // Without gravity nothing should move, so any displacement of the object after the steps would
    // come from the offset.
    atOrigin->EnableGravity(false);
    ASSERT_TRUE(atOrigin->CreateBody(stepper->world, stepper->space));
    EXPECT_VEC_NEAR(BodyPosition(atOrigin->GetBody()), Vector3(0, 1, 0), 1e-6f);
    Steps(3);
    // The body rests at height 1 and the object at 0. The offset has to be taken off again when
    // the object is placed; otherwise the object would end up at (0, 1, 0).
    EXPECT_VEC_NEAR(objects.back()->GetTransform().GetGlobalTranslation(), Vector3::Zero(), 1e-5f) << "the object does not jump";
}

TEST_F(DynamicsTest, PreStepPushesThePendingBits)
{
    // After one frame that creates the body, the test calls PreStep directly. The library then
    // does not advance, and what is read from the body is exactly what was pushed.
    DYNController* c = Sphere(Vector3(0, 5, 0));
    c->EnableGravity(false);
    ASSERT_TRUE(stepper->Frame(kStep));
    dBodyID body = c->GetBody();
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(dBodyIsEnabled(body));
    EXPECT_FALSE(dBodyIsKinematic(body));
    EXPECT_EQ(dBodyGetGravityMode(body), 0);
    // 999 is the controller's default angular speed limit, handed on unchanged.
    EXPECT_EQ(dBodyGetMaxAngularSpeed(body), 999) << "rotations are on by default";

    // The mass raises the dynamics bit, which wakes the body.
    dBodyDisable(body);
    c->SetMass(5);
    c->PreStep(kStep);
    EXPECT_NEAR(BodyMass(body), 5.0f, 1e-5f);
    EXPECT_TRUE(dBodyIsEnabled(body));

    // Dynamics off: disabled and kinematic; on again: enabled and dynamic.
    c->EnableDynamics(false);
    // The library's enabled state and its kinematic mode are separate, and the dynamics switch has
    // to change both of them in each direction.
    c->PreStep(kStep);
    EXPECT_FALSE(dBodyIsEnabled(body));
    EXPECT_TRUE(dBodyIsKinematic(body));
    c->EnableDynamics(true);
    c->PreStep(kStep);
    EXPECT_TRUE(dBodyIsEnabled(body));
    EXPECT_FALSE(dBodyIsKinematic(body));

    // Rotations off: no turning at all.
    c->EnableRotations(false);
    c->PreStep(kStep);
    // A maximum angular speed of 0 is how turning is prevented; the controller's own limit stays
    // stored for the moment rotations come back.
    EXPECT_EQ(dBodyGetMaxAngularSpeed(body), 0);
    EXPECT_EQ(dBodyGetGyroscopicMode(body), 0);

    // Idle disables; the rest in one pass.
    c->SetIdle(true);
    // Everything up to the next PreStep is raised together, to show that one pass handles many
    // bits and that idle still leaves the body disabled at the end of it.
    c->EnableRotations(true);
    c->SetAngularSpeedLimit(7);
    c->EnableAutoIdle(true);
    c->SetAutoIdleTime(2);
    EXPECT_FALSE(dGeomIsEnabled(dBodyGetFirstGeom(body))) << "collisions are off by default";
    c->EnableCollisions(true);
    c->SetCollisionMaskBit(5, true);
    // Raises the transform bit although the object has not moved. PreStep compares the placement,
    // finds no difference, and must clear the bit all the same.
    c->OnTransformChanged();
    c->PreStep(kStep);
    EXPECT_FALSE(dBodyIsEnabled(body));
    EXPECT_EQ(dBodyGetMaxAngularSpeed(body), 7);
    EXPECT_NE(dBodyGetGyroscopicMode(body), 0);
    EXPECT_EQ(dBodyGetAutoDisableFlag(body), 1);
    EXPECT_EQ(dBodyGetAutoDisableTime(body), 2);
    EXPECT_TRUE(dGeomIsEnabled(dBodyGetFirstGeom(body)));
    // Mask 0x21 is the default bit 0 plus bit 5, which is 1 + 32.
    EXPECT_EQ(dGeomGetCollideBits(dBodyGetFirstGeom(body)), 0x21u);
    EXPECT_EQ(c->GetPending(), 0u) << "every handled bit, and the transform bit, are consumed";

    // An infinite limit is none: the library is handed the speed bound that holds for every
    // body, and the controller keeps the limit given.
    c->SetAngularSpeedLimit(std::numeric_limits<float>::infinity());
    c->PreStep(kStep);
    EXPECT_EQ(dBodyGetMaxAngularSpeed(body), DYNController::kMaximumSpeed);
    EXPECT_EQ(c->GetAngularSpeedLimit(), std::numeric_limits<float>::infinity());

    // A velocity wakes the body when dynamics are on.
    c->SetIdle(false);
    c->PreStep(kStep);
    // Disabled behind the controller's back, so that only the push of the new velocity can account
    // for the body being awake afterwards.
    dBodyDisable(body);
    c->SetLinearVelocity(Vector3(0, 0, 3), 0);
    c->PreStep(kStep);
    EXPECT_TRUE(dBodyIsEnabled(body));
    EXPECT_VEC_NEAR(BodyLinearVelocity(body), Vector3(0, 0, 3), 0);
}

TEST_F(DynamicsTest, PreStepEmptiesContactsAndRunsTheCollisionTimerWithOrWithoutBody)
{
    // This controller has no shape and gets no body. Contacts and the collision timer must be kept
    // up regardless, since PreStep and PostStep are called for it too.
    DYNController* c = Make();
    const DYNContact contact = {Vector3(1, 2, 3), Vector3(0, 1, 0), 0, 0};
    c->AddStepContact(contact);
    c->PostStep(kStep);
    EXPECT_EQ(c->GetLastContactCount(), 1u) << "the step's contacts became the last ones";
    c->AddStepContact(contact);
    // The timer adds up the step times it is given, 0.25 + 0.5 = 0.75, and goes on until it is
    // reset explicitly.
    c->PreStep(0.25f);
    c->PreStep(0.5f);
    EXPECT_FLOAT_EQ(c->GetTimeSinceLastCollision(), 0.75f);
    // PreStep empties both lists: the contacts gathered for the step and the last ones that
    // PostStep had published.
    EXPECT_EQ(c->GetStepContactCount(), 0u);
    EXPECT_EQ(c->GetLastContactCount(), 0u);
    c->ResetTimeSinceLastCollision();
    EXPECT_EQ(c->GetTimeSinceLastCollision(), 0.0f);
}

TEST_F(DynamicsTest, ObjectMovedByAScriptPlacesItsBodyAtTheNextSteppingFrame)
{
    Object*        o = nullptr;
    DYNController* c = Sphere(Vector3(0, 5, 0), &o);
    // The offset of 1 and the scale of 3 are there to be told apart: the body belongs 1 above the
    // object, not 3.
    c->SetOffset(Vector3(0, 1, 0));
    o->GetTransform().SetScale(Vector3(3, 3, 3));
    // Gives the body a speed and puts its states below height 5, so that traces of the old place
    // would show after the move.
    Steps(10);
    ASSERT_LT(o->GetTransform().GetGlobalTranslation().y, 5.0f) << "falling";

    o->GetTransform().SetTranslation(Vector3(10, 20, 0), Transform::kGlobalSpace);
    Vector3 atFirstStep;
    // The hook runs in each sub-step with its index. In the first one the body still stands where
    // PreStep put it, before the library has moved it.
    stepper->afterForces = [&](int subStep) { if (subStep == 0) atFirstStep = BodyPosition(c->GetBody()); };
    // One and a half steps give one sub-step and leave half a step over, so the object is drawn
    // halfway between the previous and the current state. If the previous state still held the old
    // place, the object would appear near x = 5 and y = 12.5.
    ASSERT_TRUE(stepper->Frame(kStep * 1.5f));
    EXPECT_VEC_NEAR(atFirstStep, Vector3(10, 21, 0), 1e-5f) << "offset included, scale ignored";
    // 20 and not 21: the states hold the object's position, with the body's offset already taken
    // off.
    EXPECT_NEAR(c->GetPreviousPosition().y, 20.0f, 1e-5f) << "the states were reset to the new place";
    const Vector3 now = o->GetTransform().GetGlobalTranslation();
    EXPECT_NEAR(now.x, 10.0f, 1e-5f);
    EXPECT_LE(now.y, 20.0f);
    EXPECT_GT(now.y, 19.9f) << "no interpolation back towards the old place";
}

// The pre-step compares the object's placement only when its transform changed: a resting
// body still follows its object moved by a script, or moved with its parent.
TEST_F(DynamicsTest, ARestingBodyFollowsItsObjectAndItsObjectsParent)
{
    Object*        o = nullptr;
    DYNController* c = Sphere(Vector3(0, 5, 0), &o);
    // With gravity off and the idle setting on, the body is disabled and does not move by itself.
    // Any change of its position comes from following the object.
    c->EnableGravity(false);
    c->SetIdle(true);
    Steps(3);
    ASSERT_TRUE(c->TestSetting(DYNController::kSettingIdle));

    o->GetTransform().SetTranslation(Vector3(1, 2, 3), Transform::kGlobalSpace);
    Steps(1);
    EXPECT_VEC_NEAR(BodyPosition(c->GetBody()), Vector3(1, 2, 3), 1e-6f) << "the object moved";
    // Two more steps without a move check that the body is neither pulled back nor displaced once
    // the transform bit has been consumed.
    Steps(2);
    EXPECT_VEC_NEAR(BodyPosition(c->GetBody()), Vector3(1, 2, 3), 1e-6f) << "resting where it was put";

    Object* parent = Factory().CreateObject(0, 0);
    ASSERT_NE(parent, nullptr);
    objects.push_back(parent);
    o->GetTransform().SetParent(&parent->GetTransform(), true);
    // This step uses up the change made by attaching the object, so that the next placement can
    // only be due to the move of the parent.
    Steps(1);
    parent->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kGlobalSpace);
    Steps(1);
    // Attaching kept the object's global place at (1, 2, 3), and the parent moves from the origin
    // to x = 10, which gives 1 + 10 = 11. The object's own translation is not touched, so a
    // parent's move has to reach the controller as well.
    EXPECT_VEC_NEAR(BodyPosition(c->GetBody()), Vector3(11, 2, 3), 1e-5f) << "the parent moved";
    o->GetTransform().SetParent(nullptr, true);
}

TEST_F(DynamicsTest, ForcesAreSpreadOverTheFramesWithoutStep)
{
    DYNController* c = Sphere();
    c->EnableGravity(false);
    // Creates the body and uses up exactly one step, leaving the accumulator practically empty for
    // the count that follows.
    ASSERT_TRUE(stepper->Frame(kStep));

    c->AddForce(Vector3(10, 0, 0), 0);
    c->AddTorque(Vector3(0, 0, 4), 0);
    // Half a step triggers no sub-step. The force stays stored and the frame is counted, which
    // provides the divisor used in the next frame.
    EXPECT_FALSE(stepper->Frame(kStep * 0.5f));
    EXPECT_EQ(c->GetFramesWithoutStep(), 1);
    std::vector<Vector3> forces;
    stepper->afterForces = [&](int) { forces.push_back(BodyForce(c->GetBody())); };
    ASSERT_TRUE(stepper->Frame(kStep * 2.0f)); // 2.5 steps in the accumulator: two sub-steps
    ASSERT_EQ(forces.size(), 2u);
    // One frame without a step was counted, so the first sub-step applies 10 / (1 + 1) = 5. The
    // second applies the full 10.
    EXPECT_VEC_NEAR(forces[0], Vector3(5, 0, 0), 1e-5f) << "force / (frames counted + 1)";
    EXPECT_VEC_NEAR(forces[1], Vector3(10, 0, 0), 1e-5f) << "the plain force later on";
    EXPECT_EQ(c->GetForce(), Vector3::Zero()) << "cleared at the end of the frame";
    EXPECT_EQ(c->GetFramesWithoutStep(), 0);

    // An impulse acts once, divided by the step.
    forces.clear();
    c->AddLinearImpulse(Vector3(0, 1, 0), 0);
    // Half a step is left from the frame before, so 0.5 + 2 again gives two sub-steps, enough to
    // see both the effect of the impulse and its absence afterwards.
    ASSERT_TRUE(stepper->Frame(kStep * 2.0f));
    ASSERT_GE(forces.size(), 2u);
    // An impulse of 1 becomes a force of 1 / (1/120) = 120 for a single sub-step, which changes
    // the momentum by 1 whatever the step length.
    EXPECT_VEC_NEAR(forces[0], Vector3(0, 120, 0), 1e-3f);
    EXPECT_VEC_NEAR(forces[1], Vector3::Zero(), 0);

    // Dynamics off: zero force, torque and velocities.
    c->EnableDynamics(false);
    c->SetLinearVelocity(Vector3(1, 1, 1), 0);
    c->AddForce(Vector3(3, 0, 0), 0);
    // Starts true and is combined with each sub-step, so one nonzero reading is enough to leave it
    // false to the end.
    bool allZero = true;
    stepper->afterForces = [&](int) {
        allZero = allZero && BodyForce(c->GetBody()).IsZero() && BodyLinearVelocity(c->GetBody()).IsZero() &&
                  dBodyGetTorque(c->GetBody())[2] == 0 && dBodyGetAngularVel(c->GetBody())[2] == 0;
    };
    ASSERT_TRUE(stepper->Frame(kStep));
    EXPECT_TRUE(allZero);
}

TEST_F(DynamicsTest, PostStep)
{
    // The body's velocity and the stored one are separate columns because the guard box changes
    // only the former.
    struct Case
    {
        const char*                          name;
        std::function<void(DYNController&)>  setUp;
        Vector3                              velocity;     // set before the step
        Vector3                              bodyVelocity; // read from the body after it
        Vector3                              stored;
    };
    // What one step of damping 0.5 leaves of a velocity: 1 - 0.5 / 120, about 0.9958, so 10
    // becomes about 9.958.
    const float d = 1.0f - 0.5f * kStep;
    // The default limit of 9999 counts as no limit, so 20000 passes. Speed 10 over a limit of 5 is
    // scaled by 5 / 10. Damping 240 would give 1 - 240 / 120 = -1 and is held at 0 instead of
    // reversing the velocity. In the guard box row, 12 / 120 = 0.1 carries the body past the face
    // at 0.05.
    const Case cases[] = {
        {"limit 9999 never applies", [](DYNController& c) { c.SetLinearSpeedLimit(9999); }, Vector3(20000, 0, 0), Vector3(20000, 0, 0), Vector3(20000, 0, 0)},
        {"limit 5 halves speed 10", [](DYNController& c) { c.SetLinearSpeedLimit(5); }, Vector3(0, 10, 0), Vector3(0, 5, 0), Vector3(0, 5, 0)},
        {"damping per axis, clamped", [](DYNController& c) { c.SetLinearDamping(Vector3(0.5f, 0, 240)); }, Vector3(10, 10, 10),
         Vector3(10 * d, 10, 0), Vector3(10 * d, 10, 0)},
        // Leaving through the maximum X face: back on the face, X velocity gone from the body only.
        {"guard box", [](DYNController& c) { c.EnableGuardBox(true); c.SetGuardBox(Vector3(-1, -1, -1), Vector3(0.05f, 1, 1)); },
         Vector3(12, 1, 0), Vector3(0, 1, 0), Vector3(12, 1, 0)},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        DYNController* c = Sphere();
        c->EnableGravity(false);
        // Clears the default damping of 0.01 before the row's own set-up, which may put another
        // one in. In the opposite order it would wipe out the damping row.
        c->SetLinearDamping(0.0f);
        k.setUp(*c);
        c->SetLinearVelocity(k.velocity, 0);
        ASSERT_TRUE(stepper->Frame(kStep));
        EXPECT_VEC_NEAR(BodyLinearVelocity(c->GetBody()), k.bodyVelocity, 1e-3f);
        EXPECT_VEC_NEAR(c->GetLinearVelocity(), k.stored, 1e-3f);
        c->EnableDynamics(false); // out of the way of the next rows
        c->EnableCollisions(false);
    }
    // Relies on the guard box row being the last one in the table, since the newest controller is
    // taken to be the guarded one.
    const DYNController* guarded = stepper->controllers.back();
    EXPECT_NEAR(BodyPosition(guarded->GetBody()).x, 0.05f, 1e-6f);
    // The correction reaches the current state as well as the body. Otherwise the object would be
    // interpolated towards a point outside the box.
    EXPECT_NEAR(guarded->GetCurrentPosition().x, 0.05f, 1e-6f);

    // Rotations off: nothing turns and the angular velocity is not read back.
    Object*        o = nullptr;
    DYNController* c = Sphere(Vector3(0, 0, 0), &o);
    c->EnableGravity(false);
    c->EnableRotations(false);
    c->SetAngularDamping(0.0f);
    // Given a spin and a torque, the body must still not turn. The stored velocity of 5 remains
    // because it is not overwritten by the body's zero.
    c->SetAngularVelocity(Vector3(0, 5, 0), 0);
    c->AddTorque(Vector3(0, 0, 50), 0);
    ASSERT_TRUE(stepper->Frame(kStep * 3));
    EXPECT_EQ(dBodyGetMaxAngularSpeed(c->GetBody()), 0);
    EXPECT_EQ(c->GetAngularVelocity(), Vector3(0, 5, 0));
    EXPECT_EQ(o->GetTransform().GetRotation(), Quaternion::Identity());

    // Contacts replace the last ones only when the step had any.
    const DYNContact contact = {Vector3(1, 2, 3), Vector3(0, 1, 0), 0, 0};
    c->AddStepContact(contact);
    c->PostStep(kStep);
    // The second call has no new contacts and must leave the published one standing. Only PreStep
    // or a step with contacts replaces it.
    c->PostStep(kStep);
    ASSERT_EQ(c->GetLastContactCount(), 1u);
    EXPECT_EQ(c->GetLastContactAt(0).position, Vector3(1, 2, 3));
    EXPECT_EQ(c->GetStepContactCount(), 0u);

    // A step may leave a body faster than the bound (a bounce far above 1 multiplies the speed
    // it meets): slowed to it along its direction, an infinite component to the bound and one
    // that is not a number to 0, with one warning for the body.
    {
        DYNController* fast = Sphere(Vector3(5, 0, 0));
        fast->EnableGravity(false);
        fast->SetLinearDamping(0.0f);
        fast->SetAngularDamping(0.0f);
        ASSERT_TRUE(stepper->Frame(kStep));
        const float m = DYNController::kMaximumSpeed;
        // Opened before the loop, so that it covers both rounds and can show that the second one
        // adds no further warning.
        LogCapture log;
        for (int twice = 0; twice < 2; ++twice)
        {
            dBodySetLinearVel(fast->GetBody(), 4e30, -2e30, kNaN);
            dBodySetAngularVel(fast->GetBody(), 5, -HUGE_VAL, 1e300);
            fast->PostStep(kStep);
            // The bound applies to the largest component: 4e30 becomes m and -2e30, half as large,
            // becomes -0.5 m. The length of the result is therefore a little above m, while its
            // direction is kept.
            EXPECT_VEC_NEAR(BodyLinearVelocity(fast->GetBody()), Vector3(m, -0.5f * m, 0), 0);
            const dReal* w = dBodyGetAngularVel(fast->GetBody());
            // Beside an infinite component the finite ones count for nothing, even 1e300, so the
            // spin ends up along negative Y alone with the size of the bound.
            EXPECT_VEC_NEAR(Vector3(float(w[0]), float(w[1]), float(w[2])), Vector3(0, -m, 0), 0);
            EXPECT_VEC_NEAR(fast->GetLinearVelocity(), Vector3(m, -0.5f * m, 0), 0);
            EXPECT_VEC_NEAR(fast->GetAngularVelocity(), Vector3(0, -m, 0), 0);
        }
        EXPECT_EQ(std::count_if(log.Entries().begin(), log.Entries().end(),
                                [](const LogCapture::Entry& e) { return e.text.find("faster than") != std::string::npos; }),
                  1);
        fast->EnableDynamics(false);
    }

    // The idle setting follows the body.
    dBodyDisable(c->GetBody());
    c->PostStep(kStep);
    EXPECT_TRUE(c->TestSetting(DYNController::kSettingIdle));
    EXPECT_EQ(c->GetLinearVelocity(), Vector3::Zero()) << "an idle body has no velocity";
    dBodyEnable(c->GetBody());
    c->PostStep(kStep);
    EXPECT_FALSE(c->TestSetting(DYNController::kSettingIdle));
}

TEST_F(DynamicsTest, EndOfFrameInterpolatesTheObject)
{
    Object*        o = nullptr;
    DYNController* c = Sphere(Vector3(0, 5, 0), &o);
    c->EnableRotations(true);
    c->SetAngularVelocity(Vector3(0, 4, 1), 0);
    c->SetLinearVelocity(Vector3(2, 0, 0), 0);
    // A whole step first, so that the next frame interpolates between two states that both come
    // from the simulation.
    ASSERT_TRUE(stepper->Frame(kStep));
    // One sub-step is taken and half a step remains, so the object belongs halfway between the
    // previous and the current state.
    ASSERT_TRUE(stepper->Frame(kStep * 1.5f)); // alpha 0.5
    const float alpha = stepper->accumulator / kStep;
    ASSERT_NEAR(alpha, 0.5f, 1e-3f);
    // Built with the same formula and the same alpha as the frame uses, which is why the
    // comparison below can be exact.
    const Vector3 expected = c->GetPreviousPosition() + (c->GetCurrentPosition() - c->GetPreviousPosition()) * alpha;
    EXPECT_EQ(o->GetTransform().GetGlobalTranslation(), expected);
    const Quaternion turned = Quaternion::Slerp(c->GetPreviousRotation(), c->GetCurrentRotation(), alpha);
    EXPECT_EQ(o->GetTransform().GetRotation(), turned);
    // Shows that the body really turned between the two states; without this the test would also
    // pass with no interpolation at all.
    EXPECT_NE(turned, c->GetCurrentRotation());
    EXPECT_EQ(c->GetInterpolatedRotation(), turned);

    // Idle, dynamics off or no body: the object is left alone.
    const Vector3 placed(7, 7, 7);
    struct Case { const char* name; std::function<void(DYNController&)> set; };
    const Case cases[] = {
        {"idle", [](DYNController& k) { k.SetIdle(true); }},
        {"dynamics off", [](DYNController& k) { k.EnableDynamics(false); }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Object*        ko = nullptr;
        DYNController* kc = Sphere(Vector3(0, 5, 0), &ko);
        // The body has to exist and have moved before the switch is thrown. The row then tests
        // that the frame no longer writes to the object, not that there was nothing to write.
        Steps(2);
        k.set(*kc);
        ko->GetTransform().SetTranslation(placed, Transform::kGlobalSpace);
        Steps(3);
        EXPECT_EQ(ko->GetTransform().GetGlobalTranslation(), placed);
        // With interpolation out of play, the interpolated position is simply the current one
        // instead of a remainder from earlier frames.
        EXPECT_EQ(kc->GetInterpolatedPosition(), kc->GetCurrentPosition());
    }
    Object*        no   = nullptr;
    DYNController* none = Make(placed, &no);
    none->AddForce(Vector3(1, 0, 0), 0);
    Steps(2);
    EXPECT_EQ(no->GetTransform().GetGlobalTranslation(), placed);
    // Forces are cleared at the end of the frame even without a body; otherwise they would pile up
    // until one is created.
    EXPECT_EQ(none->GetForce(), Vector3::Zero());
}

TEST_F(DynamicsTest, ResetZeroesTheMotionAndDestroysTheBody)
{
    DYNController* c = Sphere(Vector3(0, 5, 0));
    c->SetLinearVelocity(Vector3(1, 0, 0), 0);
    Steps(3);
    c->AddForce(Vector3(1, 1, 1), 0);
    c->AddLinearImpulse(Vector3(1, 1, 1), 0);
    // Raises the counter by hand, so that the zero after Reset is a change and not what three
    // stepping frames had left anyway.
    c->IncrementFramesWithoutStep();
    ASSERT_NE(c->GetBody(), nullptr);
    c->Reset();
    EXPECT_EQ(c->GetBody(), nullptr);
    EXPECT_EQ(c->GetForce(), Vector3::Zero());
    EXPECT_EQ(c->GetLinearImpulse(), Vector3::Zero());
    EXPECT_EQ(c->GetLinearVelocity(), Vector3::Zero());
    EXPECT_EQ(c->GetFramesWithoutStep(), 0);
    // The states go to the origin although the object is elsewhere. The new body takes its place
    // from the object when it is created.
    EXPECT_EQ(c->GetCurrentPosition(), Vector3::Zero());
    EXPECT_EQ(c->GetPreviousRotation(), Quaternion::Identity());
    EXPECT_EQ(c->GetBodyType(), DYNController::kTypeSphere) << "the description stays";
    // Reset raised every bit and kept the sphere description, and together these are enough for
    // the next stepping frame to build the body.
    Steps(1);
    EXPECT_NE(c->GetBody(), nullptr) << "made again at the next stepping frame";
}

TEST_F(DynamicsTest, CopyTakesTheDescriptionAndSettingsOnly)
{
    DYNController* source = Sphere(Vector3(0, 5, 0));
    // The fields set from here on get values that differ from the defaults and mostly from each
    // other, so that a field left out of the copy or mixed up with another shows.
    source->CreateCompositeBody();
    source->AddCompositeBodyBoxGeometry(Vector3(1, 2, 3), Vector3(0, 1, 0));
    source->FinalizeCompositeBody();
    source->SetMass(12);
    source->SetFriction(0.5f);
    source->SetSoftness(0.25f);
    source->SetBounce(0.75f);
    source->SetBounceThreshold(2);
    source->SetLinearDamping(Vector3(1, 2, 3));
    source->SetAngularDamping(Vector3(4, 5, 6));
    source->SetLinearSpeedLimit(50);
    source->SetAngularSpeedLimit(60);
    source->SetAutoIdleLinearThreshold(0.5f);
    source->SetAutoIdleAngularThreshold(0.6f);
    source->SetAutoIdleTime(0.7f);
    source->SetGuardBox(Vector3(-5, -5, -5), Vector3(5, 5, 5));
    source->SetOffset(Vector3(0, 0, 1));
    source->SetCollisionCategoryBit(7, true);
    source->EnableRotations(true);
    source->SetLinearVelocity(Vector3(1, 0, 0), 0);
    // The source needs a body and some motion, or the copy's missing body and zero velocity would
    // prove nothing.
    Steps(2);
    ASSERT_NE(source->GetBody(), nullptr);

    DYNController* copy = Make();
    copy->FinishFrame(0);
    copy->CopyFrom(*source);
    EXPECT_EQ(copy->GetPending(), 0xFFFFFFFFu);
    EXPECT_EQ(copy->GetBody(), nullptr);
    EXPECT_EQ(copy->GetBodyType(), 4);
    ASSERT_EQ(copy->GetCompositePartCount(), 1u);
    EXPECT_EQ(copy->GetCompositePartAt(0).dimensions, Vector3(1, 2, 3));
    // The copy has no body of its own yet and already holds the source's centre.
    EXPECT_EQ(copy->GetCompositeCentre(), source->GetCompositeCentre());
    EXPECT_EQ(copy->GetMass(), 12.0f);
    EXPECT_EQ(copy->GetSettings(), source->GetSettings());
    // 0x81 is the default bit 0 plus bit 7, which is 1 + 128.
    EXPECT_EQ(copy->GetCollisionCategoryBits(), 0x81);
    EXPECT_EQ(copy->GetAngularDamping(), Vector3(4, 5, 6));
    EXPECT_EQ(copy->GetAngularSpeedLimit(), 60.0f);
    EXPECT_EQ(copy->GetAutoIdleTime(), 0.7f);
    EXPECT_EQ(copy->GetGuardBoxMaximum(), Vector3(5, 5, 5));
    EXPECT_EQ(copy->GetOffset(), Vector3(0, 0, 1));
    EXPECT_EQ(copy->GetLinearVelocity(), Vector3::Zero()) << "motion is not copied";
    EXPECT_EQ(copy->GetCurrentPosition(), Vector3::Zero());
}

TEST_F(DynamicsTest, RecordVersions)
{
    TempDir dir;
    DYNController* source = Make();
    // The source fills the block with recognisable values. Two parts of different types also give
    // the record a variable length in front of the fixed fields.
    source->CreateCompositeBody();
    source->AddCompositeBodySphereGeometry(0.5f, Vector3(1, 0, 0));
    source->AddCompositeBodyCapsuleGeometry(0.25f, 2, 1, Vector3(0, -1, 0));
    source->SetOffset(Vector3(0.5f, 0.25f, 0.125f));
    source->EnableDynamics(true);
    source->EnableGuardBox(true);
    source->SetMass(9);
    source->SetFriction(0.5f);
    source->SetSoftness(0.25f);
    source->SetBounce(0.75f);
    source->SetBounceThreshold(2);
    source->SetLinearDamping(Vector3(1, 2, 3));
    source->SetAngularDamping(Vector3(4, 5, 6));
    source->SetLinearSpeedLimit(50);
    source->SetAutoIdleLinearThreshold(0.5f);
    source->SetAutoIdleAngularThreshold(0.6f);
    source->SetAutoIdleTime(0.7f);
    source->SetGuardBox(Vector3(-5, -6, -7), Vector3(5, 6, 7));
    source->SetCollisionCategoryBit(7, true);
    source->SetCollisionMaskBit(9, true);
    const std::string block = SavedBlock(*source, dir);
    ASSERT_FALSE(block.empty());

    // 52: every stored field, the parts included.
    DYNController* back = Make();
    // Loads over a controller that already has a sphere and a live body, to show that the old body
    // and description do not outlast the load.
    back->CreateSphereBody(1);
    Steps(1);
    ASSERT_NE(back->GetBody(), nullptr);
    bool passed = false;
    ASSERT_TRUE(LoadBlock(*back, dir, block, 52, &passed));
    EXPECT_TRUE(passed);
    EXPECT_EQ(back->GetBody(), nullptr) << "loading clears the body first";
    EXPECT_EQ(back->GetBodyType(), 4);
    ASSERT_EQ(back->GetCompositePartCount(), 2u);
    EXPECT_EQ(back->GetCompositePartAt(0).offset, Vector3(1, 0, 0));
    EXPECT_EQ(back->GetCompositePartAt(1).type, 3);
    EXPECT_EQ(back->GetCompositePartAt(1).dimensions, Vector3(0.25f, 2, 1));
    EXPECT_EQ(back->GetOffset(), Vector3(0.5f, 0.25f, 0.125f));
    EXPECT_EQ(back->GetSettings(), source->GetSettings());
    EXPECT_EQ(back->GetMass(), 9.0f);
    EXPECT_EQ(back->GetFriction(), 0.5f);
    EXPECT_EQ(back->GetSoftness(), 0.25f);
    EXPECT_EQ(back->GetBounce(), 0.75f);
    EXPECT_EQ(back->GetBounceThreshold(), 2.0f);
    EXPECT_EQ(back->GetLinearDamping(), Vector3(1, 2, 3));
    EXPECT_EQ(back->GetAngularDamping(), Vector3(4, 5, 6));
    EXPECT_EQ(back->GetLinearSpeedLimit(), 50.0f);
    EXPECT_EQ(back->GetAutoIdleLinearThreshold(), 0.5f);
    EXPECT_EQ(back->GetAutoIdleAngularThreshold(), 0.6f);
    EXPECT_EQ(back->GetAutoIdleTime(), 0.7f);
    EXPECT_EQ(back->GetGuardBoxMinimum(), Vector3(-5, -6, -7));
    EXPECT_EQ(back->GetGuardBoxMaximum(), Vector3(5, 6, 7));
    EXPECT_EQ(back->GetCollisionCategoryBits(), 0x81);
    EXPECT_EQ(back->GetCollisionMaskBits(), 0x201);
    // Saving the loaded controller must reproduce the block byte for byte, which also covers
    // fields that have no check of their own above.
    EXPECT_EQ(SavedBlock(*back, dir), block);

    // 40: the same block without the collision bits; those stay as they were.
    std::string old = block.substr(0, block.size() - 4);
    // The size word counts the bytes behind itself, hence the minus 4. It has to be rewritten, or
    // the block would announce four bytes that are no longer there.
    const uint32_t size = uint32_t(old.size() - 4);
    old.replace(0, 4, std::string(reinterpret_cast<const char*>(&size), 4));
    DYNController* forty = Make();
    forty->SetCollisionCategoryBit(2, true);
    ASSERT_TRUE(LoadBlock(*forty, dir, old, 40, &passed));
    EXPECT_TRUE(passed);
    // 5 is the default bit 0 plus bit 2 set before loading. An old block leaves the collision bits
    // alone instead of resetting them.
    EXPECT_EQ(forty->GetCollisionCategoryBits(), 5);
    EXPECT_EQ(forty->GetCollisionMaskBits(), 1);
    EXPECT_EQ(forty->GetGuardBoxMaximum(), Vector3(5, 6, 7));

    // 30 and older: skipped whole, true, the cleared state.
    DYNController* thirty = Make();
    // A part is added beforehand so that its absence afterwards shows the old state was cleared,
    // even though nothing of the block was taken over.
    thirty->CreateCompositeBody();
    thirty->AddCompositeBodySphereGeometry(1, Vector3::Zero());
    // The content is that of a newer version on purpose. The loader passes over it by its size
    // alone, and the mass of 9 inside must not appear.
    ASSERT_TRUE(LoadBlock(*thirty, dir, block, 30, &passed));
    EXPECT_TRUE(passed);
    EXPECT_EQ(thirty->GetCompositePartCount(), 0u);
    EXPECT_EQ(thirty->GetMass(), 75.0f);

    // The infinite mass loads as kinematic.
    DYNController* heavy = Make();
    heavy->CreateSphereBody(1);
    heavy->SetMass(3);
    std::string heavyBlock = SavedBlock(*heavy, dir);
    // 4 + 1 + 12 + 12 + 12 + 2 = 43, the place of the mass in a block without parts. The sphere is
    // used here because the composite's parts would shift it.
    const size_t massAt = 4 + 1 + 12 + 12 + 12 + 2;
    const float  infinite = kInfinite;
    heavyBlock.replace(massAt, 4, std::string(reinterpret_cast<const char*>(&infinite), 4));
    DYNController* loaded = Make();
    ASSERT_TRUE(LoadBlock(*loaded, dir, heavyBlock, 52));
    EXPECT_EQ(loaded->GetMass(), kInfinite);
    EXPECT_TRUE(loaded->TestSetting(DYNController::kSettingKinematic));

    // A block that is not there.
    EXPECT_FALSE(LoadBlock(*loaded, dir, std::string("\x01\x00", 2), 52));
}

TEST_F(DynamicsTest, ARecordedOffsetTheLibraryCannotTakeLoadsAsTheSetterKeepsIt)
{
    // A sphere's block with its offset (after the size word, type and size) overwritten: the
    // block still loads whole, every other field as stored.
    TempDir        dir;
    DYNController* source = Make();
    source->CreateSphereBody(1);
    source->SetMass(9);
    source->SetOffset(Vector3(0, 1, 0));
    const std::string block = SavedBlock(*source, dir);
    // The offset begins at byte 17, after size word 4, type 1 and dimensions 12. Like the mass
    // position, this holds for a single shape only.
    constexpr size_t kOffsetAt = 4 + 1 + 12;
    const float      inf = std::numeric_limits<float>::infinity();
    // Components that are not finite become 0, and finite ones are held within plus or minus 1e7,
    // each on its own: in the last row the -2 between two huge values stays -2.
    const struct
    {
        const char* what;
        Vector3     stored;
        Vector3     loaded;
    } rows[] = {
        {"not a number", Vector3(kNaN, 0, 0), Vector3::Zero()},
        {"infinite", Vector3(0, -inf, 0), Vector3::Zero()},
        {"huge", Vector3(1e30f, -2, -3e38f), Vector3(1e7f, -2, -1e7f)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::string bytes = block;
        // Writes the vector as its 12 raw bytes, three floats side by side, which is the form the
        // block holds it in.
        bytes.replace(kOffsetAt, 12, std::string(reinterpret_cast<const char*>(&row.stored), 12));
        DYNController* back = Make(Vector3(0, 5, 0));
        LogCapture     log;
        bool           passed = false;
        ASSERT_TRUE(LoadBlock(*back, dir, bytes, 52, &passed));
        EXPECT_TRUE(passed);
        // One warning for the whole load, even in the row where two components were replaced.
        EXPECT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(back->GetOffset(), row.loaded);
        EXPECT_EQ(back->GetMass(), 9.0f);
        EXPECT_EQ(back->GetBodyType(), DYNController::kTypeSphere);
        ASSERT_TRUE(back->CreateBody(stepper->world, stepper->space));
        const Vector3 p = BodyPosition(back->GetBody());
        // Written as comparisons that must hold, so a NaN fails them as well as a value that is
        // too large.
        EXPECT_TRUE(std::fabs(p.x) <= 1e7f && std::fabs(p.y) <= 1e7f && std::fabs(p.z) <= 1e7f);
    }
}

TEST_F(DynamicsTest, CompositePartCountIsTrustedOnlyAsFarAsTheBlockHoldsParts)
{
    TempDir dir;
    DYNController* source = Make();
    source->CreateCompositeBody();
    source->AddCompositeBodySphereGeometry(0.5f, Vector3(1, 0, 0));
    source->AddCompositeBodySphereGeometry(0.5f, Vector3(-1, 0, 0));
    source->SetOffset(Vector3(3, 4, 5));
    source->SetFriction(0.5f);
    std::string block = SavedBlock(*source, dir);
    // In a composite's block the 16-bit part count stands at byte 17, directly after the
    // dimensions, where a single shape has its offset.
    const size_t countAt = 4 + 1 + 12;
    // Far more than the two parts present. The loader has to stop where the parts end, because
    // reading on would take the offset and friction behind them for further parts.
    const uint16_t count = 60000;
    block.replace(countAt, 2, std::string(reinterpret_cast<const char*>(&count), 2));

    DYNController* back = Make();
    bool passed = false;
    ASSERT_TRUE(LoadBlock(*back, dir, block, 52, &passed));
    EXPECT_TRUE(passed);
    EXPECT_EQ(back->GetCompositePartCount(), 2u);
    EXPECT_EQ(back->GetOffset(), Vector3(3, 4, 5)) << "the fields after the parts are not read as parts";
    EXPECT_EQ(back->GetFriction(), 0.5f);
}

TEST_F(DynamicsTest, FallingSphereIsFollowedByItsObject)
{
    // Checks three things in each frame: the object lies between the two states, it does not rise,
    // and over the whole second it falls as far as free fall demands.
    Object*        o = nullptr;
    DYNController* c = Sphere(Vector3(0, 10, 0), &o);
    float last = 10.0f;
    int   between = 0;
    // A frame of 1/90 s is 4/3 of a step of 1/120 s, so the remainder runs through 1/3, 2/3 and 0
    // steps. About two frames in three fall between states, roughly 60 of 90, well above the 30
    // demanded below.
    for (int frame = 0; frame < 90; ++frame) // one second of frames that do not fall on steps
    {
        stepper->Frame(1.0f / 90.0f);
        const float y  = o->GetTransform().GetGlobalTranslation().y;
        const float lo = std::min(c->GetPreviousPosition().y, c->GetCurrentPosition().y);
        const float hi = std::max(c->GetPreviousPosition().y, c->GetCurrentPosition().y);
        EXPECT_GE(y, lo - 1e-5f);
        EXPECT_LE(y, hi + 1e-5f);
        if (y > lo + 1e-4f && y < hi - 1e-4f) ++between;
        EXPECT_LE(y, last);
        last = y;
    }
    EXPECT_GT(between, 30) << "most frames fall between two steps";
    // Free fall for one second covers 0.5 * 9.81 = 4.905, leaving the object near 5.095. The
    // tolerance allows for integrating in whole steps and for damping.
    EXPECT_NEAR(last, 10.0f - 0.5f * 9.81f, 0.15f);
    EXPECT_EQ(o->GetTransform().GetGlobalTranslation().x, 0.0f);
}

// ---- the guards around the library: each row survives and warns ----

TEST_F(DynamicsTest, ValuesTheLibraryWouldAbortOnAreReplacedOrKeptOut)
{
    // The check receives the controller after a complete stepping frame, so it sees the value that
    // went through creation, PreStep and PostStep.
    struct Case
    {
        const char*                                   name;
        std::function<void(DYNController&, Object&)>  set;   // before the first stepping frame
        std::function<void(DYNController&, Object&)>  check; // after it
    };
    const float minMass = DYNController::kMinimumMass, minSize = DYNController::kMinimumSize;
    // The replacement is made on the way to the library and not in the controller: with mass 0 the
    // body gets the minimum mass while GetMass still returns 0.
    const Case cases[] = {
        {"mass 0", [](DYNController& c, Object&) { c.SetMass(0); },
         [=](DYNController& c, Object&) { EXPECT_NEAR(BodyMass(c.GetBody()), minMass, 1e-9); EXPECT_EQ(c.GetMass(), 0.0f); }},
        {"mass +inf", [](DYNController& c, Object&) { c.SetMass(std::numeric_limits<float>::infinity()); },
         [=](DYNController& c, Object&) { EXPECT_NEAR(BodyMass(c.GetBody()), minMass, 1e-9); }},
        {"radius 0", [](DYNController& c, Object&) { c.CreateSphereBody(0); },
         [=](DYNController& c, Object&) { EXPECT_NEAR(dGeomSphereGetRadius(dBodyGetFirstGeom(c.GetBody())), minSize, 1e-9); }},
        {"radius NaN", [](DYNController& c, Object&) { c.CreateSphereBody(kNaN); },
         [=](DYNController& c, Object&) { EXPECT_NEAR(dGeomSphereGetRadius(dBodyGetFirstGeom(c.GetBody())), minSize, 1e-9); }},
        {"box size 0 and NaN", [](DYNController& c, Object&) { c.CreateBoxBody(Vector3(0, 1, kNaN)); },
         [=](DYNController& c, Object&) {
             dVector3 s;
             dGeomBoxGetLengths(dBodyGetFirstGeom(c.GetBody()), s);
             // The sides are guarded one by one: the usable 1 in the middle is kept while its
             // neighbours become the minimum size.
             EXPECT_NEAR(s[0], minSize, 1e-9); EXPECT_EQ(s[1], 1); EXPECT_NEAR(s[2], minSize, 1e-9);
         }},
        {"capsule radius 0, length NaN", [](DYNController& c, Object&) { c.CreateCapsuleBody(0, kNaN, 2); },
         [=](DYNController& c, Object&) {
             dReal r, l;
             dGeomCapsuleGetParams(dBodyGetFirstGeom(c.GetBody()), &r, &l);
             // The length may be 0, which leaves just the two caps, so NaN becomes 0 here. The
             // radius cannot be 0 and gets the minimum size.
             EXPECT_NEAR(r, minSize, 1e-9); EXPECT_EQ(l, 0);
         }},
        {"capsule axis 7 is Z", [](DYNController& c, Object&) { c.CreateCapsuleBody(0.5f, 1, 7); },
         [](DYNController& c, Object&) {
             dQuaternion q;
             dGeomGetOffsetQuaternion(dBodyGetFirstGeom(c.GetBody()), q);
             // A quaternion of (1, 0, 0, 0) is no turn, so an axis number outside 0 to 2 leaves
             // the capsule along Z.
             EXPECT_EQ(q[0], 1); EXPECT_EQ(q[1], 0); EXPECT_EQ(q[2], 0);
         }},
        {"composite without mass", [](DYNController& c, Object&) {
             c.CreateCompositeBody();
             c.AddCompositeBodySphereGeometry(1, Vector3(kNaN, 0, 0));
             c.FinalizeCompositeBody();
         },
         [=](DYNController& c, Object&) {
             // Made with the minimum mass at its origin, then scaled to the stored mass.
             dMass m;
             dBodyGetMass(c.GetBody(), &m);
             // The full 75 after a frame, although the body started from the minimum mass: PreStep
             // pushes the stored mass too. The check after this table looks at the same case
             // before that push.
             EXPECT_NEAR(m.mass, 75.0, 1e-6);
             EXPECT_EQ(m.c[0], 0); EXPECT_EQ(c.GetCompositeCentre(), Vector3::Zero());
             EXPECT_EQ(dBodyGetFirstGeom(c.GetBody()), nullptr) << "the part at no place makes no geometry";
         }},
        // Finite, but its inertia overflows: the mass ODE would refuse becomes the minimum sphere.
        {"composite part far away", [](DYNController& c, Object&) {
             c.CreateCompositeBody();
             c.AddCompositeBodySphereGeometry(1, Vector3(3e38f, 0, 0));
             c.FinalizeCompositeBody();
         },
         [](DYNController& c, Object&) {
             dMass m;
             dBodyGetMass(c.GetBody(), &m);
             // Only finite and positive values are demanded, not a particular number, since the
             // point is that the library receives a mass it accepts.
             EXPECT_TRUE(std::isfinite(m.mass) && m.mass > 0);
             EXPECT_TRUE(std::isfinite(m.I[0]));
         }},
        {"rotation of no length", [](DYNController& c, Object& o) { o.GetTransform().SetRotation(Quaternion(0, 0, 0, 0), Transform::kParentSpace); },
         [](DYNController& c, Object&) { EXPECT_EQ(dBodyGetQuaternion(c.GetBody())[0], 1); }},
        {"rotation NaN", [](DYNController& c, Object& o) { o.GetTransform().SetRotation(Quaternion(kNaN, 0, 0, 1), Transform::kParentSpace); },
         [](DYNController& c, Object&) { EXPECT_EQ(dBodyGetQuaternion(c.GetBody())[0], 1); }},
        {"position NaN", [](DYNController& c, Object& o) { o.GetTransform().SetTranslation(Vector3(kNaN, 0, 0), Transform::kGlobalSpace); },
         [](DYNController& c, Object&) { EXPECT_TRUE(std::isfinite(dBodyGetPosition(c.GetBody())[0])); }},
        {"velocity NaN", [](DYNController& c, Object&) { c.SetLinearVelocity(Vector3(kNaN, 0, 0), 0); },
         [](DYNController& c, Object&) { EXPECT_TRUE(std::isfinite(dBodyGetLinearVel(c.GetBody())[0])); }},
        // Reach the library slowed to the bound along their own direction (and no further
        // damped than one step damps), the spin through an infinite limit too.
        {"velocities beyond the speed bound", [](DYNController& c, Object&) {
             // The angular limit is made infinite so that it does not slow the spin first; the
             // general speed bound is then the only thing left to act.
             c.SetAngularSpeedLimit(std::numeric_limits<float>::infinity());
             c.SetLinearVelocity(Vector3(3e38f, -1.5e38f, 0), 0);
             c.SetAngularVelocity(Vector3(0, 0, -1e30f), 0);
         },
         [](DYNController& c, Object&) {
             const dReal* v = dBodyGetLinearVel(c.GetBody());
             const dReal* w = dBodyGetAngularVel(c.GetBody());
             EXPECT_NEAR(v[0], DYNController::kMaximumSpeed, 1e3);
             // The ratio of -0.5 is that of the velocity given, which shows that both components
             // were scaled together and not cut off one by one.
             EXPECT_NEAR(v[1] / v[0], -0.5, 1e-4);
             EXPECT_NEAR(w[2], -DYNController::kMaximumSpeed, 1e3);
             EXPECT_NEAR(c.GetLinearVelocity().x, DYNController::kMaximumSpeed, 1e3) << "the controller reports the body's";
         }},
        {"force NaN", [](DYNController& c, Object&) { c.AddForce(Vector3(kNaN, 0, 0), 0); c.AddTorque(Vector3(0, 1, 0), 0); },
         [](DYNController& c, Object&) { EXPECT_TRUE(std::isfinite(dBodyGetPosition(c.GetBody())[0])); }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Object*        o = nullptr;
        DYNController* c = Make(Vector3(0, 1, 0), &o);
        // A usable sphere with dynamics on is the starting point of every row, so that the value
        // put in by the row is the only unusual one.
        c->CreateSphereBody(0.5f);
        c->EnableDynamics(true);
        // Opened before the row's set-up, because a warning may come from the setter as well as
        // from the frame.
        LogCapture log;
        k.set(*c, *o);
        ASSERT_TRUE(stepper->Frame(kStep));
        ASSERT_NE(c->GetBody(), nullptr);
        k.check(*c, *o);
        EXPECT_TRUE(log.ContainsSubstring("Dynamics of object")) << "one warning for the controller";
        // The controllers of earlier rows stay in the world, so each is switched off, and the step
        // after this pushes that to its body before the next row begins.
        c->EnableDynamics(false);
        c->EnableCollisions(false);
        Steps(1);
    }

    // Straight from creation, before the pre-step scales it.
    DYNController* empty = Make();
    empty->CreateCompositeBody();
    empty->AddCompositeBodySphereGeometry(1, Vector3(0, kNaN, 0));
    empty->FinalizeCompositeBody();
    // Called directly and not through a frame, so the body still has the minimum mass it was made
    // with and has not yet been scaled to the stored 75.
    ASSERT_TRUE(empty->CreateBody(stepper->world, stepper->space));
    EXPECT_NEAR(BodyMass(empty->GetBody()), minMass, 1e-9);

    // A mass set after creation passes the same guard.
    DYNController* c = Sphere();
    // The body is created with its ordinary mass first. The zero then reaches it through the
    // pending mass bit, a different path from creation.
    Steps(1);
    LogCapture log;
    c->SetMass(0);
    Steps(2);
    EXPECT_NEAR(BodyMass(c->GetBody()), minMass, 1e-9);
    EXPECT_TRUE(log.ContainsSubstring("reaches the physics as"));
}

TEST_F(DynamicsTest, ObjectRecordCarriesTheDynamicsBlockWithItsVersion)
{
    TempDir        dir;
    Object*        o = nullptr;
    // Goes through the record of the whole object instead of the block alone, so it also depends
    // on the object handing the right version to the controller's Load.
    DYNController* c = Make(Vector3(1, 2, 3), &o);
    c->CreateBoxBody(Vector3(1, 2, 3));
    // Leaves the stored mass at 75 and switches kinematic on. What has to survive the record here
    // is therefore the setting, not an infinite number in the mass field.
    c->SetMass(kInfinite);
    c->SetCollisionMaskBit(4, true);
    const std::string record = SavedRecord(*o, dir);

    Object* back = Factory().CreateObject(0, 0);
    objects.push_back(back);
    ASSERT_TRUE(LoadRecord(*back, dir, record));
    DYNController* loaded = back->GetDYNController();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetBodyType(), DYNController::kTypeBox);
    EXPECT_EQ(loaded->GetDimensions(), Vector3(1, 2, 3));
    // 0x11 is the default bit 0 plus bit 4. Its presence shows that the block was read with a
    // version that includes the collision bits.
    EXPECT_EQ(loaded->GetCollisionMaskBits(), 0x11);
    EXPECT_TRUE(loaded->TestSetting(DYNController::kSettingKinematic));
    // With every bit raised, the loaded description is pushed in full at the next stepping frame,
    // creation of the body included.
    EXPECT_EQ(loaded->GetPending(), 0xFFFFFFFFu);
}
