// The scene pass sequence: one view of the current scene through one camera. The view set-up
// gives the device the camera's matrices and the renderer its frustum; main views (cameras
// that draw no render map) also prepare shadows and the render target's post-effect slots;
// then the passes run in their fixed order.
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/Vector4.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

namespace
{
typedef GFXRenderTarget  T;
typedef GFXDeviceContext C;

constexpr float    kMinViewportWidth     = 0.001f;
constexpr float    kEffectThreshold      = 0.001f;
constexpr float    kSceneEffectThreshold = 1e-6f;
// From this blend progress on, a previous grading texture no longer keeps the effect on by itself.
constexpr float    kGradingFadeEnd       = 0.999999f;
constexpr float    kUnitScaleTolerance   = 1e-6f;
// Mid grey, with full opacity in the low byte.
constexpr uint32_t kBackgroundColor      = 0x808080FF;
constexpr uint8_t  kBlendModulate        = 1;
constexpr uint8_t  kAddressingClamp      = 1;
constexpr uint8_t  kFilteringBilinear    = 1;
// A screen size of 0.5 gives 16 segments.
constexpr float    kCurveSegmentsPerUnit = 32.0f;
// This device's clip space runs from -1 to 1 in depth.
constexpr bool kZeroToOneDepth = false;

// Parameter words of the post-effect slots.
enum : uint32_t
{
    // A name ending in First starts a run of consecutive words, so the next name must leave room
    // for it: bloom fills 0 to 4, levels 5 to 8, saturation 9 to 12, and motion blur has 13 to
    // itself.
    kBloomFirst = 0, kLevelsFirst = 5, kSaturationFirst = 9, kMotionBlur = 13, kMonochromeFirst = 14,
    kDepthBlurFactor = 18, kDepthBlurStart = 19, kDepthBlurEnd = 20, kDepthBlurNear = 21, kDepthBlurFar = 22,
    kOcclusionFirst = 23, kOcclusionColorFirst = 29, kOcclusionNear = 32, kOcclusionFar = 33,
    kWavesFirst = 34, kSceneEffectNear = 46, kSceneEffectFar = 47, kContrast = 48, kVelocityBlur = 51,
    kMapFactor = 54, kMapAmplitude = 55, kMapOffsetU = 56, kMapScaleU = 58, kMapModeU = 60, kMeshClear = 62,
    kMeshRed = 63, kGamma = 66, kGradingIntensity = 67, kGradingProgress = 68, kGradingFiltering = 69,
};
// Where the scene effect's eight values go, in the order the scene stores them (strength, red,
// green, blue, value 5, value 6, distance limits A and B).
constexpr uint32_t kSceneEffectSlots[8] = {38, 43, 44, 45, 39, 40, 41, 42};

void SetParameters(T* target, uint32_t first, const float* values, uint32_t count)
{
    // The array must hold at least count values, in the order of the slot's words.
    for (uint32_t i = 0; i < count; ++i) target->SetEffectParameterF(first + i, values[i]);
}

// The stencil states that keep each eye of an interleaved stereo frame on its own rows: eye 2
// draws where the pattern wrote 1, the other eye where it left 0.
void SetInterleavedStereoStates(GFXDevice* device)
{
    C* context = C::GetCurrent();
    if (!context) return;
    context->SetStateValue(C::kStateStencilTest, 1);
    context->SetStateValue(C::kStateStencilFunction, C::kCompareEqual);
    context->SetStateValue(C::kStateStencilReference, device->GetStereoEye() == 2 ? 1 : 0);
    // Only the lowest stencil bit is compared, so the other bits can hold anything without
    // changing the result.
    context->SetStateValue(C::kStateStencilCompareMask, 1);
    // Keeping the stencil in all three outcomes leaves the row pattern intact for the draws that
    // follow.
    context->SetStateValue(C::kStateStencilFail, C::kStencilKeep);
    context->SetStateValue(C::kStateStencilDepthFail, C::kStencilKeep);
    context->SetStateValue(C::kStateStencilDepthPass, C::kStencilKeep);
}

// Follows the chain from object to shape to instance to mesh, and a null at any link, the object
// included, counts as no mesh.
bool HasMesh(const Object* object)
{
    const ObjectShapeAttributes* shape    = object ? object->GetShapeAttributes() : nullptr;
    const GFXMeshInstance*       instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance && instance->GetMesh();
}
}

