#pragma once
#include <cstdint>
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// A joint of a skeleton: its rest transform relative to its parent and its model-space bind
// pose, computed after loading.
struct GFXSkeletonJoint
{
    Vector3    position;
    Quaternion rotation;    // the part animation and overrides replace
    Quaternion orientation; // fixed, applied after rotation
    Vector3    scale;       // (1, 1, 1) after every load
    Vector3    bindPosition;
    Quaternion bindRotation;
    Vector3    bindScale;
    uint32_t   parentKey;   // -1 or a key not in the table: a root
    String     name;        // kept from version-3 files only
};

// The shared joint hierarchy of skinned meshes (resource kind 11, "Skeletons/<name>.ske").
// Joints are kept in ascending order of their key, the CRC-32 of the joint's name, and a
// joint's index is its place in that order. Joint indices are bytes, 255 meaning none, so a
// skeleton keeps at most 255 joints.
//
// File after the resource header (versions 0 to 3, written as 3): s32 reserved word, u32
// joint count, then one section per joint. Versions 2 and 3: u32 key, position (3 floats),
// rotation and orientation (4 floats each, x y z w), scale (3 floats), u32 parent key, and in
// version 3 the name. Versions 0 and 1: name, the same floats, parent name; keys are the
// names' CRC-32 and the names are not kept.
class GFXSkeleton : public Resource
{
public:
    static constexpr uint8_t  kFileVersion = 3;
    static constexpr uint32_t kMaxJoints   = 255;
    static constexpr uint8_t  kNoJoint     = 255;
    static constexpr uint32_t kNoParent    = 0xFFFFFFFFu;

    static bool Create(GFXSkeleton*& skeleton);
    static uint32_t ComputeJointKey(const String& name);

    VEK_REFCOUNTED_RELEASE(GFXSkeleton)

    GFXSkeleton();
    ~GFXSkeleton() override;

    bool Load() override;
    bool Save() override;

    // A joint of that name at its sorted place, at the origin, unrotated, a root; false when
    // the name's key is taken or the skeleton is full.
    bool AddJoint(const String& name);
    void ComputeBindPoses();

    uint32_t                GetJointCount() const { return m_joints.GetCount(); }
    GFXSkeletonJoint&       GetJointAt(uint8_t index) { return m_joints.GetValueAt(index); }
    const GFXSkeletonJoint& GetJointAt(uint8_t index) const { return m_joints.GetValueAt(index); }
    uint32_t                GetJointKeyAt(uint8_t index) const { return m_joints.GetKeyAt(index); }
    // The index of the joint with that key, or kNoJoint.
    uint8_t                 FindJoint(uint32_t key) const;
    int32_t                 GetReservedWord() const { return m_reserved; }

private:
    void EmptyJoints();
    bool InsertJoint(uint32_t key, const GFXSkeletonJoint& joint);

    int32_t                                     m_reserved;
    HashTable<uint32_t, GFXSkeletonJoint>       m_joints;
};
