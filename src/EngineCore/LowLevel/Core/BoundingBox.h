#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// An axis-aligned box {min, max}.
struct BoundingBox
{
    Vector3 min;
    Vector3 max;

    BoundingBox() = default;
    constexpr BoundingBox(const Vector3& lo, const Vector3& hi) : min(lo), max(hi) {}

    Vector3 GetCenter() const { return (min + max) * 0.5f; }
    // Bounds included: a point on a face is inside.
    bool ContainsPoint(const Vector3& p) const
    {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }

    // Component-wise minimum and maximum of at least one point; nothing for no points.
    void SetFromPoints(const Vector3* points, uint32_t count);
    template <MemoryTag Tag>
    void SetFromPoints(const Array<Vector3, Tag>& points)
    {
        SetFromPoints(points.GetItems(), points.GetCount());
    }
};