uint32_t Renderer::GetCurveSegments(float screenSize)
{
    const float s = screenSize * kCurveSegmentsPerUnit;
    // Written as a negated comparison so that NaN also returns 0, along with zero and negative
    // sizes.
    if (!(s > 0.0f)) return 0;
    // As a float this constant is 2^32, the first value that no longer fits; what passes here
    // converts without overflow.
    if (s >= 4294967295.0f) return 0xFFFFFFFFu;
    // A fraction of exactly one half rounds down.
    const float whole = std::floor(s);
    return uint32_t(whole) + (s - whole > 0.5f ? 1u : 0u);
}

// Draws one view and returns 1, or returns 0 with nothing drawn when the view cannot be set up.
// The two optional planes are passed on to SetupView, where the first changes both clipping and
// culling and the second changes culling alone.
uint32_t Renderer::RenderScene(Object* camera, const Plane* clipPlane, const Plane* secondClipPlane)
{
    if (!SetupView(camera, clipPlane, secondClipPlane)) return 0;
    // The attributes can be read without a check because SetupView has already refused a null
    // camera or one without them.
    const bool main = camera->GetCameraAttributes()->GetRenderMap() == nullptr;

    // Sector visibility is computed from m_frustum, which SetupView has just replaced, so it
    // cannot move ahead of that call.
    if (SceneSectorManager* sectors = m_scene ? m_scene->GetSectorManager() : nullptr) sectors->UpdateVisibility(m_frustum);
    if (main)
    {
        // Fills the lists before DrawShadows asks the shadow manager to render, later in the same
        // view.
        CollectShadowObjects(camera);
        // ApplyMidFramePostEffects and ApplyPostEffects use the same test of view and mode. The
        // three have to agree, since the offscreen frame and the slots set here are what those two
        // work on.
        if (m_renderMode == 0 || m_renderMode == 3) SetupPostEffects(camera);
        if (m_stereoMode == 3 || m_stereoMode == 4) SetInterleavedStereoStates(m_device);
    }
    // The visible set and its sorted render lists are collected here.
    CollectVisibleObjects(camera, main);

    m_device->SetAmbientColor(m_scene ? m_scene->GetAmbientColor() : 0);
    // Fog comes before the first draw, so the background, the terrain and the later passes all
    // start from this scene's settings.
    SetupFog(camera);

    DrawBackground(camera, main);
    DrawTerrain(camera, main);
    PrepareOpaqueState(camera, main);
    // The opaque pass starts from no lights, projectors, overrides or skinning of earlier draws.
    m_device->ClearLights();
    m_device->ClearProjectors();
    m_device->SetProjectorsPresent(0);
    m_device->ResetDrawOverrides();
    m_device->GetBoneMatrices().RemoveAll(false);
    DrawOpaque(camera, main);
    // At this point the image holds the background, the terrain and the opaque objects; the sky
    // box, the shadows and the blended passes are still to come and miss the mid-frame effects.
    ApplyMidFramePostEffects(camera, main);
    // The sky box tests against the depth left by the opaque passes, so it follows them. It
    // precedes the transparent pass, whose surfaces blend with what lies behind them.
    DrawSkyBox(camera);
    DrawShadows(camera, main);
    DrawCurves(camera, main);
    DrawBehindSurfaceParticlesAndTrails(camera, main);
    DrawOceanSurface(camera, main);
    DrawTransparent(camera, main);
    DrawVegetation(camera, main);
    DrawLateParticlesAndTrails(camera, main);
    ApplyPostEffects(camera, main);

    // The scene's ambient colour is taken off the device again, so it does not carry over into
    // draws outside this view.
    m_device->SetAmbientColor(0);
    return 1;
}

