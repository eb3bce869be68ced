#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Sound/ADPCMCodec.h"
#include "EngineCore/LowLevel/Sound/ComplexFFT.h"
#include "EngineCore/LowLevel/Sound/PCMCodec.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

namespace
{
// The coder written out from the rules, apart from the codec: the difference of a code is
// (step >> 3) + ((step * magnitude) >> 2), the magnitude min(7, 4|d| / step).
struct RefCoder
{
    int predictor = 0, index = 0;

    int16_t Decode(int code)
    {
        const int step = ADPCMCodec::kStepTable[index];
        index += (code & 7) < 4 ? -1 : 2 * ((code & 7) - 3);
        index          = std::max(0, std::min(88, index));
        const int diff = (step >> 3) + ((step * (code & 7)) >> 2);
        predictor      = std::max(-32768, std::min(32767, (code & 8) ? predictor - diff : predictor + diff));
        return int16_t(predictor);
    }
    int Encode(int value)
    {
        const int step      = ADPCMCodec::kStepTable[index];
        const int d         = value - predictor;
        const int magnitude = std::min(7, 4 * std::abs(d) / step);
        const int code      = (d < 0 ? 8 : 0) | magnitude;
        const int diff      = (step >> 3) + ((step * magnitude) >> 2);
        predictor           = std::max(-32768, std::min(32767, d < 0 ? predictor - diff : predictor + diff));
        index += magnitude < 4 ? -1 : 2 * (magnitude - 3);
        index = std::max(0, std::min(88, index));
        return code;
    }
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(uint8_t(v));
    return out;
}

std::vector<int16_t> Samples(SNDStream& s)
{
    const Buffer&        out = s.GetOutput()->GetBuffer();
    std::vector<int16_t> samples(out.GetSize() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), out.GetData(), samples.size() * 2);
    return samples;
}

void Feed(SNDStream& s, const std::vector<uint8_t>& bytes) { s.GetInput().Append(uint32_t(bytes.size()), bytes.data()); }

void FeedSamples(SNDStream& s, const std::vector<int16_t>& samples)
{
    s.GetInput().Append(uint32_t(samples.size() * 2), samples.data());
}

std::vector<int16_t> Tone(size_t count, double hz, double rate, double amplitude, size_t phase = 0)
{
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hz * double(i + phase) / rate)));
    return out;
}

// A mono decoding stream at a rate; its first pass (which only starts its clock) already run.
void OpenStartedDecoder(SNDStream& s, uint16_t rate, const std::vector<uint8_t>& input)
{
    s.SetChannels(1);
    s.SetRate(rate);
    ASSERT_TRUE(s.OpenDecoder());
    Feed(s, input);
    s.Decode();
    ASSERT_EQ(s.GetInputSeen(), int32_t(input.size()));
}

// One pass with samplesDue samples due (the rate is 1000 Hz so that the times are exact enough).
void DecodeDue(SNDStream& s, int samplesDue)
{
    s.SetClock(s.GetTimeBase() + (float(samplesDue) + 0.5f) / float(s.GetRate()));
    s.Decode();
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}
}

TEST(ADPCMCodec, TablesAreTheStandardOnes)
{
    // Spot values of the IMA/DVI step table and the whole index table.
    const struct { int index, step; } steps[] = {{0, 7}, {1, 8}, {8, 16}, {10, 19}, {20, 50}, {40, 337}, {60, 2272}, {87, 29794}, {88, 32767}};
    for (const auto& c : steps) EXPECT_EQ(ADPCMCodec::kStepTable[c.index], c.step) << "index " << c.index;
    for (int i = 1; i < 89; ++i) EXPECT_GT(ADPCMCodec::kStepTable[i], ADPCMCodec::kStepTable[i - 1]) << i;
    const int indices[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ADPCMCodec::kIndexTable[i], indices[i]) << i;
}

