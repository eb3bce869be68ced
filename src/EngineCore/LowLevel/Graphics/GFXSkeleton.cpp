/*
 * Keeps a skeleton's joints in a table keyed by the CRC of their names, and loads and saves that
 * table as a resource. Load reads the older and current layouts into one form, then has
 * ComputeBindPoses follow the parent links to get model-space bind poses. AddJoint fills the same
 * table by hand but leaves bind poses alone, so ComputeBindPoses must be called after transforms
 * or parents are set. A new joint can shift the indices of others, so only keys are lasting
 * references.
 */
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
// Compared with a squared length, so it stands for a length of 0.001.
const float kNormalizeThreshold = 1e-6f;
// The smallest joint section: its size word.
const uint32_t kMinSectionBytes = 4;
#define kMessageTooManyJoints "Skeleton '%s' keeps its first %u joints"

// Scales q to unit length. A quaternion at or below the threshold comes back unchanged, since
// dividing by a length near zero would give huge or infinite parts.
Quaternion Normalized(Quaternion q)
{
    const float squared = q.GetSquaredLength();
    if (squared > kNormalizeThreshold)
    {
        const float scale = 1.0f / std::sqrt(squared);
        q = Quaternion(q.x * scale, q.y * scale, q.z * scale, q.w * scale);
    }
    return q;
}

// The vector part of q^-1 (v, 0) q; q is of unit length here, so its inverse is its conjugate.
Vector3 Rotate(const Vector3& v, const Quaternion& q)
{
    const Quaternion r = q.GetConjugate() * Quaternion(v.x, v.y, v.z, 0.0f) * q;
    return Vector3(r.x, r.y, r.z);
}

void ReadVector(File& file, Vector3& v) { file.ReadFloat(v.x).ReadFloat(v.y).ReadFloat(v.z); }
void ReadQuaternion(File& file, Quaternion& q) { file.ReadFloat(q.x).ReadFloat(q.y).ReadFloat(q.z).ReadFloat(q.w); }
void WriteVector(File& file, const Vector3& v) { file.WriteFloat(v.x).WriteFloat(v.y).WriteFloat(v.z); }
void WriteQuaternion(File& file, const Quaternion& q) { file.WriteFloat(q.x).WriteFloat(q.y).WriteFloat(q.z).WriteFloat(q.w); }

GFXSkeletonJoint RestJoint()
{
    GFXSkeletonJoint joint;
    joint.position = joint.bindPosition = Vector3::Zero();
    joint.rotation = joint.orientation = joint.bindRotation = Quaternion::Identity();
    joint.scale = joint.bindScale = Vector3(1.0f, 1.0f, 1.0f);
    joint.parentKey = GFXSkeleton::kNoParent;
    return joint;
}
}

GFXSkeleton::GFXSkeleton() : Resource(kResourceTypeSkeleton), m_reserved(0) { AddFlags(kFlagSaveable); }

GFXSkeleton::~GFXSkeleton() { EmptyJoints(); }

bool GFXSkeleton::Create(GFXSkeleton*& skeleton)
{
    skeleton = VEK_NEW(GFXSkeleton, kMemoryTagMeshes);
    if (!skeleton)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate skeleton");
        return false;
    }
    return true;
}

uint32_t GFXSkeleton::ComputeJointKey(const String& name)
{
    // Files store these keys, so another seed would no longer find saved joints or parents by
    // name.
    return CRC32::Compute(name.GetLength(), name.Chars(), 0);
}

uint8_t GFXSkeleton::FindJoint(uint32_t key) const
{
    uint32_t index;
    // The bound is checked before the narrowing cast: an index of 256 would turn into 0 and name
    // the wrong joint.
    return m_joints.Find(key, index) && index < kMaxJoints ? uint8_t(index) : kNoJoint;
}

void GFXSkeleton::EmptyJoints()
{
    m_joints.Empty(true);
}

bool GFXSkeleton::InsertJoint(uint32_t key, const GFXSkeletonJoint& joint)
{
    // With 255 joints the highest index is 254, which leaves 255 free for kNoJoint. A full table
    // warns even for a key it already holds.
    if (m_joints.GetCount() >= kMaxJoints)
    {
        Log::WarningF(kLogChannelLoadSave, kMessageTooManyJoints, GetName().Chars(), kMaxJoints);
        return false;
    }
    return m_joints.Add(key, joint); // a key already present keeps its first joint
}

bool GFXSkeleton::AddJoint(const String& name)
{
    GFXSkeletonJoint joint = RestJoint();
    joint.name.Assign(name);
    return InsertJoint(ComputeJointKey(name), joint);
}

