#pragma once
#include <cstdint>

// Turns a time into a periodic value: base + wave(phase + time x frequency) x amplitude.
class WaveModifier
{
public:
    enum Type : int32_t
    {
        kConstant = 0, kSine = 1, kTriangle = 2, kSquare = 3, kSawtooth = 4, kReverseSawtooth = 5, kNoise = 6
    };

    WaveModifier() : type(kConstant), base(0.0f), amplitude(0.0f), phase(0.0f), frequency(0.0f) {}
    float Evaluate(float time) const;

    int32_t type;
    float   base;
    float   amplitude;
    float   phase;
    float   frequency;
};
