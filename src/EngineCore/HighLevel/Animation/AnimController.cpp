/*
 * Plays several weighted animation layers from one bank of clips and writes the blended pose to
 * the owner object's transform and to the skeleton joints of its mesh. Update is the entry point:
 * it decides from the camera whether a new pose is due, samples the layers at their present
 * cursors, and only then moves the cursors on. The object and joint evaluations share the sampling
 * helpers, gather at most one value per layer in fixed lists and combine them by level. Cursors
 * and key ranges are in frames. In incremental mode a layer also carries a reference translation
 * and a pending delta, which turn a looping cursor into continuous movement.
 */
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include <cmath>
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/Kernel/BankFileEntries.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"

namespace
{
// A layer below this level is inactive and never reaches the weighted lists, which keeps the sums
// of levels that are divided by above zero.
const float    kMinLevel        = 1e-6f;
const float    kFastLayerFrames = 0.99f;
const float    kMinFrameStep    = 1.0f / 60.0f;

// Fixed lists of at most one entry per layer, on the stack: the evaluation allocates nothing.
template <typename T>
struct WeightedList
{
    float    levels[AnimController::kLayerCount];
    T        values[AnimController::kLayerCount];
    uint32_t count = 0;
    void     Add(float level, const T& value)
    {
        // No bound is tested here. The arrays hold one entry per layer, so a caller may add at
        // most once for each layer it visits.
        levels[count] = level;
        values[count] = value;
        ++count;
    }
};

// None: fallback; one entry: its value as it is; more: weighted by level over the levels' sum.
Vector3 CombineVectors(const WeightedList<Vector3>& list, const Vector3& fallback)
{
    if (list.count == 0) return fallback;
    // A lone entry ignores its level: one layer at level 0.5 gives its full value, not half of it.
    if (list.count == 1) return list.values[0];
    float total = 0;
    for (uint32_t i = 0; i < list.count; ++i) total += list.levels[i];
    Vector3 out(0, 0, 0);
    if (total <= 0) return out;
    // Dividing by the total makes the shares add up to 1. Values 3 and 6 at levels 1 and 0.5 give
    // 3 * 2/3 + 6 * 1/3 = 4.
    for (uint32_t i = 0; i < list.count; ++i) out += list.values[i] * (list.levels[i] / total);
    return out;
}

// Spherical blending of each further rotation into the running one by its share of the
// levels; the result is not normalised.
Quaternion CombineRotations(const WeightedList<Quaternion>& list, const Quaternion& fallback)
{
    if (list.count == 0) return fallback;
    Quaternion q = list.values[0];
    if (list.count == 1) return q;
    float total = 0;
    for (uint32_t i = 0; i < list.count; ++i) total += list.levels[i];
    if (total <= 0) return q;
    for (uint32_t i = 1; i < list.count; ++i)
    {
        // The share is taken of the sum over the whole list, the first entry included: two entries
        // at levels 3 and 1 turn the first rotation a quarter of the way to the second.
        const float t  = list.levels[i] / total;
        Quaternion  qi = list.values[i];
        float       c  = Quaternion::Dot(q, qi);
        // q and -q are the same rotation. Flipping the sign when the dot product is negative makes
        // the blend follow the shorter arc.
        if (c < 0)
        {
            qi = -qi;
            c  = -c;
        }
        float a0, a1;
        // For nearly equal rotations the sine of the angle approaches 0 and the division below
        // would blow up, so the weights become linear, which differs negligibly at such small
        // angles.
        if (1.0f - c > 1e-6f)
        {
            const float a = std::acos(c < 1.0f ? c : 1.0f);
            const float s = std::sin(a);
            a0 = std::sin((1.0f - t) * a) / s;
            a1 = std::sin(t * a) / s;
        }
        else
        {
            a0 = 1.0f - t;
            a1 = t;
        }
        q = Quaternion(q.x * a0 + qi.x * a1, q.y * a0 + qi.y * a1, q.z * a0 + qi.z * a1, q.w * a0 + qi.w * a1);
    }
    return q;
}

// The track of a type that a layer samples: a fast layer takes the sampled track when the
// channel has one. Each direct accessor holds only a track of its own type.
const AnimTrack* ChooseTrack(const AnimChannel& channel, uint32_t type, bool fast)
{
    // A fast layer whose channel has no sampled track of this type falls through to the keyframe
    // track. Null means the channel has neither usable kind, and the samplers accept it.
    if (fast && channel.HasSampledTrack(type)) return channel.GetSampledTrack(type);
    if (channel.HasTrack(type)) return channel.GetTrack(type);
    return nullptr;
}

// Samples at frame t. A null track or one of another type gives false and leaves out untouched;
// the joint evaluation relies on this to keep the skeleton's own value. A constant track returns
// its first key without a search, while one without keys goes on to the general sampler, since key
// 0 must exist to be read.
bool SampleTranslation(const AnimTrack* track, float t, Vector3& out)
{
    if (!track || track->GetType() != AnimTrack::kTypeTranslation) return false;
    if (track->IsConstant() && track->GetKeyCount() > 0)
    {
        const float* v = track->GetKeyValues(0);
        out            = Vector3(v[0], v[1], v[2]);
        return true;
    }
    return track->SampleVector3(t, out);
}

// Same rules as SampleTranslation, for keys of four floats in the order x, y, z, w.
bool SampleRotation(const AnimTrack* track, float t, Quaternion& out)
{
    if (!track || track->GetType() != AnimTrack::kTypeRotation) return false;
    if (track->IsConstant() && track->GetKeyCount() > 0)
    {
        const float* v = track->GetKeyValues(0);
        out            = Quaternion(v[0], v[1], v[2], v[3]);
        return true;
    }
    return track->SampleQuaternion(t, out);
}

// Scale keys hold one float: the value is read with the scalar sampler and applies to x, y, z.
bool SampleScale(const AnimTrack* track, float t, Vector3& out)
{
    if (!track || track->GetType() != AnimTrack::kTypeScale) return false;
    float s = 0;
    if (track->IsConstant() && track->GetKeyCount() > 0) s = track->GetKeyValues(0)[0];
    else if (!track->SampleScalar(t, s)) return false;
    out = Vector3(s, s, s);
    return true;
}

// Tells whether the layer moves by about a frame or more per step. Steps shorter than 1/60 count
// as 1/60, so a high display rate does not change the choice: speed 60 is fast at any dt, speed 30
// gives 0.5 at 1/60 and becomes fast at 1/30. A negative speed is never fast.
bool IsFast(const AnimBlendLayer& layer, float dt)
{
    return layer.speed * (dt > kMinFrameStep ? dt : kMinFrameStep) > kFastLayerFrames;
}
} // namespace

