#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"

bool ObjectLightAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectLightAttributes::Save(File& file) { return WriteEmptyBlock(file); }

bool ObjectLightAttributes::GetBoundingBox(BoundingBox&) { return false; }
