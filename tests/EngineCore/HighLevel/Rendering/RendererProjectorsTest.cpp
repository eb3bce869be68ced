/*
 * Tests which projectors the renderer hands to the device and what is drawn with them. A test adds
 * a projector to the fixture's scene, updates its transform so that its box and frustum follow,
 * and calls Collect(), which fills the renderer's visible projectors. ForObject() and ForBox()
 * then empty the device's list, let the renderer add to it and return the new count. The last test
 * draws whole views instead and compares their draw calls and the centre pixel with those of a
 * view without a projector.
 */
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <vector>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "Platform/PlatformTest.h"
#include "RendererSceneFixture.h"

namespace
{
typedef ObjectProjectorAttributes P;

// Compares the corners with an absolute tolerance, as they come out of trigonometry and matrix
// products. The checks are not fatal, so one wrong box reports each wrong coordinate, labelled
// with `what`.
void ExpectBox(const BoundingBox& box, const Vector3& lo, const Vector3& hi, const char* what)
{
    const float e = 1e-3f;
    EXPECT_NEAR(box.min.x, lo.x, e) << what;
    EXPECT_NEAR(box.min.y, lo.y, e) << what;
    EXPECT_NEAR(box.min.z, lo.z, e) << what;
    EXPECT_NEAR(box.max.x, hi.x, e) << what;
    EXPECT_NEAR(box.max.y, hi.y, e) << what;
    EXPECT_NEAR(box.max.z, hi.z, e) << what;
}

// The comparisons are inclusive, so boxes that share just a face overlap: a maximum x of 1 against
// a minimum x of 1 counts. The selection test uses this to prove that a refusal came from
// something other than the box test.
bool Overlap(const BoundingBox& a, const BoundingBox& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// The shared scene fixture with projectors of a white map.
class Projectors : public RendererSceneFixture
{
protected:
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        map = GFXTexture::CreateResource();
        // Listed before Create() is checked, so that the fixture's TearDown() releases the texture
        // even when the assertion ends the set-up here.
        textures.push_back(map);
        ASSERT_TRUE(map->Create(4, 4, 1, GFXTexture::kUsageStatic, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 1));
    }

    // A perspective projector (30 degrees, 0.1 to 50) at the place looking down -Z.
    Object* Projector(const Vector3& at, uint32_t color = 0xFF0000FF)
    {
        // Add() gives up its own reference, so the scene alone keeps the projector: the pointer is
        // good until the object is removed from the scene.
        Object* o = Add(ObjectAttributes::kTypeProjector, at);
        o->GetProjectorAttributes()->SetMapTexture(map);
        o->GetProjectorAttributes()->SetColor(color);
        o->UpdateGlobalTransform(true);
        return o;
    }
    // With a fade time of 1 the second argument of the update comes out as the clipping level
    // itself: 0.25 gives 0.25. The assertion confirms this before a caller relies on the level.
    static void Clip(Object* o, float level)
    {
        o->SetStateFlag(Object::kStateDistanceClipping, true);
        o->SetClippingFadeTime(1.0f);
        o->UpdateDistanceClipping(0.0f, level);
        ASSERT_FLOAT_EQ(o->GetClippingLevel(), level);
    }
    // The projectors handed to the device for the object, from an empty list.
    uint32_t ForObject(Object* o, uint16_t mask = 0xFFFF)
    {
        // The renderer adds to whatever the device already holds, so a list left from an earlier
        // call would spoil the count. The result is a flag, 0 or 1, and not the number added.
        d->ClearProjectors();
        const uint32_t added = renderer->AddProjectorsForObject(o, 0, mask);
        EXPECT_EQ(added, d->GetProjectors().IsEmpty() ? 0u : 1u) << "the result says whether any was added";
        return d->GetProjectors().GetCount();
    }
    // The counterpart of ForObject() for a bare box. No object is passed, so there is no mask to
    // compare and no parent to look for.
    uint32_t ForBox(const Vector3& lo, const Vector3& hi)
    {
        d->ClearProjectors();
        const uint32_t added = renderer->AddProjectorsForBox(lo, hi);
        EXPECT_EQ(added, d->GetProjectors().IsEmpty() ? 0u : 1u) << "the result says whether any was added";
        return d->GetProjectors().GetCount();
    }
    std::vector<int> Centre() { return Pixel(kSize / 2, kSize / 2); }

    // Owned through the fixture's list of textures, which releases it after the scene; tests must
    // not release it themselves.
    GFXTexture* map = nullptr;
};

TEST_F(Projectors, FrustumAndBoxFollowTheProjectionAndTheObject)
{
    // Never built: the box of the origin alone.
    ObjectProjectorAttributes loose;
    // Starts away from the origin, so the check below fails if the call leaves the box untouched
    // or merely extends it.
    BoundingBox               box(Vector3(5, 5, 5), Vector3(6, 6, 6));
    EXPECT_TRUE(loose.GetBoundingBox(box));
    ExpectBox(box, Vector3(0, 0, 0), Vector3(0, 0, 0), "never built");

    // Perspective, 45 degrees and aspect 2: half-extents at distance d are d vertically and
    // d / 2 horizontally.
    Object* o = Add(ObjectAttributes::kTypeProjector, Vector3(0.0f, 0.0f, 0.0f));
    P*      a = o->GetProjectorAttributes();
    a->SetFieldOfView(0.7853982f);
    a->SetAspectRatio(2.0f);
    a->SetMinClipDistance(1.0f);
    a->SetMaxClipDistance(4.0f);
    o->UpdateGlobalTransform(false);
    // Looking down -Z, the clip distances 1 and 4 become z -1 and z -4. The far end is the widest:
    // tan(45 degrees) is 1, so the half-height there is 4 and the half-width 4 / 2 = 2. The field
    // of view is thus measured from the axis to the edge.
    ExpectBox(o->GetBoundingBox(), Vector3(-2, -4, -4), Vector3(2, 4, -1), "perspective");

    // Orthographic of size 2: a 2 x 2 (times the aspect) section; moved with the object.
    a->SetOrthographic(true);
    o->GetTransform().SetTranslation(Vector3(10.0f, 0.0f, 0.0f), Transform::kGlobalSpace);
    o->UpdateGlobalTransform(true);
    // Here the aspect multiplies the width, where in perspective it divided it: the half-height is
    // 1, the half-width 1 * 2 = 2, and around x 10 that spans 8 to 12. The depth still comes from
    // the clip distances.
    ExpectBox(o->GetBoundingBox(), Vector3(8, -1, -4), Vector3(12, 1, -1), "orthographic, moved");
    EXPECT_TRUE(a->GetFrustum().IsBoxVisible(BoundingBox(Vector3(9.5f, -0.5f, -3), Vector3(10.5f, 0.5f, -2))));
    EXPECT_FALSE(a->GetFrustum().IsBoxVisible(BoundingBox(Vector3(-0.5f, -0.5f, -3), Vector3(0.5f, 0.5f, -2))))
        << "the frustum left the origin with the object";

    // The setters' limits.
    struct Case
    {
        float given, stored;
    };
    // Field of view in radians: zero and negative values are raised to 0.001, 7 is cut to a full
    // turn, and 0.5 passes unchanged.
    for (const Case& c : {Case{0.0f, 0.001f}, Case{-1.0f, 0.001f}, Case{7.0f, 6.2831855f}, Case{0.5f, 0.5f}})
    {
        a->SetFieldOfView(c.given);
        EXPECT_FLOAT_EQ(a->GetFieldOfView(), c.stored) << "field of view " << c.given;
    }
    a->SetMinClipDistance(-5.0f);
    EXPECT_FLOAT_EQ(a->GetMinClipDistance(), 0.001f);
    a->SetMaxClipDistance(-3.0f);
    EXPECT_FLOAT_EQ(a->GetMaxClipDistance(), -3.0f) << "any value, also below the minimum";
    // The projection kind lives in the same word as the other flags, so code that sets flags after
    // SetOrthographic() loses the kind unless it passes that bit along.
    a->SetFlags(P::kFlagParentOnly);
    EXPECT_FALSE(a->IsOrthographic()) << "flags replace the kind bit too";
}

TEST_F(Projectors, SelectionForAnObject)
{
    Object* shape = Box(Vector3(0.0f, 0.0f, -5.0f), 1.0f);
    // Inside the projector's box, outside its 30-degree frustum.
    Object* aside = Box(Vector3(6.0f, 0.0f, -5.0f), 1.0f);
    struct Case
    {
        const char* name;
        uint32_t    flags;
        uint16_t    projectorMask;  // bits of the projector's clip mask
        uint16_t    objectMask;
        Object*     target;
        bool        added;
    };
    const Case cases[] = {
        {"in the frustum", 0, 0x1, 0xFFFF, shape, true},
        {"projects onto nothing", P::kFlagProjectsNothing, 0x1, 0xFFFF, shape, false},
        {"no common clip bit", 0, 0x2, 0x1, shape, false},
        {"a common clip bit", 0, 0x6, 0x4, shape, true},
        {"clip mask 0", 0, 0x0, 0xFFFF, shape, false},
        {"parent only, unparented", P::kFlagParentOnly, 0x1, 0xFFFF, shape, false},
        {"below parent, unparented", P::kFlagBelowParent, 0x1, 0xFFFF, shape, false},
        {"no box does not matter for objects", P::kFlagProjectsNoBox, 0x1, 0xFFFF, shape, true},
        {"the box overlaps, the frustum misses", 0, 0x1, 0xFFFF, aside, false},
    };
    for (const Case& c : cases)
    {
        Object* projector = Projector(Vector3(0.0f, 0.0f, 0.0f));
        P*      a         = projector->GetProjectorAttributes();
        a->SetFlags(c.flags);
        // Writes all 16 bits, so no default bit survives. Mask 0x6 sets bits 1 and 2; the object
        // mask 0x4 shares bit 2 and the projector is added.
        for (uint8_t bit = 0; bit < 16; ++bit) a->SetClipMaskBit(bit, (c.projectorMask >> bit) & 1);
        Collect();
        // The projector is collected whatever its flags and mask are, so a count of 0 further down
        // is the decision of AddProjectorsForObject() and not of the collection.
        ASSERT_EQ(renderer->GetVisibleProjectors().GetCount(), 1u) << c.name;
        ASSERT_TRUE(Overlap(projector->GetBoundingBox(), c.target->GetBoundingBox())) << c.name;
        EXPECT_EQ(ForObject(c.target, c.objectMask), c.added ? 1u : 0u) << c.name;
        // The next case makes a projector of its own; with this one still in the scene two would
        // be visible.
        scene->RemoveObject(projector, true);
    }
}

TEST_F(Projectors, ParentTests)
{
    Object* parent = Box(Vector3(0.0f, 0.0f, -5.0f), 1.0f);
    Object* child  = Box(Vector3(0.0f, 0.0f, -5.0f), 0.5f);
    child->SetParent(parent, true);
    child->UpdateGlobalTransform(true);
    // Stands in the same region but outside the hierarchy. The projector reaches all three shapes,
    // which leaves the parent flags as the only reason to refuse one.
    Object* other = Box(Vector3(0.5f, 0.0f, -5.0f), 1.0f);

    Object* projector = Projector(Vector3(0.0f, 0.0f, 0.0f));
    projector->SetParent(parent, true);
    projector->UpdateGlobalTransform(true);
    struct Case
    {
        const char* name;
        uint32_t    flags;
        bool        parentAdded, childAdded, otherAdded;
    };
    const Case cases[] = {
        {"any object", 0, true, true, true},
        {"only its parent", P::kFlagParentOnly, true, false, false},
        // The parent is not below itself.
        {"only below its parent", P::kFlagBelowParent, false, true, false},
    };
    for (const Case& c : cases)
    {
        projector->GetProjectorAttributes()->SetFlags(c.flags);
        Collect();
        ASSERT_EQ(renderer->GetVisibleProjectors().GetCount(), 1u) << c.name;
        EXPECT_EQ(ForObject(parent), c.parentAdded ? 1u : 0u) << c.name;
        EXPECT_EQ(ForObject(child), c.childAdded ? 1u : 0u) << c.name;
        EXPECT_EQ(ForObject(other), c.otherAdded ? 1u : 0u) << c.name;
    }
}

TEST_F(Projectors, DeviceGetsTheProjectionWithTheOpacityTimesTheFade)
{
    Object* shape = Box(Vector3(0.0f, 0.0f, -5.0f), 1.0f);
    struct Case
    {
        float    fade;
        uint32_t color;
        uint32_t sent;
    };
    // Truncated, never above 255.
    const Case cases[] = {
        {1.0f, 0x11223380, 0x11223380},
        {0.5f, 0x11223380, 0x11223340},
        {0.25f, 0x112233FF, 0x1122333F},
        {0.5f, 0x11223300, 0x11223300},
    };
    for (const Case& c : cases)
    {
        Object* projector = Projector(Vector3(0.0f, 0.0f, 1.0f), c.color);
        P*      a         = projector->GetProjectorAttributes();
        a->SetDeviceByte(2);
        a->SetMinClipDistance(0.5f);
        a->SetMaxClipDistance(20.0f);
        // The clip distances were changed after Projector() had computed the bounds; updating
        // again brings the object's box in line before it is compared with the record.
        projector->UpdateGlobalTransform(true);
        if (c.fade < 1.0f) Clip(projector, c.fade);
        Collect();
        ASSERT_EQ(renderer->GetProjectorFades().GetCount(), 1u);
        ASSERT_FLOAT_EQ(renderer->GetProjectorFades()[0], c.fade);
        ASSERT_EQ(ForObject(shape), 1u) << "fade " << c.fade;
        // A reference into the device's list, which the next ForObject() empties, so it must not
        // be used beyond this round.
        const GFXProjectorRecord& r = d->GetProjectors()[0];
        EXPECT_EQ(r.color, c.sent) << "fade " << c.fade;
        EXPECT_EQ(r.blendMode, 2u);
        EXPECT_EQ(r.mapKind, uint8_t(kMapTypeTexture));
        EXPECT_EQ(r.map, static_cast<RefCounted*>(map));
        EXPECT_FLOAT_EQ(r.minClipDistance, 0.5f);
        EXPECT_FLOAT_EQ(r.maxClipDistance, 20.0f);
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_FLOAT_EQ(r.projection.m[i], a->GetProjection().m[i]);
            EXPECT_FLOAT_EQ(r.world.m[i], projector->GetTransform().GetInverseGlobalMatrix().m[i]) << "world to projector space";
        }
        ExpectBox(BoundingBox(Vector3(r.boxMin[0], r.boxMin[1], r.boxMin[2]), Vector3(r.boxMax[0], r.boxMax[1], r.boxMax[2])),
                  projector->GetBoundingBox().min, projector->GetBoundingBox().max, "the projector's own box");
        scene->RemoveObject(projector, true);
    }
}

