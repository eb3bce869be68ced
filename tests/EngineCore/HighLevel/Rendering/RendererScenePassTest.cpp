/*
 * Tests the steps the renderer takes for one view: setting up camera, projection and clip planes,
 * fog and ambient colour, post-effect slots, shadow lists, background, sky box and curves. Some
 * tests draw a whole view with View() and then read the device, the shadow manager or window
 * pixels. Others call a single step, and for that they first give the renderer the scene with
 * TakeScene(), run SetupView() where the step needs the camera's matrices, and put the drawing
 * between BeginScene() and EndScene(). Maps, terrain and active camera lent to the scene or camera
 * are taken back at the end of a test.
 */
#include <gtest/gtest.h>
#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Vector4.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "Platform/PlatformTest.h"
#include "support/GFXTestObjects.h"
#include "support/GLES2Recorder.h"
#include "RendererSceneFixture.h"

namespace
{
typedef GFXRenderTarget T;

struct RGB
{
    int r, g, b;
};

// Compares each channel by itself, the tolerance included, so rounding in blending and in the
// window's pixel format does not matter: 120 still matches 128, 119 does not.
bool Near(const RGB& got, const RGB& want, int tolerance = 8)
{
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance;
}

std::string Text(const RGB& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// The tolerance is absolute and applies to each element, so large elements are compared as
// strictly as small ones.
bool SameMatrix(const Matrix44& a, const Matrix44& b, float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > tolerance) return false;
    return true;
}

// Exact on purpose: the renderer is expected to copy planes from the camera or the caller, not to
// compute them again.
bool SamePlane(const Plane& a, const Plane& b)
{
    return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d;
}

// The shared scene fixture, the scene keeping its own colours.
class ScenePass : public RendererSceneFixture
{
protected:
    // The flag has to be set in the constructor, because the base's SetUp() reads it when it
    // creates the scene, and the test framework calls that after construction.
    ScenePass() { keepSceneColors = true; }

    ObjectCameraAttributes* Camera() { return camera->GetCameraAttributes(); }

