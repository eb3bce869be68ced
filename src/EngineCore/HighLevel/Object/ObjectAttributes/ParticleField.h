#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"

// A force that acts on the particles of an object's emitters. The object's sfx attributes own
// the fields and each emitter that uses one holds a reference; the attributes refresh the
// world copies of positions and axes every frame before the emitters update.
class ParticleField : public RefCounted
{
public:
    enum Kind : uint8_t
    {
        kKindAttractor = 0,
        kKindVortex    = 1,
    };
    enum Flag : uint16_t
    {
        kFlagEnabled = 0x1,
    };

    explicit ParticleField(uint8_t kind) : m_kind(kind), m_flags(kFlagEnabled), m_strength(1.0f) {}
    ~ParticleField() override {}

    uint8_t  GetKind() const { return m_kind; }
    uint16_t GetFlags() const { return m_flags; }
    bool     IsEnabled() const { return (m_flags & kFlagEnabled) != 0; }
    void     SetEnabled(bool on) { m_flags = on ? uint16_t(m_flags | kFlagEnabled) : uint16_t(m_flags & ~kFlagEnabled); }
    float    GetStrength() const { return m_strength; }
    void     SetStrength(float strength) { m_strength = strength; }

private:
    uint8_t  m_kind;
    uint16_t m_flags;
    float    m_strength;
};