// Loads the device and the renderer with one camera's view. All the early returns come before the
// projection, the device matrices or the frustum change, though the camera's sector may already
// have been updated.
uint32_t Renderer::SetupView(Object* camera, const Plane* clipPlane, const Plane* secondClipPlane)
{
    ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    if (!attributes || !m_device) return 0;
    if (SceneSectorManager* sectors = m_scene ? m_scene->GetSectorManager() : nullptr)
        sectors->UpdateObjectSector(camera, nullptr);

    // The target's surface is its size in pixels: the pair stored as its window size is the
    // viewport's position, which the client passes there.
    GFXRenderTarget* target = m_device->GetCurrentRenderTarget();
    if (!target) return 0;
    const float width  = float(target->GetSurfaceWidth());
    const float height = float(target->GetSurfaceHeight());
    const float* viewport = target->m_viewport;
    // Width and viewport[2] are divisors in the aspect below, and a height of zero would give an
    // aspect of zero.
    if (width == 0.0f || height == 0.0f || viewport[2] < kMinViewportWidth) return 0;

    const bool    main   = attributes->GetRenderMap() == nullptr;
    const uint8_t turned = m_device->GetRotationFlag();
    int           rotation = 0;
    // A main view takes the device's rotation only while the flag is clear; reflection and
    // refraction views take it either way. A plain render map keeps 0.
    if (m_renderingReflection || m_renderingRefraction || (main && !turned)) rotation = m_device->GetViewportRotation();
    // With the flag set, a reflection turns the opposite way: 90 becomes -90, while 0 and 180 stay
    // as they are.
    if (m_renderingReflection && turned && (rotation == 90 || rotation == -90)) rotation = -rotation;

    const float pixelAspect = m_device->GetPixelAspectRatio();
    // The aspect is height over width, with viewport[2] and viewport[3] scaling the target's
    // sides: a 1280 by 720 target with both at 1 gives 0.5625.
    float       aspect      = (height * viewport[3]) / (viewport[2] * width);
    // A pixel aspect of zero is ignored rather than divided by.
    if (pixelAspect != 0.0f) aspect /= pixelAspect;
    // This has to run before the projection and the frustum are read below, or they would still
    // match the shape of the last target the camera drew to.
    attributes->UpdateProjection(aspect, rotation);

    m_device->SetViewMatrix(attributes->GetView(), &attributes->GetInverseView());
    // A copy, so that the clip planes put in below change the renderer's culling for this view and
    // not the camera's own frustum.
    Frustum frustum = attributes->GetFrustum();
    if (!clipPlane)
        m_device->SetProjectionMatrix(attributes->GetProjection());
    else
    {
        const Vector4 plane(clipPlane->a, clipPlane->b, clipPlane->c, clipPlane->d);
        Matrix44      oblique;
        // Moves the near plane onto the clip plane, so that geometry in front of it is clipped by
        // the projection itself, without a separate clip test.
        oblique.SetObliqueNearPlane(attributes->GetProjection(), plane, kZeroToOneDepth);
        // A camera map drawn into a texture whose rows run the other way flips the plane too.
        if (m_device->GetDrawParameters().projectionFlip) oblique.m[6] = -oblique.m[6];
        Matrix44 projection;
        projection.Multiply(oblique, attributes->GetProjection());
        m_device->SetProjectionMatrix(projection);
        // Culling uses the same plane as the clipping, so objects wholly on its outer side are not
        // collected either.
        frustum.planes[Frustum::kNear] = *clipPlane;
    }
    // The second plane replaces only the culling frustum's far plane; the projection matrix is not
    // changed for it, so an object that crosses it is still drawn whole.
    if (secondClipPlane) frustum.planes[Frustum::kFar] = *secondClipPlane;
    SetFrustum(frustum);
    return 1;
}

uint32_t Renderer::SetupFog(Object* camera)
{
    // The reflection pre-pass gives its views a fog of their own.
    if (m_keepDeviceFog || !m_scene || !m_device) return 1;
    const ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    // Starts from the device's current settings, so the fields not written below keep their
    // values. Without camera attributes the near and far distances are among them.
    GFXFogSettings                fog        = m_device->GetFog();
    fog.color               = m_scene->GetFogColor();
    fog.density             = m_scene->GetFogDensity();
    if (attributes)
    {
        fog.nearDistance = attributes->GetMinViewDistance();
        fog.farDistance  = attributes->GetMaxViewDistance();
    }
    fog.heightLevel         = m_scene->GetHeightFogLevel();
    fog.heightDensityFactor = m_scene->GetHeightFogDensityFactor();
    fog.distanceStart       = m_scene->GetDistanceFogStart();
    m_device->SetFog(fog);

    // Each bit becomes a 0 or 1 member of the renderer: flags of 0x5 turn on distance and combined
    // fog and leave height fog off.
    const uint8_t flags      = m_scene->GetFogFlags();
    m_distanceFog            = flags & 0x1 ? 1 : 0;
    m_heightFog              = flags & 0x2 ? 1 : 0;
    m_combinedFog            = flags & 0x4 ? 1 : 0;
    m_heightFogLevel         = fog.heightLevel;
    m_heightFogDensityFactor = fog.heightDensityFactor;
    m_distanceFogStart       = fog.distanceStart;
    return 1;
}

