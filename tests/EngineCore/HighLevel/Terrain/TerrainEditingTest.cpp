/*
 * Checks the terrain's editing calls and queries: adding, removing, swapping and filling its
 * layers, changing its chunks, and finding chunks, heights, curve points and mesh hits. Most tests
 * load a small terrain of four chunks from bytes put together in memory, make an edit and then
 * read both the layer records and the chunks' keyed tables, since an edit has to keep the two in
 * step. Calls with an index past the end are mixed in and must change nothing. Where layers hold
 * maps, textures or models, reference counts show who owns what, and an inner scope destroys the
 * terrain before the last counts are read.
 */
#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/HighLevel/Terrain/TerrainSectionWriter.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
// Four 32-unit chunks at (0..32, 32..64) x (0..32, 32..64), index = column + 2 x row, box y
// -1..1, chunk i's heights i + 0.25 z + x over a 3 x 3 grid; the vegetation as given.
class TerrainEditingTest : public ::testing::Test
{
protected:
    // The kernel is started anew for each test; the resource, model and file services used below
    // are reached through it.
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance().Init(1)); }
    void TearDown() override { Kernel::GetInstance().Shutdown(); }

    // Builds a section in memory and loads it. vegetation[i] holds chunk i's entries, each a layer
    // key with its instances, and layers[i] holds the chunks that vegetation layer i lists.
    // Nothing here makes the two agree, so a test has to pass matching lists.
    void Load(Terrain& t, const std::vector<std::vector<TestVegetationEntry>>& vegetation = {},
              const std::vector<std::vector<uint16_t>>& layers = {})
    {
        TestSection s;
        for (int i = 0; i < 4; ++i)
        {
            TestChunk c{};
            c.x0       = 32.0f * float(i % 2);
            c.z0       = 32.0f * float(i / 2);
            c.size     = 32.0f;
            // The function gets the z index first and then the x index, each 0 to 2. Chunk 3's
            // last height is therefore 3 + 0.5 + 2 = 5.5.
            c.grid     = GridRecord(3, [i](int z, int x) { return float(i) + 0.25f * float(z) + float(x); });
            // The names "c0" to "c3" let tests recognise a chunk after it has moved, and double as
            // file names in the preload test.
            c.names[0] = "c" + std::to_string(i);
            // The vegetation list may be shorter than four; the chunks past its end get no
            // entries.
            if (size_t(i) < vegetation.size()) c.vegetation = vegetation[size_t(i)];
            s.chunks.push_back(c);
        }
        for (const std::vector<uint16_t>& chunks : layers) s.vegetationLayers.push_back(VegetationLayerRecord(39, chunks));
        // The tree has one root, node 0, with nodes 1 to 4 as its children. Its box spans the
        // whole terrain: 0 to 64 in x and z and -1 to 1 in height.
        TestTreeNode              root{-1, -1, 0x02, {"r0", "r1", "r2"}, {1, 2, 3, 4}, {0, -1, 0, 64, 1, 64}};
        std::vector<TestTreeNode> nodes = {root};
        // The children go down the first column and then the second, so nodes 1 to 4 hold chunks
        // 0, 2, 1 and 3. Tests that list nodes by index depend on this order.
        for (int32_t c : {0, 2, 1, 3}) nodes.push_back(TestTreeNode{0, c, 0x02, {}, {-1, -1, -1, -1}, {}});
        s.tree = TreeBody({0}, nodes, 39);
        // A failed load ends only this helper; the test itself goes on.
        ASSERT_TRUE(t.Load(io.Reading(SectionBody(s))));
    }
    // Gives the vegetation layer keys in the order the table stores them, so a comparison checks
    // their order as well as their presence.
    static std::vector<uint32_t> Keys(const TerrainChunk& chunk)
    {
        std::vector<uint32_t> keys;
        for (uint32_t i = 0; i < chunk.GetVegetation().GetCount(); ++i) keys.push_back(chunk.GetVegetation().GetKeyAt(i));
        return keys;
    }
    static std::vector<uint32_t> MaterialKeys(const TerrainChunk& chunk)
    {
        std::vector<uint32_t> keys;
        for (uint32_t i = 0; i < chunk.GetMaterialLayers().GetCount(); ++i) keys.push_back(chunk.GetMaterialLayers().GetKeyAt(i));
        return keys;
    }
    // The colour serves as a label for an entry's instances. 0 means no entry or an empty one, so
    // the tests give their instances colours other than 0.
    static uint32_t FirstColor(const TerrainChunk& chunk, uint32_t key)
    {
        const TerrainChunkVegetation* entry = chunk.GetVegetation().Get(key);
        return entry && entry->instances.GetCount() ? entry->instances[0].color : 0u;
    }

    // Shared by reading and writing; each Reading or Writing call starts it on a new job.
    TerrainRecordBytes io;
};

