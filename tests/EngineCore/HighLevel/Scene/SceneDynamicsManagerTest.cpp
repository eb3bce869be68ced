/*
 * Runs the scene's dynamics manager against the real ODE library and checks what comes out, both
 * through the manager's getters and by reading the ODE world and bodies directly. A shared fixture
 * starts the kernel, makes a scene and offers helpers that add spheres and boxes, so a test sets
 * values on controllers, passes frame times to the manager and then compares. Settings on a
 * controller are pending until a frame is long enough to step; that frame creates the ODE bodies
 * and joints, so body pointers are null before it. Further tests cover the rule that merges two
 * surfaces, the lists of active and resting controllers, extreme input values and the memory
 * handlers given to ODE.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <memory>
#include <vector>
#include <ode/ode.h>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/DynamicsMemory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"

namespace
{
// The default step is 1/120 s, so a frame of 1/60 s holds two steps and Update(kStep) holds one.
constexpr float kStep = SceneDynamicsManager::kDefaultTimeStep;

// Reads gravity from the ODE world itself, so a test can tell the manager's stored value from what
// the simulation uses. A float stored in the world and narrowed back is unchanged, which allows
// exact comparison.
Vector3 WorldGravity(dWorldID world)
{
    dVector3 g;
    dWorldGetGravity(world, g);
    return Vector3(float(g[0]), float(g[1]), float(g[2]));
}

// Copies the bytes instead of casting the pointer, which would break the aliasing rules. It lets a
// test demand one exact float, with no tolerance.
uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

// A started kernel and a scene made after it; the scene goes before the kernel.
class SceneDynamicsTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        // The base goes first because the scene and the objects made by Factory() need the started
        // kernel.
        KernelObjectsTest::SetUp();
        scene.reset(new Scene());
    }
    void TearDown() override
    {
        scene.reset();
        KernelObjectsTest::TearDown();
    }
    SceneDynamicsManager& Manager() { return *scene->GetDynamicsManager(); }

    // An object of the scene with a dynamics controller; the scene holds the only reference.
    DYNController* Add(const Vector3& at, Object** out = nullptr)
    {
        // The checks here are EXPECT and not ASSERT, since ASSERT returns without a value and this
        // helper returns a pointer. After a failed creation the next lines would still use the
        // object.
        Object* o = Factory().CreateObject(0, 0);
        EXPECT_TRUE(o && o->CreateDynamicsController());
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        EXPECT_TRUE(scene->AddObject(o));
        // Gives up the creator's reference. From here the raw object and controller pointers are
        // valid only while the scene keeps the object: after a Clear, a removal or a new scene
        // they must not be used.
        o->Release();
        if (out) *out = o;
        return o->GetDYNController();
    }
    // A simulated, colliding sphere of radius 0.5.
    DYNController* Sphere(const Vector3& at, Object** out = nullptr)
    {
        DYNController* c = Add(at, out);
        // Describes the shape; the ODE body itself does not exist until the manager's first
        // stepping frame, so GetBody() is still null when this returns.
        c->CreateSphereBody(0.5f);
        c->EnableDynamics(true);
        c->EnableCollisions(true);
        return c;
    }
    // A sphere in free fall: no damping and no collisions, so its speed counts its steps.
    DYNController* Faller(const Vector3& at)
    {
        DYNController* c = Sphere(at);
        // Damping would take away part of the speed in each step and FallSteps could no longer
        // divide it evenly.
        c->SetLinearDamping(0.0f);
        c->EnableCollisions(false);
        return c;
    }
    DYNController* Box(const Vector3& at, const Vector3& size, Object** out = nullptr)
    {
        DYNController* c = Add(at, out);
        c->CreateBoxBody(size);
        c->EnableDynamics(true);
        c->EnableCollisions(true);
        return c;
    }
    void Frames(int count, float dt)
    {
        // One Update per frame. Whether a frame steps zero, one or several times depends on dt,
        // the time step and the time left over from earlier frames.
        for (int i = 0; i < count; ++i) Manager().Update(dt);
    }
    // Free fall: the number of steps the body has taken, from its speed.
    static int FallSteps(const DYNController* c, float step)
    {
        // Needs an existing body that started at rest under the default gravity, without damping
        // or contacts.
        const dReal* v = dBodyGetLinearVel(c->GetBody());
        // A step adds 9.81 * step to the downward speed. With a step of 0.25 that is 2.4525, so a
        // speed of 9.81 means 4 steps. Rounding absorbs the small difference between the double
        // 9.81 and the float gravity.
        return int(std::lround(-v[1] / (9.81 * double(step))));
    }

    // Tests replace this pointer to get a fresh world; doing so ends the life of the objects and
    // controllers added before.
    std::unique_ptr<Scene> scene;
};

// ---- settings ----

TEST_F(SceneDynamicsTest, SettingsDefaultsAndTheWorld)
{
    SceneDynamicsManager& m = Manager();
    EXPECT_EQ(m.GetAccumulator(), 0.0f);
    // The bit pattern is the float nearest to 1/120, so even a difference in the last bit of the
    // default fails.
    EXPECT_EQ(Bits(m.GetTimeStep()), 0x3C088889u);
    EXPECT_EQ(m.GetIterationsPerStep(), 10u);
    EXPECT_EQ(m.GetGravity(), Vector3(0, -9.81f, 0));
    // Stops the test on a null handle, because the ODE calls below would dereference it.
    ASSERT_TRUE(m.GetWorld() && m.GetSpace() && m.GetContactGroup() && m.GetPickingRay());
    EXPECT_DOUBLE_EQ(dWorldGetContactSurfaceLayer(m.GetWorld()), 0.001);
    EXPECT_DOUBLE_EQ(dWorldGetAutoDisableLinearThreshold(m.GetWorld()), 0.01);
    EXPECT_DOUBLE_EQ(dWorldGetAutoDisableAngularThreshold(m.GetWorld()), 0.01);
    EXPECT_DOUBLE_EQ(dWorldGetAutoDisableTime(m.GetWorld()), 0.1);
    EXPECT_EQ(dWorldGetAutoDisableSteps(m.GetWorld()), 0);
    EXPECT_EQ(WorldGravity(m.GetWorld()), Vector3(0, -9.81f, 0));
    EXPECT_EQ(dGeomGetSpace(m.GetPickingRay()), nullptr); // the ray is in no space
    EXPECT_EQ(dGeomRayGetLength(m.GetPickingRay()), 0.0);

    // Iterations are kept in 1..100 and reach the world at the next stepping frame.
    Sphere(Vector3(0, 10, 0));
    // The sphere added above matters: without an active controller a frame does not step, and the
    // count would not reach the world. The first and last rows go past the two ends of the range:
    // 0 becomes 1 and 250 becomes 100.
    const struct { uint32_t set, stored; } rows[] = {{0, 1}, {7, 7}, {100, 100}, {250, 100}};
    for (const auto& row : rows)
    {
        m.SetIterationsPerStep(row.set);
        EXPECT_EQ(m.GetIterationsPerStep(), row.stored) << row.set;
        // 1/60 s is two default steps, so this frame is sure to step.
        m.Update(1.0f / 60.0f);
        EXPECT_EQ(uint32_t(dWorldGetQuickStepNumIterations(m.GetWorld())), row.stored) << row.set;
    }
    // The time step, unlike the iteration count, is stored as given, even when zero, negative or
    // tiny. What such a step does is decided in the frame, not in the setter.
    for (float step : {0.0f, -1.0f, 5.0f, 1e-7f})
    {
        m.SetTimeStep(step);
        EXPECT_EQ(m.GetTimeStep(), step);
    }
}

TEST_F(SceneDynamicsTest, GravityReachesTheWorldAndFollowsClearAndStart)
{
    SceneDynamicsManager& m = Manager();
    const Vector3 moon(0, -1.62f, 0), def(0, -9.81f, 0);
    m.SetGravity(moon);
    EXPECT_EQ(m.GetGravity(), moon);
    // Gravity reaches the world at once, with no frame in between, unlike the iteration count.
    EXPECT_EQ(WorldGravity(m.GetWorld()), moon);
    m.SetGravity(moon);
    EXPECT_EQ(WorldGravity(m.GetWorld()), moon);

    // The stored value while the world has another: the world is given the value again.
    dWorldSetGravity(m.GetWorld(), 1, 2, 3);
    // The new value equals the stored one, so a setter that returned early on equality would leave
    // the world at (1, 2, 3).
    m.SetGravity(moon);
    EXPECT_EQ(WorldGravity(m.GetWorld()), moon);

    // Non-finite components are refused.
    for (float bad : {NAN, INFINITY, -INFINITY})
    {
        // A NaN or infinite gravity would spread into the velocity of the falling bodies in one
        // step, so the whole vector is refused and both the stored value and the world keep the
        // last good one.
        m.SetGravity(Vector3(0, bad, 0));
        EXPECT_EQ(m.GetGravity(), moon);
        EXPECT_EQ(WorldGravity(m.GetWorld()), moon);
    }

    // A clear gives a fresh world with the default gravity; the getter keeps the last value,
    // and that value can be given to the new world.
    scene->Clear();
    // After a clear the getter and the world disagree: the getter still says -1.62 while the new
    // world has -9.81. Code that needs the old gravity has to set it again.
    EXPECT_EQ(WorldGravity(m.GetWorld()), def);
    EXPECT_EQ(m.GetGravity(), moon);
    m.SetGravity(moon);
    EXPECT_EQ(WorldGravity(m.GetWorld()), moon);

    // The start brings both back to the default; the default then stays.
    m.SetTimeStep(0.5f);
    // Changes the step and the iterations as well, so that the checks after Start can show all
    // three settings going back to their defaults.
    m.SetIterationsPerStep(3);
    scene->Start();
    EXPECT_EQ(m.GetGravity(), def);
    EXPECT_EQ(WorldGravity(m.GetWorld()), def);
    EXPECT_EQ(m.GetTimeStep(), kStep);
    EXPECT_EQ(m.GetIterationsPerStep(), 10u);
    m.SetGravity(def);
    EXPECT_EQ(WorldGravity(m.GetWorld()), def);
}

// ---- the frame loop ----

TEST_F(SceneDynamicsTest, AccumulatorClampsAndTinyTimesChangeNothing)
{
    SceneDynamicsManager& m = Manager();
    DYNController* c = Faller(Vector3(0, 100, 0));

    // A step longer than the longest accepted frame: the 3 s frame counts as 1 s, which is less
    // than the step of 2 s, so the time is stored and nothing moves.
    m.SetTimeStep(2.0f);
    m.Update(3.0f);
    EXPECT_EQ(m.GetAccumulator(), 1.0f);
    EXPECT_EQ(c->GetBody(), nullptr) << "nothing stepped";

    // These frame times are ignored and not added. A NaN added once would stay in the sum for
    // good, -1 would take the stored second away, and 0.00001 would show as a sum slightly above
    // 1.
    for (float dt : {0.0f, -1.0f, 0.00001f, NAN})
    {
        m.Update(dt);
        EXPECT_EQ(m.GetAccumulator(), 1.0f) << dt;
    }
    // A step of 0 freezes everything and keeps the accumulated time for the next valid step.
    m.SetTimeStep(0.0f);
    m.Update(0.5f);
    EXPECT_EQ(m.GetAccumulator(), 1.0f);
    EXPECT_EQ(c->GetBody(), nullptr);
    // The stored 1.0 s and the new 0.1 s make 1.1 s, which is four steps of 0.25 and a remainder
    // of 0.1. The sum passes 1 s, so the one-second bound applies to the time a frame adds and not
    // to the accumulator.
    m.SetTimeStep(0.25f);
    m.Update(0.1f);
    ASSERT_NE(c->GetBody(), nullptr);
    EXPECT_EQ(FallSteps(c, 0.25f), 4);
    EXPECT_NEAR(m.GetAccumulator(), 0.1f, 1e-6f);
}

TEST_F(SceneDynamicsTest, WithoutActiveControllersNothingAccumulates)
{
    SceneDynamicsManager& m = Manager();
    // Five frames of 0.003 s make 0.015 s, more than one default step. If time were kept in an
    // empty scene, part of it would still be in the accumulator here.
    Frames(5, 0.003f);
    EXPECT_EQ(m.GetAccumulator(), 0.0f);

    // A controller with neither dynamics nor collisions: active while it has pending changes only.
    DYNController* c = Add(Vector3(0, 0, 0));
    // 0.02 s holds two default steps, so this frame steps and uses up the controller's pending
    // changes. With nothing pending and nothing enabled it then stops being active.
    m.Update(0.02f);
    ASSERT_EQ(c->GetPending(), 0u);
    for (int i = 0; i < 5; ++i)
    {
        m.Update(0.003f);
        EXPECT_EQ(m.GetAccumulator(), 0.0f);
    }
    // Later frames do not catch up the time spent without a controller.
    DYNController* s = Faller(Vector3(0, 50, 0));
    // Exactly one step of time. Had the 0.015 s of the idle frames been kept, the sum of about
    // 0.0233 s would give two steps and the count below would be 2.
    m.Update(kStep);
    ASSERT_NE(s->GetBody(), nullptr);
    EXPECT_EQ(FallSteps(s, kStep), 1);
}

TEST_F(SceneDynamicsTest, SlowStepSkipsFramesAndCountsThem)
{
    SceneDynamicsManager& m = Manager();
    DYNController* a = Faller(Vector3(0, 100, 0));
    DYNController* b = Sphere(Vector3(5, 100, 0));
    // Six frames of 1/60 s fill one step of 0.1 s, so 60 frames are 10 stepping frames and 50
    // skipped ones.
    m.SetTimeStep(0.1f);
    int stepping = 0, skipped = 0;
    for (int frame = 0; frame < 60; ++frame)
    {
        // Taken before the update, since a skipped frame must raise the counter by exactly one,
        // while a stepping frame sets it back to 0.
        const uint8_t before = a->GetFramesWithoutStep();
        m.Update(1.0f / 60.0f);
        if (a->GetBody() && a->GetFramesWithoutStep() == 0) ++stepping;
        else
        {
            ++skipped;
            // The cast makes the expected value wrap at 255 like the 8-bit counter; before + 1
            // alone is an int.
            EXPECT_EQ(a->GetFramesWithoutStep(), uint8_t(before + 1));
            EXPECT_EQ(b->GetFramesWithoutStep(), a->GetFramesWithoutStep());
        }
    }
    EXPECT_EQ(stepping, 10);
    EXPECT_EQ(skipped, 50);
    EXPECT_EQ(FallSteps(a, 0.1f), 10);
}

TEST_F(SceneDynamicsTest, LongFramesRunAtMostOneSecondOfSteps)
{
    SceneDynamicsManager& m = Manager();
    // Both times must give the same result, because a frame adds at most one second however long
    // it was.
    for (float dt : {1.0f, 3.0f})
    {
        // Starts each round with a world at default gravity and no earlier faller. Controllers of
        // the previous round are gone after this.
        scene->Clear();
        m.SetTimeStep(kStep);
        DYNController* c = Faller(Vector3(0, 1000, 0));
        m.Update(dt);
        ASSERT_NE(c->GetBody(), nullptr);
        const int steps = FallSteps(c, kStep);
        // One second is 120 steps of 1/120 s, but repeated float subtraction can leave the last
        // remainder just short of a step, which gives 119.
        EXPECT_TRUE(steps == 120 || steps == 119) << dt << ": " << steps;
        EXPECT_LT(m.GetAccumulator(), kStep);
    }
    // A tiny script step stops at the frame's bound and keeps only the remainder.
    scene->Clear();
    DYNController* c = Faller(Vector3(0, 1000, 0));
    // One second would be about 50000 steps of this size, so the bound on the steps of one frame
    // ends the loop before the time is used up.
    const float tiny = 0.00002f;
    m.SetTimeStep(tiny);
    m.Update(1.0f);
    ASSERT_NE(c->GetBody(), nullptr);
    EXPECT_EQ(FallSteps(c, tiny), int(SceneDynamicsManager::kMaxStepsPerFrame));
    // The time of the steps not taken is dropped. If it were kept, the next frames would run into
    // the bound again and the simulation would never catch up.
    EXPECT_LT(m.GetAccumulator(), tiny);
    EXPECT_GE(m.GetAccumulator(), 0.0f);
}

TEST_F(SceneDynamicsTest, BodiesAndJointsComeWithTheFirstSteppingFrame)
{
    SceneDynamicsManager& m = Manager();
    // With a step of 0.05 and frames of 0.02 the sum goes 0.02, 0.04, 0.06, so the third frame is
    // the first to step.
    m.SetTimeStep(0.05f);
    DYNController* a = Sphere(Vector3(0, 10, 0));
    Object*        bo = nullptr;
    DYNController* b = Sphere(Vector3(0, 12, 0), &bo);
    // Neither sphere has a body yet, so the controller keeps a record of the joint and the real
    // one is made along with the bodies.
    ASSERT_TRUE(a->CreateBallJoint(1, bo));
    m.Update(0.02f);
    EXPECT_EQ(a->GetBody(), nullptr);
    m.Update(0.02f);
    EXPECT_EQ(a->GetBody(), nullptr);
    m.Update(0.02f);
    ASSERT_TRUE(a->GetBody() && b->GetBody());
    // Asks ODE itself, so a joint that exists only as a record in the controller would not pass.
    EXPECT_TRUE(dAreConnected(a->GetBody(), b->GetBody()));
}

TEST_F(SceneDynamicsTest, FallingSphereIsFollowedByItsObjectThroughTheSceneUpdate)
{
    Object*        o = nullptr;
    DYNController* c = Sphere(Vector3(0, 10, 0), &o);
    c->EnableCollisions(false);
    for (int frame = 0; frame < 60; ++frame)
    {
        // Goes through the scene and not just the manager, because the object's transform is part
        // of what is checked: it is placed between the last two body positions.
        scene->Update(1.0f / 60.0f, -1);
        const float y  = o->GetTransform().GetGlobalTranslation().y;
        // Previous and current can come in either order when the body changes direction, so the
        // interval is sorted before the comparison.
        const float lo = std::min(c->GetPreviousPosition().y, c->GetCurrentPosition().y);
        const float hi = std::max(c->GetPreviousPosition().y, c->GetCurrentPosition().y);
        EXPECT_GE(y, lo - 1e-5f);
        EXPECT_LE(y, hi + 1e-5f);
    }
    // Free fall for one second is 4.905. The solver updates speed before position, so 120 steps
    // give about 4.946 without damping; the tolerance also covers damping and the object's lag
    // behind the newest step.
    EXPECT_NEAR(10.0f - o->GetTransform().GetGlobalTranslation().y, 0.5f * 9.81f, 0.15f);
}

TEST_F(SceneDynamicsTest, ControllerArraysKeepTheirRoom)
{
    SceneDynamicsManager& m = Manager();
    for (int i = 0; i < 3; ++i) Sphere(Vector3(float(i) * 3, 10, 0));
    m.Update(kStep);
    // Remembers where the array lies. A reallocation while the scene fills up would change this
    // address.
    const DYNController* const* items = m.GetActiveControllers().GetItems();
    EXPECT_GE(m.GetActiveControllers().GetCapacity(), 512u);
    EXPECT_GE(m.GetBodiesToCreate().GetCapacity(), 512u);
    EXPECT_GE(m.GetJointsToCreate().GetCapacity(), 512u);
    // Three spheres exist already, so 509 more fill the 512 places exactly. They stand 3 apart, 30
    // to a row (integer division picks the row), at z = 50, so none touches another.
    for (int i = 0; i < 509; ++i) Sphere(Vector3(float(i % 30) * 3, 20 + float(i / 30) * 3, 50));
    for (int frame = 0; frame < 3; ++frame)
    {
        m.Update(kStep);
        EXPECT_EQ(m.GetActiveControllers().GetCount(), 512u);
        EXPECT_EQ(m.GetActiveControllers().GetItems(), items);
    }
}

// ---- contacts ----

TEST(SceneDynamicsSurfaceTest, SurfaceOfAPair)
{
    // These controllers have no object and no scene; choosing a surface reads nothing but their
    // settings.
    DYNController a, b, idle;
    a.SetFriction(0.2f); a.SetBounce(0.1f); a.SetBounceThreshold(1.0f); a.SetSoftness(0.0f);
    b.SetFriction(1.0f); b.SetBounce(0.5f); b.SetBounceThreshold(3.0f); b.SetSoftness(0.01f);
    idle.SetIdle(true);
    SceneDynamicsManager::Surface s{};
    // Friction and bounce threshold take the smaller value of the pair, bounce and softness the
    // larger: 0.2 of 0.2 and 1.0, 1.0 of 1.0 and 3.0, 0.5 of 0.1 and 0.5, 0.01 of 0 and 0.01.
    ASSERT_TRUE(SceneDynamicsManager::ChooseSurface(&a, &b, s));
    EXPECT_EQ(s.mu, 0.2f);
    EXPECT_EQ(s.bounce, 0.5f);
    EXPECT_EQ(s.bounceVelocity, 1.0f);
    EXPECT_EQ(s.softCFM, 0.01f);
    // The order in which the pair arrives must not change the result, so the same values are
    // expected with the arguments exchanged.
    ASSERT_TRUE(SceneDynamicsManager::ChooseSurface(&b, &a, s));
    EXPECT_EQ(s.mu, 0.2f);
    EXPECT_EQ(s.softCFM, 0.01f);
    for (const DYNController* one : {&a, &b})
        for (bool first : {true, false})
        {
            // A null side stands for geometry without a controller. The other side's values are
            // then used unchanged, whichever argument it is.
            ASSERT_TRUE(SceneDynamicsManager::ChooseSurface(first ? one : nullptr, first ? nullptr : one, s));
            EXPECT_EQ(s.mu, one->GetFriction());
            EXPECT_EQ(s.bounce, one->GetBounce());
            EXPECT_EQ(s.bounceVelocity, one->GetBounceThreshold());
            EXPECT_EQ(s.softCFM, one->GetSoftness());
        }
    EXPECT_TRUE(SceneDynamicsManager::ChooseSurface(&a, &idle, s)) << "an awake body touching an idle one";
    DYNController idle2;
    idle2.SetIdle(true);
    // False means the pair gets no contact: at least one side must be a controller that is not
    // idle. Geometry without a controller does not count as awake.
    EXPECT_FALSE(SceneDynamicsManager::ChooseSurface(&idle, &idle2, s));
    EXPECT_FALSE(SceneDynamicsManager::ChooseSurface(&idle, nullptr, s));
    EXPECT_FALSE(SceneDynamicsManager::ChooseSurface(nullptr, &idle, s));
    EXPECT_FALSE(SceneDynamicsManager::ChooseSurface(nullptr, nullptr, s));
    EXPECT_EQ(SceneDynamicsManager::kSurfaceMode, 0x3014);
}

TEST_F(SceneDynamicsTest, ContactsAreRecordedInBothControllers)
{
    SceneDynamicsManager& m = Manager();
    Object *ao = nullptr, *bo = nullptr;
    DYNController* a = Sphere(Vector3(0, 0, 0), &ao);
    // The centres are 0.8 apart and the radii add up to 1, so the spheres overlap by 0.2 from the
    // first step. Gravity is off, leaving the contacts as the only thing that moves them.
    DYNController* b = Sphere(Vector3(0.8f, 0, 0), &bo);
    a->EnableGravity(false);
    b->EnableGravity(false);
    a->ResetTimeSinceLastCollision();
    m.Update(kStep);
    ASSERT_GT(a->GetLastContactCount(), 0u);
    ASSERT_EQ(a->GetLastContactCount(), b->GetLastContactCount());
    for (uint32_t i = 0; i < a->GetLastContactCount(); ++i)
    {
        const DYNContact& ca = a->GetLastContactAt(i);
        const DYNContact& cb = b->GetLastContactAt(i);
        // Both controllers store the same contacts in the same order and at the same place. Only
        // the normal is turned round, so each side sees it from its own point of view.
        EXPECT_EQ(cb.normal, Vector3(-ca.normal.x, -ca.normal.y, -ca.normal.z));
        EXPECT_EQ(ca.position, cb.position);
        EXPECT_TRUE(ca.hasOther && cb.hasOther);
        EXPECT_EQ(ca.otherID, bo->GetID());
        EXPECT_EQ(cb.otherID, ao->GetID());
    }
    EXPECT_EQ(a->GetTimeSinceLastCollision(), 0.0f);
    EXPECT_EQ(b->GetTimeSinceLastCollision(), 0.0f);
    Frames(30, kStep);
    EXPECT_GT(bo->GetTransform().GetGlobalTranslation().x, 0.85f) << "the contacts pushed them apart";
}

// The solver's results depend on the order of the world's bodies and joints and on the
// library's one random sequence, with which it orders the constraints: a scene steps the same
// wherever its objects lie in memory and whatever other worlds step before it or between its
// frames.
TEST_F(SceneDynamicsTest, AWorldStepsTheSameWhateverOtherWorldsStepAndWhereverItsObjectsLie)
{
    // Boxes piled on fixed ground: enough contacts that their order shows in the result.
    auto pile = [&]() {
        std::vector<DYNController*> boxes;
        // The ground box is 1 high and centred at -0.5, so its top is at y = 0. Turning its
        // dynamics off makes it fixed.
        Box(Vector3(0, -0.5f, 0), Vector3(20, 1, 20))->EnableDynamics(false);
        // The unit boxes start 1.05 apart in height, which leaves gaps of 0.05, and each is
        // shifted a little in x and z. The uneven pile makes the result sensitive to the order in
        // which the solver handles the contacts.
        for (int i = 0; i < 6; ++i) boxes.push_back(Box(Vector3(0.1f * float(i), 0.5f + 1.05f * float(i), 0.07f * float(i)), Vector3(1, 1, 1)));
        return boxes;
    };
    auto state = [](const std::vector<DYNController*>& boxes) {
        std::vector<double> values;
        for (const DYNController* c : boxes)
        {
            // Takes the body's own doubles and not the object's floats, since rounding to float
            // could hide a small divergence. The comparisons below are exact.
            const dReal* p = dBodyGetPosition(c->GetBody());
            const dReal* q = dBodyGetQuaternion(c->GetBody());
            values.insert(values.end(), {double(p[0]), double(p[1]), double(p[2]), double(q[0]), double(q[1]), double(q[2]), double(q[3])});
        }
        return values;
    };
    constexpr int kFrames = 90;
    std::vector<DYNController*> first = pile();
    Frames(kFrames, kStep);
    const std::vector<double> expected = state(first);

    // The same pile in a fresh scene, its objects where the allocator puts them this time.
    scene.reset(new Scene());
    // The new scene was allocated while the old one still existed, so its objects have no reason
    // to land at the same addresses.
    std::vector<DYNController*> again = pile();
    Frames(kFrames, kStep);
    EXPECT_EQ(state(again), expected) << "a scene made again";

    // And once more, each of its frames after a frame of another pile.
    scene.reset(new Scene());
    std::vector<DYNController*> third = pile();
    std::unique_ptr<Scene> other(new Scene());
    // pile() builds into the fixture's scene, so the empty scene is swapped in for one call and
    // then swapped out again. Afterwards `scene` holds the third pile and `other` the disturbing
    // one.
    std::swap(scene, other);
    pile();
    std::swap(scene, other);
    for (int i = 0; i < kFrames; ++i)
    {
        // The other world steps first, so its solver would draw from the shared random sequence
        // before the tested world does. Were the sequence not made independent for each world, the
        // states would drift apart.
        other->GetDynamicsManager()->Update(kStep);
        Manager().Update(kStep);
    }
    EXPECT_EQ(state(third), expected) << "another world stepping between the frames";
    other.reset();
}

TEST_F(SceneDynamicsTest, PairsThatNeverTouch)
{
    // Two overlapping parts of one composite body.
    DYNController* comp = Add(Vector3(0, 0, 0));
    comp->CreateCompositeBody();
    comp->AddCompositeBodySphereGeometry(0.5f, Vector3(0, 0, 0));
    // The box reaches from -0.2 to 0.8 in x and so overlaps the sphere at the origin. Both parts
    // belong to one body, and a contact between them would push the body against itself.
    comp->AddCompositeBodyBoxGeometry(Vector3(1, 1, 1), Vector3(0.3f, 0, 0));
    ASSERT_TRUE(comp->FinalizeCompositeBody());
    comp->EnableDynamics(true);
    comp->EnableCollisions(true);
    comp->EnableGravity(false);

    // Overlapping spheres, pairwise linked by each kind of joint.
    struct Linked { DYNController* a; DYNController* b; };
    std::vector<Linked> pairs;
    for (int kind = 0; kind < 5; ++kind)
    {
        Object* bo = nullptr;
        DYNController* a = Sphere(Vector3(10.0f * float(kind + 1), 0, 0));
        // The centres of a pair are about 0.51 apart, well inside the radii's sum of 1, so without
        // the joint they would touch. Pairs stand 10 apart and do not meet each other.
        DYNController* b = Sphere(Vector3(10.0f * float(kind + 1) + 0.5f, 0.1f, 0), &bo);
        a->EnableGravity(false);
        b->EnableGravity(false);
        bool made = false;
        switch (kind)
        {
        case 0: made = a->CreateBallJoint(7, bo); break;
        case 1: made = a->CreateHingeJoint(7, bo); break;
        case 2: made = a->CreateSliderJoint(7, bo); break;
        case 3: made = a->CreateUniversalJoint(7, bo); break;
        case 4: made = a->CreateHinge2Joint(7, bo); break;
        }
        ASSERT_TRUE(made) << kind;
        pairs.push_back({a, b});
    }
    Frames(3, kStep);
    ASSERT_NE(comp->GetBody(), nullptr);
    EXPECT_EQ(comp->GetLastContactCount(), 0u);
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        // Contacts are joints too in ODE, so they are excluded from the question. This proves that
        // the real joint is there, and the zero contacts below are not due to a joint that was
        // never made.
        ASSERT_TRUE(dAreConnectedExcluding(pairs[i].a->GetBody(), pairs[i].b->GetBody(), dJointTypeContact)) << i;
        EXPECT_EQ(pairs[i].a->GetLastContactCount(), 0u) << "joint kind " << i;
        EXPECT_EQ(pairs[i].b->GetLastContactCount(), 0u) << "joint kind " << i;
    }
}

TEST_F(SceneDynamicsTest, IdleBodiesMakeContactsOnlyWithAnAwakeOne)
{
    SceneDynamicsManager& m = Manager();
    DYNController* a = Sphere(Vector3(0, 0, 0));
    DYNController* b = Sphere(Vector3(0.9f, 0, 0));
    // The spheres overlap by 0.1, so it is their idle state, not distance, that keeps contacts
    // from being made.
    for (DYNController* c : {a, b}) { c->EnableGravity(false); c->SetIdle(true); }
    Frames(2, kStep);
    ASSERT_TRUE(a->GetBody() && b->GetBody());
    EXPECT_EQ(a->GetLastContactCount(), 0u);
    EXPECT_EQ(b->GetLastContactCount(), 0u);

    // Waking one side is enough: the pair gets contacts again and both controllers record them.
    b->SetIdle(false);
    m.Update(kStep);
    EXPECT_GT(a->GetLastContactCount(), 0u);
    EXPECT_GT(b->GetLastContactCount(), 0u);
}

// A resting body is left out of the frame's walk while the library keeps it disabled and
// nothing touches it; whatever wakes or moves it (a contact or a joint while the world steps,
// a script's force, impulse, velocity or placement, its parent moved) must bring it back, with
// its object following its body.
TEST_F(SceneDynamicsTest, ARestingBodyWokenOrMovedIsFollowedByItsObject)
{
    enum Path { kContact, kJoint, kForce, kImpulse, kVelocity, kPlaced, kParentMoved };
    const struct
    {
        const char* name;
        Path        path;
    } cases[] = {{"contact", kContact}, {"joint", kJoint},   {"force", kForce},       {"impulse", kImpulse},
                 {"velocity", kVelocity}, {"placed", kPlaced}, {"parent moved", kParentMoved}};
    for (const auto& test : cases)
    {
        // A fresh scene for each case, so that what one path wakes cannot disturb the next.
        scene.reset(new Scene());
        Object *restingObject = nullptr, *otherObject = nullptr, *parent = nullptr;
        DYNController* resting = Sphere(Vector3(1, 0, 0), &restingObject);
        DYNController* other   = nullptr;
        resting->EnableGravity(false);
        resting->SetIdle(true);
        if (test.path == kContact || test.path == kJoint)
        {
            // For the contact case the centres are 1.5 apart, a gap of 0.5, so nothing touches
            // while the body comes to rest. For the joint case the spheres just meet and are
            // linked below.
            other = Sphere(test.path == kJoint ? Vector3(0, 0, 0) : Vector3(-0.5f, 0, 0), &otherObject);
            other->EnableGravity(false);
        }
        if (test.path == kJoint)
        {
            ASSERT_TRUE(other->CreateBallJoint(7, restingObject));
            other->SetIdle(true);
        }
        if (test.path == kParentMoved)
        {
            parent = Factory().CreateObject(0, 0);
            ASSERT_TRUE(parent && scene->AddObject(parent));
            parent->Release();
            ASSERT_TRUE(restingObject->SetParent(parent, true));
        }
        // These frames create the bodies and let the manager sort the idle one into its resting
        // list.
        Frames(3, kStep);
        ASSERT_TRUE(resting->IsResting()) << test.name;
        // Without a joint record the resting body is out of the walk.
        const auto& kept = Manager().GetRestingControllers();
        // The item array is searched with plain pointers; finding the end means the controller is
        // not in the list. With a joint it must not be, since the other body could drag it without
        // touching it.
        EXPECT_EQ(std::find(kept.GetItems(), kept.GetItems() + kept.GetCount(), resting) != kept.GetItems() + kept.GetCount(),
                  test.path != kJoint)
            << test.name;

        switch (test.path)
        {
        // At a speed of 4 the gap of 0.5 closes in 0.125 s, about 15 steps, so the hit comes well
        // within the 30 frames that follow.
        case kContact: other->SetLinearVelocity(Vector3(4, 0, 0), Transform::kGlobalSpace); break;
        case kJoint:
            // The other body moves away and drags the resting one along.
            other->SetLinearVelocity(Vector3(-2, 0, 0), Transform::kGlobalSpace);
            other->SetIdle(false);
            break;
        case kForce: resting->AddForce(Vector3(20000, 0, 0), Transform::kGlobalSpace); break;
        case kImpulse: resting->AddLinearImpulse(Vector3(150, 0, 0), Transform::kGlobalSpace); break;
        case kVelocity: resting->SetLinearVelocity(Vector3(2, 0, 0), Transform::kGlobalSpace); break;
        case kPlaced: restingObject->GetTransform().SetTranslation(Vector3(3, 0, 0), Transform::kGlobalSpace); break;
        case kParentMoved: parent->GetTransform().SetTranslation(Vector3(2, 0, 0), Transform::kGlobalSpace); break;
        }
        Frames(30, kStep);
        const dReal* body = dBodyGetPosition(resting->GetBody());
        // The body must have moved from x = 1 by a visible amount, yet not been flung away.
        EXPECT_LT(std::fabs(body[0] - 1.0), 10.0) << test.name;
        EXPECT_GT(std::fabs(body[0] - 1.0), 0.05) << test.name << ": the body moved";
        // The controller's copy must equal the body's position narrowed to float. A woken body
        // still left out of the walk would keep an old copy here.
        EXPECT_EQ(resting->GetCurrentPosition(), Vector3(float(body[0]), float(body[1]), float(body[2]))) << test.name;
        EXPECT_EQ(restingObject->GetTransform().GetGlobalTranslation(), resting->GetInterpolatedPosition()) << test.name;
        // The controller's idle setting has to mirror whether ODE has the body enabled, in both
        // directions.
        EXPECT_EQ(resting->TestSetting(DYNController::kSettingIdle), dBodyIsEnabled(resting->GetBody()) == 0) << test.name;
    }
}

// The kept lists follow the scene's: objects that leave it, lose their controller or arrive
// while others rest are never stepped from a stale list.
TEST_F(SceneDynamicsTest, KeptListsFollowTheScenesDynamicsList)
{
    Object *leaving = nullptr, *stripped = nullptr;
    for (DYNController* c : {Sphere(Vector3(0, 0, 0), &leaving), Sphere(Vector3(3, 0, 0), &stripped), Sphere(Vector3(6, 0, 0))})
    {
        c->EnableGravity(false);
        c->SetIdle(true);
    }
    // After this all three are in the resting list, so the changes that follow hit entries the
    // manager already holds.
    Frames(3, kStep);
    ASSERT_EQ(Manager().GetRestingControllers().GetCount(), 3u);
    // Removing the object destroys it and its controller, so `leaving` dangles from here on and
    // the resting list must not follow its old entry.
    ASSERT_TRUE(scene->RemoveObject(leaving, true)); // the scene's reference was the only one
    // Here the object stays in the scene and only the controller goes, a second way for a kept
    // pointer to become stale.
    stripped->DestroyDynamicsController();
    DYNController* arriving = Sphere(Vector3(9, 5, 0));
    Frames(3, kStep);
    // Of the three resting ones the sphere at x = 6 is left. The new sphere has gravity and is
    // falling, so it is the single active controller.
    EXPECT_EQ(Manager().GetRestingControllers().GetCount(), 1u);
    ASSERT_NE(arriving->GetBody(), nullptr);
    EXPECT_LT(dBodyGetPosition(arriving->GetBody())[1], 5.0);
    EXPECT_EQ(Manager().GetActiveControllers().GetCount(), 1u);
}

TEST_F(SceneDynamicsTest, BodyWithoutDynamicsIsFixedGround)
{
    SceneDynamicsManager& m = Manager();
    Object* ground = nullptr;
    DYNController* g = Box(Vector3(0, 0, 0), Vector3(4, 1, 4), &ground);
    // The box keeps its collision shape but is not simulated, so it takes part in contacts without
    // being moved by them.
    g->EnableDynamics(false);
    DYNController* ball = Sphere(Vector3(0, 3, 0));
    ball->SetBounce(0.8f);
    ball->SetBounceThreshold(0.1f);
    float lowest = 100.0f;
    bool  rose = false;
    // 90 frames are 1.5 s. The ball falls 2 units to the ground in about 0.64 s, which leaves time
    // to see it rise again.
    for (int frame = 0; frame < 90; ++frame)
    {
        m.Update(1.0f / 60.0f);
        const float y = ball->GetCurrentPosition().y;
        // Compared with the lowest point of the earlier frames, before this frame is included. The
        // start value of 100 keeps the first frame from counting as a rise.
        if (y > lowest + 0.05f) rose = true;
        lowest = std::min(lowest, y);
    }
    EXPECT_TRUE(rose) << "the ball bounced";
    // The ground's top is at 0.5 and the radius is 0.5, so the ball rests at y = 1. The 0.1 below
    // that allows for the depth a contact may reach in one step.
    EXPECT_GT(lowest, 0.9f) << "the ball did not sink through";
    EXPECT_EQ(ground->GetTransform().GetGlobalTranslation(), Vector3(0, 0, 0));
    EXPECT_EQ(g->GetCurrentPosition(), Vector3(0, 0, 0));
}

TEST_F(SceneDynamicsTest, StaticMeshGivesAtMostSixteenContactsPerPair)
{
    SceneDynamicsManager& m = Manager();
    // A flat grid of 40 x 40 cells, each two triangles, 0.1 wide, facing up.
    const int n = 40;
    // ODE's mesh data refers to these arrays and does not copy them, so they must stay alive and
    // unchanged until the data is destroyed at the end.
    std::vector<dReal> vertices;
    std::vector<dTriIndex> indices;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x)
        {
            vertices.push_back(dReal(-2 + 0.1 * x));
            vertices.push_back(0);
            vertices.push_back(dReal(-2 + 0.1 * z));
        }
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
        {
            // A row has n + 1 = 41 vertices. Cell (0, 0) gives the triangles 0, 41, 1 and 1, 41,
            // 42; going round in that order makes the normal point to +y, towards the box.
            const dTriIndex i = dTriIndex(z * (n + 1) + x);
            const dTriIndex r[6] = {i, dTriIndex(i + n + 1), dTriIndex(i + 1), dTriIndex(i + 1), dTriIndex(i + n + 1), dTriIndex(i + n + 2)};
            indices.insert(indices.end(), r, r + 6);
        }
    dTriMeshDataID data = dGeomTriMeshDataCreate();
    // The strides are in bytes: three doubles per vertex and three indices per triangle. The
    // Double variant requires dReal to be a double.
    dGeomTriMeshDataBuildDouble(data, vertices.data(), 3 * sizeof(dReal), int(vertices.size() / 3), indices.data(),
                                int(indices.size()), 3 * sizeof(dTriIndex));
    // A geom put straight into the space without a body or a controller; ODE treats it as static.
    dGeomID mesh = dCreateTriMesh(m.GetSpace(), data, nullptr, nullptr, nullptr);

    // The box's underside is at y = -0.001, just below the mesh, so it touches in the first step.
    // Its 2 x 2 base covers 20 x 20 cells, 800 triangles, far more than the contacts allowed for a
    // pair.
    DYNController* box = Box(Vector3(0, 0.499f, 0), Vector3(2, 1, 2));
    m.Update(kStep);
    ASSERT_NE(box->GetBody(), nullptr);
    EXPECT_GT(box->GetLastContactCount(), 0u);
    EXPECT_LE(box->GetLastContactCount(), SceneDynamicsManager::kMaxContactsPerPair);
    dGeomDestroy(mesh); // before the space, which would destroy it too
    // After the mesh, which still refers to this data.
    dGeomTriMeshDataDestroy(data);
}

// ---- hostile values: the library never aborts ----

// Each row gives one of two touching spheres (or the joint between them) a value a scene file
// or a script may give; a second of frames later the process lives and every position is
// finite and within the world's bound.
TEST_F(SceneDynamicsTest, HostileValuesNeverAbortTheLibrary)
{
    typedef std::function<void(DYNController& a, Object& ao, DYNController& b, Object& bo)> Set;
    struct Case
    {
        // Appears in the trace of a failure, so it has to tell the rows apart.
        std::string name;
        // Checked only when true; a row with false makes no claim that the log stays quiet.
        Set         set;
        bool        warns;      // one warning names the controller
        bool        everyFrame; // the value is given again before every frame
    };
    // 3e38 is just below the largest float, about 3.4e38. It passes a test for being finite, but
    // its square overflows a float, so it reaches code that NaN and infinity may not.
    const float big = 3e38f, inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Case> cases = {
        {"object at x = 1e10", [](DYNController&, Object& ao, DYNController&, Object& bo) {
             // Both spheres are moved, still 0.8 apart in z, so they go on touching at the far
             // place.
             ao.GetTransform().SetTranslation(Vector3(1e10f, 0, 0), Transform::kGlobalSpace);
             bo.GetTransform().SetTranslation(Vector3(1e10f, 0, 0.8f), Transform::kGlobalSpace);
         }, true, false},
        {"linear velocity 3e38", [=](DYNController& a, Object&, DYNController&, Object&) { a.SetLinearVelocity(Vector3(big, 0, 0), 0); }, true, false},
        {"angular velocity 3e38", [=](DYNController& a, Object&, DYNController&, Object&) { a.SetAngularVelocity(Vector3(0, big, 0), 0); }, false, false},
        {"force 3e38", [=](DYNController& a, Object&, DYNController&, Object&) { a.AddForce(Vector3(big, big, 0), 0); }, true, true},
        {"torque 3e38", [=](DYNController& a, Object&, DYNController&, Object&) { a.AddTorque(Vector3(big, 0, big), 0); }, false, true},
        {"infinite softness", [=](DYNController& a, Object&, DYNController&, Object&) { a.SetSoftness(inf); }, true, false},
        {"infinite friction", [=](DYNController& a, Object&, DYNController&, Object&) { a.SetFriction(inf); }, true, false},
        {"infinite bounce", [=](DYNController& a, Object&, DYNController&, Object&) { a.SetBounce(inf); a.SetBounceThreshold(inf); }, true, false},
        {"box of 3e38", [=](DYNController& a, Object&, DYNController&, Object&) { a.CreateBoxBody(Vector3(big, big, big)); }, true, false},
        {"sphere of 3e38", [=](DYNController& a, Object&, DYNController&, Object&) { a.CreateSphereBody(big); }, true, false},
        {"capsule of 3e38", [=](DYNController& a, Object&, DYNController&, Object&) { a.CreateCapsuleBody(big, big, 1); }, true, false},
        {"composite part at 3e38", [=](DYNController& a, Object&, DYNController&, Object&) {
             // Replaces the sphere with a composite whose second part lies 3e38 away, so the
             // extreme value enters through the part's offset and not its size.
             a.CreateCompositeBody();
             a.AddCompositeBodySphereGeometry(0.5f, Vector3::Zero());
             a.AddCompositeBodyBoxGeometry(Vector3(1, 1, 1), Vector3(big, 0, 0));
             a.FinalizeCompositeBody();
         }, true, false},
        {"body offset 3e38", [=](DYNController& a, Object&, DYNController&, Object&) { a.SetOffset(Vector3(0, -big, 0)); }, true, false},
    };

    // Every joint setter, with each value that is not finite, on a joint between the spheres.
    typedef bool (DYNController::*ValueSetter)(uint32_t, float);
    typedef bool (DYNController::*VectorSetter)(uint32_t, const Vector3&);
    typedef bool (DYNController::*Creator)(uint32_t, Object*);
    // A row fills either `value` or `vector` and leaves the other null; the loop below picks the
    // one to call by that.
    const struct { const char* name; Creator create; ValueSetter value; VectorSetter vector; } setters[] = {
        {"ball anchor", &DYNController::CreateBallJoint, nullptr, &DYNController::SetBallJointAnchor},
        {"hinge anchor", &DYNController::CreateHingeJoint, nullptr, &DYNController::SetHingeJointAnchor},
        {"hinge axis", &DYNController::CreateHingeJoint, nullptr, &DYNController::SetHingeJointAxis},
        {"hinge min", &DYNController::CreateHingeJoint, &DYNController::SetHingeJointAxisAngleLimitMin, nullptr},
        {"hinge max", &DYNController::CreateHingeJoint, &DYNController::SetHingeJointAxisAngleLimitMax, nullptr},
        {"hinge ERP", &DYNController::CreateHingeJoint, &DYNController::SetHingeJointAxisAngleLimitERP, nullptr},
        {"hinge CFM", &DYNController::CreateHingeJoint, &DYNController::SetHingeJointAxisAngleLimitCFM, nullptr},
        {"hinge2 anchor", &DYNController::CreateHinge2Joint, nullptr, &DYNController::SetHinge2JointAnchor},
        {"hinge2 axis 1", &DYNController::CreateHinge2Joint, nullptr, &DYNController::SetHinge2JointAxis1},
        {"hinge2 axis 2", &DYNController::CreateHinge2Joint, nullptr, &DYNController::SetHinge2JointAxis2},
        {"hinge2 min", &DYNController::CreateHinge2Joint, &DYNController::SetHinge2JointAxis1AngleLimitMin, nullptr},
        {"hinge2 max", &DYNController::CreateHinge2Joint, &DYNController::SetHinge2JointAxis1AngleLimitMax, nullptr},
        {"hinge2 ERP", &DYNController::CreateHinge2Joint, &DYNController::SetHinge2JointAxis1AngleLimitERP, nullptr},
        {"hinge2 CFM", &DYNController::CreateHinge2Joint, &DYNController::SetHinge2JointAxis1AngleLimitCFM, nullptr},
        {"hinge2 suspension ERP", &DYNController::CreateHinge2Joint, &DYNController::SetHinge2JointAxis1SuspensionERP, nullptr},
        {"hinge2 suspension CFM", &DYNController::CreateHinge2Joint, &DYNController::SetHinge2JointAxis1SuspensionCFM, nullptr},
        {"hinge2 motor speed", &DYNController::CreateHinge2Joint, &DYNController::SetHinge2JointAxis2MotorSpeedLimit, nullptr},
        {"hinge2 motor acceleration", &DYNController::CreateHinge2Joint, &DYNController::SetHinge2JointAxis2MotorAcceleration, nullptr},
        {"slider axis", &DYNController::CreateSliderJoint, nullptr, &DYNController::SetSliderJointAxis},
        {"slider min", &DYNController::CreateSliderJoint, &DYNController::SetSliderJointAxisExtensionLimitMin, nullptr},
        {"slider max", &DYNController::CreateSliderJoint, &DYNController::SetSliderJointAxisExtensionLimitMax, nullptr},
        {"slider ERP", &DYNController::CreateSliderJoint, &DYNController::SetSliderJointAxisExtensionLimitERP, nullptr},
        {"slider CFM", &DYNController::CreateSliderJoint, &DYNController::SetSliderJointAxisExtensionLimitCFM, nullptr},
        {"slider bounce", &DYNController::CreateSliderJoint, &DYNController::SetSliderJointAxisExtensionLimitBounce, nullptr},
        {"universal anchor", &DYNController::CreateUniversalJoint, nullptr, &DYNController::SetUniversalJointAnchor},
        {"universal axis 1", &DYNController::CreateUniversalJoint, nullptr, &DYNController::SetUniversalJointAxis1},
        {"universal axis 2", &DYNController::CreateUniversalJoint, nullptr, &DYNController::SetUniversalJointAxis2},
        {"universal 1 min", &DYNController::CreateUniversalJoint, &DYNController::SetUniversalJointAxis1AngleLimitMin, nullptr},
        {"universal 1 max", &DYNController::CreateUniversalJoint, &DYNController::SetUniversalJointAxis1AngleLimitMax, nullptr},
        {"universal 2 min", &DYNController::CreateUniversalJoint, &DYNController::SetUniversalJointAxis2AngleLimitMin, nullptr},
        {"universal 2 max", &DYNController::CreateUniversalJoint, &DYNController::SetUniversalJointAxis2AngleLimitMax, nullptr},
        {"universal 1 ERP", &DYNController::CreateUniversalJoint, &DYNController::SetUniversalJointAxis1AngleLimitERP, nullptr},
        {"universal 1 CFM", &DYNController::CreateUniversalJoint, &DYNController::SetUniversalJointAxis1AngleLimitCFM, nullptr},
        {"universal 2 ERP", &DYNController::CreateUniversalJoint, &DYNController::SetUniversalJointAxis2AngleLimitERP, nullptr},
        {"universal 2 CFM", &DYNController::CreateUniversalJoint, &DYNController::SetUniversalJointAxis2AngleLimitCFM, nullptr},
    };
    // NaN, both infinities and the finite extremes of both signs go through each setter: 35
    // setters and 5 values make 175 cases.
    for (const auto& setter : setters)
        for (float v : {nan, inf, -inf, big, -big})
        {
            // The lambda runs after this loop has ended, so it carries its own copy of the row and
            // the value.
            const auto row = setter;
            cases.push_back({std::string(setter.name) + " " + std::to_string(v), [=](DYNController& a, Object&, DYNController&, Object& bo) {
                                 // Inside the lambda a failed ASSERT leaves only the lambda. The
                                 // case then goes on with its frames, but the failure is recorded.
                                 ASSERT_TRUE((a.*row.create)(1, &bo));
                                 // A motor that pushes, so that its speed counts.
                                 a.SetHinge2JointAxis2MotorAcceleration(1, 10.0f);
                                 // Comes after the motor call above, which would otherwise
                                 // overwrite the value under test in the motor acceleration row.
                                 if (row.value) (a.*row.value)(1, v);
                                 else (a.*row.vector)(1, Vector3(v, v, 0));
                             }, false, false});
        }

    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        scene.reset(new Scene());
        Object *ao = nullptr, *bo = nullptr;
        DYNController* a = Sphere(Vector3(0, 0, 0), &ao);
        DYNController* b = Sphere(Vector3(0, 0, 0.8f), &bo);
        // Made anew for each case, so a warning from an earlier row cannot satisfy this one.
        LogCapture log;
        for (int frame = 0; frame < 120; ++frame)
        {
            // On frame 0 the bodies do not exist yet, so the value first passes through the
            // controller's pending state. Forces and torques are given again each frame, which
            // also sends them to living bodies.
            if (frame == 0 || k.everyFrame) k.set(*a, *ao, *b, *bo);
            Manager().Update(kStep);
        }
        ASSERT_TRUE(a->GetBody() && b->GetBody());
        for (const DYNController* c : {a, b})
        {
            const dReal*  p = dBodyGetPosition(c->GetBody());
            const Vector3 at = c->GetOwner()->GetTransform().GetGlobalTranslation();
            // A position that is merely finite is not enough: the object placed at x = 1e10 has to
            // have been brought back to within 1e7.
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(p[i]) && std::fabs(p[i]) <= 1e7) << "body axis " << i << ": " << p[i];
            EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
        }
        if (k.warns)
        {
            EXPECT_TRUE(log.ContainsSubstring("Dynamics of object")) << "the value kept out is named";
        }
    }
}

// ---- the memory handlers ----

TEST(DynamicsMemoryTest, Handlers)
{
    EXPECT_EQ(DynamicsMemory::Alloc(0), nullptr);
    // The baseline for the leak checks: after each group of calls the used bytes must return to
    // this number.
    const uint32_t usedBefore = Memory::GetUsedBytes();
    for (size_t size : {size_t(1), size_t(8), size_t(15), size_t(16), size_t(100), size_t(4096)})
    {
        void* p = DynamicsMemory::Alloc(size);
        ASSERT_NE(p, nullptr) << size;
        // The library relies on aligned blocks, so even a block of 1 byte must start at a multiple
        // of 16.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        // Writing the whole block would damage the size stored for it if the two overlapped, and
        // the Free below depends on that size.
        std::memset(p, 0xAB, size);
        DynamicsMemory::Free(p, 12345); // the stored size frees it
    }
    EXPECT_EQ(Memory::GetUsedBytes(), usedBefore);

    // Reallocation copies min(old, new) bytes and frees the old block.
    struct Row { size_t from, to; };
    // Growing, shrinking and keeping the size. From 64 to 16 only the first 16 bytes survive, from
    // 16 to 64 the first 16 are copied and the rest is unspecified.
    for (const Row& r : {Row{16, 64}, Row{64, 16}, Row{33, 33}})
    {
        unsigned char* p = static_cast<unsigned char*>(DynamicsMemory::Alloc(r.from));
        // Counting from 1 gives each byte a value that is neither zero nor that of its neighbour,
        // so a missing or shifted copy shows.
        for (size_t i = 0; i < r.from; ++i) p[i] = static_cast<unsigned char>(i + 1);
        unsigned char* q = static_cast<unsigned char*>(DynamicsMemory::Realloc(p, r.from, r.to));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
        for (size_t i = 0; i < std::min(r.from, r.to); ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i + 1)) << i;
        DynamicsMemory::Free(q, r.to);
    }
    EXPECT_EQ(Memory::GetUsedBytes(), usedBefore);
    // Reallocating null acts as a plain allocation, as with the standard realloc.
    void* fresh = DynamicsMemory::Realloc(nullptr, 0, 24);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(DynamicsMemory::Realloc(fresh, 24, 0), nullptr) << "new size 0 frees";
    EXPECT_EQ(Memory::GetUsedBytes(), usedBefore);

    // A failed reallocation gives null and keeps the old block.
    unsigned char* old = static_cast<unsigned char*>(DynamicsMemory::Alloc(8));
    std::memset(old, 7, 8);
    Memory::FailNextAllocations(1);
    EXPECT_EQ(DynamicsMemory::Realloc(old, 8, 128), nullptr);
    // The last byte is read to show that the old block is still whole. The caller still owns it
    // after the failure and has to free it.
    EXPECT_EQ(old[7], 7);
    Memory::FailNextAllocations(1);
    EXPECT_EQ(DynamicsMemory::Alloc(8), nullptr);
    // Sets the count of failures to come back to 0, so no later allocation is affected.
    Memory::FailNextAllocations(0);
    DynamicsMemory::Free(old, 8);
    // Freeing null must do nothing; the byte count below also shows that it changes no
    // bookkeeping.
    DynamicsMemory::Free(nullptr, 8);
    EXPECT_EQ(Memory::GetUsedBytes(), usedBefore);
}

TEST_F(SceneDynamicsTest, TheLibraryAllocatesThroughTheHandlers)
{
    EXPECT_EQ(dGetAllocHandler(), &DynamicsMemory::Alloc);
    EXPECT_EQ(dGetReallocHandler(), &DynamicsMemory::Realloc);
    EXPECT_EQ(dGetFreeHandler(), &DynamicsMemory::Free);
    // The old scene goes first, so the allocations counted next belong to making the new one.
    scene.reset();
    const uint32_t allocationsBefore = Memory::GetAllocationCount();
    scene.reset(new Scene());
    EXPECT_GT(Memory::GetAllocationCount(), allocationsBefore);
    // Bodies, joints and contacts, stepped, then everything destroyed (the sanitizer watches).
    Object* bo = nullptr;
    DYNController* a = Sphere(Vector3(0, 1, 0));
    Sphere(Vector3(0.7f, 1, 0), &bo);
    ASSERT_TRUE(a->CreateHingeJoint(3, bo));
    Box(Vector3(0, -0.5f, 0), Vector3(10, 1, 10))->EnableDynamics(false);
    Frames(30, 1.0f / 60.0f);
    // The hinged spheres make no contacts with each other and may be in the air above the ground
    // at this moment; the joint keeps the sum above zero either way.
    EXPECT_GT(a->GetLastContactCount() + a->GetJointCount(), 0u);
    // Destroys the world inside the test while joints and perhaps contacts still exist, so their
    // release runs here and not in the teardown.
    scene.reset();
}
}