// Fills the render target's effect slots from the scene and the camera. Each effect decides
// whether it is on, writes its parameters only then, and sets the enabled state in both cases, so
// a slot left on by an earlier frame is switched off. Without a scene, every slot ends up off.
uint32_t Renderer::SetupPostEffects(Object* camera)
{
    T* target = m_device ? m_device->GetCurrentRenderTarget() : nullptr;
    if (!target) return 1;
    const Scene*                  scene      = m_scene;
    const ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    // Without camera attributes both distances are 0; of the effects that use them, ambient
    // occlusion and the scene's own effect can still be on in that case.
    const float nearDistance = attributes ? attributes->GetMinViewDistance() : 0.0f;
    const float farDistance  = attributes ? attributes->GetMaxViewDistance() : 0.0f;

    // Bloom.
    bool on = scene && scene->GetBloomIntensity() > kEffectThreshold && scene->GetBloomThreshold() < 0.999f;
    if (on)
    {
        // The order is that of the bloom words, 0 to 4, so a value moved here lands in another
        // parameter.
        const float values[5] = {scene->GetBloomIntensity(), scene->GetBloomThreshold(), scene->GetBloomValue3(),
                                 scene->GetBloomColoring(), scene->GetBloomMotionBlurFactor()};
        SetParameters(target, kBloomFirst, values, 5);
    }
    target->SetEffectEnabled(T::kEffectBloom, on);

    // Colour levels, saturation and the monochrome filter: factor, red, green, blue.
    struct Tint
    {
        uint32_t     slot, first;
        const float* values;
    };
    const Tint tints[3] = {
        {T::kEffectLevels, kLevelsFirst, scene ? scene->GetColorLevels() : nullptr},
        {T::kEffectSaturation, kSaturationFirst, scene ? scene->GetColorSaturation() : nullptr},
        {T::kEffectMonochrome, kMonochromeFirst, scene ? scene->GetMonochromeFilter() : nullptr},
    };
    for (const Tint& tint : tints)
    {
        // The first value is the factor, and the pointer is null when there is no scene, so the
        // array is read only after that check.
        on = tint.values && tint.values[0] > kEffectThreshold;
        if (on) SetParameters(target, tint.first, tint.values, 4);
        target->SetEffectEnabled(tint.slot, on);
    }

    // Camera motion blur.
    on = scene && attributes && attributes->GetMotionBlurFactor() > kEffectThreshold;
    if (on) target->SetEffectParameterF(kMotionBlur, attributes->GetMotionBlurFactor());
    target->SetEffectEnabled(T::kEffectMotionBlur, on);

    // Camera depth blur: the focus range as fractions of the clip range. A range that covers
    // the whole clip range leaves nothing to blur.
    on = scene && attributes && attributes->GetDepthBlurFactor() > kEffectThreshold;
    if (on)
    {
        float       start = attributes->GetDepthBlurFocusRangeMin();
        const float end   = attributes->GetDepthBlurFocusRangeMax();
        // True when the focus range starts at or before the near distance, so nothing can be
        // blurred in front of it. The blur then depends on whether the range ends short of the far
        // distance.
        if (!(nearDistance + kEffectThreshold < start))
        {
            // With clip distances 0.1 and 100 and a focus range of 0 to 20, the start moves to
            // 0.101 and only the far side blurs. With a range of 0 to 100 the effect goes off.
            if (end < farDistance - kEffectThreshold) start = nearDistance + kEffectThreshold;
            else on = false;
        }
        if (on)
        {
            const float range = farDistance - nearDistance;
            // The end is held just beyond the near distance, which keeps its fraction above zero.
            // In the example it stays 20, giving 19.9 / 99.9, about 0.2.
            const float last  = end > nearDistance + kEffectThreshold ? end : nearDistance + kEffectThreshold;
            target->SetEffectParameterF(kDepthBlurFactor, attributes->GetDepthBlurFactor());
            target->SetEffectParameterF(kDepthBlurStart, (start - nearDistance) / range);
            target->SetEffectParameterF(kDepthBlurEnd, (last - nearDistance) / range);
            target->SetEffectParameterF(kDepthBlurNear, nearDistance);
            target->SetEffectParameterF(kDepthBlurFar, farDistance);
        }
    }
    target->SetEffectEnabled(T::kEffectDepthBlur, on);

    // Ambient occlusion.
    on = scene && scene->GetAmbientOcclusionIntensity() > kEffectThreshold &&
         scene->GetAmbientOcclusionDistance() > kEffectThreshold;
    if (on)
    {
        const float values[6] = {scene->GetAmbientOcclusionIntensity(), scene->GetAmbientOcclusionDistance(),
                                 scene->GetAmbientOcclusionSampleCount(), scene->GetAmbientOcclusionDepthBias(),
                                 scene->GetAmbientOcclusionDistanceLimitA(),
                                 scene->GetAmbientOcclusionDistanceLimitB()};
        // Six values fill words 23 to 28 and the three colour values 29 to 31, directly before the
        // near and far distances.
        SetParameters(target, kOcclusionFirst, values, 6);
        SetParameters(target, kOcclusionColorFirst, scene->GetAmbientOcclusionColor(), 3);
        target->SetEffectParameterF(kOcclusionNear, nearDistance);
        target->SetEffectParameterF(kOcclusionFar, farDistance);
        // The target holds this matrix by itself, outside the parameter words. It is left as it
        // was when there are no camera attributes.
        if (attributes) target->GetAmbientOcclusionMatrix() = attributes->GetProjection();
    }
    target->SetEffectEnabled(T::kEffectAmbientOcclusion, on);

    // Camera distortion waves.
    on = scene && attributes &&
         attributes->GetDistortionFactor() * attributes->GetDistortionAmplitude() > kEffectThreshold;
    // The product of factor and amplitude is what counts: 0.01 times 0.05 is 0.0005, below the
    // threshold, so the waves stay off although neither value is zero.
    if (on)
    {
        const float values[4] = {attributes->GetDistortionFactor(), attributes->GetDistortionAmplitude(),
                                 attributes->GetDistortionFrequency(), attributes->GetDistortionTiling()};
        SetParameters(target, kWavesFirst, values, 4);
    }
    target->SetEffectEnabled(T::kEffectDistortionWaves, on);

    // The scene's own effect.
    on = scene && scene->GetEffectStrength() > kSceneEffectThreshold && scene->GetEffectValue6() > kSceneEffectThreshold;
    if (on)
    {
        const float* color     = scene->GetEffectColor();
        const float  values[8] = {scene->GetEffectStrength(), color[0], color[1], color[2], scene->GetEffectValue5(),
                                  scene->GetEffectValue6(), scene->GetEffectDistanceLimitA(),
                                  scene->GetEffectDistanceLimitB()};
        // The values do not form one run, so SetParameters cannot be used: the strength goes to
        // word 38, the colour to 43 to 45 and the other four to 39 to 42.
        for (uint32_t i = 0; i < 8; ++i) target->SetEffectParameterF(kSceneEffectSlots[i], values[i]);
        target->SetEffectParameterF(kSceneEffectNear, nearDistance);
        target->SetEffectParameterF(kSceneEffectFar, farDistance);
    }
    target->SetEffectEnabled(T::kEffectSceneDepth, on);

    // Contrast.
    on = scene && std::fabs(scene->GetColorContrast()) > kEffectThreshold;
    // Contrast is signed and tested by its absolute value, so -0.3 turns the slot on and is passed
    // with its sign.
    if (on) target->SetEffectParameterF(kContrast, scene->GetColorContrast());
    target->SetEffectEnabled(T::kEffectContrast, on);

    // Camera velocity blur: the target keeps the previous frame's matrix itself.
    on = scene && attributes && attributes->GetVelocityBlurFactor() > kEffectThreshold;
    if (on)
    {
        target->SetEffectParameterF(kVelocityBlur, attributes->GetVelocityBlurFactor());
        // Written only while the blur is on, so the target's matrix is not refreshed in frames
        // without it.
        target->GetViewProjection() = attributes->GetViewProjection();
    }
    target->SetEffectEnabled(T::kEffectVelocityBlur, on);

    // Camera distortion map: a texture, or the texture of a pixel map.
    GFXTexture* map = nullptr;
    if (attributes)
    {
        if (attributes->GetDistortionMapType() == ObjectCameraAttributes::kMapTypeTexture)
            map = attributes->GetDistortionTexture();
        else if (attributes->GetDistortionMapType() == ObjectCameraAttributes::kMapTypePixelMap)
            map = attributes->GetDistortionPixelMap() ? attributes->GetDistortionPixelMap()->GetTexture() : nullptr;
    }
    // The map can be non-null only when the camera has attributes, so testing it first also guards
    // the attribute calls that follow.
    on = scene && map && attributes->GetDistortionMapFactor() * attributes->GetDistortionMapAmplitude() > kEffectThreshold;
    if (on)
    {
        const uint8_t* modes = attributes->GetDistortionMapAddressingMode();
        target->SetEffectParameterF(kMapFactor, attributes->GetDistortionMapFactor());
        target->SetEffectParameterF(kMapAmplitude, attributes->GetDistortionMapAmplitude());
        SetParameters(target, kMapOffsetU, attributes->GetDistortionMapUVOffset(), 2);
        SetParameters(target, kMapScaleU, attributes->GetDistortionMapUVScale(), 2);
        // Effect parameters are floats, so the two addressing modes, one for each texture
        // direction, are converted here.
        target->SetEffectParameterF(kMapModeU, float(modes[0]));
        target->SetEffectParameterF(kMapModeU + 1, float(modes[1]));
    }
    // Null is passed when the effect is off, so that the target does not go on pointing to a
    // texture from an earlier frame.
    target->SetDistortionMap(on ? map : nullptr);
    target->SetEffectEnabled(T::kEffectDistortionMap, on);

    // Camera distortion mesh.
    GFXMesh* mesh = attributes ? attributes->GetDistortionMesh() : nullptr;
    on = scene && mesh && attributes->IsDistortionMeshEnabled();
    if (on)
    {
        const uint8_t* color = attributes->GetDistortionMeshClearColor();
        target->SetEffectParameterF(kMeshClear, attributes->IsDistortionMeshClear() ? 1.0f : 0.0f);
        // Colour bytes become fractions of one: 51 gives 0.2 and 255 gives 1.
        for (uint32_t i = 0; i < 3; ++i) target->SetEffectParameterF(kMeshRed + i, float(color[i]) / 255.0f);
    }
    // Cleared when off, for the same reason as the distortion map.
    target->SetDistortionMesh(on ? mesh : nullptr);
    target->SetEffectEnabled(T::kEffectDistortionMesh, on);

    // Gamma.
    on = scene && scene->GetGammaCorrection() > kEffectThreshold &&
         std::fabs(scene->GetGammaCorrection() - 1.0f) > kEffectThreshold;
    // A gamma within 0.001 of 1 would leave the picture unchanged, so the slot stays off for it,
    // as it does for a value near zero.
    if (on) target->SetEffectParameterF(kGamma, scene->GetGammaCorrection());
    target->SetEffectEnabled(T::kEffectGamma, on);

    // Colour grading: the current texture, or the previous one while the fade from it runs.
    on = false;
    if (scene && scene->GetColorGradingIntensity() > kEffectThreshold)
    {
        const float progress = scene->GetColorGradingBlend();
        // With no current texture, the previous one alone keeps the slot on while it fades out to
        // an ungraded picture; the slot goes off once the progress reaches 0.999999.
        on = scene->GetColorGradingTexture() ||
             (scene->GetPreviousColorGradingTexture() && progress < kGradingFadeEnd);
        if (on)
        {
            target->SetEffectParameterF(kGradingIntensity, scene->GetColorGradingIntensity());
            target->SetEffectParameterF(kGradingProgress, progress);
            target->SetEffectParameterF(kGradingFiltering, float(scene->GetColorGradingFilteringMode()));
        }
    }
    // Either texture may be null while the effect is on, but not both.
    if (on) target->SetColorGradingMaps(scene->GetColorGradingTexture(), scene->GetPreviousColorGradingTexture());
    else target->SetColorGradingMaps(nullptr, nullptr);
    target->SetEffectEnabled(T::kEffectColorGrading, on);

    // The slots are set: the frame goes to the offscreen buffers when the chain needs them.
    target->BeginOffscreen();
    return 1;
}

