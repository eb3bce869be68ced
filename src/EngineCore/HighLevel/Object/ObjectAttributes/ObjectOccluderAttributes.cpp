#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"

bool ObjectOccluderAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectOccluderAttributes::Save(File& file) { return WriteEmptyBlock(file); }

bool ObjectOccluderAttributes::GetBoundingBox(BoundingBox&) { return false; }