// The large time since the last evaluation makes the first Update evaluate whatever interval the
// camera distance asks for. Both screen sizes start at 0, so any size reaches the minimum interval
// of 0 and evaluations are not thinned out until SetLevelOfDetail raises the thresholds.
AnimController::AnimController()
    : m_owner(nullptr), m_animBank(nullptr), m_flags(kFlagPlaybackEnabled), m_pendingEvaluation(0), m_objectChannelKey(0),
      m_timeSinceEvaluation(9999.0f), m_minUpdateInterval(0.0f), m_maxUpdateInterval(0.1f), m_minIntervalScreenSize(0.0f),
      m_maxIntervalScreenSize(0.0f)
{
    for (uint32_t i = 0; i < kLayerCount; ++i)
    {
        AnimBlendLayer& l = m_layers[i];
        l.flags           = AnimBlendLayer::kFlagForward | AnimBlendLayer::kFlagIgnoreNotAnimated | AnimBlendLayer::kFlagIgnoreIfCursorOutOfRange;
        l.playbackMode    = kPlaybackModeLoop;
        l.blendMode       = kPlaybackBlendModeDefault;
        l.clipIndex       = 0;
        l.cursor          = 1.0f;
        l.speed           = 60.0f;
        // Only layer 0 starts audible in the blend; the others stay inactive until they are given
        // a level.
        l.level           = i == 0 ? 1.0f : 0.0f;
        l.keyFrameBegin   = 0;
        l.keyFrameEnd     = 1;
        l.skeletonScale   = 1.0f;
        l.motionReference = Vector3(0, 0, 0);
        l.motionDelta     = Vector3(0, 0, 0);
    }
}

// Gives back the reference held on the bank.
AnimController::~AnimController() { SetAnimBank(nullptr); }

// Holds one reference on the bank for as long as it is set. Setting the same bank again changes
// nothing, so a running cursor is not reset. A new bank with clips gives layer 0 the key range of
// the clip at position 0 and restarts its cursor there; clipIndex and the other layers keep their
// values.
void AnimController::SetAnimBank(AnimBank* bank)
{
    if (bank == m_animBank) return;
    if (m_animBank) m_animBank->Release();
    m_animBank = bank;
    if (!bank) return;
    bank->AddRef();
    if (bank->GetClipCount() == 0) return;
    const AnimClip* first = bank->GetClipAt(0);
    if (!first) return;
    m_layers[0].keyFrameBegin = first->GetKeyFrameRangeMin();
    m_layers[0].keyFrameEnd   = first->GetKeyFrameRangeMax();
    m_layers[0].cursor        = float(m_layers[0].keyFrameBegin);
}

