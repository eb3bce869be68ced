#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainSectionWriter.h"
#include "EngineCore/Kernel/Kernel.h"

namespace
{
// Four 32-unit chunks at (0..32, 32..64) x (0..32, 32..64), index = column + 2 x row, box y
// -1..1, chunk i's heights i + 0.25 z + x over a 3 x 3 grid; the vegetation as given.
class TerrainEditingTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance().Init(1)); }
    void TearDown() override { Kernel::GetInstance().Shutdown(); }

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
            c.grid     = GridRecord(3, [i](int z, int x) { return float(i) + 0.25f * float(z) + float(x); });
            c.names[0] = "c" + std::to_string(i);
            if (size_t(i) < vegetation.size()) c.vegetation = vegetation[size_t(i)];
            s.chunks.push_back(c);
        }
        for (const std::vector<uint16_t>& chunks : layers) s.vegetationLayers.push_back(VegetationLayerRecord(39, chunks));
        TestTreeNode              root{-1, -1, 0x02, {"r0", "r1", "r2"}, {1, 2, 3, 4}, {0, -1, 0, 64, 1, 64}};
        std::vector<TestTreeNode> nodes = {root};
        for (int32_t c : {0, 2, 1, 3}) nodes.push_back(TestTreeNode{0, c, 0x02, {}, {-1, -1, -1, -1}, {}});
        s.tree = TreeBody({0}, nodes, 39);
        ASSERT_TRUE(t.Load(io.Reading(SectionBody(s))));
    }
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
    static uint32_t FirstColor(const TerrainChunk& chunk, uint32_t key)
    {
        const TerrainChunkVegetation* entry = chunk.GetVegetation().Get(key);
        return entry && entry->instances.GetCount() ? entry->instances[0].color : 0u;
    }

    TerrainRecordBytes io;
};

