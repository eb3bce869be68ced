#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>
#include <ode/ode.h>
#include "EngineCore/HighLevel/Scene/DYNPartBoxTree.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"

namespace
{
// The physics library started, as the kernel starts it.
class PartBoxTree : public ::testing::Test
{
protected:
    void SetUp() override { SceneDynamicsManager::InitPhysics(); }
    void TearDown() override { SceneDynamicsManager::ClosePhysics(); }
};

// The indices, in the space's order, of the geometries whose boxes meet box, as the library's
// pass tests every pair: touching counts, and two boxes are apart only where a comparison
// says so (none with a value that is not a number does).
std::vector<uint32_t> EveryBoxMeeting(dSpaceID space, const dReal box[6])
{
    std::vector<uint32_t> found;
    for (int i = 0; i < dSpaceGetNumGeoms(space); ++i)
    {
        dReal other[6];
        dGeomGetAABB(dSpaceGetGeom(space, i), other);
        bool apart = false;
        for (int axis = 0; axis < 3; ++axis)
            apart = apart || box[2 * axis] > other[2 * axis + 1] || box[2 * axis + 1] < other[2 * axis];
        if (!apart) found.push_back(uint32_t(i));
    }
    return found;
}
} // namespace

TEST_F(PartBoxTree, FindsTheBoxesThatTestingEveryBoxFindsInTheSpacesOrder)
{
    const dReal kNaN = std::numeric_limits<dReal>::quiet_NaN();
    std::mt19937 random(7);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    const struct
    {
        const char*                         what;
        int                                 count;
        std::function<void(dSpaceID, int)> add; // adds geometry i
    } layouts[] = {
        {"empty", 0, nullptr},
        {"one sphere", 1, [](dSpaceID s, int) { dGeomSetPosition(dCreateSphere(s, 0.5), 1, 2, 3); }},
        {"one leaf of boxes", 3, [](dSpaceID s, int i) { dGeomSetPosition(dCreateBox(s, 1, 1, 1), i, 0, 0); }},
        {"boxes and spheres strewn", 2000,
         [&](dSpaceID s, int i) {
             dGeomID g = i % 2 ? dCreateBox(s, uniform(0.01, 2), uniform(0.01, 2), uniform(0.01, 2)) : dCreateSphere(s, uniform(0.01, 1));
             dGeomSetPosition(g, uniform(-20, 20), uniform(-20, 20), uniform(-20, 20));
         }},
        // Boxes whose faces touch their neighbours' along X: every neighbour counts.
        {"a row of touching unit cubes", 500, [](dSpaceID s, int i) { dGeomSetPosition(dCreateBox(s, 1, 1, 1), i, 0, 0); }},
        {"spheres all at one spot", 300, [](dSpaceID s, int) { dGeomSetPosition(dCreateSphere(s, 0.25), 5, 5, 5); }},
        // A geometry whose place is not a number: its box's X holds no number.
        {"lattice with a lost sphere", 1000,
         [&](dSpaceID s, int i) {
             dGeomID g = dCreateSphere(s, 0.3);
             if (i == 600) dGeomSetPosition(g, kNaN, 0, 0);
             else dGeomSetPosition(g, i % 10, i / 10 % 10, i / 100);
         }},
    };
    DYNPartBoxTree            tree; // one tree, rebuilt for each space
    DYNPartBoxTree::IndexList hits;
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.what);
        dSpaceID space = dSimpleSpaceCreate(nullptr);
        for (int i = 0; i < layout.count; ++i) layout.add(space, i);
        ASSERT_TRUE(tree.Build(space));
        ASSERT_EQ(tree.GetCount(), uint32_t(layout.count));
        for (int i = 0; i < layout.count; ++i) ASSERT_EQ(tree.GetGeom(uint32_t(i)), dSpaceGetGeom(space, i)) << i;

        std::vector<std::vector<dReal>> queries = {
            {-1e9, 1e9, -1e9, 1e9, -1e9, 1e9},
            {-dInfinity, dInfinity, -dInfinity, dInfinity, -dInfinity, dInfinity},
            {0, 0, 0, 0, 0, 0},
            {5, 5, 5, 5, 5, 5},
            // Touches the cube at 3 on its face and the one at 4 on its other face.
            {3.5, 3.5, -0.5, -0.5, 0, 0},
            {100, 101, 100, 101, 100, 101},
            {kNaN, 0, 0, 0, 0, 0},
        };
        for (int q = 0; q < 200; ++q)
        {
            const double x = uniform(-22, 22), y = uniform(-22, 22), z = uniform(-22, 22), size = uniform(0, 6);
            queries.push_back({x, x + size, y, y + size * 0.5, z, z + size * 2});
        }
        for (const std::vector<dReal>& query : queries)
        {
            ASSERT_TRUE(tree.FindOverlaps(query.data(), hits));
            const std::vector<uint32_t> expected = EveryBoxMeeting(space, query.data());
            EXPECT_EQ(std::vector<uint32_t>(hits.begin(), hits.end()), expected)
                << "query " << query[0] << " " << query[1] << " " << query[2] << " " << query[3] << " " << query[4] << " " << query[5];
        }
        dSpaceDestroy(space); // destroys its geometries
    }
}
