/*
 * Turns a block of PCM samples into spectrum values with an in-place radix-2 transform. Init
 * allocates the work arrays and must succeed before Compute, which decodes the samples, runs the
 * butterflies, undoes their bit-reversed order and fills the output. The sine and cosine tables
 * are shared between instances and built once, by the first constructor to run. For two or more
 * samples the result is the first half of GetCount() output entries.
 */
#include "EngineCore/LowLevel/Core/FFTransform.h"
#include "EngineCore/LowLevel/Core/FloatBlock.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace
{
const char* const kSourcePath = "src/EngineCore/LowLevel/Core/FFTransform";
const uint32_t    kTableSize  = 2048; // a quarter wave
const float       kPi         = 3.14159265358979f;

float          g_sines[kTableSize];
float          g_cosines[kTableSize];
std::once_flag g_tablesBuilt;

void BuildTables()
{
    for (uint32_t k = 0; k < kTableSize; ++k)
    {
        float a      = float(k) * 2.0f * kPi / 8192.0f;
        g_sines[k]   = std::sin(a);
        g_cosines[k] = std::cos(a);
    }
}

// Cosine and sine of w in [0, 2 pi) from the quarter-wave tables, folding the quadrant.
void CosSin(float w, float& c, float& s)
{
    const float quarter  = kPi / 2.0f;
    int         quadrant = int(w / quarter);
    float       within   = w - float(quadrant) * quarter;
    // The angle is truncated to a table step, without interpolation. For w = 3 pi / 4 the quadrant
    // is 1 and the index about 1024, giving cosine -sin(pi / 4) and sine cos(pi / 4).
    uint32_t    index    = uint32_t(within / quarter * float(kTableSize));
    if (index >= kTableSize) index = kTableSize - 1;
    float qc = g_cosines[index], qs = g_sines[index];
    switch (quadrant & 3)
    {
    case 0: c = qc;  s = qs;  break;
    case 1: c = -qs; s = qc;  break;
    case 2: c = -qc; s = -qs; break;
    default: c = qs; s = -qc; break;
    }
}

uint32_t ReverseBits(uint32_t v, uint32_t bits)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < bits; ++i)
    {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}


// 1 / sqrt(x) by the integer estimate and one Newton step.
float ReciprocalSqrt(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    bits = 0x5F375A84u - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, 4);
    return y * (1.5f - 0.5f * x * y * y);
}
}

FFTransform::FFTransform() : m_ownerValue(0), m_count(0), m_capacity(0), m_output(nullptr), m_real(nullptr), m_imaginary(nullptr)
{
    std::call_once(g_tablesBuilt, BuildTables);
}

FFTransform::~FFTransform() { FreeArrays(); }

void FFTransform::FreeArrays()
{
    FloatBlock::Free(m_output);
    FloatBlock::Free(m_real);
    FloatBlock::Free(m_imaginary);
    // Null tells Compute that the arrays are not set up, and keeps a second pass from releasing
    // the same blocks again.
    m_output = m_real = m_imaginary = nullptr;
}

void FFTransform::Init(uint32_t ownerValue, uint32_t capacity)
{
    FreeArrays();
    m_ownerValue = ownerValue;
    m_capacity   = capacity;
    m_output     = FloatBlock::Alloc(capacity, kSourcePath, 60);
    m_real       = FloatBlock::Alloc(capacity, kSourcePath, 60);
    m_imaginary  = FloatBlock::Alloc(capacity, kSourcePath, 60);
}

bool FFTransform::Compute(Source& source, bool keepSamples)
{
    if (!m_output || !m_real || !m_imaginary) return false;
    uint32_t width = source.bytesPerSample;
    uint32_t count = 0;
    if (source.data && width != 0)
    {
        count = source.size / width;
        if (source.stereo) count /= 2;
    }
    if (count > m_capacity) return false;
    // The transform needs a power of two; a block of another length uses its largest
    // power-of-two prefix instead of reading past its butterflies.
    uint32_t n = count;
    while (n & (n - 1)) n &= n - 1;
    // Clearing the lowest set bit until one remains turns 1500 samples into n = 1024, which is
    // what GetCount reports.
    m_count = n;
    if (n == 0) return true;

    uint32_t frame       = source.stereo ? width * 2 : width;
    uint32_t channelSkip = (source.stereo && source.channel == 1) ? width : 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        // Stays in place for a sample past the end of the data, or of a width other than 1 or 2.
        float    sample = -1.0f;
        uint64_t at     = uint64_t(source.position) + channelSkip;
        if (source.data && at + width <= source.size)
        {
            if (width == 1) sample = float(int8_t(source.data[at]));
            else if (width == 2) sample = float(int16_t(uint16_t(source.data[at]) | uint16_t(source.data[at + 1]) << 8));
        }
        m_real[i]      = sample;
        m_imaginary[i] = 0.0f;
        if (keepSamples) m_output[i] = sample;
        source.position += frame;
    }

    uint32_t stages = 0;
    while ((1u << stages) < n) ++stages;
    for (uint32_t s = 0; s < stages; ++s)
    {
        // The span halves at each stage: 4, 2, 1 for n = 8. Input is in natural order and the
        // result in bit-reversed order, which the swap loop below puts right.
        uint32_t half = n >> (s + 1);
        for (uint32_t m = 0; m < n; m += 2 * half)
        {
            for (uint32_t k = m; k < m + half; ++k)
            {
                // The rotation is the same across a block. For n = 8, s = 1 and k = 4 or 5, the
                // shift gives 2, its reversal over 3 bits is 2, and w = pi / 2.
                uint32_t u = ReverseBits(k >> (stages - 1 - s), stages);
                float    w = 2.0f * kPi * float(u) / float(n);
                float    c, sn;
                CosSin(w, c, sn);
                float tr = m_real[k + half] * c + m_imaginary[k + half] * sn;
                float ti = m_imaginary[k + half] * c - m_real[k + half] * sn;
                // The differences are stored first because they need the old values at k.
                m_real[k + half]      = m_real[k] - tr;
                m_imaginary[k + half] = m_imaginary[k] - ti;
                m_real[k] += tr;
                m_imaginary[k] += ti;
            }
        }
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        uint32_t j = ReverseBits(i, stages);
        // Swapping only when j is larger handles each pair once; a second swap would undo the
        // first.
        if (j > i)
        {
            std::swap(m_real[i], m_real[j]);
            std::swap(m_imaginary[i], m_imaginary[j]);
        }
    }

    if (keepSamples)
    {
        // The lower half becomes scaled real parts, while the upper half still holds the raw
        // samples.
        for (uint32_t k = 0; k < n / 2; ++k) m_output[k] = 2.0f * m_real[k] / float(n);
    }
    else
    {
        uint32_t last = n / 2 > 1 ? n / 2 : 1;
        for (uint32_t k = 0; k < last; ++k)
        {
            float power     = m_real[k] * m_real[k] + m_imaginary[k] * m_imaginary[k];
            float magnitude = power > 0.0f ? 1.0f / ReciprocalSqrt(power) : 0.0f;
            // Bins above zero count double for their mirror images in the upper half, so a sine of
            // amplitude 100 centred on a bin reads about 100.
            m_output[k]     = (k == 0 ? 1.0f : 2.0f) * magnitude / float(n);
        }
    }
    return true;
}