TEST(ADPCMCodec, EncoderWritesBlocksWithResyncHeaders)
{
    SNDStream s;
    s.SetChannels(1);
    s.SetRate(11025);
    s.SetQuality(0.1f);
    ASSERT_TRUE(s.OpenEncoder());
    const std::vector<int16_t> tone = Tone(1025, 440.0, 11025.0, 8000.0);

    // 2048 bytes: the largest power of two below is 1024, not above 11025 / 8 = 1378.
    FeedSamples(s, std::vector<int16_t>(tone.begin(), tone.begin() + 1024));
    s.Encode();
    EXPECT_EQ(s.GetOutput()->GetBuffer().GetSize(), 0u);
    EXPECT_EQ(s.GetInputPosition(), 0u);

    // 2050 bytes: one block of 1024 samples.
    FeedSamples(s, {tone[1024]});
    s.Encode();
    const Buffer& out = s.GetOutput()->GetBuffer();
    ASSERT_EQ(out.GetSize(), 520u);
    EXPECT_EQ(s.GetInputPosition(), 2048u);

    // The first pass only sets the noise floor, so the samples are coded as they are.
    RefCoder             ref;
    int32_t              gain = 65536;
    std::vector<uint8_t> expected;
    int                  held = 0;
    for (int i = 0; i < 1024; ++i)
    {
        gain        = (gain + 43086) >> 1;
        const int v = (tone[i] * gain) >> 16;
        if ((i & 1) == 0 && (i / 2) % 256 == 0)
        {
            const uint8_t header[4] = {0x55, uint8_t(ref.index), uint8_t(ref.predictor & 0xFF), uint8_t((ref.predictor >> 8) & 0xFF)};
            expected.insert(expected.end(), header, header + 4);
        }
        const int code = ref.Encode(v);
        if ((i & 1) == 0) held = code << 4;
        else expected.push_back(uint8_t(held | code));
    }
    ASSERT_EQ(expected.size(), 520u);
    EXPECT_EQ(std::vector<uint8_t>(out.GetData(), out.GetData() + 4), Bytes({0x55, 0, 0, 0}));
    EXPECT_EQ(out.GetData()[260], 0x55);
    EXPECT_EQ(std::memcmp(out.GetData(), expected.data(), 520), 0);
    EXPECT_EQ(s.GetPredictor(), ref.predictor);
    EXPECT_EQ(s.GetStepIndex(), ref.index);
    EXPECT_GT(s.GetNoiseFloor(), 0.0f);

    // While the output still holds the block nothing more is coded.
    FeedSamples(s, Tone(2048, 440.0, 11025.0, 8000.0, 1025));
    s.Encode();
    EXPECT_EQ(out.GetSize(), 520u);
    EXPECT_EQ(s.GetInputPosition(), 2048u);
}

TEST(ADPCMCodec, ResyncCounterGoesOnAcrossBlocks)
{
    // At 1000 Hz a block needs more than 125 bytes: 128 bytes, 64 samples, 32 data bytes.
    SNDStream s;
    s.SetChannels(1);
    s.SetRate(1000);
    s.SetQuality(0.1f);
    ASSERT_TRUE(s.OpenEncoder());
    const std::vector<int16_t> tone = Tone(129, 50.0, 1000.0, 4000.0);
    FeedSamples(s, std::vector<int16_t>(tone.begin(), tone.begin() + 65));
    s.Encode();
    Buffer& out = s.GetOutput()->GetBuffer();
    ASSERT_EQ(out.GetSize(), 36u);
    EXPECT_EQ(out.GetData()[0], 0x55);
    EXPECT_EQ(s.GetResyncCounter(), 32);
    out.SetSize(0);
    FeedSamples(s, std::vector<int16_t>(tone.begin() + 65, tone.end()));
    s.Encode();
    // No header: the counter stands at 32 of 256.
    EXPECT_EQ(out.GetSize(), 32u);
    EXPECT_EQ(s.GetResyncCounter(), 64);
    EXPECT_EQ(s.GetInputPosition(), 256u);
}

