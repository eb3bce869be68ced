#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Array.h"

class GFXParticleSystem;
class GFXParticleSystemInstance;
class GFXPolygonTrail;
class GFXPolygonTrailInstance;

// The sfx kind of an object: it owns the object's particle emitters and polygon trails, each
// bound to the owner's transform. So far it reports no box, skips its record block when loading
// and writes an empty one when saving; the renderer reads the emitters and trails.
class ObjectSfxAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeSfx;

    ObjectSfxAttributes() {}
    ~ObjectSfxAttributes() override;

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    bool GetBoundingBox(BoundingBox& box) override;

    // A new instance of the system (or trail), bound to the owner's transform and appended;
    // null when it cannot be allocated or stored.
    GFXParticleSystemInstance* AddParticleEmitter(GFXParticleSystem* system);
    GFXPolygonTrailInstance*   AddTrail(GFXPolygonTrail* trail);
    void RemoveAllParticleEmitters();
    void RemoveAllTrails();
    uint32_t                   GetParticleEmitterCount() const { return m_emitters.GetCount(); }
    GFXParticleSystemInstance* GetParticleEmitterAt(uint32_t index) const { return m_emitters[index]; }
    uint32_t                   GetTrailCount() const { return m_trails.GetCount(); }
    GFXPolygonTrailInstance*   GetTrailAt(uint32_t index) const { return m_trails[index]; }
    // Whether there is anything the renderer could draw: an emitter or a trail.
    bool HasEffects() const { return !m_emitters.IsEmpty() || !m_trails.IsEmpty(); }

private:
    Array<GFXParticleSystemInstance*, kMemoryTagParticles> m_emitters;
    Array<GFXPolygonTrailInstance*, kMemoryTagTrails>      m_trails;
};
