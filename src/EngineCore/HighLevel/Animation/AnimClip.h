#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

// One animation (resource kind 9, "AnimClips/<name>.ani"): the channels of every node it moves,
// kept by value in ascending order of their key, the CRC-32 of the node's name, so that the
// controller finds a node's channel by binary search on a key it keeps. A channel's position is
// its place in that order. The range of frames the keys cover is computed at every load.
//
// File after the resource header (versions 0 to 5, written as 5): the channel count N (uint32),
// then N entries: versions 0 and 1 the channel name (its CRC-32 is the key), version 2 the key
// alone, version 3 and later the key and the name; then the channel record, read with the
// file's version. Files of version 4 and older are optimised once, at load.
// Frame thread only.
class AnimClip : public Resource
{
public:
    typedef HashTable<uint32_t, AnimChannel, kMemoryTagAnimations> ChannelTable;

    static constexpr uint8_t kFileVersion = 5;
    // The last version whose tracks are optimised at load.
    static constexpr uint8_t kLastUnoptimisedVersion = 4;

    // The factory's creation function for kind 9: false, after "Not enough memory to allocate
    // anim clip", when the clip cannot be allocated.
    static bool Create(AnimClip*& clip);
    static Resource* CreateResource();
    // The key of a channel name: the CRC-32 of its characters.
    static uint32_t ComputeChannelKey(const String& name);

    VEK_REFCOUNTED_RELEASE(AnimClip)

    AnimClip();
    ~AnimClip() override;

    // An empty channel under key with that name; false, with nothing changed, when the key is
    // present or memory runs out.
    bool AddChannel(uint32_t key, const String& name);
    bool AddChannelByName(const String& name);
    // Moves the channel at position, with its tracks, under the key of newName; false when the
    // position is past the channels or the new key is taken (its own key included).
    bool RenameChannel(uint32_t position, const String& newName);

    AnimChannel*       FindChannel(uint32_t key) { return m_channels.Get(key); }
    const AnimChannel* FindChannel(uint32_t key) const { return m_channels.Get(key); }
    uint32_t           GetChannelCount() const { return m_channels.GetCount(); }
    AnimChannel&       GetChannelAt(uint32_t position) { return m_channels.GetValueAt(position); }
    const AnimChannel& GetChannelAt(uint32_t position) const { return m_channels.GetValueAt(position); }
    uint32_t           GetChannelKeyAt(uint32_t position) const { return m_channels.GetKeyAt(position); }

    uint32_t GetKeyFrameRangeMin() const { return m_firstKeyFrame; }
    uint32_t GetKeyFrameRangeMax() const { return m_lastKeyFrame; }
    // The smallest first-key frame and the largest last-key frame over every keyframe track
    // that has keys; 0 and 0 when none has.
    void     UpdateKeyFrameRange();

    // Destroys every channel.
    void Clear();
    bool Optimize();
    // True when every channel's translations could be scaled.
    bool ScaleTranslations(float factor);
    void ClearSampledTracks();

    uint32_t GetMemorySize() const override;
    bool     Load() override;
    bool     Save() override;

private:
    ChannelTable m_channels;
    uint32_t     m_firstKeyFrame;
    uint32_t     m_lastKeyFrame;
};
