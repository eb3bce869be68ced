/*
 * Computes MD5 and SHA-1 digests, HMAC-SHA1 and Base64 text from byte ranges. Both digests run as
 * initialise, feed, finish: input gathers in a 64-byte block, each full block is folded into the
 * state words, and finishing pads the last block and appends the length in bits. MD5 reads and
 * writes words low byte first, SHA-1 high byte first. The SHA-1 context also remembers whether it
 * is finished or corrupted, and HMAC runs that sequence twice, feeding the first digest into the
 * second.
 */
#include "EngineCore/LowLevel/Core/Hash.h"
#include <cstdio>
#include <cstring>

namespace
{
// ---------------------------------------------------------------- MD5

struct MD5Context
{
    uint32_t state[4];
    uint32_t count[2]; // bits, low word first
    uint8_t  block[64];
};

// n must be 1 to 31: a shift by 32 is undefined for a 32-bit value.
inline uint32_t RotateLeft(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

void MD5Transform(uint32_t state[4], const uint8_t block[64])
{
    static const uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t x[16];
    // Words are assembled byte by byte, so the result depends on neither the host's byte order nor
    // the block's alignment.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i)
    {
        uint32_t f;
        int      g;
        // Each run of sixteen steps has its own mixing function and visits all sixteen words once
        // in its own order: step 16 reads word (5 * 16 + 1) & 15 = 1, step 17 word 6.
        if (i < 16)      { f = (b & c) | (~b & d); g = i; }
        else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) & 15; }
        else if (i < 48) { f = b ^ c ^ d;          g = (3 * i + 5) & 15; }
        else             { f = c ^ (b | ~d);       g = (7 * i) & 15; }
        uint32_t next = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state, rather than replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Init(MD5Context& ctx)
{
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.count[0] = ctx.count[1] = 0;
}

void MD5Update(MD5Context& ctx, const uint8_t* input, uint32_t length)
{
    // The bit count also tells how many bytes wait in the block, so no separate index is kept.
    uint32_t index = (ctx.count[0] >> 3) & 63;
    uint32_t bits  = length << 3;
    ctx.count[0] += bits;
    // A sum smaller than what was added means the low word wrapped. The next line adds the bits
    // lost by the shift: a length of 0x20000000 gives bits = 0 and carries 1.
    if (ctx.count[0] < bits) ++ctx.count[1];
    ctx.count[1] += length >> 29;
    uint32_t room = 64 - index;
    uint32_t i    = 0;
    // Completes the waiting block, then transforms whole blocks straight from the input. With 10
    // bytes waiting and 120 arriving, 54 fill the block, 64 are transformed in place and 2 are
    // left to wait.
    if (length >= room)
    {
        std::memcpy(ctx.block + index, input, room);
        MD5Transform(ctx.state, ctx.block);
        for (i = room; i + 63 < length; i += 64) MD5Transform(ctx.state, input + i);
        index = 0;
    }
    if (length > i) std::memcpy(ctx.block + index, input + i, length - i);
}

void MD5Final(MD5Context& ctx, uint8_t digest[16])
{
    // The length is saved before padding, because MD5Update counts the padding too.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i)
    {
        bits[i]     = uint8_t(ctx.count[0] >> (8 * i));
        bits[i + 4] = uint8_t(ctx.count[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    uint32_t index = (ctx.count[0] >> 3) & 63;
    // Pads with 0x80 and zeros to 56 bytes into a block, leaving room for the 8 length bytes. With
    // 3 bytes waiting it adds 53; with 60 waiting it adds 60 and runs into another block. At least
    // one byte is always added.
    MD5Update(ctx, kPadding, index < 56 ? 56 - index : 120 - index);
    MD5Update(ctx, bits, 8);
    for (int i = 0; i < 16; ++i) digest[i] = uint8_t(ctx.state[i / 4] >> (8 * (i % 4)));
}

String ToHex(const uint8_t* bytes, uint32_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    // Room for 64 input bytes at most; a larger count would write past the end.
    char text[2 * 64 + 1];
    for (uint32_t i = 0; i < count; ++i)
    {
        text[2 * i]     = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    text[2 * count] = 0;
    return String(text);
}

// ---------------------------------------------------------------- SHA-1

struct SHA1Context
{
    uint32_t state[5];
    uint32_t lengthLow;  // bits
    uint32_t lengthHigh;
    uint8_t  block[64];
    // Bytes waiting in block; between calls it stays below 64, since a full block is processed at
    // once.
    uint32_t blockIndex;
    // Set once the padding has been folded in; state then holds the digest, and further input
    // marks the context corrupted.
    bool     computed;
    // Stays set until SHA1Init; input is then ignored and SHA1Result returns false.
    bool     corrupted;
};

void SHA1Init(SHA1Context& ctx)
{
    ctx.state[0]   = 0x67452301;
    ctx.state[1]   = 0xEFCDAB89;
    ctx.state[2]   = 0x98BADCFE;
    ctx.state[3]   = 0x10325476;
    ctx.state[4]   = 0xC3D2E1F0;
    ctx.lengthLow  = 0;
    ctx.lengthHigh = 0;
    ctx.blockIndex = 0;
    ctx.computed   = false;
    ctx.corrupted  = false;
}

void SHA1ProcessBlock(SHA1Context& ctx)
{
    static const uint32_t kRound[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(ctx.block[4 * t]) << 24 | uint32_t(ctx.block[4 * t + 1]) << 16 |
               uint32_t(ctx.block[4 * t + 2]) << 8 | uint32_t(ctx.block[4 * t + 3]);
    // The sixteen message words are stretched to eighty, each mixed from four earlier ones, so
    // they must be filled in ascending order.
    for (int t = 16; t < 80; ++t) w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = ctx.state[0], b = ctx.state[1], c = ctx.state[2], d = ctx.state[3], e = ctx.state[4];
    for (int t = 0; t < 80; ++t)
    {
        uint32_t f;
        if (t < 20)      f = (b & c) | (~b & d);
        else if (t < 40) f = b ^ c ^ d;
        else if (t < 60) f = (b & c) | (b & d) | (c & d);
        else             f = b ^ c ^ d;
        uint32_t temp = RotateLeft(a, 5) + f + e + w[t] + kRound[t / 20];
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = temp;
    }
    ctx.state[0] += a;
    ctx.state[1] += b;
    ctx.state[2] += c;
    ctx.state[3] += d;
    ctx.state[4] += e;
    // Besides readying the block for more input, this lets SHA1Result go on filling from zero
    // after its extra block.
    ctx.blockIndex = 0;
}

void SHA1Input(SHA1Context& ctx, const uint8_t* bytes, uint32_t length)
{
    // Comes before the computed check, so empty input after the result does no harm.
    if (length == 0) return;
    if (ctx.computed) ctx.corrupted = true;
    if (ctx.corrupted) return;
    for (uint32_t i = 0; i < length && !ctx.corrupted; ++i)
    {
        ctx.block[ctx.blockIndex++] = bytes[i];
        ctx.lengthLow += 8;
        // The low word grows in steps of 8, which divides 2^32, so a wrap lands exactly on 0.
        if (ctx.lengthLow == 0)
        {
            ++ctx.lengthHigh;
            if (ctx.lengthHigh == 0) ctx.corrupted = true; // more than 2^64 bits
        }
        if (ctx.blockIndex == 64) SHA1ProcessBlock(ctx);
    }
}

bool SHA1Result(SHA1Context& ctx, uint8_t digest[20])
{
    if (ctx.corrupted) return false;
    // Padding happens once; asking again only writes the same digest out again.
    if (!ctx.computed)
    {
        ctx.block[ctx.blockIndex++] = 0x80;
        // The length needs bytes 56 to 63. With 55 bytes waiting the marker brings the index to 56
        // and one block is enough; with 60 it reaches 61, so this block is filled with zeros and
        // the length goes into a second one.
        if (ctx.blockIndex > 56)
        {
            while (ctx.blockIndex < 64) ctx.block[ctx.blockIndex++] = 0;
            SHA1ProcessBlock(ctx);
        }
        while (ctx.blockIndex < 56) ctx.block[ctx.blockIndex++] = 0;
        for (int i = 0; i < 4; ++i)
        {
            ctx.block[56 + i] = uint8_t(ctx.lengthHigh >> (24 - 8 * i));
            ctx.block[60 + i] = uint8_t(ctx.lengthLow >> (24 - 8 * i));
        }
        SHA1ProcessBlock(ctx);
        ctx.computed = true;
    }
    for (int i = 0; i < 20; ++i) digest[i] = uint8_t(ctx.state[i / 4] >> (24 - 8 * (i % 4)));
    return true;
}

// Prints the state words as they stand, so SHA1Result must have succeeded first. The width of
// eight keeps leading zeros, giving 40 digits in all.
String SHA1Text(const SHA1Context& ctx)
{
    String text;
    for (int i = 0; i < 5; ++i)
    {
        char word[9];
        snprintf(word, sizeof(word), "%08x", ctx.state[i]);
        text.AppendCString(word);
    }
    return text;
}

const uint32_t kHMACBlockSize = 64;
}

String Hash::MD5(const String& text) { return MD5(text.GetLength(), text.Chars()); }

String Hash::MD5(uint32_t length, const void* bytes)
{
    MD5Context ctx;
    MD5Init(ctx);
    // Null bytes are hashed as empty input, whatever length says.
    if (bytes) MD5Update(ctx, static_cast<const uint8_t*>(bytes), length);
    uint8_t digest[16];
    MD5Final(ctx, digest);
    return ToHex(digest, 16);
}

bool Hash::SHA1Bytes(uint32_t length, const void* bytes, uint8_t digest[20])
{
    SHA1Context ctx;
    SHA1Init(ctx);
    if (bytes) SHA1Input(ctx, static_cast<const uint8_t*>(bytes), length);
    return SHA1Result(ctx, digest);
}

String Hash::SHA1(uint32_t length, const void* bytes)
{
    SHA1Context ctx;
    SHA1Init(ctx);
    if (bytes) SHA1Input(ctx, static_cast<const uint8_t*>(bytes), length);
    uint8_t digest[20];
    if (!SHA1Result(ctx, digest)) return String();
    return SHA1Text(ctx);
}

String Hash::SHA1(const String& text) { return SHA1(text.GetLength(), text.Chars()); }

String Hash::HMACSHA1(const String& message, const String& key)
{
    return HMACSHA1(message.GetLength(), message.Chars(), key.GetLength(), key.Chars());
}

// The message is hashed as a stream after the inner pad rather than copied into a fixed block,
// so a message of any length is accepted.
String Hash::HMACSHA1(uint32_t messageLength, const void* message, uint32_t keyLength, const void* key)
{
    // The zeros pad a short key to a full block. A key of exactly 64 bytes is used as it is; a
    // longer one is replaced by its 20-byte digest, again followed by zeros.
    uint8_t block[kHMACBlockSize] = {0};
    if (keyLength > kHMACBlockSize)
    {
        if (!SHA1Bytes(keyLength, key, block)) return String();
    }
    else if (keyLength)
    {
        std::memcpy(block, key, keyLength);
    }

    uint8_t pad[kHMACBlockSize];
    // The padded key fills exactly one SHA-1 block, so the message begins on a block boundary.
    for (uint32_t i = 0; i < kHMACBlockSize; ++i) pad[i] = block[i] ^ 0x36;
    SHA1Context inner;
    SHA1Init(inner);
    SHA1Input(inner, pad, kHMACBlockSize);
    if (message) SHA1Input(inner, static_cast<const uint8_t*>(message), messageLength);
    uint8_t innerDigest[20];
    if (!SHA1Result(inner, innerDigest)) return String();

    // The outer pass starts again from the untouched key block, not from the inner pad, and hashes
    // the inner digest as raw bytes rather than hexadecimal text.
    for (uint32_t i = 0; i < kHMACBlockSize; ++i) pad[i] = block[i] ^ 0x5C;
    SHA1Context outer;
    SHA1Init(outer);
    SHA1Input(outer, pad, kHMACBlockSize);
    SHA1Input(outer, innerDigest, 20);
    uint8_t digest[20];
    if (!SHA1Result(outer, digest)) return String();
    return SHA1Text(outer);
}

String Hash::EncodeBase64(uint32_t length, const void* bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    String         text;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (!p) return text;
    uint32_t i = 0;
    for (; i + 2 < length; i += 3)
    {
        // Three bytes make 24 bits, read as four 6-bit indices: 0x4D 0x61 0x6E becomes "TWFu".
        uint32_t group = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        text.AppendChar(kAlphabet[(group >> 18) & 63]);
        text.AppendChar(kAlphabet[(group >> 12) & 63]);
        text.AppendChar(kAlphabet[(group >> 6) & 63]);
        text.AppendChar(kAlphabet[group & 63]);
    }
    uint32_t rest = length - i;
    if (rest)
    {
        // One or two bytes remain, with zeros for the missing bits: 0x4D alone becomes "TQ==", and
        // 0x4D 0x61 becomes "TWE=". p[i + 1] is read only when it exists.
        uint32_t group = uint32_t(p[i]) << 16 | (rest == 2 ? uint32_t(p[i + 1]) << 8 : 0);
        text.AppendChar(kAlphabet[(group >> 18) & 63]);
        text.AppendChar(kAlphabet[(group >> 12) & 63]);
        text.AppendChar(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        text.AppendChar('=');
    }
    return text;
}
