// The reflection pre-pass: for each reflector the current camera sees, a view from the camera
// mirrored in the reflector's plane into its reflection map and a view from the camera itself,
// cut at the plane, into its refraction map. Each map is one full scene render of the
// renderer's, drawn either straight into the map's render-to-texture object or into the
// corner of the current target and copied.
#include "EngineCore/HighLevel/Rendering/ReflectionPrepass.h"
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
const float kFadedOut     = 1e-6f;
const float kTinyWidth    = 1e-6f;
// Compared with a squared length, so an axis shorter than about 1e-5 counts as having no
// direction.
const float kShortestAxis = 1e-10f;

// v reflected in the plane of unit normal n, normalised (zero when too short).
Vector3 Reflect(const Vector3& v, const Vector3& n)
{
    // Takes away twice the part of v along n. With n = (0, 1, 0), v = (0.6, 0.8, 0) has a dot
    // product of 0.8 and becomes (0.6, -0.8, 0).
    Vector3 r = v - n * (2.0f * Vector3::Dot(v, n));
    const float l = r.GetSquaredLength();
    // The negated test also catches NaN, which fails every comparison, so neither a zero nor a NaN
    // length reaches the division.
    if (!(l > kShortestAxis)) return Vector3(0.0f, 0.0f, 0.0f);
    return r * (1.0f / std::sqrt(l));
}

// An object counts as faded out when it or an ancestor is, so the walk runs up to the root. The
// clipping level matters only on objects whose distance clipping flag is set.
bool IsFadedOut(const Object* object)
{
    for (const Object* o = object; o; o = o->GetParent())
        if (o->TestStateFlag(Object::kStateDistanceClipping) && o->GetClippingLevel() < kFadedOut) return true;
    return false;
}

// The render target's viewport, put back when the map is done.
struct ViewportKeeper
{
    explicit ViewportKeeper(GFXRenderTarget* target) : target(target)
    {
        for (int i = 0; i < 4; ++i) saved[i] = target->m_viewport[i];
    }
    // Restoring in the destructor covers each return of RenderMap, the early failures included.
    // The target must therefore be non-null and outlive the keeper.
    ~ViewportKeeper()
    {
        for (int i = 0; i < 4; ++i) target->m_viewport[i] = saved[i];
    }
    // The values are fractions of the target, not pixels: 0, 0, 1, 1 is the whole surface.
    void Set(float x, float y, float w, float h)
    {
        target->m_viewport[0] = x;
        target->m_viewport[1] = y;
        target->m_viewport[2] = w;
        target->m_viewport[3] = h;
    }
    GFXRenderTarget* target;
    float            saved[4];
};
}

ReflectionPrepass::ReflectionPrepass()
    : m_renderer(nullptr), m_camera(nullptr), m_viewAspect(1.0f), m_mapAspect(0.0f), m_windowWidth(0.0f),
      m_windowHeight(0.0f)
{
    // Without a factory the camera stays null, and Render then draws nothing.
    if (ObjectFactory* objects = Kernel::GetInstance().GetObjectFactory())
        m_camera = objects->CreateObject(ObjectAttributes::kTypeCamera, 0);
}

ReflectionPrepass::~ReflectionPrepass()
{
    // Gives back the camera made in the constructor. The listed reflectors are not counted, so
    // none is released here.
    if (m_camera) m_camera->Release();
    m_camera = nullptr;
    m_reflectors.RemoveAll(true);
    m_renderer = nullptr;
}

// The plane's normal must be of unit length, as both the position and the axes are moved by
// multiples of it. For the plane y = 0, a camera at (0, 5, 0) is at distance 5 and lands at (0, 5
// - 10, 0) = (0, -5, 0).
void ReflectionPrepass::MirrorCamera(const Plane& plane, const Vector3& position, const Vector3 axes[3],
                                     Vector3& mirrored, Vector3 mirroredAxes[3])
{
    const Vector3 n = plane.GetNormal();
    mirrored        = position - n * (2.0f * plane.GetDistance(position));
    // Y is turned back so that the mirrored axes stay right-handed.
    mirroredAxes[0] = Reflect(axes[0], n);
    // A reflection alone reverses handedness, which no quaternion can express; RenderMap builds
    // its rotation from these axes. Negating one axis of the three restores it.
    mirroredAxes[1] = -Reflect(axes[1], n);
    mirroredAxes[2] = Reflect(axes[2], n);
}