void AnimController::SetObjectChannel(const String& name)
{
    m_objectChannelName = name;
    // This is the same hash AnimClip::ComputeChannelKey uses, so the key can be passed straight to
    // FindChannel. An empty name turns the object channel off: UpdateObjectChannel tests the
    // name's length, not the key.
    m_objectChannelKey  = name.GetLength() ? CRC32::Compute(name.GetLength(), name.Chars(), 0) : 0;
}

void AnimController::SetLevelOfDetail(float minInterval, float maxInterval, float minIntervalSize, float maxIntervalSize)
{
    m_minUpdateInterval     = minInterval;
    m_maxUpdateInterval     = maxInterval;
    m_minIntervalScreenSize = minIntervalSize;
    m_maxIntervalScreenSize = maxIntervalSize;
}

// Switches the layer to another clip and restarts it at that clip's first key frame. Choosing the
// current index again does nothing, so callers may repeat the call every frame without restarting
// playback. If the index finds no clip, it is still stored but range and cursor stay.
void AnimController::SetCurrentClip(uint32_t layer, uint32_t clipIndex)
{
    if (layer >= kLayerCount) return;
    AnimBlendLayer& l = m_layers[layer];
    if (l.clipIndex == clipIndex) return;
    l.clipIndex = clipIndex;
    l.flags     = uint8_t((l.flags & ~AnimBlendLayer::kFlagFinished) | AnimBlendLayer::kFlagForward);
    const AnimClip* clip = m_animBank ? m_animBank->FindClip(clipIndex) : nullptr;
    if (clip)
    {
        l.keyFrameBegin = clip->GetKeyFrameRangeMin();
        l.keyFrameEnd   = clip->GetKeyFrameRangeMax();
        l.cursor        = float(l.keyFrameBegin);
        // The reference must be taken after the cursor has moved to the new start, and the delta
        // left from the old clip dropped. Otherwise the next evaluation would move the object by
        // the difference between the two clips.
        if (m_flags & kFlagObjectIncremental)
        {
            ResampleMotionReference(l);
            l.motionDelta = Vector3(0, 0, 0);
        }
    }
    // Makes the next Update evaluate even if the level of detail would have skipped it.
    m_pendingEvaluation |= 0x01;
}

void AnimController::SetPlaybackSpeed(uint32_t layer, float speed)
{
    if (layer < kLayerCount) m_layers[layer].speed = speed;
}

void AnimController::SetPlaybackLevel(uint32_t layer, float level)
{
    if (layer >= kLayerCount) return;
    // Tested as "greater than 0" so that NaN, which fails every comparison, gives 0 rather
    // than weighing the layer's pose by NaN in every blend.
    m_layers[layer].level = level > 0.0f ? (level < 1.0f ? level : 1.0f) : 0.0f;
}

// Only a cursor now before the range is pulled to its start; one inside the range keeps its place.
// The end setter mirrors this.
void AnimController::SetPlaybackKeyFrameBegin(uint32_t layer, uint32_t k)
{
    if (layer >= kLayerCount) return;
    m_layers[layer].keyFrameBegin = k;
    if (m_layers[layer].cursor < float(k)) m_layers[layer].cursor = float(k);
}

void AnimController::SetPlaybackKeyFrameEnd(uint32_t layer, uint32_t k)
{
    if (layer >= kLayerCount) return;
    m_layers[layer].keyFrameEnd = k;
    if (m_layers[layer].cursor > float(k)) m_layers[layer].cursor = float(k);
}

void AnimController::SetPlaybackMode(uint32_t layer, uint32_t mode)
{
    if (layer >= kLayerCount) return;
    m_layers[layer].playbackMode = mode;
    // Clearing the flag lets a layer that had run to its end take part again under the new mode.
    m_layers[layer].flags &= uint8_t(~AnimBlendLayer::kFlagFinished);
}

void AnimController::SetPlaybackBlendMode(uint32_t layer, uint32_t mode)
{
    if (layer < kLayerCount) m_layers[layer].blendMode = mode;
}

