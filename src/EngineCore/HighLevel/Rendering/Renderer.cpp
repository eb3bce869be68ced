/*
 * Drives a frame from the outside: it prepares the scene, fills the offscreen images, then draws
 * the main view, the HUD and the overlays inside one device scene bracket. Render is the core;
 * RenderStereo calls it once per eye with the camera, viewport and HUD scale altered around each
 * call. The offscreen steps and the clear colour read m_scene, so it must be set before them. The
 * full-screen picture calls stand apart from that path and share only the 2D bracket and the
 * viewport guard with it. Camera and viewport changes made for one view are undone before the next
 * user of them.
 */
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Rendering/HUDRenderer.h"
#include "EngineCore/HighLevel/Rendering/ReflectionPrepass.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/HighLevel/Rendering/RendererOverlay.h"
#include "EngineCore/HighLevel/Rendering/ShadowManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

namespace
{
// Magnitudes below this count as zero wherever a size or ratio is a divisor.
const float    kTiny            = 1e-6f;
const uint32_t kOpaqueBlack     = 0x000000FF;
// Half intensity: the 2D draw doubles it, so the picture shows its own colours.
const uint32_t kPictureColor    = 0x7F7F7FFF;
const uint8_t  kPictureFiltering = 4;
const uint8_t  kBlendDefault    = 0;
// Letterbox bars are a tenth of the viewport each: from the edge to 0.8 inwards.
const float    kBarInnerEdge    = 0.8f;

// Gives 0 instead of infinity for a divisor near zero, so an empty picture or target yields a
// ratio of 0 that the callers can go on computing with.
float SafeInverse(float x) { return (x < kTiny && x > -kTiny) ? 0.0f : 1.0f / x; }

// Scope guard for a target's viewport: the constructor copies the four values and the destructor
// writes them back, so early returns restore them too. It keeps the target it was given, not
// whichever is current later, and does not own it, so the target must outlive the guard. With a
// null target it does nothing.
struct SavedViewport
{
    explicit SavedViewport(GFXRenderTarget* target) : m_target(target)
    {
        for (int i = 0; i < 4; ++i) m_values[i] = target ? target->m_viewport[i] : 0.0f;
    }
    ~SavedViewport() { Set(m_values[0], m_values[1], m_values[2], m_values[3]); }
    void Set(float x, float y, float w, float h)
    {
        if (!m_target) return;
        m_target->m_viewport[0] = x;
        m_target->m_viewport[1] = y;
        m_target->m_viewport[2] = w;
        m_target->m_viewport[3] = h;
    }

    GFXRenderTarget* m_target;
    float            m_values[4];
};

// An untextured filled rectangle in the 2D bracket.
void DrawPlainRectangle(GFXDevice* device, float x0, float y0, float x1, float y1, uint32_t color)
{
    device->DrawRectangle(x0, y0, x1, y1, 0.0f, 1, color, kBlendDefault, nullptr, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                          1.0f, 1.0f, 1, 1, kPictureFiltering);
}
}

