/*
 * Transforms complex values in place: it first reorders them by bit-reversed index, then merges
 * transforms of doubling length until one covers the whole array. Indices and spans count floats,
 * two per complex value.
 */
#include "EngineCore/LowLevel/Sound/ComplexFFT.h"
#include <cmath>
#include <utility>

void ComplexFFT(float* values, uint32_t n, int32_t sign)
{
    if (!values || n < 2) return;
    const uint64_t count = uint64_t(n) * 2; // floats

    // Bit-reversed order of the complex values.
    uint64_t j = 0;
    for (uint64_t i = 0; i < count; i += 2)
    {
        // Swaps each pair once. With n = 8, i = 2 meets j = 8, exchanging complex values 1 and 4.
        if (j > i)
        {
            std::swap(values[j], values[i]);
            std::swap(values[j + 1], values[i + 1]);
        }
        uint64_t m = n;
        while (m >= 2 && j >= m)
        {
            j -= m;
            m >>= 1;
        }
        j += m;
    }

    // Butterflies; the twiddle factors advance by the trigonometric recurrence.
    for (uint64_t span = 2; span < count; span <<= 1)
    {
        const uint64_t step  = span << 1;
        const double   theta = double(sign) * 6.2831855f / double(span);
        const double   half  = std::sin(0.5 * theta);
        // This is cos(theta) - 1, written through the half angle to keep precision when theta is
        // small.
        const double   wpr   = -2.0 * half * half;
        const double   wpi   = std::sin(theta);
        double         wr = 1.0, wi = 0.0;
        for (uint64_t offset = 0; offset < span; offset += 2)
        {
            for (uint64_t a = offset; a < count; a += step)
            {
                const uint64_t b  = a + span;
                const float    tr = float(wr * values[b] - wi * values[b + 1]);
                const float    ti = float(wr * values[b + 1] + wi * values[b]);
                values[b]         = values[a] - tr;
                values[b + 1]     = values[a + 1] - ti;
                values[a] += tr;
                values[a + 1] += ti;
            }
            // The old real part is kept because the imaginary update needs it too.
            const double t = wr;
            wr             = t * wpr - wi * wpi + wr;
            wi             = wi * wpr + t * wpi + wi;
        }
    }
}
