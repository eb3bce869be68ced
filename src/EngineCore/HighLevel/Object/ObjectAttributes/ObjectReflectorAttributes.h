#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

// The reflector kind of an object. It has the base behaviour so far: it reports no box, skips its
// record block when loading and writes an empty one when saving.
class ObjectReflectorAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeReflector;

    ObjectReflectorAttributes() {}
    ~ObjectReflectorAttributes() override {}

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    bool GetBoundingBox(BoundingBox& box) override;
};