Renderer::Renderer(GFXDevice* device)
    : m_device(device), m_scene(nullptr), m_overlay(nullptr), m_shadowManager(nullptr), m_reflectionPrepass(nullptr),
      m_hudRenderer(nullptr), m_debugDisplay(nullptr), m_frustum(), m_defaultMaterial(nullptr),
      m_outlineMaterial(nullptr), m_helperMaterial3(nullptr), m_helperMaterial4(nullptr), m_skyBoxMesh(nullptr),
      m_skyBoxMaterial(nullptr), m_surfaceMaterial(nullptr), m_batchVertexCapacity(2048), m_batchIndexCapacity(2048),
      m_maxBatchVertices(32), m_maxBatchIndices(32), m_batchIndexBuffer(nullptr), m_batchVertexBuffers{},
      m_currentBatchVertexBuffer(nullptr), m_currentBatchIndexBuffer(nullptr), m_renderMode(0), m_stereoMode(0),
      m_defaultClearColor(kDefaultClearColor), m_softParticles(0), m_lowResolutionParticles(0), m_runtimeBatching(1),
      m_batchOpen(0), m_itemLightsByMask(0), m_keptLightKey(kNoKeptLights), m_overridesCleared(0), m_passValues{}, m_materialFacts{}, m_renderingReflection(0), m_renderingRefraction(0), m_keepDeviceFog(0), m_distanceFog(0),
      m_heightFog(0), m_combinedFog(0), m_heightFogLevel(0.0f), m_heightFogDensityFactor(1.0f),
      m_distanceFogStart(0.0f)
{
    // All planes get the same starting values so that the frustum is defined before the first view
    // is set up; going through SetFrustum keeps the generation number in step with it.
    Frustum frustum;
    for (Plane& plane : frustum.planes) plane = Plane(0.0f, 1.0f, 0.0f, 0.0f);
    SetFrustum(frustum);
    // The result is not tested: helper resources that could not be created stay null, and
    // construction goes on.
    CreateHelperResources();

    // A failed allocation leaves a member out and construction goes on; every use tests it.
    m_overlay = VEK_NEW(RendererOverlay, kMemoryTagNone);
    // Each helper object holds a plain pointer back to this renderer, which is why the renderer
    // owns them and deletes them in its destructor.
    if (m_overlay) m_overlay->SetRenderer(this);
    m_shadowManager = VEK_NEW(ShadowManager, kMemoryTagNone);
    if (m_shadowManager) m_shadowManager->SetRenderer(this);
    m_hudRenderer = VEK_NEW(HUDRenderer, kMemoryTagNone);
    if (m_hudRenderer) m_hudRenderer->SetRenderer(this);
    m_debugDisplay = VEK_NEW(RendererDebugDisplay, kMemoryTagNone);
    if (m_debugDisplay) m_debugDisplay->SetRenderer(this);
    m_reflectionPrepass = VEK_NEW(ReflectionPrepass, kMemoryTagNone);
    if (m_reflectionPrepass) m_reflectionPrepass->SetRenderer(this);
}

Renderer::~Renderer()
{
    ReleaseHelperResources();

    if (m_overlay) VEK_DELETE(m_overlay);
    m_overlay = nullptr;
    if (m_shadowManager) VEK_DELETE(m_shadowManager);
    m_shadowManager = nullptr;
    if (m_hudRenderer) VEK_DELETE(m_hudRenderer);
    m_hudRenderer = nullptr;
    if (m_debugDisplay) VEK_DELETE(m_debugDisplay);
    m_debugDisplay = nullptr;
    if (m_reflectionPrepass) VEK_DELETE(m_reflectionPrepass);
    m_reflectionPrepass = nullptr;

    Array<RenderItem>* lists[] = {&m_curveList,    &m_trailList,        &m_behindSurfaceTrailList,
                                  &m_particleList, &m_behindSurfaceParticleList, &m_transparentList,
                                  &m_opaqueList};
    for (Array<RenderItem>* list : lists) list->RemoveAll(true);
    m_sortScratch.RemoveAll(true);
    m_builtOpaque.RemoveAll(true);
    m_builtTransparent.RemoveAll(true);
    m_passLights.RemoveAll(true);
    for (KeptOrder& kept : m_keptOrders)
    {
        // The camera pointer serves only as a key for comparison; clearing it keeps the entry from
        // matching anything while its lists are freed.
        kept.camera = nullptr;
        kept.opaque.Clear(true);
        kept.transparent.Clear(true);
    }
    m_projectorFades.RemoveAll(true);
    m_visibleProjectors.RemoveAll(true);
    m_lightRecords.RemoveAll(true);
    m_visibleLights.RemoveAll(true);
    m_visibleSfx.RemoveAll(true);
    m_visibleShapes.RemoveAll(true);
    // Cleared last, so that the release steps above still find the device.
    m_device = nullptr;
}

// Without a device or a target both sizes are 0 and the result is false. Callers that must tell a
// missing target from an empty one need the result, not the sizes.
bool Renderer::GetTargetSize(float& width, float& height) const
{
    GFXRenderTarget* target = m_device ? m_device->GetCurrentRenderTarget() : nullptr;
    width  = target ? float(target->GetSurfaceWidth()) : 0.0f;
    height = target ? float(target->GetSurfaceHeight()) : 0.0f;
    return target != nullptr;
}

