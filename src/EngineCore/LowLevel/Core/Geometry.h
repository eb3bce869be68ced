#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// Polygon clipping, separating-axis overlap tests and polygon areas.
class Geometry
{
public:
    // Keeps the part of a convex polygon strictly in front of plane. The output is emptied
    // (its storage kept); true when it holds at least one point. A point that cannot be
    // appended for lack of memory is skipped.
    template <MemoryTag TagIn, MemoryTag TagOut>
    static bool ClipPolygonByPlane(const Plane& plane, const Array<Vector3, TagIn>& in, Array<Vector3, TagOut>& out)
    {
        out.RemoveAll(false);
        uint32_t count = in.GetCount();
        if (count == 0) return false;
        const Vector3* prev = &in[count - 1];
        float          dp   = plane.GetDistance(*prev);
        for (uint32_t i = 0; i < count; ++i)
        {
            const Vector3& cur = in[i];
            float          dc  = plane.GetDistance(cur);
            if (dc > 0.0f)
            {
                if (!(dp > 0.0f)) out.Add(cur - (cur - *prev) * (dc / (dc - dp)));
                out.Add(cur);
            }
            else if (dp > 0.0f)
            {
                out.Add(*prev - (*prev - cur) * (dp / (dp - dc)));
            }
            prev = &cur;
            dp   = dc;
        }
        return out.GetCount() != 0;
    }

    // The plane n . p + d = 0 against a box of half size halfSize centred at the origin.
    static bool PlaneIntersectsBox(const Vector3& normal, float d, const Vector3& halfSize);
    static bool TriangleIntersectsBox(const BoundingBox& box, const Vector3& v0, const Vector3& v1, const Vector3& v2);

    // Oriented boxes given by half extents along three unit axes and a centre. Boxes that only
    // touch intersect.
    static bool BoxesIntersect(const Vector3& extentsA, const Vector3& centerA, const Vector3 axesA[3],
                               const Vector3& extentsB, const Vector3& centerB, const Vector3 axesB[3]);
    // The area of a planar polygon, corners in order; 0 for no points.
    static float ComputePolygonArea(const Vector3* points, uint32_t count);
};