    // Makes a texture from colours written as 0xRRGGBBAA. The loop takes the bytes from the top
    // down, so 0xFF8000FF is stored as FF 80 00 FF, the order of the RGBA format. The list needs
    // width * height * depth entries. The fixture releases the texture after the scene.
    GFXTexture* Texture(uint32_t w, uint32_t h, const std::vector<uint32_t>& colors, uint16_t depth = 1)
    {
        std::vector<uint8_t> rgba;
        for (uint32_t c : colors)
            for (int shift = 24; shift >= 0; shift -= 8) rgba.push_back(uint8_t(c >> shift));
        GFXTexture* texture = GFXTexture::CreateResource();
        EXPECT_NE(texture, nullptr);
        texture->Create(uint16_t(w), uint16_t(h), depth, 0, 0, 0, rgba.data(), uint32_t(rgba.size()),
                        GFXTexture::kFormatRGBA, 1);
        textures.push_back(texture);
        return texture;
    }
    RGB PixelRGB(int x, int y)
    {
        const std::vector<int> p = Pixel(x, y);
        return {p[0], p[1], p[2]};
    }
    // Meant for differences: a test notes the value before a step and compares it afterwards,
    // since earlier draws of the frame are counted too.
    uint32_t Draws() const { return d->GetFrameStatistics().drawCalls; }
};

// ---- view set-up ----

TEST_F(ScenePass, ViewSetupRefusals)
{
    // Gives the renderer the scene before SetupView() is called directly; no view is drawn by it,
    // as the scene has no active camera.
    TakeScene();
    EXPECT_EQ(renderer->SetupView(nullptr, nullptr, nullptr), 0u) << "no camera";
    Object* plain = Place(0, Vector3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(renderer->SetupView(plain, nullptr, nullptr), 0u) << "no camera attributes";

    // The pair the client stores as the window size is the viewport's position: (0, 0) here,
    // and the view is still drawn from the surface's size.
    t->SetWindowSize(0, 0);
    EXPECT_EQ(renderer->SetupView(camera, nullptr, nullptr), 1u);

    const float saved = t->m_viewport[2];
    // The third viewport entry is the width as a share of the surface. 0.0009 is refused and 0.001
    // accepted, so the limit itself is still valid. RenderScene() passes the refusal of the set-up
    // on as its own 0.
    t->m_viewport[2]  = 0.0009f;
    EXPECT_EQ(renderer->SetupView(camera, nullptr, nullptr), 0u) << "viewport width below 0.001";
    EXPECT_EQ(renderer->RenderScene(camera, nullptr, nullptr), 0u);
    t->m_viewport[2] = 0.001f;
    EXPECT_EQ(renderer->SetupView(camera, nullptr, nullptr), 1u) << "viewport width of 0.001";
    t->m_viewport[2] = saved;

    // A target without a surface.
    GFXRenderTarget* bare = VEK_NEW(GFXRenderTarget, kMemoryTagNone);
    ASSERT_TRUE(d->SetCurrentRenderTarget(bare));
    EXPECT_EQ(renderer->SetupView(camera, nullptr, nullptr), 0u) << "zero surface";
    // Back to the fixture's target before the bare one is released, so the device is not left
    // drawing to it.
    ASSERT_TRUE(d->SetCurrentRenderTarget(t));
    bare->Release();
}

TEST_F(ScenePass, ProjectionAspectFollowsSurfaceViewportAndPixelAspect)
{
    struct Case
    {
        uint16_t width, height;
        float    viewportWidth, viewportHeight, pixelAspect, aspect;
    };
    // The aspect is height over width, divided by the pixel aspect, with the viewport's shares
    // applied first. Third case: 64 * 1 = 64 wide and 32 * 0.5 = 16 high give 16 / 64 / 2 = 0.125.
    // Fourth: 32 * 0.25 = 8 wide and 64 high give 64 / 8 / 0.5 = 16.
    const Case cases[] = {
        {32, 32, 1.0f, 1.0f, 1.0f, 1.0f},
        {64, 32, 0.5f, 1.0f, 1.0f, 1.0f},
        {64, 32, 1.0f, 0.5f, 2.0f, 0.125f},
        {32, 64, 0.25f, 1.0f, 0.5f, 16.0f},
    };
    TakeScene();
    for (const Case& c : cases)
    {
        t->SetSurfaceSize(c.width, c.height);
        t->m_viewport[2] = c.viewportWidth;
        t->m_viewport[3] = c.viewportHeight;
        d->SetPixelAspectRatio(c.pixelAspect);
        ASSERT_EQ(renderer->SetupView(camera, nullptr, nullptr), 1u);
        // A fresh set of camera attributes has the same defaults as the fixture's camera, whose
        // lens settings this test leaves alone, so the aspect is all that can make the matrices
        // differ.
        ObjectCameraAttributes expected;
        expected.UpdateProjection(c.aspect, 0);
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " aspect " +
                                 std::to_string(c.aspect);
        EXPECT_TRUE(SameMatrix(Camera()->GetProjection(), expected.GetProjection())) << what;
        EXPECT_TRUE(SameMatrix(d->GetProjectionMatrix(), Camera()->GetProjection())) << what;
        EXPECT_TRUE(SameMatrix(d->GetViewMatrix(), Camera()->GetView())) << what;
    }
    t->m_viewport[2] = t->m_viewport[3] = 1.0f;
    t->SetSurfaceSize(0, 0);
}

TEST_F(ScenePass, RotationByKindOfView)
{
    enum Kind { kMain, kReflection, kRefraction, kMap };
    struct Case
    {
        Kind        kind;
        int16_t     screen;
        uint8_t     flag;
        int         rotation;
        const char* what;
    };
    // With the flag clear a main or reflection view turns with the screen. With it set the main
    // view is not turned at all, a reflection turns the opposite way (90 becomes -90, while 180
    // stays 180), and a refraction turns with the screen. A view into a render map stays upright
    // here although the screen is at 90.
    const Case cases[] = {
        {kMain, 90, 0, 90, "main view, flag clear"},
        {kMain, 90, 1, 0, "main view, flag set"},
        {kMain, 180, 1, 0, "main view upside down, flag set"},
        {kReflection, 90, 1, -90, "reflection at 90, flag set"},
        {kReflection, -90, 1, 90, "reflection at -90, flag set"},
        {kReflection, 180, 1, 180, "reflection upside down, flag set"},
        {kReflection, 90, 0, 90, "reflection, flag clear"},
        {kRefraction, 90, 1, 90, "refraction, flag set"},
        {kMap, 90, 0, 0, "render-map view"},
    };
    GFXRenderMap* map = GFXRenderMap::CreateResource();
    ASSERT_NE(map, nullptr);
    TakeScene();
    for (const Case& c : cases)
    {
        d->SetViewportRotation(c.screen);
        d->SetRotationFlag(c.flag);
        // Both switches are written in every round, so that a reflection case does not carry over
        // into the refraction or main view cases after it.
        renderer->SetRenderingReflection(c.kind == kReflection ? 1 : 0);
        renderer->SetRenderingRefraction(c.kind == kRefraction ? 1 : 0);
        Camera()->SetRenderMap(c.kind == kMap ? map : nullptr);
        ASSERT_EQ(renderer->SetupView(camera, nullptr, nullptr), 1u) << c.what;
        ObjectCameraAttributes expected;
        expected.UpdateProjection(1.0f, c.rotation);
        EXPECT_TRUE(SameMatrix(Camera()->GetProjection(), expected.GetProjection())) << c.what;
    }
    Camera()->SetRenderMap(nullptr);
    renderer->SetRenderingReflection(0);
    renderer->SetRenderingRefraction(0);
    d->SetViewportRotation(0);
    map->Release();
}

TEST_F(ScenePass, ClipPlanesCutTheFrustumAndTheProjection)
{
    TakeScene();
    ASSERT_EQ(renderer->SetupView(camera, nullptr, nullptr), 1u);
    // Copies, not references: each later SetupView() computes the camera's frustum and projection
    // again, and these are the values to compare with.
    const Frustum  own        = Camera()->GetFrustum();
    const Matrix44 projection = Camera()->GetProjection();
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(SamePlane(renderer->GetFrustum().planes[i], own.planes[i])) << i;

    // The first plane is y + 2 = 0 and the second z + 40 = 0. Both differ from the camera's own
    // planes, so a replaced plane cannot be mistaken for a kept one.
    const Plane clip(0.0f, 1.0f, 0.0f, 2.0f), clip2(0.0f, 0.0f, 1.0f, 40.0f);
    Matrix44    oblique;
    oblique.SetObliqueNearPlane(projection, Vector4(clip.a, clip.b, clip.c, clip.d), false);
    Matrix44 expected;
    // The operand order matters: the device is expected to hold the oblique matrix combined with
    // the plain projection in exactly this order, so the near plane of everything drawn is the
    // clip plane.
    expected.Multiply(oblique, projection);

    ASSERT_EQ(renderer->SetupView(camera, &clip, nullptr), 1u);
    EXPECT_TRUE(SameMatrix(d->GetProjectionMatrix(), expected));
    EXPECT_TRUE(SamePlane(renderer->GetFrustum().planes[Frustum::kNear], clip));
    // The near plane is the last of the six, so 0 to 4 covers the others, the far plane included:
    // one clip plane must not disturb them.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(SamePlane(renderer->GetFrustum().planes[i], own.planes[i])) << i;

    // While a camera map is drawn upside down, the oblique matrix turns with it.
    d->SetDrawParameter(&GFXDrawParameters::projectionFlip, 1);
    Matrix44 flipped = oblique;
    // Only this one element changes its sign. The flip is applied to the oblique matrix before the
    // multiplication, and the projection itself stays as it was.
    flipped.m[6]     = -flipped.m[6];
    expected.Multiply(flipped, projection);
    ASSERT_EQ(renderer->SetupView(camera, &clip, &clip2), 1u);
    d->SetDrawParameter(&GFXDrawParameters::projectionFlip, 0);
    EXPECT_TRUE(SameMatrix(d->GetProjectionMatrix(), expected));
    EXPECT_TRUE(SamePlane(renderer->GetFrustum().planes[Frustum::kNear], clip));
    EXPECT_TRUE(SamePlane(renderer->GetFrustum().planes[Frustum::kFar], clip2));

    // The second plane alone replaces only the far plane.
    ASSERT_EQ(renderer->SetupView(camera, nullptr, &clip2), 1u);
    // A second plane narrows what the frustum accepts but brings no oblique matrix, so the device
    // keeps the camera's plain projection.
    EXPECT_TRUE(SameMatrix(d->GetProjectionMatrix(), projection));
    EXPECT_TRUE(SamePlane(renderer->GetFrustum().planes[Frustum::kFar], clip2));
    EXPECT_TRUE(SamePlane(renderer->GetFrustum().planes[Frustum::kNear], own.planes[Frustum::kNear]));
}

TEST_F(ScenePass, FogAndAmbientOfTheView)
{
    scene->SetFogColor(0x10203040);
    scene->SetFogDensity(0.25f);
    // 0x5 has bits 0 and 2 set, which come out below as distance fog and combined fog; bit 1, the
    // height fog, is clear.
    scene->SetFogFlags(0x5);
    scene->SetHeightFogLevel(3.0f);
    scene->SetHeightFogDensityFactor(0.5f);
    scene->SetDistanceFogStart(7.0f);
    scene->SetAmbientColor(0x40404040);
    // The fog's near and far distances are not scene values: they are taken from the viewing
    // camera's distances.
    Camera()->SetMinViewDistance(0.5f);
    Camera()->SetMaxViewDistance(80.0f);
    ASSERT_EQ(View(camera), 1u);

    const GFXFogSettings& fog = d->GetFog();
    EXPECT_EQ(fog.color, 0x10203040u);
    EXPECT_FLOAT_EQ(fog.density, 0.25f);
    EXPECT_FLOAT_EQ(fog.nearDistance, 0.5f);
    EXPECT_FLOAT_EQ(fog.farDistance, 80.0f);
    EXPECT_FLOAT_EQ(fog.heightLevel, 3.0f);
    EXPECT_FLOAT_EQ(fog.heightDensityFactor, 0.5f);
    EXPECT_FLOAT_EQ(fog.distanceStart, 7.0f);
    EXPECT_EQ(renderer->GetDistanceFog(), 1);
    EXPECT_EQ(renderer->GetHeightFog(), 0);
    EXPECT_EQ(renderer->GetCombinedFog(), 1);
    EXPECT_FLOAT_EQ(renderer->GetHeightFogLevel(), 3.0f);
    EXPECT_FLOAT_EQ(renderer->GetHeightFogDensityFactor(), 0.5f);
    EXPECT_FLOAT_EQ(renderer->GetDistanceFogStart(), 7.0f);
    EXPECT_EQ(d->GetAmbientColor(), 0u) << "the ambient colour is the scene's only during the view";

    // A view whose fog the reflection pre-pass set keeps the device's and the renderer's.
    scene->SetFogColor(0x99999999);
    // These flags would switch the height fog on and the distance fog off if they were taken over,
    // so the 0 expected for height fog at the end shows that they were not.
    scene->SetFogFlags(0x2);
    TakeScene();
    renderer->SetKeepDeviceFog(1);
    d->SetFogValue(&GFXFogSettings::color, 0x11111111);
    d->BeginScene(true, true, true);
    ASSERT_EQ(renderer->RenderScene(camera, nullptr, nullptr), 1u);
    d->EndScene();
    EXPECT_EQ(d->GetFog().color, 0x11111111u);
    EXPECT_EQ(renderer->GetHeightFog(), 0) << "the renderer keeps the values of the frame's start";
}

// ---- post-effect slots ----

TEST_F(ScenePass, PostEffectSlotsAndParameters)
{
    // A marker no case produces. It is written to all parameters before the set-up, so one that
    // still holds it afterwards was not written.
    const float kUntouched = -7.0f;
    typedef std::function<void(Scene&, ObjectCameraAttributes&)> Setup;
    struct Case
    {
        const char*             what;
        Setup                   setup;
        // Slots and parameters are checked apart, because one does not imply the other: the depth
        // blur, ambient occlusion and scene effect cases expect their parameters written although
        // no slot of theirs is listed as active.
        std::set<uint32_t>      active;
        std::map<uint32_t, float> parameters;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Scene&, ObjectCameraAttributes&) {}, {}, {{0, kUntouched}, {48, kUntouched}}},
        {"bloom",
         [](Scene& s, ObjectCameraAttributes&) {
             s.SetBloomIntensity(0.5f);
             s.SetBloomThreshold(0.25f);
             s.SetBloomValue3(2.0f);
             s.SetBloomColoring(0.125f);
             s.SetBloomMotionBlurFactor(0.75f);
         },
         {0},
         {{0, 0.5f}, {1, 0.25f}, {2, 2.0f}, {3, 0.125f}, {4, 0.75f}}},
        {"bloom intensity 0.001", [](Scene& s, ObjectCameraAttributes&) { s.SetBloomIntensity(0.001f); }, {},
         {{0, kUntouched}}},
        {"bloom threshold 0.999",
         [](Scene& s, ObjectCameraAttributes&) {
             s.SetBloomIntensity(0.5f);
             // Bloom needs an intensity above 0.001 and a threshold below 0.999. The intensity is
             // ample here, so it is the threshold, exactly on its limit, that keeps the slot off.
             s.SetBloomThreshold(0.999f);
         },
         {},
         {{0, kUntouched}}},
        {"levels",
         [](Scene& s, ObjectCameraAttributes&) {
             s.SetColorLevelsRed(0.2f);
             s.SetColorLevelsGreen(0.3f);
             s.SetColorLevelsBlue(0.4f);
             s.SetColorLevelsFactor(0.5f);
         }, {1},
         {{5, 0.5f}, {6, 0.2f}, {7, 0.3f}, {8, 0.4f}}},
        {"saturation",
         [](Scene& s, ObjectCameraAttributes&) {
             s.SetColorSaturationRed(0.2f);
             s.SetColorSaturationGreen(0.3f);
             s.SetColorSaturationBlue(0.4f);
             s.SetColorSaturationFactor(0.5f);
         },
         {2}, {{9, 0.5f}, {10, 0.2f}, {11, 0.3f}, {12, 0.4f}}},
        {"monochrome",
         [](Scene& s, ObjectCameraAttributes&) {
             s.SetMonochromeFilterRed(0.2f);
             s.SetMonochromeFilterGreen(0.3f);
             s.SetMonochromeFilterBlue(0.4f);
             s.SetMonochromeFilterFactor(0.5f);
         },
         {4}, {{14, 0.5f}, {15, 0.2f}, {16, 0.3f}, {17, 0.4f}}},
        {"contrast 0.001", [](Scene& s, ObjectCameraAttributes&) { s.SetColorContrast(0.001f); }, {},
         {{48, kUntouched}}},
        {"contrast -0.002", [](Scene& s, ObjectCameraAttributes&) { s.SetColorContrast(-0.002f); }, {9},
         {{48, -0.002f}}},
        {"gamma 1.0005", [](Scene& s, ObjectCameraAttributes&) { s.SetGammaCorrection(1.0005f); }, {},
         {{66, kUntouched}}},
        {"gamma 1.002", [](Scene& s, ObjectCameraAttributes&) { s.SetGammaCorrection(1.002f); }, {14},
         {{66, 1.002f}}},
        {"motion blur", [](Scene&, ObjectCameraAttributes& c) { c.SetMotionBlurFactor(0.5f); }, {3}, {{13, 0.5f}}},
        {"depth blur inside the clip range",
         [](Scene&, ObjectCameraAttributes& c) {
             // The clip range is 101 - 1 = 100 long, and the focus distances are passed as shares
             // of it: (11 - 1) / 100 = 0.1 and (51 - 1) / 100 = 0.5. The two clip distances follow
             // unscaled.
             c.SetMinViewDistance(1.0f);
             c.SetMaxViewDistance(101.0f);
             c.SetDepthBlurFactor(0.5f);
             c.SetDepthBlurFocusRange(11.0f, 51.0f);
         },
         {},
         {{18, 0.5f}, {19, 0.1f}, {20, 0.5f}, {21, 1.0f}, {22, 101.0f}}},
        {"depth blur focused from the near distance",
         [](Scene&, ObjectCameraAttributes& c) {
             c.SetMinViewDistance(1.0f);
             c.SetMaxViewDistance(101.0f);
             c.SetDepthBlurFactor(0.5f);
             // A focus start of 0 lies in front of the near distance. It is moved to 0.001 behind
             // that distance, hence 0.001 / 100 = 0.00001 and not 0; the tolerance of 1e-6 can
             // tell the two apart.
             c.SetDepthBlurFocusRange(0.0f, 51.0f);
         },
         {},
         {{19, 0.001f / 100.0f}, {20, 0.5f}}},
        {"depth blur over the whole clip range",
         [](Scene&, ObjectCameraAttributes& c) {
             c.SetMinViewDistance(1.0f);
             c.SetMaxViewDistance(101.0f);
             c.SetDepthBlurFactor(0.5f);
             // The focus covers everything between 1 and 101, which leaves nothing to blur, so the
             // parameters are not even written despite the factor of 0.5.
             c.SetDepthBlurFocusRange(0.0f, 200.0f);
         },
         {},
         {{18, kUntouched}, {19, kUntouched}}},
        {"ambient occlusion",
         [](Scene& s, ObjectCameraAttributes&) {
             s.SetAmbientOcclusionIntensity(0.5f);
             s.SetAmbientOcclusionDistance(2.0f);
             s.SetAmbientOcclusionColorRed(0.1f);
             s.SetAmbientOcclusionColorGreen(0.2f);
             s.SetAmbientOcclusionColorBlue(0.3f);
         },
         {},
         {{23, 0.5f}, {24, 2.0f}, {25, 16.0f}, {27, 900.0f}, {28, 1000.0f}, {29, 0.1f}, {31, 0.3f}, {33, 1000.0f}}},
        {"distortion waves",
         [](Scene&, ObjectCameraAttributes& c) {
             c.SetDistortionFactor(0.5f);
             c.SetDistortionAmplitude(0.5f);
             c.SetDistortionFrequency(2.0f);
             c.SetDistortionTiling(3.0f);
         },
         {7},
         {{34, 0.5f}, {35, 0.5f}, {36, 2.0f}, {37, 3.0f}}},
        {"distortion waves of strength 0.001",
         [](Scene&, ObjectCameraAttributes& c) {
             c.SetDistortionFactor(0.5f);
             // What counts is factor times amplitude: 0.5 * 0.002 = 0.001, which is not above the
             // limit. In the case before it is 0.5 * 0.5 = 0.25.
             c.SetDistortionAmplitude(0.002f);
         },
         {},
         {{34, kUntouched}}},
        {"scene effect",
         [](Scene& s, ObjectCameraAttributes&) {
             s.SetEffectStrength(0.5f);
             s.SetEffectColor(0.1f, 0.2f, 0.3f);
             s.SetEffectValue5(0.4f);
             s.SetEffectValue6(0.6f);
             s.SetEffectDistanceLimitA(100.0f);
             s.SetEffectDistanceLimitB(200.0f);
         },
         {},
         {{38, 0.5f}, {43, 0.1f}, {44, 0.2f}, {45, 0.3f}, {39, 0.4f}, {40, 0.6f}, {41, 100.0f}, {42, 200.0f},
          {46, 0.1f}, {47, 1000.0f}}},
        {"scene effect without value 6",
         [](Scene& s, ObjectCameraAttributes&) {
             s.SetEffectStrength(0.5f);
             // The strength alone is not enough: with value 6 at zero the effect is skipped as a
             // whole.
             s.SetEffectValue6(0.0f);
         },
         {},
         {{38, kUntouched}}},
        {"velocity blur", [](Scene&, ObjectCameraAttributes& c) { c.SetVelocityBlurFactor(0.5f); }, {10},
         {{51, 0.5f}}},
    };

    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    for (const Case& c : cases)
    {
        // Each case has its own scene and camera, so a setting made by one cannot leak into the
        // next. Render() makes the scene the renderer's current one, from which the set-up then
        // reads.
        Scene*  s      = VEK_NEW(Scene, kMemoryTagNone);
        Object* viewer = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
        c.setup(*s, *viewer->GetCameraAttributes());
        renderer->Render(s, true);
        // Every slot on first: the set-up must switch off each one whose condition fails.
        for (uint32_t slot = 0; slot < T::kEffectCount; ++slot) t->SetEffectEnabled(slot, true);
        for (uint32_t i = 0; i < T::kParameterCount; ++i) t->SetEffectParameterF(i, kUntouched);
        EXPECT_EQ(renderer->SetupPostEffects(viewer), 1u);

        std::set<uint32_t> active;
        for (uint32_t slot = 0; slot < T::kEffectCount; ++slot)
            if (t->IsEffectActive(slot)) active.insert(slot);
        std::set<uint32_t> expected = c.active;
        expected.insert(T::kEffectUnused); // never set, so it keeps what it had
        EXPECT_EQ(active, expected) << c.what;
        for (const auto& p : c.parameters)
            EXPECT_NEAR(t->GetEffectParameterF(p.first), p.second, 1e-6f) << c.what << ", parameter " << p.first;
        if (c.active.count(T::kEffectVelocityBlur))
        {
            // The velocity blur needs the matrix of this view, so the set-up must have given the
            // viewer's combined matrix to the target.
            EXPECT_TRUE(SameMatrix(t->GetViewProjection(), viewer->GetCameraAttributes()->GetViewProjection()));
        }
        // The target's chain was not run: leave its offscreen binding as the set-up made it.
        d->EndOffscreenTarget();
        viewer->Release();
        s->Release();
    }
}

