#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"

bool ObjectColliderAttributes::Load(File& file, uint8_t) { return SkipBlock(file); }

bool ObjectColliderAttributes::Save(File& file) { return WriteEmptyBlock(file); }

bool ObjectColliderAttributes::GetBoundingBox(BoundingBox&) { return false; }
