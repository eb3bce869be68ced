/*
 * Turns a camera's lens settings and its owner's transform into the matrices and frustum used for
 * drawing. Most setters only store values: UpdateProjection builds both projections from them and
 * ends in OnTransformChanged, which derives the view, the inverses and the frustum from the stored
 * projection. A lens, window or stereo change therefore shows after the next UpdateProjection,
 * while margins need only OnTransformChanged. The render map, distortion map and distortion mesh
 * each hold one counted reference, swapped through Replace. Load and Save share one field order,
 * in which later record versions append values.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
// The angle runs from the view axis to the edge, not from edge to edge: the view width at distance
// 1 is computed as 2 * tan(angle), about 0.81 for this default.
const float kDefaultFieldOfView = 0.38397243f; // 22 degrees
const float kMaxFocusRange      = 9999.0f;
const float kDegreesToRadians   = 0.017453292f;
const float kRadiansToDegrees   = 57.29578f;
const float kEpsilon            = 1e-6f;
const float kMaxUVOffset        = 64.0f;
const float kMaxUVScale         = 64.0f;

// A value that is not above the low end, NaN included, gives the low end: a NaN from a script
// must not reach the post-effect shaders.
float Clamp(float v, float lo, float hi) { return !(v > lo) ? lo : (v >= hi ? hi : v); }
float Clamp01(float v) { return Clamp(v, 0.0f, 1.0f); }
// The negated test also catches NaN, because every ordered comparison with NaN is false: -3 and
// NaN both give 0, while 12000 passes unchanged.
float NotNegative(float v) { return !(v > 0.0f) ? 0.0f : v; }

// Moves the slot's single counted reference from the old resource to the new one; either may be
// null. The early return for an equal pointer matters because the release comes first: if the slot
// held the last reference, the resource would be gone before AddRef.
template <typename T>
void Replace(T*& slot, T* resource)
{
    if (slot == resource) return;
    if (slot) slot->Release();
    slot = resource;
    if (resource) resource->AddRef();
}
}

// The view width and projection factor of 2 are only starting values; the first OnTransformChanged
// with an owner replaces them with values derived from the field of view.
ObjectCameraAttributes::ObjectCameraAttributes()
    : m_fieldOfView(kDefaultFieldOfView), m_aspectRatioScale(1.0f), m_minViewDistance(0.1f), m_maxViewDistance(1000.0f),
      m_unitViewWidth(2.0f), m_projectionFactor(2.0f), m_renderMap(nullptr), m_occlusionNextIndex(0), m_velocityBlur(0.0f),
      m_motionBlur(0.0f), m_depthBlur(0.0f), m_focusRangeMin(0.0f), m_focusRangeMax(kMaxFocusRange), m_distortionFactor(0.0f),
      m_distortionAmplitude(0.01f), m_distortionFrequency(0.15f), m_distortionTiling(1.0f), m_distortionMapFactor(0.0f),
      m_distortionMapAmplitude(0.01f), m_distortionMapType(kMapTypeUnknown), m_distortionMeshEnabled(1),
      m_distortionMeshClear(0), m_distortionMap(nullptr), m_distortionMesh(nullptr), m_stereoEyeOffset(0.0f),
      m_stereoFocalDistance(0.0f)
{
    std::memset(&m_frustum, 0, sizeof(m_frustum));
    for (Matrix44* m : {&m_projection, &m_view, &m_inverseView, &m_viewProjection, &m_inverseViewProjection, &m_extendedProjection})
        m->SetIdentity();
    m_occlusionFlags[0] = m_occlusionFlags[1] = 0;
    m_distortionUVOffset[0] = m_distortionUVOffset[1] = 0.0f;
    m_distortionUVScale[0] = m_distortionUVScale[1] = 1.0f;
    m_distortionAddressing[0] = m_distortionAddressing[1] = 0;
    m_distortionClearColor[0] = m_distortionClearColor[1] = m_distortionClearColor[2] = 0;
    // These corners mean the full view. UpdateProjection compares the window with the same four
    // numbers to decide whether a sub-window is in use.
    const float window[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    for (int i = 0; i < 4; ++i)
    {
        m_window[i]  = window[i];
        m_margins[i] = 0.0f;
    }
}

ObjectCameraAttributes::~ObjectCameraAttributes()
{
    SetRenderMap(nullptr);
    // Both distortion setters are called because each one clears the shared slot only when the map
    // type matches its own kind; at most one of the two releases anything.
    SetDistortionPixelMap(nullptr);
    SetDistortionTexture(nullptr);
    SetDistortionMesh(nullptr);
    ResetOcclusionState();
}

// ---- matrices ----

void ObjectCameraAttributes::UpdateProjection(float aspect, int rotation)
{
    // A quarter turn swaps the viewport's sides, so height / width is inverted: 0.5625 becomes
    // about 1.78. An aspect near zero gives 0 instead of a division by zero.
    if (rotation == 90 || rotation == -90) aspect = std::fabs(aspect) < kEpsilon ? 0.0f : 1.0f / aspect;
    const float fov = m_fieldOfView;
    const float n   = m_minViewDistance;
    const float f   = m_maxViewDistance;
    // The aspect scales the angle itself, not its tangent: 0.384 * 1 * 0.5625 gives about 0.216
    // radians.
    const float a   = fov * m_aspectRatioScale * aspect;
    const float fullWindow[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    bool windowed = false;
    for (int i = 0; i < 4; ++i)
        if (std::fabs(m_window[i] - fullWindow[i]) >= kEpsilon) windowed = true;
    // A sub-window takes precedence over stereo: while one is set, the eye offset has no effect on
    // the projections.
    if (windowed)
    {
        m_projection.SetSubWindowPerspective(a, fov, n, f, m_window[0], m_window[1], m_window[2], m_window[3]);
        // The extended projection repeats the same lens with the far distance doubled, so the
        // default 1000 becomes 2000. Each branch must build both matrices with otherwise equal
        // arguments.
        m_extendedProjection.SetSubWindowPerspective(a, fov, n, 2.0f * f, m_window[0], m_window[1], m_window[2], m_window[3]);
    }
    else if (std::fabs(m_stereoEyeOffset) < kEpsilon)
    {
        m_projection.SetPerspectiveProjection(a, fov, n, f, false);
        m_extendedProjection.SetPerspectiveProjection(a, fov, n, 2.0f * f, false);
    }
    else
    {
        // The eye offset is multiplied by the near distance before it is passed on: with near at
        // 0.1, an offset of 0.03 becomes 0.003.
        m_projection.SetOffAxisPerspective(a, fov, n, f, n * m_stereoEyeOffset, m_stereoFocalDistance);
        m_extendedProjection.SetOffAxisPerspective(a, fov, n, 2.0f * f, n * m_stereoEyeOffset, m_stereoFocalDistance);
    }
    // A rotation other than 90, -90 or 180 leaves the angle at 0 and skips the turn.
    float angle = 0.0f;
    if (rotation == 90) angle = 1.5707964f;
    else if (rotation == -90) angle = -1.5707964f;
    else if (rotation == 180) angle = 3.1415927f;
    if (angle != 0.0f)
    {
        Quaternion q;
        q.SetFromEulerAngles(0.0f, 0.0f, angle);
        Matrix44 turn;
        turn.SetTranslationRotation(Vector3(0.0f, 0.0f, 0.0f), q);
        // The copies keep the factors intact while Multiply writes its result into the members.
        // The turn stands on the left, so it acts after the projection and rotates the projected
        // image.
        const Matrix44 projection = m_projection, extended = m_extendedProjection;
        m_projection.Multiply(turn, projection);
        m_extendedProjection.Multiply(turn, extended);
    }
    // The view-projection, its inverse and the frustum still come from the old projection at this
    // point. Without an owner this call returns at once and only the two projections have changed.
    OnTransformChanged();
}

// Works strictly in order, since each result feeds a later one: view, inverse view,
// view-projection and its inverse, then the frustum, and the margins last. The projection is used
// as stored, not rebuilt.
void ObjectCameraAttributes::OnTransformChanged()
{
    Object* owner = GetOwner();
    if (!owner) return;
    Transform&       transform = owner->GetTransform();
    const Quaternion q         = transform.GetGlobalRotation();
    const Vector3    t         = transform.GetGlobalTranslation();
    // The placement inverted: the rotation undone, then the position, turned by that same
    // rotation, taken back to the origin. (RotateVector applies the opposite turn to the
    // matrix's, so it cannot give the translation here.)
    m_view.SetTranslationRotation(Vector3(0.0f, 0.0f, 0.0f), q.GetConjugate());
    // The matrix holds only the rotation here, so this gives the turned position; its negative
    // then becomes the translation. An unrotated camera at (0, 0, 5) gets (0, 0, -5), which takes
    // its own position to the origin. Elements 12 to 14 must be filled after this call, or they
    // would enter the result.
    const Vector3 back = m_view.TransformVector(t);
    m_view.m[12] = -back.x;
    m_view.m[13] = -back.y;
    m_view.m[14] = -back.z;
    const Vector3& scale = transform.GetScale();
    // Each axis column is multiplied by its own scale component, while the translation column
    // stays as set above. A scale of 1 changes nothing.
    for (int i = 0; i < 3; ++i)
    {
        m_view.m[i] *= scale.x;
        m_view.m[4 + i] *= scale.y;
        m_view.m[8 + i] *= scale.z;
    }
    m_inverseView.SetInverse(m_view);
    m_viewProjection.Multiply(m_projection, m_view);
    m_inverseViewProjection.SetInverse(m_viewProjection);
    // At 22 degrees the width is about 0.808 and the factor about 1.24. A field of view of 0 gives
    // a width of 0, and the factor is then set to 0 instead of dividing.
    m_unitViewWidth    = 2.0f * std::tan(m_fieldOfView);
    m_projectionFactor = std::fabs(m_unitViewWidth) < kEpsilon ? 0.0f : 1.0f / m_unitViewWidth;
    m_frustum.BuildFromMatrices(m_view, m_projection);
    // The order must match the margins array: left, right, top, bottom.
    const int planes[4] = {Frustum::kLeft, Frustum::kRight, Frustum::kTop, Frustum::kBottom};
    // Margins of zero or less are ignored, and the near and far planes are not moved. The planes
    // were rebuilt just above, so repeated calls do not add the margins up.
    for (int i = 0; i < 4; ++i)
        if (m_margins[i] > kEpsilon) m_frustum.planes[planes[i]].d += m_margins[i];
}

// Gives a zero-size box at the world origin, whatever the owner's position, and reports success.
bool ObjectCameraAttributes::GetBoundingBox(BoundingBox& box)
{
    box = BoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return true;
}

// Runs on entering a scene and on destruction. The candidates are plain object pointers and the
// tables are keyed by object addresses, so entries kept from an earlier scene could name objects
// that no longer exist. The resume index and the in-flight flag must fall with the lists they
// describe.
void ObjectCameraAttributes::ResetOcclusionState()
{
    // The queries belong to the device; the OpenGL ES 2.0 device has none to give back.
    m_occlusionQueries.RemoveAll(true);
    m_occlusionCandidates.RemoveAll(true);
    m_occlusionTables[0].Empty();
    m_occlusionTables[1].Empty();
    m_occlusionNextIndex = 0;
    m_occlusionFlags[0] = m_occlusionFlags[1] = 0;
}

// ---- lens and settings ----

float ObjectCameraAttributes::GetFieldOfViewDegrees() const { return m_fieldOfView * kRadiansToDegrees; }
// Stored in radians and without a range check: 45 degrees becomes about 0.785.
void  ObjectCameraAttributes::SetFieldOfViewDegrees(float degrees) { m_fieldOfView = degrees * kDegreesToRadians; }
// The clamp belongs to the setters alone: 1.7 is stored as 1 and NaN as 0, but Load and CopyFrom
// write the fields directly.
void  ObjectCameraAttributes::SetVelocityBlurFactor(float v) { m_velocityBlur = Clamp01(v); }
void  ObjectCameraAttributes::SetMotionBlurFactor(float v) { m_motionBlur = Clamp01(v); }
void  ObjectCameraAttributes::SetDepthBlurFactor(float v) { m_depthBlur = Clamp01(v); }

// The ends are treated independently and not ordered: a call with 50 and 10 stores exactly that.
void ObjectCameraAttributes::SetDepthBlurFocusRange(float min, float max)
{
    SetDepthBlurFocusRangeMin(min);
    SetDepthBlurFocusRangeMax(max);
}

void ObjectCameraAttributes::SetDepthBlurFocusRangeMin(float min) { m_focusRangeMin = NotNegative(min); }
void ObjectCameraAttributes::SetDepthBlurFocusRangeMax(float max) { m_focusRangeMax = NotNegative(max); }

void ObjectCameraAttributes::SetDistortionFactor(float v) { m_distortionFactor = Clamp01(v); }
void ObjectCameraAttributes::SetDistortionAmplitude(float v) { m_distortionAmplitude = Clamp01(v); }
void ObjectCameraAttributes::SetDistortionMapFactor(float v) { m_distortionMapFactor = Clamp01(v); }
void ObjectCameraAttributes::SetDistortionMapAmplitude(float v) { m_distortionMapAmplitude = Clamp01(v); }

void ObjectCameraAttributes::SetDistortionMapUVOffset(float u, float v)
{
    // NaN gives the low end here, which is -64 and not 0; 100 becomes 64.
    m_distortionUVOffset[0] = Clamp(u, -kMaxUVOffset, kMaxUVOffset);
    m_distortionUVOffset[1] = Clamp(v, -kMaxUVOffset, kMaxUVOffset);
}

void ObjectCameraAttributes::SetDistortionMapUVScale(float u, float v)
{
    // Unlike the offset, the scale has 0 as its low end, so negative values and NaN become 0.
    m_distortionUVScale[0] = Clamp(u, 0.0f, kMaxUVScale);
    m_distortionUVScale[1] = Clamp(v, 0.0f, kMaxUVScale);
}

void ObjectCameraAttributes::SetDistortionMeshClear(bool clear, uint8_t r, uint8_t g, uint8_t b)
{
    SetDistortionMeshClearFlag(clear);
    SetDistortionMeshClearColor(r, g, b);
}

void ObjectCameraAttributes::SetDistortionMeshClearColor(uint8_t r, uint8_t g, uint8_t b)
{
    m_distortionClearColor[0] = r;
    m_distortionClearColor[1] = g;
    m_distortionClearColor[2] = b;
}

// The corners are stored as given, without ordering or clamping. Passing 0, 0, 1, 1 returns to the
// full view at the next UpdateProjection.
void ObjectCameraAttributes::SetWindow(float x0, float y0, float x1, float y1)
{
    m_window[0] = x0;
    m_window[1] = y0;
    m_window[2] = x1;
    m_window[3] = y1;
}

// An eye offset of 0 selects the ordinary perspective again, and the focal distance is then not
// used.
void ObjectCameraAttributes::SetStereo(float eyeOffset, float focalDistance)
{
    m_stereoEyeOffset     = eyeOffset;
    m_stereoFocalDistance = focalDistance;
}

void ObjectCameraAttributes::SetFrustumMargins(float left, float right, float top, float bottom)
{
    m_margins[0] = left;
    m_margins[1] = right;
    m_margins[2] = top;
    m_margins[3] = bottom;
}

// ---- resources ----

void ObjectCameraAttributes::SetRenderMap(GFXRenderMap* map) { Replace(m_renderMap, map); }
void ObjectCameraAttributes::SetDistortionMesh(GFXMesh* mesh) { Replace(m_distortionMesh, mesh); }

GFXTexture* ObjectCameraAttributes::GetDistortionTexture() const
{
    // The map type is what makes this downcast valid, as static_cast checks nothing at run time.
    // The type and the pointer must therefore change together.
    return m_distortionMapType == kMapTypeTexture ? static_cast<GFXTexture*>(m_distortionMap) : nullptr;
}

GFXPixelMap* ObjectCameraAttributes::GetDistortionPixelMap() const
{
    return m_distortionMapType == kMapTypePixelMap ? static_cast<GFXPixelMap*>(m_distortionMap) : nullptr;
}

void ObjectCameraAttributes::SetDistortionTexture(GFXTexture* texture)
{
    if (texture && GetDistortionTexture() == texture) return;
    // A null request clears only a texture: if the slot holds a pixel map, it stays.
    if (!texture && m_distortionMapType != kMapTypeTexture) return;
    // Converted to the base pointer first, because Replace needs the slot and the new value to
    // have the same pointer type.
    Resource* resource = texture;
    Replace(m_distortionMap, resource);
    m_distortionMapType = texture ? kMapTypeTexture : kMapTypeUnknown;
}

// Mirrors SetDistortionTexture for the other kind. Replacing a texture with a pixel map releases
// the texture and changes the type, after which GetDistortionTexture returns null.
void ObjectCameraAttributes::SetDistortionPixelMap(GFXPixelMap* pixelMap)
{
    if (pixelMap && GetDistortionPixelMap() == pixelMap) return;
    if (!pixelMap && m_distortionMapType != kMapTypePixelMap) return;
    Resource* resource = pixelMap;
    Replace(m_distortionMap, resource);
    m_distortionMapType = pixelMap ? kMapTypePixelMap : kMapTypeUnknown;
}

// Copies the lens, the render map, the blur values and the distortion numbers. The aspect ratio
// scale, distortion map and mesh, window, stereo values and margins stay this camera's own, and
// the matrices are not rebuilt here.
bool ObjectCameraAttributes::CopyFrom(const Object& source)
{
    const ObjectCameraAttributes* other = source.GetCameraAttributes();
    // A source without a camera, or this camera itself, counts as success and changes nothing.
    if (!other || other == this) return true;
    m_fieldOfView     = other->m_fieldOfView;
    m_minViewDistance = other->m_minViewDistance;
    m_maxViewDistance = other->m_maxViewDistance;
    // Goes through the setter so that this camera takes its own reference and releases its former
    // map; a plain assignment would leave two owners sharing one count.
    SetRenderMap(other->m_renderMap);
    m_velocityBlur           = other->m_velocityBlur;
    m_motionBlur             = other->m_motionBlur;
    m_depthBlur              = other->m_depthBlur;
    m_focusRangeMin          = other->m_focusRangeMin;
    m_focusRangeMax          = other->m_focusRangeMax;
    m_distortionFactor       = other->m_distortionFactor;
    m_distortionAmplitude    = other->m_distortionAmplitude;
    m_distortionFrequency    = other->m_distortionFrequency;
    m_distortionTiling       = other->m_distortionTiling;
    m_distortionMapFactor    = other->m_distortionMapFactor;
    m_distortionMapAmplitude = other->m_distortionMapAmplitude;
    for (int i = 0; i < 2; ++i)
    {
        m_distortionUVOffset[i]   = other->m_distortionUVOffset[i];
        m_distortionUVScale[i]    = other->m_distortionUVScale[i];
        m_distortionAddressing[i] = other->m_distortionAddressing[i];
    }
    return true;
}

bool ObjectCameraAttributes::CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool)
{
    // The render map is the only resource offered; the distortion map and mesh are not listed.
    if (kindFilter != kResourceTypeAll && kindFilter != kResourceTypeRenderMap) return false;
    if (!m_renderMap || (onlyModified && !m_renderMap->IsModified())) return false;
    return list.AddUnique(kResourceTypeRenderMap, m_renderMap->GetName());
}

// ---- the record block ----

bool ObjectCameraAttributes::Load(File& file, uint8_t version)
{
    if (!file.BeginReadSection()) return false;
    // Values that a record's version lacks keep what the camera already holds. Version 20 supplies
    // only these three, version 30 adds the map name, version 36 the blur and distortion values,
    // and version 39 the velocity blur.
    if (version > 18) file.ReadFloat(m_fieldOfView).ReadFloat(m_minViewDistance).ReadFloat(m_maxViewDistance);
    if (version > 26)
    {
        String name;
        file.ReadString(name, file.GetSectionSize());
        // An empty name leaves the present render map in place; only a name that cannot be loaded
        // clears it.
        if (!name.IsEmpty() && !file.HasError())
        {
            Kernel&          kernel  = Kernel::GetInstance();
            ResourceFactory* factory = kernel.GetResourceFactory();
            // The name is joined directly to the current load path; no separator is added here.
            String           path(kernel.GetCurrentLoadPath());
            path.Append(name);
            Resource* map = factory ? factory->GetResource(kResourceTypeRenderMap, path) : nullptr;
            if (map)
            {
                // The camera must take its reference before the factory's is released, or the map
                // could be destroyed in between. If the same map is already set, Replace does
                // nothing and the release still balances the count.
                SetRenderMap(static_cast<GFXRenderMap*>(map));
                map->Release(); // the camera keeps its own reference
            }
            else
            {
                // A missing map is not a failed load: the slot is cleared, a warning is logged and
                // reading goes on with the next field.
                SetRenderMap(nullptr);
                Log::WarningF(kLogChannelLoadSave, "Could not load render map : '%s'", name.Chars());
            }
        }
    }
    if (version > 35)
    {
        file.ReadFloat(m_motionBlur).ReadFloat(m_depthBlur).ReadFloat(m_focusRangeMin).ReadFloat(m_focusRangeMax);
        file.ReadFloat(m_distortionFactor).ReadFloat(m_distortionAmplitude).ReadFloat(m_distortionFrequency);
        file.ReadFloat(m_distortionTiling);
        // Caps a loaded far end, so 20000 becomes 9999; the near end is kept as read.
        if (m_focusRangeMax > kMaxFocusRange) m_focusRangeMax = kMaxFocusRange;
    }
    if (version > 38) file.ReadFloat(m_velocityBlur);
    file.EndReadSection();
    return true;
}

bool ObjectCameraAttributes::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    // The order must match the reads in Load field by field, since nothing in the block names a
    // field.
    file.WriteFloat(m_fieldOfView).WriteFloat(m_minViewDistance).WriteFloat(m_maxViewDistance);
    // Without a map an empty string is still written, so that the values after it keep their
    // place.
    file.WriteString(m_renderMap ? m_renderMap->GetName() : String());
    file.WriteFloat(m_motionBlur).WriteFloat(m_depthBlur).WriteFloat(m_focusRangeMin).WriteFloat(m_focusRangeMax);
    file.WriteFloat(m_distortionFactor).WriteFloat(m_distortionAmplitude).WriteFloat(m_distortionFrequency);
    file.WriteFloat(m_distortionTiling).WriteFloat(m_velocityBlur);
    return file.EndWriteSection();
}