TEST_F(ScenePass, PostEffectResourcesAreHeldWhileTheirSlotIsOn)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    TakeScene();
    ObjectCameraAttributes* c = Camera();
    GFXTexture* map = Texture(2, 2, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF});
    // Counted before the camera gets the texture, so the checks below are relative: one more for
    // the camera, and another for the target while the slot is on.
    const uint32_t mapRefs = map->GetRefCount();
    c->SetDistortionTexture(map);
    c->SetDistortionMapFactor(0.5f);
    c->SetDistortionMapAmplitude(0.5f);
    c->SetDistortionMapUVOffset(0.25f, 0.5f);
    c->SetDistortionMapUVScale(2.0f, 3.0f);
    c->SetDistortionMapAddressingMode(1, 0);

    GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh));
    ASSERT_NE(mesh, nullptr);
    const uint32_t meshRefs = mesh->GetRefCount();
    c->SetDistortionMesh(mesh);
    c->SetDistortionMeshEnabled(true);
    c->SetDistortionMeshClear(true, 255, 51, 0);

    // The set-up may start the frame offscreen; ending that at once lets it be repeated without
    // running the target's effect chain.
    auto setup = [&] {
        renderer->SetupPostEffects(camera);
        d->EndOffscreenTarget();
    };
    setup();
    EXPECT_TRUE(t->IsEffectActive(T::kEffectDistortionMap));
    EXPECT_TRUE(t->IsEffectActive(T::kEffectDistortionMesh));
    EXPECT_EQ(map->GetRefCount(), mapRefs + 2) << "the camera's reference and the target's";
    EXPECT_EQ(mesh->GetRefCount(), meshRefs + 2);
    // Parameters 54 to 61 in order: factor, amplitude, the two offsets, the two scales and the two
    // addressing modes.
    const float mapParameters[8] = {0.5f, 0.5f, 0.25f, 0.5f, 2.0f, 3.0f, 1.0f, 0.0f};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(t->GetEffectParameterF(54 + i), mapParameters[i]) << 54 + i;
    // The first value is the clear switch; the colour bytes follow as shares of 255: 255 gives
    // 1.0, 51 gives 0.2 and 0 gives 0.0.
    const float meshParameters[4] = {1.0f, 1.0f, 0.2f, 0.0f};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(t->GetEffectParameterF(62 + i), meshParameters[i]) << 62 + i;

    // Their slots going off drops them.
    c->SetDistortionMapFactor(0.0f);
    c->SetDistortionMeshEnabled(false);
    setup();
    EXPECT_FALSE(t->IsEffectActive(T::kEffectDistortionMap));
    EXPECT_FALSE(t->IsEffectActive(T::kEffectDistortionMesh));
    EXPECT_EQ(map->GetRefCount(), mapRefs + 1);
    EXPECT_EQ(mesh->GetRefCount(), meshRefs + 1);

    // A pixel map's texture serves as the map too.
    GFXPixelMap* pixels = GFXPixelMap::CreateResource();
    ASSERT_TRUE(pixels && pixels->Create(4, 4));
    GFXTexture* pixelTexture = pixels->GetTexture();
    ASSERT_NE(pixelTexture, nullptr);
    const uint32_t pixelRefs = pixelTexture->GetRefCount();
    c->SetDistortionPixelMap(pixels);
    c->SetDistortionMapFactor(0.5f);
    setup();
    EXPECT_TRUE(t->IsEffectActive(T::kEffectDistortionMap));
    // One reference more, not two: the camera holds the pixel map, and just the target holds the
    // texture inside it.
    EXPECT_EQ(pixelTexture->GetRefCount(), pixelRefs + 1);
    EXPECT_EQ(map->GetRefCount(), mapRefs) << "setting the pixel map let the texture go";

    c->SetDistortionPixelMap(nullptr);
    c->SetDistortionMesh(nullptr);
    pixels->Release();
    mesh->Release();
}

