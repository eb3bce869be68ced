/*
 * Exercises the script entries that create, configure and destroy an object's dynamics body, and
 * checks their effect on the controller, the ODE body and the object's position. Calls go through
 * Run, mostly once from Lua and once through the native entry points, and the results are then
 * compared with what the controller reports. Creation and setters only record values and raise
 * bits in a pending word; a frame that steps the world builds the body or passes the values on, so
 * tests call Frames between a request and any look at the body. Later tests load the same path
 * with large composites, forced allocation failures, degenerate sizes and complete AI models.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"
#include "AIScriptAPI_DynamicsFixture.h"

namespace
{
// Held as a double because script numbers are doubles. Narrowed to float it becomes the largest
// finite float, the mass that setMass treats as a request for an immovable body.
constexpr double kInfiniteMass = 3.4028235e38;
const double     kNaN          = std::numeric_limits<double>::quiet_NaN();

// TEST_F takes the suite name from the class it is given, so this alias lists these tests under
// their own name while they share the common fixture.
typedef DynamicsPackageTest DynamicsBodies;

// Reads the object's state flag, not its controller pointer. The two are kept separately, so tests
// that create or destroy a controller check both.
bool HasController(const Object* o) { return (o->GetStateFlags() & Object::kStateHasDYNController) != 0; }

// Walks ODE's chain of geometries attached to the body. A built composite has one geometry for
// each part, so the count shows how many parts reached the body.
int GeometryCount(dBodyID body)
{
    int n = 0;
    for (dGeomID g = dBodyGetFirstGeom(body); g; g = dBodyGetNextGeom(g)) ++n;
    return n;
}
} // namespace

// ---- creation ----

TEST_F(DynamicsBodies, CreationKeepsAnUnchangedBodyAndRebuildsAChangedOne)
{
    // Before each row the body is built and a joint made on it through the controller; a row
    // that keeps the body keeps both and the pending word, one that changes it drops both and
    // asks for a new body.
    struct Row
    {
        const char*         entry;
        // Passed to the entry as written, signs included; what should end up in the controller is
        // given separately in stored.
        std::vector<double> sizes;
        uint8_t             type;
        Vector3             stored; // the sphere's radius alone is its x
        bool                keeps;
    };
    // The rows form a chain, each judged against the size the row before it left. Radius -1 after
    // radius 2 is stored as 1, which is a change, so the body goes; the same call again finds 1
    // already stored and keeps it. Likewise the box (2, -3, -4) equals the stored (2, 3, 4) once
    // its signs are dropped. Moving or removing a row alters what the next one should expect.
    const Row rows[] = {
        {"createSphereBody", {1}, 1, Vector3(1, 0, 0), true},
        {"createSphereBody", {2}, 1, Vector3(2, 0, 0), false},
        {"createSphereBody", {-1}, 1, Vector3(1, 0, 0), false},
        {"createSphereBody", {-1}, 1, Vector3(1, 0, 0), true},
        {"createSphereBody", {1}, 1, Vector3(1, 0, 0), true},
        {"createBoxBody", {-2, 3, 4}, 2, Vector3(2, 3, 4), false},
        {"createBoxBody", {2, -3, -4}, 2, Vector3(2, 3, 4), true},
        // The axis keeps its low 8 bits: 257 is Y.
        {"createCapsuleBody", {0.5, 2, 257}, 3, Vector3(0.5f, 2, 1), false},
        {"createCapsuleBody", {-0.5, -2, 1}, 3, Vector3(0.5f, 2, 1), true},
    };
    // False sends the calls through Lua and true through the native function table; both must give
    // the same results and leave the controller in the same state.
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Add(Vector3(native ? 10.0f : 0.0f, 0, 0));
        EXPECT_EQ(Run("createSphereBody", {O(o), 1}, native), Bs(true));
        ASSERT_TRUE(HasController(o));
        DYNController* c = o->GetDYNController();
        ASSERT_NE(c, nullptr);
        // Creation only asks for a body. The checks that follow pin the values of a controller
        // nobody has configured yet; the mass of 75 is relied on again by later tests.
        EXPECT_NE(c->GetPending() & DYNController::kPendingCreateBody, 0u);
        EXPECT_EQ(c->GetMass(), 75.0f);
        EXPECT_EQ(c->GetFriction(), 1.0f);
        EXPECT_EQ(c->GetSoftness(), 0.00001f);
        EXPECT_EQ(c->GetBounce(), 0.0f);
        EXPECT_EQ(c->GetBounceThreshold(), 0.0f);
        EXPECT_EQ(c->GetLinearDamping(), Vector3(0.01f, 0.01f, 0.01f));
        EXPECT_EQ(c->GetAngularDamping(), Vector3(0.01f, 0.01f, 0.01f));

        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(row.entry) + " " + std::to_string(row.sizes[0]));
            // A stepping frame builds whatever body the previous row asked for, so that each row
            // starts with one in place.
            Frames(1);
            // A row that kept the body also kept joint 7, so the joint is made again only after a
            // row that dropped it. The extra frame is needed because CreateBallJoint only records
            // the joint; its ODE counterpart is checked after a step.
            if (c->GetJointCount() == 0)
            {
                ASSERT_TRUE(c->CreateBallJoint(7, nullptr));
                Frames(1);
            }
            // Taken after the last frame and just before the call, so that any difference found
            // below comes from the creation entry alone.
            const dBodyID  body    = c->GetBody();
            const uint32_t pending = c->GetPending();
            ASSERT_NE(body, nullptr);
            ASSERT_NE(c->GetJoint(7)->joint, nullptr);

            std::vector<Arg> args = {O(o)};
            for (double size : row.sizes) args.push_back(Arg(size));
            EXPECT_EQ(Run(row.entry, args, native), Bs(true));
            // Even a changed shape keeps the same controller and drops only its body and joints.
            // That is why c stays valid through all the rows.
            ASSERT_EQ(o->GetDYNController(), c);
            EXPECT_EQ(c->GetBodyType(), row.type);
            const Vector3& d = c->GetDimensions();
            EXPECT_EQ(d.x, row.stored.x);
            if (row.type != DYNController::kTypeSphere) { EXPECT_EQ(d, row.stored); }
            if (row.keeps)
            {
                EXPECT_EQ(c->GetBody(), body);
                EXPECT_EQ(c->GetJointCount(), 1u);
                EXPECT_EQ(c->GetPending(), pending);
            }
            else
            {
                // No frame has run since the call, so the old body must go at once, while the new
                // one waits for the next step.
                EXPECT_EQ(c->GetBody(), nullptr);
                EXPECT_EQ(c->GetJointCount(), 0u);
                EXPECT_NE(c->GetPending() & DYNController::kPendingCreateBody, 0u);
            }
        }
    }
}

TEST_F(DynamicsBodies, CreationKeepsTheSettingsMadeBeforeIt)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Add();
        ASSERT_EQ(Run("createSphereBody", {O(o), 1}, native), Bs(true));
        Run("setMass", {O(o), 5}, native);
        Run("setFriction", {O(o), 0.5}, native);
        Run("setLinearDampingEx", {O(o), 1, 2, 3}, native);
        Run("setOffset", {O(o), 0, -1, 0}, native);
        DYNController* c = o->GetDYNController();
        // These settings are made on the controller directly, before the shape changes below, and
        // must survive them just like those made through the script entries.
        c->EnableDynamics(true);
        c->SetCollisionCategoryBit(3, true);
        c->SetCollisionMaskBit(4, true);
        // The object starts as a sphere, and the order makes each entry change the body type, so
        // each one takes the rebuilding path. All get the same three numbers; the sphere and
        // composite entries must succeed although they are given more than they need.
        for (const char* entry : {"createBoxBody", "createCapsuleBody", "createCompositeBody", "createSphereBody"})
        {
            SCOPED_TRACE(entry);
            EXPECT_EQ(Run(entry, {O(o), 2, 3, 1}, native), Bs(true));
            EXPECT_EQ(c->GetMass(), 5.0f);
            EXPECT_EQ(c->GetFriction(), 0.5f);
            EXPECT_EQ(c->GetLinearDamping(), Vector3(1, 2, 3));
            EXPECT_EQ(c->GetOffset(), Vector3(0, -1, 0));
            EXPECT_TRUE(c->TestSetting(DYNController::kSettingDynamics));
            // Bit 3 is 0x8 and bit 4 is 0x10. The remaining 0x1 in both words is bit 0, which was
            // set without this test asking for it.
            EXPECT_EQ(c->GetCollisionCategoryBits(), 0x9u);
            EXPECT_EQ(c->GetCollisionMaskBits(), 0x11u);
        }
    }
}

TEST_F(DynamicsBodies, BodyTypeIsNilWithoutABody)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Add();
        // One nil is still one result, which differs from the empty result list that the setters
        // give.
        EXPECT_EQ(Run("getBodyType", {O(o)}, native), Nils(1)) << "no controller";
        ASSERT_TRUE(o->CreateDynamicsController()); // as an object record may leave it
        EXPECT_EQ(Run("getBodyType", {O(o)}, native), Nils(1)) << "body type 0";
        // The rows run in order on one object: adding a part needs the composite made by the row
        // before, and finalizing needs that part in the list. No frame runs between them, so the
        // type must come from the controller's record and not from a built body.
        const struct
        {
            const char*      entry;
            std::vector<Arg> sizes;
            double           type;
        } rows[] = {
            {"createSphereBody", {1}, 1},
            {"createBoxBody", {1, 1, 1}, 2},
            {"createCapsuleBody", {1, 1, 1}, 3},
            {"createCompositeBody", {}, 4},
            {"addCompositeBodySphereGeometry", {1, 0, 0, 0}, 4},
            {"finalizeCompositeBody", {}, 4},
        };
        for (const auto& row : rows)
        {
            std::vector<Arg> args = {O(o)};
            args.insert(args.end(), row.sizes.begin(), row.sizes.end());
            EXPECT_EQ(Run(row.entry, args, native), Bs(true)) << row.entry;
            EXPECT_EQ(Run("getBodyType", {O(o)}, native), Ns({row.type})) << row.entry;
        }
    }
}

TEST_F(DynamicsBodies, CompositeBodiesAreBuiltFromTheirListOnce)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Add();
        // Adding a part neither creates a controller nor turns a sphere into a composite; both
        // cases are refused with false.
        EXPECT_EQ(Run("addCompositeBodyBoxGeometry", {O(o), 1, 1, 1, 0, 0, 0}, native), Bs(false)) << "no controller";
        ASSERT_EQ(Run("createSphereBody", {O(o), 1}, native), Bs(true));
        EXPECT_EQ(Run("addCompositeBodyBoxGeometry", {O(o), 1, 1, 1, 0, 0, 0}, native), Bs(false)) << "a sphere";
        DYNController* c = o->GetDYNController();
        // The sphere must really be built here, or its removal by createCompositeBody below would
        // prove nothing.
        Frames(1);
        ASSERT_NE(c->GetBody(), nullptr);

        EXPECT_EQ(Run("createCompositeBody", {O(o)}, native), Bs(true));
        EXPECT_EQ(c->GetBody(), nullptr) << "the sphere went";
        // Unlike the other creation entries, this one raises no build request, because an empty
        // composite has no geometry. The request comes from finalizeCompositeBody, which in turn
        // refuses an empty list.
        EXPECT_EQ(c->GetPending() & DYNController::kPendingCreateBody, 0u) << "nothing to build yet";
        EXPECT_EQ(Run("finalizeCompositeBody", {O(o)}, native), Bs(false)) << "an empty list";

        // Sizes made positive, offsets as given, in call order.
        EXPECT_EQ(Run("addCompositeBodySphereGeometry", {O(o), -0.5, -1, 0, 0}, native), Bs(true));
        EXPECT_EQ(Run("addCompositeBodyBoxGeometry", {O(o), -1, 2, -3, 0, -2, 0}, native), Bs(true));
        // The axis keeps only its low 8 bits, so 257 is stored as 1, while the radius and length
        // lose their signs and the offset keeps its own.
        EXPECT_EQ(Run("addCompositeBodyCapsuleGeometry", {O(o), -0.25, -1.5, 257, 1, 2, -3}, native), Bs(true));
        const struct
        {
            uint8_t type;
            Vector3 sizes, offset;
        } parts[] = {
            {1, Vector3(0.5f, 0, 0), Vector3(-1, 0, 0)},
            {2, Vector3(1, 2, 3), Vector3(0, -2, 0)},
            {3, Vector3(0.25f, 1.5f, 1), Vector3(1, 2, -3)},
        };
        ASSERT_EQ(c->GetCompositePartCount(), 3u);
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(c->GetCompositePartAt(i).type, parts[i].type) << i;
            EXPECT_EQ(c->GetCompositePartAt(i).offset, parts[i].offset) << i;
            // A sphere part uses only x, so its other two dimensions are left out of the
            // comparison.
            if (i == 0) { EXPECT_EQ(c->GetCompositePartAt(i).dimensions.x, parts[i].sizes.x); }
            else { EXPECT_EQ(c->GetCompositePartAt(i).dimensions, parts[i].sizes) << i; }
        }

        EXPECT_EQ(Run("finalizeCompositeBody", {O(o)}, native), Bs(true));
        EXPECT_NE(c->GetPending() & DYNController::kPendingCreateBody, 0u);
        Frames(1);
        const dBodyID body = c->GetBody();
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(GeometryCount(body), 3);

        // A composite body stays; later parts wait in the list and a second finalize builds
        // nothing over the body in place.
        EXPECT_EQ(Run("createCompositeBody", {O(o)}, native), Bs(true));
        EXPECT_EQ(c->GetCompositePartCount(), 3u);
        EXPECT_EQ(c->GetBody(), body);
        // The list and the built body may differ from here on: the part is accepted and counted as
        // the fourth, yet the body keeps the three geometries it was built with.
        EXPECT_EQ(Run("addCompositeBodySphereGeometry", {O(o), 1, 5, 5, 5}, native), Bs(true));
        EXPECT_EQ(Run("finalizeCompositeBody", {O(o)}, native), Bs(true));
        Frames(1);
        EXPECT_EQ(c->GetBody(), body);
        EXPECT_EQ(GeometryCount(body), 3);
        EXPECT_EQ(c->GetCompositePartCount(), 4u);

        // Starting again takes a new controller with an empty list.
        Run("destroyBody", {O(o)}, native);
        EXPECT_EQ(Run("createCompositeBody", {O(o)}, native), Bs(true));
        // c points to the controller that destroyBody removed, so the new one has to be fetched
        // from the object.
        ASSERT_NE(o->GetDYNController(), nullptr);
        EXPECT_EQ(o->GetDYNController()->GetCompositePartCount(), 0u);
    }
}

// ---- parameters ----

TEST_F(DynamicsBodies, SettersStoreTheirValueAndRaiseTheirPendingBits)
{
    // Each row starts after a stepping frame has emptied the pending word.
    struct Check
    {
        // Called with the object alone after the setter; its results show what was stored, which
        // may be a limited form of the argument.
        const char* getter;
        Results     results;
    };
    struct Row
    {
        const char*        setter;
        std::vector<Arg>   args;
        std::vector<Check> checks;
        // The whole pending word expected after the call, not just bits that must be among it.
        uint32_t           pending;
        // Marks entries that this test calls only through Lua; the native pass skips these rows.
        bool               luaOnly;
    };
    // Rows share one controller, so the order matters. Returning from the immovable mass to 10
    // both stores a mass and ends the kinematic state, giving 0x1 | 0x400000 = 0x400001, while
    // asking for a state already in force raises nothing. Negative values become 0, for vectors on
    // each axis separately, but there is no upper limit on bounce: 5 stays 5. The offset raises no
    // bit, and the centre of gravity offset still reads as zeros after being set.
    const Row rows[] = {
        {"setMass", {-5}, {{"getMass", Ns({0})}}, 0x1, false},
        {"setMass", {10}, {{"getMass", Ns({10})}}, 0x1, false},
        // Immovable: the stored mass stays and only the setting changes; again, nothing.
        {"setMass", {kInfiniteMass}, {{"isKinematic", Bs(true)}, {"getMass", Ns({10})}}, 0x400000, false},
        {"setMass", {kInfiniteMass}, {{"isKinematic", Bs(true)}, {"getMass", Ns({10})}}, 0, false},
        {"setMass", {10}, {{"isKinematic", Bs(false)}, {"getMass", Ns({10})}}, 0x400001, false},
        {"setKinematic", {Arg::Bool(true)}, {{"isKinematic", Bs(true)}}, 0x400000, false},
        {"setMass", {kInfiniteMass}, {{"isKinematic", Bs(true)}, {"getMass", Ns({10})}}, 0, false},
        {"setKinematic", {Arg::Bool(false)}, {{"isKinematic", Bs(false)}}, 0x400000, false},
        {"setKinematic", {Arg::Bool(true)}, {{"isKinematic", Bs(true)}}, 0x400000, false},
        {"setKinematic", {Arg::Bool(true)}, {{"isKinematic", Bs(true)}}, 0, false},
        {"setKinematic", {Arg::Bool(false)}, {{"isKinematic", Bs(false)}}, 0x400000, false},
        {"setFriction", {-1}, {{"getFriction", Ns({0})}}, 0x2, false},
        {"setBounce", {5}, {{"getBounce", Ns({5})}}, 0x8, false},
        {"setBounceThreshold", {-2}, {{"getBounceThreshold", Ns({0})}}, 0x10, false},
        {"setSoftness", {-1}, {{"getSoftness", Ns({0})}}, 0x4, true},
        {"setSoftness", {0.2}, {{"getSoftness", Ns({0.2})}}, 0x4, true},
        {"setLinearDamping", {0.5}, {{"getLinearDamping", Ns({0.5, 0.5, 0.5})}}, 0x20, false},
        {"setLinearDampingEx", {1, -2, 3}, {{"getLinearDamping", Ns({1, 0, 3})}}, 0x20, false},
        {"setAngularDamping", {-1}, {{"getAngularDamping", Ns({0, 0, 0})}}, 0x40, false},
        {"setAngularDampingEx", {-1, 2, 3}, {{"getAngularDamping", Ns({0, 2, 3})}}, 0x40, false},
        {"setOffset", {1, -2, 3}, {{"getOffset", Ns({1, -2, 3})}}, 0, false},
        {"setCenterOfGravityOffset", {4, 5, 6}, {{"getCenterOfGravityOffset", Ns({0, 0, 0})}}, 0, true},
    };
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Add(Vector3(native ? 10.0f : 0.0f, 0, 0));
        ASSERT_EQ(Run("createSphereBody", {O(o), 1}, native), Bs(true));
        DYNController* c = o->GetDYNController();
        for (const Row& row : rows)
        {
            if (native && row.luaOnly) continue;
            SCOPED_TRACE(std::string(row.setter) + " " + std::to_string(row.args[0].number));
            Frames(1);
            ASSERT_NE(c->GetBody(), nullptr);
            // The word must be empty beforehand, since the check after the setter compares it for
            // equality and a leftover bit would be blamed on this row.
            ASSERT_EQ(c->GetPending(), 0u);
            std::vector<Arg> args = {O(o)};
            args.insert(args.end(), row.args.begin(), row.args.end());
            EXPECT_EQ(Run(row.setter, args, native), Results());
            for (const Check& check : row.checks) EXPECT_EQ(Run(check.getter, {O(o)}, native), check.results) << check.getter;
            // Checked after the getters have run, so a getter that raised a bit would fail here
            // too.
            EXPECT_EQ(c->GetPending(), row.pending);
        }
    }
}

TEST_F(DynamicsBodies, AnImmovableMassKeepsAKinematicBodyWhereItIs)
{
    // A simulated ball with gravity made kinematic one way or the other; then the immovable
    // mass, and a mass that is not a number (stored as 0, the body still kinematic), each
    // followed by 60 frames in which the ball must not move.
    const struct
    {
        // The ways differ only in how the body first becomes kinematic; what follows must hold for
        // both.
        const char* what;
        const char* entry;
        Arg         value;
    } ways[] = {
        {"kinematic by the immovable mass", "setMass", kInfiniteMass},
        {"kinematic by the switch", "setKinematic", Arg::Bool(true)},
    };
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        // Each ball is placed 3 further along x, at -7 and -4 for Lua and at 13 and 16 for native,
        // so none stands in another's path.
        float x = native ? 10.0f : -10.0f;
        for (const auto& way : ways)
        {
            SCOPED_TRACE(way.what);
            Object* o = Add(Vector3(x += 3.0f, 5, 0));
            ASSERT_EQ(Run("createSphereBody", {O(o), 0.5}, native), Bs(true));
            Run("setMass", {O(o), 2}, native);
            Run("enableDynamics", {O(o), Arg::Bool(true)}, native);
            Run(way.entry, {O(o), way.value}, native);
            // The kinematic request is made before this frame, so the body is built kinematic and
            // does not fall even in its first step. The height is read only afterwards, as the
            // reference for all later frames.
            Frames(1);
            const dBodyID body = o->GetDYNController()->GetBody();
            ASSERT_NE(body, nullptr);
            const float y = Height(o);
            // The order explains the mass read at the end: the immovable value leaves the stored 2
            // alone, then the value that is not a number stores 0. An ordinary finite mass would
            // end the kinematic state; this one must not.
            for (const Arg& mass : {Arg(kInfiniteMass), Arg(kNaN)})
            {
                SCOPED_TRACE(mass.number);
                Run("setMass", {O(o), mass}, native);
                for (int i = 0; i < 60; ++i)
                {
                    Frames(1);
                    // Both the object and the ODE body are compared exactly, because gravity
                    // acting for even one step would move them. The assertion ends the test at the
                    // first frame that drifts.
                    ASSERT_EQ(Height(o), y) << "frame " << i;
                    ASSERT_EQ(float(dBodyGetPosition(body)[1]), y) << "frame " << i;
                }
                EXPECT_EQ(Run("isKinematic", {O(o)}, native), Bs(true));
                EXPECT_TRUE(dBodyIsKinematic(body));
            }
            EXPECT_EQ(Run("getMass", {O(o)}, native), Ns({0}));
        }
    }
}

TEST_F(DynamicsBodies, OffsetsThatAreNotFiniteAreRefusedAndHugeOnesKeptWithinTheWorld)
{
    // Each row on a fresh simulated ball whose offset was (0, -1, 0); then a ball joint to the
    // world, and the world steps.
    const double   inf  = std::numeric_limits<double>::infinity();
    // Bounds each component of an offset, and below also the joint anchor and the body's position.
    const float    kMax = DYNController::kMaximumPosition;
    const Vector3  before(0, -1, 0);
    // A component that is not finite refuses the whole triple, so (NaN, 0, 0) leaves (0, -1, 0) in
    // place. Finite components are limited one by one: (1e30, -3e38, 2) becomes (kMax, -kMax, 2).
    const struct
    {
        const char* what;
        double      x, y, z;
        Vector3     kept;
    } rows[] = {
        {"not a number", kNaN, 0, 0, before},
        {"+inf", inf, 0, 0, before},
        {"-inf", 0, 0, -inf, before},
        {"huge", 1e30, -3e38, 2, Vector3(kMax, -kMax, 2)},
    };
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        float x = native ? 10.0f : -10.0f;
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.what);
            Object* o = Add(Vector3(x += 3.0f, 5, 0));
            ASSERT_EQ(Run("createSphereBody", {O(o), 0.5}, native), Bs(true));
            Run("enableDynamics", {O(o), Arg::Bool(true)}, native);
            Run("enableCollisions", {O(o), Arg::Bool(true)}, native);
            Run("setOffset", {O(o), before.x, before.y, before.z}, native);
            Frames(1);
            {
                // Captured in its own scope, so that only the setOffset call is counted. Refusing
                // and limiting must each log exactly one entry.
                LogCapture log;
                Run("setOffset", {O(o), row.x, row.y, row.z}, native);
                EXPECT_EQ(log.Entries().size(), 1u);
            }
            EXPECT_EQ(Run("getOffset", {O(o)}, native), Ns({row.kept.x, row.kept.y, row.kept.z}));
            LogCapture log;
            ASSERT_EQ(Run("createBallJoint", {O(o), Arg::Nil(), "j"}, native), Bs(true));
            Frames(60);
            // Scripts name a joint by a string while the controller looks it up by a number, the
            // CRC32 of that string started from 0.
            const DYNJoint* joint = o->GetDYNController()->GetJoint(CRC32::ComputeString("j", 0));
            ASSERT_NE(joint, nullptr);
            ASSERT_NE(joint->joint, nullptr);
            dVector3 anchor;
            dJointGetBallAnchor(joint->joint, anchor);
            const dReal* p = dBodyGetPosition(o->GetDYNController()->GetBody());
            for (int i = 0; i < 3; ++i)
            {
                // A comparison with NaN is false, so this single test catches values that are not
                // numbers as well as those out of range.
                EXPECT_TRUE(std::fabs(anchor[i]) <= kMax) << "anchor " << i << ": " << anchor[i];
                EXPECT_TRUE(std::fabs(p[i]) <= kMax) << "body " << i << ": " << p[i];
            }
        }
    }
}

TEST_F(DynamicsBodies, ValuesSetBeforeTheBodyReachItWhenItIsBuilt)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        // Frames without a step keep the request and the value waiting.
        Object* light = Add(Vector3(native ? 10.0f : 0.0f, 0, 0));
        ASSERT_EQ(Run("createSphereBody", {O(light), 1}, native), Bs(true));
        Run("setMass", {O(light), 2}, native);
        // These frames are too short to step the world, so the body must still be missing after
        // three of them, although getMass already gives the value set.
        Frames(3, kShortFrame);
        ASSERT_EQ(light->GetDYNController()->GetBody(), nullptr);
        EXPECT_EQ(Run("getMass", {O(light)}, native), Ns({2}));
        Frames(1);
        ASSERT_NE(light->GetDYNController()->GetBody(), nullptr);
        EXPECT_FLOAT_EQ(BodyMass(light->GetDYNController()->GetBody()), 2.0f);

        // Immovable before the build: kinematic, of the stored mass.
        Object* still = Add(Vector3(native ? 10.0f : 0.0f, 5, 0));
        // No mass is set before the immovable one, so the controller still holds its default of
        // 75, and that is what the built body carries.
        ASSERT_EQ(Run("createBoxBody", {O(still), 1, 1, 1}, native), Bs(true));
        Run("setMass", {O(still), kInfiniteMass}, native);
        Frames(1);
        const dBodyID body = still->GetDYNController()->GetBody();
        ASSERT_NE(body, nullptr);
        EXPECT_TRUE(dBodyIsKinematic(body));
        EXPECT_FLOAT_EQ(BodyMass(body), 75.0f);
    }

    // A record whose stored mass is the immovable one gives a kinematic body of mass 1.
    Object* source = Add();
    ASSERT_TRUE(source->CreateDynamicsController());
    DYNController* s = source->GetDYNController();
    s->CreateSphereBody(1);
    // The setter entry does not store the immovable mass, so a record containing it is made by
    // saving this easily found value and exchanging its bytes. A float holds 123.25 exactly, which
    // makes the four bytes searched for certain.
    s->SetMass(123.25f);
    {
        File file;
        ASSERT_TRUE(file.OpenForWrite(dir.File("dynamics.bin").c_str()));
        ASSERT_TRUE(s->Save(file));
        // The file is closed before its content is read back, so that all the written bytes are
        // there to be searched.
        ASSERT_TRUE(file.Close());
    }
    std::string bytes = dir.ReadFile("dynamics.bin");
    const float mark = 123.25f, immovable = float(kInfiniteMass);
    // Finds the first place where the mark's four bytes occur, which must be the mass field. The
    // replacement has the same length, so every field after it keeps its position.
    const size_t at = bytes.find(std::string(reinterpret_cast<const char*>(&mark), 4));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, std::string(reinterpret_cast<const char*>(&immovable), 4));
    dir.WriteFile("dynamics.bin", bytes);
    Object* loaded = Add(Vector3(20, 0, 0));
    ASSERT_TRUE(loaded->CreateDynamicsController());
    {
        File file;
        ASSERT_TRUE(file.OpenForRead(dir.File("dynamics.bin").c_str()));
        ASSERT_TRUE(loaded->GetDYNController()->Load(file, 52));
    }
    // A loaded record does store the immovable value, and the getter returns it as it is. Being
    // kinematic follows from that stored mass here, as this controller was never switched.
    EXPECT_EQ(Run("getMass", {O(loaded)}, false), Ns({kInfiniteMass}));
    EXPECT_EQ(Run("isKinematic", {O(loaded)}, true), Bs(true));
    Frames(1);
    ASSERT_NE(loaded->GetDYNController()->GetBody(), nullptr);
    EXPECT_TRUE(dBodyIsKinematic(loaded->GetDYNController()->GetBody()));
    EXPECT_FLOAT_EQ(BodyMass(loaded->GetDYNController()->GetBody()), 1.0f);
}

TEST_F(DynamicsBodies, DestroyBodyTakesTheWholeControllerAndLeavesTheObjectWhereItWas)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Add(Vector3(native ? 10.0f : 0.0f, 5, 0));
        ASSERT_EQ(Run("createSphereBody", {O(o), 0.5}, native), Bs(true));
        Run("setMass", {O(o), 5}, native);
        // Without dynamics the body would not fall, and the object staying put after destroyBody
        // would show nothing.
        o->GetDYNController()->EnableDynamics(true);
        Frames(10);
        const float falling = Height(o);
        ASSERT_LT(falling, 5.0f) << "the body falls";

        Run("destroyBody", {O(o)}, native);
        EXPECT_FALSE(HasController(o));
        EXPECT_EQ(o->GetDYNController(), nullptr);
        uint32_t index;
        // Find reports success by its return value; index is only there because the call needs
        // somewhere to put the position.
        EXPECT_FALSE(scene->GetKindList(Scene::kListDynamics).Find(o, index)) << "the manager no longer visits it";
        EXPECT_EQ(Run("getMass", {O(o)}, native), Ns({0}));
        EXPECT_EQ(Run("getBodyType", {O(o)}, native), Nils(1));
        Frames(20);
        // Exact equality: the object neither goes on falling nor returns to its starting height of
        // 5.
        EXPECT_EQ(Height(o), falling);

        // Nothing of the old settings comes back.
        ASSERT_EQ(Run("createSphereBody", {O(o), 0.5}, native), Bs(true));
        // The mass is the default of 75 again and not the 5 set earlier, so the object got a fresh
        // controller.
        EXPECT_EQ(Run("getMass", {O(o)}, native), Ns({75}));
    }
}

TEST_F(DynamicsBodies, NeutralResultsWithoutAnObjectOrAController)
{
    // Counted before any call, to show at the end that none of the entries added an object to the
    // dynamics list.
    const uint32_t lists = scene->GetKindList(Scene::kListDynamics).GetCount();
    const Results  none;
    // Each row gives the entry, its arguments after the object, the result expected when there is
    // nothing to act on, and whether the entry is called from Lua alone. Getters give zeros, false
    // or nil in their usual number; setters give no results at all.
    ExpectNeutralResults({
        {"addCompositeBodySphereGeometry", {1, 0, 0, 0}, Bs(false), false},
        {"addCompositeBodyBoxGeometry", {1, 1, 1, 0, 0, 0}, Bs(false), false},
        {"addCompositeBodyCapsuleGeometry", {1, 1, 1, 0, 0, 0}, Bs(false), false},
        {"finalizeCompositeBody", {}, Bs(false), false},
        {"getBodyType", {}, Nils(1), false},
        {"getOffset", {}, Ns({0, 0, 0}), false},
        {"getLinearDamping", {}, Ns({0, 0, 0}), false},
        {"getAngularDamping", {}, Ns({0, 0, 0}), false},
        {"getMass", {}, Ns({0}), false},
        {"getFriction", {}, Ns({0}), false},
        {"getBounce", {}, Ns({0}), false},
        {"getBounceThreshold", {}, Ns({0}), false},
        {"getSoftness", {}, Ns({0}), true},
        {"isKinematic", {}, Bs(false), false},
        {"getCenterOfGravityOffset", {}, Ns({0, 0, 0}), true},
        {"destroyBody", {}, none, false},
        {"setOffset", {1, 2, 3}, none, false},
        {"setMass", {5}, none, false},
        {"setKinematic", {Arg::Bool(true)}, none, false},
        {"setFriction", {5}, none, false},
        {"setBounce", {5}, none, false},
        {"setBounceThreshold", {5}, none, false},
        {"setSoftness", {5}, none, true},
        {"setLinearDamping", {5}, none, false},
        {"setLinearDampingEx", {5, 5, 5}, none, false},
        {"setAngularDamping", {5}, none, false},
        {"setAngularDampingEx", {5, 5, 5}, none, false},
        {"setCenterOfGravityOffset", {5, 5, 5}, none, true},
    });

    // The create entries make nothing without an object.
    const uint32_t used = kernel.GetObjectFactory()->GetUsedCount();
    // Two kinds of unsuitable target are tried: a bad handle and a handle to the scene. The
    // creation entries must check what they were given before making a controller.
    for (bool native : {false, true})
        for (const Arg& target : {Bad(), SceneHandle()})
            for (const char* entry : {"createSphereBody", "createBoxBody", "createCapsuleBody", "createCompositeBody"})
                EXPECT_EQ(Run(entry, {target, 1, 1, 1}, native), Bs(false)) << entry << " " << How(native);
    EXPECT_EQ(kernel.GetObjectFactory()->GetUsedCount(), used);
    EXPECT_EQ(scene->GetKindList(Scene::kListDynamics).GetCount(), lists);
}

// ---- mends ----

TEST_F(DynamicsBodies, AControllerThatCannotBeAllocatedGivesFalse)
{
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        for (const char* entry : {"createSphereBody", "createBoxBody", "createCapsuleBody", "createCompositeBody"})
        {
            SCOPED_TRACE(entry);
            Object* o = Add();
            // The handle is made first, so that the controller is the call's first allocation.
            const Arg h = Arg::RawHandle(host->RegisterHandle(AIScriptHost::kHandleObject, o, false));
            Memory::FailNextAllocations(1);
            // The result is kept and checked only after the failure is switched off, so that the
            // test's own checks and messages can allocate.
            const Results r = Run(entry, {h, 1, 1, 1}, native);
            Memory::FailNextAllocations(0);
            EXPECT_EQ(r, Bs(false));
            EXPECT_FALSE(HasController(o));
            EXPECT_EQ(o->GetDYNController(), nullptr);
            // The same handle works on the second try, so the failed call left nothing behind that
            // would block a later one.
            EXPECT_EQ(Run(entry, {h, 1, 1, 1}, native), Bs(true));
            EXPECT_TRUE(HasController(o));
        }
    }
}

TEST_F(DynamicsBodies, CompositeListsStopAtWhatTheRecordCanCount)
{
    const uint32_t kMax = DYNController::kMaxCompositeParts;
    // 65,535 is the largest number that 16 bits can hold. The Lua loop below spells it out as a
    // literal, so this assertion also guards that loop against a changed limit.
    ASSERT_EQ(kMax, 65535u);
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        Object* o = Add();
        ASSERT_EQ(Run("createCompositeBody", {O(o)}, native), Bs(true));
        // One handle serves the whole filling loop.
        const uint32_t h = host->RegisterHandle(AIScriptHost::kHandleObject, o, false);
        uint32_t       added = 0;
        if (native)
        {
            const NativeAPIFunction add = FindNative("dynamics", "addCompositeBodySphereGeometry");
            VekX::AIVariable        in[5], out[1];
            in[0].SetHandle(h);
            // Fills the radius and all three offsets with 0.25, which is why the native pass piles
            // every part on one spot. The Lua loop moves each sphere one unit along x instead.
            for (int i = 1; i < 5; ++i) in[i].SetNumber(0.25f);
            // Counts a part only if the entry reports one result and that result is true, so a
            // refusal before the limit shows as a smaller total.
            for (uint32_t i = 0; i < kMax; ++i)
                if (add(5, in, out) == 1 && out[0].GetBoolean()) ++added;
        }
        else
        {
            // The numeric handle reaches Lua as light userdata; going through uintptr_t first
            // widens it to pointer size.
            lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
            lua_setglobal(lua, "h");
            ScriptCallRunner::LuaChunk chunk(lua, R"(
                local n = 0
                for i = 1, 65535 do
                  if dynamics.addCompositeBodySphereGeometry(h, 0.25, i, 0, 0) then n = n + 1 end
                end
                added = n
                return n)");
            ASSERT_TRUE(chunk.CallGivesNumber());
            // CallGivesNumber only tells that the chunk returned a number, so the count itself is
            // read from a global.
            lua_getglobal(lua, "added");
            added = uint32_t(lua_tonumber(lua, -1));
            lua_pop(lua, 1);
        }
        EXPECT_EQ(added, kMax);
        // The limit covers the list as a whole: with 65,535 spheres in it, a box or a capsule is
        // refused just like another sphere, and a full list can still be finalized.
        EXPECT_EQ(Run("addCompositeBodySphereGeometry", {O(o), 1, 0, 0, 0}, native), Bs(false));
        EXPECT_EQ(Run("addCompositeBodyBoxGeometry", {O(o), 1, 1, 1, 0, 0, 0}, native), Bs(false));
        EXPECT_EQ(Run("addCompositeBodyCapsuleGeometry", {O(o), 1, 1, 1, 0, 0, 0}, native), Bs(false));
        EXPECT_EQ(o->GetDYNController()->GetCompositePartCount(), kMax);
        EXPECT_EQ(Run("finalizeCompositeBody", {O(o)}, native), Bs(true));

        // The whole list steps, its parts colliding (natively all at one spot).
        Run("enableDynamics", {O(o), Arg::Bool(true)}, native);
        Run("enableCollisions", {O(o), Arg::Bool(true)}, native);
        Frames(2);
        const dBodyID body = o->GetDYNController()->GetBody();
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(GeometryCount(body), int(kMax));
        const float y = float(dBodyGetPosition(body)[1]);
        // The fall is measured from the centre of the parts. Natively every part is offset upward
        // by 0.25, so a comparison with the object's own height would be off by that much.
        EXPECT_LT(y, o->GetDYNController()->GetCompositeCentre().y) << "it falls";
        Run("destroyBody", {O(o)}, native);
    }
}

TEST_F(DynamicsBodies, ACompositeBodyStepsInTimeThatGrowsWithItsPartsNotTheirSquare)
{
    // Spheres all at one spot, each overlapping every other: only the parts' box against the
    // world is tested, never part against part. One frame after the one that builds the body.
    auto frameSeconds = [&](int parts) {
        Object* o = Add(Vector3(0, 50, 0));
        SetGlobalHandle("h", o);
        EXPECT_TRUE(RunLua("dynamics.createCompositeBody(h)\n"
                           "for i = 1, " + std::to_string(parts) + " do dynamics.addCompositeBodySphereGeometry(h, 0.25, 0, 0, 0) end\n"
                           "dynamics.finalizeCompositeBody(h)\n"
                           "dynamics.enableDynamics(h, true)\n"
                           "dynamics.enableCollisions(h, true)\n"
                           "return 0"));
        // Building the body is done in this frame, outside the timed one, so that only the cost of
        // stepping is compared.
        Frames(1);
        EXPECT_NE(o->GetDYNController()->GetBody(), nullptr);
        const double seconds = CostRatio::Seconds([&] { Frames(1); });
        // A body that did not step would be cheap for any number of parts, so the timing counts
        // only if the body fell.
        EXPECT_LT(Height(o), 50.0f) << "the body steps";
        // Removes the body, so that the 1,000 parts of the first measurement do not add to the
        // time of the second.
        EXPECT_TRUE(RunLua("dynamics.destroyBody(h) return 0"));
        return seconds;
    };
    const double small = frameSeconds(1000);
    const double large = frameSeconds(16000);
    // 16 times the parts may cost about 16 times as much; testing part against part would cost
    // about 16 x 16 = 256 times.
    EXPECT_TRUE(CostRatio::Check("composite body step, 16,000 parts against 1,000", small, large, 16.0));
}

TEST_F(DynamicsBodies, BodiesInsideACompositesBoundsCostWhatTheirPartsTouch)
{
    // A lattice of 16,385 small spheres, 32 x 32 a layer, one unit apart, in a composite body;
    // the other bodies stand half a unit off every lattice point, so nothing touches anything,
    // once inside the composite's bounds and once 138 units beside it. Only parts whose boxes
    // meet may be tested: inside may cost little more than beside.
    const char* const lattice = "local n = 0\n"
                                "for z = 0, 16 do for y = 0, 31 do for x = 0, 31 do\n"
                                "  if n < 16385 then dynamics.addCompositeBodySphereGeometry(%s, 0.2, x, y, z) n = n + 1 end\n"
                                "end end end\n";
    auto composite = [&](const char* name, Object* o) {
        SetGlobalHandle(name, o);
        // Receives the lattice text with the global's name filled in. snprintf cuts anything
        // beyond 255 characters, which would leave the Lua chunk broken, so the names passed here
        // must stay short. The loops offer 17 layers of 1,024 points and the n test stops at 16 x
        // 1,024 + 1 = 16,385.
        char parts[256];
        std::snprintf(parts, sizeof(parts), lattice, name);
        return RunLua(std::string("dynamics.createCompositeBody(") + name + ")\n" + parts + "dynamics.finalizeCompositeBody(" +
                      name + ")\ndynamics.enableDynamics(" + name + ", true)\ndynamics.enableCollisions(" + name +
                      ", true)\nreturn 0");
    };
    // Seconds of the given frames after the one that builds the bodies, which must all fall.
    auto frameSeconds = [&](const std::vector<Object*>& bodies, int frames) {
        // Builds the bodies outside the timed part; the starting heights are read after it.
        Frames(1);
        std::vector<float> heights;
        for (Object* o : bodies)
        {
            EXPECT_NE(o->GetDYNController()->GetBody(), nullptr);
            heights.push_back(Height(o));
        }
        const double seconds = CostRatio::Seconds([&] { Frames(frames); });
        for (size_t i = 0; i < bodies.size(); ++i)
        {
            Object* o = bodies[i];
            EXPECT_LT(Height(o), heights[i]) << "the body steps";
            // Confirms the layout: with no contacts on any body, the time measured is that of
            // finding out what might touch, not of solving contacts.
            EXPECT_EQ(o->GetDYNController()->GetLastContactCount(), 0u) << "nothing touches";
            // Clears the bodies away after each measurement, so that the next arrangement is timed
            // without them.
            o->DestroyDynamicsController();
        }
        return seconds;
    };

    // Two composites of 16,385 parts each; one frame.
    auto twoComposites = [&](float x) {
        Object* a = Add(Vector3(0, 50, 0));
        // With x at 0 the second lattice sits half a unit off the first on each axis. The nearest
        // centres are then sqrt(0.75), about 0.87, apart, more than the 0.4 at which two spheres
        // of radius 0.2 meet. A lattice spans only 31 units, so at 138 the bounds are well clear
        // of each other.
        Object* b = Add(Vector3(x + 0.5f, 50.5f, 0.5f));
        EXPECT_TRUE(composite("a", a) && composite("b", b));
        return frameSeconds({a, b}, 1);
    };
    const double apart = twoComposites(138.0f);
    const double inside = twoComposites(0.0f);
    // The number of parts is the same in both cases, so the expected ratio is 1: overlapping
    // bounds alone should not add noticeable cost.
    EXPECT_TRUE(CostRatio::Check("two composites of 16,385 parts, inside each other's bounds against apart", apart, inside, 1.0));

    // One composite of 16,385 parts and 1,024 sphere bodies, 16 x 16 x 4 two units apart.
    // Twenty frames: testing every body against every part cost sixteen times as much, which
    // over twenty frames stands well above the rule's second for a loaded machine.
    auto plainBodies = [&](float x) {
        Object* c = Add(Vector3(0, 50, 0));
        EXPECT_TRUE(composite("c", c));
        // The composite is in the list as well, so it is checked for falling and removed together
        // with the spheres.
        std::vector<Object*> bodies = {c};
        lua_newtable(lua);
        for (int i = 0; i < 1024; ++i)
        {
            // Splits i into a column, a row and a layer: 273 gives 273 % 16 = 1, 17 % 16 = 1 and
            // 273 / 256 = 1. The highest indices reach 30.5 in x and y and 6.5 in z from the
            // composite's corner, so with x at 0 every sphere is inside its bounds.
            bodies.push_back(Add(Vector3(x + 0.5f + 2.0f * float(i % 16), 50.5f + 2.0f * float(i / 16 % 16), 0.5f + 2.0f * float(i / 256))));
            lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleObject, bodies.back(), false))));
            // Takes the handle off the stack and leaves the table on top for the next round.
            // Indices start at 1 because the script walks the table with ipairs.
            lua_rawseti(lua, -2, i + 1);
        }
        lua_setglobal(lua, "plain");
        EXPECT_TRUE(RunLua("for _, o in ipairs(plain) do\n"
                           "  dynamics.createSphereBody(o, 0.2)\n"
                           "  dynamics.enableDynamics(o, true)\n"
                           "  dynamics.enableCollisions(o, true)\n"
                           "end\n"
                           "return 0"));
        return frameSeconds(bodies, 20);
    };
    const double beside = plainBodies(138.0f);
    const double within = plainBodies(0.0f);
    EXPECT_TRUE(CostRatio::Check("1,024 plain bodies inside a composite's bounds against beside it", beside, within, 1.0));
}

TEST_F(DynamicsBodies, ACompositeOfAThousandPartsRestsOnTheFloorAndCarriesOthers)
{
    // A slab of 10 x 10 x 10 boxes (4 x 1 x 4 in all) dropped on the ground; a composite pair
    // of cubes and a plain cube dropped on the slab. Parts meet the ground, the other
    // composite's parts and the plain body.
    Ground();
    Object* slab = Add(Vector3(0, 1, 0));
    Object* pair = Add(Vector3(0, 3, 0));
    // Set 1.3 along z, the cube covers 0.9 to 1.7 while the pair covers -0.4 to 0.4. They do not
    // touch each other, and both fit on the slab, which reaches from -2 to 2.
    Object* cube = Add(Vector3(0, 3, 1.3f));
    SetGlobalHandle("slab", slab);
    SetGlobalHandle("pair", pair);
    SetGlobalHandle("cube", cube);
    ASSERT_TRUE(RunLua(R"(
        dynamics.createCompositeBody(slab)
        for i = 0, 9 do
          for j = 0, 9 do
            for k = 0, 9 do
              dynamics.addCompositeBodyBoxGeometry(slab, 0.4, 0.1, 0.4, (i - 4.5) * 0.4, (j - 4.5) * 0.1, (k - 4.5) * 0.4)
            end
          end
        end
        dynamics.finalizeCompositeBody(slab)
        dynamics.createCompositeBody(pair)
        dynamics.addCompositeBodyBoxGeometry(pair, 0.8, 0.8, 0.8, -1, 0, 0)
        dynamics.addCompositeBodyBoxGeometry(pair, 0.8, 0.8, 0.8, 1, 0, 0)
        dynamics.finalizeCompositeBody(pair)
        dynamics.createBoxBody(cube, 0.8, 0.8, 0.8)
        for _, o in ipairs({slab, pair, cube}) do
          dynamics.enableDynamics(o, true)
          dynamics.enableCollisions(o, true)
        end
        return 0)"));
    Frames(180);
    ASSERT_EQ(slab->GetDYNController()->GetCompositePartCount(), 1000u);
    // The slab is 1 high, so its centre rests at 0.5. The cubes, 0.8 high, rest on its top at 1 +
    // 0.4 = 1.4.
    EXPECT_NEAR(Height(slab), 0.5f, 0.05f);
    EXPECT_NEAR(Height(pair), 1.4f, 0.05f);
    EXPECT_NEAR(Height(cube), 1.4f, 0.05f);
    for (Object* o : {slab, pair, cube})
    {
        const Quaternion turn = o->GetTransform().GetGlobalRotation();
        // Turns the quaternion into its angle in degrees. The absolute value is used because w and
        // -w describe the same turn, and the minimum keeps rounding above 1 from making acos
        // return NaN.
        EXPECT_LT(2.0f * std::acos(std::fmin(1.0f, std::fabs(turn.w))) * 57.29578f, 1.0f) << "lies flat";
    }
    // What the pair and the cube touch is the slab.
    for (Object* o : {pair, cube})
    {
        // Asserted and not merely expected, because the contact at index 0 asked for next exists
        // only if there is at least one.
        ASSERT_GT(Run("getLastCollisionContactCount", {O(o)}, false)[0].number, 0.0);
        const Results other = Run("getLastCollisionContactObjectAt", {O(o), 0}, false);
        ASSERT_EQ(other.size(), 1u);
        // A contact names the object that owns the part that was touched; the 1,000 parts have no
        // identity of their own here.
        EXPECT_EQ(other[0].target, slab);
    }
}

TEST_F(DynamicsBodies, PartsOfDifferentBodiesFindTheContactsOfTestingEveryPairOfParts)
{
    // A stack dropped on the ground: a plate of 16 x 16 small boxes, composites of 5, 5, 4, 6
    // and 6 flat boxes in a row, every other part set back, then a plain box. Parts meet the
    // ground, the parts of bodies of more, fewer and as many parts, and the plain box. The
    // figures were taken when every part was tested against every part of the other body: the
    // same contacts, found in the same order, step the stack the same to the last bit (an
    // order changed where two bodies have as many parts shows in the figures).
    Ground();
    std::vector<Object*> stack;
    // Lays out 16 x 16 boxes 0.1 apart and centred. For z, i - i % 16 is the start of the row: i =
    // 0 gives -120 / 160 = -0.75 and i = 255 gives (240 - 120) / 160 = 0.75.
    const std::string plate = "for i = 0, 255 do\n"
                              "  dynamics.addCompositeBodyBoxGeometry(h, 0.1, 0.3, 0.1, (i % 16 - 7.5) * 0.1, 0, (i - i % 16 - 120) / 160)\n"
                              "end\n";
    auto row = [](int parts, const char* setBack) {
        // Centres the row along x: with 5 parts the offsets run from -0.7 to 0.7 in steps of 0.35.
        // Odd parts are moved along z by setBack, which arrives as text because it is pasted into
        // the script.
        return "local n = " + std::to_string(parts) + "\n"
               "for i = 0, n - 1 do\n"
               "  dynamics.addCompositeBodyBoxGeometry(h, 0.35, 0.3, 0.9, (i - (n - 1) / 2) * 0.35, 0, (i % 2) * " + setBack + ")\n"
               "end\n";
    };
    // Listed from the bottom up, one unit apart so that nothing overlaps at the start. Creation
    // order is part of the test, since the figures depend on the order in which contacts are
    // found.
    const std::pair<Vector3, std::string> bodies[] = {
        {{0, 0.5f, 0}, plate},
        {{0.1f, 1.5f, 0.1f}, row(5, "0.1")},
        {{0, 2.5f, 0}, row(5, "-0.1")},
        {{-0.1f, 3.5f, 0}, row(4, "0.2")},
        {{0.05f, 4.5f, -0.1f}, row(6, "0.05")},
        {{0, 5.5f, 0.1f}, row(6, "-0.2")},
    };
    for (const auto& body : bodies)
    {
        stack.push_back(Add(body.first));
        // The global is reused for each body; the script runs before the next assignment, so it
        // acts on the body just added.
        SetGlobalHandle("h", stack.back());
        ASSERT_TRUE(RunLua("dynamics.createCompositeBody(h)\n" + body.second +
                           "dynamics.finalizeCompositeBody(h)\n"
                           "dynamics.enableDynamics(h, true)\n"
                           "dynamics.enableCollisions(h, true)\n"
                           "return 0"));
    }
    stack.push_back(Add(Vector3(0.1f, 6.5f, 0.1f)));
    SetGlobalHandle("f", stack.back());
    ASSERT_TRUE(RunLua("dynamics.createBoxBody(f, 0.5, 0.5, 0.5)\n"
                       "dynamics.enableDynamics(f, true)\n"
                       "dynamics.enableCollisions(f, true)\n"
                       "return 0"));
    Frames(90);
    // In the order of the stack, the plain box last. The heights fit flat layers 0.3 thick: about
    // 0.15, 0.45, 0.75 and so on, and the box of side 0.5 at about 1.8 + 0.25 = 2.05. A change to
    // shapes, masses, frame count or contact order requires new figures.
    const struct
    {
        uint32_t contacts;
        Vector3  position;
    } expected[] = {
        {645, {0.00354475155f, 0.150012568f, 0.00844431017f}},
        {151, {0.075204961f, 0.450231731f, 0.130478874f}},
        {65, {-0.00567517662f, 0.749010682f, 0.0072016865f}},
        {63, {-0.093473047f, 1.04818094f, -0.0226654932f}},
        {88, {0.0173856821f, 1.34725285f, -0.0757745355f}},
        {63, {0.0156117026f, 1.64589667f, 0.0945130661f}},
        {9, {0.0529949442f, 2.04529381f, 0.0957525894f}},
    };
    for (size_t i = 0; i < stack.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(stack[i]->GetDYNController()->GetLastContactCount(), expected[i].contacts);
        EXPECT_EQ(stack[i]->GetTransform().GetGlobalTranslation(), expected[i].position);
    }
}

TEST_F(DynamicsBodies, SizesAndMassesTheLibraryWouldAbortOnReachItAsTheMinimum)
{
    const float kMin = DYNController::kMinimumSize;
    const struct
    {
        const char*      what;
        const char*      entry;
        std::vector<Arg> args;
        // Log entries expected from creation and the building frame together.
        int              warnings;
        // Looks at the built ODE body, since the limits are applied to what the library receives.
        std::function<void(dBodyID)> check;
    } rows[] = {
        {"radius 0", "createSphereBody", {0}, 1, [&](dBodyID b) { EXPECT_FLOAT_EQ(float(dGeomSphereGetRadius(dBodyGetFirstGeom(b))), kMin); }},
        {"radius NaN", "createSphereBody", {kNaN}, 1, [&](dBodyID b) { EXPECT_FLOAT_EQ(float(dGeomSphereGetRadius(dBodyGetFirstGeom(b))), kMin); }},
        {"box size 0", "createBoxBody", {0, 1, 1}, 1,
         [&](dBodyID b) {
             dVector3 lengths;
             dGeomBoxGetLengths(dBodyGetFirstGeom(b), lengths);
             // Only the side of 0 is raised to the minimum; the side of 1 next to it passes
             // unchanged.
             EXPECT_FLOAT_EQ(float(lengths[0]), kMin);
             EXPECT_FLOAT_EQ(float(lengths[1]), 1.0f);
         }},
        {"capsule axis 7", "createCapsuleBody", {0.5, 1, 7}, 1,
         [&](dBodyID b) {
             // Along Z: the geometry carries no turn of its own.
             dQuaternion offset;
             dGeomGetOffsetQuaternion(dBodyGetFirstGeom(b), offset);
             // ODE capsules lie along their own Z, so another axis would need a turned geometry. A
             // first component of 1 is the identity quaternion, which shows that the unknown axis
             // 7 ended up as Z.
             EXPECT_DOUBLE_EQ(offset[0], 1.0);
             dMass m;
             dBodyGetMass(b, &m);
             // ODE stores the inertia matrix in rows of four, so I[0] is the moment about X and
             // I[10] the one about Z. A capsule turns most easily about its length, so the smaller
             // moment marks the long axis.
             EXPECT_LT(m.I[10], m.I[0]) << "the capsule's length runs along Z";
         }},
    };
    for (bool native : {false, true})
    {
        SCOPED_TRACE(How(native));
        float x = native ? 10.0f : 0.0f;
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.what);
            Object* o = Add(Vector3(x += 2.0f, 0, 0));
            std::vector<Arg> args = {O(o)};
            args.insert(args.end(), row.args.begin(), row.args.end());
            // Opened before the creation call, so that a warning is counted whether it comes from
            // that call or from building the body.
            LogCapture log;
            ASSERT_EQ(Run(row.entry, args, native), Bs(true));
            Frames(1);
            ASSERT_NE(o->GetDYNController()->GetBody(), nullptr);
            EXPECT_EQ(int(log.Entries().size()), row.warnings);
            row.check(o->GetDYNController()->GetBody());
        }

        // A built body given mass 0.
        Object* o = Add(Vector3(x += 2.0f, 0, 0));
        ASSERT_EQ(Run("createSphereBody", {O(o), 1}, native), Bs(true));
        // The body is built with its default mass first, so the 0 below has to reach a body that
        // already exists.
        Frames(1);
        {
            LogCapture log;
            Run("setMass", {O(o), 0}, native);
            Frames(1);
            EXPECT_EQ(log.Entries().size(), 1u);
            EXPECT_FLOAT_EQ(BodyMass(o->GetDYNController()->GetBody()), DYNController::kMinimumMass);
            // The controller keeps the 0 it was given; only the mass handed to ODE is raised to
            // the minimum.
            EXPECT_EQ(Run("getMass", {O(o)}, native), Ns({0}));
        }

        // A composite whose parts have no size: one warning for each part.
        Object* parts = Add(Vector3(x += 2.0f, 0, 0));
        LogCapture log;
        ASSERT_EQ(Run("createCompositeBody", {O(parts)}, native), Bs(true));
        ASSERT_EQ(Run("addCompositeBodySphereGeometry", {O(parts), 0, -1, 0, 0}, native), Bs(true));
        ASSERT_EQ(Run("addCompositeBodySphereGeometry", {O(parts), 0, 1, 0, 0}, native), Bs(true));
        ASSERT_EQ(Run("finalizeCompositeBody", {O(parts)}, native), Bs(true));
        Frames(1);
        const dBodyID body = parts->GetDYNController()->GetBody();
        ASSERT_NE(body, nullptr);
        // Each part is limited on its own, so two spheres of radius 0 give two warnings and still
        // become two geometries.
        EXPECT_EQ(log.Entries().size(), 2u);
        EXPECT_EQ(GeometryCount(body), 2);
        EXPECT_FLOAT_EQ(float(dGeomSphereGetRadius(dBodyGetFirstGeom(body))), kMin);
    }
}

// ---- performance ----

TEST_F(DynamicsBodies, GettersSettersAndAKeptBodyAllocateNothing)
{
    Object* o = Add();
    // The first creation makes the controller and needs memory, so it is done before allocations
    // are watched. The createSphereBody row below must repeat radius 1, or it would ask for a new
    // body instead of keeping this one.
    ASSERT_EQ(Run("createSphereBody", {O(o), 1}, false), Bs(true));
    ExpectNoAllocations(o, {
                               {"createSphereBody", {1}},
                               {"getBodyType", {}},
                               {"setOffset", {1, 2, 3}},
                               {"getOffset", {}},
                               {"setMass", {5}},
                               {"getMass", {}},
                               {"setKinematic", {Arg::Bool(false)}},
                               {"isKinematic", {}},
                               {"setFriction", {1}},
                               {"getFriction", {}},
                               {"setBounce", {1}},
                               {"getBounce", {}},
                               {"setBounceThreshold", {1}},
                               {"getBounceThreshold", {}},
                               {"setLinearDamping", {1}},
                               {"setLinearDampingEx", {1, 2, 3}},
                               {"getLinearDamping", {}},
                               {"setAngularDamping", {1}},
                               {"setAngularDampingEx", {1, 2, 3}},
                               {"getAngularDamping", {}},
                               {"setSoftness", {1}, true},
                               {"getSoftness", {}, true},
                               {"setCenterOfGravityOffset", {1, 2, 3}, true},
                               {"getCenterOfGravityOffset", {}, true},
                           });
}

// ---- end to end ----

TEST_F(DynamicsBodies, ModelsGiveFallingObjectsTheirBodiesAndTheyComeToRestOnTheGround)
{
    Ground();
    // Dynamics and collisions on, no body yet, as an object record may give them.
    auto ready = [&](float x) {
        // Starts 5 up with dynamics and collisions already on but no shape; the shape comes later
        // from each model's onInit and must keep both settings.
        Object* o = Add(Vector3(x, 5, 0));
        EXPECT_TRUE(o->CreateDynamicsController());
        o->GetDYNController()->EnableDynamics(true);
        o->GetDYNController()->EnableCollisions(true);
        return o;
    };
    Object* box       = ready(-8);
    Object* sphere    = ready(-4);
    Object* composite = ready(0);
    Object* offset    = ready(4);
    Object* stopped   = ready(8);
    // Makes a model with a single handler. The Lua function is defined under the model's own name,
    // as in Box.onInit, and the given body text can use h for the object it is attached to.
    auto init = [&](const char* name, const std::string& body) {
        return Model(name, {{"onInit", "function " + std::string(name) + ".onInit()\n  local h = this.getObject()\n" + body + "\nend"}});
    };
    Attach(box, init("Box", "dynamics.createBoxBody(h, 1, 1, 1)"));
    Attach(sphere, init("Ball", "dynamics.createSphereBody(h, -0.5)"));
    Attach(composite, init("Pair", "dynamics.createCompositeBody(h)\n"
                                   "dynamics.addCompositeBodySphereGeometry(h, 0.5, -1, 0, 0)\n"
                                   "dynamics.addCompositeBodySphereGeometry(h, 0.5, 1, 0, 0)\n"
                                   "dynamics.finalizeCompositeBody(h)"));
    Attach(offset, init("Low", "dynamics.createSphereBody(h, 0.5)\ndynamics.setOffset(h, 0, -1, 0)"));
    // This model also has an onStop handler that destroys the body, for checking that an object
    // can be halted in the middle of its fall.
    AIModel* stopper = Model("Stop", {{"onInit", "function Stop.onInit() dynamics.createSphereBody(this.getObject(), 0.5) end"},
                                      {"onStop", "function Stop.onStop() dynamics.destroyBody(this.getObject()) end"}});
    AIInstance* stopInstance = Attach(stopped, stopper);
    ASSERT_NE(stopInstance, nullptr);

    // Attaching alone does not create the bodies; this update runs onInit, and the checks after it
    // depend on that.
    scene->Update(kFrame, -1); // the models' onInit
    ASSERT_NE(stopped->GetDYNController(), nullptr);
    EXPECT_EQ(stopped->GetDYNController()->GetBodyType(), DYNController::kTypeSphere);
    SceneSeconds(0.5f);
    // Read while the object is still in the air. After destroyBody it must stay at exactly this
    // height while the others go on falling.
    const float hanging = Height(stopped);
    EXPECT_LT(hanging, 5.0f);
    ASSERT_TRUE(stopInstance->CallHandler("onStop", 0, nullptr));
    EXPECT_EQ(stopped->GetDYNController(), nullptr);
    SceneSeconds(1.5f);

    EXPECT_NEAR(Height(box), 0.5f, 0.05f);
    EXPECT_NEAR(Height(sphere), 0.5f, 0.05f);
    EXPECT_NEAR(Height(composite), 0.5f, 0.05f);
    const Quaternion turn = composite->GetTransform().GetGlobalRotation();
    EXPECT_LT(2.0f * std::acos(std::fmin(1.0f, std::fabs(turn.w))) * 57.29578f, 1.0f) << "the pair lies flat";
    // The body's centre is 1 below the object, so when the sphere of radius 0.5 lies on the ground
    // the object itself stands at 0.5 + 1 = 1.5.
    EXPECT_NEAR(Height(offset), 1.5f, 0.05f) << "its body hangs 1 below it";
    EXPECT_EQ(Height(stopped), hanging);
}
