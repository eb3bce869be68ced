#include "EngineCore/HighLevel/Scene/SceneOceanUpdaterThread.h"
#include <unistd.h>

SceneOceanUpdaterThread::SceneOceanUpdaterThread() : m_stopRequested(false)
{
    SetName("SceneOceanUpdaterThread");
    SetPriority(-0.3f);
}

SceneOceanUpdaterThread::~SceneOceanUpdaterThread()
{
    m_stopRequested.store(true, std::memory_order_release);
    while (IsRunning()) usleep(1000);
}

void SceneOceanUpdaterThread::Run()
{
    // Idle until asked to stop: nothing is queued yet.
    while (!m_stopRequested.load(std::memory_order_acquire)) usleep(1000);
}
