/*
 * Builds WAV and AU images in memory, header first and then the samples in the order given,
 * writing each number byte by byte so that the result does not depend on the host's byte order.
 */
#include "support/WavWriter.h"

namespace
{
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
}

std::vector<uint8_t> WriteWav(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate, uint32_t bitsPerSample)
{
    const uint32_t bytesPerSample = bitsPerSample / 8;
    const uint32_t dataSize       = uint32_t(samples.size()) * bytesPerSample;
    std::vector<uint8_t> out;
    PutTag(out, "RIFF");
    // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the fmt chunk and 8 for the
    // data header make 36.
    Put32(out, 36 + dataSize);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1); // PCM
    Put16(out, channels);
    Put32(out, rate);
    Put32(out, rate * channels * bytesPerSample);
    Put16(out, channels * bytesPerSample);
    Put16(out, bitsPerSample);
    PutTag(out, "data");
    Put32(out, dataSize);
    for (int16_t s : samples)
    {
        // 8-bit WAV is unsigned with silence at 128: -32768 becomes 0, 0 becomes 128 and 32767
        // becomes 255.
        if (bytesPerSample == 1) out.push_back(uint8_t((s >> 8) + 128));
        else Put16(out, uint16_t(s));
    }
    return out;
}

std::vector<uint8_t> WriteAu(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate)
{
    std::vector<uint8_t> out;
    // AU is big-endian, so the highest byte goes first, the reverse of Put32.
    const auto put32 = [&out](uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    };
    PutTag(out, ".snd");
    put32(24);                              // data offset
    put32(uint32_t(samples.size()) * 2);    // data size
    put32(3);                               // 16-bit linear PCM
    put32(rate);
    put32(channels);
    for (int16_t s : samples)
    {
        out.push_back(uint8_t(uint16_t(s) >> 8));
        out.push_back(uint8_t(uint16_t(s)));
    }
    return out;
}
