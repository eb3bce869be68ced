// Samples animation tracks the way the controller does, for the animation fuzz targets.
#pragma once
#include <cmath>
#include <cstdint>
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"

namespace AnimFuzzSampling
{
inline float& Sink()
{
    static float sink = 0;
    return sink;
}

// The track at a few frames around and between its keys, with the sampler of its type.
inline void SampleTrack(const AnimTrack& track)
{
    const uint32_t count = track.GetKeyCount();
    const float    first = count ? float(track.GetKeyFrame(0)) : 0.0f;
    const float    last  = count ? float(track.GetKeyFrame(count - 1)) : 0.0f;
    const float    times[] = {-1.0f, 0.0f, first, first + 0.5f, (first + last) / 2, last, last + 1, 4.0e9f, std::nanf("")};
    for (float t : times)
    {
        switch (track.GetType())
        {
        case AnimTrack::kTypeTranslation: { Vector3 v(0, 0, 0); track.SampleVector3(t, v); Sink() += v.x; break; }
        case AnimTrack::kTypeRotation: { Quaternion q(0, 0, 0, 1); track.SampleQuaternion(t, q); Sink() += q.w; break; }
        case AnimTrack::kTypeScale: { float s = 0; track.SampleScalar(t, s); Sink() += s; break; }
        case AnimTrack::kTypeVector2: { Vector2 v(0, 0); track.SampleVector2(t, v); Sink() += v.y; break; }
        case AnimTrack::kTypeVector4: { Vector4 v(0, 0, 0, 0); track.SampleVector4(t, v); Sink() += v.w; break; }
        default: { int32_t lower, upper; track.FindKeys(t, lower, upper); break; }
        }
    }
}

// Every track of the channel; false when an entry holds a track of another type than its own,
// which would let a sampler read past the keys.
inline bool SampleChannel(const AnimChannel& channel)
{
    for (uint32_t i = 0; i < channel.GetTrackCount(); ++i)
    {
        if (channel.GetTrackAt(i).GetType() != channel.GetTrackTypeAt(i)) return false;
        SampleTrack(channel.GetTrackAt(i));
    }
    for (uint32_t type = 1; type <= 3; ++type)
        if (const AnimTrack* track = channel.GetTrack(type)) SampleTrack(*track);
    return true;
}

inline bool SampleClip(const AnimClip& clip)
{
    for (uint32_t i = 0; i < clip.GetChannelCount(); ++i)
        if (!SampleChannel(clip.GetChannelAt(i))) return false;
    return true;
}
} // namespace AnimFuzzSampling