// Stores the cursor as given, without clamping it to the key range, and revives a finished layer.
// Unlike SetCurrentClip it does not force the next evaluation.
void AnimController::SetPlaybackCursor(uint32_t layer, float cursor)
{
    if (layer >= kLayerCount) return;
    AnimBlendLayer& l = m_layers[layer];
    l.cursor          = cursor;
    l.flags &= uint8_t(~AnimBlendLayer::kFlagFinished);
    // A jump of the cursor must not move the object.
    if (m_flags & kFlagObjectIncremental) ResampleMotionReference(l);
}

void AnimController::SetPlaybackIgnoreNotAnimatedChannels(uint32_t layer, bool on)
{
    if (layer >= kLayerCount) return;
    uint8_t& f = m_layers[layer].flags;
    f          = on ? uint8_t(f | AnimBlendLayer::kFlagIgnoreNotAnimated) : uint8_t(f & ~AnimBlendLayer::kFlagIgnoreNotAnimated);
}

void AnimController::SetPlaybackIgnoreIfCursorOutOfRange(uint32_t layer, bool on)
{
    if (layer >= kLayerCount) return;
    uint8_t& f = m_layers[layer].flags;
    f = on ? uint8_t(f | AnimBlendLayer::kFlagIgnoreIfCursorOutOfRange) : uint8_t(f & ~AnimBlendLayer::kFlagIgnoreIfCursorOutOfRange);
}

void AnimController::SetSkeletonScale(uint32_t layer, float scale)
{
    if (layer < kLayerCount) m_layers[layer].skeletonScale = scale;
}

void AnimController::ResetMotionDelta(uint32_t layer)
{
    if (layer < kLayerCount) m_layers[layer].motionDelta = Vector3(0, 0, 0);
}

// The clip a layer contributes, or null when the layer has finished, weighs next to nothing, or
// has no clip with channels. Both evaluations filter layers through this test, so a finished or
// silent layer leaves the blend altogether instead of pulling it towards a rest pose.
const AnimClip* AnimController::GetActiveClip(const AnimBlendLayer& layer) const
{
    if ((layer.flags & AnimBlendLayer::kFlagFinished) || layer.level < kMinLevel || !m_animBank) return nullptr;
    const AnimClip* clip = m_animBank->FindClip(layer.clipIndex);
    return clip && clip->GetChannelCount() > 0 ? clip : nullptr;
}

// Passes false for fast, so motion across a loop is measured on the keyframe track whatever the
// layer's speed. When the bank, clip, channel or track is absent, out keeps the caller's value.
bool AnimController::SampleObjectTranslation(const AnimBlendLayer& layer, float frame, Vector3& out) const
{
    const AnimClip* clip = m_animBank ? m_animBank->FindClip(layer.clipIndex) : nullptr;
    if (!clip) return false;
    const AnimChannel* channel = clip->FindChannel(m_objectChannelKey);
    if (!channel) return false;
    return SampleTranslation(ChooseTrack(*channel, AnimTrack::kTypeTranslation, false), frame, out);
}

// Makes the translation at the present cursor the new zero point for incremental motion, so it has
// to follow any assignment to the cursor. A layer without an object translation gets a zero
// reference.
void AnimController::ResampleMotionReference(AnimBlendLayer& layer)
{
    Vector3 t(0, 0, 0);
    SampleObjectTranslation(layer, layer.cursor, t);
    layer.motionReference = t;
}

// Measures the object's movement between two frames of the clip. With add false it replaces the
// pending delta, with add true it extends it, so the first leg of a wrap passes false and the
// second true.
void AnimController::AccumulateMotion(AnimBlendLayer& layer, float from, float to, bool add)
{
    Vector3 a(0, 0, 0), b(0, 0, 0);
    SampleObjectTranslation(layer, from, a);
    SampleObjectTranslation(layer, to, b);
    const Vector3 d = b - a;
    layer.motionDelta = add ? layer.motionDelta + d : d;
}

