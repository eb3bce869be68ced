/*
 * Checks UTF-8 conversion in both directions and character counting against fixed byte sequences.
 * The encoding table sits mostly on the edges of the length classes, while the decoding table also
 * covers old five and six byte forms and malformed input, where a length of 0 signals failure.
 */
#include <gtest/gtest.h>
#include <vector>
#include "EngineCore/LowLevel/Core/UTF8.h"

TEST(UTF8, Encoding)
{
    struct { uint32_t codePoint; std::vector<uint8_t> bytes; } cases[] = {
        {0x41, {0x41}},
        {0xE9, {0xC3, 0xA9}},
        {0x7FF, {0xDF, 0xBF}},
        {0x20AC, {0xE2, 0x82, 0xAC}},
        {0x10000, {0xF0, 0x90, 0x80, 0x80}},
        {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
    };
    for (auto& c : cases)
    {
        uint8_t out[4] = {};
        uint32_t n = UTF8::EncodeCodePoint(c.codePoint, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << std::hex << c.codePoint;
        EXPECT_EQ(UTF8::EncodeCodePoint(int32_t(c.codePoint), out), n);
    }
}

TEST(UTF8, Decoding)
{
    struct { const char* text; uint32_t length, value; } cases[] = {
        {"A", 1, 0x41},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF8\x88\x80\x80\x80", 5, 0x200000},
        {"\xFC\x80\x80\x80\x80\x81", 6, 1},
        {"\xC0\x80", 2, 0},            // overlong forms are accepted as they come
        {"\xED\xA0\x80", 3, 0xD800},   // so are surrogates
        {"\xE2\x82", 0, 0},            // cut by the terminator
        {"\x80", 0, 0},                // lone continuation byte
        {"\xFE", 0, 0},
        {"\xFF", 0, 0},
        {"\xC3\x41", 0, 0},            // not a continuation byte
    };
    for (auto& c : cases)
    {
        // A non-zero start value proves that failure writes 0. Since C0 80 also decodes to 0, only
        // the returned length tells the two apart.
        uint32_t value = 0xDEAD;
        EXPECT_EQ(UTF8::DecodeCodePoint(c.text, value), c.length) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // 0x10000 needs seventeen bits, so the 16-bit variant returns 0, just as the 32-bit one does
    // for malformed input.
    EXPECT_EQ(UTF8::DecodeCodePoint16("\xF0\x90\x80\x80"), 0);
    EXPECT_EQ(UTF8::DecodeCodePoint16("\xE2\x82\xAC"), 0x20AC);
    EXPECT_EQ(UTF8::DecodeCodePoint32("\xF0\x90\x80\x80"), 0x10000u);
    EXPECT_EQ(UTF8::DecodeCodePoint32("\x80"), 0u);
}

TEST(UTF8, CountCharacters)
{
    // The literal is split because a hex escape takes every hex digit that follows, and would
    // swallow the b.
    EXPECT_EQ(UTF8::CountCharacters("a\xC3\xA9" "b"), 3u);
    EXPECT_EQ(UTF8::CountCharacters(""), 0u);
    EXPECT_EQ(UTF8::CountCharacters(nullptr), 0u);
    EXPECT_EQ(UTF8::CountCharacters("\xE2\x82\xAC\xF0\x90\x80\x80"), 2u);
}
