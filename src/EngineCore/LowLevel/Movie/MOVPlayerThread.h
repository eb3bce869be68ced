#pragma once
#include <atomic>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Thread.h"

class MOVMovie;

// The worker that plays the registered movies: each pass advances every playing movie's
// clock and runs its audio step, video step and picture conversion, so the frame thread only
// uploads finished frames.
//
// The list holds no references: every movie removes itself when it is closed or destroyed.
// Lock order: the list mutex, then a movie's decoder mutex (only ever tried here).
class MOVPlayerThread : public Thread
{
public:
    static constexpr uint32_t kReservedMovies = 32;

    MOVPlayerThread();
    ~MOVPlayerThread() override;
    MOVPlayerThread(const MOVPlayerThread&) = delete;
    MOVPlayerThread& operator=(const MOVPlayerThread&) = delete;

    // Appends the movie unless it is listed already (an allocation failure leaves it out),
    // and starts the thread when it is not running or has decided to end.
    void AddMovie(MOVMovie* movie);
    // Removes its first occurrence, keeping the order of the others.
    void RemoveMovie(MOVMovie* movie);

    uint32_t  GetMovieCount();
    MOVMovie* GetMovieAt(uint32_t index);
    uint32_t  GetCapacity() const { return m_movies.GetCapacity(); }

    // One pass over the list with elapsed seconds; false (and nothing done) when the list is
    // empty.
    bool StepMovies(float elapsed);

    // Tests run the passes themselves: registration then never starts the thread.
    void SetAutoStart(bool autoStart) { m_autoStart = autoStart; }

protected:
    void Run() override;

private:
    bool AddMovieAndCheckStart(MOVMovie* movie);
    void StartAfterEnd();

    std::atomic<bool>        m_stop;
    // Set under the list mutex by a pass that found the list empty.
    bool                     m_ending;
    bool                     m_autoStart;
    Mutex                    m_listMutex;
    Array<MOVMovie*, kMemoryTagMovies> m_movies;
};
