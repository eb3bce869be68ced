/*
 * Exercises SceneSectorManager, a binary tree of axis-aligned boxes that gives objects and points
 * a sector index, stamps what a frustum reaches and keeps visibility sets per sector. The first
 * fixture passes hand-built byte sections through a file into Load, then checks queries, stamps,
 * saving, copying, damaged input and older layouts. The second derives from it, fills a Scene with
 * shapes, lights and terrain chunks, calls Sectorize and has ExpectWellFormed check links, boxes
 * and object placement. Settings are made and items added before Sectorize, because the build
 * reads both. An index of -1 means no sector throughout.
 */
#include <gtest/gtest.h>
#include <string>
#include "../Object/ObjectTestSupport.h"
#include <cfloat>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkTreeNode.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"
#include "SectorTreeBytes.h"

namespace
{
class SceneSectorManagerTest : public KernelObjectsTest
{
protected:
    // A failed ASSERT leaves only this helper, not the calling test, so a test that goes on to
    // index sectors should assert the sector count first. Load has to return true even when it
    // drops a damaged tree, since DamagedSectionsStaySafe comes through here too.
    void Load(SceneSectorManager& manager, const std::string& section, uint8_t version = 42)
    {
        File file;
        ASSERT_TRUE(OpenBytes(file, dir, "sectors.bin", section));
        EXPECT_TRUE(manager.Load(file, version));
    }
    // Places a throwaway object by the given box and returns the sector chosen, or -1 if the root
    // does not hold the box. The index is read before Release, which may destroy the object.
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
        // A point is inside a plane when normal · point + distance is not negative, here limit -
        // x. With limit 30 a box starting at x = 50 reaches at best 30 - 50 = -20 and is culled;
        // one starting at 0 reaches 30.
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
    // The section's root 0 is cut at x = 0 into 1 (upper) and 2 (lower). Sector 1 is cut at 50
    // into 3 and 4, sector 2 at -50 into 5 and 6, and sector 3 into 7 and 8. The expected indices
    // below follow from this.
    SceneSectorManager manager;
    Load(manager, SectorTreeBytes::Section());
    ASSERT_EQ(manager.GetSectorCount(), 9u);
    EXPECT_EQ(manager.GetLeafCount(), 5u);
    EXPECT_EQ(manager.GetSector(7)->depth, 3);
    // The bounds are stored apart from the tree: a point at 150 lies within 500, yet below it has
    // no sector because the root ends earlier.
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
    // Touching faces count as held, so 0..50 fits sector 4. 49..51 crosses the split at 50 and
    // stays in 1, -1..1 stays in the root, and 90..101 sticks out of the root, which gives -1 and
    // not 0.
    for (const BoxCase& c : {BoxCase{10, 20, 4}, BoxCase{0, 50, 4}, BoxCase{-1, 1, 0}, BoxCase{55, 60, 8},
                             BoxCase{49, 51, 1}, BoxCase{90, 101, -1}})
        EXPECT_EQ(SectorOf(manager, c.x0, c.x1), c.sector) << c.x0 << ".." << c.x1;
    EXPECT_EQ(SectorOf(manager, 10, 20, -100.5f, 0.0f), -1) << "outside the root on y";

