#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/String.h"

// The start of an effect instance's record, which particle system and polygon trail instances
// share: a version byte (one layout so far) and the name of the effect, found or loaded under
// the current load path. The effect comes with a reference for the caller; null where the name
// is empty or no effect of that kind loads. The instance's own values follow in the section.
inline Resource* ReadEffectInstanceHead(File& file, uint32_t kind)
{
    uint8_t version = 0;
    String  name;
    file.ReadUInt8(version).ReadString(name, file.GetRemaining());
    if (name.IsEmpty()) return nullptr;
    ResourceFactory* factory = Resource::GetFactory();
    return factory ? factory->GetResourceFromLoadPath(kind, name) : nullptr;
}
