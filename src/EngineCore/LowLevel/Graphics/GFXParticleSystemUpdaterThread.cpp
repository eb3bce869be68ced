#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdaterThread.h"
#include <unistd.h>

GFXParticleSystemUpdaterThread::GFXParticleSystemUpdaterThread() : m_stopRequested(false)
{
    SetName("GFXParticleSystemUpdaterThread");
    SetPriority(-0.1f);
}

GFXParticleSystemUpdaterThread::~GFXParticleSystemUpdaterThread()
{
    m_stopRequested.store(true, std::memory_order_release);
    while (IsRunning()) usleep(1000);
}

void GFXParticleSystemUpdaterThread::Run()
{
    // Idle until asked to stop: nothing is queued yet.
    while (!m_stopRequested.load(std::memory_order_acquire)) usleep(1000);
}