// Estimates the object's size on screen as box diagonal over distance times the projection factor,
// limited to 0 to 1, and maps it to an interval: large objects get the minimum, small ones the
// maximum, those between a linear mix. With intervals 0 and 0.1 and sizes 0.5 and 0.1, a size of
// 0.3 gives u = 0.5 and an interval of 0.05. Needs an owner and a camera, which Update has
// checked.
float AnimController::ComputeEvaluationInterval(Object* camera) const
{
    const BoundingBox& box = m_owner->GetBoundingBox();
    const Vector3      c   = box.GetCenter();
    const float        d   = (c - camera->GetTransform().GetGlobalTranslation()).GetLength();
    const float        e   = (box.max - box.min).GetLength();
    float              s   = d < 1e-6f ? 0.0f : e / d;
    const ObjectCameraAttributes* cam = camera->GetCameraAttributes();
    s *= cam ? cam->GetProjectionFactor() : 1.0f;
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
    if (s >= m_minIntervalScreenSize) return m_minUpdateInterval;
    if (s <= m_maxIntervalScreenSize) return m_maxUpdateInterval;
    const float range = m_minIntervalScreenSize - m_maxIntervalScreenSize;
    const float u     = std::fabs(range) < 1e-6f ? 0.0f : (s - m_maxIntervalScreenSize) / range;
    return m_minUpdateInterval + (1.0f - u) * (m_maxUpdateInterval - m_minUpdateInterval);
}

bool AnimController::Update(float dt, Object* camera, bool forced)
{
    // Disabled playback, or no bank or owner, also stops the cursors, and a pending evaluation
    // stays pending until playback can run.
    if (!(m_flags & kFlagPlaybackEnabled) || !m_animBank || !m_owner) return true;
    forced = forced || (m_pendingEvaluation & 0x01);
    if (!forced && camera && m_maxUpdateInterval > m_minUpdateInterval + 1e-6f)
    {
        m_timeSinceEvaluation += dt;
        if (ComputeEvaluationInterval(camera) > m_timeSinceEvaluation)
        {
            // A skipped evaluation still moves the cursors, so the animation keeps its pace and
            // only the pose is refreshed less often.
            AdvanceCursors(dt);
            return true;
        }
    }
    // The pose is taken before the cursors advance, so the starting frame of a clip is shown. The
    // time is reset only on this path, letting skipped steps add up to the interval.
    UpdateObjectChannel(dt);
    UpdateSkeletonJoints(dt, forced);
    m_timeSinceEvaluation = 0.0f;
    m_pendingEvaluation &= ~0x01u;
    AdvanceCursors(dt);
    return true;
}

void AnimController::AdvanceCursors(float dt)
{
    const bool incremental = (m_flags & kFlagObjectIncremental) != 0;
    for (AnimBlendLayer& l : m_layers)
    {
        const float b = float(l.keyFrameBegin), e = float(l.keyFrameEnd), v = dt * l.speed;
        const bool  ignoreOut = (l.flags & AnimBlendLayer::kFlagIgnoreIfCursorOutOfRange) != 0;
        switch (l.playbackMode)
        {
        case kPlaybackModeOnce:
            // The comparison is exact because the branch below assigns e itself on arrival. With e
            // = 30, cursor 29.5 and a move of 1, this call stops at 30 and the next one marks the
            // layer finished, which leaves an Update in between to show the last frame. Without
            // the ignore flag the layer stays active and holds that frame.
            if (l.cursor == e)
                l.flags = ignoreOut ? uint8_t(l.flags | AnimBlendLayer::kFlagFinished) : uint8_t(l.flags & ~AnimBlendLayer::kFlagFinished);
            else
                l.cursor = l.cursor + v < e ? l.cursor + v : e;
            break;
        case kPlaybackModeOnceReversed:
            if (l.cursor == b)
                l.flags = ignoreOut ? uint8_t(l.flags | AnimBlendLayer::kFlagFinished) : uint8_t(l.flags & ~AnimBlendLayer::kFlagFinished);
            else
                l.cursor = l.cursor - v > b ? l.cursor - v : b;
            break;
        case kPlaybackModeLoop:
        {
            const float c = l.cursor + v;
            if (c < e) l.cursor = c;
            else
            {
                const float old = l.cursor;
                // The overshoot carries over, so the loop keeps its rhythm: in a range 0 to 30,
                // cursor 29.5 and a move of 1 give c = 30.5 and a new cursor of 0.5.
                l.cursor        = b + (c - e);
                if (incremental)
                {
                    // The wrap is measured as two legs, old cursor to end and begin to new cursor;
                    // sampling straight from 29.5 to 0.5 would throw the object back by the length
                    // of the clip. Setting the reference to the new cursor afterwards leaves the
                    // delta as the only motion the next evaluation adds for the wrap.
                    AccumulateMotion(l, old, e, false);
                    AccumulateMotion(l, b, l.cursor, true);
                    ResampleMotionReference(l);
                }
            }
            break;
        }
        case kPlaybackModeLoopReversed:
        {
            const float c = l.cursor - v;
            if (c > b) l.cursor = c;
            else
            {
                const float old = l.cursor;
                // Mirrors the forward wrap: in a range 0 to 30, cursor 0.25 and a move of 1 give c
                // = -0.75 and a new cursor of 29.25.
                l.cursor        = e - (b - c);
                if (incremental)
                {
                    AccumulateMotion(l, old, b, false);
                    AccumulateMotion(l, e, l.cursor, true);
                    ResampleMotionReference(l);
                }
            }
            break;
        }
        case kPlaybackModeLoopMirrored:
        {
            bool turned = false;
            if (l.flags & AnimBlendLayer::kFlagForward)
            {
                const float c = l.cursor + v;
                if (c >= e)
                {
                    // The overshoot is reflected at the end: with e = 30, cursor 29.75 and a move
                    // of 1 give c = 30.75, so the cursor returns to 29.25 and runs backwards from
                    // there.
                    l.cursor = e - (c - e);
                    l.flags &= uint8_t(~AnimBlendLayer::kFlagForward);
                    turned = true;
                }
                else l.cursor = c;
            }
            else
            {
                const float c = l.cursor - v;
                if (c <= b)
                {
                    l.cursor = b + (b - c);
                    l.flags |= AnimBlendLayer::kFlagForward;
                    turned = true;
                }
                else l.cursor = c;
            }
            // No motion is carried across a turn.
            if (turned && incremental) ResampleMotionReference(l);
            break;
        }
        default: break;
        }
    }
}