// Puts the per-view switches and fog values back to neutral, which for the density factor is 1 and
// not 0. The stereo mode is left out on purpose of scope: RenderStereo sets it around two Render
// calls, and it has to survive both.
void Renderer::ResetViewState()
{
    m_renderingReflection    = 0;
    m_renderingRefraction    = 0;
    m_keepDeviceFog          = 0;
    m_distanceFog            = 0;
    m_heightFog              = 0;
    m_combinedFog            = 0;
    m_heightFogLevel         = 0.0f;
    m_distanceFogStart       = 0.0f;
    m_heightFogDensityFactor = 1.0f;
}

// Takes the colour from m_scene, so whoever wants a given scene's background must set that member
// first.
void Renderer::ApplyClearColor()
{
    if (m_device) m_device->SetClearColor(m_scene ? m_scene->GetBackgroundColor() : m_defaultClearColor);
}

uint32_t Renderer::Render(Scene* scene, bool clear)
{
    if (Kernel::GetInstance().IsStopRequested() || !m_device) return 0;
    float width = 0.0f, height = 0.0f;
    // Only a target that exists and is smaller than one pixel refuses the frame; having no current
    // target passes this test.
    if (GetTargetSize(width, height) && (width < 1.0f || height < 1.0f)) return 0;

    ResetViewState();
    if (scene)
    {
        // Transforms are brought up to date first, because the terrain step and every view after
        // it place things by them.
        scene->RefreshTransforms();
        if (Terrain* terrain = scene->GetTerrain())
        {
            Array<Object*>& viewers = scene->GetViewingCameras();
            // This is a reference to the scene's own array, so the active camera added here as the
            // fallback viewer stays in the scene's list.
            if (viewers.IsEmpty() && scene->GetActiveCamera()) viewers.Add(scene->GetActiveCamera());
            terrain->Render(viewers);
        }
    }
    m_scene = scene;

    // Any cover mode but none and cover skips the user's frame once the scene is prepared.
    const uint32_t coverMode = m_overlay ? m_overlay->GetCoverMode() : RendererOverlay::kCoverNone;
    // Returns 1 although nothing is drawn: the frame counts as handled. m_scene is already set, so
    // GetScene answers for this frame.
    if (coverMode != RendererOverlay::kCoverNone && coverMode != RendererOverlay::kCoverFrame) return 1;

    ApplyClearColor();
    RenderCameraMaps();
    if (m_hudRenderer) m_hudRenderer->RenderOffscreenOutputs();
    if (m_reflectionPrepass) m_reflectionPrepass->Render();
    // Set a second time because the offscreen steps open scenes of their own in between, and
    // BeginScene below clears with the device's current colour.
    ApplyClearColor();

    // Eyes 1 and 2 of a stereo frame keep the trees for the other eye.
    const bool releaseTrees = m_device->GetStereoEye() == 0;
    if (!m_device->BeginScene(clear, clear, clear))
    {
        // The trees handed in for this frame must not outlive it, or a user who left meanwhile
        // would see its HUD drawn once more.
        if (m_hudRenderer && releaseTrees) m_hudRenderer->Clear();
        return 1;
    }
    Object* camera = scene ? scene->GetActiveCamera() : nullptr;
    // A HUD that covers the whole screen saves the scene pass; the HUD itself is drawn in either
    // case, even without a scene or camera.
    if (camera && !(m_hudRenderer && m_hudRenderer->CoversScreen())) RenderScene(camera, nullptr, nullptr);
    if (m_hudRenderer) m_hudRenderer->Draw(releaseTrees);

    if (m_overlay)
    {
        // The bars come after the HUD and the cover after the bars, so the fade also dims both.
        if (m_overlay->GetLetterboxMode() != RendererOverlay::kLetterboxNone) DrawLetterbox(m_overlay->GetLetterboxMode());
        if (m_overlay->GetCoverMode() == RendererOverlay::kCoverFrame)
            m_device->DrawFade(m_overlay->GetCoverColor(), m_overlay->GetCoverOpacity());
    }
    m_device->EndScene();
    return 1;
}

