/*
 * Checks how the dynamics script functions drive a rigid body: forces, velocities, limits,
 * switches, collision bits and contacts. Most cases run twice, once through Lua and once with the
 * native flag set, and both passes share one scene, so positions are shifted by pass to keep their
 * bodies apart. A case calls a setter, lets frames run, then compares three views: what the script
 * getter returns, what the controller stores and what the physics library's own body holds.
 * Settings reach the body only in a frame long enough to contain a step, so the place of each
 * frame between a call and its check matters.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkGeometry.h"
#include "support/LogCapture.h"
#include "AIScriptAPI_DynamicsFixture.h"

namespace
{
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Adds ball creation and direct reads of the library's body to the dynamics fixture. The body
// reads bypass the controller, so a case can tell a value that is merely stored from one that has
// reached the simulation.
class DynamicsMotion : public DynamicsPackageTest
{
protected:
    // Calls the object package rather than the dynamics one. It takes no native flag, so the
    // rotations and scales that prepare a case are made the same way in both passes.
    Results RunObject(const char* entry, std::vector<Arg> args)
    {
        return ScriptCallRunner::Run(*host, "object", ScriptCallRunner::Call{entry, std::move(args)}, false);
    }
    // Turned +90 degrees about the world's y axis by the object package: its x axis points
    // along world -z.
    void TurnAboutY(Object* o)
    {
        RunObject("setRotation", {O(o), 0, 90, 0, 0});
        // The global axis is read on the next line without a frame in between, so the global
        // transform has to be brought up to date here.
        o->UpdateGlobalTransform(true);
        // A turn of +90 degrees about y takes x = (1, 0, 0) to (cos 90, 0, -sin 90) = (0, 0, -1).
        // The expected vectors of the space cases rest on this sign.
        const Vector3 x = o->GetTransform().GetGlobalXAxis();
        EXPECT_NEAR(x.z, -1.0f, 1e-5f) << "the turn the cases assume";
    }
    // A simulated sphere of radius 0.5 and mass 1, made by the package.
    Object* Ball(const Vector3& at, bool native, bool gravity = true, bool collisions = true)
    {
        Object* o = Add(at);
        EXPECT_EQ(Run("createSphereBody", {O(o), 0.5}, native), Bs(true));
        Run("setMass", {O(o), 1}, native);
        // A new body neither moves by itself nor collides, so dynamics has to be switched on for
        // every ball. Collisions and gravity are then set explicitly either way, which matters for
        // gravity because it acts on a new body unless it is turned off.
        Run("enableDynamics", {O(o), Arg::Bool(true)}, native);
        Run("enableCollisions", {O(o), Arg::Bool(collisions)}, native);
        Run("enableGravity", {O(o), Arg::Bool(gravity)}, native);
        return o;
    }
    static Vector3 V(const Results& r)
    {
        // A result of the wrong length becomes a vector far from any expected value. The
        // comparison then fails in the ordinary way instead of reading past the end of the
        // results.
        if (r.size() != 3) return Vector3(1e9f, 1e9f, 1e9f);
        return Vector3(float(r[0].number), float(r[1].number), float(r[2].number));
    }
    // Reads the velocity the library itself integrates, which can differ from the controller's
    // stored one until a step has run. The controller must already have a body.
    static Vector3 BodyVelocity(Object* o)
    {
        const dReal* v = dBodyGetLinearVel(o->GetDYNController()->GetBody());
        return Vector3(float(v[0]), float(v[1]), float(v[2]));
    }
    // Reads the position from the library's body, not from the object's transform, so checks on it
    // do not depend on the transform having been updated.
    static Vector3 BodyPosition(Object* o)
    {
        const dReal* p = dBodyGetPosition(o->GetDYNController()->GetBody());
        return Vector3(float(p[0]), float(p[1]), float(p[2]));
    }
    static Arg Space(double space) { return Arg(space); }
};

::testing::AssertionResult Near(const Vector3& a, const Vector3& b, float eps = 1e-5f)
{
    // Each component is compared by itself, so eps is not a bound on the distance. A NaN in either
    // vector makes a comparison false and therefore counts as a failure.
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", " << b.y << ", " << b.z << ")";
}
} // namespace

// ---- spaces ----

TEST_F(DynamicsMotion, VectorsAreTurnedBetweenSpacesByRotationOnly)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* turned = Add(Vector3(1, 2, 3));
        TurnAboutY(turned);
        Object* scaled = Add(Vector3(4, 5, 6));
        TurnAboutY(scaled);
        // With a scale of 3 a conversion that used the whole matrix would give a vector of length
        // 3 or 1/3. The expected vectors keep length 1, so any scale that slips in shows up.
        RunObject("setScale", {O(scaled), 3, 3, 3});
        Object* parent = Add(Vector3(7, 0, 0));
        TurnAboutY(parent);
        Object* child = Add(Vector3(9, 0, 0));
        // The child is not turned itself, so the turn expected in its row can only come from the
        // parent.
        child->SetParent(parent, true);
        // Bodies are created after all turning, scaling and parenting is done. No frame runs in
        // this case, so the sums and velocities are read exactly as the calls left them.
        for (Object* o : {turned, scaled, child}) ASSERT_EQ(Run("createSphereBody", {O(o), 1}, native), Bs(true));

        // (1, 0, 0) given in a space, and what reaches the accumulator and the stored velocity.
        const struct
        {
            const char* what;
            Object*     o;
            double      space;
            Vector3     world;
        } rows[] = {
            {"own axes", turned, 2, Vector3(0, 0, -1)},
            {"parent's axes, no parent", turned, 1, Vector3(1, 0, 0)},
            {"world", turned, 0, Vector3(1, 0, 0)},
            {"7 is the world", turned, 7, Vector3(1, 0, 0)},
            {"-1 is 0", turned, -1, Vector3(1, 0, 0)},
            {"own axes, scaled", scaled, 2, Vector3(0, 0, -1)},
            {"world, scaled", scaled, 0, Vector3(1, 0, 0)},
            {"parent's axes", child, 1, Vector3(0, 0, -1)},
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.what);
            DYNController* c     = row.o->GetDYNController();
            // Forces add up and one object serves several rows, so the sum before the call is kept
            // and only the difference is compared.
            const Vector3  force = c->GetForce();
            Run("addForce", {O(row.o), 1, 0, 0, Space(row.space)}, native);
            EXPECT_TRUE(Near(c->GetForce() - force, row.world));
            Run("setLinearVelocity", {O(row.o), 1, 0, 0, Space(row.space)}, native);
            // A velocity is replaced rather than added, so it can be compared directly whatever
            // the earlier rows left behind.
            EXPECT_TRUE(Near(c->GetLinearVelocity(), row.world));
        }

        // A stored world velocity (1, 0, 0) read in each space.
        const struct
        {
            Object* o;
            double  space;
            Vector3 read;
        } reads[] = {
            {turned, 2, Vector3(0, 0, 1)}, {turned, 1, Vector3(1, 0, 0)}, {turned, 0, Vector3(1, 0, 0)},
            {turned, 7, Vector3(1, 0, 0)}, {scaled, 2, Vector3(0, 0, 1)}, {child, 1, Vector3(0, 0, 1)},
        };
        // Reading turns the other way than writing. The turned object's z axis points along world
        // +x, so a world velocity (1, 0, 0) reads as (0, 0, 1) in its own axes. Writing gave (0,
        // 0, -1), so using the same rotation for both directions would fail on the sign.
        for (const auto& r : reads)
        {
            // The velocity is always written in world space here, so a wrong result can only come
            // from the conversion on reading.
            Run("setLinearVelocity", {O(r.o), 1, 0, 0, 0}, native);
            EXPECT_TRUE(Near(V(Run("getLinearVelocity", {O(r.o), Space(r.space)}, native)), r.read)) << r.space;
            Run("setAngularVelocity", {O(r.o), 1, 0, 0, 0}, native);
            EXPECT_TRUE(Near(V(Run("getAngularVelocity", {O(r.o), Space(r.space)}, native)), r.read)) << r.space;
        }
    }
}

// ---- accumulators and motion ----

TEST_F(DynamicsMotion, ForcesAndImpulsesLiveForOneSteppingFrame)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Ball(Vector3(native ? 10.0f : 0.0f, 5, 0), native, false, false);
        // Without damping, and with gravity and collisions off, only the calls below can change
        // the velocity.
        Run("setLinearDamping", {O(o), 0}, native);
        DYNController* c = o->GetDYNController();
        // Lets the settings made so far reach the body before any sum is tested.
        Frames(1);

        // Adding up over calls and over frames without a step.
        Run("addForce", {O(o), 0, 3, 0, 0}, native);
        Run("addForce", {O(o), 0, 3, 0, 0}, native);
        Run("addTorque", {O(o), 1, 0, 0, 0}, native);
        // This frame is too short to contain a step, so the sums must survive it. Clearing them on
        // every frame would lose the first two forces and the first torque.
        Frames(1, kShortFrame);
        Run("addForce", {O(o), 0, 6, 0, 0}, native);
        Run("addTorque", {O(o), 1, 0, 0, 0}, native);
        // The force is 3 + 3 before the short frame and 6 after it, which makes 12. The torque is
        // 1 + 1 = 2.
        EXPECT_EQ(c->GetForce(), Vector3(0, 12, 0));
        EXPECT_EQ(c->GetTorque(), Vector3(2, 0, 0));
        Run("addLinearImpulse", {O(o), 1, 0, 0, 0}, native);
        Run("addAngularImpulse", {O(o), 0, 1, 0, 0}, native);
        EXPECT_EQ(c->GetLinearImpulse(), Vector3(1, 0, 0));
        EXPECT_EQ(c->GetAngularImpulse(), Vector3(0, 1, 0));
        Frames(1);
        // Exact zeros are expected: a frame that steps empties all four sums at its end instead of
        // letting them fade.
        EXPECT_EQ(c->GetForce(), Vector3::Zero());
        EXPECT_EQ(c->GetTorque(), Vector3::Zero());
        EXPECT_EQ(c->GetLinearImpulse(), Vector3::Zero());
        EXPECT_EQ(c->GetAngularImpulse(), Vector3::Zero());

        // A force added once acts during one stepping frame: 10 N on 1 kg over two steps.
        Run("setLinearVelocity", {O(o), 0, 0, 0, 0}, native);
        // The force and impulse above have set the ball moving. This frame hands the zero velocity
        // to the body, so the next measurement starts from rest.
        Frames(1);
        Run("addForce", {O(o), 0, 10, 0, 0}, native);
        Frames(1);
        const float once = V(Run("getLinearVelocity", {O(o), 0}, native)).y;
        // 10 N on 1 kg for two steps of 1/120 s gives 10 * 2 / 120, about 0.167. A force that
        // acted in the first step only would give half of that.
        EXPECT_NEAR(once, 10.0f * 2.0f / 120.0f, 1e-4f);
        // Two more frames without a call: a force that was not cleared would raise the velocity to
        // three times the value.
        Frames(2);
        EXPECT_NEAR(V(Run("getLinearVelocity", {O(o), 0}, native)).y, once, 1e-4f) << "nothing pushes it further";
    }

    // The hidden aliases change what their entries change, and nothing else.
    Object* o = Ball(Vector3(20, 5, 0), false, false, false);
    DYNController* c = o->GetDYNController();
    const struct
    {
        const char* alias;
        // Points to the getter of the one sum the alias is expected to feed, so the loop can check
        // all aliases with the same code.
        const Vector3& (DYNController::*sum)() const;
    } aliases[] = {
        {"addConstantForce", &DYNController::GetForce},
        {"addPonctualForce", &DYNController::GetLinearImpulse},
        {"addConstantTorque", &DYNController::GetTorque},
        {"addPonctualTorque", &DYNController::GetAngularImpulse},
    };
    for (const auto& a : aliases)
    {
        SCOPED_TRACE(a.alias);
        // Empties what the previous alias added. Without a stepping frame here the total below
        // would contain the earlier vectors too.
        Frames(1);
        // The aliases can be called from Lua only, so this part lies outside the loop over both
        // passes.
        Run(a.alias, {O(o), 1, 2, 3, 0}, false);
        EXPECT_EQ((c->*a.sum)(), Vector3(1, 2, 3));
        // The line above has shown the expected sum to be (1, 2, 3). If the total of all four is
        // the same, the other three add nothing.
        const Vector3 total = c->GetForce() + c->GetTorque() + c->GetLinearImpulse() + c->GetAngularImpulse();
        EXPECT_EQ(total, Vector3(1, 2, 3)) << "the other sums stay empty";
    }
}

TEST_F(DynamicsMotion, ImpulsesAndVelocitiesMoveTheBody)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Ball(Vector3(native ? 10.0f : 0.0f, 5, 0), native, false, false);
        Frames(1);
        Run("addLinearImpulse", {O(o), 0, 5, 0, 0}, native);
        Frames(1);
        // An impulse of 5 on a mass of 1 changes the velocity by 5. Damping is not turned off in
        // this case, so the tolerance is wider than where it is set to 0.
        EXPECT_NEAR(V(Run("getLinearVelocity", {O(o), 0}, native)).y, 5.0f, 0.01f);

        // Read back at once, then the body's own after the next stepping frame.
        Run("setLinearVelocity", {O(o), 3, 4, 0, 0}, native);
        // No frame has run since the setter, so this is the stored velocity and can be compared
        // exactly. The speed follows from it as sqrt(3 * 3 + 4 * 4) = 5.
        EXPECT_EQ(Run("getLinearVelocity", {O(o), 0}, native), Ns({3, 4, 0}));
        EXPECT_EQ(Run("getLinearSpeed", {O(o)}, native), Ns({5}));
        Run("setLinearVelocity", {O(o), 1, 2, 3, 0}, native);
        Frames(1);
        // After a step the getter has to agree with the library's body, and the body has to have
        // taken over the velocity that was set.
        EXPECT_TRUE(Near(V(Run("getLinearVelocity", {O(o), 0}, native)), BodyVelocity(o)));
        EXPECT_TRUE(Near(BodyVelocity(o), Vector3(1, 2, 3), 0.01f));

        // Asleep, or with its dynamics off, the body reads no velocity.
        Run("setIdle", {O(o), Arg::Bool(true)}, native);
        Frames(1);
        EXPECT_EQ(Run("getLinearVelocity", {O(o), 0}, native), Ns({0, 0, 0}));
        Run("setIdle", {O(o), Arg::Bool(false)}, native);
        Run("setLinearVelocity", {O(o), 1, 2, 3, 0}, native);
        Frames(1);
        // Proves that the body moves again after waking. Otherwise the zero expected after
        // dynamics is switched off could simply be left over from the sleep.
        EXPECT_NE(Run("getLinearVelocity", {O(o), 0}, native), Ns({0, 0, 0}));
        Run("enableDynamics", {O(o), Arg::Bool(false)}, native);
        Frames(1);
        EXPECT_EQ(Run("getLinearVelocity", {O(o), 0}, native), Ns({0, 0, 0}));
        EXPECT_EQ(Run("getLinearSpeed", {O(o)}, native), Ns({0}));
    }
}

// ---- limits and the guard box ----

TEST_F(DynamicsMotion, SpeedLimitsAndTheGuardBox)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        // Shifts the second pass by 100 along x. The expected positions of the first two guard
        // boxes are relative to it.
        const float x0 = native ? 100.0f : 0.0f;
        Object* o = Ball(Vector3(x0, 50, 0), native, true, false);
        DYNController* c = o->GetDYNController();
        EXPECT_EQ(c->GetLinearSpeedLimit(), 9999.0f);
        EXPECT_EQ(c->GetAngularSpeedLimit(), 999.0f);
        // The two limit getters exist for Lua only, so the other pass checks the controller alone.
        if (!native)
        {
            EXPECT_EQ(Run("getLinearSpeedLimit", {O(o)}, native), Ns({9999}));
            EXPECT_EQ(Run("getAngularSpeedLimit", {O(o)}, native), Ns({999}));
        }
        Run("setLinearSpeedLimit", {O(o), -3}, native);
        Run("setAngularSpeedLimit", {O(o), -3}, native);
        // A negative limit is stored as 0, unlike the automatic idling thresholds, which keep
        // negative values as given.
        EXPECT_EQ(c->GetLinearSpeedLimit(), 0.0f);
        EXPECT_EQ(c->GetAngularSpeedLimit(), 0.0f);
        if (!native)
        {
            EXPECT_EQ(Run("getLinearSpeedLimit", {O(o)}, native), Ns({0}));
            EXPECT_EQ(Run("getAngularSpeedLimit", {O(o)}, native), Ns({0}));
        }

        // Falling with a limit of 2.
        Run("setLinearSpeedLimit", {O(o), 2}, native);
        float fastest = 0.0f;
        // The highest speed over all 60 frames is kept, so a single frame above the limit is
        // enough to fail.
        for (int i = 0; i < 60; ++i)
        {
            Frames(1);
            fastest = std::fmax(fastest, float(Run("getLinearSpeed", {O(o)}, native)[0].number));
        }
        EXPECT_LE(fastest, 2.0f + 1e-4f);
        // Shows that the fall really reached the limit. A ball that hardly moved, for instance
        // because the limit was still 0, would pass the upper bound alone.
        EXPECT_GT(fastest, 1.9f);

        // Pushed along +x inside a box limited to [x0 - 1, x0 + 1]: the body stops on the face,
        // and the step that put it back keeps its velocity in the stored one.
        Object* pushed = Ball(Vector3(x0, 20, 0), native, false, false);
        Run("setLinearDamping", {O(pushed), 0}, native);
        Run("setGuardBox", {O(pushed), x0 - 1, -9999, -9999, x0 + 1, 9999, 9999}, native);
        Run("enableGuardBox", {O(pushed), Arg::Bool(true)}, native);
        // (At a speed whose steps never land on the face exactly.)
        Run("setLinearVelocity", {O(pushed), 3.7, 0, 0, 0}, native);
        bool stopped = false;
        // At 3.7 the ball moves about 0.0308 per step of 1/120 s and needs 1 / 0.0308, about 32.4
        // steps. It crosses the face in step 33, well within the 60 allowed.
        for (int i = 0; i < 60 && !stopped; ++i)
        {
            // With a single step per frame the checks see the state right after the step that put
            // the body back. A second step in the same frame would already have changed it.
            Frames(1, 1.0f / 120.0f); // one step a frame
            if (BodyPosition(pushed).x < x0 + 1.0f) continue;
            stopped = true;
            EXPECT_EQ(BodyPosition(pushed).x, x0 + 1.0f);
            // The library's body loses its velocity along x, while the getter still returns the
            // stored 3.7 for this step.
            EXPECT_EQ(BodyVelocity(pushed).x, 0.0f);
            EXPECT_NEAR(V(Run("getLinearVelocity", {O(pushed), 0}, native)).x, 3.7f, 1e-3f);
        }
        // The checks on the face sit inside the loop behind a condition. This makes sure that they
        // ran at all.
        EXPECT_TRUE(stopped);
        // Further steps must neither push the body past the face nor let it bounce off, and the
        // object's transform has to follow.
        Frames(5, 1.0f / 120.0f);
        EXPECT_EQ(BodyPosition(pushed).x, x0 + 1.0f);
        EXPECT_NEAR(pushed->GetTransform().GetGlobalTranslation().x, x0 + 1.0f, 1e-5f);

        // A minimum above its maximum holds the body at the maximum, step after step.
        Object* held = Ball(Vector3(x0, -20, 0), native, false, false);
        Run("setGuardBox", {O(held), x0 + 2, -9999, -9999, x0 - 1, 9999, 9999}, native);
        Run("enableGuardBox", {O(held), Arg::Bool(true)}, native);
        for (int i = 0; i < 6; ++i)
        {
            Frames(1, 1.0f / 120.0f);
            // The ball starts at x0 and has no velocity, so only the box can have moved it. If the
            // minimum were applied last, it would sit at x0 + 2 instead.
            EXPECT_EQ(BodyPosition(held).x, x0 - 1.0f) << "step " << i;
        }

        // Boxes reaching beyond the world's bound, ordered or inverted: both corners are kept
        // within it before the body is held inside, and the world steps on.
        const double inf = std::numeric_limits<double>::infinity();
        // Here x is a world coordinate, not relative to x0. Each corner is first brought into the
        // range from -1e7 to 1e7, then the maximum wins over the minimum. In the first row 1e30
        // and -1e30 become 1e7 and -1e7, which holds the body at -1e7. In the last row infinity
        // becomes 1e7, the maximum stays 1, and the body is held at 1.
        const struct
        {
            const char* what;
            double      minimum, maximum; // along x; y and z leave the body free
            float       x;
        } beyond[] = {
            {"inverted, corners beyond the bound", 1e30, -1e30, -1e7f},
            {"maximum below the bound", -1e30, -3e7, -1e7f},
            {"minimum at +inf", inf, inf, 1e7f},
            {"minimum at +inf, ordinary maximum: the kept maximum", inf, 1, 1.0f},
        };
        // Boxes of different rows and passes hold their balls at the same world x, and these balls
        // collide. They are kept apart along y instead: the rows start at -110 to -140 in the
        // first pass and at -210 to -240 in the second.
        float y = native ? -100.0f : -200.0f;
        for (const auto& row : beyond)
        {
            SCOPED_TRACE(row.what);
            // The argument also lowers y by 10 for this row, and the check of the free motion
            // below uses the lowered value as its start.
            Object* kept = Ball(Vector3(x0, y -= 10.0f, 0), native, false, true);
            Run("setGuardBox", {O(kept), row.minimum, -9999, -9999, row.maximum, 9999, 9999}, native);
            Run("enableGuardBox", {O(kept), Arg::Bool(true)}, native);
            // A velocity along y, which the box leaves free, shows that the world keeps stepping
            // normally even with a body held at the edge of its range.
            Run("setLinearVelocity", {O(kept), 0, 1, 0, 0}, native);
            for (int i = 0; i < 6; ++i)
            {
                Frames(1);
                const Vector3 p = BodyPosition(kept);
                EXPECT_EQ(p.x, row.x) << "frame " << i;
                EXPECT_NEAR(p.y, y + float(i + 1) * kFrame, 1e-3f) << "frame " << i << ": the body still moves freely along y";
            }
            // Neighbouring float values are 1 apart at 1e7, so the tolerance of 1 allows for a
            // single rounding step in the transform.
            EXPECT_NEAR(kept->GetTransform().GetGlobalTranslation().x, row.x, 1.0f);
        }
    }
}

// ---- switches ----

TEST_F(DynamicsMotion, EachSwitchSetsItsBitsAlsoWithoutAChange)
{
    const struct
    {
        const char* entry;
        // The setting bit holds the state the script asked for and can be read back at once. The
        // pending bit marks that the next stepping frame still has to pass it to the body.
        uint16_t    setting;
        uint32_t    pending;
    } rows[] = {
        {"enableDynamics", DYNController::kSettingDynamics, DYNController::kPendingDynamics},
        {"enableCollisions", DYNController::kSettingCollision, DYNController::kPendingCollision},
        {"enableRotations", DYNController::kSettingRotation, DYNController::kPendingRotation},
        {"enableGuardBox", DYNController::kSettingGuardBox, DYNController::kPendingGuardBox},
        {"enableGravity", DYNController::kSettingGravity, DYNController::kPendingGravity},
        {"enableAutoIdle", DYNController::kSettingAutoIdle, DYNController::kPendingAutoIdle},
        {"setIdle", DYNController::kSettingIdle, DYNController::kPendingIdle},
    };
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        // The controller has no body here, so setting and pending bits must work before any shape
        // exists.
        Object* o = Add();
        ASSERT_TRUE(o->CreateDynamicsController());
        DYNController* c = o->GetDYNController();
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.entry);
            // Each value is given twice, so the second call changes nothing. It must still raise
            // its pending bit.
            for (bool on : {true, true, false, false})
            {
                // A stepping frame clears the pending bits. The comparison below is for equality,
                // so a bit left from an earlier call would fail it, as would a switch that marks
                // more than its own bit.
                Frames(1);
                ASSERT_EQ(c->GetPending(), 0u);
                Run(row.entry, {O(o), Arg::Bool(on)}, native);
                EXPECT_EQ(c->TestSetting(row.setting), on);
                EXPECT_EQ(c->GetPending(), row.pending);
            }
        }
    }
}

TEST_F(DynamicsMotion, SwitchesActOnTheBodyFromTheNextSteppingFrame)
{
    // The ground serves both passes, which stand at x = -10 and x = 10. Within a pass the balls
    // are 3 apart along z with a radius of 0.5, so they meet only the ground.
    Ground();
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        const float x = native ? 10.0f : -10.0f;
        // A new body neither falls nor collides; dynamics makes it fall, collisions land it.
        Object* still = Add(Vector3(x, 3, -6));
        ASSERT_EQ(Run("createSphereBody", {O(still), 0.5}, native), Bs(true));
        Object* falls = Add(Vector3(x, 3, -3));
        ASSERT_EQ(Run("createSphereBody", {O(falls), 0.5}, native), Bs(true));
        // Only dynamics is switched on, and collisions stay off, so gravity pulls this ball
        // through the ground.
        Run("enableDynamics", {O(falls), Arg::Bool(true)}, native);
        Object* lands = Ball(Vector3(x, 3, 0), native);
        Object* floats = Ball(Vector3(x, 3, 3), native);
        // Turned off after the ball was made with gravity on, so this covers switching it off and
        // not just a ball that never had it.
        Run("enableGravity", {O(floats), Arg::Bool(false)}, native);
        Object* fixed = Ball(Vector3(x, 3, 6), native, false, false);
        Run("enableRotations", {O(fixed), Arg::Bool(false)}, native);
        Run("setAngularVelocity", {O(fixed), 0, 0, 5, 0}, native);
        Object* spins = Ball(Vector3(x, 3, 9), native, false, false);
        Run("setAngularVelocity", {O(spins), 0, 0, 5, 0}, native);
        // Taken before any step. The rotation is later compared for exact equality, since a body
        // with rotations off must not turn at all, even with an angular velocity set.
        const Quaternion r0 = fixed->GetTransform().GetGlobalRotation();
        SceneSeconds(1.0f);
        EXPECT_EQ(Height(still), 3.0f);
        EXPECT_LT(Height(falls), 0.0f) << "through the ground";
        EXPECT_NEAR(Height(floats), 3.0f, 1e-4f);
        const Quaternion r1 = fixed->GetTransform().GetGlobalRotation();
        EXPECT_TRUE(r1.x == r0.x && r1.y == r0.y && r1.z == r0.z && r1.w == r0.w) << "rotations off";
        // A rotation by an angle has w = cos(angle / 2). An unturned ball has w = 1, and 5 rad
        // would give about -0.8. The bound of 0.99 needs a turn of only about 16 degrees, which
        // leaves room for damping.
        EXPECT_LT(std::fabs(spins->GetTransform().GetGlobalRotation().w), 0.99f) << "rotations on";
        // The landing ball gets two seconds in all to fall from 3 and settle with its centre one
        // radius above the ground.
        SceneSeconds(1.0f);
        EXPECT_NEAR(Height(lands), 0.5f, 0.05f);

        // Resting: idle within a second with automatic idling, awake without it.
        Object* resting = Ball(Vector3(x, 0.5f, 12), native);
        SceneSeconds(1.0f);
        // It lies still by now but must remain awake, because automatic idling has not been
        // switched on yet.
        EXPECT_EQ(Run("isIdle", {O(lands)}, native), Bs(false));
        Run("enableAutoIdle", {O(lands), Arg::Bool(true)}, native);
        SceneSeconds(1.0f);
        EXPECT_EQ(Run("isIdle", {O(lands)}, native), Bs(true));
        // The control: this ball has rested even longer, but without automatic idling it stays
        // awake.
        EXPECT_EQ(Run("isIdle", {O(resting)}, native), Bs(false));

        // setIdle: at once on a controller without body; a sleeping body wakes.
        Object* bare = Add(Vector3(x, 9, 0));
        ASSERT_TRUE(bare->CreateDynamicsController());
        // No frame runs between these calls, so without a body the answer comes straight from the
        // setting.
        EXPECT_EQ(Run("isIdle", {O(bare)}, native), Bs(false));
        Run("setIdle", {O(bare), Arg::Bool(true)}, native);
        EXPECT_EQ(Run("isIdle", {O(bare)}, native), Bs(true));
        Run("setIdle", {O(lands), Arg::Bool(false)}, native);
        // Just one frame, because automatic idling is still on for this ball and could put it back
        // to sleep if more time passed.
        Frames(1, DynamicsPackageTest::kFrame);
        EXPECT_TRUE(dBodyIsEnabled(lands->GetDYNController()->GetBody()));
        EXPECT_EQ(Run("isIdle", {O(lands)}, native), Bs(false));
    }
}

// ---- collision bits ----

TEST_F(DynamicsMotion, CollisionBitsKeepTheLow8BitsOfTheirNumber)
{
    const struct
    {
        const char* set;
        const char* get;
        // The fields are 16 bits wide although the bit number keeps 8 bits, so numbers from 16 to
        // 255 name no bit in them.
        uint16_t (DYNController::*bits)() const;
    } fields[] = {
        {"setCollisionCategoryBit", "getCollisionCategoryBit", &DYNController::GetCollisionCategoryBits},
        {"setCollisionMaskBit", "getCollisionMaskBit", &DYNController::GetCollisionMaskBits},
    };
    for (bool native : {false, true})
        for (const auto& f : fields)
        {
            SCOPED_TRACE(std::string(How(native)) + " " + f.set);
            Object* o = Add();
            ASSERT_TRUE(o->CreateDynamicsController());
            DYNController* c = o->GetDYNController();
            const struct
            {
                double   bit;
                bool     on;
                uint16_t after;
            } rows[] = {
                {3, true, 0x9}, {20, true, 0x9}, {259, false, 0x1}, {259, true, 0x9}, {256, false, 0x8}, {-1, true, 0x9},
            };
            // The rows build on each other, starting from 0x1. Bit 3 gives 0x9 and 20 lies outside
            // the field. 259 keeps 3 in its low 8 bits, so it clears and sets bit 3: 0x1, then
            // 0x9. 256 keeps 0 and clears bit 0, leaving 0x8. -1 is read as 0 and sets bit 0
            // again, for 0x9.
            for (const auto& row : rows)
            {
                Run(f.set, {O(o), row.bit, Arg::Bool(row.on)}, native);
                EXPECT_EQ((c->*f.bits)(), row.after) << row.bit;
            }
            const struct
            {
                double bit;
                bool   read;
            } reads[] = {{3, true}, {0, true}, {259, true}, {256, true}, {1, false}, {20, false}, {15, false}};
            // The field still holds 0x9 from the last row, so bits 0 and 3 read true, and so do
            // 256 and 259, which reduce to them.
            for (const auto& r : reads) EXPECT_EQ(Run(f.get, {O(o), r.bit}, native), Bs(r.read)) << r.bit;
        }
}

TEST_F(DynamicsMotion, BodiesMeetOnlyWhereCategoryAndMaskBitsShareABit)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        const float z = native ? 10.0f : 0.0f;
        // Two pairs running into each other; the second pair shares no bit either way.
        Object* a = Ball(Vector3(-1, 5, z), native, false);
        Object* b = Ball(Vector3(1, 5, z), native, false);
        Object* c = Ball(Vector3(-1, 5, z + 5), native, false);
        Object* d = Ball(Vector3(1, 5, z + 5), native, false);
        // Both fields of c move from bit 0 to bit 1, while d keeps bit 0 in both. Changing only
        // one of them would still leave a shared bit in one direction.
        for (const char* set : {"setCollisionCategoryBit", "setCollisionMaskBit"})
        {
            Run(set, {O(c), 0, Arg::Bool(false)}, native);
            Run(set, {O(c), 1, Arg::Bool(true)}, native);
        }
        for (Object* o : {a, c}) Run("setLinearVelocity", {O(o), 2, 0, 0, 0}, native);
        for (Object* o : {b, d}) Run("setLinearVelocity", {O(o), -2, 0, 0, 0}, native);
        // The centres start 2 apart and close at 4 per second, so the balls touch at a distance of
        // 1 after about 0.25 s. By the end of the 60 frames the second pair has changed sides,
        // while the first must still be in its starting order.
        Frames(60);
        EXPECT_LT(a->GetTransform().GetGlobalTranslation().x, b->GetTransform().GetGlobalTranslation().x) << "they met";
        EXPECT_GT(c->GetTransform().GetGlobalTranslation().x, d->GetTransform().GetGlobalTranslation().x) << "they passed";
    }
}

TEST_F(DynamicsMotion, AutoIdleThresholdsAreStoredAsGivenAndReachTheBody)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Ball(Vector3(native ? 10.0f : 0.0f, 5, 0), native, false, false);
        DYNController* c = o->GetDYNController();
        Run("setAutoIdleLinearThreshold", {O(o), -1}, native);
        Run("setAutoIdleAngularThreshold", {O(o), -2}, native);
        Run("setAutoIdleTime", {O(o), -3}, native);
        // Negative values are stored unchanged. No frame runs before they are replaced, so they
        // never reach the library.
        EXPECT_EQ(c->GetAutoIdleLinearThreshold(), -1.0f);
        EXPECT_EQ(c->GetAutoIdleAngularThreshold(), -2.0f);
        EXPECT_EQ(c->GetAutoIdleTime(), -3.0f);
        Run("setAutoIdleLinearThreshold", {O(o), 0.5}, native);
        Run("setAutoIdleAngularThreshold", {O(o), 0.25}, native);
        Run("setAutoIdleTime", {O(o), 2}, native);
        Frames(1);
        const dBodyID body = c->GetBody();
        ASSERT_NE(body, nullptr);
        // 0.5, 0.25 and 2 are exact in float as well as in double, so passing through the
        // controller's floats cannot disturb the comparison.
        EXPECT_DOUBLE_EQ(dBodyGetAutoDisableLinearThreshold(body), 0.5);
        EXPECT_DOUBLE_EQ(dBodyGetAutoDisableAngularThreshold(body), 0.25);
        EXPECT_DOUBLE_EQ(dBodyGetAutoDisableTime(body), 2.0);
    }
}

// ---- contacts ----

TEST_F(DynamicsMotion, ContactsOfTheLastCollision)
{
    Object* ground = Ground();
    TerrainChunkGeometry grid;
    ASSERT_TRUE(grid.SetSize(3));
    // The chunk lies well away from the balls around x = 0. The balls of the two passes are
    // dropped onto it at x = 49 and x = 52, far enough apart not to touch.
    ASSERT_TRUE(Manager().BuildTerrainChunkMesh(0, Vector3(50, -1, 0), BoundingBox(Vector3(-5, 0, -5), Vector3(5, 1, 5)), grid));
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        const float z = native ? 10.0f : 0.0f;
        Object* rests = Ball(Vector3(0, 0.6f, z), native);
        EXPECT_EQ(Run("getLastCollisionContactCount", {O(rests)}, native), Ns({0})) << "a new controller";
        EXPECT_EQ(Run("getLastCollisionTime", {O(rests)}, native), Ns({0}));
        Object* onTerrain = Ball(Vector3(native ? 52.0f : 49.0f, 0.6f, 0), native);
        SceneSeconds(1.0f);

        const uint32_t count = uint32_t(Run("getLastCollisionContactCount", {O(rests)}, native)[0].number);
        ASSERT_GE(count, 1u);
        // The time counts from the last contact, so it stays at 0 for as long as the ball rests on
        // the ground.
        EXPECT_EQ(Run("getLastCollisionTime", {O(rests)}, native), Ns({0}));
        for (uint32_t i = 0; i < count; ++i)
        {
            const Vector3 p = V(Run("getLastCollisionContactPositionAt", {O(rests), double(i)}, native));
            EXPECT_NEAR(p.y, 0.0f, 0.02f) << i;
            const Vector3 n = V(Run("getLastCollisionContactNormalAt", {O(rests), double(i)}, native));
            // Only the direction of the line is checked, not which way the normal points along it.
            // How the normals of two bodies relate is checked further down.
            EXPECT_NEAR(std::fabs(n.y), 1.0f, 1e-4f) << i;
            EXPECT_NEAR(n.GetLength(), 1.0f, 1e-4f) << i;
            EXPECT_EQ(Run("getLastCollisionContactObjectAt", {O(rests), double(i)}, native),
                      Results{Result::Handle(AIScriptHost::kHandleObject, ground)})
                << i;
        }
        ASSERT_GE(Run("getLastCollisionContactCount", {O(onTerrain)}, native)[0].number, 1.0);
        EXPECT_EQ(Run("getLastCollisionContactObjectAt", {O(onTerrain), 0}, native), Nils(1)) << "a terrain chunk has no object";
        // Two bodies that touch, after one step.
        Object* left  = Ball(Vector3(-5, 5, z), native, false);
        Object* right = Ball(Vector3(-4.2f, 5, z), native, false);
        // The centres are 0.8 apart and the radii add up to 1, so the balls overlap from the
        // start. A single step finds the contact before they are pushed apart.
        Frames(1, 1.0f / 120.0f);
        ASSERT_GE(Run("getLastCollisionContactCount", {O(left)}, native)[0].number, 1.0);
        const Vector3 nl = V(Run("getLastCollisionContactNormalAt", {O(left), 0}, native));
        const Vector3 nr = V(Run("getLastCollisionContactNormalAt", {O(right), 0}, native));
        // Both controllers record the same contact, each from its own side, so the normals have to
        // mirror each other and each has to name the other object.
        EXPECT_TRUE(Near(nl, -nr)) << "opposite normals";
        EXPECT_EQ(Run("getLastCollisionContactObjectAt", {O(left), 0}, native),
                  Results{Result::Handle(AIScriptHost::kHandleObject, right)});

        // Thrown up: the first stepping frame without a contact empties the list and starts
        // the clock; frames without a step leave both.
        Run("addLinearImpulse", {O(rests), 0, 5, 0, 0}, native);
        // Bounds the wait to 10 frames. If the ball never leaves the ground, the loop ends and the
        // check of the time fails instead of the test hanging.
        int frames = 0;
        while (Run("getLastCollisionContactCount", {O(rests)}, native) != Ns({0}) && frames++ < 10) Frames(1);
        // The loop stops after the first frame without a contact, so the clock holds exactly that
        // one frame.
        EXPECT_EQ(Run("getLastCollisionTime", {O(rests)}, native), Ns({kFrame}));
        Frames(3, kShortFrame);
        EXPECT_EQ(Run("getLastCollisionContactCount", {O(rests)}, native), Ns({0}));
        EXPECT_EQ(Run("getLastCollisionTime", {O(rests)}, native), Ns({kFrame}));
    }
}

TEST_F(DynamicsMotion, ContactGettersBeyondTheCountReadNothing)
{
    Ground();
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Ball(Vector3(native ? 3.0f : 0.0f, 0.6f, 0), native);
        SceneSeconds(0.5f);
        const double count = Run("getLastCollisionContactCount", {O(o)}, native)[0].number;
        ASSERT_GE(count, 1.0);
        // Valid indices run from 0 to count - 1, so count is the first one beyond the end.
        // 4294967295 is the largest 32-bit index, and 5e9 does not fit in 32 bits at all. Each
        // getter returns as many nils as it normally returns values.
        for (double index : {count, 4294967295.0, 5e9})
        {
            EXPECT_EQ(Run("getLastCollisionContactPositionAt", {O(o), index}, native), Nils(3)) << index;
            EXPECT_EQ(Run("getLastCollisionContactNormalAt", {O(o), index}, native), Nils(3)) << index;
            EXPECT_EQ(Run("getLastCollisionContactObjectAt", {O(o), index}, native), Nils(1)) << index;
        }
        // A negative index reads as 0.
        EXPECT_EQ(Run("getLastCollisionContactPositionAt", {O(o), -1}, native).size(), 3u);
        // The size alone would also fit three nils, so this confirms that a real position came
        // back.
        EXPECT_NE(Run("getLastCollisionContactPositionAt", {O(o), -1}, native), Nils(3));
    }
}

TEST_F(DynamicsMotion, AContactNamesItsObjectByIdentifierAndForgetsOneThatWent)
{
    Ground();
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        const float x = native ? 5.0f : 0.0f;
        // A runtime object's box on the ground, a sphere resting on it.
        Object* runtime = kernel.GetObjectFactory()->CreateObject(0, 0x80000020u + (native ? 1u : 0u));
        ASSERT_NE(runtime, nullptr);
        runtime->GetTransform().SetTranslation(Vector3(x, 0.5f, 0), Transform::kGlobalSpace);
        ASSERT_TRUE(scene->AddObjectKeepingID(runtime));
        // Gives up the reference from creation once the scene has taken the object. The pointer is
        // used until the object is removed from the scene below.
        runtime->Release();
        // The box is 1 high with its centre at 0.5, so its top is at y = 1. A sphere of radius 0.5
        // comes to rest at 1.5 after starting at 1.6. The box never gets dynamics, so it stays in
        // place.
        ASSERT_EQ(Run("createBoxBody", {O(runtime), 2, 1, 2}, native), Bs(true));
        Run("enableCollisions", {O(runtime), Arg::Bool(true)}, native);
        Object* o = Ball(Vector3(x, 1.6f, 0), native);
        SceneSeconds(1.0f);
        ASSERT_GE(Run("getLastCollisionContactCount", {O(o)}, native)[0].number, 1.0);
        EXPECT_EQ(Run("getLastCollisionContactObjectAt", {O(o), 0}, native), Results{Result::Handle(AIScriptHost::kHandleObject, runtime)});

        // The runtime object goes; a new object takes its place in the factory's pool.
        ASSERT_TRUE(scene->RemoveObject(runtime, false));
        // The newcomer may get the memory the removed object had. It is placed far off, so it
        // cannot cause a contact of its own.
        Object* newcomer = Add(Vector3(x, 30, 30));
        const double count = Run("getLastCollisionContactCount", {O(o)}, native)[0].number;
        for (int frame = 0; frame < 3; ++frame)
        {
            Frames(1, kShortFrame);
            ASSERT_EQ(Run("getLastCollisionContactCount", {O(o)}, native), Ns({count})) << "no step, the list stays";
            for (double i = 0; i < count; ++i)
            {
                // The contact is still listed, but its object can no longer be found by
                // identifier, which gives nil. A kept pointer could name the newcomer here.
                const Results r = Run("getLastCollisionContactObjectAt", {O(o), i}, native);
                EXPECT_EQ(r, Nils(1)) << i;
                EXPECT_NE(r, Results{Result::Handle(AIScriptHost::kHandleObject, newcomer)});
            }
        }
    }
}

// ---- failures ----

TEST_F(DynamicsMotion, NeutralResultsWithoutAnObjectOrAController)
{
    const Results none;
    // Each row gives the function, its arguments after the object, the expected result and whether
    // it exists for Lua only. Not every neutral value is zero: isIdle reads true, and the speed
    // limits read their defaults of 9999 and 999.
    ExpectNeutralResults({
        {"getAngularVelocity", {0}, Ns({0, 0, 0}), false},
        {"getLinearVelocity", {2}, Ns({0, 0, 0}), false},
        {"getLinearSpeed", {}, Ns({0}), false},
        {"getLinearSpeedLimit", {}, Ns({9999}), true},
        {"getAngularSpeedLimit", {}, Ns({999}), true},
        {"isIdle", {}, Bs(true), false},
        {"getCollisionCategoryBit", {0}, Bs(false), false},
        {"getCollisionMaskBit", {0}, Bs(false), false},
        {"getLastCollisionTime", {}, Ns({0}), false},
        {"getLastCollisionContactCount", {}, Ns({0}), false},
        {"getLastCollisionContactPositionAt", {0}, Nils(3), false},
        {"getLastCollisionContactNormalAt", {0}, Nils(3), false},
        {"getLastCollisionContactObjectAt", {0}, Nils(1), false},
        {"addForce", {1, 1, 1, 0}, none, false},
        {"addTorque", {1, 1, 1, 0}, none, false},
        {"addLinearImpulse", {1, 1, 1, 0}, none, false},
        {"addAngularImpulse", {1, 1, 1, 0}, none, false},
        {"addConstantForce", {1, 1, 1, 0}, none, true},
        {"addPonctualForce", {1, 1, 1, 0}, none, true},
        {"addConstantTorque", {1, 1, 1, 0}, none, true},
        {"addPonctualTorque", {1, 1, 1, 0}, none, true},
        {"setAngularVelocity", {1, 1, 1, 0}, none, false},
        {"setLinearVelocity", {1, 1, 1, 0}, none, false},
        {"setAngularSpeedLimit", {1}, none, false},
        {"setLinearSpeedLimit", {1}, none, false},
        {"setGuardBox", {1, 1, 1, 2, 2, 2}, none, false},
        {"enableDynamics", {Arg::Bool(true)}, none, false},
        {"enableCollisions", {Arg::Bool(true)}, none, false},
        {"enableRotations", {Arg::Bool(true)}, none, false},
        {"enableGuardBox", {Arg::Bool(true)}, none, false},
        {"enableGravity", {Arg::Bool(true)}, none, false},
        {"enableAutoIdle", {Arg::Bool(true)}, none, false},
        {"setIdle", {Arg::Bool(true)}, none, false},
        {"setCollisionCategoryBit", {1, Arg::Bool(true)}, none, false},
        {"setCollisionMaskBit", {1, Arg::Bool(true)}, none, false},
        {"setAutoIdleLinearThreshold", {1}, none, false},
        {"setAutoIdleAngularThreshold", {1}, none, false},
        {"setAutoIdleTime", {1}, none, false},
    });
}

TEST_F(DynamicsMotion, NonFiniteForcesAndVelocitiesNeverReachTheLibrary)
{
    const struct
    {
        const char* entry;
        // Marks the aliases, which the native pass skips.
        bool        luaOnly;
    } rows[] = {
        {"addForce", false}, {"addTorque", false}, {"addLinearImpulse", false}, {"addAngularImpulse", false},
        {"setLinearVelocity", false}, {"setAngularVelocity", false}, {"addConstantForce", true}, {"addPonctualTorque", true},
    };
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Ball(Vector3(native ? 10.0f : 0.0f, 5, 0), native, false, false);
        Run("setLinearDamping", {O(o), 0}, native);
        // With a velocity of 1 and no damping, the ball moves by exactly the frame time in each
        // frame. This steady motion is the reference for every row.
        Run("setLinearVelocity", {O(o), 1, 0, 0, 0}, native);
        Frames(1);
        for (const auto& row : rows)
        {
            if (native && row.luaOnly) continue;
            SCOPED_TRACE(row.entry);
            const float x = BodyPosition(o).x;
            // Capturing starts just before the call, so the single entry expected below covers
            // this call and the frame after it.
            LogCapture  log;
            Run(row.entry, {O(o), kNaN, 0, 0, 0}, native);
            Frames(1);
            EXPECT_EQ(log.Entries().size(), 1u);
            // Only x is NaN, yet the whole call has to be dropped. For setLinearVelocity this
            // means the old velocity stays, instead of y and z being taken over.
            EXPECT_TRUE(Near(BodyVelocity(o), Vector3(1, 0, 0), 1e-5f));
            EXPECT_NEAR(BodyPosition(o).x, x + kFrame, 1e-4f) << "the body moves on as before";
        }
    }
}

// ---- performance ----

TEST_F(DynamicsMotion, GettersSettersAndForcesAllocateNothing)
{
    Ground();
    Object* o = Ball(Vector3(0, 0.6f, 0), false);
    SceneSeconds(0.5f);
    // The contact getters in the list ask for index 0. Without a contact they would return early
    // and the check would not cover their real work.
    ASSERT_GE(o->GetDYNController()->GetLastContactCount(), 1u);
    // Each row gives a function and its arguments after the object. A trailing true marks the ones
    // that exist for Lua only.
    ExpectNoAllocations(o, {
                               {"addForce", {0, 1, 0, 0}},
                               {"addTorque", {0, 1, 0, 2}},
                               {"addLinearImpulse", {0, 1, 0, 1}},
                               {"addAngularImpulse", {0, 1, 0, 0}},
                               {"addConstantForce", {0, 1, 0, 0}, true},
                               {"addPonctualForce", {0, 1, 0, 0}, true},
                               {"addConstantTorque", {0, 1, 0, 0}, true},
                               {"addPonctualTorque", {0, 1, 0, 0}, true},
                               {"getLinearVelocity", {2}},
                               {"setLinearVelocity", {0, 1, 0, 2}},
                               {"getAngularVelocity", {1}},
                               {"setAngularVelocity", {0, 1, 0, 0}},
                               {"getLinearSpeed", {}},
                               {"setLinearSpeedLimit", {5}},
                               {"setAngularSpeedLimit", {5}},
                               {"getLinearSpeedLimit", {}, true},
                               {"getAngularSpeedLimit", {}, true},
                               {"setGuardBox", {-1, -1, -1, 1, 1, 1}},
                               {"enableDynamics", {Arg::Bool(true)}},
                               {"enableCollisions", {Arg::Bool(true)}},
                               {"enableRotations", {Arg::Bool(true)}},
                               {"enableGuardBox", {Arg::Bool(false)}},
                               {"enableGravity", {Arg::Bool(true)}},
                               {"enableAutoIdle", {Arg::Bool(false)}},
                               {"setIdle", {Arg::Bool(false)}},
                               {"isIdle", {}},
                               {"setCollisionCategoryBit", {2, Arg::Bool(true)}},
                               {"getCollisionCategoryBit", {2}},
                               {"setCollisionMaskBit", {2, Arg::Bool(true)}},
                               {"getCollisionMaskBit", {2}},
                               {"setAutoIdleLinearThreshold", {0.1}},
                               {"setAutoIdleAngularThreshold", {0.1}},
                               {"setAutoIdleTime", {0.1}},
                               {"getLastCollisionTime", {}},
                               {"getLastCollisionContactCount", {}},
                               {"getLastCollisionContactPositionAt", {0}},
                               {"getLastCollisionContactNormalAt", {0}},
                           });
}

// ---- end to end ----

TEST_F(DynamicsMotion, AModelDropsABallReadsItsContactsAndThrowsItUp)
{
    // Provides the rec function that onCheck calls, so it has to run before that handler does.
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    Object* ground = Ground();
    Object* ball   = Add(Vector3(0, 5, 0));
    AIModel* model = Model("Thrower", {
        {"onInit", "function Thrower.onInit()\n"
                   "  local h = this.getObject()\n"
                   "  dynamics.createSphereBody(h, 0.5)\n"
                   "  dynamics.setMass(h, 1)\n"
                   "  dynamics.enableDynamics(h, true)\n"
                   "  dynamics.enableCollisions(h, true)\n"
                   "end"},
        {"onCheck", "function Thrower.onCheck(hGround)\n"
                    "  local h = this.getObject()\n"
                    "  local n = dynamics.getLastCollisionContactCount(h)\n"
                    "  local all = n > 0\n"
                    "  for i = 0, n - 1 do\n"
                    "    all = all and object.isEqualTo(dynamics.getLastCollisionContactObjectAt(h, i), hGround)\n"
                    "  end\n"
                    "  rec(n, all)\n"
                    "end"},
        {"onThrow", "function Thrower.onThrow() dynamics.addLinearImpulse(this.getObject(), 0, 6, 0, 0) end"},
    });
    AIInstance* instance = Attach(ball, model);
    // The test itself creates no body. The ball gets its shape, mass and switches from onInit, so
    // the landing below also proves that this handler ran.
    ASSERT_NE(instance, nullptr);
    SceneSeconds(2.0f);
    EXPECT_NEAR(Height(ball), 0.5f, 0.05f);

    AIVariable groundArg;
    AIVariable::SetObject(groundArg, ground);
    // The handler starts with n > 0 and then requires each contact to name the ground. An empty
    // list is therefore recorded as false instead of passing unnoticed.
    ASSERT_TRUE(instance->CallHandler("onCheck", 1, &groundArg));
    const auto log = AIScriptKit::ReadLog(host->GetLuaState());
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].size(), 2u);
    // The recorded number has one character in front of it, which substr drops before the
    // conversion.
    EXPECT_GE(std::stod(log[0][0].substr(1)), 1.0) << "contacts";
    EXPECT_EQ(log[0][1], "true") << "all with the ground";

    ASSERT_TRUE(instance->CallHandler("onThrow", 0, nullptr));
    float highest = 0.0f;
    // The peak falls somewhere within the two seconds, so the height is sampled after every 1/60 s
    // instead of once at the end.
    for (int i = 0; i < 120; ++i)
    {
        SceneSeconds(1.0f / 60.0f);
        highest = std::fmax(highest, Height(ball));
    }
    // An impulse of 6 on a mass of 1 gives a speed of 6. With a gravity of about 9.8 that lifts
    // the ball by roughly 36 / 19.6, or 1.8, above its resting height of 0.5, so 1.5 leaves a
    // clear margin.
    EXPECT_GT(highest, 1.5f);
    // After the throw the ball has to come back to rest at the same height, which shows that the
    // impulse acted once and not in every frame.
    SceneSeconds(2.0f);
    EXPECT_NEAR(Height(ball), 0.5f, 0.05f);
}