TEST(ADPCMCodec, GainApproachesItsTargetAndOneSampleBlocksFillHalfAByte)
{
    // At 8 Hz, 4 bytes of input make a block of two bytes: one sample.
    SNDStream s;
    s.SetChannels(1);
    s.SetRate(8);
    s.SetQuality(0.1f);
    ASSERT_TRUE(s.OpenEncoder());
    EXPECT_EQ(s.GetEncoderGain(), 65536);
    const int32_t gains[] = {54311, 48698, 45892};
    RefCoder      ref;
    int           code = 0;
    FeedSamples(s, {3000});
    for (int pass = 0; pass < 3; ++pass)
    {
        s.GetOutput()->GetBuffer().SetSize(0);
        FeedSamples(s, {3000});
        s.Encode();
        EXPECT_EQ(s.GetEncoderGain(), gains[pass]) << "pass " << pass;
        EXPECT_EQ(s.GetInputPosition(), 2u * (pass + 1));
        code = ref.Encode((3000 * gains[pass]) >> 16);
    }
    // The third block: its code in the high nibble, 0 in the low one (no header mid-count).
    const Buffer& out = s.GetOutput()->GetBuffer();
    ASSERT_EQ(out.GetSize(), 1u);
    EXPECT_EQ(out.GetData()[0], uint8_t(code << 4));
    EXPECT_EQ(s.GetPredictor(), ref.predictor);
}

TEST(ADPCMCodec, SecondPassFiltersTheBlockThroughTheNoiseFloor)
{
    SNDStream s;
    s.SetChannels(1);
    s.SetRate(1000);
    s.SetQuality(0.1f);
    ASSERT_TRUE(s.OpenEncoder());
    std::mt19937         rng(7);
    std::vector<int16_t> block(64);
    for (auto& v : block) v = int16_t(int(rng() % 2001) - 1000);
    FeedSamples(s, block);
    FeedSamples(s, {0});

    // First pass: the floor is set from the block, the input bytes stay.
    s.Encode();
    const float floor1 = s.GetNoiseFloor();
    ASSERT_GT(floor1, 0.0f);
    ASSERT_LT(floor1, 16000.0f);
    EXPECT_EQ(std::memcmp(s.GetInput().GetData(), block.data(), 128), 0);

    // The second block starts at byte 128, behind the sample left over.
    FeedSamples(s, block);
    std::vector<int16_t> second(64);
    std::memcpy(second.data(), s.GetInput().GetData() + 128, 128);

    // The same filter in double precision by a plain DFT over m / 2 complex values padded to m.
    const int                         m = 64;
    std::vector<std::complex<double>> x(m), X(m);
    for (int k = 0; k < m / 2; ++k) x[k] = {double(second[2 * k]), double(second[2 * k + 1])};
    for (int k = 0; k < m; ++k)
        for (int j = 0; j < m; ++j) X[k] += x[j] * std::polar(1.0, 2.0 * M_PI * j * k / m);
    double floor2 = 1e30;
    for (int k = 0; k < m / 2; ++k) floor2 = std::min(floor2, std::fabs(X[k].real()));
    const double settled = 0.2 * floor2 + 0.8 * floor1;
    const double t       = 1.5 * settled;
    for (int k = 0; k < m / 2; ++k)
        if (std::fabs(X[k].real()) < t) X[k].real(X[k].real() >= 0 ? t : -t);
    std::vector<std::complex<double>> y(m);
    for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) y[j] += X[k] * std::polar(1.0, -2.0 * M_PI * j * k / m);

    s.GetOutput()->GetBuffer().SetSize(0);
    s.Encode();
    EXPECT_NEAR(s.GetNoiseFloor(), settled, settled * 1e-3);
    const int16_t* filtered = reinterpret_cast<const int16_t*>(s.GetInput().GetData() + 128);
    for (int j = 0; j < m; ++j)
    {
        const double v = (j & 1) ? y[j / 2].imag() : y[j / 2].real();
        EXPECT_NEAR(filtered[j], std::trunc(v / m), 1.0) << "sample " << j;
    }

    // A floor at 16000 or more is only stored.
    SNDStream loud;
    loud.SetChannels(1);
    loud.SetRate(1000);
    loud.SetQuality(0.1f);
    ASSERT_TRUE(loud.OpenEncoder());
    loud.SetNoiseFloor(16000.0f);
    FeedSamples(loud, block);
    FeedSamples(loud, {0});
    loud.Encode();
    EXPECT_EQ(std::memcmp(loud.GetInput().GetData(), block.data(), 128), 0);
    EXPECT_NE(loud.GetNoiseFloor(), 16000.0f);
}