void Renderer::DrawLetterbox(uint32_t mode)
{
    // Unknown modes leave before Begin2D, so no bracket is opened that would need closing.
    if (mode != RendererOverlay::kLetterboxTopBottom && mode != RendererOverlay::kLetterboxLeftRight) return;
    if (!m_device->Begin2D(false, 1.0f)) return;
    m_device->SetColorWriteEnabled(true);
    m_device->SetDepthState(false, false);
    if (mode == RendererOverlay::kLetterboxTopBottom)
    {
        DrawPlainRectangle(m_device, -1.0f, -1.0f, 1.0f, -kBarInnerEdge, kOpaqueBlack);
        DrawPlainRectangle(m_device, -1.0f, kBarInnerEdge, 1.0f, 1.0f, kOpaqueBlack);
    }
    else
    {
        DrawPlainRectangle(m_device, -1.0f, -1.0f, -kBarInnerEdge, 1.0f, kOpaqueBlack);
        DrawPlainRectangle(m_device, kBarInnerEdge, -1.0f, 1.0f, 1.0f, kOpaqueBlack);
    }
    m_device->End2D();
}

void Renderer::RenderCameraMaps()
{
    if (!m_scene || !m_device) return;
    GFXRenderTarget* target = m_device->GetCurrentRenderTarget();
    // Every render map can at least be drawn by copy on this device, but only with a target.
    if (!target) return;
    // Read once before any map is begun, then applied to each map's projection below.
    const uint8_t flip = m_device->GetPostEffectFlip();
    float width = 0.0f, height = 0.0f;
    GetTargetSize(width, height);

    const Scene::ObjectSet& cameras = m_scene->GetKindList(Scene::kListCamera);
    for (uint32_t i = 0; i < cameras.GetCount(); ++i)
    {
        Object* camera = cameras.GetKeyAt(i);
        // The camera needs its own visible flag and, when it has a parent, a visible parent.
        if (!camera || !(camera->GetStateFlags() & Object::kStateVisible)) continue;
        if (camera->GetParent() && !camera->GetParent()->IsVisible()) continue;
        ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
        GFXRenderMap*           map        = attributes ? attributes->GetRenderMap() : nullptr;
        if (!map || !map->GetColorTexture()) continue;

        map->Resize(uint16_t(width), uint16_t(height));
        // Fetched again after Resize, which may have changed the map's texture; the pointer tested
        // above is not relied on.
        GFXTexture* texture = map->GetColorTexture();
        if (!texture) continue;

        // Declared inside the loop, so each camera starts from the target's original viewport and
        // restores it at the end of its turn, after any copy.
        SavedViewport viewport(target);
        const float   savedScale = attributes->GetAspectRatioScale();
        const float   savedShift = attributes->GetStereoEyeOffset();
        // BeginRTT runs only when the map has an object and the device has the capability. If it
        // refuses, the map falls back to the copy path.
        bool framebuffer = map->GetRTTObject() != 0 && m_device->HasCapability(GFXDevice::kCapFramebufferObjects) &&
                           m_device->BeginRTT(map->GetRTTObject());
        if (framebuffer)
        {
            viewport.Set(0.0f, 0.0f, 1.0f, 1.0f);
            // The scale is multiplied by the target's proportions: for 1920 by 1080 that is about
            // 1.778. A height near zero gives 0 rather than a division by zero.
            attributes->SetAspectRatioScale(savedScale * (height < kTiny ? 0.0f : width / height));
        }
        else
        {
            // Drawn into the corner of the target that the texture covers, then copied.
            float w = width < kTiny ? 1.0f : float(texture->GetWidth()) / width;
            // A texture 512 high on a target 1024 high takes 0.5 of the viewport; one larger than
            // the target is held to 1.
            float h = height < kTiny ? 1.0f : float(texture->GetHeight()) / height;
            viewport.Set(0.0f, 0.0f, w < 1.0f ? w : 1.0f, h < 1.0f ? h : 1.0f);
        }
        // Maps are drawn without an eye offset, even when this runs inside one eye of a stereo
        // frame; the saved offset returns below.
        attributes->SetStereo(0.0f, attributes->GetStereoFocalDistance());

        if (m_device->BeginScene(true, true, true))
        {
            m_device->SetDrawParameter(&GFXDrawParameters::projectionFlip, flip);
            RenderScene(camera, nullptr, nullptr);
            // Put back to 0 before the scene ends, so the flip does not leak into the main view.
            m_device->SetDrawParameter(&GFXDrawParameters::projectionFlip, 0);
            m_device->EndScene();
            if (framebuffer) m_device->EndRTT();
            else target->CopyToTexture(texture);
        }
        else if (framebuffer)
        {
            // A successful BeginRTT needs its EndRTT even when the scene could not begin.
            m_device->EndRTT();
        }
        // Both outcomes of BeginScene reach this point, so the camera never keeps the map's
        // values.
        attributes->SetAspectRatioScale(savedScale);
        attributes->SetStereo(savedShift, attributes->GetStereoFocalDistance());
    }
}

