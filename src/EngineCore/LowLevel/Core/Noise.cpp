/*
 * Fills tables of random gradients and a shuffled permutation, then blends them into smooth noise.
 * Init has to run first: until then the tables are zero and so is the noise. Each noise function
 * gets its cell and offsets from Setup, hashes the cell's corners through the permutation,
 * multiplies each corner's gradient by the offset from that corner, and interpolates along x, then
 * y, then z. The Sum functions add several frequencies of the same noise.
 */
#include "EngineCore/LowLevel/Core/Noise.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
const int kSize = Noise::kTableSize;
const int kMask = 0xFF; // only the first 256 permutation entries are indexed directly

int32_t g_permutation[Noise::kTableCount];
float   g_gradient1[Noise::kTableCount];
float   g_gradient2[Noise::kTableCount][2];
float   g_gradient3[Noise::kTableCount][3];

// Multiples of 1/4096 from -1 to 4095/4096; exactly 1 is not drawn.
float Draw() { return float(std::rand() % 8192 - 4096) / 4096.0f; }

// The slope is 0 at t = 0 and t = 1, so neighbouring cells join without a crease.
inline float SCurve(float t) { return t * t * (3.0f - 2.0f * t); }
inline float Lerp(float s, float a, float b) { return a + s * (b - a); }

// Lattice cell of one coordinate: the two corner indexes and the offsets from them.
inline void Setup(float v, int& b0, int& b1, float& r0, float& r1)
{
    // The shift makes the truncation below round down for coordinates from -4096 up, and as a
    // multiple of 256 it leaves the cell unchanged: -0.25 becomes 4095.75, giving corners 255 and
    // 0 and offsets 0.75 and -0.25.
    float t = v + float(kSize);
    // Script coordinates can be anything: beyond 2^31 a float has no fraction, so only its
    // low lattice bits matter (fmod is exact there); NaN and infinities take cell 0.
    if (std::fabs(t) >= 2147483648.0f) t = std::fmod(t, 4096.0f);
    if (t != t) t = 0.0f;
    int   i = int(t);
    b0      = i & kMask;
    b1      = (b0 + 1) & kMask;
    r0      = t - float(i);
    r1      = r0 - 1.0f;
}
}

bool Noise::Init()
{
    // The tables depend on the order and number of the draws: one more would change the later
    // gradients and the shuffle.
    std::srand(0);
    for (int i = 0; i < kSize; ++i)
    {
        g_permutation[i] = i;
        g_gradient1[i]   = Draw();

        float x = Draw(), y = Draw();
        float l = x * x + y * y + 1e-10f;
        // The smallest non-zero sum of squares is 1/4096^2, about 6e-8, so only two zero draws
        // reach the else branch.
        if (l > 1e-10f)
        {
            float k = 1.0f / std::sqrt(l);
            x *= k;
            y *= k;
        }
        else
        {
            x = y = 0.0f;
        }
        g_gradient2[i][0] = x;
        g_gradient2[i][1] = y;

        Vector3 g;
        g.x = Draw();
        g.y = Draw();
        g.z = Draw();
        g.Normalize();
        g_gradient3[i][0] = g.x;
        g_gradient3[i][1] = g.y;
        g_gradient3[i][2] = g.z;
    }
    // Swapping keeps each value from 0 to 4095 in the table exactly once, so every lookup yields a
    // valid index.
    for (int i = 0; i < kSize; ++i)
    {
        int j            = std::rand() % kSize;
        int32_t k        = g_permutation[i];
        g_permutation[i] = g_permutation[j];
        g_permutation[j] = k;
    }
    // The repeated start spares a wrap when a corner index is added to a permutation value: the
    // sum is at most 4095 + 255 = 4350.
    for (int i = 0; i < kSize + 2; ++i)
    {
        g_permutation[kSize + i]  = g_permutation[i];
        g_gradient1[kSize + i]    = g_gradient1[i];
        g_gradient2[kSize + i][0] = g_gradient2[i][0];
        g_gradient2[kSize + i][1] = g_gradient2[i][1];
        g_gradient3[kSize + i][0] = g_gradient3[i][0];
        g_gradient3[kSize + i][1] = g_gradient3[i][1];
        g_gradient3[kSize + i][2] = g_gradient3[i][2];
    }
    return true;
}