uint32_t Renderer::DrawShadows(Object* camera, bool main)
{
    if (!main || !m_shadowManager) return 1;
    // The receiver variant is chosen before Render, which draws with it; without a scene the
    // variant is off.
    m_shadowManager->SetReceiverVariant(m_scene && m_scene->GetShadowAmbientMode() == 1);
    m_shadowManager->Render(camera);
    return 1;
}

// Fills the shadow manager's caster and receiver lists with terrain chunks and passes on the
// scene's shadow limits. It relies on the frustum set by SetupView.
uint32_t Renderer::CollectShadowObjects(Object* camera)
{
    ShadowManager* shadows = m_shadowManager;
    if (!shadows || !shadows->IsEnabled() || !m_scene) return 1;
    // Clearing comes before the terrain checks, so a scene without terrain leaves no chunks of an
    // earlier view in the lists.
    shadows->ClearLists();
    shadows->SetMinCasterSize(m_scene->GetShadowCasterMinSize());
    shadows->SetMaxDistance(m_scene->GetQualityValue(Scene::kDynamicShadowsMaxDistance));
    shadows->SetFadeDistance(m_scene->GetQualityValue(Scene::kDynamicShadowsFadeDistance));

    const Terrain* terrain = m_scene->GetTerrain();
    if (!terrain) return 1;
    const bool receives = (terrain->GetFlags() & Terrain::kFlagReceivesShadows) != 0;
    const bool casts    = (terrain->GetFlags() & Terrain::kFlagCastsShadows) != 0;
    if (!receives && !casts) return 1;

    const SceneSectorManager* sectors      = m_scene->GetSectorManager();
    // Stays -1 when there are no sectors, no camera, or the camera stands outside them all.
    int32_t                   cameraSector = -1;
    if (sectors && camera)
    {
        const Vector3 position = camera->GetTransform().GetGlobalTranslation();
        if (sectors->ContainsPoint(position)) cameraSector = sectors->GetSectorAtPoint(position);
    }
    // The chunk tree's visible nodes: a leaf's chunk object or an interior node's own shape.
    const Array<TerrainVisibleNode, kMemoryTagTerrain>& visible = terrain->GetChunkTree().GetVisibleNodes();
    for (uint32_t i = 0; i < visible.GetCount(); ++i)
    {
        Object* chunk = visible[i].object;
        // Also skips nodes whose object is null.
        if (!HasMesh(chunk)) continue;
        // A receiver matters only where the camera can see it, so it must pass both the sector and
        // the frustum test.
        if (receives && PassesSectorTest(chunk, cameraSector) && IsObjectInFrustum(chunk))
            shadows->GetReceivers().Add(chunk);
        // Casters skip those tests, because a chunk outside the view can still throw its shadow
        // into it. A chunk may be in both lists.
        if (casts) shadows->GetCasters().Add(chunk);
    }
    return 1;
}