uint32_t Renderer::RenderStereo(Scene* scene, float separation, float convergence, uint32_t mode, bool clear)
{
    m_stereoMode       = mode;
    const bool stencil = mode == 3 || mode == 4;
    if (stencil && m_device)
    {
        if (clear)
        {
            // ApplyClearColor reads m_scene, which still names the last frame's scene here, so the
            // new one is swapped in just for the call.
            Scene* previous = m_scene;
            m_scene         = scene;
            ApplyClearColor();
            m_scene = previous;
            // Modes 3 and 4 clear once, before the interlace stencil is built; a later clear would
            // wipe it.
            m_device->Clear(true, true, true, true, m_device->GetClearColor(), true, true, true, true);
        }
        if (scene) m_device->BuildInterlaceStencil(mode == 3);
    }

    GFXRenderTarget* target = m_device ? m_device->GetCurrentRenderTarget() : nullptr;
    SavedViewport    viewport(target);
    Object*                 camera     = scene ? scene->GetActiveCamera() : nullptr;
    ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    if (!attributes) camera = nullptr;
    const Vector3 savedPosition = camera ? camera->GetTransform().GetTranslation() : Vector3(0.0f, 0.0f, 0.0f);
    const float   savedScale    = attributes ? attributes->GetAspectRatioScale() : 1.0f;

    // Matches the shape of one eye's half: 1920 by 1080 has the ratio 1.778, its side-by-side half
    // 960 by 1080 has 0.889, a factor of 0.5, and its top-and-bottom half 1920 by 540 has 3.556, a
    // factor of 2. The HUD takes the same factor.
    const float factor = mode == 1 ? 0.5f : (mode == 2 ? 2.0f : 1.0f);
    if (camera)
    {
        attributes->SetAspectRatioScale(savedScale * factor);
        attributes->SetStereo(attributes->GetStereoEyeOffset(), convergence);
    }
    if (m_hudRenderer) m_hudRenderer->SetHUDScale(factor);
    // In the interleaved modes both eyes share the whole viewport, so a clear per eye would erase
    // the first eye's picture.
    const bool eyeClear = clear && !stencil;

    // A nonzero eye number makes Render keep the HUD trees, which the second eye needs again.
    if (m_device) m_device->SetStereoEye(1);
    if (mode == 1) viewport.Set(0.0f, 0.0f, 0.5f, 1.0f);
    else if (mode == 2) viewport.Set(0.0f, 0.5f, 1.0f, 0.5f);
    if (camera)
    {
        attributes->SetStereo(separation * 0.5f, convergence);
        // The camera moves along its own X axis, opposite in sign to the eye offset. With a
        // separation of 0.06 the first eye sits at -0.03 with an offset of +0.03.
        camera->GetTransform().Translate(Vector3(-separation * 0.5f, 0.0f, 0.0f), Transform::kLocalSpace);
    }
    const uint32_t first = Render(scene, eyeClear);

    if (camera)
    {
        attributes->SetStereo(separation * -0.5f, convergence);
        // Moves by the full separation because the camera still stands at the first eye: -0.03 +
        // 0.06 = +0.03.
        camera->GetTransform().Translate(Vector3(separation, 0.0f, 0.0f), Transform::kLocalSpace);
    }
    if (m_device) m_device->SetStereoEye(2);
    if (mode == 1) viewport.Set(0.5f, 0.0f, 0.5f, 1.0f);
    else if (mode == 2) viewport.Set(0.0f, 0.0f, 1.0f, 0.5f);
    const uint32_t second = Render(scene, eyeClear);

    if (camera)
    {
        // The saved position is written back rather than the moves reversed, so no rounding error
        // builds up from frame to frame.
        camera->GetTransform().SetTranslation(savedPosition, Transform::kParentSpace);
        attributes->SetAspectRatioScale(savedScale);
        attributes->SetStereo(0.0f, 0.0f);
        // Without this the global matrix would still hold the second eye's position for whatever
        // reads it next.
        camera->UpdateGlobalTransform(true);
    }
    if (m_hudRenderer) m_hudRenderer->SetHUDScale(1.0f);
    if (m_device) m_device->SetStereoEye(0);
    // The viewport comes back when `viewport` goes out of scope, after the lists are cleared.
    if (m_hudRenderer) m_hudRenderer->Clear();
    m_stereoMode = 0;
    // The second eye is drawn even when the first was refused, but only two successes count.
    return first && second ? 1 : 0;
}

