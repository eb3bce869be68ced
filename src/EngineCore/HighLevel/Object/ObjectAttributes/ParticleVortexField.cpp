/*
 * Builds an enabled vortex of unit strength, its three terms at 1 with damping 0.05, centred at
 * the origin along +Y.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleVortexField.h"

ParticleVortexField::ParticleVortexField()
    : ParticleField(kKindVortex), radialPull(1.0f), radialPullDamping(0.05f), axialDrop(1.0f), axialDropDamping(0.05f),
      orbitalSpeed(1.0f), orbitalSpeedDamping(0.05f), localPosition(Vector3::Zero()), localAxis(0.0f, 1.0f, 0.0f),
      globalPosition(Vector3::Zero()), globalAxis(0.0f, 1.0f, 0.0f)
{
}