// Blends the object's own channel over the active layers and writes it to the owner's transform.
// Components that are ignored, or that no layer could sample, keep what the transform holds. dt
// serves only to choose between sampled and keyframe tracks.
void AnimController::UpdateObjectChannel(float dt)
{
    if (m_objectChannelName.GetLength() == 0 || !m_owner || !m_animBank) return;
    const bool useT = !(m_flags & kFlagObjectIgnoreTranslation);
    const bool useR = !(m_flags & kFlagObjectIgnoreRotation);
    const bool useS = !(m_flags & kFlagObjectIgnoreScale);
    const bool incremental = (m_flags & kFlagObjectIncremental) != 0;

    WeightedList<Vector3>    translations, scales;
    WeightedList<Quaternion> rotations;
    bool                     contributed = false;
    for (AnimBlendLayer& l : m_layers)
    {
        const AnimClip* clip = GetActiveClip(l);
        if (!clip) continue;
        const AnimChannel* channel = clip->FindChannel(m_objectChannelKey);
        if (!channel || channel->GetTrackCount() == 0) continue;
        contributed     = true;
        const bool fast = IsFast(l, dt);
        Vector3    t;
        if (useT && SampleTranslation(ChooseTrack(*channel, AnimTrack::kTypeTranslation, fast), l.cursor, t))
        {
            if (incremental)
            {
                // The displacement since the last evaluation plus what a wrap left pending. With
                // reference 2, sample 5 and no delta the object moves by 3. Reference and delta
                // are then renewed, so that no movement is applied twice.
                translations.Add(l.level, t - l.motionReference + l.motionDelta);
                l.motionReference = t;
                l.motionDelta     = Vector3(0, 0, 0);
            }
            else translations.Add(l.level, t);
        }
        Quaternion q;
        if (useR && SampleRotation(ChooseTrack(*channel, AnimTrack::kTypeRotation, fast), l.cursor, q)) rotations.Add(l.level, q);
        Vector3 s;
        if (useS && SampleScale(ChooseTrack(*channel, AnimTrack::kTypeScale, fast), l.cursor, s)) scales.Add(l.level, s);
    }
    if (!contributed) return;

    Transform& transform = m_owner->GetTransform();
    if (translations.count)
    {
        Vector3 t(0, 0, 0);
        // With this flag the layers' translations are summed at full strength; otherwise they are
        // averaged by level. Rotations and scales are averaged in both cases.
        if (m_flags & kFlagObjectFullLevels)
            for (uint32_t i = 0; i < translations.count; ++i) t += translations.values[i];
        else t = CombineVectors(translations, t);
        // A displacement is turned by the object's own rotation before it moves the object.
        if (incremental) transform.Translate(t, Transform::kLocalSpace);
        else transform.SetTranslation(t, Transform::kParentSpace);
    }
    if (rotations.count) transform.SetRotation(CombineRotations(rotations, Quaternion::Identity()), Transform::kParentSpace);
    if (scales.count) transform.SetScale(CombineVectors(scales, Vector3(1, 1, 1)));
    if (translations.count || rotations.count || scales.count) m_owner->NotifyTransformChanged();
}

