#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Terrain/TerrainChunkGeometry.h"
#include "support/LogCapture.h"
#include "AIScriptAPI_DynamicsFixture.h"

namespace
{
class DynamicsHostileValues : public DynamicsPackageTest
{
protected:
    // The ground collider and a flat terrain chunk of 10 x 10 centred at x = 60, both with
    // their top face at y = 0.
    void GroundAndTerrain()
    {
        Ground();
        TerrainChunkGeometry grid;
        ASSERT_TRUE(grid.SetSize(3));
        ASSERT_TRUE(Manager().BuildTerrainChunkMesh(0, Vector3(60, 0, 0), BoundingBox(Vector3(-5, 0, -5), Vector3(5, 1, 5)), grid));
    }
    // An object at the point, named by the Lua global, made a simulated and colliding body by
    // the code returned: a composite of a 2 x 0.5 x 2 box and a small ball at one side (lying on
    // a floor when placed at y = 0.25), or a sphere of radius 0.5.
    std::string Body(const std::string& name, const Vector3& at, bool composite, std::vector<Object*>& bodies)
    {
        Object* o = Add(at);
        SetGlobalHandle(name.c_str(), o);
        bodies.push_back(o);
        std::string code = composite ? "dynamics.createCompositeBody(" + name + ")\n"
                                       "dynamics.addCompositeBodyBoxGeometry(" + name + ", 2, 0.5, 2, 0, 0, 0)\n"
                                       "dynamics.addCompositeBodySphereGeometry(" + name + ", 0.3, 0.8, 0, 0)\n"
                                       "dynamics.finalizeCompositeBody(" + name + ")\n"
                                     : "dynamics.createSphereBody(" + name + ", 0.5)\n";
        return code + "dynamics.enableDynamics(" + name + ", true)\ndynamics.enableCollisions(" + name + ", true)\n";
    }
    // Every body as the library holds it after a frame: placed within the world's bound, moving
    // and spinning within the speed bound, with a spin limit the library can apply; and the
    // velocities the controller reports finite.
    static ::testing::AssertionResult MotionKeptBounded(const std::vector<Object*>& bodies)
    {
        const double kMaxPosition = DYNController::kMaximumPosition, kMaxSpeed = DYNController::kMaximumSpeed;
        for (size_t i = 0; i < bodies.size(); ++i)
        {
            const DYNController* c    = bodies[i]->GetDYNController();
            const dBodyID        body = c ? c->GetBody() : nullptr;
            if (!body) return ::testing::AssertionFailure() << "body " << i << " was not made";
            const dReal* p = dBodyGetPosition(body);
            const dReal* v = dBodyGetLinearVel(body);
            const dReal* w = dBodyGetAngularVel(body);
            for (int k = 0; k < 3; ++k)
            {
                if (!(std::fabs(p[k]) <= kMaxPosition)) return ::testing::AssertionFailure() << "body " << i << " at " << p[k];
                if (!(std::fabs(v[k]) <= kMaxSpeed)) return ::testing::AssertionFailure() << "body " << i << " moving at " << v[k];
                if (!(std::fabs(w[k]) <= kMaxSpeed)) return ::testing::AssertionFailure() << "body " << i << " spinning at " << w[k];
            }
            if (!(dBodyGetMaxAngularSpeed(body) <= kMaxSpeed))
                return ::testing::AssertionFailure() << "body " << i << " spin limit " << dBodyGetMaxAngularSpeed(body);
            const Vector3 lv = c->GetLinearVelocity(), av = c->GetAngularVelocity();
            if (!(std::isfinite(lv.x) && std::isfinite(lv.y) && std::isfinite(lv.z) && std::isfinite(av.x) && std::isfinite(av.y) &&
                  std::isfinite(av.z)))
                return ::testing::AssertionFailure() << "body " << i << " reports velocities (" << lv.x << ", " << lv.y << ", " << lv.z
                                                     << ") and (" << av.x << ", " << av.y << ", " << av.z << ")";
        }
        return ::testing::AssertionSuccess();
    }
};
} // namespace

