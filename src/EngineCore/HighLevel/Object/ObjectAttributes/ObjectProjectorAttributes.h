#pragma once
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"

class GFXTexture;
class Resource;

// The projector kind of an object: a map thrown onto the objects in front of it. So far it
// holds the map and its type, which the renderer reads; it reports no box, skips its record
// block when loading and writes an empty one when saving.
class ObjectProjectorAttributes : public ObjectAttributes
{
public:
    static constexpr uint32_t kKind = kTypeProjector;

    ObjectProjectorAttributes() : m_mapType(0), m_map(nullptr) {}
    ~ObjectProjectorAttributes() override;

    bool Load(File& file, uint8_t version) override;
    bool Save(File& file) override;
    bool GetBoundingBox(BoundingBox& box) override;

    // 0 none, else the GFXMapType of the map held; the projector projects nothing while 0.
    uint8_t   GetMapType() const { return m_mapType; }
    Resource* GetMap() const { return m_map; }
    // One reference on the texture; the present map changes nothing, null clears.
    void      SetMapTexture(GFXTexture* texture);
    void      ReleaseMap();

private:
    uint8_t   m_mapType;
    Resource* m_map;
};