TEST_F(TerrainEditingTest, RemovingAVegetationLayerMovesTheLaterKeysDown)
{
    Terrain t;
    Load(t, {{}, {{0, {{0, 0, 0, 0xA0}}}, {1, {{0, 0, 0, 0xA1}}}, {2, {{0, 0, 0, 0xA2}, {1, 1, 1, 0xA3}}}}}, {{1}, {1}, {1}});
    t.RemoveVegetationLayer(1);
    EXPECT_EQ(t.GetVegetationLayerCount(), 2u);
    EXPECT_EQ(Keys(*t.GetChunk(1)), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(FirstColor(*t.GetChunk(1), 0), 0xA0u);
    EXPECT_EQ(FirstColor(*t.GetChunk(1), 1), 0xA2u) << "the old layer 2's instances";
    EXPECT_EQ(t.GetChunk(1)->GetVegetation().Get(1)->instances.GetCount(), 2u);
    t.RemoveVegetationLayer(5); // past the layers: nothing
    EXPECT_EQ(t.GetVegetationLayerCount(), 2u);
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
    t.GetVegetationLayer(0)->GetRenderList().AddEmpty(true);
    t.SwapVegetationLayers(0, 2);
    EXPECT_EQ(Keys(*t.GetChunk(1)), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(FirstColor(*t.GetChunk(1), 0), 0xB2u);
    EXPECT_EQ(FirstColor(*t.GetChunk(1), 2), 0xB0u);
    EXPECT_EQ(Keys(*t.GetChunk(3)), (std::vector<uint32_t>{2}));
    EXPECT_EQ(FirstColor(*t.GetChunk(3), 2), 0xB3u);
    EXPECT_EQ(std::string(t.GetVegetationLayer(2)->name.GetText()), "first");
    EXPECT_EQ(t.GetVegetationLayer(2)->GetChunks().GetCount(), 2u);
    EXPECT_EQ(t.GetVegetationLayer(2)->GetRenderList().GetCount(), 0u);
    EXPECT_EQ(t.GetVegetationLayer(0)->GetRenderList().GetCount(), 0u);
    t.SwapVegetationLayers(0, 7); // past the layers: nothing
    EXPECT_EQ(std::string(t.GetVegetationLayer(2)->name.GetText()), "first");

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
    EXPECT_EQ(std::string(t.GetMaterialLayer(0)->name.GetText()), "m2");
    EXPECT_EQ(std::string(t.GetMaterialLayer(2)->name.GetText()), "m0");
    EXPECT_EQ(MaterialKeys(*t.GetChunk(1)), (std::vector<uint32_t>{0, 2}));
    t.SwapMaterialLayers(0, 3);
    EXPECT_EQ(std::string(t.GetMaterialLayer(0)->name.GetText()), "m2");
}

TEST_F(TerrainEditingTest, ChunksJoinAndLeaveLayers)
{
    Terrain t;
    Load(t, {}, {{}, {}});
    int32_t index = -1;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.AddMaterialLayer(index));

    struct Case
    {
        const char* what;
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
        auto list  = [&](uint32_t layer) -> const TerrainLayerMask::ChunkList& {
            return c.vegetation ? t.GetVegetationLayer(layer)->GetChunks() : t.GetMaterialLayer(layer)->GetChunks();
        };
        auto masks = [&](uint32_t layer) -> const TerrainLayerMask::MaskTable& {
            return c.vegetation ? t.GetVegetationLayer(layer)->GetMasks() : t.GetMaterialLayer(layer)->GetMasks();
        };
        EXPECT_TRUE((t.*c.add)(2, 1));
        EXPECT_FALSE((t.*c.add)(2, 1)) << "the key is there already";
        EXPECT_TRUE((t.*c.add)(2, 0));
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
    t.GetChunk(3)->GetMaterialLayers().Set(2, 0x77);
    t.RemoveMaterialLayer(1);
    EXPECT_EQ(t.GetMaterialLayerCount(), 2u);
    EXPECT_EQ(MaterialKeys(*t.GetChunk(3)), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(*t.GetChunk(3)->GetMaterialLayers().Get(1), 0x77) << "the old layer 2's value";
}

TEST_F(TerrainEditingTest, VegetationInstances)
{
    Terrain t;
    Load(t, {{{0, {}}}}, {{0}});
    struct Case
    {
        float   scale;
        uint8_t alpha;
    };
    const Case cases[] = {{2.0f, 255}, {1.0f, 255}, {0.5f, 127}, {0.0f, 0}, {-3.0f, 0}};
    for (const Case& c : cases)
        EXPECT_TRUE(t.AddVegetationInstance(0, 0, Vector3(1, 2, 3), Vector3(1, 0, 0), Vector3(0.5f, -0.5f, 0.999f),
                                            Vector3(0, -1, 0.01f), c.scale, 0x11223344u))
            << c.scale;
    const Array<TerrainVegetationInstance, kMemoryTagTerrain>& instances = t.GetChunk(0)->GetVegetation().Get(0)->instances;
    ASSERT_EQ(instances.GetCount(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(instances[i].color, 0x11223300u | cases[i].alpha) << cases[i].scale;
    const int8_t axes[9] = {127, 0, 0, 63, -63, 126, 0, -127, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(instances[0].orientation[k], axes[k]) << k;
    EXPECT_EQ(instances[0].position[2], 3.0f);
    EXPECT_FALSE(t.AddVegetationInstance(0, 1, Vector3(), Vector3(), Vector3(), Vector3(), 1, 0)) << "no key 1 on the chunk";
    EXPECT_FALSE(t.AddVegetationInstance(9, 0, Vector3(), Vector3(), Vector3(), Vector3(), 1, 0)) << "no chunk 9";

    t.RemoveVegetationInstance(0, 0, 1);
    ASSERT_EQ(instances.GetCount(), 4u);
    EXPECT_EQ(instances[1].color & 0xFFu, 127u) << "the later instances move down";
    t.RemoveVegetationInstance(0, 0, 40);
    t.RemoveVegetationInstance(0, 3, 0);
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
    Object* third = t.GetChunkObject(2);
    t.RemoveChunk(1);
    ASSERT_EQ(t.GetChunkCount(), 3u);
    EXPECT_EQ(t.GetChunkObject(1), third);
    EXPECT_EQ(std::string(t.GetChunk(1)->GetTextureName(0).GetText()), "c2");
    EXPECT_EQ(FirstColor(*t.GetChunk(1), 0), 0xC2u);
    EXPECT_EQ(t.GetVegetationLayer(0)->GetChunks()[0], 2u) << "layer lists are not renumbered";
    t.RemoveChunk(3); // past the chunks
    EXPECT_EQ(t.GetChunkCount(), 3u);

    t.SetChunkBox(1, BoundingBox(Vector3(1, 2, 3), Vector3(4, 5, 6)));
    t.SetChunkPosition(1, Vector3(7, 8, 9));
    t.SetChunkTexture2Name(1, String("light"));
    t.SetChunkTexture0Name(1, String("colour"));
    EXPECT_EQ(t.GetChunk(1)->GetBox().max.z, 6.0f);
    EXPECT_EQ(t.GetChunkObject(1)->GetTransform().GetTranslation().y, 8.0f);
    EXPECT_EQ(std::string(t.GetChunk(1)->GetTextureName(2).GetText()), "light");
    EXPECT_EQ(std::string(t.GetChunk(1)->GetTextureName(0).GetText()), "colour");
    EXPECT_EQ(t.GetChunk(0)->GetBox().max.z, 32.0f) << "other chunks untouched";
    EXPECT_EQ(t.GetChunkObject(0)->GetTransform().GetTranslation().x, 16.0f);
    t.SetChunkBox(7, BoundingBox(Vector3(), Vector3()));
    t.SetChunkPosition(7, Vector3());

    t.SetNodeMeshResolution(9);
    t.SetStoredSetting(2, 77);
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
    const Case cases[] = {
        {Vector3(10, 0, 40), false, true, 2},  {Vector3(40, 0.5f, 10), false, true, 1}, {Vector3(64, 0, 64), false, true, 3},
        {Vector3(64, 0, 10), false, true, 1},  {Vector3(70, 0, 10), false, false, 0},  {Vector3(10, 0, -1), false, false, 0},
        {Vector3(10, 5, 10), false, false, 0}, {Vector3(10, 5, 10), true, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y << "," << c.point.z << " mid " << c.mid);
        uint32_t chunk = 99;
        EXPECT_EQ(t.FindChunkAtPoint(c.point, c.mid, chunk), c.found);
        if (c.found) { EXPECT_EQ(chunk, c.chunk); }
    }

    uint32_t nearest = 99;
    EXPECT_TRUE(t.FindNearestChunk(Vector3(32, 0, 32), nearest));
    EXPECT_EQ(nearest, 0u) << "the first of four equally near chunks";
    EXPECT_TRUE(t.FindNearestChunk(Vector3(50, 0, 40), nearest));
    EXPECT_EQ(nearest, 3u);

    Array<Vector3> points;
    EXPECT_FALSE(t.SampleHeightsOnCircle(Vector3(32, 7, 32), 8, 2, points));
    EXPECT_TRUE(t.SampleHeightsOnCircle(Vector3(32, 7, 32), 8, 4, points));
    ASSERT_EQ(points.GetCount(), 4u);
    for (const Vector3& p : points)
    {
        float h = 0;
        ASSERT_TRUE(t.GetHeight(p.x, p.z, h));
        EXPECT_EQ(p.y, h);
    }
    EXPECT_NEAR(points[1].z, 40.0f, 1e-4f);
    EXPECT_NEAR(points[2].x, 24.0f, 1e-4f);
    points.RemoveAll();
    EXPECT_TRUE(t.SampleHeightsOnCircle(Vector3(32, 7, 32), 100, 3, points));
    ASSERT_EQ(points.GetCount(), 3u);
    for (const Vector3& p : points) EXPECT_EQ(p.y, 7.0f) << "outside the box: the centre's height";

    Array<Terrain::QuadCorner> quad;
    EXPECT_TRUE(t.BuildQuad(1, 2, 4, 6, quad));
    ASSERT_EQ(quad.GetCount(), 4u);
    const float expected[4][5] = {{-1, 0, -1, -1, -1}, {5, 0, -1, -1, 1}, {5, 0, 3, 1, 1}, {-1, 0, 3, 1, -1}};
    for (int k = 0; k < 4; ++k)
    {
        const float got[5] = {quad[k].words[0], quad[k].words[1], quad[k].words[2], quad[k].words[6], quad[k].words[7]};
        for (int w = 0; w < 5; ++w) EXPECT_EQ(got[w], expected[k][w]) << k << " " << w;
    }

    Terrain empty;
    EXPECT_FALSE(empty.FindNearestChunk(Vector3(0, 0, 0), nearest));
    EXPECT_FALSE(empty.FindChunkAtPoint(Vector3(0, 0, 0), true, nearest));
}
TEST_F(TerrainEditingTest, CurvesAndTheirPoints)
{
    Terrain t;
    int32_t layer = -1, curve = -1;
    EXPECT_FALSE(t.AddCurve(0, curve)) << "no layer yet";
    EXPECT_EQ(curve, -1);
    ASSERT_TRUE(t.AddCurveLayer(layer));
    t.SetCurveLayerValue1(0, 2.5f);
    t.SetCurveLayerValue2(0, 3.5f);
    t.SetCurveLayerName(0, String("road"));
    t.SetCurveLayerName(4, String("none"));
    EXPECT_EQ(t.GetCurveLayer(0)->value1, 2.5f);
    EXPECT_EQ(t.GetCurveLayer(0)->value2, 3.5f);
    EXPECT_EQ(std::string(t.GetCurveLayer(0)->name.GetText()), "road");

    ASSERT_TRUE(t.AddCurve(0, curve));
    EXPECT_EQ(curve, 0);
    ASSERT_TRUE(t.AddCurve(0, curve));
    EXPECT_EQ(curve, 1);
    Curve3D& second = t.GetCurveLayer(0)->GetCurve(1);
    EXPECT_EQ(second.GetType(), 3);
    EXPECT_TRUE(t.AddCurvePoint(0, 1, Vector3(1, 2, 3)));
    EXPECT_TRUE(t.AddCurvePoint(0, 1, Vector3(4, 5, 6)));
    EXPECT_FALSE(t.AddCurvePoint(0, 2, Vector3(1, 2, 3))) << "no curve 2";
    EXPECT_FALSE(t.AddCurvePoint(3, 0, Vector3(1, 2, 3))) << "no layer 3";
    t.SetCurvePoint(0, 1, 1, Vector3(7, 8, 9));
    t.SetCurvePoint(0, 1, 5, Vector3(0, 0, 0));
    EXPECT_EQ(second.GetPoint(1).position.z, 9.0f);
    t.RemoveCurvePoint(0, 1, 0);
    t.RemoveCurvePoint(0, 1, 8);
    ASSERT_EQ(second.GetPointCount(), 1u);
    EXPECT_EQ(second.GetPoint(0).position.x, 7.0f);

    t.RemoveCurve(0, 0);
    ASSERT_EQ(t.GetCurveLayer(0)->GetCurveCount(), 1u);
    EXPECT_EQ(t.GetCurveLayer(0)->GetCurve(0).GetPointCount(), 1u) << "the later curve moved down";
    t.RemoveCurve(0, 5);
    t.RemoveCurve(2, 0);
    EXPECT_EQ(t.GetCurveLayer(0)->GetCurveCount(), 1u);

    ASSERT_TRUE(t.AddCurveLayer(layer));
    t.SetCurveLayerName(1, String("river"));
    t.SwapCurveLayers(0, 1);
    EXPECT_EQ(std::string(t.GetCurveLayer(0)->name.GetText()), "river");
    EXPECT_EQ(t.GetCurveLayer(1)->GetCurveCount(), 1u);
    t.RemoveCurveLayer(0);
    EXPECT_EQ(std::string(t.GetCurveLayer(0)->name.GetText()), "road");
    t.RemoveAllCurveLayers();
    EXPECT_EQ(t.GetCurveLayerCount(), 0u);
}
} // namespace
