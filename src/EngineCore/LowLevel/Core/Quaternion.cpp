/*
 * Converts rotations between quaternions and axes, axis-angle, Euler and yaw-pitch-roll forms, and
 * blends and logs them. Yaw-pitch-roll builds on the Euler setter, and its reverse runs the
 * forward conversion again to isolate the roll. ToAxisAngle and ToYawPitchRoll read sines and
 * cosines straight from the components, so they expect unit input, while ToEulerAngles divides the
 * length out.
 */
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include <cstdio>

namespace
{
// The single-axis quaternions the Euler formulas are built from.
Quaternion AboutX(float a) { return Quaternion(std::sin(a * 0.5f), 0.0f, 0.0f, std::cos(a * 0.5f)); }
Quaternion AboutZ(float a) { return Quaternion(0.0f, 0.0f, std::sin(a * 0.5f), std::cos(a * 0.5f)); }

// Rounding can push a cosine just past 1, where acos would return NaN.
float ClampAcos(float v) { return std::acos(v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v)); }
}

void Quaternion::Normalize()
{
    float l = GetSquaredLength();
    if (l <= 0.0f) return;
    float k = 1.0f / std::sqrt(l);
    x *= k;
    y *= k;
    z *= k;
    w *= k;
}

// The product is complete before out is assigned, so out may be a or b.
void Quaternion::Multiply(Quaternion& out, const Quaternion& a, const Quaternion& b) { out = b * a; }

Vector3 Quaternion::RotateVector(const Vector3& v) const
{
    // q (v, 0), then times q*.
    Quaternion t(w * v.x + y * v.z - z * v.y,
                 w * v.y - x * v.z + z * v.x,
                 w * v.z + x * v.y - y * v.x,
                 -x * v.x - y * v.y - z * v.z);
    Quaternion r = t * GetConjugate();
    return Vector3(r.x, r.y, r.z);
}

void Quaternion::SetFromAxes(const Vector3& X, const Vector3& Y, const Vector3& Z)
{
    float trace = X.x + Y.y + Z.z;
    if (trace > 0.0f)
    {
        // t is twice w, so s is 1 / (4w), the factor that turns the off-diagonal differences into
        // x, y and z.
        float t = std::sqrt(trace + 1.0f);
        float s = 0.5f / t;
        x       = (Z.y - Y.z) * s;
        y       = (X.z - Z.x) * s;
        z       = (Y.x - X.y) * s;
        w       = 0.5f * t;
        return;
    }
    // M[r][c]: row r, column c of the matrix whose columns are X, Y, Z.
    const float M[3][3] = {{X.x, Y.x, Z.x}, {X.y, Y.y, Z.y}, {X.z, Y.z, Z.z}};
    // Here w may be zero and useless as a divisor, so the largest diagonal element picks the
    // component to solve first. A half turn about X has diagonal (1, -1, -1): i = 0, t = 2, and
    // the result is (1, 0, 0, 0).
    int i = X.x < Y.y ? 1 : 0;
    if (Z.z > M[i][i]) i = 2;
    int   j = (i + 1) % 3, k = (j + 1) % 3;
    float t = std::sqrt(M[i][i] - (M[j][j] + M[k][k]) + 1.0f);
    float s = 0.5f / t;
    float q[3];
    q[i] = 0.5f * t;
    q[j] = (M[j][i] + M[i][j]) * s;
    q[k] = (M[k][i] + M[i][k]) * s;
    x    = q[0];
    y    = q[1];
    z    = q[2];
    w    = (M[j][k] - M[k][j]) * s;
}

void Quaternion::SetFromAxisAngle(const Vector3& axis, float angle)
{
    float l = Vector3::Dot(axis, axis);
    if (l <= 1e-6f)
    {
        *this = Identity();
        return;
    }
    float h = angle * 0.5f;
    // Dividing by the axis length here spares normalising it: axis (0, 0, 2) with angle pi gives f
    // = 0.5 and z = 1.
    float f = std::fabs(l - 1.0f) < 1e-6f ? std::sin(h) : std::sin(h) / std::sqrt(l);
    x       = axis.x * f;
    y       = axis.y * f;
    z       = axis.z * f;
    w       = std::cos(h);
}

bool Quaternion::ToAxisAngle(Vector3& axis, float& angle) const
{
    // sin(a) would be near zero here and the division below would blow up. axis is read before it
    // is written, so the caller must initialise it.
    if (std::fabs(w - 1.0f) < 1e-6f)
    {
        angle = 0.0f;
        if (axis.GetLength() < 1e-6f) axis = Vector3(0.0f, 1.0f, 0.0f);
        return false;
    }
    float a = ClampAcos(w);
    angle   = 2.0f * a;
    float k = 1.0f / std::sin(a);
    axis    = Vector3(x * k, y * k, z * k);
    return true;
}

void Quaternion::SetFromEulerAngles(float ax, float ay, float az)
{
    float sx = std::sin(ax * 0.5f), cx = std::cos(ax * 0.5f);
    float sy = std::sin(ay * 0.5f), cy = std::cos(ay * 0.5f);
    float sz = std::sin(az * 0.5f), cz = std::cos(az * 0.5f);
    x = sy * sz * cx + cy * cz * sx;
    y = sy * cz * cx + cy * sz * sx;
    z = cy * sz * cx - sy * cz * sx;
    w = cy * cz * cx - sy * sz * sx;
}

