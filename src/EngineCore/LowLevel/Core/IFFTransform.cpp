/*
 * Turns a square complex spectrum into a real grid by an inverse Fourier transform: SetSize
 * allocates the two grids, SetSpectrum notes the caller's input, Compute fills both grids and
 * Normalize squeezes the real one into 0 to 1. The spectrum is read during Compute, so it must
 * stay alive until then and hold m_size squared pairs of floats. Compute never writes to the
 * spectrum, so it can run again on the same input. Normalize overwrites the real grid and needs a
 * new Compute before it is used again.
 */
#include "EngineCore/LowLevel/Core/IFFTransform.h"
#include "EngineCore/LowLevel/Core/FloatBlock.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include <cmath>
#include <cstring>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Core/IFFTransform";

// Blocks carry their element count in a word in front of the floats.

uint32_t ReverseBits(uint32_t v, uint32_t bits)
{
    // Bits leave v from the low end and enter r from the low end, so the order turns round: with 3
    // bits, 3 (011) becomes 6 (110).
    uint32_t r = 0;
    for (uint32_t i = 0; i < bits; ++i)
    {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}
}

IFFTransform::IFFTransform() : m_spectrum(nullptr), m_real(nullptr), m_imaginary(nullptr), m_size(-1), m_maxAmplitude(-1.0f) {}

IFFTransform::~IFFTransform() { FreeGrids(); }

void IFFTransform::FreeGrids()
{
    FloatBlock::Free(m_real);
    FloatBlock::Free(m_imaginary);
    m_real = m_imaginary = nullptr;
}

bool IFFTransform::SetSpectrum(const float* spectrum)
{
    if (!spectrum) return false;
    m_spectrum = spectrum;
    return true;
}

bool IFFTransform::SetSize(int32_t n)
{
    // A power of two has a single bit set, so n & (n - 1) is zero. The limit 0x8000 keeps n * n at
    // 2^30, inside 32 bits. A refused size leaves the present grids alone.
    if (n <= 0 || (n & (n - 1)) != 0 || n > 0x8000) return false;
    FreeGrids();
    uint32_t cells = uint32_t(n) * uint32_t(n);
    m_real      = FloatBlock::Alloc(cells, kSourcePath, 30);
    m_imaginary = FloatBlock::Alloc(cells, kSourcePath, 30);
    if (!m_real || !m_imaginary)
    {
        FreeGrids();
        return false;
    }
    m_size = n;
    return true;
}

void IFFTransform::Transform1D(float* re, float* im, uint32_t stride, uint32_t bits)
{
    // Butterflies in place on input that is already in bit-reversed order. The stride lets one
    // routine serve rows (1) and columns (n).
    uint32_t n = 1u << bits;
    float    c1 = -1.0f, c2 = 0.0f;
    uint32_t span = 1;
    for (uint32_t stage = 0; stage < bits; ++stage)
    {
        uint32_t step = span << 1;
        float    u1 = 1.0f, u2 = 0.0f;
        for (uint32_t offset = 0; offset < span; ++offset)
        {
            for (uint32_t i = offset; i < n; i += step)
            {
                uint32_t a = i * stride, b = (i + span) * stride;
                float    t1 = u1 * re[b] - u2 * im[b];
                float    t2 = u1 * im[b] + u2 * re[b];
                re[b] = re[a] - t1;
                im[b] = im[a] - t2;
                re[a] += t1;
                im[a] += t2;
            }
            // Turns the factor u by the stage's angle through complex multiplication, so sine and
            // cosine are not called per butterfly.
            float z = u1 * c1 - u2 * c2;
            u2      = u1 * c2 + u2 * c1;
            u1      = z;
        }
        // A positive sine makes this the inverse transform.
        c2   = std::sqrt((1.0f - c1) / 2.0f);
        // Half-angle formulas: the cosine goes from -1 to 0 to about 0.707, halving the angle as
        // the span doubles. c2 is computed first because it needs the old c1.
        c1   = std::sqrt((1.0f + c1) / 2.0f);
        span = step;
    }
}

bool IFFTransform::Compute()
{
    if (!m_real || !m_imaginary || !m_spectrum || m_size <= 0) return false;
    uint32_t n = uint32_t(m_size), bits = 0;
    while ((1u << bits) < n) ++bits;

    for (uint32_t r = 0; r < n; ++r)
    {
        const float* row = m_spectrum + size_t(ReverseBits(r, bits)) * n * 2;
        for (uint32_t c = 0; c < n; ++c)
        {
            uint32_t from = ReverseBits(c, bits);
            m_real[r * n + c]      = row[from * 2];
            m_imaginary[r * n + c] = row[from * 2 + 1];
        }
    }
    for (uint32_t r = 0; r < n; ++r) Transform1D(m_real + r * n, m_imaginary + r * n, 1, bits);
    for (uint32_t c = 0; c < n; ++c) Transform1D(m_real + c, m_imaginary + c, n, bits);
    // Alternating signs in the result equal a shift of the spectrum by half the grid, so its zero
    // frequency may sit in the middle. Cell (0,0) is negated, (0,1) is kept; the imaginary grid is
    // left as it is.
    for (uint32_t r = 0; r < n; ++r)
        for (uint32_t c = 0; c < n; ++c)
            if (((r + c) & 1) == 0) m_real[r * n + c] = -m_real[r * n + c];
    return true;
}

bool IFFTransform::Normalize(float scale)
{
    if (!m_real || !m_imaginary || m_size <= 0) return false;
    uint32_t cells = uint32_t(m_size) * uint32_t(m_size);
    if (scale == 0.0f)
    {
        float lowest = 10000000.0f, highest = -10000000.0f;
        for (uint32_t i = 0; i < cells; ++i)
        {
            if (m_real[i] < lowest) lowest = m_real[i];
            if (m_real[i] > highest) highest = m_real[i];
        }
        float amplitude = std::fmax(std::fabs(lowest), std::fabs(highest));
        // The largest amplitude only grows, so successive grids share one scale and do not jump in
        // height. The small addition keeps the divisor above zero for a flat zero grid.
        if (amplitude > m_maxAmplitude) m_maxAmplitude = amplitude;
        scale = m_maxAmplitude + 0.000001f;
    }
    for (uint32_t i = 0; i < cells; ++i)
    {
        // Maps -scale to 0, zero to 0.5 and +scale to 1. With scale 2, a value of 3 gives 1.25 and
        // is clamped to 1.
        float v = (m_real[i] + scale) / (2.0f * scale);
        m_real[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
    return true;
}
