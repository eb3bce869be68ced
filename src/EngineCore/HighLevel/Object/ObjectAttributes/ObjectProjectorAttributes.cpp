#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"

bool ObjectProjectorAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectProjectorAttributes::Save(File& file) { return WriteEmptyBlock(file); }

bool ObjectProjectorAttributes::GetBoundingBox(BoundingBox&) { return false; }
