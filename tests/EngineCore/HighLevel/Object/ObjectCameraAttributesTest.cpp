/*
 * Exercises a camera attached to an engine object: its defaults, the projection, view and frustum
 * it derives, the clamping in its setters, its references to maps, and its binary block at several
 * versions. The fixture makes a fresh camera object for each test, and expected matrices are built
 * by hand beside the camera's own. Derived matrices and planes start as identity and zero, so the
 * tests call UpdateProjection or OnTransformChanged after changing the lens, margins or transform
 * and read the results afterwards. The block test writes bytes into a temporary directory, loads
 * them into the same camera and checks which fields each version fills.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "ObjectTestSupport.h"
#include "RecordBytes.h"
#include "support/LogCapture.h"
#include "support/ScopedDataPath.h"

namespace
{
// The fixture owns one reference to the object; camera points into that object and is valid only
// until TearDown releases it.
class ObjectCameraAttributesTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the object lives wholly inside the base
        // fixture's lifetime.
        KernelObjectsTest::SetUp();
        object = Factory().CreateObject(ObjectAttributes::kTypeCamera, 0);
        camera = object->GetCameraAttributes();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test dereferences a
        // null camera; TearDown still runs.
        ASSERT_NE(camera, nullptr);
    }
    void TearDown() override
    {
        object->Release();
        KernelObjectsTest::TearDown();
    }
    // Compares all 16 elements with an absolute tolerance of 1e-5 and goes on after a mismatch, so
    // a failing call shows every element that differs.
    static void ExpectMatrix(const Matrix44& a, const Matrix44& b, const char* what)
    {
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << what << ", element " << i;
    }

    Object*                 object = nullptr;
    ObjectCameraAttributes* camera = nullptr;
    TempDir                 dir;
};

TEST_F(ObjectCameraAttributesTest, DefaultsAndNothingComputedBeforeTheFirstChange)
{
    // 22 degrees in radians: 22 * pi / 180 = 0.38397.
    EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 0.38397243f);
    EXPECT_EQ(camera->GetAspectRatioScale(), 1.0f);
    EXPECT_FLOAT_EQ(camera->GetMinViewDistance(), 0.1f);
    EXPECT_EQ(camera->GetMaxViewDistance(), 1000.0f);
    EXPECT_EQ(camera->GetProjectionFactor(), 2.0f);
    EXPECT_EQ(camera->GetDepthBlurFocusRangeMax(), 9999.0f);
    const float window[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(camera->GetWindow()[i], window[i]);
    // Zeroed planes show that the constructor computes no frustum; the first update does.
    for (const Plane& p : camera->GetFrustum().planes)
    {
        EXPECT_EQ(p.a, 0.0f);
        EXPECT_EQ(p.d, 0.0f);
    }
    ExpectMatrix(camera->GetView(), Matrix44::Identity(), "view");
    ExpectMatrix(camera->GetProjection(), Matrix44::Identity(), "projection");
}

TEST_F(ObjectCameraAttributesTest, ProjectionFollowsAspectRotationWindowAndStereo)
{
    // n and f repeat the default view distances, so the matrices built by hand match a camera
    // whose lens is untouched.
    const float fov = camera->GetFieldOfView(), n = 0.1f, f = 1000.0f;
    Matrix44 plain;
    // The first angle is the field of view times the aspect ratio, 0.38397 * 1.3333 = 0.51196; the
    // second is the field of view as it stands.
    plain.SetPerspectiveProjection(fov * (1.0f / 0.75f), fov, n, f, false);

    camera->UpdateProjection(1.0f / 0.75f, 0);
    ExpectMatrix(camera->GetProjection(), plain, "rotation 0");
    camera->UpdateProjection(1.0f / 0.75f, 45); // not a quarter turn: nothing rotates
    ExpectMatrix(camera->GetProjection(), plain, "rotation 45");
    Matrix44 doubled;
    // The extended projection differs from the plain one in its far distance only, which is
    // doubled: 2000 instead of 1000.
    doubled.SetPerspectiveProjection(fov * (1.0f / 0.75f), fov, n, 2.0f * f, false);
    ExpectMatrix(camera->GetExtendedProjection(), doubled, "extended");

    // At a quarter turn the ratio is inverted: 0.75 goes in, yet the expected matrix starts from
    // plain, which was built with 1 / 0.75. The roll of 1.5707964 radians is then multiplied in
    // with the turn as left operand.
    camera->UpdateProjection(0.75f, 90);
    Quaternion q;
    q.SetFromEulerAngles(0.0f, 0.0f, 1.5707964f);
    Matrix44 turn, turned;
    turn.SetTranslationRotation(Vector3(0, 0, 0), q);
    turned.Multiply(turn, plain);
    ExpectMatrix(camera->GetProjection(), turned, "rotation 90");

    camera->SetWindow(0.0f, 0.0f, 0.5f, 0.5f);
    camera->UpdateProjection(1.0f, 0);
    Matrix44 window;
    // With an aspect ratio of 1 both angles equal the field of view, so only the window rectangle
    // sets this matrix apart from a plain perspective.
    window.SetSubWindowPerspective(fov, fov, n, f, 0.0f, 0.0f, 0.5f, 0.5f);
    ExpectMatrix(camera->GetProjection(), window, "window");

    // The full window comes back first, so that stereo is the only thing left that changes the
    // projection.
    camera->SetWindow(0.0f, 0.0f, 1.0f, 1.0f);
    camera->SetStereo(0.5f, 10.0f);
    camera->UpdateProjection(1.0f, 0);
    Matrix44 eye;
    // The first stereo value is scaled by the near distance, 0.1 * 0.5 = 0.05, while the second,
    // 10, is passed on unchanged.
    eye.SetOffAxisPerspective(fov, fov, n, f, n * 0.5f, 10.0f);
    ExpectMatrix(camera->GetProjection(), eye, "stereo");
}

TEST_F(ObjectCameraAttributesTest, ViewAndFrustumFollowTheOwner)
{
    camera->SetFieldOfViewDegrees(44.0f);
    EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 0.7679449f);
    object->GetTransform().SetTranslation(Vector3(5.0f, 0.0f, 0.0f), Transform::kGlobalSpace);
    camera->UpdateProjection(1.0f, 0);

    // The view takes the camera's place to the origin.
    const Matrix44& v = camera->GetView();
    // Element 12 holds the x translation, so an owner at x = 5 gives -5.
    EXPECT_NEAR(v.m[12], -5.0f, 1e-5f);
    // Planes in the order right, left, bottom, top, far, near; the camera looks down -Z.
    const Frustum& fr = camera->GetFrustum();
    // The plane normals point into the frustum: the right plane faces -X and the left one +X, and
    // the far plane faces back towards the camera along +Z.
    EXPECT_LT(fr.planes[Frustum::kRight].a, 0.0f);
    EXPECT_GT(fr.planes[Frustum::kLeft].a, 0.0f);
    EXPECT_GT(fr.planes[Frustum::kBottom].b, 0.0f);
    EXPECT_LT(fr.planes[Frustum::kTop].b, 0.0f);
    EXPECT_GT(fr.planes[Frustum::kFar].c, 0.0f);
    EXPECT_LT(fr.planes[Frustum::kNear].c, 0.0f);
    // 44 degrees is the vertical half-angle: the top edge at depth 10 lies on the top plane.
    const float edge = 10.0f * std::tan(0.7679449f);
    // tan(44 degrees) is about 0.9657, so edge is about 9.657. The point shares the camera's x of
    // 5 and must have distance zero from the top plane.
    EXPECT_NEAR(fr.planes[Frustum::kTop].GetDistance(Vector3(5.0f, edge, -10.0f)), 0.0f, 1e-4f);

    // A negative margin leaves its plane, a margin of 2 moves it outward by 2.
    const float before = fr.planes[Frustum::kLeft].d, top = fr.planes[Frustum::kTop].d;
    // The first margin belongs to the left plane. Because normals point inward, adding 2 to d
    // moves the plane 2 units outward. The margins show in the frustum after the recomputation on
    // the next line.
    camera->SetFrustumMargins(2.0f, 0.0f, -3.0f, 0.0f);
    camera->OnTransformChanged();
    EXPECT_NEAR(camera->GetFrustum().planes[Frustum::kLeft].d, before + 2.0f, 1e-4f);
    EXPECT_NEAR(camera->GetFrustum().planes[Frustum::kTop].d, top, 1e-5f);

    // The owner's local scale scales the view's basis.
    object->GetTransform().SetScale(Vector3(2.0f, 1.0f, 1.0f));
    camera->OnTransformChanged();
    EXPECT_NEAR(camera->GetView().m[0], 2.0f, 1e-5f);
    // The scale must return to 1 here: the view takes the owner's scale in rather than undoing it,
    // so view times placement would not be the identity below.
    object->GetTransform().SetScale(Vector3(1.0f, 1.0f, 1.0f));

    // Turned and moved: the view undoes the placement, taking the camera's own position to
    // the origin (a camera at (0, 12, -20) turned about X once gave (0, 40, 24) there).
    const Quaternion turns[] = {
        Quaternion(0.70710678f, 0.0f, 0.0f, 0.70710678f), // 90 degrees about X
        Quaternion(0.0f, 0.25881905f, 0.0f, 0.96592583f), // 30 degrees about Y
        Quaternion(0.5f, 0.5f, -0.5f, 0.5f),
    };
    // The third turn has w = 0.5, which is 120 degrees about (1, 1, -1). It swaps all three axes,
    // so a view with a wrong multiplication order or an untransposed rotation cannot pass by
    // symmetry.
    for (const Quaternion& q : turns)
    {
        object->GetTransform().SetTranslation(Vector3(0.0f, 12.0f, -20.0f), Transform::kGlobalSpace);
        object->GetTransform().SetRotation(q, Transform::kGlobalSpace);
        // The global matrix is brought up to date before the camera recomputes its view, and
        // placement below reads that same matrix.
        object->UpdateGlobalTransform(true);
        camera->OnTransformChanged();
        const Matrix44& placement = object->GetTransform().GetGlobalMatrix();
        const Vector3   origin    = camera->GetView().TransformPoint(Vector3(0.0f, 12.0f, -20.0f));
        EXPECT_NEAR(origin.GetLength(), 0.0f, 1e-4f) << q.x << " " << q.y << " " << q.z;
        Matrix44 both;
        both.Multiply(camera->GetView(), placement);
        ExpectMatrix(both, Matrix44::Identity(), "view x placement");
        // A point ahead of the camera (its -Z axis) is ahead in view space.
        const Vector3 ahead = placement.TransformPoint(Vector3(0.0f, 0.0f, -5.0f));
        const Vector3 seen  = camera->GetView().TransformPoint(ahead);
        EXPECT_NEAR(seen.z, -5.0f, 1e-4f);
        // With inward normals a positive distance puts the point beyond the near plane, which lies
        // 0.1 ahead of the camera while the point lies 5 ahead.
        EXPECT_GT(camera->GetFrustum().planes[Frustum::kNear].GetDistance(ahead), 0.0f);
    }
}

TEST_F(ObjectCameraAttributesTest, SettersClampAsTheScriptsSetThem)
{
    camera->SetVelocityBlurFactor(2.0f);
    camera->SetDistortionFactor(-1.0f);
    camera->SetDistortionMapUVOffset(-100.0f, 100.0f);
    camera->SetDistortionMapUVScale(-1.0f, 65.0f);
    // The negative minimum is raised to 0, but the setter lets a maximum of 20000 through. The cap
    // at 9999 applies on loading, as BlockByVersion shows with the same number.
    camera->SetDepthBlurFocusRange(-5.0f, 20000.0f);
    EXPECT_EQ(camera->GetVelocityBlurFactor(), 1.0f);
    EXPECT_EQ(camera->GetDistortionFactor(), 0.0f);
    EXPECT_EQ(camera->GetDistortionMapUVOffset()[0], -64.0f);
    EXPECT_EQ(camera->GetDistortionMapUVOffset()[1], 64.0f);
    EXPECT_EQ(camera->GetDistortionMapUVScale()[0], 0.0f);
    EXPECT_EQ(camera->GetDistortionMapUVScale()[1], 64.0f);
    EXPECT_EQ(camera->GetDepthBlurFocusRangeMin(), 0.0f);
    EXPECT_EQ(camera->GetDepthBlurFocusRangeMax(), 20000.0f);
}

TEST_F(ObjectCameraAttributesTest, OneDistortionMapAndTheRenderMapReferences)
{
    GFXPixelMap* pixels  = VEK_NEW(GFXPixelMap, kMemoryTagTextures);
    GFXTexture*  texture = VEK_NEW(GFXTexture, kMemoryTagTextures);
    camera->SetDistortionPixelMap(pixels);
    EXPECT_EQ(camera->GetDistortionMapType(), ObjectCameraAttributes::kMapTypePixelMap);
    // One reference is the test's own from creation, the other is the camera's.
    EXPECT_EQ(pixels->GetRefCount(), 2u);
    // The camera holds one distortion map at a time: setting a texture drops its reference to the
    // pixel map and changes the map type.
    camera->SetDistortionTexture(texture);
    EXPECT_EQ(pixels->GetRefCount(), 1u);
    EXPECT_EQ(camera->GetDistortionMapType(), ObjectCameraAttributes::kMapTypeTexture);
    EXPECT_EQ(camera->GetDistortionPixelMap(), nullptr);
    // Setting the same texture again must leave the count at 2, neither leaking a reference nor
    // dropping one.
    camera->SetDistortionTexture(texture);
    EXPECT_EQ(texture->GetRefCount(), 2u);

    GFXRenderMap* map = VEK_NEW(GFXRenderMap, kMemoryTagTextures);
    map->SetName(String("mirror"));
    camera->SetRenderMap(map);
    // The camera also has a distortion texture at this point, yet the texture filter collects
    // nothing: only the render map is reported.
    const struct
    {
        uint32_t filter;
        bool     adds;
    } cases[] = {{kResourceTypeTexture, false}, {kResourceTypeRenderMap, true}, {kResourceTypeAll, true}};
    for (const auto& c : cases)
    {
        ResourceRefList list;
        EXPECT_EQ(camera->CollectResources(c.filter, list, false, false), c.adds) << c.filter;
        // The second call must not add the render map again, so the list still holds one entry.
        camera->CollectResources(c.filter, list, false, false);
        ASSERT_EQ(list.GetCount(), c.adds ? 1u : 0u) << c.filter;
        if (c.adds) { EXPECT_EQ(list.GetAt(0).kind, kResourceTypeRenderMap); }
    }

    // A copy takes the lens and render map but keeps its aspect scale, margins and map.
    Object* other = Factory().CreateObject(ObjectAttributes::kTypeCamera, 0);
    ObjectCameraAttributes* target = other->GetCameraAttributes();
    target->SetAspectRatioScale(3.0f);
    target->SetFrustumMargins(1.0f, 1.0f, 1.0f, 1.0f);
    target->SetDistortionPixelMap(pixels);
    camera->SetFieldOfView(0.5f);
    camera->SetAspectRatioScale(2.0f);
    camera->SetMotionBlurFactor(0.5f);
    // CopyFrom takes the owning object and finds the camera in it. The source's aspect scale of 2
    // and its distortion texture must not reach the target.
    ASSERT_TRUE(target->CopyFrom(*object));
    EXPECT_EQ(target->GetFieldOfView(), 0.5f);
    EXPECT_EQ(target->GetMotionBlurFactor(), 0.5f);
    EXPECT_EQ(target->GetRenderMap(), map);
    EXPECT_EQ(target->GetAspectRatioScale(), 3.0f);
    EXPECT_EQ(target->GetFrustumMargins()[0], 1.0f);
    EXPECT_EQ(target->GetDistortionPixelMap(), pixels);
    other->Release();
    // The copy had added a third reference to the render map, and releasing the other object gives
    // it back; the test and the first camera hold the remaining two.
    EXPECT_EQ(map->GetRefCount(), 2u);
    // These are the test's own references. The camera still holds the texture and the render map
    // until TearDown. The list type is spelled out because the three pointers have different
    // types.
    for (Resource* r : std::initializer_list<Resource*>{pixels, texture, map}) r->Release();
}

TEST_F(ObjectCameraAttributesTest, BlockByVersion)
{
    ScopedDataPath data(dir.Path() + "/");
    // The part common to all versions: field of view, near distance, far distance, then the render
    // map's name.
    auto lens = [](Bytes& b, const std::string& map) { b.F32(0.5f).F32(1.0f).F32(500.0f).Str(map); };
    // The eight values that follow in newer blocks. As the checks below show, the first is the
    // motion blur, the fourth the focus range maximum and the last the distortion tiling.
    const float later[8] = {0.1f, 0.2f, 3.0f, 20000.0f, 0.4f, 0.5f, 0.6f, 0.7f};

    // Version 30: lens only, every blur and distortion value at its default.
    Bytes v30;
    lens(v30, "");
    File file;
    {
        LogCapture log;
        ASSERT_TRUE(OpenBytes(file, dir, "v30.bin", Bytes().Section(v30)));
        ASSERT_TRUE(camera->Load(file, 30));
        EXPECT_TRUE(log.Entries().empty());
    }
    EXPECT_EQ(camera->GetFieldOfView(), 0.5f);
    EXPECT_EQ(camera->GetMaxViewDistance(), 500.0f);
    EXPECT_EQ(camera->GetMotionBlurFactor(), 0.0f);
    EXPECT_EQ(camera->GetDistortionAmplitude(), 0.01f);
    EXPECT_TRUE(file.IsAtEnd());
    file.Close();

    // Version 36: everything but the velocity blur; the focus range max is capped.
    Bytes v36;
    lens(v36, "");
    for (float v : later) v36.F32(v);
    v36.F32(0.9f); // velocity blur: present, but not read before version 39
    ASSERT_TRUE(OpenBytes(file, dir, "v36.bin", Bytes().Section(v36)));
    ASSERT_TRUE(camera->Load(file, 36));
    EXPECT_EQ(camera->GetMotionBlurFactor(), 0.1f);
    EXPECT_EQ(camera->GetDepthBlurFocusRangeMax(), 9999.0f);
    EXPECT_EQ(camera->GetDistortionTiling(), 0.7f);
    EXPECT_EQ(camera->GetVelocityBlurFactor(), 0.0f);
    // The velocity blur was left unread, yet the file is at its end: loading skips whatever
    // remains of the section.
    EXPECT_TRUE(file.IsAtEnd());
    file.Close();

    // A render map that cannot be loaded: the factory's line, then the camera's.
    Bytes missing;
    lens(missing, "nowhere");
    LogCapture log;
    ASSERT_TRUE(OpenBytes(file, dir, "missing.bin", Bytes().Section(missing)));
    // A missing render map does not fail the load; the camera keeps a null map and logs the name.
    ASSERT_TRUE(camera->Load(file, 30));
    // The size is asserted first because back() on an empty list is undefined.
    ASSERT_GE(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries().back().text, "Could not load render map : 'nowhere'");
    EXPECT_EQ(log.Entries().back().channel, 3u);
    EXPECT_EQ(camera->GetRenderMap(), nullptr);
    file.Close();

    // The writer writes the thirteen values, which read back whole.
    camera->SetVelocityBlurFactor(0.25f);
    File out;
    ASSERT_TRUE(out.OpenForWrite(dir.File("camera.bin").c_str()));
    ASSERT_TRUE(camera->Save(out));
    // The file is closed before it is read back, so that buffered bytes are on disk.
    ASSERT_TRUE(out.Close());
    const std::string saved = dir.ReadFile("camera.bin");
    // 4 bytes of section length, 12 for the lens, 4 for the name of an absent render map and 36
    // for the nine later values: 56 in all.
    EXPECT_EQ(saved.size(), 4u + 3 * 4 + 4 + 9 * 4);
    Object* copy = Factory().CreateObject(ObjectAttributes::kTypeCamera, 0);
    ASSERT_TRUE(OpenBytes(file, dir, "again.bin", saved));
    ASSERT_TRUE(copy->GetCameraAttributes()->Load(file, Object::kRecordVersion));
    EXPECT_EQ(copy->GetCameraAttributes()->GetVelocityBlurFactor(), 0.25f);
    EXPECT_EQ(copy->GetCameraAttributes()->GetDepthBlurFocusRangeMax(), 9999.0f);
    copy->Release();
}
}
