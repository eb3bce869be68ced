#pragma once
#include <cstdint>

// In-place radix-2 decimation-in-time FFT over n complex values (n a power of two) stored as
// 2n floats, real and imaginary parts interleaved. sign +1 gives X[k] = sum x[m] e^(+2 pi i mk/n),
// -1 the other direction. Not normalised: a forward and a backward transform multiply by n.
// The voice encoder's noise floor uses it; the spectrum analyser and the ocean have their own
// transforms with other scalings.
void ComplexFFT(float* values, uint32_t n, int32_t sign);