uint32_t Renderer::DrawBackground(Object* camera, bool main)
{
    (void)camera;
    if (!main || !m_scene || !m_device) return 0;
    GFXTexture*        texture  = m_scene->GetBackgroundTexture();
    const GFXPixelMap* pixelMap = m_scene->GetBackgroundPixelMap();
    GFXTexture*        overlay  = pixelMap ? pixelMap->GetTexture() : nullptr;
    if (!texture && !overlay) return 0;

    // The 2D drawing replaces the view and projection set by SetupView, so they are saved here and
    // put back afterwards, also when Begin2D fails.
    const Matrix44 projection = m_device->GetProjectionMatrix();
    const Matrix44 view       = m_device->GetViewMatrix();
    const Matrix44 view2      = m_device->GetSecondViewMatrix();
    m_device->SetColorWriteEnabled(true);
    // Depth is not written, so whatever is drawn later covers the background.
    m_device->SetDepthState(true, false);
    const bool drawn = m_device->Begin2D(false, 1.0f) != 0;
    if (drawn)
    {
        if (texture)
        {
            const float*   offset = m_scene->GetBackgroundTextureUVOffset();
            const float*   scale  = m_scene->GetBackgroundTextureUVScale();
            const uint8_t* modes  = m_scene->GetBackgroundTextureAddressingMode();
            // The corners -1 and 1 span the whole viewport. The texture goes first, since the
            // overlay is blended with what is already there.
            m_device->DrawRectangle(-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1, kBackgroundColor, 0, texture, 0.0f, 0.0f, 0.0f,
                                    0.0f, offset[0], offset[1], scale[0], scale[1], modes[0], modes[1],
                                    m_scene->GetBackgroundTextureFilteringMode());
        }
        // The pixel map is drawn with the modulate blend over the texture or, when there is none,
        // over the target's present contents.
        if (overlay)
            m_device->DrawRectangle(-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1, kBackgroundColor, kBlendModulate, overlay, 0.0f,
                                    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, kAddressingClamp, kAddressingClamp,
                                    kFilteringBilinear);
        m_device->End2D();
    }
    m_device->SetViewMatrix(view, &view2);
    m_device->SetProjectionMatrix(projection);
    return drawn ? 1 : 0;
}

