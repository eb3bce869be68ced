#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Timer.h"

// A clock for Timer that tests move by hand: Timer::SetClockSource(&ManualClock::Read) makes
// ManualClock::now, in microseconds, the time that timers and animations read.
struct ManualClock
{
    static inline int64_t now = 0;
    static void Read(int32_t& seconds, int32_t& microseconds)
    {
        seconds      = int32_t(now / 1000000);
        microseconds = int32_t(now % 1000000);
    }
};
