#pragma once
#include <cstdint>

// The base of every per-object graphics instance: remembers, on the kernel's frame clock,
// when the instance was created or last drawn, so that work for instances nobody has seen
// for a while can be skipped.
class GFXInstance
{
public:
    GFXInstance();
    virtual ~GFXInstance();

    // Stamps the instance with the frame clock's current time (the renderer does so for each
    // instance it draws).
    void  UpdateTimeStamp();
    // Stamps the instance with a time read from FrameClock (the renderer reads it once for all
    // the instances of a pass: the clock moves only between frames).
    void  SetTimeStamp(float time) { m_timeStamp = time; }
    // Seconds on the frame clock since the last stamp.
    float GetAge() const;
    float GetTimeStamp() const { return m_timeStamp; }

    // The index of a random bounding-box sample among count elements (particles, trail points)
    // for a uniform value u in [0, 1]: truncated 1 + (count - 2) x u, 1 for two elements, and 0
    // for a single one, where that formula would point past it.
    static uint32_t GetSampleIndex(uint32_t count, float u);

    // The kernel's frame clock: 0 before the kernel made it and after it dropped it.
    static float FrameClock();

private:

    float m_timeStamp;
};
