#pragma once
#include "EngineCore/LowLevel/Core/Vector3.h"

// A rotation as {x, y, z, w}, w the scalar part; identity (0, 0, 0, 1).
// operator* is the Hamilton product. With R(q) the rotation matrix that Matrix44 builds,
// R(p * q) = R(q) . R(p): p * q is "p, then q", and a node's global rotation is its local
// rotation times its parent's global rotation. Operations accept non-unit quaternions unless
// they say otherwise.
struct Quaternion
{
    float x, y, z, w;

    Quaternion() = default;
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    static constexpr Quaternion Identity() { return Quaternion(0.0f, 0.0f, 0.0f, 1.0f); }

    Quaternion operator*(const Quaternion& q) const
    {
        return Quaternion(w * q.x + x * q.w + y * q.z - z * q.y,
                          w * q.y - x * q.z + y * q.w + z * q.x,
                          w * q.z + x * q.y - y * q.x + z * q.w,
                          w * q.w - x * q.x - y * q.y - z * q.z);
    }
    Quaternion operator-() const { return Quaternion(-x, -y, -z, -w); }
    bool       operator==(const Quaternion& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
    bool       operator!=(const Quaternion& q) const { return !(*this == q); }

    // Exactly the identity rotation (either sign of w); the cheap paths test this.
    bool       IsIdentity() const { return x == 0.0f && y == 0.0f && z == 0.0f && (w == 1.0f || w == -1.0f); }
    Quaternion GetConjugate() const { return Quaternion(-x, -y, -z, w); }
    float      GetSquaredLength() const { return x * x + y * y + z * z + w * w; }
    void       Normalize();
    static float Dot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

    // out = b * a: the second operand is applied first in this form's reading.
    static void Multiply(Quaternion& out, const Quaternion& a, const Quaternion& b);

    // The vector part of q (v, 0) q*: for a unit q the inverse of the rotation R(q) applies.
    Vector3 RotateVector(const Vector3& v) const;

    // From the three columns of a rotation matrix (right-handed, orthonormal).
    void SetFromAxes(const Vector3& xAxis, const Vector3& yAxis, const Vector3& zAxis);
    // Angle in radians; an axis shorter than 1e-3 gives the identity.
    void SetFromAxisAngle(const Vector3& axis, float angle);
    // False for the identity (angle 0, axis kept unless null, then (0, 1, 0)).
    bool ToAxisAngle(Vector3& axis, float& angle) const;
    // E(0, ay, 0) * E(0, 0, az) * E(ax, 0, 0): in matrix terms Y first, then Z, then X.
    void SetFromEulerAngles(float ax, float ay, float az);
    // Within about 2.6 degrees of az = +-pi/2 the result snaps to the pole. Always true.
    bool ToEulerAngles(Vector3& angles) const;
    // Roll about Z first, then pitch about X, then yaw about Y.
    void SetFromYawPitchRoll(float yaw, float pitch, float roll);
    bool ToYawPitchRoll(float& yaw, float& pitch, float& roll) const;

    // Shortest-arc spherical blend; not renormalised.
    static Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t);

    void LogValue() const;
    // Diagnostic round trip of the Euler conversions over a grid of angles; logs the errors.
    static bool TestEulerConversion();
};
