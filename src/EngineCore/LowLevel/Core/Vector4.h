#pragma once

// A four-component value (a homogeneous point, a plane handed to a projection). Laid out as
// four floats so it can stand wherever a plain float quadruple is expected.
struct Vector4
{
    float x, y, z, w;

    Vector4() = default;
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    bool operator==(const Vector4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const Vector4& o) const { return !(*this == o); }
};
