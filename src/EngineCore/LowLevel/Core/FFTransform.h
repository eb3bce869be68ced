#pragma once
#include <cstdint>

// One-dimensional forward Fourier transform of a block of PCM samples (at most the capacity,
// a power of two). The sound device groups the result into its spectrum bands.
class FFTransform
{
public:
    // Where Compute reads its samples; the position advances as they are read.
    struct Source
    {
        uint32_t       channel;        // 1 selects the second channel of a frame
        const uint8_t* data;
        uint32_t       size;           // bytes
        uint32_t       bytesPerSample; // 1 or 2
        bool           stereo;
        uint32_t       position;       // bytes
    };

    FFTransform();
    ~FFTransform();
    FFTransform(const FFTransform&) = delete;
    FFTransform& operator=(const FFTransform&) = delete;

    void Init(uint32_t ownerValue, uint32_t capacity);
    bool Compute(Source& source, bool keepSamples);

    uint32_t     GetCount() const { return m_count; }
    const float* GetOutput() const { return m_output; }

private:
    void FreeArrays();

    uint32_t m_ownerValue;
    uint32_t m_count;
    uint32_t m_capacity;
    float*   m_output;
    float*   m_real;
    float*   m_imaginary;
};
