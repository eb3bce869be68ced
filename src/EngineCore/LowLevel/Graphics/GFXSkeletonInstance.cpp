/*
 * Holds one pose of a skeleton and turns parent-relative joint transforms into model-space ones,
 * skin matrices and bounds. Changes are made between BeginUpdate and EndUpdate and marked with
 * SetDirty; EndUpdate then computes the joints, parents first, places attached transforms and
 * hands the pose to the clones. SetSkeleton builds one state per skeleton joint and cuts parent
 * loops, which the recursion in ComputeJoint depends on. The instance holds a reference to its
 * skeleton and to each clone, but takes none to attached transforms.
 */
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include <cmath>
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"

namespace
{
constexpr float kEpsilon = 1e-6f;

// v rotated by q the way the skin matrices rotate row vectors (q^-1 v q), for any non-zero q.
Vector3 Rotate(const Vector3& v, const Quaternion& q)
{
    // A zero quaternion describes no rotation, so v passes through unchanged.
    if (q.GetSquaredLength() <= 0.0f) return v;
    Matrix44 m;
    m.SetTranslationRotation(Vector3::Zero(), q);
    return m.TransformVector(v);
}

Vector3 Multiply(const Vector3& a, const Vector3& b) { return Vector3(a.x * b.x, a.y * b.y, a.z * b.z); }

bool IsZero(const Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }
} // namespace

GFXSkeletonInstance::GFXSkeletonInstance()
    : m_stateFlags(0), m_mode(kModeIdle), m_skeleton(nullptr), m_boundsMin(Vector3::Zero()), m_boundsMax(Vector3::Zero())
{
}

GFXSkeletonInstance::~GFXSkeletonInstance()
{
    SetSkeleton(nullptr);
    ReleaseClones();
}

void GFXSkeletonInstance::EmptyJoints()
{
    for (GFXSkeletonJointState& joint : m_joints) joint.attachedTransforms.RemoveAll(true);
    m_joints.RemoveAll(true);
}

void GFXSkeletonInstance::SetSkeleton(GFXSkeleton* skeleton)
{
    // Setting the same skeleton keeps the pose and attachments. Without this test, the Release
    // below could destroy the skeleton before AddRef is reached.
    if (skeleton == m_skeleton) return;
    if (m_skeleton) m_skeleton->Release();
    // Attachments are tied to joint indices of the old skeleton, so they go with its states.
    EmptyJoints();
    m_skeleton = skeleton;
    if (!skeleton) return;
    skeleton->AddRef();

    const uint32_t count = skeleton->GetJointCount();
    m_joints.Reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t slot = m_joints.AddEmpty(true);
        // The instance then carries on with fewer states than the skeleton has joints, which is
        // why later loops count m_joints instead.
        if (slot == Array<GFXSkeletonJointState>::kInvalidIndex) break;
        GFXSkeletonJointState& joint = m_joints[slot];
        joint.flags                  = 0;
        const uint8_t parent         = skeleton->FindJoint(skeleton->GetJointAt(uint8_t(i)).parentKey);
        joint.parentIndex            = parent;
    }
    // A parent index past the states we hold names no joint.
    const uint32_t held = m_joints.GetCount();
    // This also catches FindJoint's kNoJoint, 255, because there are at most 255 states.
    for (uint32_t i = 0; i < held; ++i)
        if (m_joints[i].parentIndex >= held) m_joints[i].parentIndex = kNoParent;
    // A joint whose chain of parents comes back to it becomes a root, so that the parent-first
    // computation ends; a chain that only runs into another joint's loop is left to that joint.
    for (uint32_t i = 0; i < held; ++i)
    {
        // If joints 0 and 1 name each other, joint 0 walks to 1 and back to 0 and becomes a root;
        // joint 1 then walks to 0, finds no further parent and keeps its link. The step limit ends
        // a walk caught in a loop that does not contain i.
        uint32_t at = m_joints[i].parentIndex, steps = 0;
        while (at != kNoParent && steps <= held)
        {
            if (at == i) break;
            at = m_joints[at].parentIndex;
            ++steps;
        }
        if (at == i) m_joints[i].parentIndex = kNoParent;
    }
    ResetPose();
}

