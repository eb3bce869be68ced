#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace
{
// The smallest channel entry of a clip file: a key (or a name's length) and a record's length.
const uint32_t kMinEntryBytes = 8;
}

bool AnimClip::Create(AnimClip*& clip)
{
    clip = VEK_NEW(AnimClip, kMemoryTagAnimations);
    if (!clip)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate anim clip");
        return false;
    }
    return true;
}

Resource* AnimClip::CreateResource()
{
    AnimClip* clip = nullptr;
    return Create(clip) ? clip : nullptr;
}

uint32_t AnimClip::ComputeChannelKey(const String& name) { return CRC32::Compute(name.GetLength(), name.Chars(), 0); }

AnimClip::AnimClip() : Resource(kResourceTypeAnimClip), m_firstKeyFrame(0), m_lastKeyFrame(0) { AddFlags(kFlagSaveable); }

AnimClip::~AnimClip() { Clear(); }

bool AnimClip::AddChannel(uint32_t key, const String& name)
{
    if (!m_channels.AddEmpty(key)) return false;
    m_channels.Get(key)->SetName(name);
    return true;
}

bool AnimClip::AddChannelByName(const String& name) { return AddChannel(ComputeChannelKey(name), name); }

bool AnimClip::RenameChannel(uint32_t position, const String& newName)
{
    if (position >= m_channels.GetCount()) return false;
    const uint32_t oldKey = m_channels.GetKeyAt(position);
    const uint32_t newKey = ComputeChannelKey(newName);
    if (!AddChannel(newKey, newName)) return false;
    // The insertion may have moved every channel: both are looked up again.
    AnimChannel* renamed = m_channels.Get(newKey);
    renamed->CopyFrom(*m_channels.Get(oldKey));
    renamed->SetName(newName);
    m_channels.Remove(oldKey);
    return true;
}

void AnimClip::UpdateKeyFrameRange()
{
    bool found = false;
    m_firstKeyFrame = 0;
    m_lastKeyFrame  = 0;
    for (uint32_t c = 0; c < m_channels.GetCount(); ++c)
    {
        const AnimChannel& channel = m_channels.GetValueAt(c);
        for (uint32_t t = 0; t < channel.GetTrackCount(); ++t)
        {
            const AnimTrack& track = channel.GetTrackAt(t);
            const uint32_t   count = track.GetKeyCount();
            if (count == 0) continue;
            const uint32_t first = track.GetKeyFrame(0), last = track.GetKeyFrame(count - 1);
            if (!found || first < m_firstKeyFrame) m_firstKeyFrame = first;
            if (!found || last > m_lastKeyFrame) m_lastKeyFrame = last;
            found = true;
        }
    }
}

void AnimClip::Clear() { m_channels.Empty(true); }

bool AnimClip::Optimize()
{
    for (uint32_t c = 0; c < m_channels.GetCount(); ++c) m_channels.GetValueAt(c).Optimize();
    return true;
}

bool AnimClip::ScaleTranslations(float factor)
{
    bool all = true;
    for (uint32_t c = 0; c < m_channels.GetCount(); ++c) all = m_channels.GetValueAt(c).ScaleTranslations(factor) && all;
    return all;
}

void AnimClip::ClearSampledTracks()
{
    for (uint32_t c = 0; c < m_channels.GetCount(); ++c) m_channels.GetValueAt(c).ClearSampledTracks();
}

uint32_t AnimClip::GetMemorySize() const
{
    uint32_t bytes = Resource::GetMemorySize();
    for (uint32_t c = 0; c < m_channels.GetCount(); ++c) bytes += m_channels.GetValueAt(c).GetDataSize();
    return bytes;
}

bool AnimClip::Load()
{
    SetLoading(true);
    Clear();
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion))
    {
        SetLoading(false);
        return false;
    }
    uint32_t count = 0;
    file.ReadUInt32(count);
    // A count is only as good as the bytes that could hold its entries.
    if (count > file.GetRemaining() / kMinEntryBytes) count = file.GetRemaining() / kMinEntryBytes;
    // The channels are read in file order and take their places in the table at once, so that
    // the file's order of keys does not matter to the cost.
    ChannelTable::KeyArray   keys;
    ChannelTable::ValueArray channels;
    bool                     complete = true;
    for (uint32_t i = 0; i < count && file.GetRemaining() >= kMinEntryBytes; ++i)
    {
        uint32_t key = 0;
        String   name;
        if (version <= 1)
        {
            file.ReadString(name);
            key = ComputeChannelKey(name);
        }
        else
        {
            file.ReadUInt32(key);
            if (version >= 3) file.ReadString(name);
        }
        // A name running past the data, or an entry without room for its record, ends the
        // channels.
        if (file.GetRemaining() < 4) break;
        const uint32_t slot = channels.AddEmpty(true);
        if (slot == ChannelTable::ValueArray::kInvalidIndex || keys.Add(key) == ChannelTable::KeyArray::kInvalidIndex)
        {
            complete = false;
            break;
        }
        channels[slot].SetName(name);
        channels[slot].Read(file, version);
    }
    // Two channels under one key (or no memory for them): the factory reports the failed load.
    if (!complete || m_channels.AddAll(keys, channels) != 0)
    {
        Clear();
        SetLoading(false);
        return false;
    }
    SetLoading(false);
    file.Close();
    UpdateKeyFrameRange();
    if (version <= kLastUnoptimisedVersion) Optimize();
    // Sampled tracks are not built here: the controller samples the keyframe tracks.
    ClearSampledTracks();
    return true;
}

bool AnimClip::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    file.WriteUInt32(m_channels.GetCount());
    for (uint32_t c = 0; c < m_channels.GetCount(); ++c)
    {
        const AnimChannel& channel = m_channels.GetValueAt(c);
        file.WriteUInt32(m_channels.GetKeyAt(c));
        file.WriteString(channel.GetName());
        channel.Write(file);
    }
    return file.Close();
}