// Blends the joints of the owner's skeleton instance and writes their local transforms. It returns
// false before touching anything when there is no mesh or skeleton instance to write, or when the
// instance's age is over 1 and neither force nor the flag overrides that.
bool AnimController::UpdateSkeletonJoints(float dt, bool force)
{
    if (!m_owner || !m_animBank) return false;
    ObjectShapeAttributes* shape = m_owner->GetShapeAttributes();
    GFXMeshInstance*       mi    = shape ? shape->GetMeshInstance() : nullptr;
    if (!mi) return false;
    if (!force && !(m_flags & kFlagForceJointsUpdate) && mi->GetAge() > 1.0f) return false;
    GFXMesh* mesh = mi->GetMesh();
    if (!mesh || !(mi->GetStateFlags() & GFXMeshInstance::kStateSkeletonInstance)) return false;
    GFXSkeletonInstance* si = mi->GetSkeletonInstance();
    GFXSkeleton*         sk = si ? si->GetSkeleton() : nullptr;
    if (!sk) return false;
    // From here on the function must run through to EndUpdate; an early return would leave the
    // update open.
    if (!si->BeginUpdate(GFXSkeletonInstance::kModeWrite)) return false;

    const AnimClip* clips[kLayerCount];
    bool            anyActive = false;
    for (uint32_t i = 0; i < kLayerCount; ++i)
    {
        // The clips are looked up once per evaluation, so the joint loop only has to search for
        // channels.
        clips[i] = GetActiveClip(m_layers[i]);
        anyActive |= clips[i] != nullptr;
    }
    const bool     useScale   = !(m_flags & kFlagIgnoreJointsScale);
    const uint32_t jointCount = sk->GetJointCount() < si->GetJointCount() ? sk->GetJointCount() : si->GetJointCount();
    // Joints are addressed through a uint8_t, so the loop must stop before 256 or the index would
    // wrap to joint 0. The smaller of the two counts keeps it inside both the skeleton and its
    // instance.
    for (uint32_t j = 0; anyActive && j < jointCount && j < 256; ++j)
    {
        const GFXSkeletonJoint& def = sk->GetJointAt(uint8_t(j));
        const uint32_t          key = sk->GetJointKeyAt(uint8_t(j));
        WeightedList<Vector3>    translations, scales, addTranslations, addScales;
        WeightedList<Quaternion> rotations;
        bool                     contributed = false;
        for (uint32_t i = 0; i < kLayerCount; ++i)
        {
            if (!clips[i]) continue;
            const AnimBlendLayer& l       = m_layers[i];
            const AnimChannel*    channel = clips[i]->FindChannel(key);
            // Starting from the skeleton's own joint values lets a channel animate only some
            // components: a missing track leaves its component at the default.
            Vector3               t = def.position, s = def.scale;
            Quaternion            q = def.rotation;
            if (!channel)
            {
                // Without this flag the layer goes on with the skeleton's own values and pulls the
                // joint towards them by its level; with it, the other layers decide the joint
                // alone.
                if (l.flags & AnimBlendLayer::kFlagIgnoreNotAnimated) continue;
            }
            else
            {
                const bool fast = IsFast(l, dt);
                if (SampleTranslation(ChooseTrack(*channel, AnimTrack::kTypeTranslation, fast), l.cursor, t) && l.skeletonScale != 1.0f)
                    t *= l.skeletonScale;
                SampleRotation(ChooseTrack(*channel, AnimTrack::kTypeRotation, fast), l.cursor, q);
                if (useScale) SampleScale(ChooseTrack(*channel, AnimTrack::kTypeScale, fast), l.cursor, s);
            }
            contributed = true;
            if (l.blendMode == kPlaybackBlendModeDefault)
            {
                translations.Add(l.level, t);
                rotations.Add(l.level, q);
                if (useScale) scales.Add(l.level, s);
            }
            else
            {
                // Layers in other blend modes contribute offsets from the skeleton's own pose, so
                // a layer that matches that pose adds nothing.
                addTranslations.Add(l.level, t - def.position);
                if (useScale) addScales.Add(l.level, s - def.scale);
            }
        }
        // A joint that no layer drives is not written and keeps its present state.
        if (!contributed) continue;
        Vector3 t = CombineVectors(translations, def.position);
        // Offsets are scaled by their own level and not divided by a total: an offset of 2 at
        // level 0.5 adds 1, however many layers play. They go on top of the blended base, or of
        // the skeleton's own value when no default layer contributes.
        for (uint32_t i = 0; i < addTranslations.count; ++i) t += addTranslations.values[i] * addTranslations.levels[i];
        Vector3 s = CombineVectors(scales, def.scale);
        for (uint32_t i = 0; i < addScales.count; ++i) s += addScales.values[i] * addScales.levels[i];
        GFXSkeletonJointState& state = si->GetJointState(j);
        state.localPosition          = t;
        state.localRotation          = CombineRotations(rotations, def.rotation);
        state.localScale             = s;
        si->SetDirty();
    }
    si->EndUpdate();
    // The joints may have moved the mesh, so bounds computed from the old pose no longer hold.
    m_owner->InvalidateBoundingVolumes(true, false);
    return true;
}

