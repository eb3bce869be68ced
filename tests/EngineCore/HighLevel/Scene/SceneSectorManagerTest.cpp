#include <gtest/gtest.h>
#include <string>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "SectorTreeBytes.h"

namespace
{
class SceneSectorManagerTest : public KernelObjectsTest
{
protected:
    void Load(SceneSectorManager& manager, const std::string& section, uint8_t version = 42)
    {
        File file;
        ASSERT_TRUE(OpenBytes(file, dir, "sectors.bin", section));
        EXPECT_TRUE(manager.Load(file, version));
    }
    int32_t SectorOf(SceneSectorManager& manager, float x0, float x1, float y0 = -1.0f, float y1 = 1.0f)
    {
        Object* o = Factory().CreateObject(0, 0);
        const BoundingBox box(Vector3(x0, y0, -1.0f), Vector3(x1, y1, 1.0f));
        manager.UpdateObjectSector(o, &box);
        const int32_t sector = o->GetSectorIndex();
        o->Release();
        return sector;
    }
    // A frustum that sees what lies at x below `limit`, within 1000 on the other axes.
    static Frustum SeesBelowX(float limit)
    {
        Frustum f;
        f.planes[0] = Plane(-1.0f, 0.0f, 0.0f, limit);
        f.planes[1] = Plane(1.0f, 0.0f, 0.0f, 1000.0f);
        f.planes[2] = Plane(0.0f, 1.0f, 0.0f, 1000.0f);
        f.planes[3] = Plane(0.0f, -1.0f, 0.0f, 1000.0f);
        f.planes[4] = Plane(0.0f, 0.0f, 1.0f, 1000.0f);
        f.planes[5] = Plane(0.0f, 0.0f, -1.0f, 1000.0f);
        return f;
    }

    TempDir dir;
};
}

TEST_F(SceneSectorManagerTest, TreeFromTheSceneFileAndItsQueries)
{
    SceneSectorManager manager;
    Load(manager, SectorTreeBytes::Section());
    ASSERT_EQ(manager.GetSectorCount(), 9u);
    EXPECT_EQ(manager.GetLeafCount(), 5u);
    EXPECT_EQ(manager.GetSector(7)->depth, 3);
    EXPECT_EQ(manager.GetBounds().max.x, 500.0f);

    // Points: a point on a split goes to the upper side.
    struct PointCase
    {
        float   x;
        int32_t sector;
    };
    for (const PointCase& c : {PointCase{20, 4}, PointCase{0, 4}, PointCase{-20, 5}, PointCase{-50, 5},
                               PointCase{80, 7}, PointCase{-100, 6}, PointCase{150, -1}})
        EXPECT_EQ(manager.GetSectorAtPoint(Vector3(c.x, 0.0f, 0.0f)), c.sector) << c.x;

    // Boxes: the smallest sector holding the whole box; one that straddles a split stays above it.
    struct BoxCase
    {
        float   x0, x1;
        int32_t sector;
    };
    for (const BoxCase& c : {BoxCase{10, 20, 4}, BoxCase{0, 50, 4}, BoxCase{-1, 1, 0}, BoxCase{55, 60, 8},
                             BoxCase{49, 51, 1}, BoxCase{90, 101, -1}})
        EXPECT_EQ(SectorOf(manager, c.x0, c.x1), c.sector) << c.x0 << ".." << c.x1;
    EXPECT_EQ(SectorOf(manager, 10, 20, -100.5f, 0.0f), -1) << "outside the root on y";

    struct Related
    {
        int32_t a, b;
        bool    related;
    };
    for (const Related& c : {Related{7, 1, true}, Related{1, 7, true}, Related{7, 0, true}, Related{3, 3, true},
                             Related{-1, 5, true}, Related{7, 4, false}, Related{4, 5, false}, Related{5, 1, false}})
        EXPECT_EQ(manager.AreSectorsRelated(c.a, c.b), c.related) << c.a << " " << c.b;
}

TEST_F(SceneSectorManagerTest, VisibilityStampsOnlyWhatTheFrustumReaches)
{
    SceneSectorManager manager;
    manager.UpdateVisibility(SeesBelowX(30.0f));
    EXPECT_EQ(manager.GetFrameStamp(), 0) << "an empty tree keeps its stamp";

    Load(manager, SectorTreeBytes::Section());
    manager.UpdateVisibility(SeesBelowX(30.0f));
    ASSERT_EQ(manager.GetFrameStamp(), 1);
    for (int32_t s = 0; s < 9; ++s)
    {
        uint8_t stamp = 0xFF;
        ASSERT_TRUE(manager.GetSectorStamp(s, stamp));
        const bool reached = s != 3 && s != 7 && s != 8; // x from 50 on
        EXPECT_EQ(stamp, reached ? 1 : 0) << "sector " << s;
    }
    uint8_t stamp = 0;
    EXPECT_FALSE(manager.GetSectorStamp(9, stamp));
    EXPECT_FALSE(manager.GetSectorStamp(-1, stamp));
}