TEST_F(ScenePass, PostEffectsRunOnlyInMainViewsOfRenderModes0And3)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    scene->SetColorContrast(0.5f);
    for (int32_t mode : {0, 1, 2, 3})
    {
        // Switched off before each mode, or the slot turned on by mode 0 would still be on in
        // modes 1 and 2, where the set-up must not run.
        t->SetEffectEnabled(T::kEffectContrast, false);
        renderer->SetRenderMode(mode);
        ASSERT_EQ(View(camera), 1u);
        EXPECT_EQ(t->IsEffectActive(T::kEffectContrast), mode == 0 || mode == 3) << "render mode " << mode;
    }
    renderer->SetRenderMode(0);

    // One effect alone in the player: the set-up ends by starting the frame offscreen.
    TakeScene();
    renderer->SetupPostEffects(camera);
    EXPECT_TRUE(t->GetFlags() & T::kFlagDrawingOffscreen);
    // The set-up has left the target drawing offscreen, and no view follows that would finish it,
    // so the test ends it here.
    d->EndOffscreenTarget();
}

// ---- main view against render-map view ----

TEST_F(ScenePass, RenderMapViewsDrawNeitherBackgroundNorShadowsNorPostEffects)
{
    ASSERT_TRUE(t->ReleaseEffectBuffers(true));
    scene->SetBackgroundTexture(Texture(1, 1, {0xFF0000FF}));
    scene->SetColorContrast(0.5f);
    scene->SetBackgroundColor(0x0000FFFF);
    ShadowManager* shadows = renderer->GetShadowManager();
    ASSERT_NE(shadows, nullptr);
    // The camera in the caster list and the distance of 123 are markers. The shadow pre-update of
    // a main view empties the list and sets the distance from the scene, so finding both unchanged
    // shows that it did not run.
    shadows->GetCasters().Add(camera);
    shadows->SetMaxDistance(123.0f);

    GFXRenderMap* map = GFXRenderMap::CreateResource();
    Camera()->SetRenderMap(map);
    ASSERT_EQ(View(camera), 1u);
    // The background texture is red and the clear colour blue, so the pixel tells which of the two
    // was seen.
    EXPECT_TRUE(Near(PixelRGB(kSize / 2, kSize / 2), {0, 0, 255})) << "no background: the clear colour stays";
    EXPECT_FALSE(t->IsEffectActive(T::kEffectContrast));
    EXPECT_EQ(shadows->GetCasters().GetCount(), 1u);
    EXPECT_FLOAT_EQ(shadows->GetMaxDistance(), 123.0f);

    // The same camera as a main view.
    Camera()->SetRenderMap(nullptr);
    // The same scene without the map must now do everything left out above: the contrast slot goes
    // on, the caster list is emptied and the marker distance gives way to 1000.
    ASSERT_EQ(View(camera), 1u);
    EXPECT_TRUE(t->IsEffectActive(T::kEffectContrast));
    EXPECT_EQ(shadows->GetCasters().GetCount(), 0u);
    EXPECT_FLOAT_EQ(shadows->GetMaxDistance(), 1000.0f);
    map->Release();
}

