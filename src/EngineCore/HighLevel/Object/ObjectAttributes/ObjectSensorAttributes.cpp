#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"

bool ObjectSensorAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectSensorAttributes::Save(File& file) { return WriteEmptyBlock(file); }

bool ObjectSensorAttributes::GetBoundingBox(BoundingBox&) { return false; }