uint32_t Renderer::DrawSkyBox(Object* camera)
{
    ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    if (!m_scene || !m_device || !attributes || !m_skyBoxMesh || !m_skyBoxMaterial) return 1;
    bool anyFace = false;
    for (uint32_t face = 0; face < Scene::kSkyBoxFaceCount; ++face)
        if (m_scene->GetSkyBoxFaceTexture(face)) anyFace = true;
    // Leaves before the projection or the draw states have been touched.
    if (!anyFace) return 1;

    // The box sits around the camera at its far distance, inside the projection whose far
    // distance is doubled, so that no corner is clipped. Its depth is put on the far plane
    // itself (clip z = w): depth-tested without writing, it shows only where no object was
    // drawn, however close to the far distance the objects stand.
    const Matrix44 projection = m_device->GetProjectionMatrix();
    Matrix44       onFarPlane = attributes->GetExtendedProjection();
    // Matrices are stored by column, so index 4 * column + 2 belongs to clip z and + 3 to clip w.
    // With one row copied to the other, z / w is 1 for all vertices.
    for (int column = 0; column < 4; ++column) onFarPlane.m[4 * column + 2] = onFarPlane.m[4 * column + 3];
    m_device->SetProjectionMatrix(onFarPlane);
    const Vector3 position = camera->GetTransform().GetGlobalTranslation();
    const float   far      = attributes->GetMaxViewDistance();
    // A far distance within 1e-6 of 1 is taken as exactly 1.
    const float   scale    = std::fabs(far - 1.0f) <= kUnitScaleTolerance ? 1.0f : far;
    Matrix44      world;
    world.SetIdentity();
    // Only scale and position are set, with no rotation, so the box follows the camera's position
    // but stays aligned with the world's axes as the camera turns.
    world.m[0] = world.m[5] = world.m[10] = scale;
    world.m[12] = position.x;
    world.m[13] = position.y;
    world.m[14] = position.z;
    m_device->SetWorldMatrix(world, nullptr);

    m_skyBoxMaterial->SetEmissive(m_scene->GetSkyBoxColor());
    m_device->SetColorWriteEnabled(true);
    m_device->SetDepthState(true, false);
    // The loop below binds only vertex and index buffers, so the optional streams of earlier draws
    // are taken off first.
    m_device->SetColorBuffer(nullptr);
    m_device->SetTangentBuffer(nullptr);
    m_device->SetLightmapCoordinateBuffer(nullptr);
    m_device->SetFogOn((m_skyBoxMaterial->GetFlags() & GFXMaterial::kFlagReceiveFog) ? 1 : 0);

    const uint32_t subsets = m_skyBoxMesh->GetSubsetCount();
    // Face i uses subset i, so a mesh with fewer subsets than faces simply shows fewer faces.
    for (uint32_t face = 0; face < Scene::kSkyBoxFaceCount && face < subsets; ++face)
    {
        GFXTexture* map = m_scene->GetSkyBoxFaceTexture(face);
        if (!map) continue;
        // One material serves all the faces, so its map is changed before the material is given to
        // the device again for each draw.
        m_skyBoxMaterial->SetEffectMap0Texture(map);
        m_device->SetMaterial(m_skyBoxMaterial);
        const GFXMeshSubset* subset = m_skyBoxMesh->GetSubset(face);
        m_device->SetVertexBuffer(subset->GetVertexBuffer());
        m_device->SetIndexBuffer(subset->GetIndexBuffer());
        m_device->SetPrimitiveType(subset->GetPrimitiveType());
        m_device->DrawGeometry(false, false, 0, 1.0f, 0.0f, 1.0f);
    }
    // The material outlives this pass, so it is not left pointing at a texture of the scene.
    m_skyBoxMaterial->SetEffectMap0Texture(nullptr);
    // The passes that follow need the normal depth range; with the altered matrix all they draw
    // would lie on the far plane.
    m_device->SetProjectionMatrix(projection);
    return 1;
}

