#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleField.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// A field that turns particles about an axis, pulls them towards it and moves them along it;
// each term fades with the squared distance from the centre by its damping.
class ParticleVortexField : public ParticleField
{
public:
    VEK_REFCOUNTED_RELEASE(ParticleVortexField)

    ParticleVortexField();

    float radialPull;
    float radialPullDamping;
    float axialDrop;
    float axialDropDamping;
    float orbitalSpeed;
    float orbitalSpeedDamping;
    // Centre and axis in the owner object's space and in world space.
    Vector3 localPosition;
    Vector3 localAxis;
    Vector3 globalPosition;
    Vector3 globalAxis;
};
