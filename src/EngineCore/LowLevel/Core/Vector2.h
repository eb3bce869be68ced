#pragma once

// A two-component value (a rectangle corner, a texture coordinate). Laid out as two floats so
// it can stand wherever a plain float pair is expected.
struct Vector2
{
    float x, y;

    Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

    bool operator==(const Vector2& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Vector2& o) const { return !(*this == o); }
};
