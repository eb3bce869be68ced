#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

ObjectProjectorAttributes::~ObjectProjectorAttributes() { ReleaseMap(); }

bool ObjectProjectorAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectProjectorAttributes::Save(File& file) { return WriteEmptyBlock(file); }

bool ObjectProjectorAttributes::GetBoundingBox(BoundingBox&) { return false; }

void ObjectProjectorAttributes::ReleaseMap()
{
    if (m_map) m_map->Release();
    m_map     = nullptr;
    m_mapType = kMapTypeUnknown;
}

void ObjectProjectorAttributes::SetMapTexture(GFXTexture* texture)
{
    if (texture && texture == m_map) return;
    ReleaseMap();
    if (!texture) return;
    texture->AddRef();
    m_map     = texture;
    m_mapType = kMapTypeTexture;
}