uint32_t Renderer::DrawCurves(Object* camera, bool main)
{
    (void)camera;
    (void)main;
    if (m_curveList.IsEmpty() || !m_device) return 1;
    if (!m_device->BeginCurves())
    {
        // The end call is made even when the beginning fails, so the two stay paired.
        m_device->EndCurves();
        return 1;
    }
    for (uint32_t i = 0; i < m_curveList.GetCount(); ++i)
    {
        const RenderItem& item = m_curveList[i];
        // An item without an object is drawn with the world matrix already on the device, which
        // may be that of the curve before it.
        if (item.object)
        {
            const Transform& transform = item.object->GetTransform();
            m_device->SetWorldMatrix(transform.GetGlobalMatrix(), &transform.GetInverseGlobalMatrix());
        }
        // The cast is unchecked, so m_curveList must hold nothing but curves. The segment count
        // follows the size on screen, so distant curves cost less.
        m_device->DrawCurve(static_cast<GFXCurve*>(item.instance), GetCurveSegments(item.screenSize), false, item.fade);
    }
    m_device->EndCurves();
    return 1;
}

uint32_t Renderer::ApplyMidFramePostEffects(Object* camera, bool main)
{
    (void)camera;
    T* target = m_device ? m_device->GetCurrentRenderTarget() : nullptr;
    // Views that draw a render map, and the other render modes, never had their slots set by
    // SetupPostEffects, so they are left alone here.
    if (main && (m_renderMode == 0 || m_renderMode == 3) && target) target->ApplyMidFramePostEffects();
    return 1;
}

uint32_t Renderer::ApplyPostEffects(Object* camera, bool main)
{
    (void)camera;
    T* target = m_device ? m_device->GetCurrentRenderTarget() : nullptr;
    // Runs after the last drawing pass, so the effects cover the transparent surfaces, vegetation
    // and late particles too.
    if (main && (m_renderMode == 0 || m_renderMode == 3) && target) target->ApplyPostEffects();
    return 1;
}