void Renderer::DrawFullScreenTexture(GFXTexture* texture)
{
    const float width  = texture ? float(texture->GetWidth()) : 0.0f;
    const float height = texture ? float(texture->GetHeight()) : 0.0f;
    // Textures hold their rows bottom up: the picture is drawn upside down to stand upright.
    DrawPicture(texture, width, height, false, 1.0f, -1.0f);
}

void Renderer::DrawMovieFrame(MOVMovie* movie)
{
    // A missing movie or frame ends up as a null picture, which DrawPicture shows as a plain black
    // screen.
    GFXTexture* frame  = movie ? movie->GetFrame() : nullptr;
    const float width  = movie ? float(movie->GetFrameWidth()) : 0.0f;
    const float height = movie ? float(movie->GetFrameHeight()) : 0.0f;
    // The frame fills the top-left part of its texture.
    const float uScale = frame ? width * SafeInverse(float(frame->GetWidth())) : 0.0f;
    // A frame 360 high in a texture 512 high gives about 0.703, so the unused rows below it are
    // not shown.
    const float vScale = frame ? height * SafeInverse(float(frame->GetHeight())) : 0.0f;
    DrawPicture(frame, width, height, true, uScale, vScale);
}

void Renderer::DrawPicture(GFXTexture* picture, float width, float height, bool movie, float uScale, float vScale)
{
    if (!m_device) return;
    GFXRenderTarget* target = m_device->GetCurrentRenderTarget();
    SavedViewport    viewport(target);
    // The guard above restores the viewport on every way out, including a refused Begin2D.
    viewport.Set(0.0f, 0.0f, 1.0f, 1.0f);
    if (!m_device->Begin2D(false, 1.0f)) return;
    m_device->SetColorWriteEnabled(true);
    m_device->SetDepthState(false, false);
    // Painted over everything first; what the fitted picture leaves uncovered stays as the black
    // border.
    DrawPlainRectangle(m_device, -1.0f, -1.0f, 1.0f, 1.0f, kOpaqueBlack);

    if (picture)
    {
        float targetWidth = 0.0f, targetHeight = 0.0f;
        GetTargetSize(targetWidth, targetHeight);
        const float a = width * SafeInverse(height);
        const float b = targetWidth * SafeInverse(targetHeight);
        const float p = m_device->GetPixelAspectRatio();
        float x = 1.0f, y = 1.0f;
        // The longer side fills the target and the other shrinks. With square pixels, a 16:9
        // picture on a 4:3 target gives y = 0.5625 * 1.333 = 0.75, and a 4:3 picture on a 16:9
        // target gives x = 0.75. A picture of zero height has a = 0 and so shrinks to zero width.
        if (a > b) y = SafeInverse(a) * b * p;
        else if (a < b) x = SafeInverse(b) * a * SafeInverse(p);
        // Textures must repeat, since their V runs from 0 to -1 and clamping would smear one edge
        // row over the picture. Movie frames stay within 0 to 1 and are clamped.
        const uint8_t clamp = movie ? 1 : 0;
        m_device->DrawRectangle(-x, -y, x, y, 0.0f, 1, kPictureColor, kBlendDefault, picture, 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, 0.0f, uScale, vScale, clamp, clamp, kPictureFiltering);
    }
    m_device->End2D();
}
