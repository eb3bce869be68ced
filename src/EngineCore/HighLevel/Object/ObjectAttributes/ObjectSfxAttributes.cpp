#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

ObjectSfxAttributes::~ObjectSfxAttributes()
{
    RemoveAllParticleEmitters();
    RemoveAllTrails();
}

bool ObjectSfxAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectSfxAttributes::Save(File& file) { return WriteEmptyBlock(file); }

bool ObjectSfxAttributes::GetBoundingBox(BoundingBox&) { return false; }

GFXParticleSystemInstance* ObjectSfxAttributes::AddParticleEmitter(GFXParticleSystem* system)
{
    GFXParticleSystemInstance* emitter = VEK_NEW(GFXParticleSystemInstance, kMemoryTagParticles);
    if (!emitter) return nullptr;
    emitter->SetParticleSystem(system);
    if (Object* owner = GetOwner()) emitter->SetTransform(&owner->GetTransform());
    if (m_emitters.Add(emitter) == m_emitters.kInvalidIndex)
    {
        VEK_DELETE(emitter);
        return nullptr;
    }
    return emitter;
}

GFXPolygonTrailInstance* ObjectSfxAttributes::AddTrail(GFXPolygonTrail* trail)
{
    GFXPolygonTrailInstance* instance = VEK_NEW(GFXPolygonTrailInstance, kMemoryTagTrails);
    if (!instance) return nullptr;
    instance->SetTrail(trail);
    if (Object* owner = GetOwner()) instance->SetTransform(&owner->GetTransform());
    if (m_trails.Add(instance) == m_trails.kInvalidIndex)
    {
        VEK_DELETE(instance);
        return nullptr;
    }
    return instance;
}

void ObjectSfxAttributes::RemoveAllParticleEmitters()
{
    while (!m_emitters.IsEmpty())
    {
        const uint32_t last = m_emitters.GetCount() - 1;
        VEK_DELETE(m_emitters[last]);
        m_emitters.RemoveAt(last);
    }
    m_emitters.RemoveAll(true);
}

void ObjectSfxAttributes::RemoveAllTrails()
{
    while (!m_trails.IsEmpty())
    {
        VEK_DELETE(m_trails[0]);
        m_trails.RemoveAt(0);
    }
    m_trails.RemoveAll(true);
}
