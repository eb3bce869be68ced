#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleAttractorField.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleVortexField.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdaterThread.h"

namespace
{
typedef GFXParticleSystem              PS;
typedef GFXParticleSystemInstance      Emitter;
typedef GFXParticleSystemUpdaterThread Updater;
const uint16_t kHanded = Emitter::kStateStepInProgress | Emitter::kStateStepFinished;

// A byte value as the setters take it: the fraction whose truncated x 255 is exactly b.
float Byte(int b) { return (float(b) + 0.5f) / 255.0f; }

// Colliders that never hit but hold a step inside the collider test until the gate opens, so
// that the test can act on the frame thread while a step runs on the updater thread.
class GateDynamics : public SceneDynamicsManager
{
public:
    bool IntersectColliders(const Vector3&, const Vector3&, float, Vector3&) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        return false;
    }
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open    = false;
        m_entered = 0;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_entered > 0; });
    }

private:
    std::mutex              m_lock;
    std::condition_variable m_changed;
    bool                    m_open    = true;
    int                     m_entered = 0;
};

class GFXParticleSystemUpdaterThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Kernel::GetInstance().Init(1));
        updater = Kernel::GetInstance().GetGFXParticleSystemUpdaterThread();
        ASSERT_NE(updater, nullptr);
        ASSERT_TRUE(PS::Create(system));
        system->SetMaxParticleCount(10);
        system->SetInitialBurst(1.0f);
        system->SetEmissionRate(0.0f);
        system->SetInitialSpeed(1.0f);
        system->SetInitialSpeedRandomness(0.0f);
        system->SetLifeTime(1.0f);
        system->SetLifeTimeRandomness(0.0f);
        system->SetShape(PS::kShapeLine); // along -Z at 8 units/s
        Random::SetSeed(99);
    }
    void TearDown() override
    {
        if (scene) scene->RemoveAllObjects();
        scene.reset();
        if (system) system->Release();
        Kernel::GetInstance().Shutdown();
    }
    // A scene whose collider tests go through the gate (the system tests colliders from now on).
    Scene& GatedScene()
    {
        system->SetFlag(PS::kFlagColliderCollisions, true);
        scene.reset(new Scene());
        scene->SetDynamicsManager(&gate);
        Object* collider = Kernel::GetInstance().GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCollider, 0);
        EXPECT_NE(collider, nullptr);
        EXPECT_TRUE(scene->AddObject(collider));
        collider->Release();
        return *scene;
    }
    // An emitter whose burst a first frame-thread step has emitted.
    std::unique_ptr<Emitter> Burst(Scene* s = nullptr)
    {
        std::unique_ptr<Emitter> e(new Emitter());
        e->SetParticleSystem(system);
        e->Update(0.0f, s);
        e->Update(0.1f, s);
        EXPECT_EQ(e->GetLiveCount(), 10);
        return e;
    }

    Updater*               updater = nullptr;
    PS*                    system  = nullptr;
    GateDynamics           gate;
    std::unique_ptr<Scene> scene;
};

TEST_F(GFXParticleSystemUpdaterThreadTest, BuiltByTheKernelIdleAndNotStarted)
{
    EXPECT_STREQ(updater->GetName(), "GFXParticleSystemUpdaterThread");
    EXPECT_FLOAT_EQ(updater->GetPriority(), -0.1f);
    EXPECT_EQ(updater->GetProcessorHint(), 2);
    EXPECT_GE(updater->GetListCapacity(0), 256u);
    EXPECT_GE(updater->GetListCapacity(1), 256u);
    EXPECT_FALSE(updater->IsRunning());
    const auto start = std::chrono::steady_clock::now();
    updater->WaitUntilIdle();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    // A thread that cannot start queues nothing.
    Updater own;
    std::unique_ptr<Emitter> e = Burst();
    ASSERT_TRUE(e->BeginHandOff());
    Thread::FailNextStart();
    EXPECT_FALSE(own.AddJob(e.get(), 0.1f, nullptr));
    EXPECT_FALSE(own.IsRunning());
    EXPECT_EQ(own.GetQueuedJobCount(), 0u);
    e->DropHandOff();
}