// ---- interleaved stereo ----

TEST_F(ScenePass, InterleavedStereoStencilStatesPerEye)
{
    // The states reach the library only on a surface with a stencil buffer.
    renderer.reset();
    kernel.SetMainRenderTarget(nullptr);
    mesa.reset();
    PlatformTest::SetDisplaySize(kSize, kSize);
    mesa.reset(new MesaDevice(true));
    ASSERT_TRUE(mesa->IsValid());
    d = &mesa->Device();
    t = d->GetDefaultRenderTarget();
    kernel.SetMainRenderTarget(t);
    renderer.reset(new Renderer(d));
    ASSERT_TRUE(d->HasCapability(GFXDevice::kCapStencilPresent));

    // The sky box is drawn with the states of the view: each eye's commit shows them.
    scene->SetSkyBoxFaceTexture(Scene::kSkyBoxFaceFront, Texture(1, 1, {0xFFFFFFFF}));
    // RenderStereo() is given a scene and no camera, so the viewer has to be the scene's active
    // camera; without one no view would be drawn.
    scene->SetActiveCamera(camera);
    // Has to exist before the frame is rendered, as the states are judged from the calls it
    // records.
    GLES2Recorder recorder(true);
    renderer->RenderStereo(scene, 0.1f, 10.0f, 3, true);
    const std::vector<GLES2Recorder::Call> calls = recorder.Calls();
    // Compare function, reference value and mask: an eye draws where the lowest stencil bit equals
    // its reference, 0 for the first eye and 1 for the second.
    const GLES2Recorder::Call eye1 = {"StencilFunc", {GL_EQUAL, 0, 1}};
    const GLES2Recorder::Call eye2 = {"StencilFunc", {GL_EQUAL, 1, 1}};
    const GLES2Recorder::Call keep = {"StencilOp", {GL_KEEP, GL_KEEP, GL_KEEP}};
    auto first = std::find(calls.begin(), calls.end(), eye1);
    ASSERT_NE(first, calls.end()) << "eye 1 draws where the pattern left 0";
    EXPECT_NE(std::find(first, calls.end(), keep), calls.end()) << "and keeps the stencil";
    // The search starts at the first eye's call and not at the beginning, so it also proves the
    // order of the eyes.
    EXPECT_NE(std::find(first, calls.end(), eye2), calls.end()) << "then eye 2 where it wrote 1";
    scene->SetActiveCamera(nullptr);
}

// ---- shadow pre-update ----