    struct Related
    {
        int32_t a, b;
        bool    related;
    };
    // Related means the same sector, or one an ancestor of the other, in either order. 7 and 4
    // share the ancestor 1 but neither contains the other. An index of -1 is related to 5, so an
    // unplaced object is not ruled out.
    for (const Related& c : {Related{7, 1, true}, Related{1, 7, true}, Related{7, 0, true}, Related{3, 3, true},
                             Related{-1, 5, true}, Related{7, 4, false}, Related{4, 5, false}, Related{5, 1, false}})
        EXPECT_EQ(manager.AreSectorsRelated(c.a, c.b), c.related) << c.a << " " << c.b;
}

TEST_F(SceneSectorManagerTest, VisibilityStampsOnlyWhatTheFrustumReaches)
{
    SceneSectorManager manager;
    // Without sectors the update returns false and must not advance the stamp; that is why the
    // first update after loading gives 1.
    EXPECT_FALSE(manager.UpdateVisibility(SeesBelowX(30.0f)));
    EXPECT_EQ(manager.GetFrameStamp(), 0) << "an empty tree keeps its stamp";

    Load(manager, SectorTreeBytes::Section());
    EXPECT_TRUE(manager.UpdateVisibility(SeesBelowX(30.0f)));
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

    // x below -60 only: the root and the lower side; the upper side's subtree keeps its stamp.
    EXPECT_TRUE(manager.UpdateVisibility(SeesBelowX(-60.0f)));
    for (int32_t s : {0, 2, 6})
    {
        ASSERT_TRUE(manager.GetSectorStamp(s, stamp));
        EXPECT_EQ(stamp, 2) << s;
    }
    // Sector 5 starts at -50 and reaches at best -60 + 50 = -10, so it is culled although its
    // parent 2 is reached. All three still carry the 1 of the first update.
    for (int32_t s : {1, 4, 5})
    {
        ASSERT_TRUE(manager.GetSectorStamp(s, stamp));
        EXPECT_EQ(stamp, 1) << s;
    }
    // Two updates came before, so 254 more make 256 and the eight-bit stamp is back at 0. The
    // limit of 1000 reaches the whole tree, so sector 8 carries the current stamp too.
    for (int i = 0; i < 254; ++i) manager.UpdateVisibility(SeesBelowX(1000.0f));
    EXPECT_EQ(manager.GetFrameStamp(), 0) << "the stamp wraps after 255";
    ASSERT_TRUE(manager.GetSectorStamp(8, stamp));
    EXPECT_EQ(stamp, 0);
}

// The per-frame queries allocate nothing.
TEST_F(SceneSectorManagerTest, FrameQueriesAllocateNothing)
{
    SceneSectorManager manager;
    Load(manager, SectorTreeBytes::Section());
    // Object, box and frustum are made before the counter is read, so that only the queries fall
    // between the two readings.
    Object*           o      = Factory().CreateObject(0, 0);
    const BoundingBox box(Vector3(10, -1, -1), Vector3(20, 1, 1));
    const Frustum     frustum = SeesBelowX(30.0f);
    const uint32_t    before  = Memory::GetAllocationCount();
    int32_t           sum     = 0;
    for (int i = 0; i < 100; ++i)
    {
        manager.UpdateObjectSector(o, &box);
        sum += o->GetSectorIndex() + manager.GetSectorAtPoint(Vector3(float(i), 0, 0));
        sum += manager.ContainsPoint(Vector3(float(i), 0, 0)) + manager.AreSectorsRelated(7, i % 9);
        manager.UpdateVisibility(frustum);
    }
    EXPECT_EQ(Memory::GetAllocationCount(), before);
    EXPECT_GT(sum, 0);
    o->Release();
}

TEST_F(SceneSectorManagerTest, SettingsRatioAndClear)
{
    SceneSectorManager manager;
    struct Samples
    {
        uint16_t asked, kept;
    };
    // The count is clamped to 4..512: 3 becomes 4 and 65535 becomes 512. The 9 shows that a value
    // in range is kept as it is, not rounded to a power of two.
    for (const Samples& c : {Samples{0, 4}, Samples{3, 4}, Samples{4, 4}, Samples{9, 9}, Samples{512, 512},
                             Samples{513, 512}, Samples{65535, 512}})
    {
        manager.SetPVSSampleCount(c.asked);
        EXPECT_EQ(manager.GetPVSSampleCount(), c.kept) << c.asked;
    }
    EXPECT_EQ(manager.GetPVSCullingRatio(), 0.0f) << "no set";
    EXPECT_TRUE(manager.ContainsPoint(Vector3(9999, -9999, 0))) << "the PVS box's bounds are in it";
    EXPECT_FALSE(manager.ContainsPoint(Vector3(10000, 0, 0)));

    // Leaves 4 to 8. Leaf 4 sees itself and 8: 3 of its 4 pairs are culled; leaf 6 sees all.
    std::string section = SectorTreeBytes::Section({{4, {4, 8}}, {6, {4, 5, 6, 7, 8}}});
    // The flags are the section's first word, low byte first, so this sets the bits 1, 2 and 4.
    section[0] = 0x07; // every flag
    Load(manager, section);
    // Leaves 5, 7 and 8 have no set and are left out of both sides of the ratio, which is
    // therefore (3 + 0) / (4 + 4) and not 3 of all 20 pairs.
    EXPECT_FLOAT_EQ(manager.GetPVSCullingRatio(), 3.0f / 8.0f);
    EXPECT_EQ(manager.GetFlags(), 7u);
    manager.SetMaxItemsPerSector(5);
    // Clear drops the tree and its sets but keeps settings and bounds, so a later rebuild uses the
    // same ones. The PVS-valid bit is 4, and 7 - 4 leaves 3.
    manager.Clear();
    EXPECT_EQ(manager.GetFlags(), 3u) << "Clear drops only the PVS-valid flag";
    EXPECT_EQ(manager.GetMaxItemsPerSector(), 5);
    EXPECT_EQ(manager.GetBounds().max.x, 500.0f);
    EXPECT_EQ(manager.GetLeafCount(), 0u);
}

TEST_F(SceneSectorManagerTest, SetsSurviveSavingLoadingAndCopying)
{
    SceneSectorManager manager;
    Load(manager, SectorTreeBytes::Section({{4, {0, 1, 4, 8}}, {6, {6}}}));
    const uint8_t* set = manager.GetSectorPVS(4);
    ASSERT_NE(set, nullptr);
    // A set has one bit per sector, lowest bit first: sectors 0, 1 and 4 give 1 + 2 + 16 = 0x13,
    // and sector 8 is bit 0 of the second byte. A sector without a set yields null, not a set of
    // zeros.
    EXPECT_EQ(set[0], 0x13);
    EXPECT_EQ(set[1], 0x01);
    EXPECT_EQ(manager.GetSectorPVS(5), nullptr);

    // Save, then load into another manager: the same tree and sets.
    File out;
    ASSERT_TRUE(out.OpenForWrite(dir.File("saved.bin").c_str()));
    EXPECT_TRUE(manager.Save(out));
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(dir.ReadFile("saved.bin"), SectorTreeBytes::Section({{4, {0, 1, 4, 8}}, {6, {6}}}));

    // Gives every sector of the source the stamp 1, so the zeros read from the copy show that
    // stamps are not copied.
    manager.UpdateVisibility(SeesBelowX(1000.0f));
    SceneSectorManager copy;
    copy.CopyFrom(manager);
    for (int32_t s = 0; s < 9; ++s)
    {
        uint8_t stamp = 0xFF;
        ASSERT_TRUE(copy.GetSectorStamp(s, stamp));
        EXPECT_EQ(stamp, 0) << s;
    }
    // The source is cleared before the copy is queried, so the answers below would fail if the two
    // shared their sectors or sets.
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

TEST_F(SceneSectorManagerTest, SavingALargeTreeTakesTimeProportionalToItsBytes)
{
    // Full trees of 16,383 and 131,071 sectors (each parent i with children 2i + 1 and
    // 2i + 2, cut along x) saved through a file held in memory until it closes: the bytes
    // come back the same, and the time grows with them.
    auto section = [](uint32_t n) {
        Bytes b;
        // Header in file order: flags, two 16-bit limits with the maximum depth first, the least
        // sector size, the sample count and an ignored word, the PVS box, then the sector count.
        // The bounds come after the records.
        b.U32(0).U16(20).U16(0).F32(16.0f).F32(16.0f).F32(16.0f).U16(8).U16(1);
        b.F32(-1.0f).F32(-1.0f).F32(-1.0f).F32(1.0f).F32(1.0f).F32(1.0f);
        b.U32(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            // The count n must be odd so that a sector has both children or none. With n = 16,383
            // sector 8,190 has the children 16,381 and 16,382, and 8,191 is the first leaf. With n
            // = 4 sector 1 would be a leaf while sector 3 still named it as its parent.
            const bool    leaf  = 2 * i + 2 >= n;
            const int32_t upper = leaf ? -1 : int32_t(2 * i + 1), lower = leaf ? -1 : int32_t(2 * i + 2);
            b.Append(SectorTreeBytes::Record(i == 0 ? -1 : int32_t((i - 1) / 2), upper, lower, leaf ? 0 : 1, float(i), -100.0f, 100.0f,
                                             nullptr, n));
        }
        b.F32(-500.0f).F32(-500.0f).F32(-500.0f).F32(500.0f).F32(500.0f).F32(500.0f);
        return std::string(b);
    };
    const std::string smallBytes = section(16383), largeBytes = section(131071);
    SceneSectorManager small, large;
    Load(small, smallBytes);
    Load(large, largeBytes);
    ASSERT_EQ(large.GetSectorCount(), 131071u);
    // Opening and closing stay outside the timed lambdas, so only Save is compared. The larger
    // tree has 131,071 / 16,383, about 8, times the sectors, which is the 8.0 passed below; a cost
    // growing with the square would give about 64.
    File smallOut, largeOut;
    ASSERT_TRUE(smallOut.OpenForWrite(dir.File("small.bin").c_str(), true, 0));
    ASSERT_TRUE(largeOut.OpenForWrite(dir.File("large.bin").c_str(), true, 0));
    EXPECT_TRUE(CostRatio::Within("saving sector trees of 16,383 and 131,071 sectors", [&] { EXPECT_TRUE(small.Save(smallOut)); },
                                  [&] { EXPECT_TRUE(large.Save(largeOut)); }, 8.0));
    ASSERT_TRUE(smallOut.Close());
    ASSERT_TRUE(largeOut.Close());
    EXPECT_EQ(dir.ReadFile("large.bin"), largeBytes);
}

// The section comes from a file: a count beyond its bytes is cut to what they hold; links that
// do not make a tree, or records the section cannot hold, drop the whole tree (the scene then
// sectorizes again); a set of another size than the tree's is skipped, and the next records
// still read in step.
TEST_F(SceneSectorManagerTest, DamagedSectionsStaySafe)
{
    const std::string good = SectorTreeBytes::Section();
    // The count follows 48 bytes of header, so records start at 52. A record without a set takes
    // 45 bytes, with the parent at 0, the upper child at 4, the lower child at 8 and the set's
    // size at 17; the set's bytes come right after that size.
    const uint32_t    countAt  = 4 + 2 + 2 + 12 + 2 + 2 + 24;
    const uint32_t    recordAt = countAt + 4;
    const uint32_t    record   = 45;
    // Overwrites four bytes without changing the length. The value goes in with the machine's own
    // byte order, which must be little-endian to match the file.
    auto patch = [](std::string bytes, uint32_t at, int32_t value) {
        bytes.replace(at, 4, std::string(reinterpret_cast<const char*>(&value), 4));
        return bytes;
    };

    SceneSectorManager a;
    // Behind the nine records only the 24 bytes of bounds remain, too few for a tenth record of
    // 45. The count is therefore cut to 9 and the bounds are still read from their place.
    Load(a, patch(good, countAt, 0x7FFFFFFF));
    EXPECT_EQ(a.GetSectorCount(), 9u);
    EXPECT_EQ(a.GetBounds().max.x, 500.0f);

    struct Damage
    {
        const char* what;
        uint32_t    at;
        int32_t     value;
    };
    // Each entry breaks one field of a sound tree. Sector 1 has the children 3 and 4, so a 3 over
    // its lower child repeats the upper one, and a 3 as child of sector 2 names a sector whose
    // parent is 1. A set size of 1000 exceeds the whole section, 52 + 9 * 45 + 24 = 481 bytes.
    const Damage damages[] = {
        {"the root with a parent", recordAt, 0},
        {"a parent after its child", recordAt + 4 * record, 5},
        {"a parent that is the sector itself", recordAt + 4 * record, 4},
        {"a child that is the sector itself", recordAt + record + 4, 1},
        {"a child before the sector", recordAt + record + 4, 0},
        {"one child only", recordAt + record + 8, -1},
        {"both children the same", recordAt + record + 8, 3},
        {"a child that names another parent", recordAt + 2 * record + 4, 3},
        {"a child beyond the count", recordAt + 3 * record + 4, 9},
        {"a set longer than the section", recordAt + record + 17, 1000},
    };
    for (const Damage& d : damages)
    {
        SceneSectorManager m;
        LogCapture         log;
        Load(m, patch(good, d.at, d.value));
        EXPECT_EQ(m.GetSectorCount(), 0u) << d.what;
        EXPECT_EQ(m.GetLeafCount(), 0u) << d.what;
        EXPECT_EQ(m.GetSectorAtPoint(Vector3(0, 0, 0)), -1) << d.what;
        EXPECT_FALSE(m.UpdateVisibility(SeesBelowX(1000.0f))) << d.what;
        EXPECT_TRUE(log.ContainsSubstring("sector tree is damaged")) << d.what;
    }

    // A set of two bytes where a tree of 9 sectors takes 2 is kept; one of 3 bytes is skipped
    // whole and the sector has none, the records after it intact.
    std::string wide = SectorTreeBytes::Section({{4, {4, 8}}});
    // Steps of 45 bytes find sector 4 because no sector before it has a set. The size goes from 2
    // to 3 and one byte is inserted after the two real ones, so the section stays in step and only
    // the size is wrong for nine sectors.
    const uint32_t setAt = recordAt + 4 * record + 17;
    wide = patch(wide, setAt, 3);
    wide.insert(setAt + 4 + 2, 1, '\x7F');
    SceneSectorManager w;
    Load(w, wide);
    ASSERT_EQ(w.GetSectorCount(), 9u);
    EXPECT_EQ(w.GetSectorPVS(4), nullptr);
    // Sector 8 and the bounds lie after the oversized set; their right values show that all 3
    // bytes were stepped over.
    EXPECT_EQ(w.GetSector(8)->box.min.x, 50.0f);
    EXPECT_EQ(w.GetBounds().max.x, 500.0f);
}

// Older files: before version 39 the bounds are not stored, before 35 neither the PVS settings,
// before 30 nor the flags; what is not stored stays as it was.
TEST_F(SceneSectorManagerTest, OlderSectionsLeaveWhatTheyDoNotStore)
{
    const std::string full = SectorTreeBytes::Section({}, 300.0f);
    const uint32_t    pvsAt = 4 + 2 + 2 + 12; // sample count, the ignored word, the box
    // Each older layout is cut from the next newer one: 24 bytes of bounds off the end, then 4 +
    // 24 bytes of PVS settings at offset 20, then the 4 bytes of flags at the front.
    std::string v38 = full.substr(0, full.size() - 24);
    std::string v34 = v38.substr(0, pvsAt) + v38.substr(pvsAt + 4 + 24);
    std::string v29 = v34.substr(4);
    // The explicit length keeps the zero bytes, at which a plain C string would end. The value 2
    // is the bit for splitting at item bounds, with the terrain-bounds bit clear.
    v38.replace(0, 4, std::string("\x02\0\0\0", 4));
    v34.replace(0, 4, std::string("\x02\0\0\0", 4));
    struct Case
    {
        uint8_t            version;
        const std::string* bytes;
        bool               flags, pvs, bounds;
    };
    for (const Case& c : {Case{42, &full, true, true, true}, Case{38, &v38, true, true, false},
                          Case{34, &v34, true, false, false}, Case{29, &v29, false, false, false}})
    {
        SceneSectorManager m;
        // These values differ from the file's, so the getters show whether a field was read or
        // left alone: 100 samples against 8, bounds ending at 7 against 500. The PVS box is left
        // at its default of 9999, against 300 in the file.
        m.SetPVSSampleCount(100);
        m.SetSplitAtItemBounds(true);
        m.SetUseTerrainBounds(true);
        m.SetBounds(BoundingBox(Vector3(-7, -7, -7), Vector3(7, 7, 7)));
        std::string bytes = *c.bytes;
        if (c.version == 42) bytes.replace(0, 4, std::string("\x02\0\0\0", 4));
        Load(m, bytes, c.version);
        ASSERT_EQ(m.GetSectorCount(), 9u) << int(c.version);
        EXPECT_EQ(m.GetSector(8)->depth, 3) << int(c.version);
        // True from either source, the setter above or the flags. Only the terrain-bounds setting
        // tells whether the flags were read.
        EXPECT_EQ(m.GetSplitAtItemBounds(), true) << int(c.version);
        EXPECT_EQ(m.GetUseTerrainBounds(), !c.flags) << int(c.version);
        EXPECT_EQ(m.GetPVSSampleCount(), c.pvs ? 8 : 100) << int(c.version);
        EXPECT_EQ(m.GetPVSBox().max.x, c.pvs ? 300.0f : 9999.0f) << int(c.version);
        EXPECT_EQ(m.GetBounds().max.x, c.bounds ? 500.0f : 7.0f) << int(c.version);
    }

    // n = 0 reads nothing more and keeps the tree as it was.
    SceneSectorManager m;
    Load(m, full);
    // Cuts the section right after the count, at 20 + 28 + 4 = 52 bytes, so no bounds follow
    // either. The leaf count is reset although the nine sectors stay.
    std::string none = full.substr(0, pvsAt + 4 + 24 + 4) ;
    none.replace(none.size() - 4, 4, std::string(4, '\0'));
    Load(m, none);
    EXPECT_EQ(m.GetSectorCount(), 9u);
    EXPECT_EQ(m.GetLeafCount(), 0u);
}

namespace
{
// Fixture for trees that Sectorize builds from a live scene. A cube placed at x has its faces at x
// - 0.5 and x + 0.5, and the expected boxes and splits are worked out from that.
class SceneSectorizeTest : public SceneSectorManagerTest
{
protected:
    void TearDown() override
    {
        // Disarms forced allocation failures first, in case a failed ASSERT left one pending. The
        // scene then lets go of its objects and terrain before the base fixture is taken down.
        Memory::FailNextAllocations(0);
        scene.Clear();
        scene.DestroyTerrain();
        SceneSectorManagerTest::TearDown();
    }
    SceneSectorManager& Sectors() { return *scene.GetSectorManager(); }
    // An object of the kinds whose box is the unit cube around its position (a shape without a
    // mesh), or the range around it (a point light).
    Object* Add(uint32_t kinds, const Vector3& at)
    {
        // The global transform must be current before the volumes are computed, as it places the
        // box. The scene keeps its own reference, so the one from creation is released and the
        // returned pointer is good only while the scene holds the object.
        Object* o = Factory().CreateObject(kinds, 0);
        o->GetTransform().SetTranslation(at, Transform::kParentSpace);
        o->UpdateGlobalTransform(true);
        EXPECT_TRUE(scene.AddObject(o));
        o->Release();
        o->ComputeBoundingVolumes();
        return o;
    }
    Object* Shape(float x, float y = 0.0f, float z = 0.0f) { return Add(ObjectAttributes::kTypeShape, Vector3(x, y, z)); }
    Object* Light(const Vector3& at, uint16_t type, bool dynamic)
    {
        Object* o = Add(ObjectAttributes::kTypeLight, at);
        o->GetLightAttributes()->SetType(type);
        o->GetLightAttributes()->SetDynamic(dynamic);
        // Add has already computed the volumes with the light's earlier settings, so they are
        // marked out of date here.
        o->InvalidateBoundingVolumes(false, false);
        return o;
    }
    // columns x rows chunks of `size` units from the origin, from y0 to y1.
    void Terrain(uint32_t columns, uint32_t rows, float size = 32.0f, float y0 = -2.0f, float y1 = 2.0f)
    {
        // Within this class the plain name Terrain means this method, hence ::Terrain for the
        // type.
        ASSERT_TRUE(scene.CreateTerrain());
        ::Terrain& t = *scene.GetTerrain();
        for (uint32_t i = 0; i < columns * rows; ++i)
        {
            int32_t index = -1;
            ASSERT_TRUE(t.AddChunk(index));
            // Chunks run along x first: with four columns chunk 5 starts at x = 32, z = 32.
            const float x = size * float(i % columns), z = size * float(i / columns);
            t.GetChunk(uint32_t(index))->SetBox(BoundingBox(Vector3(x, y0, z), Vector3(x + size, y1, z + size)));
        }
        t.ComputeBounds();
    }
    static bool Holds(const BoundingBox& outer, const BoundingBox& item)
    {
        // Lets a face that rounding has moved slightly still count as held. It matters only near
        // zero: around 100 neighbouring floats are about 7.6e-6 apart, so adding 1e-6 changes
        // nothing.
        const float e = 1e-6f;
        return item.min.x + e >= outer.min.x && item.min.y + e >= outer.min.y && item.min.z + e >= outer.min.z &&
               item.max.x - e <= outer.max.x && item.max.y - e <= outer.max.y && item.max.z - e <= outer.max.z;
    }
    uint32_t ItemsIn(const BoundingBox& box)
    {
        // Counts shapes and terrain chunks that lie wholly inside the box. An item crossing a face
        // does not count, and neither does a light.
        uint32_t n = 0;
        const Scene::ObjectSet& shapes = scene.GetKindList(Scene::kListShape);
        for (uint32_t i = 0; i < shapes.GetCount(); ++i) n += Holds(box, shapes.GetValueAt(i)->GetBoundingBox());
        if (const ::Terrain* t = scene.GetTerrain())
            for (uint32_t i = 0; i < t->GetChunkCount(); ++i) n += Holds(box, t->GetChunk(i)->GetBox());
        return n;
    }
    uint32_t SubtreeSize(const SceneSectorManager& m, int32_t s)
    {
        const SceneSector* sector = m.GetSector(uint32_t(s));
        return sector->upperChild < 0 ? 1 : 1 + SubtreeSize(m, sector->upperChild) + SubtreeSize(m, sector->lowerChild);
    }
    // The tree's shape: depth first, upper side first, children cutting their parent at the
    // split; every object in the smallest sector that holds its box.
    void ExpectWellFormed(const SceneSectorManager& m, uint32_t maxDepth)
    {
        ASSERT_GE(m.GetSectorCount(), 1u);
        // With the root at depth 0 a full tree has 2^(maxDepth + 1) - 1 sectors: 1 for depth 0 and
        // 2,047 for depth 10.
        EXPECT_LE(m.GetSectorCount(), (2u << maxDepth) - 1);
        EXPECT_EQ(SubtreeSize(m, 0), m.GetSectorCount());
        uint32_t leaves = 0;
        for (uint32_t i = 0; i < m.GetSectorCount(); ++i)
        {
            const SceneSector& s = *m.GetSector(i);
            if (s.upperChild < 0)
            {
                ++leaves;
                EXPECT_EQ(s.axis, 0) << i;
                continue;
            }
            // The two children are appended together; the upper one's subtree is built first,
            // so its children follow the pair at once.
            ASSERT_GT(s.upperChild, int32_t(i)) << i;
            ASSERT_EQ(s.lowerChild, s.upperChild + 1) << i;
            const SceneSector &up = *m.GetSector(uint32_t(s.upperChild)), &low = *m.GetSector(uint32_t(s.lowerChild));
            // If the pair is 5 and 6, the upper child's own pair is 7 and 8. When the upper child
            // is a leaf it appends nothing, and 7 and 8 belong to the lower child.
            if (up.upperChild >= 0) EXPECT_EQ(up.upperChild, s.lowerChild + 1) << i;
            else if (low.upperChild >= 0) { EXPECT_EQ(low.upperChild, s.lowerChild + 1) << i; }
            EXPECT_EQ(up.depth, s.depth + 1);
            // axis is 0 for a leaf and counts from 1 for x, so a is 0 to 2 and steps from x to the
            // wanted component. This relies on x, y and z lying next to each other in Vector3.
            const int a = s.axis - 1;
            ASSERT_GE(a, 0);
            ASSERT_LE(a, 2);
            EXPECT_EQ((&up.box.min.x)[a], s.split) << i;
            EXPECT_EQ((&low.box.max.x)[a], s.split) << i;
            EXPECT_EQ((&up.box.max.x)[a], (&s.box.max.x)[a]) << i;
            EXPECT_EQ((&low.box.min.x)[a], (&s.box.min.x)[a]) << i;
        }
        EXPECT_EQ(leaves, m.GetLeafCount());
        for (uint32_t i = 0; i < scene.GetObjectCount(); ++i)
        {
            const Object*  o = scene.GetObjectAt(i);
            const int32_t  s = o->GetSectorIndex();
            if (!Holds(m.GetSector(0)->box, o->GetBoundingBox()))
            {
                EXPECT_EQ(s, -1);
                continue;
            }
            ASSERT_GE(s, 0);
            const SceneSector& sector = *m.GetSector(uint32_t(s));
            EXPECT_TRUE(Holds(sector.box, o->GetBoundingBox()));
            if (sector.upperChild >= 0)
            {
                // This is what makes the sector the smallest one; without it a build that left
                // every object in the root would pass.
                EXPECT_FALSE(Holds(m.GetSector(uint32_t(sector.upperChild))->box, o->GetBoundingBox()));
                EXPECT_FALSE(Holds(m.GetSector(uint32_t(sector.lowerChild))->box, o->GetBoundingBox()));
            }
        }
    }
    static void ExpectBox(const BoundingBox& b, const Vector3& lo, const Vector3& hi)
    {
        const auto text = [](const BoundingBox& x) {
            return std::to_string(x.min.x) + " " + std::to_string(x.min.y) + " " + std::to_string(x.min.z) + " .. " +
                   std::to_string(x.max.x) + " " + std::to_string(x.max.y) + " " + std::to_string(x.max.z);
        };
        EXPECT_FLOAT_EQ(b.min.x, lo.x) << text(b);
        EXPECT_FLOAT_EQ(b.min.y, lo.y) << text(b);
        EXPECT_FLOAT_EQ(b.min.z, lo.z) << text(b);
        EXPECT_FLOAT_EQ(b.max.x, hi.x) << text(b);
        EXPECT_FLOAT_EQ(b.max.y, hi.y) << text(b);
        EXPECT_FLOAT_EQ(b.max.z, hi.z) << text(b);
    }

    Scene scene;
};
}

TEST_F(SceneSectorizeTest, EmptySceneGetsOneFlatSector)
{
    SceneSectorManager alone;
    EXPECT_FALSE(alone.Sectorize()) << "no scene";

    LogCapture log;
    // With nothing to enclose the box stays flat at the origin; it is not grown to the least
    // sector size as the boxes in the next tests are.
    ASSERT_TRUE(Sectors().Sectorize());
    ASSERT_EQ(Sectors().GetSectorCount(), 1u);
    EXPECT_EQ(Sectors().GetLeafCount(), 1u);
    ExpectBox(Sectors().GetSector(0)->box, Vector3(0, 0, 0), Vector3(0, 0, 0));
    EXPECT_TRUE(log.Contains("Scene '' successfully sectorized (1 sectors)"));
}

// The space of a scene without terrain: its shapes and dynamic point lights, grown to the least
// sector size about its centre, clamped to the bounds.
TEST_F(SceneSectorizeTest, WorldBoxOfShapesAndDynamicPointLights)
{
    // The cubes span x from -0.5 to 40.5; the dynamic point light stretches x down to -1 and z to
    // -31. The lights at z = 100 and 200 must add nothing. The height of 2 grows to 16, -8 to 8,
    // and the bounds cut x at 30, which leaves the cube at 40 outside the root and without a
    // sector.
    Shape(0);
    Shape(40);
    Light(Vector3(0, 0, -30), ObjectLightAttributes::kLightTypePoint, true);
    Light(Vector3(0, 0, 100), ObjectLightAttributes::kLightTypePoint, false);
    Light(Vector3(0, 0, 200), ObjectLightAttributes::kLightTypeDirectional, true);
    Sectors().SetBounds(BoundingBox(Vector3(-9999, -9999, -9999), Vector3(30, 9999, 9999)));
    ASSERT_TRUE(Sectors().Sectorize());
    // The light's box is its range (1) around it.
    ExpectBox(Sectors().GetSector(0)->box, Vector3(-1, -8, -31), Vector3(30, 8, 0.5f));
    ExpectWellFormed(Sectors(), 10);
}

TEST_F(SceneSectorizeTest, TerrainScenesSplitAcrossTheGroundFirst)
{
    // 128 x 64 of terrain: halves down to 16 x 16, never along Y.
    Terrain(4, 2);
    LogCapture log;
    ASSERT_TRUE(Sectors().Sectorize());
    // The terrain's height of 4 is below the least size and grows to 16 about its centre. Halving
    // 128 x 64 down to 16 x 16 gives 8 * 4 = 32 leaves, and a binary tree with 32 leaves has 63
    // sectors.
    ExpectBox(Sectors().GetSector(0)->box, Vector3(0, -8, 0), Vector3(128, 8, 64));
    EXPECT_EQ(Sectors().GetSectorCount(), 63u);
    EXPECT_EQ(Sectors().GetLeafCount(), 32u);
    EXPECT_TRUE(log.Contains("Scene '' successfully sectorized (63 sectors)"));
    ExpectWellFormed(Sectors(), 10);
    for (uint32_t i = 0; i < Sectors().GetSectorCount(); ++i)
    {
        const SceneSector& s = *Sectors().GetSector(i);
        EXPECT_NE(s.axis, SceneSector::kAxisY) << i;
        EXPECT_GE(s.box.max.x - s.box.min.x, 16.0f) << i;
        EXPECT_GE(s.box.max.z - s.box.min.z, 16.0f) << i;
    }
    EXPECT_EQ(Sectors().GetSector(0)->axis, SceneSector::kAxisX);
    EXPECT_EQ(Sectors().GetSector(1)->axis, SceneSector::kAxisZ) << "64 x 64: the tie goes to Z";

    // A shape far off: it widens only the height with terrain bounds, the whole box without.
    Shape(200, 500, 0);
    for (bool terrainBounds : {true, false})
    {
        Sectors().SetUseTerrainBounds(terrainBounds);
        ASSERT_TRUE(Sectors().Sectorize());
        // The terrain's height is widened by a tenth each way, 0.4, before the shape is joined, so
        // the bottom is -2.4 while the top is the shape's own 500.5. With terrain bounds the
        // ground ends at 128 and the shape at x = 200 gets no sector.
        ExpectBox(Sectors().GetSector(0)->box, Vector3(0, -2.4f, terrainBounds ? 0 : -0.5f),
                  Vector3(terrainBounds ? 128 : 200.5f, 500.5f, 64));
        ExpectWellFormed(Sectors(), 10);
    }
}

TEST_F(SceneSectorizeTest, TallTerrainSplitsAlongYOnlyWhereTheGroundCannotSplit)
{
    // 16 x 16 of ground from 0 to 100: widened by 10 each way, then cut at mid-height.
    Terrain(1, 1, 16.0f, 0.0f, 100.0f);
    ASSERT_TRUE(Sectors().Sectorize());
    const SceneSector& root = *Sectors().GetSector(0);
    ExpectBox(root.box, Vector3(0, -10, 0), Vector3(16, 110, 16));
    // Halving 16 units of ground would give 8, below the least size of 16, so only the height is
    // left to cut, at (-10 + 110) / 2 = 50.
    EXPECT_EQ(root.axis, SceneSector::kAxisY);
    EXPECT_FLOAT_EQ(root.split, 50.0f);
    ExpectWellFormed(Sectors(), 10);
}

TEST_F(SceneSectorizeTest, SplittingLimits)
{
    // 8 unit cubes 20 apart along x.
    for (int i = 0; i < 8; ++i) Shape(20.0f * float(i));

    Sectors().SetMaxDepth(0);
    ASSERT_TRUE(Sectors().Sectorize());
    EXPECT_EQ(Sectors().GetSectorCount(), 1u);
    EXPECT_EQ(Sectors().GetLeafCount(), 1u);
    ExpectWellFormed(Sectors(), 0);

    Sectors().SetMaxDepth(10);
    Sectors().SetMaxItemsPerSector(3);
    ASSERT_TRUE(Sectors().Sectorize());
    ExpectWellFormed(Sectors(), 10);
    EXPECT_GT(Sectors().GetSectorCount(), 1u);
    for (uint32_t i = 0; i < Sectors().GetSectorCount(); ++i)
    {
        const SceneSector& s = *Sectors().GetSector(i);
        // Checked in one direction only: a sector with more than 3 items may still be a leaf
        // because of its size or depth.
        if (ItemsIn(s.box) <= 3) { EXPECT_LT(s.upperChild, 0) << i; }
    }

    // At item bounds: a sector holding no item is a leaf, a split lies on an item face.
    Sectors().SetMaxItemsPerSector(0);
    Sectors().SetSplitAtItemBounds(true);
    ASSERT_TRUE(Sectors().Sectorize());
    ExpectWellFormed(Sectors(), 10);
    bool emptyLeaf = false;
    for (uint32_t i = 0; i < Sectors().GetSectorCount(); ++i)
    {
        const SceneSector& s = *Sectors().GetSector(i);
        if (ItemsIn(s.box) == 0)
        {
            EXPECT_LT(s.upperChild, 0) << i;
            emptyLeaf = true;
        }
        if (s.upperChild >= 0 && s.axis == SceneSector::kAxisX)
        {
            // The cubes stand at multiples of 20, so a split of 59.5 passes the first test and
            // 60.5 the second. Such values are exact as floats, which allows comparing the
            // remainder with 0.
            EXPECT_EQ(std::fmod(s.split + 0.5f, 20.0f) == 0.0f || std::fmod(s.split - 0.5f, 20.0f) == 0.0f, true)
                << i << " split at " << s.split;
        }
    }
    EXPECT_TRUE(emptyLeaf);
}

TEST_F(SceneSectorizeTest, SplitAxisAndItemFaces)
{
    struct Case
    {
        const char*          what;
        std::vector<Vector3> cubes;
        bool                 atItems;
        uint8_t              axis;
        float                split;
    };
    // Cubes at 0 and 31 span -0.5 to 31.5 on both axes, a true tie cut at 15.5. In the third case
    // the extent is 1001 and its outer 5 % about 50 wide, so the inner faces 0.5 and 999.5 both
    // fall in it. In the last, 300.5 is the face closest to the middle, 500.
    const Case cases[] = {
        {"x and y tie: y", {{0, 0, 0}, {31, 31, 0}}, false, SceneSector::kAxisY, 15.5f},
        {"x and z tie: z", {{0, 0, 0}, {0, 0, 31}, {31, 0, 0}}, false, SceneSector::kAxisZ, 15.5f},
        {"nearest face in the outer 5 %: no split", {{0, 0, 0}, {1000, 0, 0}}, true, SceneSector::kAxisNone, 0.0f},
        {"nearest face to the middle", {{0, 0, 0}, {300, 0, 0}, {1000, 0, 0}}, true, SceneSector::kAxisX, 300.5f},
    };
    for (const Case& c : cases)
    {
        scene.Clear();
        for (const Vector3& at : c.cubes) Shape(at.x, at.y, at.z);
        // An axis that holds a single cube grows to 8 and cannot be halved again, so only the axes
        // under test compete.
        Sectors().SetMinSectorSize(Vector3(8, 8, 8));
        Sectors().SetSplitAtItemBounds(c.atItems);
        ASSERT_TRUE(Sectors().Sectorize()) << c.what;
        EXPECT_EQ(Sectors().GetSector(0)->axis, c.axis) << c.what;
        EXPECT_FLOAT_EQ(Sectors().GetSector(0)->split, c.split) << c.what;
        ExpectWellFormed(Sectors(), 10);
    }
}

// maxDepth comes from files: it is kept and saved as read, a rebuild stops at 16 levels. A
// reservation that fails leaves an empty tree.
TEST_F(SceneSectorizeTest, DepthLimitAndFailedReservation)
{
    Shape(0);
    // Without a least size only the depth stops the splitting, so the tree comes out full: 2^17 -
    // 1 = 131,071 sectors.
    Sectors().SetMinSectorSize(Vector3(0, 0, 0));
    Sectors().SetMaxDepth(60000);
    ASSERT_TRUE(Sectors().Sectorize());
    EXPECT_EQ(Sectors().GetMaxDepth(), 60000);
    EXPECT_EQ(Sectors().GetSectorCount(), (2u << 16) - 1);
    uint16_t deepest = 0;
    for (uint32_t i = 0; i < Sectors().GetSectorCount(); ++i)
        deepest = std::max(deepest, Sectors().GetSector(i)->depth);
    EXPECT_EQ(deepest, 16);
    // The whole tree through the file (about a million small writes) and back.
    File out;
    ASSERT_TRUE(out.OpenForWrite(dir.File("deep.bin").c_str()));
    Sectors().Save(out);
    ASSERT_TRUE(out.Close());
    const std::string saved = dir.ReadFile("deep.bin");
    // The maximum depth follows the four bytes of flags, low byte first.
    EXPECT_EQ(uint8_t(saved[4]) | (uint8_t(saved[5]) << 8), 60000);
    SceneSectorManager reread;
    Load(reread, saved);
    EXPECT_EQ(reread.GetSectorCount(), (2u << 16) - 1);
    EXPECT_EQ(reread.GetMaxDepth(), 60000);

    Scene fresh;
    Object* o = Factory().CreateObject(ObjectAttributes::kTypeShape, 0);
    ASSERT_TRUE(fresh.AddObject(o));
    o->Release();
    o->ComputeBoundingVolumes();
    // Armed only after the object is added and its volumes are computed, so that the failure hits
    // Sectorize itself. The object must then hold no index into a tree that does not exist, and a
    // second try has to succeed.
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(fresh.GetSectorManager()->Sectorize());
    Memory::FailNextAllocations(0);
    EXPECT_EQ(fresh.GetSectorManager()->GetSectorCount(), 0u);
    EXPECT_EQ(o->GetSectorIndex(), -1);
    ASSERT_TRUE(fresh.GetSectorManager()->Sectorize());
    EXPECT_EQ(o->GetSectorIndex(), 0);
    // TearDown clears only the fixture's scene, so this local one drops its object itself.
    fresh.Clear();
}

// The chunk tree's node objects are placed in the deepest sector that holds their box, both
// when the scene sectorizes and when the tree asks again; without sectors nothing is placed.
TEST_F(SceneSectorizeTest, TerrainTreeNodesAreGivenTheSectorsHoldingTheirBoxes)
{
    Terrain(4, 2);
    TerrainChunkTree& tree = scene.GetTerrain()->GetChunkTree();
    ASSERT_TRUE(tree.Build(scene.GetTerrain()));
    ASSERT_GT(tree.GetNodeCount(), 0u);
    tree.UpdateNodeSectors(); // no sectors yet: nothing placed
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
        if (tree.GetNode(i)->object) { EXPECT_EQ(tree.GetNode(i)->object->GetSectorIndex(), -1) << i; }

    ASSERT_TRUE(Sectors().Sectorize());
    uint32_t placed = 0;
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        const TerrainChunkTreeNode* node = tree.GetNode(i);
        if (!node->object) continue;
        const int32_t index = node->object->GetSectorIndex();
        ASSERT_GE(index, 0) << i;
        const SceneSector& sector = *Sectors().GetSector(uint32_t(index));
        EXPECT_TRUE(Holds(sector.box, node->box)) << i;
        // No child of that sector holds the whole box: it is the deepest that does.
        if (sector.axis != SceneSector::kAxisNone)
        {
            EXPECT_FALSE(Holds(Sectors().GetSector(uint32_t(sector.lowerChild))->box, node->box)) << i;
            EXPECT_FALSE(Holds(Sectors().GetSector(uint32_t(sector.upperChild))->box, node->box)) << i;
        }
        ++placed;
    }
    EXPECT_GT(placed, 8u) << "the eight leaves and their interior nodes";

    // Forgotten placements come back when the tree asks again.
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
        if (tree.GetNode(i)->object) tree.GetNode(i)->object->SetSectorIndex(-1);
    tree.UpdateNodeSectors();
    for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
        if (tree.GetNode(i)->object) { EXPECT_GE(tree.GetNode(i)->object->GetSectorIndex(), 0) << i; }
}

TEST_F(SceneSectorizeTest, TerrainTopInBox)
{
    float height = 0.0f;
    // There is no terrain yet, but the height is still written: FLT_MIN, the smallest positive
    // normal float, replaces the 0 it started with.
    EXPECT_FALSE(Sectors().GetTerrainTopInBox(BoundingBox(Vector3(-1e4f, -1e4f, -1e4f), Vector3(1e4f, 1e4f, 1e4f)), height));
    EXPECT_EQ(height, FLT_MIN);
    Terrain(2, 1);
    scene.GetTerrain()->GetChunk(1)->SetBox(BoundingBox(Vector3(32, -2, 0), Vector3(64, 7, 32)));
    struct Case
    {
        float x0, x1;
        bool  found;
        float top;
    };
    // Only chunks wholly inside the box count. A box ending at 63 leaves out the second chunk,
    // which ends at 64, and the top falls from 7 to 2; starting at 1 loses the first chunk as
    // well, and nothing is found.
    for (const Case& c : {Case{0, 32, true, 2.0f}, Case{0 - 1e-7f, 64, true, 7.0f}, Case{0, 63, true, 2.0f},
                          Case{1, 63, false, FLT_MIN}})
    {
        EXPECT_EQ(Sectors().GetTerrainTopInBox(BoundingBox(Vector3(c.x0, -10, 0), Vector3(c.x1, 10, 32)), height), c.found)
            << c.x0 << ".." << c.x1;
        EXPECT_EQ(height, c.top) << c.x0 << ".." << c.x1;
    }
}