Plane ReflectionPrepass::GetReflectionClipPlane(const Plane& plane, float limit)
{
    // The signed distance to the result is limit minus the distance to the original plane. With a
    // limit of 0.5, a point 0.2 in front gives 0.3 and one 2 in front gives -1.5.
    return Plane(-plane.a, -plane.b, -plane.c, -(plane.d - limit));
}

// Fills the list afresh, running the tests from cheap flags to frustum and occlusion. The frustum
// test uses what the renderer holds, so Render sets the current camera's frustum before calling
// this.
void ReflectionPrepass::ChooseReflectors(Object* currentCamera)
{
    m_reflectors.RemoveAll(false);
    Scene* scene = m_renderer ? m_renderer->GetScene() : nullptr;
    if (!scene) return;
    // The ocean's reflector takes part whatever its visibility.
    if (scene->HasOcean() && scene->GetOceanObject()) m_reflectors.Add(scene->GetOceanObject());
    // The scene lists its reflectors: without one but the ocean's there is nothing to look for.
    const Scene::ObjectSet& listed = scene->GetKindList(Scene::kListReflector);
    // Only an early way out: the loop below goes through all the scene's objects, not this list.
    if (listed.GetCount() == 0 || (listed.GetCount() == 1 && listed.GetValueAt(0) == scene->GetOceanObject())) return;

    const RendererDebugDisplay*   debug  = m_renderer->GetDebugDisplay();
    const ObjectCameraAttributes* camera = currentCamera ? currentCamera->GetCameraAttributes() : nullptr;
    for (uint32_t i = 0; i < scene->GetObjectCount(); ++i)
    {
        Object* o = scene->GetObjectAt(i);
        // The ocean's object is skipped because it was already added above; otherwise its maps
        // would be drawn twice.
        if (!o || !(o->GetKindFlags() & ObjectAttributes::kTypeReflector) || o == scene->GetOceanObject()) continue;
        if (!o->TestStateFlag(Object::kStateVisible)) continue;
        if (o->TestStateFlag(Object::kStateHasParent) && o->GetParent() && !o->GetParent()->IsVisible()) continue;
        if (IsFadedOut(o)) continue;
        if (!m_renderer->IsObjectInFrustum(o)) continue;
        if (debug && debug->IsOccluded(camera, o)) continue;
        m_reflectors.Add(o);
    }
}

bool ReflectionPrepass::Render()
{
    // Emptied before the early returns, so that a frame that draws nothing leaves no pointers from
    // the last one. The list holds no references, and those objects may be gone.
    m_reflectors.RemoveAll(false);
    Scene*     scene  = m_renderer ? m_renderer->GetScene() : nullptr;
    GFXDevice* device = m_renderer ? m_renderer->GetDevice() : nullptr;
    if (!scene || !device || !device->GetCaps().hardwareRendering || !m_camera) return true;
    Object*                 current    = scene->GetActiveCamera();
    ObjectCameraAttributes* attributes = current ? current->GetCameraAttributes() : nullptr;
    GFXRenderTarget*        target     = device->GetCurrentRenderTarget();
    if (!attributes || !target) return true;

    // Step 1: the current camera's frustum, the view's and the window's proportions.
    m_renderer->SetFrustum(attributes->GetFrustum());
    const float* v = target->m_viewport;
    m_windowWidth  = float(target->GetSurfaceWidth());
    m_windowHeight = float(target->GetSurfaceHeight());
    // Height over width in pixels: a viewport of half the width and the full height of a 1280 by
    // 720 window gives 720 / 640 = 1.125.
    m_viewAspect   = v[2] > 0.0f && m_windowWidth > 0.0f ? (v[3] * m_windowHeight) / (v[2] * m_windowWidth) : 1.0f;
    // Height over width of the viewport fractions alone, without the window's pixels: the same
    // half-wide viewport gives 1 / 0.5 = 2.
    m_mapAspect    = std::fabs(v[2]) < kTinyWidth ? 0.0f : v[3] / v[2];

    ChooseReflectors(current);
    for (Object* reflector : m_reflectors)
    {
        // The results are ignored on purpose of independence: a reflector may have just one of the
        // two maps, and a failure in one does not stop the other.
        RenderMap(reflector, current, true);
        RenderMap(reflector, current, false);
        // Both maps are drawn from the pre-pass camera, so the current camera's frustum is put
        // back after each reflector, the last included.
        m_renderer->SetFrustum(attributes->GetFrustum());
    }
    return true;
}

