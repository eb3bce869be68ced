#pragma once
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Scans that look at sixteen characters at a time, for texts known to have sixteen readable
// bytes from every position that is scanned (a parser's padded copy, for one). With SSE2 a
// block is one load and a few compares; elsewhere the same answer comes byte by byte.
namespace ByteBlock
{
constexpr unsigned kSize = 16;

// The characters of the block at p that are a, b, c or the terminator, as a mask whose bit i
// stands for p[i]. Any of a, b and c may repeat another when fewer are looked for.
inline unsigned FindPortable(const char* p, char a, char b, char c)
{
    unsigned mask = 0;
    for (unsigned i = 0; i < kSize; ++i)
        if (p[i] == a || p[i] == b || p[i] == c || p[i] == 0) mask |= 1u << i;
    return mask;
}

inline unsigned Find(const char* p, char a, char b, char c)
{
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits  = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(a)), _mm_cmpeq_epi8(block, _mm_set1_epi8(b))),
                                       _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(c)), _mm_cmpeq_epi8(block, _mm_setzero_si128())));
    return unsigned(_mm_movemask_epi8(hits));
#else
    return FindPortable(p, a, b, c);
#endif
}

// The position of the lowest bit of a mask Find returned (not 0).
inline unsigned First(unsigned mask) { return unsigned(__builtin_ctz(mask)); }
} // namespace ByteBlock
