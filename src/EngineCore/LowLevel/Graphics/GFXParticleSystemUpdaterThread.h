#pragma once
#include <atomic>
#include "EngineCore/LowLevel/Core/Thread.h"

// The worker that computes particle system steps off the frame thread. Owned by the kernel; created
// idle, it is started when the first job is queued, and its destructor stops it.
class GFXParticleSystemUpdaterThread : public Thread
{
public:
    GFXParticleSystemUpdaterThread();
    ~GFXParticleSystemUpdaterThread() override;
    GFXParticleSystemUpdaterThread(const GFXParticleSystemUpdaterThread&) = delete;
    GFXParticleSystemUpdaterThread& operator=(const GFXParticleSystemUpdaterThread&) = delete;

    // Returns once no particle job is pending. No job is queued to this thread yet, so it is
    // always idle, running or not.
    void WaitIdle() {}

protected:
    void Run() override;

private:
    std::atomic<bool> m_stopRequested;
};