bool AnimController::CollectReferences(uint32_t kindFilter, ResourceRefList& list, bool onlyModified)
{
    return m_animBank && list.AddReferenced(kindFilter, kResourceTypeAnimBank, *m_animBank, onlyModified);
}

// Copies the setup but not the playback: apart from what SetAnimBank does to layer 0 for a
// different bank, layers, cursors and the owner stay as they are. The bank ends up shared, with a
// reference of its own for this controller.
bool AnimController::CopyFrom(const AnimController* source)
{
    if (!source) return false;
    SetAnimBank(source->m_animBank);
    m_objectChannelKey      = source->m_objectChannelKey;
    m_objectChannelName     = source->m_objectChannelName;
    m_flags                 = source->m_flags;
    m_minUpdateInterval     = source->m_minUpdateInterval;
    m_maxUpdateInterval     = source->m_maxUpdateInterval;
    m_minIntervalScreenSize = source->m_minIntervalScreenSize;
    m_maxIntervalScreenSize = source->m_maxIntervalScreenSize;
    return true;
}

// Reads the section in the order Save writes it, with later fields present only from certain
// versions on. The old bank is released first, so a section that cannot be opened leaves the
// controller without one. Read errors inside the section leave the fields concerned unchanged and
// the result is still true.
bool AnimController::Load(File& file, uint8_t version)
{
    SetAnimBank(nullptr);
    if (!file.BeginReadSection()) return false;
    if (Resource* r = LoadBankNamedInFile(file, kResourceTypeAnimBank))
    {
        SetAnimBank(static_cast<AnimBank*>(r));
        // SetAnimBank took its own reference, so the one that came with the load is given back.
        r->Release();
    }
    if (version > 29 && !file.HasError())
    {
        String channel;
        file.ReadString(channel, file.GetSectionSize());
        if (!file.HasError()) SetObjectChannel(channel);
    }
    if (version > 36 && !file.HasError())
    {
        uint32_t flags = 0;
        float    lod[4] = {0, 0.1f, 0, 0};
        file.ReadUInt32(flags).ReadFloat(lod[0]).ReadFloat(lod[1]).ReadFloat(lod[2]).ReadFloat(lod[3]);
        // Flags and intervals are taken together or not at all, so a truncated record cannot leave
        // half of them set.
        if (!file.HasError())
        {
            m_flags = flags;
            SetLevelOfDetail(lod[0], lod[1], lod[2], lod[3]);
        }
    }
    // Older files get fixed values for flags they could not hold. Stored flags of 0x09 become 0x07
    // up to version 40, 0x05 up to 48 and 0x01 up to 50; later versions keep all bits. Files
    // without stored flags adjust the controller's present ones.
    if (version <= 40) m_flags = (m_flags & 0x01u) | 0x06u;
    else if (version <= 48) m_flags = (m_flags & 0x03u) | 0x04u;
    else if (version <= 50) m_flags &= 0x07u;
    file.EndReadSection();
    return true;
}

// Writes the full current layout, whose order Load depends on. Without a bank an empty name keeps
// the later fields in place. Layer state is not stored.
bool AnimController::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    // An imported bank is stored under its plain name.
    file.WriteString(m_animBank ? ObjectModel::StoredResourceName(m_animBank->GetName()) : String());
    file.WriteString(m_objectChannelName);
    file.WriteUInt32(m_flags);
    file.WriteFloat(m_minUpdateInterval).WriteFloat(m_maxUpdateInterval);
    file.WriteFloat(m_minIntervalScreenSize).WriteFloat(m_maxIntervalScreenSize);
    file.EndWriteSection();
    return true;
}