TEST_F(ScenePass, ShadowPreUpdateTakesTheTerrainChunks)
{
    GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh));
    ASSERT_TRUE(mesh && GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(1.0f, 1.0f, 1.0f),
                                                                   Vector3(0.0f, 0.0f, 0.0f)));
    mesh->UpdateBoundingVolumesFromSubsetBoxes();
    auto chunkAt = [&](const Vector3& at, bool withMesh) {
        Object* o = Place(ObjectAttributes::kTypeShape, at);
        if (withMesh) o->GetShapeAttributes()->SetMesh(mesh);
        // Place() computed the bounds while the shape had no mesh yet; without this second pass
        // the chunk's bounds would not include the box.
        o->ComputeBoundingVolumes();
        return o;
    };
    Object* ahead  = chunkAt(Vector3(0.0f, 0.0f, -10.0f), true);
    Object* behind = chunkAt(Vector3(0.0f, 0.0f, 50.0f), true);
    Object* bare   = chunkAt(Vector3(0.0f, 0.0f, -12.0f), false);
    ahead->SetSectorIndex(3); // no sector tree: a sector passes the sector test
    // A local object that the scene just points to: it has to be taken out of the scene before the
    // test returns.
    Terrain terrain;
    for (Object* o : {ahead, behind, bare}) ASSERT_TRUE(terrain.AddChunk(o));
    // The visible chunks are entered by hand, so the result depends on how the pre-update filters
    // them and not on the walk through the chunk tree.
    for (Object* o : {ahead, behind, bare})
    {
        TerrainVisibleNode record = {};
        record.object             = o;
        terrain.GetChunkTree().GetVisibleNodes().Add(record);
    }
    scene->SetTerrain(&terrain);
    scene->SetShadowCasterMinSize(0.07f);
    scene->SetQualityValue(Scene::kDynamicShadowsMaxDistance, 500.0f);
    scene->SetQualityValue(Scene::kDynamicShadowsFadeDistance, 400.0f);

    ShadowManager* shadows = renderer->GetShadowManager();
    struct Case
    {
        uint32_t             flags;
        std::vector<Object*> receivers, casters;
    };
    // A receiver has to be in the camera's view, which leaves `ahead`. A caster behind the camera
    // is kept as well, since its shadow can still fall into view. `bare` has no mesh and is taken
    // for neither. Without the matching terrain flag a list stays empty.
    const Case cases[] = {
        {0, {}, {}},
        {Terrain::kFlagReceivesShadows, {ahead}, {}},
        {Terrain::kFlagCastsShadows, {}, {ahead, behind}},
        {Terrain::kFlagReceivesShadows | Terrain::kFlagCastsShadows, {ahead}, {ahead, behind}},
    };
    for (const Case& c : cases)
    {
        terrain.SetFlags(c.flags);
        shadows->GetLights().Add(camera); // emptied by the pre-update
        ASSERT_EQ(View(camera), 1u);
        // Copied to vectors so that comparing them checks the order too: casters come in the order
        // in which the visible nodes were added.
        std::vector<Object*> receivers, casters;
        for (uint32_t i = 0; i < shadows->GetReceivers().GetCount(); ++i) receivers.push_back(shadows->GetReceivers()[i]);
        for (uint32_t i = 0; i < shadows->GetCasters().GetCount(); ++i) casters.push_back(shadows->GetCasters()[i]);
        EXPECT_EQ(receivers, c.receivers) << "flags " << c.flags;
        EXPECT_EQ(casters, c.casters) << "flags " << c.flags;
        EXPECT_TRUE(shadows->GetLights().IsEmpty());
    }
    EXPECT_FLOAT_EQ(shadows->GetMinCasterSize(), 0.07f);
    EXPECT_FLOAT_EQ(shadows->GetMaxDistance(), 500.0f);
    EXPECT_FLOAT_EQ(shadows->GetFadeDistance(), 400.0f);

    // A disabled manager keeps what it holds.
    shadows->SetEnabled(false);
    shadows->GetCasters().Add(bare);
    // The scene now asks for 10, but a disabled manager is passed over, so the distance must still
    // be the 500 of the last enabled view.
    scene->SetQualityValue(Scene::kDynamicShadowsMaxDistance, 10.0f);
    ASSERT_EQ(View(camera), 1u);
    EXPECT_EQ(shadows->GetCasters().GetCount(), 1u);
    EXPECT_FLOAT_EQ(shadows->GetMaxDistance(), 500.0f);
    shadows->SetEnabled(true);

    // Must come before the end of the test, where the local terrain is destroyed while the fixture
    // still has the scene to clear.
    scene->SetTerrain(nullptr);
    mesh->Release();
}

// ---- background ----

TEST_F(ScenePass, BackgroundDrawsOnlyInMainViewsWithAPicture)
{
    TakeScene();
    ASSERT_EQ(renderer->SetupView(camera, nullptr, nullptr), 1u);
    d->BeginScene(true, true, true);
    uint32_t before = Draws();
    // Both refusals, no picture and not a main view, are told by a result of 0, and the draw count
    // compared after them shows that nothing was drawn on the way.
    EXPECT_EQ(renderer->DrawBackground(camera, true), 0u) << "neither texture nor pixel map";
    scene->SetBackgroundTexture(Texture(1, 1, {0xFF0000FF}));
    EXPECT_EQ(renderer->DrawBackground(camera, false), 0u) << "not a main view";
    EXPECT_EQ(Draws(), before);

    // Copies taken before the draw. The background may use matrices of its own, but what is drawn
    // after it relies on the view's, so they have to be back in place afterwards.
    const Matrix44 projection = d->GetProjectionMatrix(), view = d->GetViewMatrix();
    EXPECT_EQ(renderer->DrawBackground(camera, true), 1u);
    EXPECT_EQ(Draws(), before + 1);
    EXPECT_TRUE(SameMatrix(d->GetProjectionMatrix(), projection));
    EXPECT_TRUE(SameMatrix(d->GetViewMatrix(), view));
    d->EndScene();
}

TEST_F(ScenePass, BackgroundPixels)
{
    struct Case
    {
        const char* what;
        bool        texture, pixelMap;
        RGB         expected;
    };
    // A yellow pixel map modulates what lies under it: the grey background colour, or the
    // magenta texture (red).
    const Case cases[] = {
        {"texture", true, false, {255, 0, 255}},
        {"pixel map alone", false, true, {128, 128, 0}},
        {"texture and pixel map", true, true, {255, 0, 0}},
    };
    GFXPixelMap* pixels = GFXPixelMap::CreateResource();
    // Pixels can be written between Lock() and Unlock(); the unlock ends the writing before the
    // map is used for drawing.
    ASSERT_TRUE(pixels && pixels->Create(4, 4) && pixels->Lock());
    for (uint16_t y = 0; y < 4; ++y)
        for (uint16_t x = 0; x < 4; ++x) pixels->SetPixel(x, y, 0xFFFF00FF);
    pixels->Unlock(true);
    GFXTexture* magenta = Texture(1, 1, {0xFF00FFFF});
    scene->SetBackgroundColor(0x808080FF);
    for (const Case& c : cases)
    {
        scene->SetBackgroundTexture(c.texture ? magenta : nullptr);
        scene->SetBackgroundPixelMap(c.pixelMap ? pixels : nullptr);
        ASSERT_EQ(View(camera), 1u);
        // Near the left edge, in the middle and near the right edge, so a picture that does not
        // span the whole width is noticed.
        for (int x : {2, kSize / 2, kSize - 3})
        {
            const RGB got = PixelRGB(x, kSize / 2);
            EXPECT_TRUE(Near(got, c.expected)) << c.what << " at x " << x << ": " << Text(got);
        }
    }
    scene->SetBackgroundPixelMap(nullptr);
    pixels->Release();
}

TEST_F(ScenePass, StereoBackgroundFillsEachEyesHalf)
{
    // Red on the left half and green on the right. With the whole picture squeezed into each eye's
    // half, the window reads red, green, red, green; a single picture across the window would read
    // red, red, green, green.
    GFXTexture* halves = Texture(4, 1, {0xFF0000FF, 0xFF0000FF, 0x00FF00FF, 0x00FF00FF});
    scene->SetBackgroundTexture(halves);
    scene->SetBackgroundTextureFilteringMode(0);
    scene->SetActiveCamera(camera);
    ASSERT_EQ(renderer->RenderStereo(scene, 0.0f, 10.0f, 1, true), 1u);
    const RGB expected[4] = {{255, 0, 0}, {0, 255, 0}, {255, 0, 0}, {0, 255, 0}};
    for (int i = 0; i < 4; ++i)
    {
        // The middle of each quarter, away from the borders where the colours meet: for a width of
        // 64 these are x 8, 24, 40 and 56.
        const RGB got = PixelRGB(kSize / 8 + i * kSize / 4, kSize / 2);
        EXPECT_TRUE(Near(got, expected[i])) << "quarter " << i << ": " << Text(got);
    }
    scene->SetActiveCamera(nullptr);
}