float Noise::Noise1(float x)
{
    int   b0, b1;
    float r0, r1;
    Setup(x, b0, b1, r0, r1);
    float s = SCurve(r0);
    float u = r0 * g_gradient1[g_permutation[b0]];
    float v = r1 * g_gradient1[g_permutation[b1]];
    // At x = 0.5 the offsets are 0.5 and -0.5 and s is 0.5, so the result is a quarter of the
    // first gradient minus the second.
    return Lerp(s, u, v);
}

float Noise::Noise2(float x, float y)
{
    int   bx0, bx1, by0, by1;
    float rx0, rx1, ry0, ry1;
    Setup(x, bx0, bx1, rx0, rx1);
    Setup(y, by0, by1, ry0, ry1);

    int i   = g_permutation[bx0];
    int j   = g_permutation[bx1];
    // In these names the first digit is the x corner and the second the y corner.
    int b00 = g_permutation[i + by0];
    int b10 = g_permutation[j + by0];
    int b01 = g_permutation[i + by1];
    int b11 = g_permutation[j + by1];

    float sx = SCurve(rx0), sy = SCurve(ry0);
    const float* q;
    q       = g_gradient2[b00];
    float u = rx0 * q[0] + ry0 * q[1];
    q       = g_gradient2[b10];
    float v = rx1 * q[0] + ry0 * q[1];
    float a = Lerp(sx, u, v);
    q       = g_gradient2[b01];
    u       = rx0 * q[0] + ry1 * q[1];
    q       = g_gradient2[b11];
    v       = rx1 * q[0] + ry1 * q[1];
    float b = Lerp(sx, u, v);
    return Lerp(sy, a, b);
}

float Noise::Noise3(float x, float y, float z)
{
    int   bx0, bx1, by0, by1, bz0, bz1;
    float rx0, rx1, ry0, ry1, rz0, rz1;
    Setup(x, bx0, bx1, rx0, rx1);
    Setup(y, by0, by1, ry0, ry1);
    Setup(z, bz0, bz1, rz0, rz1);

    int i   = g_permutation[bx0];
    int j   = g_permutation[bx1];
    int b00 = g_permutation[i + by0];
    int b10 = g_permutation[j + by0];
    int b01 = g_permutation[i + by1];
    int b11 = g_permutation[j + by1];

    float sx = SCurve(rx0), sy = SCurve(ry0), sz = SCurve(rz0);
    auto  at = [](int index, float rx, float ry, float rz) {
        const float* q = g_gradient3[index];
        return rx * q[0] + ry * q[1] + rz * q[2];
    };

    // The z corner is added to the xy hash without another permutation lookup, so steps along z
    // take neighbouring gradient entries.
    float a = Lerp(sx, at(b00 + bz0, rx0, ry0, rz0), at(b10 + bz0, rx1, ry0, rz0));
    float b = Lerp(sx, at(b01 + bz0, rx0, ry1, rz0), at(b11 + bz0, rx1, ry1, rz0));
    float c = Lerp(sy, a, b);
    a       = Lerp(sx, at(b00 + bz1, rx0, ry0, rz1), at(b10 + bz1, rx1, ry0, rz1));
    b       = Lerp(sx, at(b01 + bz1, rx0, ry1, rz1), at(b11 + bz1, rx1, ry1, rz1));
    float d = Lerp(sy, a, b);
    return Lerp(sz, c, d);
}

float Noise::Sum1(float x, float frequency)
{
    float sum = 0.0f, f = frequency;
    // Halving an infinite frequency never ends the octaves.
    if (std::isinf(f)) return 0.0f;
    do
    {
        // Frequency 4 sums Noise1(4x) / 4, Noise1(2x) / 2 and Noise1(x); frequency 3 stops after
        // 1.5.
        sum += Noise1(f * x) / f;
        f *= 0.5f;
    } while (f >= 1.0f);
    return sum;
}

float Noise::Sum2(float x, float y, float frequency)
{
    float sum = 0.0f, f = frequency;
    // Halving an infinite frequency never ends the octaves.
    if (std::isinf(f)) return 0.0f;
    do
    {
        sum += Noise2(f * x, f * y) / f;
        f *= 0.5f;
    } while (f >= 1.0f);
    return sum;
}

float Noise::Sum3(float x, float y, float z, float frequency)
{
    float sum = 0.0f, f = frequency;
    // Halving an infinite frequency never ends the octaves.
    if (std::isinf(f)) return 0.0f;
    do
    {
        // For a frequency of at least 1 the last octave lies from 1 up to 2 and each higher one
        // weighs half as much, so the weights total less than 2.
        sum += Noise3(f * x, f * y, f * z) / f;
        f *= 0.5f;
    } while (f >= 1.0f);
    return sum;
}
