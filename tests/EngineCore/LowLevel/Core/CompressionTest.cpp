/*
 * Checks checksums, packing and signature calls against known answers, against a second
 * implementation written here, or by round trip. The packing tests share one pattern: compress
 * sample bytes, unpack them whole, then unpack again with a short destination or a cut, damaged or
 * lengthened stream and expect failure. Length arguments go in as capacity and come back as bytes
 * written, so each is set again before the next call. The calls the engine refuses are checked
 * through the warnings they log.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include <ucl/ucl.h>
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "support/LogCapture.h"

// 0xCBF43926 is the published check value of the common CRC-32 for the digits 1 to 9. Empty or
// null input must hand back the running value unchanged, which lets callers chain pieces without
// treating empty ones specially.
TEST(CRC32, StandardValuesAndChaining)
{
    CRC32::InitTable();
    EXPECT_EQ(CRC32::ComputeString("123456789", 0), 0xCBF43926u);
    EXPECT_EQ(CRC32::Compute(9, "123456789", 0), 0xCBF43926u);
    EXPECT_EQ(CRC32::ComputeString("", 0), 0u);
    EXPECT_EQ(CRC32::ComputeString(nullptr, 0x1234u), 0x1234u);
    EXPECT_EQ(CRC32::Compute(0, "x", 0x5678u), 0x5678u);
    // Chaining passes the finished result of "12345" as the starting value for "6789"; the sum
    // must equal that of the whole string.
    EXPECT_EQ(CRC32::ComputeString("6789", CRC32::ComputeString("12345", 0)), 0xCBF43926u);
    // Letter case counts: nothing folds names before hashing, so a caller that wants matching
    // paths must bring them to one case itself.
    EXPECT_NE(CRC32::ComputeString("Games/Demo.gam", 0), CRC32::ComputeString("games/demo.gam", 0));
}

namespace
{
// Reference remainder, one bit at a time, low bit first with the reflected polynomial. The value
// is inverted on entry and again on exit, so a finished result can be passed back as previous to
// continue, and n = 0 returns previous as it came.
uint32_t BitwiseCRC32(const uint8_t* p, size_t n, uint32_t previous)
{
    uint32_t crc = ~previous;
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}
}

// Large blocks take a folded path that works 64 and 16 bytes at a time: every length around
// those steps, at every alignment, with a running value carried in, must match the plain
// bit-by-bit remainder, and chaining pieces must equal the whole.
TEST(CRC32, BlocksOfEveryLengthAndAlignmentMatchBitwise)
{
    std::vector<uint8_t> data(70000);
    uint32_t             x = 0x9E3779B9u;
    for (uint8_t& b : data)
    {
        // A xorshift step gives the same bytes on every run. The state must start non-zero,
        // because zero would stay zero for ever.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    // Sixteen consecutive offsets meet every remainder modulo 16 wherever the vector starts.
    // Lengths up to 300 mix both step sizes with a tail: 300 is four steps of 64, two of 16 and 12
    // single bytes.
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t n = 0; n <= 300; ++n)
            ASSERT_EQ(CRC32::Compute(uint32_t(n), data.data() + offset, 0xA5A5A5A5u),
                      BitwiseCRC32(data.data() + offset, n, 0xA5A5A5A5u))
                << "length " << n << " offset " << offset;
    uint32_t whole = CRC32::Compute(uint32_t(data.size() - 3), data.data() + 3, 0);
    EXPECT_EQ(whole, BitwiseCRC32(data.data() + 3, data.size() - 3, 0));
    // The cut at 40001 is odd on purpose for the check: the second piece of 29996 bytes starts at
    // another alignment than the first, and together they make the 69997 bytes of the whole.
    uint32_t head = CRC32::Compute(40001, data.data() + 3, 0);
    EXPECT_EQ(CRC32::Compute(uint32_t(data.size() - 3 - 40001), data.data() + 3 + 40001, head), whole);
    std::vector<uint8_t> zeros(4096, 0);
    EXPECT_EQ(CRC32::Compute(uint32_t(zeros.size()), zeros.data(), 0), BitwiseCRC32(zeros.data(), zeros.size(), 0));
}

namespace
{
// Repeatable bytes with enough pattern to compress: i * 7 repeats every 256 bytes in its low byte,
// and i >> 5 changes the mask every 32. For i = 32 the value is 224 ^ 1 = 225.
std::vector<uint8_t> SampleData(size_t n)
{
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t((i * 7) ^ (i >> 5));
    return data;
}
}

TEST(Compression, ZlibRoundTripAndShortDestination)
{
    std::vector<uint8_t> data = SampleData(10000);
    // Sizing the destination by the bound rules out lack of room as a reason for Compress to fail.
    std::vector<uint8_t> packed(Compression::GetCompressBound(uint32_t(data.size())));
    uint32_t packedLength = uint32_t(packed.size());
    ASSERT_TRUE(Compression::Compress(data.data(), uint32_t(data.size()), packed.data(), packedLength));
    EXPECT_LT(packedLength, data.size());

    std::vector<uint8_t> out(data.size());
    uint32_t outLength = uint32_t(out.size());
    ASSERT_TRUE(Compression::Uncompress(packed.data(), packedLength, out.data(), outLength));
    EXPECT_EQ(outLength, data.size());
    EXPECT_EQ(out, data);

    outLength = uint32_t(data.size() - 1); // one byte short
    EXPECT_FALSE(Compression::Uncompress(packed.data(), packedLength, out.data(), outLength));

    // This alters packed in place, so no good stream is left after it; the last check below only
    // reuses the buffer as a destination.
    packed[packedLength / 2] ^= 0x55; // damaged stream
    outLength = uint32_t(out.size());
    EXPECT_FALSE(Compression::Uncompress(packed.data(), packedLength, out.data(), outLength));

    // The buffer is larger, but the stated capacity of 4 is what Compress must respect.
    uint32_t tiny = 4;
    EXPECT_FALSE(Compression::Compress(data.data(), uint32_t(data.size()), packed.data(), tiny));
}

TEST(Compression, ZlibStreamsOneAfterAnotherAndEmptyStreams)
{
    // Streams follow each other on one thread, after failures too: a stream cut short, then a
    // damaged one, must not leave anything behind that spoils the next good one.
    std::vector<uint8_t> data = SampleData(70000); // more than a sliding window
    std::vector<uint8_t> packed(Compression::GetCompressBound(uint32_t(data.size())));
    uint32_t packedLength = uint32_t(packed.size());
    ASSERT_TRUE(Compression::Compress(data.data(), uint32_t(data.size()), packed.data(), packedLength));
    std::vector<uint8_t> damaged(packed.begin(), packed.begin() + packedLength);
    // The damage goes into a copy, because the loop needs the good stream again in every round.
    damaged[packedLength / 3] ^= 0x21;

    // Ten spare bytes make the reported length meaningful: it must come back as 70000, not as the
    // capacity of 70010.
    std::vector<uint8_t> out(data.size() + 10);
    for (int round = 0; round < 3; ++round)
    {
        uint32_t outLength = uint32_t(out.size());
        EXPECT_FALSE(Compression::Uncompress(packed.data(), packedLength / 2, out.data(), outLength)) << round;
        outLength = uint32_t(out.size());
        EXPECT_FALSE(Compression::Uncompress(damaged.data(), packedLength, out.data(), outLength)) << round;
        // The failed calls may have written correct bytes already. Clearing them makes the
        // comparison prove that this call produced the data.
        std::fill(out.begin(), out.end(), uint8_t(0));
        outLength = uint32_t(out.size());
        ASSERT_TRUE(Compression::Uncompress(packed.data(), packedLength, out.data(), outLength)) << round;
        EXPECT_EQ(outLength, data.size()) << round;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << round;
    }

    // No room: an empty stream succeeds with nothing, one with content fails.
    uint8_t  empty[16];
    uint32_t emptyLength = sizeof(empty);
    ASSERT_TRUE(Compression::Compress(nullptr, 0, empty, emptyLength));
    // Capacity 0 goes with a null destination, so success here means that nothing had to be
    // written.
    uint32_t none = 0;
    EXPECT_TRUE(Compression::Uncompress(empty, emptyLength, nullptr, none));
    EXPECT_EQ(none, 0u);
    EXPECT_FALSE(Compression::Uncompress(packed.data(), packedLength, nullptr, none));
    EXPECT_EQ(none, 0u);
}

// The UCL library itself makes the stream, since the engine only unpacks this format. A stream
// must be used up to its last byte: one extra byte, a missing half or a destination one byte short
// each count as failure.
TEST(Compression, UclStreamMustEndExactly)
{
    // UCL requires ucl_init to succeed before its other functions are used.
    ASSERT_EQ(ucl_init(), UCL_E_OK);
    std::vector<uint8_t> data = SampleData(5000);
    // Room for data that grows when packed: 5000 + 625 + 256 = 5881 bytes.
    std::vector<uint8_t> packed(data.size() + data.size() / 8 + 256);
    ucl_uint packedLength = ucl_uint(packed.size());
    ASSERT_EQ(ucl_nrv2b_99_compress(data.data(), ucl_uint(data.size()), packed.data(), &packedLength, nullptr, 10, nullptr, nullptr), UCL_E_OK);

    std::vector<uint8_t> out(data.size());
    uint32_t outLength = uint32_t(out.size());
    ASSERT_TRUE(Compression::UncompressUCL(packed.data(), uint32_t(packedLength), out.data(), outLength));
    EXPECT_EQ(out, data);

    std::vector<uint8_t> trailing(packed.begin(), packed.begin() + packedLength);
    trailing.push_back(0);
    outLength = uint32_t(out.size());
    EXPECT_FALSE(Compression::UncompressUCL(trailing.data(), uint32_t(trailing.size()), out.data(), outLength));

    outLength = uint32_t(out.size() - 1);
    EXPECT_FALSE(Compression::UncompressUCL(packed.data(), uint32_t(packedLength), out.data(), outLength));

    outLength = uint32_t(out.size());
    EXPECT_FALSE(Compression::UncompressUCL(packed.data(), uint32_t(packedLength / 2), out.data(), outLength));
    // Even after a failure the reported length must stay within the capacity, so a caller can't be
    // led past its buffer.
    EXPECT_LE(outLength, out.size());
}

TEST(Compression, UclCompressionIsRefused)
{
    LogCapture log;
    // 64 bytes are ample for 4, so the refusal can't come from lack of room.
    uint8_t in[4] = {1, 2, 3, 4}, out[64];
    uint32_t outLength = sizeof(out);
    EXPECT_FALSE(Compression::CompressUCL(in, 4, out, outLength));
    // ASSERT rather than EXPECT, because the lines below index the first entry.
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, 'W');
    EXPECT_EQ(log.Entries()[0].channel, 0u);
    EXPECT_EQ(log.Entries()[0].text, "UCL compression not supported anymore, use ZLIB instead...");
}

#include "EngineCore/LowLevel/Core/Signature.h"

// These calls refuse whatever they are given and log one warning each on channel 1, in call order,
// which is why the texts can be matched by index. The information call returns the text "0", not
// an empty string.
TEST(Signature, EveryCheckFailsWithItsWarning)
{
    LogCapture log;
    EXPECT_FALSE(Signature::ValidateSignature("s", 1, "d", 1));
    EXPECT_FALSE(Signature::ValidateCertificate("c", 1, true, true));
    EXPECT_STREQ(Signature::GetCertificateInformation("c", 1).Chars(), "0");
    ASSERT_EQ(log.Entries().size(), 3u);
    for (const auto& e : log.Entries())
    {
        EXPECT_EQ(e.level, 'W');
        EXPECT_EQ(e.channel, 1u);
    }
    EXPECT_EQ(log.Entries()[0].text, "Signature validation not supported in this version of the engine.");
    EXPECT_EQ(log.Entries()[1].text, "Certificate validation not supported in this version of the engine.");
    EXPECT_EQ(log.Entries()[2].text, "Certificate information not supported in this version of the engine.");
}
