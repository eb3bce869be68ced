/*
 * Checks the static Hash functions for MD5, SHA-1, HMAC-SHA1 and Base64 against published vectors
 * and against each other. Digests come back as an engine String of lowercase hex, which Text turns
 * into a std::string so that a failed comparison prints both values. The hash functions are called
 * in two forms, with a String or with a length and a pointer. The second form serves where the
 * data may hold zero bytes or the exact byte count matters. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>
#include <string>
#include "EngineCore/LowLevel/Core/Hash.h"

namespace
{
std::string Text(const String& s) { return s.Chars(); }
std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
}

TEST(Hash, MD5MatchesRFC1321Vectors)
{
    struct Case
    {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(Hash::MD5(String(c.input))), c.digest) << c.input;
    // The empty String is zero bytes, not one zero byte.
    EXPECT_NE(Text(Hash::MD5(1, "")), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Hash, SHA1MatchesRFC3174Vectors)
{
    EXPECT_EQ(Text(Hash::SHA1(String("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // These 56 bytes, the 0x80 marker and the 8-byte length make 65 bytes, one more than a 64-byte
    // block, so the padding has to spill into a second block.
    EXPECT_EQ(Text(Hash::SHA1(String("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    std::string million(1000000, 'a');
    EXPECT_EQ(Text(Hash::SHA1(uint32_t(million.size()), million.data())), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Ten times 64 bytes: the message ends exactly on a block boundary, so the last block hashed
    // is padding only.
    std::string fourth = Repeat("0123456701234567012345670123456701234567012345670123456701234567", 10);
    EXPECT_EQ(Text(Hash::SHA1(String(fourth.c_str()))), "dea356a2cddd90c7a7ecedc5ebb563934f460452");
    EXPECT_EQ(Text(Hash::SHA1(0, "")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Hash, HMACSHA1MatchesRFC2202Vectors)
{
    struct Case
    {
        // Both strings reach the hash through c_str(), so a vector containing a zero byte would be
        // cut short there.
        std::string key, data;
        const char* digest;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // The message is the first argument and the key the second, the reverse of the field order in
    // Case.
    for (const Case& c : cases)
        EXPECT_EQ(Text(Hash::HMACSHA1(String(c.data.c_str()), String(c.key.c_str()))), c.digest) << c.data;
}

TEST(Hash, HMACSHA1KeyLengthsAndLongMessages)
{
    std::string key65(65, 'k');
    uint8_t     digest[20];
    // A key longer than the 64-byte block is replaced by its 20-byte SHA-1 digest, so 65 bytes is
    // the shortest key that takes this path. The digest is passed with its length because it may
    // contain a zero byte.
    ASSERT_TRUE(Hash::SHA1Bytes(65, key65.data(), digest));
    EXPECT_EQ(Text(Hash::HMACSHA1(String("message"), String(key65.c_str()))),
              Text(Hash::HMACSHA1(7, "message", 20, digest)));

    // A 64-byte key is used as it is, not hashed.
    std::string key64(64, 'k');
    ASSERT_TRUE(Hash::SHA1Bytes(64, key64.data(), digest));
    EXPECT_NE(Text(Hash::HMACSHA1(String("message"), String(key64.c_str()))),
              Text(Hash::HMACSHA1(7, "message", 20, digest)));

    // Messages beyond one fixed block are hashed whole: two that differ only at the end differ.
    std::string a(10000, 'm'), b = a;
    b.back() = 'n';
    String ha = Hash::HMACSHA1(String(a.c_str()), String("key"));
    EXPECT_EQ(ha.GetLength(), 40u);
    EXPECT_NE(Text(ha), Text(Hash::HMACSHA1(String(b.c_str()), String("key"))));
}

TEST(Hash, Base64PadsFinalGroup)
{
    struct Case
    {
        const char* input;
        const char* encoded;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(Hash::EncodeBase64(uint32_t(strlen(c.input)), c.input)), c.encoded) << c.input;
    // The bits regroup as 111110 111111 111110 111111, that is 62, 63, 62, 63, which covers the
    // last two characters of the alphabet. Bytes above 0x7F would also show up a sign extension.
    const uint8_t high[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(Text(Hash::EncodeBase64(3, high)), "+/+/");
    // One byte leaves 111110 and 11 filled up with zeros to 110000, so 62 and 48 give "+w" before
    // the padding.
    EXPECT_EQ(Text(Hash::EncodeBase64(1, high)), "+w==");
}
