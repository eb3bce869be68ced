/*
 * Writes height-map bytes as resource files, loads them through the factory, then samples,
 * resizes, saves and reloads the maps. MapFile builds the bytes; Get stores them under the load
 * path and returns a map that the caller must Release. Short, empty or overstated data must still
 * give a usable map.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include "EngineCore/HighLevel/Animation/AnimResourceFixture.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/Kernel/ResourceType.h"

namespace
{
// Height-map files in the data directory of a started kernel, read through its factory.
class TerrainHeightMapTest : public AnimResourceTest
{
protected:
    static std::string MapFile(uint16_t w, uint16_t d, const std::vector<float>& heights, int64_t count = -1, uint8_t version = 0)
    {
        // After the header come width, depth, a third 16-bit value, two bytes, the height count
        // and the heights. A count of -1 means the real number; another value makes the file claim
        // more than it holds.
        AnimBytes b;
        b.Append(ResourceHeader(version)).U16(w).U16(d).U16(3).U8(4).U8(5);
        b.U32(count < 0 ? uint32_t(heights.size()) : uint32_t(count));
        for (float h : heights) b.F32(h);
        return b;
    }
    TerrainHeightMap* Get(const std::string& name, const std::string& bytes)
    {
        Write(LoadPath(kResourceTypeHeightMap, name), bytes);
        return static_cast<TerrainHeightMap*>(factory->GetResource(kResourceTypeHeightMap, String(name.c_str())));
    }
};

TEST_F(TerrainHeightMapTest, Sampling)
{
    std::vector<float> grid;
    for (int z = 0; z < 4; ++z)
        for (int x = 0; x < 4; ++x) grid.push_back(10.0f * float(x) + 100.0f * float(z));
    struct Case
    {
        const char* what;
        uint16_t    w, d;
        std::vector<float> heights;
        float       u, v, expected;
    };
    // A sample position is u times the width: 0.125 x 4 = 0.5 lies midway between the heights 0
    // and 10, giving 5, while u 1 gives 4 and is held at column 3. Without a usable grid the
    // sample is 1.
    const Case cases[] = {
        {"0 x 0", 0, 0, {}, 0.3f, 0.6f, 1.0f},
        {"1 x 1 at 0", 1, 1, {5}, 0.0f, 0.0f, 5.0f},
        {"1 x 1 inside", 1, 1, {5}, 0.4f, 0.9f, 5.0f},
        {"1 x 1 at 1", 1, 1, {5}, 1.0f, 1.0f, 5.0f},
        {"halfway between columns 0 and 1", 4, 4, grid, 0.125f, 0.0f, 5.0f},
        {"u 0.75: column 3", 4, 4, grid, 0.75f, 0.0f, 30.0f},
        {"u 1: column 3", 4, 4, grid, 1.0f, 0.0f, 30.0f},
        {"rows like columns", 4, 4, grid, 0.0f, 0.375f, 150.0f},
        {"last row and column", 4, 4, grid, 1.0f, 1.0f, 330.0f},
        {"u below 0 is 0", 4, 4, grid, -2.0f, 0.0f, 0.0f},
        {"u above 1 is 1", 4, 4, grid, 7.0f, 0.0f, 30.0f},
        {"fewer heights than the grid", 4, 4, {1, 2, 3}, 0.5f, 0.5f, 1.0f},
        {"a zero dimension", 4, 0, grid, 0.5f, 0.5f, 1.0f},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // Living resources are shared by name, so each case takes a name of its own.
        TerrainHeightMap* map = Get("s" + std::to_string(n++), MapFile(c.w, c.d, c.heights));
        ASSERT_NE(map, nullptr) << c.what;
        EXPECT_FLOAT_EQ(map->SampleHeight(c.u, c.v), c.expected) << c.what;
        map->Release();
    }
}

TEST_F(TerrainHeightMapTest, SizeHeightsAndRange)
{
    // The 2 x 2 grid has three heights, and SetSize with equal dimensions leaves it that way. They
    // are all negative, so a range started from 0 would report a wrong upper end.
    TerrainHeightMap* map = Get("r", MapFile(2, 2, {-5, -2, -9}));
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->SetSize(2, 2));
    EXPECT_EQ(map->GetHeights().GetCount(), 3u) << "the same size changes nothing";
    float lo = 0, hi = 0;
    map->GetHeightRange(lo, hi);
    EXPECT_EQ(lo, -9.0f);
    EXPECT_EQ(hi, -2.0f);

    EXPECT_TRUE(map->SetSize(3, 2));
    EXPECT_EQ(map->GetHeights().GetCount(), 6u);
    map->Fill(4.0f);
    map->SetHeight(2, 1, 8.0f);
    // Column 3 of row 0 would be index 3 of the 6 values, so the column itself must be checked
    // against the width.
    map->SetHeight(3, 0, 99.0f); // outside: ignored
    map->SetHeight(0, 2, 99.0f);
    EXPECT_EQ(map->GetHeights()[5], 8.0f);
    map->GetHeightRange(lo, hi);
    EXPECT_EQ(lo, 4.0f);
    EXPECT_EQ(hi, 8.0f);

    EXPECT_TRUE(map->SetSize(0, 0));
    map->GetHeightRange(lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    map->Release();
}

TEST_F(TerrainHeightMapTest, SaveLoadReloadAndSharing)
{
    TerrainHeightMap* made = nullptr;
    ASSERT_TRUE(TerrainHeightMap::Create(made));
    EXPECT_EQ(made->GetKind(), uint32_t(kResourceTypeHeightMap));
    EXPECT_EQ(made->GetThirdValue(), 1);
    made->SetName(String("hm"));
    ASSERT_TRUE(made->SetSize(3, 2));
    for (uint32_t i = 0; i < 6; ++i) made->SetHeight(i % 3, i / 3, float(i) - 2.5f);
    made->SetThirdValue(77);
    made->SetFirstByte(8);
    made->SetSecondByte(9);
    std::filesystem::create_directories(dir.File(std::string("Resources/") + ResourceFactory::GetTypeFolder(kResourceTypeHeightMap)));
    ASSERT_TRUE(made->Save());
    const std::string bytes = Saved(*made);
    made->Release();
    uint32_t tagLength = 0;
    ASSERT_GT(bytes.size(), 4u);
    // The file starts with a 32-bit tag length and the tag, which puts the version byte at 4 + tag
    // length.
    std::memcpy(&tagLength, bytes.data(), 4);
    ASSERT_GT(bytes.size(), 4u + tagLength);
    EXPECT_EQ(bytes[4 + tagLength], 0) << "header version 0";

    TerrainHeightMap* map = static_cast<TerrainHeightMap*>(factory->GetResource(kResourceTypeHeightMap, String("hm")));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetWidth(), 3);
    EXPECT_EQ(map->GetDepth(), 2);
    EXPECT_EQ(map->GetThirdValue(), 77);
    EXPECT_EQ(map->GetFirstByte(), 8);
    EXPECT_EQ(map->GetSecondByte(), 9);
    ASSERT_EQ(map->GetHeights().GetCount(), 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(map->GetHeights()[i], float(i) - 2.5f);

    TerrainHeightMap* again = static_cast<TerrainHeightMap*>(factory->GetResource(kResourceTypeHeightMap, String("hm")));
    EXPECT_EQ(again, map) << "shared by name";
    again->Release();

    // Load adds the file's six heights behind the six already held, so index 6 is the first height
    // again.
    EXPECT_TRUE(map->Load());
    EXPECT_EQ(map->GetHeights().GetCount(), 12u) << "Load appends";
    EXPECT_EQ(map->GetHeights()[6], -2.5f);
    EXPECT_TRUE(map->Reload());
    EXPECT_EQ(map->GetHeights().GetCount(), 6u) << "Reload replaces";
    map->Release();
}

TEST_F(TerrainHeightMapTest, CountBeyondTheFileIsCut)
{
    // The claimed count times 4 bytes is 2 to the power of 32, which wraps to 0 in 32 bits, so the
    // count has to be limited by the data that is left.
    TerrainHeightMap* map = Get("big", MapFile(2, 1, {1.5f, 2.5f}, 0x40000000));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetHeights().GetCount(), 2u);
    EXPECT_FLOAT_EQ(map->SampleHeight(1.0f, 0.0f), 2.5f);
    map->Release();
}
} // namespace
