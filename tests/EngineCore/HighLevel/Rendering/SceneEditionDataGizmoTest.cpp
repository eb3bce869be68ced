/*
 * Drives the gizmo, ground-drag, terrain-quad, mesh-editing, tool-switch and object-removal calls
 * of SceneEditionData on a small scene and checks exact numeric results. The base fixture supplies
 * the scene and the `edition` object, and the first fixture here adds a camera and helpers that
 * place objects and aim rays. Gizmo tests run in one order: select a target, set the mode, size
 * and hit-test the gizmo through AimAt, then ask for a delta between two explicit rays. Most of
 * them are tables of cases that share one `edition`, so each loop first puts back the state it
 * depends on. The mesh-editing fixture builds on the first one and adds a shape whose triangles
 * are hovered, toggled and split.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "../Scene/SectorTreeBytes.h"
#include "../Terrain/TerrainRecordBytes.h"
#include "EditionTestMeshes.h"
#include "SceneEditionFixture.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/SceneEditionData.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

namespace
{
typedef ObjectAttributes OA;
using namespace EditionTestMeshes;
using namespace SceneEditionChecks;

const Vector3 kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);
const Vector3 kDown(0, -1, 0), kAhead(0, 0, -1);

// Gizmo parts in units of the gizmo size from its centre, with the direction a ray crosses
// them in: on the X and Y axes from the camera's side, on the Z axis from above.
struct Aim
{
    Vector3 through;
    Vector3 direction;
};
// The small 0.05 offset keeps the ray slightly off the axis line. For a gizmo of size 0.9375 at
// the origin this aims at (0.46875, 0.046875, 0), along a ray from z = 30 to z = -30.
const Aim kOverX{Vector3(0.5f, 0.05f, 0), kAhead};
const Aim kOverY{Vector3(0.05f, 0.5f, 0), kAhead};
const Aim kOverZ{Vector3(0, 0, 0.5f), kDown};
const Aim kOverCentre{Vector3(0.05f, 0.05f, 0), kAhead}; // also over the X capsule
// About 4.2 gizmo sizes from the centre, so the hit test finds no axis and reports 0.
const Aim kAside{Vector3(3, 3, 0), kAhead};
// On a turned object (see Turn): its Z axis lies along world X, its X axis along world -Z.
const Aim kOverWorldX{Vector3(0.5f, 0, 0), kDown};
const Aim kOverWorldMinusZ{Vector3(0, 0, -0.5f), kDown};

// A scene whose active camera at (0, 0, 10) looks down -Z with a view-size factor of 0.5.
class SceneEditionDataGizmoTest : public SceneEditionFixture
{
protected:
    void SetUp() override
    {
        SceneEditionFixture::SetUp();
        // atan gives radians and the factor turns them into degrees, here about 14.04. The size
        // expectations below depend on this angle.
        AddCamera(std::atan(0.25f) * 57.29578f); // 2 tan(fov) = 0.5
    }
    // A shape with the mesh; the shape keeps its own reference.
    Object* AddShape(GFXMesh* mesh, const Vector3& at)
    {
        // The caller hands over its mesh reference: after SetMesh the shape holds its own and the
        // caller's is released, so a freshly made mesh can be passed in directly. The pointer
        // stays valid only as long as something else, here the shape, holds the mesh.
        Object* o = Add(OA::kTypeShape, at);
        EXPECT_TRUE(o->GetShapeAttributes()->SetMesh(mesh));
        mesh->Release();
        o->UpdateGlobalTransform(true);
        return o;
    }
    // A quarter turn about Y: the object's Z axis goes to world X and its X axis to world -Z.
    static void Turn(Object* o, bool on)
    {
        // With `on` false the rotation stays the identity, so the same helper also undoes a turn
        // left by an earlier case. It is the negative angle that sends Z to +X with this
        // quaternion class, and HitTestByRay asserts that before its cases rely on it.
        Quaternion q = Quaternion::Identity();
        if (on) q.SetFromAxisAngle(kY, -1.5707963f);
        o->GetTransform().SetRotation(q, Transform::kGlobalSpace);
        o->UpdateGlobalTransform(true);
    }
    // Placed items of chunk 0, layer 0, at the points.
    void AddPlacedItems(const std::vector<Vector3>& at)
    {
        // Creates the terrain too, so it is called once per scene, and an empty list gives a
        // terrain without items. The first chunk and layer are then addressed as 0, and the items
        // by their place in the list. A failed ASSERT here leaves this helper but not the calling
        // test.
        ASSERT_TRUE(scene.CreateTerrain());
        Terrain* t     = scene.GetTerrain();
        int32_t  index = -1;
        ASSERT_TRUE(t->AddChunk(index));
        ASSERT_TRUE(t->AddVegetationLayer(index));
        ASSERT_TRUE(t->AddChunkToVegetationLayer(0, 0));
        for (const Vector3& p : at) ASSERT_TRUE(t->AddVegetationInstance(0, 0, p, kX, kY, kZ, 1, 0));
    }
    // Sizes the gizmo from the camera, then points the current ray at a part of the gizmo
    // around `centre` and hit-tests it.
    uint8_t AimAt(const Vector3& centre, const Aim& aim)
    {
        SceneEditionData& e = *edition;
        // The gizmo's size depends on the distance from the current ray's start to the target, so
        // a ray from the camera position must be set before sizing. It is then replaced by the ray
        // that crosses the chosen part.
        e.SetRay(Ray(Vector3(0, 0, 10), centre));
        e.UpdateGizmoSize();
        // The size must be current here, because the aim is given in gizmo sizes. A target 10
        // units away gives 0.125 * 10 * 1.5 * 0.5 = 0.9375, so an offset of 0.5 becomes 0.46875
        // units.
        const Vector3 p = centre + aim.through * e.GetGizmoSize();
        e.SetRay(Ray(p - aim.direction * 30.0f, p + aim.direction * 30.0f));
        e.HitTestGizmo();
        // 0 stands for no hit, 1 to 3 for X, Y and Z, and 4 for the scale centre. The returned
        // axis also stays set in `edition`, which is what the delta tests use it for.
        return e.GetActiveAxis();
    }
};

TEST_F(SceneEditionDataGizmoTest, GizmoSizeFollowsTheDistanceAndTheCamera)
{
    SceneEditionData& e    = *edition;
    Object*           main = Add(0, Vector3(0, 0, 0));
    e.SelectObject(main, true);
    // The ray starts at z = 8 while the camera stands at z = 10, so the expected 8 below shows
    // that the distance is measured from the ray's start and not from the camera.
    e.SetRay(Ray(Vector3(0, 0, 8), Vector3(0, 0, 0)));
    e.UpdateGizmoSize();
    EXPECT_EQ(e.GetGizmoSize(), 1.0f) << "mode 0";
    e.SetGizmoMode(1);
    e.UpdateGizmoSize();
    // Comes to 0.75: an eighth of the distance 8, times 1.5, times the camera's view-size factor
    // 0.5.
    EXPECT_NEAR(e.GetGizmoSize(), 0.125f * 8 * 1.5f * 0.5f, 1e-5f);
    scene.SetActiveCamera(nullptr);
    e.UpdateGizmoSize();
    EXPECT_NEAR(e.GetGizmoSize(), 1.0f, 1e-5f) << "without a camera, 0.125 x the distance";
    scene.SetActiveCamera(camera);

    // Without a main object: the last selected placed item.
    AddPlacedItems({Vector3(0, 100, 0), Vector3(0, 6, 0)});
    e.ClearObjectSelection();
    e.Select({SceneEditionData::kKindTerrainItem, 0, 0, 0}, true);
    e.Select({SceneEditionData::kKindTerrainItem, 0, 0, 1}, true);
    e.UpdateGizmoSize();
    EXPECT_NEAR(e.GetGizmoSize(), 0.125f * 10 * 0.75f, 1e-5f);
    // RefreshGizmo must arrive at the same size as the direct update when neither the ray nor the
    // selection has changed.
    e.RefreshGizmo();
    EXPECT_NEAR(e.GetGizmoSize(), 0.125f * 10 * 0.75f, 1e-5f);
}

TEST_F(SceneEditionDataGizmoTest, HitTestByRay)
{
    SceneEditionData& e    = *edition;
    Object*           main = Add(0, Vector3(0, 0, 0));
    AddPlacedItems({Vector3(0, 0, 0)});
    Turn(main, true);
    // Confirms the direction of the turn first; with the opposite sign the turned cases below
    // would aim at the wrong ends of the axes.
    ExpectNear(main->GetTransform().GetZAxis(Transform::kGlobalSpace), kX, "the turn sends Z to X");
    ExpectNear(main->GetTransform().GetXAxis(Transform::kGlobalSpace), -kZ, "and X to -Z");

    struct Case
    {
        const char* what;
        int32_t     mode, variant, localSpace;
        bool        turned;
        bool        placedItem; // instead of the object
        // The nine enable bytes lie in groups of three, for move, rotate and scale, each in the
        // order X, Y, Z. The index is (mode - 1) * 3 + axis - 1, so rotate Z is 3 + 2 = 5 and
        // scale Y is 6 + 1 = 7.
        int32_t     disabled;   // an enable byte cleared, -1 none
        Aim         aim;
        uint8_t     axis;
    };
    // The two capsule-end cases straddle the sphere: (0.999, 0.099) is 1.0039 sizes from the
    // centre and misses, while (0.99, 0.09) is 0.9941 and hits. Moving uses world axes unless
    // local space is set, whereas rotating uses the object's axes unless variant 1 is set. With
    // scale Y disabled, a ray over the centre gives 0 and does not fall back to the X capsule that
    // it also crosses. Placed items react to the move mode but not to rotating or scaling.
    const std::vector<Case> cases = {
        {"move X", 1, 0, 0, false, false, -1, kOverX, 1},
        {"move Y", 1, 0, 0, false, false, -1, kOverY, 2},
        {"move Z", 1, 0, 0, false, false, -1, kOverZ, 3},
        {"aside", 1, 0, 0, false, false, -1, kAside, 0},
        {"mode 0", 0, 0, 0, false, false, -1, kOverX, 0},
        {"variant 1 has no vertical move", 1, 1, 0, false, false, -1, kOverY, 0},
        {"variant 1 still moves along X", 1, 1, 0, false, false, -1, kOverX, 1},
        // The capsule's flat end reaches beyond the sphere of radius size.
        {"over the X capsule's end, outside the sphere", 1, 0, 0, false, false, -1, {Vector3(0.999f, 0.099f, 0), kAhead}, 0},
        {"over the X capsule's end, inside the sphere", 1, 0, 0, false, false, -1, {Vector3(0.99f, 0.09f, 0), kAhead}, 1},
        {"move X disabled", 1, 0, 0, false, false, 0, kOverX, 0},
        {"move Y disabled leaves X", 1, 0, 0, false, false, 1, kOverX, 1},
        {"turned, moving with world axes", 1, 0, 0, true, false, -1, kOverWorldX, 1},
        {"turned, moving in local space", 1, 0, 1, true, false, -1, kOverWorldX, 3},
        {"turned, local X", 1, 0, 1, true, false, -1, kOverWorldMinusZ, 1},
        {"turned, rotating follows the object", 2, 0, 0, true, false, -1, kOverWorldX, 3},
        {"turned, rotating with variant 1", 2, 1, 0, true, false, -1, kOverWorldX, 1},
        {"rotate Z disabled", 2, 0, 0, true, false, 5, kOverWorldX, 0},
        {"a move byte does not lock rotation", 2, 0, 0, true, false, 2, kOverWorldX, 3},
        {"the scale centre wins over the X capsule", 3, 0, 0, false, false, -1, kOverCentre, 4},
        {"scale X", 3, 0, 0, false, false, -1, kOverX, 1},
        {"scale centre with scale Y disabled", 3, 0, 0, false, false, 7, kOverCentre, 0},
        {"scale X with scale Y disabled", 3, 0, 0, false, false, 7, kOverX, 1},
        {"placed item, move X", 1, 0, 0, false, true, -1, kOverX, 1},
        {"placed item, move Z", 1, 0, 1, false, true, -1, kOverZ, 3},
        {"placed item, rotate", 2, 0, 0, false, true, -1, kOverX, 0},
        {"placed item, scale centre", 3, 0, 0, false, true, -1, kOverCentre, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Both selections are emptied because the cases alternate between the object and the
        // placed item, and a leftover object would otherwise compete as the gizmo's target.
        e.ClearObjectSelection();
        e.ClearTerrainItemSelection();
        Turn(main, c.turned);
        if (c.placedItem) e.Select({SceneEditionData::kKindTerrainItem, 0, 0, 0}, true);
        else e.SelectObject(main, true);
        e.SetGizmoLocalSpace(c.localSpace);
        e.SetGizmoVariant(c.variant);
        e.SetGizmoMode(c.mode);
        // Has to follow SetGizmoMode and SetGizmoVariant, since both switch all the axes back on
        // and would undo the disabled byte. For the same reason a byte cleared by one case does
        // not leak into the next.
        if (c.disabled >= 0) e.SetAxisEnabled(uint32_t(c.disabled), 0);
        EXPECT_EQ(AimAt(Vector3(0, 0, 0), c.aim), c.axis);
    }

    // Setting the mode or the variant enables every axis and hit-tests at once.
    Turn(main, false);
    e.ClearTerrainItemSelection();
    e.SelectObject(main, true);
    e.SetGizmoVariant(0);
    e.SetGizmoMode(1);
    // Leaves the current ray over the Y axis. The checks below call no hit test themselves, so the
    // axis they read comes from the setters testing this same ray.
    ASSERT_EQ(AimAt(Vector3(0, 0, 0), kOverY), 2);
    e.SetAllAxesEnabled(0);
    // All nine bytes were just cleared, yet Y comes out active. The enabling must therefore happen
    // before the hit test inside the setter.
    e.SetGizmoMode(2);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(e.GetAxisEnabled(i), 1) << i;
    EXPECT_EQ(e.GetActiveAxis(), 2);
    e.SetGizmoMode(1);
    // Variant 1 has no vertical move, so the unchanged ray over Y now hits nothing. Going back to
    // variant 0 finds Y again, even though all the bytes were cleared in between.
    e.SetGizmoVariant(1);
    EXPECT_EQ(e.GetActiveAxis(), 0);
    e.SetAllAxesEnabled(0);
    e.SetGizmoVariant(0);
    EXPECT_EQ(e.GetActiveAxis(), 2);
    EXPECT_EQ(e.GetAxisEnabled(4), 1);
}

TEST_F(SceneEditionDataGizmoTest, IsAxisActive)
{
    SceneEditionData& e    = *edition;
    Object*           main = Add(0, Vector3(0, 0, 0));
    e.SelectObject(main, true);
    struct Case
    {
        uint8_t     hidden;
        int32_t     mode;
        int32_t     disabled; // an enable byte cleared, -1 none
        uint8_t     dragging;
        Aim         aim;
        uint8_t     activeAxis;
        // One character per axis: its letter if active, '-' if not.
        const char* axes;     // IsAxisActive of X, Y and Z
    };
    // A hidden gizmo or mode 0 gives no active axis. Otherwise, without a drag, each enabled axis
    // of the current mode counts as active, wherever the ray points. During a drag only the
    // grabbed axis counts, except that the scale centre (4) stands for all three and a drag that
    // grabbed nothing gives none.
    const std::vector<Case> cases = {
        {0, 0, -1, 0, kOverX, 0, "---"},
        {1, 1, -1, 0, kOverX, 1, "---"},
        {0, 1, -1, 0, kOverX, 1, "XYZ"},
        {0, 1, -1, 0, kAside, 0, "XYZ"},
        {0, 1, -1, 1, kOverX, 1, "X--"},
        {0, 1, -1, 1, kOverY, 2, "-Y-"},
        {0, 1, -1, 1, kAside, 0, "---"},
        {0, 1, 1, 0, kOverX, 1, "X-Z"},
        {0, 1, 0, 1, kAside, 0, "---"},
        {0, 2, 4, 0, kOverX, 1, "X-Z"},
        {0, 2, 1, 0, kOverX, 1, "XYZ"}, // a move byte
        {0, 2, -1, 1, kOverY, 2, "-Y-"},
        {0, 3, 8, 0, kOverX, 1, "XY-"},
        {0, 3, -1, 1, kOverCentre, 4, "XYZ"},
        {0, 3, -1, 1, kOverX, 1, "X--"},
        {1, 3, -1, 1, kOverCentre, 4, "---"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        // Hiding and dragging outlast a case, so they are cleared before the next aim. The enable
        // bytes need no such step, because SetGizmoMode sets them.
        e.SetGizmoHidden(0).ClearDragging();
        e.SetGizmoMode(c.mode);
        // The hit test runs while everything is enabled and visible, so the active axis is known
        // before the disabling, hiding and dragging are applied on top of it.
        ASSERT_EQ(AimAt(Vector3(0, 0, 0), c.aim), c.activeAxis);
        if (c.disabled >= 0) e.SetAxisEnabled(uint32_t(c.disabled), 0);
        e.SetGizmoHidden(c.hidden);
        if (c.dragging) e.SetDragging();
        std::string got;
        for (uint32_t axis = 1; axis <= 3; ++axis) got += e.IsAxisActive(axis) ? "XYZ"[axis - 1] : '-';
        EXPECT_EQ(got, c.axes);
        // 0 and 4 are values of the active axis but not axes one can ask about, so both give false
        // even while the centre is being dragged.
        EXPECT_FALSE(e.IsAxisActive(0));
        EXPECT_FALSE(e.IsAxisActive(4));
    }
}

TEST_F(SceneEditionDataGizmoTest, MoveDelta)
{
    SceneEditionData& e    = *edition;
    Object*           main = Add(0, Vector3(0, 0, 0));
    AddPlacedItems({Vector3(0, 0, -10)});
    const Ray from(Vector3(0, 0, 10), Vector3(0, 0, 0));
    struct Case
    {
        const char* what;
        int32_t     mode, localSpace;
        bool        turned, placedItem;
        Aim         aim;
        // Both rays start at the camera, so with `from` ending at the origin this end point is
        // itself the drag vector.
        Vector3     toEnd; // of a ray from the camera
        Vector3     delta;
    };
    // The drag's length is scaled by the target's distance over the length of `from`, then laid
    // along the active axis. At the origin that is 10 / 10 = 1, and for the placed item at z = -10
    // it is 20 / 10 = 2. The sign is negative when the drag runs against the axis; a drag at right
    // angles counts as positive, which is why a drag along X moves Y by +1.
    const std::vector<Case> cases = {
        {"X", 1, 0, false, false, kOverX, {1, 0, 0}, {1, 0, 0}},
        {"X, dragged the other way", 1, 0, false, false, kOverX, {-1, 0, 0}, {-1, 0, 0}},
        {"Y takes the drag's whole length", 1, 0, false, false, kOverY, {1, 0, 0}, {0, 1, 0}},
        {"Z, against the axis", 1, 0, false, false, kOverZ, {0, 0, -2}, {0, 0, -2}},
        {"no axis", 1, 0, false, false, kAside, {1, 0, 0}, {0, 0, 0}},
        {"the scale centre", 3, 0, false, false, kOverCentre, {1, 0, 0}, {0, 0, 0}},
        {"turned, world axes", 1, 0, true, false, kOverWorldX, {0, 0, 1}, {1, 0, 0}},
        {"turned, local X along world -Z", 1, 1, true, false, kOverWorldMinusZ, {0, 0, 1}, {0, 0, 1}},
        {"turned, local X, dragged along it", 1, 1, true, false, kOverWorldMinusZ, {0, 0, -1}, {0, 0, -1}},
        // Twice as far from the camera: twice the movement.
        {"placed item", 1, 1, false, true, kOverX, {1, 0, 0}, {2, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        e.ClearObjectSelection();
        e.ClearTerrainItemSelection();
        Turn(main, c.turned);
        // Must be the position of whichever target is selected below, or AimAt would size and hit
        // a gizmo that is not there.
        const Vector3 centre = c.placedItem ? Vector3(0, 0, -10) : Vector3(0, 0, 0);
        if (c.placedItem) e.Select({SceneEditionData::kKindTerrainItem, 0, 0, 0}, true);
        else e.SelectObject(main, true);
        e.SetGizmoLocalSpace(c.localSpace);
        e.SetGizmoMode(c.mode);
        // Called for its effect on the active axis. The result is not checked here, and the ray it
        // leaves behind does not matter, as GetMoveDelta is given both rays.
        AimAt(centre, c.aim);
        ExpectNear(e.GetMoveDelta(from, Ray(Vector3(0, 0, 10), c.toEnd)), c.delta, "delta");
    }
    // With both kinds of selection empty there is no position to measure a distance to, and the
    // delta is zero.
    e.ClearTerrainItemSelection();
    e.ClearObjectSelection();
    ExpectNear(e.GetMoveDelta(from, Ray(Vector3(0, 0, 10), kX)), Vector3::Zero(), "nothing selected");
}

TEST_F(SceneEditionDataGizmoTest, RotationDelta)
{
    SceneEditionData& e    = *edition;
    Object*           main = Add(0, Vector3(0, 0, 0));
    e.SelectObject(main, true);
    const Ray from(Vector3(0, 0, 10), Vector3(0, 0, 0));
    // B: the distance between the points 5 units along both rays from the camera.
    auto span = [&](const Vector3& toEnd) {
        return ((from.end - from.start).GetNormalized() * 5.0f - (toEnd - from.start).GetNormalized() * 5.0f).GetLength();
    };
    struct Case
    {
        const char* what;
        int32_t     mode;
        bool        turned;
        Aim         aim;
        Vector3     toEnd;
        Vector3     axis; // of the expected turn; zero for the identity
        float       sign;
    };
    // The two Z cases use the same downward drag and the same local axis, so only the object's
    // turn can account for the opposite signs.
    const std::vector<Case> cases = {
        {"Y, dragged right", 2, false, kOverY, {1, 0, 0}, kY, -1},
        {"Y, dragged left", 2, false, kOverY, {-1, 0, 0}, kY, 1},
        {"X", 2, false, kOverX, {1, 0, 0}, kX, 1},
        // The sign follows the object's axis (world X); the turn is about its local Z.
        {"turned Z", 2, true, kOverWorldX, {0, -1, 0}, kZ, -1},
        {"Z unturned, the same drag", 2, false, kOverZ, {0, -1, 0}, kZ, 1},
        {"no axis", 2, false, kAside, {1, 0, 0}, Vector3::Zero(), 0},
        {"the scale centre", 3, false, kOverCentre, {1, 0, 0}, Vector3::Zero(), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Turn(main, c.turned);
        e.SetGizmoMode(c.mode);
        AimAt(Vector3(0, 0, 0), c.aim);
        Quaternion want = Quaternion::Identity();
        // Skipped for the identity cases, whose axis is the zero vector and gives no direction to
        // turn about.
        if (c.sign != 0) want.SetFromAxisAngle(c.axis, c.sign * span(c.toEnd));
        const Quaternion got = e.GetRotationDelta(from, Ray(Vector3(0, 0, 10), c.toEnd));
        // Compared by component, so the sign of the whole quaternion matters: q and -q are the
        // same rotation but would not pass as equal here.
        EXPECT_NEAR(got.x, want.x, 1e-5f);
        EXPECT_NEAR(got.y, want.y, 1e-5f);
        EXPECT_NEAR(got.z, want.z, 1e-5f);
        EXPECT_NEAR(got.w, want.w, 1e-5f);
    }
    e.ClearObjectSelection();
    EXPECT_TRUE(e.GetRotationDelta(from, Ray(Vector3(0, 0, 10), kX)).IsIdentity()) << "without a main object";
}

TEST_F(SceneEditionDataGizmoTest, ScaleDelta)
{
    SceneEditionData& e    = *edition;
    Object*           main = Add(0, Vector3(0, 0, 0));
    e.SelectObject(main, true);
    // Set once before the loop, since no case changes the mode or disables an axis. AimAt repeats
    // the hit test for each case.
    e.SetGizmoMode(3);
    // Rays along -Z, two units apart (B = 2).
    const Ray from(Vector3(0, 0, 10), Vector3(0, 0, 0));
    // These rays run parallel to `from`, so points at equal distances along them stay exactly 2
    // apart, with no effect of perspective.
    const Ray right(Vector3(2, 0, 10), Vector3(2, 0, 0)), left(Vector3(-2, 0, 10), Vector3(-2, 0, 0));
    const Ray back(Vector3(0, 0, 12), Vector3(0, 0, 2)); // 2 along the ray, 2 along +Z
    struct Case
    {
        const char* what;
        bool        turned;
        Aim         aim;
        const Ray*  to;
        Vector3     uniformAxis;
        Vector3     scale;
    };
    // The factor is 1 plus or minus B. A single axis is not limited, so the left drag gives 1 - 2
    // = -1, while the centre loses at most 0.9 and stops at 0.1. For a single axis the sign comes
    // from the drag against that axis in the world, with a right angle counting as growth; for the
    // centre it comes from the uniform axis passed in.
    const std::vector<Case> cases = {
        {"X grows", false, kOverX, &right, kX, {3, 1, 1}},
        {"X shrinks", false, kOverX, &left, kX, {-1, 1, 1}},
        {"the centre grows every axis", false, kOverCentre, &right, kX, {3, 3, 3}},
        {"the centre shrinks by 0.9 at most", false, kOverCentre, &left, kX, {0.1f, 0.1f, 0.1f}},
        {"the uniform axis gives the sign", false, kOverCentre, &right, -kX, {0.1f, 0.1f, 0.1f}},
        {"X along +Z, across the unturned X axis", false, kOverX, &back, kX, {3, 1, 1}},
        {"X along +Z, against the turned X axis", true, kOverWorldMinusZ, &back, kX, {-1, 1, 1}},
        {"no axis", false, kAside, &right, kX, {1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Turn(main, c.turned);
        AimAt(Vector3(0, 0, 0), c.aim);
        ExpectNear(e.GetScaleDelta(from, *c.to, c.uniformAxis), c.scale, "scale");
    }
}

TEST_F(SceneEditionDataGizmoTest, GroundMoveDelta)
{
    SceneEditionData& e      = *edition;
    Object*           ground = AddShape(Floor(50), Vector3(0, 0, 0));
    Object*           moved  = Add(0, Vector3(0, 3, 0));
    e.SelectObject(moved, true);
    // f = distance(from.start, P) / |from| = 1.
    const Ray from(Vector3(0, 3, 10), Vector3(0, 3, 0));
    // Ends 1 unit further along both X and Z than `from`, so the x and z of a result show
    // separately which parts of the drag were let through.
    const Ray to(Vector3(0, 3, 10), Vector3(1, 3, 1));
    // Every moved object below stands at (0, 3, 0).
    auto delta = [&](int32_t mode, const Aim& aim) {
        e.SetGizmoMode(mode);
        AimAt(Vector3(0, 3, 0), aim);
        return e.GetGroundMoveDelta(from, to);
    };
    // The global transform is refreshed at once so that the following cast meets the floor at its
    // new height.
    auto groundAt = [&](Object* o, float y) {
        o->GetTransform().SetTranslation(Vector3(0, y, 0), Transform::kGlobalSpace);
        o->UpdateGlobalTransform(true);
    };

    // x follows the drag for X and the centre, z for Z and the centre; y puts the object's
    // position on the ground.
    ExpectNear(delta(1, kOverX), Vector3(1, -3, 0), "X");
    // A grabbed Y axis takes neither x nor z from the drag, but the object is still put on the
    // ground.
    ExpectNear(delta(1, kOverY), Vector3(0, -3, 0), "Y");
    ExpectNear(delta(1, kOverZ), Vector3(0, -3, 1), "Z");
    ExpectNear(delta(3, kOverCentre), Vector3(1, -3, 1), "centre");
    // Without a grabbed axis even the drop to the ground is left out, although there is a floor 3
    // units below.
    ExpectNear(delta(1, kAside), Vector3(0, 0, 0), "no axis");

    // Outside every sector the cast runs from y = 250 down to y = -50.
    struct Height
    {
        float ground;
        float y; // the delta's y, 0 without a hit
    };
    // The delta is the ground's height minus the object's height of 3: -49 - 3 = -52 and 249 - 3 =
    // 246. The heights -51 and 251 lie just past the ends of the cast; there y stays 0 while x
    // still follows the drag.
    for (const Height& h : std::vector<Height>{{-49, -52}, {-51, 0}, {249, 246}, {251, 0}})
    {
        SCOPED_TRACE("ground at " + std::to_string(h.ground));
        groundAt(ground, h.ground);
        ExpectNear(delta(1, kOverX), Vector3(1, h.y, 0), "outside the sectors");
    }
    // Inside a sector (the tree's box is -100 to 100 on every axis): from its top down by its
    // height.
    TerrainRecordBytes io;
    ASSERT_TRUE(scene.GetSectorManager()->Load(io.Reading(SectorTreeBytes::Section()), 42));
    // Makes sure that the object really stands in a sector; otherwise the loop below would go
    // through the range used outside the sectors.
    ASSERT_GE(scene.GetSectorManager()->GetSectorAtPoint(Vector3(0, 3, 0)), 0);
    // The heights tell the two ranges apart: a floor at 150 would be found by the cast from 250 to
    // -50 but lies above the sector, and one at -99 would be missed by it but lies inside.
    for (const Height& h : std::vector<Height>{{150, 0}, {99, 96}, {-99, -102}, {-101, 0}})
    {
        SCOPED_TRACE("ground at " + std::to_string(h.ground) + " in a sector");
        groundAt(ground, h.ground);
        ExpectNear(delta(1, kOverX), Vector3(1, h.y, 0), "inside a sector");
    }
    // Without sectors the cast uses the range from 250 to -50 again, which the remaining checks
    // count on.
    scene.GetSectorManager()->Clear();
    groundAt(ground, 0);

    // A shape rests on the ground: its world mesh box (2 high, centre y 3) goes down by 2.
    GFXMesh* upright = NewMesh();
    AddSubset(upright, {Vector3(0, -1, 0), Vector3(1, 1, 0), Vector3(0, 1, 0)});
    // Follows the adding of the subset, since the resting height is taken from the mesh box.
    upright->UpdateBoundingVolumes();
    Object* shape = AddShape(upright, Vector3(0, 3, 0));
    ASSERT_NEAR(shape->GetBoundingBox().GetCenter().y, 3.0f, 1e-5f);
    e.ClearObjectSelection();
    e.SelectObject(shape, true);
    ExpectNear(delta(1, kOverX), Vector3(1, -2, 0), "resting mesh");

    // The moved object's own mesh is never ground: a floor at y = 3 goes down to y = 0.
    Object* floorAbove = AddShape(Floor(50), Vector3(0, 3, 0));
    e.ClearObjectSelection();
    e.SelectObject(floorAbove, true);
    ExpectNear(delta(1, kOverX), Vector3(1, -3, 0), "itself");

    // Nor are its descendants, nor another selected object under it.
    Object* group = Factory().CreateObject(OA::kTypeGroup, 0);
    Object* child = Factory().CreateObject(OA::kTypeShape, 0);
    GFXMesh* childFloor = Floor(50);
    ASSERT_TRUE(child->GetShapeAttributes()->SetMesh(childFloor));
    childFloor->Release();
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(child, false, -1));
    child->Release();
    ASSERT_TRUE(scene.AddObject(group));
    group->Release();
    // The group is placed before the child, as the child's global position is worked out relative
    // to its parent. In the other order, moving the group would carry the child away from y = 1.
    group->GetTransform().SetTranslation(Vector3(0, 3, 0), Transform::kGlobalSpace);
    child->GetTransform().SetTranslation(Vector3(0, 1, 0), Transform::kGlobalSpace);
    group->UpdateGlobalTransform(true);
    ASSERT_NEAR(child->GetTransform().GetGlobalTranslation().y, 1.0f, 1e-5f);
    // Once deselected, this floor at y = 3 would be ordinary ground right at the group's height,
    // so it has to leave the scene first.
    scene.RemoveObject(floorAbove, true);
    e.ClearObjectSelection();
    e.Select({0, group->GetID(), 0, 0}, true); // the child stays unselected
    // The child's floor lies at y = 1 between the group and the ground. Counting it would give -2
    // in place of -3.
    ExpectNear(delta(1, kOverX), Vector3(1, -3, 0), "its descendant");
    Object* under = AddShape(Floor(50), Vector3(0, 2, 0));
    ExpectNear(delta(1, kOverX), Vector3(1, -1, 0), "an unselected floor at y = 2 is ground");
    e.SelectObject(under, true);
    // Selecting `under` makes it the main object. Taking the group out and selecting it again
    // makes the group main once more while `under` stays selected.
    e.Select({0, group->GetID(), 0, 0}, false);
    e.Select({0, group->GetID(), 0, 0}, true); // main again
    ExpectNear(delta(1, kOverX), Vector3(1, -3, 0), "a selected floor is not");

    e.ClearObjectSelection();
    ExpectNear(e.GetGroundMoveDelta(from, to), Vector3::Zero(), "without a main object");
}

TEST_F(SceneEditionDataGizmoTest, TerrainQuad)
{
    SceneEditionData& e = *edition;
    // Without a terrain there is nothing to build on and the call reports failure.
    EXPECT_FALSE(e.BuildTerrainQuad(Vector2(1, 2), Vector2(4, 6)));
    AddPlacedItems({});
    ASSERT_TRUE(e.BuildTerrainQuad(Vector2(1, 2), Vector2(4, 6)));
    // The first coordinates (1 and 4) along z, the second (2 and 6) along x.
    struct Corner
    {
        Vector3 position;
        float   u, v;
    };
    // The first argument acts as the centre and the second as the full size: z runs from 1 - 4 / 2
    // = -1 to 3 and x from 2 - 6 / 2 = -1 to 5. The two values at each corner are signs, u for the
    // side along z and v for the side along x.
    const Corner want[4] = {{{-1, 0, -1}, -1, -1}, {{5, 0, -1}, -1, 1}, {{5, 0, 3}, 1, 1}, {{-1, 0, 3}, 1, -1}};
    ASSERT_EQ(e.GetTerrainQuad().GetCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        ExpectNear(e.GetTerrainQuad()[i].position, want[i].position, "corner");
        EXPECT_EQ(e.GetTerrainQuad()[i].value[0], want[i].u);
        EXPECT_EQ(e.GetTerrainQuad()[i].value[1], want[i].v);
    }
    scene.DestroyTerrain();
    // A failed build also has to drop the quad of the earlier successful one, or outdated corners
    // would remain readable.
    EXPECT_FALSE(e.BuildTerrainQuad(Vector2(1, 2), Vector2(4, 6)));
    EXPECT_EQ(e.GetTerrainQuad().GetCount(), 0u) << "emptied";
}

// ---- mesh editing ----

class SceneEditionDataMeshEditingTest : public SceneEditionDataGizmoTest
{
protected:
    void SetUp() override
    {
        SceneEditionDataGizmoTest::SetUp();
        // AddShape releases the reference from EditedMesh, so the shape is the mesh's owner and
        // `mesh` below is a plain pointer that adds nothing to its count. The test of the overlay
        // relies on that count being 1.
        shape = AddShape(EditedMesh(), Vector3(0, 0, 0));
        mesh  = shape->GetShapeAttributes()->GetMeshInstance()->GetMesh();
    }
    // Hovers triangle t of subset s from the camera's side, as the host does before a click.
    void Hover(int32_t s, uint32_t t)
    {
        // Picks a point well inside the wanted triangle. Subset 0 is a row of triangles along X,
        // so triangle 3 is met at (3.25, 0.25); the two triangles of subset 1 share a unit square
        // from y = 3 to y = 4.
        const Vector3 at = s == 0 ? Vector3(float(t) + 0.25f, 0.25f, 0) : (t == 0 ? Vector3(0.25f, 3.25f, 0) : Vector3(0.75f, 3.75f, 0));
        edition->SetRay(Ray(Vector3(at.x, at.y, 10), Vector3(at.x, at.y, -10)));
        edition->UpdateHover();
        ASSERT_EQ(edition->GetHoveredObject(), shape);
        ASSERT_EQ(edition->GetHoveredSubsetIndex(), s);
        ASSERT_EQ(edition->GetHoveredTriangle(), int32_t(t));
    }
    GFXVertexBuffer* Overlay() const
    {
        // Null while no shape is being edited. A test may fetch the buffer once and keep it, as
        // toggling triangles changes the contents of this same buffer.
        Object* overlay = edition->GetEditOverlay();
        return overlay ? overlay->GetShapeAttributes()->GetMeshInstance()->GetMesh()->GetSubset(0)->GetVertexBuffer() : nullptr;
    }
    static std::vector<Vector3> Positions(const GFXVertexBuffer* b, uint32_t count)
    {
        std::vector<Vector3> p;
        // Reads `count` vertices whether or not they are in use, and does not check the buffer's
        // size, so the caller must stay within its vertex count.
        for (uint32_t i = 0; i < count; ++i)
            p.push_back(GFXVertexBuffer::ReadVector(b->GetData() + i * b->GetStride() + b->GetComponentOffset(GFXVertexBuffer::kComponentPosition)));
        return p;
    }
    // Each of the first `count` vertices carries the normal and coordinates of its position,
    // in format 1.
    static void ExpectWholeVertices(const GFXVertexBuffer* b, uint32_t count)
    {
        ASSERT_EQ(b->GetFormat(), 1);
        ASSERT_LE(count, b->GetVertexCount());
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint8_t* v = b->GetData() + i * b->GetStride();
            // The expected normal and coordinates are computed from the position just read. A
            // vertex that was copied only in part, or mixed from two vertices, therefore shows up
            // even if its position is right.
            const Vector3  p = GFXVertexBuffer::ReadVector(v + b->GetComponentOffset(GFXVertexBuffer::kComponentPosition));
            ExpectNear(GFXVertexBuffer::ReadVector(v + b->GetComponentOffset(GFXVertexBuffer::kComponentNormal)), NormalAt(p), "normal");
            float uv[2], want[2];
            std::memcpy(uv, v + b->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), sizeof(uv));
            CoordinatesAt(p, want);
            EXPECT_EQ(uv[0], want[0]);
            EXPECT_EQ(uv[1], want[1]);
        }
    }
    static std::vector<Vector3> Corners(std::initializer_list<int> triangles)
    {
        std::vector<Vector3> p;
        // Describes subset 0 only, three corners per triangle in buffer order: triangle 3 gives
        // (3, 0, 0), (4, 0, 0), (3, 1, 0).
        for (int t : triangles)
            for (const Vector3& c : {Vector3(float(t), 0, 0), Vector3(float(t + 1), 0, 0), Vector3(float(t), 1, 0)}) p.push_back(c);
        return p;
    }
    // For a triangle the item holds the kind, the object's id, the subset and the triangle's index
    // in that subset.
    SelectionItem Triangle(uint32_t s, uint32_t t) const { return {SceneEditionData::kKindTriangle, shape->GetID(), s, t}; }

    Object*  shape = nullptr;
    GFXMesh* mesh  = nullptr;
};

TEST_F(SceneEditionDataMeshEditingTest, EditedShapeAndItsOverlay)
{
    SceneEditionData& e = *edition;
    // Moved off the origin so that a copied placement can be told from a default one.
    shape->GetTransform().SetTranslation(Vector3(0, 0, 1), Transform::kGlobalSpace);
    shape->UpdateGlobalTransform(true);
    Object* dummy = Add(0, Vector3(0, 0, 0));
    e.SetEditedShape(dummy);
    EXPECT_EQ(e.GetEditedShape(), nullptr) << "not a shape";
    EXPECT_EQ(e.GetEditOverlay(), nullptr);

    e.SetEditedShape(shape);
    EXPECT_EQ(e.GetEditedShape(), shape);
    Object* overlay = e.GetEditOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_NE(overlay, shape);
    EXPECT_EQ(overlay->GetKindFlags(), shape->GetKindFlags());
    EXPECT_EQ(overlay->GetID(), 0u);
    ExpectNear(overlay->GetTransform().GetTranslation(), Vector3(0, 0, 1), "a copy of the shape's placement");
    const GFXMesh* temporary = overlay->GetShapeAttributes()->GetMeshInstance()->GetMesh();
    ASSERT_NE(temporary, nullptr);
    EXPECT_NE(temporary, mesh);
    EXPECT_STREQ(temporary->GetName().Chars(), ResourceFactory::kTemporaryName);
    ASSERT_EQ(temporary->GetSubsetCount(), 1u);
    const GFXVertexBuffer* buffer = Overlay();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetFormat(), 1);
    // Room for all four triangles of the first subset is reserved up front, while the filled count
    // alone says how many vertices are in use.
    EXPECT_EQ(buffer->GetVertexCount(), 12u) << "the first subset's size";
    EXPECT_EQ(buffer->GetFilledCount(), 0u) << "no vertex in use";
    EXPECT_EQ(mesh->GetRefCount(), 1u) << "the shape's mesh is not held by the overlay";

    e.SetEditedShape(dummy);
    EXPECT_EQ(e.GetEditedShape(), shape) << "anything else is ignored";
    // Null ends the editing and hides the overlay from GetEditOverlay without destroying it, so
    // the next edited shape gets the same object back.
    e.SetEditedShape(nullptr);
    EXPECT_EQ(e.GetEditedShape(), nullptr);
    EXPECT_EQ(e.GetEditOverlay(), nullptr) << "none while nothing is edited";
    e.SetEditedShape(shape);
    EXPECT_EQ(e.GetEditOverlay(), overlay) << "the overlay lived on";
    e.Reset();
    EXPECT_EQ(e.GetEditedShape(), nullptr);
    EXPECT_EQ(e.GetEditOverlay(), nullptr);
}

TEST_F(SceneEditionDataMeshEditingTest, ToggleTriangle)
{
    SceneEditionData& e = *edition;
    e.SetEditedShape(shape);
    GFXVertexBuffer* overlay = Overlay();
    ASSERT_NE(overlay, nullptr);
    // Only the hovered subset matters to ToggleTriangle; the triangles toggled next need not be
    // the hovered one.
    Hover(0, 3);
    e.ToggleTriangle(0, 1);
    e.ToggleTriangle(0, 3);
    ASSERT_EQ(overlay->GetFilledCount(), 6u);
    EXPECT_EQ(Positions(overlay, 6), Corners({1, 3}));
    ExpectWholeVertices(overlay, overlay->GetFilledCount());
    EXPECT_TRUE(e.IsSelected(Triangle(0, 1)));
    EXPECT_TRUE(e.IsSelected(Triangle(0, 3)));

    // Again: out of the overlay (the later triangle moves down) and of the selection.
    e.ToggleTriangle(0, 1);
    // Removal closes the gap: the three vertices of triangle 3 move from places 3 to 5 down to 0
    // to 2, so the used vertices stay in one run from the start.
    ASSERT_EQ(overlay->GetFilledCount(), 3u);
    EXPECT_EQ(Positions(overlay, 3), Corners({3}));
    EXPECT_FALSE(e.IsSelected(Triangle(0, 1)));
    e.ToggleTriangle(0, 1);
    e.ToggleTriangle(0, 1);
    EXPECT_EQ(overlay->GetFilledCount(), 3u) << "twice leaves it as it was";
    EXPECT_EQ(Positions(overlay, 3), Corners({3}));
    EXPECT_EQ(e.GetSelectedCount(SceneEditionData::kKindTriangle), 1u);

    // Only the hovered subset, and only a triangle it has.
    e.ToggleTriangle(1, 0);
    // Triangle 4 would begin at vertex 12, just past the end. The next index times 3 is
    // 0x100000002, which in 32 bits becomes 2 and would pass a check made on the product alone.
    e.ToggleTriangle(0, 4);
    e.ToggleTriangle(0, 0x55555556u); // 3t wraps to 2
    EXPECT_EQ(overlay->GetFilledCount(), 3u);
    EXPECT_EQ(e.GetSelectedCount(SceneEditionData::kKindTriangle), 1u);

    // The indexed subset: its corners through the indices; triangle 2 would read past them.
    Hover(1, 1);
    e.ToggleTriangle(1, 2);
    EXPECT_EQ(overlay->GetFilledCount(), 3u);
    e.ToggleTriangle(1, 1);
    ASSERT_EQ(overlay->GetFilledCount(), 6u);
    // Places 0 to 2 still hold triangle 3 of subset 0, so one overlay can show triangles of both
    // subsets, in the order they were toggled.
    EXPECT_EQ(Positions(overlay, 6)[3], Vector3(1, 3, 0));
    EXPECT_EQ(Positions(overlay, 6)[4], Vector3(1, 4, 0));
    EXPECT_EQ(Positions(overlay, 6)[5], Vector3(0, 4, 0));
    ExpectWholeVertices(overlay, overlay->GetFilledCount());
    EXPECT_TRUE(e.IsSelected(Triangle(1, 1)));

    // A full overlay (twelve vertices) takes no more triangle and selects none.
    Hover(0, 0);
    // Six vertices are in use from the two earlier triangles, and these two bring the overlay to
    // its limit of twelve.
    e.ToggleTriangle(0, 0);
    e.ToggleTriangle(0, 1);
    ASSERT_EQ(overlay->GetFilledCount(), 12u);
    Hover(1, 0);
    e.ToggleTriangle(1, 0);
    EXPECT_EQ(overlay->GetFilledCount(), 12u);
    EXPECT_FALSE(e.IsSelected(Triangle(1, 0)));

    // Without an edited shape nothing happens.
    e.SetEditedShape(nullptr);
    // Subset 1 is still the hovered one, so the missing edited shape is what stops the toggle, and
    // the triangle stays selected.
    e.ToggleTriangle(1, 1);
    EXPECT_TRUE(e.IsSelected(Triangle(1, 1)));
}

TEST_F(SceneEditionDataMeshEditingTest, SplitMeshBySelection)
{
    SceneEditionData& e    = *edition;
    GFXMesh*          rest = nullptr, *picked = nullptr;
    const String      restName("rest"), pickedName("picked");
    // A split needs an edited shape, a hovered subset, a selected triangle that this subset really
    // has, and both output pointers. The refusals below take these away one at a time.
    e.Select(Triangle(0, 1), true);
    Hover(0, 1);
    EXPECT_FALSE(e.SplitMeshBySelection(&rest, &picked, restName, pickedName)) << "no edited shape";
    e.SetEditedShape(shape);
    e.Select(Triangle(0, 1), false);
    e.Select(Triangle(1, 0), true);
    EXPECT_FALSE(e.SplitMeshBySelection(&rest, &picked, restName, pickedName)) << "only a triangle of another subset";
    e.Select(Triangle(0, 4), true);
    EXPECT_FALSE(e.SplitMeshBySelection(&rest, &picked, restName, pickedName)) << "only a triangle past the end";
    e.Select(Triangle(0, 1), true);
    e.Select(Triangle(0, 3), true);
    EXPECT_FALSE(e.SplitMeshBySelection(nullptr, &picked, restName, pickedName)) << "one output";
    // A split refreshes the source subset and gives it an index buffer, so its absence shows that
    // the refusals left the mesh untouched.
    EXPECT_EQ(mesh->GetSubset(0)->GetIndexBuffer(), nullptr) << "nothing refreshed on a refusal";

    // Triangles 1 and 3 selected (and the items past the end or of subset 1 not counted).
    ASSERT_TRUE(e.SplitMeshBySelection(&rest, &picked, restName, pickedName));
    ASSERT_NE(rest, nullptr);
    ASSERT_NE(picked, nullptr);
    EXPECT_STREQ(rest->GetName().Chars(), "rest");
    EXPECT_STREQ(picked->GetName().Chars(), "picked");
    struct Side
    {
        GFXMesh*             mesh;
        std::vector<Vector3> corners;
    };
    for (const Side& side : {Side{rest, Corners({0, 2})}, Side{picked, Corners({1, 3})}})
    {
        SCOPED_TRACE(side.mesh->GetName().Chars());
        ASSERT_EQ(side.mesh->GetSubsetCount(), 1u);
        const GFXMeshSubset*   subset = side.mesh->GetSubset(0);
        const GFXVertexBuffer* b      = subset->GetVertexBuffer();
        ASSERT_EQ(b->GetVertexCount(), 6u);
        EXPECT_EQ(Positions(b, 6), side.corners);
        ExpectWholeVertices(b, 6);
        ASSERT_NE(subset->GetIndexBuffer(), nullptr) << "refreshed: a default index buffer";
        EXPECT_EQ(subset->GetIndexBuffer()->GetIndexCount(), 6u);
        // Corner 4 is the second corner of the second triangle and has the largest x: the box runs
        // from 0 to 3 for the rest and from 1 to 4 for the picked side.
        const float x0 = side.corners[0].x, x1 = side.corners[4].x;
        ExpectNear(subset->GetBoundingBox().min, Vector3(x0, 0, 0), "subset box");
        ExpectNear(subset->GetBoundingBox().max, Vector3(x1, 1, 0), "subset box");
        ExpectNear(side.mesh->GetBoundingBox().max, Vector3(x1, 1, 0), "mesh box");
        EXPECT_EQ(side.mesh->GetRefCount(), 1u) << "the caller's";
    }
    // The source subset is refreshed too, its shared corners not welded.
    EXPECT_EQ(mesh->GetSubset(0)->GetVertexBuffer()->GetVertexCount(), 12u);
    // Twelve vertices and twelve indices remain, so triangle t still owns vertices 3t to 3t + 2
    // and selected triangle numbers keep their meaning.
    ASSERT_NE(mesh->GetSubset(0)->GetIndexBuffer(), nullptr);
    EXPECT_EQ(mesh->GetSubset(0)->GetIndexBuffer()->GetIndexCount(), 12u);
    // Both results belong to the caller and are released before the pointers are used for the next
    // split.
    rest->Release();
    picked->Release();

    // The indexed subset is first expanded to one vertex per index.
    Hover(1, 1);
    e.Select(Triangle(1, 0), false);
    e.Select(Triangle(1, 1), true);
    ASSERT_TRUE(e.SplitMeshBySelection(&rest, &picked, restName, pickedName));
    const GFXMeshSubset* expanded = mesh->GetSubset(1);
    // The source mesh itself changes: its two triangles no longer share vertices, and the rebuilt
    // index buffer has one index for each of the six.
    EXPECT_EQ(expanded->GetVertexBuffer()->GetVertexCount(), 6u);
    ASSERT_NE(expanded->GetIndexBuffer(), nullptr);
    EXPECT_EQ(expanded->GetIndexBuffer()->GetIndexCount(), 6u);
    EXPECT_EQ(Positions(rest->GetSubset(0)->GetVertexBuffer(), 3), (std::vector<Vector3>{{0, 3, 0}, {1, 3, 0}, {0, 4, 0}}));
    EXPECT_EQ(Positions(picked->GetSubset(0)->GetVertexBuffer(), 3), (std::vector<Vector3>{{1, 3, 0}, {1, 4, 0}, {0, 4, 0}}));
    rest->Release();
    picked->Release();

    // Every triangle selected: the rest is an empty mesh.
    e.Select(Triangle(1, 0), true);
    // Success still yields two meshes. The empty one keeps its subset with a buffer of no
    // vertices, and it has to be released like the other.
    ASSERT_TRUE(e.SplitMeshBySelection(&rest, &picked, restName, pickedName));
    EXPECT_EQ(rest->GetSubset(0)->GetVertexBuffer()->GetVertexCount(), 0u);
    EXPECT_EQ(picked->GetSubset(0)->GetVertexBuffer()->GetVertexCount(), 6u);
    rest->Release();
    picked->Release();
}

// ---- tool switch, removal ----

TEST_F(SceneEditionDataMeshEditingTest, ToolSwitchStartsAndEndsEditing)
{
    SceneEditionData& e      = *edition;
    Object*           light  = Add(OA::kTypeLight, Vector3(5, 0, 0));
    SceneNavigationMesh* nav = scene.GetNavigationMesh();
    ASSERT_TRUE(nav->AddNode(Vector3(0, 0, 0)));
    auto selectAll = [&] {
        // The light goes in before the shape, so the first selected object is not one that can be
        // edited and the tool has to look past it.
        e.SelectObject(light, true);
        e.SelectObject(shape, true);
        e.Select({SceneEditionData::kKindNavNode, 0, 0, 0}, true);
    };
    selectAll();
    e.SetTool(0);
    EXPECT_EQ(e.GetSelectedObjectCount(), 2u) << "the same tool again does nothing";
    EXPECT_EQ(e.GetSelectedNavigationNodeCount(), 1u);

    e.SetTool(SceneEditionData::kToolMeshEdit);
    EXPECT_EQ(e.GetEditedShape(), shape) << "the first selected shape";
    EXPECT_EQ(e.GetSelectedObjectCount(), 2u) << "mesh editing keeps the objects";
    EXPECT_EQ(e.GetSelectedNavigationNodeCount(), 0u);

    // Selected anew because the last switch dropped the navigation node; otherwise its zero count
    // below would prove nothing.
    selectAll();
    e.SetTool(SceneEditionData::kToolLights);
    EXPECT_EQ(e.GetEditedShape(), nullptr) << "leaving ends the editing";
    EXPECT_EQ(e.GetSelectedObjectCount(), 0u);
    EXPECT_EQ(e.GetSelectedNavigationNodeCount(), 0u);

    // Without a selected shape nothing is edited.
    e.SelectObject(light, true);
    e.SetTool(SceneEditionData::kToolMeshEdit);
    EXPECT_EQ(e.GetEditedShape(), nullptr);
}

TEST_F(SceneEditionDataGizmoTest, RemoveObjectThatCannotBeHeldStaysInTheScene)
{
    SceneEditionData& e = *edition;
    Object*           o = Add(0, Vector3(0, 0, 0));
    // With the scene's reference this makes 2. The extra one also keeps the object alive for the
    // checks if a removal were to drop the scene's reference too early.
    o->AddRef(); // the test's own, to watch the count
    // The one failing allocation hits RemoveObject as it tries to keep the object for a later
    // restore. It must then refuse and leave the scene, the count and the list of removed objects
    // as they were.
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(e.RemoveObject(o));
    // Cancels any failure that is still pending, so that it cannot strike a later allocation.
    Memory::FailNextAllocations(0);
    EXPECT_EQ(scene.GetObjectByID(o->GetID()), o);
    EXPECT_EQ(o->GetRefCount(), 2u);
    EXPECT_EQ(e.GetRemovedObjectCount(), 0u);
    EXPECT_EQ(e.RestoreLastRemovedObject(), nullptr);
    ASSERT_TRUE(e.RemoveObject(o));
    EXPECT_EQ(e.RestoreLastRemovedObject(), o);
    // Removing and restoring hands the reference over and back, so the count is again the scene's
    // and the test's.
    EXPECT_EQ(o->GetRefCount(), 2u);
    o->Release();
}
} // namespace