// Restores the rest transforms and clears the custom and override values; joint flags and attached
// transforms stay. Without a skeleton there are no states, so the loop never reaches the null
// pointer.
void GFXSkeletonInstance::ResetPose()
{
    BeginUpdate(kModeWrite);
    for (uint32_t i = 0; i < m_joints.GetCount(); ++i)
    {
        GFXSkeletonJointState&  joint = m_joints[i];
        const GFXSkeletonJoint& rest  = m_skeleton->GetJointAt(uint8_t(i));
        joint.localPosition             = rest.position;
        joint.localRotation             = rest.rotation;
        joint.localScale                = rest.scale;
        joint.customScale               = Vector3(1.0f, 1.0f, 1.0f);
        joint.customTranslation         = Vector3::Zero();
        joint.customRotation            = Quaternion::Identity();
        joint.translationOverrideFactor = 0.0f;
        joint.translationOverride       = Vector3::Zero();
        joint.rotationOverrideFactor    = 0.0f;
        joint.rotationOverride          = Quaternion::Identity();
    }
    // Must come after BeginUpdate, which clears the flag; otherwise EndUpdate would compute
    // nothing.
    SetDirty();
    EndUpdate();
}

bool GFXSkeletonInstance::BeginUpdate(uint8_t mode)
{
    m_mode = mode;
    m_stateFlags &= uint8_t(~kStateDirty);
    return true;
}

void GFXSkeletonInstance::EndUpdate()
{
    // Read mode never recomputes, and a write without SetDirty leaves the last results standing.
    if (m_mode != kModeRead && IsDirty() && m_skeleton)
    {
        for (uint32_t i = 0; i < m_joints.GetCount(); ++i)
        {
            GFXSkeletonJointState&  joint = m_joints[i];
            const GFXSkeletonJoint& rest  = m_skeleton->GetJointAt(uint8_t(i));
            // These fields hold parent-relative values until ComputeJoint turns them into
            // model-space ones in place. The computed flags are cleared for all joints before the
            // first ComputeJoint call, because a parent may have a higher index than its child and
            // a flag left set would pass on its unfinished or old pose.
            joint.position = joint.localPosition;
            joint.rotation = joint.localRotation * rest.orientation;
            joint.scale    = Multiply(joint.customScale, joint.localScale);
            joint.flags &= ~GFXSkeletonJointState::kFlagComputed;
        }
        for (uint32_t i = 0; i < m_joints.GetCount(); ++i) ComputeJoint(i);
        ComputeBounds();
        UpdateClones();
    }
    m_stateFlags &= uint8_t(~kStateDirty);
    m_mode = kModeIdle;
}

