#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class GFXParticleSystem;
class GFXParticleSystemInstance;
class GFXPolygonTrail;
class GFXPolygonTrailInstance;
class ParticleAttractorField;
class ParticleVortexField;

// The sfx kind of an object: it owns the object's particle emitters and polygon trails, each
// bound to the owner's transform, and the particle fields that act on its emitters. The
// attribute holds one reference on each field and every emitter using it one more, so a field
// outlives its removal here while an emitter (or a step running on the particle updater thread)
// still holds it. Every frame it carries the fields' placement to world space, advances the
// emitters and trails, and reports their bounds as the object's box. The record block holds
// the emitters and the trails; fields are not stored.
//
// Record block, one section: u8 emitter count, the emitter records, then (records newer than
// version 24) u8 trail count and the trail records. The counts are one byte: only the first 255
// emitters and trails are saved.
class ObjectSfxAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind              = kTypeSfx;
    static constexpr uint8_t  kFirstTrailVersion = 25;
    static constexpr uint32_t kMaxSavedCount     = 255;
    static constexpr uint32_t kInvalidField      = 0xFFFFFFFF;

    ObjectSfxAttributes() {}
    ~ObjectSfxAttributes() override;

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    bool CopyFrom(const Object& source) override;
    bool CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool skipModel) override;
    void OnSceneStart() override;
    void Update(float dt) override;
    bool GetBoundingBox(BoundingBox& box) override;

    // A new instance of the system (or trail), bound to the owner's transform and appended;
    // null when it cannot be allocated or stored. It starts without the existing fields.
    GFXParticleSystemInstance* AddParticleEmitter(GFXParticleSystem* system);
    GFXPolygonTrailInstance*   AddTrail(GFXPolygonTrail* trail);
    // Frees the instance and closes the gap; an index at or past the count does nothing.
    void RemoveParticleEmitterAt(uint32_t index);
    void RemoveTrailAt(uint32_t index);
    void RemoveAllParticleEmitters();
    void RemoveAllTrails();
    uint32_t                   GetParticleEmitterCount() const { return m_emitters.GetCount(); }
    GFXParticleSystemInstance* GetParticleEmitterAt(uint32_t index) const { return m_emitters[index]; }
    uint32_t                   GetTrailCount() const { return m_trails.GetCount(); }
    GFXPolygonTrailInstance*   GetTrailAt(uint32_t index) const { return m_trails[index]; }
    // Whether there is anything the renderer could draw: an emitter or a trail.
    bool HasEffects() const { return !m_emitters.IsEmpty() || !m_trails.IsEmpty(); }

    // Particle fields. A new field acts on every current emitter and its index is returned
    // (kInvalidField when it cannot be made or stored). Removing one takes it from every
    // emitter and drops the attribute's reference. Index arguments at or past the count do
    // nothing.
    uint32_t AddParticleAttractorField(uint8_t shapeType);
    uint32_t AddParticleVortexField();
    void     RemoveParticleAttractorField(uint32_t index);
    void     RemoveParticleVortexField(uint32_t index);
    void     RemoveAllParticleAttractorFields();
    void     RemoveAllParticleVortexFields();
    uint32_t                GetParticleAttractorFieldCount() const { return m_attractors.GetCount(); }
    ParticleAttractorField* GetParticleAttractorFieldAt(uint32_t index) const { return m_attractors[index]; }
    uint32_t                GetParticleVortexFieldCount() const { return m_vortices.GetCount(); }
    ParticleVortexField*    GetParticleVortexFieldAt(uint32_t index) const { return m_vortices[index]; }

    void SetParticleAttractorFieldStrength(uint32_t index, float strength);
    // The attractor's position (its point 0) in the owner's space.
    void SetParticleAttractorFieldPointPosition(uint32_t index, const Vector3& position);
    void SetParticleVortexFieldStrength(uint32_t index, float strength);
    void SetParticleVortexFieldRadialPull(uint32_t index, float value);
    void SetParticleVortexFieldAxialDrop(uint32_t index, float value);
    void SetParticleVortexFieldOrbitalSpeed(uint32_t index, float value);
    // Dampings are kept within [0, 1].
    void SetParticleVortexFieldRadialPullDamping(uint32_t index, float value);
    void SetParticleVortexFieldAxialDropDamping(uint32_t index, float value);
    void SetParticleVortexFieldOrbitalSpeedDamping(uint32_t index, float value);
    // The vortex centre in the owner's space.
    void SetParticleVortexFieldPosition(uint32_t index, const Vector3& position);

private:
    void Bind(GFXParticleSystemInstance* emitter);
    void Bind(GFXPolygonTrailInstance* trail);
    void LoadEmitters(File& file);
    void LoadTrails(File& file);
    bool AppendEmitter(GFXParticleSystemInstance* emitter);
    bool AppendTrail(GFXPolygonTrailInstance* trail);
    void MarkBoundsOutOfDate();

    Array<GFXParticleSystemInstance*, kMemoryTagParticles> m_emitters;
    Array<ParticleAttractorField*, kMemoryTagParticles>    m_attractors;
    Array<ParticleVortexField*, kMemoryTagParticles>       m_vortices;
    Array<GFXPolygonTrailInstance*, kMemoryTagTrails>      m_trails;
};
