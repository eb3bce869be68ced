#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Camera.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Application.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Color.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

// The camera objects of a scene: lens, clip distances, post-effect settings, the distortion
// map and mesh, and points taken between world space and the camera's picture. Every entry
// acts only on an object with the camera kind; anything else makes a setter do nothing and a
// getter give its neutral result. Values are stored as given or with the attribute's clamps,
// and take effect when the projection or view is next rebuilt.
namespace
{
typedef AIScriptAPI::Call Call;
typedef AIScriptAPI_Application::Viewport Viewport;

// A camera drawing into a render map draws a square picture of its own.
constexpr float kRenderMapRatio = 1.0f;
// A narrower viewport has no picture worth a projection.
constexpr float kSmallestViewportWidth = 0.001f;
// The map types a script names (the low byte of its number).
constexpr uint32_t kMapTypeMask = 0xFF;

ObjectCameraAttributes* CameraOf(Call& call)
{
    Object* object = call.GetObject(0, ObjectAttributes::kTypeCamera);
    return object ? object->GetCameraAttributes() : nullptr;
}

// ---- plain values

template <float (ObjectCameraAttributes::*get)() const>
void GetValue(Call& call)
{
    const ObjectCameraAttributes* camera = CameraOf(call);
    call.PutNumber(camera ? (camera->*get)() : 0.0f);
}

template <void (ObjectCameraAttributes::*set)(float)>
void SetValue(Call& call)
{
    if (ObjectCameraAttributes* camera = CameraOf(call)) (camera->*set)(call.GetNumber(1));
}

template <const float* (ObjectCameraAttributes::*get)() const>
void GetPair(Call& call)
{
    const ObjectCameraAttributes* camera = CameraOf(call);
    const float*                  pair   = camera ? (camera->*get)() : nullptr;
    call.PutNumber(pair ? pair[0] : 0.0f);
    call.PutNumber(pair ? pair[1] : 0.0f);
}

template <void (ObjectCameraAttributes::*set)(float, float)>
void SetPair(Call& call)
{
    if (ObjectCameraAttributes* camera = CameraOf(call)) (camera->*set)(call.GetNumber(1), call.GetNumber(2));
}

void GetAspectRatioScale(Call& call)
{
    const ObjectCameraAttributes* camera = CameraOf(call);
    call.PutNumber(camera ? camera->GetAspectRatioScale() : 1.0f);
}

void SetFrustumMargins(Call& call)
{
    if (ObjectCameraAttributes* camera = CameraOf(call))
        camera->SetFrustumMargins(call.GetNumber(1), call.GetNumber(2), call.GetNumber(3), call.GetNumber(4));
}

void SetDistortionMapAddressingMode(Call& call)
{
    if (ObjectCameraAttributes* camera = CameraOf(call))
        camera->SetDistortionMapAddressingMode(uint8_t(call.GetUnsigned(1)), uint8_t(call.GetUnsigned(2)));
}

void GetDistortionMapAddressingMode(Call& call)
{
    const ObjectCameraAttributes* camera = CameraOf(call);
    const uint8_t*                modes  = camera ? camera->GetDistortionMapAddressingMode() : nullptr;
    call.PutUnsigned(modes ? modes[0] : 0);
    call.PutUnsigned(modes ? modes[1] : 0);
}

void EnableDistortionMesh(Call& call)
{
    if (ObjectCameraAttributes* camera = CameraOf(call)) camera->SetDistortionMeshEnabled(call.GetBoolean(1));
}

void SetDistortionMeshClearFlag(Call& call)
{
    if (ObjectCameraAttributes* camera = CameraOf(call)) camera->SetDistortionMeshClearFlag(call.GetBoolean(1));
}

void SetDistortionMeshClearColor(Call& call)
{
    if (ObjectCameraAttributes* camera = CameraOf(call))
        camera->SetDistortionMeshClearColor(Color::ChannelToByte(call.GetNumber(1)), Color::ChannelToByte(call.GetNumber(2)),
                                            Color::ChannelToByte(call.GetNumber(3)));
}

// ---- the picture

// Rebuilds the camera's projection for the picture it now draws: the main render target's
// viewport ratio (height over width, divided by the display's aspect factor), or 1 for a
// camera drawing into a render map, on the screen's rotation. Without a picture to measure the
// camera keeps the matrices and planes it has. Gives the screen's rotation, for the caller to
// undo.
int16_t RefreshProjection(ObjectCameraAttributes& camera)
{
    const Viewport v = AIScriptAPI_Application::GetMainViewport();
    if (camera.GetRenderMap()) camera.UpdateProjection(kRenderMapRatio, v.rotation);
    else if (v.hasTarget && v.surfaceWidth != 0.0f && v.surfaceHeight != 0.0f && !(v.width < kSmallestViewportWidth))
    {
        const float high = v.surfaceHeight * v.height;
        const float wide = v.width * v.surfaceWidth;
        camera.UpdateProjection(high / wide / v.aspectFactor, v.rotation);
    }
    return v.rotation;
}

void ProjectPoint(Call& call)
{
    const Vector3           point  = call.GetVector(1);
    ObjectCameraAttributes* camera = CameraOf(call);
    if (!camera) return call.PutVector(Vector3(0.0f, 0.0f, 0.0f));
    const int16_t rotation = RefreshProjection(*camera);
    const Vector3 p        = camera->GetViewProjection().ProjectPoint(point);
    // The projection turned the picture with the screen; the script wants it upright.
    if (rotation == 90) call.PutVector(Vector3(-p.y, p.x, p.z));
    else if (rotation == 180) call.PutVector(Vector3(-p.x, -p.y, p.z));
    else if (rotation == -90) call.PutVector(Vector3(p.y, -p.x, p.z));
    else call.PutVector(p);
}

void UnprojectPoint(Call& call)
{
    Vector3                 p      = call.GetVector(1);
    ObjectCameraAttributes* camera = CameraOf(call);
    if (!camera) return call.PutVector(Vector3(0.0f, 0.0f, 0.0f));
    const int16_t rotation = RefreshProjection(*camera);
    const float   x = p.x, y = p.y;
    if (rotation == 90) p = Vector3(y, -x, p.z);
    else if (rotation == 180) p = Vector3(-x, -y, p.z);
    else if (rotation == -90) p = Vector3(-y, x, p.z);
    call.PutVector(camera->GetInverseViewProjection().ProjectPoint(p));
}

// Against every plane, right, left, bottom, top, far and near: a point on a plane is inside, a
// sphere only touching one from outside is not.
bool IsInFrustum(const Frustum& frustum, const Vector3& centre, float radius, bool sphere)
{
    for (const Plane& plane : frustum.planes)
    {
        const float d = plane.GetDistance(centre);
        if (sphere ? d <= -radius : d < 0.0f) return false;
    }
    return true;
}

void IsPointInFrustum(Call& call)
{
    const Vector3           point  = call.GetVector(1);
    ObjectCameraAttributes* camera = CameraOf(call);
    if (!camera) return call.PutBoolean(false);
    RefreshProjection(*camera);
    call.PutBoolean(IsInFrustum(camera->GetFrustum(), point, 0.0f, false));
}

void IsSphereInFrustum(Call& call)
{
    const Vector3           centre = call.GetVector(1);
    ObjectCameraAttributes* camera = CameraOf(call);
    if (!camera) return call.PutBoolean(false);
    RefreshProjection(*camera);
    call.PutBoolean(IsInFrustum(camera->GetFrustum(), centre, call.GetNumber(4), true));
}

// ---- the distortion map and mesh

void SetDistortionMap(Call& call)
{
    ObjectCameraAttributes* camera = CameraOf(call);
    if (!camera) return;
    const char* name = call.GetText(1);
    if (!name || !*name)
    {
        // Whichever kind the map is.
        camera->SetDistortionTexture(nullptr);
        camera->SetDistortionPixelMap(nullptr);
        return;
    }
    const uint32_t type = call.GetUnsigned(2) & kMapTypeMask;
    if (type != ObjectCameraAttributes::kMapTypeTexture && type != ObjectCameraAttributes::kMapTypePixelMap) return;
    const bool texture  = type == ObjectCameraAttributes::kMapTypeTexture;
    Resource*  resource = AIScriptAPI::RequestResource(texture ? kResourceTypeTexture : kResourceTypePixelMap, name);
    if (!resource) return;
    if (texture) camera->SetDistortionTexture(static_cast<GFXTexture*>(resource));
    else camera->SetDistortionPixelMap(static_cast<GFXPixelMap*>(resource));
    // The camera keeps its own reference.
    resource->Release();
}

void CreateDistortionMesh(Call& call)
{
    ObjectCameraAttributes* camera = CameraOf(call);
    if (!camera) return call.PutNil();
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    GFXMesh* mesh = factory ? static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh)) : nullptr;
    // The previous mesh goes now; when it was the camera's alone, its handles name nothing.
    camera->SetDistortionMesh(mesh);
    if (!mesh) return call.PutNil();
    // The camera holds the only reference: the handle names the mesh without holding one.
    mesh->Release();
    call.PutNewHandle(AIScriptHost::kHandleMesh, mesh);
}

