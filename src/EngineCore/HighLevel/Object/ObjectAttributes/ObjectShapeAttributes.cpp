#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"

bool ObjectShapeAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectShapeAttributes::Save(File& file) { return WriteEmptyBlock(file); }

bool ObjectShapeAttributes::GetBoundingBox(BoundingBox&) { return false; }
