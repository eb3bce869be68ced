#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"

class File;
class Object;
class ResourceRefList;
class SNDDevice;
class SoundBank;

// Plays the sounds of an object's sound bank on the sound device (state bit 0x400), one device
// channel per sound index. With spatialisation on, sounds start at the object's global position
// with the controller's roll-off and reference distance and follow the object when it moves;
// with it off they play relative to the listener.
//
// Channels are kept in a table sorted by sound index (indices come from bank files and may lie
// far apart). A channel stays in the table until it is stopped or Update finds it ended, so
// Play on an index whose sound plays or has just ended does not restart it. A channel names its
// voice with the voice's generation: once the device has given the voice to another sound (the
// channel's own ended), the channel has no voice any more, reads as stopped, and neither stops
// nor changes the other sound.
//
// A bank is never released while sounds of it still play: on a change of bank the old bank's
// channels play on (index operations still reach them) and the controller keeps one reference
// on the old bank until the last of them has ended; the destructor stops every channel first.
// Frame thread only.
class SoundController
{
public:
    enum Flags : uint32_t
    {
        kFlagSpatialized = 0x02,
    };
    // The kind filter that asks for every kind.
    static constexpr uint32_t kAnyKind = 0x7FFFFFFF;
    // Record versions after this one hold the flags and both distances.
    static constexpr uint8_t  kLastVersionWithoutSettings = 41;
    // Distance settings closer than this to the stored value change nothing.
    static constexpr float    kSettingEpsilon = 1e-6f;

    SoundController();
    // Stops every channel, then releases the banks.
    virtual ~SoundController();
    SoundController(const SoundController&) = delete;
    SoundController& operator=(const SoundController&) = delete;

    Object* GetOwner() const { return m_owner; }
    // Set once by the owner right after construction; no reference is held.
    void    SetOwner(Object* owner) { m_owner = owner; }

    // Takes a reference on the new bank (nothing when it is the same); the channel table is left
    // as it is.
    void       SetSoundBank(SoundBank* bank);
    SoundBank* GetSoundBank() const { return m_soundBank; }
    // Whether it has a sound bank; the record reader drops a controller without one.
    bool       HasSoundBank() const { return m_soundBank != nullptr; }

    // ---- by sound index: nothing without a bank, past its slot count or for a gap ----
    // Starts the sound, or resumes it with the new volume and looping when it is paused; a
    // sound still playing is not restarted.
    void  Play(uint32_t index, float volume, bool loop, float priority);
    void  Stop(uint32_t index);
    void  Pause(uint32_t index);
    void  Resume(uint32_t index);
    void  SetVolume(uint32_t index, float volume);
    void  SetPitch(uint32_t index, float pitch);
    void  SetPlaybackProgress(uint32_t index, float progress);
    // True while the channel plays, loops or is paused.
    bool  IsPlaying(uint32_t index);
    bool  IsPaused(uint32_t index) const;
    float GetPlaybackProgress(uint32_t index) const;

    // ---- spatialisation ----
    // Channels already playing keep their mode.
    void     EnableSpatialization(bool enable);
    bool     IsSpatializationEnabled() const { return (m_flags & kFlagSpatialized) != 0; }
    // Stored as given (NaN as 0); a change below kSettingEpsilon is ignored.
    void     SetSpatializationRolloffFactor(float factor);
    void     SetSpatializationReferenceDistance(float distance);
    float    GetSpatializationRolloffFactor() const { return m_rolloffFactor; }
    float    GetSpatializationReferenceDistance() const { return m_referenceDistance; }
    uint32_t GetFlags() const { return m_flags; }

    // ---- what the object calls ----
    // Forgets the channels that ended. Always true.
    bool Update(float dt = 0.0f);
    // Stops every channel and forgets it. Always true.
    bool StopAll();
    // Playing spatialised sounds follow the owner.
    virtual void OnTransformChanged();
    // Appends (kind 18, bank name) and then the bank's sounds. True when something was appended.
    bool CollectReferences(uint32_t kindFilter, ResourceRefList& list, bool onlyModified);
    // The source's bank, flags and distances; no channel.
    bool CopyFrom(const SoundController& source);
    bool Load(File& file, uint8_t version);
    bool Save(File& file);

    // The device channel of a sound index, -1 when none (or when the device gave it to another
    // sound); and how many channels are kept.
    int32_t  GetChannel(uint32_t index) const;
    uint32_t GetChannelCount() const { return m_channels.GetCount(); }

private:
    struct Channel
    {
        int32_t    voice      = -1;
        uint32_t   generation = 0;       // the voice's, when the device gave it to this channel
        SoundBank* bank       = nullptr; // the bank it was started from; identity only
    };
    typedef HashTable<uint32_t, Channel, kMemoryTagSounds> ChannelTable;

    // The sound bank's sound of a valid index, or null.
    bool     IsValidIndex(uint32_t index) const;
    // The channel of an index of the current bank's range, -1 when none.
    int32_t  FindVoice(uint32_t index) const;
    // The channel's voice while the device has not given it to another sound, else -1.
    static int32_t OwnVoice(const Channel& channel);
    void     ForgetAt(uint32_t position);
    // Releases the retired banks none of whose channels is kept any more.
    void     ReleaseRetiredBanks();
    bool     GetPosition(float* position) const;

    Object*      m_owner;
    SoundBank*   m_soundBank; // counted
    uint32_t     m_flags;
    ChannelTable m_channels;
    float        m_referenceDistance;
    float        m_rolloffFactor;
    // Former banks whose channels still play, one reference each.
    Array<SoundBank*, kMemoryTagSounds> m_retiredBanks;
};
