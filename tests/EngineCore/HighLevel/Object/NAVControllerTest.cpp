/*
 * Drives navigation controllers over small hand-placed meshes, calling Update with fixed time
 * steps so that speeds, positions and waiting times can be worked out by hand. A test builds
 * nodes, puts a controller on one with SetCurrentNode, gives it a target, and updates it; the path
 * is searched during Update, not when the target is set. Controllers and mesh share the nodes'
 * in-use marks: a controller claims the node it stands on and the one it heads for, and others
 * must wait or go round. Many checks therefore ask which nodes are held and when they are let go.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "ObjectTestSupport.h"
#include "RecordBytes.h"
#include "support/TempDir.h"

namespace
{
// Swallows every log message while it is installed as the hook.
void Quiet(uint32_t, const char*, int) {}

// Owns one scene whose navigation mesh the helpers rebuild at will. Objects are either held by the
// scene or listed in loose, and TearDown needs to know which, because it frees the two groups
// differently.
class NAVControllerTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        Log::SetMessageHook(&Quiet);  // the mesh's build lines
    }
    void TearDown() override
    {
        // The order matters: the scene lets go of its objects, then the loose ones are destroyed
        // through the factory, and only then does the base class tear down what it set up. The
        // hook is removed so that it does not outlast this fixture.
        scene.Clear();
        for (Object* o : loose) Factory().DestroyObject(o);
        Log::SetMessageHook(nullptr);
        KernelObjectsTest::TearDown();
    }

    SceneNavigationMesh& Mesh() { return *scene.GetNavigationMesh(); }
    // Nodes at the given (x, z) grid points (spacing 1, height y), built.
    void Nodes(const std::vector<Vector3>& points)
    {
        Mesh().Clear();
        // A failed ASSERT leaves only this helper, not the calling test, so the mesh would then
        // stay unbuilt.
        for (const Vector3& p : points) ASSERT_TRUE(Mesh().AddNode(p));
        Mesh().Build();
    }
    void Grid(int w, int h)
    {
        std::vector<Vector3> points;
        for (int x = 0; x < w; ++x)
            for (int z = 0; z < h; ++z) points.push_back(Vector3(float(x), 0.0f, float(z)));
        Nodes(points);
    }
    // Looks a node up by position so that the tests need not assume how indices are given out.
    // Exact comparison works because the tests use small whole coordinates. Height is ignored, so
    // two nodes above one another could not be told apart.
    int32_t At(float x, float z)
    {
        for (uint32_t i = 0; i < Mesh().GetNodeCount(); ++i)
        {
            const Vector3& p = Mesh().GetNode(int32_t(i))->position;
            if (p.x == x && p.z == z) return int32_t(i);
        }
        // Marks the test as failed but lets it run on, since a function returning a value cannot
        // use ASSERT. The -1 then means "no node" to the controller.
        ADD_FAILURE() << "no node at " << x << ", " << z;
        return -1;
    }
    // The index must name an existing node, because the result of GetNode is used directly.
    bool InUse(int32_t node) { return Mesh().GetNode(node)->IsInUse(); }
    // An object with a navigation controller, in the scene.
    NAVController& Navigator(Object** out = nullptr)
    {
        Object* o = Factory().CreateObject(0, 0);
        EXPECT_TRUE(o->CreateNavigationController());
        EXPECT_TRUE(scene.AddObject(o));
        // The scene now holds the object. The returned controller, and the pointer given through
        // out, stay valid only while the object is in the scene, unless the caller adds a
        // reference.
        o->Release();
        if (out) *out = o;
        return *o->GetNAVController();
    }
    static Vector3 Position(NAVController& nav) { return nav.GetOwner()->GetTransform().GetGlobalTranslation(); }
    static void ExpectAt(const Vector3& p, const Vector3& q, const std::string& what)
    {
        EXPECT_NEAR(p.x, q.x, 1e-4f) << what;
        EXPECT_NEAR(p.y, q.y, 1e-4f) << what;
        EXPECT_NEAR(p.z, q.z, 1e-4f) << what;
    }

    Scene                scene;
    std::vector<Object*> loose;  // objects outside the scene
    TempDir              dir;
};

// Checks a fresh controller's values, then which of them Reset restores and which it leaves alone.
TEST_F(NAVControllerTest, DefaultsAndReset)
{
    NAVController fresh;
    EXPECT_EQ(fresh.GetSpeed(), 0.0f);
    EXPECT_EQ(fresh.GetSegmentPosition(), 0.0f);
    EXPECT_EQ(fresh.GetPreviousNode(), -1);
    EXPECT_EQ(fresh.GetCurrentNode(), -1);
    EXPECT_EQ(fresh.GetNextNode(), -1);
    EXPECT_EQ(fresh.GetTargetNode(), -1);
    EXPECT_EQ(fresh.GetAcceleration(), 1.0f);
    EXPECT_EQ(fresh.GetSpeedLimit(), 10.0f);
    EXPECT_TRUE(fresh.GetVelocity() == Vector3::Zero());
    EXPECT_EQ(fresh.GetTargetDistance(), 0.0f);
    EXPECT_EQ(fresh.GetHeightOffset(), 0.0f);
    // This is the largest finite float, so paths are not cut by length until a limit is set.
    EXPECT_EQ(fresh.GetPathMaxLength(), 3.4028235e38f);
    EXPECT_EQ(fresh.GetRegion(), -1);
    EXPECT_EQ(fresh.GetWaitTimeout(), 1.0f);
    EXPECT_EQ(fresh.GetWaitTime(), 0.0f);

    Grid(4, 1);
    Object*        o   = nullptr;
    NAVController& nav = Navigator(&o);
    nav.SetHeightOffset(0.5f);
    nav.SetCurrentNode(At(0, 0));
    ASSERT_TRUE(nav.SetTargetNode(At(3, 0)));
    nav.SetAcceleration(100.0f);
    nav.SetSpeedLimit(3.0f);
    nav.SetWaitTimeout(4.0f);
    nav.SetPathMaxLength(50.0f);
    nav.Update(0.1f);
    // The acceleration of 100 reaches the limit of 3 within the first step. The two steps cover
    // 0.3 + 0.9 = 1.2 units, which is 0.2 past node 1 at spacing 1.
    nav.Update(0.3f);  // speed 3: 0.3, then 0.9 along, past node 1: previous 0, current 1, next 2
    ASSERT_EQ(nav.GetCurrentNode(), At(1, 0));
    ASSERT_GT(nav.GetSegmentPosition(), 0.0f);
    // Remembered because Reset leaves both values untouched; they are compared with these after
    // it.
    const float segment = nav.GetSegmentPosition(), distance = nav.GetTargetDistance();
    EXPECT_TRUE(InUse(At(1, 0)) && InUse(At(2, 0)));

    nav.Reset();
    // Covers the whole row, so a mark left on the current or the next node would show.
    for (int x = 0; x < 4; ++x) EXPECT_FALSE(InUse(At(float(x), 0))) << x;
    EXPECT_EQ(nav.GetSpeed(), 0.0f);
    EXPECT_TRUE(nav.GetVelocity() == Vector3::Zero());
    EXPECT_EQ(nav.GetAcceleration(), 1.0f);
    EXPECT_EQ(nav.GetSpeedLimit(), 10.0f);
    EXPECT_EQ(nav.GetWaitTimeout(), 1.0f);
    EXPECT_EQ(nav.GetPathMaxLength(), 3.4028235e38f);
    EXPECT_EQ(nav.GetCurrentNode(), -1);
    EXPECT_EQ(nav.GetPreviousNode(), -1);
    EXPECT_EQ(nav.GetNextNode(), -1);
    EXPECT_EQ(nav.GetTargetNode(), -1);
    EXPECT_EQ(nav.GetPath().GetCapacity(), 0u) << "the path's storage is freed";
    // Kept by a reset.
    EXPECT_EQ(nav.GetHeightOffset(), 0.5f);
    EXPECT_EQ(nav.GetSegmentPosition(), segment);
    EXPECT_EQ(nav.GetTargetDistance(), distance);
    EXPECT_EQ(nav.GetRegion(), 0);

    // Leaving the scene releases the held nodes in the old scene.
    nav.SetCurrentNode(At(2, 0));
    ASSERT_TRUE(InUse(At(2, 0)));
    // The scene holds the only reference, so without this one the object could be gone after the
    // removal and the checks below would read freed memory. TearDown then destroys it through
    // loose.
    o->AddRef();
    loose.push_back(o);
    ASSERT_TRUE(scene.RemoveObject(o, false));
    EXPECT_FALSE(InUse(At(2, 0)));
    EXPECT_EQ(o->GetNAVController()->GetCurrentNode(), -1);
}

// Follows one controller through placing, retargeting, invalid indices, a change of cluster,
// leaving the mesh and snapping. Each part builds on the state left by the one before, so the
// order of the steps matters.
TEST_F(NAVControllerTest, PlacingAndTargets)
{
    // Two separate rows: clusters 0 (z = 0) and 1 (z = 5).
    Nodes({Vector3(0, 1, 0), Vector3(1, 1, 0), Vector3(2, 1, 0), Vector3(0, 0, 5), Vector3(1, 0, 5)});
    ASSERT_EQ(Mesh().GetClusterCount(), 2u);
    Object*        o   = nullptr;
    NAVController& nav = Navigator(&o);

    nav.SetCurrentNode(At(1, 0));
    EXPECT_EQ(nav.GetCurrentNode(), At(1, 0));
    EXPECT_TRUE(InUse(At(1, 0)));
    ExpectAt(Position(nav), Vector3(1, 1, 0), "placed on the node");
    EXPECT_EQ(nav.GetRegion(), Mesh().GetNode(At(1, 0))->cluster);

    // Moves the object away by hand first. If setting the same node again placed it once more, it
    // would jump back to (1, 1, 0).
    o->GetTransform().SetTranslation(Vector3(7, 7, 7), Transform::kGlobalSpace);
    nav.SetCurrentNode(At(1, 0));
    ExpectAt(Position(nav), Vector3(7, 7, 7), "the same node again changes nothing");

    nav.SetHeightOffset(2.0f);
    // The change of offset is added to the present height, 7 + 2 = 9, although the object is
    // nowhere near its node.
    ExpectAt(Position(nav), Vector3(7, 9, 7), "a new offset moves the object at once");
    nav.SetHeightOffset(2.0f);
    ExpectAt(Position(nav), Vector3(7, 9, 7), "the same offset does not");

    // Targets.
    EXPECT_FALSE(nav.SetTargetNode(At(0, 5))) << "another cluster";
    EXPECT_EQ(nav.GetTargetNode(), -1);
    EXPECT_TRUE(nav.SetTargetNode(At(2, 0)));
    EXPECT_EQ(nav.GetTargetNode(), At(2, 0));
    EXPECT_TRUE(nav.SetTargetNode(At(2, 0))) << "already the target";
    // Needed to get a path and a claimed next node, which the following change of target must then
    // drop.
    nav.Update(0.1f);
    ASSERT_FALSE(nav.GetPath().IsEmpty());
    const int32_t next = nav.GetNextNode();
    // A new target throws away the path, the speed and the claim on the next node. Keeping the
    // claim would block that node for others although nobody is heading there.
    EXPECT_TRUE(nav.SetTargetNode(At(0, 0)));
    EXPECT_TRUE(nav.GetPath().IsEmpty());
    EXPECT_EQ(nav.GetSpeed(), 0.0f);
    EXPECT_FALSE(InUse(next)) << "the node it was heading for is released";
    // ... and claimed again when the new path leads there.
    ASSERT_TRUE(nav.SetTargetNode(At(2, 0)));
    nav.Update(0.1f);
    EXPECT_EQ(nav.GetNextNode(), next);
    EXPECT_TRUE(InUse(next));
    // Leaves a valid target in place, so the checks on bad indices can show that it survives them.
    ASSERT_TRUE(nav.SetTargetNode(At(0, 0)));

    // Indices that name no node change nothing.
    nav.SetCurrentNode(99);
    EXPECT_EQ(nav.GetCurrentNode(), At(1, 0));
    EXPECT_FALSE(nav.SetTargetNode(99));
    // Here -2 is simply invalid, whereas -1 given to SetCurrentNode further down has the meaning
    // of leaving the mesh.
    EXPECT_FALSE(nav.SetTargetNode(-2));
    EXPECT_EQ(nav.GetTargetNode(), At(0, 0));

    // A new node releases the old one, takes its cluster and places the object with its offset.
    nav.SetCurrentNode(At(1, 5));
    EXPECT_FALSE(InUse(At(1, 0)));
    EXPECT_TRUE(InUse(At(1, 5)));
    // The old target lies in the other cluster and could not be reached from here.
    EXPECT_EQ(nav.GetTargetNode(), -1);
    EXPECT_EQ(nav.GetRegion(), Mesh().GetNode(At(1, 5))->cluster);
    // The node is at height 0 and the offset of 2 is still set, which gives y = 2.
    ExpectAt(Position(nav), Vector3(1, 2, 5), "on the node, raised by the offset");
    // -1 takes it off the mesh.
    nav.SetCurrentNode(-1);
    EXPECT_FALSE(InUse(At(1, 5)));
    EXPECT_EQ(nav.GetRegion(), -1);

    // Snapping.
    o->GetTransform().SetTranslation(Vector3(1.9f, 0, 0.2f), Transform::kGlobalSpace);
    nav.SnapToNearestNode();
    EXPECT_EQ(nav.GetCurrentNode(), At(2, 0));

    // Outside every scene nothing changes.
    NAVController& other = *[&] {
        Object* out = Factory().CreateObject(0, 0);
        loose.push_back(out);
        EXPECT_TRUE(out->CreateNavigationController());
        return out->GetNAVController();
    }();
    // The index is valid in the fixture's mesh, but a controller outside a scene has no mesh to
    // look it up in, so neither call has an effect.
    other.SetCurrentNode(At(0, 0));
    EXPECT_EQ(other.GetCurrentNode(), -1);
    EXPECT_FALSE(InUse(At(0, 0)));
    EXPECT_FALSE(other.SetTargetNode(At(0, 0)));
    EXPECT_EQ(other.GetTargetNode(), -1);
}

// Checks the motion against hand-computed values: a very short step, the curve of the first and
// second segments, running out of path, arrival and a speed limit of 0.
TEST_F(NAVControllerTest, MovingFrames)
{
    // A straight row rising by 0.5 per node: x and z follow the curve, y the straight line.
    Nodes({Vector3(0, 0, 0), Vector3(1, 0.5f, 0), Vector3(2, 1, 0), Vector3(3, 1.5f, 0), Vector3(4, 2, 0)});
    NAVController& nav = Navigator();
    nav.SetCurrentNode(At(0, 0));
    ASSERT_TRUE(nav.SetTargetNode(At(4, 0)));

    nav.Update(1e-6f);
    EXPECT_TRUE(nav.GetPath().IsEmpty()) << "a step of 1e-6 s or less does nothing";
    nav.Update(0.02f);
    // With the default acceleration of 1, a step of 0.02 s from rest gives half of 1 * 0.02.
    EXPECT_FLOAT_EQ(nav.GetSpeed(), 0.01f);
    EXPECT_EQ(nav.GetPath().GetCount(), 4u) << "the current node is not kept in the path";
    EXPECT_EQ(nav.GetNextNode(), At(1, 0));
    EXPECT_TRUE(InUse(At(1, 0)));
    // The distance is measured straight from the object at (0, 0, 0) to the target at (4, 2, 0),
    // about 4.472. The object has barely moved, which the tolerance covers.
    EXPECT_NEAR(nav.GetTargetDistance(), std::sqrt(16.0f + 4.0f), 1e-3f);

    // From rest at node 0 with speed 2 and dt 0.1: t = 0.2 of the first segment (no node
    // before it: P0 = P1), x = 0.5 (t + 2t^2 - t^3) = 0.136.
    nav.SetCurrentNode(-1);
    nav.SetCurrentNode(At(0, 0));
    ASSERT_TRUE(nav.SetTargetNode(At(4, 0)));
    nav.SetAcceleration(1000.0f);
    nav.SetSpeedLimit(2.0f);
    nav.Update(0.1f);
    EXPECT_EQ(nav.GetSpeed(), 2.0f);
    // The position is a fraction of the segment. The step covers 2 * 0.1 = 0.2 units, and the
    // segment is sqrt(1 + 0.25), about 1.118 long, which gives roughly 0.179.
    EXPECT_NEAR(nav.GetSegmentPosition(), 0.2f / std::sqrt(1.25f), 1e-5f);
    const float t = nav.GetSegmentPosition();
    // This is the Catmull-Rom polynomial for the x values 0, 0, 1, 2. At t = 0.179 it gives x of
    // about 0.119, while y follows the straight line to about 0.089.
    ExpectAt(Position(nav), Vector3(0.5f * (t + 2 * t * t - t * t * t), 0.5f * t, 0), "first segment");
    EXPECT_NEAR(nav.GetVelocity().GetLength(), 2.0f, 1e-4f);
    EXPECT_GT(nav.GetVelocity().x, 0.0f);
    EXPECT_NEAR(nav.GetVelocity().z, 0.0f, 1e-5f);

    // Into the second segment: with nodes on both sides of it, equally spaced on a line, the
    // curve is the straight line.
    Vector3 last = Position(nav);
    float   previousDistance = nav.GetTargetDistance();
    // At 0.2 units a frame, counting the update above, the 1.118 units of the first segment are
    // passed at about the sixth step, so the later frames of this loop test the second one.
    for (int frame = 0; frame < 8; ++frame)
    {
        nav.Update(0.1f);
        const Vector3 p = Position(nav);
        EXPECT_GT(p.x, last.x) << frame;
        EXPECT_NEAR(p.z, 0.0f, 1e-5f) << frame;
        EXPECT_LT(nav.GetTargetDistance(), previousDistance) << "refreshed every update, frame " << frame;
        previousDistance = nav.GetTargetDistance();
        last             = p;
        // Limits the exact comparison to the segment from node 1 to node 2, the one with a node on
        // either side.
        if (nav.GetCurrentNode() == At(1, 0) && nav.GetPreviousNode() == At(0, 0))
        {
            const float u = nav.GetSegmentPosition();
            ExpectAt(p, Vector3(1 + u, 0.5f + 0.5f * u, 0), "second segment, frame " + std::to_string(frame));
        }
    }

    // The path runs out inside a step: the object stays, the next update arrives.
    const Vector3 before = Position(nav);
    nav.SetSpeedLimit(100.0f);
    // The acceleration of 1000 brings the speed to the limit of 100 within this step, which covers
    // far more than what is left of the row.
    nav.Update(0.5f);  // 50 units: past the last node
    EXPECT_EQ(nav.GetCurrentNode(), At(4, 0));
    EXPECT_TRUE(nav.GetPath().IsEmpty());
    ExpectAt(Position(nav), before, "not moved in the step that ran out of path");
    EXPECT_FALSE(InUse(At(3, 0))) << "the node left behind is released";
    EXPECT_TRUE(InUse(At(4, 0)));
    nav.Update(0.1f);
    // Arrival takes a separate update: the step before only emptied the path, and this one finds
    // nothing left to follow and clears target, speed and distance.
    EXPECT_EQ(nav.GetTargetNode(), -1);
    EXPECT_EQ(nav.GetSpeed(), 0.0f);
    EXPECT_EQ(nav.GetTargetDistance(), 0.0f);

    // A target equal to the current node: the next update resets speed and target.
    ASSERT_TRUE(nav.SetTargetNode(At(4, 0)));
    nav.Update(0.1f);
    EXPECT_EQ(nav.GetTargetNode(), -1);

    // A negative speed limit is stored as 0: the object does not move.
    nav.SetCurrentNode(At(0, 0));
    nav.SetSpeedLimit(-3.0f);
    EXPECT_EQ(nav.GetSpeedLimit(), 0.0f);
    ASSERT_TRUE(nav.SetTargetNode(At(4, 0)));
    for (int frame = 0; frame < 5; ++frame) nav.Update(0.1f);
    EXPECT_EQ(nav.GetSpeed(), 0.0f);
    ExpectAt(Position(nav), Vector3(0, 0, 0), "speed limit 0");
}

// At a corner the curve must leave the straight line between nodes. The test measures the largest
// gap between the object and its current segment on the way.
TEST_F(NAVControllerTest, CornersLeaveTheStraightSegment)
{
    // An L: along x, then along z.
    Nodes({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0), Vector3(2, 0, 1), Vector3(2, 0, 2)});
    NAVController& nav = Navigator();
    nav.SetCurrentNode(At(0, 0));
    ASSERT_TRUE(nav.SetTargetNode(At(2, 2)));
    nav.SetAcceleration(1000.0f);
    nav.SetSpeedLimit(0.5f);
    float farthest = 0.0f;
    // Each frame covers at most 0.5 * 0.05 = 0.025 units, so the path of about 4 units needs some
    // 160 frames. The bound of 200 ends the loop if the target is never reached.
    for (int frame = 0; frame < 200 && nav.GetTargetNode() != -1; ++frame)
    {
        nav.Update(0.05f);
        const Vector3 a = Mesh().GetNode(nav.GetCurrentNode())->position;
        // Without a next node there is no segment to measure: -1 names no node, and equal nodes
        // would make the squared length below zero and the division meaningless.
        if (nav.GetNextNode() == -1 || nav.GetNextNode() == nav.GetCurrentNode()) continue;
        const Vector3 b = Mesh().GetNode(nav.GetNextNode())->position;
        // Distance of the object from the straight segment it is on.
        const Vector3 p = Position(nav), ab = b - a;
        // Projects the object onto the segment as a fraction from a to b. What remains between
        // that point and the object is the sideways distance.
        const float   u = Vector3::Dot(p - a, ab) / ab.GetSquaredLength();
        farthest        = std::max(farthest, (a + ab * u - p).GetLength());
    }
    EXPECT_EQ(nav.GetCurrentNode(), At(2, 2)) << "arrived";
    EXPECT_GT(farthest, 0.01f) << "the curve rounds the corner";
}

// The limit shortens a path to the part that fits and moves the target to the last node kept, so a
// far target is approached rather than refused.
TEST_F(NAVControllerTest, PathLimits)
{
    // Spacing 6: the first segment is 6 long.
    Mesh().SetNodeSpacing(6.0f);
    Nodes({Vector3(0, 0, 0), Vector3(6, 0, 0), Vector3(12, 0, 0)});
    NAVController& nav = Navigator();
    nav.SetCurrentNode(At(0, 0));
    nav.SetPathMaxLength(5.0f);
    ASSERT_TRUE(nav.SetTargetNode(At(12, 0)));
    nav.Update(0.1f);
    EXPECT_TRUE(nav.GetPath().IsEmpty());
    // The first segment of 6 already exceeds the limit of 5, so nothing of the path is left and
    // the target falls back to the node the object stands on.
    EXPECT_EQ(nav.GetTargetNode(), At(0, 0)) << "cut to the current node";
    nav.Update(0.1f);
    EXPECT_EQ(nav.GetTargetNode(), -1) << "and arrived";

    // Spacing 1, limit 2.5 over a row of six: nodes 0, 1, 2 kept, 2 the target.
    Mesh().SetNodeSpacing(1.0f);
    Grid(6, 1);
    NAVController& row = Navigator();
    row.SetCurrentNode(At(0, 0));
    row.SetPathMaxLength(2.5f);
    ASSERT_TRUE(row.SetTargetNode(At(5, 0)));
    row.Update(0.1f);
    // Nodes 1 and 2 lie 1 and 2 units along the row and fit within 2.5, while node 3 at 3 units
    // does not.
    EXPECT_EQ(row.GetTargetNode(), At(2, 0));
    ASSERT_EQ(row.GetPath().GetCount(), 2u);
    // The path is stored backwards: the target comes first and the node to visit next is the last
    // entry.
    EXPECT_EQ(row.GetPath()[0], At(2, 0));
    EXPECT_EQ(row.GetPath()[1], At(1, 0));
    // Setting the limit trims the path at once.
    row.SetPathMaxLength(0.5f);
    // The node 1 unit away stays although the limit is now 0.5. An existing path thus keeps its
    // next node, unlike the first case above, where the limit was already set before the search.
    ASSERT_EQ(row.GetPath().GetCount(), 1u);
    EXPECT_EQ(row.GetTargetNode(), At(1, 0));
}

// Covers three obstacles: a target claimed by another controller, a node taken after the path was
// found, and a row that is cut through.
TEST_F(NAVControllerTest, ReservationWaitingAndTimeOut)
{
    // Two navigators heading for node 2 of a row: the second waits.
    Grid(5, 1);
    NAVController& first  = Navigator();
    NAVController& second = Navigator();
    first.SetCurrentNode(At(1, 0));
    second.SetCurrentNode(At(3, 0));
    ASSERT_TRUE(first.SetTargetNode(At(2, 0)));
    ASSERT_TRUE(second.SetTargetNode(At(2, 0)));
    second.SetAcceleration(100.0f);
    // Updated first on purpose, so that it claims node 2 before the second controller asks for it.
    first.Update(0.1f);
    EXPECT_EQ(first.GetNextNode(), At(2, 0));
    second.Update(0.1f);
    EXPECT_EQ(second.GetSpeed(), 0.0f);
    // Waiting time adds up over the updates: 0.1, then 0.4, then 1.1, which exceeds the default
    // time-out of 1 and makes the controller drop its path.
    EXPECT_FLOAT_EQ(second.GetWaitTime(), 0.1f);
    EXPECT_EQ(second.GetNextNode(), -1);
    second.Update(0.3f);
    EXPECT_FLOAT_EQ(second.GetWaitTime(), 0.4f);
    EXPECT_FALSE(second.GetPath().IsEmpty()) << "still waiting on its path";
    second.Update(0.7f);
    EXPECT_TRUE(second.GetPath().IsEmpty()) << "dropped after the time-out";
    ExpectAt(Position(second), Vector3(3, 0, 0), "never moved");

    // A node taken after the search: the navigator waits at it, then goes round it.
    Grid(4, 2);
    NAVController& walker = Navigator();
    NAVController& blocker = Navigator();
    walker.SetCurrentNode(At(0, 0));
    ASSERT_TRUE(walker.SetTargetNode(At(3, 0)));
    walker.SetAcceleration(1000.0f);
    walker.SetSpeedLimit(1.0f);
    walker.SetWaitTimeout(0.25f);
    walker.Update(0.1f);
    ASSERT_EQ(walker.GetPath().GetCount(), 3u);
    EXPECT_EQ(walker.GetPath()[1], At(2, 0)) << "straight along the row";
    // Placed only after the walker has its path, so the walker meets a claimed node that its
    // search had seen as free.
    blocker.SetCurrentNode(At(2, 0));
    // At 0.1 units a frame these ten steps and the one before bring the walker to node (1, 0). It
    // is then still waiting, as the time-out of 0.25 has not run out.
    for (int frame = 0; frame < 10; ++frame) walker.Update(0.1f);
    EXPECT_EQ(walker.GetCurrentNode(), At(1, 0));
    EXPECT_FALSE(InUse(At(0, 0))) << "released once the walker moved on";
    EXPECT_TRUE(InUse(At(1, 0)));
    EXPECT_EQ(walker.GetSpeed(), 0.0f);
    EXPECT_GT(walker.GetWaitTime(), 0.0f);
    // Gives the wait time to run out and the walker time to leave the node. The bounds in both
    // loops keep the test finite if the walker never gets away.
    for (int frame = 0; frame < 4 && walker.GetCurrentNode() == At(1, 0); ++frame) walker.Update(0.1f);
    for (int frame = 0; frame < 40 && walker.GetTargetNode() != -1; ++frame) walker.Update(0.1f);
    EXPECT_EQ(walker.GetCurrentNode(), At(3, 0)) << "arrived round the blocker";
    // The walker must release only nodes it has claimed itself; clearing this mark would let
    // others walk into the blocker.
    EXPECT_TRUE(InUse(At(2, 0))) << "the blocker's node stays its own";
    EXPECT_FALSE(InUse(At(1, 0)));

    // No path: a disabled node cuts the row; the navigator stays.
    Grid(3, 1);
    // Set after the build, so the nodes still share a cluster and the target is accepted. Only the
    // search during Update finds that there is no way through.
    Mesh().GetNode(At(1, 0))->flags |= SceneNavigationNode::kFlagDisabled;
    NAVController& stuck = Navigator();
    stuck.SetCurrentNode(At(0, 0));
    ASSERT_TRUE(stuck.SetTargetNode(At(2, 0)));
    for (int frame = 0; frame < 3; ++frame) stuck.Update(0.1f);
    EXPECT_TRUE(stuck.GetPath().IsEmpty());
    EXPECT_EQ(stuck.GetCurrentNode(), At(0, 0));
    ExpectAt(Position(stuck), Vector3(0, 0, 0), "no path");
}

// Controllers keep node indices, not pointers, and are not told when the mesh is rebuilt. Update
// and the setters must therefore check each index before using it.
TEST_F(NAVControllerTest, MeshChangedUnderANavigator)
{
    Grid(6, 1);
    NAVController& nav = Navigator();
    nav.SetCurrentNode(At(0, 0));
    ASSERT_TRUE(nav.SetTargetNode(At(5, 0)));
    nav.SetAcceleration(100.0f);
    nav.Update(0.1f);
    nav.Update(0.1f);
    ASSERT_FALSE(nav.GetPath().IsEmpty());

    // Emptied: every kept index names no node any more.
    Mesh().Clear();
    nav.Update(0.1f);
    EXPECT_EQ(nav.GetCurrentNode(), -1);
    EXPECT_EQ(nav.GetTargetNode(), -1);
    EXPECT_TRUE(nav.GetPath().IsEmpty());
    // Both calls run with no node left in the mesh and must cope with that without looking any up.
    nav.SetPathMaxLength(1.0f);
    nav.Reset();

    // Replaced by a smaller mesh: indices beyond it are dropped, the others are nodes again.
    Grid(6, 1);
    nav.SetCurrentNode(At(0, 0));
    ASSERT_TRUE(nav.SetTargetNode(At(5, 0)));
    nav.Update(0.1f);
    nav.Update(0.1f);
    // Only indices 0 and 1 exist now, so the target at the far end of the old row is gone, while
    // low indices again name nodes, though new ones.
    Grid(2, 1);
    nav.SetPathMaxLength(1.0f);
    nav.Update(0.1f);
    EXPECT_EQ(nav.GetTargetNode(), -1);
    EXPECT_TRUE(nav.GetPath().IsEmpty());
    nav.Reset();
    // Plain indices suffice for a mesh of two nodes. Neither may stay marked, or it would be
    // blocked with nobody on it.
    EXPECT_FALSE(InUse(0));
    EXPECT_FALSE(InUse(1));
}

// A controller's state is not stored in files: saving writes an empty section and loading skips
// whatever is there. Copying an object, in contrast, carries over the movement settings and node
// indices.
TEST_F(NAVControllerTest, RecordIsEmptyAndCopiesTakeTheSettings)
{
    NAVController nav;
    {
        File file;
        ASSERT_TRUE(file.OpenForWrite(dir.File("nav.bin").c_str()));
        EXPECT_TRUE(nav.Save(file));
        // Closed before the file is read back, so that all written bytes are in it.
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(dir.ReadFile("nav.bin"), std::string(Bytes().U32(0))) << "an empty section";
    }
    {
        File file;
        // The 77 behind the section is a marker. It is read correctly only if Load skips exactly
        // the 4 length bytes and the 15 bytes of content.
        ASSERT_TRUE(OpenBytes(file, dir, "in.bin", Bytes().Section("anything at all").U32(77)));
        EXPECT_TRUE(nav.Load(file));
        uint32_t after = 0;
        file.ReadUInt32(after);
        EXPECT_EQ(after, 77u) << "the section is skipped whatever its size";
    }

    Grid(3, 1);
    Object*        source = nullptr;
    NAVController& from   = Navigator(&source);
    from.SetCurrentNode(At(0, 0));
    ASSERT_TRUE(from.SetTargetNode(At(2, 0)));
    from.SetAcceleration(50.0f);
    from.SetSpeedLimit(3.0f);
    from.SetWaitTimeout(7.0f);
    from.SetHeightOffset(1.5f);
    from.SetPathMaxLength(9.0f);
    // Gives the source a speed and a path, so the checks can show that the first is copied and the
    // second is not.
    from.Update(0.1f);
    ASSERT_GT(from.GetSpeed(), 0.0f);

    Object* copy = Factory().CreateObject(0, 0);
    // The copy stays outside the scene, so TearDown has to destroy it through this list.
    loose.push_back(copy);
    ASSERT_TRUE(copy->CopyFrom(*source, false));
    NAVController* to = copy->GetNAVController();
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(to->GetSpeed(), from.GetSpeed());
    EXPECT_EQ(to->GetCurrentNode(), from.GetCurrentNode());
    EXPECT_EQ(to->GetTargetNode(), from.GetTargetNode());
    EXPECT_EQ(to->GetAcceleration(), 50.0f);
    EXPECT_EQ(to->GetSpeedLimit(), 3.0f);
    EXPECT_EQ(to->GetWaitTimeout(), 7.0f);
    // Not copied.
    EXPECT_EQ(to->GetHeightOffset(), 0.0f);
    EXPECT_EQ(to->GetPathMaxLength(), 3.4028235e38f);
    EXPECT_TRUE(to->GetPath().IsEmpty());
}
}
