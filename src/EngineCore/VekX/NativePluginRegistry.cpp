/*
 * Holds a fixed table of plug-in pointers with their identifiers, shared by the whole process and
 * reached through GetRegistry. Register fills the next free slot, and the index getters read back
 * only slots below the count.
 */
#include "EngineCore/VekX/NativePluginRegistry.h"

namespace
{
struct Registry
{
    uint32_t      count = 0;
    NativePlugin* plugins[NativePluginRegistry::kCapacity] = {};
    const char*   identifiers[NativePluginRegistry::kCapacity] = {};
};

// Function-local, so plug-ins registering from their own static initialisers find it built.
Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}
} // namespace

bool NativePluginRegistry::Register(NativePlugin* plugin, const char* identifier)
{
    Registry& r = GetRegistry();
    if (r.count >= kCapacity) return false;
    // Both pointers are stored as given and the text is not copied, so plug-in and identifier must
    // outlive their entry.
    r.plugins[r.count]     = plugin;
    r.identifiers[r.count] = identifier;
    ++r.count;
    return true;
}

uint32_t NativePluginRegistry::GetCount() { return GetRegistry().count; }

NativePlugin* NativePluginRegistry::GetPluginAt(uint32_t index)
{
    const Registry& r = GetRegistry();
    return index < r.count ? r.plugins[index] : nullptr;
}

const char* NativePluginRegistry::GetIdentifierAt(uint32_t index)
{
    const Registry& r = GetRegistry();
    return index < r.count ? r.identifiers[index] : nullptr;
}

void NativePluginRegistry::Reset()
{
    Registry& r = GetRegistry();
    // Slots from the count on are already null, so clearing the used ones is enough.
    for (uint32_t i = 0; i < r.count; ++i)
    {
        r.plugins[i]     = nullptr;
        r.identifiers[i] = nullptr;
    }
    r.count = 0;
}
