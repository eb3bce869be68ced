/*
 * Compares both transforms with sums worked out by hand or by a direct DFT in double precision.
 * The inverse one takes a square spectrum of interleaved real and imaginary floats and needs
 * SetSize, SetSpectrum and Compute in that order, with Normalize last. The forward one is given
 * its limits by Init, then reads little-endian PCM through a Source that carries the read
 * position. Its output holds spectrum values in the lower half and raw samples in the upper half.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <vector>
#include "EngineCore/LowLevel/Core/FFTransform.h"
#include "EngineCore/LowLevel/Core/IFFTransform.h"

// Before any size is set, size and amplitude both read -1. One counts as a power of two, and a
// size alone isn't enough for Compute.
TEST(IFFTransform, SizesArePowersOfTwo)
{
    IFFTransform t;
    EXPECT_EQ(t.GetSize(), -1);
    EXPECT_EQ(t.GetMaxAmplitude(), -1.0f);
    for (int bad : {0, 3, 6, -4}) EXPECT_FALSE(t.SetSize(bad)) << bad;
    for (int good : {1, 2, 64}) EXPECT_TRUE(t.SetSize(good)) << good;
    EXPECT_FALSE(t.SetSpectrum(nullptr));
    EXPECT_FALSE(t.Compute()); // no spectrum yet
}

// Only the real part of bin (0, 0) is set, so the plain inverse is 1 everywhere. The alternating
// sign comes from the transform's own output step, which negates cells where row + column is even.
TEST(IFFTransform, SingleImpulseGivesCheckerboard)
{
    const int n = 8;
    std::vector<float> spectrum(n * n * 2, 0.0f);
    spectrum[0] = 1.0f;
    IFFTransform t;
    ASSERT_TRUE(t.SetSize(n));
    ASSERT_TRUE(t.SetSpectrum(spectrum.data()));
    ASSERT_TRUE(t.Compute());
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) EXPECT_FLOAT_EQ(t.GetValue(r, c), ((r + c) % 2 == 0) ? -1.0f : 1.0f) << r << "," << c;
}

TEST(IFFTransform, MatchesTheInverseDftUndivided)
{
    const int n = 4;
    std::vector<float> spectrum(n * n * 2);
    // Small whole numbers from -5 to 5 fill real and imaginary parts alike; index 1 gives 37 % 11
    // - 5 = -1.
    for (size_t i = 0; i < spectrum.size(); ++i) spectrum[i] = float((i * 37) % 11) - 5.0f;
    IFFTransform t;
    ASSERT_TRUE(t.SetSize(n));
    t.SetSpectrum(spectrum.data());
    ASSERT_TRUE(t.Compute());
    const double pi = 3.14159265358979323846;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            std::complex<double> sum = 0;
            for (int v = 0; v < n; ++v)
                for (int u = 0; u < n; ++u)
                {
                    std::complex<double> s(spectrum[(v * n + u) * 2], spectrum[(v * n + u) * 2 + 1]);
                    // The positive exponent makes this the inverse direction. The sum is not
                    // divided by n * n, and the transform must not divide either.
                    sum += s * std::exp(std::complex<double>(0, 2 * pi * (double(u * x) / n + double(v * y) / n)));
                }
            // Only the real part is kept, with the same checkerboard sign as in the impulse test.
            double expected = ((x + y) % 2 == 0) ? -sum.real() : sum.real();
            EXPECT_NEAR(t.GetValue(y, x), expected, 1e-3) << y << "," << x;
        }
}

TEST(IFFTransform, NormalizeMapsIntoZeroOne)
{
    const int n = 2;
    std::vector<float> spectrum(n * n * 2, 0.0f);
    IFFTransform t;
    ASSERT_TRUE(t.SetSize(n));
    // An impulse of 2 gives a real grid of -2 and +2 in a checkerboard.
    spectrum[0] = 2.0f;
    t.SetSpectrum(spectrum.data());
    ASSERT_TRUE(t.Compute());
    // An argument of 0 makes Normalize measure the largest magnitude itself and store it; the
    // result is (value + scale) / (2 * scale).
    ASSERT_TRUE(t.Normalize(0.0f));
    EXPECT_FLOAT_EQ(t.GetMaxAmplitude(), 2.0f);
    EXPECT_NEAR(t.GetValue(0, 0), 0.0f, 1e-6f); // -2 -> (-2 + 2.000001) / 4.000002
    EXPECT_NEAR(t.GetValue(0, 1), 1.0f, 1e-6f);
    // Normalize overwrote the grid, so it is computed again to get -2 and 2 back.
    ASSERT_TRUE(t.Compute());
    ASSERT_TRUE(t.Normalize(8.0f)); // a given scale leaves the amplitude alone
    EXPECT_FLOAT_EQ(t.GetMaxAmplitude(), 2.0f);
    // With scale 8, -2 becomes (-2 + 8) / 16 and 2 becomes (2 + 8) / 16.
    EXPECT_FLOAT_EQ(t.GetValue(0, 0), 6.0f / 16.0f);
    EXPECT_FLOAT_EQ(t.GetValue(1, 0), 10.0f / 16.0f);
    IFFTransform empty;
    EXPECT_FALSE(empty.Normalize(0.0f));
}

namespace
{
// Writes each sample low byte first, whatever the byte order of the host: -300 is 0xFED4 and
// becomes D4, FE.
std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t s : samples)
    {
        bytes.push_back(uint8_t(s & 0xFF));
        bytes.push_back(uint8_t((uint16_t(s) >> 8) & 0xFF));
    }
    return bytes;
}
}

TEST(FFTransform, ConstantSamplesKeepDcOnly)
{
    FFTransform f;
    f.Init(0, 2048);
    std::vector<uint8_t> bytes = Pcm16(std::vector<int16_t>(8, 1000));
    FFTransform::Source source{0, bytes.data(), uint32_t(bytes.size()), 2, false, 0};
    ASSERT_TRUE(f.Compute(source, true));
    EXPECT_EQ(f.GetCount(), 8u);
    // Compute moves the source on by what it read: 8 samples of 2 bytes.
    EXPECT_EQ(source.position, 16u);
    // With true as second argument bin 0 is twice the mean and keeps its sign, as the stereo test
    // shows with -600; with false, below, it is the mean itself.
    EXPECT_NEAR(f.GetOutput()[0], 2000.0f, 1e-2f);
    for (int k = 1; k < 4; ++k) EXPECT_NEAR(f.GetOutput()[k], 0.0f, 1e-2f) << k;
    for (int k = 4; k < 8; ++k) EXPECT_FLOAT_EQ(f.GetOutput()[k], 1000.0f) << k; // upper half keeps the samples
}

TEST(FFTransform, MagnitudesMatchTheDft)
{
    const int n = 64;
    std::vector<int16_t> samples(n);
    // Both waves fit a whole number of cycles, 5 and 12, into the 64 samples, so each falls into a
    // single bin. The sum stays below 4201 and fits 16 bits.
    for (int i = 0; i < n; ++i) samples[i] = int16_t(3000 * std::sin(2 * 3.14159265 * 5 * i / n) + 1000 * std::cos(2 * 3.14159265 * 12 * i / n) + 200);
    std::vector<uint8_t> bytes = Pcm16(samples);
    FFTransform f;
    f.Init(7, 1024);
    FFTransform::Source source{0, bytes.data(), uint32_t(bytes.size()), 2, false, 0};
    ASSERT_TRUE(f.Compute(source, false));
    for (int k = 0; k < n / 2; ++k)
    {
        std::complex<double> sum = 0;
        for (int i = 0; i < n; ++i) sum += double(samples[i]) * std::exp(std::complex<double>(0, -2 * 3.14159265358979 * k * i / n));
        // Bins above 0 count double because a real signal shares each with its mirror bin: a sine
        // of 3000 sums to 3000 * 32, and 2 * 96000 / 64 gives 3000 back.
        double expected = (k == 0 ? 1.0 : 2.0) * std::abs(sum) / n;
        EXPECT_NEAR(f.GetOutput()[k], expected, 0.01 * 3000 + expected * 0.01) << k;
    }
    EXPECT_NEAR(f.GetOutput()[5], 3000.0f, 40.0f);
    EXPECT_NEAR(f.GetOutput()[12], 1000.0f, 40.0f);
    EXPECT_NEAR(f.GetOutput()[0], 200.0f, 10.0f);
}

TEST(FFTransform, StereoReadsOnlyTheSelectedChannel)
{
    std::vector<int16_t> frames;
    for (int i = 0; i < 1024; ++i)
    {
        frames.push_back(500);   // first channel
        frames.push_back(-300);  // second channel
    }
    std::vector<uint8_t> bytes = Pcm16(frames);
    // 1024 frames of two channels at 2 bytes each; the count checked below is frames, not single
    // samples, and just reaches the limit given to Init.
    ASSERT_EQ(bytes.size(), 4096u);
    FFTransform f;
    f.Init(0, 1024);
    FFTransform::Source second{1, bytes.data(), 4096, 2, true, 0};
    ASSERT_TRUE(f.Compute(second, true));
    EXPECT_EQ(f.GetCount(), 1024u);
    EXPECT_NEAR(f.GetOutput()[0], -600.0f, 1e-1f);
    // Index 600 lies in the upper half, so it shows the raw sample taken from the second channel.
    EXPECT_FLOAT_EQ(f.GetOutput()[600], -300.0f);
    // A new Source starts at position 0 again.
    FFTransform::Source first{0, bytes.data(), 4096, 2, true, 0};
    ASSERT_TRUE(f.Compute(first, true));
    EXPECT_NEAR(f.GetOutput()[0], 1000.0f, 1e-1f);
}

TEST(FFTransform, RefusesTooManySamplesAndMissingArrays)
{
    std::vector<uint8_t> bytes(64, 0);
    FFTransform f;
    FFTransform::Source source{0, bytes.data(), 64, 1, false, 0};
    EXPECT_FALSE(f.Compute(source, true)); // not initialised
    f.Init(0, 32);
    EXPECT_FALSE(f.Compute(source, true)); // 64 samples > 32
    FFTransform::Source odd{0, bytes.data(), 8, 3, false, 0}; // another width: every sample -1
    ASSERT_TRUE(f.Compute(odd, true));
    // 8 bytes at width 3 hold two whole samples; the 2 bytes left over are not counted.
    EXPECT_EQ(f.GetCount(), 2u);
    // With two samples the upper half begins at index 1, so the raw -1 is visible there.
    EXPECT_FLOAT_EQ(f.GetOutput()[1], -1.0f);
}
