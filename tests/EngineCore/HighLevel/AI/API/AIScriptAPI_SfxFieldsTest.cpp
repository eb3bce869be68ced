/*
 * Drives the sfx script entries for particle attractor fields, particle vortex fields and trails,
 * and checks the results together with the state they leave behind. Entries are called by name
 * through Run, in Lua and, except for the vortex entries, once more through the native adapter,
 * then compared with what the object's sfx attributes hold. Fields and trails are addressed by
 * their index in the object's lists, so the order of adding and removing decides which one a later
 * call reaches. The motion tests add a field, step the effects with Advance and read the
 * particles' velocities and positions. The drawing tests let an AI model's handler make the calls
 * and measure the lit pixels of rendered frames.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleAttractorField.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleVortexField.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "AIScriptAPI_SfxFixture.h"

namespace
{
// Passed as a script argument where a number is converted: a NaN shape type and a NaN damping must
// both come out as 0.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The entries of vortex fields: Lua only.
const char* const kVortexEntries[] = {
    "addParticleVortexField", "removeParticleVortexField", "removeAllParticleVortexFields", "setParticleVortexFieldStrength",
    "getParticleVortexFieldStrength", "setParticleVortexFieldOrbitalSpeed", "getParticleVortexFieldOrbitalSpeed",
    "setParticleVortexFieldOrbitalSpeedDamping", "getParticleVortexFieldOrbitalSpeedDamping", "setParticleVortexFieldRadialPull",
    "getParticleVortexFieldRadialPull", "setParticleVortexFieldRadialPullDamping", "getParticleVortexFieldRadialPullDamping",
    "setParticleVortexFieldAxialDrop", "getParticleVortexFieldAxialDrop", "setParticleVortexFieldAxialDropDamping",
    "getParticleVortexFieldAxialDropDamping", "setParticleVortexFieldPosition"};

// The mean distance of an emitter's living particles from a point.
float MeanDistance(const GFXParticleSystemInstance* e, const Vector3& point)
{
    // The sum is divided only when something lives, so an emitter without particles gives 0
    // instead of a division by zero. As 0 also reads as "at the point", callers must make sure of
    // living particles first.
    float sum = 0.0f;
    for (uint32_t i = 0; i < e->GetLiveCount(); ++i) sum += (e->GetParticles()[i].position - point).GetLength();
    return e->GetLiveCount() ? sum / float(e->GetLiveCount()) : 0.0f;
}
} // namespace

// Still particles spread over a sphere of radius 1 round the emitter.
class SfxFieldsTest : public SfxPackageTest
{
protected:
    // The recipe's default rate and speed of 0 stay, so nothing is emitted after the burst and
    // nothing moves by itself; any velocity seen later comes from a field.
    SystemRecipe Cloud()
    {
        SystemRecipe r;
        r.maxCount = 24;
        // A fraction of the maximum count: 1.0 asks for all 24 particles at once.
        r.burst    = 1.0f;
        r.shape    = GFXParticleSystem::kShapeSphere;
        r.radius   = 1.0f;
        return r;
    }
};

TEST_F(SfxFieldsTest, AttractorFieldsAreListedCountedAndTuned)
{
    // Both adapters go through the same steps on objects made anew in each pass, so indices start
    // again at 0 and nothing carries over from the Lua pass to the native one.
    for (bool native : {false, true})
    {
        // An object without emitters keeps its fields; the shape type is the low byte, unchecked.
        Object* bare = Effect(Vector3(0, 0, -5), 0, 0);
        EXPECT_EQ(Run("addParticleAttractorField", {O(bare), 0}, native), Bs(true)) << How(native);
        EXPECT_EQ(Run("getParticleAttractorFieldCount", {O(bare)}, native), Ns({1})) << How(native);
        // 257 is 0x101, whose low byte is 1; 3.9 loses its fraction and gives 3. A negative number
        // and NaN become 0: -1 does not wrap round to 255.
        const struct { double in; double shape; } shapes[] = {{1, 1}, {257, 1}, {-1, 0}, {kNaN, 0}, {3.9, 3}};
        for (const auto& s : shapes)
        {
            EXPECT_EQ(Run("addParticleAttractorField", {O(bare), s.in}, native), Bs(true)) << How(native) << s.in;
            // A new field goes to the end of the list. One field is there already, so the first
            // shape makes the count 2 and is read back at index 1.
            const double last = bare->GetSfxAttributes()->GetParticleAttractorFieldCount() - 1;
            EXPECT_EQ(Run("getParticleAttractorFieldShapeType", {O(bare), last}, native), Ns({s.shape})) << How(native) << s.in;
        }
        Run("removeAllParticleAttractorFields", {O(bare)}, native);
        EXPECT_EQ(Run("getParticleAttractorFieldCount", {O(bare)}, native), Ns({0})) << How(native);

        // Three fields, the second strengthened; removing the first moves it to index 0.
        for (int i = 0; i < 3; ++i) Run("addParticleAttractorField", {O(bare), 0}, native);
        Run("setParticleAttractorFieldStrength", {O(bare), 1, 3}, native);
        Run("setParticleAttractorFieldStrength", {O(bare), 2, -2}, native);
        // The pointer is kept to prove identity after the removal. Of fields A, B, C, removing
        // index 0 must leave B, C in that order; filling the gap with the last one would leave C,
        // B and fail the checks on strengths 3 and -2.
        ParticleAttractorField* second = bare->GetSfxAttributes()->GetParticleAttractorFieldAt(1);
        Run("removeParticleAttractorField", {O(bare), 0}, native);
        EXPECT_EQ(Run("getParticleAttractorFieldCount", {O(bare)}, native), Ns({2})) << How(native);
        EXPECT_EQ(bare->GetSfxAttributes()->GetParticleAttractorFieldAt(0), second) << How(native);
        EXPECT_EQ(Run("getParticleAttractorFieldStrength", {O(bare), 0}, native), Ns({3})) << How(native);
        EXPECT_EQ(Run("getParticleAttractorFieldStrength", {O(bare), 1}, native), Ns({-2})) << How(native) << "no clamp";
        // Two fields are left, at indices 0 and 1, so index 2 is the first one out of range and
        // the call must remove nothing.
        Run("removeParticleAttractorField", {O(bare), 2}, native);
        EXPECT_EQ(Run("getParticleAttractorFieldCount", {O(bare)}, native), Ns({2})) << How(native) << "an index at the count";

        // On two emitters each holds one reference more, given back when the field goes.
        Object* two = Effect(Vector3(0, 0, -5), 2, 0);
        // Asserted rather than expected, because the field is fetched and dereferenced straight
        // away.
        ASSERT_EQ(Run("addParticleAttractorField", {O(two), 0}, native), Bs(true));
        ParticleAttractorField* field = two->GetSfxAttributes()->GetParticleAttractorFieldAt(0);
        // Without this reference the removal below would drop the last one, and reading the count
        // afterwards would touch a freed field. The Release at the end of the pass pairs with it.
        field->AddRef(); // the test's own, to see the others go
        EXPECT_EQ(field->GetRefCount(), 4u) << How(native) << "the list, two emitters and the test";
        EXPECT_EQ(EmitterOf(two, 0)->GetFieldCount() + EmitterOf(two, 1)->GetFieldCount(), 2u) << How(native);
        Run("removeParticleAttractorField", {O(two), 0}, native);
        EXPECT_EQ(field->GetRefCount(), 1u) << How(native) << "only the test's is left";
        EXPECT_EQ(EmitterOf(two, 0)->GetFieldCount() + EmitterOf(two, 1)->GetFieldCount(), 0u) << How(native);
        field->Release();
    }
}

// An object at (10, 0, 0) turned a quarter about Y and scaled by 2, under a parent at (0, 5, 0).
TEST_F(SfxFieldsTest, AttractorPointsGoIntoAndOutOfTheObjectsSpace)
{
    for (bool native : {false, true})
    {
        Object* alone = Effect(Vector3(10, 0, 0), 0, 0);
        Run("addParticleAttractorField", {O(alone), 0}, native);
        // The last argument picks the space: 0 is global, 1 the parent's and 2 the object's own.
        // With a translation alone, global (10, 0, 0) less the object's (10, 0, 0) is the local
        // origin.
        Run("setParticleAttractorFieldPointPosition", {O(alone), 0, 10, 0, 0, 0}, native);
        EXPECT_TRUE(Near(alone->GetSfxAttributes()->GetParticleAttractorFieldAt(0)->GetLocalPoint(0), Vector3(0, 0, 0))) << How(native);
        EXPECT_TRUE(NearVector(Run("getParticleAttractorFieldPointPosition", {O(alone), 0, 2}, native), Vector3(0, 0, 0))) << How(native);
        EXPECT_TRUE(NearVector(Run("getParticleAttractorFieldPointPosition", {O(alone), 0, 0}, native), Vector3(10, 0, 0))) << How(native);

        Object* parent = Add(0, Vector3(0, 5, 0));
        Object* child  = Effect(Vector3(0, 0, 0), 0, 0);
        child->SetParent(parent, false);
        Transform& t = child->GetTransform();
        t.SetTranslation(Vector3(10, 0, 0), Transform::kParentSpace);
        Quaternion q;
        // The angles are in radians. The sign of the turn is of no concern to the checks on y and
        // length below; the way back through LocalToParent covers it.
        q.SetFromEulerAngles(0.0f, -1.5707964f, 0.0f);
        t.SetRotation(q, Transform::kParentSpace);
        t.SetScale(Vector3(2, 2, 2));
        // Global positions are converted through the global transform, so it is brought up to date
        // with the new parent, translation, rotation and scale before any point is set.
        child->UpdateGlobalTransform(true);
        Run("addParticleAttractorField", {O(child), 0}, native);
        // Three different components, so that swapped axes or a lost sign show up.
        const Vector3 p(3, 4, 5);
        // Each space must give back the point it was given. Parent space comes last on purpose:
        // the local point examined after the loop is the one this call stored. The two differ, as
        // global (3, 4, 5) is (3, -1, 5) under a parent at (0, 5, 0).
        for (double space : {0.0, 1.0})
        {
            Run("setParticleAttractorFieldPointPosition", {O(child), 0, p.x, p.y, p.z, space}, native);
            EXPECT_TRUE(NearVector(Run("getParticleAttractorFieldPointPosition", {O(child), 0, space}, native), p)) << How(native) << space;
        }
        // In parent space: (3, 4, 5) less the translation is (-7, 4, 5); unscaled (-3.5, 2, 2.5),
        // then turned back into the object's axes.
        const Vector3 local = child->GetSfxAttributes()->GetParticleAttractorFieldAt(0)->GetLocalPoint(0);
        // A turn about Y leaves y alone, so it is just (4 - 0) / 2 = 2. The turn also keeps the
        // length, which is the square root of 12.25 + 4 + 6.25, about 4.743.
        EXPECT_NEAR(local.y, 2.0f, 1e-5f) << How(native);
        EXPECT_NEAR(local.GetLength(), Vector3(-3.5f, 2.0f, 2.5f).GetLength(), 1e-5f) << How(native);
        Vector3 back = local;
        // Changes the vector in place, taking the stored point forward again by the object's own
        // transform. This fixes x and z, which the checks on y and length leave open.
        t.LocalToParent(back, true, true, true, true);
        EXPECT_TRUE(Near(back, p)) << How(native);
        EXPECT_TRUE(NearVector(Run("getParticleAttractorFieldPointPosition", {O(child), 0, 2}, native), local)) << How(native);
    }
}

TEST_F(SfxFieldsTest, VortexFieldsAreLuaOnly)
{
    // No native function may be found under any of these names, which is why the rest of this test
    // passes false to Run throughout.
    for (const char* entry : kVortexEntries) EXPECT_EQ(FindNative("sfx", entry), nullptr) << entry;
    Object* sfx = Effect(Vector3(0, 0, -5), 0, 0);
    EXPECT_EQ(Run("addParticleVortexField", {O(sfx)}, false), Bs(true));
    // These are endings: joined to getParticleVortexField or setParticleVortexField they give the
    // entry's name.
    const char* const properties[] = {"Strength", "OrbitalSpeed", "RadialPull", "AxialDrop"};
    const char* const dampings[]   = {"OrbitalSpeedDamping", "RadialPullDamping", "AxialDropDamping"};
    for (const char* p : properties)
        EXPECT_EQ(Run(std::string("getParticleVortexField") + p, {O(sfx), 0}, false), Ns({1})) << p << " of a new field";
    for (const char* p : dampings)
        EXPECT_EQ(Run(std::string("getParticleVortexField") + p, {O(sfx), 0}, false), Ns({0.05})) << p << " of a new field";
    // Dampings are kept within [0, 1]; the others take any value.
    const struct { double in, stored; } clamps[] = {{2, 1}, {-1, 0}, {kNaN, 0}, {0.25, 0.25}};
    // Both ends of the range are crossed, 2 giving 1 and -1 giving 0, while 0.25 passes unchanged.
    // NaN is a case of its own, since it compares false with both limits; it must be stored as 0.
    for (const char* p : dampings)
        for (const auto& c : clamps)
        {
            Run(std::string("setParticleVortexField") + p, {O(sfx), 0, c.in}, false);
            EXPECT_EQ(Run(std::string("getParticleVortexField") + p, {O(sfx), 0}, false), Ns({c.stored})) << p << " " << c.in;
        }
    // The value -1 would come back as 0 if the range of the dampings applied here too.
    for (const char* p : properties)
    {
        Run(std::string("setParticleVortexField") + p, {O(sfx), 0, -1}, false);
        EXPECT_EQ(Run(std::string("getParticleVortexField") + p, {O(sfx), 0}, false), Ns({-1})) << p;
    }
    // A second field, then the first removed: the second answers at index 0.
    Run("addParticleVortexField", {O(sfx)}, false);
    // The first field has a strength of -1 from the loop above and the second still has its
    // initial 1, so reading 1 at index 0 shows that the right one went.
    Run("removeParticleVortexField", {O(sfx), 0}, false);
    ASSERT_EQ(sfx->GetSfxAttributes()->GetParticleVortexFieldCount(), 1u);
    EXPECT_EQ(Run("getParticleVortexFieldStrength", {O(sfx), 0}, false), Ns({1}));
    Run("removeParticleVortexField", {O(sfx), 1}, false);
    EXPECT_EQ(sfx->GetSfxAttributes()->GetParticleVortexFieldCount(), 1u) << "an index at the count";
    Run("removeAllParticleVortexFields", {O(sfx)}, false);
    EXPECT_EQ(sfx->GetSfxAttributes()->GetParticleVortexFieldCount(), 0u);
}

// Still particles round an emitter, the object turned so that its Y axis is the world's Z axis.
// A vortex centred on the emitter, with neither pull nor drop, turns them about that axis:
// each gains a velocity across both the axis and its way out from it, all the same way round.
TEST_F(SfxFieldsTest, AVortexTurnsParticlesAboutTheObjectsYAxisThroughItsPosition)
{
    Object* sfx = Effect(Vector3(0, 0, -5), 1, 0, Cloud());
    Quaternion q;
    // A quarter turn about X takes the object's Y axis onto the world's Z axis, up or down; the
    // checks below accept either sign.
    q.SetFromEulerAngles(-1.5707964f, 0.0f, 0.0f);
    sfx->GetTransform().SetRotation(q, Transform::kParentSpace);
    sfx->UpdateGlobalTransform(true);
    Emitter* e = EmitterOf(sfx, 0);
    // Set in the object's space. The turn about X leaves it on the X axis, so the emitter's centre
    // in the world is (2, 0, -5).
    e->translation = Vector3(2, 0, 0);
    // The burst has to be out before the vortex is added, or there would be no particles to turn.
    Advance(sfx, 2);
    ASSERT_GT(e->GetLiveCount(), 8);

    Run("addParticleVortexField", {O(sfx)}, false);
    // A new field has a radial pull and an axial drop of 1. Both are set to 0 to leave the orbital
    // part alone; otherwise the velocities would have parts along the radius and the axis, and the
    // zero dot products below would fail.
    Run("setParticleVortexFieldRadialPull", {O(sfx), 0, 0}, false);
    Run("setParticleVortexFieldAxialDrop", {O(sfx), 0, 0}, false);
    Run("setParticleVortexFieldStrength", {O(sfx), 0, 10}, false);
    // Space 2 is the object's own, so the numbers are stored as given and match the emitter's
    // translation, which centres the vortex on the cloud.
    Run("setParticleVortexFieldPosition", {O(sfx), 0, 2, 0, 0, 2}, false);
    EXPECT_TRUE(Near(sfx->GetSfxAttributes()->GetParticleVortexFieldAt(0)->localPosition, Vector3(2, 0, 0)));
    // One step only: it gives the particles their velocities while they are still where those were
    // worked out. After another step they would have moved along the tangent, and the velocity
    // would no longer be square to the new radius.
    Advance(sfx, 1);

    Transform&    t    = sfx->GetTransform();
    const Vector3 axis = t.GetGlobalYAxis();
    Vector3       centre(2, 0, 0);
    // Converts in place, from the object's space to the world, where the particles' positions are.
    t.LocalToGlobal(centre, true, true, true, true);
    ASSERT_NEAR(std::fabs(axis.z), 1.0f, 1e-5f);
    int turns = 0, counted = 0;
    for (uint32_t i = 0; i < e->GetLiveCount(); ++i)
    {
        const GFXParticle& p      = e->GetParticles()[i];
        const Vector3      d      = p.position - centre;
        // Takes away the part of d along the axis, which must have unit length for this. With axis
        // (0, 0, 1) and d (0.6, 0, 0.3) the dot product is 0.3 and the radius (0.6, 0, 0).
        const Vector3      radial = d - axis * Vector3::Dot(d, axis);
        EXPECT_NEAR(Vector3::Dot(p.velocity, axis), 0.0f, 1e-4f) << i;
        EXPECT_NEAR(Vector3::Dot(p.velocity, radial), 0.0f, 1e-4f) << i;
        // Almost on the axis the radius is too short to tell a way round, so such a particle takes
        // part in the two checks above but is not counted.
        if (radial.GetLength() < 0.1f) continue;
        ASSERT_GT(p.velocity.GetLength(), 1e-3f) << i;
        // The sign tells the way round: radius (1, 0, 0) and velocity (0, 2, 0) have the cross
        // product (0, 0, 2), which along axis (0, 0, 1) is positive and adds 1.
        turns += Vector3::Dot(Vector3::Cross(radial, p.velocity), axis) > 0.0f ? 1 : -1;
        ++counted;
    }
    // Without this, a cloud whose particles were all skipped would pass the next check as 0 equal
    // to 0.
    EXPECT_GT(counted, 4);
    // The sum reaches the count only if all signs agree: of 20 particles, one turning the other
    // way would give 19 - 1 = 18. Which way they turn is left open.
    EXPECT_EQ(std::abs(turns), counted) << "all one way round";
}

// An attractor beside a cloud of still particles draws them in; one of another shape moves
// none; once removed, the particles keep the velocity they had.
TEST_F(SfxFieldsTest, AnAttractorDrawsParticlesTowardsItsPoint)
{
    for (bool native : {false, true})
    {
        Object*  sfx = Effect(Vector3(0, 0, -5), 1, 0, Cloud());
        Emitter* e   = EmitterOf(sfx, 0);
        Advance(sfx, 2);
        ASSERT_GT(e->GetLiveCount(), 8);
        // In world space, 4 to the right of the cloud's centre and so well outside its radius of
        // 1.
        const Vector3 point(4, 0, -5);

        // Adding accepts shape type 1 like any other. The field gets the same point and strength
        // as the one of type 0 below, so only the type can account for the difference.
        Run("addParticleAttractorField", {O(sfx), 1}, native);
        Run("setParticleAttractorFieldPointPosition", {O(sfx), 0, point.x, point.y, point.z, 0}, native);
        Run("setParticleAttractorFieldStrength", {O(sfx), 0, 50}, native);
        Advance(sfx, 2);
        for (uint32_t i = 0; i < e->GetLiveCount(); ++i)
            EXPECT_TRUE(Near(e->GetParticles()[i].velocity, Vector3(0, 0, 0), 0.0f)) << How(native) << "shape type 1 moves nothing";
        // Takes the field out so that the next one gets index 0, the index used in the calls that
        // follow.
        Run("removeParticleAttractorField", {O(sfx), 0}, native);

        Run("addParticleAttractorField", {O(sfx), 0}, native);
        Run("setParticleAttractorFieldPointPosition", {O(sfx), 0, point.x, point.y, point.z, 0}, native);
        Run("setParticleAttractorFieldStrength", {O(sfx), 0, 50}, native);
        // A field changes velocities: the first step gives them, the following ones move.
        Advance(sfx, 1);
        // Measured after the first step, not before it: that step leaves the particles in place,
        // so a distance taken earlier would equal the next one and break the strict comparison.
        float distance = MeanDistance(e, point);
        for (int frame = 0; frame < 4; ++frame)
        {
            Advance(sfx, 1);
            const float now = MeanDistance(e, point);
            EXPECT_LT(now, distance) << How(native) << "frame " << frame;
            distance = now;
        }
        Run("removeAllParticleAttractorFields", {O(sfx)}, native);
        std::vector<Vector3> velocities;
        // Copied by value and after the removal, since the updates below work on the emitter's own
        // particles.
        for (uint32_t i = 0; i < e->GetLiveCount(); ++i) velocities.push_back(e->GetParticles()[i].velocity);
        Advance(sfx, 2);
        // Index i must mean the same particle before and after. That holds because none is emitted
        // at a rate of 0 and none dies within a 32 s life; the assertion also keeps the loop
        // within the copied velocities.
        ASSERT_EQ(e->GetLiveCount(), velocities.size());
        for (uint32_t i = 0; i < e->GetLiveCount(); ++i)
            EXPECT_TRUE(Near(e->GetParticles()[i].velocity, velocities[i], 0.0f)) << How(native) << "removed: velocity kept " << i;
    }
}

TEST_F(SfxFieldsTest, TrailsAnchorsAndRunState)
{
    for (bool native : {false, true})
    {
        Object* sfx = Effect(Vector3(10, 0, 0), 2, 2);
        Trail*  a   = TrailOf(sfx, 0);
        Trail*  b   = TrailOf(sfx, 1);
        EXPECT_EQ(Run("getTrailCount", {O(sfx)}, native), Ns({2})) << How(native);

        // Anchors set in world space are kept in the object's; the points laid take them.
        Run("setTrailAnchor0At", {O(sfx), 1, 10, 1, 0, 0}, native);
        Run("setTrailAnchor1At", {O(sfx), 1, 10, -1, 0, 0}, native);
        // Given in the object's space, so it is stored as it is. The two world points above lose
        // the object's (10, 0, 0) instead: (10, 1, 0) becomes (0, 1, 0).
        Run("setTrailAnchor0At", {O(sfx), 0, 0, 2, 0, 2}, native);
        EXPECT_TRUE(Near(b->anchor0, Vector3(0, 1, 0))) << How(native);
        EXPECT_TRUE(Near(b->anchor1, Vector3(0, -1, 0))) << How(native);
        EXPECT_TRUE(Near(a->anchor0, Vector3(0, 2, 0))) << How(native);
        // Four steps make 0.2 s, and at a point every 0.04 s that is enough for the trail to lay
        // more than one.
        Advance(sfx, 4);
        ASSERT_GT(b->GetPointCount(), 1);
        // Points run from oldest to newest, so the last index is the newest. Its edges are in
        // world space, the local anchors moved by (10, 0, 0).
        const GFXTrailPoint& newest = b->GetPoint(b->GetPointCount() - 1u);
        EXPECT_TRUE(Near(newest.edgeA, Vector3(10, 1, 0)) && Near(newest.edgeB, Vector3(10, -1, 0))) << How(native);

        // Starting a running trail changes nothing.
        const uint32_t state  = a->GetStateFlags();
        // A restart would drop the points already laid, which the flags alone might not show. The
        // same count later proves that this trail runs on while the other is paused.
        const uint16_t points = a->GetPointCount();
        Run("startTrailAt", {O(sfx), 0}, native);
        EXPECT_EQ(a->GetStateFlags(), state) << How(native);
        EXPECT_EQ(a->GetPointCount(), points) << How(native);

        // Paused, the newest point breaks off and no longer follows the anchors.
        Run("pauseTrailAt", {O(sfx), 1}, native);
        EXPECT_TRUE(b->IsPaused()) << How(native);
        // Counted after the pause, so it is the final number. It serves as the index of the
        // broken-off point and as the mark the trail must pass once started again.
        const uint16_t laid = b->GetPointCount();
        EXPECT_EQ(b->GetPoint(laid - 1u).brk, 1) << How(native);
        // Moved by 2 so that a point still following the anchors would have its edge at (12, 1, 0)
        // instead of (10, 1, 0).
        sfx->GetTransform().SetTranslation(Vector3(12, 0, 0), Transform::kGlobalSpace);
        sfx->UpdateGlobalTransform(true);
        // These 0.15 s would be enough for a running trail to lay more points, and none expires
        // within its 10 s life, so an equal count means that none was laid.
        Advance(sfx, 3);
        EXPECT_EQ(b->GetPointCount(), laid) << How(native) << "no new point";
        EXPECT_TRUE(Near(b->GetPoint(laid - 1u).edgeA, Vector3(10, 1, 0))) << How(native) << "left where it was";
        EXPECT_GT(a->GetPointCount(), points) << How(native) << "the other runs on";

        // Stopped: no point at once, reset by the next update, paused until started.
        Run("stopTrailAt", {O(sfx), 0}, native);
        EXPECT_EQ(a->GetPointCount(), 0) << How(native);
        Advance(sfx, 3);
        EXPECT_EQ(a->GetPointCount(), 0) << How(native);
        EXPECT_TRUE(a->IsPaused()) << How(native);
        // The number of points cannot show this, being 0 both before and after the updates, so the
        // flag itself is read.
        EXPECT_EQ(a->GetStateFlags() & Trail::kStateRestartPending, 0u) << How(native);

        // The All entries act on both.
        Run("startAllTrails", {O(sfx)}, native);
        Advance(sfx, 3);
        EXPECT_GT(a->GetPointCount(), 0) << How(native);
        // A paused trail goes on from the points it has, hence more than before, while the stopped
        // one above begins again from none.
        EXPECT_GT(b->GetPointCount(), laid) << How(native);
        Run("pauseAllTrails", {O(sfx)}, native);
        EXPECT_TRUE(a->IsPaused() && b->IsPaused()) << How(native);
        Run("stopAllTrails", {O(sfx)}, native);
        // Neither count can be negative, so a sum of 0 means that both are 0.
        EXPECT_EQ(a->GetPointCount() + b->GetPointCount(), 0) << How(native);
    }
}

// A light, handle 0, a handle past the table, and an index at the count of each list.
TEST_F(SfxFieldsTest, NeutralResultsAndCallsThatChangeNothing)
{
    Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
    Object* sfx   = Effect(Vector3(0, 0, -5), 1, 2);
    ObjectSfxAttributes* attributes = sfx->GetSfxAttributes();
    // One field of each kind is added directly on the attributes, so that the calls under test
    // have something they could wrongly change.
    ASSERT_NE(attributes->AddParticleAttractorField(0), ObjectSfxAttributes::kInvalidField);
    ASSERT_NE(attributes->AddParticleVortexField(), ObjectSfxAttributes::kInvalidField);
    Advance(sfx, 3);
    struct Target
    {
        Arg    handle;
        double attractor, vortex, trail; // the index each list's entries get
    };
    // The first three rows use index 0, which the sfx object would accept, so only the handle can
    // cause the refusal. The last row has a good handle and, with one attractor, one vortex and
    // two trails, the indices 1, 1 and 2, each just past its list.
    const Target targets[] = {{O(light), 0, 0, 0}, {Arg::RawHandle(0), 0, 0, 0}, {Arg::RawHandle(100000), 0, 0, 0}, {O(sfx), 1, 1, 2}};
    enum List { kNone, kAttractor, kVortex, kTrail };
    // Arguments are put together as the handle, the index if the entry has a list, then the rest.
    // The neutral result is what a refused call must return, down to the number of values.
    struct Entry
    {
        const char*      entry;
        List             list;
        std::vector<Arg> rest;
        Results          neutral;
        bool             lua; // Lua only
    };
    // The entries that add a field stand here because they return a value, false when refused. A
    // refused getter gives a nil for each value it would have returned, so a point position gives
    // three.
    const Entry getters[] = {
        {"addParticleAttractorField", kNone, {0}, Bs(false), false},
        {"addParticleVortexField", kNone, {}, Bs(false), true},
        {"getParticleAttractorFieldCount", kNone, {}, Ns({0}), false},
        {"getTrailCount", kNone, {}, Ns({0}), false},
        {"getParticleAttractorFieldShapeType", kAttractor, {}, Nils(1), false},
        {"getParticleAttractorFieldStrength", kAttractor, {}, Nils(1), false},
        {"getParticleAttractorFieldPointPosition", kAttractor, {0}, Nils(3), false},
        {"getParticleVortexFieldStrength", kVortex, {}, Nils(1), true},
        {"getParticleVortexFieldOrbitalSpeed", kVortex, {}, Nils(1), true},
        {"getParticleVortexFieldOrbitalSpeedDamping", kVortex, {}, Nils(1), true},
        {"getParticleVortexFieldRadialPull", kVortex, {}, Nils(1), true},
        {"getParticleVortexFieldRadialPullDamping", kVortex, {}, Nils(1), true},
        {"getParticleVortexFieldAxialDrop", kVortex, {}, Nils(1), true},
        {"getParticleVortexFieldAxialDropDamping", kVortex, {}, Nils(1), true},
    };
    // The values are ones the entries would accept and differ from those the object holds, such as
    // 5 against a strength of 1, so a call that got through would show in the checks at the end.
    const Entry setters[] = {
        {"removeParticleAttractorField", kAttractor, {}, {}, false},
        {"removeParticleVortexField", kVortex, {}, {}, true},
        {"setParticleAttractorFieldStrength", kAttractor, {5}, {}, false},
        {"setParticleAttractorFieldPointPosition", kAttractor, {1, 2, 3, 2}, {}, false},
        {"setParticleVortexFieldStrength", kVortex, {5}, {}, true},
        {"setParticleVortexFieldOrbitalSpeed", kVortex, {5}, {}, true},
        {"setParticleVortexFieldOrbitalSpeedDamping", kVortex, {0.5}, {}, true},
        {"setParticleVortexFieldRadialPull", kVortex, {5}, {}, true},
        {"setParticleVortexFieldRadialPullDamping", kVortex, {0.5}, {}, true},
        {"setParticleVortexFieldAxialDrop", kVortex, {5}, {}, true},
        {"setParticleVortexFieldAxialDropDamping", kVortex, {0.5}, {}, true},
        {"setParticleVortexFieldPosition", kVortex, {1, 2, 3, 2}, {}, true},
        {"setTrailAnchor0At", kTrail, {1, 2, 3, 2}, {}, false},
        {"setTrailAnchor1At", kTrail, {1, 2, 3, 2}, {}, false},
        {"startTrailAt", kTrail, {}, {}, false},
        {"pauseTrailAt", kTrail, {}, {}, false},
        {"stopTrailAt", kTrail, {}, {}, false},
        {"removeAllParticleAttractorFields", kNone, {}, {}, false},
        {"removeAllParticleVortexFields", kNone, {}, {}, true},
        {"startAllTrails", kNone, {}, {}, false},
        {"pauseAllTrails", kNone, {}, {}, false},
        {"stopAllTrails", kNone, {}, {}, false},
    };
    ParticleAttractorField* attractor = attributes->GetParticleAttractorFieldAt(0);
    ParticleVortexField*    vortex    = attributes->GetParticleVortexFieldAt(0);
    // Set apart from the (1, 2, 3) that the setter would write and from the origin.
    attractor->SetLocalPoint(0, Vector3(7, 8, 9));
    // No update runs between here and the final checks, so the counts must come out exactly equal.
    const uint16_t points[2] = {TrailOf(sfx, 0)->GetPointCount(), TrailOf(sfx, 1)->GetPointCount()};
    // With no points to lose, a stop that wrongly got through would go unnoticed.
    ASSERT_GT(points[0], 0);
    for (bool native : {false, true})
        for (const Target& t : targets)
        {
            // Only the row for the sfx object has a trail index other than 0, so this tells it
            // from the rows with a useless handle.
            const bool atCount = t.trail != 0;
            for (const Entry* table : {getters, setters})
            {
                // The arrays have become pointers in the loop's list and no longer know their
                // length, so it is taken from whichever array the pointer matches.
                const size_t count = table == getters ? sizeof getters / sizeof *getters : sizeof setters / sizeof *setters;
                for (size_t k = 0; k < count; ++k)
                {
                    const Entry& g = table[k];
                    // Lua-only entries have no native function to call. Entries without an index
                    // are left out for the sfx object: nothing would be wrong with such a call,
                    // and removing all fields or stopping all trails would really happen.
                    if ((native && g.lua) || (atCount && g.list == kNone)) continue;
                    std::vector<Arg> args = {t.handle};
                    if (g.list == kAttractor) args.push_back(t.attractor);
                    if (g.list == kVortex) args.push_back(t.vortex);
                    if (g.list == kTrail) args.push_back(t.trail);
                    // For setTrailAnchor0At on the sfx object this makes the handle, 2, then 1, 2,
                    // 3, 2: the index, the point and its space.
                    args.insert(args.end(), g.rest.begin(), g.rest.end());
                    EXPECT_EQ(Run(g.entry, args, native), g.neutral) << How(native) << g.entry;
                }
            }
        }
    // Asserted first, as the pointers kept from before the calls are only good to read while both
    // fields are still in their lists.
    ASSERT_EQ(attributes->GetParticleAttractorFieldCount(), 1u);
    ASSERT_EQ(attributes->GetParticleVortexFieldCount(), 1u);
    EXPECT_EQ(attractor->GetStrength(), 1.0f);
    EXPECT_TRUE(Near(attractor->GetLocalPoint(0), Vector3(7, 8, 9), 0.0f));
    EXPECT_EQ(vortex->GetStrength(), 1.0f);
    EXPECT_EQ(vortex->orbitalSpeed, 1.0f);
    EXPECT_EQ(vortex->radialPullDamping, 0.05f);
    EXPECT_TRUE(Near(vortex->localPosition, Vector3(0, 0, 0), 0.0f));
    EXPECT_EQ(TrailOf(sfx, 0)->GetPointCount(), points[0]);
    EXPECT_EQ(TrailOf(sfx, 1)->GetPointCount(), points[1]);
    EXPECT_FALSE(TrailOf(sfx, 0)->IsPaused() || TrailOf(sfx, 1)->IsPaused());
    // An anchor nobody set has this value; the setter would have written (1, 2, 3).
    EXPECT_TRUE(Near(TrailOf(sfx, 0)->anchor1, Vector3(0, 0, -1), 0.0f));
    // The light must not have become an sfx object through any of the calls.
    EXPECT_EQ(light->GetKindFlags(), uint32_t(ObjectAttributes::kTypeLight));
}

TEST_F(SfxFieldsTest, FieldSettersAndGettersAllocateNothing)
{
    Object* sfx = Effect(Vector3(0, 0, -5), 2, 0);
    ASSERT_NE(sfx->GetSfxAttributes()->AddParticleAttractorField(0), ObjectSfxAttributes::kInvalidField);
    ASSERT_NE(sfx->GetSfxAttributes()->AddParticleVortexField(), ObjectSfxAttributes::kInvalidField);
    // The chunk below reads this global, so it has to be set before the chunk runs. The sum it
    // returns is there because the helper requires a number.
    SetGlobalHandle("hSfx", sfx);
    ExpectLuaAllocatesNothing(R"(
        local n = 0
        for i = 1, 10000 do
          sfx.setParticleAttractorFieldStrength(hSfx, 0, 2)
          n = n + sfx.getParticleVortexFieldOrbitalSpeed(hSfx, 0)
        end
        return n)");
    const NativeAPIFunction set = FindNative("sfx", "setParticleAttractorFieldStrength");
    ASSERT_NE(set, nullptr);
    // The function, the variables and the handle are all ready before the watch begins, so only
    // the calls in the loop are measured.
    VekX::AIVariable in[3], out[1];
    in[0].SetHandle(host->RegisterHandle(AIScriptHost::kHandleObject, sfx, false));
    in[1].SetNumber(0);
    in[2].SetNumber(3);
    ScriptCallRunner::NoAllocationWatch watch;
    for (int i = 0; i < 10000; ++i) set(3, in, out);
    watch.Check();
    // The Lua loop left a strength of 2, so reading 3 proves that the native calls reached the
    // field.
    EXPECT_EQ(sfx->GetSfxAttributes()->GetParticleAttractorFieldAt(0)->GetStrength(), 3.0f);
}

// The pictures: red particles on black, white trails.
class SfxFieldsDrawTest : public SfxFieldsTest
{
protected:
    bool Lit(int x, int y) { return Pixel(x, y) != std::vector<int>{0, 0, 0}; }
    // The mean row of the lit pixels, from the bottom; -1 for none.
    float MeanLitRow()
    {
        float sum = 0.0f;
        int   n   = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (Lit(x, y))
                {
                    sum += float(y);
                    ++n;
                }
        return n ? sum / float(n) : -1.0f;
    }
    // The rightmost lit column of the middle row; -1 for none.
    int RightmostLitColumn()
    {
        // Goes from the right edge inwards, so the first lit pixel is the answer. Only the middle
        // row is looked at, so a band has to cross it to be seen.
        for (int x = kSize - 1; x >= 0; --x)
            if (Lit(x, kSize / 2)) return x;
        return -1;
    }
};

// A fountain's still spray along a line below the middle of the picture; its AI model's onInit
// adds an attractor above it, and the drawn particles rise frame by frame.
TEST_F(SfxFieldsDrawTest, AnAttractorAModelAddsBendsTheDrawnParticlesTowardsIt)
{
    SystemRecipe spray;
    spray.maxCount = 24;
    spray.burst    = 1.0f;
    spray.color    = 0xFF0000FF;
    spray.size     = 0.4f;
    spray.shape    = GFXParticleSystem::kShapeLine;
    spray.radius   = 1.5f;
    Object* fountain = Effect(Vector3(0, -1.5f, -6), 1, 0, spray);
    Frame();
    Frame();
    const float still = MeanLitRow();
    // MeanLitRow gives -1 for an empty picture, which would make the comparisons below
    // meaningless.
    ASSERT_GE(still, 0.0f) << "the spray is in the picture";
    Frame();
    // Exact equality is the control: with the picture unchanged from frame to frame, a later rise
    // can only come from the attractor.
    ASSERT_EQ(MeanLitRow(), still) << "nothing moves it by itself";

    // The point is at the fountain's depth and 3 above it, from y -1.5 to 1.5, so the pull is
    // mainly upwards. The field is added first because the two setters address it by index 0.
    const std::string onInit = "function Fountain.onInit()\n"
                               "  local o = this.getObject()\n"
                               "  sfx.addParticleAttractorField(o, sfx.kShapeTypePoint)\n"
                               "  sfx.setParticleAttractorFieldStrength(o, 0, 200)\n"
                               "  sfx.setParticleAttractorFieldPointPosition(o, 0, 0, 1.5, -6, object.kGlobalSpace)\n"
                               "end";
    ASSERT_NE(RunModel(fountain, "Fountain", {{"onInit", onInit}}), nullptr);
    Frame(); // onInit, and the first pull on the particles' velocities
    float row = MeanLitRow();
    for (int f = 0; f < 3; ++f)
    {
        Frame();
        const float now = MeanLitRow();
        EXPECT_GT(now, row) << "frame " << f;
        row = now;
    }
    // Asks for more than two rows in all, so that tiny rises from frame to frame are not enough.
    EXPECT_GT(row, still + 2.0f) << "risen towards the point";
}

// A sword sweeping left to right leaves a band that follows it; its model pauses the trail, and
// the band stops where the sword was while the sword sweeps on.
TEST_F(SfxFieldsDrawTest, APausedTrailsBandNoLongerFollowsTheSword)
{
    Object* sword = Effect(Vector3(-2.5f, 0, -5), 0, 1);
    Trail*  trail = TrailOf(sword, 0);
    // The anchors lie half a unit below and above the sword's height of 0, so the band covers the
    // middle row that RightmostLitColumn reads.
    trail->anchor0 = Vector3(0, -0.5f, 0);
    trail->anchor1 = Vector3(0, 0.5f, 0);
    const std::string onSheathe = "function Sword.onSheathe()\n  sfx.pauseTrailAt(this.getObject(), 0)\nend";
    AIInstance* instance = RunModel(sword, "Sword", {{"onSheathe", onSheathe}});
    ASSERT_NE(instance, nullptr);
    // Each call moves the sword and runs one frame. A frame takes 0.05 s, longer than the 0.04 s
    // between points, so the trail can lay one at every stop.
    auto sweep = [&](float x) {
        sword->GetTransform().SetTranslation(Vector3(x, 0, -5), Transform::kGlobalSpace);
        Frame();
        return RightmostLitColumn();
    };
    // The result is dropped: a band needs two positions to have any extent, so measuring starts
    // with the next one.
    sweep(-2.5f);
    int edge = sweep(-2.0f);
    for (float x : {-1.5f, -1.0f, -0.5f})
    {
        const int now = sweep(x);
        EXPECT_GT(now, edge) << "the band follows the sword to " << x;
        edge = now;
    }
    // Called between frames, so the pause takes effect with the sword at -0.5, the place where
    // edge was last measured.
    ASSERT_TRUE(instance->CallHandler("onSheathe", 0, nullptr));
    EXPECT_TRUE(trail->IsPaused());
    // The column must match exactly. The points laid live 10 s and these frames take 0.2 s, so the
    // band does not shrink from age either.
    for (float x : {0.0f, 0.5f, 1.0f, 1.5f})
        EXPECT_EQ(sweep(x), edge) << "the band stays behind as the sword reaches " << x;
}