TEST_F(GFXParticleSystemUpdaterThreadTest, TheEmitterPicksAFinishedStepUpInItsNextUpdate)
{
    std::unique_ptr<Emitter> e = Burst();
    const Vector3 before   = e->GetParticles()[0].position;
    const Vector3 velocity = e->GetParticles()[0].velocity;
    ASSERT_TRUE(e->BeginHandOff());
    EXPECT_FALSE(e->BeginHandOff()); // one step at a time
    ASSERT_TRUE(updater->AddJob(e.get(), 0.25f, nullptr));
    EXPECT_TRUE(updater->IsRunning());
    updater->WaitUntilIdle();
    EXPECT_EQ(e->GetStateFlags() & kHanded, kHanded);
    // Until the next update the drawing sees the previous array.
    EXPECT_EQ(e->GetParticles()[0].position, before);
    // Pausing on the frame thread keeps the worker's bits.
    e->Pause();
    EXPECT_EQ(e->GetStateFlags() & (kHanded | Emitter::kStatePaused), kHanded | Emitter::kStatePaused);
    e->Update(0.0f, nullptr);
    EXPECT_EQ(e->GetStateFlags() & kHanded, 0);
    EXPECT_EQ(e->GetLiveCount(), 10);
    EXPECT_NEAR(e->GetParticles()[0].position.z, before.z + 0.25f * velocity.z, 1e-5f);
    // The box was taken from the new array at once (the previous array was not empty: w = dt = 0 here
    // only lets faces move out).
    EXPECT_LE(e->GetBoundingMin().z, e->GetParticles()[0].position.z);
}

