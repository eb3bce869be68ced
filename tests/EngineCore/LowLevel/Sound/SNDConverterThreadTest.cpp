/*
 * Checks the converter that codes registered voice streams and mixes decoded ones into a stereo
 * block, along with the stream buffer steps this rests on. Most tests turn auto start off and
 * drive the converter by hand: they fill a stream, set the clock, call Mix or RunPass, then read
 * the mix, the bytes left over and the time base. Two tests let the real thread run, so they poll
 * with a time limit and lock the buffers they read. PutSamples takes the place of decoding, while
 * CodedTone supplies real coded bytes.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <memory>
#include <vector>
#include "EngineCore/LowLevel/Sound/ADPCMCodec.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

namespace
{
// A voice stream as the network layer makes one: roles, format, gains.
std::unique_ptr<SNDStream> Voice(uint32_t roles, uint8_t channels, uint16_t rate)
{
    // The roles are bits: 1 encodes the input, 2 decodes it and 4 asks for a place in the mix, so
    // 6 is a voice both decoded and mixed.
    std::unique_ptr<SNDStream> s(new SNDStream());
    s->SetRoles(roles);
    s->SetChannels(channels);
    s->SetRate(rate);
    s->SetQuality(0.1f);
    return s;
}

// Leaves the stream as if it had just decoded these samples: bytes in the output, the peak, and
// the mark that output has appeared. The peak must match the samples because the mixer treats a
// stream with a low peak as silence. Widening to int before abs lets -32768 become 32768, which
// still fits the unsigned peak.
void PutSamples(SNDStream& s, const std::vector<int16_t>& samples)
{
    s.GetOutput()->GetBuffer().Append(uint32_t(samples.size() * 2), samples.data());
    int peak = 0;
    for (int16_t v : samples) peak = std::max(peak, std::abs(int(v)));
    s.SetPeak(uint16_t(peak));
    s.SetHasOutput(1);
}

// Copies the mix out as 16-bit values, left and right alternating, so n frames give 2n entries. It
// takes no lock and therefore suits the tests in which no converter thread runs.
std::vector<int16_t> MixSamples(SNDConverterThread& c)
{
    const Buffer&        b = c.GetMix().GetBuffer();
    std::vector<int16_t> out(b.GetSize() / 2);
    if (!out.empty()) std::memcpy(out.data(), b.GetData(), out.size() * 2);
    return out;
}

// IMA ADPCM bytes of a tone, coded by an encoding stream.
std::vector<uint8_t> CodedTone(uint32_t samples, double hz, uint16_t rate)
{
    // Feeds one sample at a time and empties the output after each Encode, so every turn adds just
    // the newly coded bytes. The loop includes its upper bound and so feeds samples + 1 values.
    SNDStream encoder;
    encoder.SetChannels(1);
    encoder.SetRate(rate);
    encoder.SetQuality(0.1f);
    encoder.OpenEncoder();
    std::vector<uint8_t> coded;
    for (uint32_t i = 0; i <= samples; ++i)
    {
        const int16_t v = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * hz * i / rate)));
        encoder.GetInput().Append(2, &v);
        encoder.Encode();
        Buffer& out = encoder.GetOutput()->GetBuffer();
        coded.insert(coded.end(), out.GetData(), out.GetData() + out.GetSize());
        out.SetSize(0);
    }
    return coded;
}

// Polls about once a millisecond and asks one last time after the final sleep, so a condition met
// during that sleep still counts. The condition may run many times and must leave no lock held.
bool WaitFor(const std::function<bool()>& done, int milliseconds)
{
    for (int i = 0; i < milliseconds; ++i)
    {
        if (done()) return true;
        usleep(1000);
    }
    return done();
}
}

// A stream without roles or without a rate is refused, and adding a listed stream again changes
// nothing: six calls leave a, b and c. The one mixed stream, c, moves the mix from its starting
// 22050 to its own 11025.
TEST(SNDConverterThread, RegistrationListsStreamsWhoseCodecOpens)
{
    SNDConverterThread converter(nullptr);
    converter.SetAutoStart(false);
    EXPECT_STREQ(converter.GetName(), "SNDConverterThread");
    EXPECT_EQ(converter.GetMix().GetRate(), 22050);
    EXPECT_EQ(converter.GetMix().GetChannels(), 2);

    auto none = Voice(0, 1, 11025), rateless = Voice(2, 1, 0), a = Voice(2, 1, 11025), b = Voice(1, 1, 11025), c = Voice(6, 1, 11025);
    converter.AddStream(none.get());
    converter.AddStream(rateless.get());
    EXPECT_EQ(converter.GetStreamCount(), 0u);
    converter.AddStream(a.get());
    converter.AddStream(b.get());
    converter.AddStream(a.get());
    converter.AddStream(c.get());
    ASSERT_EQ(converter.GetStreamCount(), 3u);
    EXPECT_EQ(b->GetCodec(), uint32_t(SNDStream::kCodecADPCM));
    EXPECT_EQ(converter.GetMixedCount(), 1u);
    EXPECT_EQ(converter.GetMix().GetRate(), 11025);
    // 22050 bytes hold half a second at that rate: 11025 frames x 4 bytes / 2.
    EXPECT_GE(converter.GetMix().GetBuffer().GetCapacity(), 22050u);

    // Removing keeps the order of the others and stops the stream.
    c->SetClock(3.0f);
    c->SetInputPosition(7);
    PutSamples(*c, {1, 2, 3});
    converter.RemoveStream(none.get());
    converter.RemoveStream(c.get());
    EXPECT_EQ(converter.GetMixedCount(), 0u);
    EXPECT_EQ(c->GetClock(), 0.0f);
    EXPECT_EQ(c->GetInputPosition(), 0u);
    EXPECT_EQ(c->GetOutput()->GetBuffer().GetSize(), 0u);
    converter.AddStream(c.get());
    converter.RemoveStream(a.get());
    ASSERT_EQ(converter.GetStreamCount(), 2u);
    EXPECT_EQ(converter.GetStream(0), b.get());
    EXPECT_EQ(converter.GetStream(1), c.get());

    // A listed stream destroyed is unregistered first.
    c.reset();
    EXPECT_EQ(converter.GetStreamCount(), 1u);
    EXPECT_EQ(converter.GetMixedCount(), 0u);
}

// The first mixed stream sets the mix rate. A stream of another rate or with two channels stays
// listed but loses role bit 4, which turns 6 into 2: it is still decoded, yet kept out of the mix.
TEST(SNDConverterThread, OnlyMonoStreamsOfTheMixRateAreMixed)
{
    SNDConverterThread converter(nullptr);
    converter.SetAutoStart(false);
    auto first = Voice(6, 1, 11025), second = Voice(6, 1, 11025), other = Voice(6, 1, 8000), stereo = Voice(6, 2, 11025);
    converter.AddStream(first.get());
    converter.AddStream(second.get());
    converter.AddStream(other.get());
    converter.AddStream(stereo.get());
    EXPECT_EQ(converter.GetMixedCount(), 2u);
    EXPECT_EQ(converter.GetMix().GetRate(), 11025);
    EXPECT_EQ(other->GetRoles(), 2u);
    EXPECT_EQ(stereo->GetRoles(), 2u);
    // No ready device: the slot of their own could not open.
    EXPECT_FALSE(other->OwnsSlot());
}

TEST(SNDConverterThread, MixSteps)
{
    struct Case
    {
        const char*          name;
        std::vector<int16_t> a, b;       // decoded output of two mixed streams (b may be empty)
        // Gains are fixed point with 65536 as unity; the test gives left and right the same value.
        int32_t              gainA, gainB;
        float                due;         // seconds of mix time due
        size_t               mixedFrames; // frames added to the mix
        std::vector<int16_t> firstFrame;  // its left and right values
        size_t               leftA, leftB; // output bytes left in each stream
    };
    // Two streams are joined as a + b - (a x b >> 16), which bends loud sums instead of letting
    // them overflow: 16384 twice gives 32768 - 4096 = 28672, and 1000 twice gives 2000 - 15 =
    // 1985.
    const std::vector<int16_t> k1000(500, 1000), k600(300, 1000), k16384(300, 16384), small(300, 200);
    std::vector<int16_t>       odd(300, 1000);
    odd[0] = -3; // -3 x 32768 >> 16 = -2 (the peak stays above 256)
    // The time due is a threshold, not the amount mixed: once the slowest audible stream covers
    // it, all that this stream holds is mixed. That is why 500 frames come out in the row with
    // gains of 0, although 300 are due. The extra half frame in each due time keeps float rounding
    // from turning 300 into 299.
    const Case cases[] = {
        // 300 frames due; the slowest holds 600 bytes: 300 frames mixed, both consume 600.
        {"slowest sets the amount", k1000, k600, 65536, 65536, 300.5f / 11025, 300, {1000 + 1000 - ((1000 * 1000) >> 16), 1000 + 1000 - ((1000 * 1000) >> 16)}, 400, 0},
        {"half gain shifts arithmetically", odd, {}, 32768, 0, 300.5f / 11025, 300, {-2, -2}, 0, 0},
        {"gains above unity pass samples", k600, {}, 70000, 0, 300.5f / 11025, 300, {1000, 1000}, 0, 0},
        {"two quarter-scale streams", k16384, k16384, 65536, 65536, 300.5f / 11025, 300, {28672, 28672}, 0, 0},
        // A silent stream (both gains 0) does not hold the mix back but is consumed.
        {"gains of 0 do not hold back", k1000, k600, 65536, 0, 300.5f / 11025, 500, {1000, 1000}, 0, 0},
        // A quiet stream (peak <= 256) is consumed and adds silence.
        {"quiet stream adds silence", k600, small, 65536, 65536, 300.5f / 11025, 300, {1000, 1000}, 0, 0},
        // Less than is due: nothing is mixed.
        {"waits for the slowest", k1000, k600, 65536, 65536, 400.5f / 11025, 0, {}, 1000, 600},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SNDConverterThread converter(nullptr);
        converter.SetAutoStart(false);
        auto a = Voice(6, 1, 11025), b = Voice(6, 1, 11025);
        converter.AddStream(a.get());
        converter.AddStream(b.get());
        PutSamples(*a, c.a);
        if (!c.b.empty()) PutSamples(*b, c.b);
        a->SetGains(c.gainA, c.gainA);
        b->SetGains(c.gainB, c.gainB);
        // With the time base still at 0, the time due is clock + lag, so these two values add up
        // to c.due. The clock may be negative here: 300.5 frames are 0.027 s, which puts it near
        // -0.023.
        converter.SetLag(0.05f);
        converter.SetClock(c.due - 0.05f);
        converter.Mix();
        const std::vector<int16_t> mix = MixSamples(converter);
        ASSERT_EQ(mix.size(), 2 * c.mixedFrames);
        if (c.mixedFrames)
        {
            EXPECT_EQ(mix[0], c.firstFrame[0]);
            EXPECT_EQ(mix[1], c.firstFrame[1]);
            // After mixing, the time base runs ahead of the clock by the length of the audio
            // added, 300 / 11025 = 0.027 s for 300 frames.
            EXPECT_NEAR(converter.GetTimeBase(), converter.GetClock() + c.mixedFrames / 11025.0, 1e-5);
        }
        else
        {
            // When the slowest stream falls short, the lag is dropped and the time base returns to
            // the clock, while the streams keep all their bytes.
            EXPECT_EQ(converter.GetLag(), 0.0f);
            EXPECT_EQ(converter.GetTimeBase(), converter.GetClock());
        }
        EXPECT_EQ(a->GetOutput()->GetBuffer().GetSize(), c.leftA);
        EXPECT_EQ(b->GetOutput()->GetBuffer().GetSize(), c.leftB);
    }
}

TEST(SNDConverterThread, IdleMixTimeIsWrittenOffAndLagGrows)
{
    SNDConverterThread converter(nullptr);
    converter.SetAutoStart(false);
    auto a = Voice(6, 1, 11025), b = Voice(6, 1, 11025);
    converter.AddStream(a.get());
    converter.AddStream(b.get());
    a->SetHasOutput(1);
    // Nothing decoded for 0.1 s: nothing happens; past 0.2 s the time is owed as skip.
    converter.SetClock(0.1f);
    converter.Mix();
    EXPECT_EQ(a->GetOutputSkip(), 0u);
    converter.SetClock(0.25f);
    converter.Mix();
    EXPECT_EQ(converter.GetTimeBase(), 0.25f);
    // The skip is counted in bytes of whole samples: 0.25 x 11025 = 2756.25, cut to 2756, makes
    // 5512 bytes.
    EXPECT_EQ(a->GetOutputSkip(), 2u * uint32_t(0.25 * 11025));
    EXPECT_EQ(b->GetOutputSkip(), 0u); // it never had output

    // The lag grows by h - last interval when h + lag > 2 x last interval.
    a->SetOutputSkip(0);
    // 2000 samples are more than the 992 frames that 0.05 s plus a lag of 0.04 s ask for. With too
    // few, the mix would wait and set the lag back to 0.
    PutSamples(*a, std::vector<int16_t>(2000, 1000));
    converter.SetLastInterval(0.01f);
    converter.SetClock(0.25f + 0.05f);
    converter.Mix();
    EXPECT_NEAR(converter.GetLag(), 0.04f, 1e-5);
    EXPECT_NEAR(converter.GetLastInterval(), 0.05f, 1e-5);
}

// Consume drops the old skip once output has appeared and then owes whatever it could not take:
// 150 bytes from 100 with a skip of 10 leave 40 owed. On an empty output the new debt replaces the
// old one, 40 and not 45. A stream that never had output keeps its skip untouched.
TEST(SNDStream, ConsumeAndCompactInput)
{
    struct Case
    {
        const char* name;
        uint32_t    size, skip, n;
        uint8_t     hasOutput;
        uint32_t    sizeAfter, skipAfter;
    };
    const Case cases[] = {
        {"below the size", 100, 7, 40, 1, 60, 0},
        {"empty output owes n", 0, 5, 40, 1, 0, 40},
        {"above size + skip", 100, 10, 150, 1, 0, 40},
        {"within size + skip", 100, 60, 150, 1, 0, 0},
        {"the whole output", 100, 0, 100, 1, 0, 0},
        {"no output yet keeps the skip", 0, 5, 40, 0, 0, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SNDStream s;
        if (c.size) PutSamples(s, std::vector<int16_t>(c.size / 2, 500));
        s.SetHasOutput(c.hasOutput);
        s.SetOutputSkip(c.skip);
        s.Consume(c.n);
        EXPECT_EQ(s.GetOutput()->GetBuffer().GetSize(), c.sizeAfter);
        EXPECT_EQ(s.GetOutputSkip(), c.skipAfter);
        if (c.sizeAfter == 0) { EXPECT_EQ(s.GetPeak(), 0); }
    }

    SNDStream s;
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    s.GetInput().Append(6, bytes);
    s.SetInputPosition(2);
    s.CompactInput();
    EXPECT_EQ(s.GetInputPosition(), 0u);
    ASSERT_EQ(s.GetInput().GetSize(), 4u);
    EXPECT_EQ(s.GetInput().GetData()[0], 3);
    // A position past the end is a debt: 7 with 4 bytes present removes all four and leaves 3 to
    // be passed over in input still to come.
    s.SetInputPosition(7);
    s.CompactInput();
    EXPECT_EQ(s.GetInputPosition(), 3u);
    EXPECT_EQ(s.GetInput().GetSize(), 0u);
}

TEST(SNDConverterThread, PassAdvancesClocksAndCodes)
{
    SNDConverterThread converter(nullptr);
    converter.SetAutoStart(false);
    EXPECT_FALSE(converter.RunPass(0.001f)); // nothing listed: the thread would end
    auto decoder = Voice(2, 1, 1000), encoder = Voice(1, 1, 1000);
    converter.AddStream(decoder.get());
    converter.AddStream(encoder.get());
    const std::vector<uint8_t> coded = {0x55, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0};
    decoder->GetInput().Append(uint32_t(coded.size()), coded.data());
    const std::vector<int16_t> pcm(130, 100);
    encoder->GetInput().Append(uint32_t(pcm.size() * 2), pcm.data());

    EXPECT_TRUE(converter.RunPass(0.001f)); // the decoder's clock starts
    EXPECT_TRUE(converter.RunPass(0.0105f));
    EXPECT_FLOAT_EQ(decoder->GetClock(), 0.0115f);
    EXPECT_FLOAT_EQ(encoder->GetClock(), 0.0115f);
    // 20 bytes are 10 decoded samples.
    EXPECT_EQ(decoder->GetOutput()->GetBuffer().GetSize(), 20u);
    // The encoder takes 256 of its 260 bytes, so the last two samples wait for more input.
    EXPECT_EQ(encoder->GetInputPosition(), 256u);
    // No mixed stream: the mix clock stands still.
    EXPECT_EQ(converter.GetClock(), 0.0f);
}

TEST(SNDConverterThread, RealThreadDecodesIntoTheMixAndEndsWhenEmpty)
{
    SNDConverterThread converter(nullptr);
    // Declared after the converter, the voice is destroyed first, while the converter it may be
    // listed in still exists.
    auto               voice = Voice(6, 1, 11025);
    const std::vector<uint8_t> coded = CodedTone(11025, 441.0, 11025);
    voice->LockInput();
    voice->GetInput().Append(uint32_t(coded.size()), coded.data());
    voice->UnlockInput();
    converter.AddStream(voice.get());
    // The inner lambda runs only if TryLock succeeded, so Unlock is never called on a mix this
    // test does not hold.
    EXPECT_TRUE(WaitFor([&] { return converter.GetMix().TryLock() && [&] {
        const bool some = converter.GetMix().GetBuffer().GetSize() > 0;
        converter.GetMix().Unlock();
        return some;
    }(); }, 2000));
    converter.GetMix().Lock();
    int peak = 0;
    const Buffer& mix = converter.GetMix().GetBuffer();
    // Builds each sample from its low byte first; the bound i + 1 keeps the read inside the
    // buffer.
    for (uint32_t i = 0; i + 1 < mix.GetSize(); i += 2) peak = std::max(peak, std::abs(int(int16_t(mix.GetData()[i] | (mix.GetData()[i + 1] << 8)))));
    converter.GetMix().Unlock();
    EXPECT_GT(peak, 1000);

    converter.RemoveStream(voice.get());
    EXPECT_TRUE(WaitFor([&] { return !converter.IsRunning(); }, 2000));
    // The next registration starts it again.
    converter.AddStream(voice.get());
    EXPECT_TRUE(converter.IsRunning());
    converter.RemoveStream(voice.get());
}

// Each round may register its voice while the thread is running, about to end or already gone. The
// voice must be decoded in all three cases; a registration that trusted a thread past its last
// look at the list would leave the output empty until the wait runs out. The varying pauses
// between rounds shift that moment.
TEST(SNDConverterThread, RegistrationsRacingTheEndAreCoded)
{
    SNDConverterThread         converter(nullptr);
    const std::vector<uint8_t> coded = CodedTone(2048, 441.0, 11025);
    for (int round = 0; round < 40; ++round)
    {
        // Coded: decoded output appears (read under the output mutex, as a consumer would).
        auto voice = Voice(2, 1, 11025);
        // No lock is needed yet: the converter learns of this voice in the next call.
        voice->GetInput().Append(uint32_t(coded.size()), coded.data());
        converter.AddStream(voice.get());
        EXPECT_TRUE(WaitFor([&] {
            voice->LockOutput();
            const bool decoded = voice->GetOutput()->GetBuffer().GetSize() > 0;
            voice->UnlockOutput();
            return decoded;
        }, 1000)) << "round " << round;
        converter.RemoveStream(voice.get());
        // Let the thread reach its end some of the time.
        if (round % 3) usleep(1000 * (round % 4));
    }
    WaitFor([&] { return !converter.IsRunning(); }, 1000);
}

TEST(SNDConverterThread, UnreadMixKeepsAtMostTwoSeconds)
{
    // The device is off: no slot takes from the mix block.
    SNDDevice          device;
    // The converter gets the device's address, so the device is declared first and outlives it.
    SNDConverterThread converter(&device);
    converter.SetAutoStart(false);
    auto voice = Voice(6, 1, 11025);
    converter.AddStream(voice.get());
    const std::vector<int16_t> tone = [] {
        std::vector<int16_t> t(11025);
        for (size_t i = 0; i < t.size(); ++i) t[i] = int16_t(8000 * std::sin(2 * M_PI * 441 * i / 11025.0));
        return t;
    }();
    // Ten seconds of decoded voice, mixed a tenth of a second at a time.
    for (int step = 0; step < 100; ++step)
    {
        // 1103 samples are just over the 1102.5 that a tenth of a second needs, so no step has to
        // wait for data.
        PutSamples(*voice, std::vector<int16_t>(tone.begin(), tone.begin() + 1103));
        converter.SetClock(converter.GetClock() + 0.1f);
        converter.Mix();
    }
    // Two seconds of stereo are 88200 bytes, while the steps feed about 441200. The lower bound
    // allows for roughly one step, 1103 x 4 = 4412 bytes, being missing after old audio is
    // dropped.
    EXPECT_LE(converter.GetMix().GetBuffer().GetSize(), 2u * 11025 * 4);
    EXPECT_GE(converter.GetMix().GetBuffer().GetSize(), 2u * 11025 * 4 - 4500);
}
