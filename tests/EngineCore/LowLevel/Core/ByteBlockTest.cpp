#include <gtest/gtest.h>
#include <random>
#include "EngineCore/LowLevel/Core/ByteBlock.h"

// The block scan finds what a byte-by-byte look finds, bit for bit, on blocks that hold the
// looked-for characters, terminators and high (negative as char) bytes anywhere, and on a
// block that holds none of them. Where the build has no wide scan, both are the same code.
TEST(ByteBlock, FindsWhatALookAtEveryByteFinds)
{
    std::mt19937 random(7);
    const char   alphabet[] = {'<', '&', '\\', '"', 'a', ' ', '\0', char(0xE9), char(0x80), 'z'};
    for (int round = 0; round < 4000; ++round)
    {
        char block[ByteBlock::kSize];
        for (char& c : block) c = alphabet[random() % sizeof(alphabet)];
        for (const char* look : {"<\\&", "\"\\&", "  =", "-\\\\", "<<<", "\xE9\x80z"})
        {
            unsigned expected = 0;
            for (unsigned i = 0; i < ByteBlock::kSize; ++i)
            {
                if (block[i] == look[0] || block[i] == look[1] || block[i] == look[2] || block[i] == 0) expected |= 1u << i;
            }
            ASSERT_EQ(expected, ByteBlock::Find(block, look[0], look[1], look[2])) << round << " " << look;
            ASSERT_EQ(expected, ByteBlock::FindPortable(block, look[0], look[1], look[2])) << round << " " << look;
            if (expected)
            {
                EXPECT_EQ(unsigned(__builtin_ctz(expected)), ByteBlock::First(expected));
            }
        }
    }
    const char plain[ByteBlock::kSize] = {'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't', ' ', 'r', 'u', 'n', 's', '.'};
    EXPECT_EQ(0u, ByteBlock::Find(plain, '<', '\\', '&'));
    EXPECT_EQ(0u, ByteBlock::FindPortable(plain, '<', '\\', '&'));
}
