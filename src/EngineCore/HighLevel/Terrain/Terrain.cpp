#include "EngineCore/HighLevel/Terrain/Terrain.h"

bool Terrain::GetHeightAndNormal(float, float, float&, Vector3&) const
{
    return false; // no chunk covers any point
}