// ---- sky box ----

TEST_F(ScenePass, SkyBoxDrawsTheFacesThatHaveAMap)
{
    GFXMaterial* material = renderer->GetSkyBoxMaterial();
    ASSERT_NE(material, nullptr);
    ASSERT_NE(renderer->GetSkyBoxMesh(), nullptr);
    scene->SetSkyBoxColor(0x204060FF);
    camera->GetTransform().SetTranslation(Vector3(1.0f, 2.0f, 3.0f), Transform::kGlobalSpace);
    Camera()->SetMaxViewDistance(50.0f);

    TakeScene();
    ASSERT_EQ(renderer->SetupView(camera, nullptr, nullptr), 1u);
    d->BeginScene(true, true, true);
    const uint32_t before = Draws();
    const Matrix44 projection = d->GetProjectionMatrix();
    EXPECT_EQ(renderer->DrawSkyBox(camera), 1u);
    EXPECT_EQ(Draws(), before) << "no face: nothing drawn";
    // The faces are looked at before the material is prepared, so with no map at all its colour is
    // left as it was.
    EXPECT_EQ(material->GetEmissive(), 0x7F7F7FFFu) << "not even the sky box colour";

    scene->SetSkyBoxFaceTexture(Scene::kSkyBoxFaceTop, Texture(1, 1, {0x0000FFFF}));
    EXPECT_EQ(renderer->DrawSkyBox(camera), 1u);
    EXPECT_EQ(Draws(), before + 1) << "one subset for the one face";
    EXPECT_EQ(material->GetEmissive(), 0x204060FFu);
    // The face's texture is lent to the shared material for its draw and taken off afterwards, so
    // the material does not hold on to a map of the scene.
    EXPECT_EQ(material->GetEffectMap0(0.0f), nullptr) << "the face's map is not kept";
    EXPECT_TRUE(SameMatrix(d->GetProjectionMatrix(), projection));
    // The unit box is scaled by the camera's far distance, 50, on the diagonal and moved to the
    // camera's position, (1, 2, 3), in the last row. It thus stays centred on the viewer wherever
    // the camera goes.
    const Matrix44& world = d->GetWorldMatrix();
    EXPECT_FLOAT_EQ(world.m[0], 50.0f);
    EXPECT_FLOAT_EQ(world.m[5], 50.0f);
    EXPECT_FLOAT_EQ(world.m[10], 50.0f);
    EXPECT_FLOAT_EQ(world.m[12], 1.0f);
    EXPECT_FLOAT_EQ(world.m[13], 2.0f);
    EXPECT_FLOAT_EQ(world.m[14], 3.0f);

    // A far distance of 1 leaves the box unscaled.
    Camera()->SetMaxViewDistance(1.0000005f);
    // The far distance has changed, so the view is set up again before the sky box is drawn with
    // it.
    renderer->SetupView(camera, nullptr, nullptr);
    renderer->DrawSkyBox(camera);
    EXPECT_FLOAT_EQ(d->GetWorldMatrix().m[0], 1.0f);
    d->EndScene();
}

// The sky shows only where no solid object was drawn, however near the far distance the
// object stands: a red box whose face toward the camera lies at 0.45 and at 0.8 of it.
TEST_F(ScenePass, SkyBoxStaysBehindObjectsInsideTheFarDistance)
{
    const float far = 100.0f;
    Camera()->SetMaxViewDistance(far);
    // All faces are green, so a sky pixel reads the same whichever face it falls on.
    for (uint32_t face = 0; face < Scene::kSkyBoxFaceCount; ++face)
        scene->SetSkyBoxFaceTexture(face, Texture(1, 1, {0x00FF00FF}));
    scene->SetSkyBoxColor(0xFFFFFFFF);
    scene->SetAmbientColor(0x000000FF);
    scene->SetBackgroundColor(0x000000FF);
    for (float depth : {0.45f, 0.8f})
    {
        // A box of 0.1 of the far distance: its back face stays inside too.
        Object* box = Box(Vector3(0.0f, 0.0f, -(depth + 0.05f) * far), 0.1f * far, Material(0xFF0000FF));
        ASSERT_EQ(View(), 1u) << depth;
        EXPECT_TRUE(Near(PixelRGB(kSize / 2, kSize / 2), {255, 0, 0})) << "the box at " << depth << " of the far distance: "
                                                                      << Text(PixelRGB(kSize / 2, kSize / 2));
        EXPECT_TRUE(Near(PixelRGB(1, 1), {0, 255, 0})) << "the sky round it: " << Text(PixelRGB(1, 1));
        // The next box stands further away on the same line and would be hidden behind this one.
        scene->RemoveObject(box, true);
    }
}

TEST_F(ScenePass, SkyBoxShowsTheAmbientColourOfTheView)
{
    // The sky box's emissive draw colour adds the device's ambient colour times the material's
    // ambient colour: with a white material ambient it shows the ambient of the view.
    GFXMaterial* material = renderer->GetSkyBoxMaterial();
    ASSERT_NE(material, nullptr);
    material->SetAmbient(0xFFFFFFFF);
    // With a black sky box colour the sum is the ambient part alone, 0x204060 times white, so the
    // drawn state can be compared with the scene's ambient colour directly.
    scene->SetSkyBoxColor(0x000000FF);
    scene->SetAmbientColor(0x204060FF);
    scene->SetSkyBoxFaceTexture(Scene::kSkyBoxFaceFront, Texture(1, 1, {0xFFFFFFFF}));
    TakeScene();
    d->BeginScene(true, true, true);
    ASSERT_EQ(renderer->RenderScene(camera, nullptr, nullptr), 1u);
    // Read while the device scene is still open, when the context holds the state of the last
    // draw.
    const uint32_t drawn = t->GetContext()->GetStateValue(GFXDeviceContext::kStateEmissive);
    d->EndScene();
    // The shifts pick red, green and blue; alpha is left out. One step of difference is allowed
    // for the way through floating point.
    for (int shift : {24, 16, 8})
        EXPECT_NEAR(int((drawn >> shift) & 0xFF), int((0x204060FFu >> shift) & 0xFF), 1) << shift;
    EXPECT_EQ(d->GetAmbientColor(), 0u);
}

