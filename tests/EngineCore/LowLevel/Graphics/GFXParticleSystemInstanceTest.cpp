#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <string>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleAttractorField.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleVortexField.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "support/TempDir.h"

namespace
{
typedef GFXParticleSystem         PS;
typedef GFXParticleSystemInstance Emitter;
const float kPi = 3.14159265358979f;

// A byte value as the setters take it: the fraction whose truncated x 255 is exactly b.
float Byte(int b) { return (float(b) + 0.5f) / 255.0f; }

// A collider set that every ray hits, recording whether its mutex was held during each test.
class HittingDynamics : public SceneDynamicsManager
{
public:
    Vector3 normal{0.0f, 1.0f, 0.0f};
    int     calls = 0;
    bool    lockedEveryCall = true;
    bool IntersectColliders(const Vector3&, const Vector3& direction, float length, Vector3& n) override
    {
        ++calls;
        if (GetMutex().TryLock())
        {
            lockedEveryCall = false;
            GetMutex().Unlock();
        }
        EXPECT_NEAR(direction.GetLength(), 1.0f, 1e-5f);
        EXPECT_GT(length, 0.0f);
        n = normal;
        return true;
    }
};

// Flat ground at height 0 under x in [-100, 100].
class FlatTerrain : public Terrain
{
public:
    bool GetHeightAndNormal(float x, float, float& height, Vector3& normal) const override
    {
        if (x < -100.0f || x > 100.0f) return false;
        height = 0.0f;
        normal = Vector3(0.0f, 1.0f, 0.0f);
        return true;
    }
};

class GFXParticleSystemInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Kernel::GetInstance().Init(1));
        Kernel::GetInstance().SetDataPath(String((dir.Path() + "/").c_str()));
        ASSERT_TRUE(PS::Create(system));
        // A quiet system unless a test says otherwise: no burst, no rate, no randomness, long life.
        system->SetInitialBurst(0.0f);
        system->SetEmissionRate(0.0f);
        system->SetInitialSpeed(0.0f);
        system->SetInitialSpeedRandomness(0.0f);
        system->SetLifeTimeRandomness(0.0f);
        system->SetGravityRandomness(0.0f);
        system->SetSizeRandomness(0.0f);
        system->SetLifeTime(1.0f);
        Random::SetSeed(12345);
        Emitter::SetRotationEnabled(true);
    }
    void TearDown() override
    {
        emitter.reset();
        if (system) system->Release();
        Emitter::SetRotationEnabled(true);
        Kernel::GetInstance().Shutdown();
    }
    // A new emitter of the system, its store allocated by a first update.
    Emitter& Make()
    {
        emitter.reset(new Emitter());
        emitter->SetParticleSystem(system);
        EXPECT_FALSE(emitter->Update(0.0f, nullptr));
        return *emitter;
    }
    void Run(Emitter& e, int frames, float dt, Scene* scene = nullptr)
    {
        for (int i = 0; i < frames; ++i) e.Update(dt, scene);
    }

    TempDir                  dir;
    PS*                      system = nullptr;
    std::unique_ptr<Emitter> emitter;
};

TEST_F(GFXParticleSystemInstanceTest, InitialBurstEmitsTheWholeCountOnceAfterTheDelay)
{
    system->SetMaxParticleCount(100);
    system->SetInitialBurst(1.0f);
    system->SetStartDelay(0.5f);
    Emitter& e = Make();
    EXPECT_EQ(e.GetCapacity(), 100);
    EXPECT_FLOAT_EQ(e.GetStartTime(), 0.5f); // a delay: no random offset
    Run(e, 5, 0.1f);                          // elapsed 0.5: not yet past the start time
    EXPECT_EQ(e.GetLiveCount(), 0);
    EXPECT_TRUE(e.Update(0.1f, nullptr));
    EXPECT_EQ(e.GetLiveCount(), 100);
    Run(e, 20, 0.1f);
    EXPECT_EQ(e.GetLiveCount(), 100);
}

TEST_F(GFXParticleSystemInstanceTest, RateCarriesTheRemainderBetweenFrames)
{
    system->SetMaxParticleCount(100);
    system->SetEmissionRate(Byte(128));
    ASSERT_EQ(system->GetEmissionRate(), 128);
    Emitter& e = Make();
    // Neither delay nor burst: the start falls at random within the first second.
    const float start = e.GetStartTime();
    EXPECT_GT(start, 0.0f);
    EXPECT_LT(start, 1.0f);
    const float dt = 0.03f;
    while (e.GetElapsed() <= start) e.Update(dt, nullptr);
    // From the first emitting step on, 100 frames of 0.03 s: about 50 particles per second.
    const float interval = 1.0f / (100.0f * 128.0f / 255.0f);
    Run(e, 60, dt);
    const float emitted = float(e.GetLiveCount());
    EXPECT_NEAR(emitted, 1.8f / interval, 1.5f);
    // Nothing is lost: what was not turned into particles waits in the accumulator.
    EXPECT_NEAR(emitted * interval + e.GetEmissionAccumulator(), 61.0f * dt, 1e-3f);
    EXPECT_LT(e.GetEmissionAccumulator(), interval + dt + 1e-5f);
}

