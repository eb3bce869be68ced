#pragma once
#include <atomic>
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Thread.h"

class GFXParticleSystemInstance;
class Scene;

// The worker that runs particle emitter steps off the frame thread. Owned by the kernel;
// created idle, it is started by the first queued job, and its destructor stops it.
//
// Jobs go to two lists that swap after every pass: the frame thread appends to the filling list
// under the mutex while the worker runs the other list without holding it, so a job queued
// during a pass runs in the next one. The caller of AddJob has set the emitter's step in
// progress (GFXParticleSystemInstance::BeginHandOff) and leaves its work array alone until the
// emitter reports the step finished; the emitter picks the result up in its next Update.
class GFXParticleSystemUpdaterThread : public Thread
{
public:
    static constexpr uint32_t kReservedJobs    = 256;
    static constexpr int32_t  kProcessorHint   = 2;
    static constexpr float    kPriority        = -0.1f;

    struct Job
    {
        GFXParticleSystemInstance* instance; // not owned
        Scene*                     scene;    // not owned, may be null
        float                      stepTime; // seconds
    };

    GFXParticleSystemUpdaterThread();
    ~GFXParticleSystemUpdaterThread() override;
    GFXParticleSystemUpdaterThread(const GFXParticleSystemUpdaterThread&) = delete;
    GFXParticleSystemUpdaterThread& operator=(const GFXParticleSystemUpdaterThread&) = delete;

    // Queues a step, starting the thread first when it does not run. False when the thread
    // cannot start or the list cannot grow; nothing is queued then.
    bool AddJob(GFXParticleSystemInstance* instance, float stepTime, Scene* scene);
    // Returns once neither list holds a job (every queued step has run), or at once when the
    // thread does not run.
    void WaitUntilIdle();

    uint32_t GetQueuedJobCount();
    uint32_t GetListCapacity(uint32_t index) const { return index < 2 ? m_lists[index].GetCapacity() : 0; }

protected:
    void Run() override;

private:
    typedef Array<Job, kMemoryTagParticles> JobList;

    std::atomic<bool> m_stopRequested;
    Mutex             m_mutex;
    JobList           m_lists[2];
    uint32_t          m_processing; // the list the worker runs; changed by the worker under the mutex
    uint32_t          m_filling;    // the list AddJob appends to
};
