#pragma once
#include <cstdint>
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

class File;

// The animation of one node inside a clip: its keyframe tracks by track type (at most one per
// type), the sampled tracks built from them, and the node's name. The translation, rotation
// and scale tracks of both kinds are also reached directly, so the controller finds them every
// frame without a table search; those six pointers lead into the tables' storage and are set
// again after every change of the tables. Types below 16 have a bit in the masks, set exactly
// when the table holds that type.
//
// Channel record, one file section: the track count T (uint32), then T entries, each the
// track type (uint32) followed by that track's record, whose own type byte repeats it. Only
// the keyframe tracks are stored, in ascending type order; the name is stored by the clip.
//
// A value type, stored by value in its clip's table: copies get their own tables and key bytes,
// and nothing points into the channel itself, so the table moves it as raw bytes.
// Frame thread only.
class AnimChannel
{
public:
    typedef HashTable<uint32_t, AnimTrack, kMemoryTagAnimations> TrackTable;

    // Types at or above this have no mask bit.
    static constexpr uint32_t kMaskTypeCount = 16;

    AnimChannel();
    ~AnimChannel();
    AnimChannel(const AnimChannel& other);
    AnimChannel& operator=(const AnimChannel& other);

    // Adds an empty track (type byte 0, filled by whoever fills the track) under type; false,
    // with nothing changed, when the type is present or memory runs out.
    bool       AddTrack(uint32_t type);
    bool       HasTrack(uint32_t type) const;
    AnimTrack* GetTrack(uint32_t type);
    const AnimTrack* GetTrack(uint32_t type) const;
    // The same for sampled tracks; the step that builds them adds them with AddSampledTrack.
    bool       AddSampledTrack(uint32_t type);
    bool       HasSampledTrack(uint32_t type) const;
    AnimTrack* GetSampledTrack(uint32_t type);
    const AnimTrack* GetSampledTrack(uint32_t type) const;

    uint16_t GetTrackMask() const { return m_trackMask; }
    uint16_t GetSampledTrackMask() const { return m_sampledTrackMask; }
    uint32_t GetTrackCount() const { return m_tracks.GetCount(); }
    uint32_t GetTrackTypeAt(uint32_t position) const { return m_tracks.GetKeyAt(position); }
    AnimTrack&       GetTrackAt(uint32_t position) { return m_tracks.GetValueAt(position); }
    const AnimTrack& GetTrackAt(uint32_t position) const { return m_tracks.GetValueAt(position); }
    uint32_t GetSampledTrackCount() const { return m_sampledTracks.GetCount(); }

    const String& GetName() const { return m_name; }
    void          SetName(const String& name) { m_name = name; }

    // Reads a channel record of the format version into this empty channel. A track entry
    // that cannot stand in the channel (a type already present, a type without mask bit, a
    // table that cannot grow, or a record whose own type differs from its entry's) is skipped
    // with its section. Always true.
    bool Read(File& file, uint8_t version);
    // Writes the channel record. Always true.
    bool Write(File& file) const;

    // Makes this channel a copy of source with key bytes of its own; false when memory ran
    // out (what could be copied is kept, consistently).
    bool CopyFrom(const AnimChannel& source);
    // Empties both tables, releasing their memory; the name stays.
    void Clear();
    void ClearSampledTracks();
    // Removes the keyframe and the sampled track of type.
    void RemoveTrack(uint32_t type);
    void RemoveTrackAt(uint32_t position);

    // Optimises every keyframe track. Always true.
    bool     Optimize();
    // Scales the translation keys; true when there is no translation track.
    bool     ScaleTranslations(float factor);
    // Key bytes of the keyframe tracks.
    uint32_t GetDataSize() const;

private:
    // Sets the six direct pointers and both masks from the tables.
    void Refresh();

    uint16_t   m_trackMask;
    uint16_t   m_sampledTrackMask;
    TrackTable m_tracks;
    TrackTable m_sampledTracks;
    AnimTrack* m_translation;
    AnimTrack* m_rotation;
    AnimTrack* m_scale;
    AnimTrack* m_sampledTranslation;
    AnimTrack* m_sampledRotation;
    AnimTrack* m_sampledScale;
    String     m_name;
};
