/*
 * Sets up an attractor with one point in use, local points at zero and world points at (0, 1, 0).
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleAttractorField.h"

ParticleAttractorField::ParticleAttractorField(uint8_t shapeType)
    : ParticleField(kKindAttractor), m_shapeType(shapeType), m_pointCount(1), m_localPoints{Vector3::Zero(), Vector3::Zero()},
      m_globalPoints{Vector3(0.0f, 1.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)}
{
}