TEST_F(GFXParticleSystemUpdaterThreadTest, AJobQueuedDuringAPassRunsInTheNext)
{
    Scene&                   gated = GatedScene();
    std::unique_ptr<Emitter> a     = Burst(&gated);
    std::unique_ptr<Emitter> b = Burst(); // no scene: no collider test
    gate.Close();
    ASSERT_TRUE(a->BeginHandOff());
    ASSERT_TRUE(updater->AddJob(a.get(), 0.1f, &gated));
    gate.WaitEntered();
    ASSERT_TRUE(b->BeginHandOff());
    ASSERT_TRUE(updater->AddJob(b.get(), 0.1f, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(b->GetStateFlags() & kHanded, Emitter::kStateStepInProgress); // waits for the pass to end
    EXPECT_EQ(updater->GetQueuedJobCount(), 2u);
    gate.Open();
    updater->WaitUntilIdle();
    EXPECT_EQ(a->GetStateFlags() & kHanded, kHanded);
    EXPECT_EQ(b->GetStateFlags() & kHanded, kHanded);
    EXPECT_EQ(updater->GetQueuedJobCount(), 0u);
}

TEST_F(GFXParticleSystemUpdaterThreadTest, FieldChangesDuringAStepWaitForTheNextUpdate)
{
    Scene& gated = GatedScene();
    ParticleVortexField*    vortex    = VEK_NEW(ParticleVortexField, kMemoryTagParticles);
    ParticleAttractorField* attractor = VEK_NEW(ParticleAttractorField, kMemoryTagParticles, 0);
    // The vortex lifts particles (axial drop along +Y); the attractor, far below, pulls them down harder.
    attractor->SetGlobalPoint(0, Vector3(1.0f, -100.0f, 0.0f));
    attractor->SetStrength(100.0f);
    std::unique_ptr<Emitter> e(new Emitter());
    e->SetParticleSystem(system);
    e->translation = Vector3(1.0f, 0.0f, 0.0f);
    ASSERT_TRUE(e->AddField(vortex));
    e->Update(0.0f, &gated);
    e->Update(0.1f, &gated);
    ASSERT_EQ(e->GetLiveCount(), 10);
    const float vy = e->GetParticles()[0].velocity.y;

    gate.Close();
    ASSERT_TRUE(e->BeginHandOff());
    ASSERT_TRUE(updater->AddJob(e.get(), 0.1f, &gated));
    gate.WaitEntered();
    EXPECT_TRUE(e->AddField(attractor));
    EXPECT_TRUE(e->AddField(attractor)); // queued twice, held once
    EXPECT_TRUE(e->RemoveField(vortex));
    EXPECT_EQ(e->GetFieldCount(), 1u);
    EXPECT_EQ(e->GetFieldAt(0), vortex);
    gate.Open();
    updater->WaitUntilIdle();
    e->Update(0.0f, &gated); // picks the step up and applies the queues
    // In the step the vortex still acted and the attractor not yet.
    EXPECT_GT(e->GetParticles()[0].velocity.y, vy);
    ASSERT_EQ(e->GetFieldCount(), 1u);
    EXPECT_EQ(e->GetFieldAt(0), attractor);
    EXPECT_EQ(attractor->GetRefCount(), 2u);
    EXPECT_EQ(vortex->GetRefCount(), 1u);
    const float lifted = e->GetParticles()[0].velocity.y;
    e->Update(0.1f, &gated);
    EXPECT_LT(e->GetParticles()[0].velocity.y, lifted); // from the next step the attractor acts

    // Queues still waiting are applied before destruction, so no reference is lost.
    gate.Close();
    ASSERT_TRUE(e->BeginHandOff());
    ASSERT_TRUE(updater->AddJob(e.get(), 0.1f, &gated));
    gate.WaitEntered();
    EXPECT_TRUE(e->AddField(vortex));
    EXPECT_EQ(vortex->GetRefCount(), 2u);
    gate.Open();
    updater->WaitUntilIdle();
    e.reset();
    EXPECT_EQ(vortex->GetRefCount(), 1u);
    EXPECT_EQ(attractor->GetRefCount(), 1u);
    vortex->Release();
    attractor->Release();
}

TEST_F(GFXParticleSystemUpdaterThreadTest, DestructionEndsAfterTheCurrentPassAndDropsQueuedJobs)
{
    Scene&                   gated = GatedScene();
    std::unique_ptr<Emitter> a     = Burst(&gated);
    std::unique_ptr<Emitter> b = Burst(); // no scene: no collider test
    const Vector3 bBefore = b->GetParticles()[0].position;
    std::unique_ptr<Updater> own(new Updater());
    gate.Close();
    ASSERT_TRUE(a->BeginHandOff());
    ASSERT_TRUE(own->AddJob(a.get(), 0.1f, &gated));
    gate.WaitEntered();
    ASSERT_TRUE(b->BeginHandOff());
    ASSERT_TRUE(own->AddJob(b.get(), 0.1f, nullptr));
    std::thread destroyer([&own] { own.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the stop flag is set; the pass still runs
    gate.Open();
    destroyer.join();
    EXPECT_EQ(a->GetStateFlags() & kHanded, kHanded);
    // B never ran; it is released from its wait and keeps its particles unchanged.
    EXPECT_EQ(b->GetStateFlags() & kHanded, kHanded);
    b->Update(0.0f, nullptr);
    EXPECT_EQ(b->GetParticles()[0].position, bBefore);
    b.reset();
    a.reset();
}

// The hand-over under load: the frame thread keeps updating, pausing, starting and editing fields
// while the worker steps. Run under ThreadSanitizer too.
TEST_F(GFXParticleSystemUpdaterThreadTest, HandOverUnderLoad)
{
    system->SetMaxParticleCount(200);
    system->SetEmissionRate(1.0f);
    system->SetLifeTime(Byte(16));
    ParticleVortexField* vortex = VEK_NEW(ParticleVortexField, kMemoryTagParticles);
    std::unique_ptr<Emitter> emitters[3];
    for (auto& e : emitters)
    {
        e.reset(new Emitter());
        e->SetParticleSystem(system);
        e->Update(0.0f, nullptr);
    }
    int handed = 0;
    for (int frame = 0; frame < 300; ++frame)
    {
        for (auto& e : emitters)
        {
            e->Update(0.016f, nullptr);
            ASSERT_LE(e->GetLiveCount(), e->GetCapacity());
            if (frame % 7 == 0) e->Pause();
            if (frame % 7 == 3) e->Start();
            if (frame % 5 == 0) e->AddField(vortex);
            if (frame % 5 == 2) e->RemoveField(vortex);
            if (e->BeginHandOff())
            {
                ASSERT_TRUE(updater->AddJob(e.get(), e->TakePendingStepTime(), nullptr));
                ++handed;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    updater->WaitUntilIdle();
    for (auto& e : emitters)
    {
        e->Update(0.016f, nullptr);
        EXPECT_EQ(e->GetStateFlags() & kHanded, 0);
        e.reset();
    }
    EXPECT_GT(handed, 0); // how many depends on how fast the worker gets the processor
    EXPECT_EQ(vortex->GetRefCount(), 1u);
    vortex->Release();
}
} // namespace
