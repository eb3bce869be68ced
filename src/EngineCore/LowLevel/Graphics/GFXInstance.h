#pragma once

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
    // Seconds on the frame clock since the last stamp.
    float GetAge() const;
    float GetTimeStamp() const { return m_timeStamp; }

private:
    static float Now();

    float m_timeStamp;
};
