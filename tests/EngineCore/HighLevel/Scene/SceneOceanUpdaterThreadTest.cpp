/*
 * Checks the worker that computes wave steps off the frame thread: it starts with its first job,
 * keeps the order, holds at most four jobs and leaves no scene waiting on a step that will not
 * come. QueueJob sets the scene's pending flag, and finishing or dropping the job clears it. A
 * probe set on the class records each job just before it runs, and the tests read that record once
 * the jobs have ended or been dropped.
 */
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneOceanUpdaterThread.h"
#include "EngineCore/LowLevel/Core/IFFTransform.h"

namespace
{
// What the worker was about to step, in order, and whether each scene still had its ocean then.
struct Seen
{
    Scene* scene;
    bool   hadOcean;
};
// The probe writes on a worker's thread while a test reads on its own, so both go through this
// lock.
std::mutex        g_seenMutex;
std::vector<Seen> g_seen;

void RecordJob(const SceneOceanUpdaterThread::Job& job)
{
    std::lock_guard<std::mutex> lock(g_seenMutex);
    g_seen.push_back({job.scene, job.scene->HasOcean()});
}

class SceneOceanUpdaterThreadTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        g_seen.clear();
        SceneOceanUpdaterThread::SetJobProbe(&RecordJob);
    }
    void TearDown() override
    {
        // The probe belongs to the class, not to one worker, so it has to be taken out here.
        // Workers local to a test body are already gone.
        SceneOceanUpdaterThread::SetJobProbe(nullptr);
        KernelObjectsTest::TearDown();
    }
    static std::vector<Seen> TakeSeen()
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        std::vector<Seen> seen;
        // Swapping empties the record, so the next call returns only the jobs run since.
        seen.swap(g_seen);
        return seen;
    }
    // n scenes with small oceans.
    static std::vector<std::unique_ptr<Scene>> Oceans(uint32_t n)
    {
        // Held by pointer, so a Scene keeps its address when the vector grows; a queued job refers
        // to its scene by that address.
        std::vector<std::unique_ptr<Scene>> scenes;
        for (uint32_t i = 0; i < n; ++i)
        {
            scenes.emplace_back(new Scene());
            EXPECT_TRUE(scenes.back()->CreateOcean(8, 1.0f, 4.0f));
        }
        return scenes;
    }
};

TEST_F(SceneOceanUpdaterThreadTest, StartsOnTheFirstJobRunsJobsInOrderAndRefusesAFifth)
{
    SceneOceanUpdaterThread worker;
    EXPECT_STREQ(worker.GetName(), "SceneOceanUpdaterThread");
    EXPECT_FLOAT_EQ(worker.GetPriority(), -0.3f);
    EXPECT_EQ(worker.GetProcessorHint(), 3);
    EXPECT_FALSE(worker.IsRunning()) << "idle until the first job";

    std::vector<std::unique_ptr<Scene>> scenes = Oceans(5);
    // Without the hold the worker could take a job out before the fifth arrives, and the refusal
    // would depend on timing.
    worker.SetHeld(true);
    for (uint32_t i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(worker.QueueJob(scenes[i].get(), Vector3(float(i), 0.0f, 0.0f)));
        EXPECT_TRUE(worker.IsRunning());
        EXPECT_TRUE(scenes[i]->IsOceanWaveStepPending());
    }
    EXPECT_EQ(worker.GetQueuedJobCount(), 4u);
    EXPECT_FALSE(worker.QueueJob(scenes[4].get(), Vector3()));
    EXPECT_FALSE(scenes[4]->IsOceanWaveStepPending()) << "a refused job leaves the flag clear, to queue again";
    EXPECT_EQ(worker.GetQueuedJobCount(), 4u);

    worker.SetHeld(false);
    worker.WaitUntilIdle();
    const std::vector<Seen> seen = TakeSeen();
    ASSERT_EQ(seen.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(seen[i].scene, scenes[i].get()) << "job " << i << " ran out of order";
        EXPECT_FALSE(scenes[i]->IsOceanWaveStepPending()) << "the step clears its scene's flag";
    }

    // Queued again after its refusal, the fifth scene's step runs too.
    ASSERT_TRUE(worker.QueueJob(scenes[4].get(), Vector3()));
    worker.WaitUntilIdle();
    EXPECT_FALSE(scenes[4]->IsOceanWaveStepPending());
    ASSERT_EQ(TakeSeen().size(), 1u);
}

