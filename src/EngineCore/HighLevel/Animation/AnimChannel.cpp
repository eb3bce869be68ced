/*
 * Holds the animation tracks of one channel in two tables keyed by track type, one for source
 * tracks and one for sampled tracks. Direct pointers to the translation, rotation and scale tracks
 * and a bit mask per table are derived from them, so that lookups can skip the table. Whatever
 * adds, removes or copies tracks must end in Refresh, or those pointers may refer to moved or
 * freed entries. Read and Write handle the source tracks only; CopyFrom takes both tables.
 */
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace
{
// The smallest track entry of a channel record: its type and the length of its section.
const uint32_t kMinEntryBytes = 8;

// A position past the end gives 0; the plain unsigned subtraction would wrap to a huge count.
uint32_t BytesLeft(const File& file, uint32_t end) { return end > file.GetPosition() ? end - file.GetPosition() : 0; }
}

AnimChannel::AnimChannel()
    : m_trackMask(0),
      m_sampledTrackMask(0),
      m_translation(nullptr),
      m_rotation(nullptr),
      m_scale(nullptr),
      m_sampledTranslation(nullptr),
      m_sampledRotation(nullptr),
      m_sampledScale(nullptr)
{
}

AnimChannel::~AnimChannel() { Clear(); }

AnimChannel::AnimChannel(const AnimChannel& other) : AnimChannel() { CopyFrom(other); }

AnimChannel& AnimChannel::operator=(const AnimChannel& other)
{
    // The result is dropped here and in the copy constructor; code that must notice an incomplete
    // copy calls CopyFrom itself.
    CopyFrom(other);
    return *this;
}

// Rebuilds the derived state from the tables alone. Source tracks under types 0 and 2, for
// example, give the mask 1 | 4 = 5.
void AnimChannel::Refresh()
{
    m_translation        = m_tracks.Get(AnimTrack::kTypeTranslation);
    m_rotation           = m_tracks.Get(AnimTrack::kTypeRotation);
    m_scale              = m_tracks.Get(AnimTrack::kTypeScale);
    m_sampledTranslation = m_sampledTracks.Get(AnimTrack::kTypeTranslation);
    m_sampledRotation    = m_sampledTracks.Get(AnimTrack::kTypeRotation);
    m_sampledScale       = m_sampledTracks.Get(AnimTrack::kTypeScale);
    // Bits are only ORed in below, so without the reset a removed track would still show.
    m_trackMask          = 0;
    m_sampledTrackMask   = 0;
    for (uint32_t i = 0; i < m_tracks.GetCount(); ++i)
        if (m_tracks.GetKeyAt(i) < kMaskTypeCount) m_trackMask |= uint16_t(1u << m_tracks.GetKeyAt(i));
    for (uint32_t i = 0; i < m_sampledTracks.GetCount(); ++i)
        if (m_sampledTracks.GetKeyAt(i) < kMaskTypeCount) m_sampledTrackMask |= uint16_t(1u << m_sampledTracks.GetKeyAt(i));
}

bool AnimChannel::AddTrack(uint32_t type)
{
    if (!m_tracks.AddEmpty(type)) return false;
    // The insertion may have moved every stored track.
    Refresh();
    return true;
}

bool AnimChannel::AddSampledTrack(uint32_t type)
{
    if (!m_sampledTracks.AddEmpty(type)) return false;
    Refresh();
    return true;
}

// The range test comes first because shifting by the width of the type or more is undefined.
bool AnimChannel::HasTrack(uint32_t type) const { return type < kMaskTypeCount && (m_trackMask & (1u << type)) != 0; }

bool AnimChannel::HasSampledTrack(uint32_t type) const
{
    return type < kMaskTypeCount && (m_sampledTrackMask & (1u << type)) != 0;
}

// The pointer holds until tracks are next added, removed or copied in.
AnimTrack* AnimChannel::GetTrack(uint32_t type)
{
    switch (type)
    {
    case AnimTrack::kTypeTranslation: return m_translation;
    case AnimTrack::kTypeRotation:    return m_rotation;
    case AnimTrack::kTypeScale:       return m_scale;
    default:                          return m_tracks.Get(type);
    }
}

const AnimTrack* AnimChannel::GetTrack(uint32_t type) const { return const_cast<AnimChannel*>(this)->GetTrack(type); }

AnimTrack* AnimChannel::GetSampledTrack(uint32_t type)
{
    switch (type)
    {
    case AnimTrack::kTypeTranslation: return m_sampledTranslation;
    case AnimTrack::kTypeRotation:    return m_sampledRotation;
    case AnimTrack::kTypeScale:       return m_sampledScale;
    default:                          return m_sampledTracks.Get(type);
    }
}

