#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies and comparisons of a few bytes (names, short texts, an event's arguments) without a
// call into the C library: short ones are made far more often than long ones, and for them
// the call costs more than the work. Overlapping words cover every length with two or three
// loads and stores.
// Every access stays inside the count bytes given. Inlined with a short constant text, the
// branches for longer counts are dead, yet the compiler may still judge their accesses
// against the text's size; those warnings say nothing here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

namespace ShortBytes
{
// Copies count bytes as memmove does: up to 24 bytes every load comes before any store, so
// overlapping ranges copy right; longer runs go to memmove.
inline void Move(void* destination, const void* source, size_t count)
{
    char*       to   = static_cast<char*>(destination);
    const char* from = static_cast<const char*>(source);
    if (count >= 8)
    {
        if (count > 24)
        {
            std::memmove(to, from, count);
            return;
        }
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + count - 8, 8);
        if (count > 16)
        {
            uint64_t middle;
            std::memcpy(&middle, from + 8, 8);
            std::memcpy(to + 8, &middle, 8);
        }
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
        return;
    }
    if (count >= 4)
    {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + count - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + count - 4, &tail, 4);
        return;
    }
    if (count)
    {
        const char first = from[0], middle = from[count / 2], last = from[count - 1];
        to[0]         = first;
        to[count / 2] = middle;
        to[count - 1] = last;
    }
}

// Whether the n bytes at a and at b are the same.
inline bool Equal(const void* a, const void* b, size_t n)
{
    const char* x = static_cast<const char*>(a);
    const char* y = static_cast<const char*>(b);
    if (n >= 8)
    {
        uint64_t u, v;
        if (__builtin_expect(n > 16, 0))
        {
            for (size_t i = 0; i + 8 < n; i += 8)
            {
                std::memcpy(&u, x + i, 8);
                std::memcpy(&v, y + i, 8);
                if (u != v) return false;
            }
        }
        else
        {
            std::memcpy(&u, x, 8);
            std::memcpy(&v, y, 8);
            if (u != v) return false;
        }
        std::memcpy(&u, x + n - 8, 8);
        std::memcpy(&v, y + n - 8, 8);
        return u == v;
    }
    if (n >= 4)
    {
        uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, x, 4);
        std::memcpy(&y0, y, 4);
        std::memcpy(&x1, x + n - 4, 4);
        std::memcpy(&y1, y + n - 4, 4);
        return x0 == y0 && x1 == y1;
    }
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}
} // namespace ShortBytes

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
