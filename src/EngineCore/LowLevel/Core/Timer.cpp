#include "EngineCore/LowLevel/Core/Timer.h"
#include <sys/time.h>

Timer::Timer() : m_elapsed(0.0f), m_reserved(0), m_startSeconds(0), m_startMicroseconds(0)
{
    Reset();
}

void Timer::Reset()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    m_elapsed           = 0.0f;
    m_startSeconds      = int32_t(now.tv_sec);
    m_startMicroseconds = int32_t(now.tv_usec);
}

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
    struct timeval now;
    gettimeofday(&now, nullptr);
    m_elapsed = Difference(m_startSeconds, m_startMicroseconds, int32_t(now.tv_sec), int32_t(now.tv_usec));
}
