#pragma once
#include "EngineCore/LowLevel/Core/Vector3.h"

// A scene's terrain. It holds no chunks yet, so no point lies on it.
class Terrain
{
public:
    Terrain() {}
    virtual ~Terrain() {}

    // The height and normal at (x, z); false outside the terrain's x-z extent.
    virtual bool GetHeightAndNormal(float x, float z, float& height, Vector3& normal) const;
};
