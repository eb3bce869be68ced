#pragma once
#include <cstdint>

// Whole-block compression: zlib streams at level 9, and the NRV2B decompression that packs
// of the oldest versions need.
class Compression
{
public:
    // Destination length is in/out: room on entry, bytes produced on success.
    static bool Compress(const void* source, uint32_t sourceLength, void* destination, uint32_t& destinationLength);
    static bool Uncompress(const void* source, uint32_t sourceLength, void* destination, uint32_t& destinationLength);
    // NRV2B, 8-bit safe form: fails when the input ends early or has bytes after the end
    // code, or the output would not fit; the length is then the bytes produced so far.
    static bool UncompressUCL(const void* source, uint32_t sourceLength, void* destination, uint32_t& destinationLength);
    static bool CompressUCL(const void* source, uint32_t sourceLength, void* destination, uint32_t& destinationLength);
    // Deflate codes at best 258 bytes in 2 bits: no zlib stream inflates to more than this
    // many times its own size, so a size announced beside one is bounded by the stream's.
    static constexpr uint64_t kMaxInflateRatio = 1032;
    // Room a destination needs for Compress of n bytes.
    static uint32_t GetCompressBound(uint32_t n) { return n + n / 1000 + 32; }
};
