#pragma once
#include <cstdint>

// Two-dimensional inverse Fourier transform on a square power-of-two grid. The ocean fills a
// spectrum, transforms it and normalises the real part to 0-1 for its height fields.
class IFFTransform
{
public:
    IFFTransform();
    ~IFFTransform();
    IFFTransform(const IFFTransform&) = delete;
    IFFTransform& operator=(const IFFTransform&) = delete;

    // The spectrum: N x N complex values (real, imaginary), row after row; not owned.
    bool  SetSpectrum(const float* spectrum);
    bool  SetSize(int32_t n);
    bool  Compute();
    bool  Normalize(float scale);
    float GetValue(uint32_t row, uint32_t column) const { return m_real[row * uint32_t(m_size) + column]; }
    float GetMaxAmplitude() const { return m_maxAmplitude; }
    int32_t GetSize() const { return m_size; }

private:
    void FreeGrids();
    void Transform1D(float* re, float* im, uint32_t stride, uint32_t bits);

    const float* m_spectrum;
    float*       m_real;
    float*       m_imaginary;
    int32_t      m_size;
    float        m_maxAmplitude;
};
