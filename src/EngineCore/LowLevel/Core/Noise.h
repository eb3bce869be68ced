#pragma once

// Gradient noise in one, two and three dimensions over fixed tables built once at start-up,
// and their octave sums. Values lie roughly within -1 to 1 and are 0 at integer coordinates.
class Noise
{
public:
    static constexpr int kTableSize  = 4096;
    static constexpr int kTableCount = kTableSize + kTableSize + 2; // each table repeats its start

    // Builds the tables from the C library generator seeded with 0. Always true.
    static bool Init();

    static float Noise1(float x);
    static float Noise2(float x, float y);
    static float Noise3(float x, float y, float z);

    // Octaves at frequency, frequency / 2, ... down to 1, each weighted by 1 / its frequency;
    // at least one octave, also for a frequency below 1.
    static float Sum1(float x, float frequency);
    static float Sum2(float x, float y, float frequency);
    static float Sum3(float x, float y, float z, float frequency);
};
