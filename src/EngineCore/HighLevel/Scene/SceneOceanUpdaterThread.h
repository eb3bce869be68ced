#pragma once
#include <atomic>
#include "EngineCore/LowLevel/Core/Thread.h"

// The worker that computes ocean height fields off the frame thread. Owned by the kernel; created
// idle, it is started when the first job is queued, and its destructor stops it.
class SceneOceanUpdaterThread : public Thread
{
public:
    SceneOceanUpdaterThread();
    ~SceneOceanUpdaterThread() override;
    SceneOceanUpdaterThread(const SceneOceanUpdaterThread&) = delete;
    SceneOceanUpdaterThread& operator=(const SceneOceanUpdaterThread&) = delete;

protected:
    void Run() override;

private:
    std::atomic<bool> m_stopRequested;
};