TEST_F(GFXParticleSystemInstanceTest, LimitedEmissionEndsAfterTheDuration)
{
    system->SetMaxParticleCount(1000);
    system->SetEmissionRate(1.0f);
    system->SetFlag(PS::kFlagLimitedEmission, true);
    system->SetEmissionDuration(1.0f);
    Emitter&    e     = Make();
    const float start = e.GetStartTime(); // random: no delay and no burst
    float lastGrowth = 0.0f;
    uint16_t count   = 0;
    for (int i = 0; i < 120; ++i)
    {
        e.Update(0.02f, nullptr);
        if (e.GetLiveCount() != count) lastGrowth = e.GetElapsed();
        count = e.GetLiveCount();
    }
    EXPECT_GT(count, 0);
    EXPECT_LT(lastGrowth, start + 1.0f);
    EXPECT_GT(lastGrowth, start + 1.0f - 0.05f);

    // With a burst the start is not offset and emission ends at exactly 1 s.
    system->SetInitialBurst(Byte(1));
    Emitter& b = Make();
    EXPECT_EQ(b.GetStartTime(), 0.0f);
}

TEST_F(GFXParticleSystemInstanceTest, LifeIsCountedInEighthsOfASecond)
{
    system->SetMaxParticleCount(10);
    system->SetInitialBurst(1.0f);
    system->SetLifeTime(0.0f);
    Emitter& zero = Make();
    EXPECT_FALSE(zero.Update(0.01f, nullptr)); // born and dead in the same step
    EXPECT_EQ(zero.GetLiveCount(), 0);

    system->SetLifeTime(Byte(8));
    Emitter& e = Make();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(e.Update(0.25f, nullptr)) << i; // ages 2, 4, 6, 8
    EXPECT_EQ(e.GetLiveCount(), 10);
    EXPECT_FALSE(e.Update(0.25f, nullptr));

    // A life time factor of 2 doubles the life.
    Emitter& slow = Make();
    slow.lifeTimeFactor = 2.0f;
    Run(slow, 8, 0.25f);
    EXPECT_EQ(slow.GetLiveCount(), 10);
    slow.Update(0.25f, nullptr);
    EXPECT_EQ(slow.GetLiveCount(), 0);
}

TEST_F(GFXParticleSystemInstanceTest, KillBoxAndTheLastParticleTakingADeadOnesSlot)
{
    system->SetMaxParticleCount(3);
    system->SetInitialBurst(1.0f);
    system->SetShape(PS::kShapeLine);
    system->SetShapeParameter(1, 5.0f);
    Emitter& e = Make();
    e.Update(0.1f, nullptr);
    ASSERT_EQ(e.GetLiveCount(), 3);
    // The default box of +-10000 kills nothing once in use.
    e.options |= Emitter::kOptionKillBox;
    e.Update(0.1f, nullptr);
    ASSERT_EQ(e.GetLiveCount(), 3);
    const float x0 = e.GetParticles()[0].position.x;
    const float x2 = e.GetParticles()[2].position.x;
    // A box that leaves out only particle 0's x.
    e.killBoxMin = Vector3(-10.0f, -1.0f, -1.0f);
    e.killBoxMax = Vector3(10.0f, 1.0f, 1.0f);
    if (x0 < 0.0f) e.killBoxMin.x = x0 + 1e-4f;
    else e.killBoxMax.x = x0 - 1e-4f;
    for (uint32_t i = 1; i < 3; ++i)
        if (e.GetParticles()[i].position.x < e.killBoxMin.x || e.GetParticles()[i].position.x > e.killBoxMax.x) GTEST_SKIP() << "samples overlap";
    e.Update(0.1f, nullptr);
    ASSERT_EQ(e.GetLiveCount(), 2);
    EXPECT_EQ(e.GetParticles()[0].position.x, x2);
}

