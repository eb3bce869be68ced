/*
 * Counts frame time toward a period and keeps running, paused and stopped apart with two state
 * bits.
 */
#include "EngineCore/HighLevel/HUD/HUDTimer.h"

bool HUDTimer::Update(float frameTime)
{
    if (!(state & kStateRunning)) return false;
    elapsed += frameTime;
    // A period that is not a number is never reached.
    if (!(elapsed >= period)) return false;
    elapsed = 0.0f;
    return true;
}

void HUDTimer::Start()
{
    if (!(state & kStatePaused)) elapsed = 0.0f;
    state = (state | kStateRunning) & ~kStatePaused;
}

void HUDTimer::Pause() { state = (state & ~kStateRunning) | kStatePaused; }

// Elapsed is left alone; the next Start zeroes it.
void HUDTimer::Stop() { state &= ~(kStateRunning | kStatePaused); }
