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

MOVPlayerThread::MOVPlayerThread() : m_stop(false), m_ending(false), m_autoStart(true)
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
    if (AddMovieAndCheckStart(movie)) StartAfterEnd();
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
    if (m_movies.IsEmpty())
    {
        // Decided under the list mutex, so a registration that follows knows the thread is
        // on its way out and starts it again.
        m_ending = true;
        return false;
    }
    for (uint32_t i = 0; i < m_movies.GetCount(); ++i)
    {
        MOVMovie* movie = m_movies[i];
        if (!(movie->GetFps() > 0.0f)) continue;
        const uint32_t flags     = movie->GetMovieFlags();
        const bool     playing   = (flags & (MOVMovie::kFlagStopped | MOVMovie::kFlagRewind)) == 0;
        const bool     buffering = (flags & MOVMovie::kFlagBuffering) != 0;
        if (playing && !buffering)
        {
            // A movie the frame thread holds (rewinding) is skipped, and that time is not
            // given back to it later.
            if (!movie->TryLockDecoder()) continue;
            movie->AdvanceClock(elapsed);
            movie->DecodeAudio();
            movie->DecodeVideo();
            movie->ConvertFrame();
            movie->UnlockDecoder();
        }
        else if (buffering)
        {
            if (!movie->TryLockDecoder()) continue;
            // Keeps reading what arrives; the clock stands still and nothing is shown.
            movie->DecodeVideo();
            movie->DecodeAudio();
            if (movie->GetVideoTime() >= double(movie->GetClock()) && movie->GetBufferingProgress() > 0.5f) movie->ResumeFromBuffering();
            movie->UnlockDecoder();
        }
    }
    return true;
}

bool MOVPlayerThread::AddMovieAndCheckStart(MOVMovie* movie)
{
    if (!movie) return false;
    MutexLock lock(m_listMutex);
    if (m_movies.Find(movie) == Array<MOVMovie*>::kInvalidIndex) m_movies.Add(movie);
    if (!m_autoStart) return false;
    const bool start = m_ending || !IsRunning();
    m_ending         = false;
    return start;
}

void MOVPlayerThread::StartAfterEnd()
{
    // A thread that decided to end is on its last steps: wait for it, then run a new one.
    while (IsRunning()) usleep(100);
    Start();
}

void MOVPlayerThread::Run()
{
    // The stop flag belongs to the destructor alone: a pass over an empty list ends the loop
    // by itself, so a stop set before the thread got here is never lost.
    Timer timer;
    timer.Reset();
    while (!m_stop.load(std::memory_order_acquire))
    {
        timer.Update();
        float elapsed = timer.GetElapsed();
        timer.Reset();
        if (!StepMovies(elapsed)) break;
        usleep(kPassPauseMicro);
    }
}