TEST_F(SceneOceanUpdaterThreadTest, AStepRunsAtTheClockOfItsQueuing)
{
    SceneOceanUpdaterThread worker;
    Scene                   scene;
    ASSERT_TRUE(scene.CreateOcean(8, 1.0f, 4.0f));
    scene.SetOceanWavesFrequency(1.0f);
    Object* camera = Factory().CreateObject(ObjectAttributes::kTypeCamera, 0);
    ASSERT_TRUE(scene.AddObject(camera));
    camera->Release();
    scene.SetActiveCamera(camera);

    worker.SetHeld(true);
    const float queuedClock = scene.GetOceanWaveClock();
    ASSERT_TRUE(worker.QueueJob(&scene, Vector3()));
    // The frame goes on advancing the clock while the step waits.
    scene.UpdateOcean(0.5f);
    // Frequency 1 makes the advance equal to the frame time. With the flag already set the update
    // queues no step of its own, so the field read below comes from this worker alone.
    EXPECT_EQ(scene.GetOceanWaveClock(), queuedClock + 0.5f);
    worker.SetHeld(false);
    worker.WaitUntilIdle();
    std::vector<float> byWorker;
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j) byWorker.push_back(scene.GetOceanHeightTransform()->GetValue(i, j));

    // The same step on this thread at the queued clock gives the same field; at the clock the
    // scene has now, another one.
    scene.ComputeOceanWaves(queuedClock);
    // The field follows from the clock passed in and not from the field before it, so a repeated
    // step can be compared for exact equality.
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(scene.GetOceanHeightTransform()->GetValue(i, j), byWorker[i * 8 + j]);
    scene.ComputeOceanWaves(scene.GetOceanWaveClock());
    bool moved = false;
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j) moved |= scene.GetOceanHeightTransform()->GetValue(i, j) != byWorker[i * 8 + j];
    EXPECT_TRUE(moved);
    scene.Clear();
}

TEST_F(SceneOceanUpdaterThreadTest, DestroyingTheThreadDropsWaitingJobsAndClearsTheirFlags)
{
    std::vector<std::unique_ptr<Scene>> scenes = Oceans(2);
    std::unique_ptr<SceneOceanUpdaterThread> worker(new SceneOceanUpdaterThread());
    worker->SetHeld(true);
    ASSERT_TRUE(worker->QueueJob(scenes[0].get(), Vector3()));
    ASSERT_TRUE(worker->QueueJob(scenes[1].get(), Vector3()));
    // The scenes are declared first and outlive the worker, whose destruction still has to reach
    // them to clear their flags.
    worker.reset();
    EXPECT_TRUE(TakeSeen().empty()) << "the dropped jobs never ran";
    for (auto& scene : scenes)
    {
        EXPECT_FALSE(scene->IsOceanWaveStepPending());
        scene->DestroyOcean(false); // would wait for ever on a dropped job's flag
        EXPECT_FALSE(scene->HasOcean());
    }
}

TEST_F(SceneOceanUpdaterThreadTest, DestroyOceanWaitsForTheStepOfItsScene)
{
    SceneOceanUpdaterThread worker;
    Scene                   scene;
    ASSERT_TRUE(scene.CreateOcean(64, 1.0f, 4.0f));
    // Queued under the hold and let go right before DestroyOcean, so the job may be waiting or
    // running when the destruction begins; the outcome must be the same.
    worker.SetHeld(true);
    ASSERT_TRUE(worker.QueueJob(&scene, Vector3()));
    worker.SetHeld(false);
    // Whenever the worker takes the job, the ocean is still whole until its step has ended;
    // the address sanitizer sees any array freed under it.
    scene.DestroyOcean(false);
    EXPECT_FALSE(scene.HasOcean());
    const std::vector<Seen> seen = TakeSeen();
    // One entry shows that the step ran instead of being dropped, and hadOcean that it began
    // before the ocean went.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].hadOcean);
    worker.WaitUntilIdle();
}
} // namespace