TEST_F(SceneSectorManagerTest, SetsSurviveSavingLoadingAndCopying)
{
    SceneSectorManager manager;
    Load(manager, SectorTreeBytes::Section({{4, {0, 1, 4, 8}}, {6, {6}}}));
    const uint8_t* set = manager.GetSectorPVS(4);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set[0], 0x13);
    EXPECT_EQ(set[1], 0x01);
    EXPECT_EQ(manager.GetSectorPVS(5), nullptr);

    // Save, then load into another manager: the same tree and sets.
    File out;
    ASSERT_TRUE(out.OpenForWrite(dir.File("saved.bin").c_str()));
    EXPECT_TRUE(manager.Save(out));
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(dir.ReadFile("saved.bin"), SectorTreeBytes::Section({{4, {0, 1, 4, 8}}, {6, {6}}}));

    SceneSectorManager copy;
    copy.CopyFrom(manager);
    manager.Clear();
    EXPECT_EQ(manager.GetSectorCount(), 0u);
    EXPECT_EQ(manager.GetSectorAtPoint(Vector3(0, 0, 0)), -1);
    ASSERT_EQ(copy.GetSectorCount(), 9u);
    EXPECT_EQ(copy.GetLeafCount(), 5u);
    EXPECT_EQ(copy.GetSector(8)->depth, 3);
    ASSERT_NE(copy.GetSectorPVS(6), nullptr);
    EXPECT_EQ(copy.GetSectorPVS(6)[0], 0x40);
    EXPECT_EQ(copy.GetSectorAtPoint(Vector3(60, 0, 0)), 8);

    // Trees of fewer than eight sectors carry no set.
    SceneSectorPVS small;
    small.Init();
    EXPECT_FALSE(small.Allocate(7));
    EXPECT_FALSE(small.IsPresent());
    small.SetBit(3, true);
    EXPECT_FALSE(small.GetBit(3));
}

// The section comes from a file: counts beyond its bytes, links that do not make a tree and
// sets longer than what remains end or cut the list, and every walk still ends.
TEST_F(SceneSectorManagerTest, DamagedSectionsStaySafe)
{
    const std::string good = SectorTreeBytes::Section();
    const uint32_t    countAt = 4 + 2 + 2 + 12 + 2 + 2 + 24;

    std::string huge = good;
    const uint32_t many = 0x7FFFFFFF;
    huge.replace(countAt, 4, std::string(reinterpret_cast<const char*>(&many), 4));
    SceneSectorManager a;
    Load(a, huge);
    EXPECT_EQ(a.GetSectorCount(), 9u);

    // Sector 1 names the root and itself as children; sector 2 names a child that does not
    // name it as its parent.
    std::string loops = good;
    const uint32_t recordAt = countAt + 4;
    const uint32_t record   = 45;
    const int32_t  links[2] = {0, 1};
    loops.replace(recordAt + record + 4, 8, std::string(reinterpret_cast<const char*>(links), 8));
    const int32_t stranger = 3;
    loops.replace(recordAt + 2 * record + 4, 4, std::string(reinterpret_cast<const char*>(&stranger), 4));
    SceneSectorManager b;
    Load(b, loops);
    ASSERT_EQ(b.GetSectorCount(), 9u);
    EXPECT_EQ(b.GetSector(1)->upperChild, -1);
    EXPECT_EQ(b.GetSector(2)->upperChild, -1);
    EXPECT_EQ(b.GetSectorAtPoint(Vector3(80, 0, 0)), 1);
    EXPECT_EQ(SectorOf(b, -20, -10), 2);
    b.UpdateVisibility(SeesBelowX(1000.0f));
    uint8_t stamp = 0;
    ASSERT_TRUE(b.GetSectorStamp(2, stamp));
    EXPECT_EQ(stamp, 1);

    // A set's size word beyond the bytes that remain ends the list there.
    std::string cut = good;
    const uint32_t tooLong = 1000;
    cut.replace(recordAt + record + 17, 4, std::string(reinterpret_cast<const char*>(&tooLong), 4));
    SceneSectorManager c;
    Load(c, cut);
    EXPECT_EQ(c.GetSectorCount(), 1u);
    EXPECT_EQ(c.GetSector(0)->upperChild, -1) << "its children were not read";
}
