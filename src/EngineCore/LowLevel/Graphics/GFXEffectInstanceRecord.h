#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/String.h"

// The start of an effect instance's record, which particle system and polygon trail instances
// share: a version byte (one layout so far) and the name of the effect, found or loaded under
// the current load path. The instance's own values follow in the section.

// Opens the record's section and writes its start.
inline void WriteEffectInstanceHead(File& file, uint8_t version, const Resource& effect)
{
    file.BeginWriteSection();
    file.WriteUInt8(version).WriteString(effect.GetName());
}

// Reads the start and hands the effect to attach, which takes its own reference; false, and
// nothing attached, where the name is empty or no effect of that kind loads.
template <typename Effect, typename Attach>
bool ReadEffectInstanceHead(File& file, uint32_t kind, Attach attach)
{
    uint8_t version = 0;
    String  name;
    file.ReadUInt8(version).ReadString(name, file.GetRemaining());
    if (name.IsEmpty()) return false;
    ResourceFactory* factory = Resource::GetFactory();
    Resource*        found   = factory ? factory->GetResourceFromLoadPath(kind, name) : nullptr;
    if (!found) return false;
    attach(static_cast<Effect*>(found));
    found->Release();
    return true;
}
