#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"

class ResourceRefList;
class SNDSound;

// The sounds an object or a HUD can play, each under a small integer index (resource kind 18,
// "SoundBanks/<name>.snb"). The bank holds one reference on every sound in its table. Indices
// may leave gaps: an index below the slot count (largest index + 1) may have no sound.
//
// File after the resource header (written as version 2): the entry count (uint32), then the
// entries in ascending index order: the index (uint32, version 2 and later; before, the entry's
// position) and the sound's resource name. Names are read under the current load path. An empty
// name, or one that does not load, leaves its index without a sound.
// Frame thread only.
class SoundBank : public Resource
{
public:
    typedef HashTable<uint32_t, SNDSound*, kMemoryTagSounds> SoundTable;

    static constexpr uint8_t  kFileVersion = 2;
    // The kind filter that asks for every kind.
    static constexpr uint32_t kAnyKind     = 0x7FFFFFFF;
    // An index that would make the slot count wrap to 0; such entries are skipped.
    static constexpr uint32_t kInvalidIndex = 0xFFFFFFFF;

    // The factory's creation function for kind 18: false, after "Not enough memory to allocate
    // sound bank", when the bank cannot be allocated.
    static bool      Create(SoundBank*& bank);
    static Resource* CreateResource();

    SoundBank();
    // Releases every sound.
    ~SoundBank() override;
    VEK_REFCOUNTED_RELEASE(SoundBank)

    // Puts a sound under an index (one reference taken), replaces the one there (released) or,
    // with null, removes the index. False only when the table cannot grow.
    bool      SetSound(uint32_t index, SNDSound* sound);
    // The sound of an index; null past the slot count or for a gap.
    SNDSound* GetSound(uint32_t index) const;
    // Largest index + 1; 0 when empty.
    uint32_t  GetSlotCount() const { return m_slotCount; }
    uint32_t  GetSoundCount() const { return m_sounds.GetCount(); }
    uint32_t  GetIndexAt(uint32_t position) const { return m_sounds.GetKeyAt(position); }
    SNDSound* GetSoundAt(uint32_t position) const { return m_sounds.GetValueAt(position); }
    // Releases every sound; slot count 0.
    void      Clear();

    // Appends (kind 12, sound name) once per sound in index order, for the kind filter 12 or
    // any kind; with modifiedOnly, only modified sounds. True when it appended.
    bool GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const override;
    bool Load() override;
    bool Save() override;

private:
    void UpdateSlotCount();

    SoundTable m_sounds;
    uint32_t   m_slotCount;
};