TEST_F(Projectors, BoxesThatOnlyTouchOverlap)
{
    // Turned 45 degrees about Y, the frustum reaches its box's +X face only at its far right
    // corner: a box beyond that face, taller and deeper than the projector's box, is still
    // seen by the frustum, so the box test alone decides.
    Object*    projector = Projector(Vector3(0.0f, 0.0f, 0.0f));
    Quaternion turn;
    turn.SetFromEulerAngles(0.0f, 0.7853982f, 0.0f);
    projector->GetTransform().SetRotation(turn, Transform::kGlobalSpace);
    projector->UpdateGlobalTransform(true);
    Collect();
    ASSERT_EQ(renderer->GetVisibleProjectors().GetCount(), 1u);
    const BoundingBox reach = projector->GetBoundingBox();
    const float       x     = reach.max.x;
    // Starts exactly at the projector's largest x and exceeds its box by 1 at both ends of y and
    // z, which leaves x as the one axis that can separate the two.
    const Vector3     lo(x, reach.min.y - 1.0f, reach.min.z - 1.0f), hi(x + 1.0f, reach.max.y + 1.0f, reach.max.z + 1.0f);
    EXPECT_EQ(ForBox(lo, hi), 1u) << "touching";
    // The next float above x, the smallest gap that can be expressed. The frustum still accepts
    // this box, so the refusal that follows comes from the box comparison.
    const Vector3 apart(std::nextafter(x, 1e9f), lo.y, lo.z);
    ASSERT_TRUE(projector->GetProjectorAttributes()->GetFrustum().IsBoxVisible(BoundingBox(apart, hi)));
    EXPECT_EQ(ForBox(apart, hi), 0u) << "one step apart";

    // Boxes skip the mask and parent tests, and only flag 0x10 shuts a projector out of them.
    P* a = projector->GetProjectorAttributes();
    a->SetFlags(P::kFlagParentOnly | P::kFlagBelowParent);
    for (uint8_t bit = 0; bit < 16; ++bit) a->SetClipMaskBit(bit, false);
    EXPECT_EQ(ForBox(lo, hi), 1u);
    // No new Collect() is needed for this to take effect: the flags are read when projectors are
    // added, not when they are collected.
    a->SetFlags(P::kFlagProjectsNoBox);
    EXPECT_EQ(ForBox(lo, hi), 0u);
}

