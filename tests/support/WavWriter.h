#pragma once
#include <cstdint>
#include <vector>

// A RIFF WAVE image of PCM samples (8-bit unsigned or 16-bit signed little-endian, interleaved).
std::vector<uint8_t> WriteWav(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate, uint32_t bitsPerSample);
// An AU (".snd") image of 16-bit linear PCM (big-endian, interleaved) with the 24-byte header
// and its data at offset 24.
std::vector<uint8_t> WriteAu(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate);