// Whatever a script hands the package, the physics library never sees a value it aborts on:
// every entry that takes a position, size, offset, box corner, anchor or axis (and, for good
// measure, the velocities and forces) is given each hostile value, once in every component and
// once in the first only. The bodies overlap in pairs and some stand on the ground, so the
// world's collision pass meets them all; then 120 frames step.
TEST_F(DynamicsHostileValues, NoValueAScriptGivesStopsTheWorldOrTakesABodyOutOfIt)
{
    // Lua code run on object h with its partner o; x, y and z are the values of the case.
    const struct
    {
        const char* what;
        const char* code;
    } rows[] = {
        {"sphere radius", "dynamics.createSphereBody(h, x)"},
        {"box sizes", "dynamics.createBoxBody(h, x, y, z)"},
        {"capsule radius, length and axis", "dynamics.createCapsuleBody(h, x, y, z)"},
        {"capsule length", "dynamics.createCapsuleBody(h, 0.25, x, 1)"},
        {"composite sphere", "dynamics.createCompositeBody(h)\n"
                             "dynamics.addCompositeBodySphereGeometry(h, x, y, z, x)\n"
                             "dynamics.addCompositeBodySphereGeometry(h, 0.5, 0, 0, 0)\n"
                             "dynamics.finalizeCompositeBody(h)"},
        {"composite box", "dynamics.createCompositeBody(h)\n"
                          "dynamics.addCompositeBodyBoxGeometry(h, x, y, z, x, y, z)\n"
                          "dynamics.addCompositeBodyBoxGeometry(h, 1, 1, 1, 0, 0, 0)\n"
                          "dynamics.finalizeCompositeBody(h)"},
        {"composite capsule", "dynamics.createCompositeBody(h)\n"
                              "dynamics.addCompositeBodyCapsuleGeometry(h, x, y, z, x, y, z)\n"
                              "dynamics.addCompositeBodyCapsuleGeometry(h, 0.25, 0.5, 1, z, y, x)\n"
                              "dynamics.finalizeCompositeBody(h)"},
        {"offset", "dynamics.setOffset(h, x, y, z)"},
        {"offset, then a ball joint", "dynamics.setOffset(h, x, y, z)\ndynamics.createBallJoint(h, o, 'j')"},
        {"guard box, ordered", "dynamics.setGuardBox(h, -x, -y, -z, x, y, z)\ndynamics.enableGuardBox(h, true)"},
        {"guard box, inverted", "dynamics.setGuardBox(h, x, y, z, -x, -y, -z)\ndynamics.enableGuardBox(h, true)"},
        {"guard box, one corner", "dynamics.setGuardBox(h, -1, -1, -1, x, y, z)\ndynamics.enableGuardBox(h, true)"},
        {"ball anchor", "dynamics.createBallJoint(h, o, 'j')\ndynamics.setBallJointAnchor(h, 'j', x, y, z, 0)"},
        {"ball anchor to the world", "dynamics.createBallJoint(h, nil, 'j')\ndynamics.setBallJointAnchor(h, 'j', x, y, z, 2)"},
        {"hinge anchor and axis", "dynamics.createHingeJoint(h, o, 'j')\n"
                                  "dynamics.setHingeJointAnchor(h, 'j', x, y, z, 0)\n"
                                  "dynamics.setHingeJointAxis(h, 'j', x, y, z, 1)"},
        {"hinge2 anchor and axes", "dynamics.createHinge2Joint(h, o, 'j')\n"
                                   "dynamics.setHinge2JointAnchor(h, 'j', x, y, z, 2)\n"
                                   "dynamics.setHinge2JointAxis1(h, 'j', x, y, z, 0)\n"
                                   "dynamics.setHinge2JointAxis2(h, 'j', z, x, y, 0)"},
        {"hinge2 axes alike", "dynamics.createHinge2Joint(h, o, 'j')\n"
                              "dynamics.setHinge2JointAxis1(h, 'j', x, y, z, 2)\n"
                              "dynamics.setHinge2JointAxis2(h, 'j', x, y, z, 2)"},
        {"slider axis", "dynamics.createSliderJoint(h, o, 'j')\ndynamics.setSliderJointAxis(h, 'j', x, y, z, 0)"},
        {"universal anchor and axes", "dynamics.createUniversalJoint(h, o, 'j')\n"
                                      "dynamics.setUniversalJointAnchor(h, 'j', x, y, z, 0)\n"
                                      "dynamics.setUniversalJointAxis1(h, 'j', x, y, z, 2)\n"
                                      "dynamics.setUniversalJointAxis2(h, 'j', y, z, x, 2)"},
        {"universal axes alike", "dynamics.createUniversalJoint(h, o, 'j')\n"
                                 "dynamics.setUniversalJointAxis1(h, 'j', x, y, z, 0)\n"
                                 "dynamics.setUniversalJointAxis2(h, 'j', x, y, z, 0)"},
        {"velocities", "dynamics.setLinearVelocity(h, x, y, z, 0)\ndynamics.setAngularVelocity(h, x, y, z, 2)"},
        {"forces", "dynamics.addForce(h, x, y, z, 0)\ndynamics.addTorque(h, x, y, z, 2)\n"
                   "dynamics.addLinearImpulse(h, x, y, z, 1)\ndynamics.addAngularImpulse(h, x, y, z, 0)"},
    };
    const struct
    {
        const char* what;
        const char* lua;
    } values[] = {{"NaN", "0/0"}, {"+inf", "1/0"}, {"-inf", "-1/0"}, {"3e38", "3e38"},
                  {"-3e38", "-3e38"}, {"1e30", "1e30"}, {"-1e30", "-1e30"}};

    Ground();
    struct Pair
    {
        std::string what;
        Object*     a;
        Object*     b;
    };
    std::vector<Pair> pairs;
    std::string       code = "local cases = {}\n";
    for (const auto& row : rows)
        code += "cases[#cases + 1] = function(h, o, x, y, z)\n" + std::string(row.code) + "\nend\n";
    code += "local i = 0\n";
    int spot = 0;
    for (size_t r = 0; r < sizeof(rows) / sizeof(rows[0]); ++r)
    {
        for (const auto& value : values)
        {
            for (bool everywhere : {true, false})
            {
                // Two overlapping spheres a spot; the spots fill the ground row by row and go on
                // beyond it.
                const Vector3 at(float(spot % 12) * 3.0f - 16.5f, 0.4f, float(spot / 12) * 3.0f - 16.5f);
                ++spot;
                Pair pair = {std::string(rows[r].what) + ", " + value.what + (everywhere ? " everywhere" : " in x"),
                             Add(at), Add(at + Vector3(0.5f, 0.3f, 0))};
                const std::string name = "p" + std::to_string(pairs.size());
                SetGlobalHandle((name + "a").c_str(), pair.a);
                SetGlobalHandle((name + "b").c_str(), pair.b);
                pairs.push_back(pair);
                const std::string v = value.lua;
                code += "for _, h in ipairs({" + name + "a, " + name + "b}) do\n"
                        "  dynamics.createSphereBody(h, 0.5)\n"
                        "  dynamics.enableDynamics(h, true)\n"
                        "  dynamics.enableCollisions(h, true)\n"
                        "end\n";
                code += "cases[" + std::to_string(r + 1) + "](" + name + "a, " + name + "b, " + v + ", " +
                        (everywhere ? v + ", " + v : std::string("0.5, 0.5")) + ")\n";
            }
        }
    }
    code += "return 0\n";

    LogCapture log; // the warnings of every refused or replaced value
    ASSERT_TRUE(RunLua(code));
    Frames(120);

    const float kMax = DYNController::kMaximumPosition;
    for (const Pair& pair : pairs)
    {
        for (Object* o : {pair.a, pair.b})
        {
            const DYNController* c = o->GetDYNController();
            ASSERT_NE(c, nullptr) << pair.what;
            EXPECT_NE(c->GetBody(), nullptr) << pair.what;
            if (!c->GetBody()) continue;
            const dReal* p = dBodyGetPosition(c->GetBody());
            EXPECT_TRUE(std::fabs(p[0]) <= kMax && std::fabs(p[1]) <= kMax && std::fabs(p[2]) <= kMax)
                << pair.what << (o == pair.a ? ": its object" : ": the partner") << " at (" << p[0] << ", " << p[1] << ", "
                << p[2] << ")";
        }
    }
}

