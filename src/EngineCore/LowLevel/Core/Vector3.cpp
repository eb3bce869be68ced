/*
 * Normalises in place; a NaN squared length fails the test and also gives zero.
 */
#include "EngineCore/LowLevel/Core/Vector3.h"

void Vector3::Normalize()
{
    float l = GetSquaredLength();
    if (l > 1e-10f)
    {
        float k = 1.0f / std::sqrt(l);
        x *= k;
        y *= k;
        z *= k;
    }
    else
    {
        x = y = z = 0.0f;
    }
}