bool GFXSkeleton::Load()
{
    File    file;
    uint8_t version = 0;
    if (!OpenAndReadHeader(file, version, kFileVersion)) return false;
    uint32_t count = 0;
    file.ReadInt32(m_reserved).ReadUInt32(count);
    // Add keeps the first joint of a key, so joints from an earlier load would win over the
    // file's. If the header fails, they stay in place.
    EmptyJoints();
    // Every joint takes a section: the count cannot exceed what the bytes left can hold.
    const uint32_t possible = file.GetRemaining() / kMinSectionBytes;
    // With 40 bytes left, a count of 1000 is cut to 10.
    if (count > possible) count = possible;
    bool warned = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!file.BeginReadSection()) continue;
        GFXSkeletonJoint joint = RestJoint();
        uint32_t key = 0;
        if (version >= 2)
        {
            file.ReadUInt32(key);
            ReadVector(file, joint.position);
            ReadQuaternion(file, joint.rotation);
            ReadQuaternion(file, joint.orientation);
            ReadVector(file, joint.scale);
            file.ReadUInt32(joint.parentKey);
            if (version >= 3) file.ReadString(joint.name, file.GetRemaining());
        }
        else
        {
            String name, parent;
            file.ReadString(name, file.GetRemaining());
            ReadVector(file, joint.position);
            ReadQuaternion(file, joint.rotation);
            ReadQuaternion(file, joint.orientation);
            ReadVector(file, joint.scale);
            file.ReadString(parent, file.GetRemaining());
            // These layouts link joints by name, so both names are hashed into the keys that later
            // layouts store directly.
            key             = ComputeJointKey(name);
            joint.parentKey = ComputeJointKey(parent);
        }
        // The scale is read only to move past its bytes; its value is dropped here.
        joint.scale = Vector3(1.0f, 1.0f, 1.0f);
        file.EndReadSection();
        // A section that claimed more than the file holds ends the joints read so far.
        if (file.HasError()) break;
        if (m_joints.GetCount() >= kMaxJoints)
        {
            if (!warned)
                Log::WarningF(kLogChannelLoadSave, kMessageTooManyJoints, GetName().Chars(), kMaxJoints);
            warned = true;
            continue;
        }
        m_joints.Add(key, joint);
    }
    file.Close();
    // A parent may come after its child in the file, so this waits until the table is full.
    ComputeBindPoses();
    return true;
}

// Gives each joint its local transform first, then applies its ancestors, nearest first. A child
// at (1, 0, 0) under an unrotated root at (0, 2, 0) ends at (1, 2, 0). Scales are not combined:
// bindScale stays the joint's own.
void GFXSkeleton::ComputeBindPoses()
{
    const uint32_t count = m_joints.GetCount();
    for (uint32_t i = 0; i < count; ++i)
    {
        GFXSkeletonJoint& joint = m_joints.GetValueAt(i);
        joint.bindPosition = joint.position;
        joint.bindRotation = Normalized(joint.rotation * joint.orientation);
        joint.bindScale    = joint.scale;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        GFXSkeletonJoint& joint = m_joints.GetValueAt(i);
        // A walk of more steps than there are joints has met a cycle of parent links.
        const GFXSkeletonJoint* ancestor = m_joints.Get(joint.parentKey);
        for (uint32_t steps = 0; ancestor && steps < count; ++steps)
        {
            // Takes the ancestor's local transform, not its bind pose, which may already include
            // its own parents and would then count them twice.
            const Quaternion local = Normalized(ancestor->rotation * ancestor->orientation);
            joint.bindRotation     = Normalized(joint.bindRotation * local);
            joint.bindPosition     = Rotate(joint.bindPosition, local) + ancestor->position;
            ancestor               = m_joints.Get(ancestor->parentKey);
        }
    }
}

bool GFXSkeleton::Save()
{
    File file;
    if (!WriteHeader(file, kFileVersion)) return false;
    file.WriteInt32(m_reserved).WriteUInt32(m_joints.GetCount());
    for (uint32_t i = 0; i < m_joints.GetCount(); ++i)
    {
        const GFXSkeletonJoint& joint = m_joints.GetValueAt(i);
        file.BeginWriteSection();
        // The key is written as held, not hashed from the name, because joints loaded from files
        // before version 3 have no name.
        file.WriteUInt32(m_joints.GetKeyAt(i));
        WriteVector(file, joint.position);
        WriteQuaternion(file, joint.rotation);
        WriteQuaternion(file, joint.orientation);
        WriteVector(file, joint.scale);
        file.WriteUInt32(joint.parentKey);
        file.WriteString(joint.name);
        file.EndWriteSection();
    }
    return file.Close();
}