TEST_F(TerrainEditingTest, RemovingAVegetationLayerMovesTheLaterKeysDown)
{
    Terrain t;
    // Chunk 1 has one entry for each of the three layers, with different colours and, for layer 2,
    // two instances. That tells a moved entry from one that merely got its key.
    Load(t, {{}, {{0, {{0, 0, 0, 0xA0}}}, {1, {{0, 0, 0, 0xA1}}}, {2, {{0, 0, 0, 0xA2}, {1, 1, 1, 0xA3}}}}}, {{1}, {1}, {1}});
    // Layer indices close up after a removal, so the chunk's key 1 goes away and key 2 becomes 1.
    // Without this the chunk would point at the wrong layer.
    t.RemoveVegetationLayer(1);
    EXPECT_EQ(t.GetVegetationLayerCount(), 2u);
    EXPECT_EQ(Keys(*t.GetChunk(1)), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(FirstColor(*t.GetChunk(1), 0), 0xA0u);
    EXPECT_EQ(FirstColor(*t.GetChunk(1), 1), 0xA2u) << "the old layer 2's instances";
    EXPECT_EQ(t.GetChunk(1)->GetVegetation().Get(1)->instances.GetCount(), 2u);
    t.RemoveVegetationLayer(5); // past the layers: nothing
    EXPECT_EQ(t.GetVegetationLayerCount(), 2u);
    // The chunks' entries go together with the layers, so no key is left without a layer.
    t.RemoveAllVegetationLayers();
    EXPECT_EQ(t.GetVegetationLayerCount(), 0u);
    EXPECT_TRUE(Keys(*t.GetChunk(1)).empty());
}

TEST_F(TerrainEditingTest, SwappingLayers)
{
    Terrain t;
    // Chunk 1 holds keys 0 and 2, chunk 3 only key 0.
    Load(t, {{}, {{0, {{0, 0, 0, 0xB0}}}, {2, {{0, 0, 0, 0xB2}}}}, {}, {{0, {{0, 0, 0, 0xB3}}}}}, {{1, 3}, {}, {1}});
    t.GetVegetationLayer(0)->name = String("first");
    // Gives layer 0 a render list entry, so that the check after the swap can tell an emptied list
    // from one that had nothing in it.
    t.GetVegetationLayer(0)->GetRenderList().AddEmpty(true);
    // The layer records and the chunks' keys are swapped together. Chunk 1 has both keys and
    // exchanges its entries; chunk 3 has only key 0, which simply becomes key 2. Each instance
    // thus stays with the layer it was placed for.
    t.SwapVegetationLayers(0, 2);
    EXPECT_EQ(Keys(*t.GetChunk(1)), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(FirstColor(*t.GetChunk(1), 0), 0xB2u);
    EXPECT_EQ(FirstColor(*t.GetChunk(1), 2), 0xB0u);
    EXPECT_EQ(Keys(*t.GetChunk(3)), (std::vector<uint32_t>{2}));
    EXPECT_EQ(FirstColor(*t.GetChunk(3), 2), 0xB3u);
    EXPECT_EQ(std::string(t.GetVegetationLayer(2)->name.Chars()), "first");
    // The chunk list moves with its record: old layer 0 listed chunks 1 and 3.
    EXPECT_EQ(t.GetVegetationLayer(2)->GetChunks().GetCount(), 2u);
    // Render lists do not travel with the records; both layers come out of the swap with empty
    // ones.
    EXPECT_EQ(t.GetVegetationLayer(2)->GetRenderList().GetCount(), 0u);
    EXPECT_EQ(t.GetVegetationLayer(0)->GetRenderList().GetCount(), 0u);
    t.SwapVegetationLayers(0, 7); // past the layers: nothing
    EXPECT_EQ(std::string(t.GetVegetationLayer(2)->name.Chars()), "first");

    // Material layers: the records change places, the chunks' keys stay.
    int32_t index = -1;
    for (const char* name : {"m0", "m1", "m2"})
    {
        ASSERT_TRUE(t.AddMaterialLayer(index));
        t.GetMaterialLayer(uint32_t(index))->name = String(name);
    }
    ASSERT_TRUE(t.AddChunkToMaterialLayer(1, 0));
    ASSERT_TRUE(t.AddChunkToMaterialLayer(1, 2));
    t.SwapMaterialLayers(0, 2);
    EXPECT_EQ(std::string(t.GetMaterialLayer(0)->name.Chars()), "m2");
    EXPECT_EQ(std::string(t.GetMaterialLayer(2)->name.Chars()), "m0");
    // Unlike with vegetation, a chunk's key now refers to the other record: key 0 stood for "m0"
    // and stands for "m2" after the swap.
    EXPECT_EQ(MaterialKeys(*t.GetChunk(1)), (std::vector<uint32_t>{0, 2}));
    t.SwapMaterialLayers(0, 3);
    EXPECT_EQ(std::string(t.GetMaterialLayer(0)->name.Chars()), "m2");
}

TEST_F(TerrainEditingTest, ChunksJoinAndLeaveLayers)
{
    Terrain t;
    Load(t, {}, {{}, {}});
    int32_t index = -1;
    // Three layers are added because the last part of the test removes the middle one. The index
    // is not needed here, so it is simply overwritten.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.AddMaterialLayer(index));

    struct Case
    {
        const char* what;
        // Pointers to member functions let one loop run the same steps on both kinds of layer,
        // whose add and remove calls have the same signature: chunk first, then layer.
        bool (Terrain::*add)(uint32_t, uint32_t);
        void (Terrain::*remove)(uint32_t, uint32_t);
        bool vegetation;
    };
    const Case cases[] = {{"vegetation", &Terrain::AddChunkToVegetationLayer, &Terrain::RemoveChunkFromVegetationLayer, true},
                          {"material", &Terrain::AddChunkToMaterialLayer, &Terrain::RemoveChunkFromMaterialLayer, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto keys  = [&](uint32_t chunk) { return c.vegetation ? Keys(*t.GetChunk(chunk)) : MaterialKeys(*t.GetChunk(chunk)); };
        // The return type is spelled out as a reference. With a deduced type the lambda would
        // return a copy of the list.
        auto list  = [&](uint32_t layer) -> const TerrainLayerMask::ChunkList& {
            return c.vegetation ? t.GetVegetationLayer(layer)->GetChunks() : t.GetMaterialLayer(layer)->GetChunks();
        };
        auto masks = [&](uint32_t layer) -> const TerrainLayerMask::MaskTable& {
            return c.vegetation ? t.GetVegetationLayer(layer)->GetMasks() : t.GetMaterialLayer(layer)->GetMasks();
        };
        // Adding touches three places: the chunk's key table, the layer's chunk list and the
        // layer's mask table. The checks below look at each, and again after the removal.
        EXPECT_TRUE((t.*c.add)(2, 1));
        // Refused without adding a second list entry, which the count of 1 below confirms.
        EXPECT_FALSE((t.*c.add)(2, 1)) << "the key is there already";
        EXPECT_TRUE((t.*c.add)(2, 0));
        // Key 1 was added before key 0, yet the keys read back in ascending order.
        EXPECT_EQ(keys(2), (std::vector<uint32_t>{0, 1}));
        ASSERT_EQ(list(1).GetCount(), 1u);
        EXPECT_EQ(list(1)[0], 2u);
        ASSERT_NE(masks(1).Get(2), nullptr);
        EXPECT_EQ(masks(1).Get(2)->GetSize(), 0) << "an empty mask";
        EXPECT_FALSE((t.*c.add)(9, 1)) << "no such chunk";
        EXPECT_FALSE((t.*c.add)(2, 9)) << "no such layer";
        (t.*c.remove)(2, 1);
        EXPECT_EQ(keys(2), (std::vector<uint32_t>{0}));
        EXPECT_EQ(list(1).GetCount(), 0u);
        EXPECT_EQ(masks(1).Get(2), nullptr);
        (t.*c.remove)(2, 9); // no such layer: nothing
        EXPECT_EQ(keys(2), (std::vector<uint32_t>{0}));
        (t.*c.remove)(2, 0);
    }

    // Removing material layer 1 of three renumbers the chunks' keys like the vegetation's.
    for (uint32_t layer = 0; layer < 3; ++layer) ASSERT_TRUE(t.AddChunkToMaterialLayer(3, layer));
    // Marks the value stored under key 2, so that it can be recognised under key 1 afterwards.
    t.GetChunk(3)->GetMaterialLayers().Set(2, 0x77);
    t.RemoveMaterialLayer(1);
    EXPECT_EQ(t.GetMaterialLayerCount(), 2u);
    EXPECT_EQ(MaterialKeys(*t.GetChunk(3)), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(*t.GetChunk(3)->GetMaterialLayers().Get(1), 0x77) << "the old layer 2's value";
}

TEST_F(TerrainEditingTest, VegetationInstances)
{
    Terrain t;
    // Chunk 0 starts with an entry for layer 0 that has no instances. The entry has to exist,
    // since an instance is refused on a chunk without the layer's key.
    Load(t, {{{0, {}}}}, {{0}});
    struct Case
    {
        float   scale;
        uint8_t alpha;
    };
    // The scale is held to 0 to 1 and stored as a byte: 2 gives 255, 0.5 gives 127.5, cut to 127,
    // and -3 gives 0. It takes the place of the colour's lowest byte, so the 0x44 passed in is
    // lost.
    const Case cases[] = {{2.0f, 255}, {1.0f, 255}, {0.5f, 127}, {0.0f, 0}, {-3.0f, 0}};
    for (const Case& c : cases)
        EXPECT_TRUE(t.AddVegetationInstance(0, 0, Vector3(1, 2, 3), Vector3(1, 0, 0), Vector3(0.5f, -0.5f, 0.999f),
                                            Vector3(0, -1, 0.01f), c.scale, 0x11223344u))
            << c.scale;
    // A reference to the chunk's own array, so the counts read below follow every removal without
    // fetching it again.
    const Array<TerrainVegetationInstance, kMemoryTagTerrain>& instances = t.GetChunk(0)->GetVegetation().Get(0)->instances;
    ASSERT_EQ(instances.GetCount(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(instances[i].color, 0x11223300u | cases[i].alpha) << cases[i].scale;
    // The three axes are stored as signed bytes, scaled by 127 and cut toward zero: 0.5 gives 63,
    // -0.5 gives -63, 0.999 gives 126 and 0.01 gives 1.
    const int8_t axes[9] = {127, 0, 0, 63, -63, 126, 0, -127, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(instances[0].orientation[k], axes[k]) << k;
    EXPECT_EQ(instances[0].position[2], 3.0f);
    EXPECT_FALSE(t.AddVegetationInstance(0, 1, Vector3(), Vector3(), Vector3(), Vector3(), 1, 0)) << "no key 1 on the chunk";
    EXPECT_FALSE(t.AddVegetationInstance(9, 0, Vector3(), Vector3(), Vector3(), Vector3(), 1, 0)) << "no chunk 9";

    // Removes the second instance, the one of scale 1. The one of scale 0.5, with low byte 127,
    // moves into its place, so the order of the rest is kept and indices after the removed one
    // drop by one.
    t.RemovePlacedItem(0, 0, 1);
    ASSERT_EQ(instances.GetCount(), 4u);
    EXPECT_EQ(instances[1].color & 0xFFu, 127u) << "the later instances move down";
    // Instance 40 and, in the next call, key 3 do not exist. Both calls must leave the four
    // instances alone.
    t.RemovePlacedItem(0, 0, 40);
    t.RemovePlacedItem(0, 3, 0);
    EXPECT_EQ(instances.GetCount(), 4u);

    const uint32_t capacity = instances.GetCapacity();
    t.ClearChunkVegetation(0, 0);
    EXPECT_EQ(instances.GetCount(), 0u);
    EXPECT_EQ(instances.GetCapacity(), capacity) << "the storage stays";
}

TEST_F(TerrainEditingTest, ChunkEdits)
{
    Terrain t;
    Load(t, {{}, {}, {{0, {{0, 0, 0, 0xC2}}}}}, {{2}});
    // Remembers the object of chunk 2 to show that the removal moves the chunk with its object
    // instead of making a new one.
    Object* third = t.GetChunkObject(2);
    // The chunks after the removed one move down: old chunk 2, with its object, texture name and
    // vegetation, becomes chunk 1.
    t.RemoveChunk(1);
    ASSERT_EQ(t.GetChunkCount(), 3u);
    EXPECT_EQ(t.GetChunkObject(1), third);
    EXPECT_EQ(std::string(t.GetChunk(1)->GetTextureName(0).Chars()), "c2");
    EXPECT_EQ(FirstColor(*t.GetChunk(1), 0), 0xC2u);
    EXPECT_EQ(t.GetVegetationLayer(0)->GetChunks()[0], 2u) << "layer lists are not renumbered";
    t.RemoveChunk(3); // past the chunks
    EXPECT_EQ(t.GetChunkCount(), 3u);

    // Index 1 now means the old chunk 2, so the setters below act on it. Chunk 0 is read
    // afterwards to show that it kept its own values.
    t.SetChunkBox(1, BoundingBox(Vector3(1, 2, 3), Vector3(4, 5, 6)));
    t.SetChunkPosition(1, Vector3(7, 8, 9));
    t.SetChunkTexture2Name(1, String("light"));
    t.SetChunkTexture0Name(1, String("colour"));
    EXPECT_EQ(t.GetChunk(1)->GetBox().max.z, 6.0f);
    EXPECT_EQ(t.GetChunkObject(1)->GetTransform().GetTranslation().y, 8.0f);
    EXPECT_EQ(std::string(t.GetChunk(1)->GetTextureName(2).Chars()), "light");
    EXPECT_EQ(std::string(t.GetChunk(1)->GetTextureName(0).Chars()), "colour");
    EXPECT_EQ(t.GetChunk(0)->GetBox().max.z, 32.0f) << "other chunks untouched";
    // Chunk 0 covers x 0 to 32 and its object stands at the centre, hence 16.
    EXPECT_EQ(t.GetChunkObject(0)->GetTransform().GetTranslation().x, 16.0f);
    // Both calls name a chunk past the end and must do nothing.
    t.SetChunkBox(7, BoundingBox(Vector3(), Vector3()));
    t.SetChunkPosition(7, Vector3());

    t.SetNodeMeshResolution(9);
    t.SetStoredSetting(2, 77);
    // Index 3 must not spill into another value; setting 2 is read back to show that it kept its
    // 77.
    t.SetStoredSetting(3, 5);
    EXPECT_EQ(t.GetNodeMeshResolution(), 9);
    EXPECT_EQ(t.GetStoredSetting(2), 77);
    t.RemoveAllChunks();
    EXPECT_EQ(t.GetChunkCount(), 0u);
}

TEST_F(TerrainEditingTest, PointQueries)
{
    Terrain t;
    Load(t);
    struct Case
    {
        Vector3 point;
        bool    mid;
        bool    found;
        uint32_t chunk;
    };
    // The chunk is column plus twice row: (10, 40) is column 0, row 1, so chunk 2. The outer edge
    // counts as inside, which is why x = 64 still finds chunks 1 and 3. Height 5 is above the
    // boxes' -1 to 1 and fails, unless mid is set: then the point's height does not matter.
    const Case cases[] = {
        {Vector3(10, 0, 40), false, true, 2},  {Vector3(40, 0.5f, 10), false, true, 1}, {Vector3(64, 0, 64), false, true, 3},
        {Vector3(64, 0, 10), false, true, 1},  {Vector3(70, 0, 10), false, false, 0},  {Vector3(10, 0, -1), false, false, 0},
        {Vector3(10, 5, 10), false, false, 0}, {Vector3(10, 5, 10), true, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y << "," << c.point.z << " mid " << c.mid);
        // 99 is no chunk index, so a call that reports success without writing its result is
        // noticed.
        uint32_t chunk = 99;
        EXPECT_EQ(t.FindChunkAtPoint(c.point, c.mid, chunk), c.found);
        if (c.found) { EXPECT_EQ(chunk, c.chunk); }
    }

    uint32_t nearest = 99;
    EXPECT_TRUE(t.FindNearestChunk(Vector3(32, 0, 32), nearest));
    EXPECT_EQ(nearest, 0u) << "the first of four equally near chunks";
    // The centre of chunk 3, (48, 48), is the closest of the four to (50, 40).
    EXPECT_TRUE(t.FindNearestChunk(Vector3(50, 0, 40), nearest));
    EXPECT_EQ(nearest, 3u);

    Array<Vector3> points;
    // Two points do not make a circle and are refused; the last call shows that three are enough.
    EXPECT_FALSE(t.SampleHeightsOnCircle(Vector3(32, 7, 32), 8, 2, points));
    EXPECT_TRUE(t.SampleHeightsOnCircle(Vector3(32, 7, 32), 8, 4, points));
    ASSERT_EQ(points.GetCount(), 4u);
    // Inside the terrain each point takes the ground's height at its own x and z, not the 7 of the
    // centre that was passed in.
    for (const Vector3& p : points)
    {
        float h = 0;
        ASSERT_TRUE(t.GetHeight(p.x, p.z, h));
        EXPECT_EQ(p.y, h);
    }
    // The points start on the +x side and turn toward +z: with four points, point 1 is at z = 32 +
    // 8 = 40 and point 2 at x = 32 - 8 = 24.
    EXPECT_NEAR(points[1].z, 40.0f, 1e-4f);
    EXPECT_NEAR(points[2].x, 24.0f, 1e-4f);
    // Emptied so that the next count covers only the points of the next call.
    points.RemoveAll();
    // With radius 100 around the centre of a terrain 64 units wide, all three points fall outside
    // it.
    EXPECT_TRUE(t.SampleHeightsOnCircle(Vector3(32, 7, 32), 100, 3, points));
    ASSERT_EQ(points.GetCount(), 3u);
    for (const Vector3& p : points) EXPECT_EQ(p.y, 7.0f) << "outside the box: the centre's height";

    Array<Terrain::QuadCorner> quad;
    EXPECT_TRUE(t.BuildQuad(1, 2, 4, 6, quad));
    ASSERT_EQ(quad.GetCount(), 4u);
    // The arguments are centre z 1, centre x 2, 4 units along z and 6 along x. So x runs over 2 ±
    // 3, from -1 to 5, and z over 1 ± 2, from -1 to 3. Word 6 is the side along z and word 7 the
    // side along x, as -1 or 1.
    const float expected[4][5] = {{-1, 0, -1, -1, -1}, {5, 0, -1, -1, 1}, {5, 0, 3, 1, 1}, {-1, 0, 3, 1, -1}};
    for (int k = 0; k < 4; ++k)
    {
        const float got[5] = {quad[k].words[0], quad[k].words[1], quad[k].words[2], quad[k].words[6], quad[k].words[7]};
        for (int w = 0; w < 5; ++w) EXPECT_EQ(got[w], expected[k][w]) << k << " " << w;
    }

    // A terrain without chunks has no nearest chunk and contains no point, so both queries report
    // failure.
    Terrain empty;
    EXPECT_FALSE(empty.FindNearestChunk(Vector3(0, 0, 0), nearest));
    EXPECT_FALSE(empty.FindChunkAtPoint(Vector3(0, 0, 0), true, nearest));
}
TEST_F(TerrainEditingTest, CurvesAndTheirPoints)
{
    Terrain t;
    int32_t layer = -1, curve = -1;
    EXPECT_FALSE(t.AddCurve(0, curve)) << "no layer yet";
    // On failure the output index is -1, so a caller that reads it does not mistake it for curve
    // 0.
    EXPECT_EQ(curve, -1);
    ASSERT_TRUE(t.AddCurveLayer(layer));
    t.SetCurveLayerValue1(0, 2.5f);
    t.SetCurveLayerValue2(0, 3.5f);
    t.SetCurveLayerName(0, String("road"));
    t.SetCurveLayerName(4, String("none"));
    EXPECT_EQ(t.GetCurveLayer(0)->value1, 2.5f);
    EXPECT_EQ(t.GetCurveLayer(0)->value2, 3.5f);
    EXPECT_EQ(std::string(t.GetCurveLayer(0)->name.Chars()), "road");

    ASSERT_TRUE(t.AddCurve(0, curve));
    EXPECT_EQ(curve, 0);
    ASSERT_TRUE(t.AddCurve(0, curve));
    EXPECT_EQ(curve, 1);
    // This reference is used only up to the removal of curve 0 below. After that the second curve
    // has another index and is fetched again.
    Curve3D& second = t.GetCurveLayer(0)->GetCurve(1);
    EXPECT_EQ(second.GetType(), 3);
    EXPECT_TRUE(t.AddCurvePoint(0, 1, Vector3(1, 2, 3)));
    EXPECT_TRUE(t.AddCurvePoint(0, 1, Vector3(4, 5, 6)));
    EXPECT_FALSE(t.AddCurvePoint(0, 2, Vector3(1, 2, 3))) << "no curve 2";
    EXPECT_FALSE(t.AddCurvePoint(3, 0, Vector3(1, 2, 3))) << "no layer 3";
    // The indices are layer, curve and point. The next call names point 5 of two and must change
    // nothing.
    t.SetCurvePoint(0, 1, 1, Vector3(7, 8, 9));
    t.SetCurvePoint(0, 1, 5, Vector3(0, 0, 0));
    EXPECT_EQ(second.GetPoint(1).position.z, 9.0f);
    t.RemoveCurvePoint(0, 1, 0);
    t.RemoveCurvePoint(0, 1, 8);
    ASSERT_EQ(second.GetPointCount(), 1u);
    // Point 0 was removed, so the changed point (7, 8, 9) has moved down to index 0.
    EXPECT_EQ(second.GetPoint(0).position.x, 7.0f);

    t.RemoveCurve(0, 0);
    ASSERT_EQ(t.GetCurveLayer(0)->GetCurveCount(), 1u);
    // Curve 0 had no points and curve 1 has one left, so the count tells which of them remained.
    EXPECT_EQ(t.GetCurveLayer(0)->GetCurve(0).GetPointCount(), 1u) << "the later curve moved down";
    t.RemoveCurve(0, 5);
    t.RemoveCurve(2, 0);
    EXPECT_EQ(t.GetCurveLayer(0)->GetCurveCount(), 1u);

    ASSERT_TRUE(t.AddCurveLayer(layer));
    t.SetCurveLayerName(1, String("river"));
    // The whole record changes places, curves included: "road" and its one curve go to index 1.
    t.SwapCurveLayers(0, 1);
    EXPECT_EQ(std::string(t.GetCurveLayer(0)->name.Chars()), "river");
    EXPECT_EQ(t.GetCurveLayer(1)->GetCurveCount(), 1u);
    t.RemoveCurveLayer(0);
    // Removing "river" at index 0 moves "road" back down.
    EXPECT_EQ(std::string(t.GetCurveLayer(0)->name.Chars()), "road");
    t.RemoveAllCurveLayers();
    EXPECT_EQ(t.GetCurveLayerCount(), 0u);
}

// A new layer of each kind has its documented defaults, and the field setters store what they
// name on the layer they name only.
TEST_F(TerrainEditingTest, NewLayersDefaultsAndFieldSetters)
{
    Terrain t;
    int32_t index = -1;
    ASSERT_TRUE(t.AddHeightMapLayer(index));
    EXPECT_EQ(index, 0);
    const TerrainHeightMapLayer& h = *t.GetHeightMapLayer(0);
    // The bytes are joined with OR, so a single comparison shows that all three are 0.
    EXPECT_EQ(h.byte0 | h.byte1 | h.byte2, 0);
    // Compared as bit patterns, which is stricter than comparing floats: -0 would equal 0 as a
    // float but has other bits. The first four stand for 1, 0.5, FLT_MIN and FLT_MAX, and the
    // FLT_MIN and FLT_MAX pair then repeats.
    const uint32_t bits[14] = {0x3F800000u, 0x3F000000u, 0x00800000u, 0x7F7FFFFFu, 0x00800000u, 0x7F7FFFFFu, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 14; ++i)
    {
        uint32_t got = 0;
        std::memcpy(&got, &h.parameters[i], 4);
        EXPECT_EQ(got, bits[i]) << "parameter " << i;
    }
    EXPECT_EQ(h.GetHeightMap(0), nullptr);
    EXPECT_EQ(h.GetHeightMap(1), nullptr);
    EXPECT_EQ(h.GetChunks().GetCount(), 0u);

    ASSERT_TRUE(t.AddVegetationLayer(index));
    // A second layer is added so that the setters can work on layer 1 while layer 0 shows that it
    // kept its defaults.
    ASSERT_TRUE(t.AddVegetationLayer(index));
    EXPECT_EQ(index, 1);
    const TerrainVegetationLayer& v = *t.GetVegetationLayer(1);
    EXPECT_EQ(v.kind, 0);
    EXPECT_EQ(v.color, 0x808080FFu);
    // The fields are listed in the order in which the setters below fill them, so that the second
    // check can expect a plain run of numbers.
    const float vegetationDefaults[] = {v.billboardWidth, v.billboardHeight, v.parameterA, v.viewDistance, v.drawingParameter,
                                        v.parameterB,     v.parameterC,      v.parameterD, v.parameterE,   v.parameterF,
                                        v.parameterG,     v.swayAmplitude,   v.swaySpeed,  v.parameterH,   v.parameterI,
                                        v.rangeLower,     v.rangeUpper,      v.parameterJ, v.parameterK};
    const float vegetationExpected[] = {1, 1, 0.7f, 0, 0, 0.5f, 0, 1, 0, 0, 1, 0.2f, 1, 0, 0, -10000, 10000, 0, 0};
    for (size_t i = 0; i < sizeof(vegetationExpected) / sizeof(float); ++i) EXPECT_EQ(vegetationDefaults[i], vegetationExpected[i]) << i;
    EXPECT_EQ(v.maxVisibleInstances, 1000000u);
    EXPECT_EQ(v.GetTexture(), nullptr);

    ASSERT_TRUE(t.AddMaterialLayer(index));
    const TerrainMaterialLayer& m = *t.GetMaterialLayer(0);
    EXPECT_EQ(m.color, 0xFFFFFFFFu);
    const float materialDefaults[] = {m.vector0[0], m.vector0[1], m.vector1[0], m.vector1[1], m.value0, m.rangeLower, m.rangeUpper,
                                      m.value5,     m.value6,     m.value1,     m.value2,     m.value3, m.value4};
    const float materialExpected[] = {0, 0, 1, 1, 0, -10000, 10000, 0, 0, 0, 1, 0, 0};
    for (size_t i = 0; i < sizeof(materialExpected) / sizeof(float); ++i) EXPECT_EQ(materialDefaults[i], materialExpected[i]) << i;

    ASSERT_TRUE(t.AddCurveLayer(index));
    const TerrainCurveLayer& c = *t.GetCurveLayer(0);
    EXPECT_EQ(c.color, 0xFFFFFFFFu);
    EXPECT_EQ(c.value0, 0.0f);
    EXPECT_EQ(c.value1, 2.0f);
    EXPECT_EQ(c.value2, 8.0f);
    EXPECT_EQ(c.GetCurveCount(), 0u);

    // Height-map layer fields.
    t.SetHeightMapLayerByte1(0, 0x11);
    t.SetHeightMapLayerByte2(0, 0x22);
    t.SetHeightMapLayerParameter0(0, 10);
    t.SetHeightMapLayerParameter3(0, 13);
    t.SetHeightMapLayerParameter5(0, 15);
    // The index of this setter counts from parameter 6: index 0 writes parameter 6 and index 7
    // writes parameter 13, the last. Index 8 would be parameter 14 and is ignored.
    t.SetHeightMapLayerParameter(0, 0, 16);
    t.SetHeightMapLayerParameter(0, 7, 23);
    t.SetHeightMapLayerParameter(0, 8, 99); // past parameter 13: nothing
    t.SetHeightMapLayerByte1(1, 0x33);      // past the layers: nothing
    EXPECT_EQ(h.byte1, 0x11);
    EXPECT_EQ(h.byte2, 0x22);
    // Parameters 1, 2 and 4 keep their defaults, since no setter above names them.
    const float parameters[14] = {10, 0.5f, FLT_MIN, 13, FLT_MIN, 15, 16, 0, 0, 0, 0, 0, 0, 23};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(h.parameters[i], parameters[i]) << i;

    // Vegetation layer fields, on layer 1 only.
    t.SetVegetationLayerKind(1, 2);
    t.SetVegetationLayerColour(1, 0x01020304u);
    // From here each setter gets the next number, 3 to 21, so that field i of the list below has
    // to read i + 3. Two fields swapped by mistake would show at once.
    t.SetVegetationLayerBillboardSize(1, 3, 4);
    t.SetVegetationLayerParameterA(1, 5);
    t.SetVegetationLayerViewDistance(1, 6);
    t.SetVegetationLayerDrawingParameter(1, 7);
    t.SetVegetationLayerParameterB(1, 8);
    t.SetVegetationLayerParametersCToF(1, 9, 10, 11, 12);
    t.SetVegetationLayerParameterG(1, 13);
    t.SetVegetationLayerSwayAmplitude(1, 14);
    t.SetVegetationLayerSwaySpeed(1, 15);
    t.SetVegetationLayerParameterH(1, 16);
    t.SetVegetationLayerParameterI(1, 17);
    t.SetVegetationLayerRangeAndParametersJK(1, 18, 19, 20, 21);
    t.SetVegetationLayerColour(2, 0xDEADBEEFu); // past the layers: nothing
    EXPECT_EQ(v.kind, 2);
    EXPECT_EQ(v.color, 0x01020304u);
    const float vegetationSet[] = {v.billboardWidth, v.billboardHeight, v.parameterA, v.viewDistance, v.drawingParameter,
                                   v.parameterB,     v.parameterC,      v.parameterD, v.parameterE,   v.parameterF,
                                   v.parameterG,     v.swayAmplitude,   v.swaySpeed,  v.parameterH,   v.parameterI,
                                   v.rangeLower,     v.rangeUpper,      v.parameterJ, v.parameterK};
    for (int i = 0; i < 19; ++i) EXPECT_EQ(vegetationSet[i], float(i + 3)) << i;
    EXPECT_EQ(t.GetVegetationLayer(0)->color, 0x808080FFu) << "layer 0 untouched";
    EXPECT_EQ(t.GetVegetationLayer(0)->parameterK, 0.0f);

    // Material layer fields.
    t.SetMaterialLayerFlag2(0, true);
    t.SetMaterialLayerFlag3(0, true);
    // Flag 2 is set and cleared again while flag 3 is set. The remaining 0x08 shows that each flag
    // changes its own bit and leaves the other alone.
    t.SetMaterialLayerFlag2(0, false);
    t.SetMaterialLayerByte2(0, 0x44);
    t.SetMaterialLayerTexture0Name(0, String("t0"));
    t.SetMaterialLayerTexture1Name(0, String("t1"));
    t.SetMaterialLayerName(0, String("rock"));
    t.SetMaterialLayerColour(0, 0x05060708u);
    // The numbers 1 to 13 run on through these setters in the order of the list below. Values 5
    // and 6 are set together with the range, so they come before values 1 to 4 there.
    t.SetMaterialLayerVector0(0, 1, 2);
    t.SetMaterialLayerVector1(0, 3, 4);
    t.SetMaterialLayerValue0(0, 5);
    t.SetMaterialLayerRangeAndValues5To6(0, 6, 7, 8, 9);
    t.SetMaterialLayerValues1To4(0, 10, 11, 12, 13);
    t.SetMaterialLayerOption(0, 0xBEEF);
    t.SetMaterialLayerName(1, String("none")); // past the layers: nothing
    EXPECT_EQ(m.byte1, 0x08);
    EXPECT_EQ(m.byte2, 0x44);
    // The three names are joined, so one comparison covers them and shows that none was written to
    // another's field.
    EXPECT_EQ(std::string(m.texture0Name.Chars()) + m.texture1Name.Chars() + m.name.Chars(), "t0t1rock");
    EXPECT_EQ(m.color, 0x05060708u);
    const float materialSet[] = {m.vector0[0], m.vector0[1], m.vector1[0], m.vector1[1], m.value0, m.rangeLower, m.rangeUpper,
                                 m.value5,     m.value6,     m.value1,     m.value2,     m.value3, m.value4};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(materialSet[i], float(i + 1)) << i;
    EXPECT_EQ(m.option, 0xBEEF);

    // The terrain's material colours by name.
    t.SetMaterialColour0(0x10u);
    t.SetMaterialColour1(0x11u);
    t.SetMaterialColour2(0x12u);
    t.SetMaterialColour3(0x13u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(t.GetMaterialColor(i), 0x10u + i);
    t.SetStoredSetting0(5);
    t.SetStoredSetting1(6);
    t.SetStoredSetting2(7);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(t.GetStoredSetting(i), 5 + i);

    // The 65536th height-map layer is refused (the file's count is 16-bit).
    while (t.GetHeightMapLayerCount() < Terrain::kMaxLayers) ASSERT_TRUE(t.AddHeightMapLayer(index));
    EXPECT_FALSE(t.AddHeightMapLayer(index));
    EXPECT_EQ(index, -1);
}

// Height-map layers hold one reference on each height map, list chunks with masks, write their
// record and report their maps among the terrain's resources.
TEST_F(TerrainEditingTest, HeightMapLayers)
{
    ResourceFactory*  factory = Kernel::GetInstance().GetResourceFactory();
    // Each new map starts with one reference, held by the test. The counts below are therefore 1
    // plus the number of layer slots that hold the map.
    TerrainHeightMap* a = static_cast<TerrainHeightMap*>(factory->NewResource(kResourceTypeHeightMap, String("hills")));
    TerrainHeightMap* b = static_cast<TerrainHeightMap*>(factory->NewResource(kResourceTypeHeightMap, String("dunes")));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    {
        // The terrain lives in an inner block so that its destructor runs before the last count is
        // read.
        Terrain t;
        Load(t);
        int32_t index = -1;
        ASSERT_TRUE(t.AddHeightMapLayer(index));
        ASSERT_TRUE(t.AddHeightMapLayer(index));
        t.SetHeightMapLayerHeightMap(0, 0, a);
        t.SetHeightMapLayerHeightMap(0, 0, a); // the same map: no second reference
        EXPECT_EQ(a->GetRefCount(), 2u);
        t.SetHeightMapLayerHeightMap(0, 1, b);
        // Slot 1 changes from b to a. b falls back to the test's own reference, and a now has
        // three: the test's and one for each slot.
        t.SetHeightMapLayerHeightMap(0, 1, a);
        EXPECT_EQ(b->GetRefCount(), 1u) << "the replaced map is released";
        EXPECT_EQ(a->GetRefCount(), 3u);
        t.SetHeightMapLayerHeightMap(0, 1, nullptr);
        t.SetHeightMapLayerHeightMap(0, 2, b); // no slot 2
        t.SetHeightMapLayerHeightMap(5, 0, b); // no layer 5
        EXPECT_EQ(a->GetRefCount(), 2u);
        EXPECT_EQ(b->GetRefCount(), 1u);
        // Layer 1 holds b in slot 1 from here on; the later checks on the record count, the
        // resource list and the renumbering use it.
        t.SetHeightMapLayerHeightMap(1, 1, b);

        // Here the layer comes first and the chunk second, the other way round from the vegetation
        // and material calls.
        t.AddChunkToHeightMapLayer(0, 2);
        t.AddChunkToHeightMapLayer(0, 2); // listed already
        t.AddChunkToHeightMapLayer(0, 0);
        t.AddChunkToHeightMapLayer(7, 0); // no layer 7
        TerrainHeightMapLayer& layer = *t.GetHeightMapLayer(0);
        ASSERT_EQ(layer.GetChunks().GetCount(), 2u);
        EXPECT_EQ(layer.GetChunks()[0], 2u);
        ASSERT_NE(layer.GetMasks().Get(2), nullptr);
        EXPECT_EQ(layer.GetMasks().Get(2)->GetSize(), 0);
        // Gives chunk 0's mask a size of 1, so that the record written below contains a mask with
        // data as well as its size.
        ASSERT_TRUE(layer.GetMasks().Get(0)->SetSize(1));
        t.RemoveChunkFromHeightMapLayer(0, 2);
        ASSERT_EQ(layer.GetChunks().GetCount(), 1u);
        EXPECT_EQ(layer.GetChunks()[0], 0u);
        EXPECT_EQ(layer.GetMasks().Get(2), nullptr);
        EXPECT_EQ(layer.GetMasks().GetCount(), 1u);

        // Record: bytes 1, 2, 0; 14 parameters; map 0 as kind and name, no map 1; the chunk
        // list with each chunk's mask.
        layer.byte0 = 0xA0;
        t.SetHeightMapLayerByte1(0, 0xA1);
        t.SetHeightMapLayerByte2(0, 0xA2);
        // The bytes are written in the order 1, 2, 0, and the three different values make a wrong
        // order visible.
        std::string expected = U8(0xA1) + U8(0xA2) + U8(0xA0);
        for (float p : layer.parameters) expected += F32(p);
        // Map 0 is its kind, 23, and its name; a single 0 stands for the empty slot 1. Then come
        // one listed chunk, its index 0, its mask size 1 and the mask's one byte.
        expected += U8(23) + Str("hills") + U8(0) + U16(1) + U16(0) + U8(1) + U8(0);
        ASSERT_TRUE(layer.Write(io.Writing()));
        EXPECT_EQ(io.Written(), expected);
        // The terrain's section carries both records after their count.
        t.Save(io.Writing());
        const std::string section = io.Written();
        // The count of two directly before the first record shows where the list starts and that
        // nothing stands between count and record.
        EXPECT_NE(section.find(U16(2) + expected), std::string::npos);
        EXPECT_NE(section.find(Str("dunes")), std::string::npos);

        ResourceRefList list;
        EXPECT_TRUE(t.CollectReferencedResources(kResourceTypeHeightMap, list, false, false));
        EXPECT_EQ(list.GetCount(), 2u) << "hills once, then dunes";
        ResourceRefList none;
        EXPECT_FALSE(t.CollectReferencedResources(kResourceTypeHeightMap, none, false, true)) << "layer resources left out";

        const uint32_t capacity = layer.GetChunks().GetCapacity();
        // Clears the chunk list and the masks together, since each listed chunk has a mask.
        t.ClearHeightMapLayerChunks(0);
        EXPECT_EQ(layer.GetChunks().GetCount(), 0u);
        EXPECT_EQ(layer.GetMasks().GetCount(), 0u);
        EXPECT_EQ(layer.GetChunks().GetCapacity(), capacity) << "the storage stays";

        // Slot 0 of this layer was the last to hold a, so only the test's reference is left. Layer
        // 1 moves down to index 0.
        t.RemoveHeightMapLayer(0);
        EXPECT_EQ(a->GetRefCount(), 1u) << "a removed layer releases its maps";
        ASSERT_EQ(t.GetHeightMapLayerCount(), 1u);
        EXPECT_EQ(t.GetHeightMapLayer(0)->GetHeightMap(1), b) << "the later layer moved down";
        t.RemoveHeightMapLayer(3); // past the layers: nothing
        EXPECT_EQ(t.GetHeightMapLayerCount(), 1u);
        ASSERT_TRUE(t.AddHeightMapLayer(index));
        t.RemoveAllHeightMapLayers();
        EXPECT_EQ(t.GetHeightMapLayerCount(), 0u);
        EXPECT_EQ(b->GetRefCount(), 1u);
        t.SetHeightMapLayerHeightMap(0, 0, a); // no layers left: nothing
        // A last layer holding b is left in place on purpose, so that the terrain's destructor has
        // a reference to release.
        ASSERT_TRUE(t.AddHeightMapLayer(index));
        t.SetHeightMapLayerHeightMap(0, 0, b);
        EXPECT_EQ(b->GetRefCount(), 2u);
    }
    EXPECT_EQ(b->GetRefCount(), 1u) << "the terrain's destruction releases its layers' maps";
    a->Release();
    b->Release();
}

// The vegetation layer's texture and model: one reference each, the replaced one released.
TEST_F(TerrainEditingTest, VegetationLayerTextureAndModel)
{
    Kernel&      kernel = Kernel::GetInstance();
    GFXTexture*  grass  = static_cast<GFXTexture*>(kernel.GetResourceFactory()->NewResource(kResourceTypeTexture, String("grass")));
    GFXTexture*  fern   = static_cast<GFXTexture*>(kernel.GetResourceFactory()->NewResource(kResourceTypeTexture, String("fern")));
    // Like the textures, the model starts with one reference that belongs to the test.
    ObjectModel* tree   = kernel.GetObjectModelFactory()->NewModel(0);
    ASSERT_NE(grass, nullptr);
    ASSERT_NE(fern, nullptr);
    ASSERT_NE(tree, nullptr);
    {
        Terrain t;
        int32_t index = -1;
        ASSERT_TRUE(t.AddVegetationLayer(index));
        t.SetVegetationLayerTexture(0, grass);
        // Setting the same texture again must not change the count. It also must not release the
        // texture before taking it again, which matters when the layer holds the last reference.
        t.SetVegetationLayerTexture(0, grass);
        EXPECT_EQ(grass->GetRefCount(), 2u);
        // The replaced texture goes back to the test's reference, and the new one gains the
        // layer's.
        t.SetVegetationLayerTexture(0, fern);
        EXPECT_EQ(grass->GetRefCount(), 1u);
        EXPECT_EQ(fern->GetRefCount(), 2u);
        EXPECT_EQ(t.GetVegetationLayer(0)->GetTexture(), fern);
        t.SetVegetationLayerTexture(1, grass); // no layer 1
        EXPECT_EQ(grass->GetRefCount(), 1u);

        t.SetVegetationLayerModel(0, tree);
        t.SetVegetationLayerModel(0, tree);
        EXPECT_EQ(tree->GetRefCount(), 2u);
        EXPECT_EQ(t.GetVegetationLayer(0)->GetObjectModel(), tree);
        // Null empties the slot and releases the model.
        t.SetVegetationLayerModel(0, nullptr);
        EXPECT_EQ(tree->GetRefCount(), 1u);
        EXPECT_EQ(t.GetVegetationLayer(0)->GetObjectModel(), nullptr);
        // Set once more so that the layer holds both a texture and a model when the terrain is
        // destroyed at the end of the block.
        t.SetVegetationLayerModel(0, tree);
    }
    EXPECT_EQ(fern->GetRefCount(), 1u) << "the layer's destruction releases both";
    EXPECT_EQ(tree->GetRefCount(), 1u);
    grass->Release();
    fern->Release();
    tree->Release();
}

// Setting a texture name drops the file manager's preloaded copy of the chunk's old name, and
// only when there was one.
TEST_F(TerrainEditingTest, TextureNamesDropThePreloadedCopyOfTheOldName)
{
    TempDir      dir;
    Kernel&      kernel = Kernel::GetInstance();
    FileManager* files  = kernel.GetFileManager();
    ASSERT_NE(files, nullptr);
    // With automatic start off, the test itself drives the loading by the worker passes below, so
    // the outcome does not depend on thread timing.
    files->SetAutoStart(false);
    // The files are requested by full path but asked for by bare name, which works because the
    // data path points at the temporary directory.
    kernel.SetDataPath(String((dir.Path() + "/").c_str()));
    for (const char* name : {"c0", "c1", "fresh"})
    {
        dir.WriteFile(name, std::string(64, 'x'));
        ASSERT_TRUE(files->RequestPreload(String(dir.File(name).c_str())));
    }
    // A worker pass and an Update are taken in turn, eight times for three files, so that all
    // requests are finished before the check that follows.
    for (int i = 0; i < 8; ++i)
    {
        files->RunWorkerPass();
        files->Update();
    }
    for (const char* name : {"c0", "c1", "fresh"}) ASSERT_TRUE(files->IsFilePreloaded(String(name))) << name;

    Terrain t;
    Load(t); // chunk i's texture 0 is "c<i>"; textures 1 and 2 have no names
    t.SetChunkTexture2Name(0, String("fresh"));
    EXPECT_TRUE(files->IsFilePreloaded(String("fresh"))) << "the old name was empty: nothing dropped";
    // The slot's old name was "c0", so that copy is dropped. The copy under the new name has to
    // stay, as it is the one about to be used.
    t.SetChunkTexture0Name(0, String("fresh"));
    EXPECT_FALSE(files->IsFilePreloaded(String("c0")));
    EXPECT_TRUE(files->IsFilePreloaded(String("fresh")));
    EXPECT_TRUE(files->IsFilePreloaded(String("c1"))) << "another chunk's file stays";
    // What is dropped depends only on the old name of the slot being set. Texture 0 still bears
    // the name "fresh", yet its preloaded copy goes.
    t.SetChunkTexture2Name(0, String("other"));
    EXPECT_FALSE(files->IsFilePreloaded(String("fresh")));
    EXPECT_EQ(std::string(t.GetChunk(0)->GetTextureName(0).Chars()), "fresh");
    t.SetChunkTexture0Name(4, String("x")); // no chunk 4
    EXPECT_TRUE(files->IsFilePreloaded(String("c1")));
    kernel.SetDataPath(String(""));
}

// A horizontal square of 128 x 128 units centred on the origin at height y, facing both ways.
GFXMesh* Floor(const char* name, float y)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    GFXMesh*         mesh    = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String(name)));
    GFXVertexBuffer* buffer  = nullptr;
    // Format 1 with 12 vertices. A vertex takes 32 bytes, which is the step used by the copy
    // below.
    EXPECT_TRUE(GFXVertexBuffer::Create(1, 0, 12, buffer));
    const Vector3 a(-64, y, -64), b(64, y, -64), c(64, y, 64), d(-64, y, 64);
    // Two triangles cover the square, and the same two follow with their corners in reverse order,
    // so a segment hits the floor whichever way the faces are tested.
    const Vector3 p[12] = {a, b, c, a, c, d, a, c, b, a, d, c};
    // Only the position, the first 12 bytes of each 32-byte vertex, is written.
    for (int i = 0; i < 12; ++i) std::memcpy(const_cast<uint8_t*>(buffer->GetData()) + 32 * i, &p[i], 12);
    GFXMeshSubset* subset = mesh->AddSubset();
    subset->SetVertexBuffer(buffer);
    // The subset's box has to be worked out from the vertices first, because the mesh's bounds are
    // built from the subset boxes.
    subset->UpdateBoundingBox();
    // Gives up the reference from Create; the subset goes on using the buffer through its own. The
    // returned mesh belongs to the caller, who has to release it.
    buffer->Release();
    mesh->UpdateBoundingVolumesFromSubsetBoxes();
    return mesh;
}

// The chunk mesh goes on that chunk's object with a fresh shadow material; the segment test
// over the visible nodes then finds those meshes.
TEST_F(TerrainEditingTest, ChunkMeshesAndTheSegmentAgainstTheVisibleNodes)
{
    Terrain t;
    Load(t);
    GFXMesh* low  = Floor("low", 1.0f);
    GFXMesh* high = Floor("high", 3.0f);
    // The floors are 128 units wide and centred on their chunk's object, so each reaches over the
    // whole terrain. The segments below can therefore hit both of them.
    t.SetChunkMesh(0, low);
    t.SetChunkMesh(1, high);
    t.SetChunkMesh(9, high); // no chunk 9
    for (uint32_t c : {0u, 1u})
    {
        SCOPED_TRACE(c);
        Object*          object   = t.GetChunkObject(c);
        GFXMeshInstance* instance = object->GetShapeAttributes()->GetMeshInstance();
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->GetMesh(), c == 0 ? low : high);
        GFXMaterial* material = instance->GetSubsetMaterial(0);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(std::string(material->GetName().Chars()), ResourceFactory::kTemporaryName) << "a fresh temporary material";
        EXPECT_EQ(material->GetFlags() & (GFXMaterial::kFlagShadowReceiver | GFXMaterial::kFlagShadowCaster),
                  uint32_t(GFXMaterial::kFlagShadowReceiver | GFXMaterial::kFlagShadowCaster));
        // The terrain keeps no reference of its own, so the material goes when the instance lets
        // go of it.
        EXPECT_EQ(material->GetRefCount(), 1u) << "held by the instance alone";
        // The object's bounds follow the mesh at the chunk's position.
        const Vector3 at = object->GetTransform().GetGlobalTranslation();
        // Chunk 0's object is at x 16, so its bounds start at 16 - 64 = -48. The height follows
        // the floor: 1 for the low mesh and 3 for the high one.
        EXPECT_NEAR(object->GetBoundingBox().min.x, at.x - 64.0f, 1e-3f);
        EXPECT_NEAR(object->GetBoundingBox().max.y, at.y + (c == 0 ? 1.0f : 3.0f), 1e-3f);
    }
    EXPECT_NE(t.GetChunkObject(0)->GetShapeAttributes()->GetMeshInstance()->GetSubsetMaterial(0),
              t.GetChunkObject(1)->GetShapeAttributes()->GetMeshInstance()->GetSubsetMaterial(0));
    const ObjectShapeAttributes* other = t.GetChunkObject(2)->GetShapeAttributes();
    // Either no instance or an instance without a mesh will do, since both mean that nothing was
    // put on this chunk.
    EXPECT_TRUE(!other->GetMeshInstance() || !other->GetMeshInstance()->GetMesh()) << "other chunks untouched";

    // Leaves 1 to 4 hold chunks 0, 2, 1 and 3; chunk objects sit at height 0.
    TerrainChunkTree& tree = t.GetChunkTree();
    ASSERT_EQ(tree.GetNode(1)->chunk, 0);
    ASSERT_EQ(tree.GetNode(3)->chunk, 1);
    // Fills the visible list by hand in the given order, with only the node index set. The test
    // thus controls the order, which matters for the vertical segment.
    auto show = [&](std::initializer_list<int32_t> nodes) {
        tree.GetVisibleNodes().RemoveAll(false);
        for (int32_t n : nodes)
        {
            TerrainVisibleNode entry{};
            entry.node = n;
            tree.GetVisibleNodes().Add(entry);
        }
    };
    const Ray slanted(Vector3(20, 10, 20), Vector3(30, -10, 20));
    const Ray vertical(Vector3(20, 10, 20), Vector3(20, -10, 20));
    // Along the slanted segment a height y is reached at t = (10 - y) / 20 of its 500 squared
    // length.
    auto along = [](float y) { return (10.0f - y) * (10.0f - y) / 400.0f * 500.0f; };
    struct Case
    {
        const char*                    what;
        std::initializer_list<int32_t> nodes;
        const Ray*                     segment;
        bool                           hit;
        float                          squared;
    };
    // Node 1 has the low floor and node 3 the high one. The slanted segment goes through all nodes
    // and returns the smaller 61.25. The vertical one ends at the first node that is hit, so the
    // order decides between (10 - 1) squared = 81 and (10 - 3) squared = 49.
    const Case cases[] = {
        {"nothing visible", {}, &slanted, false, 0},
        {"a node without mesh is passed over", {2, 4}, &slanted, false, 0},
        {"the smallest of all nodes' distances", {1, 2, 3}, &slanted, true, along(3.0f)},
        {"a vertical segment stops at the first node hit", {1, 3}, &vertical, true, 81.0f},
        {"the vertical segment over the higher node first", {3, 1}, &vertical, true, 49.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        show(c.nodes);
        // No squared distance is negative, so -1 shows afterwards whether the call wrote a result.
        float squared = -1.0f;
        EXPECT_EQ(t.IntersectRayWithVisibleNodes(*c.segment, squared), c.hit);
        if (c.hit) { EXPECT_NEAR(squared, c.squared, 1e-2f); }
        else { EXPECT_EQ(squared, -1.0f) << "left as it was"; }
    }
    tree.GetVisibleNodes().RemoveAll(false);
    low->Release();
    high->Release();
}

// The nearest curve point: on a straight two-point curve within the tolerance, heights ignored
// when asked, curves of fewer than two points and layers whose byte 1 has bit 0x02 passed over.
TEST_F(TerrainEditingTest, NearestCurvePoint)
{
    Terrain t;
    int32_t layer = -1, curve = -1;
    Vector3 at;
    EXPECT_FALSE(t.FindNearestCurvePoint(Vector3(0, 0, 0), 0.1f, false, layer, curve, at)) << "no layers";
    EXPECT_EQ(layer, -1);
    EXPECT_EQ(curve, -1);
    // With nothing found the point is set to FLT_MAX and both indices to -1, so old values do not
    // survive the call.
    EXPECT_EQ(at.x, FLT_MAX);

    // Layer 0 is passed over; layer 1 holds a one-point curve and the line (0, 0, 0) ..
    // (10, 10, 0).
    ASSERT_TRUE(t.AddCurveLayer(layer));
    ASSERT_TRUE(t.AddCurve(0, curve));
    // This curve runs right through (5, 0, 0), the point asked for below. It would win at distance
    // 0 if the layer's bit 0x02 did not hide it.
    t.AddCurvePoint(0, 0, Vector3(5, 0, -1));
    t.AddCurvePoint(0, 0, Vector3(5, 0, 1));
    t.GetCurveLayer(0)->byte1 = 0x02;
    ASSERT_TRUE(t.AddCurveLayer(layer));
    ASSERT_TRUE(t.AddCurve(1, curve));
    // The single point lies exactly on the query point as well, so a result on curve 1 proves that
    // a curve with one point is passed over.
    t.AddCurvePoint(1, 0, Vector3(5, 0, 0));
    ASSERT_TRUE(t.AddCurve(1, curve));
    t.AddCurvePoint(1, 1, Vector3(0, 0, 0));
    t.AddCurvePoint(1, 1, Vector3(10, 10, 0));

    struct Case
    {
        const char* what;
        Vector3     point;
        float       tolerance;
        bool        ignoreHeight;
        Vector3     expected;
        float       within;
    };
    // The line rises at 45 degrees. From (5, 0, 0) the nearest point is (2.5, 2.5, 0); without
    // heights only x counts, which gives x = 5 and so (5, 5, 0). The point in the result keeps the
    // curve's own height even then. The fourth case allows an error as large as its coarse
    // tolerance.
    const Case cases[] = {
        {"heights count", Vector3(5, 0, 0), 0.01f, false, Vector3(2.5f, 2.5f, 0), 0.02f},
        {"heights ignored", Vector3(5, 0, 0), 0.01f, true, Vector3(5, 5, 0), 0.02f},
        {"beyond the end: the end point", Vector3(20, 20, 3), 0.01f, false, Vector3(10, 10, 0), 0.02f},
        {"a coarse tolerance", Vector3(0, 10, 0), 0.5f, false, Vector3(5, 5, 0), 0.5f},
        {"a negative tolerance still ends", Vector3(5, 0, 0), -1.0f, false, Vector3(2.5f, 2.5f, 0), 1e-3f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(t.FindNearestCurvePoint(c.point, c.tolerance, c.ignoreHeight, layer, curve, at));
        // The indices count the hidden layer and the one-point curve too, so the hit is reported
        // as layer 1, curve 1.
        EXPECT_EQ(layer, 1);
        EXPECT_EQ(curve, 1);
        EXPECT_NEAR(at.x, c.expected.x, c.within);
        EXPECT_NEAR(at.y, c.expected.y, c.within);
        EXPECT_NEAR(at.z, c.expected.z, c.within);
    }
    // The same query now finds the curve of layer 0, which passes through the point, ahead of the
    // line in layer 1.
    t.GetCurveLayer(0)->byte1 = 0x01; // only bit 0x02 hides a layer
    ASSERT_TRUE(t.FindNearestCurvePoint(Vector3(5, 0, 0), 0.01f, false, layer, curve, at));
    EXPECT_EQ(layer, 0);
    EXPECT_EQ(curve, 0);
}
} // namespace
