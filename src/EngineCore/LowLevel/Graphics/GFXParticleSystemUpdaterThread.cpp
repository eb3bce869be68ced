#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdaterThread.h"
#include <sched.h>
#include <unistd.h>
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"

namespace
{
void SleepOneMillisecond() { usleep(1000); }
}

GFXParticleSystemUpdaterThread::GFXParticleSystemUpdaterThread() : m_stopRequested(false), m_processing(0), m_filling(1)
{
    m_mutex.Init();
    m_lists[0].Reserve(kReservedJobs);
    m_lists[1].Reserve(kReservedJobs);
    SetProcessorHint(kProcessorHint);
    SetPriority(kPriority);
    SetName("GFXParticleSystemUpdaterThread");
}

GFXParticleSystemUpdaterThread::~GFXParticleSystemUpdaterThread()
{
    m_stopRequested.store(true, std::memory_order_release);
    while (IsRunning()) SleepOneMillisecond();
    // Jobs that will never run: their emitters would otherwise wait for them forever before
    // freeing or resetting their particles.
    for (JobList& list : m_lists)
    {
        for (uint32_t i = 0; i < list.GetCount(); ++i) list[i].instance->DropHandOff();
        list.RemoveAll(true);
    }
    m_mutex.Destroy();
}

bool GFXParticleSystemUpdaterThread::AddJob(GFXParticleSystemInstance* instance, float stepTime, Scene* scene)
{
    if (!instance) return false;
    if (!IsRunning() && !Start()) return false;
    const Job job = {instance, scene, stepTime};
    MutexLock lock(m_mutex);
    return m_lists[m_filling].Add(job) != JobList::kInvalidIndex;
}

uint32_t GFXParticleSystemUpdaterThread::GetQueuedJobCount()
{
    MutexLock lock(m_mutex);
    return m_lists[0].GetCount() + m_lists[1].GetCount();
}

void GFXParticleSystemUpdaterThread::WaitUntilIdle()
{
    while (IsRunning() && GetQueuedJobCount() != 0) SleepOneMillisecond();
}

void GFXParticleSystemUpdaterThread::Run()
{
    while (!m_stopRequested.load(std::memory_order_acquire))
    {
        // Only this thread changes the processing index, and AddJob never touches that list.
        JobList& list = m_lists[m_processing];
        if (list.IsEmpty()) SleepOneMillisecond();
        for (uint32_t i = 0; i < list.GetCount(); ++i)
        {
            const Job& job = list[i];
            job.instance->Step(job.stepTime, job.scene);
            sched_yield();
        }
        MutexLock lock(m_mutex);
        list.RemoveAll(false);
        const uint32_t oldFilling = m_filling;
        m_processing = oldFilling;
        m_filling    = oldFilling > 1 ? 0 : 1 - oldFilling;
    }
    // The physics data its collider tests took (at the first of them) ends with the thread.
    SceneDynamicsManager::ReleaseQueryThread();
}
