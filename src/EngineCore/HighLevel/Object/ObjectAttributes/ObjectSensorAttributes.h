#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

// The sensor kind of an object. So far it carries its flags word (bit 0: some sensor shape may
// be active, which lists the object for the frame's sensor pass) and the base behaviour
// otherwise: it reports no box, skips its record block when loading and writes an empty one
// when saving.
class ObjectSensorAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeSensor;

    enum Flag : uint32_t
    {
        kFlagAnySensorActive = 0x1,
    };

    ObjectSensorAttributes() : m_flags(0) {}
    ~ObjectSensorAttributes() override {}

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    bool GetBoundingBox(BoundingBox& box) override;

    uint32_t GetFlags() const { return m_flags; }
    void     SetFlags(uint32_t flags) { m_flags = flags; }

private:
    uint32_t m_flags;
};
