#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

class GFXSkeleton;
class Transform;

// The pose of one joint of a skeleton instance. Computed values are in the space of the object
// that carries the mesh; local values are relative to the parent joint.
struct GFXSkeletonJointState
{
    enum : uint32_t
    {
        kFlagComputed                    = 0x2, // computed in the current pass
        kFlagInheritsParentUniformScale  = 0x4,
        kFlagHasAttachedTransforms       = 0x8,
    };

    uint8_t    parentIndex; // 255 for a root
    Vector3    position;
    Quaternion rotation;
    Vector3    scale;
    Vector3    localPosition;
    Quaternion localRotation;
    Vector3    localScale;
    Vector3    skinOffset;
    Quaternion skinRotation;
    Vector3    skinScale;
    Matrix44   skinMatrix; // bind pose to current pose; the renderer reads it in place
    uint32_t   flags;
    Vector3    customTranslation; // applied in the joint's own frame, for joints with a parent
    Quaternion customRotation;    // kept for the script that sets it, never read by the pose
    Vector3    customScale;
    float      translationOverrideFactor;
    Vector3    translationOverride; // model-space target
    float      rotationOverrideFactor;
    Quaternion rotationOverride;    // model-space target
    Array<Transform*, kMemoryTagNone> attachedTransforms;
};

// The pose of one skinned mesh instance: one joint state per joint of its skeleton, written by
// animation and scripts inside a writing bracket (BeginUpdate(2) ... EndUpdate) and computed
// at the end of that bracket when something set the dirty flag. Readers bracket with mode 1,
// which never computes. Clones follow this instance's pose: those of the same skeleton take
// the computed matrices as they are, the others are computed from the copied inputs.
//
// Frame thread only; brackets are not locks and do not nest.
class GFXSkeletonInstance : public RefCounted
{
public:
    enum : uint8_t
    {
        kModeIdle    = 0,
        kModeRead    = 1,
        kModeWrite   = 2,
    };
    static constexpr uint8_t kStateDirty = 0x2;
    static constexpr uint8_t kNoParent   = 255;

    GFXSkeletonInstance();
    ~GFXSkeletonInstance() override;
    GFXSkeletonInstance(const GFXSkeletonInstance&) = delete;
    GFXSkeletonInstance& operator=(const GFXSkeletonInstance&) = delete;

    VEK_REFCOUNTED_RELEASE(GFXSkeletonInstance)

    // One joint state per joint, parents found by key (255 when unknown or when the parent
    // chain loops), then the rest pose. Attachments are dropped.
    void SetSkeleton(GFXSkeleton* skeleton);
    // Back to the rest pose without custom values and overrides; flags 4 and 8 and the
    // attachments stay.
    void ResetPose();

    bool BeginUpdate(uint8_t mode);
    // Computes the pose when a writing bracket ends dirty; always leaves the instance idle.
    void EndUpdate();
    void SetDirty() { m_stateFlags |= kStateDirty; }
    bool IsDirty() const { return (m_stateFlags & kStateDirty) != 0; }
    uint8_t GetMode() const { return m_mode; }

    // False (and nothing added) for this instance itself, for an instance already listed, and
    // for one that already follows this instance at any depth: a cycle would recurse without
    // end in the clone update.
    bool AddClone(GFXSkeletonInstance* clone);
    // Removes the first occurrence and releases the reference the list held.
    bool RemoveClone(GFXSkeletonInstance* clone);
    void ReleaseClones();
    uint32_t GetCloneCount() const { return m_clones.GetCount(); }
    GFXSkeletonInstance* GetClone(uint32_t index) const { return m_clones[index]; }

    // Objects bound to a joint: flag 8 is set exactly while the joint's list is not empty.
    bool AttachTransform(uint8_t joint, Transform* transform);
    void DetachTransform(uint8_t joint, Transform* transform);

    GFXSkeleton*           GetSkeleton() const { return m_skeleton; }
    uint32_t               GetJointCount() const { return m_joints.GetCount(); }
    GFXSkeletonJointState& GetJointState(uint32_t index) { return m_joints[index]; }
    const GFXSkeletonJointState& GetJointState(uint32_t index) const { return m_joints[index]; }
    const Vector3&         GetBoundsMin() const { return m_boundsMin; }
    const Vector3&         GetBoundsMax() const { return m_boundsMax; }

private:
    void ComputeJoint(uint32_t index);
    void ComputeBounds();
    void UpdateClones();
    void EmptyJoints();
    bool FollowsAtAnyDepth(const GFXSkeletonInstance* target) const;

    uint8_t                                         m_stateFlags;
    uint8_t                                         m_mode;
    GFXSkeleton*                                    m_skeleton;
    Array<GFXSkeletonJointState, kMemoryTagNone>    m_joints;
    Array<GFXSkeletonInstance*, kMemoryTagNone>     m_clones;
    Vector3                                         m_boundsMin;
    Vector3                                         m_boundsMax;
};
