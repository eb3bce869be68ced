/*
 * Checks the square grid of heights and normals behind a terrain chunk, both through its record
 * bytes and through direct sampling and editing. Several tests fill a grid with MakeGrid, write it
 * to a TerrainRecordBytes and read the bytes into a second grid; others feed the reader records
 * built by hand. Writing also changes the source grid, whose heights are rounded to hundredths in
 * place, so expected heights are taken from the source after its write. Samples lie in one array
 * at first index + N x second index.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "EngineCore/HighLevel/Terrain/TerrainChunkGeometry.h"
#include "EngineCore/HighLevel/Terrain/TerrainRecordBytes.h"
#include "support/LogCapture.h"

namespace
{
// Takes at most n x n heights, with the first index running fastest, and leaves every normal
// pointing up. A failed ASSERT returns from this helper only, so the calling test still runs on.
void MakeGrid(TerrainChunkGeometry& g, uint8_t n, const std::vector<float>& heights)
{
    ASSERT_TRUE(g.SetSize(n));
    for (uint32_t k = 0; k < heights.size(); ++k) g.SetHeight(k % n, k / n, heights[k]);
    // Fill overwrites the heights together with the normals, so the heights have to be set again
    // after it.
    g.Fill(0.0f, Vector3(0.0f, 1.0f, 0.0f));
    for (uint32_t k = 0; k < heights.size(); ++k) g.SetHeight(k % n, k / n, heights[k]);
}

// The size of the height field of each sample in a written record of N x N samples.
uint32_t HeightBytes(const std::string& bytes, uint32_t n)
{
    const uint8_t flags = uint8_t(bytes[3]);
    // Five single bytes, a four-byte float that is present only with the 8 and 16-bit encodings,
    // then the two-byte sample count.
    const uint32_t head = 5 + ((flags & 3) ? 4 : 0) + 2;
    // The 2 taken off is the x and z byte of each normal, so this holds only for records that
    // store a normal for every sample. For 2 x 2 samples with 8-bit heights: 23 bytes in all, (23
    // - 11) / 4 - 2 = 1.
    return (uint32_t(bytes.size()) - head) / (n * n) - 2;
}

TEST(TerrainChunkGeometry, WritesTheSmallestHeightEncodingForTheRange)
{
    struct Case
    {
        double   span; // of the heights, in units
        uint8_t  flagBits;
        uint32_t bytes;
    };
    // The spans sit on both sides of each limit. 2.54 is 254 hundredths and still fits one byte,
    // while 255 already takes two; 65534 takes two, while 65535 goes to floats. 42949680 units are
    // 704 hundredths past 2^32, so a difference wrapped to 32 bits would look like a 16-bit span.
    const Case cases[] = {
        {0.0, 0x01, 1},    {2.54, 0x01, 1},   {2.55, 0x02, 2},
        {655.34, 0x02, 2}, {655.35, 0x00, 4}, {1000.0, 0x00, 4},
        // Past 2^32 hundredths and past the 64-bit integers: never taken for a small span.
        {42949680.0, 0x00, 4}, {1e17, 0x00, 4},
    };
    for (const Case& c : cases)
    {
        TerrainRecordBytes   io;
        TerrainChunkGeometry g;
        MakeGrid(g, 2, {10.0f, 10.0f, 10.0f, float(10.0 + c.span)});
        ASSERT_TRUE(g.Write(io.Writing()));
        const std::string bytes = io.Written();
        EXPECT_EQ(uint8_t(bytes[0]), 1) << c.span;
        EXPECT_EQ(uint8_t(bytes[3]) & 3, c.flagBits) << c.span;
        EXPECT_EQ(HeightBytes(bytes, 2), c.bytes) << c.span;

        // What the write rounded to hundredths reads back: within a hundredth's error from 8
        // or 16 bits, exactly from floats.
        TerrainChunkGeometry back;
        ASSERT_TRUE(back.Read(io.Reading(bytes)));
        // Read from g after its write, so this is the rounded height and not the one passed to
        // MakeGrid.
        const float top = g.GetSamples()[3].height;
        if (c.flagBits) EXPECT_NEAR(back.GetHeight(1.0f, 1.0f), top, 0.001f) << c.span;
        else EXPECT_EQ(back.GetHeight(1.0f, 1.0f), top) << c.span;
        // Rounding moves a height by at most 0.005; the rest of 0.006 allows for float error. For
        // the huge spans neighbouring floats lie units or more apart, so the tolerance is relative
        // there.
        EXPECT_NEAR(top, float(10.0 + c.span), c.span > 1e6 ? c.span * 1e-6 : 0.006) << c.span;
        EXPECT_NEAR(back.GetHeight(0.0f, 0.0f), 10.0f, 0.001f) << c.span;
    }
}

TEST(TerrainChunkGeometry, WritingRoundsHeightsToHundredthsHalfDown)
{
    TerrainRecordBytes   io;
    TerrainChunkGeometry g;
    // 0.125 is exact in binary and so a true tie between 0.12 and 0.13, which must go down; 0.126
    // shows that anything past the tie goes up.
    MakeGrid(g, 2, {0.125f, 0.126f, 1.2349f, -0.004f});
    g.Write(io.Writing());
    EXPECT_FLOAT_EQ(g.GetSamples()[0].height, 0.12f);
    EXPECT_FLOAT_EQ(g.GetSamples()[1].height, 0.13f);
    EXPECT_FLOAT_EQ(g.GetSamples()[2].height, 1.23f);
    EXPECT_FLOAT_EQ(g.GetSamples()[3].height, 0.0f);
}

// Saving, reading and saving again must neither lower the heights nor change the bytes.
TEST(TerrainChunkGeometry, RepeatedSavesKeepEveryHeight)
{
    TerrainRecordBytes   io;
    TerrainChunkGeometry g;
    std::vector<float>   heights;
    // The heights run from 3.0 to 6.6, a span of 360 hundredths, so these saves use the 16-bit
    // encoding. Many of the values have no exact float, which is where a truncating conversion
    // would lose a hundredth per save.
    for (int k = 0; k < 9; ++k) heights.push_back(3.0f + 0.37f * float(k) + 0.01f * float(k * k));
    MakeGrid(g, 3, heights);
    g.Write(io.Writing());
    const std::string first = io.Written();
    std::vector<float> rounded;
    // The first write has rounded g by now, so these are the heights that each later save must
    // keep.
    for (const auto& s : g.GetSamples()) rounded.push_back(s.height);
    for (int round = 0; round < 10; ++round)
    {
        TerrainChunkGeometry back;
        // Each round reads what the round before wrote, so even a small loss per save would add up
        // over the ten rounds.
        back.Read(io.Reading(io.Written()));
        back.Write(io.Writing());
        EXPECT_EQ(io.Written(), first) << "save " << round;
        for (uint32_t k = 0; k < 9; ++k) EXPECT_NEAR(back.GetSamples()[k].height, rounded[k], 1e-4f) << "save " << round << " sample " << k;
    }
}

TEST(TerrainChunkGeometry, ReadBackKeepsTheGrid)
{
    TerrainRecordBytes   io;
    TerrainChunkGeometry g;
    MakeGrid(g, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    g.SetSpacing(4);
    g.SetExtra(77);
    g.SetNormal(1, 2, Vector3(0.6f, 0.0f, -0.8f));
    g.Write(io.Writing());
    const std::string bytes = io.Written();

    TerrainChunkGeometry back;
    back.Read(io.Reading(bytes));
    EXPECT_EQ(back.GetSize(), 3);
    EXPECT_EQ(back.GetSpacing(), 4);
    EXPECT_EQ(back.GetFlags(), g.GetFlags());
    EXPECT_EQ(back.GetExtra(), 77);
    for (uint32_t k = 0; k < 9; ++k)
    {
        EXPECT_NEAR(back.GetSamples()[k].height, float(k + 1), 1e-4f) << k;
        // Only x and z are compared with the source. The record holds no y, so the reader derives
        // it from the other two: the sample set above with y = 0 comes back with 12.
        EXPECT_EQ(back.GetSamples()[k].normal[0], g.GetSamples()[k].normal[0]) << k;
        EXPECT_EQ(back.GetSamples()[k].normal[2], g.GetSamples()[k].normal[2]) << k;
    }
    // (0.6, 0, -0.8) stored as (76, -101); y = (int)sqrt(16129 - 76² - 101²) = 12.
    EXPECT_EQ(back.GetSamples()[1 + 2 * 3].normal[1], 12);
    // An upright normal has x = z = 0, which leaves y = sqrt(16129) = 127.
    EXPECT_EQ(back.GetSamples()[0].normal[1], 127);
    back.Write(io.Writing());
    EXPECT_EQ(io.Written(), bytes);
}

TEST(TerrainChunkGeometry, NormalFormatsOfTheRecord)
{
    // One sample, float height: format 0 stores x, y, z; format 1 stores x and z.
    TerrainRecordBytes   io;
    TerrainChunkGeometry three;
    // The zero in the fourth byte selects float heights, so no base float stands between the five
    // leading bytes and the sample count.
    three.Read(io.Reading(U8(0) + U8(1) + U8(1) + U8(0) + U8(0) + U16(1) + F32(2.5f) + U8(3) + U8(5) + U8(7)));
    ASSERT_EQ(three.GetSize(), 1);
    EXPECT_FLOAT_EQ(three.GetSamples()[0].height, 2.5f);
    EXPECT_EQ(three.GetSamples()[0].normal[0], 3);
    EXPECT_EQ(three.GetSamples()[0].normal[1], 5);
    EXPECT_EQ(three.GetSamples()[0].normal[2], 7);

    struct Case
    {
        int8_t x, z, y;
    };
    // The second case gives sqrt(13629) = 116.7, cut to 116. The last two make the radicand
    // negative, 16129 - 32258 and 16129 - 16384, and must give 0 instead of converting a NaN to an
    // integer.
    const Case cases[] = {
        {0, 0, 127},
        {30, -40, int8_t(int(std::sqrt(16129.0f - 900.0f - 1600.0f)))},
        // A pair longer than unit length has no real y: 0.
        {127, 127, 0},
        {-128, 0, 0},
    };
    for (const Case& c : cases)
    {
        TerrainChunkGeometry two;
        two.Read(io.Reading(U8(1) + U8(1) + U8(1) + U8(0) + U8(0) + U16(1) + F32(0.0f) + U8(uint8_t(c.x)) + U8(uint8_t(c.z))));
        ASSERT_EQ(two.GetSize(), 1);
        EXPECT_EQ(two.GetSamples()[0].normal[1], c.y) << int(c.x) << "," << int(c.z);
        EXPECT_FALSE(io.Reading("").HasError());
    }
}

TEST(TerrainChunkGeometry, BorderNormalsOnlyComputesTheInterior)
{
    TerrainRecordBytes   io;
    TerrainChunkGeometry g;
    MakeGrid(g, 4, std::vector<float>(16, 5.0f));
    g.SetFlags(TerrainChunkGeometry::kFlagBorderNormalsOnly);
    // All heights are equal, so the span is 0 and one byte per height is enough. With the normals
    // of the inner samples left out, the record comes to 51 bytes.
    g.Write(io.Writing());
    const std::string bytes = io.Written();
    // 8-bit heights: 16 height bytes, 12 border samples with two normal bytes.
    EXPECT_EQ(bytes.size(), 5u + 4u + 2u + 16u + 12u * 2u);

    std::string damaged = bytes;
    TerrainChunkGeometry back;
    back.Read(io.Reading(bytes));
    ASSERT_EQ(back.GetSize(), 4);
    // These are the samples whose two indices are both 1 or 2. The record has no normal for them,
    // so Read has to compute them from the heights, and level ground gives (0, 127, 0).
    for (uint32_t k : {5u, 6u, 9u, 10u})
    {
        EXPECT_EQ(back.GetSamples()[k].normal[0], 0) << k;
        EXPECT_EQ(back.GetSamples()[k].normal[1], 127) << k;
        EXPECT_EQ(back.GetSamples()[k].normal[2], 0) << k;
    }
    back.Write(io.Writing());
    EXPECT_EQ(io.Written(), bytes);
}

TEST(TerrainChunkGeometry, SampleCountOtherThanTheGridLeavesItEmpty)
{
    TerrainRecordBytes io;
    LogCapture         log;
    // N = 3 with 2 samples: both consumed, the grid stays empty, the next byte is in place.
    std::string record = U8(0) + U8(3) + U8(1) + U8(0) + U8(0) + U16(2) + F32(1.0f) + U8(1) + U8(2) + U8(3) + F32(2.0f) + U8(4) + U8(5) + U8(6);
    // Each sample takes 4 + 3 = 7 bytes. The marker after the two samples shows whether the reader
    // skipped exactly 14 bytes.
    File& f = io.Reading(record + U8(0xAB));
    TerrainChunkGeometry g;
    // A wrong count is no read failure: the call succeeds and leaves an empty grid, so the caller
    // can go on with whatever follows the record.
    EXPECT_TRUE(g.Read(f));
    EXPECT_EQ(g.GetSize(), 0);
    EXPECT_TRUE(g.GetSamples().IsEmpty());
    EXPECT_FLOAT_EQ(g.GetHeight(0.5f, 0.5f), 0.0f);
    uint8_t next = 0;
    f.ReadUInt8(next);
    EXPECT_EQ(next, 0xAB);
    EXPECT_TRUE(log.ContainsSubstring("samples"));

    // A count beyond the data ends at the data's end.
    TerrainChunkGeometry big;
    // Here the count does match, 255 x 255 = 65025, but the data stops after one byte, so it is
    // the missing samples that must leave the grid empty.
    File& g2 = io.Reading(U8(0) + U8(255) + U8(1) + U8(1) + U8(0) + F32(0.0f) + U16(65025) + U8(1));
    big.Read(g2);
    EXPECT_EQ(big.GetSize(), 0);
}

TEST(TerrainChunkGeometry, BilinearSamplingAlongZThenX)
{
    TerrainChunkGeometry g;
    // With these corners the surface is height = s + 2t, from which the expected values below can
    // be worked out.
    MakeGrid(g, 2, {0, 1, 2, 3});
    struct Case
    {
        float s, t, height;
    };
    const Case cases[] = {
        {0, 0, 0}, {1, 1, 3}, {1, 0, 1}, {0, 1, 2}, {0.5f, 0.5f, 1.5f},
        // Outside [0, 1] or not a number: the nearest edge.
        {-3, 0, 0}, {5, 5, 3}, {NAN, 1, 2}, {1, INFINITY, 3},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(g.GetHeight(c.s, c.t), c.height) << c.s << "," << c.t;
    EXPECT_FLOAT_EQ(g.GetMinHeight(), 0.0f);
    EXPECT_FLOAT_EQ(g.GetMaxHeight(), 3.0f);

    g.SetNormal(0, 0, Vector3(1, 0, 0));
    g.SetNormal(1, 0, Vector3(0, 1, 0));
    g.SetNormal(0, 1, Vector3(1, 0, 0));
    g.SetNormal(1, 1, Vector3(0, 1, 0));
    // The blend of the four corners is (0.5, 0.5, 0); scaling it to unit length gives 0.7071 for
    // both x and y.
    const Vector3 n = g.GetNormal(0.5f, 0.5f);
    EXPECT_NEAR(n.x, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(n.y, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(n.z, 0.0f, 1e-6f);
    g.SetNormal(0, 0, Vector3(-1, 0, 0));
    g.SetNormal(1, 0, Vector3(1, 0, 0));
    // At t = 0 only the two opposite normals count and they cancel out. The zero vector must come
    // back as it is, since dividing by its length would give NaN.
    const Vector3 zero = g.GetNormal(0.5f, 0.0f);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
}

TEST(TerrainChunkGeometry, EmptyGridSamplesFlatAndIgnoresSetters)
{
    TerrainChunkGeometry g;
    EXPECT_EQ(g.GetSize(), 0);
    EXPECT_EQ(g.GetSpacing(), 1);
    EXPECT_FLOAT_EQ(g.GetHeight(0.3f, 0.7f), 0.0f);
    const Vector3 n = g.GetNormal(0.3f, 0.7f);
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 1.0f);
    EXPECT_EQ(n.z, 0.0f);
    // Without samples the minimum stays at the largest float and the maximum at the lowest, so
    // minimum > maximum marks an empty grid.
    EXPECT_EQ(g.GetMinHeight(), 3.4028235e38f);
    EXPECT_EQ(g.GetMaxHeight(), -3.4028235e38f);
    g.SetHeight(0, 0, 5.0f);
    g.SetNormal(0, 0, Vector3(1, 0, 0));
    g.Fill(1.0f, Vector3(0, 1, 0));
    g.ComputeNormals(false);
    EXPECT_TRUE(g.GetSamples().IsEmpty());

    // Indices outside a grid change nothing either.
    MakeGrid(g, 2, {0, 1, 2, 3});
    // Each index has to be checked on its own: 2 + 0 x 2 = 2 is a valid array position, the one of
    // sample (0, 1), and would raise the maximum to 9.
    g.SetHeight(2, 0, 9.0f);
    g.SetHeight(0, 2, 9.0f);
    EXPECT_FLOAT_EQ(g.GetMaxHeight(), 3.0f);
}

TEST(TerrainChunkGeometry, ComputedNormals)
{
    TerrainChunkGeometry flat;
    MakeGrid(flat, 3, std::vector<float>(9, 2.0f));
    // The normals start out sideways, so the upright ones expected below can only come from
    // ComputeNormals.
    flat.Fill(2.0f, Vector3(1, 0, 0));
    flat.ComputeNormals(false);
    for (uint32_t k = 0; k < 9; ++k)
    {
        EXPECT_EQ(flat.GetSamples()[k].normal[0], 0) << k;
        EXPECT_EQ(flat.GetSamples()[k].normal[1], 127) << k;
        EXPECT_EQ(flat.GetSamples()[k].normal[2], 0) << k;
    }

    // Heights rising along x (j): the normals lean towards -x and stay level along z.
    TerrainChunkGeometry slope;
    std::vector<float>   h;
    for (uint32_t k = 0; k < 9; ++k) h.push_back(float(k / 3));
    MakeGrid(slope, 3, h);
    slope.ComputeNormals(false);
    for (uint32_t k = 0; k < 9; ++k)
    {
        // A rise of 1 per step gives (-1, 1, 0) / sqrt(2), about 89 of 127 in size. Border samples
        // have a neighbour on one side only, yet must see the full slope: half of it would give
        // about -56 and miss the limit.
        EXPECT_LT(slope.GetSamples()[k].normal[0], -60) << k;
        EXPECT_GT(slope.GetSamples()[k].normal[1], 60) << k;
        EXPECT_EQ(slope.GetSamples()[k].normal[2], 0) << k;
    }
    // Skipping the border leaves the border normals as they were.
    TerrainChunkGeometry skip;
    MakeGrid(skip, 3, h);
    // Fill marks every normal with z = 1 and also flattens the heights, which is why the slope is
    // put back before the normals are computed.
    skip.Fill(0.0f, Vector3(0, 0, 1));
    for (uint32_t k = 0; k < 9; ++k) skip.SetHeight(k % 3, k / 3, h[k]);
    skip.ComputeNormals(true);
    EXPECT_EQ(skip.GetSamples()[0].normal[2], 127);
    EXPECT_LT(skip.GetSamples()[4].normal[0], -60);
}

TEST(TerrainChunkGeometry, EditingOperationsOnAThreeByThreeGrid)
{
    TerrainChunkGeometry g;
    MakeGrid(g, 3, {0, 0, 0, 1, 1, 1, 4, 4, 4});
    EXPECT_TRUE(g.SetSize(3));
    EXPECT_FLOAT_EQ(g.GetHeight(0.0f, 1.0f), 4.0f); // SetSize with the same N kept the samples

    g.Fill(1.5f, Vector3(0, 1, 0));
    for (const auto& s : g.GetSamples())
    {
        EXPECT_FLOAT_EQ(s.height, 1.5f);
        EXPECT_EQ(s.normal[1], 127);
    }

    // Starting from -1 shows that GetOffset writes zeros when there is no offsets grid, rather
    // than leaving the arguments alone.
    float u = -1, v = -1;
    g.SetOffset(1, 1, 0.5f, 0.5f); // no offsets grid yet: nothing
    g.GetOffset(0.5f, 0.5f, u, v);
    EXPECT_EQ(u, 0.0f);
    EXPECT_EQ(v, 0.0f);

    // A surface that rises steeply between x indices 1 and 2: the v offsets grow most there.
    MakeGrid(g, 3, {0, 0, 0, 0, 0, 0, 5, 5, 5});
    ASSERT_TRUE(g.ComputeOffsets(2));
    ASSERT_EQ(g.GetOffsets().GetCount(), 9u);
    for (uint32_t k = 0; k < 9; ++k)
    {
        const auto& o = g.GetOffsets()[k];
        EXPECT_GE(o.u, 0.0f) << k;
        EXPECT_LE(o.u, 1.0f) << k;
        EXPECT_GE(o.v, 0.0f) << k;
        EXPECT_LE(o.v, 1.0f) << k;
    }
    // Offsets must not fall from one sample to the next, u along the first index and v along the
    // second.
    for (uint32_t line = 0; line < 3; ++line)
        for (uint32_t k = 1; k < 3; ++k)
        {
            EXPECT_GE(g.GetOffsets()[k + line * 3].u, g.GetOffsets()[(k - 1) + line * 3].u);
            EXPECT_GE(g.GetOffsets()[line + k * 3].v, g.GetOffsets()[line + (k - 1) * 3].v);
        }
    // Offsets are shares of the length along the surface, so each line ends at 1. Along the second
    // index the steps measure 1 and sqrt(1 + 25) = 5.1, which puts the middle v at 1 / 6.1 =
    // 0.164.
    EXPECT_FLOAT_EQ(g.GetOffsets()[0 + 2 * 3].v, 1.0f);
    EXPECT_FLOAT_EQ(g.GetOffsets()[2 + 0 * 3].u, 1.0f);
    // Flat along z: even steps; steep along x: the second step is much the larger.
    EXPECT_NEAR(g.GetOffsets()[0 + 1 * 3].v, 1.0f / (1.0f + std::sqrt(26.0f)), 1e-5f);
    EXPECT_NEAR(g.GetOffsets()[1 + 0 * 3].u, 0.5f, 1e-5f);

    g.SetOffset(1, 1, 0.25f, 0.75f);
    // On three samples per side 0.5 falls exactly on index 1, so the stored pair comes back
    // without any blending.
    g.GetOffset(0.5f, 0.5f, u, v);
    EXPECT_FLOAT_EQ(u, 0.25f);
    EXPECT_FLOAT_EQ(v, 0.75f);
    g.SetOffset(3, 1, 9.0f, 9.0f); // outside: nothing
    g.GetOffset(1.0f, 0.5f, u, v);
    EXPECT_LE(u, 1.0f);

    TerrainChunkGeometry copy;
    g.SetSpacing(2);
    g.SetFlags(0x08);
    g.SetExtra(9);
    EXPECT_TRUE(copy.CopyFrom(g));
    EXPECT_EQ(copy.GetSize(), 3);
    EXPECT_EQ(copy.GetSpacing(), 2);
    EXPECT_EQ(copy.GetFlags(), 0x08);
    EXPECT_EQ(copy.GetExtra(), 9);
    EXPECT_EQ(std::memcmp(copy.GetSamples().GetItems(), g.GetSamples().GetItems(), 9 * sizeof(TerrainChunkGeometry::Sample)), 0);
    // g does have an offsets grid at this point; CopyFrom takes over the samples and settings but
    // not the offsets.
    EXPECT_TRUE(copy.GetOffsets().IsEmpty());
}
} // namespace
