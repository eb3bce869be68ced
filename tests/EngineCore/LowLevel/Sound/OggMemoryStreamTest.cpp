/*
 * Holds an in-memory Ogg Vorbis reader to the library's own decode of generated files, byte for
 * byte. The normal path is Open, then reads, seeks and a rewind, with positions counted in bytes
 * of 16-bit interleaved PCM. ReadPCM answers a positive byte count, 0 at the end or on a closed
 * reader, and -1 once the stream has failed, a state that lasts until the next Open. Other tests
 * drive the memory callbacks directly, or feed damaged, chained and falsely labelled files both to
 * the reader and to the device's info query.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>
#include "EngineCore/LowLevel/Sound/OggMemoryStream.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/LogCapture.h"
#include "support/OggVorbisWriter.h"

namespace
{
struct Fixture
{
    const char*          name;
    double               seconds;
    int                  channels;
    long                 rate;
    std::vector<uint8_t> image;
    std::vector<uint8_t> pcm; // the library's own decode
};

// Encoded and decoded once, then shared. Tests also pick entries by index, 0 for the stereo file
// and 1 for the mono one, so the order matters.
std::vector<Fixture>& Fixtures()
{
    static std::vector<Fixture> fixtures = [] {
        std::vector<Fixture> f = {{"2 s stereo 44100", 2.0, 2, 44100, {}, {}}, {"1 s mono 11025", 1.0, 1, 11025, {}, {}}};
        // Taken by reference, so that the image and PCM land in the stored entries and not in
        // copies.
        for (Fixture& x : f)
        {
            x.image = WriteOggVorbisTone(x.seconds, x.channels, x.rate);
            DecodeOggVorbisWithLibrary(x.image, x.pcm);
        }
        return f;
    }();
    return fixtures;
}
}

TEST(OggMemoryStream, DecodesWhatTheLibraryDecodesInBlocks)
{
    for (const Fixture& f : Fixtures())
    {
        SCOPED_TRACE(f.name);
        const uint64_t samples = uint64_t(f.seconds * f.rate);
        // Two bytes per sample and channel: 88,200 * 2 * 2 = 352,800 for the stereo file, 11,025 *
        // 1 * 2 = 22,050 for the mono one. This checks the reference before the reader is compared
        // with it.
        ASSERT_EQ(f.pcm.size(), samples * f.channels * 2);
        OggMemoryStream reader;
        ASSERT_TRUE(reader.Open(f.image.data(), uint32_t(f.image.size())));
        EXPECT_EQ(reader.GetChannels(), f.channels);
        EXPECT_EQ(reader.GetRate(), f.rate);
        EXPECT_FLOAT_EQ(reader.GetDuration(), float(f.seconds));
        EXPECT_EQ(reader.GetTotalBytes(), int64_t(f.pcm.size()));
        EXPECT_TRUE(reader.IsOpen());

        std::vector<uint8_t> decoded, block(32768);
        int32_t              n;
        while ((n = reader.ReadPCM(block.data(), int32_t(block.size()))) > 0) decoded.insert(decoded.end(), block.begin(), block.begin() + n);
        // Tells a clean end from a failure, which would also leave the loop but with -1.
        EXPECT_EQ(n, 0);
        EXPECT_TRUE(decoded == f.pcm);
        EXPECT_EQ(reader.TellBytes(), f.pcm.size());

        // A read of more than remains answers what remains, with the library's bytes.
        const uint64_t start = f.pcm.size() - 1000 * f.channels * 2;
        // The last 1000 samples are 4000 bytes in stereo and 2000 in mono, both less than the
        // 32768 asked for below. The seek also has to work from a stream already read to its end.
        EXPECT_TRUE(reader.SeekBytes(start));
        EXPECT_EQ(reader.TellBytes(), start);
        EXPECT_EQ(reader.ReadPCM(block.data(), 32768), int32_t(f.pcm.size() - start));
        EXPECT_EQ(std::memcmp(block.data(), f.pcm.data() + start, f.pcm.size() - start), 0);
    }
}

TEST(OggMemoryStream, SeeksLandOnTheSampleOfTheBytePosition)
{
    for (const Fixture& f : Fixtures())
    {
        SCOPED_TRACE(f.name);
        OggMemoryStream reader;
        ASSERT_TRUE(reader.Open(f.image.data(), uint32_t(f.image.size())));
        // Positions inside a sample round down to its first byte.
        for (uint64_t b : {uint64_t(0), uint64_t(1), uint64_t(7), uint64_t(f.pcm.size() / 3 + 1), uint64_t(f.pcm.size() / 2 + 3)})
        {
            SCOPED_TRACE(b);
            EXPECT_TRUE(reader.SeekBytes(b));
            // Integer division drops the part inside a sample. Byte 7 in stereo gives 7 / 2 / 2 =
            // 1, so the position becomes byte 4; in mono it gives 3, so byte 6.
            const uint64_t sample = (b / f.channels) / 2;
            EXPECT_EQ(reader.TellBytes(), sample * f.channels * 2);
            // Room for one sample of each channel, enough for the one or two channels of the
            // fixtures.
            int16_t first[2] = {};
            ASSERT_GT(reader.ReadPCM(first, int32_t(f.channels * 2)), 0);
            EXPECT_EQ(std::memcmp(first, f.pcm.data() + sample * f.channels * 2, f.channels * 2), 0);
        }
        // Follows a seek into the middle and a read, so the position really has to move back.
        EXPECT_TRUE(reader.Rewind());
        EXPECT_EQ(reader.TellBytes(), 0u);
        EXPECT_EQ(reader.TellSeconds(), 0.0f);
    }
}

TEST(OggMemoryStream, SeekCallbackKeepsThePositionInsideTheImage)
{
    uint8_t bytes[100];
    // Each byte holds its own index, so a byte that is read tells the position it came from.
    for (int i = 0; i < 100; ++i) bytes[i] = uint8_t(i);
    struct Case
    {
        // The origins follow the C convention: 0 counts from the start, 1 from the current
        // position, 2 from the end. The expected position is the target clamped to 0..100. The
        // INT64 extremes need care, since 50 + INT64_MAX overflows a signed 64-bit sum before a
        // clamp could act on it.
        const char* what;
        uint32_t    from;
        int64_t     offset;
        int         origin;
        uint32_t    to;
    };
    const Case cases[] = {
        {"end + 0", 50, 0, 2, 100},
        {"start past the end", 50, 1000, 0, 100},
        {"current back past the start", 50, -60, 1, 0},
        {"current forward", 50, 10, 1, 60},
        {"end - 1", 50, -1, 2, 99},
        {"start, negative", 50, -1, 0, 0},
        {"start, INT64_MIN", 50, INT64_MIN, 0, 0},
        {"start, INT64_MAX", 50, INT64_MAX, 0, 100},
        {"current, INT64_MAX", 50, INT64_MAX, 1, 100},
        {"end, INT64_MIN", 50, INT64_MIN, 2, 0},
        {"end, INT64_MAX", 50, INT64_MAX, 2, 100},
        // An unknown origin leaves the position.
        {"origin 7", 50, 3, 7, 50},
        {"origin -1", 50, 3, -1, 50},
    };
    for (const Case& c : cases)
    {
        OggMemoryStream::Image image = {bytes, 100, c.from};
        // Success is answered even when the target was clamped or the origin is unknown, so a
        // caller learns the real position only from Tell.
        EXPECT_EQ(OggMemoryStream::Seek(&image, c.offset, c.origin), 0) << c.what;
        EXPECT_EQ(OggMemoryStream::Tell(&image), long(c.to)) << c.what;
    }
    // At the end a read gives nothing; near it, what remains.
    uint8_t                out[10] = {};
    OggMemoryStream::Image image   = {bytes, 100, 0};
    OggMemoryStream::Seek(&image, 0, 2);
    EXPECT_EQ(OggMemoryStream::Read(out, 1, 10, &image), 0u);
    // Moves to 96. Ten bytes are asked for but four remain, with the values 96 to 99, and the
    // position stops at 100.
    OggMemoryStream::Seek(&image, -4, 2);
    EXPECT_EQ(OggMemoryStream::Read(out, 1, 10, &image), 4u);
    EXPECT_EQ(out[0], 96);
    EXPECT_EQ(out[3], 99);
    EXPECT_EQ(OggMemoryStream::Tell(&image), 100);
    EXPECT_EQ(OggMemoryStream::CloseImage(&image), 0);
}

TEST(OggMemoryStream, ForeignBytesDoNotOpenAndAClosedReaderAnswersNeutrally)
{
    const std::vector<uint8_t>& ogg = Fixtures()[0].image;
    // Carries the right four-byte mark, so a check of the mark alone would accept it; the refusal
    // has to come from reading what follows.
    std::vector<uint8_t>        garbage(4000, 0xA5);
    std::memcpy(garbage.data(), "OggS", 4);
    std::vector<uint8_t> truncated(ogg.begin(), ogg.begin() + 60);
    const char           text[] = "not an ogg vorbis file at all";
    struct Case
    {
        const char*    what;
        const uint8_t* data;
        uint32_t       size;
    };
    // The last two cases separate the checks on the arguments: a good pointer with size 0, and a
    // null pointer with a size that looks usable.
    const Case cases[] = {
        {"text", reinterpret_cast<const uint8_t*>(text), sizeof(text)},
        {"OggS then garbage", garbage.data(), uint32_t(garbage.size())},
        {"first page cut", truncated.data(), uint32_t(truncated.size())},
        {"empty", ogg.data(), 0},
        {"null", nullptr, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OggMemoryStream reader;
        EXPECT_FALSE(reader.Open(c.data, c.size));
        EXPECT_FALSE(reader.IsOpen());
        // A closed reader gives -1 here, so that it cannot be mistaken for an open stream of zero
        // bytes. The other getters fall back to 0.
        EXPECT_EQ(reader.GetTotalBytes(), -1);
        EXPECT_EQ(reader.TellBytes(), 0u);
        EXPECT_EQ(reader.GetDuration(), 0.0f);
        EXPECT_EQ(reader.GetChannels(), 0);
        EXPECT_EQ(reader.GetRate(), 0);
        uint8_t block[64];
        // Not -1, which is kept for a stream that failed after it was opened.
        EXPECT_EQ(reader.ReadPCM(block, 64), 0);
        EXPECT_FALSE(reader.SeekBytes(0));
        EXPECT_FALSE(reader.Rewind());
    }
    // Open, close, close again, and reopen on the same reader.
    OggMemoryStream reader;
    ASSERT_TRUE(reader.Open(ogg.data(), uint32_t(ogg.size())));
    reader.Close();
    // Closing twice must be harmless, and must leave the reader able to open again.
    reader.Close();
    EXPECT_EQ(reader.GetTotalBytes(), -1);
    EXPECT_EQ(reader.GetChannels(), 0);
    EXPECT_TRUE(reader.Open(ogg.data(), uint32_t(ogg.size())));
    EXPECT_EQ(reader.GetChannels(), 2);
}

TEST(SNDDeviceOggInfo, DescribesOggVorbisImagesOnly)
{
    for (const Fixture& f : Fixtures())
    {
        SCOPED_TRACE(f.name);
        uint32_t channels = 0, rate = 0;
        float    duration = 0;
        uint64_t bytes    = 0;
        ASSERT_TRUE(SNDDevice::GetOggInfo(f.image.data(), uint32_t(f.image.size()), channels, rate, duration, bytes));
        EXPECT_EQ(channels, uint32_t(f.channels));
        EXPECT_EQ(rate, uint32_t(f.rate));
        EXPECT_FLOAT_EQ(duration, float(f.seconds));
        EXPECT_EQ(bytes, f.pcm.size());
    }
    std::vector<uint8_t> garbage(500, 0x5A);
    std::memcpy(garbage.data(), "OggS", 4);
    std::vector<uint8_t> other = Fixtures()[1].image;
    // Only the first byte differs from a file that is accepted above, so the mark alone decides
    // this case.
    other[0]                   = 'X';
    struct Case
    {
        const char*    what;
        const uint8_t* data;
        uint32_t       size;
    };
    const Case cases[] = {
        {"3 bytes", Fixtures()[1].image.data(), 3},
        {"not beginning with OggS", other.data(), uint32_t(other.size())},
        {"OggS then garbage", garbage.data(), uint32_t(garbage.size())},
    };
    for (const Case& c : cases)
    {
        uint32_t channels = 9, rate = 9;
        float    duration = 9;
        uint64_t bytes    = 9;
        // Only the false answer is required for a refused image; the values left in the outputs
        // are not part of the check.
        EXPECT_FALSE(SNDDevice::GetOggInfo(c.data, c.size, channels, rate, duration, bytes)) << c.what;
    }
}

TEST(OggMemoryStream, TotalsAnnouncedPastTwoGigabytesAreCountedIn64Bits)
{
    // A stream of several audio pages, whose last granule position the library takes as its end.
    const Fixture& stereo = Fixtures()[0];
    struct Case
    {
        const char* what;
        int64_t     granule;
        int64_t     totalBytes;
    };
    // With two channels of two bytes, (3 << 30) samples make 12 << 30 bytes, far beyond 32 bits.
    // In the second case the product with 4 does not fit in int64_t, so it must stop at INT64_MAX
    // and not wrap.
    const Case cases[] = {
        {"3 G samples", int64_t(3) << 30, int64_t(12) << 30},
        {"more than 2^62 samples saturates", INT64_MAX - 1, INT64_MAX},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> image = WithLastGranule(stereo.image, c.granule);
        OggMemoryStream            reader;
        ASSERT_TRUE(reader.Open(image.data(), uint32_t(image.size())));
        EXPECT_EQ(reader.GetTotalBytes(), c.totalBytes);
        uint32_t channels = 0, rate = 0;
        float    duration = 0;
        uint64_t bytes    = 0;
        ASSERT_TRUE(SNDDevice::GetOggInfo(image.data(), uint32_t(image.size()), channels, rate, duration, bytes));
        EXPECT_EQ(bytes, uint64_t(c.totalBytes));
        // A loose bound: (3 << 30) / 44100 is about 73,000 seconds, and a wrapped or negative
        // count would fall below it.
        EXPECT_GT(duration, 1000.0f);
    }
}

namespace
{
// What a reader decodes in reads of a given size until it answers 0 or an error (the last
// answer in *last).
std::vector<uint8_t> ReadAll(OggMemoryStream& reader, int32_t block, int32_t* last)
{
    // Bytes gathered before a failure are still returned, so the caller needs *last to tell a
    // complete stream from one that broke off.
    std::vector<uint8_t> out, buffer(static_cast<size_t>(block));
    int32_t n = 0;
    while ((n = reader.ReadPCM(buffer.data(), block)) > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    *last = n;
    return out;
}

uint32_t Lines(const LogCapture& log, const std::string& text)
{
    uint32_t n = 0;
    // Each comparison adds 0 or 1, so an entry counts once however often it contains the text.
    for (const LogCapture::Entry& e : log.Entries()) n += e.text.find(text) != std::string::npos;
    return n;
}
}

TEST(OggMemoryStream, DamagedFilesNeverReachTheLibraryAfterItFailed)
{
    // A setup header whose first codebook no code tree can hold: the library's first read
    // fails, and a second read or a seek would divide by zero inside it.
    const std::vector<uint8_t> good   = WriteOggVorbisTone(0.5, 1, 22050);
    const std::vector<uint8_t> broken = WithBrokenFirstCodebook(good);
    // An empty result would mean there is no damaged file to test with, and Open would then fail
    // for the wrong reason.
    ASSERT_FALSE(broken.empty());
    std::vector<uint8_t> goodPCM;
    ASSERT_TRUE(DecodeOggVorbisWithLibrary(good, goodPCM));
    const char* line = "Ogg Vorbis stream damaged (error -137) : decoding stopped.";
    {
        SCOPED_TRACE("the first part broken: the file does not open");
        // Declared before the reader, so it is already capturing when Open logs.
        LogCapture      log;
        OggMemoryStream reader;
        EXPECT_FALSE(reader.Open(broken.data(), uint32_t(broken.size())));
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_FALSE(reader.SeekBytes(22050));
        // The refused seek adds no second line: the damage is reported once, by Open.
        EXPECT_EQ(Lines(log, line), 1u);
    }
    {
        // A chain whose third part is broken: the library fails where its parts meet. The
        // stream ends there, and nothing more is asked of the library until the reader is
        // opened again.
        SCOPED_TRACE("a later part broken: the stream ends there");
        const std::vector<uint8_t> chain = ChainOggVorbis({good, good, broken});
        OggMemoryStream            reader;
        // The second round opens the same reader again without closing it. That must clear the
        // failed state, and must report the damage anew in the fresh log.
        for (int round = 0; round < 2; ++round)
        {
            LogCapture log;
            ASSERT_TRUE(reader.Open(chain.data(), uint32_t(chain.size())));
            int32_t                    last = 0;
            const std::vector<uint8_t> read = ReadAll(reader, 4096, &last);
            // Only the first part is promised in full; how much of the second arrives before the
            // failure is left open. The assertion also keeps std::equal from reading past a
            // shorter result.
            ASSERT_GE(read.size(), goodPCM.size());
            EXPECT_TRUE(std::equal(goodPCM.begin(), goodPCM.end(), read.begin()));
            EXPECT_EQ(last, -1);
            EXPECT_TRUE(reader.HasFailed());
            char buffer[4096];
            // The failure is sticky: later reads repeat -1, seeks and rewinds are refused, and
            // none of them logs again.
            EXPECT_EQ(reader.ReadPCM(buffer, sizeof(buffer)), -1);
            EXPECT_FALSE(reader.SeekBytes(100));
            EXPECT_FALSE(reader.Rewind());
            EXPECT_EQ(Lines(log, line), 1u);
        }
    }
}

TEST(OggMemoryStream, ChainedPartsMustShareChannelsAndRate)
{
    const std::vector<uint8_t> mono = WriteOggVorbisTone(0.3, 1, 22050);
    // The first part is mono at 22050 Hz in each case. The second part differs from it in nothing,
    // in channels alone, or in rate alone, so each condition is tested by itself.
    struct Case
    {
        const char*          name;
        std::vector<uint8_t> second;
        bool                 opens;
    } cases[] = {
        {"the same format", WriteOggVorbisTone(0.2, 1, 22050), true},
        {"other channels", WriteOggVorbisTone(0.2, 2, 22050), false},
        {"another rate", WriteOggVorbisTone(0.2, 1, 44100), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture                 log;
        const std::vector<uint8_t> chain = ChainOggVorbis({mono, c.second});
        OggMemoryStream            reader;
        // The mismatch is found at Open, before any PCM is handed out, so a caller can rely on one
        // channel count and one rate for the whole stream.
        ASSERT_EQ(reader.Open(chain.data(), uint32_t(chain.size())), c.opens);
        EXPECT_EQ(Lines(log, "Ogg Vorbis file refused : its chained parts differ in channels or rate."), c.opens ? 0u : 1u);
        if (!c.opens) continue;
        // Both parts, whole: each part's own decode, one after the other.
        std::vector<uint8_t> pcm, second;
        ASSERT_TRUE(DecodeOggVorbisWithLibrary(mono, pcm));
        ASSERT_TRUE(DecodeOggVorbisWithLibrary(c.second, second));
        pcm.insert(pcm.end(), second.begin(), second.end());
        int32_t last = 0;
        // A single run of reads crosses the joint; nothing may be lost, repeated or reported as an
        // end there.
        EXPECT_EQ(ReadAll(reader, 32768, &last), pcm);
        EXPECT_EQ(last, 0);
    }
}

TEST(OggMemoryStream, ReadsAreWholeFramesForEveryChannelCount)
{
    // Reads of 4096 bytes: no whole number of 3-, 5-, 6- or 7-channel frames.
    for (int channels : {3, 5, 6, 7})
    {
        SCOPED_TRACE(channels);
        const std::vector<uint8_t> image = WriteOggVorbisTone(0.5, channels, 22050);
        std::vector<uint8_t>       pcm;
        ASSERT_TRUE(DecodeOggVorbisWithLibrary(image, pcm));
        OggMemoryStream reader;
        ASSERT_TRUE(reader.Open(image.data(), uint32_t(image.size())));
        std::vector<uint8_t> out(4096);
        const int32_t        first = reader.ReadPCM(out.data(), 4096);
        // Together with the next check this leaves one possible answer, the largest whole number
        // of frames in 4096 bytes. For 3 channels a frame is 6 bytes, so 682 * 6 = 4092; for 7 it
        // is 14, so 292 * 14 = 4088.
        EXPECT_EQ(first % (channels * 2), 0);
        EXPECT_GT(first, 4096 - channels * 2);
        // The first read has used up some frames, and the comparison below needs the stream from
        // its start.
        ASSERT_TRUE(reader.Rewind());
        int32_t last = 0;
        // Equality over the whole file shows that the bytes left unused in each block are not
        // skipped in the stream.
        EXPECT_EQ(ReadAll(reader, 4096, &last), pcm);
        EXPECT_EQ(last, 0);
    }
}
