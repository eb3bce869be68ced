/*
 * Checks the sfx script package by making the same call twice, first through Lua and then through
 * the native binding, and comparing both the returned values and the emitter behind them. Most
 * tests make an object with Effect, fetch its emitters with EmitterOf, call entries by name
 * through Run and move time on with Advance. Emission, killing and the restart after a stop show
 * up only after an update, so the number of Advance steps between a call and its check matters.
 * Expected values are read from the emitter's own fields, so a setter and a getter that were wrong
 * in matching ways would still be caught.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "AIScriptAPI_SfxFixture.h"

namespace
{
// NaN compares false with every number, so a clamp has to be written with care to catch it. The
// tests expect it to end at the lower bound of the range.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Everything of an emitter a script can change, and its run state, for comparing before and
// after calls that must change nothing.
std::vector<float> Values(const GFXParticleSystemInstance* e)
{
    // Flags and counts become floats so that one vector can hold the lot and a single == compares
    // two snapshots. That comparison is exact: a setter that stored even a slightly different
    // value would show up.
    return {float(e->options),     e->translation.x, e->translation.y,     e->translation.z,   e->rotation.x,   e->rotation.y,
            e->rotation.z,         e->rotation.w,    e->generationRateFactor, e->uniformScale, e->lifeTimeFactor, e->initialSpeed,
            e->killBoxMin.x,       e->killBoxMin.y,  e->killBoxMin.z,     e->killBoxMax.x,     e->killBoxMax.y, e->killBoxMax.z,
            e->customForce.x,      e->customForce.y, e->customForce.z,    float(e->GetStateFlags()), float(e->GetLiveCount())};
}
} // namespace

// Each setter is tried on emitter 0 while emitter 1 stands by as a witness. Odd indices follow
// once the ordinary calls have passed.
TEST_F(SfxPackageTest, FactorsAreClampedAndKeptPerEmitter)
{
    // One setter call, the float it must leave in the emitter and the number the matching getter
    // must then give. The pointer to member lets a single loop read a different field for each
    // row.
    struct Case
    {
        const char* set;
        double      in;
        float Emitter::*field;
        float       stored;
        const char* get;
        double      read;
    };
    // The rows fix the ranges: the generation rate stays within 0 to 1, so 1.5 is stored as 1 and
    // -0.5 as 0; the life time factor is at least 0.0001 and may go above 1, as 3 shows; speed and
    // scale are at least 0.
    const Case cases[] = {
        {"setParticleEmitterGenerationRateAt", 1.5, &Emitter::generationRateFactor, 1.0f, "getParticleEmitterGenerationRateAt", 1},
        {"setParticleEmitterGenerationRateAt", -0.5, &Emitter::generationRateFactor, 0.0f, "getParticleEmitterGenerationRateAt", 0},
        {"setParticleEmitterGenerationRateAt", kNaN, &Emitter::generationRateFactor, 0.0f, "getParticleEmitterGenerationRateAt", 0},
        {"setParticleEmitterGenerationRateAt", 0.25, &Emitter::generationRateFactor, 0.25f, "getParticleEmitterGenerationRateAt", 0.25},
        {"setParticleEmitterLifeTimeFactorAt", 0, &Emitter::lifeTimeFactor, 0.0001f, "getParticleEmitterLifeTimeFactorAt", 0.0001},
        {"setParticleEmitterLifeTimeFactorAt", kNaN, &Emitter::lifeTimeFactor, 0.0001f, "getParticleEmitterLifeTimeFactorAt", 0.0001},
        {"setParticleEmitterLifeTimeFactorAt", 3, &Emitter::lifeTimeFactor, 3.0f, "getParticleEmitterLifeTimeFactorAt", 3},
        // The instance holds 8 times the script's factor.
        {"setParticleEmitterInitialSpeedFactorAt", 0.5, &Emitter::initialSpeed, 4.0f, "getParticleEmitterInitialSpeedFactorAt", 0.5},
        {"setParticleEmitterInitialSpeedFactorAt", -3, &Emitter::initialSpeed, 0.0f, "getParticleEmitterInitialSpeedFactorAt", 0},
        {"setParticleEmitterInitialSpeedFactorAt", kNaN, &Emitter::initialSpeed, 0.0f, "getParticleEmitterInitialSpeedFactorAt", 0},
        {"setParticleEmitterUniformScaleAt", -1, &Emitter::uniformScale, 0.0f, "getParticleEmitterUniformScaleAt", 0},
        {"setParticleEmitterUniformScaleAt", kNaN, &Emitter::uniformScale, 0.0f, "getParticleEmitterUniformScaleAt", 0},
        {"setParticleEmitterUniformScaleAt", 2.5, &Emitter::uniformScale, 2.5f, "getParticleEmitterUniformScaleAt", 2.5},
    };
    for (bool native : {false, true})
    {
        // A new object for each pass, so the native calls start from the defaults and not from
        // what the Lua calls left behind.
        Object*  sfx    = Effect(Vector3(0, 0, -5), 2, 0);
        Emitter* first  = EmitterOf(sfx, 0);
        Emitter* second = EmitterOf(sfx, 1);
        // Taken before the first setter runs, since the comparison after the loop is only worth
        // something against the starting values.
        const std::vector<float> untouched = Values(second);
        for (const Case& c : cases)
        {
            // For an initial speed factor of 0.5 the emitter holds 0.5 * 8 = 4, and the getter
            // divides that back to 0.5.
            Run(c.set, {O(sfx), 0, c.in}, native);
            EXPECT_EQ(first->*c.field, c.stored) << How(native) << c.set << " " << c.in;
            EXPECT_EQ(Run(c.get, {O(sfx), 0}, native), Ns({c.read})) << How(native) << c.get << " after " << c.in;
        }
        EXPECT_EQ(Values(second), untouched) << How(native) << "the second emitter keeps its values";

        // Indices are truncated; negative ones address emitter 0.
        Run("setParticleEmitterUniformScaleAt", {O(sfx), -1, 0.75}, native);
        // 1.9 is cut to 1 and reaches the second emitter. Rounding would give 2, which is the
        // count, and the call would then change nothing.
        Run("setParticleEmitterUniformScaleAt", {O(sfx), 1.9, 0.5}, native);
        EXPECT_EQ(first->uniformScale, 0.75f) << How(native);
        EXPECT_EQ(second->uniformScale, 0.5f) << How(native);
        EXPECT_EQ(Run("getParticleEmitterUniformScaleAt", {O(sfx), -1}, native), Ns({0.75})) << How(native);

        // Index 2, the count: nothing changes and the getters give 1.
        const std::vector<float> before[2] = {Values(first), Values(second)};
        // 0.5 lies within the range of each of these setters, so only the index can be what keeps
        // the values from changing.
        for (const Case& c : cases)
        {
            Run(c.set, {O(sfx), 2, 0.5}, native);
            EXPECT_EQ(Run(c.get, {O(sfx), 2}, native), Ns({1})) << How(native) << c.get;
        }
        EXPECT_EQ(Values(first), before[0]) << How(native);
        EXPECT_EQ(Values(second), before[1]) << How(native);
    }
}

// An object at (10, 0, 0) on its own, and one placed at (10, 0, 0) under a parent at (0, 5, 0),
// the parent then turned by the object package.
TEST_F(SfxPackageTest, PlacesAndTurnsComeIntoTheObjectsSpace)
{
    Quaternion euler;
    // 0.017453292 is pi / 180, so the Y angle is about -1.5708 radians. The sign is turned: 90
    // degrees from a script matches a quaternion built from -90.
    euler.SetFromEulerAngles(0.0f, -90.0f * 0.017453292f, 0.0f); // (0, 90, 0) as the object package stores it
    for (bool native : {false, true})
    {
        Object*  alone = Effect(Vector3(10, 0, 0), 1, 0);
        Emitter* e     = EmitterOf(alone, 0);
        // The fourth number is the space the script speaks in: 0 global, 1 the parent's, 2 the
        // object's own. What is stored is in the object's own space, so the global (10, 1, 0) less
        // the object's (10, 0, 0) leaves (0, 1, 0).
        const struct { double x, y, z, space; Vector3 stored; } translations[] = {
            {10, 0, 0, 0, Vector3(0, 0, 0)},
            {10, 1, 0, -1, Vector3(0, 1, 0)}, // a negative space is the global one
            {1, 2, 3, 2, Vector3(1, 2, 3)},
            {1, 2, 3, 7, Vector3(1, 2, 3)},   // any space past the parent's is the object's own
            {11, 0, 0, 1, Vector3(1, 0, 0)},  // no parent: the object's own translation is undone
        };
        for (const auto& c : translations)
        {
            Run("setParticleEmitterTranslationAt", {O(alone), 0, c.x, c.y, c.z, c.space}, native);
            EXPECT_TRUE(Near(e->translation, c.stored)) << How(native) << "space " << c.space;
        }
        // A direction keeps its length and ignores where the object stands.
        Run("setParticleEmitterCustomForce", {O(alone), 0, 1, 2, 3, 0}, native);
        // If the force were treated as a point, the object's (10, 0, 0) would be taken off and X
        // would come out as -9.
        EXPECT_TRUE(Near(e->customForce, Vector3(1, 2, 3))) << How(native);
        EXPECT_EQ(Run("getParticleEmitterCustomForce", {O(alone), 0}, native), Ns({1, 2, 3})) << How(native);

        Object* parent = Add(0, Vector3(0, 5, 0));
        Object* child  = Effect(Vector3(0, 0, 0), 1, 0);
        // The child is attached first and placed afterwards in parent space, so its own
        // translation is (10, 0, 0) and the parent adds (0, 5, 0).
        child->SetParent(parent, false);
        child->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kParentSpace);
        // Brings the global transform up to date after the move; the space 0 call below is checked
        // against the global place (10, 5, 0).
        child->UpdateGlobalTransform(true);
        Emitter* c = EmitterOf(child, 0);
        // Parent space takes off the child's own (10, 0, 0) and leaves (0, 5, 0). The global space
        // in the next call takes off (10, 5, 0) and leaves nothing.
        Run("setParticleEmitterTranslationAt", {O(child), 0, 10, 5, 0, 1}, native);
        EXPECT_TRUE(Near(c->translation, Vector3(0, 5, 0))) << How(native) << "only the object's own placement undone";
        Run("setParticleEmitterTranslationAt", {O(child), 0, 10, 5, 0, 0}, native);
        EXPECT_TRUE(Near(c->translation, Vector3(0, 0, 0))) << How(native) << "the child stands at (10, 5, 0)";

        // The parent turned a quarter about Y: a global direction is turned back into the
        // child's axes, and a global rotation equal to the parent's leaves no turn.
        ScriptCallRunner::Run(*host, "object", ScriptCallRunner::Call{"setRotation", {O(parent), 0, 90, 0, 0}}, native);
        // The parent is updated before the child because the child's global transform is built on
        // the parent's.
        parent->UpdateGlobalTransform(true);
        child->UpdateGlobalTransform(true);
        Transform&    t = child->GetTransform();
        // The axes are read back from the transform instead of being written out, so the check
        // below holds whichever way a positive turn goes.
        const Vector3 x = t.GetGlobalXAxis(), y = t.GetGlobalYAxis(), z = t.GetGlobalZAxis();
        // A quarter turn about Y lays the X axis along Z, forwards or backwards, hence the
        // absolute value. Without this turn the direction checks below would pass for an entry
        // that converts nothing.
        ASSERT_NEAR(std::fabs(x.z), 1.0f, 1e-5f) << "the parent's turn reached the child";
        Run("setParticleEmitterCustomForce", {O(child), 0, 1, 0, 0, 0}, native);
        // The global direction (1, 0, 0) seen from the child is its dot product with each of the
        // child's axes, which is the X component of each. After the quarter turn only the Z axis
        // has one, of size 1.
        EXPECT_TRUE(Near(c->customForce, Vector3(x.x, y.x, z.x))) << How(native);
        Run("setParticleEmitterCustomForce", {O(child), 0, 1, 0, 0, 1}, native);
        // In parent space only the child's own turn is undone. It has none yet, so the direction
        // passes through although the parent is turned.
        EXPECT_TRUE(Near(c->customForce, Vector3(1, 0, 0))) << How(native) << "the child itself is unturned";

        Run("setParticleEmitterRotationAt", {O(child), 0, 0, 90, 0, 2}, native);
        // Compared exactly and not with Near: local space takes no further arithmetic after the
        // Euler conversion, so the bits must match.
        EXPECT_EQ(c->rotation.x, euler.x);
        EXPECT_EQ(c->rotation.y, euler.y);
        EXPECT_EQ(c->rotation.z, euler.z);
        EXPECT_EQ(c->rotation.w, euler.w) << How(native) << "local space: the Euler form as it is";
        Run("setParticleEmitterRotationAt", {O(child), 0, 0, 90, 0, 0}, native);
        // The script's 90 degrees and the parent's 90 degrees cancel, which leaves a zero vector
        // part. The w of -1 is the same turn as a w of 1, since q and -q turn alike, but the test
        // holds the sign of the product as well.
        EXPECT_TRUE(Near(Vector3(c->rotation.x, c->rotation.y, c->rotation.z), Vector3(0, 0, 0), 1e-6f) &&
                    std::fabs(c->rotation.w + 1.0f) < 1e-6f)
            << How(native) << "global: q times the parent's inverse, unnormalised: " << c->rotation.x << " " << c->rotation.y << " "
            << c->rotation.z << " " << c->rotation.w;
        // Now the child turned itself: in parent space its own turn is undone.
        ScriptCallRunner::Run(*host, "object", ScriptCallRunner::Call{"setRotation", {O(child), 0, 90, 0, 1}}, native);
        // The child's own 90 degrees cancel the 90 passed in. If the parent's turn were undone
        // too, a quarter turn would be left over and the vector part would not be zero.
        Run("setParticleEmitterRotationAt", {O(child), 0, 0, 90, 0, 1}, native);
        EXPECT_TRUE(Near(Vector3(c->rotation.x, c->rotation.y, c->rotation.z), Vector3(0, 0, 0), 1e-6f) &&
                    std::fabs(c->rotation.w + 1.0f) < 1e-6f)
            << How(native) << "parent space";

        // Lua pass only, as these two entries have no native binding to call.
        if (!native)
        {
            // The hidden Lua entries store in the object's space without any conversion.
            Run("setParticleEmitterOrientationAt", {O(child), 0, 0, 90, 0}, false);
            EXPECT_EQ(c->rotation.y, euler.y);
            EXPECT_EQ(c->rotation.w, euler.w);
            Run("setParticleEmitterPositionAt", {O(child), 0, 1, 2, 3}, false);
            // Stored as given although the child is turned and stands away from the origin; any
            // conversion would have changed the numbers.
            EXPECT_TRUE(Near(c->translation, Vector3(1, 2, 3)));
        }
    }
}

// Follows two emitters through stop, start and pause. One is acted on at a time while the other
// shows that it is left alone, and then the entries for all emitters get their turn.
TEST_F(SfxPackageTest, StopPauseAndStartDriveTheEmitters)
{
    // The speed is there so that a paused particle can be seen to move. The low rate makes the
    // count grow slowly, which keeps the burst and later emission apart.
    SystemRecipe moving;
    moving.maxCount = 32;
    moving.burst    = 0.25f;
    moving.rate     = 0.5f; // about one particle a frame after the burst
    moving.speed    = 0.5f;
    SystemRecipe idle = moving;
    idle.autoStart    = false;
    for (bool native : {false, true})
    {
        Object*  sfx   = Effect(Vector3(0, 0, -5), 2, 0, moving);
        Emitter* first = EmitterOf(sfx, 0);
        Advance(sfx, 2); // the first update allocates, the second emits the burst
        // Kept as the yardstick for the whole test: a restarted emitter and a freshly started one
        // must both come back to exactly this count.
        const uint16_t burst = first->GetLiveCount();
        ASSERT_GT(burst, 0);
        EXPECT_EQ(Run("getParticleEmitterAliveParticleCountAt", {O(sfx), 0}, native), Ns({double(burst)})) << How(native);

        Run("stopParticleEmitterAt", {O(sfx), 0}, native);
        // Read before any update runs, so the stop itself has to bring the count to 0.
        EXPECT_EQ(Run("getParticleEmitterAliveParticleCountAt", {O(sfx), 0}, native), Ns({0})) << How(native) << "at once";
        EXPECT_GT(EmitterOf(sfx, 1)->GetLiveCount(), 0) << How(native) << "the other emitter runs on";
        // Three updates would give the emitter time to emit again if a stop only cleared the
        // particles and did not pause it as well.
        Advance(sfx, 3);
        EXPECT_TRUE(first->IsPaused()) << How(native);
        EXPECT_EQ(first->GetStateFlags() & Emitter::kStateRestartPending, 0) << How(native) << "reset by the next update";
        EXPECT_EQ(first->GetLiveCount(), 0) << How(native) << "paused until started";
        // Started again it begins as new: the burst alone in its first step.
        Run("startParticleEmitterAt", {O(sfx), 0}, native);
        // One update is enough here, where a new emitter needed two, because the particle storage
        // already exists. A second update could add to the burst and break the exact comparison.
        Advance(sfx, 1);
        EXPECT_EQ(first->GetLiveCount(), burst) << How(native) << "the initial burst again";

        // Paused: no new particle, the living ones move and age.
        Advance(sfx, 2);
        Emitter* second = EmitterOf(sfx, 1);
        Run("pauseParticleEmitterAt", {O(sfx), 1}, native);
        // Read after the pause but before the next update, so this is the count the pause has to
        // hold.
        const uint16_t    living = second->GetLiveCount();
        // A copy, not a reference: the following updates change the emitter's particles, and age
        // and position are compared with the values from before.
        const GFXParticle was    = second->GetParticles()[0];
        Advance(sfx, 3);
        EXPECT_EQ(second->GetLiveCount(), living) << How(native);
        EXPECT_GT(second->GetParticles()[0].age, was.age) << How(native);
        EXPECT_FALSE(Near(second->GetParticles()[0].position, was.position)) << How(native);
        // The first emitter was not paused, so its growth shows that index 1 reached only the
        // second one.
        EXPECT_GT(first->GetLiveCount(), burst) << How(native) << "the first emits on";

        // The All entries act on both; a system that does not start by itself waits for them.
        Object* waiting = Effect(Vector3(0, 0, -5), 2, 0, idle);
        // Nothing may come out in these three updates. They also get the allocation out of the
        // way, so a single update after the start brings the burst.
        Advance(waiting, 3);
        EXPECT_EQ(EmitterOf(waiting, 0)->GetLiveCount() + EmitterOf(waiting, 1)->GetLiveCount(), 0) << How(native);
        Run("startAllParticleEmitters", {O(waiting)}, native);
        Advance(waiting, 1);
        EXPECT_EQ(EmitterOf(waiting, 0)->GetLiveCount(), burst) << How(native);
        EXPECT_EQ(EmitterOf(waiting, 1)->GetLiveCount(), burst) << How(native);
        Run("pauseAllParticleEmitters", {O(waiting)}, native);
        EXPECT_TRUE(EmitterOf(waiting, 0)->IsPaused() && EmitterOf(waiting, 1)->IsPaused()) << How(native);
        // Both emitters are already paused here, and a stop must still clear their particles.
        Run("stopAllParticleEmitters", {O(waiting)}, native);
        EXPECT_EQ(EmitterOf(waiting, 0)->GetLiveCount() + EmitterOf(waiting, 1)->GetLiveCount(), 0) << How(native);
    }
}

// playParticleEmitterAt is startParticleEmitterAt's Lua function under a hidden name; the three
// hidden entries have no native binding.
TEST_F(SfxPackageTest, HiddenEntriesAreLuaOnly)
{
    lua_State* lua = host->GetLuaState();
    // Pushes the package table. The next two pushes are functions, so the table sits at -1 for the
    // first lookup and at -2 for the second.
    lua_getglobal(lua, "sfx");
    lua_getfield(lua, -1, "playParticleEmitterAt");
    lua_getfield(lua, -2, "startParticleEmitterAt");
    // Checked before the comparison: if both names were missing, both conversions would give null
    // and the equality below would hold for nothing.
    EXPECT_NE(lua_tocfunction(lua, -1), nullptr);
    EXPECT_EQ(lua_tocfunction(lua, -2), lua_tocfunction(lua, -1));
    // Takes off the table and both functions, leaving the host's Lua stack as it was found.
    lua_pop(lua, 3);

    SystemRecipe idle;
    idle.autoStart = false;
    Object* sfx    = Effect(Vector3(0, 0, -5), 1, 0, idle);
    Advance(sfx, 2);
    // Shows that the emitter is silent by itself, so the particles counted after the next call can
    // only come from that call.
    ASSERT_EQ(EmitterOf(sfx, 0)->GetLiveCount(), 0);
    Run("playParticleEmitterAt", {O(sfx), 0}, false);
    Advance(sfx, 1);
    EXPECT_GT(EmitterOf(sfx, 0)->GetLiveCount(), 0);

    // The visible name is looked up first. It proves that the lookup works, so the nulls for the
    // hidden names mean that no binding exists.
    EXPECT_NE(FindNative("sfx", "startParticleEmitterAt"), nullptr);
    for (const char* hidden : {"playParticleEmitterAt", "setParticleEmitterPositionAt", "setParticleEmitterOrientationAt"})
        EXPECT_EQ(FindNative("sfx", hidden), nullptr) << hidden;
}

// The getters must give the particles as the last taken step left them, even while a newer step
// has already been worked out.
TEST_F(SfxPackageTest, LivingParticlesAreTheCopyTheLastStepPublished)
{
    // Rate and speed make the particles differ in number and place from step to step, so old data
    // cannot pass for new in the last check.
    SystemRecipe moving;
    moving.rate  = 0.5f;
    moving.speed = 0.5f;
    moving.size  = 0.75f;
    Object* sfx  = Effect(Vector3(1, 2, -5), 2, 0, moving);
    Advance(sfx, 4);
    Emitter*       e = EmitterOf(sfx, 1);
    const uint16_t n = e->GetLiveCount();
    ASSERT_GT(n, 1);
    // Compares the getters with a list passed in and not with the emitter, so the same check
    // serves again after the hand-off, when the emitter has a newer state in the making.
    auto expectParticles = [&](const std::vector<GFXParticle>& particles, bool native) {
        EXPECT_EQ(Run("getParticleEmitterAliveParticleCountAt", {O(sfx), 1}, native), Ns({double(particles.size())})) << How(native);
        for (size_t i = 0; i < particles.size(); ++i)
        {
            const GFXParticle& p = particles[i];
            EXPECT_EQ(Run("getParticleEmitterAliveParticlePositionAt", {O(sfx), 1, double(i)}, native), Ns({p.position.x, p.position.y, p.position.z}))
                << How(native) << i;
            EXPECT_EQ(Run("getParticleEmitterAliveParticleSizeAt", {O(sfx), 1, double(i)}, native), Ns({p.size})) << How(native) << i;
        }
    };
    // Copied out while the data is current. The pointer from GetParticles leads into the emitter,
    // whose particles change with later updates.
    const std::vector<GFXParticle> published(e->GetParticles(), e->GetParticles() + n);
    for (bool native : {false, true})
    {
        // Indices run from 0 to n - 1, so n itself is the first one without a particle. It gives
        // nil for each result, not zeros, which a script could take for a real position.
        expectParticles(published, native);
        // Past the living ones: nil; a negative index is particle 0.
        EXPECT_EQ(Run("getParticleEmitterAliveParticlePositionAt", {O(sfx), 1, double(n)}, native), Nils(3)) << How(native);
        EXPECT_EQ(Run("getParticleEmitterAliveParticleSizeAt", {O(sfx), 1, double(n)}, native), Nils(1)) << How(native);
        EXPECT_EQ(Run("getParticleEmitterAliveParticleSizeAt", {O(sfx), 1, -1}, native), Ns({published[0].size})) << How(native);
    }

    // A step handed off to another thread: the getters read what was published before it until
    // an update takes its result.
    ASSERT_TRUE(e->BeginHandOff());
    // Called directly on the test's own thread. The state in between, stepped but not yet taken,
    // therefore lasts until the Advance below and can be examined without a race.
    e->Step(kStep, nullptr);
    ASSERT_EQ(std::memcmp(published.data(), e->GetParticles(), n * sizeof(GFXParticle)), 0) << "the step works on its own copy";
    for (bool native : {false, true}) expectParticles(published, native);
    // This update takes the result of the step, and from here on the getters show the new
    // particles.
    Advance(sfx, 1);
    ASSERT_GE(e->GetLiveCount(), n);
    // Particle 0 has a speed, so its position must have changed. Getting the old one back would
    // mean that the getters still read the former copy.
    EXPECT_NE(Run("getParticleEmitterAliveParticlePositionAt", {O(sfx), 1, 0}, true),
              Ns({published[0].position.x, published[0].position.y, published[0].position.z}))
        << "the step's result is read once taken";
}

// Both features are a stored value plus a separate on and off option, and the test sets the value
// and the option in separate calls to show that each works without touching the other.
TEST_F(SfxPackageTest, KillBoxAndCustomForce)
{
    // With no speed given, the particles of this recipe stay at rest. That lets the end of the
    // test tell old particles from new ones by velocity alone.
    SystemRecipe still;
    still.rate = 0.5f;
    for (bool native : {false, true})
    {
        Object* sfx = Effect(Vector3(0, 0, -5), 2, 0, still);
        for (double index : {0.0, 1.0})
        {
            EXPECT_EQ(Run("getParticleEmitterKillBoxAt", {O(sfx), index}, native), Ns({-10000, -10000, -10000, 10000, 10000, 10000}))
                << How(native) << "a new emitter's box";
            EXPECT_EQ(Run("getParticleEmitterUseKillBoxAt", {O(sfx), index}, native), Bs(false)) << How(native);
            EXPECT_EQ(Run("getParticleEmitterUseCustomForce", {O(sfx), index}, native), Bs(false)) << How(native);
            EXPECT_EQ(Run("getParticleEmitterCustomForce", {O(sfx), index}, native), Ns({0, 0, 0})) << How(native);
        }
        Advance(sfx, 3);
        // There must be living particles first, or the count of 0 after the box is switched on
        // would prove nothing.
        ASSERT_GT(EmitterOf(sfx, 0)->GetLiveCount(), 0);

        // Stored as given, its minimum above its maximum on Y: no particle lies inside.
        Run("setParticleEmitterKillBoxAt", {O(sfx), 0, -100, 100, -100, 100, -100, 100}, native);
        // The first three numbers are the minimum and the last three the maximum, so Y would have
        // to be at least 100 and at most -100. Sorting the two would make a valid box from -100 to
        // 100 that keeps the particles.
        EXPECT_EQ(Run("getParticleEmitterKillBoxAt", {O(sfx), 0}, native), Ns({-100, 100, -100, 100, -100, 100})) << How(native);
        Advance(sfx, 1);
        EXPECT_GT(EmitterOf(sfx, 0)->GetLiveCount(), 0) << How(native) << "the option is off";
        Run("setParticleEmitterUseKillBoxAt", {O(sfx), 0, Arg::Bool(true)}, native);
        EXPECT_EQ(Run("getParticleEmitterUseKillBoxAt", {O(sfx), 0}, native), Bs(true)) << How(native);
        // A single update is enough: the box kills whatever lies outside, including anything
        // emitted in that same update.
        Advance(sfx, 1);
        EXPECT_EQ(EmitterOf(sfx, 0)->GetLiveCount(), 0) << How(native);
        EXPECT_GT(EmitterOf(sfx, 1)->GetLiveCount(), 0) << How(native);
        Run("setParticleEmitterUseKillBoxAt", {O(sfx), 0, Arg::Bool(false)}, native);
        EXPECT_EQ(Run("getParticleEmitterUseKillBoxAt", {O(sfx), 0}, native), Bs(false)) << How(native);

        // The force reaches the particles emitted once its option is on; the others stay still.
        Emitter*       e      = EmitterOf(sfx, 1);
        // The particles alive before the force is switched on. They should keep their zero
        // velocity, so this count is compared with still0 below.
        const uint16_t before = e->GetLiveCount();
        // Space 2 is the object's own, so (0, 10, 0) is stored without a turn and the getter gives
        // it back unchanged.
        Run("setParticleEmitterCustomForce", {O(sfx), 1, 0, 10, 0, 2}, native);
        Run("setParticleEmitterUseCustomForce", {O(sfx), 1, Arg::Bool(true)}, native);
        EXPECT_EQ(Run("getParticleEmitterUseCustomForce", {O(sfx), 1}, native), Bs(true)) << How(native);
        EXPECT_EQ(Run("getParticleEmitterCustomForce", {O(sfx), 1}, native), Ns({0, 10, 0})) << How(native);
        Advance(sfx, 4);
        uint32_t still0 = 0, rising = 0;
        // Sorts the living particles into those at rest and those moving straight up. One drifting
        // sideways or downwards falls into neither group and makes the sum at the end come out too
        // small.
        for (uint32_t i = 0; i < e->GetLiveCount(); ++i)
        {
            const Vector3& v = e->GetParticles()[i].velocity;
            if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) ++still0;
            else if (v.y > 0.0f && v.x == 0.0f && v.z == 0.0f) ++rising;
        }
        EXPECT_EQ(still0, before) << How(native);
        EXPECT_GT(rising, 0u) << How(native);
        EXPECT_EQ(still0 + rising, e->GetLiveCount()) << How(native);
    }
}

// A light, an sfx object without emitters, handle 0, a handle past the table, and index 2 of an
// object with two emitters: neutral getters, setters that change nothing.
TEST_F(SfxPackageTest, NeutralResultsAndSettersThatChangeNothing)
{
    Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
    Object* bare  = Effect(Vector3(0, 0, -5), 0, 0);
    // The only target with real emitters, and the one whose values are compared at the end. It has
    // been advanced, so its state flags and live counts are also worth comparing.
    Object* two   = Effect(Vector3(0, 0, -5), 2, 0);
    Advance(two, 3);
    // A target together with the emitter index to use on it. A nonzero index marks the row whose
    // handle is good and whose index is not.
    struct Target
    {
        Arg    handle;
        double index;
    };
    const Target targets[] = {{O(light), 0}, {O(bare), 0}, {Arg::RawHandle(0), 0}, {Arg::RawHandle(100000), 0}, {O(two), 2}};
    // Each row says whether the entry takes an emitter index, which arguments follow it and what
    // it gives without an emitter. The neutral kill box of 9999 differs from the 10000 of a new
    // emitter, so the two cannot be mistaken for each other.
    const struct { const char* entry; bool indexed; std::vector<Arg> rest; Results neutral; } getters[] = {
        {"getParticleEmitterCount", false, {}, Ns({0})},
        {"getParticleEmitterUniformScaleAt", true, {}, Ns({1})},
        {"getParticleEmitterGenerationRateAt", true, {}, Ns({1})},
        {"getParticleEmitterLifeTimeFactorAt", true, {}, Ns({1})},
        {"getParticleEmitterInitialSpeedFactorAt", true, {}, Ns({1})},
        {"getParticleEmitterAliveParticleCountAt", true, {}, Ns({0})},
        {"getParticleEmitterAliveParticlePositionAt", true, {0}, Nils(3)},
        {"getParticleEmitterAliveParticleSizeAt", true, {0}, Nils(1)},
        {"getParticleEmitterKillBoxAt", true, {}, Ns({-9999, -9999, -9999, 9999, 9999, 9999})},
        {"getParticleEmitterUseKillBoxAt", true, {}, Bs(false)},
        {"getParticleEmitterUseCustomForce", true, {}, Bs(false)},
        {"getParticleEmitterCustomForce", true, {}, Ns({0, 0, 0})},
    };
    // These arguments would change a real emitter, so it is the target alone that makes the calls
    // come to nothing.
    const struct { const char* entry; bool indexed; std::vector<Arg> rest; } setters[] = {
        {"startParticleEmitterAt", true, {}},
        {"stopParticleEmitterAt", true, {}},
        {"pauseParticleEmitterAt", true, {}},
        {"startAllParticleEmitters", false, {}},
        {"stopAllParticleEmitters", false, {}},
        {"pauseAllParticleEmitters", false, {}},
        {"setParticleEmitterTranslationAt", true, {1, 2, 3, 0}},
        {"setParticleEmitterRotationAt", true, {10, 20, 30, 0}},
        {"setParticleEmitterUniformScaleAt", true, {0.5}},
        {"setParticleEmitterGenerationRateAt", true, {0.5}},
        {"setParticleEmitterLifeTimeFactorAt", true, {0.5}},
        {"setParticleEmitterInitialSpeedFactorAt", true, {0.5}},
        {"setParticleEmitterKillBoxAt", true, {1, 1, 1, 2, 2, 2}},
        {"setParticleEmitterUseKillBoxAt", true, {Arg::Bool(true)}},
        {"setParticleEmitterUseCustomForce", true, {Arg::Bool(true)}},
        {"setParticleEmitterCustomForce", true, {1, 2, 3, 2}},
    };
    // One snapshot serves both passes, because neither the Lua nor the native calls may change
    // anything.
    const std::vector<float> before[2] = {Values(EmitterOf(two, 0)), Values(EmitterOf(two, 1))};
    for (bool native : {false, true})
        for (const Target& t : targets)
        {
            const bool outOfRange = t.index != 0;
            for (const auto& g : getters)
            {
                // Entries without an index would find a valid object here: the count would be 2
                // and not the neutral 0.
                if (outOfRange && !g.indexed) continue;
                std::vector<Arg> args = {t.handle};
                // Arguments go in as handle, index, rest. For the last target the alive particle
                // size getter is called with the handle of two, then 2, then 0.
                if (g.indexed) args.push_back(t.index);
                args.insert(args.end(), g.rest.begin(), g.rest.end());
                // The second Run stands in the failure message, which gtest evaluates only when
                // the check fails, so a passing row makes just one call.
                EXPECT_EQ(Run(g.entry, args, native), g.neutral) << How(native) << g.entry << " " << ScriptCallRunner::Show(Run(g.entry, args, native));
            }
            for (const auto& s : setters)
            {
                // Left out for the same reason: startAllParticleEmitters and its like would
                // rightly act on both emitters of this object.
                if (outOfRange && !s.indexed) continue;
                std::vector<Arg> args = {t.handle};
                if (s.indexed) args.push_back(t.index);
                args.insert(args.end(), s.rest.begin(), s.rest.end());
                // An empty list: a setter gives no values back, not even a false to say that it
                // found no emitter.
                EXPECT_EQ(Run(s.entry, args, native), Results()) << How(native) << s.entry;
            }
        }
    EXPECT_EQ(Values(EmitterOf(two, 0)), before[0]);
    EXPECT_EQ(Values(EmitterOf(two, 1)), before[1]);
    // The setters must not turn the light into an sfx object or give the bare one an emitter on
    // the way.
    EXPECT_EQ(light->GetKindFlags(), uint32_t(ObjectAttributes::kTypeLight));
    EXPECT_EQ(bare->GetSfxAttributes()->GetParticleEmitterCount(), 0u);
}

TEST_F(SfxPackageTest, EmitterGettersAndSettersAllocateNothing)
{
    SystemRecipe flowing;
    flowing.rate = 0.5f;
    Object* sfx  = Effect(Vector3(0, 0, -5), 2, 0, flowing);
    Advance(sfx, 3);
    ASSERT_GT(EmitterOf(sfx, 1)->GetLiveCount(), 0);
    SetGlobalHandle("hSfx", sfx);
    // The sum also guards the loop: adding a nil coordinate raises an error in Lua, so particle 0
    // must be found in every round.
    ExpectLuaAllocatesNothing(R"(
        local n = 0
        for i = 1, 10000 do
          sfx.setParticleEmitterGenerationRateAt(hSfx, 1, 0.5)
          local x, y, z = sfx.getParticleEmitterAliveParticlePositionAt(hSfx, 1, 0)
          n = n + x + y + z
        end
        return n)");
    // Looked up before the watch starts and then called straight through the pointer. Going
    // through Run would build argument lists inside the watched loop.
    const NativeAPIFunction set = FindNative("sfx", "setParticleEmitterGenerationRateAt");
    const NativeAPIFunction get = FindNative("sfx", "getParticleEmitterAliveParticlePositionAt");
    ASSERT_TRUE(set && get);
    VekX::AIVariable in[3], out[3];
    // Registering the handle is set-up too and stays outside the watched part.
    in[0].SetHandle(host->RegisterHandle(AIScriptHost::kHandleObject, sfx, false));
    in[1].SetNumber(1);
    ScriptCallRunner::NoAllocationWatch watch;
    for (int i = 0; i < 10000; ++i)
    {
        // The third argument is shared by both calls: 0.5 is the rate for the setter, then 0 is
        // the particle index for the getter.
        in[2].SetNumber(0.5f);
        set(3, in, out);
        in[2].SetNumber(0);
        // The return value is the number of results written to out, here the three coordinates.
        EXPECT_EQ(get(3, in, out), 3);
    }
    watch.Check();
    EXPECT_EQ(EmitterOf(sfx, 1)->generationRateFactor, 0.5f);
}

// A burning torch in front of the camera; its AI model's onInit stops every emitter, so the
// next frame shows no flame, and a later handler lights it again.
TEST_F(SfxPackageTest, AModelPuttingOutATorchLeavesTheNextFrameWithoutItsFlame)
{
    SystemRecipe flame;
    flame.burst   = 1.0f;
    flame.rate    = 0.5f;
    flame.color   = 0xFF0000FF;
    flame.flags   = GFXParticleSystem::kFlagObjectSpace;
    Object* torch = Effect(Vector3(0, 0, -5), 1, 0, flame);
    // Draws a new frame on each call and then reads the middle pixel, so calling it twice looks at
    // two successive frames.
    auto    centre = [&] {
        Frame();
        return Pixel(kSize / 2, kSize / 2);
    };
    // The result is dropped on purpose: a new emitter only allocates in its first update and shows
    // its burst in the second.
    centre();
    const std::vector<int> red = {255, 0, 0};
    ASSERT_EQ(centre(), red) << "the torch burns";

    // Both handlers ask this.getObject() for the object they run on, so the script needs no handle
    // passed in from the test.
    AIInstance* instance = RunModel(torch, "Torch", {{"onInit", "function Torch.onInit()\n  sfx.stopAllParticleEmitters(this.getObject())\nend"},
                                                      {"onRelight", "function Torch.onRelight()\n  sfx.startAllParticleEmitters(this.getObject())\nend"}});
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(centre(), (std::vector<int>{0, 0, 0})) << "the frame after onInit";
    // A second frame, because an emitter that was cleared but not paused could have emitted again
    // by now.
    EXPECT_EQ(centre(), (std::vector<int>{0, 0, 0})) << "it stays out";
    // Calls the handler from C++ in place of a game event. The very next frame must be red, which
    // the storage kept from before makes possible.
    ASSERT_TRUE(instance->CallHandler("onRelight", 0, nullptr));
    EXPECT_EQ(centre(), red) << "lit again";
}
