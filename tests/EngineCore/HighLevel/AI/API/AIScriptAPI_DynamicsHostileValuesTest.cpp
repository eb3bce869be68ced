#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "support/LogCapture.h"
#include "AIScriptAPI_DynamicsFixture.h"

namespace
{
typedef DynamicsPackageTest DynamicsHostileValues;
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