const AnimTrack* AnimChannel::GetSampledTrack(uint32_t type) const
{
    return const_cast<AnimChannel*>(this)->GetSampledTrack(type);
}

bool AnimChannel::Read(File& file, uint8_t version)
{
    // No section leaves the channel as it was and counts as success.
    if (!file.BeginReadSection()) return true;
    const uint32_t end   = file.GetReadEnd();
    uint32_t       count = 0;
    if (BytesLeft(file, end) >= 4) file.ReadUInt32(count);
    // A count is only as good as the bytes that could hold its entries.
    if (count > BytesLeft(file, end) / kMinEntryBytes) count = BytesLeft(file, end) / kMinEntryBytes;
    // The clamp assumed the smallest entries, so the space is tested again each time. With 20
    // bytes left the count is at most 2; if the first entry takes 16, the remaining 4 end the
    // loop.
    for (uint32_t i = 0; i < count && BytesLeft(file, end) >= kMinEntryBytes; ++i)
    {
        uint32_t type = 0;
        file.ReadUInt32(type);
        // Never read into a track that is already there (its keys would mix with these), nor
        // keep a type without mask bit, which the controller could not see.
        if (type >= kMaskTypeCount || m_tracks.Get(type) || !AddTrack(type))
        {
            // Opening and closing the skipped track's section moves on to the next entry.
            if (file.BeginReadSection()) file.EndReadSection();
            continue;
        }
        // Looked up only after AddTrack, since the insertion may move entries.
        AnimTrack* track = m_tracks.Get(type);
        track->Load(file, version, end);
        // A record whose own type differs from its entry would put, say, a scale track in the
        // translation slot, whose sampler reads more floats per key than the track holds.
        if (track->GetType() != type) RemoveTrack(type);
    }
    file.EndReadSection();
    return true;
}

bool AnimChannel::Write(File& file) const
{
    file.BeginWriteSection();
    file.WriteUInt32(m_tracks.GetCount());
    for (uint32_t i = 0; i < m_tracks.GetCount(); ++i)
    {
        file.WriteUInt32(m_tracks.GetKeyAt(i));
        m_tracks.GetValueAt(i).Save(file);
    }
    file.EndWriteSection();
    return true;
}

bool AnimChannel::CopyFrom(const AnimChannel& source)
{
    if (&source == this) return true;
    // If the first copy fails, the sampled tracks are not tried. Name and derived state are still
    // updated, because the tables may have changed by then.
    bool complete = m_tracks.Copy(source.m_tracks) && m_sampledTracks.Copy(source.m_sampledTracks);
    // A track whose key bytes could not be copied stays, without keys.
    for (uint32_t i = 0; complete && i < m_tracks.GetCount(); ++i)
        complete = m_tracks.GetValueAt(i).GetDataSize() == source.m_tracks.GetValueAt(i).GetDataSize();
    for (uint32_t i = 0; complete && i < m_sampledTracks.GetCount(); ++i)
        complete = m_sampledTracks.GetValueAt(i).GetDataSize() == source.m_sampledTracks.GetValueAt(i).GetDataSize();
    m_name = source.m_name;
    Refresh();
    return complete;
}

void AnimChannel::Clear()
{
    m_tracks.Empty(true);
    m_sampledTracks.Empty(true);
    // The cached pointers would otherwise refer to tracks just freed. The name stays.
    Refresh();
}

void AnimChannel::ClearSampledTracks()
{
    m_sampledTracks.Empty(true);
    Refresh();
}

// Drops the sampled track of that type along with the source track.
void AnimChannel::RemoveTrack(uint32_t type)
{
    m_tracks.Remove(type);
    m_sampledTracks.Remove(type);
    Refresh();
}

void AnimChannel::RemoveTrackAt(uint32_t position)
{
    // The position counts in the source table; going through the type finds the sampled track
    // wherever it stands in its own.
    if (position < m_tracks.GetCount()) RemoveTrack(m_tracks.GetKeyAt(position));
}

bool AnimChannel::Optimize()
{
    // Works inside the tracks without adding or removing one, so no Refresh is needed.
    for (uint32_t i = 0; i < m_tracks.GetCount(); ++i) m_tracks.GetValueAt(i).Optimize();
    return true;
}

// Having no translation track counts as success; sampled translations keep their values.
bool AnimChannel::ScaleTranslations(float factor) { return m_translation ? m_translation->ScaleValues(factor) : true; }

// Sums the source tracks only, leaving out sampled tracks.
uint32_t AnimChannel::GetDataSize() const
{
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < m_tracks.GetCount(); ++i) bytes += m_tracks.GetValueAt(i).GetDataSize();
    return bytes;
}