TEST_F(ScenePass, CameraMapShowsItsSkyBoxOverTheBackgroundColour)
{
    // The camera turned by 45 degrees sees the front face on its right half and, where the
    // left face has no map, the background colour.
    scene->SetSkyBoxFaceTexture(Scene::kSkyBoxFaceFront, Texture(1, 1, {0x00FF00FF}));
    scene->SetSkyBoxColor(0x808080FF);
    scene->SetBackgroundColor(0xFF0000FF);
    scene->SetBackgroundTexture(nullptr);
    Object* viewer = Place(ObjectAttributes::kTypeCamera, Vector3(0.0f, 0.0f, 0.0f));
    // Place() leaves the object invisible. This camera is not the active one: its view is drawn
    // because it is a visible camera with a render map, during the frame rendered for the other.
    viewer->SetStateFlag(Object::kStateVisible, true);
    Quaternion turn;
    turn.SetFromEulerAngles(0.0f, 0.7853982f, 0.0f);
    viewer->GetTransform().SetRotation(turn, Transform::kGlobalSpace);
    viewer->GetCameraAttributes()->SetFieldOfViewDegrees(40.0f);
    GFXRenderMap* map = GFXRenderMap::CreateResource();
    map->SetRequestedWidth(16);
    map->SetRequestedHeight(16);
    viewer->GetCameraAttributes()->SetRenderMap(map);
    // The requested size takes effect with this call, so the colour texture is 16 x 16 before the
    // frame is drawn into it.
    ASSERT_TRUE(map->ResizeToRequested());
    scene->SetActiveCamera(camera);
    ASSERT_EQ(renderer->Render(scene, true), 1u);

    const std::vector<uint8_t> p = ReadTextureRGBA(map->GetColorTexture());
    ASSERT_EQ(p.size(), size_t(16 * 16 * 4));
    auto at = [&](int x) {
        // Four bytes to a pixel and 16 pixels to a row: x 2 in row 8 begins at byte (8 * 16 + 2) *
        // 4 = 520.
        const size_t i = (size_t(8) * 16 + size_t(x)) * 4;
        return RGB{p[i], p[i + 1], p[i + 2]};
    };
    const RGB left = at(2), right = at(13);
    // The green face is dimmed by the half-bright sky box colour, so green is expected around 128;
    // above 64 is enough, with red and blue close to nothing.
    auto sky        = [](const RGB& c) { return c.g > 64 && c.r < 32 && c.b < 32; };
    auto background = [](const RGB& c) { return Near(c, {255, 0, 0}); };
    const bool skyRight = background(left) && sky(right);
    const bool skyLeft  = sky(left) && background(right);
    // Accepts the sky on either side, so the test does not depend on which way the turn or the map
    // runs; the two sides must show different things, though.
    EXPECT_TRUE(skyRight || skyLeft) << "left " << Text(left) << ", right " << Text(right);
    viewer->GetCameraAttributes()->SetRenderMap(nullptr);
    scene->SetActiveCamera(nullptr);
    map->Release();
}

// ---- curves ----

TEST_F(ScenePass, CurveSegmentsRoundAFractionAboveOneHalfUp)
{
    struct Case
    {
        float    screenSize;
        uint32_t segments;
    };
    // The size is multiplied by 32 and rounded, with exactly one half going down: 0.5 gives 0,
    // 0.75 gives 1, 5 / 64 * 32 = 2.5 gives 2 and 0.08 * 32 = 2.56 gives 3. Zero and negative
    // sizes give no segments.
    const Case cases[] = {
        {0.0f, 0}, {-1.0f, 0}, {0.5f / 32.0f, 0}, {0.75f / 32.0f, 1}, {5.0f / 64.0f, 2}, {0.08f, 3}, {1.0f, 32},
    };
    for (const Case& c : cases) EXPECT_EQ(Renderer::GetCurveSegments(c.screenSize), c.segments) << c.screenSize;
}

TEST_F(ScenePass, CurvesDrawEachItemWithItsObjectAndFade)
{
    Object*   owner = Place(ObjectAttributes::kTypeShape, Vector3(4.0f, 5.0f, 6.0f));
    GFXCurve* curve = owner->GetShapeAttributes()->AddCurve();
    ASSERT_NE(curve, nullptr);
    curve->GetCurve().SetType(Curve3D::kTypeBezier);
    for (float x : {0.0f, 1.0f, 2.0f}) curve->GetCurve().AddPoint(Vector3(x, 0.0f, -5.0f));
    // The start is fully transparent and the end opaque, so the alpha read back from the last
    // vertex cannot have come from the start colour.
    curve->SetStartColor(0xFFFFFF00);
    curve->SetEndColor(0xFFFFFFFF);

    TakeScene();
    ASSERT_EQ(renderer->SetupView(camera, nullptr, nullptr), 1u);
    d->BeginScene(true, true, true);
    uint32_t before = Draws();
    EXPECT_EQ(renderer->DrawCurves(camera, true), 1u);
    EXPECT_EQ(Draws(), before) << "an empty list draws nothing";

    struct Case
    {
        float    screenSize;
        uint32_t vertices;
    };
    // The two sizes lie on either side of the rounding limit: 2.5 gives 2 segments and 2 * 2 + 1 =
    // 5 vertices, 2.56 gives 3 segments and 2 * 3 + 1 = 7.
    for (const Case& c : {Case{5.0f / 64.0f, 5}, Case{0.08f, 7}})
    {
        RenderItem item = {};
        item.object     = owner;
        item.instance   = curve;
        item.screenSize = c.screenSize;
        item.fade       = 0.5f;
        // The list is filled by hand in place of a collection, and emptied first so that each
        // round draws a single item.
        renderer->GetCurveList().RemoveAll(false);
        renderer->GetCurveList().Add(item);
        before = Draws();
        EXPECT_EQ(renderer->DrawCurves(camera, true), 1u);
        EXPECT_EQ(Draws(), before + 1);
        const GFXDynamicMode& mode = d->GetDynamicMode(GFXDevice::kDynamicModeCurves);
        EXPECT_EQ(mode.end - mode.first, c.vertices) << "screen size " << c.screenSize;
        EXPECT_TRUE(SameMatrix(d->GetWorldMatrix(), owner->GetTransform().GetGlobalMatrix()));

        // The last vertex carries the end colour's alpha times the fade.
        GFXVertexBuffer* buffer = d->GetDynamicBuffer(GFXDevice::kDynamicLine);
        ASSERT_TRUE(buffer->Lock(GFXVertexBuffer::kLockModeRead, mode.end - 1, 1, 0));
        const uint8_t* vertex = static_cast<const uint8_t*>(buffer->GetLockPointer());
        // Alpha is the fourth byte of the colour. It is copied out before Unlock(), because the
        // pointer is valid just while the buffer is locked. The end colour's 255 times the fade of
        // 0.5 is 127.5, hence 127 with a tolerance of 1.
        const uint8_t  alpha  = vertex[buffer->GetComponentOffset(GFXVertexBuffer::kComponentColor) + 3];
        buffer->Unlock();
        EXPECT_NEAR(alpha, 127, 1);
    }

    // A device that cannot begin curve drawing (here: no current context) gets no item: no
    // draw, and not even the item's world matrix.
    d->SetWorldMatrix(Matrix44::Identity(), nullptr);
    const uint32_t end = d->GetDynamicMode(GFXDevice::kDynamicModeCurves).end;
    before             = Draws();
    GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
    GFXDeviceContext::SetCurrent(nullptr);
    EXPECT_EQ(renderer->DrawCurves(camera, true), 1u);
    // The context goes back at once, before the checks and EndScene(), which need it. The call
    // itself still returns 1: having nothing to draw with is not reported as a failure.
    GFXDeviceContext::SetCurrent(context);
    EXPECT_EQ(Draws(), before);
    EXPECT_TRUE(SameMatrix(d->GetWorldMatrix(), Matrix44::Identity()));
    EXPECT_EQ(d->GetDynamicMode(GFXDevice::kDynamicModeCurves).end, end);
    EXPECT_EQ(d->GetDynamicMode(GFXDevice::kDynamicModeCurves).on, 0);
    d->EndScene();
    renderer->GetCurveList().RemoveAll(false);
}
}