TEST_F(GFXParticleSystemInstanceTest, GravityAndDamping)
{
    system->SetMaxParticleCount(1);
    system->SetInitialBurst(1.0f);
    system->SetShape(PS::kShapeLine); // direction (0, sin 0, -cos 0) = -Z
    system->SetGravity(1.0f);
    system->SetInitialSpeed(1.0f);
    system->SetSpeedDamping(Byte(63) * 255.0f / 127.0f);
    ASSERT_EQ(system->GetSpeedDamping(), 63);
    Emitter& e = Make();
    const float dt = 0.1f;
    e.Update(dt, nullptr);
    const GFXParticle& p = e.GetParticles()[0];
    // Gravity 127: the vertical speed drops by dt x 127 / 32 per step, after the move; then
    // damping h = dt x 63/127 x 16 takes f = h x age / life of the whole velocity.
    const float h = dt * 63.0f / 127.0f * 16.0f;
    const float f = h * (dt * 8.0f) / float(p.life);
    EXPECT_NEAR(p.velocity.y, -dt * 127.0f / 32.0f * (1.0f - f), 1e-6f);
    EXPECT_EQ(p.position.y, 0.0f);
    EXPECT_NEAR(p.velocity.z, -8.0f * (1.0f - f), 1e-5f);
    const float vy = p.velocity.y;
    e.Update(dt, nullptr);
    EXPECT_NEAR(e.GetParticles()[0].position.y, dt * vy, 1e-7f);
}

TEST_F(GFXParticleSystemInstanceTest, ColoursAndSizesByAgeWithIntegerBytes)
{
    system->SetMaxParticleCount(1);
    system->SetInitialBurst(1.0f);
    system->SetLifeTime(Byte(200));
    system->SetFirstKey(Byte(100));
    system->SetSize(0, 0.0f);
    system->SetSize(1, 10.0f);
    system->SetSizeScale(2.0f);
    struct Case { uint32_t c0, c1, expected; };
    // One step of 1 s: age 8 of 200, e = 8 / (100/255 x 200) = 0.102, w = 26.
    const Case cases[] = {
        {0x00000000u, 0xFFFFFFFFu, 0x1A1A1A1Au},
        {0xFFFFFFFFu, 0x00000000u, 0xE5E5E5E5u},
        {0x0A0A0A0Au, 0x00000000u, 0x09090909u}, // -260 / 255 truncates towards zero: -1, not -2
        {0x10203040u, 0x10203040u, 0x10203040u},
    };
    for (const Case& c : cases)
    {
        system->SetColor(0, c.c0);
        system->SetColor(1, c.c1);
        Emitter& e = Make();
        e.uniformScale = 1.5f;
        e.Update(1.0f, nullptr);
        ASSERT_EQ(e.GetLiveCount(), 1);
        EXPECT_EQ(e.GetParticles()[0].color, c.expected) << std::hex << c.c0 << " " << c.c1;
        const float eAge = 8.0f / (100.0f / 255.0f * 200.0f);
        EXPECT_NEAR(e.GetParticles()[0].size, eAge * 10.0f * 2.0f * 1.5f, 1e-4f);
    }

    // Flag 0x400 multiplies the key colours by the scene's ambient colour.
    system->SetColor(0, 0xFFFFFFFFu);
    system->SetColor(1, 0xFFFFFFFFu);
    system->SetFlag(PS::kFlagAmbientColors, true);
    Scene scene;
    scene.SetAmbientColor(0x80402010u);
    Emitter& e = Make();
    e.Update(1.0f, &scene);
    EXPECT_EQ(e.GetParticles()[0].color, 0x80402010u);
}

TEST_F(GFXParticleSystemInstanceTest, SpinFollowsTheRotationOption)
{
    system->SetMaxParticleCount(2);
    system->SetInitialBurst(1.0f);
    system->SetRotationSpeed(Byte(10));
    Emitter& e = Make();
    e.Update(0.01f, nullptr);
    ASSERT_EQ(e.GetLiveCount(), 2);
    GFXParticle* p = e.GetParticles();
    p[0].spin  = 0;
    p[0].angle = 100;
    p[1].spin  = 0;
    p[1].angle = 0;
    e.Update(0.01f, nullptr);
    EXPECT_EQ(e.GetParticles()[0].angle, 99);     // a spin of 0 turns back one unit
    EXPECT_EQ(e.GetParticles()[1].angle, 65534);  // and wraps below 0

    // The game's option 51 switches it off for every emitter.
    Game game;
    game.SetOption(Game::kOptionParticlesRotationEnabled, 0, true);
    EXPECT_FALSE(Emitter::IsRotationEnabled());
    e.GetParticles()[0].spin = 100;
    e.Update(0.01f, nullptr);
    EXPECT_EQ(e.GetParticles()[0].angle, 99);
    EXPECT_EQ(e.GetParticles()[1].angle, 65534);
    game.SetOption(Game::kOptionParticlesRotationEnabled, 1, true);
    EXPECT_TRUE(Emitter::IsRotationEnabled());
}

