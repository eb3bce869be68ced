/*
 * Turns 16-byte ADPCM blocks into 16-bit PCM, 28 samples per block. VAGOutputCapacity gives an
 * output size that holds every block DecodeVAG can produce from an image of that size. Each sample
 * is a scaled nibble plus a weighted sum of the two samples before it, so blocks have to be
 * decoded in order.
 */
#include "EngineCore/LowLevel/Sound/VAGDecoder.h"
#include <cstdint>

namespace
{
constexpr uint64_t kSkippedBytes  = 64;
constexpr uint64_t kBlockSize     = 16;
constexpr uint64_t kBlockOutput   = 56; // 28 samples of 2 bytes
constexpr uint8_t  kEndFlags      = 7;
constexpr int      kFilterCount   = 5;
const double kFilters[kFilterCount][2] = {
    {0.0, 0.0}, {60.0 / 64.0, 0.0}, {115.0 / 64.0, -52.0 / 64.0}, {98.0 / 64.0, -55.0 / 64.0}, {122.0 / 64.0, -60.0 / 64.0}};
}

uint64_t VAGOutputCapacity(uint64_t size)
{
    return size > kSkippedBytes ? (size - kSkippedBytes) / kBlockSize * kBlockOutput : 0;
}

bool DecodeVAG(const uint8_t* data, uint64_t size, uint64_t capacity, uint8_t* output, uint64_t& written)
{
    written = 0;
    if (capacity == 0 || !data || !output) return true;
    double s1 = 0.0, s2 = 0.0; // carried from block to block
    // Testing size first keeps size - kBlockSize from wrapping below zero; a trailing partial
    // block is not read.
    for (uint64_t block = kSkippedBytes; size >= kBlockSize && block <= size - kBlockSize; block += kBlockSize)
    {
        const uint8_t* b = data + block;
        if (b[1] == kEndFlags) break;
        // The signed shift makes high nibbles 8 to 15 negative: 0xF0 gives -1, which is refused
        // below.
        const int predictor = int8_t(b[0]) >> 4;
        const int shift     = b[0] & 15;
        // Only five filters exist: a block naming another ends the data.
        if (predictor < 0 || predictor >= kFilterCount) break;
        if (capacity - written < kBlockOutput) break;
        const double c0 = kFilters[predictor][0], c1 = kFilters[predictor][1];
        for (int i = 0; i < 28; ++i)
        {
            const int    nibble = (i & 1) ? (b[2 + i / 2] >> 4) : (b[2 + i / 2] & 15);
            // The nibble goes to the top of 16 bits to get its sign: 15 becomes 0xF000, or -4096,
            // and a shift of 4 leaves -256.
            const double d      = double(int16_t(uint16_t(nibble << 12)) >> shift);
            const double s      = d + s1 * c0 + s2 * c1;
            s2                  = s1;
            s1                  = s;
            // Truncated toward zero; the low 16 bits are written (values past 16 bits wrap).
            const double  rounded = s + 0.5;
            const int32_t value   = rounded >= 2147483647.0 ? INT32_MAX : (rounded <= -2147483648.0 ? INT32_MIN : int32_t(rounded));
            output[written++]     = uint8_t(uint32_t(value) & 0xFF);
            output[written++]     = uint8_t((uint32_t(value) >> 8) & 0xFF);
        }
        if (written >= capacity) break;
    }
    return true;
}
