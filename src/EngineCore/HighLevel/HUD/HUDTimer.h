#pragma once
#include <cstdint>

class HUDAction;
class HUDTree;

// A repeating HUD timer: every `period` seconds it starts its tick action. Owned by its tree.
struct HUDTimer
{
    enum : uint32_t { kStateRunning = 0x1, kStatePaused = 0x2 };

    float      elapsed    = 0.0f;
    uint32_t   state      = 0;
    float      period     = 1.0f;
    HUDAction* tickAction = nullptr; // not owned; cleared when the action is destroyed
    HUDTree*   tree       = nullptr;
    uint32_t   serial     = 0; // given by the tree at creation

    // Adds the frame time while running; true when the period is reached, elapsed then back at
    // 0 (the time beyond the period is dropped: a tick at most per call).
    bool Update(float frameTime);
    // Running again; the time restarts from 0 unless the timer was paused.
    void Start();
    void Pause();
    void Stop();
    bool IsRunning() const { return (state & kStateRunning) != 0; }
    bool IsPaused() const { return (state & kStatePaused) != 0; }
};