TEST_F(GFXParticleSystemInstanceTest, CustomForceWithoutRandomnessActsInFull)
{
    system->SetMaxParticleCount(20);
    system->SetInitialBurst(1.0f);
    system->SetCustomForceRandomness(0.0f);
    Emitter& e = Make();
    e.options |= Emitter::kOptionCustomForce;
    e.customForce = Vector3(0.0f, 4.0f, -2.0f);
    e.Update(0.5f, nullptr);
    ASSERT_EQ(e.GetLiveCount(), 20);
    for (uint32_t i = 0; i < 20; ++i)
    {
        EXPECT_EQ(e.GetParticles()[i].forceFactor, 255) << i;
        EXPECT_FLOAT_EQ(e.GetParticles()[i].velocity.y, 2.0f) << i;
        EXPECT_FLOAT_EQ(e.GetParticles()[i].velocity.z, -1.0f) << i;
    }
}

TEST_F(GFXParticleSystemInstanceTest, FastSine)
{
    struct Case { float t, sine; };
    const Case cases[] = {{0.0f, 0.0f}, {kPi / 2.0f, 1.0f}, {-kPi / 2.0f, -1.0f}, {kPi, 0.0f}, {kPi / 6.0f, 0.5f}};
    for (const Case& c : cases) EXPECT_NEAR(Emitter::FastSin(c.t), c.sine, c.sine == 1.0f || c.sine == -1.0f ? 1e-6f : 2e-3f) << c.t;
    EXPECT_NEAR(Emitter::FastCos(0.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(Emitter::FastCos(kPi), -1.0f, 1e-6f); // pi + pi/2 wraps to -pi/2
    EXPECT_NEAR(Emitter::FastCos(kPi / 2.0f), 0.0f, 1e-6f);
}

TEST_F(GFXParticleSystemInstanceTest, SpawnShapes)
{
    const Vector3 T(1.0f, 2.0f, 3.0f);
    const float   speed = 8.0f;
    struct Case { uint8_t shape; float p0, p1; };
    const Case cases[] = {
        {PS::kShapePoint, 0.0f, 0.0f}, {PS::kShapeCone, 0.0f, 0.0f}, {PS::kShapeCone, kPi / 8.0f, 0.0f},
        {PS::kShapeDisc, -kPi / 2.0f, 50.0f}, {PS::kShapeRing, 0.3f, 7.0f}, {PS::kShapeSphere, -1.0f, 10.0f},
        {PS::kShapeLine, kPi / 2.0f, 4.0f}, {9, 0.0f, 0.0f},
    };
    system->SetMaxParticleCount(40);
    system->SetInitialBurst(1.0f);
    system->SetInitialSpeed(1.0f);
    for (const Case& c : cases)
    {
        system->SetShape(c.shape);
        system->SetShapeParameter(0, c.p0);
        system->SetShapeParameter(1, c.p1);
        Emitter& e = Make();
        e.translation = T;
        e.Update(1e-6f, nullptr);
        ASSERT_EQ(e.GetLiveCount(), 40);
        for (uint32_t i = 0; i < 40; ++i)
        {
            const GFXParticle& p = e.GetParticles()[i];
            const Vector3      d = p.position - T;
            const Vector3      v = p.velocity;
            SCOPED_TRACE(testing::Message() << "shape " << int(c.shape) << " particle " << i);
            EXPECT_NEAR(v.GetLength(), speed, 1e-3f);
            switch (c.shape)
            {
            case PS::kShapeCone:
                EXPECT_NEAR(d.GetLength(), 0.0f, 1e-4f);
                // Within p0 of -Z (the fast sine errs by a few thousandths).
                EXPECT_GE(-v.z / speed, std::cos(c.p0) - 2e-3f);
                break;
            case PS::kShapeDisc:
            case PS::kShapeRing:
            {
                EXPECT_NEAR(d.z, 0.0f, 1e-5f);
                const float r = std::sqrt(d.x * d.x + d.y * d.y);
                if (c.shape == PS::kShapeRing) EXPECT_NEAR(r, c.p1, c.p1 * 2e-3f);
                else EXPECT_LE(r, c.p1 * 1.002f);
                // Polar angle p0 from -Z in the azimuth of the position.
                EXPECT_NEAR(-v.z / speed, std::cos(c.p0), 2e-3f);
                if (r > 1e-3f) { EXPECT_NEAR((v.x * d.y - v.y * d.x) / (speed * r), 0.0f, 2e-3f); }
                break;
            }
            case PS::kShapeSphere:
            {
                EXPECT_NEAR(d.GetLength(), c.p1, c.p1 * 3e-3f);
                // p0 times the position, translation included: here the opposite direction.
                const Vector3 n = p.position * (1.0f / p.position.GetLength());
                EXPECT_NEAR(Vector3::Dot(n, v) / speed, -1.0f, 1e-4f);
                break;
            }
            case PS::kShapeLine:
                EXPECT_NEAR(d.y, 0.0f, 1e-4f);
                EXPECT_NEAR(d.z, 0.0f, 1e-4f);
                EXPECT_LE(std::fabs(d.x), c.p1);
                EXPECT_NEAR(v.y, speed, 1e-5f);
                EXPECT_NEAR(v.z, 0.0f, 1e-5f);
                break;
            default: // point and unknown shapes
                EXPECT_NEAR(d.GetLength(), 0.0f, 1e-4f);
                break;
            }
        }
    }

    // The draws of a ring in order: the azimuth first, uniform in [-pi, pi].
    system->SetShape(PS::kShapeRing);
    system->SetShapeParameter(0, 0.0f);
    system->SetShapeParameter(1, 7.0f);
    system->SetMaxParticleCount(1);
    Emitter& e = Make();
    Random::SetSeed(777);
    const float a = -kPi + Random::Uniform() * 2.0f * kPi;
    Random::SetSeed(777);
    e.Update(1e-6f, nullptr);
    EXPECT_NEAR(e.GetParticles()[0].position.x, 7.0f * std::cos(a), 0.02f);
    EXPECT_NEAR(e.GetParticles()[0].position.y, 7.0f * std::sin(a), 0.02f);
}

TEST_F(GFXParticleSystemInstanceTest, RotationAboutTheTranslationThenWorldSpace)
{
    system->SetMaxParticleCount(8);
    system->SetInitialBurst(1.0f);
    system->SetInitialSpeed(1.0f);
    system->SetShape(PS::kShapeLine);
    system->SetShapeParameter(0, kPi / 2.0f); // direction +Y
    system->SetShapeParameter(1, 3.0f);
    Transform object;
    object.SetTranslation(Vector3(100.0f, 0.0f, 0.0f), 0);
    const Vector3 T(1.0f, 2.0f, 3.0f);
    for (bool objectSpace : {false, true})
    {
        system->SetFlag(PS::kFlagObjectSpace, objectSpace);
        Emitter& e = Make();
        e.translation = T;
        e.rotation.SetFromAxisAngle(Vector3(0.0f, 0.0f, 1.0f), kPi / 2.0f); // a quarter turn about Z
        e.SetTransform(&object);
        e.Update(1e-6f, nullptr);
        ASSERT_EQ(e.GetLiveCount(), 8);
        const Vector3 origin = objectSpace ? T : T + Vector3(100.0f, 0.0f, 0.0f);
        bool offsetSeen = false;
        for (uint32_t i = 0; i < 8; ++i)
        {
            const GFXParticle& p = e.GetParticles()[i];
            const Vector3      d = p.position - origin;
            // The offset along X turns onto Y about the translation; the velocity onto X.
            EXPECT_NEAR(d.x, 0.0f, 1e-4f) << objectSpace;
            EXPECT_NEAR(d.z, 0.0f, 1e-4f) << objectSpace;
            EXPECT_LE(std::fabs(d.y), 3.0f + 1e-4f) << objectSpace;
            offsetSeen = offsetSeen || std::fabs(d.y) > 0.01f;
            EXPECT_NEAR(std::fabs(p.velocity.x), 8.0f, 1e-4f) << objectSpace;
            EXPECT_NEAR(p.velocity.y, 0.0f, 1e-4f) << objectSpace;
        }
        EXPECT_TRUE(offsetSeen);
    }
}

TEST_F(GFXParticleSystemInstanceTest, ColliderHitsSlideOrKillUnderTheManagersMutex)
{
    system->SetMaxParticleCount(5);
    system->SetInitialBurst(1.0f);
    system->SetInitialSpeed(1.0f);
    system->SetShape(PS::kShapeLine);
    system->SetShapeParameter(0, 0.5f); // a velocity with y and z parts
    system->SetFlag(PS::kFlagColliderCollisions, true);
    HittingDynamics dynamics; // outlives the scene, which resets it when it goes
    Scene           scene;
    scene.SetDynamicsManager(&dynamics);
    // Without a collider object in the scene there is no test.
    Emitter& e = Make();
    e.Update(0.1f, &scene);
    e.Update(0.1f, &scene);
    EXPECT_EQ(dynamics.calls, 0);
    Object* collider = Kernel::GetInstance().GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCollider, 0);
    ASSERT_NE(collider, nullptr);
    ASSERT_TRUE(scene.AddObject(collider));
    collider->Release();

    e.Update(0.1f, &scene);
    EXPECT_EQ(dynamics.calls, 5);
    EXPECT_TRUE(dynamics.lockedEveryCall);
    EXPECT_TRUE(dynamics.GetMutex().TryLock()); // released after the loop
    dynamics.GetMutex().Unlock();
    for (uint32_t i = 0; i < 5; ++i) EXPECT_NEAR(e.GetParticles()[i].velocity.y, 0.0f, 1e-6f) << i; // slid along the ground

    // Vertical motion gone, the step still moves along z; with 0x40 every hit kills.
    system->SetFlag(PS::kFlagDieOnCollision, true);
    e.Update(0.1f, &scene);
    EXPECT_EQ(e.GetLiveCount(), 0);
    scene.RemoveAllObjects();
}

TEST_F(GFXParticleSystemInstanceTest, TerrainKeepsParticlesAboveTheGround)
{
    system->SetMaxParticleCount(4);
    system->SetInitialBurst(1.0f);
    system->SetInitialSpeed(1.0f);
    system->SetShape(PS::kShapeLine);
    system->SetShapeParameter(0, kPi / 2.0f); // upwards: the ground's normal removes all of it
    system->SetFlag(PS::kFlagTerrainCollisions, true);
    FlatTerrain ground; // outlives the scene
    Scene       scene;
    scene.SetTerrain(&ground);
    Transform object;
    object.SetTranslation(Vector3(0.0f, 0.0f, 0.0f), 0);
    for (bool objectSpace : {false, true})
    {
        system->SetFlag(PS::kFlagObjectSpace, objectSpace);
        system->SetFlag(PS::kFlagDieOnCollision, false);
        Emitter& e = Make();
        e.translation = Vector3(0.0f, -5.0f, 0.0f);
        if (objectSpace)
        {
            // The object stands 3 units up: a particle at object y -5 is 2 below the ground.
            object.SetTranslation(Vector3(0.0f, 3.0f, 0.0f), 0);
            e.SetTransform(&object);
        }
        e.Update(0.01f, &scene);
        ASSERT_EQ(e.GetLiveCount(), 4);
        for (uint32_t i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(e.GetParticles()[i].position.y, objectSpace ? -3.0f : 0.0f, 1e-4f) << objectSpace;
            EXPECT_NEAR(e.GetParticles()[i].velocity.y, 0.0f, 1e-4f) << objectSpace;
        }
        system->SetFlag(PS::kFlagDieOnCollision, true);
        e.translation = Vector3(0.0f, -5.0f, 0.0f);
        e.Stop();
        e.Update(0.0f, &scene);
        e.Start();
        e.Update(0.01f, &scene);
        EXPECT_EQ(e.GetLiveCount(), 0) << objectSpace;
    }
}

TEST_F(GFXParticleSystemInstanceTest, BoundingBox)
{
    // One live particle: every sample is that particle, whatever the generator gives.
    struct Case { uint32_t live; float u; uint32_t index; };
    const Case cases[] = {{1, 1e-9f, 0}, {1, 0.999f, 0}, {1, 1.0f, 0}, {2, 0.5f, 1}, {10, 0.999f, 8}, {10, 1.0f, 9}, {10, 0.0f, 1}};
    for (const Case& c : cases) EXPECT_EQ(Emitter::GetSampleIndex(c.live, c.u), c.index) << c.live << " " << c.u;

    system->SetMaxParticleCount(1);
    system->SetInitialSpeed(1.0f);
    system->SetShape(PS::kShapeLine); // moves along -Z at 8 units/s
    system->SetSize(1, 2.0f);         // the largest key size
    system->SetSizeScale(0.5f);
    Transform object;
    object.SetTranslation(Vector3(10.0f, 0.0f, 0.0f), 0);
    Emitter& e = Make();
    e.SetTransform(&object);
    e.translation = Vector3(0.0f, 1.0f, 0.0f);
    e.uniformScale = 2.0f;
    // A step without particles: the box is the emitter's translation in world space.
    e.Update(0.1f, nullptr);
    EXPECT_EQ(e.GetBoundingMin(), Vector3(10.0f, 1.0f, 0.0f));
    EXPECT_EQ(e.GetBoundingMax(), Vector3(10.0f, 1.0f, 0.0f));

    system->SetInitialBurst(1.0f);
    e.Stop();
    e.Update(0.0f, nullptr);
    e.Start();
    e.Update(0.1f, nullptr);
    ASSERT_EQ(e.GetLiveCount(), 1);
    const float   g = 0.5f * 1.44f * 2.0f * 2.0f;
    const Vector3 p = e.GetParticles()[0].position;
    // Faces moving out take the new value at once.
    EXPECT_NEAR(e.GetBoundingMin().z, p.z - g, 1e-5f);
    EXPECT_NEAR(e.GetBoundingMax().x, p.x + g, 1e-5f);
    const Vector3 oldMax = e.GetBoundingMax();
    e.Update(0.1f, nullptr);
    const Vector3 q = e.GetParticles()[0].position;
    // The particle moved along -Z: the max face moves in by w x (new - old) with w = dt.
    EXPECT_NEAR(e.GetBoundingMax().z, oldMax.z + 0.1f * ((q.z + g) - oldMax.z), 1e-5f);
    EXPECT_NEAR(e.GetBoundingMin().z, q.z - g, 1e-5f);
}

TEST_F(GFXParticleSystemInstanceTest, PauseStopAndReallocation)
{
    system->SetMaxParticleCount(50);
    system->SetInitialBurst(Byte(51)); // 10 particles
    system->SetInitialSpeed(1.0f);
    Emitter& e = Make();
    e.Update(0.1f, nullptr);
    ASSERT_EQ(e.GetLiveCount(), 10);
    const Vector3 before = e.GetParticles()[0].position;
    e.Pause();
    system->SetEmissionRate(1.0f);
    EXPECT_TRUE(e.Update(0.1f, nullptr));
    EXPECT_EQ(e.GetLiveCount(), 10); // no emission
    EXPECT_NE(e.GetParticles()[0].position, before); // but they move on
    e.Stop();
    EXPECT_EQ(e.GetLiveCount(), 0);
    EXPECT_FALSE(e.Update(0.1f, nullptr)); // the reset
    EXPECT_TRUE(e.IsPaused());
    EXPECT_EQ(e.GetElapsed(), 0.0f);
    e.Start();
    e.Update(0.1f, nullptr);
    EXPECT_GE(e.GetLiveCount(), 10); // a fresh burst

    // A changed maximum count reallocates and resets.
    system->SetMaxParticleCount(20);
    EXPECT_FALSE(e.Update(0.1f, nullptr));
    EXPECT_EQ(e.GetCapacity(), 20);
    EXPECT_EQ(e.GetLiveCount(), 0);

    // A store that cannot be allocated leaves the emitter empty; the next frame tries again.
    system->SetMaxParticleCount(30);
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(e.Update(0.1f, nullptr));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(e.GetCapacity(), 0);
    EXPECT_FALSE(e.Update(0.1f, nullptr));
    EXPECT_EQ(e.GetCapacity(), 30);

    // A new system without start-automatically stops the emitter.
    PS* other = nullptr;
    ASSERT_TRUE(PS::Create(other));
    other->SetFlag(PS::kFlagStartAutomatically, false);
    e.SetParticleSystem(other);
    other->Release();
    EXPECT_TRUE(e.IsPaused());
    Run(e, 30, 0.1f);
    EXPECT_EQ(e.GetCapacity(), other->GetMaxParticleCount());
    EXPECT_EQ(e.GetLiveCount(), 0);

    // Without a system, or with a maximum count of 0, nothing is ever held.
    e.SetParticleSystem(nullptr);
    EXPECT_FALSE(e.Update(0.1f, nullptr));
    EXPECT_EQ(e.GetCapacity(), 0);
    system->SetMaxParticleCount(0);
    system->SetInitialBurst(1.0f);
    Emitter& none = Make();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(none.Update(0.1f, nullptr));
    EXPECT_EQ(none.GetLiveCount(), 0);
}

TEST_F(GFXParticleSystemInstanceTest, AStepAllocatesNothing)
{
    system->SetMaxParticleCount(500);
    system->SetInitialBurst(1.0f);
    system->SetEmissionRate(1.0f);
    Emitter& e = Make();
    ParticleVortexField* vortex = VEK_NEW(ParticleVortexField, kMemoryTagParticles);
    e.AddField(vortex);
    vortex->Release();
    e.Update(0.1f, nullptr);
    ASSERT_EQ(e.GetLiveCount(), 500);
    const uint32_t allocations = Memory::GetAllocationCount();
    const uint32_t used        = Memory::GetUsedBytes();
    e.Update(0.1f, nullptr);
    EXPECT_EQ(Memory::GetAllocationCount(), allocations);
    EXPECT_EQ(Memory::GetUsedBytes(), used);
}

TEST_F(GFXParticleSystemInstanceTest, Fields)
{
    system->SetMaxParticleCount(1);
    system->SetInitialBurst(1.0f);
    const float dt = 0.1f;
    ParticleAttractorField* attractor = VEK_NEW(ParticleAttractorField, kMemoryTagParticles, 0);
    ParticleAttractorField* line      = VEK_NEW(ParticleAttractorField, kMemoryTagParticles, 1);
    ParticleVortexField*    vortex    = VEK_NEW(ParticleVortexField, kMemoryTagParticles);
    attractor->SetGlobalPoint(0, Vector3::Zero());
    attractor->SetStrength(2.0f);
    line->SetGlobalPoint(0, Vector3::Zero());

    // Attractor of the point shape: v += dt S (q - p) / (|p - q|^2 + 1) at p = (2, 0, 0).
    Emitter& e = Make();
    e.translation = Vector3(2.0f, 0.0f, 0.0f);
    EXPECT_TRUE(e.AddField(attractor));
    EXPECT_FALSE(e.AddField(attractor)); // held once
    EXPECT_TRUE(e.AddField(line));       // other shapes do nothing
    EXPECT_EQ(attractor->GetRefCount(), 2u);
    e.Update(dt, nullptr);
    EXPECT_FLOAT_EQ(e.GetParticles()[0].velocity.x, dt * 2.0f * -2.0f / 5.0f);
    EXPECT_EQ(e.GetParticles()[0].velocity.y, 0.0f);

    // A disabled field does nothing; removal releases the emitter's reference.
    attractor->SetEnabled(false);
    const float vx = e.GetParticles()[0].velocity.x;
    e.Update(dt, nullptr);
    EXPECT_EQ(e.GetParticles()[0].velocity.x, vx);
    EXPECT_TRUE(e.RemoveField(attractor));
    EXPECT_FALSE(e.RemoveField(attractor));
    EXPECT_EQ(attractor->GetRefCount(), 1u);
    e.RemoveAllFields();
    EXPECT_EQ(e.GetFieldCount(), 0u);
    EXPECT_EQ(line->GetRefCount(), 1u);

    // Vortex about the Y axis at p = (1, 0, 0): d = (1, 0, 0), r = (-1, 0, 0), u x r_hat = (0, 0, 1),
    // and with D = 1 each term is its value / 1.05.
    Emitter& v = Make();
    v.translation = Vector3(1.0f, 0.0f, 0.0f);
    v.AddField(vortex);
    v.Update(dt, nullptr);
    const float k = 1.0f / 1.05f;
    const Vector3 got = v.GetParticles()[0].velocity;
    EXPECT_NEAR(got.x, dt / 2.0f * (-k * k), 1e-6f);
    EXPECT_NEAR(got.y, dt / 2.0f * k, 1e-6f);
    EXPECT_NEAR(got.z, dt / 2.0f * k, 1e-6f);
    emitter.reset(); // the destructor drops the vortex's reference
    EXPECT_EQ(vortex->GetRefCount(), 1u);

    attractor->Release();
    line->Release();
    vortex->Release();
}

// The record and dependencies go through the kernel's factory.
TEST_F(GFXParticleSystemInstanceTest, RecordAndDependencies)
{
    std::filesystem::create_directories(dir.Path() + "/Resources/Particles");
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    PS* named = static_cast<PS*>(factory->NewResource(kResourceTypeParticle, String("fire")));
    ASSERT_NE(named, nullptr);
    ASSERT_TRUE(named->Save());

    Emitter saved;
    saved.SetParticleSystem(named);
    saved.translation = Vector3(1.0f, 2.0f, 3.0f);
    saved.rotation    = Quaternion(0.0f, 0.6f, 0.0f, 0.8f);
    const std::string path = dir.Path() + "/record.bin";
    {
        File file;
        ASSERT_TRUE(file.OpenForWrite(path.c_str()));
        ASSERT_TRUE(saved.Save(file));
        ASSERT_TRUE(file.Close());
    }
    const std::string bytes = dir.ReadFile("record.bin");
    ASSERT_EQ(bytes.size(), 4u + 1 + 4 + 4 + 12 + 16);
    EXPECT_EQ(uint8_t(bytes[4]), Emitter::kRecordVersion);
    EXPECT_EQ(bytes.substr(9, 4), "fire");

    Emitter loaded;
    {
        File file;
        ASSERT_TRUE(file.OpenForRead(path.c_str()));
        EXPECT_TRUE(loaded.Load(file));
    }
    EXPECT_EQ(loaded.GetParticleSystem(), named);
    EXPECT_EQ(loaded.translation, saved.translation);
    EXPECT_EQ(loaded.rotation, saved.rotation);
    EXPECT_EQ(named->GetRefCount(), 3u);

    ResourceRefList list;
    EXPECT_TRUE(loaded.GetDependencies(kResourceTypeAll, list, false));
    EXPECT_FALSE(loaded.GetDependencies(kResourceTypeParticle, list, false));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0).kind, kResourceTypeParticle);
    EXPECT_STREQ(list.GetAt(0).name.Chars(), "fire");
    list.Free();

    // A record whose system is missing: none attached, the placement still read.
    named->Release();
    std::filesystem::remove(dir.Path() + "/Resources/Particles/fire.par");
    loaded.SetParticleSystem(nullptr);
    saved.SetParticleSystem(nullptr);
    ASSERT_EQ(factory->FindResource(kResourceTypeParticle, String("fire")), nullptr);
    Emitter orphan;
    {
        File file;
        ASSERT_TRUE(file.OpenForRead(path.c_str()));
        EXPECT_FALSE(orphan.Load(file));
    }
    EXPECT_EQ(orphan.GetParticleSystem(), nullptr);
    EXPECT_EQ(orphan.translation, Vector3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(orphan.rotation, Quaternion(0.0f, 0.6f, 0.0f, 0.8f));
    // Saving needs a system.
    File out;
    ASSERT_TRUE(out.OpenForWrite((dir.Path() + "/none.bin").c_str()));
    EXPECT_FALSE(orphan.Save(out));
}
} // namespace
