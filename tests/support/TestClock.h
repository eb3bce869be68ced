#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Timer.h"

// A clock the test moves by hand, as the source of the engine's timers while it lives; it
// starts at 1000 s.
class TestClock
{
public:
    TestClock() { Timer::SetClockSource(&Read); }
    ~TestClock() { Timer::SetClockSource(nullptr); }
    TestClock(const TestClock&)            = delete;
    TestClock& operator=(const TestClock&) = delete;

    static void Advance(int32_t microseconds)
    {
        s_microseconds += microseconds;
        s_seconds += s_microseconds / 1000000;
        s_microseconds %= 1000000;
    }

private:
    static void Read(int32_t& seconds, int32_t& microseconds)
    {
        seconds      = s_seconds;
        microseconds = s_microseconds;
    }
    static inline int32_t s_seconds = 1000, s_microseconds = 0;
};
