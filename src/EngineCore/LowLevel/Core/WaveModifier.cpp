/*
 * Evaluates a periodic value by folding the time into a cycle position and shaping it by the wave
 * type.
 */
#include "EngineCore/LowLevel/Core/WaveModifier.h"
#include <cmath>

float WaveModifier::Evaluate(float time) const
{
    const float twoPi = 6.2831853071795864f;
    float t = std::fmod(phase + time * frequency, 1.0f);
    float w;
    switch (type)
    {
    case kConstant:        w = 1.0f; break;
    case kSine:            w = std::sin(twoPi * t); break;
    // Climbs from -1 to 1 over the first half, then falls back: t = 0.25 and t = 0.75 both give 0.
    case kTriangle:        w = t < 0.5f ? 4.0f * t - 1.0f : 3.0f - 4.0f * t; break;
    case kSquare:          w = t < 0.5f ? 1.0f : -1.0f; break;
    case kSawtooth:        w = t; break;
    case kReverseSawtooth: w = 1.0f - t; break;
    case kNoise:           w = std::sin(twoPi * t) * std::sin(2.0f * twoPi * t) * std::sin(10.0f * twoPi * t); break;
    default:               w = 0.0f; break;
    }
    return base + w * amplitude;
}
