/*
 * Finds the tightest box around a set of points in one pass.
 */
#include "EngineCore/LowLevel/Core/BoundingBox.h"

void BoundingBox::SetFromPoints(const Vector3* points, uint32_t count)
{
    if (count == 0) return;
    // Starting from a real point keeps the origin out of the result.
    min = max = points[0];
    for (uint32_t i = 1; i < count; ++i)
    {
        const Vector3& p = points[i];
        if (p.x < min.x) min.x = p.x;
        if (p.y < min.y) min.y = p.y;
        if (p.z < min.z) min.z = p.z;
        if (p.x > max.x) max.x = p.x;
        if (p.y > max.y) max.y = p.y;
        if (p.z > max.z) max.z = p.z;
    }
}
