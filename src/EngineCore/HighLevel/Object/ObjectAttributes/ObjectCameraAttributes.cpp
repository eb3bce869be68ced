#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"

bool ObjectCameraAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectCameraAttributes::Save(File& file) { return WriteEmptyBlock(file); }

bool ObjectCameraAttributes::GetBoundingBox(BoundingBox&) { return false; }