void GetDistortionMesh(Call& call)
{
    const ObjectCameraAttributes* camera = CameraOf(call);
    call.PutNewHandle(AIScriptHost::kHandleMesh, camera ? camera->GetDistortionMesh() : nullptr);
}

// The operations the generated records bind.
void SetFieldOfView(Call& call) { SetValue<&ObjectCameraAttributes::SetFieldOfViewDegrees>(call); }
void GetFieldOfView(Call& call) { GetValue<&ObjectCameraAttributes::GetFieldOfViewDegrees>(call); }
void SetMinViewDistance(Call& call) { SetValue<&ObjectCameraAttributes::SetMinViewDistance>(call); }
void GetMinViewDistance(Call& call) { GetValue<&ObjectCameraAttributes::GetMinViewDistance>(call); }
void SetMaxViewDistance(Call& call) { SetValue<&ObjectCameraAttributes::SetMaxViewDistance>(call); }
void GetMaxViewDistance(Call& call) { GetValue<&ObjectCameraAttributes::GetMaxViewDistance>(call); }
void SetAspectRatioScale(Call& call) { SetValue<&ObjectCameraAttributes::SetAspectRatioScale>(call); }
void SetMotionBlurFactor(Call& call) { SetValue<&ObjectCameraAttributes::SetMotionBlurFactor>(call); }
void GetMotionBlurFactor(Call& call) { GetValue<&ObjectCameraAttributes::GetMotionBlurFactor>(call); }
void SetVelocityBlurFactor(Call& call) { SetValue<&ObjectCameraAttributes::SetVelocityBlurFactor>(call); }
void GetVelocityBlurFactor(Call& call) { GetValue<&ObjectCameraAttributes::GetVelocityBlurFactor>(call); }
void SetDepthBlurFactor(Call& call) { SetValue<&ObjectCameraAttributes::SetDepthBlurFactor>(call); }
void GetDepthBlurFactor(Call& call) { GetValue<&ObjectCameraAttributes::GetDepthBlurFactor>(call); }
void SetDepthBlurFocusRangeMin(Call& call) { SetValue<&ObjectCameraAttributes::SetDepthBlurFocusRangeMin>(call); }
void GetDepthBlurFocusRangeMin(Call& call) { GetValue<&ObjectCameraAttributes::GetDepthBlurFocusRangeMin>(call); }
void SetDepthBlurFocusRangeMax(Call& call) { SetValue<&ObjectCameraAttributes::SetDepthBlurFocusRangeMax>(call); }
void GetDepthBlurFocusRangeMax(Call& call) { GetValue<&ObjectCameraAttributes::GetDepthBlurFocusRangeMax>(call); }
void SetDistortionFactor(Call& call) { SetValue<&ObjectCameraAttributes::SetDistortionFactor>(call); }
void GetDistortionFactor(Call& call) { GetValue<&ObjectCameraAttributes::GetDistortionFactor>(call); }
void SetDistortionAmplitude(Call& call) { SetValue<&ObjectCameraAttributes::SetDistortionAmplitude>(call); }
void GetDistortionAmplitude(Call& call) { GetValue<&ObjectCameraAttributes::GetDistortionAmplitude>(call); }
void SetDistortionFrequency(Call& call) { SetValue<&ObjectCameraAttributes::SetDistortionFrequency>(call); }
void GetDistortionFrequency(Call& call) { GetValue<&ObjectCameraAttributes::GetDistortionFrequency>(call); }
void SetDistortionTiling(Call& call) { SetValue<&ObjectCameraAttributes::SetDistortionTiling>(call); }
void GetDistortionTiling(Call& call) { GetValue<&ObjectCameraAttributes::GetDistortionTiling>(call); }
void SetDistortionMapFactor(Call& call) { SetValue<&ObjectCameraAttributes::SetDistortionMapFactor>(call); }
void GetDistortionMapFactor(Call& call) { GetValue<&ObjectCameraAttributes::GetDistortionMapFactor>(call); }
void SetDistortionMapAmplitude(Call& call) { SetValue<&ObjectCameraAttributes::SetDistortionMapAmplitude>(call); }
void GetDistortionMapAmplitude(Call& call) { GetValue<&ObjectCameraAttributes::GetDistortionMapAmplitude>(call); }
void SetDistortionMapUVOffset(Call& call) { SetPair<&ObjectCameraAttributes::SetDistortionMapUVOffset>(call); }
void GetDistortionMapUVOffset(Call& call) { GetPair<&ObjectCameraAttributes::GetDistortionMapUVOffset>(call); }
void SetDistortionMapUVScale(Call& call) { SetPair<&ObjectCameraAttributes::SetDistortionMapUVScale>(call); }
void GetDistortionMapUVScale(Call& call) { GetPair<&ObjectCameraAttributes::GetDistortionMapUVScale>(call); }
} // namespace

// The generated records bind every entry of the package to the operations above.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_CameraRecords.h"
