/*
 * Exercises how a renderer turns a scene and a camera into lists: the visible objects by kind, and
 * the drawable items sorted for drawing. A test builds objects with the fixture's helpers, runs
 * Collect, and then reads the renderer's lists, the shadow manager, or the occlusion state held by
 * the camera's attributes. An object's transform has to be updated before its bounds are computed,
 * and both before a collection, so the helpers end with Place; several tests skip a part of that
 * on purpose to leave old bounds behind. The renderer's frustum is set separately from the camera,
 * so turning or moving the camera alone does not change what is culled. References taken to the
 * lists stay in use across collections and show the latest one.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/KernelDeviceFixture.h"
#include "../Scene/SectorTreeBytes.h"

namespace
{
typedef ObjectAttributes OA;

// A scene seen by a camera at the origin looking down -Z (22 degrees each way, near 0.1, far
// 1000), with the renderer's frustum taken from the camera as the view set-up takes it.
class RendererVisibleSetTest : public KernelDeviceFixture
{
protected:
    // The order matters: the base class has to run first because the renderer is built on its
    // device. The projection has to be updated before the frustum is read from the camera, and the
    // frustum is handed over once here, so a test that turns the camera must call SetFrustum
    // again.
    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        renderer.reset(new Renderer(&mesa->Device()));
        renderer->SetCurrentScene(&scene);
        camera = Add(OA::kTypeCamera, Vector3(0, 0, 0));
        camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        renderer->SetFrustum(camera->GetCameraAttributes()->GetFrustum());
    }
    // Takes things down in reverse: the renderer goes while the scene and the device it was given
    // still exist, then the scene lets go of its objects, then the fixture drops its own
    // references. The scene is a member and is destroyed only after this method, so it is cleared
    // by hand while the device is still up.
    void TearDown() override
    {
        renderer.reset();
        scene.Clear();
        for (GFXMesh* mesh : meshes) mesh->Release();
        for (GFXMaterial* material : materials) material->Release();
        KernelDeviceFixture::TearDown();
    }

    // Makes a visible object of the given kinds, puts it in the scene and brings its transform and
    // bounds up to date. The pointer returned is borrowed: it must not be released by the test,
    // and it must not be used after scene.Clear().
    Object* Add(uint32_t kinds, const Vector3& at)
    {
        Object* o = Factory().CreateObject(kinds, 0);
        o->SetStateFlag(Object::kStateVisible, true);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        EXPECT_TRUE(scene.AddObject(o));
        // Gives up the creating reference. The object is used after this line, so from here on it
        // is the scene that keeps it alive.
        o->Release();
        Place(o);
        return o;
    }
    static ObjectFactory& Factory() { return *Kernel::GetInstance().GetObjectFactory(); }
    // Brings an object up to date after a change of place, parent or settings. The transform comes
    // first because the bounds are computed from the global placement; in the other order they
    // would describe the previous one.
    static void Place(Object* o)
    {
        o->GetTransform().Update();
        o->ComputeBoundingVolumes();
    }
    // Makes a material whose name is built from the number made so far (m0, m1, and so on), so
    // that two in one test never share a name. The fixture keeps the reference and drops it in
    // TearDown, so tests must not release it.
    GFXMaterial* Material()
    {
        GFXMaterial* m = static_cast<GFXMaterial*>(
            factory->NewResource(kResourceTypeMaterial, String(("m" + std::to_string(materials.size())).c_str())));
        materials.push_back(m);
        return m;
    }
    // A mesh of one subset of vertexCount vertices of the format inside the unit box.
    GFXMesh* Mesh(uint32_t vertexCount = 3, uint8_t format = 1, uint32_t subsets = 1)
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(
            factory->NewResource(kResourceTypeMesh, String(("mesh" + std::to_string(meshes.size())).c_str())));
        // The reference from the factory is kept here until TearDown, which lets several shapes
        // share one mesh.
        meshes.push_back(mesh);
        for (uint32_t s = 0; s < subsets; ++s)
        {
            GFXVertexBuffer* buffer = nullptr;
            EXPECT_TRUE(GFXVertexBuffer::Create(format, 0, vertexCount, buffer));
            GFXMeshSubset* subset = mesh->AddSubset();
            subset->SetVertexBuffer(buffer);
            // The box is stated by hand, as the vertices are never filled in. Its half diagonal is
            // sqrt(3)/2, about 0.866, the sphere radius the frustum tests rely on.
            subset->SetBoundingBox(Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
            buffer->Release();
        }
        // Has to follow the loop, since the mesh's bounds are gathered from the boxes of its
        // subsets. A test that edits a subset's box afterwards leaves these bounds as they are,
        // which is how an object can pass while its subset does not.
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        return mesh;
    }
    // A shape of the mesh (one subset by default) drawn with the material.
    Object* Shape(const Vector3& at, GFXMaterial* material = nullptr, GFXMesh* mesh = nullptr)
    {
        Object* o = Factory().CreateObject(OA::kTypeShape, 0);
        o->SetStateFlag(Object::kStateVisible, true);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        // The mesh has to be set before the instance is fetched on the next line, and before Place
        // below, so that the bounds cover the mesh.
        EXPECT_TRUE(o->GetShapeAttributes()->SetMesh(mesh ? mesh : Mesh()));
        GFXMeshInstance* instance = o->GetShapeAttributes()->GetMeshInstance();
        // With no material given, Material() is called anew on every pass, so a mesh of three
        // subsets gets three different materials. That matters for sorting, where the material
        // takes part in the order.
        for (uint32_t s = 0; s < instance->GetMesh()->GetSubsetCount(); ++s)
            instance->SetSubsetMaterial(s, material ? material : Material());
        EXPECT_TRUE(scene.AddObject(o));
        o->Release();
        Place(o);
        return o;
    }
    // Makes a light of the given type, flags and colour. Add has already placed the object, but
    // before its type was known, so Place runs a second time to compute the bounds from the final
    // settings.
    Object* Light(uint16_t type, const Vector3& at, uint32_t flags, uint32_t color = 0xFFFFFFFF)
    {
        Object* o = Add(OA::kTypeLight, at);
        o->GetLightAttributes()->SetType(type);
        o->GetLightAttributes()->SetFlags(flags);
        o->GetLightAttributes()->SetColor(color);
        Place(o);
        return o;
    }
    // Distance clipping with the fade the renderer reads: level 1 at or inside the in distance
    // without a fade time; with a fade time of 1 s, half a second inside gives 0.5.
    static void Clip(Object* o, float level)
    {
        o->SetStateFlag(Object::kStateDistanceClipping, true);
        o->SetClippingFadeTime(level == 0.0f || level == 1.0f ? 0.0f : 1.0f);
        // The first argument is the distance and the second the time passed. For level 0.5 the
        // distance is 0, well inside, and half of the 1 s fade has gone by; for level 0 a distance
        // of 1e6 with no fade time drops the level at once.
        o->UpdateDistanceClipping(level == 0.0f ? 1e6f : 0.0f, level);
        // Guards the helper itself. ASSERT returns from Clip but not from the test that called it,
        // so the test goes on after a failure here.
        ASSERT_FLOAT_EQ(o->GetClippingLevel(), level);
    }
    // Collects for the fixture's camera with the frustum the renderer already holds; nothing here
    // refreshes that frustum. Main view is the default because shadow casters, receivers and
    // occlusion candidates are gathered in main views and not in others.
    void Collect(bool mainView = true) { renderer->CollectVisibleObjects(camera, mainView); }
    // Looks for the object by address and reads nothing from it, so the order of the list does not
    // matter.
    static bool Holds(const Array<Object*>& list, const Object* o)
    {
        for (Object* x : list)
            if (x == o) return true;
        return false;
    }
    // Returns the first item of the object, or null if it has none. An object with several subsets
    // has several items, so this answers for one of them only. The pointer leads into the
    // renderer's list and must not be kept across a collection.
    static const RenderItem* Find(const Array<RenderItem>& list, const Object* o)
    {
        for (const RenderItem& item : list)
            if (item.object == o) return &item;
        return nullptr;
    }
    ObjectCameraAttributes& CameraAttributes() { return *camera->GetCameraAttributes(); }

    Scene                     scene;
    // Held by pointer so that it can be built after the base class has made the device and
    // destroyed before that device goes.
    std::unique_ptr<Renderer> renderer;
    // Borrowed from the scene, which holds the reference; it is gone once the scene is cleared.
    Object*                   camera = nullptr;
    // One reference for every mesh made by the fixture or pushed by a test, released in TearDown
    // after the scene has been cleared.
    std::vector<GFXMesh*>     meshes;
    std::vector<GFXMaterial*> materials;
};

// Every case but the first breaks one condition and meets the others, so a wrong result points at
// a single rule. The shapes stand beside one another at depth 10, where the view reaches about 4
// units to each side, so that none is lost for being out of view by accident.
TEST_F(RendererVisibleSetTest, ShapesAreCollectedOnlyWhenEnabledShownAndInView)
{
    struct Case
    {
        const char* what;
        bool        collected;
    };
    std::vector<std::pair<Object*, Case>> cases;
    cases.push_back({Shape(Vector3(0, 0, -10)), {"plain shape in front", true}});
    cases.push_back({Shape(Vector3(0, 0, 10)), {"behind the camera", false}});
    cases.push_back({Shape(Vector3(0, 0, -2000)), {"beyond the far plane", false}});
    Object* hidden = Shape(Vector3(1, 0, -10));
    hidden->SetStateFlag(Object::kStateVisible, false);
    cases.push_back({hidden, {"hidden", false}});
    // Activity is a flag of its own, apart from visibility: this shape is still marked visible and
    // is left out all the same.
    Object* inactive = Shape(Vector3(2, 0, -10));
    inactive->SetActivityFlag(Object::kActivityActive, false);
    cases.push_back({inactive, {"activation off", false}});
    // A child visible itself under a hidden parent is out, whatever its own state.
    Object* parent = Add(OA::kTypeGroup, Vector3(0, 1, -10));
    parent->SetStateFlag(Object::kStateVisible, false);
    Object* child = Shape(Vector3(0, 1, -10));
    child->SetParent(parent, true);
    // The child has a new parent, so its transform and bounds are brought up to date again before
    // the collection.
    Place(child);
    cases.push_back({child, {"child of a hidden parent", false}});
    Object* clipped = Shape(Vector3(-1, 0, -10));
    Clip(clipped, 0.0f);
    cases.push_back({clipped, {"distance clipping faded out", false}});
    // A parent's fade covers its children; a clipped parent at full level does not hide.
    Object* fadedParent = Add(OA::kTypeGroup, Vector3(-2, 0, -10));
    Clip(fadedParent, 0.0f);
    Object* fadedChild = Shape(Vector3(-2, 0, -10));
    fadedChild->SetParent(fadedParent, true);
    Place(fadedChild);
    cases.push_back({fadedChild, {"child of a faded-out parent", false}});

    Collect();
    for (const auto& c : cases)
        EXPECT_EQ(Holds(renderer->GetVisibleShapes(), c.first), c.second.collected) << c.second.what;
    // The cases could pass while something else slipped in; a count of one shows that the plain
    // shape is the whole list.
    EXPECT_EQ(renderer->GetVisibleShapes().GetCount(), 1u);
    // The child has no distance clipping of its own. Its fade of 0 comes from the parent, whereas
    // an object without any clipping in its chain reads as 1.
    EXPECT_FLOAT_EQ(Renderer::GetObjectFade(fadedChild), 0.0f);
    EXPECT_FLOAT_EQ(Renderer::GetObjectFade(cases[0].first), 1.0f);
}

// The two exclusion flags are independent: one of them must not take effect in the other kind of
// view, and neither in a plain view. The child carries no flag itself and is left out through its
// group, which has both.
TEST_F(RendererVisibleSetTest, ReflectionAndRefractionViewsLeaveOutTheirExcludedObjects)
{
    Object* plain       = Shape(Vector3(0, 0, -10));
    Object* noReflect   = Shape(Vector3(1, 0, -10));
    Object* noRefract   = Shape(Vector3(2, 0, -10));
    Object* group       = Add(OA::kTypeGroup, Vector3(0, 1, -10));
    Object* reflectKid  = Shape(Vector3(0, 1, -10));
    noReflect->SetStateFlag(Object::kStateCannotBeReflected, true);
    noRefract->SetStateFlag(Object::kStateCannotBeRefracted, true);
    group->SetStateFlag(Object::kStateCannotBeReflected | Object::kStateCannotBeRefracted, true);
    reflectKid->SetParent(group, true);
    Place(reflectKid);

    // Columns are the two view switches, then whether each shape is expected. In the reflection
    // row noReflect and the child drop out and noRefract stays; in the refraction row it is
    // noRefract and the child that drop out.
    const struct
    {
        bool reflection, refraction;
        bool plain, noReflect, noRefract, child;
    } cases[] = {
        {false, false, true, true, true, true},
        {true, false, true, false, true, false},
        {false, true, true, true, false, false},
    };
    for (const auto& c : cases)
    {
        // Both switches are set on each pass, because the renderer keeps them between collections
        // and the previous row would otherwise leak into this one.
        renderer->SetRenderingReflection(c.reflection);
        renderer->SetRenderingRefraction(c.refraction);
        Collect(false);
        const Array<Object*>& shown = renderer->GetVisibleShapes();
        const std::string     view  = c.reflection ? "reflection" : (c.refraction ? "refraction" : "plain");
        EXPECT_EQ(Holds(shown, plain), c.plain) << view;
        EXPECT_EQ(Holds(shown, noReflect), c.noReflect) << view;
        EXPECT_EQ(Holds(shown, noRefract), c.noRefract) << view;
        EXPECT_EQ(Holds(shown, reflectKid), c.child) << view;
    }
}

// Checks which lights are collected and what is written in the record of each. A light needs both
// the active and the dynamic flag; a point light also has to reach into the view, while the
// directional one is taken although it stands at the same place behind the camera as the rejected
// point light.
TEST_F(RendererVisibleSetTest, LightsAndTheirRecords)
{
    typedef ObjectLightAttributes L;
    const uint32_t on = L::kFlagActive | L::kFlagDynamic;
    // Carries three high flag bits and 0x8 besides the two that make it collectable, to show below
    // which of them reach the record.
    Object* point     = Light(L::kLightTypePoint, Vector3(0, 0, -5), on | 0x100 | 0x200 | 0x400 | 0x8, 0x80402010);
    Object* inactive  = Light(L::kLightTypePoint, Vector3(0, 0, -5), L::kFlagDynamic);
    Object* static_   = Light(L::kLightTypePoint, Vector3(0, 0, -5), L::kFlagActive);
    Object* outside   = Light(L::kLightTypePoint, Vector3(0, 0, 50), on);
    // Behind the camera, turned so its Z axis is world X, its range scaled away, shadows on.
    Object* sun = Light(L::kLightTypeDirectional, Vector3(0, 0, 50), on | L::kFlagDynamicOnly);
    Quaternion turn;
    turn.SetFromAxisAngle(Vector3(0, 1, 0), 1.5707964f);
    sun->GetTransform().SetRotation(turn, Transform::kGlobalSpace);
    sun->GetTransform().SetScale(Vector3(0, 0, 0));
    // The turn and the zero scale come after Light() had placed the object, so it has to be placed
    // again before the record can show them.
    Place(sun);
    // Faded to nothing but not below the threshold: collected with a black colour.
    Object* dark = Light(L::kLightTypePoint, Vector3(1, 0, -5), on, 0x01010101);
    Clip(dark, 0.5f);

    Collect();
    const Array<Object*>& lights = renderer->GetVisibleLights();
    // Lights and records are parallel arrays: the record at index i describes the light at index
    // i. The loop below depends on it, so the counts have to agree before anything is indexed.
    ASSERT_EQ(lights.GetCount(), renderer->GetLightRecords().GetCount());
    EXPECT_TRUE(Holds(lights, point));
    EXPECT_FALSE(Holds(lights, inactive));
    EXPECT_FALSE(Holds(lights, static_));
    EXPECT_FALSE(Holds(lights, outside));
    EXPECT_TRUE(Holds(lights, sun));
    EXPECT_TRUE(Holds(lights, dark));
    // The three are point, sun and dark. With the count fixed, the last branch of the loop can
    // only be dark.
    ASSERT_EQ(lights.GetCount(), 3u);

    for (uint32_t i = 0; i < lights.GetCount(); ++i)
    {
        const GFXLightRecord& r = renderer->GetLightRecords()[i];
        if (lights[i] == point)
        {
            EXPECT_EQ(r.kind, 1u);
            // Of the flags set, 0x100, 0x200 and 0x400 add up to 0x700. The bit 0x8 and the active
            // and dynamic flags do not show up in the record.
            EXPECT_EQ(r.flags, 0x700u);
            // For a point light the vector holds the position, here z = -5; for the directional
            // one below it holds a direction.
            EXPECT_FLOAT_EQ(r.vector[2], -5.0f);
            EXPECT_FLOAT_EQ(r.inverseRange, 1.0f);
            EXPECT_EQ(r.color, 0x80402010u);
        }
        else if (lights[i] == sun)
        {
            EXPECT_EQ(r.kind, 2u);
            EXPECT_EQ(r.flags, 0u);
            // Turned a quarter about Y: the Z axis lies along world X, and the record holds its
            // opposite.
            const Vector3 z = sun->GetTransform().GetGlobalZAxis();
            // The absolute value leaves open which way along X the axis points. The record is then
            // compared with the axis as found, so the test does not depend on the sense of the
            // rotation.
            EXPECT_NEAR(std::fabs(z.x), 1.0f, 1e-5f);
            EXPECT_NEAR(r.vector[0], -z.x, 1e-5f) << "the negated global Z axis";
            EXPECT_NEAR(r.vector[1], -z.y, 1e-5f);
            EXPECT_NEAR(r.vector[2], -z.z, 1e-5f);
            // A scale of zero leaves no range to invert. The record must hold exactly 0 there and
            // not an infinity, which is why the comparison is exact.
            EXPECT_EQ(r.inverseRange, 0.0f) << "a range scaled to nothing";
        }
        else
        {
            EXPECT_EQ(r.color, 0x00000000u) << "each byte x 0.5, truncated";
        }
    }
    // Only the light that casts shadows joins the shadow manager, and only while it is on.
    ShadowManager& shadows = *renderer->GetShadowManager();
    ASSERT_EQ(shadows.GetLights().GetCount(), 1u);
    EXPECT_EQ(shadows.GetLights()[0], sun);
    // Switching shadows off empties the manager's list of lights by the next collection, but must
    // not change which lights are visible: the count stays at three.
    shadows.SetEnabled(false);
    Collect();
    EXPECT_TRUE(shadows.GetLights().IsEmpty());
    EXPECT_EQ(renderer->GetVisibleLights().GetCount(), 3u);
}

// Follows the four colour bytes of 0xFF804000 through a fade of 0.5. FF is 255 and gives 127.5,
// cut down to 127 or 7F; 80 gives 40, 40 gives 20, and 00 stays 00. Rounding to nearest would give
// 80 in the first byte.
TEST_F(RendererVisibleSetTest, FadedColourBytesAreScaledAndClamped)
{
    typedef ObjectLightAttributes L;
    Object* light = Light(L::kLightTypePoint, Vector3(0, 0, -5), L::kFlagActive | L::kFlagDynamic, 0xFF804000);
    Clip(light, 0.5f);
    Collect();
    ASSERT_EQ(renderer->GetLightRecords().GetCount(), 1u);
    EXPECT_EQ(renderer->GetLightRecords()[0].color, 0x7F402000u);
}

// Receiving needs the object to be in view, casting does not, since a shadow can fall into the
// view from outside it. One material with both flags is shared, so what differs between the first
// four shapes is their place and their instance settings.
TEST_F(RendererVisibleSetTest, ShadowCastersAndReceiversInMainViews)
{
    GFXMaterial* both = Material();
    both->SetShadowCaster(true);
    both->SetShadowReceiver(true);
    Object* seen      = Shape(Vector3(0, 0, -10), both);
    Object* behind    = Shape(Vector3(0, 0, 10), both);
    Object* behindOpt = Shape(Vector3(1, 0, 10), both);
    // This shape is also behind the camera, but its instance asks to be left out of shadows when
    // out of the frustum, so it casts nothing where its neighbour does.
    behindOpt->GetShapeAttributes()->GetMeshInstance()->SetDisplayFlags(GFXMeshInstance::kDisplayIgnoreShadowsWhenOutOfFrustum);
    Object* clear = Shape(Vector3(1, 0, -10), both);
    // An opacity of 0 takes the shape out of both shadow lists but not out of the visible shapes,
    // as the expectations below show.
    clear->GetShapeAttributes()->GetMeshInstance()->SetOpacity(0);
    Object* plain = Shape(Vector3(2, 0, -10));

    ShadowManager& shadows = *renderer->GetShadowManager();
    // Casters and receivers are read after a single main view, so that nothing from an earlier
    // collection is mixed in.
    Collect();
    EXPECT_TRUE(Holds(shadows.GetReceivers(), seen));
    EXPECT_TRUE(Holds(shadows.GetCasters(), seen));
    EXPECT_FALSE(Holds(shadows.GetReceivers(), behind)) << "outside the frustum receives nothing";
    EXPECT_TRUE(Holds(shadows.GetCasters(), behind)) << "but still casts";
    EXPECT_FALSE(Holds(shadows.GetCasters(), behindOpt));
    EXPECT_FALSE(Holds(shadows.GetCasters(), clear));
    EXPECT_FALSE(Holds(shadows.GetReceivers(), clear));
    EXPECT_FALSE(Holds(shadows.GetCasters(), plain));
    EXPECT_TRUE(Holds(renderer->GetVisibleShapes(), clear)) << "a clear shape is still drawn";

    // The lists belong to the main view: another view adds nothing.
    shadows.ClearLists();
    Collect(false);
    EXPECT_TRUE(shadows.GetCasters().IsEmpty());
    EXPECT_TRUE(shadows.GetReceivers().IsEmpty());
}

// Covers which objects are put forward for occlusion queries and what a main view resets in the
// camera's query state. Shapes, reflectors and lights can be candidates; left out are an object
// marked as exempt, one whose box holds the camera, and a dynamic occluder.
TEST_F(RendererVisibleSetTest, OcclusionCandidatesAndDynamicOccluders)
{
    Object* far       = Shape(Vector3(0, 0, -10));
    Object* exempt    = Shape(Vector3(1, 0, -10));
    exempt->SetStateFlag(Object::kStateCannotBeOccluded, true);
    Object* around    = Shape(Vector3(0, 0, 0)); // its box holds the camera
    Object* occluder  = Shape(Vector3(2, 0, -10));
    // The flag does two things: the shape is no candidate itself, and its presence in the view
    // sets the camera's mark for dynamic occluders. It is still collected as a visible shape.
    occluder->GetShapeAttributes()->GetMeshInstance()->SetDisplayFlags(GFXMeshInstance::kDisplayDynamicOccluder);
    Object* reflector = Add(OA::kTypeReflector, Vector3(-1, 0, -10));
    typedef ObjectLightAttributes L;
    Object* light = Light(L::kLightTypePoint, Vector3(-2, 0, -10), L::kFlagActive | L::kFlagDynamic);

    ObjectCameraAttributes& c = CameraAttributes();
    Collect();
    // A reference to the camera's own list, not a snapshot, so the counts further down read the
    // state after the latest collection.
    const Array<Object*>& candidates = c.GetOcclusionCandidates();
    EXPECT_TRUE(Holds(candidates, far));
    EXPECT_TRUE(Holds(candidates, reflector));
    EXPECT_TRUE(Holds(candidates, light));
    EXPECT_FALSE(Holds(candidates, exempt));
    EXPECT_FALSE(Holds(candidates, around));
    EXPECT_FALSE(Holds(candidates, occluder));
    // The three are far, reflector and light. The count also rules out an object listed twice.
    EXPECT_EQ(candidates.GetCount(), 3u);
    EXPECT_TRUE(c.HasDynamicOccluders());
    EXPECT_TRUE(Holds(renderer->GetVisibleShapes(), occluder));

    // Nothing empties the candidates before the query stage; views that are not main add none.
    Collect(false);
    EXPECT_EQ(candidates.GetCount(), 3u);

    // Each main view starts the query state over, then lists again unless queries are in flight.
    c.GetOcclusionCandidates().RemoveAll(false);
    // This and the next two lines leave the state of a query round that was not finished: the
    // flag, a resume index other than 0, and an entry in the in-flight table. The main view that
    // follows has to wipe all three.
    c.SetQueriesInFlight(true);
    c.SetOcclusionResumeIndex(7);
    // The table is keyed by the address of the object turned into an integer. The key is not
    // followed as a pointer here; it serves to recognise the object.
    ASSERT_TRUE(c.GetOcclusionTable(ObjectCameraAttributes::kInFlightObjects).Set(reinterpret_cast<uintptr_t>(far), 3));
    Collect();
    EXPECT_FALSE(c.AreQueriesInFlight());
    EXPECT_EQ(c.GetOcclusionResumeIndex(), 0u);
    EXPECT_EQ(c.GetOcclusionTable(ObjectCameraAttributes::kInFlightObjects).GetCount(), 0u);
    EXPECT_EQ(candidates.GetCount(), 3u);
    // Without the flag the former occluder is an ordinary shape, so the list grows from three
    // candidates to four and the camera's mark goes out.
    occluder->GetShapeAttributes()->GetMeshInstance()->SetDisplayFlags(0);
    c.GetOcclusionCandidates().RemoveAll(false);
    Collect();
    EXPECT_FALSE(c.HasDynamicOccluders()) << "the byte is cleared at the start of every main view";
    EXPECT_EQ(candidates.GetCount(), 4u);
}

// An object is hidden when its count in the camera's occluded table is above 1: a count of 2 hides
// it, a count of 1 does not. Being hidden from view does not by itself stop an object from casting
// shadows.
TEST_F(RendererVisibleSetTest, OccludedObjectsAreHiddenAboveTheThreshold)
{
    GFXMaterial* caster = Material();
    caster->SetShadowCaster(true);
    Object* counted   = Shape(Vector3(0, 0, -10), caster);
    Object* once      = Shape(Vector3(1, 0, -10));
    Object* exempt    = Shape(Vector3(2, 0, -10));
    Object* stubborn  = Shape(Vector3(-1, 0, -10), caster);
    exempt->SetStateFlag(Object::kStateCannotBeOccluded, true);
    // Same material as the counted shape, so the instance flag alone explains why this one casts
    // no shadow once it is occluded.
    stubborn->GetShapeAttributes()->GetMeshInstance()->SetDisplayFlags(GFXMeshInstance::kDisplayIgnoreShadowsWhenOccluded);
    // A view with an empty occluded list hides nothing; the entries made before the next view
    // hide their objects in it.
    Collect();
    for (Object* o : {counted, once, exempt, stubborn}) EXPECT_TRUE(Holds(renderer->GetVisibleShapes(), o));
    renderer->GetShadowManager()->ClearLists(); // a view's shadow set-up empties them first
    // The entries are written straight into the table by hand, in place of results from real
    // queries, so that the counts are exactly known.
    CameraOcclusionTable& occluded = CameraAttributes().GetOcclusionTable(ObjectCameraAttributes::kOccludedObjects);
    for (Object* o : {counted, exempt, stubborn}) ASSERT_TRUE(occluded.Set(reinterpret_cast<uintptr_t>(o), 2));
    ASSERT_TRUE(occluded.Set(reinterpret_cast<uintptr_t>(once), 1)); // not above the threshold of 1

    RendererDebugDisplay& display = *renderer->GetDebugDisplay();
    // The lookup reports what the table says and does not look at the exemption flag, so the
    // exempt object reads as occluded here and is still collected below. The camera has no entry
    // at all and reads as not occluded.
    const struct
    {
        Object* object;
        bool    occluded;
    } cases[] = {{counted, true}, {once, false}, {exempt, true}, {camera, false}};
    for (const auto& c : cases) EXPECT_EQ(display.IsOccluded(&CameraAttributes(), c.object), c.occluded);

    Collect();
    const Array<Object*>& shapes = renderer->GetVisibleShapes();
    EXPECT_FALSE(Holds(shapes, counted));
    EXPECT_TRUE(Holds(shapes, once));
    EXPECT_TRUE(Holds(shapes, exempt)) << "objects that cannot be occluded are never hidden";
    EXPECT_FALSE(Holds(shapes, stubborn));
    ShadowManager& shadows = *renderer->GetShadowManager();
    // The counted shape is gone from the visible shapes but stays a caster: its shadow may still
    // fall where the camera looks.
    EXPECT_TRUE(Holds(shadows.GetCasters(), counted));
    EXPECT_FALSE(Holds(shadows.GetCasters(), stubborn));

    // With occlusion switched off the lookup answers no although nothing removed the entry by
    // hand, and the next collection shows the object again.
    display.SetOcclusionEnabled(false);
    EXPECT_FALSE(display.IsOccluded(&CameraAttributes(), counted));
    Collect();
    EXPECT_TRUE(Holds(renderer->GetVisibleShapes(), counted));
}

// Tests an object by its sphere and box, then free boxes with a placement. The verdicts are
// numbers, 1 for visible and 0 for not, so they are compared with 1u and 0u.
TEST_F(RendererVisibleSetTest, FrustumTestsOfObjectsAndBoxes)
{
    // A unit box 10 in front: the sphere test passes, the box test too.
    Object* front = Shape(Vector3(0, 0, -10));
    EXPECT_EQ(renderer->IsObjectInFrustum(front), 1u);
    // Just outside the right plane: sphere radius sqrt(3)/2, the plane at tan(22 deg) x 10.
    const float edge = std::tan(0.38397243f) * 10.0f;
    // The right plane slants, so 1.0 sideways is 1.0 x cos 22 degrees = 0.927 away from it, more
    // than the radius of 0.866, and the object is out. At 0.4 sideways the distance is 0.371, and
    // the sphere reaches across the plane.
    Object* beside = Shape(Vector3(edge + 1.0f, 0, -10));
    EXPECT_EQ(renderer->IsObjectInFrustum(beside), 0u);
    Object* touching = Shape(Vector3(edge + 0.4f, 0, -10));
    EXPECT_EQ(renderer->IsObjectInFrustum(touching), 1u);

    // The boxes in the table are given in the space of this transform, so a local z of 0 lies at
    // world z -10.
    Transform placed;
    placed.SetTranslation(Vector3(0, 0, -10), Transform::kGlobalSpace);
    placed.Update();
    // The edge is about 4.04. The second box runs from x 3.54 to 13.04 with its centre at 8.29, so
    // a test of the centre alone would reject it. The fourth has local z from 20 to 30, which is
    // world z from 10 to 20, behind the camera.
    const struct
    {
        BoundingBox box;
        uint32_t    visible;
        const char* what;
    } cases[] = {
        {BoundingBox(Vector3(-1, -1, -1), Vector3(1, 1, 1)), 1, "centre inside"},
        {BoundingBox(Vector3(edge - 0.5f, -1, -1), Vector3(edge + 9.0f, 1, 1)), 1, "centre outside, corners across"},
        {BoundingBox(Vector3(edge + 1.0f, -1, -1), Vector3(edge + 9.0f, 1, 1)), 0, "wholly beside"},
        {BoundingBox(Vector3(-1, -1, 20), Vector3(1, 1, 30)), 0, "wholly behind"},
    };
    for (const auto& c : cases) EXPECT_EQ(renderer->IsBoxInFrustum(c.box, placed), c.visible) << c.what;

    const BoundingBox unit(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    EXPECT_TRUE(unit.ContainsPoint(Vector3(1, -1, 0))) << "bounds included";
    EXPECT_TRUE(unit.ContainsPoint(Vector3(0, 0, 0)));
    EXPECT_FALSE(unit.ContainsPoint(Vector3(0, 1.0001f, 0)));
}

// Each object keeps its frustum verdicts from one collection to the next while what they were
// found from stays: each step changes one input between two collections and the lists follow.
TEST_F(RendererVisibleSetTest, KeptFrustumVerdictsFollowEachOfTheirInputs)
{
    // One mesh serves both shapes, so an edit of its subset's box reaches both. The edits below
    // are made while the shape behind is out of view, and the box is restored before the test
    // ends.
    GFXMesh*       mesh   = Mesh();
    GFXMeshSubset* subset = mesh->GetSubset(0);
    // Made alike, the two hold the same change counts: a copied placement shows the count the
    // copy held before, so only the generation tells the new placement.
    Object* front  = Shape(Vector3(0, 0, -10), nullptr, mesh);
    Object* behind = Shape(Vector3(0, 0, 10), nullptr, mesh);
    // Collected and listed are two separate outcomes. The object is collected on the strength of
    // its stored bounds, while its subset becomes an item only if the subset's box, placed by the
    // current transform, is in view as well. Most steps below turn on that difference.
    auto collected = [&](const Object* o) { return Holds(renderer->GetVisibleShapes(), o); };
    auto listed    = [&](const Object* o) {
        return Find(renderer->GetOpaqueList(), o) != nullptr || Find(renderer->GetTransparentList(), o) != nullptr;
    };
    // Turns the camera and hands the new frustum to the renderer. The global transform is updated
    // first, because the frustum is read from the camera right after.
    auto turnCamera = [&](float angle) {
        Quaternion q;
        q.SetFromAxisAngle(Vector3(0, 1, 0), angle);
        camera->GetTransform().SetRotation(q, Transform::kGlobalSpace);
        camera->UpdateGlobalTransform(true);
        // The generation is how kept verdicts are known to be out of date, so setting a frustum
        // has to change it; otherwise the old verdicts would survive the turn.
        const uint64_t generation = renderer->GetFrustumGeneration();
        renderer->SetFrustum(CameraAttributes().GetFrustum());
        EXPECT_NE(renderer->GetFrustumGeneration(), generation);
    };
    // A listed subset carries the distance and the screen size of its object's bounds from the
    // camera's eye as they stand, kept or not.
    auto measured = [&](const Object* o) {
        const RenderItem* item = Find(renderer->GetOpaqueList(), o);
        if (!item) item = Find(renderer->GetTransparentList(), o);
        ASSERT_NE(item, nullptr);
        const Vector3 eye = camera->GetTransform().GetGlobalTranslation();
        // The distance is left squared, which gives the same order as the true distance without a
        // square root. The expected value is worked out from the object's bounds at this moment,
        // so a kept measure that went stale would show.
        EXPECT_FLOAT_EQ(item->distance, (eye - o->GetBoundingSphere().center).GetSquaredLength());
        EXPECT_FLOAT_EQ(item->screenSize,
                        Renderer::ComputeScreenSize(o->GetBoundingBox(), eye, CameraAttributes().GetProjectionFactor()));
    };
    // Runs one collection and compares it with what the step should give. For the shape behind, a
    // single flag covers both outcomes, since its bounds and its subset's box are in view together
    // or not at all.
    auto step = [&](const char* what, bool frontCollected, bool frontListed, bool behindCollected) {
        SCOPED_TRACE(what);
        Collect();
        EXPECT_EQ(collected(front), frontCollected);
        EXPECT_EQ(listed(front), frontListed);
        EXPECT_EQ(collected(behind), behindCollected);
        EXPECT_EQ(listed(behind), behindCollected);
        // Measured only where an item is expected, because the check needs an item to read from.
        if (frontListed) measured(front);
        if (behindCollected) measured(behind);
    };
    step("first view", true, true, false);
    // No input changed, so this is the case in which kept verdicts may be reused, and the answer
    // has to be the same.
    step("the same view again", true, true, false);

    // The placement copied whole, bounds left as they were: the box test places the subset anew.
    const Transform kept = front->GetTransform();
    // The whole transform is overwritten, change counts included. The front shape's bounds still
    // say z -10, so it is collected, while its subset is now placed at z +10 and gives no item.
    front->GetTransform() = behind->GetTransform();
    step("placement copied", true, false, false);
    front->GetTransform() = kept;
    step("placement copied back", true, true, false);

    // Moved without new bounds: the bounds still pass, the subset's box no longer does.
    front->GetTransform().SetTranslation(Vector3(0, 0, 10), Transform::kGlobalSpace);
    front->GetTransform().Update();
    step("moved, bounds kept", true, false, false);
    // New bounds too.
    front->ComputeBoundingVolumes();
    step("moved with its bounds", false, false, false);
    // Placed with new bounds this time, so both verdicts change back together.
    front->GetTransform().SetTranslation(Vector3(0, 0, -10), Transform::kGlobalSpace);
    Place(front);
    step("moved back", true, true, false);

    // The camera turned round and back: a new frustum each time.
    turnCamera(3.14159265f);
    step("camera turned round", false, false, true);
    // Back to the first direction, but as a newly set frustum: what was kept for the earlier one
    // must not be confused with this one.
    turnCamera(0.0f);
    step("camera turned back", true, true, false);

    // The subset's own box edited: out of view, then near the right edge (x 3 to 3.9 of 4.04 at
    // this distance), then out of view again as the camera turns away from it by 10 degrees.
    subset->SetBoundingBox(Vector3(40, -0.5f, -0.5f), Vector3(41, 0.5f, 0.5f));
    step("subset box beside the view", true, false, false);
    subset->SetBoundingBox(Vector3(3, -0.5f, -0.5f), Vector3(3.9f, 0.5f, 0.5f));
    step("subset box at the right edge", true, true, false);
    // The nearest edge of the subset's box lies atan(3 / 10.5), about 16 degrees, off the axis.
    // Ten more take it past the 22 degrees of the view, whereas the object's own bounds, centred
    // 10 degrees off, still pass.
    turnCamera(-0.17453293f);
    step("camera turned away", true, false, false);
    turnCamera(0.0f);
    step("camera turned back again", true, true, false);
    subset->SetBoundingBox(Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
    step("subset box restored", true, true, false);
    EXPECT_EQ(renderer->IsObjectInFrustum(front), 1u);

    // Moved aside within the view with new bounds: a new distance and screen size.
    front->GetTransform().SetTranslation(Vector3(1, 0, -8), Transform::kGlobalSpace);
    // The centre now lies at (1, 0, -8), so the squared distance from an eye at the origin goes
    // from 100 to 1 + 64 = 65.
    Place(front);
    step("moved aside with its bounds", true, true, false);
    // The eye moved back and the view widened while the renderer's frustum stays: the measures
    // follow the eye and the projection factor alone.
    camera->GetTransform().SetTranslation(Vector3(0, 0, 5), Transform::kGlobalSpace);
    // The eye is now 13 units from the shape along z, giving a squared distance of 1 + 169 = 170.
    // SetFrustum is deliberately not called, so the culling stays the same and only the measures
    // may change.
    camera->UpdateGlobalTransform(true);
    step("eye moved, frustum kept", true, true, false);
    const float factor = CameraAttributes().GetProjectionFactor();
    CameraAttributes().SetFieldOfView(1.2f);
    CameraAttributes().UpdateProjection(1.0f, 0);
    // Makes sure the new field of view really changed the factor; without that the last step would
    // prove nothing.
    ASSERT_NE(CameraAttributes().GetProjectionFactor(), factor);
    step("view widened, frustum kept", true, true, false);
}

// The scene's sector tree (see SectorTreeBytes.h): the camera at the origin lies in sector 4
// (x 0 to 50). An object whose sector the last visibility update did not reach is out of
// view; one whose sector the camera's set leaves out is not collected, unless it cannot be
// occluded. Without a set on the camera's sector, without a camera sector or without an
// object sector, the set does not apply.
TEST_F(RendererVisibleSetTest, SectorStampsAndTheCameraSectorsSet)
{
    // Borrowed from the scene. The test drives it by hand: it loads the tree, assigns the objects
    // to sectors and stamps the visible ones.
    SceneSectorManager& sectors = *scene.GetSectorManager();
    // Writes the section to a file in the test's directory and loads it in place of the current
    // tree. The tree is cleared first, since this runs twice. An ASSERT in here leaves the lambda
    // but not the test.
    auto load = [&](const std::string& section) {
        File file;
        ASSERT_TRUE(OpenBytes(file, dir, "sectors.bin", section));
        sectors.Clear();
        ASSERT_TRUE(sectors.Load(file, 42));
        ASSERT_EQ(sectors.GetSectorCount(), 9u);
    };
    load(SectorTreeBytes::Section());
    Object* near    = Shape(Vector3(5, 0, -30));
    Object* hidden  = Shape(Vector3(-5, 0, -30));
    Object* exempt  = Shape(Vector3(-4, 0, -32));
    Object* outside = Shape(Vector3(0, 0, -150));
    exempt->SetStateFlag(Object::kStateCannotBeOccluded, true);
    // Sectors are assigned once, by hand, and kept by the objects as indices. The asserts that
    // follow make sure the scene is laid out as the rest assumes: one shape with the camera in
    // sector 4, two in sector 5, and one at z -150 in none, shown as -1.
    for (Object* o : {near, hidden, exempt, outside}) sectors.UpdateObjectSector(o, nullptr);
    ASSERT_EQ(near->GetSectorIndex(), 4);
    ASSERT_EQ(hidden->GetSectorIndex(), 5);
    ASSERT_EQ(exempt->GetSectorIndex(), 5);
    ASSERT_EQ(outside->GetSectorIndex(), -1);

    auto collected = [&]() {
        // The stamps have to be fresh before collecting, because an object whose sector carries an
        // old stamp counts as out of view.
        sectors.UpdateVisibility(CameraAttributes().GetFrustum());
        Collect();
        std::vector<bool> in;
        for (Object* o : {near, hidden, exempt, outside}) in.push_back(Holds(renderer->GetVisibleShapes(), o));
        return in;
    };
    EXPECT_EQ(collected(), (std::vector<bool>{true, true, true, true})) << "the camera's sector has no set";

    // The sectors' indices stay: the objects keep their places in the reloaded tree.
    load(SectorTreeBytes::Section({{4, {0, 1, 4}}}));
    // The set of sector 4 now names 0, 1 and 4. Sector 5 is missing, so the hidden shape goes; the
    // exempt one in the same sector stays because of its flag, and the one without a sector is not
    // subject to the set.
    EXPECT_EQ(collected(), (std::vector<bool>{true, false, true, true}));

    // A camera outside the region where a camera may stand has no sector.
    sectors.SetPVSBox(BoundingBox(Vector3(10, -1, -1), Vector3(20, 1, 1)));
    EXPECT_EQ(collected(), (std::vector<bool>{true, true, true, true})) << "no camera sector";
    // Opened wide again, so that the camera at the origin is back in sector 4 for the last part.
    sectors.SetPVSBox(BoundingBox(Vector3(-9999, -9999, -9999), Vector3(9999, 9999, 9999)));

    // A sector that missed the last stamp culls what it holds, whatever its set.
    sectors.UpdateVisibility(CameraAttributes().GetFrustum());
    // One less than the current stamp is an old one, whatever the current value: the cast to a
    // byte turns 0 - 1 into 255, which still differs from 0.
    sectors.GetSector(4)->stamp = uint8_t(sectors.GetFrameStamp() - 1);
    EXPECT_EQ(renderer->IsObjectInFrustum(near), 0u);
    EXPECT_EQ(renderer->IsObjectInFrustum(outside), 1u);
    // Collect is called directly and not through the lambda, which would update the visibility and
    // stamp the sector afresh.
    Collect();
    EXPECT_FALSE(Holds(renderer->GetVisibleShapes(), near));
    EXPECT_TRUE(Holds(renderer->GetVisibleShapes(), exempt));
}

// The size is the box's diagonal divided by the distance from the eye and multiplied by the
// factor, held between 0 and 1. Here the diagonal is about 3.464: from 100 away it gives 0.0346,
// and from 2 away 1.732, which is cut to 1. A negative factor, no distance or a distance that is
// not a number all give 0.
TEST_F(RendererVisibleSetTest, ScreenSize)
{
    const BoundingBox box(Vector3(-1, -1, -1), Vector3(1, 1, 1)); // diagonal 2 sqrt(3)
    const float       diagonal = 2.0f * std::sqrt(3.0f);
    const float       nan      = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        Vector3 eye;
        float   factor, expected;
    } cases[] = {
        {Vector3(0, 0, 100), 1.0f, diagonal / 100.0f},
        {Vector3(0, 0, 100), 0.5f, diagonal / 200.0f},
        {Vector3(0, 0, 2), 1.0f, 1.0f},  // would be above 1
        {Vector3(0, 0, 0), 1.0f, 0.0f},  // at the centre: no distance to divide by
        {Vector3(0, 0, 100), -1.0f, 0.0f},
        {Vector3(nan, 0, 100), 1.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(Renderer::ComputeScreenSize(box, c.eye, c.factor), c.expected) << c.eye.x << " " << c.eye.z;
}

// A fading object has to be blended with what is behind it, so its subsets move to the transparent
// list even when their material is opaque. The list an item lands in therefore depends on the
// object's fade as well as on its material.
TEST_F(RendererVisibleSetTest, FadeSendsOpaqueSubsetsToTheTransparentList)
{
    Object* full = Shape(Vector3(0, 0, -10));
    Object* half = Shape(Vector3(1, 0, -10));
    Clip(half, 0.5f);
    Collect();
    const RenderItem* item = Find(renderer->GetOpaqueList(), full);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->fade, 1.0f);
    // The exact value also shows that the distance runs from the eye to the centre and not to the
    // near side of the box.
    EXPECT_FLOAT_EQ(item->distance, 100.0f) << "squared, to the sphere's centre";
    // Unit box 10 away: diagonal sqrt(3) / 10 x 1 / (2 tan 22 degrees).
    EXPECT_NEAR(item->screenSize, std::sqrt(3.0f) / 10.0f / (2.0f * std::tan(0.38397243f)), 1e-5f);
    EXPECT_EQ(item->material, item->object->GetShapeAttributes()->GetMeshInstance()->GetSubsetMaterial(0));
    // An item belongs to one of the two lists; appearing in both would draw the subset twice.
    EXPECT_EQ(Find(renderer->GetTransparentList(), full), nullptr);
    item = Find(renderer->GetTransparentList(), half);
    ASSERT_NE(item, nullptr);
    EXPECT_FLOAT_EQ(item->fade, 0.5f);
    EXPECT_EQ(item->flags & RenderItem::kFlagBatchable, 0) << "a fading subset is not batched";
}

TEST_F(RendererVisibleSetTest, SubsetsThatAreSkippedOrKept)
{
    // Subset 0 inside the view, subset 1 far to the side, subset 2 without vertices.
    GFXMesh* mesh = Mesh(3, 1, 3);
    // Edited after the mesh gathered its bounds, which therefore still describe the unit box. The
    // objects are collected for that box, and subset 1 is left to the test of its own box.
    mesh->GetSubset(1)->SetBoundingBox(Vector3(500, 0, 0), Vector3(501, 1, 1));
    GFXVertexBuffer* empty = nullptr;
    // A valid buffer that holds no vertices, as opposed to no buffer at all. The subset has
    // nothing to draw and gives no item, for the billboard either.
    ASSERT_TRUE(GFXVertexBuffer::CreateEmpty(empty));
    mesh->GetSubset(2)->SetVertexBuffer(empty);
    empty->Release();
    Object* plain     = Shape(Vector3(0, 0, -10), nullptr, mesh);
    Object* billboard = Shape(Vector3(1, 0, -10), nullptr, mesh);
    billboard->GetShapeAttributes()->GetMeshInstance()->SetDisplayFlags(GFXMeshInstance::kDisplayBillboard);
    Collect();
    std::vector<uint32_t> plainSubsets, billboardSubsets;
    // Splits the items by owner. Only the two shapes of this test are in the scene, so whatever is
    // not the plain one belongs to the billboard.
    for (const RenderItem& item : renderer->GetOpaqueList())
        (item.object == plain ? plainSubsets : billboardSubsets).push_back(item.subset);
    EXPECT_EQ(plainSubsets, std::vector<uint32_t>{0});
    // Two subsets of the billboard have different materials, and the material takes part in the
    // list's order through its address, so the order is not fixed from run to run. Sorting makes
    // the comparison steady.
    std::sort(billboardSubsets.begin(), billboardSubsets.end());
    EXPECT_EQ(billboardSubsets, (std::vector<uint32_t>{0, 1})) << "billboards skip the per-subset box test";
    for (const RenderItem& item : renderer->GetOpaqueList())
    {
        EXPECT_EQ(item.instance, item.object->GetShapeAttributes()->GetMeshInstance());
        EXPECT_EQ(item.vertexFormat, 1);
    }

    // A subset without material is drawn with the renderer's default material.
    plain->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, nullptr);
    Collect();
    const RenderItem* item = Find(renderer->GetOpaqueList(), plain);
    ASSERT_NE(item, nullptr);
    // Without this check the comparison below would also pass with no default material, as null
    // equal to null.
    ASSERT_NE(renderer->GetDefaultMaterial(), nullptr);
    EXPECT_EQ(item->material, renderer->GetDefaultMaterial());
}

TEST_F(RendererVisibleSetTest, FillingTheViewRebuildsTheVisibleParts)
{
    // Subset 0: a box around the object. Subset 1: a box far behind it whose recorded bounds
    // claim the front, so only the rebuild of its visible parts can find it empty.
    auto boxes = [&]() {
        // Same pattern as the fixture's Mesh(): a distinct name from the count so far, and a
        // reference left to TearDown. The difference is that the boxes have real geometry, which
        // the rebuild needs to work on.
        GFXMesh* mesh = static_cast<GFXMesh*>(
            factory->NewResource(kResourceTypeMesh, String(("boxes" + std::to_string(meshes.size())).c_str())));
        meshes.push_back(mesh);
        GFXMeshGenerator& generator = GFXMeshGenerator::GetInstance();
        EXPECT_TRUE(generator.BuildBox(mesh->AddSubset(), Vector3(2, 2, 2), Vector3(0, 0, 0)));
        GFXMeshSubset* hidden = mesh->AddSubset();
        EXPECT_TRUE(generator.BuildBox(hidden, Vector3(2, 2, 2), Vector3(0, 0, 60)));
        hidden->SetBoundingBox(Vector3(-1, -1, -1), Vector3(1, 1, 1));
        // Taken after the box of the second subset was overwritten, so the bounds of the mesh stay
        // around the object and do not stretch 60 units back.
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        return mesh;
    };
    // The box reaches from z -0.5 to -2.5. Its diagonal of 3.464 over a distance of 1.5, times a
    // factor of about 1.24, is near 2.9 and is held at 1, the size at which the visible parts are
    // rebuilt. The other shape comes to about 0.043.
    Object* close = Shape(Vector3(0, 0, -1.5f), nullptr, boxes());
    Object* away  = Shape(Vector3(0, 0, -100), nullptr, boxes());
    for (Object* o : {close, away})
    {
        GFXMeshInstance* instance = o->GetShapeAttributes()->GetMeshInstance();
        // Turned on for both subsets before the collection; the index buffers read at the end
        // belong to this culling.
        ASSERT_TRUE(instance->EnableSubsetFrustumCulling(0));
        ASSERT_TRUE(instance->EnableSubsetFrustumCulling(1));
    }
    Collect();
    std::vector<uint32_t> closeSubsets, awaySubsets;
    for (const RenderItem& item : renderer->GetOpaqueList())
    {
        (item.object == close ? closeSubsets : awaySubsets).push_back(item.subset);
        // The close items must be at exactly 1. The others are compared with the first item found
        // for the same object, so the two subsets of one object have to share a single size.
        EXPECT_EQ(item.screenSize, item.object == close ? 1.0f : Find(renderer->GetOpaqueList(), away)->screenSize);
    }
    std::sort(awaySubsets.begin(), awaySubsets.end());
    EXPECT_EQ(closeSubsets, std::vector<uint32_t>{0}) << "the rebuild left subset 1 empty";
    EXPECT_EQ(awaySubsets, (std::vector<uint32_t>{0, 1})) << "small on screen: nothing rebuilt";
    const GFXMeshInstance* closeInstance = close->GetShapeAttributes()->GetMeshInstance();
    EXPECT_GT(closeInstance->GetSubsetCullIndexBuffer(0)->GetDrawCount(), 0u);
    // The second box is centred at z 58.5, behind the camera, so nothing of it is left to draw. It
    // got as far as the rebuild only because its recorded box claims otherwise.
    EXPECT_EQ(closeInstance->GetSubsetCullIndexBuffer(1)->GetDrawCount(), 0u);
    // Nothing was ever written to this buffer. The distant shape is listed with its subsets whole,
    // so an empty culling buffer does not mean here that nothing is visible.
    EXPECT_EQ(away->GetShapeAttributes()->GetMeshInstance()->GetSubsetCullIndexBuffer(0)->GetDrawCount(), 0u);
    EXPECT_LT(Find(renderer->GetOpaqueList(), away)->screenSize, 1.0f);
}

// A subset may be batched when it is small, has one of certain vertex formats, and its material
// and overrides need nothing that a batch cannot carry. Each row changes one thing, mostly from a
// base of 8 vertices in format 1.
TEST_F(RendererVisibleSetTest, BatchablePredicate)
{
    struct Case
    {
        const char* what;
        uint32_t    vertices;
        uint8_t     format;
        // A plain function pointer, which a lambda can become only if it captures nothing; the
        // setups reach the material through their argument.
        void (*setup)(GFXMaterial*);
        bool        batchable;
    };
    // The limit on vertices includes 32. For generated coordinates the mode decides and not the
    // mere presence of parameters: mode 6 for map 0 and mode 8 for map 1 keep a subset out, mode 5
    // for map 1 does not.
    const Case cases[] = {
        {"32 vertices, format 1", 32, 1, [](GFXMaterial*) {}, true},
        {"33 vertices", 33, 1, [](GFXMaterial*) {}, false},
        {"format 15", 8, 15, [](GFXMaterial*) {}, true},
        {"format 17", 8, 17, [](GFXMaterial*) {}, true},
        {"format 18", 8, 18, [](GFXMaterial*) {}, true},
        {"format 2", 8, 2, [](GFXMaterial*) {}, false},
        {"lit", 8, 1, [](GFXMaterial* m) { m->SetLit(true); }, false},
        {"type 10", 8, 1, [](GFXMaterial* m) { m->SetType(10); }, false},
        {"type 9", 8, 1, [](GFXMaterial* m) { m->SetType(9); }, true},
        {"effect map 0 parameters, mesh coordinates", 8, 1, [](GFXMaterial* m) { m->CreateEffectMap0Params(); }, true},
        {"effect map 0 generation 6", 8, 1,
         [](GFXMaterial* m) {
             m->CreateEffectMap0Params();
             m->GetEffectMap0Params()->texGenMode = 6;
         },
         false},
        {"effect map 1 generation 8", 8, 1,
         [](GFXMaterial* m) {
             m->CreateEffectMap1Params();
             m->GetEffectMap1Params()->texGenMode = 8;
         },
         false},
        {"effect map 1 generation 5", 8, 1,
         [](GFXMaterial* m) {
             m->CreateEffectMap1Params();
             m->GetEffectMap1Params()->texGenMode = 5;
         },
         true},
    };
    std::vector<Object*> shapes;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        GFXMaterial* material = Material();
        cases[i].setup(material);
        // The shapes stand 0.1 apart at depth 20, where the view reaches about 8 units to each
        // side, so every case is in view.
        shapes.push_back(Shape(Vector3(float(i) * 0.1f, 0, -20), material, Mesh(cases[i].vertices, cases[i].format)));
    }
    // Records per subset: any override bit of 0xE7FF keeps a subset out; so does a material
    // with effect-map-0 parameters once the instance has records.
    Object* overridden = Shape(Vector3(0, 1, -20), nullptr, Mesh(8, 1));
    // The override sets full opacity, which changes nothing to the eye. It is the presence of the
    // override that counts, not its value.
    overridden->GetShapeAttributes()->GetMeshInstance()->OverrideOpacity(0, 1.0f, 1.0f);
    GFXMaterial* withParams = Material();
    withParams->CreateEffectMap0Params();
    // Parameters alone are fine, as the table shows, and a UV offset alone is fine, as the next
    // shape shows. It is the two together that keep this one out.
    Object* recordAndParams = Shape(Vector3(0, 2, -20), withParams, Mesh(8, 1));
    recordAndParams->GetShapeAttributes()->GetMeshInstance()->SetSubsetEffectMap0AdditionalUVOffset(0, 0.5f, 0.0f);
    Object* uvOnly = Shape(Vector3(0, 3, -20), nullptr, Mesh(8, 1));
    uvOnly->GetShapeAttributes()->GetMeshInstance()->SetSubsetEffectMap0AdditionalUVOffset(0, 0.5f, 0.0f);

    Collect();
    // The flag is read from whichever list holds the item, because the test is about batching and
    // not about which list a material leads to.
    auto batchable = [&](Object* o) {
        const RenderItem* item = Find(renderer->GetOpaqueList(), o);
        if (!item) item = Find(renderer->GetTransparentList(), o);
        EXPECT_NE(item, nullptr);
        return item && (item->flags & RenderItem::kFlagBatchable) != 0;
    };
    // Shapes and cases were filled by the same loop, so the same index names the same row.
    for (size_t i = 0; i < shapes.size(); ++i) EXPECT_EQ(batchable(shapes[i]), cases[i].batchable) << cases[i].what;
    // The mask 0xE7FF leaves out the bits 0x800 and 0x1000. The UV offset is bit 0x800 and slips
    // through, while the opacity override falls under the mask.
    EXPECT_FALSE(batchable(overridden)) << "an opacity override";
    EXPECT_FALSE(batchable(recordAndParams)) << "records and effect-map-0 parameters";
    EXPECT_TRUE(batchable(uvOnly)) << "a UV offset override (bit 0x800) is baked into a batch";
}

// A subset is opaque when neither its material nor its instance asks for blending. The first part
// judges each rule by itself; the second shows that a verdict reached for one item is not wrongly
// carried over to its neighbour or to the next build.
TEST_F(RendererVisibleSetTest, OpaquePredicate)
{
    GFXTexture* alpha = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("alpha")));
    ASSERT_TRUE(alpha->CreateImage(GFXTexture::kFormatRGBA, 0, 0, 4, 4, 1, nullptr, 0, 1, 0));
    GFXTexture* solid = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("solid")));
    ASSERT_TRUE(solid->CreateImage(GFXTexture::kFormatRGB, 0, 0, 4, 4, 1, nullptr, 0, 1, 0));
    // The lambdas in the table have to be free of captures to become function pointers, so they
    // cannot see the two local textures. Static variables need no capture and carry the pointers
    // in; they are set anew on each run.
    static GFXTexture* s_alpha;
    static GFXTexture* s_solid;
    s_alpha = alpha;
    s_solid = solid;

    struct Case
    {
        const char* what;
        void (*material)(GFXMaterial*);
        void (*instance)(GFXMeshInstance*);
        bool opaque;
    };
    auto none = [](GFXMeshInstance*) {};
    // An opacity of 254 is already enough to be transparent. An alpha texture in map 0 counts for
    // material type 1 but not for type 0, and not once an alpha mode is set. An opacity override
    // counts through its weight: 0.5 with weight 0 changes nothing.
    const Case cases[] = {
        {"plain", [](GFXMaterial*) {}, none, true},
        {"material opacity 254", [](GFXMaterial* m) { m->SetOpacity(254); }, none, false},
        {"additive", [](GFXMaterial* m) { m->SetAdditive(true); }, none, false},
        {"Fresnel alpha", [](GFXMaterial* m) { m->SetFresnelAlpha(true); }, none, false},
        {"inverse Fresnel alpha", [](GFXMaterial* m) { m->SetInverseFresnelAlpha(true); }, none, false},
        {"vertex alpha", [](GFXMaterial* m) { m->SetVertexAlpha(true); }, none, false},
        {"sorted as translucent", [](GFXMaterial* m) { m->SetSortedAsTranslucent(true); }, none, false},
        {"alpha map, type 0",
         [](GFXMaterial* m) {
             m->SetType(0);
             m->SetEffectMap0Texture(s_alpha);
         },
         none, true},
        {"alpha map, default type 1", [](GFXMaterial* m) { m->SetEffectMap0Texture(s_alpha); }, none, false},
        {"alpha map, type 1",
         [](GFXMaterial* m) {
             m->SetType(1);
             m->SetEffectMap0Texture(s_alpha);
         },
         none, false},
        {"solid map, type 1",
         [](GFXMaterial* m) {
             m->SetType(1);
             m->SetEffectMap0Texture(s_solid);
         },
         none, true},
        {"alpha map, type 1, alpha mode",
         [](GFXMaterial* m) {
             m->SetType(1);
             m->SetEffectMap0Texture(s_alpha);
             m->SetAlphaMode(1);
         },
         none, true},
        {"instance opacity 254", [](GFXMaterial*) {}, [](GFXMeshInstance* i) { i->SetOpacity(254); }, false},
        {"override alpha texture", [](GFXMaterial*) {},
         [](GFXMeshInstance* i) { i->OverrideEffectMap0Texture(0, s_alpha); }, false},
        {"override solid texture", [](GFXMaterial*) {},
         [](GFXMeshInstance* i) { i->OverrideEffectMap0Texture(0, s_solid); }, true},
        {"override opacity 0.5 blended", [](GFXMaterial*) {},
         [](GFXMeshInstance* i) { i->OverrideOpacity(0, 0.5f, 1.0f); }, false},
        {"override opacity 0.5 without weight", [](GFXMaterial*) {},
         [](GFXMeshInstance* i) { i->OverrideOpacity(0, 0.5f, 0.0f); }, true},
    };
    std::vector<Object*> shapes;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        GFXMaterial* material = Material();
        cases[i].material(material);
        Object* o = Shape(Vector3(float(i) * 0.1f, 0, -20), material);
        // The overrides come after the shape is made, because the instance they are written to
        // exists only once the mesh has been set.
        cases[i].instance(o->GetShapeAttributes()->GetMeshInstance());
        shapes.push_back(o);
    }
    Collect();
    for (size_t i = 0; i < shapes.size(); ++i)
    {
        const bool opaque      = Find(renderer->GetOpaqueList(), shapes[i]) != nullptr;
        const bool transparent = Find(renderer->GetTransparentList(), shapes[i]) != nullptr;
        // Different answers mean that the shape is in exactly one of the lists, neither lost nor
        // drawn twice.
        EXPECT_NE(opaque, transparent) << cases[i].what;
        EXPECT_EQ(opaque, cases[i].opaque) << cases[i].what;
    }
    // Takes the first set of shapes away, so that the second part builds its lists from four
    // neighbours and nothing else.
    scene.Clear();

    // Neighbours of one build that share a material, or alternate between two, each keep the
    // verdict of their own material and instance; a material changed between two builds is
    // judged again.
    GFXMaterial* plain  = Material();
    GFXMaterial* second = Material();
    second->SetType(1);
    second->SetEffectMap0Texture(s_alpha);
    Object* first   = Shape(Vector3(0.0f, 0, -20), plain);
    Object* faded   = Shape(Vector3(0.1f, 0, -20), plain);
    Object* other   = Shape(Vector3(0.2f, 0, -20), second);
    Object* back    = Shape(Vector3(0.3f, 0, -20), plain);
    // Changes the instance and leaves the shared material alone: the shape must turn transparent
    // without taking along the two others that use the same material.
    faded->GetShapeAttributes()->GetMeshInstance()->SetOpacity(254);
    const auto opaqueOnes = [&] {
        std::vector<bool> opaque;
        for (Object* o : {first, faded, other, back}) opaque.push_back(Find(renderer->GetOpaqueList(), o) != nullptr);
        return opaque;
    };
    Collect();
    // The last shape uses the same material as the first but comes after one with another
    // material, so the verdict has to be right again after the switch.
    EXPECT_EQ(opaqueOnes(), (std::vector<bool>{true, false, false, true}));
    second->SetEffectMap0Texture(s_solid);
    plain->SetOpacity(254);
    Collect();
    // The two edits turn every verdict of the materials round: the second is now solid, and the
    // shared one is at 254. A verdict kept from the previous build would show up here.
    EXPECT_EQ(opaqueOnes(), (std::vector<bool>{false, false, true, false}));
    scene.Clear();
    alpha->Release();
    solid->Release();
}

// The larger key comes first in both lists. Among equal keys and one material, the opaque list
// runs from near to far, so that near surfaces can hide far ones early, and the transparent list
// from far to near, as blending needs.
TEST_F(RendererVisibleSetTest, SortOrders)
{
    GFXMaterial* shared = Material();
    GFXMaterial* glass  = Material();
    glass->SetOpacity(128);
    Object* near      = Shape(Vector3(0, 0, -5), shared);
    Object* far       = Shape(Vector3(0, 0, -30), shared);
    Object* occluder  = Shape(Vector3(0, 0, -60), shared);
    occluder->GetShapeAttributes()->GetMeshInstance()->SetDisplayFlags(GFXMeshInstance::kDisplayDynamicOccluder);
    GFXMaterial* urgent = Material();
    urgent->SetPriority(200);
    Object* early      = Shape(Vector3(1, 0, -40), urgent);
    Object* nearGlass  = Shape(Vector3(0, 1, -5), glass);
    Object* farGlass   = Shape(Vector3(0, 1, -30), glass);

    Collect();
    const Array<RenderItem>& opaque = renderer->GetOpaqueList();
    ASSERT_EQ(opaque.GetCount(), 4u);
    EXPECT_EQ(opaque[0].object, occluder);
    // The usual priority of 127 plus 256 for a dynamic occluder gives 383, which beats the
    // priority of 200. The occluder leads although it is the farthest of the four.
    EXPECT_EQ(opaque[0].sortKey, 127 + 256);
    EXPECT_EQ(opaque[1].object, early);
    EXPECT_EQ(opaque[1].sortKey, 200);
    EXPECT_EQ(opaque[2].object, near);
    EXPECT_EQ(opaque[3].object, far);
    const Array<RenderItem>& transparent = renderer->GetTransparentList();
    ASSERT_EQ(transparent.GetCount(), 2u);
    EXPECT_EQ(transparent[0].object, farGlass);
    EXPECT_EQ(transparent[1].object, nearGlass);
    EXPECT_EQ(transparent[0].sortKey, 127) << "no occluder bonus outside the opaque list";
}

// Each build first tries the order of the last sort: objects that move between two builds
// (nearer, farther, past one another) must still come out in the order a sort gives.
TEST_F(RendererVisibleSetTest, ListsAreSortedAgainWhenTheirItemsMoveBetweenBuilds)
{
    // The material is shared so that it cannot influence the order; within each list, only the
    // distance is left to decide.
    GFXMaterial* shared = Material();
    GFXMaterial* glass  = Material();
    glass->SetOpacity(128);
    std::vector<Object*> solids, glasses;
    for (int i = 0; i < 6; ++i)
    {
        // Solids stand at depths 10, 15, 20 up to 35 and the glasses 2 units deeper in each step.
        // The steps of 5 in depth outweigh the shifts of at most 1 to the side, so the vectors are
        // in order of distance as they are filled.
        solids.push_back(Shape(Vector3(float(i % 3) - 1.0f, 0.0f, -10.0f - 5.0f * float(i)), shared));
        glasses.push_back(Shape(Vector3(float(i % 3) - 1.0f, 1.0f, -12.0f - 5.0f * float(i)), glass));
    }
    auto order = [](const Array<RenderItem>& list) {
        std::vector<Object*> objects;
        for (const RenderItem& item : list) objects.push_back(item.object);
        return objects;
    };
    // Changes the depth alone and places the object again, since the distance is measured to the
    // centre of its bounds.
    auto move = [](Object* o, float z) {
        Vector3 at = o->GetTransform().GetGlobalTranslation();
        at.z = z;
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        Place(o);
    };
    Collect();
    EXPECT_EQ(order(renderer->GetOpaqueList()), solids) << "nearest first";
    const std::vector<Object*> farFirst(glasses.rbegin(), glasses.rend());
    EXPECT_EQ(order(renderer->GetTransparentList()), farFirst) << "farthest first";
    // Nothing moved, so the order of the last sort can be taken as it is; the result must not
    // differ from a fresh sort.
    Collect();
    EXPECT_EQ(order(renderer->GetOpaqueList()), solids) << "the same scene, the same order";
    EXPECT_EQ(order(renderer->GetTransparentList()), farFirst);

    // The same scene after its lists were emptied from outside, then after another camera's
    // view filled them (from beyond the farthest object, in the same frustum): the same order.
    Renderer::ClearRenderList(renderer->GetOpaqueList(), true);
    // This list is emptied with its storage kept, the opaque one with its storage freed, so both
    // ways of losing the previous items are covered.
    Renderer::ClearRenderList(renderer->GetTransparentList(), false);
    Collect();
    EXPECT_EQ(order(renderer->GetOpaqueList()), solids) << "after the lists were emptied";
    EXPECT_EQ(order(renderer->GetTransparentList()), farFirst);
    Object* beyond = Add(OA::kTypeCamera, Vector3(0.0f, 0.0f, -80.0f));
    // Only the eye differs: the frustum is still that of the first camera, so the same shapes are
    // listed. From z -80 the solid at -35 is 45 away and the one at -10 is 70 away, which turns
    // the opaque order round.
    renderer->CollectVisibleObjects(beyond, true);
    EXPECT_EQ(order(renderer->GetOpaqueList()), std::vector<Object*>(solids.rbegin(), solids.rend()));
    Collect();
    EXPECT_EQ(order(renderer->GetOpaqueList()), solids) << "after another camera's view";
    EXPECT_EQ(order(renderer->GetTransparentList()), farFirst);

    // The nearest and the farthest swap places; the fourth passes the second.
    move(solids[0], -36.0f);
    move(solids[5], -9.0f);
    move(solids[3], -14.0f);
    move(glasses[0], -38.0f);
    move(glasses[5], -11.0f);
    Collect();
    // The solids now lie at depths 9, 14, 15, 20, 30 and 36, which is the order 5, 3, 1, 2, 4, 0.
    // For the glasses, farthest first, the depths are 38, 32, 27, 22, 17 and 11.
    EXPECT_EQ(order(renderer->GetOpaqueList()),
              (std::vector<Object*>{solids[5], solids[3], solids[1], solids[2], solids[4], solids[0]}));
    EXPECT_EQ(order(renderer->GetTransparentList()),
              (std::vector<Object*>{glasses[0], glasses[4], glasses[3], glasses[2], glasses[1], glasses[5]}));
    // A priority changed between two builds reorders the list as well.
    GFXMaterial* urgent = Material();
    urgent->SetPriority(200);
    // At depth 30 this solid was fifth of six. Its key of 200 against 127 puts it first, and the
    // others keep their order among themselves.
    solids[4]->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, urgent);
    Collect();
    EXPECT_EQ(order(renderer->GetOpaqueList()),
              (std::vector<Object*>{solids[4], solids[5], solids[3], solids[1], solids[2], solids[0]}));
}

// Between the key and the distance comes the material, ordered by address, which groups the draws
// that share one. The step is skipped when the device reports no gain from material sorting.
TEST_F(RendererVisibleSetTest, MaterialStepOnlyWithTheDeviceCapability)
{
    GFXMaterial* a = Material();
    GFXMaterial* b = Material();
    // The addresses are not known in advance, so the two are ranked first. The nearer shape then
    // gets the higher material, which makes the two rules disagree: whichever item comes first
    // tells which rule was used.
    GFXMaterial* low  = a < b ? a : b;
    GFXMaterial* high = a < b ? b : a;
    Object* nearHigh = Shape(Vector3(0, 0, -5), high);
    Object* farLow   = Shape(Vector3(0, 0, -30), low);
    Collect();
    ASSERT_EQ(renderer->GetOpaqueList().GetCount(), 2u);
    EXPECT_EQ(renderer->GetOpaqueList()[0].object, farLow) << "smaller material first";
    // The capability is changed after one collection and read again by the next, so no new
    // renderer is needed.
    mesa->Device().GetCapsForUpdate().materialSorting = 0;
    Collect();
    EXPECT_EQ(renderer->GetOpaqueList()[0].object, nearHigh) << "nearer first without material sorting";
}

// A comparison with NaN is always false, so a plain less-than on the distance would call NaN equal
// to every number. Such an order is not consistent, and sorting with it is undefined behaviour.
// The comparators therefore give NaN a fixed place as the farthest.
TEST_F(RendererVisibleSetTest, ComparatorsTreatDistancesThatAreNotNumbersAsTheFarthest)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Object*     objects[2];
    auto item = [&](uint16_t key, float distance, int object, uint32_t subset) {
        RenderItem r = {};
        r.sortKey    = key;
        r.distance   = distance;
        r.object     = reinterpret_cast<Object*>(&objects[object]);
        r.subset     = subset;
        return r;
    };
    EXPECT_LT(Renderer::CompareOpaque(item(127, 1.0f, 0, 0), item(127, nan, 0, 0)), 0);
    EXPECT_GT(Renderer::CompareOpaque(item(127, nan, 0, 0), item(127, 1e30f, 0, 0)), 0);
    // Two NaNs have to compare as equal, or an item would come before itself.
    EXPECT_EQ(Renderer::CompareOpaque(item(127, nan, 0, 0), item(127, nan, 0, 0)), 0);
    EXPECT_LT(Renderer::CompareOpaque(item(127, nan, 0, 0), item(127, nan, 1, 0)), 0) << "then the object";
    // Where the farthest goes first, NaN comes before 5.0. In the particle line below, it does so
    // even with the later object, as the distance is looked at before the object.
    EXPECT_LT(Renderer::CompareTransparent(item(127, nan, 0, 0), item(127, 5.0f, 0, 0)), 0);
    EXPECT_LT(Renderer::CompareParticles(item(127, nan, 1, 0), item(127, 5.0f, 0, 0)), 0);
    EXPECT_LT(Renderer::CompareOpaque(item(128, nan, 0, 0), item(127, 1.0f, 0, 0)), 0) << "the key decides first";

    // A long list with scattered NaNs sorts without leaving its bounds and keeps them last.
    Array<RenderItem> list;
    for (int i = 0; i < 200; ++i) list.Add(item(127, i % 7 == 0 ? nan : float((i * 37) % 101), i & 1, uint32_t(i)));
    // Compares with the opaque comparator turned into a less-than, the form std::sort asks for. It
    // needs a strict weak ordering, which is what the NaN rule provides.
    std::sort(list.begin(), list.end(), [](const RenderItem& a, const RenderItem& b) { return Renderer::CompareOpaque(a, b) < 0; });
    // Checks neighbours only, which is enough for a sorted list when the order is consistent.
    for (uint32_t i = 1; i < list.GetCount(); ++i) EXPECT_LE(Renderer::CompareOpaque(list[i - 1], list[i]), 0) << i;
    // Every seventh item is a NaN, 29 of the 200, so they fill the tail of the list and the front
    // stays an ordinary number.
    EXPECT_TRUE(std::isnan(list[list.GetCount() - 1].distance));
    EXPECT_FALSE(std::isnan(list[0].distance));
}

// Takes the NaN case through a whole collection. Tests of the kind "is it outside this plane" are
// false for NaN, so the object stays in, and the sorting and the screen size have to give it a
// definite place and value.
TEST_F(RendererVisibleSetTest, ObjectsAtNaNAreCollectedSafely)
{
    GFXMaterial* shared = Material();
    Object*      lost   = Shape(Vector3(0, 0, -10), shared);
    Shape(Vector3(1, 0, -10), shared);
    Shape(Vector3(-1, 0, -30), shared);
    // A script put the object at NaN: no plane test can cull it, and the sort must cope.
    lost->GetTransform().SetTranslation(Vector3(std::nanf(""), 0, 0), Transform::kGlobalSpace);
    // The bounds are computed from the NaN placement, so the object's distance becomes NaN as
    // well.
    Place(lost);
    Collect();
    const Array<RenderItem>& opaque = renderer->GetOpaqueList();
    ASSERT_EQ(opaque.GetCount(), 3u);
    EXPECT_EQ(opaque[2].object, lost) << "drawn last, as the farthest";
    EXPECT_EQ(opaque[2].screenSize, 0.0f);
    EXPECT_LT(opaque[0].distance, opaque[1].distance);
}

// Follows effects and curves into their own lists, then checks how an ocean surface splits the
// effects into those behind it and the rest. The objects lie at y -1 with the camera at y 0, so
// moving the surface between -0.5 and -1.5 puts them on the other side or on the same side.
TEST_F(RendererVisibleSetTest, ParticleTrailAndCurveLists)
{
    GFXParticleSystem* system = nullptr;
    ASSERT_TRUE(GFXParticleSystem::Create(system));
    system->SetMaxParticleCount(4);
    // Particles come from the first burst alone, as the emission rate is 0, which makes it
    // predictable that some are alive.
    system->SetInitialBurst(1.0f);
    system->SetEmissionRate(0.0f);
    system->SetLifeTime(1.0f);
    GFXParticleSystem* front = nullptr;
    ASSERT_TRUE(GFXParticleSystem::Create(front));
    front->SetMaxParticleCount(4);
    front->SetInitialBurst(1.0f);
    front->SetLifeTime(1.0f);
    front->SetEmissionRate(0.0f);
    front->SetDrawOrder(200);
    GFXPolygonTrail* trail = nullptr;
    ASSERT_TRUE(GFXPolygonTrail::Create(trail));
    // The trail starts by itself, so calling Update is enough to give it points.
    trail->SetFlag(GFXPolygonTrail::kFlagStartAutomatically, true);

    auto sfxObject = [&](const Vector3& at, GFXParticleSystem* s, bool withTrail) {
        Object*              o   = Add(OA::kTypeSfx, at);
        ObjectSfxAttributes* sfx = o->GetSfxAttributes();
        GFXParticleSystemInstance* emitter = sfx->AddParticleEmitter(s);
        // Eight steps of 0.1 s add up to 0.8 s, within the lifetime of 1 s, so the particles of
        // the burst are still alive when the lists are built.
        for (int i = 0; i < 8; ++i) emitter->Update(0.1f, nullptr);
        EXPECT_GT(emitter->GetLiveCount(), 0);
        if (withTrail)
        {
            GFXPolygonTrailInstance* t = sfx->AddTrail(trail);
            for (int i = 0; i < 20; ++i) t->Update(0.05f);
            EXPECT_GT(t->GetPointCount(), 0);
        }
        return o;
    };
    // Below the camera's height, so that a surface between them can part them.
    Object* near   = sfxObject(Vector3(0, -1, -5), system, true);
    Object* far    = sfxObject(Vector3(0, -1, -40), system, true);
    // The nearest of the three, which by distance would come last. Its system's draw order of 200
    // against the usual 127 brings it to the front.
    Object* urgent = sfxObject(Vector3(0, -1, -3), front, false);
    Object* idle   = Add(OA::kTypeSfx, Vector3(0, -1, -6)); // no emitter, no trail
    // An emitter without live particles adds nothing.
    urgent->GetSfxAttributes()->AddParticleEmitter(system);

    Object* curved = Shape(Vector3(2, 0, -10));
    // Two curves on one shape give two items, so that the order within one object can be checked.
    ASSERT_NE(curved->GetShapeAttributes()->AddCurve(), nullptr);
    ASSERT_NE(curved->GetShapeAttributes()->AddCurve(), nullptr);

    Collect();
    EXPECT_FALSE(Holds(renderer->GetVisibleSfx(), idle));
    const Array<RenderItem>& particles = renderer->GetParticleList();
    // Three emitters have live particles. The fourth, added to the urgent object without any
    // update, has none and gives no item.
    ASSERT_EQ(particles.GetCount(), 3u);
    EXPECT_EQ(particles[0].object, urgent);
    EXPECT_EQ(particles[0].sortKey, 200);
    EXPECT_EQ(particles[1].object, far) << "farther first";
    EXPECT_EQ(particles[2].object, near);
    EXPECT_EQ(particles[2].instance, near->GetSfxAttributes()->GetParticleEmitterAt(0));
    // Squared distance from the origin to (0, -1, -5): 1 + 25 = 26.
    EXPECT_FLOAT_EQ(particles[2].distance, 26.0f);
    EXPECT_EQ(particles[2].flags, 0);
    const Array<RenderItem>& trails = renderer->GetTrailList();
    ASSERT_EQ(trails.GetCount(), 2u);
    EXPECT_EQ(trails[0].sortKey, 127);
    // Trails with equal keys are ordered by the address of their object and not by distance, so
    // the test compares addresses and does not expect near or far first.
    EXPECT_LT(reinterpret_cast<uintptr_t>(trails[0].object), reinterpret_cast<uintptr_t>(trails[1].object));
    EXPECT_TRUE(renderer->GetBehindSurfaceParticleList().IsEmpty());
    EXPECT_TRUE(renderer->GetBehindSurfaceTrailList().IsEmpty());

    const Array<RenderItem>& curves = renderer->GetCurveList();
    ASSERT_EQ(curves.GetCount(), 2u);
    EXPECT_EQ(curves[0].instance, curved->GetShapeAttributes()->GetCurve(0));
    EXPECT_EQ(curves[1].instance, curved->GetShapeAttributes()->GetCurve(1));
    EXPECT_EQ(curves[0].object, curved);
    EXPECT_EQ(curves[0].flags, 0);
    EXPECT_GT(curves[0].screenSize, 0.0f);

    // An ocean drawn over the frame as it stands: what lies on its other side goes first.
    scene.SetOceanWavesMeanHeight(-0.5f);
    scene.SetOceanUseFramebufferAsRefractionMap(true);
    Collect();
    EXPECT_EQ(renderer->GetParticleList().GetCount(), 3u) << "no ocean, no surface";
    // The height and the refraction switch were set before there was an ocean and had no effect.
    // From here on they matter.
    ASSERT_TRUE(scene.CreateOcean(4, 1.0f, 4.0f));
    scene.SetOceanUseFramebufferAsRefractionMap(false);
    Collect();
    EXPECT_EQ(renderer->GetParticleList().GetCount(), 3u) << "without framebuffer refraction nothing is behind";
    scene.SetOceanUseFramebufferAsRefractionMap(true);
    Collect();
    // The surface at y -0.5 lies between the camera and the effects, so the items change list:
    // nothing is listed twice, and the usual list is left empty.
    EXPECT_EQ(renderer->GetBehindSurfaceParticleList().GetCount(), 3u) << "all below a camera above the surface";
    EXPECT_EQ(renderer->GetBehindSurfaceTrailList().GetCount(), 2u);
    EXPECT_TRUE(renderer->GetParticleList().IsEmpty());
    EXPECT_EQ(renderer->GetBehindSurfaceParticleList()[0].object, urgent) << "sorted as the other list";
    scene.SetOceanWavesMeanHeight(-1.5f);
    Collect();
    EXPECT_EQ(renderer->GetParticleList().GetCount(), 3u) << "same side as the camera";
    EXPECT_TRUE(renderer->GetBehindSurfaceTrailList().IsEmpty());

    // The scene goes first, so that the emitters and trails made from these systems are gone
    // before the test drops its own references.
    scene.Clear();
    system->Release();
    front->Release();
    trail->Release();
}

// A projector is listed when it has a map, has not faded out and is in view, and when the device
// supports projectors at all. A partly faded one stays and has its fade recorded.
TEST_F(RendererVisibleSetTest, ProjectorsNeedAMapAndTheDeviceCapability)
{
    GFXTexture* map = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("projected")));
    Object*     lit = Add(OA::kTypeProjector, Vector3(0, 0, -10));
    lit->GetProjectorAttributes()->SetMapTexture(map);
    Clip(lit, 0.5f);
    Object* blank   = Add(OA::kTypeProjector, Vector3(1, 0, -10));
    Object* faded   = Add(OA::kTypeProjector, Vector3(2, 0, -10));
    faded->GetProjectorAttributes()->SetMapTexture(map);
    Clip(faded, 0.0f);
    Object* outside = Add(OA::kTypeProjector, Vector3(0, 0, 10));
    outside->GetProjectorAttributes()->SetMapTexture(map);
    // Its box is its frustum's: behind the camera only while it reaches less than 10 units.
    outside->GetProjectorAttributes()->SetMaxClipDistance(1.0f);
    // The shorter reach changes the projector's box, so the bounds are computed again; with the
    // old ones it could still count as in view.
    Place(outside);
    map->Release();

    Collect();
    ASSERT_EQ(renderer->GetVisibleProjectors().GetCount(), 1u);
    EXPECT_EQ(renderer->GetVisibleProjectors()[0], lit);
    // The fades run parallel to the projectors: entry i belongs to projector i, so the two arrays
    // must always have the same length, also when both are empty.
    ASSERT_EQ(renderer->GetProjectorFades().GetCount(), 1u);
    EXPECT_FLOAT_EQ(renderer->GetProjectorFades()[0], 0.5f);
    (void)blank;

    mesa->Device().GetCapsForUpdate().projectors = 0;
    Collect();
    EXPECT_TRUE(renderer->GetVisibleProjectors().IsEmpty());
    EXPECT_TRUE(renderer->GetProjectorFades().IsEmpty());
}

// The flag chooses between emptying a list for reuse, which keeps the capacity, and giving the
// storage back, which leaves a null pointer. The list itself is returned in the same call.
TEST_F(RendererVisibleSetTest, ClearRenderListKeepsOrFreesTheStorage)
{
    Array<RenderItem> list;
    RenderItem        item = {};
    for (int i = 0; i < 5; ++i) list.Add(item);
    const uint32_t capacity = list.GetCapacity();
    EXPECT_EQ(&Renderer::ClearRenderList(list, false), &list);
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetCapacity(), capacity);
    // Filled again so that the second call has an item and storage to let go of.
    list.Add(item);
    Renderer::ClearRenderList(list, true);
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetCapacity(), 0u);
    EXPECT_EQ(list.GetItems(), nullptr);
}

// Once the lists have grown to the size a scene needs, further frames must do without allocating.
// This is shown twice over: by an armed failure that has to be still waiting after the frames, and
// by an unchanged allocation count.
TEST_F(RendererVisibleSetTest, ASteadySceneAllocatesNothingPerFrame)
{
    GFXMaterial* glass = Material();
    glass->SetOpacity(100);
    // Every third shape is glass, 14 of the 40, and the other 26 each get a new opaque material.
    // Both sorted lists therefore have work to do in each frame.
    for (int i = 0; i < 40; ++i) Shape(Vector3(float(i % 5), float(i / 5), -20.0f - float(i)), i % 3 ? nullptr : glass);
    typedef ObjectLightAttributes L;
    for (int i = 0; i < 6; ++i)
        Light(L::kLightTypePoint, Vector3(float(i), 0, -8), L::kFlagActive | L::kFlagDynamic | L::kFlagDynamicOnly);
    GFXMaterial* caster = Material();
    caster->SetShadowCaster(true);
    // These stand behind the camera: they fill the list of casters without adding to the visible
    // shapes.
    for (int i = 0; i < 5; ++i) Shape(Vector3(float(i), 0, 30), caster);

    // The first frames grow the lists; after that the same scene costs no allocation.
    for (int i = 0; i < 3; ++i)
    {
        // Casters and occlusion candidates are not emptied by a collection, so without these two
        // lines they would grow with every frame and allocate sooner or later, which has nothing
        // to do with a steady scene.
        renderer->GetShadowManager()->ClearLists();
        CameraAttributes().GetOcclusionCandidates().RemoveAll(false);
        Collect();
    }
    // Any allocation during the frames would take the armed failure (and lose an item).
    const uint32_t before = Memory::GetAllocationCount();
    // The next allocation, wherever it comes from, will fail. Nothing between this line and the
    // probe may allocate if the test is to pass.
    Memory::FailNextAllocations(1);
    for (int i = 0; i < 10; ++i)
    {
        renderer->GetShadowManager()->ClearLists();
        CameraAttributes().GetOcclusionCandidates().RemoveAll(false);
        Collect();
    }
    // The probe is meant to fail. A null pointer means that it was the first to allocate since the
    // failure was armed; a real block means that some frame had already used the failure up.
    void* probe = Memory::Alloc(16, kMemoryTagNone, __FILE__, __LINE__);
    // Leaves no failure armed for what follows, such as the checks and the teardown.
    Memory::FailNextAllocations(0);
    EXPECT_EQ(probe, nullptr) << "the failure armed before the frames was still waiting";
    if (probe) Memory::Free(probe, 16);
    EXPECT_EQ(Memory::GetAllocationCount(), before);
    // The counts show that the quiet frames still did their whole work: 40 visible shapes, 40
    // items over the two lists, and the 5 casters from behind the camera.
    EXPECT_EQ(renderer->GetVisibleShapes().GetCount(), 40u);
    EXPECT_EQ(renderer->GetOpaqueList().GetCount() + renderer->GetTransparentList().GetCount(), 40u);
    EXPECT_EQ(renderer->GetShadowManager()->GetCasters().GetCount(), 5u);
}
} // namespace