TEST(ADPCMCodec, WorkArrayThatCannotGrowLeavesTheBlockUnfiltered)
{
    auto makeStream = [](SNDStream& s, const std::vector<int16_t>& block) {
        s.SetChannels(1);
        s.SetRate(1000);
        s.SetQuality(0.1f);
        ASSERT_TRUE(s.OpenEncoder());
        FeedSamples(s, block);
        FeedSamples(s, {0});
        s.Encode();
        s.GetOutput()->GetBuffer().SetSize(0);
        FeedSamples(s, block);
    };
    const std::vector<int16_t> block = Tone(64, 60.0, 1000.0, 3000.0);
    SNDStream starved, plain;
    makeStream(starved, block);
    makeStream(plain, block);
    plain.SetNoiseFloor(0.0f); // stored only: the reference codes the block as it is

    starved.GetFFTWork().RemoveAll(true);
    Memory::FailNextAllocations(1);
    starved.Encode();
    Memory::FailNextAllocations(0);
    plain.Encode();
    const Buffer& a = starved.GetOutput()->GetBuffer();
    const Buffer& b = plain.GetOutput()->GetBuffer();
    ASSERT_EQ(a.GetSize(), b.GetSize());
    EXPECT_GT(a.GetSize(), 0u);
    EXPECT_EQ(std::memcmp(a.GetData(), b.GetData(), a.GetSize()), 0);
    EXPECT_EQ(std::memcmp(starved.GetInput().GetData() + 128, plain.GetInput().GetData() + 128, 128), 0);
}

TEST(ADPCMCodec, DecodesTheWorkedExample)
{
    SNDStream s;
    OpenStartedDecoder(s, 1000, Bytes({0x55, 0, 0, 0, 0x70, 0, 0, 0, 0}));
    EXPECT_TRUE(s.GetOutput()->GetBuffer().GetSize() == 0);
    DecodeDue(s, 10); // want 5 bytes; the header is applied
    const std::vector<int16_t> out = Samples(s);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0], 12); // code 7 at step 7: 0 + (49 >> 2); index 8
    EXPECT_EQ(out[1], 14); // code 0 at step 16: 16 >> 3; index 7
    RefCoder ref;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], ref.Decode(i == 0 ? 7 : 0)) << i;
    EXPECT_EQ(s.GetInputPosition(), 9u);
    EXPECT_EQ(s.GetPeak(), uint16_t(*std::max_element(out.begin(), out.end())));
    EXPECT_EQ(s.HasOutput(), 1);
    EXPECT_EQ(s.GetInputSeen(), 0);
}