// Computes the parent first, at whatever index it lies, then this joint. The computed flag is
// needed for more than speed: the fields are changed in place, so a second run would apply the
// parent twice.
void GFXSkeletonInstance::ComputeJoint(uint32_t index)
{
    GFXSkeletonJointState& joint = m_joints[index];
    if (joint.flags & GFXSkeletonJointState::kFlagComputed) return;
    const GFXSkeletonJoint& rest = m_skeleton->GetJointAt(uint8_t(index));

    if (joint.parentIndex != kNoParent)
    {
        ComputeJoint(joint.parentIndex);
        const GFXSkeletonJointState& parent = m_joints[joint.parentIndex];
        // Rotations combine in row-vector order, the child's first and the parent's second.
        joint.rotation = joint.rotation * parent.rotation;
        // A child at (1, 0, 0) under an unrotated parent at (0, 1, 0) with scale 2 ends at (2, 1,
        // 0).
        joint.position = parent.position + Rotate(Multiply(parent.scale, joint.position), parent.rotation);
        // The offset runs along the joint's own turned axes and is not scaled by the parent. Roots
        // do not get it.
        if (!IsZero(joint.customTranslation)) joint.position = joint.position + Rotate(joint.customTranslation, joint.rotation);
        // An uneven parent scale still moves the child's position above, but is not passed on to
        // its scale.
        const bool uniform = std::fabs(parent.scale.x - parent.scale.y) < kEpsilon &&
                             std::fabs(parent.scale.y - parent.scale.z) < kEpsilon;
        if ((joint.flags & GFXSkeletonJointState::kFlagInheritsParentUniformScale) && uniform)
            joint.scale = Multiply(parent.scale, joint.scale);
    }

    // The override is a model-space target, blended in before any child reads this joint, so
    // children follow it. From x = 0 towards 10, a factor of 0.25 gives 2.5.
    const float tf = joint.translationOverrideFactor;
    if (tf > kEpsilon) joint.position = joint.position + (joint.translationOverride - joint.position) * tf;

    const float rf = joint.rotationOverrideFactor;
    if (rf > kEpsilon)
    {
        const Quaternion a = joint.rotation;
        Quaternion       t = joint.rotationOverride;
        float            d = Quaternion::Dot(a, t);
        // A quaternion and its negative are the same rotation; flipping the target takes the
        // shorter way round.
        if (d < 0.0f)
        {
            d = -d;
            t = -t;
        }
        float wa = 1.0f - rf, wb = rf;
        // Nearly equal rotations keep the linear weights, since sin(theta) would be close to zero.
        // This also keeps a dot product rounded above 1 away from acos. With d = 0 and rf = 0.5
        // both weights are about 0.707.
        if (1.0f - d > kEpsilon)
        {
            const float theta = std::acos(d), s = std::sin(theta);
            wa = std::sin((1.0f - rf) * theta) / s;
            wb = std::sin(rf * theta) / s;
        }
        joint.rotation = Quaternion(wa * a.x + wb * t.x, wa * a.y + wb * t.y, wa * a.z + wb * t.z, wa * a.w + wb * t.w);
    }

    joint.skinOffset = joint.position - rest.bindPosition;
    // Negating w alone gives the conjugate with its sign reversed, which for a unit quaternion is
    // the same rotation as the inverse. An unturned joint with an unturned bind pose therefore
    // gets the skin rotation (0, 0, 0, -1).
    const Quaternion inverseBind(rest.bindRotation.x, rest.bindRotation.y, rest.bindRotation.z, -rest.bindRotation.w);
    joint.skinRotation = inverseBind * joint.rotation;
    joint.skinScale    = joint.scale;
    Matrix44& m        = joint.skinMatrix;
    m.SetTranslationRotation(joint.position, joint.skinRotation);
    // Scales the three axis rows and not the translation row, so vertices are scaled before they
    // are rotated.
    for (int e = 0; e < 3; ++e)
    {
        m[e] *= joint.skinScale.x;
        m[4 + e] *= joint.skinScale.y;
        m[8 + e] *= joint.skinScale.z;
    }
    // Makes the matrix work around the bind position. With no rotation, scale 2, bind x = 1 and
    // joint x = 3, moved.x is -2 and the translation becomes 1, so a vertex at 1 lands on 1 * 2 +
    // 1 = 3, the joint itself.
    const Vector3 moved = m.TransformVector(-rest.bindPosition);
    m[12] += moved.x;
    m[13] += moved.y;
    m[14] += moved.z;
    joint.flags |= GFXSkeletonJointState::kFlagComputed;

    if (joint.flags & GFXSkeletonJointState::kFlagHasAttachedTransforms)
    {
        for (Transform* transform : joint.attachedTransforms)
        {
            // The model-space pose is set as a parent-space one, which suits a transform whose
            // parent carries the model.
            transform->SetTranslation(joint.position, Transform::kParentSpace);
            transform->SetRotation(joint.rotation, Transform::kParentSpace);
            transform->SetScale(joint.scale);
            transform->InvalidateGlobal();
        }
    }
}

void GFXSkeletonInstance::ComputeBounds()
{
    if (m_joints.IsEmpty())
    {
        m_boundsMin = m_boundsMax = Vector3::Zero();
        return;
    }
    // Starts from a real joint, as starting from zero would pull the origin in: joints at x = 5
    // and 7 must give 5 to 7, not 0 to 7. The box covers joint positions, not skinned vertices.
    m_boundsMin = m_boundsMax = m_joints[0].position;
    for (const GFXSkeletonJointState& joint : m_joints)
    {
        const Vector3& p = joint.position;
        m_boundsMin      = Vector3(std::fmin(m_boundsMin.x, p.x), std::fmin(m_boundsMin.y, p.y), std::fmin(m_boundsMin.z, p.z));
        m_boundsMax      = Vector3(std::fmax(m_boundsMax.x, p.x), std::fmax(m_boundsMax.y, p.y), std::fmax(m_boundsMax.z, p.z));
    }
}

