#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
// Three planes meeting at a point less sharply than this leave the corner at the origin.
constexpr float kMinCornerDeterminant = 1e-6f;

Vector3 Normal(const Plane& p) { return Vector3(p.a, p.b, p.c); }

// The point where the three planes meet, or the origin when they do not meet in one point.
Vector3 Corner(const Plane& p1, const Plane& p2, const Plane& p3)
{
    const Vector3 n23 = Vector3::Cross(Normal(p2), Normal(p3));
    const float   det = Vector3::Dot(Normal(p1), n23);
    if (std::fabs(det) < kMinCornerDeterminant) return Vector3(0.0f, 0.0f, 0.0f);
    const Vector3 n31 = Vector3::Cross(Normal(p3), Normal(p1));
    const Vector3 n12 = Vector3::Cross(Normal(p1), Normal(p2));
    return (n23 * p1.d + n31 * p2.d + n12 * p3.d) * (-1.0f / det);
}
}

ObjectProjectorAttributes::ObjectProjectorAttributes()
    : m_flags(0), m_clipMask(kDefaultClipMask), m_deviceByte(0), m_mapType(0), m_minClipDistance(0.1f),
      m_maxClipDistance(50.0f), m_aspectRatio(1.0f), m_fieldOfView(kDefaultFieldOfView), m_orthographicSize(2.0f),
      m_color(kDefaultColor), m_map(nullptr)
{
    m_projection.SetIdentity();
    // Never built: every plane (0, 1, 0, 0), whose corners all fall on the origin.
    for (Plane& p : m_frustum.planes) p = Plane(0.0f, 1.0f, 0.0f, 0.0f);
}

ObjectProjectorAttributes::~ObjectProjectorAttributes() { ReleaseMap(); }

bool ObjectProjectorAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectProjectorAttributes::Save(File& file) { return WriteEmptyBlock(file); }

void ObjectProjectorAttributes::OnAttached() { UpdateProjection(); }

void ObjectProjectorAttributes::OnTransformChanged()
{
    if (Object* owner = GetOwner()) m_frustum.BuildFromMatrices(owner->GetTransform().GetInverseGlobalMatrix(), m_projection);
}

void ObjectProjectorAttributes::UpdateProjection()
{
    if (m_flags & kFlagOrthographic)
    {
        const float h = m_orthographicSize * 0.5f;
        m_projection.SetOrthographicProjection(Vector2(-h * m_aspectRatio, -h), Vector2(h * m_aspectRatio, h),
                                               m_minClipDistance, m_maxClipDistance, false);
    }
    else
        m_projection.SetPerspectiveProjection(m_fieldOfView * m_aspectRatio, m_fieldOfView, m_minClipDistance,
                                              m_maxClipDistance, false);
    OnTransformChanged();
}

bool ObjectProjectorAttributes::GetBoundingBox(BoundingBox& box)
{
    const Plane* p = m_frustum.planes;
    const Plane& left = p[Frustum::kLeft];
    const Plane& right = p[Frustum::kRight];
    const Plane& bottom = p[Frustum::kBottom];
    const Plane& top = p[Frustum::kTop];
    const Plane& nearPlane = p[Frustum::kNear];
    const Plane& farPlane = p[Frustum::kFar];
    const Vector3 corners[8] = {
        Corner(left, bottom, nearPlane), Corner(right, bottom, nearPlane), Corner(right, top, nearPlane),
        Corner(left, top, nearPlane),    Corner(left, bottom, farPlane),   Corner(right, bottom, farPlane),
        Corner(right, top, farPlane),    Corner(left, top, farPlane),
    };
    box = BoundingBox(corners[0], corners[0]);
    for (const Vector3& c : corners)
    {
        box.min = Vector3(std::fmin(box.min.x, c.x), std::fmin(box.min.y, c.y), std::fmin(box.min.z, c.z));
        box.max = Vector3(std::fmax(box.max.x, c.x), std::fmax(box.max.y, c.y), std::fmax(box.max.z, c.z));
    }
    return true;
}

void ObjectProjectorAttributes::ReleaseMap()
{
    if (m_map) m_map->Release();
    m_map     = nullptr;
    m_mapType = kMapTypeUnknown;
}

void ObjectProjectorAttributes::SetMapTexture(GFXTexture* texture)
{
    if (texture && texture == m_map) return;
    ReleaseMap();
    if (!texture) return;
    texture->AddRef();
    m_map     = texture;
    m_mapType = kMapTypeTexture;
}

void ObjectProjectorAttributes::SetFlags(uint32_t flags)
{
    const bool kindChanged = ((flags ^ m_flags) & kFlagOrthographic) != 0;
    m_flags                = flags;
    if (kindChanged) ProjectionChanged();
}

void ObjectProjectorAttributes::SetClipMaskBit(uint8_t bit, bool on)
{
    if (bit >= 32) return;
    const uint32_t mask = on ? (uint32_t(m_clipMask) | (1u << bit)) : (uint32_t(m_clipMask) & ~(1u << bit));
    m_clipMask          = uint16_t(mask);
}

void ObjectProjectorAttributes::SetFieldOfView(float radians)
{
    m_fieldOfView = radians >= kMaxFieldOfView ? kMaxFieldOfView : (radians <= kMinFieldOfView ? kMinFieldOfView : radians);
    ProjectionChanged();
}

void ObjectProjectorAttributes::SetMinClipDistance(float distance)
{
    m_minClipDistance = distance <= kMinClipDistance ? kMinClipDistance : distance;
    ProjectionChanged();
}

void ObjectProjectorAttributes::SetMaxClipDistance(float distance)
{
    m_maxClipDistance = distance;
    ProjectionChanged();
}

void ObjectProjectorAttributes::SetAspectRatio(float ratio)
{
    m_aspectRatio = ratio;
    ProjectionChanged();
}

void ObjectProjectorAttributes::SetOrthographicSize(float size)
{
    m_orthographicSize = size;
    ProjectionChanged();
}

void ObjectProjectorAttributes::SetOrthographic(bool on)
{
    m_flags = on ? (m_flags | kFlagOrthographic) : (m_flags & ~uint32_t(kFlagOrthographic));
    ProjectionChanged();
}

void ObjectProjectorAttributes::ProjectionChanged()
{
    UpdateProjection();
    if (Object* owner = GetOwner()) owner->InvalidateBoundingVolumes(true, false);
}
