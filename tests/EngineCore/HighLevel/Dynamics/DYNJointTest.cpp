/*
 * Checks how joint records kept by a dynamics controller turn into ODE joints and how they follow
 * the bodies they connect. A create call writes a record in the creating object's local space,
 * marks it dirty and raises a pending bit; setters change only the record. Stepping the world then
 * builds the ODE joint once the needed bodies exist, and the pre-step pushes the dirty stops and
 * motor values into it. A shape has to be set before joints are added, and an anchor before the
 * step that builds the joint. The tests share the scene, the object list and the stepper's
 * controller list, so an object destroyed by hand has to leave them all.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include "DynamicsTestSupport.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "support/LogCapture.h"

namespace
{
constexpr float    kStep = DynamicsStepper::kStep;
constexpr float    kInf  = std::numeric_limits<float>::infinity();
// Joint names are looked up within one controller, so two controllers in a test may both use kA
// without a clash. The values only have to differ from one another.
constexpr uint32_t kA = 11, kB = 22, kC = 33;

// Objects of one scene, so joints find one another by identifier.
class JointTest : public DynamicsTest
{
protected:
    // The list and the scene each hold a reference, so an object and its controller go away only
    // after both have let go. That happens before the base fixture tears down its own state. The
    // list is emptied so that released pointers aren't visited again.
    void TearDown() override
    {
        for (Object* o : objects) o->Release();
        objects.clear();
        scene.Clear();
        DynamicsTest::TearDown();
    }
    // A sphere of radius 0.5 in the scene; simulated unless told otherwise.
    DYNController* Body(const Vector3& at, Object** out = nullptr, bool dynamic = true)
    {
        Object*        o = nullptr;
        DYNController* c = Make(at, &o);
        EXPECT_TRUE(scene.AddObject(o));
        c->CreateSphereBody(0.5f);
        c->EnableDynamics(dynamic);
        if (out) *out = o;
        return c;
    }
    // Simulated without gravity: it stays put unless something pulls.
    DYNController* Floating(const Vector3& at, Object** out = nullptr)
    {
        DYNController* c = Body(at, out);
        c->EnableGravity(false);
        return c;
    }
    // Runs whole frames at 60 per second and drops a fraction of a frame: 0.1 gives 6 frames, 1
    // gives 60.
    void Seconds(float seconds)
    {
        for (int i = 0; i < int(seconds * 60.0f); ++i) stepper->Frame(1.0f / 60.0f);
    }
    Scene scene;
};

// ODE's joint getters write through an out parameter in dReal. This wraps any getter of that
// signature and narrows the result to float, so it can be compared with the engine's vectors.
Vector3 Read(void (*get)(dJointID, dVector3), dJointID j)
{
    // A dVector3 holds four values; the fourth is padding and is not read.
    dVector3 v;
    get(j, v);
    return Vector3(float(v[0]), float(v[1]), float(v[2]));
}
// Vectors lie in the flat parameter array as three floats in a row, so index has to be the x slot
// of an anchor or axis.
Vector3 Vec(const DYNJoint& j, uint32_t index) { return Vector3(j.parameters[index], j.parameters[index + 1], j.parameters[index + 2]); }
}

// No step runs here, so the test sees bare records: the joint pointer stays null and dirty stays
// 1. The creating object is turned a quarter about Z so that local and global axes differ, which
// shows up any value stored without conversion.
TEST_F(JointTest, CreationStoresTheInitialGeometryInLocalSpace)
{
    Object*        a = nullptr;
    Object*        b = nullptr;
    DYNController* c = Body(Vector3(1, 2, 3), &a);
    Body(Vector3(5, 2, 3), &b);
    Quaternion q;
    q.SetFromAxisAngle(Vector3(0, 0, 1), 1.5707964f);
    a->GetTransform().SetRotation(q, Transform::kGlobalSpace);
    a->GetTransform().SetScale(Vector3(2, 2, 2)); // not part of the conversion
    // Builds the expected values from the object's own transform. The vector is taken by value
    // because GlobalToLocal converts in place. For the midpoint (3, 2, 3) the global offset from
    // the object is (2, 0, 0), which lies 2 units along local Y after the turn; counting the scale
    // of 2 would make it 1.
    auto local = [&](Vector3 v, bool point) {
        a->GetTransform().GlobalToLocal(v, point, true, false, false);
        return v;
    };

    EXPECT_TRUE(c->CreateBallJoint(1, nullptr));
    EXPECT_FALSE(c->CreateHingeJoint(1, b)) << "a second joint of one name";
    EXPECT_TRUE(c->CreateHingeJoint(2, b));
    EXPECT_TRUE(c->CreateHinge2Joint(3, b));
    EXPECT_TRUE(c->CreateHinge2Joint(4, nullptr));
    EXPECT_TRUE(c->CreateSliderJoint(5, b));
    EXPECT_TRUE(c->CreateSliderJoint(6, nullptr));
    EXPECT_TRUE(c->CreateUniversalJoint(7, b));
    EXPECT_EQ(c->GetPending() & DYNController::kPendingCreateJoints, uint32_t(DYNController::kPendingCreateJoints));

    const DYNJoint* ball = c->GetJoint(1);
    ASSERT_NE(ball, nullptr);
    EXPECT_EQ(ball->type, DYNJoint::kTypeBall);
    EXPECT_EQ(ball->dirty, 1);
    EXPECT_EQ(ball->joint, nullptr);
    EXPECT_VEC_NEAR(Vec(*ball, DYNJoint::kAnchor), Vector3::Zero(), 1e-6f);

    const DYNJoint* hinge = c->GetJoint(2);
    EXPECT_EQ(hinge->hasOther, 1);
    EXPECT_EQ(hinge->otherID, b->GetID());
    EXPECT_VEC_NEAR(Vec(*hinge, DYNJoint::kAnchor), Vector3::Zero(), 1e-6f) << "at the creating object, not between";
    // The absolute value leaves the sign open: either direction along local X is the same hinge
    // line.
    EXPECT_NEAR(std::fabs(hinge->parameters[DYNJoint::kHingeAxis]), 1.0f, 1e-6f) << "global Y is local X after the turn";
    // Infinite stops mean no limit in ODE, so a new hinge turns freely until a setter narrows
    // them.
    EXPECT_EQ(hinge->parameters[DYNJoint::kHingeLowStop], -kInf);
    EXPECT_EQ(hinge->parameters[DYNJoint::kHingeHighStop], kInf);
    EXPECT_EQ(hinge->parameters[DYNJoint::kHingeStopERP], 0.5f);
    EXPECT_EQ(hinge->parameters[DYNJoint::kHingeStopCFM], 0.01f);

    const DYNJoint* hinge2 = c->GetJoint(3);
    EXPECT_VEC_NEAR(Vec(*hinge2, DYNJoint::kAnchor), local(Vector3(3, 2, 3), true), 1e-5f) << "the midpoint";
    EXPECT_VEC_NEAR(Vec(*hinge2, DYNJoint::kHinge2Axis1), local(Vector3(0, 1, 0), false), 1e-6f);
    EXPECT_VEC_NEAR(Vec(*hinge2, DYNJoint::kHinge2Axis2), local(Vector3(1, 0, 0), false), 1e-6f);
    EXPECT_EQ(hinge2->parameters[DYNJoint::kHinge2SuspensionERP], 0.5f);
    EXPECT_EQ(hinge2->parameters[DYNJoint::kHinge2SuspensionCFM], 0.0f);
    EXPECT_EQ(hinge2->parameters[DYNJoint::kHinge2LowStop], -kInf);
    EXPECT_EQ(hinge2->parameters[DYNJoint::kHinge2MotorSpeed], 0.0f);
    EXPECT_EQ(hinge2->parameters[DYNJoint::kHinge2MotorForce], 0.0f);
    EXPECT_VEC_NEAR(Vec(*c->GetJoint(4), DYNJoint::kAnchor), Vector3::Zero(), 1e-6f) << "the object's own position";

    EXPECT_VEC_NEAR(Vec(*c->GetJoint(5), DYNJoint::kSliderAxis), local(Vector3(1, 0, 0), false), 1e-6f) << "towards the other";
    EXPECT_EQ(Vec(*c->GetJoint(6), DYNJoint::kSliderAxis), Vector3(0, 1, 0)) << "stored as it is, whatever the rotation";
    EXPECT_EQ(c->GetJoint(6)->parameters[DYNJoint::kSliderBounce], 0.0f);

    const DYNJoint* universal = c->GetJoint(7);
    EXPECT_VEC_NEAR(Vec(*universal, DYNJoint::kAnchor), local(Vector3(3, 2, 3), true), 1e-5f);
    EXPECT_EQ(universal->parameters[DYNJoint::kUniversalHighStop2], kInf);
    EXPECT_EQ(universal->parameters[DYNJoint::kUniversalStopCFM2], 0.01f);

    // Refusals and stand-ins.
    Object*        plain = Factory().CreateObject(0, 0);
    // This object is made straight from the factory, so it has to be put in the list by hand for
    // TearDown to release it.
    objects.push_back(plain);
    DYNController* noShape = Make(Vector3::Zero());
    EXPECT_FALSE(noShape->CreateBallJoint(1, nullptr)) << "no body type";
    EXPECT_TRUE(c->CreateBallJoint(8, plain));
    EXPECT_EQ(c->GetJoint(8)->hasOther, 1) << "kept for the body it may have later";
    EXPECT_EQ(c->GetJoint(8)->otherID, plain->GetID());
    Object*        same = nullptr;
    DYNController* s    = Body(Vector3(5, 2, 3), &same);
    EXPECT_TRUE(s->CreateSliderJoint(1, b));
    // The axis is the direction between the two positions, and equal positions leave it zero. The
    // zero is kept in the record; a usable axis is put in its place only when the ODE joint is
    // made.
    EXPECT_EQ(Vec(*s->GetJoint(1), DYNJoint::kSliderAxis), Vector3::Zero()) << "two objects at one place";
}

// Works on records alone. Each table row calls one setter and names the joint, the parameter slot
// it should change and the value expected there after clamping.
TEST_F(JointTest, SettersClampStoreAndFlag)
{
    DYNController* c = Body(Vector3::Zero());
    c->CreateHingeJoint(kA, nullptr);
    c->CreateHinge2Joint(kB, nullptr);
    c->CreateSliderJoint(kC, nullptr);
    c->CreateUniversalJoint(44, nullptr);
    c->CreateBallJoint(55, nullptr);
    struct Case
    {
        const char*                          name;
        std::function<bool(DYNController&)>  set;
        uint32_t                             key, index;
        float                                stored;
    };
    // Compared exactly, so this has to be the same float the setters clamp to.
    const float pi = 3.1415927f;
    // Angles clamp to plus or minus pi, so 4 becomes pi while 1 passes. ERP, CFM and bounce clamp
    // to 0..1: -0.2 gives 0, 1.5 gives 1, 0.3 stays. A slider limit is a distance and keeps -7.
    // Motor force can't go below 0, but motor speed keeps its sign. Axes are stored without being
    // normalised, so a z of 3 stays 3.
    const Case cases[] = {
        {"hinge limit 4", [](DYNController& k) { return k.SetHingeJointAxisAngleLimitMax(kA, 4); }, kA, DYNJoint::kHingeHighStop, pi},
        {"hinge limit -4", [](DYNController& k) { return k.SetHingeJointAxisAngleLimitMin(kA, -4); }, kA, DYNJoint::kHingeLowStop, -pi},
        {"hinge ERP -0.2", [](DYNController& k) { return k.SetHingeJointAxisAngleLimitERP(kA, -0.2f); }, kA, DYNJoint::kHingeStopERP, 0},
        {"hinge CFM 1.5", [](DYNController& k) { return k.SetHingeJointAxisAngleLimitCFM(kA, 1.5f); }, kA, DYNJoint::kHingeStopCFM, 1},
        {"hinge2 motor force -3", [](DYNController& k) { return k.SetHinge2JointAxis2MotorAcceleration(kB, -3); }, kB, DYNJoint::kHinge2MotorForce, 0},
        {"hinge2 motor speed -3", [](DYNController& k) { return k.SetHinge2JointAxis2MotorSpeedLimit(kB, -3); }, kB, DYNJoint::kHinge2MotorSpeed, -3},
        {"hinge2 suspension ERP 2", [](DYNController& k) { return k.SetHinge2JointAxis1SuspensionERP(kB, 2); }, kB, DYNJoint::kHinge2SuspensionERP, 1},
        {"hinge2 limit 1", [](DYNController& k) { return k.SetHinge2JointAxis1AngleLimitMin(kB, 1); }, kB, DYNJoint::kHinge2LowStop, 1},
        {"slider limit -7", [](DYNController& k) { return k.SetSliderJointAxisExtensionLimitMin(kC, -7); }, kC, DYNJoint::kSliderLowStop, -7},
        {"slider bounce 3", [](DYNController& k) { return k.SetSliderJointAxisExtensionLimitBounce(kC, 3); }, kC, DYNJoint::kSliderBounce, 1},
        {"universal axis 2 max 9", [](DYNController& k) { return k.SetUniversalJointAxis2AngleLimitMax(44, 9); }, 44, DYNJoint::kUniversalHighStop2, pi},
        {"universal axis 1 CFM 0.3", [](DYNController& k) { return k.SetUniversalJointAxis1AngleLimitCFM(44, 0.3f); }, 44, DYNJoint::kUniversalStopCFM1, 0.3f},
        {"ball anchor", [](DYNController& k) { return k.SetBallJointAnchor(55, Vector3(0, 2, 0)); }, 55, DYNJoint::kAnchor + 1, 2},
        {"hinge axis", [](DYNController& k) { return k.SetHingeJointAxis(kA, Vector3(0, 0, 3)); }, kA, DYNJoint::kHingeAxis + 2, 3},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        DYNJoint* j = const_cast<DYNJoint*>(c->GetJoint(k.key));
        // Creation and earlier rows leave the flag at 1, so it is cleared here to show that this
        // setter raises it.
        j->dirty = 0;
        EXPECT_TRUE(k.set(*c));
        EXPECT_EQ(j->parameters[k.index], k.stored);
        EXPECT_EQ(j->dirty, 1);
    }

    // A hinge setter on a slider of that name: true, nothing changes.
    DYNJoint* slider = const_cast<DYNJoint*>(c->GetJoint(kC));
    slider->dirty    = 0;
    // Copied after the flag is cleared, so the comparison also catches a setter that leaves the
    // values alone but marks the record dirty.
    const DYNJoint before = *slider;
    // The result says whether the name was found, not whether the joint had the right type.
    // Callers can't use it to detect a type mismatch.
    EXPECT_TRUE(c->SetHingeJointAxisAngleLimitMin(kC, 1));
    EXPECT_TRUE(c->SetHingeJointAnchor(kC, Vector3(1, 1, 1)));
    EXPECT_EQ(std::memcmp(&before, slider, sizeof(DYNJoint)), 0);
    EXPECT_FALSE(c->SetHingeJointAxisAngleLimitMin(999, 1)) << "unknown name";
    EXPECT_FALSE(c->SetSliderJointAxis(999, Vector3(1, 0, 0)));
}

// Calls CreateBody and CreateJoints directly instead of stepping, so that the result of one build
// pass and its pending bit can be seen on their own.
TEST_F(JointTest, CreateJointsMakesWhatItCanAndClearsTheBit)
{
    Object*        bo = nullptr;
    DYNController* a  = Floating(Vector3(0, 5, 0));
    DYNController* b  = Floating(Vector3(2, 5, 0), &bo);
    Object*        co = nullptr;
    // Has neither shape nor body yet, which makes it the unready side of the ball joint below.
    DYNController* later = Make(Vector3(0, 5, 2), &co);
    ASSERT_TRUE(scene.AddObject(co));
    EXPECT_FALSE(a->CreateJoints(stepper->world)) << "nothing without the bit";

    ASSERT_TRUE(a->CreateBody(stepper->world, stepper->space));
    ASSERT_TRUE(b->CreateBody(stepper->world, stepper->space));
    ASSERT_TRUE(a->CreateHingeJoint(kA, bo));
    ASSERT_TRUE(a->CreateHinge2Joint(kB, bo));
    ASSERT_TRUE(a->CreateBallJoint(kC, co)); // its other object has no body yet
    // The pass succeeds and clears the bit even though the ball joint was skipped. A skipped
    // record therefore doesn't keep the pass running by itself.
    EXPECT_TRUE(a->CreateJoints(stepper->world));
    EXPECT_EQ(a->GetPending() & DYNController::kPendingCreateJoints, 0u);

    const DYNJoint* hinge = a->GetJoint(kA);
    ASSERT_NE(hinge->joint, nullptr);
    EXPECT_EQ(dJointGetBody(hinge->joint, 0), a->GetBody());
    EXPECT_EQ(dJointGetBody(hinge->joint, 1), b->GetBody());
    EXPECT_VEC_NEAR(Read(dJointGetHingeAnchor, hinge->joint), Vector3(0, 5, 0), 1e-6f);
    EXPECT_VEC_NEAR(Read(dJointGetHingeAxis, hinge->joint), Vector3(0, 1, 0), 1e-6f);
    const DYNJoint* hinge2 = a->GetJoint(kB);
    ASSERT_NE(hinge2->joint, nullptr);
    // The hinge-2 anchor is the midpoint of the two objects: x is 0 and 2, so 1. The plain hinge
    // above sits at the creating object instead.
    EXPECT_VEC_NEAR(Read(dJointGetHinge2Anchor, hinge2->joint), Vector3(1, 5, 0), 1e-6f);
    EXPECT_VEC_NEAR(Read(dJointGetHinge2Axis2, hinge2->joint), Vector3(1, 0, 0), 1e-6f);
    // Making a hinge-2 joint also switches the other body, the wheel, to finite rotation about an
    // axis, which suits fast spinning.
    EXPECT_EQ(dBodyGetFiniteRotationMode(b->GetBody()), 1);
    EXPECT_EQ(a->GetJoint(kC)->joint, nullptr) << "skipped until the other side has a body";
    EXPECT_FALSE(a->CreateJoints(stepper->world));

    // Once that body exists the record still waits, for the build pass a new joint asks for.
    later->CreateSphereBody(0.5f);
    Steps(3);
    EXPECT_EQ(a->GetJoint(kC)->joint, nullptr) << "not tried every frame";
    // The new joint raises the pending bit again, and the pass it causes goes over the waiting
    // records too, so kC gets built along with 44.
    ASSERT_TRUE(a->CreateBallJoint(44, nullptr));
    Steps(1);
    const DYNJoint* ball = a->GetJoint(kC);
    ASSERT_NE(ball->joint, nullptr);
    EXPECT_EQ(dJointGetBody(ball->joint, 1), later->GetBody());
}

TEST_F(JointTest, ParametersReachTheLibraryInThePreStep)
{
    Object*        bo = nullptr;
    DYNController* a  = Floating(Vector3(0, 5, 0));
    DYNController* b  = Floating(Vector3(2, 5, 0), &bo);
    ASSERT_TRUE(a->CreateHingeJoint(kA, bo));
    // The bodies start at angle 0, outside the range 1 to 2, so the stops push from the first
    // step. The anchor check further down allows for that small movement.
    a->SetHingeJointAxisAngleLimitMin(kA, 1);
    a->SetHingeJointAxisAngleLimitMax(kA, 2);
    a->SetHingeJointAxisAngleLimitERP(kA, 0.25f);
    // One step is enough for the bodies, the joint and its parameters, as the build comes before
    // the pre-step in the same frame.
    Steps(1);
    const DYNJoint* hinge = a->GetJoint(kA);
    ASSERT_NE(hinge->joint, nullptr);
    EXPECT_EQ(hinge->dirty, 0) << "pushed in the pre-step of the frame that made it";
    EXPECT_NEAR(dJointGetHingeParam(hinge->joint, dParamLoStop), 1.0, 1e-6);
    EXPECT_NEAR(dJointGetHingeParam(hinge->joint, dParamHiStop), 2.0, 1e-6);
    EXPECT_NEAR(dJointGetHingeParam(hinge->joint, dParamStopERP), 0.25, 1e-6);

    // An anchor changed after creation is kept and flagged, not sent.
    a->SetHingeJointAnchor(kA, Vector3(0, 3, 0));
    EXPECT_EQ(hinge->dirty, 1);
    Steps(1);
    // (The stops, outside the start angle, nudge the bodies a little; the new anchor would be 3 up.)
    EXPECT_VEC_NEAR(Read(dJointGetHingeAnchor, hinge->joint), Vector3(0, 5, 0), 0.01f);
    EXPECT_EQ(Vec(*hinge, DYNJoint::kAnchor), Vector3(0, 3, 0));

    // The other object loses its body: the values stay and go out once it has one again.
    b->Reset();
    a->SetHingeJointAxisAngleLimitMin(kA, 0.5f);
    // Called on its own because a full step could already rebuild the body and hide the moment
    // when the joint is gone. The pre-step drops the joint but keeps the record and the new low
    // stop.
    a->PreStep(kStep);
    EXPECT_EQ(hinge->joint, nullptr) << "a joint left on nothing is gone";
    EXPECT_EQ(hinge->parameters[DYNJoint::kHingeLowStop], 0.5f);
    Steps(3);
    ASSERT_NE(hinge->joint, nullptr);
    EXPECT_EQ(dJointGetBody(hinge->joint, 1), b->GetBody());
    EXPECT_NEAR(dJointGetHingeParam(hinge->joint, dParamLoStop), 0.5, 1e-6);
    EXPECT_NEAR(dJointGetHingeParam(hinge->joint, dParamHiStop), 2.0, 1e-6);
}

// The wheel's finite rotation axis has to be refreshed as the car turns, because the axle turns
// with it. The comparison is made inside every step, not just once a frame.
TEST_F(JointTest, Hinge2KeepsTheWheelsFiniteRotationAxisOnTheAxle)
{
    Object*        wo    = nullptr;
    DYNController* car   = Body(Vector3(0, 5, 0));
    DYNController* wheel = Body(Vector3(2, 5, 0), &wo);
    car->EnableGravity(false);
    wheel->EnableGravity(false);
    ASSERT_TRUE(car->CreateHinge2Joint(kA, wo));
    car->SetAngularVelocity(Vector3(0, 2, 0), 0); // turns the axle
    int checks = 0;
    // Runs from the stepper's hook after forces are applied. It returns early while the joint
    // isn't built, and the counter shows that the comparison really took place.
    auto same = [&](int) {
        const DYNJoint* j = car->GetJoint(kA);
        if (!j->joint) return;
        dVector3 axle, finite;
        dJointGetHinge2Axis2(j->joint, axle);
        dBodyGetFiniteRotationAxis(wheel->GetBody(), finite);
        EXPECT_NEAR(finite[0], axle[0], 1e-9);
        EXPECT_NEAR(finite[1], axle[1], 1e-9);
        EXPECT_NEAR(finite[2], axle[2], 1e-9);
        ++checks;
    };
    stepper->afterForces = same;
    for (int i = 0; i < 20; ++i) stepper->Frame(kStep * 2.5f);
    // Twenty frames of 2.5 steps each cover 50 steps. The bound leaves room for early steps
    // without a joint, yet exceeds two checks per frame on average.
    EXPECT_GT(checks, 40);
    const dReal* finite = nullptr;
    dVector3     axis;
    dBodyGetFiniteRotationAxis(wheel->GetBody(), axis);
    finite = axis;
    // Without this, an axle that never moved from X would let the checks above pass even if the
    // axis was never updated.
    EXPECT_GT(std::fabs(finite[2]), 0.01) << "the axle turned away from X";
}

// Goes through each way a controller loses its joints: by name, all at once, a new shape, Clear,
// Load and destruction. The joint count on the other body shows that the ODE joint went too, not
// just the record.
TEST_F(JointTest, DestructionRemovesRecordsAndTheirJoints)
{
    Object*        bo = nullptr;
    DYNController* a  = Body(Vector3(0, 5, 0), nullptr, false);
    DYNController* b  = Body(Vector3(2, 5, 0), &bo, false);
    // Rebuilds the same starting point for each case: the hinge counts on both bodies and the ball
    // joint only on the first, giving 2 and 1. A failed ASSERT leaves only this lambda, not the
    // test.
    auto join = [&]() {
        a->CreateHingeJoint(kA, bo);
        a->CreateBallJoint(kB, nullptr);
        Steps(1);
        ASSERT_EQ(dBodyGetNumJoints(b->GetBody()), 1);
        ASSERT_EQ(dBodyGetNumJoints(a->GetBody()), 2);
    };
    join();
    EXPECT_TRUE(a->DestroyJoint(kA));
    EXPECT_EQ(a->GetJointCount(), 1u);
    EXPECT_EQ(dBodyGetNumJoints(b->GetBody()), 0);
    EXPECT_FALSE(a->DestroyJoint(kA)) << "unknown name";
    a->DestroyAllJoints();
    EXPECT_EQ(a->GetJointCount(), 0u);
    EXPECT_EQ(dBodyGetNumJoints(a->GetBody()), 0);

    join();
    // Setting a shape drops the controller's joint records at once, before any step. Code that
    // changes a shape has to create its joints again afterwards.
    a->CreateSphereBody(0.75f);
    EXPECT_EQ(a->GetJointCount(), 0u) << "a new shape";
    EXPECT_EQ(dBodyGetNumJoints(b->GetBody()), 0);
    Steps(1);
    join();
    a->Clear();
    EXPECT_EQ(a->GetJointCount(), 0u);
    EXPECT_EQ(dBodyGetNumJoints(b->GetBody()), 0);

    a->CreateSphereBody(0.5f);
    Steps(1);
    join();
    TempDir dir;
    File    out;
    ASSERT_TRUE(out.OpenForWrite(dir.File("j.bin").c_str()));
    // Saved while both joints exist, so the empty count after Load shows that loading doesn't keep
    // or bring back joints.
    a->Save(out);
    ASSERT_TRUE(out.Close());
    File in;
    ASSERT_TRUE(in.OpenForRead(dir.File("j.bin").c_str()));
    ASSERT_TRUE(a->Load(in, 52));
    EXPECT_EQ(a->GetJointCount(), 0u) << "a record load";
    EXPECT_EQ(dBodyGetNumJoints(b->GetBody()), 0);

    Steps(1);
    join();
    // The first Body call put this object at index 0 in both lists. Dropping the scene's reference
    // and then the list's destroys it, after which `a` must not be used. Both entries are erased
    // so that neither TearDown nor the stepper touches it.
    scene.RemoveObject(objects[0], false);
    objects[0]->Release(); // the controller goes with its object
    objects.erase(objects.begin());
    stepper->controllers.erase(stepper->controllers.begin());
    EXPECT_EQ(dBodyGetNumJoints(b->GetBody()), 0) << "the destructor";
}

TEST_F(JointTest, JointsHoldBodiesTogether)
{
    // A ball joint to the world holds a falling body a unit below its anchor.
    DYNController* hanging = Body(Vector3(0, 5, 0));
    ASSERT_TRUE(hanging->CreateBallJoint(kA, nullptr));
    // Set before the first step, since an anchor changed after the joint exists isn't sent. Local
    // (1, 0, 0) on a body at (0, 5, 0) gives a world anchor at (1, 5, 0), one unit to the side, so
    // the body swings down from there.
    hanging->SetBallJointAnchor(kA, Vector3(1, 0, 0));
    // Two bodies on a hinge keep their distance while they fall.
    Object*        fo   = nullptr;
    DYNController* near = Body(Vector3(10, 5, 0));
    DYNController* far  = Body(Vector3(12, 5, 0), &fo);
    ASSERT_TRUE(near->CreateHingeJoint(kA, fo));
    near->SetHingeJointAxis(kA, Vector3(0, 0, 1));
    Seconds(1);
    const Vector3 body = BodyPosition(hanging->GetBody());
    EXPECT_NEAR((body - Vector3(1, 5, 0)).GetLength(), 1.0f, 0.05f) << "hangs from its anchor";
    // One unit below the anchor is y = 4, the lowest point of the swing; 3.9 leaves room for
    // solver error.
    EXPECT_GT(body.y, 3.9f);
    const Vector3 n = BodyPosition(near->GetBody()), f = BodyPosition(far->GetBody());
    EXPECT_LT(n.y, 3.0f) << "the pair fell";
    EXPECT_NEAR((f - n).GetLength(), 2.0f, 0.05f);
}

// ---- mends ----

TEST_F(JointTest, OtherObjectGoingAwayLeavesTheRecordWithoutBody)
{
    Object*        bo = nullptr;
    DYNController* a  = Body(Vector3(0, 5, 0));
    Body(Vector3(2, 5, 0), &bo);
    ASSERT_TRUE(a->CreateHingeJoint(kA, bo));
    Seconds(0.1f);
    ASSERT_NE(a->GetJoint(kA)->joint, nullptr);

    // The scene and the test let go of the other object: it is destroyed with its body.
    scene.RemoveObject(bo, false);
    bo->Release();
    // The other object was made second, so it sits at index 1 in both lists. Its pointers are dead
    // after the release and have to go before the next frame.
    objects.erase(objects.begin() + 1);
    stepper->controllers.erase(stepper->controllers.begin() + 1);
    Seconds(0.2f);
    ASSERT_NE(a->GetJoint(kA), nullptr);
    EXPECT_EQ(a->GetJoint(kA)->joint, nullptr);
    // Gravity is left on for this body so that its fall shows it is still being simulated after
    // losing its partner.
    EXPECT_LT(BodyPosition(a->GetBody()).y, 5.0f) << "the body moves on alone";
}

TEST_F(JointTest, JointLeftOnNothingIsMadeAgainWithTheNewBodies)
{
    Object*        bo = nullptr;
    DYNController* a  = Floating(Vector3(0, 5, 0));
    DYNController* b  = Floating(Vector3(2, 5, 0), &bo);
    ASSERT_TRUE(a->CreateHingeJoint(kA, bo));
    Steps(1);
    ASSERT_NE(a->GetJoint(kA)->joint, nullptr);

    // Reset takes the body but keeps the joint records. CreateSphereBody on this controller would
    // drop the hinge itself; on the other controller it costs only that side's body.
    a->Reset();
    b->CreateSphereBody(0.7f);
    Steps(2);
    // The record stays in place while its ODE joint is replaced, so this pointer is still good
    // after the next rebuild.
    const DYNJoint* hinge = a->GetJoint(kA);
    ASSERT_NE(hinge->joint, nullptr);
    EXPECT_EQ(dJointGetBody(hinge->joint, 0), a->GetBody());
    EXPECT_EQ(dJointGetBody(hinge->joint, 1), b->GetBody());

    // Only the other side rebuilt.
    b->CreateSphereBody(0.6f);
    Steps(2);
    ASSERT_NE(hinge->joint, nullptr);
    EXPECT_EQ(dJointGetBody(hinge->joint, 1), b->GetBody());
    // Exactly one joint shows that the rebuild didn't add a duplicate to the new body.
    EXPECT_EQ(dBodyGetNumJoints(b->GetBody()), 1);
}

// Two outcomes are covered. An unusable single axis or anchor is replaced when the joint is made,
// while parallel axis pairs leave the record without a joint. The stored record remains in both
// cases.
TEST_F(JointTest, ValuesTheLibraryWouldAbortOnAreReplacedOrRefused)
{
    Object*        ao = nullptr;
    Object*        bo = nullptr;
    DYNController* a  = Floating(Vector3(0, 5, 0), &ao);
    Body(Vector3(0, 5, 0), &bo, false); // at the same place
    LogCapture log;
    EXPECT_FALSE(a->CreateHingeJoint(1, ao)) << "a joint to the object itself";
    EXPECT_TRUE(log.ContainsSubstring("itself"));

    ASSERT_TRUE(a->CreateSliderJoint(2, bo)); // zero axis
    ASSERT_TRUE(a->CreateHingeJoint(3, nullptr));
    a->SetHingeJointAxis(3, Vector3(std::numeric_limits<float>::quiet_NaN(), 0, 0));
    a->SetHingeJointAnchor(3, Vector3(kInf, 0, 0));
    ASSERT_TRUE(a->CreateUniversalJoint(4, bo));
    a->SetUniversalJointAxis2(4, Vector3(0, 2, 0)); // parallel to axis 1
    ASSERT_TRUE(a->CreateHinge2Joint(5, nullptr));
    a->SetHinge2JointAxis1(5, Vector3(1, 0, 0)); // parallel to axis 2
    // Comes after the refused records, so its joint shows that a refusal doesn't end the build
    // pass.
    ASSERT_TRUE(a->CreateBallJoint(6, bo));
    log.Clear();
    Steps(1);

    const DYNJoint* slider = a->GetJoint(2);
    ASSERT_NE(slider->joint, nullptr);
    EXPECT_VEC_NEAR(Read(dJointGetSliderAxis, slider->joint), Vector3(0, 1, 0), 1e-6f);
    const DYNJoint* hinge = a->GetJoint(3);
    ASSERT_NE(hinge->joint, nullptr);
    EXPECT_VEC_NEAR(Read(dJointGetHingeAxis, hinge->joint), Vector3(0, 1, 0), 1e-6f);
    EXPECT_VEC_NEAR(Read(dJointGetHingeAnchor, hinge->joint), Vector3(0, 5, 0), 1e-6f) << "the object's position";
    EXPECT_EQ(a->GetJoint(4)->joint, nullptr) << "parallel axes: kept, not made";
    EXPECT_EQ(a->GetJoint(5)->joint, nullptr);
    // Names 2 to 6 are kept, including the two without joints. Name 1 was refused at creation and
    // never got a record.
    EXPECT_EQ(a->GetJointCount(), 5u);
    EXPECT_NE(a->GetJoint(6)->joint, nullptr) << "the controller's other joints work";
    EXPECT_TRUE(log.ContainsSubstring("reaches the physics as (0, 1, 0)"));
    EXPECT_TRUE(log.ContainsSubstring("at the object's position"));
    EXPECT_TRUE(log.ContainsSubstring("parallel axes"));

    // Refused records are not tried every frame; a new axis tries again.
    log.Clear();
    Steps(2);
    EXPECT_FALSE(log.ContainsSubstring("parallel axes"));
    // The axis setter asks for another build by itself; no new joint is needed to set it off.
    a->SetHinge2JointAxis1(5, Vector3(0, 1, 0));
    Steps(2);
    EXPECT_NE(a->GetJoint(5)->joint, nullptr);
}

TEST_F(JointTest, OneBodyHinge2HangsOnAHiddenBody)
{
    DYNController* c = Body(Vector3(0, 5, 0));
    ASSERT_TRUE(c->CreateHinge2Joint(kA, nullptr));
    // Local (0, 1, 0) on an object at (0, 5, 0) puts the anchor at (0, 6, 0), which is where the
    // hidden body is expected.
    c->SetHinge2JointAnchor(kA, Vector3(0, 1, 0));
    Seconds(1);
    const DYNJoint* j = c->GetJoint(kA);
    ASSERT_NE(j->joint, nullptr);
    ASSERT_NE(j->anchorBody, nullptr);
    EXPECT_EQ(dBodyGetFirstGeom(j->anchorBody), nullptr) << "never in contacts";
    EXPECT_TRUE(dBodyIsKinematic(j->anchorBody));
    // A kinematic body isn't moved by gravity or by the joint's pull, so after a second it is
    // still exactly at the anchor.
    EXPECT_VEC_NEAR(BodyPosition(j->anchorBody), Vector3(0, 6, 0), 1e-6f);
    EXPECT_NEAR((BodyPosition(c->GetBody()) - Vector3(0, 6, 0)).GetLength(), 1.0f, 0.1f) << "held at its anchor";

    // A probe on the hidden body: ODE detaches it when that body is destroyed.
    dJointID probe = dJointCreateBall(stepper->world, nullptr);
    dJointAttach(probe, j->anchorBody, nullptr);
    ASSERT_EQ(dJointGetBody(probe, 0), j->anchorBody);
    // The record goes with the joint, so `j` and its anchorBody must not be read after this call.
    // The probe answers instead.
    EXPECT_TRUE(c->DestroyJoint(kA));
    EXPECT_EQ(dJointGetBody(probe, 0), nullptr) << "the hidden body went with the joint";
    // The probe was made by the test and belongs to no controller record, so it is destroyed by
    // hand.
    dJointDestroy(probe);
}
