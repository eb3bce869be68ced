#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "EngineCore/LowLevel/Core/ShortBytes.h"

namespace
{
// A buffer of distinct bytes, so that a byte copied from the wrong place shows.
std::vector<char> Pattern(size_t size)
{
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + 1);
    return bytes;
}
}

// Every length across the word boundaries copies like memmove, also when the ranges overlap
// either way, and writes nothing outside the destination.
TEST(ShortBytes, MoveCopiesEveryLengthLikeMemmove)
{
    for (size_t count = 0; count <= 40; ++count)
        for (int shift : {-5, -1, 0, 1, 3, 8, 64})
        {
            std::vector<char> expected = Pattern(160), actual = Pattern(160);
            const size_t from = 32, to = size_t(int(from) + shift);
            std::memmove(expected.data() + to, expected.data() + from, count);
            ShortBytes::Move(actual.data() + to, actual.data() + from, count);
            EXPECT_EQ(expected, actual) << "count " << count << " shift " << shift;
        }
}

// A difference at any single position is seen, whatever the length.
TEST(ShortBytes, EqualSeesADifferenceAnywhere)
{
    for (size_t n = 0; n <= 40; ++n)
    {
        const std::vector<char> a = Pattern(n + 1);
        std::vector<char>       b = a;
        EXPECT_TRUE(ShortBytes::Equal(a.data(), b.data(), n)) << n;
        for (size_t i = 0; i < n; ++i)
        {
            b[i] ^= 0x20;
            EXPECT_FALSE(ShortBytes::Equal(a.data(), b.data(), n)) << "length " << n << " at " << i;
            b[i] ^= 0x20;
        }
        // The byte after the n compared does not count.
        b[n] ^= 0x20;
        EXPECT_TRUE(ShortBytes::Equal(a.data(), b.data(), n)) << n;
    }
}