// Nine composite bodies each carrying a ball, on the ground collider and on a terrain chunk. Two
// balls are given infinite speed limits, four composites huge velocities and three a huge
// bounce, before the bodies are built and again once they are. Unbounded, the bodies such values
// throw met at the world's corners and struck the balls there; a ball whose spin nothing bounded
// spun faster at every strike until the library could not integrate its rotation and stopped
// the process.
TEST_F(DynamicsHostileValues, BodiesThrownAgainstBallsWithoutSpeedLimitsKeepBoundedMotion)
{
    GroundAndTerrain();
    std::vector<Object*> bodies;
    std::string          code;
    for (int i = 0; i < 9; ++i)
    {
        // Six on the ground, three on the terrain chunk; each ball lies on its composite.
        const Vector3 at = i < 6 ? Vector3(float(i) * 4.0f - 10.0f, 0.25f, 0) : Vector3(float(i - 6) * 3.0f + 57.0f, 0.25f, 0);
        code += Body("c" + std::to_string(i), at, true, bodies);
        code += Body("b" + std::to_string(i), at + Vector3(0, 0.75f, 0), false, bodies);
    }
    const std::string hostile = "for _, b in ipairs({b3, b7}) do\n"
                                "  dynamics.setAngularSpeedLimit(b, 1/0)\n"
                                "  dynamics.setLinearSpeedLimit(b, 1/0)\n"
                                "end\n"
                                "for i, c in ipairs({c0, c1, c6, c7}) do\n"
                                "  local v = (i % 2 == 1) and -1e30 or 3.4028235e38\n"
                                "  dynamics.setLinearVelocity(c, v, v, v, 0)\n"
                                "  dynamics.setAngularVelocity(c, v, -v, v, 0)\n"
                                "end\n"
                                "dynamics.setBounce(c2, -1e30)\n"
                                "dynamics.setBounce(c3, 3.4028235e38)\n"
                                "dynamics.setBounce(c8, 3.4028235e38)\n"
                                "return 0\n";
    LogCapture log; // the warnings of the values kept out
    ASSERT_TRUE(RunLua(code + hostile));
    Frames(1);
    ASSERT_TRUE(RunLua(hostile));
    for (int frame = 1; frame < 120; ++frame)
    {
        Frames(1);
        ASSERT_TRUE(MotionKeptBounded(bodies)) << "frame " << frame;
    }
    // An infinite limit is no limit: it is kept as given.
    EXPECT_EQ(Run("getAngularSpeedLimit", {O(bodies[7])}, false), Ns({std::numeric_limits<double>::infinity()}));
}

