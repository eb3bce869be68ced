/*
 * Measures seconds between a stored start reading and a later one, both taken through a
 * replaceable clock shared by all timers. Reset stores the start; Update leaves it in place, so
 * repeated updates keep measuring from the same moment.
 */
#include "EngineCore/LowLevel/Core/Timer.h"
#include <sys/time.h>

namespace
{
void SystemClock(int32_t& seconds, int32_t& microseconds)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    seconds      = int32_t(now.tv_sec);
    microseconds = int32_t(now.tv_usec);
}

Timer::ClockSource g_clock = SystemClock;
} // namespace

void Timer::SetClockSource(ClockSource source) { g_clock = source ? source : SystemClock; }

Timer::Timer() : m_elapsed(0.0f), m_reserved(0), m_startSeconds(0), m_startMicroseconds(0)
{
    Reset();
}

void Timer::Reset()
{
    m_elapsed = 0.0f;
    g_clock(m_startSeconds, m_startMicroseconds);
}

// Borrows a second when the microseconds go negative: 10 s 900000 to 12 s 100000 is 2 s and
// -800000, then 1 s and 200000, so 1.2.
float Timer::Difference(int32_t startSeconds, int32_t startMicroseconds, int32_t nowSeconds, int32_t nowMicroseconds)
{
    int32_t seconds      = nowSeconds - startSeconds;
    int32_t microseconds = nowMicroseconds - startMicroseconds;
    while (microseconds < 0)
    {
        microseconds += 1000000;
        --seconds;
    }
    return float(seconds) + float(microseconds) * 1e-6f;
}

void Timer::Update()
{
    int32_t seconds = 0, microseconds = 0;
    g_clock(seconds, microseconds);
    m_elapsed = Difference(m_startSeconds, m_startMicroseconds, seconds, microseconds);
}
