/*
 * Exercises Terrain end to end: tests build the bytes of a section record by record, load them,
 * and compare the chunks, layers and chunk tree with values worked out by hand, and several then
 * save and compare the bytes again. A test typically fills a TestSection, turns it into a byte
 * string with SectionBody and passes that through the fixture's io object, which serves both
 * reading and writing. Other tests build a terrain in memory with AddChunk and the layer calls.
 * The kernel has to be started before a terrain exists, and the terrains are locals of the tests,
 * so they are destroyed before TearDown shuts it down. Consecutive samples of a grid run along z,
 * so sample (z, x) of a grid with n samples a side is at index z + x * n.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/HighLevel/Terrain/TerrainSectionWriter.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"

namespace
{
// A started kernel: chunks and tree nodes take their objects from its object factory.
class TerrainTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a kernel
    // that did not start. TearDown is still called in that case.
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance().Init(1)); }
    void TearDown() override { Kernel::GetInstance().Shutdown(); }

    // Four 32-unit chunks at (0..32, 32..64) x (0..32, 32..64), index = column + 2 x row.
    static std::vector<TestChunk> FourChunks()
    {
        std::vector<TestChunk> chunks;
        for (int i = 0; i < 4; ++i)
        {
            TestChunk c{};
            // Bits 0 to 4 are all set to show which of them a read drops, and the chunk's index
            // goes in from bit 8 up. Chunk 1 is stored as 0x11F and is expected back as 0x101.
            c.flags = 0x1F | 0x100u * uint32_t(i);
            // The remainder gives the column and the quotient the row, so chunk 1 starts at (32,
            // 0), chunk 2 at (0, 32) and chunk 3 at (32, 32).
            c.x0    = 32.0f * float(i % 2);
            c.z0    = 32.0f * float(i / 2);
            c.size  = 32.0f;
            // Chunk, z and x each add a different amount, so swapped axes or mixed-up chunks
            // change the heights. Chunk 3 runs from 3 at (0, 0) to 3 + 0.5 + 2 = 5.5 at (2, 2),
            // the range the height tests rely on.
            c.grid  = GridRecord(3, [i](int z, int x) { return float(i) + 0.25f * float(z) + float(x); });
            c.names[0] = "c" + std::to_string(i);
            c.names[1] = "n" + std::to_string(i);
            c.names[2] = "l" + std::to_string(i);
            chunks.push_back(c);
        }
        return chunks;
    }
    // The tree Build makes for them: a root and its four leaves (chunks 0, 2, 1, 3).
    static std::string FourChunkTree(uint8_t version, uint32_t rootFlags = 0x02)
    {
        // The root has neither a parent nor a chunk, hence the two -1 values. Its children are
        // node indices, not chunk indices.
        TestTreeNode root{-1, -1, rootFlags, {"r0", "r1", "r2"}, {1, 2, 3, 4}, {0, -1, 0, 64, 1, 64}};
        std::vector<TestTreeNode> nodes = {root};
        // Leaves go through z before x: chunks 0 and 2 share the first column, 1 and 3 the second.
        // Chunk 1 is therefore node 3 and chunk 2 is node 2, and tests that pick nodes by index
        // depend on this order.
        const int32_t             chunks[4] = {0, 2, 1, 3};
        // A leaf record carries its parent and chunk but no names and an empty box, so names found
        // later on a copied leaf can only have come from its chunk.
        for (int32_t c : chunks) nodes.push_back(TestTreeNode{0, c, 0x02, {}, {-1, -1, -1, -1}, {}});
        return TreeBody({0}, nodes, version);
    }

    // One buffer serves all reads and writes of a test. Writing() starts a new output, so bytes
    // needed after the next save have to be copied out of Written() first.
    TerrainRecordBytes io;
};

TEST_F(TerrainTest, SectionVersions)
{
    // Neighbouring versions in this list mostly straddle a limit used in the expectations below,
    // such as 3 and 4 for the colours, 16 and 17 for the flags or 30 and 31 for the mesh
    // resolution. A new limit needs both the last version before it and the first one after it
    // here.
    const uint8_t versions[] = {3, 4, 10, 11, 12, 16, 17, 18, 21, 22, 25, 26, 29, 30, 31, 33, 34, 38, 39, 40};
    for (uint8_t v : versions)
    {
        SCOPED_TRACE(int(v));
        TestSection s;
        s.version = v;
        s.box[3] = s.box[5] = 160.0f; // a 5 x 5 claim
        s.columns = s.rows = 5;
        s.chunks  = FourChunks();
        s.chunks[1].vegetation = {{0, {{1, 2, 3, 0x102030FFu}}}, {4, {{4, 5, 6, 0x405060AAu}, {7, 8, 9, 0x708090BBu}}}};
        // Layer 0 lists chunks 1, 3 and 9, layer 1 lists chunks 1 and 3. There is no chunk 9, so
        // that entry has to be passed over without harming the rest of the load.
        s.vegetationLayers     = {VegetationLayerRecord(v, {1, 3, 9}), VegetationLayerRecord(v, {1, 3})};
        s.tree                 = FourChunkTree(v);
        s.flags                = 0x1A5; // 0x100 without 0x10
        // The capture has to exist before the load, whose messages are checked at the end of the
        // loop body.
        LogCapture log;
        Terrain    t;
        EXPECT_TRUE(t.Load(io.Reading(SectionBody(s))));

        // The stored 0x1A5 is treated in four ways: up to 16 it is ignored for a fixed 0x110, from
        // 17 to 21 the 0x100 bit brings 0x10 with it (0x1B5), from 22 to 38 the 0x100 bit is
        // dropped (0x0A5), and from 39 it is kept as stored.
        const uint32_t flags = v <= 16 ? 0x110u : v <= 21 ? 0x1B5u : v <= 38 ? 0x0A5u : 0x1A5u;
        EXPECT_EQ(t.GetFlags(), flags);
        const uint32_t c0 = v > 25 ? 0x01020304u : 0x000000FFu;
        // Up to 25 the three stored colours are colours 1 to 3.
        const uint32_t c1 = v > 3 ? 0x05060708u : 0x404040FFu;
        const uint32_t c3 = v > 3 ? 0x0D0E0F10u : 0x000000FFu;
        EXPECT_EQ(t.GetMaterialColor(0), c0);
        EXPECT_EQ(t.GetMaterialColor(1), c1);
        EXPECT_EQ(t.GetMaterialColor(3), c3);
        // Fields that an older layout lacks take fixed values instead: 32 for the resolution and
        // 1024 for the settings. The limits differ per field, so version 34 gives 11 for setting 0
        // while setting 2 is still 1024.
        EXPECT_EQ(t.GetNodeMeshResolution(), v > 30 ? 7 : 32);
        EXPECT_EQ(t.GetStoredSetting(0), v > 33 ? 11 : 1024);
        EXPECT_EQ(t.GetStoredSetting(2), v > 37 ? 13 : 1024);

        // Box and grid are the chunks', whatever the header claimed.
        ASSERT_EQ(t.GetChunkCount(), 4u);
        // The header claimed 160 / 32 = 5 columns and rows, while the four chunks span 64 units
        // each way and so make a 2 x 2 grid.
        EXPECT_EQ(t.GetGridColumns(), 2);
        EXPECT_EQ(t.GetGridRows(), 2);
        EXPECT_EQ(t.GetBoxMax().x, 64.0f);
        EXPECT_EQ(t.GetBoxMax().z, 64.0f);

        const TerrainChunk& chunk = *t.GetChunk(1);
        EXPECT_EQ(chunk.GetFlags(), 0x101u) << "bits 1 to 4 are cleared by a read";
        EXPECT_EQ(std::string(chunk.GetTextureName(2).Chars()), v >= 18 ? "l1" : "");
        EXPECT_EQ(std::string(chunk.GetTextureName(1).Chars()), "n1");
        EXPECT_EQ(chunk.GetGeometry().GetSize(), 3);
        // The chunk's object stands at the middle of its box: chunk 1 starts at x = 32 and is 32
        // wide, so 32 + 16 = 48.
        EXPECT_EQ(t.GetChunkObject(1)->GetTransform().GetTranslation().x, 48.0f);
        // Keys: 0 and 4 from the record (key 0 keeps its instances), 1 added by the second layer.
        const TerrainChunk::VegetationTable& veg = chunk.GetVegetation();
        ASSERT_EQ(veg.GetCount(), 3u);
        EXPECT_EQ(veg.GetKeyAt(0), 0u);
        EXPECT_EQ(veg.GetKeyAt(1), 1u);
        EXPECT_EQ(veg.GetKeyAt(2), 4u) << "a key beyond the layers stays, as read";
        ASSERT_EQ(veg.GetValueAt(0).instances.GetCount(), 1u);
        EXPECT_EQ(veg.GetValueAt(1).instances.GetCount(), 0u);
        ASSERT_EQ(veg.GetValueAt(2).instances.GetCount(), 2u);
        EXPECT_EQ(veg.GetValueAt(2).instances[1].color, 0x708090BBu);
        EXPECT_EQ(veg.GetValueAt(2).instances[1].position[2], 9.0f);
        // Chunk 3's record holds no vegetation, so both of its keys come from the two layers that
        // list it. No layer lists chunk 0, whose table stays empty.
        EXPECT_EQ(t.GetChunk(3)->GetVegetation().GetCount(), 2u);
        EXPECT_EQ(t.GetChunk(0)->GetVegetation().GetCount(), 0u);
        EXPECT_EQ(t.GetVegetationLayerCount(), 2u);

        EXPECT_EQ(t.GetChunkTree().GetNodeCount(), 5u);
        EXPECT_EQ(t.GetChunkTree().GetDepth(), 2);
        // From version 12 on the tree is read from the section, with third texture names from 18
        // on. Up to 11 it is built from the chunks instead, which shows in the log, and has to
        // arrive at the same five nodes and two levels.
        if (v > 11)
            EXPECT_EQ(std::string(t.GetChunkTree().GetNode(0)->textureNames[2].Chars()), v > 17 ? "r2" : "");
        else
            EXPECT_TRUE(log.ContainsSubstring("Terrain quadtree built : 5 nodes (total depth : 2)"));
        EXPECT_TRUE(log.Contains("Terrain loaded (4 chunks, 5 nodes, 2 levels)"));
        // The section does not carry these two settings, so a loaded terrain has its starting
        // values whatever the version.
        EXPECT_EQ(t.GetTextureFilteringMode(), 1);
        EXPECT_EQ(t.GetLODSwitchThreshold(), 0.5f);
    }
}

TEST_F(TerrainTest, ScaleByteOfOldChunkRecordsBecomesTheAlpha)
{
    // One instance has to read the same from both layouts. Its last byte, 0xC4, comes from the
    // scale byte in version 29 and from the colour itself in version 30.
    for (uint8_t v : {uint8_t(29), uint8_t(30)})
    {
        TestSection s;
        s.version = v;
        s.chunks  = {FourChunks()[0]};
        // Up to 29 the colour's own alpha (0x11 as the writer stores it) gives way to the scale byte.
        s.chunks[0].vegetation = {{0, {{0, 0, 0, 0x102030C4u}}}};
        Terrain t;
        t.Load(io.Reading(SectionBody(s)));
        ASSERT_EQ(t.GetChunk(0)->GetVegetation().GetCount(), 1u);
        EXPECT_EQ(t.GetChunk(0)->GetVegetation().GetValueAt(0).instances[0].color, 0x102030C4u) << int(v);
    }
}

TEST_F(TerrainTest, BoundsFollowTheChunks)
{
    struct Case
    {
        const char*        what;
        std::vector<float> origins; // x0, z0 pairs of 32-unit chunks
        uint16_t           columns, rows;
        float              maxX, maxZ;
    };
    // In "nearly on top" the second chunk ends at z = 32.4, yet the expected maximum stays 32,
    // because less than half a unit counts neither for the grid nor for the box. At an offset of
    // 0.6 the chunk makes a column of its own and the box grows to 32.6.
    const Case cases[] = {
        {"no chunks", {}, 0, 0, 0, 0},
        {"one", {0, 0}, 1, 1, 32, 32},
        {"a row of three", {0, 0, 32, 0, 64, 0}, 3, 1, 96, 32},
        // Chunks within half a unit of each other do not widen the grid.
        {"nearly on top", {0, 0, 0.5f, 0.4f, 32, 0}, 2, 1, 64, 32},
        {"a step beyond half a unit", {0, 0, 0.6f, 0}, 2, 1, 32.6f, 32},
    };
    for (const Case& c : cases)
    {
        Terrain t;
        for (size_t i = 0; i < c.origins.size(); i += 2)
        {
            int32_t index = -1;
            ASSERT_TRUE(t.AddChunk(index));
            // The box is set on the chunk itself, so the terrain's own box and grid are brought up
            // to date by the ComputeBounds call after the last chunk is placed.
            t.GetChunk(uint32_t(index))->SetBox(BoundingBox(Vector3(c.origins[i], -1, c.origins[i + 1]),
                                                            Vector3(c.origins[i] + 32, 1, c.origins[i + 1] + 32)));
        }
        t.ComputeBounds();
        EXPECT_EQ(t.GetGridColumns(), c.columns) << c.what;
        EXPECT_EQ(t.GetGridRows(), c.rows) << c.what;
        EXPECT_EQ(t.GetBoxMax().x, c.maxX) << c.what;
        EXPECT_EQ(t.GetBoxMax().z, c.maxZ) << c.what;
    }
    // Without chunks the saved header holds a zero box and a 0 x 0 grid.
    Terrain empty;
    empty.Save(io.Writing());
    const std::string bytes = io.Written();
    // The section opens with the version byte and the header's length: 24 bytes of box, 6 for the
    // chunk, column and row counts, and 7 for one byte and three 16-bit settings. The comparison
    // stops before those last 7 bytes.
    EXPECT_EQ(bytes.substr(0, 1 + 4 + 24 + 6), U8(39) + U32(24 + 6 + 7) + Box(0, 0, 0, 0, 0, 0) + U16(0) + U16(0) + U16(0));
}

TEST_F(TerrainTest, NewChunksAndTheLimits)
{
    Terrain t;
    int32_t index = -1;
    ASSERT_TRUE(t.AddChunk(index));
    EXPECT_EQ(index, 0);
    Object* o = t.GetChunkObject(0);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetKindFlags(), 144u);
    // A new chunk is a 32-unit cube centred on the origin, so it reaches from -16 to 16 until its
    // box is set.
    EXPECT_EQ(t.GetChunk(0)->GetBox().min.x, -16.0f);
    EXPECT_EQ(t.GetChunk(0)->GetBox().max.y, 16.0f);
    EXPECT_EQ(Terrain::kMaxChunks, 65535u);
    int32_t layer = -1;
    EXPECT_TRUE(t.AddVegetationLayer(layer));
    EXPECT_EQ(layer, 0);
    EXPECT_TRUE(t.AddMaterialLayer(layer));
    // Each kind of layer is numbered on its own: the first curve layer gets index 0 although a
    // vegetation and a material layer exist already.
    EXPECT_TRUE(t.AddCurveLayer(layer));
    EXPECT_EQ(layer, 0);
    // The file's counts are 16-bit: the 65536th layer of a kind is refused.
    while (t.GetMaterialLayerCount() < Terrain::kMaxLayers) ASSERT_TRUE(t.AddMaterialLayer(layer));
    // Indices start at 0, so the 65535th and last layer has index 65534. The refused call below
    // sets the index to -1 and leaves the count as it was.
    EXPECT_EQ(layer, 65534);
    EXPECT_FALSE(t.AddMaterialLayer(layer));
    EXPECT_EQ(layer, -1);
    EXPECT_EQ(t.GetMaterialLayerCount(), 65535u);
}

// Saves a loaded terrain, loads the result and saves that again. Equal bytes from both saves mean
// that nothing the section carries is lost or altered on the way.
TEST_F(TerrainTest, SaveWritesTheNewestLayoutAndRoundTrips)
{
    TestSection s;
    s.chunks           = FourChunks();
    s.chunks[2].vegetation = {{0, {{1, 2, 3, 0x102030FFu}}}};
    s.vegetationLayers = {VegetationLayerRecord(39, {2})};
    s.tree             = FourChunkTree(39);
    s.flags            = 0x1A5;
    Terrain t;
    t.Load(io.Reading(SectionBody(s)));
    // Both values are moved off their defaults so that the reload can show they are not saved: the
    // second terrain has 1 and 0.5 again.
    t.SetTextureFilteringMode(3);
    t.SetLODSwitchThreshold(0.9f);
    EXPECT_EQ(t.GetChunkTree().GetLODThreshold(), 0.9f);

    // A static can be counted up by a lambda that captures nothing. It is set to zero separately
    // because its initialisation happens once per process, and a repeated run of the test would
    // otherwise start from the old count.
    static int idleCalls;
    idleCalls = 0;
    Kernel::GetInstance().SetIdleHook([](Kernel&) { ++idleCalls; });
    t.Save(io.Writing());
    EXPECT_EQ(idleCalls, 4) << "one idle call per chunk";
    // Where the four chunks meet, every copy of the corner holds one height.
    const float corner = t.GetChunk(0)->GetGeometry().GetSamples()[2 + 2 * 3].height;
    // The corner is sample (2, 2) of chunk 0, (2, 0) of chunk 1, (0, 2) of chunk 2 and (0, 0) of
    // chunk 3. Their loaded heights were 2.5, 1.5, 4 and 3, so they can only agree here because
    // the save joined them.
    EXPECT_EQ(t.GetChunk(1)->GetGeometry().GetSamples()[2].height, corner);
    EXPECT_EQ(t.GetChunk(2)->GetGeometry().GetSamples()[2 * 3].height, corner);
    EXPECT_EQ(t.GetChunk(3)->GetGeometry().GetSamples()[0].height, corner);
    for (uint32_t z = 0; z < 3; ++z)
        EXPECT_EQ(t.GetChunk(0)->GetGeometry().GetSamples()[z + 2 * 3].height, t.GetChunk(1)->GetGeometry().GetSamples()[z].height) << z;
    Kernel::GetInstance().SetIdleHook(nullptr);
    const std::string first = io.Written();
    EXPECT_EQ(first[0], char(39));

    Terrain back;
    back.Load(io.Reading(first));
    EXPECT_EQ(back.GetTextureFilteringMode(), 1);
    EXPECT_EQ(back.GetLODSwitchThreshold(), 0.5f);
    EXPECT_EQ(back.GetFlags(), 0x1A5u);
    EXPECT_EQ(back.GetNodeMeshResolution(), 7);
    EXPECT_EQ(back.GetStoredSetting(1), 12);
    EXPECT_EQ(back.GetChunk(2)->GetVegetation().GetCount(), 1u);
    EXPECT_EQ(back.GetChunkTree().GetNodeCount(), 5u);
    // Saving changes the terrain's own samples, so this second save starts from borders that are
    // already joined. Joining equal borders once more must not shift a height or a normal, or the
    // bytes would differ.
    back.Save(io.Writing());
    EXPECT_EQ(io.Written(), first);
}

TEST_F(TerrainTest, SavingStitchesTheBordersAndMarksBorderNormalsOnly)
{
    // Two chunks side by side along x with different heights and normals, then two along z
    // whose border normals cancel out.
    TestSection s;
    // Chunk a climbs 0, 1, 2 along x with its normals pointing up, and chunk b is flat at 10 with
    // its normals along +x. Heights and normals on the shared border therefore both have to
    // change.
    TestChunk   a{0, 0, 0, 32, GridRecord(3, [](int, int x) { return float(x); }, 0, 127, 0), {}, {}};
    TestChunk   b{0, 32, 0, 32, GridRecord(3, [](int, int) { return 10.0f; }, 127, 0, 0), {}, {}};
    s.chunks = {a, b};
    s.flags  = Terrain::kFlagBorderNormalsOnly;
    Terrain t;
    t.Load(io.Reading(SectionBody(s)));
    ASSERT_EQ(t.GetGridColumns(), 2);
    t.Save(io.Writing());
    // The borders are joined in the terrain that is saved, not just in the bytes, so the results
    // can be read from its chunks directly.
    const TerrainChunkGeometry& ga = t.GetChunk(0)->GetGeometry();
    const TerrainChunkGeometry& gb = t.GetChunk(1)->GetGeometry();
    for (uint32_t z = 0; z < 3; ++z)
    {
        const TerrainChunkGeometry::Sample& sa = ga.GetSamples()[z + 2 * 3]; // a's last x column
        const TerrainChunkGeometry::Sample& sb = gb.GetSamples()[z];         // b's first
        EXPECT_EQ(sa.height, 6.0f) << z;                                     // (2 + 10) / 2
        EXPECT_EQ(sb.height, sa.height) << z;
        EXPECT_EQ(sa.normal[0], 89) << z; // (1, 1, 0) / sqrt 2, truncated
        EXPECT_EQ(sa.normal[1], 89) << z;
        EXPECT_EQ(sb.normal[0], sa.normal[0]) << z;
        EXPECT_EQ(sb.normal[1], sa.normal[1]) << z;
        EXPECT_EQ(ga.GetSamples()[z].height, 0.0f) << "the -x border has no neighbour";
    }
    // The terrain's flag reaches the geometry of each of its chunks as part of the save.
    EXPECT_TRUE(ga.GetFlags() & TerrainChunkGeometry::kFlagBorderNormalsOnly);
    EXPECT_TRUE(gb.GetFlags() & TerrainChunkGeometry::kFlagBorderNormalsOnly);

    TestSection s2;
    // These normals point straight up and straight down, so their sum is (0, 0, 0). Scaling that
    // to unit length would divide by zero, and the test pins down what is stored instead.
    TestChunk   c{0, 0, 0, 32, GridRecord(2, [](int, int) { return 1.0f; }, 0, 127, 0), {}, {}};
    TestChunk   d{0, 0, 32, 32, GridRecord(2, [](int, int) { return 3.0f; }, 0, -127, 0), {}, {}};
    s2.chunks = {c, d};
    Terrain t2;
    t2.Load(io.Reading(SectionBody(s2)));
    ASSERT_EQ(t2.GetGridRows(), 2);
    t2.Save(io.Writing());
    const TerrainChunkGeometry& gc = t2.GetChunk(0)->GetGeometry();
    const TerrainChunkGeometry& gd = t2.GetChunk(1)->GetGeometry();
    for (uint32_t x = 0; x < 2; ++x)
    {
        // With two samples a side, c's row z = 1 meets d's row z = 0 at the same x. Heights 1 and
        // 3 give 2 on both sides.
        const TerrainChunkGeometry::Sample& sc = gc.GetSamples()[1 + x * 2]; // c's last z row
        const TerrainChunkGeometry::Sample& sd = gd.GetSamples()[0 + x * 2];
        EXPECT_EQ(sc.height, 2.0f);
        EXPECT_EQ(sd.height, 2.0f);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(sc.normal[k], 0) << "a summed normal of zero length gives (0, 0, 0)";
            EXPECT_EQ(sd.normal[k], 0);
        }
    }
    EXPECT_FALSE(gc.GetFlags() & TerrainChunkGeometry::kFlagBorderNormalsOnly);
}

// Samples are joined one to one along a border, which needs the same number of samples on both
// sides. Grids of 3 and 2 samples, and a chunk with none at all, have to come through a save
// unchanged.
TEST_F(TerrainTest, BordersBetweenGridsOfOtherSizesAreLeftAlone)
{
    TestSection s;
    TestChunk   a{0, 0, 0, 32, GridRecord(3, [](int, int) { return 1.0f; }), {}, {}};
    TestChunk   b{0, 32, 0, 32, GridRecord(2, [](int, int) { return 5.0f; }), {}, {}};
    TestChunk   c{0, 64, 0, 32, std::string(), {}, {}}; // no samples
    s.chunks = {a, b, c};
    Terrain t;
    t.Load(io.Reading(SectionBody(s)));
    t.Save(io.Writing());
    // Both grids are flat, so a single joined sample would show in the minimum or maximum:
    // averaging 1 and 5 would leave a 3 in each.
    for (float h : {t.GetChunk(0)->GetGeometry().GetMaxHeight(), t.GetChunk(0)->GetGeometry().GetMinHeight()}) EXPECT_EQ(h, 1.0f);
    for (float h : {t.GetChunk(1)->GetGeometry().GetMaxHeight(), t.GetChunk(1)->GetGeometry().GetMinHeight()}) EXPECT_EQ(h, 5.0f);
}

TEST_F(TerrainTest, NeighboursOnAThreeByTwoGrid)
{
    Terrain t;
    for (int i = 0; i < 6; ++i)
    {
        int32_t index = -1;
        ASSERT_TRUE(t.AddChunk(index));
        // Chunk index = column + 3 x row, so row 0 holds chunks 0 to 2 and row 1 holds chunks 3 to
        // 5.
        const float x = 32.0f * float(i % 3), z = 32.0f * float(i / 3);
        t.GetChunk(uint32_t(index))->SetBox(BoundingBox(Vector3(x, -1, z), Vector3(x + 32, 1, z + 32)));
    }
    t.ComputeBounds();
    ASSERT_EQ(t.GetGridColumns(), 3);
    // A pointer to member lets one table drive all the direction queries, which share this
    // signature.
    typedef bool (Terrain::*Query)(uint32_t, uint32_t&) const;
    struct Case
    {
        const char* what;
        Query       query;
        uint32_t    chunk;
        bool        found;
        uint32_t    neighbour;
    };
    // The refused cases guard against plain index arithmetic: chunk 2 + 1 is chunk 3, which exists
    // but lies at the start of the next row. A diagonal needs both steps to stay on the grid, as
    // in -X+Z of 2, which goes from column 2, row 0 to column 1, row 1 and so to 1 + 3 x 1 = 4.
    const Case cases[] = {
        {"+X of 2", &Terrain::GetNeighbourPosX, 2, false, 0},        {"+X of 1", &Terrain::GetNeighbourPosX, 1, true, 2},
        {"+X of 5", &Terrain::GetNeighbourPosX, 5, false, 0},        {"-X of 3", &Terrain::GetNeighbourNegX, 3, false, 0},
        {"-X of 4", &Terrain::GetNeighbourNegX, 4, true, 3},         {"-X of 0", &Terrain::GetNeighbourNegX, 0, false, 0},
        {"+Z of 4", &Terrain::GetNeighbourPosZ, 4, false, 0},        {"+Z of 1", &Terrain::GetNeighbourPosZ, 1, true, 4},
        {"-Z of 1", &Terrain::GetNeighbourNegZ, 1, false, 0},        {"-Z of 4", &Terrain::GetNeighbourNegZ, 4, true, 1},
        {"+X+Z of 1", &Terrain::GetNeighbourPosXPosZ, 1, true, 5},   {"+X+Z of 2", &Terrain::GetNeighbourPosXPosZ, 2, false, 0},
        {"-X-Z of 4", &Terrain::GetNeighbourNegXNegZ, 4, true, 0},   {"-X-Z of 3", &Terrain::GetNeighbourNegXNegZ, 3, false, 0},
        {"-X+Z of 2", &Terrain::GetNeighbourNegXPosZ, 2, true, 4},   {"-X+Z of 0", &Terrain::GetNeighbourNegXPosZ, 0, false, 0},
        {"+X-Z of 3", &Terrain::GetNeighbourPosXNegZ, 3, true, 1},   {"+X-Z of 5", &Terrain::GetNeighbourPosXNegZ, 5, false, 0},
        {"+X-Z of 1", &Terrain::GetNeighbourPosXNegZ, 1, false, 0},
    };
    for (const Case& c : cases)
    {
        // The output is compared only for queries that find a neighbour, so the table makes no
        // promise about its value after a refusal.
        uint32_t n     = 77;
        const bool got = (t.*c.query)(c.chunk, n);
        EXPECT_EQ(got, c.found) << c.what;
        if (c.found) { EXPECT_EQ(n, c.neighbour) << c.what; }
    }
}

TEST_F(TerrainTest, ChunkCopyStartsNewSortsAndKeepsItsMaterialLayers)
{
    Terrain t;
    int32_t a = -1, b = -1;
    ASSERT_TRUE(t.AddChunk(a) && t.AddChunk(b));
    TerrainChunk& from = *t.GetChunk(uint32_t(a));
    TerrainChunk& to   = *t.GetChunk(uint32_t(b));
    // 0x1F3 includes bits 1 and 4, which a read would clear. A copy in memory has to keep them,
    // and the write and read at the end of the test have to lose them.
    from.SetFlags(0x1F3);
    from.GetObject()->GetTransform().SetTranslation(Vector3(5, 6, 7), Transform::kGlobalSpace);
    from.SetTexture2Name(String("t2"));
    from.GetGeometry().SetSize(2);
    from.GetGeometry().SetHeight(1, 1, 4.0f);
    ASSERT_TRUE(from.GetVegetation().AddEmpty(3));
    TerrainChunkVegetation* entry = from.GetVegetation().Get(3);
    // The sort point is the one part of the entry that must not travel. The copy starts from zero
    // and so counts as not yet sorted.
    entry->lastSortPoint          = Vector3(1, 2, 3);
    TerrainVegetationInstance instance = {{1, 2, 3}, {127, 0, 0, 0, 127, 0, 0, 0, 127}, 0xAABBCCDDu, 42.0f};
    entry->instances.Add(instance);
    from.GetMaterialLayers().Add(1, 9);
    // The two chunks get different material layer keys, so the single key 5 found after the copy
    // proves that the target's table was neither replaced nor merged with the source's key 1.
    to.GetMaterialLayers().Add(5, 7);

    EXPECT_TRUE(to.CopyFrom(from));
    EXPECT_EQ(to.GetFlags(), 0x1F3u);
    EXPECT_EQ(to.GetObject()->GetTransform().GetTranslation().y, 6.0f);
    EXPECT_EQ(std::string(to.GetTextureName(2).Chars()), "t2");
    EXPECT_EQ(to.GetGeometry().GetHeight(1, 1), 4.0f);
    ASSERT_EQ(to.GetVegetation().GetCount(), 1u);
    const TerrainChunkVegetation& copy = to.GetVegetation().GetValueAt(0);
    EXPECT_TRUE(copy.lastSortPoint.IsZero());
    ASSERT_EQ(copy.instances.GetCount(), 1u);
    EXPECT_EQ(copy.instances[0].color, 0xAABBCCDDu);
    EXPECT_EQ(copy.instances[0].position[2], 3.0f);
    ASSERT_EQ(to.GetMaterialLayers().GetCount(), 1u);
    EXPECT_EQ(to.GetMaterialLayers().GetKeyAt(0), 5u);

    // Flag bits other than 1 to 4 survive a write and a read.
    to.Write(io.Writing());
    TerrainChunk back;
    EXPECT_TRUE(back.Read(io.Reading(io.Written()), 39));
    // 0x1F3 without bits 1 to 4 (mask 0x1E) is 0x1E1.
    EXPECT_EQ(back.GetFlags(), 0x1E1u);
    EXPECT_EQ(back.GetVegetation().GetValueAt(0).instances[0].color, 0xAABBCCDDu);
}

// Each case damages only the header section, where the chunk records are. A chunk list has to stop
// at the first record that cannot be read whole and keep the chunks before it, while the sections
// that follow load as usual.
TEST_F(TerrainTest, DamagedCountsEndTheirListsAndTheLoadGoesOn)
{
    TestSection s;
    s.chunks = FourChunks();
    struct Case
    {
        const char* what;
        std::string header; // replaces the header section's body
        uint32_t    chunks;
    };
    // The chunk count stands between these two parts, which lets each case claim a number of its
    // own. The rest of the header is valid.
    const std::string head = Box(0, 0, 0, 64, 1, 64);
    const std::string tail = U16(2) + U16(2) + U8(7) + U16(1) + U16(2) + U16(3);
    // The third case drops the record's last 4 bytes, its vegetation entry count of 0, and claims
    // one entry with key 7 and a billion instances that the section cannot hold. The fourth ends
    // in a name length far past the end. Neither chunk is kept, and neither number may be trusted
    // for an allocation.
    const Case cases[] = {
        {"a count of 65535 over two records", head + U16(65535) + tail + ChunkRecord(s.chunks[0], 39) + ChunkRecord(s.chunks[1], 39), 2},
        {"a record cut short", head + U16(2) + tail + ChunkRecord(s.chunks[0], 39) + ChunkRecord(s.chunks[1], 39).substr(0, 80), 1},
        {"an instance count of a billion",
         head + U16(1) + tail + ChunkRecord(s.chunks[0], 39).substr(0, ChunkRecord(s.chunks[0], 39).size() - 4) + U32(1) + U32(7) +
             U32(1000000000),
         0},
        {"a name longer than the section", head + U16(1) + tail + ChunkRecord(s.chunks[0], 39).substr(0, 110) + U32(0x7FFFFFF0u), 0},
    };
    for (const Case& c : cases)
    {
        // Every part but the last is wrapped with its own length, so the reader can find the next
        // section even when it gave up inside the header. The closing 0x20 is the terrain's flags,
        // and it reads correctly only if all sections before it were stepped over exactly.
        std::string bytes = U8(39) + Section(c.header) + Section(U16(0)) + Section(std::string(16, '\0') + U16(0)) +
                            Section(U16(1) + VegetationLayerRecord(39, {0})) + Section(U16(0)) + Section("") + U32(0x20);
        Terrain     t;
        LogCapture  log;
        t.Load(io.Reading(bytes));
        EXPECT_EQ(t.GetChunkCount(), c.chunks) << c.what;
        EXPECT_EQ(t.GetVegetationLayerCount(), 1u) << c.what << ": the next sections are read";
        EXPECT_EQ(t.GetFlags(), 0x20u) << c.what;
        EXPECT_TRUE(log.ContainsSubstring("Terrain loaded (")) << c.what;
    }
}

TEST_F(TerrainTest, RepeatedVegetationKeyKeepsItsFirstEntry)
{
    TestSection s;
    s.chunks               = {FourChunks()[0]};
    // The second entry with key 2 has two instances and the first has one, so the instance count
    // tells which was kept. The dropped instances still have to be read past, or key 5 and the
    // flags after it would come out wrong.
    s.chunks[0].vegetation = {{2, {{1, 1, 1, 0x11111111u}}}, {2, {{2, 2, 2, 0x22222222u}, {3, 3, 3, 0x33333333u}}}, {5, {}}};
    s.flags                = 0x40;
    Terrain t;
    t.Load(io.Reading(SectionBody(s)));
    const TerrainChunk::VegetationTable& veg = t.GetChunk(0)->GetVegetation();
    ASSERT_EQ(veg.GetCount(), 2u);
    ASSERT_EQ(veg.GetValueAt(0).instances.GetCount(), 1u);
    EXPECT_EQ(veg.GetValueAt(0).instances[0].color, 0x11111111u);
    EXPECT_EQ(veg.GetKeyAt(1), 5u);
    EXPECT_EQ(t.GetFlags(), 0x40u) << "the rest of the section is read in step";
}

// Each vegetation layer's index joins the table of every chunk it lists. The tables are what
// adding the indices in turn leaves: a key the chunk's record holds keeps its instances, a
// chunk listed twice or past the last chunk changes nothing more, and a layer cut short by the
// end of the section adds nothing.
TEST_F(TerrainTest, VegetationLayersLeaveWhatAddingTheirIndicesInTurnLeaves)
{
    TestSection s;
    s.chunks               = FourChunks();
    s.chunks[1].vegetation = {{7, {}}, {1, {{1, 2, 3, 0x102030FFu}}}};
    s.chunks[2].vegetation = {{9, {{4, 5, 6, 0x405060AAu}}}, {0, {}}};
    // Layer 0 lists chunk 2 twice and a chunk 40 that does not exist. Layer 2 lists its chunks in
    // falling order, so the result cannot depend on sorted lists.
    const std::vector<std::vector<uint16_t>> listed = {{2, 1, 2, 40}, {1}, {3, 2, 1, 0}, {2}};
    // This terrain loads the same chunks without any layers and then gets the indices one at a
    // time through AddEmpty. It is the reference for the load that handles the layers itself.
    Terrain inTurn;
    ASSERT_TRUE(inTurn.Load(io.Reading(SectionBody(s))));
    for (uint32_t layer = 0; layer < listed.size(); ++layer)
    {
        s.vegetationLayers.push_back(VegetationLayerRecord(s.version, listed[layer]));
        for (uint16_t c : listed[layer])
            if (TerrainChunk* chunk = inTurn.GetChunk(c)) chunk->GetVegetation().AddEmpty(layer);
    }
    // A fifth layer whose chunk list ends after its first chunk.
    const std::string cut = VegetationLayerRecord(s.version, {0, 3});
    // The cut layer lists chunk 0 completely before it breaks off. Chunk 0 must still get no key
    // 4, and only four layers are counted.
    s.vegetationLayers.push_back(cut.substr(0, cut.size() - std::string("layer").size() - 4 - 3));

    Terrain loaded;
    ASSERT_TRUE(loaded.Load(io.Reading(SectionBody(s))));
    EXPECT_EQ(loaded.GetVegetationLayerCount(), 4u);
    // Writes each table as text, with a bar per chunk and then key:instance count and the
    // instances' colours, so that one comparison covers keys, their order and their contents.
    auto tables = [](const Terrain& t) {
        std::string text;
        for (uint32_t c = 0; c < t.GetChunkCount(); ++c)
        {
            const TerrainChunk::VegetationTable& veg = t.GetChunk(c)->GetVegetation();
            text += "|";
            for (uint32_t e = 0; e < veg.GetCount(); ++e)
            {
                text += " " + std::to_string(veg.GetKeyAt(e)) + ":" + std::to_string(veg.GetValueAt(e).instances.GetCount());
                for (const TerrainVegetationInstance& i : veg.GetValueAt(e).instances) text += "/" + std::to_string(i.color);
            }
        }
        return text;
    };
    EXPECT_EQ(tables(loaded), tables(inTurn));
    // Comparing with fixed text as well keeps the test from passing when both ways are wrong
    // alike. Chunk 1 had keys 7 and 1 in its record and gains 0 and 2 from the layers; key 1 keeps
    // its instance, whose colour 0x102030FF is 270545151.
    EXPECT_EQ(tables(loaded), "| 2:0| 0:0 1:1/270545151 2:0 7:0| 0:0 2:0 3:0 9:1/1079009450| 2:0");
}

// A chunk whose own entries all have keys above the layers' indices: adding each layer's index
// as it is read moved all of them for every layer.
TEST_F(TerrainTest, VegetationLayersJoinTheirChunksInTimeProportionalToTheirEntries)
{
    auto sectionOf = [](uint32_t n) {
        TestSection s;
        s.chunks = {FourChunks()[0]};
        // These keys start at 0x10000, above any 16-bit layer index, so no layer meets an existing
        // key and every index has to go in front of all the chunk's own entries.
        for (uint32_t k = 0; k < n; ++k) s.chunks[0].vegetation.push_back({0x10000u + k, {}});
        for (uint32_t k = 0; k < n; ++k) s.vegetationLayers.push_back(VegetationLayerRecord(s.version, {0}));
        return SectionBody(s);
    };
    // Both byte strings are made before the measurement, so the cost of building them is not part
    // of it.
    const std::string small = sectionOf(1000), large = sectionOf(20000);
    uint32_t          smallCount = 0, largeCount = 0;
    auto              load = [this](const std::string& bytes, uint32_t& count) {
        Terrain t;
        t.Load(io.Reading(bytes));
        count = t.GetChunkCount() == 1 ? t.GetChunk(0)->GetVegetation().GetCount() : 0;
    };
    // The large section has 20 times the layers and entries of the small one. Work in proportion
    // to them grows about 20 times, while moving every entry for every layer would grow about 400
    // times.
    EXPECT_TRUE(CostRatio::Within("terrains of 1,000 and 20,000 vegetation layers over one chunk of as many entries",
                                  [&] { load(small, smallCount); }, [&] { load(large, largeCount); }, 20.0));
    // Each table ends with n keys of its own and n from the layers, which shows that the measured
    // loads did the whole job.
    EXPECT_EQ(smallCount, 2000u);
    EXPECT_EQ(largeCount, 40000u);
}

TEST_F(TerrainTest, NewestLayersAreKeptAsBytesOlderOnesDroppedWithAWarning)
{
    TestSection s;
    s.chunks          = FourChunks();
    s.tree            = FourChunkTree(39);
    // The text after each count is not a valid layer record. It can come back from a save only if
    // the section's bytes are kept as they are and never parsed.
    s.heightMapLayers = U16(1) + "height-map layer bytes";
    s.materialLayers  = U16(2) + "material layer bytes";
    s.curveLayers     = U16(3) + "curve layer bytes";
    {
        Terrain t;
        t.Load(io.Reading(SectionBody(s)));
        // The counts cover layers held in memory, so kept bytes do not show up in them even though
        // the section claims 2 and 3 layers.
        EXPECT_EQ(t.GetMaterialLayerCount(), 0u);
        EXPECT_EQ(t.GetCurveLayerCount(), 0u);
        t.Save(io.Writing());
        const std::string saved = io.Written();
        for (const std::string& part : {s.heightMapLayers, s.materialLayers, s.curveLayers})
            EXPECT_NE(saved.find(part), std::string::npos) << part;
        // The four material colours are written in front of the kept material layers, in the same
        // section and under one length.
        EXPECT_NE(saved.find(Section(U32(0x01020304u) + U32(0x05060708u) + U32(0x090A0B0Cu) + U32(0x0D0E0F10u) + s.materialLayers)),
                  std::string::npos);
        // Once the terrain has a layer of a kind, that kind is written from memory.
        int32_t index = -1;
        ASSERT_TRUE(t.AddCurveLayer(index));
        t.Save(io.Writing());
        EXPECT_EQ(io.Written().find(s.curveLayers), std::string::npos);
        EXPECT_NE(io.Written().find(s.materialLayers), std::string::npos);
    }
    // The tree's records depend on the version too, so the tree is made again to match the older
    // section.
    s.version = 38;
    s.tree    = FourChunkTree(38);
    LogCapture log;
    Terrain    old;
    old.Load(io.Reading(SectionBody(s)));
    EXPECT_TRUE(log.Contains("Terrain section of version 38: its height-map, material and curve layers are not kept"));
    old.Save(io.Writing());
    // All three layer strings end in these words, so one search shows that none of them was
    // written.
    EXPECT_EQ(io.Written().find("layer bytes"), std::string::npos);
}

TEST_F(TerrainTest, PointQueries)
{
    // Two chunks along x; chunk 0's heights rise along x only (10 per sample step), chunk 1 flat at 3.
    TestSection s;
    // With two samples a side the step between them is the chunk's full 32 units, so the
    // interpolated height at x = 8 is 10 x 8 / 32 = 2.5 and at x = 24 it is 7.5.
    TestChunk   rising{0, 0, 0, 32, GridRecord(2, [](int, int x) { return 10.0f * float(x); }), {}, {}};
    TestChunk   flat{0, 32, 0, 32, GridRecord(2, [](int, int) { return 3.0f; }), {}, {}};
    s.chunks = {rising, flat};
    Terrain t;
    t.Load(io.Reading(SectionBody(s)));
    ASSERT_EQ(t.GetGridColumns(), 2);
    struct Case
    {
        const char* what;
        float       x, z;
        bool        inside;
        float       height;
    };
    // The box's maximum edge counts as inside. Not-a-number has to count as outside, although it
    // compares false with either limit.
    const Case cases[] = {
        {"a quarter along x", 8, 0, true, 2.5f},
        {"the same x further along z", 8, 24, true, 2.5f},
        {"three quarters along x", 24, 16, true, 7.5f},
        {"the flat chunk", 40, 8, true, 3.0f},
        {"exactly on the box's maximum x", 64, 8, true, 3.0f},
        {"outside along x", 64.5f, 8, false, -99},
        {"outside along z", 8, -0.1f, false, -99},
        {"not a number", NAN, 8, false, -99},
    };
    for (const Case& c : cases)
    {
        // The outputs start from values no query here returns, so a refused query that wrote to
        // them would be noticed.
        float   h = -99.0f;
        Vector3 n(-9, -9, -9);
        EXPECT_EQ(t.GetHeight(c.x, c.z, h), c.inside) << c.what;
        EXPECT_NEAR(h, c.height, 1e-4f) << c.what;
        EXPECT_EQ(t.GetHeightAndNormal(c.x, c.z, h, n), c.inside) << c.what;
        EXPECT_EQ(n.x == -9.0f, !c.inside) << c.what << ": outputs untouched outside";
    }
    Vector3 normal;
    ASSERT_TRUE(t.GetNormal(40, 8, normal));
    EXPECT_EQ(normal, Vector3(0, 1, 0));
    // The nearest sample below, on the path the node meshes use.
    EXPECT_EQ(t.GetChunkTree().GetHeightAt(8, 0, false), 0.0f);
    // This path takes the sample at or below the point without interpolating. Until x reaches 32
    // that is chunk 0's first sample, with height 0, where GetHeight would give almost 10.
    EXPECT_EQ(t.GetChunkTree().GetHeightAt(31.9f, 0, false), 0.0f);
    EXPECT_EQ(t.GetChunkTree().GetHeightAt(32 - 1e-3f, 31, false), 0.0f);

    // Chunk sizes are whole units: with 32.9-unit chunks the far edge lies beyond the last
    // sample of the last column, which the nearest-sample path keeps to.
    TestSection wide;
    auto        column = [](int, int x) { return float(x); };
    wide.chunks        = {TestChunk{0, 0, 0, 32.9f, GridRecord(30, column), {}, {}}, TestChunk{0, 32.9f, 0, 32.9f, GridRecord(30, column), {}, {}}};
    Terrain w;
    w.Load(io.Reading(SectionBody(wide)));
    // The tree keeps the chunk size as a whole number, so 32.9 becomes 32. The far edge at about
    // 65.8 divided by 32 would then name a third column, which does not exist.
    EXPECT_EQ(w.GetChunkTree().GetChunkSize(), 32u);
    const float edge = w.GetBoxMax().x;
    // Both paths have to end at the last column's last sample, which is 29 in a grid of 30 samples
    // counted from 0.
    EXPECT_EQ(w.GetChunkTree().GetHeightAt(edge, 10, false), 29.0f);
    float h = 0;
    EXPECT_TRUE(w.GetHeight(edge, 10, h));
    EXPECT_EQ(h, 29.0f);
}

TEST_F(TerrainTest, QueriesWhereNoChunkLies)
{
    // Three chunks in an L: the grid is 2 x 2 with its fourth chunk missing.
    TestSection s;
    std::vector<TestChunk> chunks = FourChunks();
    chunks.pop_back();
    s.chunks = chunks;
    TestChunk bare{0, 0, 64, 32, std::string(), {}, {}}; // a fourth row without samples, apart
    Terrain   t;
    t.Load(io.Reading(SectionBody(s)));
    ASSERT_EQ(t.GetChunkCount(), 3u);
    float h = -1;
    // The point is inside the terrain's box, so the box test alone would accept it. Its chunk
    // index is 3 with only three chunks present, and the query has to refuse it instead of reading
    // past the last one.
    EXPECT_FALSE(t.GetHeight(48, 48, h)) << "column 1 + 2 x row 1 is not below the count";
    EXPECT_TRUE(t.GetHeight(16, 48, h));
    Terrain none;
    EXPECT_FALSE(none.GetHeight(0, 0, h));
    Vector3 n;
    EXPECT_FALSE(none.GetNormal(0, 0, n));

    TestSection s2;
    s2.chunks = {bare};
    Terrain empty;
    empty.Load(io.Reading(SectionBody(s2)));
    // A chunk without samples still covers its area: the point counts as inside, the height is 0
    // and the normal is zero.
    EXPECT_TRUE(empty.GetHeight(10, 70, h));
    EXPECT_EQ(h, 0.0f);
    EXPECT_EQ(empty.GetChunkTree().GetHeightAt(10, 70, false), 0.0f);
    EXPECT_EQ(empty.GetChunkTree().GetNormalAt(10, 70, false), Vector3::Zero());
}

TEST_F(TerrainTest, SettingsAndStreamingAddress)
{
    Terrain t;
    const struct
    {
        // A stored address ends in exactly one slash, so one is added only where it is missing. An
        // empty address stays empty and does not become a lone slash.
        const char* given;
        const char* stored;
    } urls[] = {{"http://host/tiles", "http://host/tiles/"}, {"http://host/tiles/", "http://host/tiles/"}, {"", ""}};
    for (const auto& u : urls)
    {
        t.SetStreamingURL(String(u.given));
        EXPECT_STREQ(t.GetStreamingURL().Chars(), u.stored) << u.given;
    }
    int32_t index = -1;
    ASSERT_TRUE(t.AddVegetationLayer(index));
    t.SetVegetationLayerVisible(0, false);
    EXPECT_EQ(t.GetVegetationLayer(0)->flags, TerrainVegetationLayer::kFlagHidden);
    // The layer is hidden at this point, so if these calls fell back to the last valid layer, the
    // first would show it again and the check below would fail.
    t.SetVegetationLayerVisible(1, true); // index equal to the count: nothing
    t.SetVegetationLayerMaxVisibleInstances(1, 5);
    t.SetVegetationLayerTextureFilteringMode(1, 4);
    EXPECT_EQ(t.GetVegetationLayer(0)->flags, TerrainVegetationLayer::kFlagHidden);
    t.SetVegetationLayerVisible(0, true);
    t.SetVegetationLayerMaxVisibleInstances(0, 5);
    t.SetVegetationLayerTextureFilteringMode(0, 4);
    EXPECT_EQ(t.GetVegetationLayer(0)->flags, 0);
    EXPECT_EQ(t.GetVegetationLayer(0)->maxVisibleInstances, 5u);
    EXPECT_EQ(t.GetVegetationLayer(0)->textureFilteringMode, 4);
    // The threshold is held by the terrain and by its tree, and the setter has to keep the two
    // equal.
    t.SetLODSwitchThreshold(0.25f);
    EXPECT_EQ(t.GetLODSwitchThreshold(), 0.25f);
    EXPECT_EQ(t.GetChunkTree().GetLODThreshold(), 0.25f);
    EXPECT_EQ(t.GetStatus(), 0.0f) << "nothing drawn yet";
}
} // namespace

// A copy saves to the original's bytes once the original's chunk boxes also span their
// grids' heights (the copy takes that range); the layers travel whether they are held as the
// section's bytes or in memory, and copying over a copy replaces it.
TEST_F(TerrainTest, CopySavesAsTheOriginalWithTheChunksHeightRanges)
{
    // The test holds the map's first reference itself. The counts further down build on it: one
    // for the test, one for the original's layer and one for the copy's.
    TerrainHeightMap* map =
        static_cast<TerrainHeightMap*>(Kernel::GetInstance().GetResourceFactory()->NewResource(kResourceTypeHeightMap, String("hills")));
    ASSERT_NE(map, nullptr);
    // The first pass leaves the three layer kinds as the section's bytes. The second adds a layer
    // of each kind in memory, so the copy has to carry real objects, with their masks and height
    // map.
    for (bool layersInMemory : {false, true})
    {
        SCOPED_TRACE(layersInMemory);
        TestSection s;
        s.chunks               = FourChunks();
        s.chunks[1].vegetation = {{0, {{1, 2, 3, 0x102030FFu}}}, {1, {{4, 5, 6, 0x405060AAu}, {7, 8, 9, 0x708090BBu}}}};
        s.chunks[3].vegetation = {{1, {{10, 11, 12, 0x01020304u}}}};
        s.vegetationLayers     = {VegetationLayerRecord(39, {1}), VegetationLayerRecord(39, {1, 3})};
        // The root is stored as 0x40 without 0x02, so the 0x42 expected on the copy's root shows
        // that the copy set 0x02 itself, as a sign that the node's mesh is still to be built.
        s.tree                 = FourChunkTree(39, 0x40);
        s.flags                = 0x1A5;
        s.heightMapLayers      = U16(1) + "height-map layer bytes";
        s.materialLayers       = U16(2) + "material layer bytes";
        s.curveLayers          = U16(3) + "curve layer bytes";
        Terrain original;
        original.Load(io.Reading(SectionBody(s)));
        if (layersInMemory)
        {
            int32_t index = -1;
            ASSERT_TRUE(original.AddMaterialLayer(index));
            original.GetMaterialLayer(0)->name = String("rock");
            ASSERT_TRUE(original.AddCurveLayer(index));
            original.GetCurveLayer(0)->name = String("road");
            ASSERT_NE(original.GetCurveLayer(0)->AddCurve(), nullptr);
            ASSERT_TRUE(original.AddHeightMapLayer(index));
            original.SetHeightMapLayerByte1(0, 0x5A);
            original.SetHeightMapLayerHeightMap(0, 1, map);
            original.AddChunkToHeightMapLayer(0, 3);
            // The mask for chunk 3 comes into being with the AddChunkToHeightMapLayer call, so it
            // can be given a size and a value only after that.
            ASSERT_TRUE(original.GetHeightMapLayer(0)->GetMasks().Get(3)->SetSize(2));
            original.GetHeightMapLayer(0)->GetMasks().Get(3)->SetValue(1, 1, 9);
        }

        Terrain copy;
        int32_t stale = -1;
        ASSERT_TRUE(copy.AddChunk(stale)); // replaced by the copy
        ASSERT_TRUE(copy.CopyFrom(original));
        ASSERT_EQ(copy.GetChunkCount(), 4u);
        for (uint32_t c = 0; c < 4; ++c)
        {
            const TerrainChunk& chunk = *copy.GetChunk(c);
            // The chunk records hold boxes from -1 to 1 in height. The copy takes the grids' real
            // range instead, such as 3 to 5.5 for chunk 3, while the original keeps its -1 until
            // it is updated further down.
            EXPECT_EQ(chunk.GetBox().min.y, chunk.GetGeometry().GetMinHeight()) << c;
            EXPECT_EQ(chunk.GetBox().max.y, chunk.GetGeometry().GetMaxHeight()) << c;
            EXPECT_EQ(chunk.GetBox().min.x, original.GetChunk(c)->GetBox().min.x) << c;
            EXPECT_EQ(chunk.GetFlags() & TerrainChunk::kFlagsModified, 0u) << "the tree took the changes over";
            EXPECT_NE(chunk.GetObject(), original.GetChunk(c)->GetObject());
        }
        EXPECT_EQ(original.GetChunk(0)->GetBox().min.y, -1.0f) << "the original is untouched";
        EXPECT_EQ(copy.GetChunk(1)->GetVegetation().GetCount(), 2u);
        EXPECT_EQ(copy.GetVegetationLayerCount(), 2u);
        EXPECT_EQ(copy.GetMaterialLayerCount(), layersInMemory ? 1u : 0u);
        ASSERT_EQ(copy.GetHeightMapLayerCount(), layersInMemory ? 1u : 0u);
        if (layersInMemory)
        {
            const TerrainHeightMapLayer& layer = *copy.GetHeightMapLayer(0);
            EXPECT_EQ(layer.byte1, 0x5A);
            EXPECT_EQ(layer.GetHeightMap(1), map);
            EXPECT_EQ(map->GetRefCount(), 3u) << "shared with one more reference";
            ASSERT_NE(layer.GetMasks().Get(3), nullptr);
            EXPECT_NE(layer.GetMasks().Get(3), original.GetHeightMapLayer(0)->GetMasks().Get(3)) << "a mask of its own";
            EXPECT_EQ(layer.GetMasks().Get(3)->GetValue(1, 1), 9);
        }

        const TerrainChunkTree& tree = copy.GetChunkTree();
        ASSERT_EQ(tree.GetNodeCount(), 5u);
        EXPECT_EQ(tree.GetTerrain(), &copy);
        EXPECT_EQ(tree.GetDepth(), 2);
        EXPECT_EQ(tree.GetNode(0)->flags, 0x42u);
        ASSERT_NE(tree.GetNode(0)->object, nullptr);
        EXPECT_NE(tree.GetNode(0)->object, original.GetChunkTree().GetNode(0)->object) << "a node object of its own";
        EXPECT_EQ(std::string(tree.GetNode(0)->textureNames[2].Chars()), "r2");
        for (uint32_t n = 1; n < 5; ++n)
        {
            const TerrainChunkTreeNode& leaf = *tree.GetNode(n);
            ASSERT_GE(leaf.chunk, 0);
            // A leaf shares the object of its chunk and does not own one, so after copying it has
            // to point to the copy's chunk object and not to the original's.
            EXPECT_EQ(leaf.object, copy.GetChunkObject(uint32_t(leaf.chunk))) << n;
            EXPECT_EQ(leaf.flags & 0x02u, 0x02u);
            EXPECT_EQ(std::string(leaf.textureNames[1].Chars()), "n" + std::to_string(leaf.chunk));
        }

        // This gives the original's chunks the height range that the copy already took. Without it
        // the chunk boxes would differ in the saved bytes.
        for (uint32_t c = 0; c < 4; ++c) original.UpdateChunkHeightRange(c);
        // The original's roots got their meshes (losing flag 0x02) and tried their textures
        // (the missing files setting the failure bits) when it was read; the copy's do so
        // when first drawn.
        for (uint32_t root : copy.GetChunkTree().GetRoots())
        {
            copy.GetChunkTree().BuildNodeGeometry(root);
            copy.GetChunkTree().LoadNodeTextures(root);
        }
        original.Save(io.Writing());
        // The bytes are copied out because the copy's save goes through the same io object.
        const std::string expected = io.Written();
        copy.Save(io.Writing());
        EXPECT_EQ(io.Written(), expected);
        if (!layersInMemory)
        {
            for (const std::string& part : {s.heightMapLayers, s.materialLayers, s.curveLayers})
                EXPECT_NE(expected.find(part), std::string::npos) << part;
        }

        // Copying over a copy replaces what it held.
        ASSERT_TRUE(copy.CopyFrom(original));
        EXPECT_EQ(copy.GetChunkCount(), 4u);
        EXPECT_EQ(copy.GetVegetationLayerCount(), 2u);
        EXPECT_EQ(copy.GetMaterialLayerCount(), layersInMemory ? 1u : 0u);
        EXPECT_EQ(copy.GetCurveLayerCount(), layersInMemory ? 1u : 0u);
        EXPECT_EQ(copy.GetHeightMapLayerCount(), layersInMemory ? 1u : 0u);
        // The second copy adds a reference for its new layer and the replaced layer gives one
        // back. A count of 4 would mean that the old layer still held its own.
        if (layersInMemory) { EXPECT_EQ(map->GetRefCount(), 3u) << "the replaced layer released its reference"; }
        EXPECT_EQ(copy.GetChunkTree().GetNodeCount(), 5u);
        EXPECT_EQ(copy.GetChunk(1)->GetVegetation().Get(1)->instances.GetCount(), 2u);
    }
    // Both terrains went out of scope with the loop body, which leaves the test's own reference.
    // It is given back before TearDown stops the kernel that made the map.
    EXPECT_EQ(map->GetRefCount(), 1u) << "both terrains released the map";
    map->Release();
}

// The chunk's height range: the chunk box takes its grid's range and the terrain box follows
// when the range widens it; pending changes reach the leaf and the nodes above it.
TEST_F(TerrainTest, HeightRangeAndChunkChangesReachTheTree)
{
    TestSection s;
    s.chunks = FourChunks();
    s.tree   = FourChunkTree(39);
    Terrain t;
    t.Load(io.Reading(SectionBody(s)));
    ASSERT_EQ(t.GetBoxMax().y, 1.0f);
    // The stored boxes reach up to 1, so chunk 3's 5.5 widens the terrain's box and the tree's box
    // with it, without a separate ComputeBounds call.
    t.UpdateChunkHeightRange(3); // heights 3 .. 5.5
    EXPECT_EQ(t.GetChunk(3)->GetBox().min.y, 3.0f);
    EXPECT_EQ(t.GetChunk(3)->GetBox().max.y, 5.5f);
    EXPECT_EQ(t.GetBoxMax().y, 5.5f);
    EXPECT_EQ(t.GetChunkTree().GetBox().max.y, 5.5f);
    t.UpdateChunkHeightRange(99); // past the chunks: nothing

    TerrainChunkTree& tree = t.GetChunkTree();
    // Chunk 1 is leaf 3 under the root.
    for (uint32_t n = 0; n < 5; ++n) tree.GetNode(n)->flags = TerrainChunkTreeNode::kFlagsTextureFailed;
    // All three failure bits were just assigned to every node, which also cleared 0x02. A changed
    // bit after this point is therefore the work of the calls below.
    t.GetChunk(1)->SetTexture1Name(String("n1-new"));
    t.SetChunkTexture1Modified(1, true);
    // The chunk's modified bits are only a message to the tree. They are cleared once the leaf and
    // its parents have taken the change over.
    EXPECT_EQ(t.GetChunk(1)->GetFlags() & TerrainChunk::kFlagsModified, 0u);
    EXPECT_EQ(std::string(tree.GetNode(3)->textureNames[1].Chars()), "n1-new");
    // A new name deserves a new attempt at loading, so the failure bit of texture 1 goes, while
    // textures 0 and 2 did not change and stay marked as failed.
    EXPECT_EQ(tree.GetNode(3)->flags, uint32_t(TerrainChunkTreeNode::kFlagTexture0Failed | TerrainChunkTreeNode::kFlagTexture2Failed));
    EXPECT_EQ(tree.GetNode(0)->flags, uint32_t(TerrainChunkTreeNode::kFlagTexture0Failed | TerrainChunkTreeNode::kFlagTexture2Failed));
    EXPECT_EQ(tree.GetNode(2)->flags, uint32_t(TerrainChunkTreeNode::kFlagsTextureFailed)) << "other leaves are left alone";
    t.SetChunkGeometryModified(1, true);
    // A geometry change marks the leaf and the root above it with 0x02. Node 2 belongs to chunk 2
    // and must stay unmarked, so that only meshes covering the changed chunk are affected.
    EXPECT_EQ(tree.GetNode(3)->flags & 0x02u, 0x02u);
    EXPECT_EQ(tree.GetNode(0)->flags & 0x02u, 0x02u);
    EXPECT_EQ(tree.GetNode(2)->flags & 0x02u, 0u);
}
