#pragma once
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Capsule.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Plane.h"

// Six planes with inward normals: right, left, bottom, top, far, near.
struct Frustum
{
    enum PlaneIndex { kRight = 0, kLeft = 1, kBottom = 2, kTop = 3, kFar = 4, kNear = 5, kPlaneCount = 6 };
    enum Classification { kOutside = 0, kIntersecting = 1, kInside = 2 };

    Plane planes[kPlaneCount];

    // The planes of projection . view; the camera passes its view matrix (the inverse of its
    // global matrix) and its projection.
    void BuildFromMatrices(const Matrix44& view, const Matrix44& projection);
    // Moves the planes by matrix; a singular matrix leaves them unchanged.
    void Transform(const Matrix44& matrix);

    int  ClassifyBox(const BoundingBox& box) const;
    int  ClassifySphere(const BoundingSphere& sphere) const;
    // Conservative: false only when one plane has all eight corners behind or on it.
    bool IsBoxVisible(const BoundingBox& box) const;
    bool IsCapsuleVisible(const Capsule& capsule) const;
    bool TestSegmentAgainstPlanes(const Capsule& capsule) const;
};
