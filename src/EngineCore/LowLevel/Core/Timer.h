#pragma once
#include <cstdint>

// Stopwatch: Update measures the time since the last Reset.
class Timer
{
public:
    Timer();
    void  Reset();
    void  Update();
    float GetElapsed() const { return m_elapsed; }

    // The elapsed seconds between two gettimeofday readings, as Update computes them.
    static float Difference(int32_t startSeconds, int32_t startMicroseconds, int32_t nowSeconds, int32_t nowMicroseconds);

    // The clock every timer reads: the system's by default. Tests put their own in place (and
    // null back) to step time without sleeping; engine code never sets it.
    typedef void (*ClockSource)(int32_t& seconds, int32_t& microseconds);
    static void SetClockSource(ClockSource source);

private:
    float    m_elapsed;
    uint32_t m_reserved;
    int32_t  m_startSeconds;
    int32_t  m_startMicroseconds;
};
