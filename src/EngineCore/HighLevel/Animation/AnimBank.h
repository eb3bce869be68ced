#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/HashTable.h"

class AnimClip;
class ResourceRefList;

// The clips an animated object can play, each under a small integer index (resource kind 10,
// "AnimBanks/<name>.anb"). A clip's position is its place in ascending index order; the bank
// holds one reference on every clip it keeps and requests them by name while it loads.
//
// File after the resource header (versions 0 to 2, written as 2): the entry count N (uint32),
// then N entries: the clip index (uint32, version 2 and later; before, the entry's position)
// and the clip's name. Names are relative to the bank's folder: the load puts the folder in
// front, the save writes the names of clips under that folder without it. An empty name
// leaves its index without a clip.
// Frame thread only.
class AnimBank : public Resource
{
public:
    typedef HashTable<uint32_t, AnimClip*, kMemoryTagAnimations> ClipTable;

    static constexpr uint8_t kFileVersion = 2;
    // The kind filter that asks for every kind.
    static constexpr uint32_t kAnyKind = 0x7FFFFFFF;

    // The factory's creation function for kind 10: false, after "Not enough memory to allocate
    // anim Bank", when the bank cannot be allocated.
    static bool Create(AnimBank*& bank);
    static Resource* CreateResource();

    VEK_REFCOUNTED_RELEASE(AnimBank)

    AnimBank();
    ~AnimBank() override;

    // Puts clip under index (one reference taken), replaces the clip there (the old one
    // released) or, with none, removes the index. False only when the table cannot grow; no
    // reference is then taken.
    bool      SetClip(uint32_t index, AnimClip* clip);
    AnimClip* FindClip(uint32_t index) const;
    uint32_t  GetClipCount() const { return m_clips.GetCount(); }
    AnimClip* GetClipAt(uint32_t position) const { return m_clips.GetValueAt(position); }
    uint32_t  GetClipIndexAt(uint32_t position) const { return m_clips.GetKeyAt(position); }
    // Releases every clip and frees the table.
    void      Empty();

    // Appends (kind 9, clip name) once per clip in index order, for the kind filter 9 or any
    // kind; with onlyModified, only clips changed since their load. True when it appended.
    bool GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool onlyModified) const override;

    bool Load() override;
    bool Save() override;

private:
    ClipTable m_clips;
};