// The entries that take a speed limit, a surface value, a velocity, a force or a torque, all
// given hostile values at once on bodies that touch: in each group a composite body lies on the
// ground or the terrain chunk, with a ball on it and another against its side. Every body takes
// every value over the groups, each entry of a body a different one, so that neighbours meet
// different kinds; the script gives them again once the bodies are built and every 20 frames.
TEST_F(DynamicsHostileValues, MotionEntriesGivenHostileValuesTogetherOnTouchingBodies)
{
    const char* const entries[] = {
        "dynamics.setLinearSpeedLimit(h, x)",          "dynamics.setAngularSpeedLimit(h, x)",
        "dynamics.setBounce(h, x)",                    "dynamics.setFriction(h, x)",
        "dynamics.setLinearVelocity(h, x, -x, x, 0)",  "dynamics.setAngularVelocity(h, x, x, -x, 2)",
        "dynamics.addForce(h, x, x, -x, 0)",           "dynamics.addTorque(h, -x, x, x, 2)",
        "dynamics.addLinearImpulse(h, x, -x, -x, 0)",  "dynamics.addAngularImpulse(h, x, -x, x, 0)",
    };
    const char* const values[] = {"0/0", "1/0", "-1/0", "3e38", "-3e38", "1e30", "-1e30"};
    const int         kValues  = int(sizeof(values) / sizeof(values[0]));

    GroundAndTerrain();
    std::vector<Object*> bodies;
    std::string          build, hostile;
    for (int g = 0; g < kValues; ++g)
    {
        // Five groups on the ground, two on the terrain chunk.
        const Vector3 at = g < 5 ? Vector3(float(g) * 6.0f - 12.0f, 0.25f, 0) : Vector3(float(g - 5) * 5.0f + 57.5f, 0.25f, 0);
        const std::string names[] = {"g" + std::to_string(g) + "c", "g" + std::to_string(g) + "b", "g" + std::to_string(g) + "s"};
        build += Body(names[0], at, true, bodies);
        build += Body(names[1], at + Vector3(0, 0.75f, 0), false, bodies);
        build += Body(names[2], at + Vector3(-1.4f, 0.25f, 0), false, bodies);
        for (int b = 0; b < 3; ++b)
        {
            for (size_t e = 0; e < sizeof(entries) / sizeof(entries[0]); ++e)
            {
                std::string call = entries[e];
                call.replace(call.find("(h"), 2, "(" + names[b]);
                hostile += "do local x = " + std::string(values[(g + b + int(e)) % kValues]) + "; " + call + " end\n";
            }
        }
    }
    hostile += "return 0\n";
    LogCapture log; // the warnings of the values kept out
    ASSERT_TRUE(RunLua(build + hostile));
    for (int frame = 0; frame < 120; ++frame)
    {
        if (frame == 1 || (frame != 0 && frame % 20 == 0))
        {
            ASSERT_TRUE(RunLua(hostile));
        }
        Frames(1);
        ASSERT_TRUE(MotionKeptBounded(bodies)) << "frame " << frame;
    }
}
