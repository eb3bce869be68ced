#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleField.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// A field that pulls particles towards a point; of its shapes only the point
// (kShapeTypePoint) acts on them.
class ParticleAttractorField : public ParticleField
{
public:
    static constexpr uint8_t kShapeTypePoint = 0;

    VEK_REFCOUNTED_RELEASE(ParticleAttractorField)

    explicit ParticleAttractorField(uint8_t shapeType = kShapeTypePoint);

    uint8_t        GetShapeType() const { return m_shapeType; }
    uint8_t        GetPointCount() const { return m_pointCount; }
    // Point 0 is the attractor's position, in the owner object's space and in world space.
    const Vector3& GetLocalPoint(uint32_t i) const { return m_localPoints[i < 2 ? i : 1]; }
    void           SetLocalPoint(uint32_t i, const Vector3& p) { if (i < 2) m_localPoints[i] = p; }
    const Vector3& GetGlobalPoint(uint32_t i) const { return m_globalPoints[i < 2 ? i : 1]; }
    void           SetGlobalPoint(uint32_t i, const Vector3& p) { if (i < 2) m_globalPoints[i] = p; }

private:
    uint8_t m_shapeType;
    uint8_t m_pointCount;
    Vector3 m_localPoints[2];
    Vector3 m_globalPoints[2];
};
