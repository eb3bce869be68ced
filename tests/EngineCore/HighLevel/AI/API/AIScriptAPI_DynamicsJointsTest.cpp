/*
 * Exercises the joint entries a script can call: making joints by name, setting their anchors,
 * axes and limits, and destroying them. Most cases run twice, once through Lua and once through
 * the native call, and read results at two levels. The DYNJoint record held by the object's
 * controller changes as soon as the entry returns, while the ODE joint hanging from it appears, or
 * receives new limits, only when Frames has stepped the world. A test that looks at record->joint
 * must therefore run a frame first, and one that checks only stored values can do without.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Dynamics/DYNJoint.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/LogCapture.h"
#include "AIScriptAPI_DynamicsFixture.h"

namespace
{
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float  kInf = std::numeric_limits<float>::infinity();

// Controllers look joints up by this hash of the name, so the seed of 0 here has to match the one
// the package uses or every lookup would miss.
uint32_t Key(const char* name) { return CRC32::ComputeString(name, 0); }

// A point or direction takes three neighbouring slots, x first; the index names the x slot, so two
// more must follow it.
Vector3 Param(const DYNJoint* j, uint32_t index) { return Vector3(j->parameters[index], j->parameters[index + 1], j->parameters[index + 2]); }

// The ODE getters for anchors and axes share one signature, so the getter itself is passed in and
// one helper serves both.
Vector3 Read(void (*get)(dJointID, dVector3), dJointID j)
{
    // ODE pads dVector3 to four values; only the first three carry the result.
    dVector3 v;
    get(j, v);
    return Vector3(float(v[0]), float(v[1]), float(v[2]));
}

::testing::AssertionResult Near(const Vector3& a, const Vector3& b, float eps = 1e-5f)
{
    // Written as "within eps" rather than "beyond eps" because a comparison with NaN is false: a
    // NaN component ends in the failure below instead of passing.
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", " << b.y << ", " << b.z << ")";
}

class DynamicsJoints : public DynamicsPackageTest
{
protected:
    // A floating sphere body of radius 0.5 made by the package, simulated.
    Object* Body(const Vector3& at, bool native, bool gravity = false)
    {
        // Gravity is off unless asked for, so a body stays where it was put and the world
        // coordinates a test expects still hold after some frames.
        Object* o = Add(at);
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(Run("createSphereBody", {O(o), 0.5}, native), Bs(true));
        Run("setMass", {O(o), 1}, native);
        Run("enableDynamics", {O(o), Arg::Bool(true)}, native);
        Run("enableGravity", {O(o), Arg::Bool(gravity)}, native);
        return o;
    }
    // Null means either that the object has no controller or that no joint has this name. The
    // record comes back const; tests that reset its dirty flag cast that away.
    static const DYNJoint* Joint(Object* o, const char* name)
    {
        return o->GetDYNController() ? o->GetDYNController()->GetJoint(Key(name)) : nullptr;
    }
    // The entry name is put together from the kind, "Hinge2" giving "createHinge2Joint". The
    // temporary string lives until the call has returned, so passing its c_str is valid.
    Results Create(const char* kind, Object* a, Arg other, Arg name, bool native)
    {
        return Run((std::string("create") + kind + "Joint").c_str(), {O(a), other, name}, native);
    }
    // Nil serves in two places: as the other object, for a joint that has none, and as the name,
    // where it counts as the empty one.
    static Arg None() { return Arg::Nil(); }
};
} // namespace

// ---- creation ----

TEST_F(DynamicsJoints, CreationByNameAndOtherObject)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        // Both passes share one scene, so the native pass works 20 units away, where its bodies
        // cannot meet those left over from the Lua pass.
        const float z = native ? 20.0f : 0.0f;
        Object* a    = Body(Vector3(0, 5, z), native);
        Object* b    = Body(Vector3(2, 5, z), native);
        Object* bare = Add(Vector3(4, 5, z));
        Object* empty = Add(Vector3(6, 5, z));
        // Having a controller is not enough to own a joint: this object has one and is still
        // refused below as the joint's first object.
        ASSERT_TRUE(empty->CreateDynamicsController()); // no body type

        for (const Arg& target : {Bad(), SceneHandle(), O(bare), O(empty)})
            for (const char* kind : {"Ball", "Hinge", "Hinge2", "Slider", "Universal"})
                EXPECT_EQ(Run((std::string("create") + kind + "Joint").c_str(), {target, O(b), "j"}, native), Bs(false)) << kind;
        // A refused creation must not leave a controller behind on an object that had none.
        EXPECT_EQ(bare->GetDYNController(), nullptr);

        // One name, one joint, whatever its kind; the first keeps its values.
        EXPECT_EQ(Create("Hinge", a, O(b), "h", native), Bs(true));
        // Set between the creations so that a refused one which still reset the record would show:
        // 45 degrees are stored as 45 * 0.017453292, about 0.785 radians, and must survive both
        // refusals.
        Run("setHingeJointAxisAngleLimitMax", {O(a), "h", 45}, native);
        EXPECT_EQ(Create("Hinge", a, O(b), "h", native), Bs(false));
        EXPECT_EQ(Create("Slider", a, O(b), "h", native), Bs(false));
        ASSERT_NE(Joint(a, "h"), nullptr);
        EXPECT_EQ(Joint(a, "h")->type, DYNJoint::kTypeHinge);
        EXPECT_EQ(Joint(a, "h")->parameters[DYNJoint::kHingeHighStop], 45.0f * 0.017453292f);
        EXPECT_EQ(Create("Hinge", b, O(a), "h", native), Bs(true)) << "names belong to their object";
        // The record refers to its partner by ID, not by pointer. The pair now carries two hinges
        // called "h", one on each object.
        EXPECT_EQ(Joint(b, "h")->otherID, a->GetID());

        // "" and nil name one joint; a number names its text.
        EXPECT_EQ(Create("Ball", a, None(), "", native), Bs(true));
        EXPECT_EQ(Create("Ball", a, None(), None(), native), Bs(false));
        EXPECT_EQ(Create("Ball", a, None(), Arg::Other(), native), Bs(false)) << "no text is the empty name";
        // The empty name is found under key 0, which is why the lookup goes around Key here.
        EXPECT_NE(a->GetDYNController()->GetJoint(0), nullptr);
        // The number 12 and the text "12" reach the same key, so the hinge asked for next is
        // refused and the record stays a ball joint.
        EXPECT_EQ(Create("Ball", a, None(), 12, native), Bs(true));
        EXPECT_EQ(Create("Hinge", a, None(), "12", native), Bs(false));
        EXPECT_EQ(Joint(a, "12")->type, DYNJoint::kTypeBall);

        // A ball joint to an object without controller holds a to the world.
        EXPECT_EQ(Create("Ball", a, O(bare), "world", native), Bs(true));
        // The partner is dropped at creation, not looked up later: this joint still holds to the
        // world after bare has got a body, unlike the waiting ones below.
        EXPECT_EQ(Joint(a, "world")->hasOther, 0);

        // A hinge-2 joint needs another object with a controller.
        for (const Arg& other : {None(), Bad(), SceneHandle(), O(bare)})
            EXPECT_EQ(Create("Hinge2", a, other, "wheel", native), Bs(false));
        // The name is still free after four refusals, so a refused creation leaves no record under
        // it.
        EXPECT_EQ(Create("Hinge2", a, O(b), "wheel", native), Bs(true));

        // Hinge, slider and universal joints keep an object without controller and wait for
        // its body, until a later creation asks for another build pass.
        EXPECT_EQ(Create("Hinge", a, O(bare), "wait1", native), Bs(true));
        EXPECT_EQ(Create("Slider", a, O(bare), "wait2", native), Bs(true));
        EXPECT_EQ(Create("Universal", a, O(bare), "wait3", native), Bs(true));
        // The ID is kept although bare has no controller yet; the later build finds the body
        // through it.
        EXPECT_EQ(Joint(a, "wait1")->otherID, bare->GetID());
        // The build pass makes what it can: "world" and "wheel" get their library joints although
        // three other records of the same object cannot be built.
        Frames(2);
        // ODE reports a null body for the side of a joint that is attached to the static world.
        EXPECT_EQ(dJointGetBody(Joint(a, "world")->joint, 1), nullptr) << "the world";
        EXPECT_NE(Joint(a, "wheel")->joint, nullptr);
        for (const char* name : {"wait1", "wait2", "wait3"}) EXPECT_EQ(Joint(a, name)->joint, nullptr) << name;
        ASSERT_EQ(Run("createSphereBody", {O(bare), 0.5}, native), Bs(true));
        // The body now exists, but nothing has asked for a build pass, so these frames must leave
        // the three joints unmade.
        Frames(3);
        for (const char* name : {"wait1", "wait2", "wait3"}) EXPECT_EQ(Joint(a, name)->joint, nullptr) << "not tried every frame";
        // Any new joint will do as the trigger; this one has nothing to do with bare, yet its
        // creation makes the next frame try the waiting records again.
        EXPECT_EQ(Create("Ball", a, None(), "later", native), Bs(true));
        Frames(1);
        for (const char* name : {"wait1", "wait2", "wait3"})
        {
            ASSERT_NE(Joint(a, name)->joint, nullptr) << name;
            // Index 1 is the second attached body, here the partner's; index 0 would be the body
            // of a itself.
            EXPECT_EQ(dJointGetBody(Joint(a, name)->joint, 1), bare->GetDYNController()->GetBody()) << name;
        }

        // A joint to the object itself.
        LogCapture log;
        // The capture starts only now, after all the other refusals, so the single entry counted
        // belongs to the self joint.
        EXPECT_EQ(Create("Hinge", a, O(a), "self", native), Bs(false));
        EXPECT_EQ(log.Entries().size(), 1u);
    }
}

// No frame is run here: the values checked are those the creation entries write into the record,
// before any library joint exists.
TEST_F(DynamicsJoints, InitialGeometryIsKeptInTheObjectsFrame)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        const float z = native ? 20.0f : 0.0f;
        Object* a = Add(Vector3(2, 0, z));
        ASSERT_EQ(Run("createSphereBody", {O(a), 0.5}, native), Bs(true));
        // Plain setup, so it takes the Lua path in both passes. After the turn a's x axis points
        // along world +y and its y axis along world -x.
        ScriptCallRunner::Run(*host, "object", ScriptCallRunner::Call{"setRotation", {O(a), 0, 0, 90, 0}}, false);
        // Brings the global transform up to date with the new rotation, from which the expected
        // frame is read just below and into which the creation entries convert.
        a->UpdateGlobalTransform(true);
        ASSERT_TRUE(Near(a->GetTransform().GetGlobalXAxis(), Vector3(0, 1, 0))) << "turned 90 degrees about z";
        Object* b = Add(Vector3(4, 0, z));
        // A controller without a body type is enough for a partner, even for the hinge-2 joint, as
        // long as nothing has to be built.
        ASSERT_TRUE(b->CreateDynamicsController());
        // At the very place of a, so that the direction from one to the other has no length.
        Object* same = Add(Vector3(2, 0, z));
        ASSERT_TRUE(same->CreateDynamicsController());

        for (const char* kind : {"Ball", "Hinge", "Hinge2", "Slider", "Universal"}) ASSERT_EQ(Create(kind, a, O(b), kind, native), Bs(true));
        ASSERT_EQ(Create("Universal", a, None(), "universal alone", native), Bs(true));
        ASSERT_EQ(Create("Slider", a, O(same), "slider here", native), Bs(true));
        ASSERT_EQ(Create("Slider", a, None(), "slider alone", native), Bs(true));
        // With a turned, world up (0, 1, 0) reads (1, 0, 0) in its frame and world +x, the way to
        // b, reads (0, -1, 0). Hinge axes and the first axes thus start upwards, second axes and
        // the slider point to b. The anchors at (0, -1, 0) lie one unit towards b, which at a
        // distance of 2 is also the midpoint. The slider without a partner takes a's own y axis,
        // and the one whose partner is at the same place gets a zero axis.
        const struct
        {
            const char* joint;
            uint32_t    index;
            Vector3     local;
        } rows[] = {
            {"Ball", DYNJoint::kAnchor, Vector3(0, 0, 0)},
            {"Hinge", DYNJoint::kAnchor, Vector3(0, 0, 0)},
            {"Hinge", DYNJoint::kHingeAxis, Vector3(1, 0, 0)},
            {"Hinge2", DYNJoint::kAnchor, Vector3(0, -1, 0)},
            {"Hinge2", DYNJoint::kHinge2Axis1, Vector3(1, 0, 0)},
            {"Hinge2", DYNJoint::kHinge2Axis2, Vector3(0, -1, 0)},
            {"Universal", DYNJoint::kAnchor, Vector3(0, -1, 0)},
            {"Universal", DYNJoint::kUniversalAxis1, Vector3(1, 0, 0)},
            {"Universal", DYNJoint::kUniversalAxis2, Vector3(0, -1, 0)},
            {"universal alone", DYNJoint::kAnchor, Vector3(0, 0, 0)},
            {"Slider", DYNJoint::kSliderAxis, Vector3(0, -1, 0)},
            {"slider here", DYNJoint::kSliderAxis, Vector3(0, 0, 0)},
            {"slider alone", DYNJoint::kSliderAxis, Vector3(0, 1, 0)},
        };
        for (const auto& row : rows) EXPECT_TRUE(Near(Param(Joint(a, row.joint), row.index), row.local)) << row.joint << " " << row.index;
    }
}

// ---- setters ----

TEST_F(DynamicsJoints, ScalarSettersConvertClampAndFlag)
{
    struct Row
    {
        // The entry's name in the package, without the module in front.
        const char* entry;
        const char* joint;
        // As the script gives it: degrees for angles and the motor, plain units for the slider.
        double      value;
        uint32_t    index;
        // What the record must hold afterwards, converted and clamped. It is compared exactly, so
        // it is spelled out to full float precision.
        float       stored;
        // Set for entries that are called through Lua alone; the native pass skips them.
        bool        luaOnly;
    };
    const float pi = 3.1415927f;
    // Angle limits turn into radians and are clamped to one half turn either way: -270 degrees
    // would be -4.71 and is stored as -pi, 400 as pi, 90 as 1.5707964. ERP, CFM and bounce are
    // held within 0 to 1, so 1.5 gives 1 and -0.2 gives 0. The motor speed is converted but not
    // clamped, -360 giving -6.2831855, while a negative motor acceleration becomes 0. Slider
    // limits pass unchanged.
    const Row rows[] = {
        {"setHingeJointAxisAngleLimitMin", "hinge", -270, DYNJoint::kHingeLowStop, -pi, false},
        {"setHingeJointAxisAngleLimitMax", "hinge", 90, DYNJoint::kHingeHighStop, 1.5707964f, false},
        {"setHingeJointAxisAngleLimitMax", "hinge", 400, DYNJoint::kHingeHighStop, pi, false},
        {"setHingeJointAxisAngleLimitERP", "hinge", 1.5, DYNJoint::kHingeStopERP, 1, false},
        {"setHingeJointAxisAngleLimitCFM", "hinge", -0.2, DYNJoint::kHingeStopCFM, 0, false},
        {"setHinge2JointAxis1AngleLimitMin", "hinge2", -270, DYNJoint::kHinge2LowStop, -pi, false},
        {"setHinge2JointAxis1AngleLimitMax", "hinge2", 90, DYNJoint::kHinge2HighStop, 1.5707964f, false},
        {"setHinge2JointAxis1AngleMin", "hinge2", 400, DYNJoint::kHinge2LowStop, pi, true},
        {"setHinge2JointAxis1AngleMax", "hinge2", -270, DYNJoint::kHinge2HighStop, -pi, true},
        {"setHinge2JointAxis1AngleLimitERP", "hinge2", 1.5, DYNJoint::kHinge2StopERP, 1, false},
        {"setHinge2JointAxis1AngleLimitCFM", "hinge2", -0.2, DYNJoint::kHinge2StopCFM, 0, false},
        {"setHinge2JointAxis1SuspensionERP", "hinge2", 1.5, DYNJoint::kHinge2SuspensionERP, 1, false},
        {"setHinge2JointAxis1SuspensionCFM", "hinge2", -0.2, DYNJoint::kHinge2SuspensionCFM, 0, false},
        {"setHinge2JointAxis2MotorSpeedLimit", "hinge2", -360, DYNJoint::kHinge2MotorSpeed, -6.2831855f, false},
        {"setHinge2JointAxis2MotorAcceleration", "hinge2", -10, DYNJoint::kHinge2MotorForce, 0, false},
        {"setHinge2JointAxis2MotorAcceleration", "hinge2", 10, DYNJoint::kHinge2MotorForce, 0.17453292f, false},
        {"setSliderJointAxisExtensionLimitMin", "slider", -50, DYNJoint::kSliderLowStop, -50, false},
        {"setSliderJointAxisExtensionLimitMax", "slider", 50, DYNJoint::kSliderHighStop, 50, false},
        {"setSliderJointAxisExtensionLimitERP", "slider", 1.5, DYNJoint::kSliderStopERP, 1, false},
        {"setSliderJointAxisExtensionLimitCFM", "slider", -0.2, DYNJoint::kSliderStopCFM, 0, false},
        {"setSliderJointAxisExtensionLimitBounce", "slider", 1.5, DYNJoint::kSliderBounce, 1, false},
        {"setUniversalJointAxis1AngleLimitMin", "universal", -270, DYNJoint::kUniversalLowStop1, -pi, false},
        {"setUniversalJointAxis1AngleLimitMax", "universal", 90, DYNJoint::kUniversalHighStop1, 1.5707964f, false},
        {"setUniversalJointAxis1AngleLimitERP", "universal", 1.5, DYNJoint::kUniversalStopERP1, 1, false},
        {"setUniversalJointAxis1AngleLimitCFM", "universal", -0.2, DYNJoint::kUniversalStopCFM1, 0, false},
        {"setUniversalJointAxis2AngleLimitMin", "universal", -270, DYNJoint::kUniversalLowStop2, -pi, false},
        {"setUniversalJointAxis2AngleLimitMax", "universal", 400, DYNJoint::kUniversalHighStop2, pi, false},
        {"setUniversalJointAxis2AngleLimitERP", "universal", -0.2, DYNJoint::kUniversalStopERP2, 0, false},
        {"setUniversalJointAxis2AngleLimitCFM", "universal", 1.5, DYNJoint::kUniversalStopCFM2, 1, false},
    };
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        const float z = native ? 20.0f : 0.0f;
        Object* a = Body(Vector3(0, 5, z), native);
        Object* b = Body(Vector3(2, 5, z), native);
        for (const char* kind : {"Hinge", "Hinge2", "Slider", "Universal"})
        {
            std::string name = kind;
            // The rows name their joints in lower case, so "Hinge2" is created as "hinge2". The
            // ball joint is left out because no row sets a value on it.
            name[0]          = char(name[0] - 'A' + 'a');
            ASSERT_EQ(Create(kind, a, O(b), name.c_str(), native), Bs(true));
        }
        Frames(1); // built, the parameters pushed and the records clean
        for (const Row& row : rows)
        {
            if (native && row.luaOnly) continue;
            SCOPED_TRACE(std::string(row.entry) + " " + std::to_string(row.value));
            DYNJoint* j = const_cast<DYNJoint*>(Joint(a, row.joint));
            ASSERT_NE(j->joint, nullptr);
            // No frame runs between the rows, so the flag of the previous row would still be up
            // and hide a setter that fails to raise it.
            j->dirty = 0;
            EXPECT_EQ(Run(row.entry, {O(a), row.joint, row.value}, native), Results());
            // Checked straight after its own call, which lets several rows write the same slot,
            // such as 90 and then 400 for the upper hinge limit.
            EXPECT_EQ(j->parameters[row.index], row.stored);
            EXPECT_EQ(j->dirty, 1);
        }

        // A setter of another kind, or on an unknown name, changes nothing.
        DYNJoint*      slider = const_cast<DYNJoint*>(Joint(a, "slider"));
        slider->dirty         = 0;
        // A copy of the whole record with its dirty flag lowered, so the comparison below also
        // catches a setter that changes no value but still marks the record.
        const DYNJoint before = *slider;
        Run("setHingeJointAxisAngleLimitMin", {O(a), "slider", 10}, native);
        Run("setHingeJointAnchor", {O(a), "slider", 1, 1, 1, 2}, native);
        Run("setSliderJointAxisExtensionLimitMin", {O(a), "nothing", 10}, native);
        EXPECT_EQ(std::memcmp(&before, slider, sizeof(DYNJoint)), 0);
    }
}

// Like the test of the initial geometry, this one compares records only and steps no frame, so
// both passes can use the same places.
TEST_F(DynamicsJoints, VectorSettersBringPointsAndDirectionsIntoTheObjectsFrame)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* a = Add(Vector3(10, 0, 0));
        // The scale is there to be ignored: the world point (11, 0, 0) must be stored as 11 - 10 =
        // 1 on x, where dividing by the scale would give 0.5.
        a->GetTransform().SetScale(Vector3(2, 2, 2));
        ASSERT_EQ(Run("createSphereBody", {O(a), 0.5}, native), Bs(true));
        Object* b = Add(Vector3(10, 0, 5));
        ASSERT_TRUE(b->CreateDynamicsController());
        for (const char* kind : {"Ball", "Hinge", "Hinge2", "Slider", "Universal"}) ASSERT_EQ(Create(kind, a, O(b), kind, native), Bs(true));
        // (11, 0, 0) given in a space: a point loses the translation, never the scale; a
        // direction keeps its place.
        const struct
        {
            const char* entry;
            const char* joint;
            uint32_t    index;
            // 0 is the world's space, 1 the parent's and 2 the object's own. Out of range, 7 acts
            // like 2 and leaves the point as given, while -1 gives the same result as 0. Without a
            // parent, 0 and 1 agree for this object.
            double      space;
            Vector3     stored;
        } rows[] = {
            {"setHingeJointAnchor", "Hinge", DYNJoint::kAnchor, 0, Vector3(1, 0, 0)},
            {"setHingeJointAnchor", "Hinge", DYNJoint::kAnchor, 2, Vector3(11, 0, 0)},
            {"setHingeJointAnchor", "Hinge", DYNJoint::kAnchor, 7, Vector3(11, 0, 0)},
            {"setHingeJointAnchor", "Hinge", DYNJoint::kAnchor, -1, Vector3(1, 0, 0)},
            {"setHingeJointAxis", "Hinge", DYNJoint::kHingeAxis, 0, Vector3(11, 0, 0)},
            {"setBallJointAnchor", "Ball", DYNJoint::kAnchor, 0, Vector3(1, 0, 0)},
            {"setHinge2JointAnchor", "Hinge2", DYNJoint::kAnchor, 1, Vector3(1, 0, 0)},
            {"setHinge2JointAxis1", "Hinge2", DYNJoint::kHinge2Axis1, 0, Vector3(11, 0, 0)},
            {"setHinge2JointAxis2", "Hinge2", DYNJoint::kHinge2Axis2, 2, Vector3(11, 0, 0)},
            {"setSliderJointAxis", "Slider", DYNJoint::kSliderAxis, 1, Vector3(11, 0, 0)},
            {"setUniversalJointAnchor", "Universal", DYNJoint::kAnchor, 0, Vector3(1, 0, 0)},
            {"setUniversalJointAxis1", "Universal", DYNJoint::kUniversalAxis1, 0, Vector3(11, 0, 0)},
            {"setUniversalJointAxis2", "Universal", DYNJoint::kUniversalAxis2, 7, Vector3(11, 0, 0)},
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE(std::string(row.entry) + " space " + std::to_string(row.space));
            // Directions are stored with the length they were given, 11 and not 1; the record does
            // not normalise them.
            Run(row.entry, {O(a), row.joint, 11, 0, 0, row.space}, native);
            EXPECT_TRUE(Near(Param(Joint(a, row.joint), row.index), row.stored));
        }

        // From the parent's space the object's own placement goes; from the world's, the
        // parent's too.
        Object* parent = Add(Vector3(0, 5, 0));
        Object* child  = Add();
        child->SetParent(parent, false);
        // Seen from the world the child is now at (10, 5, 0), the parent's 5 on y added to its own
        // 10 on x.
        child->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kParentSpace);
        // Without this the child's global transform would not yet include the parent, and the
        // world-space anchor below depends on it.
        child->UpdateGlobalTransform(true);
        ASSERT_EQ(Run("createSphereBody", {O(child), 0.5}, native), Bs(true));
        ASSERT_EQ(Create("Hinge", child, None(), "h", native), Bs(true));
        // In the parent's space only the child's translation is taken off: 11 - 10 = 1.
        Run("setHingeJointAnchor", {O(child), "h", 11, 0, 0, 1}, native);
        EXPECT_TRUE(Near(Param(Joint(child, "h"), DYNJoint::kAnchor), Vector3(1, 0, 0)));
        // The same point given in the world: (11, 5, 0) less (10, 5, 0) is again (1, 0, 0).
        Run("setHingeJointAnchor", {O(child), "h", 11, 5, 0, 0}, native);
        EXPECT_TRUE(Near(Param(Joint(child, "h"), DYNJoint::kAnchor), Vector3(1, 0, 0)));
    }
}

// ---- building ----

TEST_F(DynamicsJoints, AnchorsAndAxesGoToTheJointWhenItIsBuiltAndLimitsAtEveryChange)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        const float z = native ? 20.0f : 0.0f;
        Object* a = Body(Vector3(0, 5, z), native);
        Object* b = Body(Vector3(2, 5, z), native);
        ASSERT_EQ(Create("Hinge", a, O(b), "h", native), Bs(true));
        // Halfway between the two bodies. All three setters come before the first frame, so the
        // joint is built with these values and not with the initial ones.
        Run("setHingeJointAnchor", {O(a), "h", 1, 5, z, 0}, native);
        Run("setHingeJointAxis", {O(a), "h", 0, 0, 1, 0}, native);
        Run("setHingeJointAxisAngleLimitMin", {O(a), "h", -10}, native);
        Frames(1);
        const DYNJoint* h = Joint(a, "h");
        ASSERT_NE(h->joint, nullptr);
        EXPECT_TRUE(Near(Read(dJointGetHingeAnchor, h->joint), Vector3(1, 5, z), 1e-4f));
        EXPECT_TRUE(Near(Read(dJointGetHingeAxis, h->joint), Vector3(0, 0, 1), 1e-4f));
        EXPECT_NEAR(dJointGetHingeParam(h->joint, dParamLoStop), -10.0 * 0.017453292, 1e-6);

        // Later: the record changes, the built joint keeps its anchor and axis; limits go out.
        Run("setHingeJointAnchor", {O(a), "h", 0, 9, z, 0}, native);
        Run("setHingeJointAxis", {O(a), "h", 1, 0, 0, 0}, native);
        Run("setHingeJointAxisAngleLimitMin", {O(a), "h", -20}, native);
        Frames(1);
        // The record has followed the setter: the world point (0, 9, z) is 4 above a, which stands
        // at y = 5.
        EXPECT_TRUE(Near(Param(h, DYNJoint::kAnchor), Vector3(0, 4, 0)));
        // ODE works the anchor out from the body's present pose, so after another step the
        // tolerance is wider than at the first reading.
        EXPECT_TRUE(Near(Read(dJointGetHingeAnchor, h->joint), Vector3(1, 5, z), 1e-3f));
        EXPECT_TRUE(Near(Read(dJointGetHingeAxis, h->joint), Vector3(0, 0, 1), 1e-3f));
        // The limit set in the same breath as the anchor and axis did reach the built joint,
        // moving from -10 to -20 degrees.
        EXPECT_NEAR(dJointGetHingeParam(h->joint, dParamLoStop), -20.0 * 0.017453292, 1e-6);

        // A hinge-2's other body turns about the joint's axis 2.
        Object* wheel = Body(Vector3(0, 5, z + 3), native);
        ASSERT_EQ(Create("Hinge2", a, O(wheel), "wheel", native), Bs(true));
        Frames(2);
        const DYNJoint* w = Joint(a, "wheel");
        ASSERT_NE(w->joint, nullptr);
        dVector3 finite;
        dBodyGetFiniteRotationAxis(wheel->GetDYNController()->GetBody(), finite);
        // Mode 1 is ODE's finite rotation, which integrates a fast spin about the given axis more
        // accurately. That axis has to agree with the joint's axis 2, or the wheel would be turned
        // about the wrong line.
        EXPECT_EQ(dBodyGetFiniteRotationMode(wheel->GetDYNController()->GetBody()), 1);
        EXPECT_TRUE(Near(Vector3(float(finite[0]), float(finite[1]), float(finite[2])), Read(dJointGetHinge2Axis2, w->joint), 1e-5f));
    }
}

TEST_F(DynamicsJoints, DestructionTakesTheRecordAndItsLibraryJoint)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        const float z = native ? 20.0f : 0.0f;
        Object* a = Body(Vector3(0, 5, z), native);
        Object* b = Body(Vector3(2, 5, z), native);
        for (const char* name : {"one", "two", "three"}) ASSERT_EQ(Create("Ball", a, O(b), name, native), Bs(true));
        Frames(1);
        // Taken from b, whose body is left alone throughout, so the handle stays valid while a's
        // body is replaced and destroyed. Its joint count shows what the library really holds,
        // apart from the records.
        const dBodyID body = b->GetDYNController()->GetBody();
        EXPECT_EQ(dBodyGetNumJoints(body), 3);

        Run("destroyJoint", {O(a), "two"}, native);
        // Record and library joint go at once; no frame is needed for the count on b to fall to 2.
        EXPECT_EQ(Joint(a, "two"), nullptr);
        EXPECT_EQ(dBodyGetNumJoints(body), 2);
        Run("destroyJoint", {O(a), "unknown"}, native);
        EXPECT_EQ(a->GetDYNController()->GetJointCount(), 2u);

        // A new body takes every joint with it.
        ASSERT_EQ(Run("createSphereBody", {O(a), 0.75}, native), Bs(true));
        // Making the body anew drops the two remaining records immediately, and with them the
        // library joints that still reached b.
        EXPECT_EQ(a->GetDYNController()->GetJointCount(), 0u);
        EXPECT_EQ(dBodyGetNumJoints(body), 0);
        // The name went with the old body, so this call finds nothing and must do no harm.
        Run("destroyJoint", {O(a), "one"}, native);
        ASSERT_EQ(Create("Ball", a, O(b), "four", native), Bs(true));
        Frames(1);
        EXPECT_EQ(dBodyGetNumJoints(body), 1);
        Run("destroyBody", {O(a)}, native);
        // The joint's owner loses its body here, yet the partner must not be left holding a joint.
        EXPECT_EQ(dBodyGetNumJoints(body), 0);
    }
}

TEST_F(DynamicsJoints, NeutralResultsWithoutAnObjectOrAController)
{
    Object* bare = Add();
    Object* a    = Body(Vector3(0, 5, 0), false);
    // Named "h" like the joint in the refused calls below, so that a call reaching the wrong
    // object would show on this record.
    ASSERT_EQ(Create("Hinge", a, None(), "h", false), Bs(true));
    const DYNJoint before = *Joint(a, "h");
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        for (const Arg& target : {Bad(), SceneHandle(), O(bare)})
        {
            for (const char* kind : {"Ball", "Hinge", "Hinge2", "Slider", "Universal"})
                EXPECT_EQ(Run((std::string("create") + kind + "Joint").c_str(), {target, O(a), "h"}, native), Bs(false));
            EXPECT_EQ(Run("destroyJoint", {target, "h"}, native), Results());
            EXPECT_EQ(Run("setHingeJointAnchor", {target, "h", 1, 2, 3, 2}, native), Results());
            EXPECT_EQ(Run("setHingeJointAxisAngleLimitMin", {target, "h", 10}, native), Results());
        }
    }
    EXPECT_EQ(bare->GetDYNController(), nullptr);
    // None of the calls on the other targets may have touched a's record, in either pass.
    EXPECT_EQ(std::memcmp(&before, Joint(a, "h"), sizeof(DYNJoint)), 0);
}

// ---- mends ----

TEST_F(DynamicsJoints, AJointOutlivesItsOtherObject)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        const float z = native ? 20.0f : 0.0f;
        // Gravity is on here, so a hangs from the hinge and falls as soon as nothing holds it.
        Object* a = Body(Vector3(0, 5, z), native, true);
        // Each pass takes its own ID, since the object is added to the scene with the ID kept.
        Object* runtime = kernel.GetObjectFactory()->CreateObject(0, 0x80000030u + (native ? 1u : 0u));
        ASSERT_NE(runtime, nullptr);
        runtime->GetTransform().SetTranslation(Vector3(0, 7, z), Transform::kGlobalSpace);
        ASSERT_TRUE(scene->AddObjectKeepingID(runtime));
        // Gives up the reference from creation; the scene now keeps the object alive, so removing
        // it there is what destroys it.
        runtime->Release();
        ASSERT_EQ(Run("createSphereBody", {O(runtime), 0.5}, native), Bs(true));
        Run("setMass", {O(runtime), kInf}, native); // holds a up
        ASSERT_EQ(Create("Hinge", a, O(runtime), "h", native), Bs(true));
        Frames(30);
        ASSERT_NE(Joint(a, "h")->joint, nullptr);
        const float held = Height(a);
        EXPECT_NEAR(held, 5.0f, 0.05f);

        // The runtime object is destroyed with its body; a moves on alone.
        ASSERT_TRUE(scene->RemoveObject(runtime, false));
        Frames(30);
        EXPECT_LT(Height(a), held - 0.5f);
        ASSERT_NE(Joint(a, "h"), nullptr);
        // The record outlives the library joint, which went with the partner. Code that reads a
        // record must therefore expect a null joint even after it was once built.
        EXPECT_EQ(Joint(a, "h")->joint, nullptr);
        Run("setHingeJointAxisAngleLimitMin", {O(a), "h", 30}, native);
        // Setters work on the record alone, so the limit is stored, 30 degrees as about 0.524,
        // although there is no joint to receive it.
        EXPECT_EQ(Joint(a, "h")->parameters[DYNJoint::kHingeLowStop], 30.0f * 0.017453292f);
        // Steps with a changed record that has no library joint, which the update has to get
        // through.
        Frames(2);
    }
}

TEST_F(DynamicsJoints, ValuesTheLibraryWouldAbortOnAreRefusedOrReplaced)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        const float z = native ? 20.0f : 0.0f;
        Object* a = Body(Vector3(0, 5, z), native);
        Object* b = Body(Vector3(2, 5, z), native);
        {
            LogCapture log;
            EXPECT_EQ(Create("Ball", a, O(a), "self", native), Bs(false));
            EXPECT_EQ(log.Entries().size(), 1u);
        }
        ASSERT_EQ(Create("Hinge", a, O(b), "zero", native), Bs(true));
        ASSERT_EQ(Create("Hinge", a, O(b), "nan", native), Bs(true));
        ASSERT_EQ(Create("Hinge2", a, O(b), "parallel", native), Bs(true));
        ASSERT_EQ(Create("Ball", a, O(b), "fine", native), Bs(true));
        // The setters take these axes as they come; it is the build in the next frame that deals
        // with them.
        Run("setHingeJointAxis", {O(a), "zero", 0, 0, 0, 2}, native);
        Run("setHingeJointAxis", {O(a), "nan", kNaN, 0, 0, 2}, native);
        // A hinge-2 joint starts with its first axis pointing up, so a second axis along y is
        // parallel to it whatever its length.
        Run("setHinge2JointAxis2", {O(a), "parallel", 0, 3, 0, 0}, native);
        // Opened after the setters, so the three entries counted come from the frame: one each for
        // "zero", "nan" and "parallel".
        LogCapture log;
        Frames(1);
        EXPECT_EQ(log.Entries().size(), 3u);
        for (const char* name : {"zero", "nan"})
        {
            ASSERT_NE(Joint(a, name)->joint, nullptr) << name;
            // Both are replaced by the y axis. Near fails on NaN, so this also shows that the NaN
            // did not reach the library.
            EXPECT_TRUE(Near(Read(dJointGetHingeAxis, Joint(a, name)->joint), Vector3(0, 1, 0))) << name;
        }
        EXPECT_NE(Joint(a, "parallel"), nullptr);
        EXPECT_EQ(Joint(a, "parallel")->joint, nullptr) << "kept, not made";
        // Created after the joint that could not be made, and still built: one refused record does
        // not stop the pass.
        EXPECT_NE(Joint(a, "fine")->joint, nullptr);
        Frames(5);
        // The unmade joint is not tried and reported again every frame, which would flood the log.
        EXPECT_EQ(log.Entries().size(), 3u) << "nothing further";
    }
}

// ---- performance ----

TEST_F(DynamicsJoints, SettersAllocateNothing)
{
    Object* a = Body(Vector3(0, 5, 0), false);
    Object* b = Body(Vector3(2, 5, 0), false);
    for (const char* kind : {"Ball", "Hinge", "Hinge2", "Slider", "Universal"}) ASSERT_EQ(Create(kind, a, O(b), kind, false), Bs(true));
    // The joints are built before anything is measured, so the setters run against live library
    // joints.
    Frames(1);
    // Each row holds an entry and its arguments after the object; a trailing true marks the two
    // entries that exist for Lua alone. destroyJoint gets an unknown name, so it goes through the
    // lookup without taking a joint away from the other rows.
    ExpectNoAllocations(a, {
                               {"setBallJointAnchor", {"Ball", 1, 2, 3, 0}},
                               {"setSliderJointAxis", {"Slider", 0, 1, 0, 1}},
                               {"setSliderJointAxisExtensionLimitMin", {"Slider", -1}},
                               {"setSliderJointAxisExtensionLimitMax", {"Slider", 1}},
                               {"setSliderJointAxisExtensionLimitERP", {"Slider", 0.5}},
                               {"setSliderJointAxisExtensionLimitCFM", {"Slider", 0.5}},
                               {"setSliderJointAxisExtensionLimitBounce", {"Slider", 0.5}},
                               {"setHingeJointAnchor", {"Hinge", 1, 2, 3, 2}},
                               {"setHingeJointAxis", {"Hinge", 0, 1, 0, 0}},
                               {"setHingeJointAxisAngleLimitMin", {"Hinge", -10}},
                               {"setHingeJointAxisAngleLimitMax", {"Hinge", 10}},
                               {"setHingeJointAxisAngleLimitERP", {"Hinge", 0.5}},
                               {"setHingeJointAxisAngleLimitCFM", {"Hinge", 0.5}},
                               {"setHinge2JointAnchor", {"Hinge2", 1, 2, 3, 0}},
                               {"setHinge2JointAxis1", {"Hinge2", 0, 1, 0, 0}},
                               {"setHinge2JointAxis2", {"Hinge2", 1, 0, 0, 0}},
                               {"setHinge2JointAxis1AngleLimitMin", {"Hinge2", -10}},
                               {"setHinge2JointAxis1AngleLimitMax", {"Hinge2", 10}},
                               {"setHinge2JointAxis1AngleMin", {"Hinge2", -10}, true},
                               {"setHinge2JointAxis1AngleMax", {"Hinge2", 10}, true},
                               {"setHinge2JointAxis1AngleLimitERP", {"Hinge2", 0.5}},
                               {"setHinge2JointAxis1AngleLimitCFM", {"Hinge2", 0.5}},
                               {"setHinge2JointAxis2MotorSpeedLimit", {"Hinge2", 90}},
                               {"setHinge2JointAxis2MotorAcceleration", {"Hinge2", 10}},
                               {"setHinge2JointAxis1SuspensionERP", {"Hinge2", 0.5}},
                               {"setHinge2JointAxis1SuspensionCFM", {"Hinge2", 0.5}},
                               {"setUniversalJointAnchor", {"Universal", 1, 2, 3, 0}},
                               {"setUniversalJointAxis1", {"Universal", 0, 1, 0, 0}},
                               {"setUniversalJointAxis2", {"Universal", 1, 0, 0, 0}},
                               {"setUniversalJointAxis1AngleLimitMin", {"Universal", -10}},
                               {"setUniversalJointAxis1AngleLimitMax", {"Universal", 10}},
                               {"setUniversalJointAxis1AngleLimitERP", {"Universal", 0.5}},
                               {"setUniversalJointAxis1AngleLimitCFM", {"Universal", 0.5}},
                               {"setUniversalJointAxis2AngleLimitMin", {"Universal", -10}},
                               {"setUniversalJointAxis2AngleLimitMax", {"Universal", 10}},
                               {"setUniversalJointAxis2AngleLimitERP", {"Universal", 0.5}},
                               {"setUniversalJointAxis2AngleLimitCFM", {"Universal", 0.5}},
                               {"destroyJoint", {"unknown"}},
                           });
}

// ---- end to end ----

TEST_F(DynamicsJoints, ModelsHangABoxOnASliderAndSwingAPendulumWithinItsLimits)
{
    // The text given is placed at the end of onInit, where h is already a simulated box of mass 1.
    // The order matters: making a body drops the object's joints, so joints have to come after it.
    // The line break before "end" lets the text be empty or finish without one.
    auto model = [&](const char* name, const std::string& body) {
        return Model(name, {{"onInit", "function " + std::string(name) + ".onInit()\n"
                                       "  local h = this.getObject()\n"
                                       "  dynamics.createBoxBody(h, 0.2, 0.2, 0.2)\n"
                                       "  dynamics.setMass(h, 1)\n"
                                       "  dynamics.enableDynamics(h, true)\n" +
                                           body + "\nend"}});
    };
    Object* slid = Add(Vector3(-10, 5, 0));
    Object* free = Add(Vector3(-5, 5, 0));
    Object* held = Add(Vector3(0, 5, 0));
    Object* wild = Add(Vector3(5, 5, 0));
    Attach(slid, model("Slid", "dynamics.createSliderJoint(h, nil, 's')\n"
                               "dynamics.setSliderJointAxis(h, 's', 0, 1, 0, 2)\n"
                               "dynamics.setSliderJointAxisExtensionLimitMin(h, 's', -0.5)"));
    Attach(free, model("Free", ""));
    // The hinge lies 1 above the box, so a spin of 5 about z needs the box to move at 5 * 1 along
    // x. Giving both velocities starts a true swing that the hinge does not have to correct first.
    const std::string pendulum = "dynamics.createHingeJoint(h, nil, 'p')\n"
                                 "dynamics.setHingeJointAnchor(h, 'p', 0, 1, 0, 2)\n"
                                 "dynamics.setHingeJointAxis(h, 'p', 0, 0, 1, 2)\n"
                                 // Turning about the hinge: the box moves as it turns.
                                 "dynamics.setAngularVelocity(h, 0, 0, 5, 0)\n"
                                 "dynamics.setLinearVelocity(h, 5, 0, 0, 0)\n";
    Attach(held, model("Held", pendulum + "dynamics.setHingeJointAxisAngleLimitMin(h, 'p', -30)\n"
                                          "dynamics.setHingeJointAxisAngleLimitMax(h, 'p', 30)"));
    Attach(wild, model("Wild", pendulum));

    scene->Update(kFrame, -1); // onInit
    // The largest angle over all frames, because a pendulum swings back and its last position says
    // little.
    float heldMost = 0.0f, wildMost = 0.0f;
    // The turn from the upright start in degrees, from 0 to 180 and without a sign, so both sides
    // of the swing count. The absolute value is taken because q and -q are the same rotation, and
    // the cap at 1 keeps a slightly long quaternion from making acos return NaN. For a turn of 30
    // degrees w is cos 15 = 0.966, which gives 30 again.
    auto angle = [](Object* o) {
        const Quaternion q = o->GetTransform().GetGlobalRotation();
        return 2.0f * std::acos(std::fmin(1.0f, std::fabs(q.w))) * 57.29578f;
    };
    for (int i = 0; i < 120; ++i)
    {
        scene->Update(kFrame, -1);
        heldMost = std::fmax(heldMost, angle(held));
        wildMost = std::fmax(wildMost, angle(wild));
    }
    // The box starts at y = 5 and may slide 0.5 down its axis: 5 - 0.5 = 4.5.
    EXPECT_NEAR(Height(slid), 4.5f, 0.05f);
    EXPECT_LT(Height(free), 0.0f) << "without the slider it falls on";
    // The stop is at 30 degrees; the margin allows for a swing that overshoots it a little before
    // it is pushed back.
    EXPECT_LT(heldMost, 40.0f);
    // The same start without limits goes well past 60, so it was the limits that held the other
    // box and not a weak push.
    EXPECT_GT(wildMost, 60.0f);
}
