/*
 * Tests the grid of byte weights that says how strongly a layer covers a chunk, both in memory and
 * as record bytes. A mask without a grid samples as 1, so a grid of only 255 can be stored as a
 * single size byte of 0. Reading must take exactly the bytes of a record, because the next field
 * follows directly.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Terrain/TerrainLayerMask.h"
#include "EngineCore/HighLevel/Terrain/TerrainRecordBytes.h"

namespace
{
TEST(TerrainLayerMask, FullMaskIsWrittenAsOneByteAndKeptEmpty)
{
    TerrainRecordBytes io;
    TerrainLayerMask   m;
    ASSERT_TRUE(m.SetSize(3));
    for (uint32_t z = 0; z < 3; ++z)
        for (uint32_t x = 0; x < 3; ++x) m.SetValue(x, z, 255);
    EXPECT_FLOAT_EQ(m.Sample(0.4f, 0.6f), 1.0f);
    // Write changes the mask itself: it drops the full grid, and later samples come from the empty
    // state with the same result.
    m.Write(io.Writing());
    EXPECT_EQ(io.Written(), U8(0));
    EXPECT_EQ(m.GetSize(), 0);
    EXPECT_TRUE(m.GetValues().IsEmpty());
    EXPECT_FLOAT_EQ(m.Sample(0.4f, 0.6f), 1.0f);
}

TEST(TerrainLayerMask, Sampling)
{
    TerrainLayerMask none;
    EXPECT_FLOAT_EQ(none.Sample(0.5f, 0.5f), 1.0f);

    TerrainLayerMask one;
    one.SetSize(1);
    // 51 / 255 = 0.2, and a single value holds for the whole chunk.
    one.SetValue(0, 0, 51);
    for (float u : {0.0f, 0.5f, 1.0f}) EXPECT_FLOAT_EQ(one.Sample(u, 1.0f - u), 0.2f) << u;

    // Rows (z) 0, 255 and 0, 255: the weight rises along x only.
    TerrainLayerMask two;
    two.SetSize(2);
    two.SetValue(1, 0, 255);
    two.SetValue(1, 1, 255);
    struct Case
    {
        float u, v, weight;
    };
    // u 0.25 x 2 = 0.5 lies halfway between 0 and 255; u 1 gives 2, which is held at the last
    // column.
    const Case cases[] = {{0.25f, 0, 0.5f}, {1, 0, 1}, {0, 0, 0}, {0.25f, 0.9f, 0.5f}, {-1, 0, 0}, {2, 2, 1}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(two.Sample(c.u, c.v), c.weight) << c.u << "," << c.v;

    EXPECT_TRUE(two.SetSize(2));
    EXPECT_EQ(two.GetValue(1, 1), 255); // the same size keeps the values
    EXPECT_TRUE(two.SetSize(3));
    EXPECT_EQ(two.GetValue(1, 1), 0);
}

TEST(TerrainLayerMask, RecordRoundTripAndDamage)
{
    TerrainRecordBytes io;
    TerrainLayerMask   m;
    m.SetSize(2);
    m.SetValue(0, 1, 7);
    m.Write(io.Writing());
    const std::string bytes = io.Written();
    // The size byte comes first, then the values row by row: (0, 1) is index 1 x 2 + 0 = 2.
    EXPECT_EQ(bytes, U8(2) + U8(0) + U8(0) + U8(7) + U8(0));
    TerrainLayerMask back;
    back.Read(io.Reading(bytes));
    EXPECT_EQ(back.GetSize(), 2);
    EXPECT_EQ(back.GetValue(0, 1), 7);
    back.Write(io.Writing());
    EXPECT_EQ(io.Written(), bytes);

    TerrainLayerMask copy;
    copy.CopyFrom(back);
    EXPECT_EQ(copy.GetSize(), 2);
    EXPECT_EQ(copy.GetValue(0, 1), 7);

    // A size beyond the data keeps no grid and reads nothing outside the data.
    TerrainLayerMask damaged;
    // Size 200 asks for 40000 values, but two follow.
    damaged.Read(io.Reading(U8(200) + U8(1) + U8(2)));
    EXPECT_EQ(damaged.GetSize(), 0);
}

TEST(TerrainLayerMask, RepeatedChunkIndexKeepsTheRecordInStep)
{
    TerrainRecordBytes           io;
    TerrainLayerMask::ChunkList  chunks;
    TerrainLayerMask::MaskTable  masks;
    // Chunks 5, 2, 5 (repeated, with a mask of its own), then a byte that must be next.
    File& f = io.Reading(U16(3) + U16(5) + U8(1) + U8(10) + U16(2) + U8(0) + U16(5) + U8(2) + U8(1) + U8(1) + U8(1) + U8(1) + U8(0xCD));
    // The second entry for chunk 5 loses to the first, yet its four mask bytes must still be
    // consumed, or the read position would not reach 0xCD. The flag says that the record holds
    // masks.
    TerrainLayerMask::ReadChunks(f, true, chunks, masks);
    ASSERT_EQ(chunks.GetCount(), 2u);
    EXPECT_EQ(chunks[0], 5u);
    EXPECT_EQ(chunks[1], 2u);
    ASSERT_EQ(masks.GetCount(), 2u);
    EXPECT_EQ(masks.GetKeyAt(0), 2u); // sorted keys
    EXPECT_EQ(masks.Get(5)->GetSize(), 1);
    EXPECT_EQ(masks.Get(5)->GetValue(0, 0), 10);
    uint8_t next = 0;
    f.ReadUInt8(next);
    EXPECT_EQ(next, 0xCD);
}
} // namespace
