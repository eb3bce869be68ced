#pragma once
#include <cstdint>

class NativePlugin;

// The plug-ins linked into the player: they register here before the game starts, and the
// game registers each with its script host when it starts. Entries are kept in registration
// order and never removed. Filled before the frame loop starts; no locks.
class NativePluginRegistry
{
public:
    static constexpr uint32_t kCapacity = 64;

    // Appends the pair; false (and nothing changed) when all slots are taken. No duplicate check.
    static bool        Register(NativePlugin* plugin, const char* identifier);
    static uint32_t    GetCount();
    // The entry, or null at or past the count.
    static NativePlugin* GetPluginAt(uint32_t index);
    static const char*   GetIdentifierAt(uint32_t index);
    // Forgets every entry. The player never calls it; a program that sets up its plug-ins
    // anew (a test) starts from an empty registry.
    static void          Reset();
};
