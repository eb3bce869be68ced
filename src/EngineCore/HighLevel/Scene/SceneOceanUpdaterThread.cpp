#include "EngineCore/HighLevel/Scene/SceneOceanUpdaterThread.h"
#include <sched.h>
#include <unistd.h>
#include "EngineCore/HighLevel/Scene/Scene.h"

namespace
{
std::atomic<SceneOceanUpdaterThread::JobProbe> g_jobProbe{nullptr};

void SleepOneMillisecond() { usleep(1000); }
} // namespace

SceneOceanUpdaterThread::SceneOceanUpdaterThread() : m_stopRequested(false), m_held(false), m_jobs(kJobCapacity)
{
    m_mutex.Init();
    SetName("SceneOceanUpdaterThread");
    SetProcessorHint(kProcessorHint);
    SetPriority(kPriority);
}

SceneOceanUpdaterThread::~SceneOceanUpdaterThread()
{
    m_stopRequested.store(true, std::memory_order_release);
    while (IsRunning()) SleepOneMillisecond();
    // Steps that will never run: their scenes would otherwise wait for them for ever before
    // freeing their oceans. Every such scene is still alive, since a scene being destroyed
    // waits for its own step first.
    for (uint32_t i = 0; i < m_jobs.GetCount(); ++i) m_jobs.At(i)->scene->SetOceanWaveStepPending(false);
    m_jobs.Clear();
    m_mutex.Destroy();
}

void SceneOceanUpdaterThread::SetJobProbe(JobProbe probe) { g_jobProbe.store(probe); }

bool SceneOceanUpdaterThread::QueueJob(Scene* scene, const Vector3& cameraPosition)
{
    if (!scene) return false;
    if (!IsRunning() && !Start()) return false;
    MutexLock lock(m_mutex);
    if (m_jobs.IsFull()) return false;
    // The flag goes up before the worker can see the job, so its step's clearing comes after.
    scene->SetOceanWaveStepPending(true);
    const Job job = {scene, cameraPosition, scene->GetOceanWaveClock()};
    m_jobs.Push(job);
    return true;
}

uint32_t SceneOceanUpdaterThread::GetQueuedJobCount()
{
    MutexLock lock(m_mutex);
    return m_jobs.GetCount();
}

void SceneOceanUpdaterThread::WaitUntilIdle()
{
    while (IsRunning() && GetQueuedJobCount() != 0) SleepOneMillisecond();
}

void SceneOceanUpdaterThread::Run()
{
    while (!m_stopRequested.load(std::memory_order_acquire))
    {
        Job  job;
        bool taken = false;
        if (!m_held.load(std::memory_order_acquire))
        {
            MutexLock lock(m_mutex);
            if (!m_jobs.IsEmpty())
            {
                job   = m_jobs.Front();
                taken = true;
            }
        }
        if (!taken)
        {
            SleepOneMillisecond();
            continue;
        }
        // The job stays at the head while it runs: the ring keeps counting it as waiting.
        if (JobProbe probe = g_jobProbe.load()) probe(job);
        job.scene->ComputeOceanWaves(job.waveClock);
        {
            MutexLock lock(m_mutex);
            m_jobs.Pop();
        }
        sched_yield();
    }
}