// Joints are matched by key, so a clone may use another skeleton; its joints without a match keep
// their own pose. The chain of clones ends because AddClone refuses loops.
void GFXSkeletonInstance::UpdateClones()
{
    for (uint32_t c = 0; c < m_clones.GetCount(); ++c)
    {
        GFXSkeletonInstance* clone = m_clones[c];
        const bool           same  = clone->m_skeleton == m_skeleton;
        // A clone with another skeleton has its own rest pose and parents, so it gets the local
        // values and computes the rest in its own EndUpdate.
        if (!same) clone->BeginUpdate(kModeWrite);
        for (uint32_t i = 0; i < m_joints.GetCount(); ++i)
        {
            if (!clone->m_skeleton) break;
            const uint8_t k = clone->m_skeleton->FindJoint(m_skeleton->GetJointKeyAt(uint8_t(i)));
            if (k == GFXSkeleton::kNoJoint || k >= clone->m_joints.GetCount()) continue;
            const GFXSkeletonJointState& from = m_joints[i];
            GFXSkeletonJointState&       to   = clone->m_joints[k];
            to.localPosition             = from.localPosition;
            to.localRotation             = from.localRotation;
            to.localScale                = from.localScale;
            to.translationOverrideFactor = from.translationOverrideFactor;
            to.translationOverride       = from.translationOverride;
            to.rotationOverrideFactor    = from.rotationOverrideFactor;
            to.rotationOverride          = from.rotationOverride;
            to.customScale               = from.customScale;
            if (!same)
            {
                // Set after the clone's BeginUpdate, and only on a match, so a clone sharing no
                // joints is not recomputed.
                clone->SetDirty();
            }
            else
            {
                // With the same skeleton the finished results are valid as they are, which saves
                // computing them again.
                to.position   = from.position;
                to.rotation   = from.rotation;
                to.scale      = from.scale;
                to.skinMatrix = from.skinMatrix;
            }
        }
        if (!same) clone->EndUpdate();
    }
}

bool GFXSkeletonInstance::FollowsAtAnyDepth(const GFXSkeletonInstance* target) const
{
    for (const GFXSkeletonInstance* clone : m_clones)
        if (clone == target || clone->FollowsAtAnyDepth(target)) return true;
    return false;
}

bool GFXSkeletonInstance::AddClone(GFXSkeletonInstance* clone)
{
    if (!clone || clone == this || m_clones.Find(clone) != Array<GFXSkeletonInstance*>::kInvalidIndex) return false;
    // If A drives B and B drives C, adding A to C is refused; otherwise UpdateClones and this
    // search could recurse without end.
    if (clone->FollowsAtAnyDepth(this)) return false;
    if (m_clones.Add(clone) == Array<GFXSkeletonInstance*>::kInvalidIndex) return false;
    // Taken only once the clone is listed, so a failed Add leaves its count unchanged. RemoveClone
    // or ReleaseClones gives it back.
    clone->AddRef();
    return true;
}

bool GFXSkeletonInstance::RemoveClone(GFXSkeletonInstance* clone)
{
    const uint32_t at = m_clones.Find(clone);
    if (at == Array<GFXSkeletonInstance*>::kInvalidIndex) return false;
    // Unlisted before Release, which may destroy the clone.
    m_clones.RemoveAt(at);
    clone->Release();
    return true;
}

void GFXSkeletonInstance::ReleaseClones()
{
    // Taken off the list first: a clone's destruction must not see a list being emptied.
    Array<GFXSkeletonInstance*, kMemoryTagNone> clones;
    for (GFXSkeletonInstance* clone : m_clones) clones.Add(clone);
    m_clones.RemoveAll(true);
    for (GFXSkeletonInstance* clone : clones) clone->Release();
}

// Stores the bare pointer, so the transform must be detached before it is destroyed. It is first
// placed when the joint is next computed. Attaching it again to the same joint succeeds without a
// second entry.
bool GFXSkeletonInstance::AttachTransform(uint8_t joint, Transform* transform)
{
    if (joint >= m_joints.GetCount() || !transform) return false;
    GFXSkeletonJointState& state = m_joints[joint];
    if (state.attachedTransforms.Find(transform) == Array<Transform*>::kInvalidIndex &&
        state.attachedTransforms.Add(transform) == Array<Transform*>::kInvalidIndex)
        return false;
    state.flags |= GFXSkeletonJointState::kFlagHasAttachedTransforms;
    return true;
}

void GFXSkeletonInstance::DetachTransform(uint8_t joint, Transform* transform)
{
    if (joint >= m_joints.GetCount()) return;
    GFXSkeletonJointState& state = m_joints[joint];
    state.attachedTransforms.RemoveValue(transform);
    // The flag stays while other transforms remain, since ComputeJoint reads it to decide whether
    // to go through the list.
    if (state.attachedTransforms.IsEmpty()) state.flags &= ~GFXSkeletonJointState::kFlagHasAttachedTransforms;
}
