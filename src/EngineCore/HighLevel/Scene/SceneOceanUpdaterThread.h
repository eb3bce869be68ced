#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/MemoryTag.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Queue.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class Scene;

// The worker that computes ocean wave steps (spectrum, inverse FFTs, normal map) off the frame
// thread. Owned by the kernel; created idle, it is started when the first job is queued, and
// its destructor stops it, dropping the jobs still waiting.
//
// Jobs wait in a ring of four. The ring's head and count change under the mutex on both sides;
// the worker runs the head job without holding it, since the frame thread only appends behind.
// A scene's pending flag is the hand-over: QueueJob sets it and the wave step clears it, and
// the frame thread leaves the scene's ocean arrays alone in between. Each scene therefore has
// at most one job in the ring. The job carries the wave clock of its queuing, so the worker
// never reads the clock the frame thread keeps advancing.
class SceneOceanUpdaterThread : public Thread
{
public:
    static constexpr uint32_t kJobCapacity   = 4;
    static constexpr int32_t  kProcessorHint = 3; // a machine with fewer cores ignores it
    static constexpr float    kPriority      = -0.3f;

    struct Job
    {
        Scene*  scene;          // not owned
        Vector3 cameraPosition; // where the camera was when queued; kept for the record
        float   waveClock;      // the clock the step computes the waves at
    };

    SceneOceanUpdaterThread();
    ~SceneOceanUpdaterThread() override;
    SceneOceanUpdaterThread(const SceneOceanUpdaterThread&) = delete;
    SceneOceanUpdaterThread& operator=(const SceneOceanUpdaterThread&) = delete;

    // Queues the scene's next wave step at its current wave clock, starting the thread first
    // when it does not run. False when the thread cannot start or four jobs already wait; the
    // scene's pending flag is then left as it was.
    bool     QueueJob(Scene* scene, const Vector3& cameraPosition);
    uint32_t GetQueuedJobCount();
    // Returns once the ring is empty (every queued step has run), or at once when the thread
    // does not run.
    void     WaitUntilIdle();

    // Test seam: while held, the worker takes no job from the ring (it still sees the stop
    // request), so tests can fill the ring or stop the thread with jobs waiting.
    void SetHeld(bool held) { m_held.store(held, std::memory_order_release); }
    // Test seam: told on the worker before each job's step, with the job (its scene still
    // waits for the step then, so it and its ocean are alive).
    typedef void (*JobProbe)(const Job& job);
    static void SetJobProbe(JobProbe probe);

protected:
    void Run() override;

private:
    std::atomic<bool>            m_stopRequested;
    std::atomic<bool>            m_held;
    Mutex                        m_mutex;
    Queue<Job, kMemoryTagOcean>  m_jobs;
};
