#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"

bool ObjectReflectorAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectReflectorAttributes::Save(File& file) { return WriteEmptyBlock(file); }

bool ObjectReflectorAttributes::GetBoundingBox(BoundingBox&) { return false; }
