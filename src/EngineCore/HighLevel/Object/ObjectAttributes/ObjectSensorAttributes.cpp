/*
 * Keeps an object's list of sensor shapes, edits it, and stores and copies it. Shapes stay in the
 * owner's local space; world spheres, the capsule and the bounding box are derived from the
 * owner's transform when asked for. Removals and changes of geometry mark the owner's bounding
 * volumes out of date, and GetBoundingBox later answers from the current list. One flag on the
 * attributes sums up whether a sensor is active, so that it can be tested without walking the
 * shapes.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace
{
// If one operand is NaN, fmin and fmax return the other, so a bad coordinate doesn't spread into
// the united box.
Vector3 Min(const Vector3& a, const Vector3& b) { return Vector3(std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)); }
Vector3 Max(const Vector3& a, const Vector3& b) { return Vector3(std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)); }

void Unite(BoundingBox& box, bool& found, const Vector3& lo, const Vector3& hi)
{
    // The first volume replaces the box outright, so whatever the caller passed in never takes
    // part in the result.
    if (!found) box = BoundingBox(lo, hi);
    else box = BoundingBox(Min(box.min, lo), Max(box.max, hi));
    found = true;
}

// Record versions: category and mask from 50 on; obsolete texts after the radius up to 15
// (two of them in version 12).
const uint8_t kVersionCategories = 50;
const uint8_t kVersionLastText   = 15;
const uint8_t kVersionTwoTexts   = 12;
} // namespace

void ObjectSensorAttributes::InvalidateVolumes()
{
    if (GetOwner()) GetOwner()->InvalidateBoundingVolumes(true, false);
}

bool ObjectSensorAttributes::AddShape(uint32_t& index)
{
    index = m_shapes.Add(SensorShape());
    // On failure the caller's index holds kInvalidIndex and the flag is untouched.
    if (index == Array<SensorShape>::kInvalidIndex) return false;
    m_flags |= kFlagAnySensorActive;
    return true;
}

void ObjectSensorAttributes::RemoveAt(uint32_t i)
{
    // An index past the end removes nothing. After a removal, indices held by callers may name
    // other shapes.
    if (i < m_shapes.GetCount()) m_shapes.RemoveAt(i);
    InvalidateVolumes();
}

void ObjectSensorAttributes::RemoveAll()
{
    // All at once: taking the first shape off again and again moves the rest each time.
    if (m_shapes.IsEmpty()) return;
    m_shapes.RemoveAll(false);
    InvalidateVolumes();
}

void ObjectSensorAttributes::SetActiveAt(uint32_t i, bool active)
{
    // The index isn't checked here or in the other setters and getters by index; it must be below
    // the shape count.
    SensorShape& shape = m_shapes[i];
    if (shape.IsActive() == active) return;
    if (active)
    {
        // Switching on needs no scan, since one active shape is enough for the summary flag.
        shape.flags |= SensorShape::kFlagActive;
        m_flags |= kFlagAnySensorActive;
        return;
    }
    shape.flags &= uint8_t(~SensorShape::kFlagActive);
    bool any = false;
    // The shape was cleared above, so the scan already sees it as inactive; a single shape needs
    // no scan, as nothing else could be active.
    if (m_shapes.GetCount() > 1)
        for (const SensorShape& s : m_shapes) any = any || s.IsActive();
    m_flags = any ? (m_flags | kFlagAnySensorActive) : (m_flags & ~uint32_t(kFlagAnySensorActive));
}

void ObjectSensorAttributes::SetShapeTypeAt(uint32_t i, uint8_t type)
{
    // The type decides how the stored fields are read: a sphere uses a as its centre with radius,
    // a box uses a and b as its corners.
    m_shapes[i].shapeType = type;
    InvalidateVolumes();
}

void ObjectSensorAttributes::SetSphereAt(uint32_t i, const Vector3& centre, float radius)
{
    // This overwrites the field that a box uses for its min corner; b and the type stay as they
    // were.
    m_shapes[i].a      = centre;
    m_shapes[i].radius = radius;
    InvalidateVolumes();
}

void ObjectSensorAttributes::SetBoxAt(uint32_t i, const Vector3& min, const Vector3& max)
{
    m_shapes[i].a = min;
    m_shapes[i].b = max;
    InvalidateVolumes();
}

void ObjectSensorAttributes::GetSphereAt(uint32_t i, Vector3& centre, float& radius) const
{
    centre = m_shapes[i].a;
    radius = m_shapes[i].radius;
}

void ObjectSensorAttributes::GetScaledBoxAt(uint32_t i, Vector3& min, Vector3& max) const
{
    const Vector3 scale = GetOwner() ? GetOwner()->GetTransform().GetScale() : Vector3(1.0f, 1.0f, 1.0f);
    // A negative scale swaps the order: x from 1 to 3 under scale -2 gives min -2 and max -6.
    // Callers must not rely on min being the smaller.
    min                 = Vector3::Scale(m_shapes[i].a, scale);
    max                 = Vector3::Scale(m_shapes[i].b, scale);
}

void ObjectSensorAttributes::GetWorldSphereAt(uint32_t i, Vector3& centre, float& radius) const
{
    const SensorShape& shape = m_shapes[i];
    Object*            owner = GetOwner();
    if (!owner)
    {
        // Without an owner, local space stands for world space.
        centre = shape.a;
        radius = shape.radius;
        return;
    }
    Transform&    transform = owner->GetTransform();
    const Vector3 scale     = transform.GetScale();
    // Scale first, then turn, then move. With no rotation, a = (1, 0, 0), scale (2, 2, 2) and
    // position (10, 0, 0) give (12, 0, 0).
    centre = transform.GetGlobalTranslation() + TurnToWorld(transform, Vector3::Scale(shape.a, scale));
    // A sphere can't follow an uneven scale, so the mean of the three axes is used: radius 2 under
    // scale (1, 2, 3) becomes 4.
    radius = shape.radius * (scale.x + scale.y + scale.z) / 3.0f;
}

Vector3 ObjectSensorAttributes::TurnToWorld(const Transform& transform, const Vector3& v)
{
    // The stored rotation is the conjugate of the orientation, and RotateVector applies the
    // inverse of a quaternion's turn: the conjugate turns the way the object's matrix does.
    return transform.GetGlobalRotation().GetConjugate().RotateVector(v);
}

Vector3 ObjectSensorAttributes::TurnToLocal(const Transform& transform, const Vector3& v)
{
    // The same quaternion without the conjugate, which undoes TurnToWorld as long as the rotation
    // has unit length.
    return transform.GetGlobalRotation().RotateVector(v);
}

bool ObjectSensorAttributes::GetCapsule(Ray& segment, float& radius) const
{
    Object* owner = GetOwner();
    if (!owner) return false;
    Transform&    transform = owner->GetTransform();
    const Vector3 scale     = transform.GetScale();
    const Vector3 centre    = transform.GetGlobalTranslation();
    // The capsule comes from the owner's transform alone, not from the shape list. Scale z is the
    // full length of its axis, so 4 puts the ends 2 either side of the position; scale x is the
    // radius and scale y has no part.
    const Vector3 half      = TurnToWorld(transform, Vector3(0.0f, 0.0f, 1.0f)) * (scale.z * 0.5f);
    segment                 = Ray(centre - half, centre + half);
    radius                  = scale.x;
    return true;
}

bool ObjectSensorAttributes::GetBoundingBox(BoundingBox& box)
{
    Object* owner = GetOwner();
    if (!owner) return false;
    Transform& transform = owner->GetTransform();
    bool       found     = false;
    // Inactive shapes count too, and types other than sphere and box add nothing. If no shape adds
    // anything the result is false and the box is left untouched.
    for (uint32_t i = 0; i < m_shapes.GetCount(); ++i)
    {
        const uint8_t type = m_shapes[i].shapeType;
        if (type == kShapeTypeSphere)
        {
            Vector3 c;
            float   r;
            GetWorldSphereAt(i, c, r);
            const Vector3 extent(r, r, r);
            Unite(box, found, c - extent, c + extent);
        }
        else if (type == kShapeTypeBox)
        {
            Vector3 lo, hi;
            GetScaledBoxAt(i, lo, hi);
            Vector3       centre = (lo + hi) * 0.5f;
            // fabs keeps the half sizes positive when a negative scale has swapped the corners.
            const Vector3 half(std::fabs(hi.x - lo.x) * 0.5f, std::fabs(hi.y - lo.y) * 0.5f, std::fabs(hi.z - lo.z) * 0.5f);
            // The scale is already in the corners and the position is added on its own next, so
            // only the turn is wanted from this call.
            transform.LocalToGlobal(centre, false, true, false, true);
            centre += transform.GetGlobalTranslation();
            for (int corner = 0; corner < 8; ++corner)
            {
                // Bits 0, 1 and 2 of the corner number choose the sign of x, y and z; corner 5 is
                // (+x, -y, +z).
                Vector3 offset((corner & 1) ? half.x : -half.x, (corner & 2) ? half.y : -half.y, (corner & 4) ? half.z : -half.z);
                transform.LocalToGlobal(offset, false, true, false, true);
                const Vector3 p = centre + offset;
                // Each turned corner goes in as a box of no size. A box with half sizes 1 turned
                // 45 degrees about z thus reaches about 1.41 in x and y.
                Unite(box, found, p, p);
            }
        }
    }
    return found;
}

bool ObjectSensorAttributes::Load(File& file, uint8_t version)
{
    if (!file.BeginReadSection()) return false;
    const uint32_t end   = file.GetReadEnd();
    uint32_t       count = 0;
    // A section too short for a count is read as an empty list.
    if (file.GetSectionSize() >= 4) file.ReadUInt32(count);
    // The count comes from the file: only as many shapes as the section's bytes can hold are
    // trusted and reserved.
    const uint32_t room = end > file.GetPosition() ? (end - file.GetPosition()) / kMinShapeRecordSize : 0;
    if (count > room) count = room;
    m_shapes.Reserve(count);
    String dropped;
    for (uint32_t n = 0; n < count; ++n)
    {
        SensorShape shape;
        uint8_t     reserved = 0;
        file.ReadUInt8(reserved).ReadUInt8(shape.id).ReadUInt8(shape.kind).ReadUInt8(shape.shapeType);
        file.ReadVector3(shape.a);
        file.ReadVector3(shape.b);
        file.ReadFloat(shape.radius);
        // Older records leave category and mask at the values a new SensorShape starts with.
        if (version >= kVersionCategories) file.ReadUInt16(shape.category).ReadUInt16(shape.mask);
        // Version 12 must be tested first, as it also falls in the range up to 15: 12 gives two
        // texts, 15 one and 16 none. The texts are read only to reach the next shape.
        const uint32_t texts = version == kVersionTwoTexts ? 2 : (version <= kVersionLastText ? 1 : 0);
        for (uint32_t t = 0; t < texts; ++t)
            file.ReadString(dropped, end > file.GetPosition() ? end - file.GetPosition() : 0);
        // If the list can't grow, the shapes read so far stay and the section is still closed
        // below.
        if (m_shapes.Add(shape) == Array<SensorShape>::kInvalidIndex) break;
    }
    // The record holds no active state, so the summary flag follows from the count.
    if (count != 0) m_flags |= kFlagAnySensorActive;
    file.EndReadSection();
    return true;
}

bool ObjectSensorAttributes::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    file.WriteUInt32(m_shapes.GetCount());
    for (const SensorShape& shape : m_shapes)
    {
        // The leading zero fills the byte that Load reads as reserved; without it every later
        // field would shift by one.
        file.WriteUInt8(0).WriteUInt8(shape.id).WriteUInt8(shape.kind).WriteUInt8(shape.shapeType);
        file.WriteVector3(shape.a);
        file.WriteVector3(shape.b);
        file.WriteFloat(shape.radius).WriteUInt16(shape.category).WriteUInt16(shape.mask);
    }
    return file.EndWriteSection();
}

bool ObjectSensorAttributes::CopyFrom(const Object& source)
{
    const ObjectSensorAttributes* other = source.GetSensorAttributes();
    // Copying from itself must stop before the list is emptied, or the shapes would be lost.
    if (other == this) return true;
    m_shapes.RemoveAll(false);
    // A source without sensors leaves this list empty.
    if (!other) return true;
    for (const SensorShape& shape : other->m_shapes)
    {
        uint32_t index;
        if (!AddShape(index)) break;
        // Overwrites the fresh shape whole, its active bit included.
        m_shapes[index] = shape;
    }
    return true;
}

bool ObjectSensorAttributes::CopyShapeFrom(const Object& source, uint32_t i, const Matrix44* matrix, uint32_t& index)
{
    // Set before the checks, so a caller never sees a stale index after a failure.
    index                              = Array<SensorShape>::kInvalidIndex;
    const ObjectSensorAttributes* from = source.GetSensorAttributes();
    if (!from || i >= from->m_shapes.GetCount()) return false;
    const SensorShape shape = from->m_shapes[i]; // the source may be this very list
    if (!AddShape(index)) return false;
    m_shapes[index] = shape;
    // Only a passes through the matrix; for a sphere this moves the centre, while the radius stays
    // unscaled.
    if (matrix) m_shapes[index].a = matrix->TransformPoint(shape.a);
    return true;
}
