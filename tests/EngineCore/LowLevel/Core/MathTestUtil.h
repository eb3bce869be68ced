/*
 * Shared helpers for the math tests: comparisons within a tolerance, and builders for matrices and
 * quaternions. The comparisons return an AssertionResult, so EXPECT_TRUE prints the differing
 * values. Tolerances are absolute and apply per component, and an eps of 0 asks for equal values.
 */
#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// Tolerant comparisons for the math tests, reporting the values on failure.
inline ::testing::AssertionResult Near(const Vector3& a, const Vector3& b, float eps = 1e-5f)
{
    // Written as "within eps" so that a NaN component makes the condition false and the comparison
    // fails.
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                         << ", " << b.z << ")";
}

inline ::testing::AssertionResult Near(const Quaternion& a, const Quaternion& b, float eps = 1e-5f)
{
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps &&
        std::fabs(a.w - b.w) <= eps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x
                                         << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

// The same rotation: q or -q.
inline ::testing::AssertionResult SameRotation(const Quaternion& a, const Quaternion& b, float eps = 1e-5f)
{
    if (Near(a, b, eps) || Near(a, -b, eps)) return ::testing::AssertionSuccess();
    // Both signs have failed here; comparing once more yields the failure text, which shows a
    // against b and not against -b.
    return Near(a, b, eps);
}

inline ::testing::AssertionResult Near(const Matrix44& a, const Matrix44& b, float eps = 1e-5f)
{
    // The negated test makes NaN count as a mismatch; a plain "> eps" would let it pass.
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(a.m[i] - b.m[i]) <= eps))
            return ::testing::AssertionFailure() << "element " << i << ": " << a.m[i] << " vs " << b.m[i];
    return ::testing::AssertionSuccess();
}

// Fills column by column: the first four values are column 0, and values 12 to 14 are the
// translation. The list should hold 16 values, since its length alone drives the loop.
inline Matrix44 MakeMatrix(std::initializer_list<float> columnOrder)
{
    Matrix44 m;
    int      i = 0;
    for (float v : columnOrder) m.m[i++] = v;
    return m;
}

inline Matrix44 Compose(const Vector3& t, const Quaternion& q, const Vector3& s)
{
    Matrix44 m;
    m.SetTranslationRotation(t, q);
    // Scales the first three columns, which equals multiplying by the scale on the right: a point
    // is scaled, then rotated, then translated. The translation column stays unscaled.
    for (int r = 0; r < 3; ++r)
    {
        m.m[r] *= s.x;
        m.m[4 + r] *= s.y;
        m.m[8 + r] *= s.z;
    }
    return m;
}

inline Quaternion AxisAngle(const Vector3& axis, float angle)
{
    Quaternion q;
    q.SetFromAxisAngle(axis, angle);
    return q;
}