TEST(ADPCMCodec, DecoderResyncCases)
{
    struct Case
    {
        const char*          name;
        uint8_t              counter;
        std::vector<uint8_t> input;
        int                  due;
        // expected
        std::vector<std::pair<int, int>> starts; // (step index, predictor) before each run of data bytes
        std::vector<std::vector<uint8_t>> runs;   // the data bytes decoded from each start
        uint32_t                          position;
    };
    const Case cases[] = {
        // A 0x55 where the counter is not 0 is data: codes 5 and 5.
        {"0x55 mid-count is data", 5, Bytes({0x55, 0x10, 0x20, 0x30}), 6, {{0, 0}}, {Bytes({0x55, 0x10, 0x20})}, 3},
        // Counter 0 and no header: the counter restarts and the next byte is tested; the header
        // met there (more than 8 codes left) sets the state before the next byte.
        {"resync found later", 0, Bytes({0x70, 0x55, 0x0A, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55}), 12,
         {{0, 0}, {10, 256}}, {Bytes({0x70}), Bytes({0x11, 0x22, 0x33, 0x44, 0x55})}, 10},
        // A header met with at most 8 codes left is passed over unapplied and the pass ends;
        // want shrinks by the remaining codes / 2.
        {"late header passed over", 255, Bytes({0x70, 0x55, 0x7F, 0x00, 0x01, 0x22, 0x33}), 10, {{0, 0}}, {Bytes({0x70})}, 5},
        // A peer's step index is kept inside the table: 0x7F gives 88, 0x80 (-128) gives 0.
        {"index 127 clamps to 88", 0, Bytes({0x55, 0x7F, 0x00, 0x00, 0, 0, 0, 0, 0, 0}), 12, {{88, 0}}, {Bytes({0, 0, 0, 0, 0, 0})}, 10},
        {"index -128 clamps to 0", 0, Bytes({0x55, 0x80, 0x34, 0x12, 0, 0, 0, 0, 0, 0}), 12, {{0, 0x1234}}, {Bytes({0, 0, 0, 0, 0, 0})}, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SNDStream s;
        s.SetResyncCounter(c.counter);
        OpenStartedDecoder(s, 1000, c.input);
        DecodeDue(s, c.due);
        std::vector<int16_t> expected;
        for (size_t r = 0; r < c.runs.size(); ++r)
        {
            RefCoder ref;
            ref.index     = c.starts[r].first;
            ref.predictor = c.starts[r].second;
            for (uint8_t byte : c.runs[r])
            {
                expected.push_back(ref.Decode(byte >> 4));
                expected.push_back(ref.Decode(byte & 15));
            }
            if (r + 1 == c.runs.size())
            {
                EXPECT_EQ(s.GetStepIndex(), ref.index);
                EXPECT_EQ(s.GetPredictor(), ref.predictor);
            }
        }
        EXPECT_EQ(Samples(s), expected);
        EXPECT_EQ(s.GetInputPosition(), c.position);
    }
}

TEST(ADPCMCodec, DecoderWaitsForInputAndTracksItsLag)
{
    // The first pass only starts the clock.
    SNDStream s;
    s.SetChannels(1);
    s.SetRate(1000);
    ASSERT_TRUE(s.OpenDecoder());
    Feed(s, std::vector<uint8_t>(300, 0x11));
    s.SetClock(2.0f);
    s.Decode();
    EXPECT_EQ(s.GetTimeBase(), 2.0f);
    EXPECT_EQ(s.GetInputSeen(), 300);
    EXPECT_EQ(s.GetOutput()->GetBuffer().GetSize(), 0u);

    // 850 samples due (the lag counts): 425 bytes and more than the 300 held: the clock
    // restarts and the lag is cleared.
    s.SetLag(0.25f);
    s.SetClock(2.6005f);
    s.Decode();
    EXPECT_EQ(s.GetTimeBase(), 2.6005f);
    EXPECT_EQ(s.GetLag(), 0.0f);
    EXPECT_EQ(s.GetOutput()->GetBuffer().GetSize(), 0u);
    EXPECT_EQ(s.HasOutput(), 0);

    // 100 samples due: 50 bytes decoded, the clock moves on.
    s.SetClock(2.701f);
    s.Decode();
    EXPECT_EQ(s.GetOutput()->GetBuffer().GetSize(), 200u);
    EXPECT_EQ(s.GetInputPosition(), 50u);
    EXPECT_EQ(s.HasOutput(), 1);
    EXPECT_EQ(s.GetInputSeen(), 250);
    EXPECT_EQ(s.GetLag(), 0.0f);
    EXPECT_NEAR(s.GetLastInterval(), 0.1005f, 1e-5);
    EXPECT_EQ(s.GetTimeBase(), 2.701f);

    // An interval more than twice the last one: the lag grows by the difference.
    s.SetClock(3.0015f);
    s.Decode();
    EXPECT_EQ(s.GetInputPosition(), 200u);
    EXPECT_NEAR(s.GetLag(), 0.3005f - 0.1005f, 1e-4);
    EXPECT_NEAR(s.GetLastInterval(), 0.3005f, 1e-4);
}

TEST(ADPCMCodec, APassReservesOutputForWhatItDecodesOnly)
{
    // A megabyte of voice waits; a pass of 100 samples needs 200 bytes of output.
    SNDStream s;
    OpenStartedDecoder(s, 1000, std::vector<uint8_t>(1u << 20, 0x11));
    DecodeDue(s, 100);
    EXPECT_EQ(Samples(s).size(), 100u);
    EXPECT_LT(s.GetOutput()->GetBuffer().GetCapacity(), 4096u);
}

TEST(ADPCMCodec, PassEndingInAPartialHeaderReadsNothingBeyondAndThenWaits)
{
    // Three data bytes, then a header of which three bytes have arrived.
    SNDStream s;
    s.SetResyncCounter(253);
    OpenStartedDecoder(s, 1000, Bytes({0x11, 0x22, 0x33, 0x55, 0x05, 0x00}));
    DecodeDue(s, 10);
    EXPECT_EQ(Samples(s).size(), 6u);
    // want shrank to 3; the header's 4 bytes are counted, so the position passes the input.
    EXPECT_EQ(s.GetInputPosition(), 7u);
    EXPECT_EQ(s.GetInputSeen(), 0);

    DecodeDue(s, 10);
    EXPECT_EQ(Samples(s).size(), 6u);
    EXPECT_EQ(s.GetTimeBase(), s.GetClock());

    // The rest of the header and more data arrive: decoding goes on after the header.
    Feed(s, Bytes({0x00, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12}));
    s.Decode();
    DecodeDue(s, 8);
    EXPECT_EQ(Samples(s).size(), 14u);
    EXPECT_EQ(s.GetInputPosition(), 11u);
}

TEST(ADPCMCodec, RoundTripKeepsTheTone)
{
    const uint16_t rate = 11025;
    SNDStream      encoder, decoder;
    encoder.SetChannels(1);
    encoder.SetRate(rate);
    encoder.SetQuality(0.1f);
    ASSERT_TRUE(encoder.OpenEncoder());
    decoder.SetChannels(1);
    decoder.SetRate(rate);
    ASSERT_TRUE(decoder.OpenDecoder());

    // Fed 1024 samples at a time, so that from the second block on the noise floor filters.
    const std::vector<int16_t> tone = Tone(8 * 1024 + 1, 440.0, rate, 8000.0);
    FeedSamples(encoder, std::vector<int16_t>(tone.begin(), tone.begin() + 1025));
    for (int pass = 0; pass < 8; ++pass)
    {
        if (pass > 0) FeedSamples(encoder, std::vector<int16_t>(tone.begin() + 1 + 1024 * pass, tone.begin() + 1 + 1024 * (pass + 1)));
        encoder.Encode();
        Buffer& coded = encoder.GetOutput()->GetBuffer();
        decoder.GetInput().Append(coded.GetSize(), coded.GetData());
        coded.SetSize(0);
    }
    EXPECT_EQ(encoder.GetInputPosition(), 8u * 2048);
    EXPECT_EQ(decoder.GetInput().GetSize(), 8u * 520);

    // Decode everything: the clock first, then all the samples in one pass.
    decoder.Decode();
    decoder.SetClock(decoder.GetTimeBase() + 7000.5f / rate);
    decoder.Decode();
    const std::vector<int16_t> out = Samples(decoder);
    ASSERT_EQ(out.size(), 7000u);

    // The input as the encoder scales it (the gain settles at 43086 / 65536).
    std::vector<double> a, b;
    for (size_t i = 1024; i < 7000; ++i)
    {
        a.push_back(tone[i] * 43086.0 / 65536.0);
        b.push_back(out[i]);
    }
    EXPECT_GT(Correlation(a, b), 0.9);
}

TEST(ComplexFFT, ImpulseRoundTripAndSingleValue)
{
    std::vector<float> impulse(16, 0.0f);
    impulse[0] = 1.0f;
    ComplexFFT(impulse.data(), 8, +1);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_NEAR(impulse[2 * k], 1.0f, 1e-6) << k;
        EXPECT_NEAR(impulse[2 * k + 1], 0.0f, 1e-6) << k;
    }

    // Forward then backward multiplies by n; the forward sign is +1: X[1] of x = (0, 1, 0, ..)
    // is e^(+2 pi i / n).
    std::mt19937                          rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (uint32_t n : {2u, 4u, 64u, 1024u})
    {
        std::vector<float> values(2 * n), original;
        for (float& v : values) v = dist(rng);
        original = values;
        ComplexFFT(values.data(), n, +1);
        ComplexFFT(values.data(), n, -1);
        for (uint32_t i = 0; i < 2 * n; ++i) ASSERT_NEAR(values[i], float(n) * original[i], 1e-3f * n) << "n " << n << " value " << i;
    }
    std::vector<float> shifted(16, 0.0f);
    shifted[2] = 1.0f;
    ComplexFFT(shifted.data(), 8, +1);
    EXPECT_NEAR(shifted[2], std::cos(2 * M_PI / 8), 1e-6);
    EXPECT_NEAR(shifted[3], std::sin(2 * M_PI / 8), 1e-6);

    float one[2] = {3.5f, -2.0f};
    ComplexFFT(one, 1, +1);
    EXPECT_EQ(one[0], 3.5f);
    EXPECT_EQ(one[1], -2.0f);
}

