#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"
#include <unistd.h>
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace
{
constexpr const char* kThreadName     = "MOVPlayerThread";
constexpr int32_t     kProcessorHint  = 4;
constexpr useconds_t  kPassPauseMicro = 1000;
}

MOVPlayerThread::MOVPlayerThread() : m_stop(false)
{
    SetName(kThreadName);
    SetProcessorHint(kProcessorHint);
    m_listMutex.Init();
    m_movies.Reserve(kReservedMovies);
}

MOVPlayerThread::~MOVPlayerThread()
{
    m_stop.store(true, std::memory_order_release);
    while (IsRunning()) usleep(kPassPauseMicro);
    m_movies.RemoveAll(true);
    m_listMutex.Destroy();
}

void MOVPlayerThread::AddMovie(MOVMovie* movie)
{
    if (!movie) return;
    MutexLock lock(m_listMutex);
    if (m_movies.Find(movie) != Array<MOVMovie*>::kInvalidIndex) return;
    m_movies.Add(movie);
}

void MOVPlayerThread::RemoveMovie(MOVMovie* movie)
{
    MutexLock lock(m_listMutex);
    uint32_t  index = m_movies.Find(movie);
    if (index != Array<MOVMovie*>::kInvalidIndex) m_movies.RemoveAt(index);
}

uint32_t MOVPlayerThread::GetMovieCount()
{
    MutexLock lock(m_listMutex);
    return m_movies.GetCount();
}

MOVMovie* MOVPlayerThread::GetMovieAt(uint32_t index)
{
    MutexLock lock(m_listMutex);
    return index < m_movies.GetCount() ? m_movies[index] : nullptr;
}

bool MOVPlayerThread::StepMovies(float elapsed)
{
    MutexLock lock(m_listMutex);
    if (m_movies.IsEmpty()) return false;
    // The decoding steps arrive with movie playback; until then a pass only tells whether
    // there is work.
    (void)elapsed;
    return true;
}

void MOVPlayerThread::Run()
{
    m_stop.store(false, std::memory_order_release);
    Timer timer;
    timer.Reset();
    while (!m_stop.load(std::memory_order_acquire))
    {
        timer.Update();
        float elapsed = timer.GetElapsed();
        timer.Reset();
        if (!StepMovies(elapsed)) m_stop.store(true, std::memory_order_release);
        usleep(kPassPauseMicro);
    }
}
