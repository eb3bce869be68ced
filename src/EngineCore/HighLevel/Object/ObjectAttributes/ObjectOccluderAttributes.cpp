/*
 * Holds occluder triangles in local space and derives from them a local box, which is carried
 * through the owner's transform whenever bounds are asked for. The box is a cached result: code
 * that adds triangles one by one must call ComputeLocalBox afterwards, while loading does so
 * itself and copying takes the source's box. An all-zero box doubles as the sign that there are no
 * bounds to report.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace
{
// The comparison is exact because zero is a marker here, set by the constructor and by
// ComputeLocalBox for an empty list.
bool IsAllZero(const BoundingBox& box)
{
    return box.min.x == 0.0f && box.min.y == 0.0f && box.min.z == 0.0f && box.max.x == 0.0f && box.max.y == 0.0f &&
           box.max.z == 0.0f;
}
} // namespace

ObjectOccluderAttributes::ObjectOccluderAttributes() : m_localBox(Vector3::Zero(), Vector3::Zero()) {}

bool ObjectOccluderAttributes::AddTriangle(const Vector3& a, const Vector3& b, const Vector3& c)
{
    OccluderTriangle triangle;
    triangle.corners[0] = a;
    triangle.corners[1] = b;
    triangle.corners[2] = c;
    // False means the list could not take the triangle; Load stops reading at that point.
    return m_triangles.Add(triangle) != Array<OccluderTriangle>::kInvalidIndex;
}

void ObjectOccluderAttributes::ComputeLocalBox()
{
    if (m_triangles.IsEmpty())
    {
        m_localBox = BoundingBox(Vector3::Zero(), Vector3::Zero());
        return;
    }
    // Starting from a real corner keeps the origin out: corners with x from 5 to 9 give 5 to 9,
    // not 0 to 9.
    Vector3 lo = m_triangles[0].corners[0], hi = lo;
    for (const OccluderTriangle& t : m_triangles)
        for (const Vector3& p : t.corners)
        {
            // fmin and fmax return the other operand when one is NaN, so a NaN coordinate is
            // passed over if that axis has a number elsewhere.
            lo = Vector3(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
            hi = Vector3(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
        }
    m_localBox = BoundingBox(lo, hi);
}

bool ObjectOccluderAttributes::Load(File& file, uint8_t)
{
    if (!file.BeginReadSection()) return false;
    const uint32_t end   = file.GetReadEnd();
    uint32_t       count = 0;
    // A section too short for the count leaves it at 0, and no triangle is read.
    if (file.GetSectionSize() >= 4) file.ReadUInt32(count);
    // The count comes from the file: only as many triangles as the section's bytes can hold
    // are trusted, reserved and read.
    const uint32_t room = end > file.GetPosition() ? (end - file.GetPosition()) / kTriangleSize : 0;
    // A 76-byte section has 72 bytes after the count, room for 72 / 36 = 2 triangles, so a stored
    // count of 1000 becomes 2.
    if (count > room) count = room;
    m_triangles.Reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        Vector3 a(0.0f, 0.0f, 0.0f), b(a), c(a);
        file.ReadVector3(a).ReadVector3(b).ReadVector3(c);
        if (!AddTriangle(a, b, c)) break;
    }
    // The box covers the triangles held before the load as well as the new ones.
    ComputeLocalBox();
    file.EndReadSection();
    return true;
}

bool ObjectOccluderAttributes::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    // The box is not stored, since Load works it out again from the corners.
    file.WriteUInt32(m_triangles.GetCount());
    for (const OccluderTriangle& t : m_triangles)
        for (const Vector3& p : t.corners) file.WriteVector3(p);
    return file.EndWriteSection();
}

bool ObjectOccluderAttributes::CopyFrom(const Object& source)
{
    const ObjectOccluderAttributes* other = source.GetOccluderAttributes();
    if (!other || other == this) return true;
    // Unlike Load, a copy replaces the triangles already held.
    m_triangles.RemoveAll(true);
    m_triangles.Reserve(other->m_triangles.GetCount());
    for (const OccluderTriangle& t : other->m_triangles) m_triangles.Add(t);
    // Taken as it stands: if the source has added triangles without recomputing its box, the
    // copy's box is equally behind.
    m_localBox = other->m_localBox;
    return true;
}

bool ObjectOccluderAttributes::GetBoundingBox(BoundingBox& box)
{
    if (IsAllZero(m_localBox) || !GetOwner())
    {
        box = BoundingBox(Vector3::Zero(), Vector3::Zero());
        return false;
    }
    Transform& transform = GetOwner()->GetTransform();
    // Bits 0, 1 and 2 of i choose max over min for x, y and z, so i = 5 is (max x, min y, max z).
    // All eight corners are needed because a rotation can make any of them the outermost.
    for (int i = 0; i < 8; ++i)
    {
        Vector3 p((i & 1) ? m_localBox.max.x : m_localBox.min.x, (i & 2) ? m_localBox.max.y : m_localBox.min.y,
                  (i & 4) ? m_localBox.max.z : m_localBox.min.z);
        transform.LocalToGlobal(p, true, true, true, true);
        if (i == 0)
        {
            // The first transformed corner seeds the box, so an earlier content of the caller's
            // box has no effect.
            box = BoundingBox(p, p);
            continue;
        }
        box.min = Vector3(std::fmin(box.min.x, p.x), std::fmin(box.min.y, p.y), std::fmin(box.min.z, p.z));
        box.max = Vector3(std::fmax(box.max.x, p.x), std::fmax(box.max.y, p.y), std::fmax(box.max.z, p.z));
    }
    return true;
}
