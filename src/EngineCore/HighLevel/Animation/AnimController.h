#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class AnimBank;
class AnimChannel;
class AnimTrack;
class File;
class Object;
class ResourceRefList;

// Playback modes of a blend layer.
enum : uint32_t
{
    kPlaybackModeOnce         = 0,
    kPlaybackModeOnceReversed = 1,
    kPlaybackModeLoop         = 2,
    kPlaybackModeLoopReversed = 3,
    kPlaybackModeLoopMirrored = 4,
};
// Blend modes of a blend layer: any value other than the default one is additive.
enum : uint32_t
{
    kPlaybackBlendModeDefault  = 0,
    kPlaybackBlendModeAdditive = 1,
};

// One of the controller's eight blend layers: a clip of the bank played over a keyframe range.
struct AnimBlendLayer
{
    enum : uint8_t
    {
        kFlagForward                 = 0x01, // direction of the mirrored loop
        kFlagFinished                = 0x02, // takes no part in blending
        kFlagIgnoreNotAnimated       = 0x04, // channels the clip lacks leave joints alone
        kFlagIgnoreIfCursorOutOfRange = 0x08, // a play-once layer at its end finishes
    };

    uint8_t  flags;
    uint32_t playbackMode;
    uint32_t blendMode;
    uint32_t clipIndex;
    float    cursor;        // keyframes
    float    speed;         // keyframes per second
    float    level;         // 0 to 1
    uint32_t keyFrameBegin;
    uint32_t keyFrameEnd;
    float    skeletonScale; // factor on the joint translations of this layer
    Vector3  motionReference; // object channel translation when the object last moved
    Vector3  motionDelta;     // motion carried across a loop wrap, added at the next evaluation
};

// Plays up to eight clips of one animation bank on an object (state bit 0x80), blended by
// their levels onto the object's own transform (the object channel) and onto the joints of the
// skeleton of the object's shape. The pose is evaluated at the cursors before they advance; a
// screen-size level of detail can space the evaluations out, the cursors moving every update.
//
// Record section: the bank name, then from record version 30 the object channel name, and
// from version 37 the flags and the four level-of-detail values. The layers are not stored.
// Frame thread only.
class AnimController
{
public:
    static constexpr uint32_t kLayerCount = 8;

    enum : uint32_t
    {
        kFlagForceJointsUpdate         = 0x01,
        kFlagIgnoreJointsScale         = 0x02,
        kFlagPlaybackEnabled           = 0x04,
        kFlagObjectIgnoreTranslation   = 0x08,
        kFlagObjectIgnoreRotation      = 0x10,
        kFlagObjectIgnoreScale         = 0x20,
        kFlagObjectIncremental         = 0x40,
        kFlagObjectFullLevels          = 0x80,
    };

    AnimController();
    ~AnimController();
    AnimController(const AnimController&) = delete;
    AnimController& operator=(const AnimController&) = delete;

    Object* GetOwner() const { return m_owner; }
    // Set once by the owner right after construction; no reference is held.
    void    SetOwner(Object* owner) { m_owner = owner; }

    bool OnSceneStart() { return true; }
    // camera: the object whose distance chooses the evaluation interval; forced: evaluate now.
    // Always true.
    bool Update(float dt, Object* camera, bool forced);
    // True when something was appended (its animation bank, the bank's clips).
    bool CollectReferences(uint32_t kindFilter, ResourceRefList& list, bool onlyModified);
    // Takes the bank, object channel, flags and level-of-detail values; no layer.
    bool CopyFrom(const AnimController* source);
    bool CopyFrom(const AnimController& source) { return CopyFrom(&source); }
    bool HasAnimBank() const { return m_animBank != nullptr; }
    bool Load(File& file, uint8_t version);
    bool Save(File& file);

    // Holds a reference on bank; a new bank gives layer 0 the range of its first clip.
    void      SetAnimBank(AnimBank* bank);
    AnimBank* GetAnimBank() const { return m_animBank; }

    uint32_t GetFlags() const { return m_flags; }
    void     SetFlags(uint32_t flags) { m_flags = flags; }
    void     SetFlag(uint32_t flag, bool on) { m_flags = on ? (m_flags | flag) : (m_flags & ~flag); }
    uint32_t GetPendingEvaluation() const { return m_pendingEvaluation; }

    void          SetObjectChannel(const String& name);
    const String& GetObjectChannelName() const { return m_objectChannelName; }
    uint32_t      GetObjectChannelKey() const { return m_objectChannelKey; }

    float GetTimeSinceEvaluation() const { return m_timeSinceEvaluation; }
    float GetMinUpdateInterval() const { return m_minUpdateInterval; }
    float GetMaxUpdateInterval() const { return m_maxUpdateInterval; }
    float GetMinIntervalScreenSize() const { return m_minIntervalScreenSize; }
    float GetMaxIntervalScreenSize() const { return m_maxIntervalScreenSize; }
    void  SetLevelOfDetail(float minInterval, float maxInterval, float minIntervalSize, float maxIntervalSize);

    // Layer setters: an index of kLayerCount or more changes nothing.
    void SetCurrentClip(uint32_t layer, uint32_t clipIndex);
    void SetPlaybackSpeed(uint32_t layer, float speed);
    void SetPlaybackLevel(uint32_t layer, float level);
    void SetPlaybackKeyFrameBegin(uint32_t layer, uint32_t k);
    void SetPlaybackKeyFrameEnd(uint32_t layer, uint32_t k);
    void SetPlaybackMode(uint32_t layer, uint32_t mode);
    void SetPlaybackBlendMode(uint32_t layer, uint32_t mode);
    void SetPlaybackCursor(uint32_t layer, float cursor);
    void SetPlaybackIgnoreNotAnimatedChannels(uint32_t layer, bool on);
    void SetPlaybackIgnoreIfCursorOutOfRange(uint32_t layer, bool on);
    void SetSkeletonScale(uint32_t layer, float scale);
    void ResetMotionDelta(uint32_t layer);
    // Layer index below kLayerCount.
    const AnimBlendLayer& GetLayer(uint32_t layer) const { return m_layers[layer]; }

    // The two pose evaluations, at the current cursors.
    void UpdateObjectChannel(float dt);
    bool UpdateSkeletonJoints(float dt, bool force);

private:
    void AdvanceCursors(float dt);
    // The clip of an active layer, or null.
    const class AnimClip* GetActiveClip(const AnimBlendLayer& layer) const;
    // The object channel's translation at frame in the layer's clip; false without one.
    bool SampleObjectTranslation(const AnimBlendLayer& layer, float frame, Vector3& out) const;
    void ResampleMotionReference(AnimBlendLayer& layer);
    void AccumulateMotion(AnimBlendLayer& layer, float from, float to, bool add);
    float ComputeEvaluationInterval(Object* camera) const;

    Object*        m_owner;
    AnimBank*      m_animBank;
    uint32_t       m_flags;
    uint32_t       m_pendingEvaluation;
    AnimBlendLayer m_layers[kLayerCount];
    uint32_t       m_objectChannelKey;
    String         m_objectChannelName;
    float          m_timeSinceEvaluation;
    float          m_minUpdateInterval;
    float          m_maxUpdateInterval;
    float          m_minIntervalScreenSize;
    float          m_maxIntervalScreenSize;
};
