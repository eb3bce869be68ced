#pragma once
#include <cmath>

// Three floats {x, y, z}: points, directions, scales. Default construction leaves the values
// unset so arrays of vectors cost nothing to create.
struct Vector3
{
    float x, y, z;

    Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    static constexpr Vector3 Zero() { return Vector3(0.0f, 0.0f, 0.0f); }

    Vector3  operator+(const Vector3& o) const { return Vector3(x + o.x, y + o.y, z + o.z); }
    Vector3  operator-(const Vector3& o) const { return Vector3(x - o.x, y - o.y, z - o.z); }
    Vector3  operator-() const { return Vector3(-x, -y, -z); }
    Vector3  operator*(float s) const { return Vector3(x * s, y * s, z * s); }
    Vector3& operator+=(const Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    Vector3& operator-=(const Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    bool     operator==(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool     operator!=(const Vector3& o) const { return !(*this == o); }

    bool  IsZero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
    float GetSquaredLength() const { return x * x + y * y + z * z; }
    float GetLength() const { return std::sqrt(GetSquaredLength()); }

    // Unit length, or the zero vector when the squared length is at or below 1e-10: a
    // direction too short to trust is no direction at all.
    void    Normalize();
    Vector3 GetNormalized() const
    {
        Vector3 v = *this;
        v.Normalize();
        return v;
    }

    static float   Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static Vector3 Cross(const Vector3& a, const Vector3& b)
    {
        return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }
    // Component-wise product and quotient (scales).
    static Vector3 Scale(const Vector3& a, const Vector3& b) { return Vector3(a.x * b.x, a.y * b.y, a.z * b.z); }
    static Vector3 Divide(const Vector3& a, const Vector3& b) { return Vector3(a.x / b.x, a.y / b.y, a.z / b.z); }
    // v turned about the axis k by the angle a (radians); the axis is taken as it is, not
    // normalised (for a unit axis this is the usual rotation).
    static Vector3 RotateAroundAxis(const Vector3& v, const Vector3& k, float a)
    {
        const float c = std::cos(a), s = std::sin(a);
        const float t = k.x * v.x + k.y * v.y + k.z * v.z;
        return Vector3((v.x * (k.y * k.y + k.z * k.z) - k.x * (k.y * v.y + k.z * v.z)) * c + k.x * t + (k.y * v.z - k.z * v.y) * s,
                       (v.y * (k.x * k.x + k.z * k.z) - k.y * (k.x * v.x + k.z * v.z)) * c + k.y * t + (k.z * v.x - k.x * v.z) * s,
                       (v.z * (k.x * k.x + k.y * k.y) - k.z * (k.x * v.x + k.y * v.y)) * c + k.z * t + (k.x * v.y - k.y * v.x) * s);
    }
};

inline Vector3 operator*(float s, const Vector3& v) { return v * s; }
