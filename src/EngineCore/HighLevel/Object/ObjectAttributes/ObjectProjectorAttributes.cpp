/*
 * Keeps a projector's lens settings and map, and derives from them first a projection matrix, then
 * a frustum placed by the owner's transform. A change to a lens setting runs through
 * ProjectionChanged, which rebuilds both and then tells the owner that its bounds are stale; a
 * moved owner needs only the frustum rebuilt. The bounding box is read back from the frustum
 * planes, so it is only as current as the last build. The map and its type are handled as a pair,
 * with one counted reference held on the map.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/AttributeBlockReader.h"
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"

namespace
{
constexpr uint8_t kLastNoBlock    = 37; // records up to it hold no projector block
constexpr uint8_t kLastNoClipMask = 46;

// Three planes meeting at a point less sharply than this leave the corner at the origin.
constexpr float kMinCornerDeterminant = 1e-6f;

// The plane's first three coefficients, not brought to unit length.
Vector3 Normal(const Plane& p) { return Vector3(p.a, p.b, p.c); }

// The point where the three planes meet, or the origin when they do not meet in one point.
Vector3 Corner(const Plane& p1, const Plane& p2, const Plane& p3)
{
    const Vector3 n23 = Vector3::Cross(Normal(p2), Normal(p3));
    // The determinant is zero when two of the planes are parallel, and the division below would
    // then give no usable point.
    const float   det = Vector3::Dot(Normal(p1), n23);
    if (std::fabs(det) < kMinCornerDeterminant) return Vector3(0.0f, 0.0f, 0.0f);
    const Vector3 n31 = Vector3::Cross(Normal(p3), Normal(p1));
    const Vector3 n12 = Vector3::Cross(Normal(p1), Normal(p2));
    // Solves a*x + b*y + c*z + d = 0 for three planes at once. For x = 2, y = 3 and z = 4 the d
    // values are -2, -3 and -4 and det is 1; the sum (-2, -3, -4) times -1 gives (2, 3, 4).
    return (n23 * p1.d + n31 * p2.d + n12 * p3.d) * (-1.0f / det);
}
}

ObjectProjectorAttributes::ObjectProjectorAttributes()
    : m_flags(0), m_clipMask(kDefaultClipMask), m_deviceByte(0), m_mapType(0), m_minClipDistance(0.1f),
      m_maxClipDistance(50.0f), m_aspectRatio(1.0f), m_fieldOfView(kDefaultFieldOfView), m_orthographicSize(2.0f),
      m_color(kDefaultColor), m_map(nullptr)
{
    // A placeholder until the first UpdateProjection, which OnAttached triggers.
    m_projection.SetIdentity();
    // Never built: every plane (0, 1, 0, 0), whose corners all fall on the origin.
    for (Plane& p : m_frustum.planes) p = Plane(0.0f, 1.0f, 0.0f, 0.0f);
}

ObjectProjectorAttributes::~ObjectProjectorAttributes() { ReleaseMap(); }

bool ObjectProjectorAttributes::Load(File& file, uint8_t version)
{
    // These records have no section to open, and opening one here would consume data that belongs
    // to whatever follows.
    if (version <= kLastNoBlock) return true;
    if (!file.BeginReadSection()) return false;
    // The reference on an earlier map is given back before the pointer is overwritten, so loading
    // twice does not leak it.
    ReleaseMap();
    AttributeBlockReader in(file);
    uint8_t     mapType = kMapTypeUnknown;
    in.UInt32(m_flags);
    in.Float(m_minClipDistance);
    in.Float(m_maxClipDistance);
    in.Float(m_aspectRatio);
    in.Float(m_fieldOfView);
    in.Float(m_orthographicSize);
    in.Color(m_color);
    in.UInt8(m_deviceByte);
    in.UInt8(mapType);
    // The name is read even when the type has no map, because the clip mask comes after it in the
    // block.
    const String name = in.Name();
    // Older records leave the mask as it was, the default in a new projector.
    if (version > kLastNoClipMask) in.UInt16(m_clipMask);
    // Both values are bounded before UpdateProjection uses them below.
    m_fieldOfView     = BoundFieldOfView(m_fieldOfView);
    m_minClipDistance = BoundMinClipDistance(m_minClipDistance);

    // A map that cannot be loaded leaves the type without a map; the factory has said why.
    const uint32_t kind = GetMapResourceKind(mapType);
    if (kind != kResourceTypeNone && !name.IsEmpty())
    {
        ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
        m_map = factory ? factory->GetResourceFromLoadPath(kind, name) : nullptr; // its reference is ours
    }
    // The type is kept even if no map was found, so Save writes it back, though with an empty
    // name.
    m_mapType = mapType;
    // Runs once all settings are in place, since the matrix depends on the flags, distances,
    // angle, aspect ratio and size together.
    UpdateProjection();
    file.EndReadSection();
    return true;
}

bool ObjectProjectorAttributes::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    // The fields must go out in the order in which Load takes them in.
    file.WriteUInt32(m_flags).WriteFloat(m_minClipDistance).WriteFloat(m_maxClipDistance).WriteFloat(m_aspectRatio);
    file.WriteFloat(m_fieldOfView).WriteFloat(m_orthographicSize).WriteColor(m_color);
    file.WriteUInt8(m_deviceByte).WriteUInt8(m_mapType);
    // Without a map an empty name is written, and Load then skips the lookup.
    file.WriteString(m_map ? m_map->GetName() : String());
    file.WriteUInt16(m_clipMask);
    return file.EndWriteSection();
}

bool ObjectProjectorAttributes::CopyFrom(const Object& source)
{
    const ObjectProjectorAttributes* other = source.GetProjectorAttributes();
    if (!other || other == this) return true;
    // The fields are assigned directly, not through the setters, so the matrix is not rebuilt for
    // each one; the finished matrix is copied instead.
    m_minClipDistance  = other->m_minClipDistance;
    m_maxClipDistance  = other->m_maxClipDistance;
    m_aspectRatio      = other->m_aspectRatio;
    m_fieldOfView      = other->m_fieldOfView;
    m_orthographicSize = other->m_orthographicSize;
    m_color            = other->m_color;
    m_deviceByte       = other->m_deviceByte;
    m_flags            = other->m_flags;
    m_projection       = other->m_projection;
    // This frustum was built from the source owner's transform. It stands until this owner's next
    // transform change or a projection setter builds a new one.
    m_frustum          = other->m_frustum;
    m_clipMask         = other->m_clipMask;
    if (other->m_mapType == kMapTypeUnknown) ReleaseMap();
    else SetMap(other->m_map, other->m_mapType);
    return true;
}

uint32_t ObjectProjectorAttributes::GetMapResourceKind(uint8_t mapType)
{
    // Indexed by the map type, so the order of the entries must match the type values. Type 1
    // gives the texture kind; 6 and above fall outside the six entries and give none.
    static const uint32_t kinds[] = {kResourceTypeNone,     kResourceTypeTexture, kResourceTypeTextureClip,
                                     kResourceTypeRenderMap, kResourceTypeMovie,   kResourceTypePixelMap};
    return mapType < sizeof(kinds) / sizeof(kinds[0]) ? kinds[mapType] : kResourceTypeNone;
}

bool ObjectProjectorAttributes::CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool)
{
    const uint32_t kind = GetMapResourceKind(m_mapType);
    // Nothing is listed for a type whose map failed to load.
    if (!m_map || kind == kResourceTypeNone) return false;
    return list.AddReferenced(kindFilter, kind, *m_map, onlyModified);
}

// The frustum needs an owner's transform, so it cannot be built before this point.
void ObjectProjectorAttributes::OnAttached() { UpdateProjection(); }

void ObjectProjectorAttributes::OnTransformChanged()
{
    // Moving the owner does not alter the lens, so the projection is reused. Without an owner the
    // old frustum stays.
    if (Object* owner = GetOwner()) m_frustum.BuildFromMatrices(owner->GetTransform().GetInverseGlobalMatrix(), m_projection);
}

// In perspective the aspect ratio scales the angle itself: a field of view of 1.0 radian with
// aspect 1.5 passes 1.5 and 1.0.
void ObjectProjectorAttributes::UpdateProjection()
{
    if (m_flags & kFlagOrthographic)
    {
        // The size is the full height of the view: size 2 with aspect 1.5 gives h = 1, so x runs
        // from -1.5 to 1.5 and y from -1 to 1.
        const float h = m_orthographicSize * 0.5f;
        m_projection.SetOrthographicProjection(Vector2(-h * m_aspectRatio, -h), Vector2(h * m_aspectRatio, h),
                                               m_minClipDistance, m_maxClipDistance, false);
    }
    else
        m_projection.SetPerspectiveProjection(m_fieldOfView * m_aspectRatio, m_fieldOfView, m_minClipDistance,
                                              m_maxClipDistance, false);
    // The frustum is made from the matrix, so it has to follow every new one.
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
    // Each corner is where one side plane, one of bottom or top, and one of near or far meet.
    // Before the first build all planes are parallel, so the box shrinks to the origin and the
    // result is still true.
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
    // The type goes with the map, so no stale type is left beside a null pointer.
    m_mapType = kMapTypeUnknown;
}

void ObjectProjectorAttributes::SetMap(Resource* map, uint8_t mapType)
{
    // Without this early return, releasing the current map could destroy it before AddRef is
    // reached. The type also stays as it was.
    if (map && map == m_map) return;
    ReleaseMap();
    // A null map is the way to clear: map and type are both gone by now.
    if (!map) return;
    map->AddRef();
    m_map     = map;
    m_mapType = mapType;
}

// These setters pair each map class with its type. The projector adds its own reference, so the
// caller still has to release the one it holds.
void ObjectProjectorAttributes::SetMapTexture(GFXTexture* texture) { SetMap(texture, kMapTypeTexture); }
void ObjectProjectorAttributes::SetMapTextureClip(GFXTextureClip* clip) { SetMap(clip, kMapTypeTextureClip); }
void ObjectProjectorAttributes::SetMapRenderMap(GFXRenderMap* map) { SetMap(map, kMapTypeRenderMap); }
void ObjectProjectorAttributes::SetMapMovie(Resource* movie) { SetMap(movie, kMapTypeMovie); }
void ObjectProjectorAttributes::SetMapPixelMap(GFXPixelMap* map) { SetMap(map, kMapTypePixelMap); }

void ObjectProjectorAttributes::SetFlags(uint32_t flags)
{
    // The XOR leaves the bits that differ. No other flag enters the matrix, so changes to the rest
    // skip the rebuild.
    const bool kindChanged = ((flags ^ m_flags) & kFlagOrthographic) != 0;
    m_flags                = flags;
    if (kindChanged) ProjectionChanged();
}

void ObjectProjectorAttributes::SetClipMaskBit(uint8_t bit, bool on)
{
    if (bit >= 32) return;
    // The work is done in 32 bits and the cast keeps the low 16: mask 0x0001 with bit 4 switched
    // on becomes 0x0011, while bits 16 to 31 are dropped.
    const uint32_t mask = on ? (uint32_t(m_clipMask) | (1u << bit)) : (uint32_t(m_clipMask) & ~(1u << bit));
    m_clipMask          = uint16_t(mask);
}

// NaN takes the widest field of view and the nearest distance: it must never reach the
// projection, the frustum or the object's bounds.
float ObjectProjectorAttributes::BoundFieldOfView(float radians)
{
    // The test is negated because every comparison with NaN is false; written as >= it would let
    // NaN through to the next line.
    if (!(radians < kMaxFieldOfView)) return kMaxFieldOfView;
    return radians <= kMinFieldOfView ? kMinFieldOfView : radians;
}

// NaN fails the comparison as well and so takes the minimum.
float ObjectProjectorAttributes::BoundMinClipDistance(float distance) { return distance > kMinClipDistance ? distance : kMinClipDistance; }

void ObjectProjectorAttributes::SetFieldOfView(float radians)
{
    m_fieldOfView = BoundFieldOfView(radians);
    ProjectionChanged();
}

void ObjectProjectorAttributes::SetMinClipDistance(float distance)
{
    m_minClipDistance = BoundMinClipDistance(distance);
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
    // The cast makes the complement a 32-bit unsigned value, so every other flag survives the
    // mask. Unlike SetFlags, this rebuilds even when the flag was already as asked.
    m_flags = on ? (m_flags | kFlagOrthographic) : (m_flags & ~uint32_t(kFlagOrthographic));
    ProjectionChanged();
}

void ObjectProjectorAttributes::ProjectionChanged()
{
    // The frustum is renewed before the owner is told, since GetBoundingBox reads its planes.
    // Without an owner only the matrix changes, and OnAttached builds the frustum later.
    UpdateProjection();
    if (Object* owner = GetOwner()) owner->InvalidateBoundingVolumes(true, false);
}
