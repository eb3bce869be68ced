#include "EngineCore/LowLevel/Core/CRC32.h"
#include <zlib.h>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VEK_CRC32_FOLDING 1
#endif

namespace
{
uint32_t g_table[256];

// The table is built on first use as well, so a hash taken before the kernel's start-up
// (static construction, tools, tests) is still right.
struct TableBuilder
{
    TableBuilder() { CRC32::InitTable(); }
} g_builder;
}

void CRC32::InitTable()
{
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_table[i] = c;
    }
}

#ifdef VEK_CRC32_FOLDING
namespace
{
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Carry-less multiplication folds 64 bytes per step into four 128-bit lanes, then the lanes
// into one and a Barrett reduction gives the 32-bit remainder: several times faster than
// table or word-wise forms on the large blocks that pack entries are. Works on the raw
// (unconditioned) register; length is a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBlocks(uint32_t crc, const uint8_t* p, size_t length)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i k5   = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x1         = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    p += 64;
    length -= 64;

    while (length >= 64)
    {
        x1 = Fold(x1, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x2 = Fold(x2, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x3 = Fold(x3, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x4 = Fold(x4, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        p += 64;
        length -= 64;
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    while (length >= 16)
    {
        x1 = Fold(x1, k3k4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        length -= 16;
    }

    // 128 bits to 64, then to 32 by Barrett reduction.
    __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
    __m128i t = _mm_srli_si128(x, 4);
    x         = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask), k5, 0x00), t);
    t         = _mm_clmulepi64_si128(_mm_and_si128(x, mask), poly, 0x10);
    t         = _mm_clmulepi64_si128(_mm_and_si128(t, mask), poly, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool CanFold()
{
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}
}
#endif

uint32_t CRC32::Compute(uint32_t length, const void* bytes, uint32_t previous)
{
    if (!bytes || length == 0) return previous;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
#ifdef VEK_CRC32_FOLDING
    if (length >= 64 && CanFold())
    {
        size_t folded = length & ~size_t(15);
        previous      = ~FoldBlocks(~previous, p, folded);
        p += folded;
        length -= uint32_t(folded);
        if (length == 0) return previous;
    }
#endif
    // Same polynomial and conditioning as the table above.
    return uint32_t(crc32_z(previous, p, length));
}

uint32_t CRC32::ComputeString(const char* text, uint32_t previous)
{
    if (!text) return previous;
    const uint8_t* p   = reinterpret_cast<const uint8_t*>(text);
    uint32_t       crc = ~previous;
    for (; *p; ++p) crc = g_table[(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