bool Quaternion::ToEulerAngles(Vector3& angles) const
{
    float n    = x * x + y * y + z * z + w * w;
    float test = w * z + x * y;
    // 2 * test / n is the sine of the z angle. Above 0.998 the x and y turns nearly share one axis
    // and only their sum can be told, so y takes it all: (20, 30, 90) degrees comes back as (0,
    // 50, 90).
    if (test > 0.499f * n)
    {
        angles = Vector3(0.0f, 2.0f * std::atan2(x, w), Math::kHalfPi);
    }
    else if (test < -0.499f * n)
    {
        angles = Vector3(0.0f, -2.0f * std::atan2(x, w), -Math::kHalfPi);
    }
    else
    {
        angles.x = std::atan2(2.0f * (w * x - y * z), w * w - x * x + y * y - z * z);
        angles.y = std::atan2(2.0f * (w * y - x * z), w * w + x * x - y * y - z * z);
        angles.z = std::asin(2.0f * test / n);
    }
    return true;
}

void Quaternion::SetFromYawPitchRoll(float yaw, float pitch, float roll)
{
    SetFromEulerAngles(0.0f, yaw, 0.0f);
    if (std::fabs(pitch) >= 1e-6f) *this = AboutX(pitch) * *this;
    if (std::fabs(roll) >= 1e-6f) *this = AboutZ(roll) * *this;
}

bool Quaternion::ToYawPitchRoll(float& yaw, float& pitch, float& roll) const
{
    if (w * w - x * x + y * y - z * z < 0.0f)
    {
        yaw = pitch = roll = 0.0f;
        return true;
    }
    float l  = 2.0f * (x * z - y * w);
    float m  = w * w - x * x - y * y + z * z;
    float ll = l * l + m * m;
    float r  = ll <= 1e-10f ? 0.0f : 1.0f / std::sqrt(ll);
    float t  = ClampAcos(l * r) - Math::kHalfPi;
    // t is the arcsine of the yaw's sine, within +-90 degrees, and the sign of m picks the half
    // circle. For 120 degrees t = 60 and m < 0, so yaw = 180 - 60.
    if (m * r > 0.0f)    yaw = t;
    else if (t > 0.0f)   yaw = Math::kPi - t;
    else                 yaw = -Math::kPi - t;
    pitch = Math::kHalfPi - ClampAcos(2.0f * (x * w + y * z));

    // p is the same orientation without roll, so the angle between the two columns differs from 90
    // degrees by the roll alone: a 30 degree roll gives acos(-0.5) = 120, minus 90.
    Quaternion p;
    p.SetFromYawPitchRoll(yaw, pitch, 0.0f);
    // Column 0 of R(this) against column 1 of R(p), each from the rotation matrix formula.
    float s  = 2.0f / GetSquaredLength();
    float a0 = 1.0f - s * (y * y + z * z), a1 = s * (x * y - w * z), a2 = s * (x * z + w * y);
    float sp = 2.0f / p.GetSquaredLength();
    float b0 = sp * (p.x * p.y + p.w * p.z), b1 = 1.0f - sp * (p.x * p.x + p.z * p.z), b2 = sp * (p.y * p.z - p.w * p.x);
    roll = ClampAcos(a0 * b0 + a1 * b1 + a2 * b2) - Math::kHalfPi;
    return true;
}

Quaternion Quaternion::Slerp(const Quaternion& a, const Quaternion& bIn, float t)
{
    Quaternion b = bIn;
    float      c = Dot(a, b);
    // b and -b are the same rotation; the one with the positive dot product is the shorter way.
    if (c < 0.0f)
    {
        c = -c;
        b = -b;
    }
    float wa, wb;
    // Nearly equal inputs would divide by a sine near zero, so they blend linearly. A dot product
    // rounded above 1 lands there too and never reaches acos.
    if (1.0f - c > 1e-6f)
    {
        float theta = std::acos(c);
        float s     = std::sin(theta);
        wa          = std::sin((1.0f - t) * theta) / s;
        wb          = std::sin(t * theta) / s;
    }
    else
    {
        wa = 1.0f - t;
        wb = t;
    }
    return Quaternion(wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w);
}

void Quaternion::LogValue() const
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f %f %f %f", x, y, z, w);
    Log::Message(kLogChannelNone, text);
}

bool Quaternion::TestEulerConversion()
{
    int errors = 0;
    for (int ix = -170; ix <= 180; ix += 10)
        for (int iy = -170; iy <= 180; iy += 10)
            for (int iz = -170; iz <= 180; iz += 10)
            {
                Quaternion q;
                q.SetFromEulerAngles(float(ix) * Math::kDegToRad, float(iy) * Math::kDegToRad, float(iz) * Math::kDegToRad);
                if (q.GetSquaredLength() > 1e-6f) q.Normalize();
                Vector3 e;
                q.ToEulerAngles(e);
                // Angles are compared as they stand, and ToEulerAngles keeps z within +-90
                // degrees, so grid points well beyond that count as errors even when the rotation
                // agrees.
                float dx = std::fabs(e.x * Math::kRadToDeg - float(ix));
                float dy = std::fabs(e.y * Math::kRadToDeg - float(iy));
                float dz = std::fabs(e.z * Math::kRadToDeg - float(iz));
                if (dx > 1.0f) { Log::MessageF(kLogChannelDebug, "X Error : %f", double(dx)); ++errors; }
                if (dy > 1.0f) { Log::MessageF(kLogChannelDebug, "Y Error : %f", double(dy)); ++errors; }
                if (dz > 1.0f) { Log::MessageF(kLogChannelDebug, "Z Error : %f", double(dz)); ++errors; }
            }
    // 36 * 36 * 36 grid points with three angles each make 139968 checks.
    Log::MessageF(kLogChannelDebug, "Errors : %d/%d ", errors, 139968);
    return true;
}