TEST_F(Projectors, OpaquePassDrawsAProjectorPassForTheItemsItReaches)
{
    GFXMaterial* blue = Material(0x0000FFFF);
    Box(Vector3(0.0f, 0.0f, -5.0f), 2.0f, blue);
    Box(Vector3(2.5f, 0.0f, -8.0f), 2.0f, blue);
    // Each box draws on its own, so the projector's pass is the one call more.
    renderer->SetRuntimeBatching(0);
    const uint32_t plain = ViewDraws();
    ASSERT_GE(plain, 2u);
    ASSERT_EQ(renderer->GetOpaqueList().GetCount(), 2u);
    EXPECT_EQ(Centre(), (std::vector<int>{0, 0, 255})) << "the first box, blue";

    // A narrow projector just behind the camera reaches the first box only: one more pass,
    // drawn only while the projected switch is on.
    Object* projector = Projector(Vector3(0.0f, 0.0f, 1.0f), 0xFF0000FF);
    // With 0.1 radians the beam is about 0.5 wide to each side at the first box's front face, 5
    // away. At the second box's back, 10 away, it reaches 1.0, while that box begins at x 1.5.
    projector->GetProjectorAttributes()->SetFieldOfView(0.1f);
    projector->UpdateGlobalTransform(true);
    EXPECT_EQ(ViewDraws(), plain + 1) << "the projector pass of the first box";
    const std::vector<int> lit = Centre();
    EXPECT_GT(lit[0], 0xC0) << "the projector's red thrown onto the box it faces";

    // After the passes the device holds no projector and the projected switch is off.
    EXPECT_EQ(d->GetProjectors().GetCount(), 0u);
    EXPECT_EQ(d->GetProjectorsPresent(), 0u);

    // The instances' projector mask (1) without the projector's bit: drawn as before.
    projector->GetProjectorAttributes()->SetClipMaskBit(0, false);
    projector->GetProjectorAttributes()->SetClipMaskBit(3, true);
    EXPECT_EQ(ViewDraws(), plain);
    EXPECT_EQ(Centre(), (std::vector<int>{0, 0, 255}));

    // Inside the first box, half a unit behind its front face: the pass is drawn for the box,
    // but the face the camera sees lies behind the projector and stays unlit.
    projector->GetProjectorAttributes()->SetClipMaskBit(0, true);
    // The box spans z -6 to -4. From -4.5 looking down -Z the frustum covers the rest of the box,
    // which still earns the pass, but not the front face at -4.
    projector->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, -4.5f), Transform::kGlobalSpace);
    projector->UpdateGlobalTransform(true);
    EXPECT_EQ(ViewDraws(), plain + 1);
    EXPECT_EQ(Centre(), (std::vector<int>{0, 0, 255})) << "nothing thrown behind the projector";
}
}  // namespace