// Works in a fixed order: choose where to draw, place the camera, set its lens, begin the scene,
// set fog and flags, render, then undo it all. A successful BeginRTT must be matched by EndRTT on
// each later way out.
bool ReflectionPrepass::RenderMap(Object* reflector, Object* current, bool reflection)
{
    ObjectReflectorAttributes* r = reflector->GetReflectorAttributes();
    if (!r) return false;
    GFXRenderMap* map = reflection ? r->GetReflectionMap() : r->GetRefractionMap();
    if (!map || !map->GetColorTexture()) return false;

    // Only a camera in front of the plane sees either side of it through the plane; a plane
    // of zero normal (a degenerate reflector) has no front.
    const Plane   plane    = r->GetReflectionPlane();
    Transform&    view     = current->GetTransform();
    const Vector3 position = view.GetGlobalTranslation();
    if (!(plane.GetDistance(position) > kFrontSide)) return false;

    GFXDevice*       device = m_renderer->GetDevice();
    GFXRenderTarget* target = device->GetCurrentRenderTarget();
    ViewportKeeper   viewport(target);
    bool direct = false;
    if (device->HasCapability(GFXDevice::kCapFramebufferObjects))
    {
        map->ResizeToRequested();
        // BeginRTT stands last so that it runs only when both textures and the object exist. If
        // any part fails, the copying path takes over.
        direct = map->GetColorTexture() && map->GetDepthTexture() && map->GetRTTObject() != 0 &&
                 device->BeginRTT(map->GetRTTObject());
    }
    if (!direct) map->Resize(uint16_t(m_windowWidth), uint16_t(m_windowHeight));
    // Read and tested again, since the check at the top was made before the map was resized.
    GFXTexture* texture = map->GetColorTexture();
    if (!texture)
    {
        if (direct) device->EndRTT();
        return false;
    }
    if (direct)
        viewport.Set(0.0f, 0.0f, 1.0f, 1.0f);
    else
    {
        // Drawn into the corner of the target that the texture covers, then copied.
        const float w = m_windowWidth > 0.0f ? float(texture->GetWidth()) / m_windowWidth : 1.0f;
        const float h = m_windowHeight > 0.0f ? float(texture->GetHeight()) / m_windowHeight : 1.0f;
        viewport.Set(0.0f, 0.0f, w < 1.0f ? w : 1.0f, h < 1.0f ? h : 1.0f);
    }

    // The pre-pass camera: mirrored for the reflection, the current camera's own place for the
    // refraction.
    Transform& own = m_camera->GetTransform();
    if (reflection)
    {
        const Vector3 axes[3] = {view.GetGlobalXAxis(), view.GetGlobalYAxis(), view.GetGlobalZAxis()};
        Vector3       mirrored, mirroredAxes[3];
        MirrorCamera(plane, position, axes, mirrored, mirroredAxes);
        Quaternion rotation;
        rotation.SetFromAxes(mirroredAxes[0], mirroredAxes[1], mirroredAxes[2]);
        own.SetTranslation(mirrored, Transform::kGlobalSpace);
        own.SetRotation(rotation, Transform::kGlobalSpace);
    }
    else
    {
        own.SetTranslation(position, Transform::kGlobalSpace);
        own.SetRotation(view.GetGlobalRotation(), Transform::kGlobalSpace);
    }
    m_camera->UpdateGlobalTransform(true);

    const ObjectCameraAttributes* source = current->GetCameraAttributes();
    ObjectCameraAttributes*       lens   = m_camera->GetCameraAttributes();
    lens->SetFieldOfView(source->GetFieldOfView());
    lens->SetStereo(source->GetStereoEyeOffset(), source->GetStereoFocalDistance());
    // The map's own framebuffer takes the viewport's proportions, whereas the corner of the window
    // also needs the window's pixel proportions.
    lens->SetAspectRatioScale((direct ? m_mapAspect : m_viewAspect) * source->GetAspectRatioScale());
    lens->SetMaxViewDistance(reflection ? r->GetReflectionMaxViewDistance() : r->GetRefractionMaxViewDistance());

    device->SetClearColor(reflection ? r->GetReflectionClearColor() : r->GetRefractionClearColor());
    // The renderer's flags and the fog are still untouched here, so a failure has only the
    // framebuffer to end; the keeper restores the viewport.
    if (!device->BeginScene(true, true, true))
    {
        if (direct) device->EndRTT();
        return false;
    }
    device->SetDrawParameter(&GFXDrawParameters::projectionFlip, device->GetPostEffectFlip());
    const float     height  = reflection ? r->GetReflectionHeightFogLevel() : r->GetRefractionHeightFogLevel();
    GFXFogSettings  fog     = device->GetFog();
    fog.density       = reflection ? r->GetReflectionFogDensity() : r->GetRefractionFogDensity();
    // Both distances come from the pre-pass camera, so its maximum view distance must already be
    // set. The near one is that camera's own and is not copied from the current camera.
    fog.nearDistance  = lens->GetMinViewDistance();
    fog.farDistance   = lens->GetMaxViewDistance();
    fog.color         = reflection ? r->GetReflectionFogColor() : r->GetRefractionFogColor();
    fog.heightLevel   = height;
    fog.distanceStart = 0.0f;
    device->SetFog(fog);
    const uint8_t heightFog = (reflection ? r->HasReflectionHeightFog() : r->HasRefractionHeightFog()) ? 1 : 0;
    // The first two arguments exclude each other: 0 and 1 with height fog, 1 and 0 without.
    m_renderer->SetFogCopies(heightFog ? 0 : 1, heightFog, 0, height, 1.0f, 0.0f);
    if (reflection)
        m_renderer->SetRenderingReflection(1);
    else
        m_renderer->SetRenderingRefraction(1);
    m_renderer->SetKeepDeviceFog(1);

    // Attached only while the scene renders. The camera outlives the frame and must not keep a
    // pointer to a map whose reflector may be destroyed.
    lens->SetRenderMap(map);
    if (reflection)
    {
        const Plane clip = GetReflectionClipPlane(plane, r->GetReflectedObjectsMaxSurfaceDistance());
        m_renderer->RenderScene(m_camera, &plane, &clip);
    }
    else
    {
        // Flipping all four signs keeps the same surface but swaps its sides: a point 3 behind the
        // reflector now has distance +3.
        const Plane back(-plane.a, -plane.b, -plane.c, -plane.d);
        m_renderer->RenderScene(m_camera, &back, nullptr);
    }
    lens->SetRenderMap(nullptr);
    m_renderer->SetKeepDeviceFog(0);
    // Clears both flags whichever was raised, so the main view does not render as a map.
    m_renderer->SetRenderingReflection(0);
    m_renderer->SetRenderingRefraction(0);
    device->SetDrawParameter(&GFXDrawParameters::projectionFlip, 0);
    device->EndScene();

    // The keeper acts only on return, so the corner viewport is still set during the copy.
    if (direct)
        device->EndRTT();
    else
        target->CopyToTexture(texture);
    return true;
}