TEST(SNDStream, CodecSelectionAndOutputFormat)
{
    SNDStream fresh;
    EXPECT_EQ(fresh.GetLeftGain(), 65536);
    EXPECT_EQ(fresh.GetRightGain(), 65536);
    EXPECT_EQ(fresh.GetEncoderGain(), 65536);
    EXPECT_EQ(fresh.GetRoles(), 0u);
    EXPECT_EQ(fresh.GetCodec(), 0u);
    // No channels or no rate: nothing opens, and with the codec still 0 the open fails.
    EXPECT_FALSE(fresh.OpenDecoder());
    fresh.SetRate(8000);
    EXPECT_FALSE(fresh.OpenDecoder());
    fresh.SetChannels(1);
    fresh.SetRate(0);
    EXPECT_FALSE(fresh.OpenDecoder());
    EXPECT_EQ(fresh.GetCodec(), 0u);

    SNDStream decoder;
    decoder.SetChannels(2);
    decoder.SetRate(8000);
    decoder.SetInputPosition(9);
    ASSERT_TRUE(decoder.OpenDecoder());
    EXPECT_EQ(decoder.GetCodec(), uint32_t(SNDStream::kCodecADPCM));
    EXPECT_EQ(decoder.GetRoles(), uint32_t(SNDStream::kRoleDecode));
    EXPECT_EQ(decoder.GetInputPosition(), 0u);
    EXPECT_GE(decoder.GetOutput()->GetBuffer().GetCapacity(), 16000u);
    EXPECT_EQ(decoder.GetOutput()->GetChannels(), 2);
    EXPECT_EQ(decoder.GetOutput()->GetRate(), 8000);

    // The encoder needs a quality as well; it reserves rate output bytes and rate work values.
    SNDStream encoder;
    encoder.SetChannels(1);
    encoder.SetRate(11025);
    EXPECT_FALSE(encoder.OpenEncoder());
    encoder.SetQuality(0.1f);
    ASSERT_TRUE(encoder.OpenEncoder());
    EXPECT_EQ(encoder.GetCodec(), uint32_t(SNDStream::kCodecADPCM));
    EXPECT_EQ(encoder.GetRoles(), uint32_t(SNDStream::kRoleEncode));
    EXPECT_GE(encoder.GetOutput()->GetBuffer().GetCapacity(), 11025u);
    EXPECT_GE(encoder.GetFFTWork().GetCapacity(), 11025u);
    EXPECT_EQ(encoder.GetOutputChannels(), 1);
    EXPECT_EQ(encoder.GetOutputRate(), 11025);

    // The coder state survives a codec reset and a new open; the reset rewinds the input.
    encoder.SetPredictor(-1234);
    encoder.SetStepIndex(40);
    encoder.SetResyncCounter(77);
    encoder.SetEncoderGain(50000);
    encoder.SetNoiseFloor(12.5f);
    encoder.SetInputPosition(64);
    encoder.ResetCodec();
    EXPECT_EQ(encoder.GetInputPosition(), 0u);
    ASSERT_TRUE(encoder.OpenEncoder());
    EXPECT_EQ(encoder.GetPredictor(), -1234);
    EXPECT_EQ(encoder.GetStepIndex(), 40);
    EXPECT_EQ(encoder.GetResyncCounter(), 77);
    EXPECT_EQ(encoder.GetEncoderGain(), 50000);
    EXPECT_EQ(encoder.GetNoiseFloor(), 12.5f);

    // An open that fails once a codec was chosen keeps the stream usable.
    encoder.SetRate(0);
    EXPECT_TRUE(encoder.OpenEncoder());
    EXPECT_EQ(encoder.GetCodec(), uint32_t(SNDStream::kCodecADPCM));

    // The queries nothing calls.
    Feed(decoder, std::vector<uint8_t>(100, 1));
    decoder.SetInputPosition(100);
    EXPECT_FLOAT_EQ(decoder.GetInputProgress(), 0.99f);
    decoder.SetInputPosition(25);
    EXPECT_FLOAT_EQ(decoder.GetInputProgress(), 0.25f);
    EXPECT_EQ(decoder.GetVolume(), 1.0f);
    decoder.SetTimeBase(1.5f);
    EXPECT_EQ(decoder.GetCodecTime(), 1.5f);
    EXPECT_EQ(fresh.GetInputProgress(), 0.0f);
    EXPECT_EQ(fresh.GetVolume(), 0.0f);
}

TEST(PCMCodec, CopiesEveryUnreadByteUnchanged)
{
    SNDStream s;
    s.SetChannels(1);
    s.SetRate(8000);
    EXPECT_TRUE(PCMCodec::OpenDecoder(s, true));
    EXPECT_FALSE(PCMCodec::OpenDecoder(s, false));
    EXPECT_FALSE(PCMCodec::OpenEncoder(s, true)); // no quality
    Feed(s, Bytes({1, 2, 3, 4, 5, 6}));
    s.SetInputPosition(2);
    PCMCodec::Decode(s);
    const Buffer& out = s.GetOutput()->GetBuffer();
    EXPECT_EQ(std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize()), Bytes({3, 4, 5, 6}));
    EXPECT_EQ(s.GetInputPosition(), 6u);
    PCMCodec::Decode(s);
    EXPECT_EQ(out.GetSize(), 4u);
    // Past the end (a position carried over) nothing is read.
    s.SetInputPosition(9);
    PCMCodec::Decode(s);
    EXPECT_EQ(out.GetSize(), 4u);
}
