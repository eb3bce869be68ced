#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"

bool ObjectSfxAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectSfxAttributes::Save(File& file) { return WriteEmptyBlock(file); }

bool ObjectSfxAttributes::GetBoundingBox(BoundingBox&) { return false; }
